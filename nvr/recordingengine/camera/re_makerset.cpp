// The maker's setting requests of the classic and KX-R3 tables: control right,
// camera operation, backlight, white balance, outputs, night mode, infrared
// light, exposure, move speeds, and the setting-protocol writes (image size,
// camera-server motion detection, night mode of the newer cameras).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/re_resources.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"

namespace {

// The text is 43 characters long. starts_with_marker and re_MakerReadPresets compare with that
// number written out, so a change of the text has to change it in both places.
constexpr const char* kErrorMarker = "--- Pelorin Moonfield Http Server Error ---";

// True for each table kind other than the classic one, so the session table counts here too, not
// just the KX-R3 table.
bool kxr3(const CamSocket* s) {
    return re_ReqTableKind(s->server->type) != ReTableKind::Classic;
}

// The camera of the request: the lowest bit of the socket's mask; -1 none.
int32_t request_camera(const CamSocket* s) {
    // A mask of 6 gives camera 1, since the scan ends at the first set bit.
    for (int32_t i = 0; i < 4; ++i)
        if (s->cameraMask & (1u << i)) return i;
    return -1;
}

// Returns null when the mask is empty, the link is gone or the camera has no image entry, so
// callers must test the result. The index is written before those tests and may be -1 beside a
// null result.
ReLinkCamera* camera_of(CamSocket* s, int32_t* index = nullptr) {
    const int32_t i = request_camera(s);
    if (index != nullptr) *index = i;
    if (s->link == nullptr || i < 0 || s->link->cams[i].image == nullptr) return nullptr;
    return &s->link->cams[i];
}

// "&camera_id=%d": the mask camera on a multi-camera server, else the
// camera's own id when it has one.
int32_t append_camera_id(CamSocket* s, int32_t i, const ReLinkCamera& c) {
    // The server counts from 1, so index 2 is sent as camera_id=3. When neither case applies
    // nothing is appended, and the 0 returned can be added to the caller's length.
    if (s->link->config & RE_CF_MULTI_CAMERA) return re_HttpAppend(s, "&camera_id=%d", int(i + 1));
    if ((c.wanted & RE_WANT_CAMERA_ID) && c.set.ownId >= 0)
        return re_HttpAppend(s, "&camera_id=%d", int(c.set.ownId + 1));
    return 0;
}

// Accepts a null body, so parse functions can look up fields without testing the body first.
const char* field(const char* body, size_t len, const char* name) {
    return body != nullptr ? re_TextFindField(body, len, name, '=', nullptr) : nullptr;
}

// The length test comes first, so that a body shorter than the marker is not compared past its
// end.
bool starts_with_marker(const char* body, size_t len) {
    return body != nullptr && len >= 43 && ::strncasecmp(body, kErrorMarker, 43) == 0;
}

// "auto" = 0, else the number.
int32_t auto_number(const char* v) {
    return ::strncasecmp(v, "auto", 4) == 0 ? 0 : re_TextNumber(v);
}

// Splits at the last dash: "120-80" gives 120 and 80. Without a usable dash both outputs keep
// their values.
void split_gains(const char* v, int32_t* red, int32_t* blue) {
    const char* dash = std::strrchr(v, '-');
    if (dash == nullptr || dash == v) return;
    *red = re_TextNumber(v);
    *blue = re_TextNumber(dash + 1);
}

// Runs when the retry pause ends and makes the command socket go on. The link is looked up anew
// from the server, as it may be gone by now.
void retry_fired(CamsvrEntry* server, uint32_t id) {
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr) return;
    CamSocket* command = nullptr;
    {
        std::lock_guard l(server->lock);
        // A timer that was stopped or replaced can still fire late. Its id then no longer matches
        // the stored one and the call ends without effect.
        if (link->set.retryTimer != id) return;
        link->set.retryTimer = 0;
        // The server is asked again from its system information on.
        link->progress &= ~RE_PG_SYSINFO;
        command = link->sockets[0];
    }
    // The socket is pumped after the server lock has been let go, so the lock is not held while
    // requests are built and sent.
    if (command != nullptr) (void)re_SockPump(command);
}

}  // namespace

// Clearing the id matters as much as stopping the timer: it is what makes a callback already on
// its way give up in retry_fired.
void re_ControlRetryStop(ReCamLink* link) {
    if (link->set.retryTimer != 0) re_KillTimer(link->set.retryTimer);
    link->set.retryTimer = 0;
}

// Each link has one retry timer; arming it again drops the pending one and starts the pause anew.
// The pause is stored as given, while the timer itself gets the scaled value.
void re_ControlRetryArm(CamSocket* s, int32_t ms) {
    ReCamLink* link = s->link;
    if (link == nullptr) return;
    re_ControlRetryStop(link);
    link->set.retryMs = ms;
    CamsvrEntry* server = s->server;
    const uint32_t id = re_NewTimerId();
    // The id is stored before the timer is set. Were it stored afterwards, a timer firing at once
    // would find a different id and the retry would be lost.
    link->set.retryTimer = id;
    if (re_SetTimer(id, static_cast<int32_t>(re_SockScaled(ms)), [server](uint32_t t) { retry_fired(server, t); }) ==
        0)
        link->set.retryTimer = 0;
}

// These types set their backlight as a level through OperateCameraEx; the others switch it on or
// off within OperateCamera. Build and parse functions both ask here, so that the two requests do
// not overlap.
bool re_MakerBacklightIsLevel(uint32_t type) {
    return (type >= 4 && type <= 6) || type == 11 || type == 15;
}

// An index outside 0 to 3 gets the lowest level, 288, so a request carries one of the four table
// values.
uint32_t re_MakerBacklightLevel(int32_t index) {
    static constexpr uint32_t kLevels[] = {288, 432, 576, 720};
    return index >= 0 && index <= 3 ? kLevels[index] : 288;
}

// The reverse of re_MakerBacklightLevel: 576 gives 2, and a value that is not in the table, such
// as 300, gives -1.
int32_t re_MakerBacklightIndex(int32_t level) {
    for (int32_t i = 0; i < 4; ++i)
        if (static_cast<int32_t>(re_MakerBacklightLevel(i)) == level) return i;
    return -1;
}

namespace {
// The position in the table is the number kept in the settings, so the order must not change.
// re_MakerBuildOperateEx relies on 8 being "manual".
constexpr const char* kWb[] = {"auto",    "lock",      "inside",          "outside",       "mercury",
                               "sodium",  "halogen",   "oneshot",         "manual",        "highspeedadjust",
                               "fluorescent_l", "fluorescent_h", "fluorescent_w"};
// Here too the position is the stored number. The focus value is sent and read only for mode 1,
// "manual".
constexpr const char* kFocus[] = {"auto", "manual", "dome", "far_fix"};

// A value ends at a blank, a tab or the end of the line, so text behind the name does not spoil
// the comparison.
size_t value_length(const char* v) {
    size_t n = 0;
    while (v[n] != 0 && v[n] != ' ' && v[n] != '\t') ++n;
    return n;
}
}  // namespace

const char* re_MakerWbName(int32_t index) {
    return index >= 0 && index < 13 ? kWb[index] : nullptr;
}

// The whole word must match, with case: "manual x" gives 8, "Manual" and "man" give -1. Comparing
// the lengths first keeps a shortened name from matching a longer entry.
int32_t re_MakerWbIndex(const char* name) {
    if (name == nullptr) return -1;
    const size_t n = value_length(name);
    for (int32_t i = 0; i < 13; ++i)
        if (std::strlen(kWb[i]) == n && std::strncmp(kWb[i], name, n) == 0) return i;
    return -1;
}

const char* re_MakerFocusName(int32_t index) {
    return index >= 0 && index < 4 ? kFocus[index] : nullptr;
}

// Works like re_MakerWbIndex on the focus names: "dome" gives 2, and a null or unknown name gives
// -1.
int32_t re_MakerFocusIndex(const char* name) {
    if (name == nullptr) return -1;
    const size_t n = value_length(name);
    for (int32_t i = 0; i < 4; ++i)
        if (std::strlen(kFocus[i]) == n && std::strncmp(kFocus[i], name, n) == 0) return i;
    return -1;
}

// ---- control right (20, 21)

int32_t re_MakerBuildControl(CamSocket* s, int32_t* auth) {
    *auth = 1;
    // The claim is pending from the moment it is built. A refusal in re_MakerParseControl or one
    // of the notices 31 to 34 ends that state.
    s->link->progress |= RE_PG_CONTROL_PENDING;
    return re_HttpAppend(s, "GetCameraControl?connection_id=%s", re_SockSession(s));
}

int32_t re_MakerParseControl(CamSocket* s) {
    // A claim the server refused at once gets no notice: it is no longer
    // pending, and is asked again after the retry pause.
    if (s->link != nullptr && s->moonfieldStatus != 0) {
        s->link->progress &= ~RE_PG_CONTROL_PENDING;
        re_ControlRetryArm(s, 5000);
    }
    return 0;
}

int32_t re_MakerBuildRelease(CamSocket* s, int32_t* auth) {
    *auth = 1;
    return re_HttpAppend(s, "ReleaseCameraControl?connection_id=%s", re_SockSession(s));
}

int32_t re_MakerParseRelease(CamSocket* s) {
    // A released right takes the running operation, a pending claim and the priority with it. If
    // the server refuses the release, the marks stay as they are.
    if (s->link != nullptr && s->moonfieldStatus == 0)
        s->link->progress &= ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING | RE_PG_CONTROL | RE_PG_PRIORITY);
    return 0;
}

// ---- camera operation (22)

int32_t re_MakerBuildOperate(CamSocket* s, int32_t* auth) {
    *auth = 1;
    // Puts the wanted position, backlight and focus of one camera into a single request. Without a
    // usable camera nothing is appended and the operating mark is not set.
    int32_t i = -1;
    ReLinkCamera* c = camera_of(s, &i);
    if (c == nullptr) return 0;
    ReCamLink& link = *s->link;
    const uint32_t t = s->server->type;
    const ReCamSetting& v = c->set;
    int32_t n = re_HttpAppend(s, "OperateCamera?connection_id=%s", re_SockSession(s));
    n += append_camera_id(s, i, *c);
    // While a focus restore is under way the request carries only the focus.
    const bool restoring = kxr3(s) && t == 11 && v.focusRestore && v.curFocusMode != v.storedFocusMode;
    if (restoring) {
        n += re_HttpAppend(s, "&focus_mode=%s", re_MakerFocusName(v.storedFocusMode));
    } else {
        int32_t pan, tilt, zoom;
        // This mask tells which of the three values were filled in. It stays 0 when no position is
        // wanted, and the uninitialized pan, tilt and zoom are then not read.
        uint32_t given = 0;
        if (c->wanted & RE_WANT_POSITION) re_SeqWantedPosition(link, *c, &pan, &tilt, &zoom, &given);
        if (given & RE_WANT_PAN) n += re_HttpAppend(s, "&pan=%d", int(pan));
        if (given & RE_WANT_TILT) n += re_HttpAppend(s, "&tilt=%d", int(tilt));
        if (given & RE_WANT_ZOOM) n += re_HttpAppend(s, "&zoom=%d", int(zoom));
        if (!kxr3(s)) {
            if (!re_MakerBacklightIsLevel(t) && (c->wanted & RE_WANT_BACKLIGHT) && c->wantedBacklight != -1)
                n += re_HttpAppend(s, "&back_light=%s", c->wantedBacklight != 0 ? "ON" : "OFF");
        } else if (t == 11 && (c->wanted & RE_WANT_FOCUS)) {
            // The mode goes first and the value only once the camera is known to be in manual
            // mode. With mode 1 wanted and 0 current, this request sends focus_mode=manual and a
            // later one focus_value.
            const int32_t mode = v.focusRestore ? v.storedFocusMode : v.focusMode;
            if (v.curFocusMode != mode && re_MakerFocusName(mode) != nullptr)
                n += re_HttpAppend(s, "&focus_mode=%s", re_MakerFocusName(mode));
            else if (v.focusMode == 1 && v.curFocusMode == 1)
                n += re_HttpAppend(s, "&focus_value=%u", unsigned(v.focusValue));
        }
    }
    // The operation counts as running until a position notice (41 or 42), a loss of the control
    // right or a refused reply clears the mark.
    link.progress |= RE_PG_OPERATING;
    return n;
}

// On success the tables other than the classic one take the requested values as the current ones.
// A refused operation changes no camera value and just ends the operating state.
int32_t re_MakerParseOperate(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    if (s->moonfieldStatus != 0) {
        link->progress &= ~RE_PG_OPERATING;
        return 0;
    }
    // The classic table learns the new position from the position notice.
    if (!kxr3(s)) return 0;
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    ReCamSetting& v = c->set;
    if (!v.focusRestore) {
        int32_t pan, tilt, zoom;
        uint32_t given = 0;
        // The wanted position is worked out again here, not remembered from the request, and only
        // the parts marked in the mask are taken over.
        if (c->wanted & RE_WANT_POSITION) re_SeqWantedPosition(*link, *c, &pan, &tilt, &zoom, &given);
        if (given & RE_WANT_PAN) c->pan = pan;
        if (given & RE_WANT_TILT) c->tilt = tilt;
        if (given & RE_WANT_ZOOM) c->zoom = zoom;
        // Level types set their backlight with OperateCameraEx, not here.
        if ((c->wanted & RE_WANT_BACKLIGHT) && !re_MakerBacklightIsLevel(s->server->type))
            c->backlight = c->wantedBacklight;
        if (c->wanted & RE_WANT_FOCUS) v.curFocusMode = v.focusMode;
    } else {
        // The restore request carried nothing but the focus mode, so only the mode is taken over,
        // and the restore ends.
        v.curFocusMode = v.storedFocusMode;
        v.focusRestore = false;
    }
    if (c->wanted & RE_WANT_FOCUS) v.curFocusValue = v.focusValue;
    return 0;
}

// ---- backlight level and white balance (23)

int32_t re_MakerBuildOperateEx(CamSocket* s, int32_t* auth) {
    *auth = 1;
    // Carries the backlight level and the white balance. The classic table gets the level only;
    // the white balance is sent for the types 11 and 15.
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    const uint32_t t = s->server->type;
    ReCamSetting& v = c->set;
    int32_t n = re_HttpAppend(s, "OperateCameraEx?connection_id=%s", re_SockSession(s));
    // Index 2 is sent as b=576. Outside the classic table a level that already matches the known
    // one is left out.
    if (re_MakerBacklightIsLevel(t) && (c->wanted & RE_WANT_BACKLIGHT) && c->wantedBacklight != -1 &&
        (!kxr3(s) || c->wantedBacklight != c->backlight))
        n += re_HttpAppend(s, "&b=%u", re_MakerBacklightLevel(c->wantedBacklight));
    if (!kxr3(s)) return n;
    if ((t == 11 || t == 15) && (c->wanted & RE_WANT_WB)) {
        if (v.wb != v.curWb && re_MakerWbName(v.wb) != nullptr) {
            // After a change to manual mode the old gains no longer describe the camera. They
            // become -1, so they differ from any real setting until they are reported.
            if (v.wb == 8) v.curRed = v.curBlue = -1;
            n += re_HttpAppend(s, "&w=%s", re_MakerWbName(v.wb));
        } else if (v.wb == 8 && v.curWb == 8) {
            // Gains go out only when manual mode is both wanted and reported, so a change of mode
            // takes one request and the gains a second: red 120 and blue 80 are sent as r=120-80.
            n += re_HttpAppend(s, "&r=%u-%u", unsigned(v.red), unsigned(v.blue));
        }
    }
    return n;
}

int32_t re_MakerParseOperateEx(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr || body == nullptr) return 0;
    ReCamSetting& v = c->set;
    // The server answers with the level, the settings keep the index: b=432 is stored as 1.
    if (const char* b = field(body, len, "b")) c->backlight = re_MakerBacklightIndex(re_TextNumber(b));
    if (kxr3(s)) {
        if (const char* w = field(body, len, "w")) v.curWb = re_MakerWbIndex(w);
        if (const char* r = field(body, len, "r")) split_gains(r, &v.curRed, &v.curBlue);
    }
    if (starts_with_marker(body, len)) {
        // A refused setting: the gains count as set, the night mode is read again.
        v.curRed = v.red;
        v.curBlue = v.blue;
        c->flags &= ~RE_CAMF_NIGHT_KNOWN;
    }
    return 0;
}

// ---- external outputs (24)

int32_t re_MakerBuildOutput(CamSocket* s, int32_t* auth) {
    *auth = 1;
    // Builds one character per output: "1" on, "0" off, "-" for an output outside the mask. With
    // two outputs present, a mask of 2 and the second one requested, the text is "-1" and
    // switchedOn becomes 2.
    ReServerSetting& set = s->link->set;
    std::string o;
    uint32_t on = 0;
    for (int32_t i = 0; i < 3; ++i) {
        const ReOutput& out = set.outputs[i];
        // The text goes by position, so it ends at the first output that is not present.
        if (!(out.state & RE_OUT_PRESENT)) break;
        if (!(s->cameraMask & (1u << i))) {
            o += '-';
        } else if (out.onRequest != 0) {
            o += '1';
            on |= 1u << i;
        } else {
            o += '0';
        }
    }
    if (o.empty()) return 0;
    // Counted only when a request is really built. re_MakerReadOutputs compares this counter with
    // those of the last read and the last answer.
    ++set.switchesSent;
    set.switchedOn = on;
    return re_HttpAppend(s, "ExternalIO?o=%s", o.c_str());
}

void re_MakerNoteIoRead(CamSocket* s) {
    if (s->link != nullptr) s->link->set.switchesAtRead = s->link->set.switchesSent;
}

void re_MakerReadOutputs(CamSocket* s, const char* body, size_t len, bool config) {
    ReCamLink* link = s->link;
    if (link == nullptr || body == nullptr) return;
    // A state read sent before the engine's last switch was answered can
    // report an output as it was before: an "off" taken from it would drop
    // the engine's mark and leave the output on for good.
    const ReServerSetting& set = link->set;
    // With 3 switches sent now and 2 when the read went out, the answer is older than the last
    // switch and is ignored.
    if (!config && s->kind == RE_SOCK_EVENT && set.switchesAtRead != set.switchesSent) return;
    // Here the read went out after the last switch, but that switch is not yet settled. The answer
    // is dropped only while the command socket still has request 24 under way.
    if (!config && s->kind == RE_SOCK_EVENT && set.switchesAnswered != set.switchesSent) {
        // A switch whose exchange broke off gets no answer: it no longer counts.
        CamSocket* command = link->sockets[0];
        bool waiting = false;
        if (command != nullptr) {
            // The lock covers just the look at the request number; the outputs are worked on after
            // it is let go.
            std::lock_guard cl(command->lock);
            waiting = command->request == 24;
        }
        if (waiting) return;
    }
    bool wanted = false;
    for (int32_t n = 1; n <= 3; ++n) {
        const char name[3] = {'o', char('0' + n), 0};
        const char* v = field(body, len, name);
        if (v == nullptr) continue;
        ReOutput& o = link->set.outputs[n - 1];
        const bool on = re_TextNumber(v) != 0;
        // A configuration marks the output as present and keeps its value apart as "reported". It
        // does not touch the on state, which comes from status answers.
        if (config) {
            o.state |= RE_OUT_PRESENT;
            o.state = on ? (o.state | RE_OUT_REPORTED) : (o.state & ~RE_OUT_REPORTED);
        } else if (on) {
            o.state |= RE_OUT_ON;
        } else {
            // An output reported off also loses its pending mark, as there is nothing left to
            // switch off.
            o.state &= ~(RE_OUT_ON | RE_OUT_PENDING);
        }
        wanted = wanted || o.onRequest != 0 || (o.state & RE_OUT_PENDING);
    }
    // An output wanted before the server named its outputs (or one that went
    // off by itself) is switched now, not at the command socket's next occasion.
    CamSocket* command = link->sockets[0];
    // The command socket is woken only if some output is requested or still pending, and not when
    // it is itself the one being served.
    if (!wanted || command == nullptr || command == s) return;
    re_SockPumpLater(command, RE_PUMP_IF_CONNECTED);
}

int32_t re_MakerParseOutput(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    // Must run first: it sets the on marks that the loop below combines with switchedOn.
    re_MakerReadOutputs(s, body, len, false);
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    // The switch counts as answered even if it was refused. Otherwise the status answers on the
    // event socket would go on being checked against it.
    link->set.switchesAnswered = link->set.switchesSent;
    if (s->moonfieldStatus != 0) return 0;
    // An output this request switched on is the engine's, even when it is no
    // longer wanted by now: the sequencer switches it off again.
    for (int32_t i = 0; i < 3; ++i) {
        ReOutput& o = link->set.outputs[i];
        if ((link->set.switchedOn & (1u << i)) && (o.state & RE_OUT_ON)) o.state |= RE_OUT_PENDING;
    }
    return 0;
}

// ---- night mode (25)

int32_t re_MakerBuildNight(CamSocket* s, int32_t* auth) {
    *auth = 1;
    // Reads or writes the night mode. Without a value behind the camera id, the request only asks
    // for the present state.
    int32_t i = -1;
    ReLinkCamera* c = camera_of(s, &i);
    if (c == nullptr) return 0;
    ReCamSetting& v = c->set;
    int32_t n = re_HttpAppend(s, "NightMode?connection_id=%s", re_SockSession(s));
    n += append_camera_id(s, i, *c);
    // The first request only learns the night mode: a write there would come
    // before the control right (and maybe the session) and be refused.
    const bool wanted = (c->wanted & ~c->unsupported & RE_WANT_NIGHT) != 0 && (c->flags & RE_CAMF_NIGHT_KNOWN);
    // The classic table sends the mode as a number, n=2 for instance; the other tables know just
    // ON and OFF, so each mode except 0 goes out as ON.
    if (!kxr3(s)) {
        if (wanted)
            n += re_HttpAppend(s, "&n=%d", int(v.night));
        else if (v.switchOff)
            n += re_HttpAppend(s, "&n=0");
    } else {
        if (wanted)
            n += re_HttpAppend(s, "&night_mode=%s", v.night != 0 ? "ON" : "OFF");
        else if (v.switchOff)
            n += re_HttpAppend(s, "&night_mode=OFF");
    }
    // The switch-off is asked once: the mark is dropped as soon as the request is built, even if a
    // wanted mode took precedence.
    v.switchOff = false;
    return n;
}

int32_t re_MakerParseNight(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr || body == nullptr) return 0;
    ReCamSetting& v = c->set;
    const char* nm = field(body, len, "night_mode");
    const bool on = nm != nullptr && ::strncasecmp(nm, "ON", 2) == 0;
    if (!kxr3(s)) {
        if (nm != nullptr) v.curNight = v.curNight2 = on ? 1 : 0;
    } else {
        // Outside the classic table the mode comes from two fields: an auto_dn other than "manual"
        // gives 3, else night_mode ON gives 1 and anything else 0. With 0 the camera information
        // is also marked unread.
        int32_t cur = 0;
        const char* dn = field(body, len, "auto_dn");
        if (dn != nullptr && std::strncmp(dn, "manual", 6) != 0) {
            cur = 3;
        } else if (on) {
            cur = 1;
        } else {
            c->flags &= ~RE_CAMF_INFO;
        }
        v.curNight = cur;
        v.curNight2 = on ? 1 : 0;
    }
    // The first answer only makes the mode known. Comparing it with the wanted mode waits for the
    // next one, since the first request carried no wanted mode.
    if (!(c->flags & RE_CAMF_NIGHT_KNOWN)) {
        c->flags |= RE_CAMF_NIGHT_KNOWN;
        return 0;
    }
    const bool differs = (c->wanted & RE_WANT_NIGHT) && v.curNight != v.night;
    const bool awaited = (c->flags & RE_CAMF_NIGHT_AWAIT) != 0;
    if (!kxr3(s)) {
        // The change was already tried at the lower priority and still did not take, so it is
        // given up.
        if (differs && awaited) {
            c->flags |= RE_CAMF_NIGHT_GIVEN_UP;
            c->flags &= ~RE_CAMF_NIGHT_DONE;
            return 0;
        }
        // The change has taken effect. Clearing the priority mark lets re_MakerBuildPriority work
        // out the normal priority again, now that no camera awaits a change.
        if (!differs && awaited) {
            link->progress &= ~RE_PG_PRIORITY;
            c->flags &= ~(RE_CAMF_NIGHT_AWAIT | RE_CAMF_NIGHT_GIVEN_UP | RE_CAMF_NIGHT_DONE);
            return 0;
        }
        if (differs && s->server->type == NVR_CAMSVR_TYPE_KX_R5 && link->fw[0] == 1 && link->fw[1] == 0) {
            // Early kx-r5 firmware takes the change only at a lower priority.
            c->flags |= RE_CAMF_NIGHT_AWAIT;
            link->progress &= ~RE_PG_PRIORITY;
        }
        c->flags &= ~RE_CAMF_NIGHT_DONE;
        return 0;
    }
    // The same two outcomes for the other tables: success restores the priority, a remaining
    // difference gives up. Unlike the classic branch, both go on to the outputs below.
    if (!differs && awaited) {
        link->progress &= ~RE_PG_PRIORITY;
        c->flags &= ~(RE_CAMF_NIGHT_AWAIT | RE_CAMF_NIGHT_GIVEN_UP);
    } else if (differs && awaited) {
        c->flags |= RE_CAMF_NIGHT_GIVEN_UP;
    }
    c->flags &= ~RE_CAMF_NIGHT_DONE;
    // Outputs the camera's settings tie to its night mode follow it now.
    const int32_t slot = static_cast<int32_t>(c - link->cams);
    // Each camera has its own bit in onRequest, so an output shared by several cameras stays
    // requested until the last of them has left night mode. Camera index 2 uses the value 4.
    for (int i = 0; i < 3; ++i) {
        if (!(c->nightOutputs & (1u << i))) continue;
        ReOutput& o = link->set.outputs[i];
        if (v.curNight != 0) {
            o.state &= ~RE_OUT_ON;
            o.onRequest |= 1u << slot;
        } else {
            o.onRequest &= ~(1u << slot);
            o.state |= RE_OUT_ON;
        }
    }
    return 0;
}

// ---- infrared light (26)

int32_t re_MakerBuildIr(CamSocket* s, int32_t* auth) {
    *auth = 1;
    int32_t i = -1;
    ReLinkCamera* c = camera_of(s, &i);
    // While the night mode still has to be switched off no light request is built.
    if (c == nullptr || c->set.switchOff) return 0;
    const int32_t id = kxr3(s) ? (c->set.ownId >= 0 ? c->set.ownId : i) : i;
    // The id is sent counting from 1. Without a wanted value the request has no "s" and only asks
    // for the status.
    int32_t n = re_HttpAppend(s, "IRLight?connection_id=%s&ir_id=%d", re_SockSession(s), int(id + 1));
    if (c->wanted & ~c->unsupported & RE_WANT_IR) n += re_HttpAppend(s, "&s=%d", int(c->set.ir));
    return n;
}

int32_t re_MakerParseIr(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    if (const char* v = field(body, len, "status")) c->set.curIr = ::strncasecmp(v, "ON", 2) == 0 ? 1 : 0;
    // Set even when the reply has no status, so the light counts as read and the last known state
    // stays.
    c->flags |= RE_CAMF_IR_READ;
    return 0;
}

// ---- exposure (28 read, 29 write)

int32_t re_MakerBuildExposureSet(CamSocket* s, int32_t* auth) {
    *auth = 1;
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    const ReCamSetting& v = c->set;
    // Automatic exposure sends every value as "auto", whatever values the
    // settings carry beside the mode.
    const bool manual = v.exposureMode != 0;
    int32_t n = re_HttpAppend(s, "Exposure?connection_id=%s", re_SockSession(s));
    // In manual mode a single 0 still means automatic for that value: iris 0, shutter 5, gain 3
    // gives "&iris=auto&shutter=5&gain=3".
    const std::pair<const char*, int32_t> values[] = {{"iris", v.iris}, {"shutter", v.shutter}, {"gain", v.gain}};
    for (const auto& [name, value] : values) {
        if (manual && value != 0)
            n += re_HttpAppend(s, "&%s=%u", name, unsigned(value));
        else
            n += re_HttpAppend(s, "&%s=auto", name);
    }
    return n;
}

int32_t re_MakerParseExposureSet(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    ReCamSetting& v = c->set;
    if (const char* x = field(body, len, "iris")) v.curIris = auto_number(x);
    if (const char* x = field(body, len, "shutter")) v.curShutter = auto_number(x);
    if (const char* x = field(body, len, "gain")) v.curGain = auto_number(x);
    v.curGain = v.gain;
    // The reported values decide the mode, not the one asked for: it is manual as soon as one of
    // the three is not 0.
    v.manual = (v.curIris != 0 || v.curShutter != 0 || v.curGain != 0) ? 1 : 0;
    v.curExposureMode = v.manual;
    c->flags |= RE_CAMF_EXPOSURE;
    return 0;
}

// ---- move speeds (30)

int32_t re_MakerBuildSpeed(CamSocket* s, int32_t* auth) {
    *auth = 1;
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    const ReCamSetting& v = c->set;
    // A speed of 0 means that none is set and leaves its part out. Pan and tilt share one speed,
    // which is sent twice.
    int32_t n = re_HttpAppend(s, "SetPTZSpeed?connection_id=%s", re_SockSession(s));
    if (v.ptSpeed != 0) n += re_HttpAppend(s, "&mode=point&p=%u&t=%u", unsigned(v.ptSpeed), unsigned(v.ptSpeed));
    if (v.zoomSpeed != 0 && v.ptSpeed == 0) n += re_HttpAppend(s, "&mode=direction&");
    if (v.zoomSpeed != 0) n += re_HttpAppend(s, "&z=%u", unsigned(v.zoomSpeed - 1));
    return n;
}

int32_t re_MakerParseSpeed(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    if (const char* p = field(body, len, "point_p")) c->set.curPtSpeed = re_TextNumber(p);
    // The server counts zoom speeds from 0, the settings from 1: speed 8 is sent as 7, and a
    // reported 7 is stored as 8. That leaves 0 free for "not set".
    if (const char* z = field(body, len, "point_z")) c->set.curZoomSpeed = re_TextNumber(z) + 1;
    // The wish is dropped after any reply, even one without speeds, so the request does not
    // repeat.
    c->wanted &= ~RE_WANT_SPEED;
    return 0;
}

// ---- parse-only rows

int32_t re_MakerParseCodec(CamSocket* s) {
    // The reply's text is not looked at; the mark alone records that the step is done for this
    // camera.
    if (ReLinkCamera* c = camera_of(s)) c->flags |= RE_CAMF_CODEC;
    return 0;
}

int32_t re_MakerParseNightClassic(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr) return 0;
    // This request is not tied to the mask: the mark goes to the selected camera, or to the first
    // while none is selected.
    const int32_t sel = link->selected >= 0 ? link->selected : 0;
    link->cams[sel & 3].flags |= RE_CAMF_NIGHT_DONE;
    return 0;
}

int32_t re_MakerParseInputCheck(CamSocket* s) {
    if (s->link != nullptr) s->link->progress |= RE_PG_AXIS_INPUTS;
    return 0;
}

int32_t re_MakerParseShade(CamSocket* s) {
    if (ReLinkCamera* c = camera_of(s)) c->wanted &= ~RE_WANT_SPEED;
    return 0;
}

// ---- setting protocol writes

int32_t re_CamsetBuildSize(CamSocket* s, int32_t* auth) {
    *auth = 1;
    ReCamLink& link = *s->link;
    // One request can carry several cameras: on a multi-camera server a mask of 5 with wanted
    // sizes 2 and 1 appends "&db05-0=2&db05-2=1". The camera numbers count from 0 here, unlike in
    // camera_id.
    std::string text = "-set-?lg=English&pt=4&em=1&el=db05";
    bool any = false;
    for (int32_t i = 0; i < 4; ++i) {
        const ReLinkCamera& c = link.cams[i];
        if (!(s->cameraMask & (1u << i)) || c.image == nullptr) continue;
        int32_t n = i;
        // A server without multi-camera addressing is written under the camera's own id if it has
        // one, else under the selected camera, else under 0.
        if (!(link.config & RE_CF_MULTI_CAMERA))
            n = (c.wanted & RE_WANT_CAMERA_ID) && c.set.ownId >= 0 ? c.set.ownId : (link.selected >= 0 ? link.selected : 0);
        char part[32];
        std::snprintf(part, sizeof part, "&db05-%d=%d", int(n), int(c.wantedSize));
        text += part;
        any = true;
    }
    // With no camera to write, the prepared text is thrown away and nothing is appended.
    if (!any) return 0;
    return re_HttpAppend(s, "%s", text.c_str());
}

// Works in three steps whose order matters: an accepted write takes the wanted sizes as current,
// sizes named in the reply then replace them, and a refusal is judged last against the result.
int32_t re_CamsetParseSize(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr || body == nullptr) return 0;
    const char* st = field(body, len, "Status");
    if (st != nullptr && re_TextNumber(st) == 0)
        for (int32_t i = 0; i < 4; ++i)
            if (s->cameraMask & (1u << i)) link->cams[i].sizeCode = link->cams[i].wantedSize;
    for (int32_t n = 0; n < 4; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "Valdb05-%d", int(n));
        const char* v = field(body, len, key);
        if (v == nullptr) continue;
        int32_t cam = n;
        // Without multi-camera addressing the number in the key is the server's own, so the value
        // goes to the camera this request was made for.
        if (!(link->config & RE_CF_MULTI_CAMERA)) cam = request_camera(s);
        if (cam >= 0) link->cams[cam].sizeCode = re_TextNumber(v);
    }
    // A size the server refuses would be written again after every answer:
    // it is not asked for again until the configuration changes.
    if (st != nullptr && re_TextNumber(st) != 0)
        for (int32_t i = 0; i < 4; ++i)
            if ((s->cameraMask & (1u << i)) && link->cams[i].sizeCode != link->cams[i].wantedSize) {
                // re_SeqMarkUnsupported is not told the camera, so it is named in the link before
                // the call.
                link->set.servedCamera = i;
                re_SeqMarkUnsupported(s, RE_WANT_SIZE);
            }
    return 0;
}

int32_t re_CamsetBuildMotion(CamSocket* s, int32_t* auth) {
    *auth = 1;
    // Type 3 gets the whole detection setup, the types 4 and 5 only the switch, and other types no
    // request. The setup is marked as written when the request is built, not when it is answered.
    ReCamsvrMotion& m = s->link->set.motion;
    const uint32_t t = s->server->type;
    const int on = m.enabled ? 1 : 0;
    if (t == 3) {
        m.written = true;
        int32_t n = re_HttpAppend(s, "-set-?lg=English&em=1&pt=4&el=oa00&oa00=%d&oa01=%d", on, on);
        if (m.enabled) {
            // The threshold is the given percentage of the rectangle's area: 100 by 50 points with
            // an area of 20 gives 1000.
            const int32_t area = static_cast<int32_t>((m.x2 - m.x1) * (m.y2 - m.y1) * m.area * 0.01);
            // The sensitivity is sent reversed, so a higher setting gives a smaller number: 1
            // becomes 256, 200 becomes 57. Both durations are sent in tenths of their unit.
            n += re_HttpAppend(s, "&oc01=%d&oc02=%d&oc03=%d&oc04=%d&oc05=%d&oc06=%d&oc07=%d&oc08=%d", int(m.x1),
                               int(m.y1), int(m.x2), int(m.y2), int(257 - m.sensitivity), int(area),
                               int(static_cast<int32_t>(m.duration2 * 10)),
                               int(static_cast<int32_t>(m.duration1 * 10)));
        }
        return n;
    }
    if (t == 4 || t == 5) {
        m.written = true;
        return re_HttpAppend(s, "-set-?lg=English&em=1&pt=4&el=oa00&oa00=%d", on);
    }
    return 0;
}

int32_t re_CamsetParseMotion(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    if (s->link == nullptr) return 0;
    // The server's own value is kept apart from the wanted one; a reply without it leaves the last
    // report.
    if (const char* v = field(body, len, "Valoa00")) s->link->set.motion.reported = re_TextNumber(v);
    return 0;
}

int32_t re_CamsetBuildNight(CamSocket* s, int32_t* auth) {
    *auth = 1;
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    const int32_t n = c->set.night;
    // The session table names the user's language; the KX-R3 table English.
    const char* lg = "English";
    if (re_ReqTableKind(s->server->type) == ReTableKind::Session)
        lg = re_UserLanguage() == 0x411 ? "japanese" : "english";
    // The modes 2 and 3 are both sent as 1, the others as 0.
    return re_HttpAppend(s, "-set-?lg=%s&pt=4&em=1&db36-0=%d", lg, (n == 2 || n == 3) ? 1 : 0);
}

int32_t re_CamsetParseNight(CamSocket* s) {
    ReLinkCamera* c = camera_of(s);
    if (c == nullptr) return 0;
    const int32_t n = c->set.night;
    // The reply does not tell 2 from 3, so the requested mode is taken as current. Other modes are
    // stored as -1, not known.
    c->set.curNight = (n == 2 || n == 3) ? n : -1;
    c->flags |= RE_CAMF_NIGHT_DONE;
    return 0;
}

// ---- notices of the control right and of positions

void re_SeqTourRestart(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr) return;
    // The control right went to another client, who may have moved the
    // cameras: each touring camera stands nowhere until its tour goes on.
    for (int32_t i = 0; i < link->enabledCount && i < 4; ++i) {
        // Cameras without a tour or without an image entry keep their state. For the rest the
        // preset becomes -2, and the default speeds are asked for again, as the other client may
        // have changed them.
        ReLinkCamera& c = link->cams[i];
        if (!c.set.tour || c.image == nullptr || c.image->camera == nullptr) continue;
        c.set.preset = -2;
        c.set.ptSpeed = 8000;
        c.set.zoomSpeed = 8;
        c.wanted |= RE_WANT_SPEED;
        re_PresetTourRestart(c.image->camera, 1000);
    }
}

// Keeps the progress marks in step with what the server reports: 31 grants the right, 32 and 34
// take it away, 33 leaves the claim unfulfilled, 41 and 42 bring a new camera state.
void re_MakerControlNotice(CamSocket* s, int32_t code, const char* body, size_t len) {
    ReCamLink* link = s->link;
    if (link == nullptr) return;
    uint32_t& p = link->progress;
    switch (code) {
        case 31:
            // The priority mark is cleared because re_MakerBuildPriority sends one less while the
            // right is asked for but not held, so with the right granted the value has to be
            // worked out again.
            p &= ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING | RE_PG_PRIORITY);
            p |= RE_PG_CONTROL | RE_PG_CONTROL_ASKED;
            break;
        case 32:
        case 34:
            // Clearing the system information mark makes the sequence start over from there. The
            // retry timer brings the command socket back after the pause; tours are restarted for
            // notice 32 alone.
            p &= ~(RE_PG_OPERATING | RE_PG_CONTROL_PENDING | RE_PG_CONTROL | RE_PG_PRIORITY | RE_PG_SYSINFO);
            re_ControlRetryArm(s, 5000);
            if (code == 32) re_SeqTourRestart(s);
            break;
        case 33:
            p &= ~(RE_PG_CONTROL_PENDING | RE_PG_CONTROL | RE_PG_PRIORITY);
            if (!kxr3(s)) {
                const int32_t wait = re_TextNumber(field(body, len, "wait_time"));
                // Waits at least 5000 and adds 500 on top: a wait_time of 3000 gives 5500, one of
                // 8000 gives 8500. Only the classic table arms the timer here.
                re_ControlRetryArm(s, (wait > 5000 ? wait : 5000) + 500);
            }
            break;
        case 41:
        case 42: {
            p &= ~RE_PG_OPERATING;
            // The notice is booked on the selected camera, or on the first while none is selected.
            const int32_t sel = link->selected >= 0 ? (link->selected & 3) : 0;
            ReLinkCamera& c = link->cams[sel];
            ReCamSetting& v = c.set;
            if (const char* x = field(body, len, "pan")) c.pan = re_TextNumber(x);
            if (const char* x = field(body, len, "tilt")) c.tilt = re_TextNumber(x);
            if (const char* x = field(body, len, "zoom")) c.zoom = re_TextNumber(x);
            if (const char* x = field(body, len, "back_light")) {
                // "on" is 255 on level types for both tables, as slot 14 reads it.
                const bool on = ::strncasecmp(x, "on", 2) == 0;
                c.backlight = on ? (re_MakerBacklightIsLevel(s->server->type) ? 255 : 2) : 0;
            }
            if (const char* x = field(body, len, "night_mode")) {
                const bool on = ::strncasecmp(x, "on", 2) == 0;
                v.curNight2 = on ? 1 : 0;
                // Outside the classic table a camera in automatic mode (3) keeps it: the notice
                // tells whether night mode is on at the moment, which goes to curNight2 alone.
                if (!(kxr3(s) && v.curNight == 3)) v.curNight = on ? 1 : 0;
                if (kxr3(s) && !on) c.flags &= ~RE_CAMF_INFO;
            }
            if (kxr3(s)) {
                if (const char* x = field(body, len, "focus_mode")) {
                    v.curFocusMode = re_MakerFocusIndex(x);
                    // The restore is over once the camera reports the stored mode, so
                    // re_MakerBuildOperate may send positions again.
                    if (v.focusRestore && v.curFocusMode == v.storedFocusMode) v.focusRestore = false;
                }
                if (const char* x = field(body, len, "focus_value")) v.curFocusValue = re_TextNumber(x);
            }
            if (link->config & RE_CF_MULTI_CAMERA)
                for (ReLinkCamera& x : link->cams) x.flags &= ~RE_CAMF_INFO;
            break;
        }
        default:
            break;
    }
}

// ---- preset list (11)

void re_MakerReadPresets(CamSocket* s) {
    size_t len = 0;
    const char* body = re_MakerBody(s, &len);
    ReCamLink* link = s->link;
    if (link == nullptr) return;
    // The list is emptied before reading, so presets deleted on the server do not linger. Without
    // a body it stays empty.
    for (RePreset& p : link->presets) p = RePreset{};
    // Points to the preset that the following lines describe. It is null until the first usable
    // position line, and lines met while it is null are skipped.
    RePreset* cur = nullptr;
    for (size_t i = 0; body != nullptr && i < len;) {
        const char* line = body + i;
        const size_t l = ::strnlen(line, len - i);
        i += l + 1;
        // Outside the classic table an error text ends the list; the presets read before it are
        // kept.
        if (kxr3(s) && l >= 43 && ::strncasecmp(line, kErrorMarker, 43) == 0) break;
        int32_t n = 0;
        if (const char* v = re_TextMatchNumbered(line, "position_", '=', &n); v != nullptr) {
            (void)v;
            // A number outside 1 to 20 has no entry. The pointer then becomes null, so the lines
            // of that preset do not land in the one before it.
            cur = (n >= 1 && n <= 20) ? &link->presets[n - 1] : nullptr;
            // This assignment drops the bits of an earlier block with the same number. The other
            // bits are added below as fields arrive, so a reader can tell a pan of 0 from a
            // missing pan.
            if (cur != nullptr) cur->flags = 0x1;
            continue;
        }
        if (cur == nullptr) continue;
        const char* eq = std::strchr(line, '=');
        if (eq == nullptr) continue;
        const std::string name(line, static_cast<size_t>(eq - line));
        const char* v = eq + 1;
        while (*v == ' ' || *v == '\t') ++v;
        if (::strcasecmp(name.c_str(), "camera_id") == 0) {
            // The camera number is stored counting from 0. A preset without this line lacks the
            // 0x2 bit.
            cur->camera = re_TextNumber(v) - 1, cur->flags |= 0x2;
        } else if (::strcasecmp(name.c_str(), "pan") == 0) {
            cur->pan = re_TextNumber(v), cur->flags |= 0x8;
        } else if (::strcasecmp(name.c_str(), "tilt") == 0) {
            cur->tilt = re_TextNumber(v), cur->flags |= 0x10;
        } else if (::strcasecmp(name.c_str(), "zoom") == 0) {
            cur->zoom = re_TextNumber(v), cur->flags |= 0x20;
        } else if (::strcasecmp(name.c_str(), "back_light") == 0) {
            cur->backlight = ::strncasecmp(v, "ON", 2) == 0 && (v[2] == 0 || v[2] == ' ') ? 2 : 0;
            cur->flags |= 0x4;
        } else if (kxr3(s) && ::strcasecmp(name.c_str(), "focus_mode") == 0) {
            cur->focusMode = re_MakerFocusIndex(v), cur->flags |= 0x40;
        } else if (kxr3(s) && ::strcasecmp(name.c_str(), "focus_value") == 0 && cur->focusMode == 1) {
            // The value counts only if the manual mode was read before it in the same preset, so
            // the order of the lines matters. A focus_value ahead of its focus_mode is ignored.
            cur->focusValue = re_TextNumber(v), cur->flags |= 0x40;
        }
    }
}
