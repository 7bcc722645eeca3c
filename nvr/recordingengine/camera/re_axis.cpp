// Axis video server driver: "name=value" parameter lists (with or without the
// "root." prefix), image-size items, MJPEG per camera number and the inputs
// through the check request and the monitor stream.
#include "nvr/recordingengine/camera/re_axis.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "nvr/recordingengine/camera/re_sony.h"

namespace {

// The value of a parameter line "name=value" or "root.name=value" (the name
// given without "root."), to the line end; false when missing.
bool param_value(const char* text, size_t length, const char* name, std::string* value) {
    // Walks the reply line by line and compares only at line starts, so a name that appears inside
    // another line's value is not taken. A null text counts as a missing item.
    if (text == nullptr) return false;
    const size_t nlen = std::strlen(name);
    size_t i = 0;
    while (i < length) {
        size_t e = i;
        while (e < length && text[e] != '\n' && text[e] != '\r' && text[e] != 0) ++e;
        const char* line = text + i;
        size_t llen = e - i;
        if (llen >= 5 && std::strncmp(line, "root.", 5) == 0) line += 5, llen -= 5;
        // The length test keeps line[nlen] inside the line, and the "=" test rejects longer names
        // that merely begin with this one. "root.Input.NbrOfInputs=2" has 24 characters, 19 after
        // the prefix; the name takes 17, leaving a value of 19 - 17 - 1 = 1 character, "2".
        if (llen > nlen && std::strncmp(line, name, nlen) == 0 && line[nlen] == '=') {
            value->assign(line + nlen + 1, llen - nlen - 1);
            return true;
        }
        // Steps over one terminator only. After "\r\n" the next round sees an empty line, which
        // can match no name.
        i = e + 1;
    }
    return false;
}

// Image-size items ("image width = 640"): searched anywhere, to "&" or a line end.
bool item_value(const char* text, size_t length, const char* name, std::string* value) {
    return re_SonyItem(text, length, name, value);
}

// "1", "1,2", "1,2,3": the present inputs.
std::string present_list(const CamSocket* s) {
    // Takes the server's lock itself and returns a copy, so callers can use the list after the
    // lock is released. The server pointer must not be null.
    std::string list;
    std::lock_guard l(s->server->lock);
    for (int n = 0; n < static_cast<int>(RE_SENSORS); ++n) {
        if (!s->server->sensors[n].present) continue;
        if (!list.empty()) list += ',';
        list += static_cast<char>('1' + n);
    }
    return list;
}

}  // namespace

// The null test has to come first because present_list uses the server without checking it.
bool re_AxisAnyInput(const CamSocket* s) {
    return s->server != nullptr && !present_list(s).empty();
}

// ---- builders

int32_t re_AxisBuildStream(CamSocket* s, int32_t* auth) {
    *auth = 1;
    if (!re_SockHasLink(s) || s->camera == nullptr) return 0;
    // The mask keeps the index within the link's four cameras, 0 to 3.
    const int32_t slot = s->camera->slot & 3;
    const ReLinkCamera& c = s->link->cams[slot];
    s->frameInterval = c.streamRate;
    // Whole division: 15000 gives 15 and 7500 gives 7. A rate of 0 to 999 would give 0, so it is
    // raised to 1.
    const uint32_t fps = c.streamRate / 1000 == 0 ? 1 : c.streamRate / 1000;
    return re_HttpAppend(s, "mjpg/video.cgi?camera=%u&fps=%u", unsigned(slot + 1), fps);
}

int32_t re_AxisBuildBrand(CamSocket* s, int32_t* auth) {
    *auth = 1;
    return re_HttpAppend(s, "admin/param.cgi?action=list&group=root.Brand.ProdShortName");
}

int32_t re_AxisBuildImageSize(CamSocket* s, int32_t* auth) {
    *auth = 1;
    // A negative index stops the build before anything is appended; otherwise cam + 1 would name a
    // camera that was not chosen.
    const int cam = re_DriverMaskCamera(s);
    if (cam < 0) return -1;
    return re_HttpAppend(s, "view/imagesize.cgi?camera=%d", cam + 1);
}

// The reply decides which sensors are present, and both the monitor and the check request take
// their input list from that. Until it is parsed they may have no input to name.
int32_t re_AxisBuildInputCount(CamSocket* s, int32_t* auth) {
    *auth = 1;
    return re_HttpAppend(s, "admin/param.cgi?action=list&group=Input.NbrOfInputs");
}

int32_t re_AxisBuildMonitor(CamSocket* s, int32_t* auth) {
    *auth = 1;
    if (!re_SockHasLink(s)) return 0;
    const std::string list = present_list(s);
    // An empty list is no request; the sequencers do not ask for one.
    if (list.empty()) return 0;
    // A new monitor start asks for the inputs' current state once more.
    s->link->progress &= ~RE_PG_AXIS_INPUTS;
    // The pump comes after the bit is cleared, so the sequencing it starts already finds the input
    // check outstanding. re_AxisParseCheck sets the bit again.
    re_DriverPump(s, 0);
    return re_HttpAppend(s, "io/input.cgi?monitor=%s", list.c_str());
}

int32_t re_AxisBuildCompression(CamSocket* s, int32_t* auth) {
    *auth = 1;
    const int cam = re_DriverMaskCamera(s);
    if (cam < 0) return -1;
    // Parameter groups count cameras from 0 while the CGI camera argument counts from 1: index 2
    // is I2 here but camera=3 in the image-size request.
    return re_HttpAppend(s, "admin/param.cgi?action=list&group=root.Image.I%d.Appearance.Compression", cam);
}

int32_t re_AxisBuildCheck(CamSocket* s, int32_t* auth) {
    *auth = 1;
    if (!re_SockHasLink(s)) return 0;
    const std::string list = present_list(s);
    if (list.empty()) return 0;
    return re_HttpAppend(s, "io/input.cgi?check=%s", list.c_str());
}

// ---- parsers

int32_t re_AxisParseSettings(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    ReCamLink* link = s->link;
    // With this bit set, re_LinkApplySettings does not add a wanted camera id and the command
    // rules do not compare the selected camera.
    link->config |= RE_CF_MULTI_CAMERA;
    link->name.clear();
    re_DriverInputNames(s->server);
    int n = 0;
    for (ReLinkCamera& c : link->cams) {
        if (c.image == nullptr) continue;
        c.enabled = true;
        ++n;
    }
    // Counts the cameras that have an image socket. All of them are enabled and the count is
    // stored before any other socket is woken.
    link->enabledCount = n;
    // Every camera asks for its stream again now that it is enabled.
    for (ReLinkCamera& c : link->cams)
        if (c.image != nullptr && c.image != s) re_SockPumpLater(c.image, RE_PUMP_IF_IDLE);
    link->progress |= RE_PG_SETTINGS;
    return 0;
}

int32_t re_AxisParsePresets(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    // With flags 0, re_SeqWantedPosition takes no pan, tilt or zoom from these presets.
    for (int n = 0; n < 8; ++n) s->link->presets[n].flags = 0;
    s->link->progress |= RE_PG_PRESETS;
    return 0;
}

int32_t re_AxisParseBrand(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    std::string brand;
    // This type stands unless the brand says otherwise, so a reply without the item still gives
    // the server a type and completes the step.
    uint32_t type = NVR_CAMSVR_TYPE_AXIS_241Q;
    if (param_value(text, len, "Brand.ProdShortName", &brand)) {
        s->link->model = brand;
        // Ten characters cover the whole of "AXIS 241QA": "AXIS 241Q" alone does not match, while
        // text after the QA name is ignored.
        if (::strncasecmp(brand.c_str(), "AXIS 241QA", 10) == 0) type = NVR_CAMSVR_TYPE_AXIS_241QA;
    }
    s->server->type = type;
    s->link->progress |= RE_PG_SYSINFO;
    return 0;
}

int32_t re_AxisParseServerInfo(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    s->link->progress |= RE_PG_SERVERINFO;
    re_DriverPump(s, 1);
    return 0;
}

int32_t re_AxisParseImageSize(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    const int cam = re_DriverMaskCamera(s);
    if (cam < 0) return -1;
    ReLinkCamera& c = s->link->cams[cam];
    s->link->config &= ~RE_CF_NULL_HOST;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    std::string w, h;
    (void)item_value(text, len, "image width = ", &w);
    (void)item_value(text, len, "image height = ", &h);
    c.width = re_TextNumber(w.c_str());
    c.height = re_TextNumber(h.c_str());
    c.cameraType = "(none)";
    c.limits = {};
    // Set even when the size items were missing. Until this flag is up, camera_rules keeps
    // choosing slot 14 for the camera and gets no further.
    c.flags |= RE_CAMF_INFO;
    return 0;
}

int32_t re_AxisParseInputCount(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    std::string v;
    int32_t n = 0;
    if (param_value(text, len, "Input.NbrOfInputs", &v)) {
        n = re_TextNumber(v.c_str());
    } else {
        // Without the item nothing is known of the inputs: none is watched.
        log_warn("Camera server %s:%u gave no Input.NbrOfInputs; no input is watched\n",
                 s->server->host.c_str(), unsigned(s->server->port));
    }
    {
        // present_list reads these flags under the same lock, so a request never names a
        // half-updated set of inputs.
        std::lock_guard l(s->server->lock);
        // The servers have two inputs at most.
        s->server->sensors[0].present = n >= 1;
        // A count of 1 marks only the first sensor; a count of 4 still marks just two.
        s->server->sensors[1].present = n >= 2;
        s->server->sensors[2].present = false;
    }
    s->link->progress |= RE_PG_IOCONFIG;
    return 0;
}

int32_t re_AxisParseMonitor(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    if (text != nullptr) {
        for (int n = 0; n < 3; ++n) {
            char name[8];
            std::snprintf(name, sizeof name, "IO%d:", n);
            const size_t nlen = std::strlen(name);
            // The bound leaves room for the state character after the name. In "IO0:/" the length
            // is 5 and the name 4, so only i = 0 is tried and text[4] is the slash.
            for (size_t i = 0; i + nlen < len; ++i) {
                if (std::memcmp(text + i, name, nlen) != 0) continue;
                const char c = text[i + nlen];
                // A slash reports the input as on and a backslash as off; another character leaves
                // its state untouched.
                if (c == '/' || c == '\\') re_DriverInputState(s, n, c == '/');
                break;
            }
        }
    }
    s->link->progress |= RE_PG_IOSTATUS;
    return 0;
}

int32_t re_AxisParseCodec(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    const int cam = re_DriverMaskCamera(s);
    if (cam >= 0) s->link->cams[cam].flags |= 0x10000;
    return 0;
}

int32_t re_AxisParseExposure(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    // One pass marks every camera that has an image socket, so camera_rules does not choose slot
    // 28 for each of them in turn.
    for (ReLinkCamera& c : s->link->cams)
        if (c.image != nullptr) c.flags |= RE_CAMF_EXPOSURE;
    return 0;
}

int32_t re_AxisParseCompression(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    const int cam = re_DriverMaskCamera(s);
    if (cam < 0) return -1;
    size_t len = 0;
    const char* text = re_DriverText(s, &len);
    char name[64];
    std::snprintf(name, sizeof name, "Image.I%d.Appearance.Compression", cam);
    std::string v;
    (void)param_value(text, len, name, &v);
    // A missing item reads as 0: quality 100.
    const int32_t quality = 119 - re_TextNumber(v.c_str());
    ReLinkCamera& c = s->link->cams[cam];
    // Higher compression means lower quality: 30 gives 89 and 20 gives 99, while 10 gives 109,
    // which is capped at 100.
    c.quality = quality > 99 ? 100 : quality;
    c.flags |= RE_CAMF_VIDEO_INFO;
    return 0;
}

int32_t re_AxisParseCheck(CamSocket* s) {
    if (!re_SockHasLink(s)) return 0;
    // Passing param_value makes the shared reader look the inputs up as "name=value" lines, with
    // the same optional "root." prefix.
    re_DriverReadInputs(s, "input%d", param_value);
    s->link->progress |= RE_PG_AXIS_INPUTS;
    return 0;
}

// The table must have CAMERA_REQUEST_SLOTS + 1 rows, because the last index is written too; row 0
// is left alone. Defaults go in first, and the assignments below replace them.
void re_AxisFillTable(CameraRequestSlot* t) {
    for (int i = 1; i <= CAMERA_REQUEST_SLOTS; ++i) {
        t[i].build = nullptr;
        t[i].parse = re_DriverParseOnly;
    }
    // The command sequencer recognises this parser: a row with it and no build function counts as
    // doing nothing, so an item that needs the row is marked unsupported instead of being
    // requested.
    for (int i : {6, 7, 22, 23, 24, 26, 29, 34, 36}) t[i].parse = re_MakerParseNothing;
    t[2].build = re_AxisBuildStream;
    t[2].parse = re_MakerParseOneShot;
    // Rows given a parser but no build function, such as 5, 11, 13, 27 and 28, send nothing; their
    // parsers only move the link's or the cameras' state forward.
    t[5].parse = re_AxisParseSettings;
    t[11].parse = re_AxisParsePresets;
    t[12].build = re_AxisBuildBrand;
    t[12].parse = re_AxisParseBrand;
    t[13].parse = re_AxisParseServerInfo;
    t[14].build = re_AxisBuildImageSize;
    t[14].parse = re_AxisParseImageSize;
    t[16].build = re_AxisBuildInputCount;
    t[16].parse = re_AxisParseInputCount;
    t[17].build = re_AxisBuildMonitor;
    t[17].parse = re_AxisParseMonitor;
    t[27].parse = re_AxisParseCodec;
    t[28].parse = re_AxisParseExposure;
    t[32].build = re_AxisBuildCompression;
    t[32].parse = re_AxisParseCompression;
    t[33].build = re_AxisBuildCheck;
    t[33].parse = re_AxisParseCheck;
}
