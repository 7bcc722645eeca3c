// Control right and camera operation: the command exchange and the short
// exchange with its retry rule, claim and release of the control right,
// absolute and relative moves, PTZ speeds and the position readers.
//
// The short exchange's retry rule: at most one reopen and one claim per call, each followed by one
// more try. Also the position-notice reader.
#include <cstdio>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_callback.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_http_text.h"

using kxc_text::narrow;
using kxc_text::iequals;
using kxc_text::without_cr;

namespace {

// The Moonfield-Status number of a refused status text, or -1.
int32_t moonfield_number(std::u16string_view message) {
    // The prefix is 16 characters long and the number is read from index 18, so two separator
    // characters are skipped without being checked. "Moonfield-Status: 401" gives 401; a text
    // shorter than 18 characters gives -1.
    if (!kxc_text::istarts_with(message, std::u16string_view(u"Moonfield-Status")) || message.size() < 18) return -1;
    return kxc_text::atoi(message.substr(18));
}

// Builds a per-camera key from a format with one %d: "c.%d.pan==" with 3 becomes "c.3.pan==". The
// buffer holds 47 characters plus the terminator, and snprintf cuts off anything longer.
std::u16string key_of(const char* form, int32_t n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, form, int(n));
    return kxc_text::ascii(buf);
}

// The nineteen speed keys: block A's nine, then block B's ten.
constexpr std::u16string_view kSpeedKeysA[] = {
    u"point_p=",     u"point_t=",     u"point_z=",     u"point_p_max=", u"point_t_max=",
    u"point_z_max=", u"point_p_min=", u"point_t_min=", u"point_z_min=",
};
// A key's place in its table is also its slot in the SpeedBlock that vh_ReadPTZSpeedInfo fills, so
// the order must not change and a block needs at least ten slots.
constexpr std::u16string_view kSpeedKeysB[] = {
    u"direction_p=",     u"direction_t=",     u"direction_z=",     u"direction_p_max=",
    u"direction_t_max=", u"direction_z_max=", u"direction_p_min=", u"direction_t_min=",
    u"direction_z_min=", u"allow_diagonal_move=",
};

}  // namespace

// ---- exchanges ------------------------------------------------------------------------

int32_t kxc_HttpCommand::command_exchange(KXC_CameraServerInfo& server, int32_t server_class,
                                          const std::u16string& url, const ExchangeTexts& t,
                                          const std::function<bool()>& read) {
    // Held for the whole exchange, the read callback included, so no second exchange can use the
    // shared request midway. VH_SetPTZSpeed enters with this lock already taken, so it has to be a
    // lock that the same thread can take twice.
    std::lock_guard exchange(exchange_lock_);
    // Stays 0 on each caught failure below; only a complete exchange with a successful read sets
    // it to 1.
    int32_t result = 0;
    std::u16string message;
    auto log_line = [&](const std::string& text) {
        if (t.warn_level)
            log_warn("kxc_HttpCommand(Excep): %s() : %s\n", t.name, text.c_str());
        else
            log_info("kxc_HttpCommand(Excep): %s() : %s\n", t.name, text.c_str());
    };
    try {
        exchange_step(server, server_class, url, t.open_failure, t.header_failure, t.send_failure);
        if (!vh_IsStatusOK(message)) {
            const int32_t n = moonfield_number(message);
            // Numbers 210 and 401 are special only when the caller opted in through one of the two
            // flags. With moonfield_success alone the call ends as a success; with
            // moonfield_logged_only the reply is logged and then still thrown as a failure.
            if ((t.moonfield_success || t.moonfield_logged_only) && (n == 210 || n == 401)) {
                log_info("%s() received %s\n", t.name, narrow(message).c_str());
                if (!t.moonfield_logged_only) {
                    // This return bypasses the close at the end of the method, so the request is
                    // closed here. The read callback has not run, so the caller's outputs keep
                    // their earlier values.
                    vh_CloseRequest();
                    return 1;
                }
            }
            throw kxc_UserException{narrow(message)};
        }
        // An empty read means that the status alone decides. A null read_failure is replaced by an
        // empty text, because a string must not be built from a null pointer.
        if (read && !read()) throw kxc_UserException{t.read_failure != nullptr ? t.read_failure : ""};
        result = 1;
    } catch (const kxc_UserException& e) {
        log_line(e.message);
    } catch (const kxc_InternetException&) {
        if (t.warn_level)
            log_warn("kxc_HttpCommand(Excep): %s()\n", t.name);
        else
            log_info("kxc_HttpCommand(Excep): %s()\n", t.name);
    }
    // Reached after success and after both caught failures. The reply is gone from here on, so
    // whatever a caller needs from it has to be taken inside read.
    vh_CloseRequest();
    return result;
}

// Sends a request whose answer is just accepted or refused. url is called again for each try, so
// the text reflects the context after a reopen or a claim. The two flags bound the loop at three
// sends: for example unknown connection, reopen, no control right, claim, accepted.
int32_t kxc_HttpCommand::short_exchange(KXC_CameraServerInfo& server, const std::function<std::u16string()>& url,
                                        bool may_claim) {
    // A camera that keeps refusing in the same way is not asked a third time.
    bool reopened = false, reclaimed = false;
    for (;;) {
        std::u16string message;
        if (SendReqMsg(server, url(), message)) return 1;
        if (vh_IsUnknownConnectionID(message)) {
            if (reopened || vh_OpenHttpCServer(&server, nullptr) != 1) return 0;
            reopened = true;
            continue;
        }
        // VH_ReqCamCtrlRight itself calls in here with may_claim false, so a claim cannot start
        // another claim. For class 5 it returns 1 even if the camera answered waiting, so the
        // retry may be refused again; reclaimed then ends the loop.
        if (may_claim && vh_IsNoCameraControlRight(message)) {
            if (reclaimed || VH_ReqCamCtrlRight(server) != 1) return 0;
            reclaimed = true;
            continue;
        }
        return 0;
    }
}

// Callers take this count before they send a control request and hand it to set_control_right,
// which uses it to tell whether a camera report arrived in between.
uint32_t kxc_HttpCommand::control_reports(KXC_CameraServerInfo& server) {
    std::scoped_lock lock(server.lock);
    return server.control_reports;
}

// Stores the right taken from our own request's answer and tells the callback. The state is
// compared and stored under server.lock, while the callback runs after the lock is released.
void kxc_HttpCommand::set_control_right(KXC_CameraServerInfo& server, int32_t state, bool always,
                                        uint32_t reports_at_request) {
    KXC_CameraCallbackIF* callback = nullptr;
    {
        std::scoped_lock lock(server.lock);
        // A report that arrived during the request is newer than the answer and wins. With a count
        // of 4 at the request and 5 now, the answer is dropped; no callback follows, even with
        // always set.
        if (server.control_reports != reports_at_request) {
            log_detail("ControlAnswer: right %d dropped; the camera has reported the right since the request\n",
                       state);
            return;
        }
        const bool changed = server.control_right != state;
        // Only an answer that changes the right has an echo to wait for: a renewal that restates
        // it must not hold off the camera's report of a real change (another client taking it).
        if (changed) KXC_StoreOwnControlAnswer(server, state, platform::clock::real_clock().monotonic_now());
        // An unchanged right is normally not announced again; always forces the callback, as a
        // release does even when the stored right was already 0.
        if (!changed && !always) return;
        callback = server.callback;
    }
    if (callback != nullptr) callback->ControlCallback(state);
}

// Maps the camera's control text to the stored state: 1 enabled, 2 waiting, 3 for anything else,
// the empty text included. Only the part before the first colon counts, so "enabled:30" gives 1.
int32_t kxc_HttpCommand::vh_ControlState(std::u16string_view value) {
    value = without_cr(value);
    const size_t colon = value.find(u':');
    if (colon != std::u16string_view::npos) value = value.substr(0, colon);
    if (iequals(value, u"waiting")) return 2;
    if (iequals(value, u"enabled")) return 1;
    return 3;
}

// ---- control right ----------------------------------------------------------------------

int32_t kxc_HttpCommand::VH_ReqCamCtrlRight(KXC_CameraServerInfo& server) {
    const int32_t cls = GetServerClass(server);
    // Class 6 gets the right locally without a request, and the change is marked as pending on the
    // first camera record. Classes 7 and 8 can't hold the right, so it is cleared and the claim
    // fails.
    if (cls == 6) {
        std::scoped_lock lock(server.lock);
        server.control_right = 1;
        server.cameras[0].control_change_pending = 1;
        return 1;
    }
    if (cls == 7 || cls == 8) {
        std::scoped_lock lock(server.lock);
        server.control_right = 0;
        return 0;
    }
    if (cls != 5) {
        // The camera answers (held, waiting, rejected) by notice.
        return short_exchange(server, [&] { return builder_.MakeReqMsgReqCamCtrlRight(build_context(cls)); }, false);
    }
    // Remains 0 if the reply has no control line, so such a reply is stored as not holding the
    // right.
    int32_t state = 0;
    // Must be read before the request goes out; read afterwards, it would already include a report
    // that arrived during the exchange, and the older answer would overwrite it.
    const uint32_t reports = control_reports(server);
    const ExchangeTexts texts{"VH_ReqCamCtrlRight", "VH_ReqCamCtrlRight(): Open Request Error",
                              "VH_ReqCamCtrlRight(): Add Request Headers Error",
                              "VH_ReqCamCtrlRight(): Send Request Error", nullptr, false, false, true};
    const int32_t r = command_exchange(server, cls, builder_.MakeReqMsgReqCamCtrlRight(build_context(cls)), texts, [&] {
        std::u16string line, value;
        // The whole reply is read, and if several control lines occur the last one decides. Both
        // the ":=" and the "==" form are accepted.
        while (vh_ReadRawLine(line)) {
            if (vh_MatchKey(line, u"s.control:=", value) || vh_MatchKey(line, u"s.control==", value))
                state = vh_ControlState(value);
        }
        return true;
    });
    if (r != 1) return 0;
    // Raised with no lock of this object held: the callback may call back in.
    set_control_right(server, state, false, reports);
    // Says that the exchange worked, not that the right was granted: the stored state may be
    // waiting or rejected, so a caller who needs the right has to look at control_right.
    return 1;
}

int32_t kxc_HttpCommand::VH_ReleaseCamCtrlRight(KXC_CameraServerInfo& server) {
    const int32_t cls = GetServerClass(server);
    // These classes release locally without a request. Only class 6 counts as a success and marks
    // the change as pending, matching its local claim.
    if (cls == 6 || cls == 7 || cls == 8) {
        std::scoped_lock lock(server.lock);
        server.control_right = 0;
        if (cls == 6) server.cameras[0].control_change_pending = 1;
        return cls == 6 ? 1 : 0;
    }
    const uint32_t reports = control_reports(server);
    const int32_t r =
        short_exchange(server, [&] { return builder_.MakeReqMsgReleaseCamCtrlRight(build_context(cls)); }, true);
    // Only class 5 takes the successful reply itself as the answer and stores 0 here. For the
    // other classes this method leaves the stored right alone.
    if (r == 1 && cls == 5) set_control_right(server, 0, true, reports);
    return r;
}

// ---- moves --------------------------------------------------------------------------------

int32_t kxc_HttpCommand::VH_ReqOpeCam(KXC_CameraServerInfo& server, const vh_OpeCamRecord& op) {
    const int32_t cls = GetServerClass(server);
    if (cls == 7 || cls == 8 || (cls == 6 && op.flags == 0x11)) return 0;
    if (cls != 5)
        return short_exchange(server, [&] { return builder_.MakeReqMsgReqOpeCam(build_context(cls), op); }, true);

    // Set only by a "==" line. A ":=" line updates the stored position too, but does not by itself
    // cause a PtzCallback.
    bool reported = false;
    const ExchangeTexts texts{"VH_ReqOpeCam", "VH_ReqOpeCam(): Open Request Error",
                              "VH_ReqOpeCam(): Add Request Headers Error", "VH_ReqOpeCam(): Send Request Error",
                              nullptr, false, false, false};
    const int32_t r = command_exchange(server, cls, builder_.MakeReqMsgReqOpeCam(build_context(cls), op), texts, [&] {
        std::u16string line, value;
        for (;;) {
            int32_t n = 0;
            {
                // The selected camera is looked up anew for each line, because the selection can
                // change while a line is being read. The lock is released before the read, so a
                // slow camera does not block other users of server.lock.
                std::scoped_lock lock(server.lock);
                n = server.selected_camera;
                // The lookup gets a copy, so n stays the number from which the keys are built,
                // whatever the lookup does to its argument.
                int32_t probe = n;
                if (KXC_FindCameraInfo(server, probe) == nullptr) break;
            }
            if (vh_ReadRawLineCount(line) <= 0) break;
            static constexpr const char* kAxes[] = {"pan", "tilt", "zoom"};
            for (int axis = 0; axis < 3; ++axis) {
                // For camera 3 and the first axis this tries "c.3.pan==" and then "c.3.pan:=". A
                // line belongs to one axis at most, so the axis loop stops after a match.
                const bool marked = vh_MatchKey(line, key_of((std::string("c.%d.") + kAxes[axis] + "==").c_str(), n), value);
                if (!marked && !vh_MatchKey(line, key_of((std::string("c.%d.") + kAxes[axis] + ":=").c_str(), n), value))
                    continue;
                // The record is searched again because the lock was open during the read, and the
                // one found earlier may be gone. If it is, the break leaves only the axis loop,
                // and the outer loop checks the selection again.
                std::scoped_lock lock(server.lock);
                int32_t camera = n;
                KXC_CameraInfo* info = KXC_FindCameraInfo(server, camera);
                if (info == nullptr) break;
                int32_t& field = axis == 0 ? info->pan : axis == 1 ? info->tilt : info->zoom;
                field = kxc_text::atoi(std::u16string_view(value));
                reported = reported || marked;
                break;
            }
        }
        return true;
    });
    // Done after command_exchange has closed the request and with server.lock released, so the
    // callback can take that lock. A failed exchange raises nothing, even if some positions were
    // already stored.
    if (r == 1 && reported) {
        KXC_CameraCallbackIF* callback = nullptr;
        {
            std::scoped_lock lock(server.lock);
            callback = server.callback;
        }
        if (callback != nullptr) callback->PtzCallback();
    }
    return r;
}

int32_t kxc_HttpCommand::VH_ReqOpeCamEx(KXC_CameraServerInfo& server, const vh_OpeCamExRecord& op) {
    const int32_t cls = GetServerClass(server);
    if (cls == 7 || cls == 8) return 0;
    // The stop of a move (pan/tilt, zoom or focus) whose right has gone meanwhile (another client
    // took it) is sent once: a refusal is no reason to take the right back from that client.
    bool may_claim = true;
    // Type 0 to 2 with value 0 is a stop. A stored right of 2, waiting, counts as not held, so no
    // claim is allowed. The check governs only the claim: an unknown connection ID still leads to
    // a reopen and a second send.
    if (op.type >= 0 && op.type <= 2 && op.value == 0) {
        std::scoped_lock lock(server.lock);
        may_claim = server.control_right == 1;
    }
    return short_exchange(server, [&] { return builder_.MakeReqMsgReqOpeCamEx(build_context(cls), op); }, may_claim);
}

// ---- speeds -------------------------------------------------------------------------------

int32_t kxc_HttpCommand::VH_SetPTZSpeed(KXC_CameraServerInfo& server, int32_t camera, int32_t selected, int32_t flags,
                                        int32_t* pan, int32_t* tilt, int32_t* zoom, SpeedBlock* block, int32_t mode) {
    const int32_t cls = GetServerClass(server);
    if (cls == 6 || cls == 7) {
        vh_CloseRequest();
        return 0;
    }
    if (cls == 8) return 0;
    // Covers the camera selection and the speed request together, so no other exchange can select
    // a different camera between the two.
    std::lock_guard exchange(exchange_lock_);
    // The caller says which camera is selected now; a select request is sent only if that differs
    // from the wanted one. If it fails, no speeds are sent, since they could reach the wrong
    // camera.
    if (camera != selected && !VH_SelectCamera(server, camera)) {
        log_info("kxc_HttpCommand(Excep): VH_SetPTZSpeed() : %s\n", "VH_SetPTZSpeed(): SelectCamera for Set PTZ Speed Error");
        return 0;
    }
    const bool direction = mode == 1;
    const ExchangeTexts texts{"VH_SetPTZSpeed", "VH_SetPTZSpeed(): Open Request for Set PTZ Speed Error",
                              "VH_SetPTZSpeed(): Add Request Headers for Set PTZ Speed Headers Error",
                              "VH_SetPTZSpeed(): Send Request for Set PTZ Speed Headers Error",
                              direction ? "VH_SetPTZSpeed: Camera PTZ Direction Speed Read Error"
                                        : "VH_SetPTZSpeed: Camera PTZ Point Speed Read Error"};
    // Null speed pointers are sent as 0, so the builder cannot tell them from a real 0 by the
    // value.
    const std::u16string url = builder_.MakeReqMsgSetPTZSpeed(build_context(cls), flags, pan ? *pan : 0,
                                                              tilt ? *tilt : 0, zoom ? *zoom : 0, direction);
    return command_exchange(server, cls, url, texts, [&] {
        // A block is required for success: without one the read fails and the call returns 0,
        // although the request itself has already been sent.
        if (block == nullptr) return false;
        return (direction ? vh_ReadPTZSpeedInfo(nullptr, block) : vh_ReadPTZSpeedInfo(block, nullptr)) == 1;
    });
}

int32_t kxc_HttpCommand::VH_GetPTZSpeedInfo(KXC_CameraServerInfo& server, int32_t camera, SpeedBlock* a,
                                            SpeedBlock* b) {
    const int32_t cls = GetServerClass(server);
    if (cls >= 6 && cls <= 8) {
        vh_CloseRequest();
        return 0;
    }
    const ExchangeTexts texts{"VH_GetPTZSpeedInfo", "VH_GetPTZSpeedInfo(): Open Request for Get PTZ Speed Info Error",
                              "VH_GetPTZSpeedInfo(): Add Request Headers for Get PTZ Speed Info Headers Error",
                              "VH_GetPTZSpeedInfo(): Send Request for Get PTZ Speed Info Headers Error",
                              "VH_GetPTZSpeedInfo: Camera PTZ Speed Read Error", true};
    // Either block may be null if the caller doesn't want it, but not both: the reader then
    // returns 0 and the whole exchange counts as failed.
    return command_exchange(server, cls, builder_.MakeReqMsgGetPTZSpeedInfo(build_context(cls), camera), texts,
                            [&] { return vh_ReadPTZSpeedInfo(a, b) == 1; });
}

// Block A is written line by line, while block B is gathered in a copy because its first three
// values decide whether it may be stored at all. Returns 1 even if no key was found.
int32_t kxc_HttpCommand::vh_ReadPTZSpeedInfo(SpeedBlock* a, SpeedBlock* b) {
    if (!request_ || (a == nullptr && b == nullptr)) return 0;
    SpeedBlock work{};
    // Starting from the caller's values means that a key missing from the reply keeps its old
    // value when the copy is written back.
    if (b != nullptr) work = *b;
    std::u16string line, value;
    while (vh_ReadRawLine(line)) {
        bool done = false;
        for (size_t i = 0; i < std::size(kSpeedKeysA) && !done; ++i) {
            if (!vh_MatchKey(line, kSpeedKeysA[i], value)) continue;
            // The line counts as handled even without a block A, so it is not compared with the
            // remaining keys.
            if (a != nullptr) (*a)[i] = kxc_text::atoi(std::u16string_view(value));
            done = true;
        }
        for (size_t i = 0; i < std::size(kSpeedKeysB) && !done; ++i) {
            if (!vh_MatchKey(line, kSpeedKeysB[i], value)) continue;
            if (b != nullptr) work[i] = kxc_text::atoi(std::u16string_view(value));
            done = true;
        }
    }
    if (b != nullptr) {
        // An answer of 1, 1, 0 is a marker, not speeds. A block starting 500, 400, 3 stays as it
        // was; one starting 0, 0, 0 gets 8152, 6189, 7. In both cases the later slots keep their
        // old values, even if the reply carried limits.
        if (work[0] == 1 && work[1] == 1 && work[2] == 0) {
            // The camera's "keep your own" answer: an unset block gets the defaults.
            if ((*b)[0] == 0 && (*b)[1] == 0 && (*b)[2] == 0) {
                (*b)[0] = 8152;
                (*b)[1] = 6189;
                (*b)[2] = 7;
            }
        } else {
            *b = work;
        }
    }
    return 1;
}

// ---- positions ------------------------------------------------------------------------------

int32_t kxc_HttpCommand::GetCameraPTZPositions(KXC_CameraServerInfo& server, int32_t& camera, int32_t& pan,
                                               int32_t& tilt, int32_t& zoom, uint8_t& backlight) {
    const int32_t cls = GetServerClass(server);
    ExchangeTexts texts{"GetCameraPTZPositions",
                        "GetCameraPTZPositions(): Open Request for Get Camera PTZ Positions Error",
                        "GetCameraPTZPositions(): Add Request Headers for Get Camera PTZ Positions Headers Error",
                        "GetCameraPTZPositions(): Send Request for Get Camera PTZ Positions Headers Error",
                        "GetCameraPTZPositions: Camera PTZ Positions Read Error"};
    // For classes 1 to 5 a 210 or 401 status returns 1 without reading a body, so a result of 1
    // does not prove that the outputs were refreshed.
    texts.moonfield_success = cls >= 1 && cls <= 5;
    return command_exchange(server, cls, builder_.MakeReqMsgGetPTZPos(build_context(cls), camera), texts, [&] {
        // Class 5 replies yield only the camera number and the backlight here; pan, tilt and zoom
        // keep the caller's values.
        if (cls == 5) return vh_ReadPTZCameraIdAndBacklight(camera, backlight) == 1;
        return vh_ReadCameraPTZPositions(camera, pan, tilt, zoom, backlight) == 1;
    });
}

int32_t kxc_HttpCommand::vh_ReadCameraPTZPositions(int32_t& camera, int32_t& pan, int32_t& tilt, int32_t& zoom,
                                                   uint8_t& backlight) {
    if (!request_) return 0;
    const int32_t cls = request_class();
    std::u16string line, value;
    // The builder parses these classes' lines. Camera and backlight are left alone, and lines that
    // give no position are ignored rather than treated as errors.
    if (cls == 6 || cls == 7) {
        while (vh_ReadRawLine(line)) (void)builder_.ReadPTZPos(line, pan, tilt, zoom);
        return 1;
    }
    // Succeeds without reading anything, so all outputs keep their values.
    if (cls == 8) return 1;
    int32_t id = 0;
    while (vh_ReadRawLine(line)) {
        if (vh_MatchKey(line, u"camera_id=", value)) id = kxc_text::atoi(std::u16string_view(value));
        else if (vh_MatchKey(line, u"pan_current_value=", value)) pan = kxc_text::atoi(std::u16string_view(value));
        else if (vh_MatchKey(line, u"tilt_current_value=", value)) tilt = kxc_text::atoi(std::u16string_view(value));
        else if (vh_MatchKey(line, u"zoom_current_value=", value)) zoom = kxc_text::atoi(std::u16string_view(value));
        else if (vh_MatchKey(line, u"back_light=", value)) backlight = iequals(without_cr(value), u"ON") ? 1 : 0;
    }
    // A reply without a positive camera_id fails the read and leaves camera unchanged. Pan, tilt,
    // zoom and backlight are written as their lines arrive, so they may have changed even when
    // this returns 0.
    if (id <= 0) return 0;
    camera = id;
    return 1;
}

// Outputs are changed only by lines that are present, so the caller should set them beforehand. A
// reply with none of the keys still returns 1.
int32_t kxc_HttpCommand::vh_ReadPTZSettings(int32_t& pan, int32_t& tilt, int32_t& zoom, uint8_t& backlight,
                                            int32_t& focus_mode, int32_t& focus_value) {
    if (!request_) return 0;
    const int32_t cls = request_class();
    if (cls == 6 || cls == 7) return 0;
    // Names are compared with exact case, unlike the backlight's "ON". An unknown name leaves
    // focus_mode as it was.
    static constexpr std::pair<std::u16string_view, int32_t> kFocus[] = {
        {u"auto", 0}, {u"manual", 1}, {u"dome", 2}, {u"far_fix", 3}};
    std::u16string line, value;
    while (vh_ReadRawLine(line)) {
        if (vh_MatchKey(line, u"pan=", value)) pan = kxc_text::atoi(std::u16string_view(value));
        else if (vh_MatchKey(line, u"tilt=", value)) tilt = kxc_text::atoi(std::u16string_view(value));
        else if (vh_MatchKey(line, u"zoom=", value)) zoom = kxc_text::atoi(std::u16string_view(value));
        else if (vh_MatchKey(line, u"back_light=", value)) backlight = iequals(without_cr(value), u"ON") ? 1 : 0;
        else if (vh_MatchKey(line, u"focus_mode=", value)) {
            for (const auto& [name, mode] : kFocus)
                if (without_cr(value) == name) focus_mode = mode;
        } else if (vh_MatchKey(line, u"focus_value=", value)) {
            focus_value = kxc_text::atoi(std::u16string_view(value));
        }
    }
    return 1;
}
