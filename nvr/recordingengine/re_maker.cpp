// The maker's "-qvhttp-01-" requests of the classic and KX-R3 tables: protocol
// version, system and server information (model recognition, image sizes) and
// the JPEG stream request whose parts become frames.
#include "nvr/recordingengine/re_maker.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_frames.h"
#include "nvr/recordingengine/re_http.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/re_registry.h"
#include "nvr/recordingengine/re_seq.h"
#include "nvr/recordingengine/re_sock.h"

// Each build function appends one command to the socket's request and returns what re_HttpAppend
// gave. The text replies go through re_MakerBody, which hands out the body in place inside the
// receive buffer, and the parse functions store their findings in the socket's link and server and
// mark them in the link's progress bits. The model type settled from the system information steers
// how the firmware version is judged in the server information, whose size table in turn shapes
// the picture request. Picture data takes another path: it arrives as a frame attached to the
// socket and is posted to the camera.
char* re_MakerBody(CamSocket* s, size_t* length) {
    if (s->bodyStart < 0 || s->recvBuffer.data == nullptr) {
        *length = 0;
        return nullptr;
    }
    char* body = s->recvBuffer.data.get() + s->bodyStart;
    size_t len = s->recvBuffer.length - static_cast<uint32_t>(s->bodyStart);
    // A negative content length sets no limit. Otherwise bytes behind the body are cut off: 500
    // buffered bytes with a length of 120 give 120.
    if (s->contentLength >= 0 && static_cast<size_t>(s->contentLength) < len)
        len = static_cast<size_t>(s->contentLength);
    re_TextLinesToZero(body, len);
    *length = len;
    return body;
}

int32_t re_MakerParseNothing(CamSocket*) {
    return 0;
}

int32_t re_MakerBuildVersion(CamSocket* s, int32_t*) {
    return re_HttpAppend(s, "GetProtocolVersion");
}

// A reply without a body still sets the progress bit, with version 0; the two information parsers
// return before setting theirs.
int32_t re_MakerParseVersion(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    if (s->link == nullptr) return 0;
    s->link->protocolVersion = body != nullptr ? re_TextNumber(body) : 0;
    s->link->progress |= RE_PG_VERSION;
    return 0;
}

uint32_t re_MakerModelType(const char* v) {
    struct Row {
        const char* prefix;
        uint32_t type;
    };
    // The first matching prefix wins, ignoring case. The trailing blanks keep variants apart:
    // "KX-R5FiR 1" fails "KX-R5Fi " at the R and gets 5 from the next row.
    static constexpr Row kRows[] = {{"KXP2 ", 2},     {"KXP1 ", 12},    {"KXP5 ", 3},    {"KX-R1 ", 1},
                                    {"KX-R1R", 1},    {"KX-R5i ", 4},   {"KX-R5iR ", 4}, {"KX-R5Fi ", 5},
                                    {"KX-R5FiR ", 5}, {"KX-R5FSi ", 6}, {"R7T ", 11},    {"KX-R3", 11},
                                    {"TQ004", 15},    {"KX-R9", 15},    {"KX-R6", 15}};
    for (const Row& r : kRows)
        if (::strncasecmp(v, r.prefix, std::strlen(r.prefix)) == 0) return r.type;
    return 11;
}

int32_t re_MakerBuildSystemInfo(CamSocket* s, int32_t*) {
    return re_HttpAppend(s, "GetSystemInfo");
}

int32_t re_MakerParseSystemInfo(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr || body == nullptr) return 0;
    if (const char* v = re_TextFindField(body, len, "version", '=', nullptr)) {
        link->model = v;
        // Types 11 and 15 stay as they are whatever the reply says; any other type is worked out
        // anew, so 3 becomes 12 on a "KXP1 " text.
        uint32_t type = s->server->type;
        if (type == 15)
            type = 15;
        else if (type == 11)
            type = 11;
        else
            type = re_MakerModelType(v);
        s->server->type = type;
    }
    if (const char* p = re_TextFindField(body, len, "camera_control_scheduling", '=', nullptr)) {
        // Only the number behind the slash counts: "2/5" stores 5. Without a slash the former
        // priority stays.
        if (const char* slash = std::strchr(p, '/')) link->priority = re_TextNumber(slash + 1);
    }
    link->progress |= RE_PG_SYSINFO;
    return 0;
}

int32_t re_MakerBuildServerInfo(CamSocket* s, int32_t*) {
    return re_HttpAppend(s, "GetCameraServerInfo");
}

int32_t re_MakerParseServerInfo(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr || body == nullptr) return 0;
    if (const char* fw = re_TextFindField(body, len, "firmVersion", '=', nullptr)) {
        // Parts that the text lacks stay 0, so "1.2" is stored as 1, 2, 0.
        int a = 0, b = 0, c = 0;
        (void)std::sscanf(fw, "%d.%d.%d", &a, &b, &c);
        link->fw[0] = a, link->fw[1] = b, link->fw[2] = c;
        const uint32_t t = s->server->type;
        // Type 4 depends on its firmware: 1.0.7 clears the flag, 1.2.0 sets it.
        const bool off = t == 1 || t == 2 || t == 3 || t == 12 || (t == 4 && a == 1 && b == 0);
        if (off && t != 11)
            link->config &= ~RE_CF_NULL_HOST;
        else
            link->config |= RE_CF_NULL_HOST;
    }
    const int32_t n = re_TextNumber(re_TextFindField(body, len, "number_of_image_sizes", '=', nullptr));
    if (n > 0) {
        ReImageSize sizes[3];
        int k = 0;
        size_t i = 0;
        while (i < len) {
            const char* line = body + i;
            const size_t l = ::strnlen(line, len - i);
            unsigned w = 0, h = 0;
            if (::strncasecmp(line, "image_size=", 11) == 0 && std::sscanf(line + 11, "%ux%u", &w, &h) == 2) {
                // Widths 320 and 640 fill slots 1 and 2 and leave slot 0 unfilled; 160, 320 and
                // 640 fill all three. When two entries meet in one slot the later one stays, and a
                // fourth entry is dropped.
                int slot;
                if (k == 0)
                    slot = w < 320 ? 0 : (w < 640 ? 1 : 2);
                else if (k == 1)
                    slot = w < 640 ? 1 : 2;
                else
                    slot = k;
                if (slot < 3) sizes[slot] = {w, h};
                ++k;
            }
            i += l + 1;
        }
        bool changed = false;
        for (int j = 0; j < 3; ++j)
            changed |= sizes[j].w != link->sizes[j].w || sizes[j].h != link->sizes[j].h;
        for (int j = 0; j < 3; ++j) link->sizes[j] = sizes[j];
        link->config |= RE_CF_SIZE_LIST;
        // The progress bit is still unset during the first reply, so filling the table then stops
        // no stream; only a later change does.
        if (changed && (link->progress & RE_PG_SERVERINFO)) re_ImageStop(s->server);
    } else {
        link->config &= ~RE_CF_SIZE_LIST;
    }
    link->progress |= RE_PG_SERVERINFO;
    // Pumped after the bit is set, so that the other socket's work already finds the sizes and
    // flags in place.
    if (link->sockets[1] != nullptr && link->sockets[1] != s) (void)re_SockPump(link->sockets[1]);
    return 0;
}

int32_t re_MakerBuildOneShot(CamSocket* s, int32_t*) {
    ReCamLink* link = s->link;
    if (link == nullptr || s->camera == nullptr) return 0;
    const int32_t slot = s->camera->slot;
    ReLinkCamera& c = link->cams[slot & 3];
    s->frameInterval = c.streamRate;
    int32_t n = re_HttpAppend(s, "GetOneShot?frame_count=0&frame_rate=%u", c.streamRate);
    // The mux value is a bit mask with one bit per camera slot: slot 2 sends 4.
    if ((link->config & RE_CF_MULTI_CAMERA) && link->enabledCount > 1)
        n += re_HttpAppend(s, "&mux=%u", 1u << slot);
    if ((link->config & RE_CF_SIZE_LIST) && c.wantedSize >= 0) {
        // Nearest filled entry, the smaller first.
        for (int d = 0; d < 3; ++d) {
            // With wanted size 1 the order is 1, 0, 2. If no entry is filled, the request goes out
            // without a size.
            const int cand[2] = {c.wantedSize - d, c.wantedSize + d};
            bool done = false;
            for (int x : cand) {
                if (x >= 0 && x < 3 && link->sizes[x].w != 0) {
                    n += re_HttpAppend(s, "&image_size=%ux%u", link->sizes[x].w, link->sizes[x].h);
                    done = true;
                    break;
                }
            }
            if (done) break;
        }
    }
    return n;
}

int32_t re_MakerParseOneShot(CamSocket* s) {
    FrameSlot* f = s->frame;
    if (f == nullptr) {
        if (s->camera != nullptr && s->camera->image) re_FrameQueuePurgeTry(s->camera->image.get(), re_Now());
        return 0;
    }
    // Detached before the checks, so that the socket no longer points to a frame which each path
    // below releases exactly once.
    s->frame = nullptr;
    if (f->used < f->capacity) {
        // A part shorter than announced is no frame.
        re_FrameRelease(f);
        return 0;
    }
    if (re_FrameComplete(f, s->pendingSince.sec != 0 ? s->pendingSince : re_Now(), s->frameInterval) < 0) {
        re_FrameRelease(f);
        return 0;
    }
    // A refused post only leaves a mark on the socket; the release below follows either way.
    if (re_PostFrame(s->camera, f) != 0) s->flags |= RE_SF_QUEUE_FULL;
    re_FrameRelease(f);
    return 0;
}
