// The maker's camera servers: the HTTP camera interface of the classic and
// KX-R3 forms ("-qvhttp-01-"), the KX-R6 session protocol (video.cgi,
// control.cgi, info.cgi, claim.cgi, yield.cgi), notices and the control
// right, the setting protocol ("admin/-set-") and audio ("-qvaudio-01-").
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>

#include "platform/endian/endian.h"
#include "sim/panorama.h"
#include "sim/server_internal.h"
#include "sim/text.h"

namespace camsim {

namespace {

// Implements the maker's camera protocols on one shared camera state. handleMaker() routes by
// path; a handler checks the session and, for writes, the control right, then reads or changes
// profile_ and its companions under mutex_ and answers through send() or errorPage(). Changes that
// clients wait for queue notices, raise changeGen_ and signal changed_, which wakes long polls and
// info streams. Functions ending in Locked expect the caller to hold mutex_. Waits give up when
// stopping_ is set or dropGen_ moves on.
constexpr const char* kR3WhiteBalance[] = {
    "auto",    "lock",   "inside",          "outside",       "mercury",       "sodium",       "halogen",
    "oneshot", "manual", "highspeedadjust", "fluorescent_l", "fluorescent_h", "fluorescent_w"};
// Holds the same names as the list above with two fluorescent entries swapped. in_list() does not
// care about order, so both lists accept the same names.
constexpr const char* kR6WhiteBalance[] = {
    "auto",    "lock",   "inside",          "outside",       "mercury",       "sodium",       "halogen",
    "oneshot", "manual", "highspeedadjust", "fluorescent_h", "fluorescent_l", "fluorescent_w"};
constexpr const char* kFocusModes[] = {"auto", "manual", "dome", "far_fix"};
constexpr int kWaitTimeMs = 10000;  // "wait_time" reported while another client holds the right

// Takes the array by reference so that N is deduced. The comparison goes through std::string, so
// it matches the text and not the pointer.
template <size_t N>
bool in_list(const char* const (&list)[N], const std::string& name) {
    return std::find_if(std::begin(list), std::end(list), [&](const char* s) { return name == s; }) !=
           std::end(list);
}

const char* on_off_lower(bool on) {
    return on ? "on" : "off";
}

// White-balance names: the viewer spells two of them with an underscore;
// both are accepted and the camera's own spelling is kept.
std::string canonical_white_balance(const std::string& name) {
    if (name == "one_shot") return "oneshot";
    if (name == "highspeed_adjust") return "highspeedadjust";
    return name;
}

}  // namespace

// Checks a KX-R6 camera item written by control.cgi ("ae.brightness",
// "wb", ...) and gives the value to keep; false for unknown items or values.
bool r6_item_value(const std::string& name, const std::string& value, std::string& stored) {
    struct Item {
        const char* name;
        std::initializer_list<const char*> values;  // empty: a number
    };
    static const Item kItems[] = {
        {"ae.brightness", {"0", "2", "4", "6", "-2", "-4", "-6"}},
        {"exp", {"auto", "manual", "flickerfree", "tv"}},
        {"me.iris", {}},
        {"me.shutter", {}},
        {"me.gain", {}},
        {"ae.shutter", {}},
        {"shade", {"on", "off"}},
        {"shade.param", {}},
        {"ae.photometry", {"center", "average", "spot"}},
        {"dn.mode", {"auto", "manual"}},
    };
    int number = 0;
    // This item and "wb.value" have forms the table cannot express, so they are settled before the
    // table is searched.
    if (name == "wb") {
        // `stored` is filled before the check, here and below, so it means something only when the
        // function returns true.
        stored = canonical_white_balance(value);
        return in_list(kR6WhiteBalance, stored);
    }
    if (name == "wb.value") {
        // The search starts at index 1 so that a leading minus sign stays with the first number:
        // "-5-10" splits into "-5" and "10". A text whose only dash is the first character, as in
        // "-5", has no separator and is refused.
        size_t dash = value.find('-', 1);
        int red = 0, blue = 0;
        stored = value;
        return dash != std::string::npos && to_int(value.substr(0, dash), red) &&
               to_int(value.substr(dash + 1), blue);
    }
    for (const auto& item : kItems) {
        if (name != item.name) continue;
        stored = value;
        // An item without a list of values takes whatever to_int() can read, with no range check.
        if (item.values.size() == 0) return to_int(value, number);
        return std::find_if(item.values.begin(), item.values.end(),
                            [&](const char* v) { return value == v; }) != item.values.end();
    }
    return false;
}

namespace {

// "640x480" gives 640 and 480. After a failure `out` may already hold the width, so callers look
// at the result before they use it.
bool parse_size(const std::string& text, ImageSize& out) {
    size_t x = text.find('x');
    return x != std::string::npos && to_int(text.substr(0, x), out.width) &&
           to_int(text.substr(x + 1), out.height);
}

// Names of inputs and outputs in the second language, URL-encoded: EUC-JP
// for the classic and KX-R3 forms, UTF-8 for the KX-R6.
std::string second_language_name(bool output, int n, bool utf8) {
    std::string base = utf8 ? (output ? "%E5%87%BA%E5%8A%9B" : "%E5%85%A5%E5%8A%9B")
                            : (output ? "%BD%D0%CE%CF" : "%C6%FE%CE%CF");
    return base + std::to_string(n);
}

}  // namespace

// ---- notices ----

void CameraServer::queueNoticeLocked(const std::string& session, Notice n) {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    it->second.notices.push_back(std::move(n));
    // The oldest notice goes first, so a queue holds the newest 256.
    if (it->second.notices.size() > 256) it->second.notices.pop_front();  // a client that never reads
    // Both steps are needed: waitChange() compares changeGen_ with the value it last saw, and the
    // signal just makes it look sooner.
    ++changeGen_;
    changed_.notify_all();
}

void CameraServer::queueNoticeAllLocked(const Notice& n) {
    for (auto& [id, s] : sessions_) {
        // An md session's "d1" is its own camera-side state.
        s.notices.push_back(n.code == 52 && s.md ? mdNoticeLocked(s.md->detector.d1()) : n);
        if (s.notices.size() > 256) s.notices.pop_front();
    }
    // Raised once behind the loop: the waiters wake together and look into their own queues.
    ++changeGen_;
    changed_.notify_all();
}

// Builds two wordings of one event: GetNotice returns `body`, while the info.cgi stream sends
// `items`. The caller queues the result.
Notice CameraServer::ioNoticeLocked(int code) const {
    Notice n{code, "", ""};
    for (int i = 0; i < profile_.inputs; ++i) {
        n.body += line("i" + std::to_string(i + 1), inputs_[i] ? 1 : 0);
        n.items += "i." + std::to_string(i + 1) + ":=" + (inputs_[i] ? "1" : "0") + "\n";
    }
    for (int i = 0; i < profile_.outputs; ++i) {
        n.body += line("o" + std::to_string(i + 1), outputs_[i] ? 1 : 0);
        n.items += "o." + std::to_string(i + 1) + ":=" + (outputs_[i] ? "1" : "0") + "\n";
    }
    // "d1" goes into `body` alone and tells of the selected camera, whereas `items` lists the
    // motion state of all cameras.
    if (code == 52) n.body += line("d1", motion_[selectedCamera_ - 1] ? 1 : 0);
    for (size_t c = 0; c < profile_.cameras.size(); ++c)
        n.items += "m." + std::to_string(c + 1) + ":=" + (motion_[c] ? "1" : "0") + "\n";
    return n;
}

// `camera` counts from 1, so camera 1 is cameras[0]. A continuous move is advanced first, so that
// the notice carries the position reached by now and not the one of the last update.
Notice CameraServer::positionNoticeLocked(int camera, int code) {
    advanceMoveLocked(camera);
    const CameraProfile& c = profile_.cameras[size_t(camera - 1)];
    Notice n{code, "", ""};
    n.body = line("pan", c.pan) + line("tilt", c.tilt) + line("zoom", c.zoom) +
             line("back_light", on_off_lower(c.backlight)) + line("night_mode", on_off_lower(c.night));
    if (profile_.family != Family::Classic)
        n.body += line("focus_mode", c.focusMode) + line("focus_value", c.focusValue);
    // The kept mode "far_fix" is called "infinity" in `items`, while `body` keeps the older name,
    // so the two wordings differ for the same state.
    std::string p = "c." + std::to_string(camera) + ".";
    n.items = p + "pan:=" + std::to_string(c.pan) + "\n" + p + "tilt:=" + std::to_string(c.tilt) + "\n" +
              p + "zoom:=" + std::to_string(c.zoom) + "\n" + p +
              "focus:=" + (c.focusMode == "far_fix" ? "infinity" : c.focusMode) + "\n" + p +
              "focus.value:=" + std::to_string(c.focusValue) + "\n";
    return n;
}

// Passes the control right to the longest waiting session that still exists; ids of ended sessions
// are dropped on the way. Callers clear control_ first. With no live waiter it stays empty, and
// the next claim gets the right at once.
void CameraServer::grantNextLocked() {
    while (!waiters_.empty()) {
        std::string next = waiters_.front();
        waiters_.pop_front();
        if (!sessions_.count(next)) continue;
        control_ = next;
        queueNoticeLocked(next, Notice{31, "", "s.control:=enabled\n"});
        break;
    }
    ++changeGen_;
    changed_.notify_all();
}

// Writes the state for the first block of an info stream: inputs, outputs, motion, the control
// right as seen by `session`, then the items of the cameras and the stream formats. Later blocks
// carry changes, so what is missing here stays unknown to the client until it changes.
std::string CameraServer::r6StateLocked(const std::string& session) const {
    std::string s;
    for (int i = 0; i < profile_.inputs; ++i)
        s += "i." + std::to_string(i + 1) + "==" + (inputs_[i] ? "1" : "0") + "\n";
    for (int i = 0; i < profile_.outputs; ++i)
        s += "o." + std::to_string(i + 1) + "==" + (outputs_[i] ? "1" : "0") + "\n";
    for (size_t c = 0; c < profile_.cameras.size(); ++c)
        s += "m." + std::to_string(c + 1) + "==" + (motion_[c] ? "1" : "0") + "\n";
    s += "c==" + std::to_string(selectedCamera_) + "\n";
    if (control_ == session)
        s += "s.control==enabled\n";
    else if (std::find(waiters_.begin(), waiters_.end(), session) != waiters_.end())
        s += profile_.plainWaiting ? std::string("s.control==waiting\n")
                                   : "s.control==waiting:" + std::to_string(kWaitTimeMs) + "\n";
    else
        s += "s.control==disabled\n";
    for (size_t i = 0; i < profile_.cameras.size(); ++i) {
        const CameraProfile& c = profile_.cameras[i];
        const std::string p = "c." + std::to_string(i + 1) + ".";
        // Items that control.cgi set are sent as set; the others from the profile.
        auto item = [&](const std::string& name, const std::string& fallback) {
            // The key is the full name with the camera's number, such as "c.1.wb", which is also
            // the key under which control.cgi stores an item.
            auto it = r6Items_.find(p + name);
            s += p + name + "==" + (it != r6Items_.end() ? it->second : fallback) + "\n";
        };
        item("pan", std::to_string(c.pan));
        item("tilt", std::to_string(c.tilt));
        item("zoom", std::to_string(c.zoom));
        item("ae.brightness", "0");
        item("dn.mode", c.autoDayNight ? "auto" : "manual");
        item("dn", on_off_lower(c.night));
        item("focus", c.focusMode == "far_fix" ? "infinity" : c.focusMode);
        item("focus.value", std::to_string(c.focusValue));
        item("shade", on_off_lower(c.shade));
        item("shade.param", std::to_string(c.shadeLevel));
        item("exp", c.exposureMode);
        // "auto" goes out as 0 for this item, and likewise for the shutter and the gain below.
        item("me.iris", c.iris == "auto" ? "0" : c.iris);
        item("me.shutter", c.shutter == "auto" ? "0" : c.shutter);
        item("ae.shutter", "0");
        item("me.gain", c.gain == "auto" ? "0" : c.gain);
        item("ae.photometry", c.photometry);
        item("wb", c.whiteBalance);
        item("wb.value", std::to_string(c.redGain) + "-" + std::to_string(c.blueGain));
    }
    // The JPEG entry names the last size of the list and the MPEG-4 entry the first, so the list
    // must hold at least one size.
    const ImageSize& big = profile_.imageSizes.back();
    const ImageSize& small = profile_.imageSizes.front();
    s += "v.list==jpg:" + std::to_string(big.width) + "x" + std::to_string(big.height);
    // The MPEG-4 entry ends in camera 1's quality plus one and the frame rate multiplied by 1000.
    if (profile_.mpeg4)
        s += ",mp4:" + std::to_string(small.width) + "x" + std::to_string(small.height) + ":" +
             std::to_string(profile_.cameras[0].quality + 1) + ":" + std::to_string(profile_.mpeg4Fps * 1000);
    s += "\n";
    return s;
}

// ---- dispatch ----

bool CameraServer::handleMaker(Exchange& ex) {
    const std::string& path = ex.req.path;
    static const std::string kHttp = "/-qvhttp-01-/", kAudio = "/-qvaudio-01-/";
    // The text behind the prefix is the operation's name. One that no handler takes ends as 404 in
    // makerOperate().
    if (path.rfind(kHttp, 0) == 0) return makerCommand(ex, path.substr(kHttp.size()));
    if (path == kAudio + "info") return makerAudioInfo(ex);
    if (path == kAudio + "send") return makerAudioSend(ex);
    if (path == kAudio + "recv") return makerAudioRecv(ex);
    if (path == kAudio + "play" || path == kAudio + "stop" || path == kAudio + "del")
        return makerSoundFile(ex, path.substr(kAudio.size()));
    if (static const std::string kAux = "/-qvaudio-aux-/"; path == kAux + "getinfo" || path == kAux + "put")
        return makerSoundFile(ex, path.substr(kAux.size()));
    if (static const std::string kData = "/-qvdata-/"; path.rfind(kData, 0) == 0)
        return makerFile(ex, path.substr(kData.size()));
    // The restart "/admin/-set-?pt=6" (the tools' form, with or without
    // "em=2") whatever the administration path; the setting protocol under
    // the server's administration path: any name, or only the profile's
    // `admin_root`.
    if (const std::string* pt = ex.req.param("pt"), *em = ex.req.param("em");
        path == "/admin/-set-" && pt && *pt == "6" && (!em || *em == "2"))
        return toolSetting(ex);
    // The search skips the leading slash and finds the end of the first path part: in
    // "/admin/-set-" that is index 6, and the name compared with adminRoot is "admin". An empty
    // first part, as in "//-set-", is refused by the test for more than 1.
    if (const size_t slash = path.find('/', 1);
        slash != std::string::npos && slash > 1 && path.compare(slash, std::string::npos, "/-set-") == 0 &&
        (profile_.adminRoot.empty() || path.compare(1, slash - 1, profile_.adminRoot) == 0))
        return makerSetting(ex);
    Reply r;
    if (path == "/viewer/admin/en/admin.html") {  // the page a tool's browser button opens
        r.contentType = "text/html";
        r.body = "<html><head><title>Camera administration</title></head><body>" + profile_.model_or_default() +
                 "</body></html>\n";
        return send(ex, r);
    }
    r.status = 404;
    return send(ex, r);
}

// Answers the plain reads and the picture operations itself, hands sessions and the control right
// to their handlers and offers the rest to makerToolControl(), makerViewer() and makerOperate() in
// turn. The first two return an empty optional for an operation that is not theirs, so their order
// decides who answers.
bool CameraServer::makerCommand(Exchange& ex, const std::string& op) {
    const HttpRequest& q = ex.req;
    Reply r;

    if (op == "GetProtocolVersion") {
        r.body = std::to_string(profile_.protocolVersion) + "\n";
        return send(ex, r);
    }
    if (op == "GetSystemInfo") {
        std::unique_lock lock(mutex_);
        int priority = 0;
        // The highest priority among the open sessions, or 0 when there is none.
        for (const auto& [id, s] : sessions_) priority = std::max(priority, s.priority);
        r.body = line("version", profile_.model_or_default() + " " + profile_.firmware) +
                 line("camera_control_scheduling", "1/" + std::to_string(priority));
        lock.unlock();
        return send(ex, r);
    }
    if (op == "GetCameraServerInfo") {
        std::unique_lock lock(mutex_);
        // Both ports: the server's own port (control and video on one listener).
        r.body = line("cc_port", port_.load()) + line("vc_port", port_.load()) +
                 line("modelNumber", profile_.model_or_default()) + line("firmVersion", profile_.firmware) +
                 line("number_of_image_sizes", int64_t(profile_.imageSizes.size()));
        for (const auto& s : profile_.imageSizes)
            r.body += line("image_size", std::to_string(s.width) + "x" + std::to_string(s.height));
        // The camera's clock in its zone: "Tue, 01 Apr 2008 12:00:00 +0900".
        std::string date =
            rfc1123_date(uint32_t(now_ms() / 1000 + profile_.clockOffsetSeconds), profile_.utcOffsetMinutes);
        // Both cuts rely on the fixed layout shown above. The first 26 characters reach up to the
        // zone, so "+0900" becomes "GMT" with the clock time unchanged. "short" drops characters
        // 22 to 24, the seconds, which gives "Tue, 01 Apr 2008 12:00 +0900".
        if (profile_.serverDate == "gmt")
            date = date.substr(0, 26) + "GMT";
        else if (profile_.serverDate == "short")
            date = date.substr(0, 22) + date.substr(25);
        if (profile_.serverDate != "none") r.body += line("date_and_time", date);
        lock.unlock();
        return send(ex, r);
    }
    if (op == "GetVideoInfo") {
        std::unique_lock lock(mutex_);
        const CameraProfile& c = profile_.cameras[size_t(selectedCamera_ - 1)];
        // A size code outside the list is pulled to the nearer end, so the index is valid as long
        // as the list has an entry.
        const ImageSize& s =
            profile_.imageSizes[size_t(std::clamp(c.sizeCode, 0, int(profile_.imageSizes.size()) - 1))];
        r.body =
            line("image_width", s.width) + line("image_height", s.height) + line("image_quality", c.quality);
        lock.unlock();
        return send(ex, r);
    }
    if (op == "OpenCameraServer" || op == "CloseCameraServer" || op == "GetNotice" || op == "info.cgi" ||
        op == "Priority")
        return makerSession(ex, op);
    if (op == "GetCameraControl" || op == "ReleaseCameraControl" || op == "claim.cgi" || op == "yield.cgi")
        return makerControl(ex, op);
    if (op == "GetOneShot") {
        int frameCount = 0, rate = 1000, mux = 0;
        if (const auto* v = q.param("frame_count")) to_int(*v, frameCount);
        if (const auto* v = q.param("frame_rate")) to_int(*v, rate);
        int camera;
        {
            std::lock_guard lock(mutex_);
            camera = selectedCamera_;
        }
        // The parameter has two forms. "c2" names camera 2, while a plain number is a bit mask
        // whose lowest set bit picks the camera: 4 (binary 100) picks camera 3, and 6 (binary 110)
        // picks camera 2. Without it the selected camera is used.
        if (const auto* v = q.param("mux"); v && v->rfind("c", 0) == 0) {
            // The viewer's form: "c<n>", one camera by number.
            if (!to_int(v->substr(1), camera) || camera < 1 || size_t(camera) > profile_.cameras.size())
                return errorPage(ex, "Invalid Parameter (mux)");
        } else if (v) {
            // The upper limit keeps the mask within the cameras present, 1 to 15 for four of them.
            // Refusing 0 is what lets the loop below end, as it shifts until a set bit comes up.
            if (!to_int(*v, mux) || mux <= 0 || mux >= (1 << profile_.cameras.size()))
                return errorPage(ex, "Invalid Parameter (mux)");
            camera = 1;
            while (!(mux & 1)) mux >>= 1, ++camera;
        }
        // An empty optional means that no size was asked for, so {-1, -1} marks one that was asked
        // for and refused. The error page for it is sent further down, when the lock is released.
        std::optional<ImageSize> size;
        if (const auto* v = q.param("image_size")) {
            ImageSize s;
            std::lock_guard lock(mutex_);
            if (!parse_size(*v, s) || std::find(profile_.imageSizes.begin(), profile_.imageSizes.end(), s) ==
                                          profile_.imageSizes.end())
                size = ImageSize{-1, -1};
            else
                size = s;
        }
        // Read after "image_size", so this width wins when a request carries both.
        if (const auto* v = q.param("v")) {  // the viewer's width ("v=320"; PAL servers 384)
            auto s = viewerSize(*v);
            size = s ? *s : ImageSize{-1, -1};
        }
        if (size && size->width < 0) return errorPage(ex, "Invalid Parameter (image_size)");
        // The member function camera() needs `this->` because the local variable of the same name
        // hides it.
        if (!this->camera(camera).enabled) return errorPage(ex, "Camera Disabled");
        // A bare "GetOneShot" (the movie output's one-picture session) is one picture.
        if (frameCount == 1 || q.params.empty()) return jpegStill(ex, camera, size);
        return jpegStream(ex, camera, rate, frameCount, size);
    }
    if (op == "video.cgi") {
        // KX-R6: an image session is optional; a named one must exist.
        if (const auto* sid = q.param("s")) {
            bool known;
            {
                std::lock_guard lock(mutex_);
                // Naming a session here also renews its lease.
                known = sessionUseLocked(*sid);
            }
            if (!known) return errorPage(ex, "Unknown Connection ID");
        }
        // Recording-mode streams: absent, or held by another client.
        if (const auto* type = q.param("type"); type && *type == "rec") {
            bool held;
            {
                std::lock_guard lock(mutex_);
                held = recordingHeld_;
            }
            if (!profile_.recordingStreams || held) {
                // Both refusals go out as an ordinary reply with this text as its body: "Conflict"
                // when the stream is held, "Invalid Request" when the server has none.
                r.body = profile_.recordingStreams ? "Conflict" : "Invalid Request";
                return send(ex, r);
            }
        } else if (type && *type != "live") {
            return errorPage(ex, "Invalid Parameter (type)");
        }
        int camera = 1;
        if (const auto* v = q.param("c")) {
            if (!to_int(*v, camera) || camera < 1 || size_t(camera) > profile_.cameras.size())
                return errorPage(ex, "Invalid Parameter (c)");
        }
        if (!this->camera(camera).enabled) return errorPage(ex, "Camera Disabled");
        const std::string* v = q.param("v");
        if (!v) return errorPage(ex, "Invalid Parameter (v)");
        if (*v == "mp4") {
            if (!profile_.mpeg4) return errorPage(ex, "Invalid Request");
            return mpeg4Stream(ex, camera);
        }
        // "jpg:[WxH]::<rate>"
        if (v->rfind("jpg:", 0) != 0) return errorPage(ex, "Invalid Parameter (v)");
        // "jpg:640x480::5000" splits into the size "640x480" and the rate "5000". A bare "jpg:"
        // finds no separator and an empty size, so no size is set and the rate stays at 1000.
        std::string rest = v->substr(4);
        size_t sep = rest.find("::");
        std::optional<ImageSize> size;
        int rate = 1000;
        std::string sizeText = rest.substr(0, sep);
        if (!sizeText.empty()) {
            ImageSize s;
            std::lock_guard lock(mutex_);
            if (!parse_size(sizeText, s) || std::find(profile_.imageSizes.begin(), profile_.imageSizes.end(),
                                                      s) == profile_.imageSizes.end())
                size = ImageSize{-1, -1};
            else
                size = s;
        }
        if (size && size->width < 0) return errorPage(ex, "Invalid Parameter (image size)");
        if (sep != std::string::npos && !to_int(rest.substr(sep + 2), rate))
            return errorPage(ex, "Invalid Parameter (rate)");
        int frames = 0;
        if (const auto* f = q.param("frames")) to_int(*f, frames);
        // A single frame is answered as a still picture. Other counts, including the 0 of a
        // request that names none, go to the stream.
        if (frames == 1) return jpegStill(ex, camera, size);
        return jpegStream(ex, camera, rate, frames, size);
    }
    // With motion detection off in the profile, "MD" falls through to the handlers below.
    if (op == "MD" && profile_.md.enabled) return makerMd(ex);
    if (auto handled = makerToolControl(ex, op)) return *handled;
    if (auto handled = makerViewer(ex, op)) return *handled;
    return makerOperate(ex, op);
}

// ---- sessions and notices ----

// A long poll or an info stream of a session: the session stays in use
// (never idle) until it ends, and is renewed then.
class CameraServer::SessionWait {
  public:
    // The session must exist already, as operator[] would otherwise create it. The destructor
    // locks the mutex itself, so the object must outlive a lock held by its own thread;
    // makerNotice() and makerInfoStream() therefore declare it in front of their locked blocks.
    SessionWait(CameraServer& server, std::string id) : server_(server), id_(std::move(id)) {
        ++server_.sessions_[id_].waiting;  // with the server's mutex held
    }
    ~SessionWait() {
        std::lock_guard lock(server_.mutex_);
        // CloseCameraServer can erase the session during the wait, so it is looked up again, and
        // nothing is counted when it is gone.
        auto it = server_.sessions_.find(id_);
        if (it == server_.sessions_.end()) return;
        --it->second.waiting;
        it->second.lastUseMs = server_.leaseNowLocked();
    }
    SessionWait(const SessionWait&) = delete;
    SessionWait& operator=(const SessionWait&) = delete;

  private:
    CameraServer& server_;
    std::string id_;
};

// A lookup that finds the session restarts its idle time, so checking a session counts as using
// it. An unknown id changes nothing and creates nothing.
bool CameraServer::sessionUseLocked(const std::string& id) const {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    it->second.lastUseMs = leaseNowLocked();
    return true;
}

// Multiplying the counter by an odd constant maps different counters to different 64-bit values,
// and the XOR with the hash of nonce_ keeps them apart as long as nonce_ stays the same. The text
// has 16 hexadecimal digits, so 20 bytes hold it with its closing null.
std::string CameraServer::newSessionIdLocked() {
    uint64_t n = (++sessionCounter_ * 0x9E3779B97F4A7C15ULL) ^ std::hash<std::string>{}(nonce_);
    char id[20];
    std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(n));
    return id;
}

// A session's lastUseMs is stored and compared in this shifted time. Mixing it with plain
// steady_ms() would make idle times wrong by leaseClockAheadMs_.
int64_t CameraServer::leaseNowLocked() const {
    return steady_ms() + leaseClockAheadMs_;
}

// Ends the sessions whose idle time has reached their lease. It runs before a session is opened
// and before a control request, so that a forgotten session keeps neither its place nor the
// control right from others.
void CameraServer::expireSessionsLocked() {
    const int64_t now = leaseNowLocked();
    bool ended = false;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // The panorama tool's connection has a lease of its own; 0: never idle.
        const int64_t idle = it->second.panorama ? kPanoramaIdleMs : profile_.sessionIdleMs;
        if (idle <= 0 || it->second.waiting > 0 || now - it->second.lastUseMs < idle) {
            ++it;
            continue;
        }
        // Copied before the erase, which destroys the key this text comes from.
        const std::string id = it->first;
        it = sessions_.erase(it);
        // The session leaves the map and the waiting list before the right is passed on, so it
        // cannot be granted the right it has just lost.
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), id), waiters_.end());
        if (control_ == id) {
            control_.clear();
            grantNextLocked();
        }
        ended = true;
    }
    if (ended) {
        ++changeGen_;
        changed_.notify_all();
    }
}

// "connection_id" wins over the session protocol's "s" when both are given. A session that is
// named has to exist even for a read, and finding it renews its lease. `id` is set in all cases
// and stays empty when the request names none.
bool CameraServer::sessionOkLocked(const HttpRequest& q, bool readOnly, std::string& id) const {
    const std::string* v = q.param("connection_id");
    if (!v) v = q.param("s");
    id = v ? *v : std::string{};
    // A read that names no session at all is a sessionless command (the
    // tools' form); an empty id passes only on a lenient server.
    if (!v) return readOnly;
    if (id.empty()) return readOnly && profile_.lenientSessions;
    return sessionUseLocked(id);
}

bool CameraServer::acceptsNullHost() const {
    std::string model = profile_.model_or_default();
    for (const char* p : {"KX-R1", "KXP2", "KXP5", "KXP1"})
        if (istarts_with(model, p)) return false;
    // The firmware test takes "1.0" and "1.0.3" but not "1.01": a fourth character has to be a
    // dot. Testing for length 3 first keeps index 3 within the text.
    if (istarts_with(model, "KX-R5i") && profile_.firmware.rfind("1.0", 0) == 0 &&
        (profile_.firmware.size() == 3 || profile_.firmware[3] == '.'))
        return false;
    return true;
}

// Waits until changeGen_ differs from `seen`, `maxMs` has passed or the connection has to end.
// True stands for a change as well as for a time-out, so callers look at their own state again;
// false tells them to stop without a reply. A change made just before the call is not lost,
// because `seen` still holds the older value and the first test returns at once.
bool CameraServer::waitChange(Exchange& ex, uint64_t& seen, int maxMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    std::unique_lock lock(mutex_);
    while (true) {
        if (stopping_ || dropGen_ != ex.dropGen) return false;
        pushMovesLocked();  // moving cameras report their position while someone waits
        if (changeGen_ != seen) {
            seen = changeGen_;
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        // One sleep lasts 50 ms at most, since a departed client or a moving camera does not
        // signal changed_ by itself.
        changed_.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
        // The socket is checked without the mutex, so other requests can go on. The loop then
        // starts over with its tests, as the state may have changed in the meantime.
        lock.unlock();
        bool gone = ex.conn.peerGone();
        lock.lock();
        if (gone) return false;
    }
}

bool CameraServer::makerSession(Exchange& ex, const std::string& op) {
    const HttpRequest& q = ex.req;
    Reply r;
    if (op == "GetNotice") return makerNotice(ex);
    if (op == "info.cgi") return makerInfoStream(ex);
    if (op == "OpenCameraServer") {
        // The client versions "md" and "panorama" open their sessions elsewhere and leave before
        // the "vc_host" test and the session limit below.
        if (const std::string* cv = q.param("client_version"); cv && *cv == "md" && profile_.md.enabled)
            return mdOpen(ex);
        if (const std::string* cv = q.param("client_version"); cv && *cv == "panorama")
            return panoramaOpen(ex);
        const std::string* host = q.param("vc_host");
        if (host && *host == "null_host" && !acceptsNullHost())
            return errorPage(ex, "Invalid Parameter (vc_host)");
        int priority = 0;
        if (const auto* v = q.param("priority")) to_int(*v, priority);
        std::lock_guard lock(mutex_);
        // Expired sessions go before the count is taken; otherwise they would use up places and
        // new clients would get 503.
        expireSessionsLocked();
        if (int(sessions_.size()) >= profile_.maxSessions) {
            r.moonfieldStatus = 503;
        } else {
            const std::string id = newSessionIdLocked();
            sessions_[id].priority = priority;
            sessions_[id].lastUseMs = leaseNowLocked();
            r.body = line("connection_id", id);
        }
    } else {
        std::lock_guard lock(mutex_);
        std::string id;
        if (!sessionOkLocked(q, false, id)) {
            r.moonfieldStatus = 501;
        } else if (op == "CloseCameraServer") {
            // Closing undoes what the session held: its entry, its place among the waiters and the
            // control right, which goes to the next in line. The raised changeGen_ also wakes a
            // long poll of this session, which then finds it gone and answers 501.
            sessions_.erase(id);
            waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), id), waiters_.end());
            if (control_ == id) {
                control_.clear();
                grantNextLocked();
            }
            ++changeGen_;
            changed_.notify_all();
            r.body = "OK\n";
        } else {  // Priority
            // A missing or unreadable value leaves the priority as it was, and the request still
            // gets its ordinary reply.
            int priority = 0;
            if (const auto* v = q.param("priority"); v && to_int(*v, priority))
                sessions_[id].priority = priority;
        }
    }
    return send(ex, r);
}

// The long poll: hands out one notice per request, the oldest that fits, and leaves the others
// queued. The queue is looked at before the deadline, so a time-out of 0 still delivers a notice
// that is already there. A missing or negative time-out waits without limit.
bool CameraServer::makerNotice(Exchange& ex) {
    Reply r;
    std::string id;
    uint64_t seen = 0;
    std::optional<SessionWait> waiting;
    {
        std::lock_guard lock(mutex_);
        if (!sessionOkLocked(ex.req, false, id)) {
            r.moonfieldStatus = 501;
            return send(ex, r);
        }
        waiting.emplace(*this, id);
        // Taken under the same lock as the session check and before the queue is read. A notice
        // queued later moves changeGen_ past this value and ends the next wait at once.
        seen = changeGen_;
    }
    int timeoutS = -1;
    if (const auto* v = ex.req.param("timeout")) to_int(*v, timeoutS);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS < 0 ? 0 : timeoutS);
    while (true) {
        int64_t nextDue = INT64_MAX;
        {
            std::lock_guard lock(mutex_);
            // Looked up again in each round: the lock was open in between, so an iterator kept
            // from the round before could point to an erased session.
            auto it = sessions_.find(id);
            if (it == sessions_.end()) {
                r.moonfieldStatus = 501;  // closed while waiting
                break;
            }
            nextDue = releaseDueNoticesLocked(it->second);
            // "notice=camera_server_event": only the camera server's own notices come.
            const std::string* filter = ex.req.param("notice");
            auto& queue = it->second.notices;
            // Without a filter this is the oldest notice. With one, notices of other codes are
            // stepped over and stay queued for a request that does not filter.
            auto next = queue.begin();
            if (filter && *filter == "camera_server_event")
                next = std::find_if(queue.begin(), queue.end(), [](const Notice& n) {
                    return n.code == 11 || n.code == 12 || n.code == 14 || n.code == 21 || n.code == 22 ||
                           n.code == 23;
                });
            if (next != queue.end()) {
                // Copied first, because the erase destroys the element `next` points to.
                Notice n = *next;
                queue.erase(next);
                r.notice = n.code;
                r.body = n.body;
                break;
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (timeoutS >= 0 && now >= deadline) {
            // The profile decides how a time-out looks to the client: as a notice with code 0, or
            // as moonfieldStatus 404 while the HTTP status stays untouched.
            if (profile_.timeoutAsNotice0)
                r.notice = 0;
            else
                r.moonfieldStatus = 404;
            break;
        }
        // The extra millisecond makes up for the fraction the cast drops: with 0.4 ms left the
        // result would be 0, and the loop would spin until the deadline.
        int slice =
            timeoutS < 0
                ? 1000
                : int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        // A notice due later wakes the wait when it is due.
        if (nextDue != INT64_MAX) slice = int(std::clamp<int64_t>(nextDue - steady_ms(), 1, slice));
        if (!waitChange(ex, seen, std::min(slice, 1000))) return false;
    }
    return send(ex, r);
}

// Keeps one multipart reply open: the full state first, then a part with the items of the notices
// that have gathered since. The state and `seen` are taken under one lock, so no change can fall
// between the first block and the later ones. Once the head is out, the function returns false on
// every way out.
bool CameraServer::makerInfoStream(Exchange& ex) {
    Reply r;
    std::string id, state;
    uint64_t seen = 0;
    std::optional<SessionWait> waiting;
    {
        std::lock_guard lock(mutex_);
        if (!sessionOkLocked(ex.req, false, id)) {
            r.moonfieldStatus = 501;
            return send(ex, r);
        }
        waiting.emplace(*this, id);
        sessions_[id].notices.clear();  // the first block carries the whole state
        // Moves under way are brought up to date first, or the block would report positions from
        // an earlier moment.
        for (int camera = 1; camera <= int(profile_.cameras.size()); ++camera) advanceMoveLocked(camera);
        state = r6StateLocked(id) + r6ViewerStateLocked();
        seen = changeGen_;
    }
    // Without this parameter the value stays 0, which switches the empty blocks off: the stream is
    // then silent until something happens.
    int timeoutS = 0;
    if (const auto* v = ex.req.param("timeout")) to_int(*v, timeoutS);
    if (!sendStreamHead(ex, "multipart/x-mixed-replace;boundary=MoonfieldInfo")) return false;
    auto part = [&](const std::string& items) {
        // The length is taken after the line ends are converted, as CR LF makes the text longer.
        const std::string body = profile_.crlfBodies ? crlf_lines(items) : items;
        std::string text =
            "--MoonfieldInfo\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\n\n" + body + "\n";
        return ex.conn.sendAll(text);
    };
    if (!part(state)) return false;
    // The time-out runs from the last part sent, so a part with news starts it again.
    auto lastPart = std::chrono::steady_clock::now();
    while (true) {
        std::string body;
        bool closed = false;
        {
            std::lock_guard lock(mutex_);
            auto it = sessions_.find(id);
            if (it == sessions_.end()) {
                closed = true;
            } else {
                    // All waiting notices are joined into one part. A notice without items adds
                    // nothing, so by itself it sends no part.
                    for (const auto& n : it->second.notices) body += n.items;
                it->second.notices.clear();
            }
        }
        // The closing boundary is sent outside the locked block, so a slow client does not hold up
        // the server's other requests.
        if (closed) {
            ex.conn.sendAll(std::string_view("--MoonfieldInfo--\r\n"));
            return false;
        }
        auto now = std::chrono::steady_clock::now();
        // An empty block when nothing happened for the time-out: it changes
        // nothing (or, with `info_stream_end`, the stream ends there).
        const bool timedOut = timeoutS > 0 && now - lastPart >= std::chrono::seconds(timeoutS);
        if (body.empty() && timedOut && profile_.infoStreamEnd) {
            ex.conn.sendAll(std::string_view("--MoonfieldInfo--\r\n"));
            return false;
        }
        if (!body.empty() || timedOut) {
            if (!part(body)) return false;
            lastPart = now;
        }
        if (!waitChange(ex, seen, 1000)) return false;
    }
}

// Claims and releases the control right. A claim is granted when the right is free or already held
// by the session; otherwise the policy rejects it or puts the session on the waiting list. The
// outcome is also queued as a notice for the session, and the session protocol's form gets it in
// the reply body as well.
bool CameraServer::makerControl(Exchange& ex, const std::string& op) {
    Reply r;
    const bool r6 = op == "claim.cgi" || op == "yield.cgi";
    {
        std::lock_guard lock(mutex_);
        expireSessionsLocked();  // a session gone idle holds no right
        std::string id;
        if (!sessionOkLocked(ex.req, false, id)) {
            r.moonfieldStatus = 501;
        } else if (op == "GetCameraControl" || op == "claim.cgi") {
            if (control_.empty() || control_ == id) {
                control_ = id;
                // A session that had been waiting leaves the list when it gets the right. If it
                // stayed, grantNextLocked() could hand it the right once more after it has given
                // it up.
                waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), id), waiters_.end());
                queueNoticeLocked(id, Notice{31, "", "s.control:=enabled\n"});
                if (r6) r.body = "s.control==enabled\n";
            } else if (profile_.controlPolicy == ControlPolicy::Reject) {
                queueNoticeLocked(id, Notice{34, "", "s.control:=rejected\n"});
                if (r6) r.body = "s.control==rejected\n";
            } else {
                // Claiming again keeps the session's place and adds no second entry, while the
                // notice is queued for each claim.
                if (std::find(waiters_.begin(), waiters_.end(), id) == waiters_.end()) waiters_.push_back(id);
                std::string wait = std::to_string(kWaitTimeMs);
                queueNoticeLocked(id, Notice{33, line("wait_time", wait),
                                             profile_.plainWaiting ? std::string("s.control:=waiting\n")
                                                                   : "s.control:=waiting:" + wait + "\n"});
                if (r6) r.body = "s.control==waiting\n" + line("wait_time", wait);
            }
        } else {  // ReleaseCameraControl, yield.cgi
            // A release also withdraws a claim that is still waiting, so the right does not come
            // to the session later.
            waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), id), waiters_.end());
            if (control_ == id) {
                control_.clear();
                grantNextLocked();
            }
            if (r6) {
                r.body = "s.control==disabled\n";
                queueNoticeLocked(id, Notice{0, "", "s.control:=disabled\n"});
            } else {
                // The older families answer a release by notice only: the right is gone.
                queueNoticeLocked(id, Notice{32, "", "s.control:=disabled\n"});
            }
        }
    }
    return send(ex, r);
}

// ---- reads and operations ----

bool CameraServer::makerOperate(Exchange& ex, const std::string& op) {
    const HttpRequest& q = ex.req;
    const Family fam = profile_.family;
    Reply r;
    // Once a check has set this text, intParam() and cameraParam() return false, so assignments
    // that depend on them no longer happen, and the end of the function sends the error page
    // instead of `r`.
    std::string failure;  // error-page text
    // False for a missing parameter as well as for an unreadable one, but only the unreadable one
    // sets `failure`.
    auto intParam = [&](const char* name, int& out) {
        const std::string* v = q.param(name);
        if (!v) return false;
        if (!to_int(*v, out)) failure = std::string("Invalid Parameter (") + name + ")";
        return failure.empty();
    };

    // Held for the whole operation, so that other clients see checks and changes as one step. Each
    // way out unlocks before it replies.
    std::unique_lock lock(mutex_);
    const int cameras = int(profile_.cameras.size());
    // Unlike intParam(), this returns true for a missing parameter and leaves `camera` at the
    // caller's default. Numbers outside 1 to `cameras` set `failure`, so the index camera - 1 is
    // valid after a true result.
    auto cameraParam = [&](const char* name, int& camera) {
        int v = 0;
        if (intParam(name, v)) {
            if (v < 1 || v > cameras)
                failure = std::string("Invalid Parameter (") + name + ")";
            else
                camera = v;
        }
        return failure.empty();
    };

    // Answered before the session and control checks further down, so a request without a session
    // can switch outputs. A right held under the name "other" refuses it with 301.
    if (op == "ExternalIO") {
        const std::string* o = q.param("o");
        if (!o) o = q.param("output");  // the viewer's name
        if (!o || o->empty() || int(o->size()) > profile_.outputs ||
            o->find_first_not_of("-01") != std::string::npos) {
            failure = "Invalid Parameter (o)";
        } else if (control_ == "other") {
            r.moonfieldStatus = 301;
        } else {
            // With three outputs, "1-0" switches output 1 on, leaves output 2 alone and switches
            // output 3 off. A text shorter than the number of outputs leaves the remaining ones as
            // they are; a longer one was refused above.
            for (size_t i = 0; i < o->size(); ++i)
                if ((*o)[i] != '-') outputs_[i] = (*o)[i] == '1';
            for (int i = 0; i < profile_.outputs; ++i)
                r.body += line("o" + std::to_string(i + 1), outputs_[i] ? 1 : 0);
            // Goes out for each accepted request, even when no output has changed its state.
            queueNoticeAllLocked(ioNoticeLocked(52));
        }
        lock.unlock();
        return failure.empty() ? send(ex, r) : errorPage(ex, failure);
    }

    static const char* const kReadOnly[] = {"GetCameraList", "GetPresetList", "GetCameraInfo",
                                            "ExternalIOConfig", "ExternalIOStatus"};
    static const char* const kWrites[] = {"OperateCamera", "OperateCameraEx", "control.cgi", "NightMode",
                                          "IRLight",       "Exposure",        "SetPTZSpeed"};
    bool readOnly = in_list(kReadOnly, op);
    const bool onScreen = op == "OperateCameraOnScreen" && profile_.md.enabled;
    // Tested before the session, so an unknown operation gives 404 whatever session the request
    // names.
    if (!readOnly && !in_list(kWrites, op) && !onScreen) {
        lock.unlock();
        r.status = 404;
        return send(ex, r);
    }
    // NightMode, IRLight and Exposure only read when no value is given.
    bool writing =
        !readOnly &&
        !((op == "NightMode" && !q.hasParam("n") && !q.hasParam("night_mode")) ||
          (op == "IRLight" && !q.hasParam("s")) ||
          (op == "Exposure" && !q.hasParam("iris") && !q.hasParam("shutter") && !q.hasParam("gain")));
    std::string id;
    // The session comes first and the right second: 501 tells of a missing or unknown session, 301
    // of a known one that does not hold the right. A pure read passes without naming a session.
    if (!sessionOkLocked(q, !writing, id)) {
        lock.unlock();
        r.moonfieldStatus = 501;
        return send(ex, r);
    }
    if (writing && !holdsControlLocked(id)) {
        lock.unlock();
        r.moonfieldStatus = 301;
        return send(ex, r);
    }
    bool relativeMove = false;
    if (op == "control.cgi" && !r6ViewerItemsLocked(ex.req, relativeMove, failure)) {
        lock.unlock();
        return errorPage(ex, failure);
    }

    if (op == "GetCameraList") {
        for (int i = 0; i < cameras; ++i)
            if (profile_.cameras[size_t(i)].enabled) r.body += line("camera_id", i + 1);
    } else if (op == "GetPresetList") {
        const std::vector<PresetProfile>& presets = profile_.presets;
        for (size_t i = 0; i < presets.size(); ++i) {
            // A preset without a number of its own takes its place in the list, counted from 1.
            const int number = presets[i].number > 0 ? presets[i].number : int(i + 1);
            r.body += line("position_" + std::to_string(number), presets[i].name) + line("camera_id", 1) +
                      line("pan", presets[i].pan) + line("tilt", presets[i].tilt) +
                      line("zoom", presets[i].zoom) + line("back_light", presets[i].backlight ? "ON" : "OFF");
            if (fam != Family::Classic) r.body += line("focus_mode", "auto") + line("focus_value", 0);
        }
    } else if (op == "GetCameraInfo") {
        std::vector<std::string> items;
        // "item" may occur several times, while param() gives just the first, so the list is
        // walked here.
        for (const auto& [k, v] : q.params)
            if (k == "item") items.push_back(v);
        int camera = selectedCamera_;
        expireSettingLeaseLocked();  // the limit lines follow the restriction in effect
        // Asked without a camera, the server names its selected camera; one
        // that shows no single camera names camera 0 (with camera 1's values).
        const bool unnamed = !q.hasParam("camera_id");
        if (items.size() == 1 && items[0] == "camera_id") {
            r.body = line("camera_id", profile_.noSelectedCamera ? 0 : selectedCamera_);
        } else if (cameraParam("camera_id", camera)) {
            if (unnamed && profile_.noSelectedCamera) camera = 1;
            advanceMoveLocked(camera);
            r.body = cameraInfoLocked(camera);
            // Overwrites the first line up to its LF, which relies on cameraInfoLocked() writing
            // the camera's number first.
            if (unnamed && profile_.noSelectedCamera) r.body.replace(0, r.body.find('\n'), "camera_id=0");
            // The tools' form: exactly the items asked for, in their order ("all": every line).
            if (!items.empty() && std::find(items.begin(), items.end(), "all") == items.end())
                r.body = lines_named(r.body, items);
        }
    } else if (op == "ExternalIOConfig" || op == "ExternalIOStatus") {
        for (int i = 0; i < profile_.inputs; ++i)
            r.body += line("i" + std::to_string(i + 1), inputs_[i] ? 1 : 0);
        for (int i = 0; i < profile_.outputs; ++i)
            r.body += line("o" + std::to_string(i + 1), outputs_[i] ? 1 : 0);
        if (op == "ExternalIOStatus") r.body += line("d1", d1Locked(id));
    } else if (op == "OperateCamera" || op == "control.cgi") {
        const bool r6form = op == "control.cgi";
        // The two forms run through the same code and take these three names from here, so a
        // change to the position handling below affects both.
        const char* camKey = r6form ? "c" : "camera_id";
        const char* focusKey = r6form ? "focus" : "focus_mode";
        const char* focusValueKey = r6form ? "focus.value" : "focus_value";
        // Every value is checked before anything changes: a refused request changes nothing.
        int camera = selectedCamera_, v = 0;
        cameraParam(camKey, camera);
        // A dry run: a bad value sets `failure`, and the number read into `v` is thrown away. The
        // values are read again further down, when they are applied.
        for (const char* k : {"pan", "tilt", "zoom", focusValueKey}) intParam(k, v);
        const std::string* backlight = q.param("back_light");
        // The older forms (classic and KX-R3 alike) take "back_light=ON|OFF" with
        // the position; the session protocol sets the backlight by an item of its own.
        if (failure.empty() && backlight &&
            (fam == Family::KxR6 || (*backlight != "ON" && *backlight != "OFF")))
            failure = "Invalid Parameter (back_light)";
        std::string focusMode;
        // In the session protocol "infinity" is the one way to ask for the far focus. "far_fix" is
        // refused there, although it is the name that is kept.
        if (const auto* f = q.param(focusKey); f && failure.empty()) {
            // The session protocol names the far focus "infinity"; presets and
            // the older form call it "far_fix".
            focusMode = r6form && *f == "infinity" ? "far_fix" : *f;
            if (fam == Family::Classic || !in_list(kFocusModes, focusMode) || (r6form && *f == "far_fix"))
                failure = "Invalid Parameter (focus)";
        }
        // Without multiCamera, naming a camera also selects it. With it, the request just
        // addresses that camera and the selection stays.
        if (failure.empty() && q.hasParam(camKey) && !profile_.multiCamera) selectCameraLocked(camera);
        CameraProfile& c = profile_.cameras[size_t(camera - 1)];
        // The state before the change, which md_move_ms() gets together with the new one to work
        // out how long the move takes.
        const CameraProfile before = c;
        bool moved = false;
        // An absolute position ends a continuous move where it has got to.
        if (failure.empty() && (q.hasParam("pan") || q.hasParam("tilt") || q.hasParam("zoom"))) {
            stopMoveLocked(camera);
            // The picture keeps the position it left until the move settles.
            if (profile_.settleMs > 0 && steady_ms() >= c.settleUntilMs)
                c.settledPan = c.pan, c.settledTilt = c.tilt, c.settledZoom = c.zoom;
            // The time is set after the old position is saved. That saving is skipped while an
            // earlier move is still settling, so a second move inside the window keeps the first
            // starting point and only pushes the end back.
            if (profile_.settleMs > 0) c.settleUntilMs = steady_ms() + profile_.settleMs;
        }
        // A value beyond the limits is not an error but is pulled to the nearer one: with panRight
        // at 17500, a pan of 20000 ends at 17500.
        if (intParam("pan", v)) c.pan = std::clamp(v, c.panLeft, c.panRight), moved = true;
        if (intParam("tilt", v)) c.tilt = std::clamp(v, c.tiltDown, c.tiltUp), moved = true;
        // The tele and wide limits may stand in either order, while clamp() needs the smaller one
        // first.
        if (intParam("zoom", v))
            c.zoom = std::clamp(v, std::min(c.zoomTele, c.zoomWide), std::max(c.zoomTele, c.zoomWide)),
            moved = true;
        if (backlight && failure.empty()) c.backlight = *backlight == "ON", moved = true;
        if (!focusMode.empty() && failure.empty()) c.focusMode = focusMode, moved = true;
        if (intParam(focusValueKey, v)) c.focusValue = v, moved = true;
        std::string items;
        if (op == "control.cgi") {
            // Camera items ("c.<n>.<name>") are checked, kept and echoed back.
            for (const auto& [k, val] : q.params) {
                if (k.rfind("c.", 0) != 0) continue;
                int n = 0;
                // Finds the dot behind the camera's number: for "c.2.ae.brightness" the number is
                // 2 and the item name "ae.brightness" keeps its own dot.
                size_t dot = k.find('.', 2);
                std::string stored;
                if (dot == std::string::npos || !to_int(k.substr(2, dot - 2), n) || n < 1 || n > cameras ||
                    !r6_item_value(k.substr(dot + 1), val, stored)) {
                    failure = "Invalid Parameter (" + k + ")";
                    break;
                }
                const std::string name = k.substr(dot + 1);
                // The profile can refuse single items that the table knows; the client then gets
                // the same error as for an unknown one.
                if (std::find(profile_.refusedItems.begin(), profile_.refusedItems.end(), name) !=
                    profile_.refusedItems.end()) {
                    failure = "Invalid Parameter (" + k + ")";
                    break;
                }
                // A camera slow to take its white balance: the write is answered, the old value stays.
                int* sticky = name == "wb" ? &wbModeWrites_ : name == "wb.value" ? &wbGainWrites_ : nullptr;
                const int stickyLimit = name == "wb" ? profile_.wbStickyWrites : profile_.wbGainStickyWrites;
                // The counters run for the whole server, not per camera. With a limit of 2, the
                // first two writes echo the old value and the third takes effect.
                if (sticky && (*sticky)++ < stickyLimit) {
                    const CameraProfile& cam = profile_.cameras[size_t(n - 1)];
                    r.body += k + "==" +
                              (name == "wb" ? cam.whiteBalance
                                            : std::to_string(cam.redGain) + "-" + std::to_string(cam.blueGain)) +
                              "\n";
                    continue;
                }
                // Kept as text under the full name for r6StateLocked(). The lines below copy some
                // items into the camera's own fields too, so that operations which read those
                // fields see the same value.
                r6Items_[k] = stored;
                CameraProfile& cam = profile_.cameras[size_t(n - 1)];
                if (name == "wb") cam.whiteBalance = stored;
                // GetCameraInfo's "rb_gain" reports the gains set here.
                if (name == "wb.value") {
                    const size_t dash = stored.find('-', 1);
                    (void)to_int(stored.substr(0, dash), cam.redGain);
                    (void)to_int(stored.substr(dash + 1), cam.blueGain);
                }
                if (name == "exp") cam.exposureMode = stored;
                if (name == "ae.photometry") cam.photometry = stored;
                if (name == "shade") cam.shade = stored == "on";
                if (name == "shade.param") (void)to_int(stored, cam.shadeLevel);
                if (name == "me.iris") cam.iris = stored;
                if (name == "me.shutter") cam.shutter = stored;
                if (name == "me.gain") cam.gain = stored;
                // The notice writes ":=" for a change and the reply "==" for the state reached, so
                // the two texts are built side by side.
                items += k + ":=" + stored + "\n";
                r.body += k + "==" + stored + "\n";
            }
        }
        // The reply names the new position; the viewer reads it from there.
        if (op == "control.cgi" && failure.empty() && (moved || relativeMove)) {
            const std::string p = "c." + std::to_string(camera) + ".";
            r.body += p + "pan==" + std::to_string(c.pan) + "\n" + p + "tilt==" + std::to_string(c.tilt) + "\n" +
                      p + "zoom==" + std::to_string(c.zoom) + "\n";
        }
        // With motion detection on, a move by the older form is handed to mdQueueMoveLocked() with
        // its duration, in place of the position notice sent otherwise.
        if (failure.empty() && moved && op == "OperateCamera" && profile_.md.enabled) {
            mdQueueMoveLocked(camera, md_move_ms(before, c));
        } else if (failure.empty() && (moved || !items.empty())) {
            Notice n = positionNoticeLocked(camera, 42);
            // When camera items alone have changed, the stream text drops the position and carries
            // just those items. `body` keeps it, so a GetNotice client still reads the position.
            if (!moved) n.items.clear();
            n.items += items;
            queueNoticeAllLocked(n);
        }
    } else if (onScreen) {
        // MotionSetup's click in the picture: the point (pan=x, tilt=y) of the
        // 640 x 480 picture becomes its centre, 0.1 degree a pixel.
        int x = 0, y = 0;
        const std::string *px = q.param("pan"), *py = q.param("tilt");
        if (!px || !py || !to_int(*px, x) || !to_int(*py, y)) {
            failure = "Invalid Parameter (pan)";
        } else {
            CameraProfile& c = profile_.cameras[size_t(selectedCamera_ - 1)];
            const CameraProfile before = c;
            stopMoveLocked(selectedCamera_);
            // A click at x = 420 lies 100 pixels right of the centre and adds 1000 to the pan. A
            // click at y = 340 lies below the centre and takes 1000 from the tilt, since y grows
            // downwards. The product is formed in 64 bits and then cut to the camera's limits.
            c.pan = int(std::clamp<int64_t>(c.pan + int64_t(x - 320) * 10, c.panLeft, c.panRight));
            c.tilt = int(std::clamp<int64_t>(c.tilt - int64_t(y - 240) * 10, c.tiltDown, c.tiltUp));
            mdQueueMoveLocked(selectedCamera_, md_move_ms(before, c));
        }
    } else if (op == "OperateCameraEx") {
        CameraProfile& c = profile_.cameras[size_t(selectedCamera_ - 1)];
        // Unlike `failure`, which replaces the whole reply by an error page, this keeps the normal
        // reply and puts the error marker on top. Pieces of the request that were accepted stay
        // applied.
        bool refused = false;
        // The viewer's vocabulary (pan_tilt, zoom, mode, white_balance, ...);
        // a request without any piece is accepted as it is.
        if (!operateExViewerLocked(q, selectedCamera_, failure)) {
            lock.unlock();
            return errorPage(ex, failure);
        }
        if (const auto* b = q.param("b")) {
            // The text is compared with the four permitted values first, so stoi() gets a plain
            // number and has no reason to throw.
            if (*b == "288" || *b == "432" || *b == "576" || *b == "720")
                c.brightness = std::stoi(*b);
            else
                refused = true;
        }
        if (const auto* w = q.param("w")) {
            std::string name = canonical_white_balance(*w);
            if (fam != Family::KxR3 || !in_list(kR3WhiteBalance, name))
                refused = true;
            else
                c.whiteBalance = name;
        }
        if (const auto* rb = q.param("r")) {
            // Splits at the last dash, so a negative first number works, as in "-5-10". With a
            // negative second number, as in "5--10", the first part would be "5-", which is no
            // number.
            size_t dash = rb->rfind('-');
            int red = 0, blue = 0;
            if (fam != Family::KxR3 || dash == std::string::npos || !to_int(rb->substr(0, dash), red) ||
                !to_int(rb->substr(dash + 1), blue))
                refused = true;
            else
                c.redGain = red, c.blueGain = blue;
        }
        // A refused combination answers with the error marker line first.
        if (refused) r.body = std::string(kErrorMarker) + "\nInvalid Parameter\n";
        r.body += line("b", c.brightness);
        if (fam == Family::KxR3)
            r.body += line("w", c.whiteBalance) +
                      line("r", std::to_string(c.redGain) + "-" + std::to_string(c.blueGain));
    } else if (op == "NightMode") {
        int camera = selectedCamera_;
        if (cameraParam("camera_id", camera)) {
            CameraProfile& c = profile_.cameras[size_t(camera - 1)];
            // Stays empty when the request just reads; the mode is then reported and nothing
            // changes.
            std::optional<bool> want;
            int n = 0;
            // Classic servers take the engine's "n=" and the viewer's "night_mode=".
            if (fam == Family::Classic && intParam("n", n)) {
                want = n != 0;
            } else if (const auto* v = q.param("night_mode")) {
                if (*v == "ON" || *v == "OFF")
                    want = *v == "ON";
                else
                    failure = "Invalid Parameter (night_mode)";
            }
            if (want && failure.empty()) {
                // The notice goes out only when the mode really changes. The reply reports the
                // mode as it stands afterwards, which after an ignored write is the old one.
                if (profile_.ignoreFirstNightWrite && !nightWriteIgnored_)
                    nightWriteIgnored_ = true;  // as early firmware: the first write changes nothing
                else if (c.night != *want)
                    c.night = *want, queueNoticeAllLocked(positionNoticeLocked(camera, 42));
            }
            if (fam != Family::Classic) r.body += line("auto_dn", c.autoDayNight ? "auto" : "manual");
            r.body += line("night_mode", on_off(c.night));
        }
    } else if (op == "IRLight") {
        // Starts from camera 1 and not from the selected camera, unlike the operations around it.
        int camera = 1, s = 0;
        if (cameraParam("ir_id", camera)) {
            CameraProfile& c = profile_.cameras[size_t(camera - 1)];
            if (intParam("s", s)) c.ir = s != 0;
            r.body = line("status", on_off(c.ir));
        }
    } else if (op == "Exposure") {
        CameraProfile& c = profile_.cameras[size_t(selectedCamera_ - 1)];
        const std::pair<const char*, std::string*> fields[] = {
            {"iris", &c.iris}, {"shutter", &c.shutter}, {"gain", &c.gain}};
        // Every value is checked before any is set: a refused one changes nothing.
        for (const auto& [name, field] : fields) {
            const std::string* v = q.param(name);
            int n = 0;
            if (v && *v != "auto" && !(to_int(*v, n) && n >= 0) && failure.empty())
                failure = std::string("Invalid Parameter (") + name + ")";
        }
        for (const auto& [name, field] : fields)
            if (const std::string* v = q.param(name); v && failure.empty()) *field = *v;
        // A locked exposure reads as the values it holds (the gain in hundredths).
        auto held = [&](const std::string& v, const std::string& locked) {
            return c.exposureLocked && v == "auto" ? locked : v;
        };
        r.body = line("iris", held(c.iris, "8")) + line("shutter", held(c.shutter, "60")) +
                 line("gain", held(c.gain, std::to_string(std::lround(c.lockedGain * 100))));
    } else if (op == "SetPTZSpeed") {
        // "mode=direction" sets the continuous-move speeds, otherwise the point
        // speeds; pan/tilt/zoom (viewer, KX-R6) or p/t/z (engine, older forms).
        const std::string* mode = q.param("mode");
        // Points straight at the server's own array, so the last loop below changes the kept
        // speeds.
        int* speeds = mode && *mode == "direction" ? directionSpeed_ : pointSpeed_;
        if (mode && *mode != "direction" && *mode != "point") failure = "Invalid Parameter (mode)";
        static const char* const kLong[] = {"pan", "tilt", "zoom"};
        static const char* const kShort[] = {"p", "t", "z"};
        // The values are gathered in one loop and written in a second one, so a bad zoom speed
        // leaves pan and tilt speeds unchanged too.
        std::optional<int> wanted[3];
        for (int i = 0; i < 3 && failure.empty(); ++i) {
            int v = 0;
            // The short name counts when the long one is missing. After an unreadable long value
            // `failure` is set, so the short one does not step in.
            if (intParam(kLong[i], v) || intParam(kShort[i], v)) wanted[i] = v;
        }
        for (int i = 0; i < 3 && failure.empty(); ++i)
            if (wanted[i]) speeds[i] = *wanted[i];
        r.body = ptzSpeedInfoLocked();
    }
    lock.unlock();
    return failure.empty() ? send(ex, r) : errorPage(ex, failure);
}

// ---- setting protocol ----

namespace {

// Numeric items of the camera-side motion detection and their ranges:
// server-wide ("oa00", "od05") or per area 0-8 ("ob02-3", "oc06-0").
struct SettingItem {
    const char* name;
    bool perArea;
    // Both limits are inclusive. `initial` is what a read reports until a write has stored a
    // value.
    int min, max, initial;
};
constexpr SettingItem kSettingItems[] = {
    {"oa00", false, 0, 1, 0},    {"oa01", false, 0, 1, 0},    {"od00", false, 0, 1, 0},
    {"od01", false, 0, 1, 0},    {"od02", false, 0, 1, 0},    {"od03", false, 0, 4, 0},
    {"od04", false, 0, 10, 0},   {"od05", false, 1, 600, 1},  {"od10", false, 0, 1, 0},
    {"od11", false, 0, 20, 0},   {"od20", false, 0, 1, 0},    {"od21", false, 0, 20, 0},
    {"ob00", true, 0, 1, 0},     {"ob01", true, 0, 1, 0},     {"ob02", true, -7, 0, 0},
    {"ob03", true, 0, 23, 0},    {"ob04", true, 0, 59, 0},    {"ob05", true, 0, 1, 0},
    {"ob06", true, -7, 0, 0},    {"ob07", true, 0, 23, 0},    {"ob08", true, 0, 59, 0},
    {"oc00", true, 0, 8, 0},     {"oc01", true, 0, 59, 0},    {"oc02", true, 0, 79, 0},
    {"oc03", true, 1, 80, 1},    {"oc04", true, 1, 60, 1},    {"oc05", true, 0, 256, 0},
    {"oc06", true, 0, 4800, 0},  {"oc07", true, 0, 100, 0},
};
constexpr int kAreas = 9;

// Sound settings: input and output on/off (hb00, hb10; they drive the audio
// information's bits 6 and 7), their volumes, voice detection, noise cancel
// (0 or 16), SF and echo cancel. Sound-file slot names are "hp10-<0..7>".
constexpr SettingItem kSoundSettings[] = {
    {"hb00", false, 0, 1, 1},    {"hb10", false, 0, 1, 1}, {"hb01", false, 1, 100, 50},
    {"hb11", false, 1, 100, 50}, {"hb03", false, 0, 1, 0}, {"hb05", false, 0, 16, 0},
    {"hb06", false, 0, 1, 0},    {"hb20", false, 0, 1, 0},
};
constexpr size_t kMaxSlotName = 64;

const SettingItem* sound_setting(const std::string& name) {
    for (const auto& item : kSoundSettings)
        if (name == item.name) return &item;
    return nullptr;
}

// The table's range cannot express "0 or 16", so this item is tested by itself and its limits in
// the table are not consulted here.
bool sound_setting_value(const SettingItem& item, int v) {
    if (std::string_view(item.name) == "hb05") return v == 0 || v == 16;
    return v >= item.min && v <= item.max;
}

const SettingItem* setting_item(const std::string& name) {
    for (const auto& item : kSettingItems)
        if (name == item.name) return &item;
    return nullptr;
}

// View-restriction limits "db21" to "db26" in degrees, decimals allowed.
bool degrees(const std::string& v) {
    // strtod() leaves `end` behind the last character it used, so comparing it with the end of the
    // text refuses "12x". An empty text needs a test of its own, as `end` matches there as well.
    // The range test also refuses NaN, for which both comparisons are false.
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(v.c_str(), &end);
    return !v.empty() && end == v.c_str() + v.size() && errno == 0 && d >= -360 && d <= 360;
}

}  // namespace

// Reads and writes settings by short keys. Without assignments it lists the values of the keys in
// "el"; with them it checks all of them first and then writes all or none. Three helpers share the
// key rules: value() reads one entry, count() tells how many numbered entries a key has, and
// writable() checks a write. A new key has to be added to each of them that concerns it.
bool CameraServer::makerSetting(Exchange& ex) {
    const HttpRequest& q = ex.req;
    if (const std::string* em = q.param("em"); em && *em == "2") return toolSetting(ex);
    if (profile_.md.enabled && mdToolSetting(q, ex.conn.peerAddr)) return toolSetting(ex);
    Reply r;
    const bool r6 = profile_.family == Family::KxR6;
    const std::string* el = q.param("el");
    const std::string* pt = q.param("pt");
    std::unique_lock lock(mutex_);
    expireSettingLeaseLocked();
    const int cameras = int(profile_.cameras.size());

    // Names in the second set: EUC-JP in percent form (KX-R6: UTF-8).
    auto nameForm = [&](const std::string& utf8) {
        // euc_jp() gives an optional; when it holds nothing, the name is sent empty instead of
        // being left out.
        std::optional<std::string> bytes = r6 ? std::optional<std::string>(utf8) : euc_jp(utf8);
        return percent_encode(bytes.value_or(""));
    };
    auto stored = [&](const std::string& key) -> std::optional<std::string> {
        auto it = settings_.find(key);
        return it != settings_.end() ? std::optional<std::string>(it->second) : std::nullopt;
    };
    auto value = [&](const std::string& param, int n) -> std::optional<std::string> {
        // Null for server-wide keys, where n is -1, and for numbers beyond the cameras. The tests
        // on `c` below then fail, and a key that no later line knows ends at nullopt.
        const CameraProfile* c = n >= 0 && n < cameras ? &profile_.cameras[size_t(n)] : nullptr;
        const std::string key = n < 0 ? param : param + "-" + std::to_string(n);
        // A stored value goes before those derived from the profile, so a setting reads back as it
        // was written. Writes of db05 and db36-0 go to the profile and not to settings_, so their
        // lines below find the new value there.
        if (auto v = stored(key)) return v;
        if (param == "da03") return std::string(profile_.multiCamera ? "1" : "0");
        if (param == "bd00") return percent_encode(profile_.serverName, true);
        if (param == "db00" && c) return std::string(c->enabled ? "1" : "0");
        if (param == "db01" && c) return nameForm(profile_.cameraName(n + 1, false));
        if (param == "db02" && c) return nameForm(profile_.cameraName(n + 1, true));
        if (param == "db05" && c) return std::to_string(c->sizeCode);
        if (param == "db06" && c) return std::to_string(c->quality);
        if (param == "db16" && c) return std::to_string(c->storedFocusMode);
        // The view restriction is the one the tools' form reads and writes.
        if (param.size() == 4 && param.rfind("db2", 0) == 0 && param[3] >= '0' && param[3] <= '6' && c)
            return settingValueLocked(key);
        if (param == "de05" && c) return std::string(c->mpeg4 ? "1" : "0");
        if (param == "db36" && c && n == 0) return std::string(c->night ? "1" : "0");
        if (param == "fa06" && n < profile_.inputs) return "Input" + std::to_string(n + 1);
        if (param == "fa07" && n < profile_.inputs) return second_language_name(false, n + 1, r6);
        if (param == "fa08" && n < profile_.outputs) return "Output" + std::to_string(n + 1);
        if (param == "fa09" && n < profile_.outputs) return second_language_name(true, n + 1, r6);
        // The form asked for has to match the table: "ob02" without an area, or "oa00" with one,
        // gives no value.
        if (const SettingItem* item = setting_item(param); item && item->perArea == (n >= 0))
            return std::to_string(item->initial);
        if (const SettingItem* item = sound_setting(param); item && n < 0)
            return std::to_string(item->initial);
        if (param == "hp10" && n >= 0) return std::string();
        return std::nullopt;
    };
    // Lets a read expand a key: asked for "db05", the reply lists "db05-0", "db05-1" and so on,
    // one per camera. -1 marks a key without numbers. An unknown key gets it too, and value() then
    // decides whether there is something to report.
    auto count = [&](const std::string& param) {
        static const char* const kCamera[] = {"db00", "db01", "db02", "db05", "db06", "db16", "db20", "db21",
                                              "db22", "db23", "db24", "db25", "db26", "db36", "de05"};
        if (in_list(kCamera, param)) return cameras;
        if (param == "fa06" || param == "fa07") return profile_.inputs;
        if (param == "fa08" || param == "fa09") return profile_.outputs;
        if (param == "hp10") return kSoundSlots;
        if (const SettingItem* item = setting_item(param); item && item->perArea) return kAreas;
        return -1;  // server-wide
    };
    // A write's value for `key`, or nothing when the key or value is refused.
    auto writable = [&](const std::string& k, const std::string& v) -> bool {
        int n = 0, num = 0;
        // "ob02-3" splits into the name "ob02" and the index 3. Without a dash n stays 0, which
        // looks like a real index, so the branches test `indexed` before they rely on n.
        const size_t dash = k.find('-');
        const std::string name = k.substr(0, dash);
        const bool indexed = dash != std::string::npos;
        if (indexed && !to_int(k.substr(dash + 1), n)) return false;
        // The code becomes an index into imageSizes, so with three sizes only 0 to 2 pass.
        if (name == "db05") return indexed && n >= 0 && n < cameras && to_int(v, num) && num >= 0 &&
                                   num < int(profile_.imageSizes.size());
        if (k == "db36-0") return v == "0" || v == "1";
        if (name == "db16" || name == "db20")
            return indexed && n >= 0 && n < cameras && to_int(v, num) && num >= 0 && num <= 3;
        if (name.size() == 4 && name.rfind("db2", 0) == 0 && name[3] >= '1' && name[3] <= '6')
            return indexed && n >= 0 && n < cameras && degrees(v);
        if (name == "hp10") return indexed && n >= 0 && n < kSoundSlots && v.size() <= kMaxSlotName;
        if (const SettingItem* item = sound_setting(name))
            return !indexed && to_int(v, num) && sound_setting_value(*item, num);
        // The engine's server-wide motion items "oc01" to "oc08".
        if (!indexed && name.size() == 4 && name.rfind("oc0", 0) == 0 && name[3] >= '1' && name[3] <= '8')
            return to_int(v, num);
        // The bare names "oc01" to "oc08" were settled above and took any number. "oc03-2" comes
        // down to here and has to lie in the table's range for it, 1 to 80.
        const SettingItem* item = setting_item(name);
        if (!item || item->perArea != indexed || (indexed && (n < 0 || n >= kAreas))) return false;
        return to_int(v, num) && num >= item->min && num <= item->max;
    };

    Params assignments;
    for (const auto& [k, v] : q.params)
        if (k != "lg" && k != "pt" && k != "em" && k != "el") assignments.emplace_back(k, v);
    // These two values take the write path even without assignments; nothing is written then, and
    // unless another client holds the settings the answer is Status 0. Other values of "pt" end in
    // the branch below with Status 1.
    const bool permanent = pt && (*pt == "4" || *pt == "5");
    if (pt && !permanent) {
        r.body = line("Status", 1);
    } else if (!assignments.empty() || permanent) {
        // A conflict refuses writes alone; the reads in the last branch go on.
        if (profile_.settingConflict || settingHeldByOtherLocked(ex.conn.peerAddr)) {
            // Another client's setting session holds the camera.
            r.body = line("Status", 1) + line("ServerError", "5:Conflict+CGI+access");
        } else if (std::all_of(assignments.begin(), assignments.end(),
                               [&](const auto& a) { return writable(a.first, a.second); })) {
            // All assignments have passed writable() at this point. That is why the conversions
            // below ignore their results and the camera number is used as an index without another
            // test.
            std::string written;
            for (const auto& [k, v] : assignments) {
                if (k.rfind("db05-", 0) == 0) {
                    int camera = 0;
                    (void)to_int(k.substr(5), camera);
                    (void)to_int(v, profile_.cameras[size_t(camera)].sizeCode);
                } else if (k == "db36-0") {
                    profile_.cameras[0].night = v == "1";
                } else if (k.rfind("hp10-", 0) == 0) {
                    // Slot names are kept decoded and answered in percent form;
                    // an empty name clears the slot's.
                    if (v.empty())
                        settings_.erase(k);
                    else
                        settings_[k] = v;
                    written += "Val" + k + "=" + percent_encode(v) + "\n";
                    continue;
                } else {
                    settings_[k] = v;
                }
                written += "Val" + k + "=" + v + "\n";
            }
            r.body = line("Status", 0) + written;
            ++changeGen_;
            changed_.notify_all();
        } else {
            r.body = line("Status", 1);  // one refused item: nothing is written
            // A refused sound setting is named, as the camera's sound page does.
            for (const auto& [k, v] : assignments)
                if (!writable(k, v) && (sound_setting(k) || k.rfind("hp10", 0) == 0))
                    r.body += line("SettingError", k);
        }
    } else {
        r.body = line("Status", 0);
        // The added comma gives the last name an end like the others, so the loop needs no special
        // case for it. Empty names, as in "db05,,db06", are skipped.
        std::string list = el ? *el + "," : std::string();
        for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
             start = comma + 1) {
            std::string param = list.substr(start, comma - start);
            if (param.empty()) continue;
            // For "oi31" the third character is the area and the fourth picks the form: "1" gives
            // "Area3", and other characters give the second name.
            if (param.size() == 4 && param.rfind("oi", 0) == 0) {  // KX-R6 motion-area names
                std::string area(1, param[2]);
                std::string name = param[3] == '1' ? "Area" + area : "%E9%A0%98%E5%9F%9F" + area;
                r.body += "Val" + param + "-0=" + name + "\n";
                continue;
            }
            int k = count(param);
            if (k < 0) {
                // A key without a value is left out of the reply, while Status stays 0.
                if (auto v = value(param, -1)) r.body += "Val" + param + "=" + *v + "\n";
                continue;
            }
            for (int n = 0; n < k; ++n)
                if (auto v = value(param, n))
                    r.body += "Val" + param + "-" + std::to_string(n) + "=" +
                              (param == "hp10" ? percent_encode(*v) : *v) + "\n";
        }
    }
    lock.unlock();
    return send(ex, r);
}

// ---- audio ----

namespace {
// The status letter a refusal fault asks for (its text's first character,
// 'C' for a busy stream by default); 0 without that fault.
char refusal_letter(const std::optional<Fault>& fault, FaultKind kind) {
    // 0 stands for "no refusal", so callers use the letter itself as their condition.
    if (!fault || fault->kind != kind) return 0;
    return fault->text.empty() ? 'C' : fault->text[0];
}
}  // namespace

// Gives out a random id and remembers it, because makerAudioRecv() refuses an upload whose id is
// not in this list. The list holds the newest 64, so an id stops working after 64 newer ones.
uint32_t CameraServer::newSenderLocked() {
    // Sender ids hold no LF or CR byte: a client may scan the reply by lines.
    uint32_t id = uint32_t(std::random_device{}());
    for (int shift = 0; shift < 32; shift += 8) {
        const uint8_t b = uint8_t(id >> shift);
        // The XOR turns 0x0A into 0x4A and 0x0D into 0x4D and leaves the other bytes of the id
        // alone, so neither line end can remain.
        if (b == 0x0A || b == 0x0D) id ^= uint32_t(0x40) << shift;
    }
    senders_.push_back(id);
    if (senders_.size() > 64) senders_.pop_front();
    return id;
}

std::string CameraServer::settingLocked(const std::string& item, const std::string& fallback) const {
    auto it = settings_.find(item);
    return it == settings_.end() ? fallback : it->second;
}

bool CameraServer::makerAudioInfo(Exchange& ex) {
    namespace endian = platform::endian;
    // This fault ends the request without a reply.
    if (ex.faultIs(FaultKind::AudioInfoNoHeader)) return false;
    bool sends, accepts;
    uint32_t sender = 0;
    {
        std::lock_guard lock(mutex_);
        // A setting that was not written counts as "1", that is, on. Sending also needs a profile
        // with audio; accepting does not ask for it.
        sends = profile_.audio && settingLocked("hb00", "1") == "1" && !ex.faultIs(FaultKind::AudioNoSend);
        accepts = settingLocked("hb10", "1") == "1" && !ex.faultIs(FaultKind::AudioNoReceive);
        sender = newSenderLocked();
    }
    auto chunk = [](std::string& out, const Bytes& record) {
        char size[16];
        // The size is hexadecimal, as chunked framing wants it: a record of 17 bytes starts with
        // "11".
        std::snprintf(size, sizeof size, "%zx\r\n", record.size());
        out += size;
        out.append(reinterpret_cast<const char*>(record.data()), record.size());
        out += "\r\n";
    };
    // Chunk-framed records: status (a blank accepts), information (bit 6: sends
    // sound to clients, bit 7: accepts sound from them), the codec list, a
    // fresh sender id for the talk upload and the parameter record.
    std::string body;
    const char status = refusal_letter(ex.fault, FaultKind::AudioRefused);
    chunk(body, Bytes{0x01, uint8_t(status ? status : 0x20)});
    // A refusal stops behind the status record, but the zero-size chunk below still closes the
    // body.
    if (!status) {
        chunk(body, Bytes{0x0B, uint8_t((sends ? 0x40 : 0) | (accepts ? 0x80 : 0))});
        Bytes codecs(17, 0xFF);
        codecs[0] = 0x08;
        codecs[1] = 0x02;
        chunk(body, codecs);
        // Six bytes: the type, a zero byte, then the id in big-endian order from offset 2.
        Bytes id(6, 0);
        id[0] = 0x09;
        endian::store_be32(&id[2], sender);
        chunk(body, id);
        chunk(body, Bytes{0x0A, 0x00, 0x00, 0x64});
    }
    body += "0\r\n\r\n";
    Reply r;
    r.contentType = "application/x-qva-100";
    r.body = body;
    ex.keepAlive = false;
    return send(ex, r);
}

// Streams sound until the client leaves or a fault or profile knob ends it. The records go out in
// the order status, codec, time and then sound, each in a chunk of its own. The pace comes from
// comparing the records sent with the time elapsed, one record for 10 ms, so the next tick makes
// up for a late one.
bool CameraServer::makerAudioSend(Exchange& ex) {
    namespace endian = platform::endian;
    if (!profile_.audio) return errorPage(ex, "No Audio");
    const HttpRequest& q = ex.req;
    bool busy;
    {
        std::lock_guard lock(mutex_);
        // Tested and counted under one lock, so two clients cannot both take the last place. A
        // client that finds the server busy is not counted.
        busy = audioStreams_ >= profile_.audioListeners;
        if (!busy) ++audioStreams_;
        // The priority and the stream type are logged, not interpreted.
        const std::string* t = q.param("t");
        const std::string* l = q.param("l");
        sendParams_.push_back({t ? *t : "", l ? *l : ""});
        if (sendParams_.size() > 64) sendParams_.pop_front();
    }
    // Gives the place back on all the ways out below, failed sends included; otherwise
    // audioStreams_ would stay too high and later clients would be refused. It does nothing for a
    // client that did not get a place.
    struct Release {
        CameraServer* s;
        bool active;
        ~Release() {
            if (!active) return;
            std::lock_guard lock(s->mutex_);
            --s->audioStreams_;
        }
    } release{this, !busy};

    // The knob controls the header alone: the records below are written in chunk framing whether
    // or not it announces that.
    Params extra;
    if (profile_.audioChunkedHeader) extra.emplace_back("Transfer-Encoding", "chunked");
    if (!sendStreamHead(ex, "application/x-qva-100", extra)) return false;
    auto chunk = [&](const Bytes& record) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", record.size());
        std::string text = size;
        text.append(reinterpret_cast<const char*>(record.data()), record.size());
        text += "\r\n";
        return ex.conn.sendAll(text);
    };
    // Status record: a blank accepts; a stream beyond the listener limit gets 'C'.
    const char refusal = busy ? 'C' : refusal_letter(ex.fault, FaultKind::AudioRefused);
    if (!chunk(Bytes{0x01, uint8_t(refusal ? refusal : ' ')}) || refusal) return false;
    // The codec record precedes the first audio record.
    if (!chunk(Bytes{0x07, uint8_t(profile_.audioCodec)})) return false;

    int64_t t = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count() +
                profile_.clockOffsetSeconds * 1000;
    // Time record: the camera clock; the record counter restarts at 0 behind it.
    auto timeRecord = [&](int64_t ms) {
        Bytes time(8, 0);
        time[0] = 0x06;
        // Bytes 2 and 3 hold the hundredths of the second and bytes 4 to 7 the whole seconds: 1500
        // ms gives 50 and 1.
        endian::store_be16(&time[2], uint16_t((ms % 1000) / 10));
        endian::store_be32(&time[4], uint32_t(ms / 1000));
        return chunk(time);
    };
    if (!timeRecord(t)) return false;
    // 100 records make one second, so a setting of 5 seconds puts a time record in front of every
    // 500th record. 0 switches them off.
    const uint64_t timeEvery = uint64_t(profile_.audioTimeRecordSeconds) * 100;
    // Fetched once for the stream; the shared pointer keeps the bytes alive until it ends.
    std::shared_ptr<const Bytes> file = soundFile();

    // The parameter is how far the record counter jumps: with 3, the record after counter 4
    // carries 7. The smallest value is 2, since a step of 1 is no gap.
    uint32_t gap = ex.faultIs(FaultKind::AudioGap) ? uint32_t(std::max(2, ex.fault->param)) : 0;
    int stallMs = ex.faultIs(FaultKind::AudioStall) ? (ex.fault->param > 0 ? ex.fault->param : 11000) : 0;
    uint64_t endAfter = ex.faultIs(FaultKind::StreamEnd) ? uint64_t(std::max(1, ex.fault->param)) : 0;
    const uint64_t endRecordAt = uint64_t(profile_.audioEndSeconds) * 100;
    const uint64_t lateStatusAt = uint64_t(profile_.audioLateStatusSeconds) * 100;
    const int silenceCycle = profile_.audioSilenceOn + profile_.audioSilenceOff;
    // The number the client sees, which goes back to 0 with a later time record. `records` next to
    // it is not reset, so the limits above are positions counted from the start of the stream.
    uint32_t counter = 0;
    uint64_t records = 0;
    auto start = std::chrono::steady_clock::now();
    while (true) {
        if (!waitWhileStalled(ex)) return false;
        // Keep pace with the clock, sending what is due every 100 ms; the
        // jitter knob holds the records of each second's first tick back.
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The first record is due at once and then one every 10 ms: after 100 ms, 11 are due.
        uint64_t due = uint64_t(elapsed.count() / 10) + 1;
        // In the first audioJitterMs of a second, no more than that second's first record is
        // released, and the held ones follow in a burst. With a setting of 200, the limit at 3050
        // ms is 301 records.
        if (profile_.audioJitterMs > 0 && elapsed.count() % 1000 < profile_.audioJitterMs)
            due = std::min(due, uint64_t(elapsed.count() / 1000) * 100 + 1);
        while (records < due) {
            if (endAfter && records == endAfter) return false;
            if (endRecordAt && records == endRecordAt) {
                chunk(Bytes{0x05});
                return false;
            }
            if (lateStatusAt && records == lateStatusAt) {
                chunk(Bytes{0x01, uint8_t('H')});
                return false;
            }
            if (timeEvery && records > 0 && records % timeEvery == 0) {
                // The time is worked out from the first one and the records sent, not read from
                // the clock, so it fits the sound however late the loop runs.
                if (!timeRecord(t + int64_t(records) * 10)) return false;
                counter = 0;
            }
            if (gap && records == 5) counter += gap - 1;
            // The first audioSilenceOn records of a cycle carry sound and the rest comfort noise:
            // with 100 and 50, records 0 to 99 are sound and 100 to 149 noise.
            if (silenceCycle > 0 && int(records % uint64_t(silenceCycle)) >= profile_.audioSilenceOn) {
                // Comfort noise: {04 level counter32} in place of the audio record.
                Bytes rec(6, 0);
                rec[0] = 0x04;
                rec[1] = 0x10;
                endian::store_be32(&rec[2], counter);
                if (!chunk(rec)) return false;
            } else {
                // The type, a zero byte, the counter in four bytes and 80 bytes of sound, which is
                // 10 ms at 8000 samples a second.
                Bytes rec(86, 0);
                rec[0] = 0x02;
                endian::store_be32(&rec[2], counter);
                // The position follows `records` and not `counter`. So a counter reset does not
                // restart the sound, and after a silent stretch it goes on where it would have
                // been without one.
                soundBlock(file.get(), records * 80, &rec[6]);
                observation_.addFrame(0, MediaKind::Audio, rec, 0, ex.conn.id);
                observation_.addSoundPayload(ex.conn.id, &rec[6], 80);
                if (!chunk(rec)) return false;
            }
            ++counter;
            ++records;
            if (profile_.audioKeepAlive && records % uint64_t(profile_.audioKeepAlive) == 0 &&
                !chunk(Bytes{0x00}))
                return false;
            if (stallMs && records == 5) {
                if (!waitMs(ex, stallMs)) return false;
                stallMs = 0;
                // Moves the start so that the elapsed time matches the records sent again. Without
                // this the stream would make up for the whole stall in one burst.
                start = std::chrono::steady_clock::now() - std::chrono::milliseconds(records * 10);
                break;
            }
        }
        if (!waitMs(ex, 100)) return false;
    }
}

// Reads the profile's sound file on first use and keeps it for later streams. A file that cannot
// be read leaves an empty buffer, which is kept as well, so it is not tried again; the caller gets
// null and the stream plays the tone. clipMutex_ is separate from mutex_, so reading the file does
// not hold up requests that need the server's state.
std::shared_ptr<const Bytes> CameraServer::soundFile() {
    if (profile_.audioFile.empty()) return nullptr;
    std::lock_guard lock(clipMutex_);
    if (!audioFileBytes_) {
        std::ifstream in(profile_.audioFile, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        audioFileBytes_ = std::make_shared<const Bytes>(std::move(data));
    }
    return audioFileBytes_->empty() ? nullptr : audioFileBytes_;
}

// Fills 80 output bytes for the samples from `firstSample` on, taken from the file or else from a
// tone. The caller keeps the position. A file that is given must hold at least one byte, because
// its size is the divisor that makes it loop; soundFile() returns null for an empty one.
void CameraServer::soundBlock(const Bytes* file, uint64_t firstSample, uint8_t out[80]) const {
    int16_t samples[80];
    if (file) {
        // The mu-law file in a loop; mu-law goes out byte for byte.
        for (int i = 0; i < 80; ++i) {
            const uint8_t code = (*file)[(firstSample + uint64_t(i)) % file->size()];
            if (profile_.audioCodec == 2) out[i] = code;
            samples[i] = mulaw_decode(code);
        }
        if (profile_.audioCodec == 2) return;
    } else {
        tone_block(firstSample, profile_.audioToneHz, profile_.audioToneAmplitude, samples);
    }
    for (int i = 0; i < 80; ++i) {
        // Codec 2 with the tone and any value not listed here end in the default branch and go out
        // as mu-law.
        switch (profile_.audioCodec) {
            case 1:
                // Unsigned 8-bit sound: the sample's upper byte moved up by 128, so 0 becomes 128
                // and -32768 becomes 0.
                out[i] = uint8_t((samples[i] >> 8) + 128);
                break;
            case 3:
                out[i] = alaw_encode(samples[i]);
                break;
            default:
                out[i] = mulaw_encode(samples[i]);
        }
    }
}

// ---- sound from clients ----

namespace {

// Cuts a talk upload's body into its records: chunk-framed ("<hex>\r\n"
// record "\r\n"), ended by "0\r\n\r\n" exactly at the body's end, holding
// audio {02 00 counter32 80 bytes} and silence {04 level counter32} records
// (at most 13 of them) and time records {06 ...}. Anything else refuses the
// whole body.
bool talk_records(const std::string& body, std::vector<Bytes>& out) {
    constexpr int kMaxSound = 13;
    int sound = 0;
    size_t pos = 0;
    while (true) {
        const size_t eol = body.find("\r\n", pos);
        // One to four digits are taken, so a size is 0xFFFF at most and the sum below cannot
        // overflow.
        if (eol == std::string::npos || eol == pos || eol - pos > 4) return false;
        size_t size = 0;
        for (size_t i = pos; i < eol; ++i) {
            const char c = body[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            size = size * 16 + size_t(digit);
        }
        // At most the body's length at this point, so the unsigned differences below do not wrap.
        // The size is compared with what is left instead of being added to the position first.
        pos = eol + 2;
        if (size == 0) return body.size() == pos + 2 && body.compare(pos, 2, "\r\n") == 0;
        // A record that runs past the body, or lacks its CR LF, breaks the framing.
        if (size > body.size() - pos || body.size() - pos - size < 2 ||
            body.compare(pos + size, 2, "\r\n") != 0)
            return false;
        // The framing tests ran first and the size is at least 1, so this byte exists. An unknown
        // type wants size 0, which no record has here, and is refused by that.
        const uint8_t kind = uint8_t(body[pos]);
        const size_t want = kind == 0x02 ? 86 : kind == 0x04 ? 6 : kind == 0x06 ? 8 : 0;
        if (size != want) return false;
        // The count goes up for sound and silence alone; time records may come in any number.
        if (kind != 0x06 && ++sound > kMaxSound) return false;
        // Records cut before a later one fails stay in `out`, so the caller has to look at the
        // result before it uses them.
        out.emplace_back(body.begin() + long(pos), body.begin() + long(pos + size));
        pos += size + 2;
    }
}

}  // namespace

// Takes one talk upload. A malformed body gets HTTP status 400. Other refusals answer 200 with a
// letter in the body, 'I' for an unknown sender id or when another connection is talking. The
// records reach the observation only when there is no refusal.
bool CameraServer::makerAudioRecv(Exchange& ex) {
    const HttpRequest& q = ex.req;
    std::vector<Bytes> records;
    if (!talk_records(q.body, records)) {
        Reply r;
        r.status = 400;
        return send(ex, r);
    }
    char status = refusal_letter(ex.fault, FaultKind::AudioRefused);
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> params;
        // A missing parameter is logged as an empty text, so an entry has its three fields in this
        // order every time.
        for (const char* name : {"t", "l", "i"}) {
            const std::string* v = q.param(name);
            params.push_back(v ? *v : std::string());
        }
        talkParams_.push_back(params);
        if (talkParams_.size() > 64) talkParams_.pop_front();
        // One talker per server; a sender id must be one the server handed out.
        bool knownSender = true;
        // An upload without this parameter passes as known. With it, the number has to reach to
        // the end of the text: strtoul() leaves `end` at the first character it cannot use.
        if (const std::string* i = q.param("i")) {
            char* end = nullptr;
            const unsigned long id = std::strtoul(i->c_str(), &end, 10);
            knownSender = !i->empty() && *end == '\0' &&
                          std::find(senders_.begin(), senders_.end(), uint32_t(id)) != senders_.end();
        }
        if (!status && (!knownSender || (talker_ != 0 && talker_ != ex.conn.id))) status = 'I';
        // Holds the id of the talking connection, with 0 for none, so further uploads on the same
        // connection pass the test above.
        if (!status) talker_ = ex.conn.id;
    }
    int soundRecords = 0;
    if (!status) {
        for (auto& rec : records) {
            // The type is read before the next line moves the record away.
            if (rec[0] != 0x06) ++soundRecords;
            observation_.addSpeakerRecord(std::move(rec));
        }
    }
    // The camera buffers the sound; the pacing knob answers only once it has played.
    if (profile_.talkPaced && soundRecords > 0 && !waitMs(ex, soundRecords * 10)) return false;

    // The content is two bytes in both forms: the type 1 and the status, a blank when accepted.
    // The chunked form puts their size "2" in front and a zero-size chunk behind.
    const std::string body = profile_.talkChunkedReply
                                 ? std::string("2\r\n\x01") + (status ? status : '\x20') + "\r\n0\r\n\r\n"
                                 : std::string("\x01") + (status ? status : '\x20');
    // The head is built here and not by send(), because it may carry Transfer-Encoding in place of
    // Content-Length and has to go out together with the body. The reply is therefore also
    // recorded here, through setReply().
    ReplyHead head(200, replyVersion(ex));
    if (std::string server = profile_.server_header(); !server.empty()) head.add("Server", server);
    head.add("Connection", ex.keepAlive ? "keep-alive" : "close");
    head.add("Content-Type", "application/x-qva-100");
    if (profile_.talkChunkedReply)
        head.add("Transfer-Encoding", "chunked");
    else
        head.add("Content-Length", int64_t(body.size()));
    observation_.setReply(ex.requestSeq, 200, "");
    // One write: a client may only skip the chunk's trailing CR LF when it
    // arrives together with the chunk.
    return ex.conn.sendAll(head.text() + body) && ex.keepAlive;
}

// ---- sound files ----

bool CameraServer::makerSoundFile(Exchange& ex, const std::string& op) {
    const HttpRequest& q = ex.req;
    Reply r;
    r.fixedLineEnds = true;
    auto answer = [&](const std::string& text) {
        r.body = text + "\r\n";
        return send(ex, r);
    };
    int slot = -1;
    const std::string* no = q.param("no");
    // "getinfo" and "stop" are answered before this is looked at; the other operations need a
    // valid slot and get " NG" without one.
    const bool slotOk = no && to_int(*no, slot) && slot >= 0 && slot < kSoundSlots;

    if (op == "getinfo") {
        std::string text = "OK";
        {
            std::lock_guard lock(mutex_);
            for (int n = 0; n < kSoundSlots; ++n)
                text += "\r\nslot" + std::to_string(n) + "=" +
                        std::to_string(soundSlots_[n] ? soundSlots_[n]->size() : 0);
        }
        return answer(text);
    }
    if (op == "stop") {
        {
            std::lock_guard lock(mutex_);
            // A counter and not a flag: a playback remembers the value it started with, so a stop
            // ends the clip that is playing, does not touch later ones and needs no reset.
            ++soundStops_;
            ++changeGen_;
        }
        changed_.notify_all();
        return answer("OK");
    }
    if (!slotOk) return answer(" NG");
    if (op == "put") {
        // A clip over the slot's size is refused whole; the slot keeps what it held.
        if (q.body.size() > size_t(profile_.soundFileLimit)) return answer("Content-Length: Too Long");
        if (q.body.empty()) return answer(" NG");
        // Copied before the lock is taken, so a large clip does not hold up other requests.
        auto clip = std::make_shared<const Bytes>(q.body.begin(), q.body.end());
        std::unique_lock lock(mutex_);
        // The flag covers the whole server: while a clip plays, uploads are refused for all slots,
        // not just for the one playing.
        if (soundPlaying_) {
            lock.unlock();
            return answer("Competing");
        }
        soundSlots_[slot] = std::move(clip);
        lock.unlock();
        return answer("OK");
    }
    if (op == "del") {
        std::string text = "OK";
        {
            std::lock_guard lock(mutex_);
            // An empty slot is reported as such even while another clip plays.
            if (!soundSlots_[slot])
                text = "File Not Found";
            else if (soundPlaying_)
                text = "Competing";
            else
                soundSlots_[slot].reset();
        }
        return answer(text);
    }
    // play: the reply waits until the clip has played (8000 bytes a second,
    // sped up by the profile), or answers "Canceled" when a stop comes first.
    std::unique_lock lock(mutex_);
    if (!soundSlots_[slot] || soundPlaying_) {
        // Read before the unlock, as another request may fill or clear the slot right after it.
        const bool empty = !soundSlots_[slot];
        lock.unlock();
        return answer(empty ? "File Not Found" : "Competing");
    }
    // The loop below leaves by break alone, so the line behind it clears the flag in all cases. If
    // it stayed set, later uploads, deletions and playbacks would be answered "Competing".
    soundPlaying_ = true;
    const uint64_t stops = soundStops_;
    // 125 microseconds a byte make one second of 8000 bytes: a clip of 16000 bytes lasts 2
    // seconds, or 0.2 seconds at a speed of 10.
    const auto until =
        std::chrono::steady_clock::now() +
        std::chrono::microseconds(int64_t(soundSlots_[slot]->size()) * 125 / profile_.soundFileSpeed);
    bool canceled = false, gone = false;
    while (true) {
        if (stopping_ || dropGen_ != ex.dropGen) {
            gone = true;
            break;
        }
        if (soundStops_ != stops) {
            canceled = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // Sleeps in short slices as waitChange() does, but does not use it: that one returns at
        // every change, while a clip should end on a stop or its own time.
        changed_.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
        lock.unlock();
        gone = ex.conn.peerGone();
        lock.lock();
        if (gone) break;
    }
    soundPlaying_ = false;
    lock.unlock();
    // No reply when the client has left or the server is stopping. The flag is already cleared, so
    // the next clip can play.
    if (gone) return false;
    return answer(canceled ? "Canceled" : "OK");
}

}  // namespace camsim
