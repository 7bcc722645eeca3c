// The KX-R6 session protocol driver: the rows of the session table that the
// classic driver does not share, the typed value items of its replies, the
// info.cgi event stream with its sensor and motion events, and the MPEG-4 stream.
#include "nvr/recordingengine/camera/re_session.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/lib/support/log.h"
#include "platform/text/utf.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/control/re_inputs.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/re_params.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_resources.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "nvr/recordingengine/camera/re_stream.h"

namespace {

// Camera flag of the codec check.
constexpr uint32_t kCamCodecChecked = 0x10000;
constexpr int32_t kRetryMs = 5000;

bool line_break(char c) {
    return c == '\r' || c == '\n' || c == 0;
}

// The first value of `name` + `form` at a line start; `found` tells whether
// the item stands in the text at all.
std::string find_form(const char* text, size_t len, const char* name, const char* form, bool* found) {
    const size_t nlen = std::strlen(name);
    *found = false;
    for (size_t i = 0; i + nlen + 2 <= len; ++i) {
        if (i > 0 && !line_break(text[i - 1])) continue;
        if (std::memcmp(text + i, name, nlen) != 0 || std::memcmp(text + i + nlen, form, 2) != 0) continue;
        size_t j = i + nlen + 2, k = j;
        while (k < len && !line_break(text[k])) ++k;
        *found = true;
        return std::string(text + j, k - j);
    }
    return {};
}

// The camera slot of a request: the lowest mask bit, else the socket's camera.
int32_t request_camera(const CamSocket* s) {
    for (int32_t i = 0; i < 4; ++i)
        if (s->cameraMask & (1u << i)) return i;
    if (s->camera != nullptr) return s->camera->slot & 3;
    return -1;
}

bool multi(const ReCamLink* link) {
    return (link->config & RE_CF_MULTI_CAMERA) != 0;
}

// The camera the session's camera items describe: the selected one on a
// multi-camera server, else the only camera (the first slot in use).
int32_t item_camera(const ReCamLink* link) {
    if (multi(link)) return link->selected >= 0 && link->selected < 4 ? link->selected : -1;
    for (int32_t i = 0; i < 4; ++i)
        if (link->cams[i].image != nullptr) return i;
    return 0;
}

CameraEntry* server_camera(CamsvrEntry* server, int32_t slot) {
    if (slot < 0 || slot >= static_cast<int32_t>(RE_CAMSVR_SLOTS)) return nullptr;
    CameraEntry* c = server->cameras[slot];
    return (c != nullptr && !re_CameraDeleting(c)) ? c : nullptr;
}

int32_t level_index(int32_t level) {
    for (int32_t i = 0; i < 7; ++i)
        if (RE_R6_BRIGHTNESS[i] == level) return i;
    return -1;
}

int32_t index_level(int32_t index) {
    return index >= 0 && index < 7 ? RE_R6_BRIGHTNESS[index] : 0;
}

template <size_t N>
const char* name_of(const char* const (&names)[N], int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : nullptr;
}

// "red-blue", split at the last "-".
bool gains(const std::string& v, int32_t* red, int32_t* blue) {
    const size_t dash = v.rfind('-');
    if (dash == std::string::npos || dash == 0) return false;
    *red = re_TextNumber(v.substr(0, dash).c_str());
    *blue = re_TextNumber(v.c_str() + dash + 1);
    return true;
}

int32_t quality_of(uint32_t type, int32_t code) {
    if (nvrxml_camsvr_is_kx_r3_or_r6(type) && code >= 1 && code <= 5) return 10 + (code - 1) * 20;
    return code;
}

const char* stream_type(const CamSocket* s) {
    return s->server->rec_stream_in_force != 0 ? "rec" : "live";
}

// The waiting time of a "waiting" control state: at least 5000 ms, plus 500.
int32_t wait_delay(int32_t ms) {
    return std::max(ms, kRetryMs) + 500;
}

// An output state item "o.N" of the event stream. While a switch of the
// command socket is unanswered the stream may still report the state from
// before it: its answer tells the state instead.
void set_output(ReCamLink* link, int32_t index, bool on) {
    ReServerSetting& set = link->set;
    if (set.switchesAnswered != set.switchesSent) return;
    ReOutput& o = set.outputs[index];
    if (on)
        o.state |= RE_OUT_ON;
    else
        o.state &= ~(RE_OUT_ON | RE_OUT_PENDING);
}

// Control states of "s.control" (slot 18 and slot 20).
void control_enabled(ReCamLink* link) {
    link->progress &= ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING | RE_PG_PRIORITY);
    link->progress |= RE_PG_CONTROL | RE_PG_CONTROL_ASKED;
}

void control_waiting(CamSocket* s, int32_t ms) {
    ReCamLink* link = s->link;
    link->progress &= ~RE_PG_PRIORITY;
    re_ControlRetryArm(s, wait_delay(ms));
    link->progress &= ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING);
    link->progress |= RE_PG_CONTROL | RE_PG_CONTROL_ASKED;
}

void control_lost(CamSocket* s) {
    s->link->progress &=
        ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING | RE_PG_CONTROL | RE_PG_PRIORITY | RE_PG_SYSINFO);
    re_ControlRetryArm(s, kRetryMs);
}

// Case-ignoring prefix index, searched from the end of the list.
template <size_t N>
int32_t prefix_index(const char* const (&names)[N], const std::string& v) {
    return re_SessionNameIndex(names, static_cast<int32_t>(N), v, true);
}
template <size_t N>
int32_t exact_index(const char* const (&names)[N], const std::string& v) {
    return re_SessionNameIndex(names, static_cast<int32_t>(N), v, false);
}

// The camera items of one camera (slot 18 (d)); true when any was found.
bool read_camera_items(CamSocket* s, const char* body, size_t len) {
    ReCamLink* link = s->link;
    const int32_t i = item_camera(link);
    if (i < 0) return false;
    ReLinkCamera& lc = link->cams[i];
    ReCamSetting& cur = lc.set;
    ReSessionCamera& c = link->r6.cams[i];
    const uint32_t type = s->server->type;
    std::string v;
    if (re_SessionItem(body, len, "v.list", &v)) {
        const size_t at = v.find("mp4:");
        if (at != std::string::npos) {
            std::string fields[3];
            size_t p = at + 4;
            for (std::string& f : fields) {
                const size_t e = v.find_first_of(":,", p);
                f = v.substr(p, e == std::string::npos ? std::string::npos : e - p);
                if (e == std::string::npos || v[e] == ',') {
                    p = v.size();
                } else {
                    p = e + 1;
                }
            }
            if (!fields[1].empty()) {
                c.mp4Quality = quality_of(type, re_TextNumber(fields[1].c_str()));
                lc.quality = c.mp4Quality;
            }
            if (!fields[2].empty()) c.mp4Rate = static_cast<uint32_t>(std::max(0, re_TextNumber(fields[2].c_str())));
        }
    }
    char name[40];
    auto item = [&](const char* suffix) {
        std::snprintf(name, sizeof name, "c.%d.%s", int(link->selected + 1), suffix);
        return re_SessionItem(body, len, name, &v);
    };
    bool any = false;
    if (item("pan")) lc.pan = re_TextNumber(v.c_str()), any = true;
    if (item("tilt")) lc.tilt = re_TextNumber(v.c_str()), any = true;
    if (item("zoom")) lc.zoom = re_TextNumber(v.c_str()), any = true;
    if (item("ae.brightness")) {
        any = true;
        const int32_t x = level_index(re_TextNumber(v.c_str()));
        if (x >= 0) lc.backlight = x;
    }
    if (item("dn.mode")) any = true, lc.flags &= ~RE_CAMF_NIGHT_KNOWN;
    if (item("dn")) {
        any = true;
        const bool on = v == "on";
        // An automatic day/night mode (3) stays what it is: the item tells
        // only whether the camera is in night now.
        if (cur.curNight != 3) cur.curNight = on ? 1 : 0;
        cur.curNight2 = on ? 1 : 0;
        if (!on) lc.flags &= ~RE_CAMF_INFO;
    }
    if (item("focus")) {
        any = true;
        const int32_t x = prefix_index(RE_R6_FOCUS, v);
        if (x >= 0) cur.curFocusMode = x;
        if (cur.focusRestore && cur.curFocusMode == cur.storedFocusMode) cur.focusRestore = false;
    }
    if (item("focus.value")) cur.curFocusValue = re_TextNumber(v.c_str()), any = true;
    // The current shade: -1 off, else the correction value (0 until known).
    if (item("shade")) {
        any = true;
        if (::strncasecmp(v.c_str(), "of", 2) == 0)
            cur.curShade = -1;
        else if (cur.curShade < 0)
            cur.curShade = 0;
    }
    if (item("shade.param")) {
        any = true;
        if (cur.curShade >= 0) cur.curShade = re_TextNumber(v.c_str());
    }
    if (item("exp")) {
        any = true;
        const int32_t x = prefix_index(RE_R6_EXPOSURE, v);
        if (x >= 0) cur.curExposureMode = x;
    }
    if (item("me.iris")) cur.curIris = re_TextNumber(v.c_str()), any = true;
    if (item("me.shutter")) cur.curShutter = re_TextNumber(v.c_str()), any = true;
    if (item("ae.shutter")) cur.curShutter = re_TextNumber(v.c_str()), any = true;
    if (item("me.gain")) cur.curGain = re_TextNumber(v.c_str()), any = true;
    if (item("ae.photometry")) {
        any = true;
        const int32_t x = exact_index(RE_R6_PHOTOMETRY, v);
        if (x >= 0) cur.curPhotometry = x;
    }
    if (item("wb")) cur.curWb = exact_index(RE_R6_WHITE_BALANCE, v), any = true;
    if (item("wb.value")) (void)gains(v, &cur.curRed, &cur.curBlue);
    if (any) {
        link->progress &= ~RE_PG_OPERATING;
        if (multi(link))
            for (ReLinkCamera& x : link->cams) x.flags &= ~RE_CAMF_INFO;
    }
    return any;
}

}  // namespace

bool re_SessionItem(const char* text, size_t length, const char* name, std::string* value) {
    if (text == nullptr) return false;
    bool found = false;
    std::string v = find_form(text, length, name, ":=", &found);
    if (v.empty()) v = find_form(text, length, name, "==", &found);
    if (v.empty()) return false;
    *value = std::move(v);
    return true;
}

int32_t re_SessionNameIndex(const char* const* names, int32_t count, const std::string& value, bool prefix) {
    for (int32_t i = count - 1; i >= 0; --i) {
        if (prefix ? ::strncasecmp(value.c_str(), names[i], std::strlen(names[i])) == 0 : value == names[i])
            return i;
    }
    return -1;
}

// ---- image socket

int32_t re_SessionBuildVideo(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    if (link == nullptr || s->camera == nullptr) return 0;
    ReLinkCamera& c = link->cams[s->camera->slot & 3];
    s->frameInterval = c.streamRate;
    int32_t n = link->imageSession.empty()
                    ? re_HttpAppend(s, "video.cgi?v=jpg:")
                    : re_HttpAppend(s, "video.cgi?s=%s&v=jpg:", link->imageSession.c_str());
    if (link->config & RE_CF_SIZE_LIST) {
        const int32_t x = re_MakerNearestSize(link, c.sizeCode);
        if (x >= 0) {
            n += re_HttpAppend(s, "%ux%u", link->sizes[x].w, link->sizes[x].h);
            c.sizeCode = x;
        }
    }
    return n + re_HttpAppend(s, "::%u&type=%s", c.streamRate, stream_type(s));
}

int32_t re_SessionBuildMpeg4(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    if (link == nullptr || s->camera == nullptr || s->server->type != NVR_CAMSVR_TYPE_KX_R6) return 0;
    const ReLinkCamera& c = link->cams[s->camera->slot & 3];
    if (c.sizeCode != 16 || re_SessionWantedSize(s->camera) < 0) return 0;
    return re_HttpAppend(s, "video.cgi?v=mp4&type=%s", stream_type(s));
}

int32_t re_SessionWantedSize(CameraEntry* camera) {
    if (camera == nullptr) return -1;
    std::lock_guard l(camera->lock);
    if (camera->working.present & RE_SET_R) return camera->working.m.r;
    // Before the first evaluation: what the schedules' base modes ask for,
    // MPEG-4 first (a camera records one kind of stream).
    int32_t wanted = -1;
    auto take = [&](const ReModeSettings& m) {
        if (!(m.present & RE_SET_R) || m.rate == 0) return;
        if (m.m.r == 16 || wanted < 0) wanted = m.m.r;
    };
    for (const ReDayList& d : camera->schedules.week)
        for (const RePeriod& p : d.nodes) take(p.base);
    return wanted;
}

bool re_SessionChooseMpeg4(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr || s->camera == nullptr || s->server->type != NVR_CAMSVR_TYPE_KX_R6) return false;
    const int32_t slot = s->camera->slot & 3;
    ReLinkCamera& c = link->cams[slot];
    if (re_SessionWantedSize(s->camera) != 16 || c.sizeCode != 16) return false;
    const ReSessionCamera& r = link->r6.cams[slot];
    s->frameInterval = 0;
    if (r.mp4Rate != 0) c.reportedRate = r.mp4Rate;
    if (r.mp4Quality != 0) c.quality = r.mp4Quality;
    return true;
}

// ---- setting protocol, slot 5

int32_t re_SessionBuildSettings(CamSocket* s, int32_t* auth) {
    *auth = 1;
    return re_HttpAppend(s,
                         "-set-?lg=%s&em=1&el=db00,db01,db02,db05,fa06,fa07,fa08,db16,oi12,oi11,oi22,oi21,"
                         "oi32,oi31,oi42,oi41,de05",
                         re_UserLanguage() == 0x411 ? "japanese" : "english");
}

int32_t re_SessionParseSettings(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    if (body != nullptr && len > 0) {
        // The KX-R6 addresses its cameras by id.
        link->config |= RE_CF_MULTI_CAMERA;
        char key[24];
        int enabled = 0;
        bool any_enabled = false;
        for (int n = 0; n < 4; ++n) {
            ReLinkCamera& lc = link->cams[n];
            ReSessionCamera& c = link->r6.cams[n];
            CameraEntry* camera = server_camera(s->server, n);
            std::snprintf(key, sizeof key, "Valde05-%d", n);
            if (const char* v = re_TextFindField(body, len, key, '=', nullptr)) c.mpeg4 = re_TextNumber(v) != 0;
            const bool mp4_wanted = c.mpeg4 && camera != nullptr && re_SessionWantedSize(camera) >= 0;
            if (mp4_wanted) {
                lc.sizeCode = 16;
            } else {
                std::snprintf(key, sizeof key, "Valdb05-%d", n);
                if (const char* v = re_TextFindField(body, len, key, '=', nullptr)) lc.sizeCode = re_TextNumber(v);
            }
            std::snprintf(key, sizeof key, "Valdb00-%d", n);
            if (const char* v = re_TextFindField(body, len, key, '=', nullptr)) {
                any_enabled = true;
                enabled += re_TextNumber(v) != 0;
            }
            std::snprintf(key, sizeof key, "Valdb16-%d", n);
            if (const char* v = re_TextFindField(body, len, key, '=', nullptr))
                lc.set.storedFocusMode = re_TextNumber(v);
        }
        if (any_enabled) link->enabledCount = enabled;
        for (int n = 0; n < 3; ++n) {
            std::string text;
            for (int lang = 0; lang < 2; ++lang) {
                std::snprintf(key, sizeof key, "Valfa0%d-%d", 6 + lang, n);
                if (const char* v = re_TextFindField(body, len, key, '=', nullptr))
                    if (re_TextUrlDecode(v, std::strlen(v), &text) == 0) link->r6.inputNames[n][lang] = text;
            }
            // Output names come as they are.
            std::snprintf(key, sizeof key, "Valfa08-%d", n);
            if (const char* v = re_TextFindField(body, len, key, '=', nullptr)) link->r6.outputNames[n] = v;
        }
        for (int area = 1; area <= 4; ++area)
            for (int lang = 0; lang < 2; ++lang) {
                std::snprintf(key, sizeof key, "Valoi%d%d-0", area, lang + 1);
                std::string text;
                if (const char* v = re_TextFindField(body, len, key, '=', nullptr))
                    if (re_TextUrlDecode(v, std::strlen(v), &text) == 0) {
                        link->r6.motionNames[area - 1][lang] = text;
                        // The events' texts name the area (under the server's lock, held here).
                        s->server->motion_names[area - 1][lang] = platform::text::utf8_to_utf16(text);
                    }
            }
    }
    link->progress |= RE_PG_SETTINGS;
    // Every camera checks its stream again: an MPEG-4 camera can start now.
    for (int i = 2; i < 6; ++i)
        if (link->sockets[i] != nullptr && link->sockets[i] != s) re_SockPumpLater(link->sockets[i], RE_PUMP_IF_IDLE);
    return 0;
}

// ---- sessions

int32_t re_SessionBuildOpen(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    int32_t n = re_HttpAppend(s, "OpenCameraServer");
    if (link == nullptr || !(link->config & RE_CF_NULL_HOST)) return n;
    int32_t priority = 0;
    for (CameraEntry* c : s->server->cameras) {
        if (c == nullptr || re_CameraDeleting(c)) continue;
        std::lock_guard l(c->lock);
        priority = std::max(priority, static_cast<int32_t>(c->working.m.priority));
    }
    if (s->kind == RE_SOCK_IMAGE) return n + re_HttpAppend(s, "?priority=%u", unsigned(priority));
    return n + re_HttpAppend(s, "?vc_host=null_host&priority=%u", unsigned(priority));
}

int32_t re_SessionParseOpen(CamSocket* s) {
    // A new session starts at the server's default speeds (the classic parser).
    if (s->kind != RE_SOCK_IMAGE) return re_MakerParseOpen(s);
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    if (s->link == nullptr || body == nullptr) return 0;
    if (const char* id = re_TextFindField(body, len, "connection_id", '=', nullptr))
        s->link->imageSession.assign(id, ::strnlen(id, 20));
    return 0;
}

int32_t re_SessionBuildClose(CamSocket* s, int32_t* auth) {
    if (s->kind != RE_SOCK_IMAGE) return re_MakerBuildClose(s, auth);
    *auth = 1;  // the maker servers check Basic credentials on every request
    const std::string id = s->link != nullptr ? s->link->imageSession : std::string();
    return re_HttpAppend(s, "CloseCameraServer?connection_id=%s", id.c_str());
}

int32_t re_SessionParseClose(CamSocket* s) {
    if (s->kind != RE_SOCK_IMAGE) return re_MakerParseClose(s);
    if (s->link != nullptr) {
        s->link->imageSession.clear();
        s->link->closeImageSession = false;
    }
    return 0;
}

int32_t re_SessionBuildCameraList(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "GetCameraList?connection_id=%s", re_SockSession(s));
}

int32_t re_SessionParseCameraList(CamSocket* s) {
    if (s->link != nullptr) s->link->progress |= RE_PG_CAMLIST;
    return 0;
}

int32_t re_SessionParseCameraInfo(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    int32_t cam = -1;
    if (body != nullptr)
        if (const char* v = re_TextFindField(body, len, "camera_id", '=', nullptr)) cam = re_TextNumber(v) - 1;
    // The classic reply's values, without its backlight (not in this reply's meaning).
    int32_t backlight[4];
    for (int i = 0; i < 4; ++i) backlight[i] = link->cams[i].backlight;
    (void)re_MakerParseCameraInfo(s);
    for (int i = 0; i < 4; ++i) link->cams[i].backlight = backlight[i];
    if (cam < 0 || cam > 3 || body == nullptr) return 0;
    ReCamSetting& c = link->cams[cam].set;
    if (const char* v = re_TextFindField(body, len, "white_balance", '=', nullptr))
        c.curWb = exact_index(RE_R6_WHITE_BALANCE, v);
    if (const char* v = re_TextFindField(body, len, "rb_gain", '=', nullptr)) (void)gains(v, &c.curRed, &c.curBlue);
    return 0;
}

int32_t re_SessionParseSelected(CamSocket* s) {
    if (s->link != nullptr) s->link->progress |= RE_PG_SELECTED_READ;
    return 0;
}

// ---- info.cgi event stream

int32_t re_SessionBuildInfo(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    int32_t n = re_HttpAppend(s, "info.cgi?s=%s&type=stream", re_SockSession(s));
    const uint32_t timeout = re_Params().notice_timeout;
    if (timeout != 0) n += re_HttpAppend(s, "&timeout=%d", int(timeout));
    return n;
}

namespace {

// One notice block of the event stream (see re_SessionParseInfo).
void parse_info_block(CamSocket* s, const char* body, size_t len) {
    ReCamLink* link = s->link;
    CamsvrEntry* sv = s->server;
    std::string v;
    char name[16];
    // (a) inputs, outputs, motion.
    bool outputs = false;
    for (int n = 1; n <= 3; ++n) {
        std::snprintf(name, sizeof name, "i.%d", n);
        if (re_SessionItem(body, len, name, &v)) (void)re_InputReport(sv, n - 1, re_TextNumber(v.c_str()) != 0);
        std::snprintf(name, sizeof name, "o.%d", n);
        if (re_SessionItem(body, len, name, &v)) {
            set_output(link, n - 1, re_TextNumber(v.c_str()) != 0);
            outputs = true;
        }
    }
    for (int n = 1; n <= 4; ++n) {
        std::snprintf(name, sizeof name, "m.%d", n);
        if (!re_SessionItem(body, len, name, &v)) continue;
        CameraEntry* camera = nullptr;
        if (multi(link)) {
            camera = server_camera(sv, link->selected);
        } else {
            for (int32_t i = 0; i < 4 && camera == nullptr; ++i) camera = server_camera(sv, i);
        }
        if (camera != nullptr) (void)re_MotionReport(camera, n - 1, re_TextNumber(v.c_str()) != 0);
    }
    // An output wanted on that went off (or one left to switch off) is
    // switched by the command socket now.
    if (outputs) re_SockPumpLinkLater(s, 0);
    // (b) the control right. A "disabled" (or unknown) state while this client
    // neither holds nor asked for the right is no loss: nothing to undo.
    if (re_SessionItem(body, len, "s.control", &v)) {
        const bool involved =
            (link->progress & (RE_PG_CONTROL | RE_PG_CONTROL_PENDING | RE_PG_CONTROL_ASKED)) != 0;
        if (v.rfind("enabled", 0) == 0) {
            control_enabled(link);
        } else if (v.rfind("waiting", 0) == 0) {
            const size_t colon = v.find(':');
            control_waiting(s, colon != std::string::npos ? re_TextNumber(v.c_str() + colon + 1) : 0);
        } else if (involved) {
            control_lost(s);
            if (v.rfind("disabled", 0) == 0) re_SeqTourRestart(s);
        }
        // The command socket looks at the right's new state now (a right held that nothing
        // wants any more is given back).
        re_SockPumpLinkLater(s, 0);
    }
    // (c) the selected camera.
    if (re_SessionItem(body, len, "c", &v)) {
        const int32_t id = re_TextNumber(v.c_str());
        link->selected = id >= 1 && id <= 4 ? id - 1 : -1;
        if (link->wantedCamera < 0 || link->wantedCamera == link->selected)
            link->progress |= RE_PG_SELECTED_OK;
        else
            link->progress &= ~RE_PG_SELECTED_OK;
        if (!multi(link))
            for (ReLinkCamera& x : link->cams) x.flags &= ~RE_CAMF_INFO;
        re_SockPumpLinkLater(s, 0);
    }
    // (d) the camera values. What they clear (the information and night-mode
    // reads) or make current is looked at by the command socket now: an idle
    // one would otherwise wait for the next notice.
    if (read_camera_items(s, body, len)) re_SockPumpLinkLater(s, 0);
}

// The length of the first notice block of `text`: up to the line that names again an item
// already changed (":=") in the block. A part can carry several notices that came together (the
// control right given and given back, an input on and off): each is taken in turn, where the
// items' first values alone would leave the state of the first.
size_t info_block_length(const char* text, size_t len) {
    std::vector<std::string_view> changed;
    size_t i = 0;
    while (i < len) {
        size_t end = i;
        while (end < len && !line_break(text[end])) ++end;
        const std::string_view line(text + i, end - i);
        const size_t form = line.find(":=");
        if (form != std::string_view::npos) {
            const std::string_view name = line.substr(0, form);
            if (std::find(changed.begin(), changed.end(), name) != changed.end()) return i;
            changed.push_back(name);
        }
        i = end;
        while (i < len && line_break(text[i])) ++i;
    }
    return len;
}

}  // namespace

int32_t re_SessionParseInfo(CamSocket* s) {
    if (s->link == nullptr) return 0;
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    if (body == nullptr || len == 0) return 0;
    while (len > 0) {
        const size_t block = info_block_length(body, len);
        parse_info_block(s, body, block);
        body += block;
        len -= block;
    }
    return 0;
}

int32_t re_SessionEventRead(CamSocket* s) {
    if (s->server == nullptr || s->server->type != NVR_CAMSVR_TYPE_KX_R6) return re_HttpOnRead(s);
    const int32_t header = re_HttpReadHeaderStep(s);
    if (header <= 0) return 0;
    if (header == 1 && (s->flags & RE_SF_MULTIPART)) {
        (void)re_SockSetError(s, RE_ERR_HTTP, 0);
        ResetLastEvent(s);
    }
    if (!(s->flags & RE_SF_MULTIPART)) return re_HttpOnRead(s);
    // The stream: every part that has arrived whole is parsed, then dropped.
    if (re_HttpRecv(s, 0, true) < 0) return 0;
    for (int rounds = 0; rounds < 64 && s->handle >= 0; ++rounds) {
        if (!(s->flags & RE_SF_BOUNDARY)) {
            if (!re_HttpFindBoundary(s)) break;
            if (re_HttpPartHeader(s, 1) < 0) return 0;
        } else if (!(s->flags & RE_SF_PART)) {
            if (re_HttpPartHeader(s, 1) < 0) return 0;
        }
        if (!(s->flags & RE_SF_PART)) break;
        const int32_t part = s->partStart, len = s->contentLength;
        const int32_t end = static_cast<int32_t>(s->recvBuffer.length);
        if (len < 0 || static_cast<uint32_t>(len) > RE_MAX_REPLY_BYTES / 2) {
            // No event block is that large: the stream is broken.
            log_warn("Event stream of camera server %s sends a part of %d bytes\n", s->server->host.c_str(),
                     int(len));
            (void)re_SockSetError(s, RE_ERR_HTTP, 1);
            (void)ConnectDelayed(s, 5000);
            return 0;
        }
        if (end - part < len) break;
        // The part's text as the reply body of slot 18.
        const int32_t body = s->bodyStart;
        s->bodyStart = part;
        ResetLastEvent(s);
        (void)re_HttpParse(s);
        s->bodyStart = body;
        {
            std::lock_guard l(s->recvBuffer.lock);
            const int32_t rest = static_cast<int32_t>(s->recvBuffer.length) - (part + len);
            char* d = s->recvBuffer.data.get();
            if (rest > 0) std::memmove(d + body, d + part + len, static_cast<size_t>(rest));
            s->recvBuffer.length = static_cast<uint32_t>(body + std::max(rest, 0));
            s->recvBuffer.terminate();
        }
        s->flags &= ~(RE_SF_BOUNDARY | RE_SF_PART | RE_SF_COMPLETE);
        s->partStart = s->bodyStart;
        s->partSkip = 0;
        s->contentLength = -1;
    }
    // A stream the server ended is the socket layer's close event.
    if (s->state == RE_SOCK_CONNECTED && s->handle >= 0 && !s->peerClosed) {
        re_SockSetReadTimer(s);
        re_SockSelect(s, 0);
    }
    return 0;
}

// ---- control right

int32_t re_SessionBuildClaim(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    if (s->link != nullptr) s->link->progress |= RE_PG_CONTROL_PENDING;
    return re_HttpAppend(s, "claim.cgi?s=%s", re_SockSession(s));
}

int32_t re_SessionParseClaim(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    bool found = false;
    const std::string v = body != nullptr ? find_form(body, len, "s.control", "==", &found) : std::string();
    if (v == "enabled") {
        control_enabled(link);
    } else if (v == "waiting") {
        const char* w = re_TextFindField(body, len, "wait_time", '=', nullptr);
        control_waiting(s, w != nullptr ? re_TextNumber(w) : 0);
    } else if (v == "disabled" || v == "rejected") {
        control_lost(s);
        if (v == "disabled") re_SeqTourRestart(s);
    }
    link->progress &= ~RE_PG_CONTROL_PENDING;
    return 0;
}

int32_t re_SessionBuildYield(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "yield.cgi?s=%s", re_SockSession(s));
}

int32_t re_SessionParseYield(CamSocket* s) {
    if (s->link != nullptr && s->moonfieldStatus == 0)
        s->link->progress &= ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING | RE_PG_CONTROL | RE_PG_PRIORITY);
    return 0;
}

// ---- camera control (wanted and current values: the camera's ReLinkCamera
// and ReCamSetting, as the command sequencer compares them)

int32_t re_SessionBuildControl(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0) return 0;
    const ReLinkCamera& lc = link->cams[i];
    const ReCamSetting& v = lc.set;
    int32_t n = re_HttpAppend(s, "control.cgi?s=%s", re_SockSession(s));
    if (multi(link))
        n += re_HttpAppend(s, "&c=%d", int(i + 1));
    else if (v.ownId >= 0)
        n += re_HttpAppend(s, "&c=%d", int(v.ownId + 1));
    const uint32_t type = s->server->type;
    if (v.focusRestore && v.curFocusMode != v.storedFocusMode) {
        if (const char* f = name_of(RE_R6_FOCUS, v.storedFocusMode)) n += re_HttpAppend(s, "&focus=%s", f);
    } else {
        int32_t pan, tilt, zoom;
        uint32_t given = 0;
        if (lc.wanted & RE_WANT_POSITION) re_SeqWantedPosition(*link, lc, &pan, &tilt, &zoom, &given);
        if (given & RE_WANT_PAN) n += re_HttpAppend(s, "&pan=%d", int(pan));
        if (given & RE_WANT_TILT) n += re_HttpAppend(s, "&tilt=%d", int(tilt));
        if (given & RE_WANT_ZOOM) n += re_HttpAppend(s, "&zoom=%d", int(zoom));
        if (nvrxml_camsvr_is_kx_r3_or_r6(type) && (lc.wanted & RE_WANT_FOCUS)) {
            if (v.focusMode != v.curFocusMode) {
                const int32_t mode = v.focusRestore ? v.storedFocusMode : v.focusMode;
                if (const char* f = name_of(RE_R6_FOCUS, mode)) n += re_HttpAppend(s, "&focus=%s", f);
            }
            if (v.focusMode == 1) n += re_HttpAppend(s, "&focus.value=%u", unsigned(v.focusValue));
        }
    }
    link->progress |= RE_PG_OPERATING;
    return n;
}

namespace {

// Slot 23 carries the brightness alone when it is to change; a white-balance
// change follows in the next request.
bool brightness_first(uint32_t type, const ReLinkCamera& c) {
    const bool level = (type >= NVR_CAMSVR_TYPE_KX_R5 && type <= NVR_CAMSVR_TYPE_KX_R5FSI) ||
                       nvrxml_camsvr_is_kx_r3_or_r6(type);
    return level && (c.wanted & RE_WANT_BACKLIGHT) && c.wantedBacklight != -1 && c.wantedBacklight != c.backlight;
}

}  // namespace

int32_t re_SessionBuildExtended(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0) return 0;
    ReLinkCamera& lc = link->cams[i];
    ReCamSetting& v = lc.set;
    const uint32_t type = s->server->type;
    const int cam = int(i + 1);
    if (brightness_first(type, lc))
        return re_HttpAppend(s, "control.cgi?s=%s&c.%d.ae.brightness=%d", re_SockSession(s), cam,
                             int(index_level(lc.wantedBacklight)));
    if (!nvrxml_camsvr_is_kx_r3_or_r6(type) || !(lc.wanted & RE_WANT_WB)) return 0;
    char part[64];
    if (v.wb != v.curWb) {
        const char* name = name_of(RE_R6_WHITE_BALANCE, v.wb);
        if (name == nullptr) return 0;
        if (v.wb == 8) v.curRed = v.curBlue = -1;
        std::snprintf(part, sizeof part, "&c.%d.wb=%s", cam, name);
    } else if (v.wb == 8) {
        std::snprintf(part, sizeof part, "&c.%d.wb.value=%u-%u", cam, unsigned(v.red), unsigned(v.blue));
    } else {
        return 0;
    }
    return re_HttpAppend(s, "control.cgi?s=%s%s", re_SockSession(s), part);
}

int32_t re_SessionParseExtended(CamSocket* s) {
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0 || s->moonfieldStatus != 0) return 0;
    ReLinkCamera& lc = link->cams[i];
    ReCamSetting& v = lc.set;
    // What the request carried is now current (the reply is not read).
    if (brightness_first(s->server->type, lc)) {
        lc.backlight = lc.wantedBacklight;
    } else if (v.wb != v.curWb) {
        v.curWb = v.wb;
    } else {
        v.curRed = v.red;
        v.curBlue = v.blue;
    }
    return 0;
}

int32_t re_SessionParseCodec(CamSocket* s) {
    if (s->link == nullptr) return 0;
    for (int i = 0; i < 4; ++i)
        if (s->cameraMask & (1u << i)) s->link->cams[i].flags |= kCamCodecChecked;
    return 0;
}

int32_t re_SessionBuildExposure(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0) return 0;
    const ReCamSetting& v = link->cams[i].set;
    const int cam = int(i + 1);
    std::string items;
    char part[96];
    auto manual = [&] {
        std::snprintf(part, sizeof part, "&c.%d.me.iris=%d&c.%d.me.shutter=%d&c.%d.me.gain=%d", cam, int(v.iris),
                      cam, int(v.shutter), cam, int(v.gain));
        items += part;
    };
    auto tv = [&] {
        std::snprintf(part, sizeof part, "&c.%d.ae.shutter=%d", cam, int(v.shutter));
        items += part;
    };
    if (v.exposureMode != v.curExposureMode) {
        const char* name = name_of(RE_R6_EXPOSURE, v.exposureMode);
        if (name == nullptr) return 0;
        std::snprintf(part, sizeof part, "&c.%d.exp=%s", cam, name);
        items += part;
        if (v.exposureMode == 1) manual();
        if (v.exposureMode == 3) tv();
    } else {
        if (v.curExposureMode == 1) manual();
        if (v.curExposureMode == 3) tv();
    }
    if (items.empty()) return 0;
    return re_HttpAppend(s, "control.cgi?s=%s%s", re_SockSession(s), items.c_str());
}

int32_t re_SessionParseExposure(CamSocket* s) {
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0 || s->moonfieldStatus != 0) return 0;
    ReCamSetting& v = link->cams[i].set;
    if (v.exposureMode == v.curExposureMode) {
        v.curIris = v.iris;
        v.curShutter = v.shutter;
        v.curGain = v.gain;
    } else {
        v.curExposureMode = v.exposureMode;
    }
    return 0;
}

int32_t re_SessionBuildSpeed(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0) return 0;
    const ReCamSetting& v = link->cams[i].set;
    int32_t n = re_HttpAppend(s, "SetPTZSpeed?connection_id=%s", re_SockSession(s));
    if (v.ptSpeed != 0)
        n += re_HttpAppend(s, "&mode=point&pan=%u&tilt=%u", unsigned(v.ptSpeed), unsigned(v.ptSpeed));
    if (v.zoomSpeed != 0 && v.ptSpeed == 0) n += re_HttpAppend(s, "&mode=direction&");
    if (v.zoomSpeed != 0) n += re_HttpAppend(s, "&zoom=%u", unsigned(v.zoomSpeed - 1));
    return n;
}

int32_t re_SessionBuildVideoInfo(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "GetVideoInfo");
}

int32_t re_SessionParseVideoInfo(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    for (int i = 0; i < 4; ++i) {
        if (!(s->cameraMask & (1u << i))) continue;
        ReLinkCamera& c = link->cams[i];
        if (body != nullptr) {
            if (const char* v = re_TextFindField(body, len, "image_width", '=', nullptr)) c.width = re_TextNumber(v);
            if (const char* v = re_TextFindField(body, len, "image_height", '=', nullptr))
                c.height = re_TextNumber(v);
            if (const char* v = re_TextFindField(body, len, "image_quality", '=', nullptr)) {
                const int32_t q = re_TextNumber(v);
                c.quality = q >= 0 && q <= 4 ? 10 + q * 20 : q;
            }
        }
        c.flags |= RE_CAMF_VIDEO_INFO;
    }
    return 0;
}

int32_t re_SessionParseInputCheck(CamSocket* s) {
    if (s->link != nullptr) s->link->progress |= RE_PG_AXIS_INPUTS;
    return 0;
}

int32_t re_SessionBuildShade(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0) return 0;
    const int32_t shade = link->cams[i].set.shade;
    int32_t n = re_HttpAppend(s, "control.cgi?s=%s&c.%d.shade=%s", re_SockSession(s), int(i + 1),
                              shade == -1 ? "off" : "on");
    if (shade >= 0) n += re_HttpAppend(s, "&c.%d.shade.param=%d", int(i + 1), int(shade));
    return n;
}

int32_t re_SessionParseShade(CamSocket* s) {
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0 || s->moonfieldStatus != 0) return 0;
    ReCamSetting& v = link->cams[i].set;
    v.curShade = v.shade < 0 ? -1 : v.shade;
    return 0;
}

int32_t re_SessionBuildPhotometry(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0) return 0;
    const char* name = name_of(RE_R6_PHOTOMETRY, link->cams[i].set.photometry);
    if (name == nullptr) return 0;
    return re_HttpAppend(s, "control.cgi?s=%s&c.%d.ae.photometry=%s", re_SockSession(s), int(i + 1), name);
}

int32_t re_SessionParsePhotometry(CamSocket* s) {
    ReCamLink* link = s->link;
    const int32_t i = request_camera(s);
    if (link == nullptr || i < 0 || s->moonfieldStatus != 0) return 0;
    ReCamSetting& v = link->cams[i].set;
    v.curPhotometry = v.photometry;
    return 0;
}

// ---- timers

namespace {

void restart_step(CamsvrEntry* server, int32_t slot, uint32_t id) {
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr || link->r6.restartTimer != id) return;
    CamSocket* image = link->sockets[2 + (slot & 3)];
    if (image == nullptr) return;
    {
        std::lock_guard l(server->lock);
        if (link->r6.restartTimer != id) return;
        link->r6.restartTimer = 0;
        // Still waiting for the session to close (at most 100 steps of 100 ms).
        if (server->last_error.load() == 0 && !link->imageSession.empty() && ++link->r6.restartSteps < 100) {
            const uint32_t next = re_NewTimerId();
            link->r6.restartTimer = next;
            if (re_SetTimer(next, 100, [server, slot](uint32_t t) { restart_step(server, slot, t); }) != 0) return;
            link->r6.restartTimer = 0;
        }
        // The server is asked everything again, its host looked up again. A
        // session that would not close is given up: asking again for ever
        // would keep the image stream from starting.
        link->progress = 0;
        link->imageSession.clear();
        link->closeImageSession = false;
        server->state.fetch_and(~(RE_CAMSVR_RESOLVED | RE_CAMSVR_LOOKUP));
    }
    (void)Reconnect(image);
}

}  // namespace

void re_SessionImageRestart(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr || s->camera == nullptr) return;
    CamsvrEntry* server = s->server;
    const int32_t slot = s->camera->slot & 3;
    {
        std::lock_guard l(server->lock);
        link->closeImageSession = true;
        link->r6.restartSteps = 0;
        if (link->r6.restartTimer != 0) re_KillTimer(link->r6.restartTimer);
        link->r6.restartTimer = re_NewTimerId();
    }
    // The image sequencer now closes the session (slot 9) on a new connection.
    s->flags |= RE_SF_HALF_CLOSED;
    (void)Disconnect(s);
    (void)re_SockPump(s);
    const uint32_t id = link->r6.restartTimer;
    if (re_SetTimer(id, 100, [server, slot](uint32_t t) { restart_step(server, slot, t); }) == 0) {
        link->r6.restartTimer = 0;
        (void)Reconnect(s);
    }
}

// ---- the table

void re_SessionFillTable(CameraRequestSlot* t) {
    constexpr const char* kHttp = "-qvhttp-01-";
    auto set = [t](int slot, const char* path, CameraRequestBuild b, CameraRequestParse p, intptr_t timeout,
                   intptr_t reserved = 32) { t[slot] = {path, b, p, timeout, reserved}; };
    auto parse_only = [t](int slot, CameraRequestParse p) { t[slot] = {nullptr, nullptr, p, 0, 0}; };
    set(2, kHttp, re_SessionBuildVideo, re_MakerParseOneShot, 15000);
    set(3, "-qvaudio-01-", re_AudioBuildInfo, re_AudioParseInfo, 15000);
    set(4, "-qvaudio-01-", re_AudioBuildSend, re_AudioParseSend, 15000);
    set(5, "admin", re_SessionBuildSettings, re_SessionParseSettings, 120000, 0);
    set(8, kHttp, re_SessionBuildOpen, re_SessionParseOpen, 15000);
    set(9, kHttp, re_SessionBuildClose, re_SessionParseClose, 15000);
    set(10, kHttp, re_SessionBuildCameraList, re_SessionParseCameraList, 15000);
    set(11, kHttp, re_MakerBuildPresets, re_MakerParsePresets, 15000);
    set(14, kHttp, re_MakerBuildCameraInfo, re_SessionParseCameraInfo, 15000);
    parse_only(15, re_SessionParseSelected);
    set(16, kHttp, re_MakerBuildIoConfig, re_MakerParseIoConfig, 15000);
    set(17, kHttp, re_MakerBuildIoStatus, re_MakerParseIoStatus, 15000);
    set(18, kHttp, re_SessionBuildInfo, re_SessionParseInfo, 120000);
    set(19, kHttp, re_MakerBuildPriority, re_MakerParsePriority, 15000);
    set(20, kHttp, re_SessionBuildClaim, re_SessionParseClaim, 15000);
    set(21, kHttp, re_SessionBuildYield, re_SessionParseYield, 15000);
    // Slots 22 and 30 answer as the KX-R3 table's; 24 to 26 and 31 are its requests.
    set(22, kHttp, re_SessionBuildControl, re_MakerParseOperate, 15000);
    set(23, kHttp, re_SessionBuildExtended, re_SessionParseExtended, 15000);
    set(24, kHttp, re_MakerBuildOutput, re_MakerParseOutput, 15000);
    set(25, kHttp, re_MakerBuildNight, re_MakerParseNight, 15000);
    set(26, kHttp, re_MakerBuildIr, re_MakerParseIr, 15000);
    parse_only(27, re_SessionParseCodec);
    parse_only(28, re_MakerParseExposure);
    set(29, kHttp, re_SessionBuildExposure, re_SessionParseExposure, 15000);
    set(30, kHttp, re_SessionBuildSpeed, re_MakerParseSpeed, 15000);
    set(31, "admin", re_CamsetBuildNight, re_CamsetParseNight, 15000);
    set(32, kHttp, re_SessionBuildVideoInfo, re_SessionParseVideoInfo, 0, 0);
    parse_only(33, re_SessionParseInputCheck);
    set(34, kHttp, re_SessionBuildMpeg4, re_Mp4HandOver, 15000);
    set(35, kHttp, re_SessionBuildShade, re_SessionParseShade, 15000);
    set(36, kHttp, re_SessionBuildPhotometry, re_SessionParsePhotometry, 15000);
}
