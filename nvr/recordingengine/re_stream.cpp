// Image stream reader of the image socket: stream-request answers, multipart
// JPEG parts read straight into frame slots, frame buffer collisions.
#include "nvr/recordingengine/re_stream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_frames.h"
#include "nvr/recordingengine/re_http.h"
#include "nvr/recordingengine/re_registry.h"
#include "nvr/recordingengine/re_seq.h"
#include "nvr/recordingengine/re_sock.h"

namespace {

// Drives an image socket from the answer to its request through to the close. re_ImageRead first
// completes the HTTP header, passes an answer that is no stream to non_stream_reply, and otherwise
// loops over boundary, part header and part body, with part_done ending each part. Progress is
// kept in the socket's flags, frame and partSkip, so a call can stop where the data runs out, arm
// the socket and go on from there the next time.
constexpr const char* kErrorPage = "--- Pelorin Moonfield Http Server Error ---";

std::string dotted(const CamSocket* s) {
    in_addr a{};
    a.s_addr = s->link != nullptr ? s->link->addr : 0;
    char ip[INET_ADDRSTRLEN] = "0.0.0.0";
    (void)::inet_ntop(AF_INET, &a, ip, sizeof ip);
    return ip;
}

int32_t collision(CamSocket* s, int32_t delay) {
    log_error("Frame buffer collision for camera %s\n", dotted(s).c_str());
    (void)log_note_error(log_now());
    (void)ConnectDelayed(s, delay);
    return -1;
}

// Does nothing once the peer has closed or the handle is gone, so the read paths can call it on
// their way out without checking.
void arm(CamSocket* s) {
    if (s->state == RE_SOCK_CONNECTED && s->handle >= 0 && !s->peerClosed) {
        re_SockSetReadTimer(s);
        re_SockSelectOnly(s, 1u /* readable */);
    }
}

// The answer to a stream request that is no stream.
int32_t non_stream_reply(CamSocket* s) {
    // An unfinished body ends the call with 0, and the next re_ImageRead comes back here because
    // the header flag is set. After a close by the peer the reply is judged on what arrived.
    if (!(s->flags & RE_SF_COMPLETE) && !s->peerClosed) {
        if (re_HttpReadBody(s) < 0) return -1;
        if (!(s->flags & RE_SF_COMPLETE) && !s->peerClosed) {
            arm(s);
            return 0;
        }
    }
    CamsvrEntry* sv = s->server;
    if (s->httpStatus == 400) {
        re_SetLastError(sv, 40102);
        log_error("ERROR(http): socket type=(Image), cameraserver=(%s:%u) http_status=400\n",
                  sv->host.c_str(), unsigned(sv->port));
        (void)log_note_error(log_now());
    }
    const char* body = s->recvBuffer.data.get() + s->bodyStart;
    size_t len = s->recvBuffer.length - static_cast<uint32_t>(s->bodyStart);
    // Bytes past the declared length are not searched: with a length of 120 and 300 bytes
    // buffered, len becomes 120. A length of zero or less leaves len as it is.
    if (s->contentLength > 0 && static_cast<size_t>(s->contentLength) < len)
        len = static_cast<size_t>(s->contentLength);
    if (re_TextContains(body, len, kErrorPage)) {
        if (re_TextContains(body, len, "Unknown Connection ID")) {
            if (s->link != nullptr) {
                s->link->closeImageSession = false;
                if (s->request == 2) s->link->imageSession.clear();
            }
            (void)re_SockSetError(s, RE_ERR_CONNECT, 1);
        } else {
            (void)re_SockSetError(s, RE_ERR_STREAM, 1);
            if (s->request == 34 && s->link != nullptr) s->link->closeImageSession = true;
        }
        (void)ConnectDelayed(s, 5000);
        return -1;
    }
    if (re_TextContains(body, len, "connection_id=") || re_TextContains(body, len, "OK")) {
        (void)re_HttpParse(s);
        Reset(s);
        (void)re_SockPump(s);
        return 0;
    }
    (void)re_SockSetError(s, RE_ERR_STREAM, 1);
    (void)ConnectDelayed(s, 5000);
    return -1;
}

// The parser runs with the complete flag set and the frame still attached; only then are the
// part's flags cleared and the frame released. The header flag is not cleared here, so the loop
// goes on to look for the next boundary.
void part_done(CamSocket* s) {
    s->flags |= RE_SF_COMPLETE;
    ResetLastEvent(s);
    (void)re_HttpParse(s);
    s->flags &= ~(RE_SF_BOUNDARY | RE_SF_PART | RE_SF_COMPLETE);
    if (s->frame != nullptr) {
        re_FrameRelease(s->frame);
        s->frame = nullptr;
    }
    s->partSkip = 0;
    s->partStart = s->bodyStart;
}

}  // namespace

int32_t re_ImageConnected(CamSocket* s) {
    if (re_SockPump(s) == 0) s->errorBits.store(0);
    return 0;
}

// Starts the frame for a part. The result -2 means that the previous frame is still attached, a
// value re_ImageRead treats as a collision. With no camera, no queue or a failed allocation the
// result is 0 and no frame is attached.
int32_t re_ImagePart(CamSocket* s, int32_t received) {
    CameraEntry* cam = s->camera;
    if (cam == nullptr) return 0;
    // Counted before the checks, so a part that gets no frame counts too. The mask keeps the index
    // within 0 to 3: slot 5 gives 1.
    if (s->link != nullptr) ++s->link->cams[cam->slot & 3].frames;
    if (s->frame != nullptr) return -2;
    if (!cam->image) return 0;
    FrameSlot* f = re_FrameAlloc(cam, cam->image.get(), static_cast<uint32_t>(s->contentLength));
    if (f == nullptr) return 0;
    f->received = re_Now();
    if (received > 0 &&
        re_FrameAppend(f, reinterpret_cast<const uint8_t*>(s->recvBuffer.data.get() + s->partStart),
                       static_cast<uint32_t>(received)) < 0) {
        re_FrameRelease(f);
        return 0;
    }
    s->frame = f;
    s->partSkip = 0;
    return 0;
}

int32_t re_ImageRead(CamSocket* s) {
    if (!(s->flags & RE_SF_HEADER)) {
        const int32_t r = re_HttpReadHeader(s, false);
        if (r == -2) return collision(s, 5000);
        if (r < 0) return -1;
        if (!(s->flags & RE_SF_HEADER)) {
            arm(s);
            return 0;
        }
        const bool stream = (s->request == 34) ? (s->flags & RE_SF_MPEG4) : (s->flags & RE_SF_MULTIPART);
        if (!stream) return non_stream_reply(s);
        // Saved before the next line clears it, or the earlier error would be lost.
        if (s->link != nullptr) s->link->prevError = static_cast<int32_t>(s->server->last_error.load());
        re_SetLastError(s->server, 0);
        (void)re_SockSetError(s, RE_ERR_STREAM, 0);
        if (s->link != nullptr && s->link->sockets[0] != nullptr)
            (void)re_SockSetError(s->link->sockets[0], RE_ERR_STREAM, 0);
    } else {
        const bool stream = (s->request == 34) ? (s->flags & RE_SF_MPEG4) : (s->flags & RE_SF_MULTIPART);
        if (!stream) return non_stream_reply(s);
    }
    if (s->request == 34) {
        // MPEG-4 streams are read by the fragment reader, which this reader lacks.
        (void)re_SockSetError(s, RE_ERR_STREAM, 1);
        (void)ConnectDelayed(s, 5000);
        return -1;
    }
    uint8_t chunk[65536];
    // The cap ends the call after 256 parts, so a socket that always has data cannot hold its
    // caller for good.
    for (int rounds = 0; rounds < 256; ++rounds) {
        if (!(s->flags & RE_SF_BOUNDARY)) {
            if (!re_HttpFindBoundary(s) && !re_HttpReadBoundary(s)) break;
        }
        if (!(s->flags & RE_SF_PART)) {
            int32_t r = re_HttpPartHeader(s, 1);
            if (r == 0 && !(s->flags & RE_SF_PART)) r = re_HttpReadPartHeader(s);
            if (r == -2) return collision(s, 500);
            if (r < 0) return -1;
            if (!(s->flags & RE_SF_PART)) break;
            if (s->link != nullptr && s->camera != nullptr)
                s->link->cams[s->camera->slot & 3].reportedRate = s->frameInterval;
        }
        // Part body: into the frame, or thrown away.
        uint32_t want;
        // A frame takes what it still lacks: capacity 20000 with 1500 used gives 18500. The
        // capacity has to match the part's length, since a larger one would swallow the next
        // boundary.
        if (s->frame != nullptr)
            want = s->frame->capacity - s->frame->used;
        else
            want = static_cast<uint32_t>(std::max(s->partSkip, 0));
        // Unwanted bytes are read at most 512 at a time and want is refilled below until partSkip
        // is used up: 1300 goes as 512, 512 and 276.
        if (s->frame == nullptr) want = std::min<uint32_t>(want, 512);
        bool eof = false;
        while (want > 0) {
            const ssize_t n = ::recv(s->handle, chunk, std::min<size_t>(want, sizeof chunk), 0);
            if (n < 0) {
                // Having no data now is no error: the frame, partSkip and the part flag stay, and
                // the next call resumes in mid-part.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                const int32_t wsa = re_WsaErrorFromErrno(errno);
                re_SetLastError(s->server, wsa);
                log_warn("Error reading image socket for server %s:%u\n", s->server->host.c_str(),
                         unsigned(s->server->port));
                log_warn("  %u: %s\n", unsigned(wsa), re_WsaErrorText(wsa).c_str());
                (void)ConnectDelayed(s, 5000);
                return -1;
            }
            if (n == 0) {
                s->peerClosed = true;
                eof = true;
                break;
            }
            s->lastData = re_Now();
            if (s->frame != nullptr) {
                if (re_FrameAppend(s->frame, chunk, static_cast<uint32_t>(n)) < 0) {
                    re_FrameRelease(s->frame);
                    s->frame = nullptr;
                    // The rest of the part is skipped instead, which keeps the reader in step with
                    // the next boundary: with 5000 wanted and 1200 just read, 3800 remain.
                    s->partSkip = static_cast<int32_t>(want - static_cast<uint32_t>(n));
                }
            } else {
                s->partSkip -= static_cast<int32_t>(n);
            }
            want -= static_cast<uint32_t>(n);
            if (s->frame == nullptr && want == 0 && s->partSkip > 0)
                want = std::min<uint32_t>(uint32_t(s->partSkip), 512);
        }
        const bool complete = s->frame != nullptr ? s->frame->used >= s->frame->capacity : s->partSkip <= 0;
        if (!complete) break;
        part_done(s);
        if (eof) break;
        // Tested only after a whole part, so a half-closed socket is not dropped here in the
        // middle of an image.
        if (s->flags & RE_SF_HALF_CLOSED) {
            (void)Disconnect(s);
            return 0;
        }
    }
    arm(s);
    return 0;
}

// A frame still attached at this point was not completed, so it is released without a call to the
// parser.
int32_t re_ImageClosed(CamSocket* s) {
    CamsvrEntry* sv = s->server;
    log_detail("Image socket closed: %s\n", sv != nullptr ? sv->host.c_str() : "");
    if (s->frame != nullptr) {
        re_FrameRelease(s->frame);
        s->frame = nullptr;
    } else if (s->camera != nullptr && s->camera->image) {
        re_FrameQueuePurgeTry(s->camera->image.get(), re_Now());
    }
    return 0;
}
