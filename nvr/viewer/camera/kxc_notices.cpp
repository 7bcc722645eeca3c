// Camera notices, the command half: the older protocol's long poll and its
// readers; hand-overs to the camera control window go through its seam.
#include <atomic>
#include <cstdio>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/camera/kxc_timing.h"

using kxc_text::narrow;

namespace {

// Not owned. The atomic covers the pointer alone, so an installed window must stay alive while a
// notice thread may still be calling it.
std::atomic<KXC_ControlWindowIF*> g_window{nullptr};

// With equal sizes, a prefix match covers the whole string.
bool iequals(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && kxc_text::istarts_with(a, b);
}

// VH_GetNotice reports this exception code through its timed_out argument instead of logging it as
// an error.
constexpr uint32_t kTimeoutError = 12002;

}  // namespace

void KXC_SetControlWindow(KXC_ControlWindowIF* window) { g_window.store(window); }
KXC_ControlWindowIF* KXC_GetControlWindow() { return g_window.load(); }

// A target of 0 means no camera and matches nothing, even a record whose id is 0. The host is
// compared too, since cameras of two servers can share an id.
bool KXC_WindowShowsCamera(const KXC_ControlWindowSnapshot& s, const KXC_CameraInfo& camera) {
    return s.shown && s.target_camera != 0 && s.target_camera == camera.camera_id &&
           iequals(s.target_host, camera.connection_address);
}

// Scans the raw response headers line by line and takes the first match. Returns 0 and leaves the
// number untouched when there is none.
int32_t kxc_HttpCommand::vh_ReadNoticeNumber(int32_t& notice) {
    if (!request_) return 0;
    const int32_t cls = request_class();
    if (cls == 6 || cls == 7) return 0;
    static constexpr std::string_view kName = "Moonfield-Notice";
    const std::string headers = request_->raw_headers();
    for (size_t pos = 0; pos < headers.size();) {
        size_t end = headers.find("\r\n", pos);
        // A last line without a line end is still examined; the position then passes the end and
        // stops the loop.
        if (end == std::string::npos) end = headers.size();
        const std::string_view line(headers.data() + pos, end - pos);
        pos = end + 2;
        // The name has 16 characters and the separator 2, so "Moonfield-Notice: 43" is read from
        // offset 18 and gives 43. A line with nothing after the separator is skipped.
        if (line.size() > kName.size() + 2 && kxc_text::istarts_with(line, kName)) {
            notice = kxc_text::atoi(line.substr(kName.size() + 2));
            return 1;
        }
    }
    return 0;
}

// Reads the body to its end, so the last camera_id line wins. It returns 1 even when no such line
// came, leaving the caller's value as it was.
int32_t kxc_HttpCommand::vh_ReadSelectedCamera(int32_t& selected) {
    if (!request_) return 0;
    const int32_t cls = request_class();
    if (cls >= 6 && cls <= 8) return 0;
    std::u16string line, value;
    while (vh_ReadRawLine(line))
        if (vh_MatchKey(line, u"camera_id=", value)) selected = kxc_text::atoi(std::u16string_view(value));
    return 1;
}

// Runs one long poll. 1 means the notice is valid; on 0 it may already have been overwritten,
// because a later step can fail after the number was read. The timeout flag is only ever set here,
// so the caller must clear it beforehand.
int32_t kxc_HttpCommand::VH_GetNotice(int32_t& notice, KXC_CameraServerInfo& server, int32_t& timed_out,
                                      std::mutex& thread_mutex, platform::thread::Event& kill) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    // Held until return, through the whole long poll or the pause below.
    std::lock_guard exchange(exchange_lock_);
    {
        std::scoped_lock lock(server.lock);
        int32_t n = server.selected_camera;
        KXC_CameraInfo* info = KXC_FindCameraInfo(server, n);
        (info != nullptr ? *info : server.cameras[0]).head_class = cls;
    }
    // These classes send no request here: the call succeeds with notice 0, or for class 6 with a
    // control change noted in the first camera record.
    if (cls >= 6 && cls <= 8) {
        notice = 0;
        if (cls == 6) {
            std::scoped_lock lock(server.lock);
            uint8_t& pending = server.cameras[0].control_change_pending;
            // Clearing the flag reports each change once: pending with control right 1 gives 31,
            // with 0 gives 32. Any other right leaves it pending for a later call.
            if (pending != 0 && server.control_right == 1) notice = 31, pending = 0;
            else if (pending != 0 && server.control_right == 0) notice = 32, pending = 0;
        }
        KXC_CopyServerInfo(server, server_);
        vh_CloseRequest();
        // Without this pause a caller polling in a loop would spin, as nothing above waits for the
        // server.
        kxc_Sleep(kxc_Wait::NoticePollPause);
        return 1;
    }
    int32_t result = 0;
    std::u16string message;
    try {
        const std::u16string url = builder_.MakeReqMsgGetNotice(build_context(cls));
        if (!vh_OpenRequest(&server, url)) {
            vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, "vh_OpenRequest() did not complete.", "");
            // Thrown without text because the failure is already logged; the handler below logs
            // only non-empty messages.
            throw kxc_UserException{};
        }
        try {
            add_exchange_headers(cls, "");
        } catch (const kxc_UserException&) {
            vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, "vh_AddRequestHeaders() did not complete.", "");
            throw;
        }
        if (!vh_SendRequest()) {
            vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, "vh_SendRequest() did not complete.", "");
            throw kxc_UserException{};
        }
        if (!vh_IsStatusOK(message)) {
            int32_t n = -1;
            // The size check keeps substr within range: "Moonfield-Status: 404" yields 404 from
            // offset 18. Other texts leave -1, which ends in result 0.
            if (kxc_text::istarts_with(std::u16string_view(message), u"Moonfield-Status") && message.size() >= 18)
                n = kxc_text::atoi(std::u16string_view(message).substr(18));
            // No event within the server's wait counts as success, with 404 itself as the notice.
            if (n == 404) {
                log_warn("kxc_HttpCommand: GetNotice(): Operation timeout - no event\n");
                notice = 404;
                result = 1;
            } else if (n == 500 || n == 501) {
                log_warn("kxc_HttpCommand: GetNotice(): %s\n", narrow(message).c_str());
                notice = 23;
                result = 1;
            }
            vh_CloseRequest();
            return result;
        }
        if (cls == 5 || vh_ReadNoticeNumber(notice) != 1) throw kxc_UserException{"Pelorin event number is missing"};
        if (notice == 41 || notice == 42) {
            int32_t n = 0;
            bool found = false;
            KXC_CameraInfo values;
            {
                std::scoped_lock lock(server.lock);
                n = server.selected_camera;
                // The record is copied so that the lock is not held while the body is read. If the
                // selected camera has no record, the body stays unread and the notice is still
                // delivered.
                if (KXC_CameraInfo* info = KXC_FindCameraInfo(server, n)) values = *info, found = true;
            }
            if (found) {
                if (vh_ReadPTZSettings(values.pan, values.tilt, values.zoom, values.backlight, values.focus_mode,
                                       values.focus_value) == 0)
                    throw kxc_UserException{"Pelorin PTZ settings are missing"};
                {
                    std::scoped_lock lock(server.lock);
                    int32_t again = n;
                    // Looked up afresh because the lock was released during the read; if the
                    // record is gone, the values are dropped. Copying just these six fields
                    // preserves other changes made meanwhile.
                    if (KXC_CameraInfo* info = KXC_FindCameraInfo(server, again)) {
                        info->pan = values.pan;
                        info->tilt = values.tilt;
                        info->zoom = values.zoom;
                        info->backlight = values.backlight;
                        info->focus_mode = values.focus_mode;
                        info->focus_value = values.focus_value;
                    }
                }
                KXC_ControlWindowIF* window = KXC_GetControlWindow();
                // The window is called without the server lock, and the kill is polled last so
                // that a session already ending does not touch it.
                if (window != nullptr && KXC_WindowShowsCamera(window->Snapshot(), values) &&
                    !vh_PollEvent(thread_mutex, kill))
                    window->SetFocusMode(values.focus_mode);
            }
        } else if (notice == 43) {
            int32_t selected = 0;
            if (vh_ReadSelectedCamera(selected) != 1) throw kxc_UserException{"Pelorin Camera selection missing"};
            std::scoped_lock lock(server.lock);
            // A body without a camera_id line stores 0 here.
            server.selected_camera = selected;
        } else if (notice == 52) {
            int32_t inputs = 0, outputs = 0;
            std::array<uint8_t, 2> in{};
            std::array<uint8_t, 3> out{};
            {
                std::scoped_lock lock(server.lock);
                inputs = server.input_count, outputs = server.output_count;
                in = server.input_states, out = server.output_states;
            }
            // Works on copies outside the lock; the states are stored only after a successful
            // read, so a failed one leaves the record unchanged.
            if (vh_ReadExternalIO(inputs, in, outputs, out, false, false) != 1)
                throw kxc_UserException{"Pelorin Camera selection missing"};
            std::scoped_lock lock(server.lock);
            server.input_states = in;
            server.output_states = out;
        }
        log_detail("kxc_HttpCommand::VH_GetNotice() - got KX event = %d\n", int(notice));
        // Numbers without a branch above are passed on as read.
        result = 1;
    } catch (const kxc_UserException& e) {
        if (!e.message.empty()) {
            char buf[512];
            std::snprintf(buf, sizeof buf, "error : %s\n", e.message.c_str());
            vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, buf, "");
        }
    } catch (const kxc_InternetException& e) {
        if (e.code == kTimeoutError)
            timed_out = 1;
        else
            vh_LogError("kxc_HttpCommand", "VH_GetNotice", "CInternetException", "", e.text);
    }
    // Handled exceptions arrive here too; a request left open would make the next call return 0 at
    // its entry check.
    vh_CloseRequest();
    return result;
}
