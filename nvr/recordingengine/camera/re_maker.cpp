// The maker's "-qvhttp-01-" requests of the classic and KX-R3 tables: protocol
// version, system and server information (model recognition, image sizes) and
// the JPEG stream request whose parts become frames.
#include "nvr/recordingengine/camera/re_maker.h"

#include <strings.h>

#include <algorithm>

#include <cstdio>
#include <cstring>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/control/re_inputs.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"

// Returns a pointer into the receive buffer, not a copy, so it is good only while that buffer
// stays in place. The line ends are overwritten with zeros, which is why the parse functions can
// use a found value as a C string ending with its line. Without a body the result is null and the
// length 0.
char* re_MakerBody(CamSocket* s, size_t* length) {
    if (s->bodyStart < 0 || s->recvBuffer.data == nullptr) {
        *length = 0;
        return nullptr;
    }
    char* body = s->recvBuffer.data.get() + s->bodyStart;
    size_t len = s->recvBuffer.length - static_cast<uint32_t>(s->bodyStart);
    // Bytes past the announced length do not belong to this reply: with 800 bytes after the header
    // and a content length of 500, 500 are used. A negative content length sets no limit, and a
    // body shorter than announced is used as far as it came.
    if (s->contentLength >= 0 && static_cast<size_t>(s->contentLength) < len)
        len = static_cast<size_t>(s->contentLength);
    re_TextLinesToZero(body, len);
    *length = len;
    return body;
}

int32_t re_MakerParseNothing(CamSocket*) {
    return 0;
}

int32_t re_MakerBuildVersion(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "GetProtocolVersion");
}

// The body is fetched before the link is tested, but nothing is stored without a link. A reply
// without a body stores version 0 and still sets the progress bit, so it counts as answered.
int32_t re_MakerParseVersion(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    if (s->link == nullptr) return 0;
    s->link->protocolVersion = body != nullptr ? re_TextNumber(body) : 0;
    s->link->progress |= RE_PG_VERSION;
    return 0;
}

// The comparison ignores case and covers the prefix only. The trailing blank in a row is part of
// the match: it keeps "KX-R5i " apart from "KX-R5iR ", so the order of the rows does not matter.
// Rows without it, such as "KX-R3", accept any continuation.
uint32_t re_MakerModelType(const char* v) {
    struct Row {
        const char* prefix;
        uint32_t type;
    };
    static constexpr Row kRows[] = {
        {"KXP2 ", NVR_CAMSVR_TYPE_KXP2},       {"KXP1 ", NVR_CAMSVR_TYPE_KXP1},
        {"KXP5 ", NVR_CAMSVR_TYPE_KXP5},       {"KX-R1 ", NVR_CAMSVR_TYPE_KX_R1},
        {"KX-R1R", NVR_CAMSVR_TYPE_KX_R1},     {"KX-R5i ", NVR_CAMSVR_TYPE_KX_R5},
        {"KX-R5iR ", NVR_CAMSVR_TYPE_KX_R5},   {"KX-R5Fi ", NVR_CAMSVR_TYPE_KX_R5F},
        {"KX-R5FiR ", NVR_CAMSVR_TYPE_KX_R5F}, {"KX-R5FSi ", NVR_CAMSVR_TYPE_KX_R5FSI},
        {"R7T ", NVR_CAMSVR_TYPE_KX_R3},       {"KX-R3", NVR_CAMSVR_TYPE_KX_R3},
        {"TQ004", NVR_CAMSVR_TYPE_KX_R6},      {"KX-R9", NVR_CAMSVR_TYPE_KX_R6},
        {"KX-R6", NVR_CAMSVR_TYPE_KX_R6}};
    for (const Row& r : kRows)
        if (::strncasecmp(v, r.prefix, std::strlen(r.prefix)) == 0) return r.type;
    // A text no row matches counts as KX-R3. This also catches a bare "KX-R5i" with nothing behind
    // it, because its row wants the blank.
    return NVR_CAMSVR_TYPE_KX_R3;
}

int32_t re_MakerBuildSystemInfo(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "GetSystemInfo");
}

// Without a link or a body the progress bit stays clear. With a body it is set even if neither
// field was found, and the model, type and priority then keep their former values.
int32_t re_MakerParseSystemInfo(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr || body == nullptr) return 0;
    if (const char* v = re_TextFindField(body, len, "version", '=', nullptr)) {
        link->model = v;
        // A KX-R6 or KX-R3 server keeps its configured type; others take it from the model.
        if (!nvrxml_camsvr_is_kx_r3_or_r6(s->server->type)) s->server->type = re_MakerModelType(v);
    }
    if (const char* p = re_TextFindField(body, len, "camera_control_scheduling", '=', nullptr)) {
        // The priority is the number behind the slash, so "1/5" gives 5. A value without a slash
        // leaves the link's priority as it was. re_MakerParsePriority later replaces it with the
        // priority the server accepted.
        if (const char* slash = std::strchr(p, '/')) link->priority = re_TextNumber(slash + 1);
    }
    link->progress |= RE_PG_SYSINFO;
    return 0;
}

int32_t re_MakerBuildServerInfo(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "GetCameraServerInfo");
}

// Takes the firmware version and the image size list. Both steer later requests: the firmware
// decides the form re_MakerBuildOpen sends, the sizes decide what re_MakerBuildOneShot may ask
// for. A reply without a version leaves the null-host flag untouched.
int32_t re_MakerParseServerInfo(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr || body == nullptr) return 0;
    if (const char* fw = re_TextFindField(body, len, "firmVersion", '=', nullptr)) {
        // Parts missing from the version text stay 0, so "1.4" is stored as 1, 4, 0.
        int a = 0, b = 0, c = 0;
        (void)std::sscanf(fw, "%d.%d.%d", &a, &b, &c);
        link->fw[0] = a, link->fw[1] = b, link->fw[2] = c;
        const uint32_t t = s->server->type;
        // Type 4 is excluded from the null-host form only with firmware 1.0.x: 1.0.7 clears the
        // flag, 1.10.0 sets it. The types 1, 2, 3 and 12 are excluded whatever their firmware.
        const bool off = t == 1 || t == 2 || t == 3 || t == 12 || (t == 4 && a == 1 && b == 0);
        if (off && t != 11)
            link->config &= ~RE_CF_NULL_HOST;
        else
            link->config |= RE_CF_NULL_HOST;
    }
    // The announced number only tells whether there is a list. How many sizes are taken depends on
    // the image_size lines found below.
    const int32_t n = re_TextNumber(re_TextFindField(body, len, "number_of_image_sizes", '=', nullptr));
    if (n > 0) {
        ReImageSize sizes[3];
        int k = 0;
        size_t i = 0;
        // Walks the zero-separated lines one by one, since the image_size key may repeat and each
        // occurrence counts. A line whose value is not of the form width, "x", height is passed
        // over without using up a place.
        while (i < len) {
            const char* line = body + i;
            const size_t l = ::strnlen(line, len - i);
            unsigned w = 0, h = 0;
            if (::strncasecmp(line, "image_size=", 11) == 0 && std::sscanf(line + 11, "%ux%u", &w, &h) == 2) {
                int slot;
                // Entries go by width, not just by position. The first size goes to entry 0 below
                // 320, to 1 below 640, else to 2; the second goes to 1 or 2; the third to 2. So
                // 160x120, 320x240, 640x480 fill 0, 1, 2, while a list starting with 320x240 and
                // 640x480 fills 1 and 2.
                if (k == 0)
                    slot = w < 320 ? 0 : (w < 640 ? 1 : 2);
                else if (k == 1)
                    slot = w < 640 ? 1 : 2;
                else
                    slot = k;
                // A fourth or later size would get entry 3 or more and is dropped here, which
                // keeps the write inside the array.
                if (slot < 3) sizes[slot] = {w, h};
                ++k;
            }
            i += l + 1;
        }
        // The comparison has to come before the copy below, which overwrites the old sizes it is
        // made against.
        bool changed = false;
        for (int j = 0; j < 3; ++j)
            changed |= sizes[j].w != link->sizes[j].w || sizes[j].h != link->sizes[j].h;
        for (int j = 0; j < 3; ++j) link->sizes[j] = sizes[j];
        link->config |= RE_CF_SIZE_LIST;
        // Running image streams were requested with the old sizes, so a change stops them. The
        // progress bit is still clear on the first reply, as it is set only further down, so
        // learning the sizes for the first time stops nothing.
        if (changed && (link->progress & RE_PG_SERVERINFO)) re_ImageStop(s->server);
    } else {
        link->config &= ~RE_CF_SIZE_LIST;
    }
    link->progress |= RE_PG_SERVERINFO;
    // The event socket's open request depends on the null-host flag decided above. The socket
    // being served is left out here and in the loop below.
    if (link->sockets[1] != nullptr && link->sockets[1] != s) re_SockPumpLater(link->sockets[1]);
    // The model and the image sizes are known now: image and audio sockets
    // that chose nothing before ask again.
    for (int i = 2; i < 10; ++i)
        if (link->sockets[i] != nullptr && link->sockets[i] != s) re_SockPumpLater(link->sockets[i], RE_PUMP_IF_IDLE);
    return 0;
}

// Builds the stream request of one camera. Slot 2 at rate 5 on a server with several enabled
// cameras and a 640x480 entry gives
// "GetOneShot?frame_count=0&frame_rate=5&mux=4&image_size=640x480". Without a link or a camera
// nothing is appended and 0 is returned.
int32_t re_MakerBuildOneShot(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    if (link == nullptr || s->camera == nullptr) return 0;
    const int32_t slot = s->camera->slot;
    ReLinkCamera& c = link->cams[slot & 3];
    // The interval is kept on the socket because re_MakerParseOneShot hands it on with each frame
    // of this stream.
    s->frameInterval = c.streamRate;
    int32_t n = re_HttpAppend(s, "GetOneShot?frame_count=0&frame_rate=%u", c.streamRate);
    if ((link->config & RE_CF_MULTI_CAMERA) && link->enabledCount > 1)
        n += re_HttpAppend(s, "&mux=%u", 1u << slot);
    // Reset first, so that -1 remains when no size is asked for, be it for lack of a size list, of
    // a wanted size or of a filled entry near it.
    c.streamSize = -1;
    if ((link->config & RE_CF_SIZE_LIST) && c.wantedSize >= 0) {
        const int32_t x = re_MakerNearestSize(link, c.wantedSize);
        if (x >= 0) n += re_HttpAppend(s, "&image_size=%ux%u", link->sizes[x].w, link->sizes[x].h);
        c.streamSize = x;
    }
    return n;
}

// The search widens by one step up to a distance of 2. With entry 1 empty, code 1 tries 0 and then
// 2. Code 4 still reaches entry 2, but code 5 is too far from each entry and gives -1.
int32_t re_MakerNearestSize(const ReCamLink* link, int32_t code) {
    if (code < 0) return -1;
    // Nearest filled entry, the smaller first.
    for (int32_t d = 0; d < 3; ++d)
        for (int32_t x : {code - d, code + d})
            if (x >= 0 && x < 3 && link->sizes[x].w != 0 && link->sizes[x].h != 0) return x;
    return -1;
}

// Finishes the part just received. Without a frame on the socket, the camera's image queue gets a
// purge attempt instead. The result is 0 in each case, so a dropped frame does not count as a
// failed exchange.
int32_t re_MakerParseOneShot(CamSocket* s) {
    FrameSlot* f = s->frame;
    if (f == nullptr) {
        if (s->camera != nullptr && s->camera->image) re_FrameQueuePurgeTry(s->camera->image.get(), re_Now());
        return 0;
    }
    // The frame is taken off the socket first. From here on this function must release it exactly
    // once on each way out, and the socket cannot reach it again.
    s->frame = nullptr;
    if (f->used < f->capacity) {
        // A part shorter than announced is no frame.
        re_FrameRelease(f);
        return 0;
    }
    // The frame carries the time noted in pendingSince when that is set, else the present time.
    if (re_FrameComplete(f, s->pendingSince.sec != 0 ? s->pendingSince : re_Now(), s->frameInterval) < 0) {
        re_FrameRelease(f);
        return 0;
    }
    // A frame that could not be posted leaves a mark on the socket and is released below like a
    // posted one.
    if (re_PostFrame(s->camera, f) != 0) s->flags |= RE_SF_QUEUE_FULL;
    re_FrameRelease(f);
    return 0;
}

// ---- event socket

namespace {

// The camera of a "d1" line: the selected camera of a multi-camera server
// (none while no camera is selected), else the server's only camera.
CameraEntry* motion_camera(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link->config & RE_CF_MULTI_CAMERA)
        return link->selected >= 0 && link->selected < 4 ? s->server->cameras[link->selected] : nullptr;
    for (CameraEntry* c : s->server->cameras)
        if (c != nullptr) return c;
    return nullptr;
}

// "iN"/"oN"/"d1" lines. The IO configuration (config) only marks inputs
// present; a status (reply or notice 52) reports each input's state, so that
// an input already active when the session starts raises its SENS event.
void read_io(CamSocket* s, const char* body, size_t len, bool config) {
    // Works on a copy of the known input states, so an input the reply does not name keeps its
    // state. From an empty text, a status with i1=1 and i3=0 gives "1-0". A null time is passed on
    // when the socket has none noted.
    ReCamLink* link = s->link;
    const ReTime* when = re_TimeSet(s->pendingSince) ? &s->pendingSince : nullptr;
    std::string states = link->inputs;
    states.resize(3, '-');
    for (int n = 1; n <= 3; ++n) {
        const char name[3] = {'i', char('0' + n), 0};
        if (const char* v = re_TextFindField(body, len, name, '=', nullptr)) {
            const bool raw = re_TextNumber(v) != 0;
            if (config) {
                // The server lock covers just the sensor mark and is let go at the end of each
                // pass, before re_MakerReadOutputs runs, which may itself take the command
                // socket's lock.
                std::lock_guard slock(s->server->lock);
                s->server->sensors[n - 1].present = true;
                continue;
            }
            (void)re_InputReport(s->server, n - 1, raw, when);
            states[size_t(n - 1)] = raw ? '1' : '0';
        }
    }
    link->inputs = states;
    // Outputs are read from configuration and status alike. The motion line below is taken from a
    // status only.
    re_MakerReadOutputs(s, body, len, config);
    if (config) return;
    if (const char* v = re_TextFindField(body, len, "d1", '=', nullptr))
        if (CameraEntry* c = motion_camera(s)) (void)re_MotionReport(c, 0, re_TextNumber(v) != 0, when);
}

}  // namespace

int32_t re_MakerBuildOpen(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    if (s->link != nullptr && (s->link->config & RE_CF_NULL_HOST))
        return re_HttpAppend(s, "OpenCameraServer?vc_host=null_host");
    return re_HttpAppend(s, "OpenCameraServer");
}

// Starts a session: re_SockSession gives the id to the requests that follow. A reply without
// connection_id changes nothing and leaves the session bit clear.
int32_t re_MakerParseOpen(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr || body == nullptr) return 0;
    const char* id = re_TextFindField(body, len, "connection_id", '=', nullptr);
    if (id == nullptr) return 0;
    // At most 20 characters are kept; a longer id is cut.
    link->session.assign(id, ::strnlen(id, 20));
    link->progress |= RE_PG_SESSION;
    // A new session starts from assumed move speeds of 8000 and 8 until re_MakerParseSpeed reports
    // others. On a multi-camera server the camera information counts as unread again.
    for (ReLinkCamera& c : link->cams) {
        if (link->config & RE_CF_MULTI_CAMERA) c.flags &= ~RE_CAMF_INFO;
        c.set.curPtSpeed = 8000;
        c.set.curZoomSpeed = 8;
    }
    re_SockPumpLinkLater(s, 0);
    return 0;
}

int32_t re_MakerBuildClose(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "CloseCameraServer?connection_id=%s", re_SockSession(s));
}

// The session is given up whatever status the server returned. The id is cleared together with its
// progress bit, so that the two agree, and then the event socket is shut down.
int32_t re_MakerParseClose(CamSocket* s) {
    log_trace("CloseCameraServer on event socket to cameraserver %s\n", s->server->host.c_str());
    if (s->link == nullptr) return 0;
    s->link->progress &= ~RE_PG_SESSION;
    s->link->session.clear();
    if (s->link->sockets[1] != nullptr) (void)Shutdown_NoWait(s->link->sockets[1]);
    return 0;
}

int32_t re_MakerBuildSelected(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "GetCameraInfo?connection_id=%s&item=camera_id", re_SockSession(s));
}

// Two marks are kept apart: the read mark is set on each reply, even a refused one, and the OK
// mark only when the server's camera is the wanted one or none is wanted.
int32_t re_MakerParseSelected(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    if (s->moonfieldStatus == 0 && body != nullptr) {
        if (const char* v = re_TextFindField(body, len, "camera_id", '=', nullptr)) {
            // The server counts cameras from 1, the link from 0: id 3 becomes 2. An id outside 1
            // to 4 leaves the former selection.
            const int32_t id = re_TextNumber(v);
            if (id >= 1 && id <= 4) link->selected = id - 1;
        }
        if (link->wantedCamera < 0 || link->wantedCamera == link->selected)
            link->progress |= RE_PG_SELECTED_OK;
        if (!(link->config & RE_CF_MULTI_CAMERA))
            for (ReLinkCamera& c : link->cams) c.flags &= ~RE_CAMF_INFO;
        re_SockPumpLinkLater(s, 0);
    }
    link->progress |= RE_PG_SELECTED_READ;
    return 0;
}

int32_t re_MakerBuildIoConfig(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "ExternalIOConfig?connection_id=%s", re_SockSession(s));
}

int32_t re_MakerParseIoConfig(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    if (s->link == nullptr) return 0;
    if (body != nullptr) read_io(s, body, len, true);
    s->link->progress |= RE_PG_IOCONFIG;
    return 0;
}

int32_t re_MakerBuildIoStatus(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    // Must be noted while the request is built. re_MakerReadOutputs compares this note with the
    // switches sent since, to tell a stale answer from a current one.
    re_MakerNoteIoRead(s);
    const uint32_t t = s->server->type;
    if ((t >= 3 && t <= 6) || t == 11 || t == 15)
        return re_HttpAppend(s, "ExternalIOStatus?connection_id=%s&mmask=0&imask=00&omask=000",
                             re_SockSession(s));
    return re_HttpAppend(s, "ExternalIOStatus?connection_id=%s&imask=00&omask=000", re_SockSession(s));
}

int32_t re_MakerParseIoStatus(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    if (s->link == nullptr) return 0;
    if (body != nullptr) read_io(s, body, len, false);
    // Only request 17 completes the status step. The states are taken over for other requests too.
    if (s->request == 17) s->link->progress |= RE_PG_IOSTATUS;
    return 0;
}

int32_t re_MakerBuildNotice(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    re_MakerNoteIoRead(s);
    return re_HttpAppend(s, "GetNotice?connection_id=%s&timeout=%d", re_SockSession(s), 90);
}

// Dispatches by notice number. Each notice except 51 wakes the command socket afterwards, even an
// unknown one, as it may have changed what that socket has to send. A reply without a notice (0)
// wakes nothing.
int32_t re_MakerParseNotice(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    switch (s->moonfieldNotice) {
        case 31:
        case 32:
        case 33:
        case 34:
        case 41:
        case 42:
            re_MakerControlNotice(s, s->moonfieldNotice, body, len);
            break;
        case 43:
        case 44:
            if (body != nullptr)
                if (const char* v = re_TextFindField(body, len, "camera_id", '=', nullptr)) {
                    const int32_t id = re_TextNumber(v);
                    if (id >= 1 && id <= 4) link->selected = id - 1;
                }
            break;
        case 51:
            if (body != nullptr) read_io(s, body, len, true);
            return 0;
        case 52:
            if (body != nullptr) read_io(s, body, len, false);
            break;
        default:
            break;
    }
    if (s->moonfieldNotice != 0) re_SockPumpLinkLater(s, 0);
    return 0;
}

// ---- command socket

int32_t re_MakerBuildPresets(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "GetPresetList?connection_id=%s", re_SockSession(s));
}

int32_t re_MakerParsePresets(CamSocket* s) {
    re_MakerReadPresets(s);
    if (s->link != nullptr) s->link->progress |= RE_PG_PRESETS;
    return 0;
}

// The priority is the highest one the cameras ask for, but at least 7. While the control right has
// been asked for and is not held, one less is sent: 7 becomes 6. The night-mode case ends the loop
// with 0, which is not lowered further.
int32_t re_MakerBuildPriority(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    ReCamLink* link = s->link;
    // A camera awaiting a night-mode change asks for the lowest priority (the
    // early kx-r5 firmware changes it only then).
    int32_t p = 7;
    for (const ReLinkCamera& c : link->cams) {
        if (c.flags & RE_CAMF_NIGHT_AWAIT) {
            p = 0;
            break;
        }
        p = std::max(p, c.set.priority);
    }
    if (p > 0 && (link->progress & RE_PG_CONTROL_ASKED) && !(link->progress & RE_PG_CONTROL)) p -= 1;
    // Kept until the answer: re_MakerParsePriority makes it the link's priority once the server
    // has accepted it.
    link->set.priorityWanted = p;
    return re_HttpAppend(s, "Priority?connection_id=%s&priority=%u", re_SockSession(s),
                         unsigned(p < 0 ? 0 : p));
}

int32_t re_MakerParsePriority(CamSocket* s) {
    if (s->link != nullptr && s->moonfieldStatus == 0) {
        s->link->priority = s->link->set.priorityWanted;
        s->link->progress |= RE_PG_PRIORITY;
    }
    return 0;
}

// Asks for the lowest camera in the socket's mask, or the selected one, or the first, if the mask
// is empty. A mask of 4 gives camera index 2, sent as camera_id=3.
int32_t re_MakerBuildCameraInfo(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    int32_t cam = 0;
    while (cam < 4 && !(s->cameraMask & (1u << cam))) ++cam;
    if (cam == 4) cam = s->link->selected >= 0 ? s->link->selected : 0;
    return re_HttpAppend(s, "GetCameraInfo?connection_id=%s&camera_id=%d", re_SockSession(s), int(cam + 1));
}

// The camera is taken from the reply, not from the request. Fields the reply leaves out keep their
// old values.
int32_t re_MakerParseCameraInfo(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    int32_t cam = -1;
    if (body != nullptr)
        if (const char* v = re_TextFindField(body, len, "camera_id", '=', nullptr))
            cam = re_TextNumber(v) - 1;
    if (cam < 0 || cam > 3) {
        // An answer that names no usable camera still marks the requested cameras as read, though
        // no value was stored.
        for (int i = 0; i < 4; ++i)
            if (s->cameraMask & (1u << i)) link->cams[i].flags |= RE_CAMF_INFO;
        return 0;
    }
    ReLinkCamera& c = link->cams[cam];
    if (const char* v = re_TextFindField(body, len, "camera_type", '=', nullptr)) c.cameraType = v;
    if (const char* v = re_TextFindField(body, len, "pan_current_value", '=', nullptr))
        c.pan = re_TextNumber(v);
    if (const char* v = re_TextFindField(body, len, "tilt_current_value", '=', nullptr))
        c.tilt = re_TextNumber(v);
    if (const char* v = re_TextFindField(body, len, "zoom_current_value", '=', nullptr))
        c.zoom = re_TextNumber(v);
    if (const char* v = re_TextFindField(body, len, "back_light", '=', nullptr)) {
        const uint32_t t = s->server->type;
        const bool level = (t >= 4 && t <= 6) || t == 11 || t == 15;
        c.backlight = ::strncasecmp(v, "on", 2) == 0 ? (level ? 255 : 2) : 0;
    }
    {
        struct Limit {
            const char* name;
            int32_t* value;
        };
        const Limit limits[] = {{"pan_left_limit", &c.limits.left},   {"pan_right_limit", &c.limits.right},
                                {"tilt_down_limit", &c.limits.down},  {"tilt_up_limit", &c.limits.up},
                                {"zoom_tele_limit", &c.limits.tele},  {"zoom_wide_limit", &c.limits.wide}};
        // The table ties each limit's name to its place, so a new limit takes one more row.
        for (const Limit& l : limits)
            if (const char* v = re_TextFindField(body, len, l.name, '=', nullptr)) *l.value = re_TextNumber(v);
    }
    if (s->server->type == NVR_CAMSVR_TYPE_KX_R3) {
        if (const char* v = re_TextFindField(body, len, "white_balance", '=', nullptr))
            c.set.curWb = re_MakerWbIndex(v);
        // "120-80" gives red 120 and blue 80. A value without a dash, or with its only dash in
        // front, changes neither gain.
        if (const char* v = re_TextFindField(body, len, "rb_gain", '=', nullptr)) {
            // red gain, "-", blue gain: split at the last "-"
            if (const char* dash = std::strrchr(v, '-'); dash != nullptr && dash != v) {
                c.set.curRed = re_TextNumber(v);
                c.set.curBlue = re_TextNumber(dash + 1);
            }
        }
    }
    c.flags |= RE_CAMF_INFO;
    // The requested cameras are marked as well, since the server may have answered for a different
    // one.
    for (int i = 0; i < 4; ++i)
        if (s->cameraMask & (1u << i)) link->cams[i].flags |= RE_CAMF_INFO;
    return 0;
}

int32_t re_MakerBuildExposure(CamSocket* s, int32_t* auth) {
    *auth = 1;  // the maker servers check Basic credentials on every request
    return re_HttpAppend(s, "Exposure?connection_id=%s", re_SockSession(s));
}

// Only notes that the exposure was answered for the cameras in the mask; no value is read here.
// re_MakerParseExposureSet is the one that takes values.
int32_t re_MakerParseExposure(CamSocket* s) {
    if (s->link == nullptr) return 0;
    for (int i = 0; i < 4; ++i)
        if (s->cameraMask & (1u << i)) s->link->cams[i].flags |= RE_CAMF_EXPOSURE;
    return 0;
}

int32_t re_MakerParseVideoInfo(CamSocket* s) {
    if (s->link == nullptr) return 0;
    for (int i = 0; i < 4; ++i)
        if (s->cameraMask & (1u << i)) s->link->cams[i].flags |= RE_CAMF_VIDEO_INFO;
    return 0;
}

// ---- setting protocol, slot 5

int32_t re_CamsetBuildRead(CamSocket* s, int32_t* auth) {
    *auth = 1;
    if (s->server->type == NVR_CAMSVR_TYPE_KX_R3)
        return re_HttpAppend(s, "-set-?lg=English&em=1&el=da03,db00,db01,db02,db05,db06,fa06,fa07,fa08,db16");
    return re_HttpAppend(s,
                         "-set-?lg=English&em=1&el=da03,bd00,db00,db01,db02,db05,db06,fa06,fa07,fa08,fa09");
}

// Learns the addressing, the server name and each camera's size and quality. The settings bit is
// set even without a body, so the image sockets woken at the end are not held up by an empty
// answer.
int32_t re_CamsetParseRead(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    if (body != nullptr) {
        if (const char* v = re_TextFindField(body, len, "Valda03", '=', nullptr)) {
            const bool multi = re_TextNumber(v) != 0;
            const bool was = link->config & RE_CF_MULTI_CAMERA;
            if (multi)
                link->config |= RE_CF_MULTI_CAMERA;
            else
                link->config &= ~RE_CF_MULTI_CAMERA;
            // Streams already running used the old addressing and are stopped. On the first read
            // the settings bit is still clear, so nothing is stopped.
            if (multi != was && (link->progress & RE_PG_SETTINGS)) re_ImageStop(s->server);
        }
        if (const char* v = re_TextFindField(body, len, "Valbd00", '=', nullptr)) {
            std::string name;
            if (re_TextUrlDecode(v, std::strlen(v), &name) == 0) link->name = name;
        }
        int enabled = 0;
        for (int n = 0; n < 4; ++n) {
            char key[16];
            std::snprintf(key, sizeof key, "Valdb00-%d", n);
            // Counts the cameras whose Valdb00 value is not 0: with 1, 0, 1, 0 the result is 2.
            if (const char* v = re_TextFindField(body, len, key, '=', nullptr))
                enabled += re_TextNumber(v) != 0;
            std::snprintf(key, sizeof key, "Valdb05-%d", n);
            if (const char* v = re_TextFindField(body, len, key, '=', nullptr))
                link->cams[n].sizeCode = re_TextNumber(v);
            std::snprintf(key, sizeof key, "Valdb06-%d", n);
            if (const char* v = re_TextFindField(body, len, key, '=', nullptr))
                link->cams[n].quality = re_TextNumber(v);
        }
        // A count of 0 is not stored, so the former number stays when the reply names no enabled
        // camera. re_MakerBuildOneShot uses it to decide about mux.
        if (enabled > 0) link->enabledCount = enabled;
    }
    link->progress |= RE_PG_SETTINGS;
    // The cameras' image streams waited for the addressing: they may start now.
    for (int i = 2; i < 6; ++i) re_SockPumpLinkLater(s, i, RE_PUMP_IF_IDLE);
    return 0;
}

// ---- audio interface

int32_t re_AudioBuildInfo(CamSocket* s, int32_t* auth) {
    *auth = 1;
    return re_HttpAppend(s, "info");
}

int32_t re_AudioBuildSend(CamSocket* s, int32_t* auth) {
    *auth = 1;
    return re_HttpAppend(s, "send");
}
