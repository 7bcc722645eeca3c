// Camera HTTP exchange over a CamSocket: request text, header and body reading
// with caps on camera-supplied sizes, multipart framing, generic completion.
#include "nvr/recordingengine/camera/re_http.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "platform/text/url.h"

namespace {

// Optional hook that re_HttpPartHeader calls for JPEG parts. While it is null, the JPEG bytes are
// not handed on and the part is passed over.
ReImagePartFn g_image_part = nullptr;

// Slot numbers count from 1 and index the table unshifted, which is why the upper bound is
// inclusive. A non-null result also proves that s->server is set, and re_HttpBuildRequest relies
// on that.
const CameraRequestSlot* row_of(CamSocket* s) {
    if (s->request < 1 || s->request > CAMERA_REQUEST_SLOTS || s->server == nullptr) return nullptr;
    const CameraRequestSlot* t = re_ReqTableFor(s->server->type);
    return t != nullptr ? &t[s->request] : nullptr;
}

// Ceiling for the whole receive buffer, header included. Image and audio sockets get room for one
// largest JPEG part plus 64 KiB of surrounding text.
uint32_t reply_cap(const CamSocket* s) {
    return (s->kind == RE_SOCK_IMAGE || s->kind == RE_SOCK_AUDIO)
               ? static_cast<uint32_t>(RE_MAX_JPEG_PART) + 65536
               : RE_MAX_REPLY_BYTES;
}

// Over a cap: a broken stream, reconnect after 5 s.
void broken(CamSocket* s, const char* what) {
    log_warn("Camera %s %s:%d sent %s; connection dropped\n", re_SockKindName(s->kind),
             s->server ? s->server->host.c_str() : "", s->server ? int(s->server->port) : 0, what);
    (void)re_SockSetError(s, RE_ERR_STREAM, 1);
    // The exchange is void: nothing of it may reach a parser at the close.
    Reset(s);
    (void)ConnectDelayed(s, 5000);
}

bool starts_nocase(const char* text, const char* prefix) {
    return ::strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Position behind the blank line that ends a header, searching from `from`.
int32_t header_end(const char* d, int32_t from, int32_t end) {
    // Accepts both LF LF and LF CR LF as the blank line. For "A: b\r\n\r\n" the LF at index 5 is
    // followed by CR LF, so the result is 8, the first body byte. The bounds checks give -1 when
    // the ending has only partly arrived, and the caller tries again with more data.
    for (int32_t i = std::max(from, 0); i < end; ++i) {
        if (d[i] != '\n') continue;
        if (i + 1 < end && d[i + 1] == '\n') return i + 2;
        if (i + 2 < end && d[i + 1] == '\r' && d[i + 2] == '\n') return i + 3;
    }
    return -1;
}

}  // namespace

void re_HttpSetImagePart(ReImagePartFn fn) {
    g_image_part = fn;
}

// Reads leading blanks, an optional sign and digits, and stops at the first other character, so
// "200 OK" gives 200 and text without digits gives 0. Values out of range saturate instead of
// wrapping, which lets callers compare camera-supplied lengths with their limits directly.
int32_t re_TextNumber(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool neg = false;
    if (*text == '-' || *text == '+') neg = (*text++ == '-');
    int64_t v = 0;
    while (*text >= '0' && *text <= '9') {
        v = v * 10 + (*text++ - '0');
        // Holding v at 2147483648, one above INT32_MAX, keeps the next multiplication within 64
        // bits and still lets a negative number reach INT32_MIN exactly.
        if (v > INT32_MAX) v = int64_t{INT32_MAX} + 1;
    }
    if (neg) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Formats twice: once without output to learn the length, then into the buffer at its current end.
// A return of 0 means nothing was added and the earlier text is unchanged, whether the formatted
// text was empty or the buffer could not grow.
int32_t re_HttpAppend(CamSocket* s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf uses up ap, so the second pass needs its own copy. Each exit path has to
    // end both lists.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n <= 0) {
        va_end(ap2);
        return 0;
    }
    ReGrowBuffer& b = s->sendBuffer;
    std::lock_guard l(b.lock);
    // The send text grows as needed: a request never overflows it.
    if (!b.reserve(std::max(b.capacity, b.length + static_cast<uint32_t>(n) + 1))) {
        va_end(ap2);
        return 0;
    }
    std::vsnprintf(b.data.get() + b.length, static_cast<size_t>(n) + 1, fmt, ap2);
    va_end(ap2);
    b.length += static_cast<uint32_t>(n);
    b.terminate();
    return n;
}

// Writes the start of the request line, lets the slot's builder append the rest of the URL, then
// adds the headers. The return value is 0 on every path; what differs is whether the send buffer
// holds text afterwards.
int32_t re_HttpBuildRequest(CamSocket* s) {
    const CameraRequestSlot* row = row_of(s);
    // No path, or a path without a builder: the slot only parses.
    if (row == nullptr || row->path == nullptr || row->build == nullptr) {
        if (row != nullptr && row->parse != nullptr) (void)row->parse(s);
        s->sendBuffer.clear();
        return 0;
    }
    s->sendBuffer.clear();
    s->sendOffset = 0;
    CamsvrEntry* sv = s->server;
    const char* path = row->path;
    // A proxy needs the absolute URL, a direct camera only the path. An empty path drops the
    // closing slash, so path "a" gives "GET /a/" and an empty path gives "GET /" rather than "GET
    // //".
    if (sv->state.load() & RE_CAMSVR_PROXY)
        re_HttpAppend(s, *path ? "GET http://%s:%hu/%s/" : "GET http://%s:%hu/%s", sv->host.c_str(), sv->port,
                      path);
    else
        re_HttpAppend(s, *path ? "GET /%s/" : "GET /%s", path);
    int32_t authorise = 0;
    const int32_t n = row->build(s, &authorise);
    if (n <= 0) {
        // 0: nothing to send; -1: the wanted value cannot be expressed.
        if (row->parse != nullptr) (void)row->parse(s);
        re_SeqBuildGaveNothing(s);
        // The GET prefix was written before the builder ran, so it has to be thrown away or half a
        // request line would stay queued.
        s->sendBuffer.clear();
        s->flags |= RE_SF_CLOSE_AFTER;
        return 0;
    }
    // The leading space ends the URL that the builder wrote, so builders must not add one.
    // HTTP/1.0 closes after a reply by default, hence the explicit keep-alive, whose answer
    // apply_header_fields looks for.
    re_HttpAppend(
        s,
        " HTTP/1.0\r\nHost: %s\r\nConnection: keep-alive\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n",
        sv->host.c_str());
    if (authorise && !sv->basic.empty()) re_HttpAppend(s, "Authorization: Basic %s\r\n", sv->basic.c_str());
    re_HttpAppend(s, "\r\n");
    return 0;
}

// Returns -1 for a slot out of range, and 0 for slot 0 or a camera type without a table. Slots 2
// and 34 share one image timeout whatever the camera type.
int32_t re_HttpReadTimeout(int32_t slot, uint32_t type) {
    if (slot < 0 || slot > CAMERA_REQUEST_SLOTS) return -1;
    if (slot == 0) return 0;
    if (slot == 2 || slot == 34) return re_ReqTableImageTimeout();
    const CameraRequestSlot* t = re_ReqTableFor(type);
    return t != nullptr ? static_cast<int32_t>(t[slot].timeout_ms) : 0;
}

int32_t re_HttpParse(CamSocket* s) {
    const CameraRequestSlot* row = row_of(s);
    return (row != nullptr && row->parse != nullptr) ? row->parse(s) : 0;
}

// With size 0 it fills the free space, growing a full buffer by 512 bytes up to reply_cap. With a
// size it asks for at most that many bytes. It returns the bytes added, 0 when nothing was there,
// or -1 on a socket error, a failed growth or the cap; bytes stored before a -1 stay in the
// buffer.
int32_t re_HttpRecv(CamSocket* s, uint32_t size, bool repeat) {
    ReGrowBuffer& b = s->recvBuffer;
    int32_t total = 0;
    for (;;) {
        uint32_t want;
        {
            std::lock_guard l(b.lock);
            if (size != 0) {
                if (b.capacity < b.length + size && !b.reserve(b.length + size + 512)) return -1;
                want = size;
            } else {
                if (b.length >= b.capacity) {
                    if (b.capacity + 512 > reply_cap(s) || !b.reserve(b.capacity + 512)) return -1;
                }
                want = b.capacity - b.length;
            }
        }
        const ssize_t n = re_SockRecv(s, b.data.get() + b.length, want);
        if (n == RE_RECV_ERROR) return -1;
        if (n <= 0) return total;
        {
            std::lock_guard l(b.lock);
            b.length += static_cast<uint32_t>(n);
            b.terminate();
        }
        s->lastData = re_Now();
        total += static_cast<int32_t>(n);
        // A short read means the socket has no more for now. Only a completely filled request
        // suggests that more is waiting, and then repeat goes round again.
        if (!repeat || static_cast<uint32_t>(n) < want) return total;
        // The fixed size applies to the first read only; later rounds take whatever fits and so
        // come under the cap check.
        if (size != 0) size = 0;
    }
}

namespace {

// Expects the header lines with their CR and LF already zeroed, because each value found is used
// as a C string that ends with its line. It turns the fields into socket flags, lengths and status
// values that the later reading steps branch on.
void apply_header_fields(CamSocket* s, const char* fields, size_t len) {
    if (const char* ct = re_TextFindField(fields, len, "Content-Type", ':', nullptr)) {
        const char* b = nullptr;
        if (starts_nocase(ct, "multipart/x-mixed-replace;boundary="))
            b = ct + 35;
        else if (starts_nocase(ct, "multipart/x-mixed-replace; boundary="))
            b = ct + 36;
        if (b != nullptr) {
            s->flags |= RE_SF_MULTIPART;
            // At most 31 characters of the boundary are kept. Its stored length later decides how
            // many bytes a boundary line takes up.
            std::snprintf(s->boundary, sizeof s->boundary, "%.31s", b);
        } else if (::strcasecmp(ct, "video/3gpp2") == 0 || ::strcasecmp(ct, "video/mp4") == 0) {
            s->flags |= RE_SF_MPEG4;
        } else if (s->request != 3 && starts_nocase(ct, "application/x-qva-100")) {
            s->flags |= RE_SF_AUDIO;
        }
    }
    if (const char* cl = re_TextFindField(fields, len, "Content-Length", ':', nullptr))
        s->contentLength = re_TextNumber(cl);
    if (const char* ms = re_TextFindField(fields, len, "Moonfield-Status", ':', nullptr)) {
        s->moonfieldStatus = re_TextNumber(ms);
        ReCamLink* link = s->link;
        // 301 and 501 only withdraw progress bits from the link and do not mark the reply as
        // failed. Any other non-zero value sets the error flag, which makes re_HttpOnRead wait
        // before reconnecting.
        if (s->moonfieldStatus == 301) {
            if (link != nullptr && (link->progress & RE_PG_CONTROL))
                link->progress &= ~(RE_PG_PRIORITY | RE_PG_CONTROL);
        } else if (s->moonfieldStatus == 501) {
            if (link != nullptr)
                link->progress &=
                    ~(0x10u | 0x20 | 0x40 | 0x80 | 0x100 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x40000);
        } else if (s->moonfieldStatus != 0) {
            s->flags |= RE_SF_ERROR_STATUS;
        }
    }
    if (const char* mn = re_TextFindField(fields, len, "Moonfield-Notice", ':', nullptr))
        s->moonfieldNotice = re_TextNumber(mn);
    // Closing is the default, and only an explicit "keep-alive" value takes the flag back.
    s->flags |= RE_SF_CLOSE_AFTER;
    if (const char* c = re_TextFindField(fields, len, "Connection", ':', nullptr))
        if (std::strcmp(c, "keep-alive") == 0) s->flags &= ~RE_SF_CLOSE_AFTER;
}

}  // namespace

// Returns 0 both when more header bytes are needed and when the header is done, so callers must
// test RE_SF_HEADER. -1 is a read failure or a dropped connection; -2 is a malformed status line,
// or is passed up from the part header.
int32_t re_HttpReadHeader(CamSocket* s, bool repeat) {
    const int32_t before = static_cast<int32_t>(s->recvBuffer.length);
    const int32_t r = re_HttpRecv(s, 0, repeat);
    if (r <= 0) return r;
    CamsvrEntry* sv = s->server;
    log_trace("Reading header %s:%u (%d read)\n", sv->host.c_str(), unsigned(sv->port), int(r));
    // Fetched after re_HttpRecv, since growing the buffer may move it.
    char* d = s->recvBuffer.data.get();
    const int32_t end = static_cast<int32_t>(s->recvBuffer.length);
    // The ending LF CR LF may be split between two reads. Starting two bytes before the new data
    // finds it without scanning the whole header again.
    const int32_t body = header_end(d, before - 2, end);
    if (body < 0) {
        if (static_cast<uint32_t>(end) > 65536) broken(s, "an endless header");
        return body < 0 && static_cast<uint32_t>(end) > 65536 ? -1 : 0;
    }
    log_trace("Header complete %s:%u\n", sv->host.c_str(), unsigned(sv->port));
    s->bodyStart = body;
    s->flags |= RE_SF_HEADER;
    // -1 stands for "no length given" and must be set before the fields are applied, or the length
    // of an earlier exchange would carry over.
    s->contentLength = -1;
    // Status line.
    int32_t eol = 0;
    while (eol < body && d[eol] != '\n') ++eol;
    std::string line(d, static_cast<size_t>(eol));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // For "HTTP/1.0 200 OK" the space is at 8 and the number starts at 9, giving 200. A line with
    // no space, or with nothing but spaces behind it, is refused.
    const size_t sp = line.find(' ');
    if (sp == std::string::npos || line.find_first_not_of(' ', sp) == std::string::npos) return -2;
    s->httpStatus = re_TextNumber(line.c_str() + line.find_first_not_of(' ', sp));
    // Zeroing the line ends turns the header into a row of C strings, the form re_TextFindField
    // walks. The status line was copied out beforehand.
    for (int32_t i = eol; i < body; ++i)
        if (d[i] == '\r' || d[i] == '\n') d[i] = 0;
    apply_header_fields(s, d + eol, static_cast<size_t>(body - eol));
    // The cap is waived for multipart, MPEG-4 and audio replies, whose total length may run far
    // past what is buffered at one time.
    if (s->contentLength < -1 ||
        (s->contentLength >= 0 && static_cast<uint32_t>(s->contentLength) > reply_cap(s) &&
         !(s->flags & (RE_SF_MULTIPART | RE_SF_MPEG4 | RE_SF_AUDIO)))) {
        broken(s, "an oversized or negative Content-Length");
        return -1;
    }
    // The Sony and Axis event readers take their text parts themselves.
    const ReTableKind table = re_ReqTableKind(sv->type);
    const bool vendor_event =
        s->kind == RE_SOCK_EVENT && (table == ReTableKind::Sony || table == ReTableKind::Axis);
    // The first boundary and part header may have come in the same read, so they are tried at
    // once. If the boundary is still short, nothing is consumed and RE_SF_BOUNDARY stays unset.
    if ((s->flags & RE_SF_MULTIPART) && !vendor_event) {
        if (re_HttpFindBoundary(s)) {
            const int32_t p = re_HttpPartHeader(s, 1);
            if (p == -2) return -2;
        }
    } else if (!(s->flags & RE_SF_AUDIO)) {
        // Catches a body that arrived together with the header. With Content-Length 0, 0 >= 0
        // holds and the reply is complete at once.
        if (s->contentLength >= 0 && end - body >= s->contentLength) {
            log_trace("Content complete %s:%u\n", sv->host.c_str(), unsigned(sv->port));
            s->flags |= RE_SF_COMPLETE;
        }
    }
    if (s->httpStatus != 200 && s->httpStatus != 204) {
        s->flags |= RE_SF_ERROR_STATUS;
        if (s->httpStatus == 401 || s->httpStatus == 403) (void)re_SockSetError(s, RE_ERR_AUTH, 1);
        if (s->httpStatus == 404) (void)re_SockSetError(s, RE_ERR_HOST, 1);
        in_addr a{};
        a.s_addr = s->link != nullptr ? s->link->addr : 0;
        char ip[INET_ADDRSTRLEN] = "0.0.0.0";
        (void)::inet_ntop(AF_INET, &a, ip, sizeof ip);
        log_warn("Received HTTP error(%d) from %s:%d\n", int(s->httpStatus), ip, int(sv->port));
    } else {
        (void)re_SockSetError(s, RE_ERR_AUTH, 0);
        (void)re_SockSetError(s, RE_ERR_HOST, 0);
    }
    return 0;
}

// Reads until the length is met or the socket has nothing more, and reports completion through
// RE_SF_COMPLETE; a return of 0 alone does not mean the body is whole. With a Content-Length of
// 1000 and 300 bytes present it asks for 700. Without a length it reads in steps of 512.
int32_t re_HttpReadBody(CamSocket* s) {
    const int32_t have = static_cast<int32_t>(s->recvBuffer.length) - s->bodyStart;
    int32_t want = s->contentLength < 0 ? 512 : s->contentLength - have;
    if (want == 0) {
        if (s->contentLength >= 0) s->flags |= RE_SF_COMPLETE;
        return 0;
    }
    if (want < 0) return -1;
    if (s->recvBuffer.length + static_cast<uint32_t>(want) > reply_cap(s)) {
        broken(s, "a reply over the size limit");
        return -1;
    }
    {
        std::lock_guard l(s->recvBuffer.lock);
        if (!s->recvBuffer.reserve(s->recvBuffer.length + static_cast<uint32_t>(want) + 1024)) return -1;
    }
    for (;;) {
        const ssize_t n =
            re_SockRecv(s, s->recvBuffer.data.get() + s->recvBuffer.length, static_cast<size_t>(want));
        if (n == RE_RECV_ERROR) return -1;
        if (n <= 0) break;
        {
            std::lock_guard l(s->recvBuffer.lock);
            s->recvBuffer.length += static_cast<uint32_t>(n);
            s->recvBuffer.terminate();
        }
        if (s->contentLength >= 0) {
            want -= static_cast<int32_t>(n);
            if (want == 0) break;
        } else {
            if (s->recvBuffer.length + 512 > reply_cap(s)) {
                broken(s, "a reply over the size limit");
                return -1;
            }
            std::lock_guard l(s->recvBuffer.lock);
            // Keeps room for the next 512-byte read plus some slack, since the receive call at the
            // top of the loop does no growing of its own.
            if (!s->recvBuffer.reserve(s->recvBuffer.length + 512 + 1024)) return -1;
        }
    }
    const int32_t got = static_cast<int32_t>(s->recvBuffer.length) - s->bodyStart;
    if (s->contentLength >= 0 && got >= s->contentLength) s->flags |= RE_SF_COMPLETE;
    const uint32_t type = s->server->type;
    // These cameras may leave out the length, so a body whose last byte is a line feed once the
    // socket runs dry is taken as finished. For other types a reply without a length is not marked
    // complete here.
    if (s->contentLength < 0 && (type == NVR_CAMSVR_TYPE_KX_R1 || nvrxml_camsvr_is_axis(type)) && got > 0 &&
        s->recvBuffer.data[s->recvBuffer.length - 1] == '\n') {
        s->contentLength = got;
        s->flags |= RE_SF_COMPLETE;
    }
    return 0;
}

// Returns 2 if the header was already there, 1 if it was completed now, 0 if more data is needed
// and the socket has been armed again, and -1 on failure. Callers go on to the body only for a
// positive result.
int32_t re_HttpReadHeaderStep(CamSocket* s) {
    if (!(s->flags & RE_SF_HALF_CLOSED)) re_SockClearErrorDirect(s, RE_ERR_TIMEOUT);
    if (s->flags & RE_SF_HEADER) return 2;
    const int32_t r = re_HttpReadHeader(s, true);
    if (r < 0) {
        // Only -2 needs a reconnect here; where the stream was judged broken, broken() has already
        // scheduled one.
        if (r == -2) {
            (void)re_SockSetError(s, RE_ERR_HTTP, 1);
            (void)ConnectDelayed(s, 5000);
        }
        return -1;
    }
    if (!(s->flags & RE_SF_HEADER)) {
        if (s->handle >= 0 && !s->peerClosed) {
            re_SockSetReadTimer(s);
            re_SockSelect(s, 0);
        }
        return 0;
    }
    return 1;
}

// Can be entered many times for one reply: each call takes what has arrived and arms the socket
// again until RE_SF_COMPLETE is set. Only then is the status judged, the slot's parser run and the
// socket reset for the next request. The return is always 0, so results show in the socket's
// state.
int32_t re_HttpOnRead(CamSocket* s) {
    if (re_HttpReadHeaderStep(s) <= 0) return 0;
    if ((s->flags & RE_SF_HEADER) && !(s->flags & RE_SF_COMPLETE)) {
        if (re_HttpReadBody(s) < 0) return 0;
    }
    if (!(s->flags & RE_SF_COMPLETE)) {
        if (s->handle >= 0 && !s->peerClosed) {
            re_SockSetReadTimer(s);
            re_SockSelect(s, 0);
        }
        return 0;
    }
    // Copied because the choice between waiting and pumping is made after Reset.
    const int32_t st = s->httpStatus, ms = s->moonfieldStatus;
    if (st == 200 || st == 204) {
        // The camera can refuse inside a successful HTTP reply. The body is then not parsed, and
        // the last error becomes 30503 or 30508.
        if (ms == 503 || ms == 508) {
            re_SetLastError(s->server, 30000 + ms);
            (void)re_SockSetError(s, RE_ERR_HTTP, 1);
        } else {
            (void)re_SockSetError(s, RE_ERR_HTTP, 0);
            (void)re_HttpParse(s);
        }
    } else if (st == 400) {
        // On a command socket a 400 still carries an answer for the parser, so it does not count
        // as an HTTP failure.
        if (s->kind == RE_SOCK_COMMAND) {
            (void)re_SockSetError(s, RE_ERR_HTTP, 0);
            (void)re_HttpParse(s);
        }
    } else if (st == 401 || st == 403 || st == 502 || st == 503 || st == 504) {
        // HTTP failures are stored as 20000 plus the status, for example 20401. A 503 with camera
        // status 508 is stored as 30508, the same code as a 508 inside a 200 reply.
        re_SetLastError(s->server, (st == 503 && ms == 508) ? 30508 : 20000 + st);
        if (re_SockSetError(s, RE_ERR_HTTP, 1)) {
            log_error("ERROR(http): socket type=(%s), cameraserver=(%s:%d) http_status=(%d)\n",
                      re_SockKindName(s->kind), s->server->host.c_str(), int(s->server->port), int(st));
            (void)log_note_error(log_now());
        }
    }
    if (ms == 501) (void)ConnectDelayed(s, 5000);
    // Read before Reset and put back before the pump, so that the camera's wish to close survives
    // the reset.
    const bool close_after = s->flags & RE_SF_CLOSE_AFTER;
    Reset(s);
    if (s->flags & RE_SF_ERROR_STATUS) {
        // A refused login waits 60 s before the next attempt, other failures 5 s. The flag is
        // cleared so that one failure causes one delay.
        s->flags &= ~RE_SF_ERROR_STATUS;
        (void)ConnectDelayed(s, (s->errorBits.load() & (1u << RE_ERR_AUTH)) ? 60000 : 5000);
    } else if (ms != 501) {
        if (close_after) s->flags |= RE_SF_CLOSE_AFTER;
        (void)re_SockPump(s);
    }
    return 0;
}

// Places partStart behind the boundary line, using the length of the stored boundary, and returns
// false while fewer bytes than that have arrived.
bool re_HttpFindBoundary(CamSocket* s) {
    const char* d = s->recvBuffer.data.get();
    const int32_t end = static_cast<int32_t>(s->recvBuffer.length);
    int32_t p = s->bodyStart;
    while (p < end && (d[p] == '\r' || d[p] == '\n')) ++p;
    const size_t blen = std::strlen(s->boundary);
    const bool dashed =
        std::strcmp(s->boundary, "--myboundary") == 0 || std::strcmp(s->boundary, "--ioboundary") == 0;
    // Normally the line is "--", the boundary and CR LF, so "frame" takes 4 + 5 = 9 bytes. The two
    // special names already include their dashes, so "--myboundary" takes 2 + 12 = 14.
    const int32_t line = static_cast<int32_t>((dashed ? 2 : 4) + blen);
    if (p < end && end - p >= line) {
        s->flags |= RE_SF_BOUNDARY;
        s->partStart = p + line;
        return true;
    }
    return false;
}

bool re_HttpReadBoundary(CamSocket* s) {
    // Six extra bytes cover the CR LF in front, the two dashes and the CR LF behind: 11 for
    // "frame". Asking for no more leaves the part header in the socket.
    const int32_t r = re_HttpRecv(s, static_cast<uint32_t>(std::strlen(s->boundary) + 6), false);
    if (r > 0) return re_HttpFindBoundary(s);
    return false;
}

// Parses one part header at partStart, then cuts the buffer back to bodyStart so that parts reuse
// the same space however long the stream runs. scan_from counts from 1 and tells where unscanned
// bytes begin. A 0 also covers an incomplete header, so callers look at RE_SF_PART.
int32_t re_HttpPartHeader(CamSocket* s, int32_t scan_from) {
    char* d = s->recvBuffer.data.get();
    const int32_t end = static_cast<int32_t>(s->recvBuffer.length);
    if (s->partStart < 0) return 0;
    // Part boundaries are separated by CR LF: skip them.
    while (s->partStart < end && (d[s->partStart] == '\r' || d[s->partStart] == '\n')) ++s->partStart;
    const int32_t from = s->partStart + std::max(scan_from, 1) - 1;
    const int32_t hdr_end = header_end(d, std::max(from - 2, s->partStart), end);
    if (hdr_end < 0) {
        if (end - s->partStart > 4096) {
            broken(s, "an endless part header");
            return -1;
        }
        return 0;
    }
    for (int32_t i = s->partStart; i < hdr_end; ++i)
        if (d[i] == '\r' || d[i] == '\n') d[i] = 0;
    const char* fields = d + s->partStart;
    const size_t flen = static_cast<size_t>(hdr_end - s->partStart);
    const char* ct = re_TextFindField(fields, flen, "Content-Type", ':', nullptr);
    const bool jpeg = ct != nullptr && starts_nocase(ct, "image/jpeg");
    const int32_t received = end - hdr_end;
    const char* cl = re_TextFindField(fields, flen, "Content-Length", ':', nullptr);
    if (cl == nullptr && jpeg) cl = re_TextFindField(fields, flen, "DataLen", ':', nullptr);
    if (cl == nullptr) {
        if (!jpeg) {
            // Without a length, a non-JPEG part is taken to be whatever has arrived so far. Those
            // bytes are dropped and the buffer goes back to the main header.
            s->contentLength = received;
            s->flags |= RE_SF_PART;
            s->partSkip = 0;
            std::lock_guard l(s->recvBuffer.lock);
            s->recvBuffer.length = static_cast<uint32_t>(s->bodyStart);
            s->recvBuffer.terminate();
            s->partStart = s->bodyStart;
            return 0;
        }
        // A JPEG part of unknown size cannot be cut from the stream.
        broken(s, "a JPEG part without a length");
        return -1;
    }
    const int32_t len = re_TextNumber(cl);
    if (len < 0 || len > RE_MAX_JPEG_PART) {
        broken(s, "a part length over the limit");
        return -1;
    }
    s->contentLength = len;
    s->flags |= RE_SF_PART;
    // The part body bytes already received follow the part header.
    const int32_t used = std::min(received, len);
    s->partStart = hdr_end;
    // The hook has to take its bytes now, from partStart on, because the move below overwrites
    // them. It runs before the buffer lock is taken.
    if (jpeg && g_image_part != nullptr) {
        const int32_t r = g_image_part(s, used);
        if (r == -2) return -2;
    }
    // With no frame to receive the rest of the part, the outstanding bytes are counted for
    // skipping, so that the next boundary is looked for in the right place.
    if (s->frame == nullptr && s->partSkip == 0) s->partSkip = len - used;
    std::lock_guard l(s->recvBuffer.lock);
    // For this camera's event socket the part body stays in the buffer, with partStart at its
    // first byte.
    if (s->server->type == NVR_CAMSVR_TYPE_KX_R6 && s->kind == RE_SOCK_EVENT) {
        s->partStart = hdr_end;
    } else {
        // Bytes behind this part (the next boundary) move to the body start.
        const int32_t rest = received - used;
        if (rest > 0) std::memmove(d + s->bodyStart, d + hdr_end + used, static_cast<size_t>(rest));
        s->recvBuffer.length = static_cast<uint32_t>(s->bodyStart + std::max(rest, 0));
        s->recvBuffer.terminate();
        s->partStart = s->bodyStart;
    }
    return 0;
}

// Takes at most 64 bytes per call, which limits how much of the part body lands in this buffer
// behind the header.
int32_t re_HttpReadPartHeader(CamSocket* s) {
    const int32_t before = static_cast<int32_t>(s->recvBuffer.length);
    const int32_t r = re_HttpRecv(s, 64, false);
    if (r > 0) return re_HttpPartHeader(s, std::max(1, before - s->partStart));
    // Nothing new came and nothing is pending behind partStart, so the stream is resting between
    // two parts.
    if (s->partStart == static_cast<int32_t>(s->recvBuffer.length)) ResetLastEvent(s);
    return r;
}

// ---- text helpers

int re_TextLinesToZero(char* text, size_t length) {
    // CR LF becomes two zeros, which leaves an empty string between lines; re_TextFindField steps
    // over it.
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\r' || text[i] == '\n') text[i] = 0;
    return 0;
}

const char* re_TextFindLine(const char* text, size_t length, char first) {
    // Keeps length - 2 below from wrapping round in unsigned arithmetic. The text must still have
    // its CR LF pairs, so this search has to run before the line ends are zeroed.
    if (length < 2) return nullptr;
    size_t i = 0;
    while (i < length - 2) {
        if (text[i] == first) return text + i;
        while (i < length - 2 && !(text[i] == '\r' && text[i + 1] == '\n')) ++i;
        i += 2;
    }
    return nullptr;
}

// Walks zero-separated lines and returns the value of the first one whose name matches, ignoring
// case and skipping blanks before the value. The separator must follow the name directly; a
// separator of 0 accepts any line that begins with the name. The result points into the caller's
// text and lives only as long as that does.
const char* re_TextFindField(const char* lines, size_t length, const char* name, char separator,
                             const char** line_start) {
    const size_t nlen = std::strlen(name);
    size_t i = 0;
    while (i + nlen + 1 < length) {
        const char* line = lines + i;
        const size_t llen = ::strnlen(line, length - i);
        if (llen >= nlen && ::strncasecmp(line, name, nlen) == 0 &&
            (separator == 0 || line[nlen] == separator)) {
            const char* v = line + nlen + (separator != 0 ? 1 : 0);
            while (*v == ' ' || *v == '\t') ++v;
            if (line_start != nullptr) *line_start = line;
            return v;
        }
        i += llen + 1;
    }
    return nullptr;
}

// Matches a name, a number and a separator: "in12=on" with name "in" and '=' stores 12 and returns
// "on". With a null number the separator must follow the name at once. The number may have been
// written even when the result is null.
const char* re_TextMatchNumbered(const char* text, const char* name, char separator, int32_t* number) {
    const size_t nlen = std::strlen(name);
    if (::strncasecmp(text, name, nlen) != 0) return nullptr;
    const char* p = text + nlen;
    if (number != nullptr) {
        if (*p < '0' || *p > '9') return nullptr;
        *number = re_TextNumber(p);
        while (*p >= '0' && *p <= '9') ++p;
    }
    return *p == separator ? p + 1 : nullptr;
}

char* re_TextCopyValue(const char* text, size_t length, const char* name, char stop, char* buffer,
                       size_t buffer_size) {
    std::memset(buffer, 0, buffer_size);
    const size_t nlen = std::strlen(name);
    for (size_t i = 0; i + nlen < length; ++i) {
        if (std::memcmp(text + i, name, nlen) != 0) continue;
        size_t j = i + nlen, k = 0;
        while (j < length && text[j] != stop && text[j] != '\n' && text[j] != 0) ++j, ++k;
        // A value that does not fit with its closing zero is left out whole rather than cut short,
        // so the buffer then reads as empty, just as when the name is not found.
        if (k < buffer_size) std::memcpy(buffer, text + i + nlen, k);
        break;
    }
    return buffer;
}

// Case-sensitive search that needs no closing zero, since it never compares past length. An empty
// name counts as found.
int re_TextContains(const char* text, size_t length, const char* name) {
    const size_t nlen = std::strlen(name);
    for (size_t i = 0; i + nlen < length + 1 && i + nlen <= length; ++i)
        if (std::memcmp(text + i, name, nlen) == 0) return 1;
    return 0;
}

int re_TextUrlDecode(const char* text, size_t length, std::string* out) {
    auto decoded = platform::text::url_decode(std::string_view(text, length),
                                              platform::text::UrlEscapes::kZeroInvalidRefuseShort);
    if (!decoded) {
        // A failed decode leaves an empty string, so earlier contents cannot be mistaken for the
        // result.
        out->clear();
        return -1;
    }
    *out = std::move(*decoded);
    return 0;
}

// Converts in place, which works because each two-byte character stays two bytes long. The text
// must end with a zero.
void re_TextEucToSjis(char* text) {
    auto* p = reinterpret_cast<unsigned char*>(text);
    while (*p != 0) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        // 0x8E announces a half-width katakana byte, which Shift_JIS writes without a prefix. A
        // space takes the prefix's place so that the text keeps its length.
        if (*p == 0x8E) {
            *p = ' ';
            if (p[1] != 0) ++p;  // the katakana byte stays
            ++p;
            continue;
        }
        // An incomplete pair at the end is left alone.
        if (p[1] == 0) break;
        unsigned c1 = p[0] & 0x7F, c2 = p[1] & 0x7F;
        // JIS row/cell to Shift_JIS.
        const unsigned s1 = ((c1 + 1) >> 1) + (c1 <= 0x5E ? 0x70 : 0xB0);
        unsigned s2;
        // Odd rows use the lower half of the trail bytes, stepping over 0x7F, and even rows the
        // upper half. EUC A4 A2 gives c1 0x24 and c2 0x22, hence 82 A0; A5 A2 has the odd row 0x25
        // and gives 83 41.
        if (c1 & 1)
            s2 = c2 + (c2 <= 0x5F ? 0x1F : 0x20);
        else
            s2 = c2 + 0x7E;
        p[0] = static_cast<unsigned char>(s1);
        p[1] = static_cast<unsigned char>(s2);
        p += 2;
    }
}
