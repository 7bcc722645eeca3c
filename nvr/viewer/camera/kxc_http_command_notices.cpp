// Camera notices, the command half: the older protocol's long poll and its
// readers; hand-overs to the camera control window go through its seam.
//
// The long poll VH_GetNotice reads the notice number header, the selected camera, position and IO
// bodies. The 2008 stream: when the camera ends it, VH_GetNotice2008 closes, pauses 100 ms
// (killable) and reopens it; a reopening refused other than by a time-out gives notice 23.
#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <cstdio>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "platform/text/utf.h"

using kxc_text::narrow;
using kxc_text::iequals;

namespace {

// What the session threads hold of the window: every call goes through under
// a shared lock, and Cut waits for the calls in flight, then drops the window.
class WindowLink final : public KXC_ControlWindowIF {
  public:
    // The link does not own the window. Whoever installed the window must call
    // KXC_RemoveControlWindow, or install another, before destroying it.
    explicit WindowLink(KXC_ControlWindowIF* window) : window_(window) {}
    // Reads window_ without mutex_. The callers hold g_window_mutex and ask the link that is
    // installed, while Cut runs on a link already taken out of g_window, so the read does not meet
    // that write.
    const KXC_ControlWindowIF* window() const { return window_; }  // identity only
    // The exclusive lock is granted once the shared holders are gone, so after Cut returns no call
    // through this link is still inside the window. A window method must not cause its own link to
    // be cut from within a forwarded call: the thread would wait for its own shared lock.
    void Cut() {
        std::unique_lock lock(mutex_);
        window_ = nullptr;
    }
    // After Cut the caller gets a default-made snapshot, so holders of an old link need no test of
    // their own.
    KXC_ControlWindowSnapshot Snapshot() const override {
        std::shared_lock lock(mutex_);
        return window_ != nullptr ? window_->Snapshot() : KXC_ControlWindowSnapshot{};
    }
    void UpdateOutputControls(int32_t enable, bool right_held) override {
        Call([&](KXC_ControlWindowIF& w) { w.UpdateOutputControls(enable, right_held); });
    }
    void SetFocusMode(int32_t mode) override {
        Call([&](KXC_ControlWindowIF& w) { w.SetFocusMode(mode); });
    }
    void HandExposure(const KXC_ExposureValues& values) override {
        Call([&](KXC_ControlWindowIF& w) { w.HandExposure(values); });
    }
    void HandPhotometry(int32_t photometry) override {
        Call([&](KXC_ControlWindowIF& w) { w.HandPhotometry(photometry); });
    }
    void HandShade(const KXC_ShadeValues& values) override {
        Call([&](KXC_ControlWindowIF& w) { w.HandShade(values); });
    }
    void HandWhiteBalance(const KXC_WhiteBalanceValues& values) override {
        Call([&](KXC_ControlWindowIF& w) { w.HandWhiteBalance(values); });
    }
    void PostPolled() override {
        Call([](KXC_ControlWindowIF& w) { w.PostPolled(); });
    }
    void PostNightMode(int32_t mode) override {
        Call([&](KXC_ControlWindowIF& w) { w.PostNightMode(mode); });
    }
    void PostDirectionSpeeds(const std::array<int32_t, 10>& speeds) override {
        Call([&](KXC_ControlWindowIF& w) { w.PostDirectionSpeeds(speeds); });
    }
    void PostExposureInfo(const KXC_CameraInfoEx& info) override {
        Call([&](KXC_ControlWindowIF& w) { w.PostExposureInfo(info); });
    }

  private:
    // The lock is held for the whole call, not just for the null test; otherwise the window could
    // be destroyed between the test and the call. Being shared, it lets several session threads
    // into the window at the same time.
    template <class F>
    void Call(F&& f) {
        std::shared_lock lock(mutex_);
        if (window_ != nullptr) f(*window_);
    }
    // Mutable because Snapshot is const and still has to lock.
    mutable std::shared_mutex mutex_;
    KXC_ControlWindowIF* window_;
};

// Protects which link is installed, not the calls through it; those are covered by the mutex
// inside the link.
std::mutex g_window_mutex;
std::shared_ptr<WindowLink> g_window;  // guarded by g_window_mutex


// Compared with the code of a kxc_InternetException. This one code sets timed_out for the caller,
// while other codes go to the error log.
constexpr uint32_t kTimeoutError = 12002;

}  // namespace

// Puts a new link in place, or none for null, and then cuts the old one. Installing the same
// window again changes nothing, so links already handed out stay in use.
void KXC_SetControlWindow(KXC_ControlWindowIF* window) {
    std::shared_ptr<WindowLink> before;
    {
        std::lock_guard lock(g_window_mutex);
        if (g_window && g_window->window() == window) return;  // installed already
        before = std::exchange(g_window, window != nullptr ? std::make_shared<WindowLink>(window) : nullptr);
    }
    // Cut waits for calls in flight, so it runs after g_window_mutex has been released. With the
    // mutex still held, a window call that itself asks for the control window would block, and
    // both threads would wait for each other.
    if (before) before->Cut();
}

// Does nothing unless this very window is the installed one, so a window that goes away late
// cannot remove its successor. When it does remove the link, it returns after the last call into
// the window has ended.
void KXC_RemoveControlWindow(const KXC_ControlWindowIF* window) {
    std::shared_ptr<WindowLink> before;
    {
        std::lock_guard lock(g_window_mutex);
        if (!g_window || g_window->window() != window) return;
        before = std::exchange(g_window, nullptr);
    }
    before->Cut();
}

// Hands out the link, not the window itself. The caller may keep it beyond the window's removal,
// since calls through a cut link do nothing. Null is returned when no window is installed.
std::shared_ptr<KXC_ControlWindowIF> KXC_GetControlWindow() {
    std::lock_guard lock(g_window_mutex);
    return g_window;
}

bool KXC_IsControlWindow(const KXC_ControlWindowIF* window) {
    std::lock_guard lock(g_window_mutex);
    return g_window && g_window->window() == window;
}

// Camera number and host must both agree, because two servers can each have a camera with the same
// number. A target of 0 matches no camera.
bool KXC_WindowShowsCamera(const KXC_ControlWindowSnapshot& s, const KXC_CameraInfo& camera) {
    return s.shown && s.target_camera != 0 && s.target_camera == camera.camera_id &&
           iequals(s.target_host, camera.connection_address);
}

// Takes the number from the raw response headers, before the body is read. The header name has 16
// characters and the value starts 2 further on, past the colon and space, so a line needs at least
// 19 characters to count.
int32_t kxc_HttpCommand::vh_ReadNoticeNumber(int32_t& notice) {
    if (!request_) return 0;
    const int32_t cls = request_class();
    if (cls == 6 || cls == 7) return 0;
    static constexpr std::string_view kName = "Moonfield-Notice";
    const std::string headers = request_->raw_headers();
    for (size_t pos = 0; pos < headers.size();) {
        size_t end = headers.find("\r\n", pos);
        if (end == std::string::npos) end = headers.size();
        const std::string_view line(headers.data() + pos, end - pos);
        // Steps over the line break. After a last line without one, pos lands beyond the end of
        // the text, which ends the loop.
        pos = end + 2;
        if (line.size() > kName.size() + 2 && kxc_text::istarts_with(line, kName)) {
            notice = kxc_text::atoi(line.substr(kName.size() + 2));
            return 1;
        }
    }
    return 0;
}

// Returns 1 when the body has been read, whether or not it held a camera_id line. selected is
// written when such a line is found, so the caller has to give it a starting value.
int32_t kxc_HttpCommand::vh_ReadSelectedCamera(int32_t& selected) {
    if (!request_) return 0;
    const int32_t cls = request_class();
    if (cls >= 6 && cls <= 8) return 0;
    std::u16string line, value;
    while (vh_ReadRawLine(line))
        if (vh_MatchKey(line, u"camera_id=", value)) selected = kxc_text::atoi(std::u16string_view(value));
    return 1;
}

// Makes one round of the older long poll: request, notice number from the headers, then the body
// that belongs to that number. It returns 1 with notice set, also for the no-event and
// end-of-service answers. A return of 0 means no usable answer, with timed_out set to 1 if the
// wait ran out.
int32_t kxc_HttpCommand::VH_GetNotice(int32_t& notice, KXC_CameraServerInfo& server, int32_t& timed_out,
                                      std::mutex& thread_mutex, platform::thread::Event& kill) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    std::lock_guard exchange(exchange_lock_);
    {
        std::scoped_lock lock(server.lock);
        int32_t n = server.selected_camera;
        // The class just determined is stored with the selected camera, or with the first record
        // if the selection has none.
        KXC_CameraInfo* info = KXC_FindCameraInfo(server, n);
        (info != nullptr ? *info : server.cameras[0]).head_class = cls;
    }
    // These classes send no notice request. For class 6 a pending change of the control right is
    // reported instead: 31 when control_right is 1, 32 when it is 0. The pending mark is cleared
    // together with the report, so a change is reported once; with another control_right it stays
    // pending.
    if (cls >= 6 && cls <= 8) {
        notice = 0;
        if (cls == 6) {
            std::scoped_lock lock(server.lock);
            uint8_t& pending = server.cameras[0].control_change_pending;
            if (pending != 0 && server.control_right == 1) notice = 31, pending = 0;
            else if (pending != 0 && server.control_right == 0) notice = 32, pending = 0;
        }
        KXC_CopyServerInfo(server, server_);
        vh_CloseRequest();
        // The pause takes the place of the wait a long poll would have. Without it, a caller that
        // polls in a loop would run round at full speed.
        kxc_Sleep(kxc_Wait::NoticePollPause);
        return 1;
    }
    int32_t result = 0;
    std::u16string message;
    try {
        const std::u16string url = builder_.MakeReqMsgGetNotice(build_context(cls));
        if (!vh_OpenRequest(&server, url)) {
            vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, "vh_OpenRequest() did not complete.", "");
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
            // The status line is a 16-character name, then a colon and a space, so the number
            // begins at index 18. A line of another form leaves n at -1, which matches no case
            // below and gives a result of 0.
            if (kxc_text::istarts_with(std::u16string_view(message), u"Moonfield-Status") && message.size() >= 18)
                n = kxc_text::atoi(std::u16string_view(message).substr(18));
            // Here 404 is the normal end of a long poll in which nothing happened, so it counts as
            // success and the caller can simply ask again.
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
        // The number must come from the headers before a body can be read, as it decides which
        // reader gets the body. Class 5 is turned away here because its notices are read by
        // VH_GetNotice2008.
        if (cls == 5 || vh_ReadNoticeNumber(notice) != 1) throw kxc_UserException{"Pelorin event number is missing"};
        if (notice == 41 || notice == 42) {
            int32_t n = 0;
            bool found = false;
            // The settings are read into a copy, so that server.lock is not held while the body
            // comes in from the network.
            KXC_CameraInfo values;
            {
                std::scoped_lock lock(server.lock);
                n = server.selected_camera;
                if (KXC_CameraInfo* info = KXC_FindCameraInfo(server, n)) values = *info, found = true;
            }
            if (found) {
                if (vh_ReadPTZSettings(values.pan, values.tilt, values.zoom, values.backlight, values.focus_mode,
                                       values.focus_value) == 0)
                    throw kxc_UserException{"Pelorin PTZ settings are missing"};
                {
                    std::scoped_lock lock(server.lock);
                    int32_t again = n;
                    // Looks for the same camera number again, as the lock was released meanwhile.
                    // Just the six values read are written back, so changes to other fields of the
                    // record are kept.
                    if (KXC_CameraInfo* info = KXC_FindCameraInfo(server, again)) {
                        info->pan = values.pan;
                        info->tilt = values.tilt;
                        info->zoom = values.zoom;
                        info->backlight = values.backlight;
                        info->focus_mode = values.focus_mode;
                        info->focus_value = values.focus_value;
                    }
                }
                const std::shared_ptr<KXC_ControlWindowIF> window = KXC_GetControlWindow();
                // The window is told when it shows this very camera and the thread is not being
                // stopped. server.lock is already released here, so the window can take it without
                // blocking on this thread.
                if (window != nullptr && KXC_WindowShowsCamera(window->Snapshot(), values) &&
                    !vh_PollEvent(thread_mutex, kill))
                    window->SetFocusMode(values.focus_mode);
            }
        } else if (notice == 43) {
            int32_t selected = 0;
            if (vh_ReadSelectedCamera(selected) != 1) throw kxc_UserException{"Pelorin Camera selection missing"};
            std::scoped_lock lock(server.lock);
            server.selected_camera = selected;
        } else if (notice == 52) {
            int32_t inputs = 0, outputs = 0;
            std::array<uint8_t, 2> in{};
            std::array<uint8_t, 3> out{};
            {
                // The notice may list just the inputs and outputs that changed. The reader leaves
                // the others alone, so it has to start from the record's present states; starting
                // from zeros would switch off those not listed.
                std::scoped_lock lock(server.lock);
                inputs = server.input_count, outputs = server.output_count;
                in = server.input_states, out = server.output_states;
            }
            if (vh_ReadExternalIO(inputs, in, outputs, out, false, false) != 1)
                throw kxc_UserException{"Pelorin Camera selection missing"};
            std::scoped_lock lock(server.lock);
            server.input_states = in;
            server.output_states = out;
        }
        log_detail("kxc_HttpCommand::VH_GetNotice() - got KX event = %d\n", int(notice));
        result = 1;
    } catch (const kxc_UserException& e) {
        // An empty message marks a failure that was logged where it happened, so it is not logged
        // a second time.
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
    vh_CloseRequest();
    return result;
}

// ---- the 2008 notice stream ------------------------------------------------------------------

namespace {

// Bounds on what one state-block value may make us keep.
constexpr size_t kShutterListChars = 511;
// The shutter list is filled by index up to this bound, so shutter_list must have at least 50
// entries.
constexpr size_t kShutterListValues = 50;
constexpr size_t kVideoListChars = 255;

// Cuts the value at its first carriage return. The result is a view into the caller's text, not a
// copy.
std::u16string_view trimmed_value(std::u16string_view v) {
    const size_t cr = v.find(u'\r');
    return cr == std::u16string_view::npos ? v : v.substr(0, cr);
}

// Builds a key for a number and one of the two separators: the form c.%d%c= with 1 and a colon
// gives c.1:= as text. The form must take one integer and one character, in that order.
std::u16string key_of(const char* form, int32_t n, char separator) {
    char buf[64];
    std::snprintf(buf, sizeof buf, form, int(n), separator);
    return kxc_text::ascii(buf);
}

// The separator and the equals sign are part of the key, so the key for focus does not match a
// line for focus.value, and the order of the tests in the reader does not matter for such pairs.
// value points into the line and ends with the next read.
bool match(std::u16string_view line, const std::u16string& key, std::u16string_view& value) {
    if (!line.starts_with(key)) return false;
    value = trimmed_value(line.substr(key.size()));
    return true;
}

// Leaves out unchanged when the word is not in the table, so an unknown word keeps the field's old
// number.
template <size_t N>
bool word_value(std::u16string_view v, const std::pair<std::u16string_view, int32_t> (&table)[N], int32_t& out) {
    for (const auto& [word, number] : table)
        if (iequals(v, word)) {
            out = number;
            return true;
        }
    return false;
}

bool brightness_levels_model(std::u16string_view model) {
    return model.starts_with(u"TQ004") || model.starts_with(u"KX-R9") || model.starts_with(u"KX-R6");
}

}  // namespace

// Reads one block of the stream and puts its values straight into the server record, with the kind
// of change left in notice. It returns 0 without an open request of class 5. A block with nothing
// known in it still returns 1 and leaves notice as the caller set it. Either control pointer may
// be null; where given, its target is cleared first.
int32_t kxc_HttpCommand::vh_ReadStateBlock2008(int32_t& notice, KXC_CameraServerInfo& server, int32_t& view_update,
                                               int32_t* control_notice, uint32_t* control_notices_seen) {
    if (control_notice != nullptr) *control_notice = 0;
    if (control_notices_seen != nullptr) *control_notices_seen = 0;
    if (!request_ || request_class() != 5) return 0;
    // Until a Content-Length line comes, the length is the largest possible value and reading goes
    // on to the end of the stream. That line sets the length and restarts the count at 0: with a
    // length of 120, reading stops once the lines after it add up to 120 or more.
    int64_t block_length = INT64_MAX, count = 0;
    bool changed = false, limits = false;
    view_update = 0;
    std::u16string model;
    // An index and not a pointer, because the lock is released between lines. At -1 the selected
    // camera has no record, and the camera values are passed over while selection, outputs, names,
    // control and video list are still read.
    int32_t record = -1;  // index of the selected camera's record at the start
    {
        std::scoped_lock lock(server.lock);
        model = server.server_model;
        int32_t n = server.selected_camera;
        if (KXC_CameraInfo* info = KXC_FindCameraInfo(server, n)) record = int32_t(info - server.cameras.data());
    }
    std::u16string line;
    for (;;) {
        if (!request_ || !request_->is_open()) break;
        const int32_t got = vh_ReadRawLineCount(line);
        if (got <= 0) break;
        count += got;
        std::u16string_view l(line);
        if (l.starts_with(u"Content-Length:")) {
            block_length = kxc_text::atoi(l.substr(15));
            count = 0;
        }
        bool skip = false;
        // A key can come with either separator, for example c.1.pan:= or c.1.pan== in front of the
        // value, so a line is tried against both forms.
        for (const char sep : {':', '='}) {
            if (skip) break;
            // Taken anew for each try and released before the next line is read, so that other
            // threads are not kept from the record while this one waits for the network.
            std::scoped_lock lock(server.lock);
            std::u16string_view v;
            const int32_t sel = server.selected_camera;
            if (match(l, key_of("c.%d%c=", sel, sep), v)) {
                server.selected_camera = kxc_text::atoi(v);
                notice = 43;
            }
            if (record >= 0) {
                KXC_CameraInfo& c = server.cameras[size_t(record)];
                auto key = [&](const char* tail) {
                    return key_of((std::string("c.%d.") + tail + "%c=").c_str(), sel, sep);
                };
                static constexpr const char* kLimitKeys[] = {
                    "zoom.min", "zoom.max", "zoom.limit.min", "zoom.limit.max", "pan.min",  "pan.max",
                    "pan.limit.min", "pan.limit.max", "tilt.min", "tilt.max", "tilt.limit.min", "tilt.limit.max"};
                // Limit lines are noted but their values are not stored. Such a line needs no
                // further tests, so both loops are left; the notice for it is set after the block
                // has ended.
                for (const char* k : kLimitKeys)
                    if (match(l, key(k), v)) {
                        limits = true;
                        skip = true;
                        break;
                    }
                if (skip) break;
                auto num = [&] { return kxc_text::atoi(v); };
                if (match(l, key("pan"), v)) c.pan = num(), changed = true;
                else if (match(l, key("tilt"), v)) c.tilt = num(), changed = true;
                else if (match(l, key("zoom"), v)) c.zoom = num(), changed = true;
                else if (match(l, key("ae.brightness"), v)) {
                    c.backlight = v == u"0" ? 1 : 0;
                    // On these models the brightness also gives a level: -6 is 1, -2 is 3, 0 is 4
                    // and 6 is 7. A number between the steps, such as 3, keeps the old level, and
                    // an empty value is kept from passing as 0.
                    if (brightness_levels_model(model)) {
                        static constexpr std::pair<int32_t, int32_t> kLevels[] = {{-6, 1}, {-4, 2}, {-2, 3}, {0, 4},
                                                                                   {2, 5},  {4, 6},  {6, 7}};
                        const int32_t b = num();
                        for (const auto& [value, level] : kLevels)
                            if (b == value && !v.empty()) c.brightness_level = level;
                    }
                    changed = true;
                } else if (match(l, key("focus"), v)) {
                    static constexpr std::pair<std::u16string_view, int32_t> kFocus[] = {
                        {u"auto", 0}, {u"manual", 1}, {u"dome", 2}, {u"infinity", 3}};
                    (void)word_value(v, kFocus, c.focus_mode);
                    changed = true;
                    view_update = 1;
                } else if (match(l, key("focus.value"), v)) {
                    c.focus_value = num(), changed = true;
                } else if (match(l, key("exp"), v)) {
                    // The values the camera chooses for itself are set to -1: all three for auto
                    // and flickerfree, iris and gain for tv, none for manual. Lines for iris,
                    // shutter or gain that come after this one can fill them in again, so the
                    // order of the lines counts.
                    if (iequals(v, u"auto") || iequals(v, u"flickerfree")) {
                        c.exposure_mode = iequals(v, u"auto") ? 0 : 1;
                        c.iris = c.shutter = c.gain = -1;
                    } else if (iequals(v, u"tv")) {
                        c.exposure_mode = 2;
                        c.iris = c.gain = -1;
                    } else if (iequals(v, u"manual")) {
                        c.exposure_mode = 3;
                    }
                    changed = true;
                    view_update = 1;
                } else if (match(l, key("me.iris"), v)) {
                    c.iris = num(), changed = true;
                } else if (match(l, key("me.shutter"), v) || match(l, key("ae.shutter"), v)) {
                    c.shutter = num(), changed = true;
                } else if (match(l, key("ae.shutter.list"), v)) {
                    // At most 511 characters and 50 values are kept.
                    const std::u16string_view list = v.substr(0, std::min(v.size(), kShutterListChars));
                    // Cleared first, so a shorter list leaves no entries of a longer one behind:
                    // 8,15,30 fills three entries and the rest stay 0.
                    c.shutter_list.fill(0);
                    size_t at = 0, n = 0;
                    // The test lets at equal the length, so the piece after a final comma is still
                    // an entry. After the last piece at is one past the length and the loop ends.
                    while (at <= list.size() && n < kShutterListValues) {
                        size_t comma = list.find(u',', at);
                        if (comma == std::u16string_view::npos) comma = list.size();
                        c.shutter_list[n++] = kxc_text::atoi(list.substr(at, comma - at));
                        at = comma + 1;
                    }
                } else if (match(l, key("me.gain"), v)) {
                    c.gain = num(), changed = true;
                } else if (match(l, key("ae.photometry"), v)) {
                    static constexpr std::pair<std::u16string_view, int32_t> kPhotometry[] = {
                        {u"center", 0}, {u"average", 1}, {u"spot", 2}};
                    (void)word_value(v, kPhotometry, c.photometry);
                    changed = true;
                } else if (match(l, key("wb"), v)) {
                    static constexpr std::pair<std::u16string_view, int32_t> kWb[] = {
                        {u"auto", 0},    {u"lock", 1},     {u"fluorescent_h", 2}, {u"fluorescent_l", 3},
                        {u"mercury", 4}, {u"sodium", 5},   {u"halogen", 6},       {u"one_shot", 7},
                        {u"manual", 8},  {u"fluorescent_w", 9}, {u"highspeed_adjust", 10}};
                    (void)word_value(v, kWb, c.white_balance);
                    changed = true;
                    view_update = 1;
                } else if (match(l, key("wb.value"), v)) {
                    // Gains of 0 and 0 are taken as not yet known. The first real pair then also
                    // refreshes the window, while later changes of the gains do not ask for that
                    // here.
                    const bool unset = c.red_gain == 0 && c.blue_gain == 0;
                    c.red_gain = kxc_text::atoi(v);
                    // The value is two numbers joined by a dash: 300-200 gives red 300 and blue
                    // 200. The search starts at the second character so that a minus sign in front
                    // is not taken for the dash. Without a dash blue becomes 0.
                    const size_t dash = v.find(u'-', v.empty() ? 0 : 1);
                    c.blue_gain = dash == std::u16string_view::npos ? 0 : kxc_text::atoi(v.substr(dash + 1));
                    changed = true;
                    if (unset) view_update = 1;
                } else if (match(l, key("shade"), v)) {
                    c.shade_on = iequals(v, u"on") ? 1 : 0, changed = true;
                } else if (match(l, key("shade.param"), v)) {
                    // A shade_value of -1 is left as it is, so a record marked this way takes no
                    // value from the stream.
                    if (c.shade_value != -1) c.shade_value = num();
                    changed = true;
                }
                if (changed) {
                    notice = sep == ':' ? 41 : 42;
                    if (sep == ':') view_update = 1;
                }
            }
            for (int32_t o = 1; o <= 3; ++o)
                if (match(l, key_of("o.%d%c=", o, sep), v)) {
                    server.output_states[size_t(o - 1)] = kxc_text::atoi(v) != 0 ? 1 : 0;
                    notice = 52;
                    break;
                }
            for (int32_t k = 1; k <= 4; ++k) {
                if (match(l, key_of("m.%d.name.asc%c=", k, sep), v)) {
                    server.camera_names1[size_t(k - 1)] = std::u16string(v);
                } else if (match(l, key_of("m.%d.name.utf8%c=", k, sep), v)) {
                    std::string bytes;
                    // The line holds one byte per character here. The bytes are put together again
                    // and decoded as UTF-8, and a name that is not valid UTF-8 is stored as an
                    // empty string.
                    for (char16_t ch : v) bytes.push_back(char(ch & 0xFF));
                    server.camera_names2[size_t(k - 1)] =
                        platform::text::utf8_to_utf16_strict(bytes).value_or(std::u16string());
                }
            }
            if (match(l, kxc_text::ascii(std::string("s.control") + sep + "="), v)) {
                // A refusal ("rejected", as the claim reply says it) is notice 34, never a granted right.
                const std::u16string_view word = v.substr(0, v.find_first_of(u"\r:"));
                notice = vh_ControlState(v) == 2 ? 33 : iequals(v, u"disabled") ? 32 : iequals(word, u"rejected") ? 34 : 31;
                // Kept apart from notice, which a later line of the same block may overwrite.
                // control_notice holds the last control state in the block, and the mask holds
                // each one that occurred: 31 sets bit 0 and 34 sets bit 3, so 32 followed by 31
                // gives 3.
                if (control_notice != nullptr) *control_notice = notice;
                if (control_notices_seen != nullptr) *control_notices_seen |= 1u << uint32_t(notice - 31);
            }
            if (match(l, kxc_text::ascii(std::string("v.list") + sep + "="), v)) {
                const size_t mp4 = v.find(u"mp4");
                if (mp4 != std::u16string_view::npos) {
                    // From mp4 on, the text is split at colons into up to four fields; those
                    // missing stay empty. The first size in the second field picks the class: in
                    // mp4:640x480,320x240:a:512 it is 640x480, which gives class 3, and the fourth
                    // field gives the parameter 512. Sizes not named below, or none, give class 2.
                    const std::u16string_view text = v.substr(mp4, std::min(v.size() - mp4, kVideoListChars));
                    std::u16string_view fields[4];
                    size_t at = 0;
                    for (size_t f = 0; f < 4 && at <= text.size(); ++f) {
                        size_t colon = text.find(u':', at);
                        if (colon == std::u16string_view::npos) colon = text.size();
                        fields[f] = text.substr(at, colon - at);
                        at = colon + 1;
                    }
                    server.mp4_offered = 1;
                    const std::u16string_view size = fields[1].substr(0, fields[1].find(u','));
                    server.mp4_size_class = iequals(size, u"160x120") || iequals(size, u"192x144")   ? 1
                                            : iequals(size, u"640x480") || iequals(size, u"768x576") ? 3
                                                                                                     : 2;
                    server.mp4_parameter = kxc_text::atoi(fields[3]);
                }
            }
        }
        // Tested after the line has been handled, so the line that completes the block still
        // counts. The request stays open for the next block.
        if (count >= block_length) break;
    }
    // Set last, so a limit line anywhere in the block takes precedence over the other notices. A
    // control change in the same block can still be seen through control_notice.
    if (limits) notice = 44;
    return 1;
}

// Opens the stream and, on success, leaves the request open for VH_GetNotice2008 to read from. It
// must be called with no request open. A time-out is reported through timed_out together with a
// return of 0; other failures are logged.
int32_t kxc_HttpCommand::VH_GetNotice2008_Open(KXC_CameraServerInfo& server, int32_t& timed_out) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    std::lock_guard exchange(exchange_lock_);
    // The stream's first block holds the camera's whole state as the camera takes this request.
    // An answer to our claim or release stored before the request goes out came from a camera
    // that had seen our request then: that block is no report from before it, and is believed
    // (otherwise a grant that followed a "waiting" answer would be dropped, and never sent again).
    std::optional<platform::clock::MonoTime> answered;
    {
        std::scoped_lock lock(server.lock);
        if (server.control_echo >= 0) answered = server.control_echo_until;
    }
    auto forget_answered_echo = [&] {
        std::scoped_lock lock(server.lock);
        // The time stamp tells whether the echo is still the one noted before the request went
        // out. If a new claim or release was stored meanwhile, the stamp differs and that newer
        // echo is kept.
        if (answered && server.control_echo >= 0 && server.control_echo_until == *answered)
            KXC_ForgetControlEcho(server);
    };
    try {
        const std::u16string url = builder_.MakeReqMsgGetNotice(build_context(cls));
        if (!vh_OpenRequest(&server, url)) {
            vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, "vh_OpenRequest() did not complete.", "");
            return 0;
        }
        add_exchange_headers(cls, "vh_AddRequestHeaders() did not complete.");
        if (!vh_SendRequest()) throw kxc_UserException{"vh_SendRequest() did not complete."};
        std::u16string message;
        if (!vh_IsStatusOK(message)) throw kxc_UserException{narrow(message)};
        forget_answered_echo();
        return 1;
    } catch (const kxc_UserException& e) {
        vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, e.message, "");
    } catch (const kxc_InternetException& e) {
        if (e.code == kTimeoutError)
            timed_out = 1;
        else
            vh_LogError("kxc_HttpCommand", "VH_GetNotice2008_Open", "CInternetException", "", e.text);
    }
    vh_CloseRequest();
    return 0;
}

// Reads one block from the stream opened by VH_GetNotice2008_Open, reopens the stream if it has
// ended, and passes changed values to the control window. A return of 0 can mean a failed read, a
// time-out or a request to stop. The block's values are already in the record by the time the
// window is considered.
int32_t kxc_HttpCommand::VH_GetNotice2008(int32_t& notice, KXC_CameraServerInfo& server, int32_t& timed_out,
                                          std::mutex& thread_mutex, platform::thread::Event& kill,
                                          int32_t* control_notice, uint32_t* control_notices_seen) {
    // Unlike the other commands, this one needs a request that is already open.
    if (!connection_ || !has_request()) return 0;
    (void)GetServerClass(server);
    // VH_GetNotice2008_Open takes the same lock on this thread when it is called further down, so
    // exchange_lock_ has to be a recursive mutex.
    std::lock_guard exchange(exchange_lock_);
    int32_t view = 0;
    try {
        if (vh_ReadStateBlock2008(notice, server, view, control_notice, control_notices_seen) == 0) {
            vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, "error : Pelorin event number is missing\n", "");
            return 0;
        }
    } catch (const kxc_UserException& e) {
        vh_LogError("kxc_HttpCommand", "VH_GetNotice", nullptr, "error : " + e.message + "\n", "");
        return 0;
    } catch (const kxc_InternetException& e) {
        if (e.code == kTimeoutError)
            timed_out = 1;
        else
            vh_LogError("kxc_HttpCommand", "VH_GetNotice2008_Open", "CInternetException", "", e.text);
        return 0;
    }
    // A camera that ends its info stream (at its time-out, say) would leave
    // only empty blocks: the stream is opened again after a short pause, and
    // a reopening refused for another reason than a time-out ends the notice
    // service (23), which ends the event thread.
    if (body_ended_ && rpos_ >= rbuf_.size()) {
        log_detail("kxc_HttpCommand::VH_GetNotice2008() - the info stream has ended; reopening\n");
        // The old request must be closed first, since the open call returns 0 at once while one
        // exists.
        vh_CloseRequest();
        if (kill.wait(kxc_WaitTime(kxc_Wait::InfoStreamReopen))) {
            // An event that resets itself is used up by this wait. It is set again so that the
            // thread's next look at it still sees the request to stop.
            if (kill.kind() == platform::thread::Event::Reset::kAuto) kill.set();
            return 0;
        }
        if (VH_GetNotice2008_Open(server, timed_out) != 1) {
            // After a time-out the caller gets 0 and can try again. Any other refusal replaces the
            // notice of the block just read with 23.
            if (timed_out != 0) return 0;
            notice = 23;
            return 1;
        }
    }
    const std::shared_ptr<KXC_ControlWindowIF> window = KXC_GetControlWindow();
    if (view == 0 || window == nullptr) return 1;
    KXC_CameraInfo camera;
    bool held = false;
    {
        // Camera and control right are copied together under the lock, and the window is called
        // after its release, so a window method that needs server.lock does not wait for this
        // thread.
        std::scoped_lock lock(server.lock);
        int32_t n = server.selected_camera;
        const KXC_CameraInfo* info = KXC_FindCameraInfo(server, n);
        camera = info != nullptr ? *info : server.cameras[0];
        held = server.control_right == 1;
    }
    if (!KXC_WindowShowsCamera(window->Snapshot(), camera)) return 1;
    // The stop event is looked at again between the hand-overs, so a thread told to stop does not
    // work through the whole series. The values not yet handed over are then dropped, and 0 tells
    // the caller to end.
    if (vh_PollEvent(thread_mutex, kill)) return 0;
    window->SetFocusMode(camera.focus_mode);
    if (vh_PollEvent(thread_mutex, kill)) return 0;
    window->HandExposure({camera.exposure_mode, camera.iris, camera.shutter, camera.gain});
    window->HandPhotometry(camera.photometry);
    if (vh_PollEvent(thread_mutex, kill)) return 0;
    window->HandShade({camera.shade_on, camera.shade_value});
    if (vh_PollEvent(thread_mutex, kill)) return 0;
    // The last value tells the window whether this viewer holds the control right, as it stood
    // when the camera was copied.
    window->HandWhiteBalance({camera.white_balance, camera.red_gain, camera.blue_gain, held});
    return 1;
}
