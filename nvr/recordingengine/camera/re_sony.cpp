// Sony SNC camera driver: inquiry replies ("a=1&b=2" items), the mjpeg stream,
// the alarm-data long poll with its sensor inputs and absolute pan/tilt/zoom;
// also the event-stream reader and input handling the Axis driver shares.
#include "nvr/recordingengine/camera/re_sony.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/control/re_inputs.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/re_resources.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "platform/text/utf.h"

namespace {

constexpr uint32_t kStringInputFirst = 2000;
constexpr uint32_t kStringInputSecond = 2001;
constexpr int32_t kVideoModeError = 40102;
constexpr int32_t kAlarmRefused = 40101;
// A part header or a part without a length longer than this is no event part.
constexpr int32_t kMaxPartHead = 4096;

// "%d" of a resource text replaced by `digit`.
std::string with_number(std::string text, const std::string& digit) {
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, digit);
    return text;
}

ReLinkCamera* mask_camera(CamSocket* s) {
    const int i = re_DriverMaskCamera(s);
    return i >= 0 ? &s->link->cams[i] : nullptr;
}

// The camera the selected-camera slots work on: the request's, else the
// selected one, else the first.
ReLinkCamera& selected_camera(CamSocket* s) {
    const int i = re_DriverMaskCamera(s);
    if (i >= 0) return s->link->cams[i];
    const int32_t sel = s->link->selected;
    return s->link->cams[(sel >= 0 && sel < 4) ? sel : 0];
}

const char* sony_host(const CamSocket* s) {
    return s->server != nullptr ? s->server->host.c_str() : "";
}

}  // namespace

// ---- shared with the Axis driver

const char* re_DriverText(CamSocket* s, size_t* length) {
    *length = 0;
    if (s->recvBuffer.data == nullptr) return nullptr;
    char* d = s->recvBuffer.data.get();
    const int32_t end = static_cast<int32_t>(s->recvBuffer.length);
    if (s->kind == RE_SOCK_EVENT && (s->flags & RE_SF_MULTIPART)) {
        if (s->partStart < 0 || s->contentLength < 0 || s->partStart + s->contentLength > end) return nullptr;
        *length = static_cast<size_t>(s->contentLength);
        return d + s->partStart;
    }
    if (s->bodyStart < 0 || s->bodyStart > end) return nullptr;
    int32_t len = end - s->bodyStart;
    if (s->contentLength >= 0 && s->contentLength < len) len = s->contentLength;
    *length = static_cast<size_t>(len);
    return d + s->bodyStart;
}

int re_DriverMaskCamera(const CamSocket* s) {
    for (int i = 0; i < 4; ++i)
        if (s->cameraMask & (1u << i)) return i;
    return -1;
}

void re_DriverPump(CamSocket* s, int which) {
    // A socket with a request in progress goes on by itself when it ends; a
    // pump now would restart a running stream (its replies close the connection).
    re_SockPumpLinkLater(s, which, RE_PUMP_IF_IDLE);
}

void re_DriverInputNames(CamsvrEntry* server) {
    const std::string first = re_LoadString(kStringInputFirst);
    const std::string second = re_LoadString(kStringInputSecond);
    // A second-language text that does not start in ASCII takes the full-width digit.
    const bool wide = !second.empty() && static_cast<unsigned char>(second[0]) >= 0x80;
    std::lock_guard l(server->lock);
    for (int n = 1; n <= static_cast<int>(RE_SENSORS); ++n) {
        const std::string digit(1, static_cast<char>('0' + n));
        std::string second_digit = digit;
        if (wide) {
            // U+FF10 + n in UTF-8.
            second_digit = {static_cast<char>(0xEF), static_cast<char>(0xBC), static_cast<char>(0x90 + n)};
        }
        server->sensors[n - 1].name_en = platform::text::utf8_to_utf16(with_number(first, digit));
        server->sensors[n - 1].name_ja = platform::text::utf8_to_utf16(with_number(second, second_digit));
    }
}

void re_DriverInputState(CamSocket* s, int n, bool raw) {
    if (!re_SockHasLink(s) || n < 0 || n >= static_cast<int>(RE_SENSORS)) return;
    // The caller is a parse function: the server's (recursive) lock is held
    // already, so the input's present mark, state and record stay together.
    std::lock_guard l(s->server->lock);
    s->server->sensors[n].present = true;
    // Inversion, the change test and SENS are the one road of every driver.
    (void)re_InputReport(s->server, n, raw);
    // The link keeps the states it saw (after inversion) for its record.
    std::string& seen = s->link->inputs;
    if (seen.size() < RE_SENSORS) seen.resize(RE_SENSORS, '-');
    seen[static_cast<size_t>(n)] = s->server->sensors[n].state ? '1' : '0';
}

void re_DriverReadInputs(CamSocket* s, const char* name_format, ReDriverItem item) {
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    for (int n = 1; n <= static_cast<int>(RE_SENSORS); ++n) {
        char name[32];
        std::snprintf(name, sizeof name, name_format, n);
        std::string v;
        if (!item(text, len, name, &v) || v.empty()) continue;
        re_DriverInputState(s, n - 1, re_TextNumber(v.c_str()) != 0);
    }
}

int32_t re_DriverParseOnly(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    ReCamLink* link = s->link;
    switch (s->request) {
        case 1:
            link->protocolVersion = 0;
            link->progress |= RE_PG_VERSION;
            break;
        case 3:
            link->progress |= RE_PG_AUDIO_INFO;
            break;
        case 4:
            link->progress |= RE_PG_AUDIO_ENDED;
            break;
        case 8:
            link->progress |= RE_PG_SESSION;
            re_DriverPump(s, 0);
            break;
        case 9:
            return re_MakerParseClose(s);
        case 10:
            link->progress |= RE_PG_CAMLIST;
            break;
        case 15:
            if (s->moonfieldStatus == 0) link->selected = 0;
            link->progress |= RE_PG_SELECTED_OK | RE_PG_SELECTED_READ;
            re_DriverPump(s, 0);
            break;
        case 16:
            link->progress |= RE_PG_IOCONFIG;
            break;
        case 18:
            // The Sony and Axis event sequencers never ask for notices; nothing
            // waits here, since a wait would hold the Sock thread.
            break;
        case 19:
            link->progress |= RE_PG_PRIORITY;
            break;
        case 20:
            link->progress &= ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING | RE_PG_PRIORITY);
            link->progress |= RE_PG_CONTROL | RE_PG_CONTROL_ASKED;
            re_DriverPump(s, 0);
            break;
        case 21:
            link->progress &= ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING | RE_PG_CONTROL | RE_PG_PRIORITY);
            break;
        case 25:
            selected_camera(s).flags |= RE_CAMF_NIGHT_KNOWN | 0x800;
            break;
        case 28:
            if (ReLinkCamera* c = mask_camera(s)) c->flags |= RE_CAMF_EXPOSURE;
            break;
        case 31:
            selected_camera(s).flags |= 0x800;
            break;
        case 32:
            if (ReLinkCamera* c = mask_camera(s)) c->flags |= RE_CAMF_VIDEO_INFO;
            break;
        case 33:
            link->progress |= RE_PG_AXIS_INPUTS;
            break;
        case 30:
        case 35:
            if (ReLinkCamera* c = mask_camera(s)) c->wanted &= ~0x2000u;
            break;
        default:
            break;
    }
    return 0;
}

// ---- Sony reply items

bool re_SonyItem(const char* text, size_t length, const char* name, std::string* value) {
    if (text == nullptr) return false;
    const size_t nlen = std::strlen(name);
    for (size_t i = 0; i + nlen <= length; ++i) {
        if (std::memcmp(text + i, name, nlen) != 0) continue;
        size_t j = i + nlen;
        value->clear();
        while (j < length && text[j] != '&' && text[j] != '\r' && text[j] != '\n' && text[j] != 0 &&
               value->size() < 255)
            value->push_back(text[j++]);
        return true;
    }
    return false;
}

uint32_t re_SonyModelType(const char* model, uint32_t type) {
    struct Row {
        const char* prefix;
        uint32_t type;
    };
    static constexpr Row kRows[] = {
        {"SNC-P5", 9}, {"SNC-DF40N", 7}, {"SNC-DF40P", 10}, {"SNC-DF70N", 8}, {"SNC-", 9}};
    for (const Row& r : kRows)
        if (std::strncmp(model, r.prefix, std::strlen(r.prefix)) == 0) return r.type;
    return type;
}

// ---- builders

int32_t re_SonyBuildStream(CamSocket* s, int32_t* auth) {
    *auth = 1;
    if (!re_SockHasLink(s) || s->camera == nullptr) return 0;
    const ReLinkCamera& c = s->link->cams[s->camera->slot & 3];
    if (c.streamRate == 0) return 0;
    s->frameInterval = c.streamRate;
    // The rate is in thousandths of a frame per second: the interval in ms.
    return re_HttpAppend(s, "mjpeg?interval=%u", 1000000u / c.streamRate);
}

int32_t re_SonyBuildCamera(CamSocket* s, int32_t* auth) {
    *auth = 1;
    return re_HttpAppend(s, "inquiry.cgi?inq=camera");
}

int32_t re_SonyBuildPresets(CamSocket* s, int32_t* auth) {
    *auth = 1;
    // Only the snc-p5 has presets; the others send nothing.
    if (s->server == nullptr || s->server->type != NVR_CAMSVR_TYPE_SNC_P5) return 0;
    return re_HttpAppend(s, "inquiry.cgi?inq=presetposition");
}

int32_t re_SonyBuildSystem(CamSocket* s, int32_t* auth) {
    *auth = 1;
    return re_HttpAppend(s, "inquiry.cgi?inq=system");
}

int32_t re_SonyBuildAlarm(CamSocket* s, int32_t* auth) {
    *auth = 1;
    const uint32_t timeout = re_Params().notice_timeout;
    if (timeout == 0) return re_HttpAppend(s, "alarmdata.cgi");
    return re_HttpAppend(s, "alarmdata.cgi?interval=%d", static_cast<int>(timeout));
}

int32_t re_SonyBuildPtz(CamSocket* s, int32_t* auth) {
    *auth = 1;
    if (!re_SockHasLink(s) || s->server->type != NVR_CAMSVR_TYPE_SNC_P5) return 0;
    ReLinkCamera* c = mask_camera(s);
    if (c == nullptr) return -1;
    // Every field is optional but the "=" and both commas always go: the
    // camera reads "AbsolutePTZF" as a parameter whose value lists the three.
    int32_t n = re_HttpAppend(s, "ptzf.cgi?AbsolutePTZF=");
    if (c->wanted & RE_WANT_PAN) n += re_HttpAppend(s, "%04X", static_cast<unsigned>(c->wantedPan) & 0xFFFFu);
    n += re_HttpAppend(s, ",");
    if (c->wanted & RE_WANT_TILT)
        n += re_HttpAppend(s, "%04X", static_cast<unsigned>(c->wantedTilt) & 0xFFFFu);
    n += re_HttpAppend(s, ",");
    if (c->wanted & RE_WANT_ZOOM)
        n += re_HttpAppend(s, "%04X", static_cast<unsigned>(c->wantedZoom) & 0xFFFFu);
    s->link->progress |= RE_PG_OPERATING;
    c->pan = c->wantedPan;
    c->tilt = c->wantedTilt;
    c->zoom = c->wantedZoom;
    c->backlight = c->wantedBacklight;
    return n;
}

// ---- parsers

int32_t re_SonyParseSettings(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    ReCamLink* link = s->link;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    std::string q;
    (void)re_SonyItem(text, len, "JpQuality=", &q);
    link->config &= ~RE_CF_MULTI_CAMERA;
    link->name.clear();
    ReLinkCamera& c = link->cams[0];
    c.enabled = true;
    c.sizeCode = 1;
    // A missing quality reads as 0, which gives -10.
    c.quality = re_TextNumber(q.c_str()) * 20 - 10;
    link->progress |= RE_PG_SETTINGS;
    link->enabledCount = 1;
    // The camera asks for its stream again now that it is enabled.
    if (c.image != nullptr && c.image != s) re_SockPumpLater(c.image, RE_PUMP_IF_IDLE);
    return 0;
}

int32_t re_SonyParsePresets(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    ReCamLink* link = s->link;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    for (int n = 0; n < 8; ++n) link->presets[n].flags = 0;
    if (text != nullptr && len > 0) {
        size_t from = 0;
        for (int n = 1; n <= 8; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "PrePos%d=", n);
            // Each item is searched behind the previous one.
            const size_t nlen = std::strlen(name);
            size_t at = from;
            while (at + nlen <= len && std::memcmp(text + at, name, nlen) != 0) ++at;
            if (at + nlen > len) continue;
            std::string v;
            (void)re_SonyItem(text + at, len - at, name, &v);
            from = at + nlen;
            if (v.empty() || v[0] == ',') continue;
            RePreset& p = link->presets[n - 1];
            p.flags = 0x1;
            // Fields after the first: pan, tilt, zoom as signed 16-bit hexadecimal.
            size_t pos = v.find(',');
            const uint32_t bits[3] = {0x8, 0x10, 0x20};
            int32_t* values[3] = {&p.pan, &p.tilt, &p.zoom};
            for (int f = 0; f < 3 && pos != std::string::npos; ++f) {
                const size_t next = v.find(',', pos + 1);
                const std::string field =
                    v.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
                pos = next;
                if (field.empty()) continue;
                char* end = nullptr;
                const unsigned long x = std::strtoul(field.c_str(), &end, 16);
                if (end == field.c_str()) continue;
                *values[f] = static_cast<int16_t>(static_cast<uint16_t>(x));
                p.flags |= bits[f];
            }
        }
    }
    // Set with or without a reply: otherwise the preset list would be asked for ever.
    link->progress |= RE_PG_PRESETS;
    return 0;
}

int32_t re_SonyParseSystem(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    ReCamLink* link = s->link;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    std::string model;
    if (re_SonyItem(text, len, "ModelName=", &model)) {
        link->model = model;
        s->server->type = re_SonyModelType(model.c_str(), s->server->type);
        link->cams[0].cameraType = model;
    }
    re_DriverInputNames(s->server);
    link->progress |= RE_PG_SYSINFO;
    return 0;
}

int32_t re_SonyParseServerInfo(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    ReCamLink* link = s->link;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    std::string v;
    (void)re_SonyItem(text, len, "ImageSize=", &v);
    const int32_t w = re_TextNumber(v.c_str());
    const int64_t width = w < 0 ? 0 : w;  // the 4:3 height of any width, without overflow
    link->sizes[0] = {static_cast<uint32_t>(width), static_cast<uint32_t>(width * 3 / 4)};
    const bool had_list = (link->config & RE_CF_SIZE_LIST) != 0;
    link->config &= ~(RE_CF_NULL_HOST | RE_CF_SIZE_LIST);
    CamSocket* image = link->sockets[2];
    if (had_list && image != nullptr && image != s)
        re_SockRunLater(image, [](CamSocket* t) {
            if (t->state == RE_SOCK_CONNECTED) re_ImageRestart(t);
        });
    link->progress |= RE_PG_SERVERINFO;
    re_DriverPump(s, 1);
    return 0;
}

int32_t re_SonyParseCameraInfo(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    ReLinkCamera* c = mask_camera(s);
    if (c == nullptr) return -1;
    // The reply is not read: the limits are fixed per model.
    if (s->server->type == NVR_CAMSVR_TYPE_SNC_P5)
        c->limits = {-6000, 6000, -6500, 1000, 2000, 5580};
    else
        c->limits = {0, 0, 0, 0, 2690, 6660};
    c->flags |= RE_CAMF_INFO;
    return 0;
}

int32_t re_SonyParseAlarm(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    re_DriverReadInputs(s, "Sensor%d=", re_SonyItem);
    s->link->progress |= RE_PG_IOSTATUS;
    return 0;
}

int32_t re_SonyParseCodec(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    ReCamLink* link = s->link;
    link->progress |= RE_PG_SONY_CODEC;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    std::string codec;
    if (re_SonyItem(text, len, "ImageCodec=", &codec) && codec == "mpeg4") {
        // The engine records no MPEG-4 from Sony cameras.
        log_error("ERROR(camera): socket type=(Image), cameraserver=(%s:%u) video mode error\n", sony_host(s),
                  unsigned(s->server->port));
        (void)log_note_error(log_now());
        re_SetLastError(s->server, kVideoModeError);
        (void)re_SockSetError(s, RE_ERR_STREAM, 1);
        return 0;
    }
    re_SetLastError(s->server, 0);
    (void)re_SockSetError(s, RE_ERR_STREAM, 0);
    re_DriverPump(s, 1);
    return 0;
}

int32_t re_SonyParsePtz(CamSocket* s) {
    if (re_SockHasLink(s)) s->link->progress &= ~RE_PG_OPERATING;
    return 0;
}

void re_SonyFillTable(CameraRequestSlot* t) {
    for (int i = 1; i <= CAMERA_REQUEST_SLOTS; ++i) {
        t[i].build = nullptr;
        t[i].parse = re_DriverParseOnly;
    }
    // Rows without a request of their own do nothing.
    for (int i : {6, 7, 23, 24, 26, 29, 34, 36}) t[i].parse = re_MakerParseNothing;
    t[2].build = re_SonyBuildStream;
    t[2].parse = re_MakerParseOneShot;
    t[5].build = re_SonyBuildCamera;
    t[5].parse = re_SonyParseSettings;
    t[11].build = re_SonyBuildPresets;
    t[11].parse = re_SonyParsePresets;
    t[12].build = re_SonyBuildSystem;
    t[12].parse = re_SonyParseSystem;
    t[13].build = re_SonyBuildCamera;
    t[13].parse = re_SonyParseServerInfo;
    t[14].build = re_SonyBuildCamera;
    t[14].parse = re_SonyParseCameraInfo;
    t[17].build = re_SonyBuildAlarm;
    t[17].parse = re_SonyParseAlarm;
    t[22].build = re_SonyBuildPtz;
    t[22].parse = re_SonyParsePtz;
    t[27].build = re_SonyBuildCamera;
    t[27].parse = re_SonyParseCodec;
}

// ---- event streams of Sony and Axis servers

namespace {

// Ends the stream as broken: error bit 2, reconnect after 5 s.
int32_t stream_broken(CamSocket* s, const char* what) {
    log_warn("Camera event stream of %s:%u %s; connection dropped\n", sony_host(s), unsigned(s->server->port),
             what);
    (void)re_SockSetError(s, RE_ERR_STREAM, 1);
    Reset(s);
    (void)ConnectDelayed(s, 5000);
    return -1;
}

// Position behind the line end that starts at d[i] ("\r\n" or "\n"); -1 none.
int32_t line_end(const char* d, int32_t i, int32_t end) {
    if (i < end && d[i] == '\n') return i + 1;
    if (i + 1 < end && d[i] == '\r' && d[i + 1] == '\n') return i + 2;
    return -1;
}

// Start of the first blank line at or after `from` that follows a line end:
// returns the position behind the blank line, and in *text_end the end of the
// text before it (its last line end included). -1 when not yet received.
int32_t blank_line(const char* d, int32_t from, int32_t end, int32_t* text_end) {
    for (int32_t i = from; i < end; ++i) {
        const int32_t first = line_end(d, i, end);
        if (first < 0) continue;
        const int32_t second = line_end(d, first, end);
        if (second < 0) continue;
        *text_end = first;
        return second;
    }
    return -1;
}

bool is_boundary(const std::string& line, const char* boundary) {
    const std::string b = boundary;
    if (b.empty()) return line.rfind("--", 0) == 0;
    if (line == "--" + b || line == "--" + b + "--") return true;
    // Some servers name the boundary with its dashes ("--myboundary").
    return b.rfind("--", 0) == 0 && (line == b || line == b + "--");
}

// Takes every complete part from the body start: parse, then drop it. -1 when
// the stream was given up.
int32_t take_parts(CamSocket* s) {
    for (;;) {
        char* d = s->recvBuffer.data.get();
        const int32_t end = static_cast<int32_t>(s->recvBuffer.length);
        int32_t p = s->bodyStart;
        while (p < end && (d[p] == '\r' || d[p] == '\n')) ++p;
        if (p >= end) return 0;
        int32_t eol = p;
        while (eol < end && d[eol] != '\n') ++eol;
        if (eol >= end) return end - p > kMaxPartHead ? stream_broken(s, "sent an endless line") : 0;
        std::string line(d + p, static_cast<size_t>(eol - p));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_boundary(line, s->boundary)) return stream_broken(s, "sent text outside its parts");
        s->flags |= RE_SF_BOUNDARY;
        const int32_t head = eol + 1;
        int32_t body = -1, dummy = 0;
        if (line_end(d, head, end) > 0)
            body = line_end(d, head, end);  // a part without header lines
        else
            body = blank_line(d, head, end, &dummy);
        if (body < 0) return end - head > kMaxPartHead ? stream_broken(s, "sent an endless part header") : 0;
        // Content-Length among the part's header lines.
        int32_t length = -1;
        for (int32_t i = head; i < body;) {
            int32_t e = i;
            while (e < body && d[e] != '\n') ++e;
            static constexpr char kLength[] = "Content-Length:";
            if (e - i >= 15 && ::strncasecmp(d + i, kLength, 15) == 0) {
                const std::string v(d + i + 15, static_cast<size_t>(e - i - 15));
                length = re_TextNumber(v.c_str());
                if (length < 0 || static_cast<uint32_t>(length) > RE_MAX_REPLY_BYTES)
                    return stream_broken(s, "sent a part length over the limit");
            }
            i = e + 1;
        }
        int32_t text_len = 0, next = 0;
        if (length >= 0) {
            if (end - body < length) return 0;
            text_len = length;
            next = body + length;
        } else {
            // Without a length the part's text ends at its blank line.
            int32_t text_end = 0;
            next = blank_line(d, body, end, &text_end);
            if (next < 0) {
                if (line_end(d, body, end) > 0) {
                    // The text is empty: the blank line follows the header at once.
                    text_end = body;
                    next = line_end(d, body, end);
                } else {
                    return end - body > kMaxPartHead ? stream_broken(s, "sent an endless part") : 0;
                }
            }
            text_len = text_end - body;
        }
        s->flags |= RE_SF_PART;
        s->partStart = body;
        s->contentLength = text_len;
        ResetLastEvent(s);
        (void)re_HttpParse(s);
        if (s->handle < 0 || !(s->flags & RE_SF_HEADER)) return -1;  // the parse ended the stream
        {
            std::lock_guard l(s->recvBuffer.lock);
            d = s->recvBuffer.data.get();
            const int32_t now_end = static_cast<int32_t>(s->recvBuffer.length);
            const int32_t rest = now_end - next;
            if (rest > 0) std::memmove(d + s->bodyStart, d + next, static_cast<size_t>(rest));
            s->recvBuffer.length = static_cast<uint32_t>(s->bodyStart + std::max(rest, 0));
            s->recvBuffer.terminate();
        }
        s->flags &= ~(RE_SF_BOUNDARY | RE_SF_PART | RE_SF_COMPLETE);
        s->partStart = -1;
        s->contentLength = -1;
    }
}

}  // namespace

int32_t re_VendorEventRead(CamSocket* s) {
    const ReTableKind kind = s->server != nullptr ? re_ReqTableKind(s->server->type) : ReTableKind::Classic;
    if (kind != ReTableKind::Sony && kind != ReTableKind::Axis) return re_HttpOnRead(s);
    const int32_t header = re_HttpReadHeaderStep(s);
    if (header <= 0) return 0;
    if (header == 1) {
        const int32_t st = s->httpStatus;
        if (st != 200 && st != 204) {
            if (kind == ReTableKind::Sony && st == 400) {
                // The camera refuses another alarm client.
                re_SetLastError(s->server, kAlarmRefused);
                log_error("ERROR(http): socket type=(%s), cameraserver=(%s:%d) http_status=(%d)\n",
                          re_SockKindName(s->kind), sony_host(s), int(s->server->port), int(st));
                (void)log_note_error(log_now());
            }
            Reset(s);
            // The pause is taken here; the mark must not pause the next exchange.
            s->flags &= ~RE_SF_ERROR_STATUS;
            (void)re_SockSetError(s, RE_ERR_HTTP, 1);
            (void)ConnectDelayed(s, 5000);
            return -1;
        }
        if (!(s->flags & RE_SF_MULTIPART)) {
            if (kind == ReTableKind::Sony) {
                // The alarm data must be a stream: "not found".
                Reset(s);
                (void)re_SockSetError(s, RE_ERR_HOST, 1);
                (void)ConnectDelayed(s, 5000);
                return -1;
            }
            // An Axis parameter list: the generic reader completes it.
            return re_HttpOnRead(s);
        }
        (void)re_SockSetError(s, RE_ERR_HTTP, 0);
    } else if (!(s->flags & RE_SF_MULTIPART)) {
        return re_HttpOnRead(s);
    } else if (re_HttpRecv(s, 0, true) < 0) {
        if (s->handle >= 0 && !s->peerClosed && s->recvBuffer.length >= RE_MAX_REPLY_BYTES / 2)
            return stream_broken(s, "sent more than a reply may hold");
        return 0;
    }
    if (take_parts(s) < 0) return -1;
    if (s->handle >= 0 && !s->peerClosed) {
        re_SockSetReadTimer(s);
        re_SockSelect(s, 0);
    }
    return 0;
}
