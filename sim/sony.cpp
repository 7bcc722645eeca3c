// Sony SNC cameras: inquiry requests, the MJPEG stream with "DataLen" part
// headers, stills, absolute pan/tilt/zoom and the alarm long poll.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "sim/server_internal.h"
#include "sim/text.h"

namespace camsim {

namespace {
// Answers the HTTP requests of a simulated Sony camera from the first camera of the profile.
// handleSony takes the inquiries itself, then offers the request to sonyViewer, and goes on to
// absolute positions, stills, the picture stream and the alarm stream only when that returns
// nothing. Positions live in the shared profile as signed numbers, which hex16 and parse_hex16
// turn to and from hexadecimal text; mutex_ guards them together with the inputs and the count of
// alarm clients. Replies go out after the lock is released, since a send may block.
std::string hex16(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", unsigned(v) & 0xFFFF);
    return buf;
}

constexpr size_t kSonyPresets = 8;  // preset slots the inquiry lists

// Four hexadecimal digits as a signed 16-bit value; false on other text.
bool parse_hex16(const std::string& text, int& out) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    // Every character must be used up, so "0x10" fails at the x, and an empty text fails too.
    // Fewer than four digits pass: "F" gives 15.
    if (ec != std::errc{} || p != text.data() + text.size() || text.size() > 4) return false;
    // The narrowing to 16 bits brings the sign back: "FFFF" is 65535 here and leaves as -1, the
    // reverse of hex16.
    out = int(int16_t(uint16_t(v)));
    return true;
}
}  // namespace

bool CameraServer::handleSony(Exchange& ex) {
    const HttpRequest& q = ex.req;
    const std::string& path = q.path;
    Reply r;
    if (path == "/command/inquiry.cgi") {
        const std::string* inq = q.param("inq");
        std::unique_lock lock(mutex_);
        const CameraProfile& c = profile_.cameras[0];
        advanceMoveLocked(1);
        if (inq && *inq == "system") {
            r.body = "ModelName=" + profile_.model_or_default() + "&Version=" + sonyVersion() +
                     "&Serial=00000001\n";
        } else if (inq && *inq == "camera") {
            // A size code outside the list takes the nearest entry, as in cameraSize; the list
            // must hold at least one size.
            const ImageSize& s =
                profile_.imageSizes[size_t(std::clamp(c.sizeCode, 0, int(profile_.imageSizes.size()) - 1))];
            // The stored quality code counts from 0 and the reply from 1, so code 2 reads
            // JpQuality=3.
            r.body = "ImageSize=" + std::to_string(s.width) + "&JpQuality=" + std::to_string(c.quality + 1) +
                     "&ImageCodec=" + c.codec + "&FrameRate=30\n";
        } else if (inq && *inq == "alarmdata") {  // the viewer's authentication probe
            r.body = "Sensor1=0&Sensor2=0&Sensor3=0\n";
        } else if (inq && *inq == "ptzf") {
            r.body = "AbsolutePTZF=" + hex16(c.pan) + "," + hex16(c.tilt) + "," + hex16(c.zoom) + "\n";
        } else if (inq && *inq == "presetposition") {
            // Eight slots: the profile's presets (name percent-encoded), then
            // the two forms of an undefined slot: empty, and starting with ",".
            const auto& presets = profile_.presets;
            for (size_t n = 1; n <= kSonyPresets; ++n) {
                r.body += (n > 1 ? "&PrePos" : "PrePos") + std::to_string(n) + "=";
                if (n <= presets.size()) {
                    const PresetProfile& p = presets[n - 1];
                    r.body += percent_encode(p.name) + "," + hex16(p.pan) + "," + hex16(p.tilt) + "," +
                              hex16(p.zoom);
                } else if (n == presets.size() + 2) {
                    // With three presets, slot 4 is left empty, slot 5 takes this form and slots 6
                    // to 8 are empty again.
                    r.body += ",0000,0000,0000";
                }
            }
            r.body += "\n";
        } else {
            r.status = 400;
        }
        lock.unlock();
        return send(ex, r);
    }
    // Has to come before the ptzf.cgi branch, as both use that path: a request with Move is
    // finished there, one without it comes back as nullopt and is read as AbsolutePTZF below.
    if (auto handled = sonyViewer(ex)) return *handled;
    if (path == "/command/ptzf.cgi") {
        const std::string* v = q.param("AbsolutePTZF");
        if (!v) {
            r.status = 400;
            return send(ex, r);
        }
        // "pan,tilt,zoom", each four hexadecimal digits or empty (unchanged).
        std::string text = *v + ",";
        int values[3] = {0, 0, 0};
        bool given[3] = {false, false, false};
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            // The comma added to the text closes the last field as well. "0010,0020" yields pan 16
            // and tilt 32, then finds no third comma and leaves zoom alone; ",,0100" sets only
            // zoom, to 256.
            size_t comma = text.find(',', start);
            if (comma == std::string::npos) break;
            std::string f = text.substr(start, comma - start);
            if (!f.empty()) {
                // Values are only collected here, so a bad later field answers 400 with the
                // position untouched.
                if (!parse_hex16(f, values[i])) {
                    r.status = 400;
                    return send(ex, r);
                }
                given[i] = true;
            }
            start = comma + 1;
        }
        {
            std::lock_guard lock(mutex_);
            stopMoveLocked(1);
            CameraProfile& c = profile_.cameras[0];
            if (given[0]) c.pan = values[0];
            if (given[1]) c.tilt = values[1];
            if (given[2]) c.zoom = values[2];
        }
        r.status = 204;
        return send(ex, r);
    }
    if (path == "/oneshotimage.jpg" || path == "/oneshotimage") {
        if (!camera(1).enabled) {
            r.status = 503;
            return send(ex, r);
        }
        return jpegStill(ex, 1, std::nullopt);
    }
    if (path == "/mjpeg") {
        int intervalMs = 1000;
        if (const auto* v = q.param("interval"); v && (!to_int(*v, intervalMs) || intervalMs <= 0)) {
            r.status = 400;
            return send(ex, r);
        }
        if (!camera(1).enabled) {
            r.status = 503;
            return send(ex, r);
        }
        // The rate is in thousandths of a picture per second: 40 ms gives 25000, which jpegStream
        // turns back into 40 ms. The upper limit keeps the rate above 0, which jpegStream would
        // take as one picture per second.
        return jpegStream(ex, 1, int(1000000 / std::clamp(intervalMs, 1, 100000)), 0, std::nullopt);
    }
    if (path == "/command/alarmdata.cgi") {
        int interval = 30;
        if (const auto* v = q.param("interval"); v && (!to_int(*v, interval) || interval < 0)) {
            r.status = 400;
            return send(ex, r);
        }
        // A camera serves few alarm clients; more are refused with 400.
        bool full;
        {
            std::lock_guard lock(mutex_);
            // Test and count share one lock, so two clients cannot both take the last place.
            full = alarmStreams_ >= profile_.maxAlarmClients;
            if (!full) ++alarmStreams_;
        }
        if (full) {
            r.status = 400;
            return send(ex, r);
        }
        // Gives the place back on every return below. It is set up after the refusal above, which
        // took no place, and it locks mutex_ itself, so none of those returns may happen with that
        // lock held.
        struct Release {
            CameraServer* s;
            ~Release() {
                std::lock_guard lock(s->mutex_);
                --s->alarmStreams_;
            }
        } release{this};
        if (!sendStreamHead(ex, "multipart/x-mixed-replace;boundary=--myboundary")) return false;
        uint64_t seen = 0;
        // Empty at first, so the first state goes out at once; with no inputs the state stays
        // empty and only the heartbeat sends parts.
        std::string last;
        auto lastSent = std::chrono::steady_clock::now();
        while (true) {
            std::string state;
            {
                std::lock_guard lock(mutex_);
                for (int i = 0; i < profile_.inputs; ++i)  // under the lock: setIoCount changes it
                    state +=
                        (i ? "&Sensor" : "Sensor") + std::to_string(i + 1) + "=" + (inputs_[i] ? "1" : "0");
            }
            // An interval of 0 turns the heartbeat off and leaves only the parts for changes.
            auto now = std::chrono::steady_clock::now();
            // A part on every change, and at least every interval as a heartbeat.
            if (state != last || (interval > 0 && now - lastSent >= std::chrono::seconds(interval))) {
                std::string part = "--myboundary\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(state.size()) + "\r\n\r\n" + state + "\r\n";
                if (!ex.conn.sendAll(part)) return false;
                last = state;
                lastSent = now;
            }
            if (!waitChange(ex, seen, 1000)) return false;
        }
    }
    r.status = 404;
    return send(ex, r);
}

// Firmware version as the inquiry reports it: the profile's, or 1.20 for a
// profile that names none of the form "x.yz".
std::string CameraServer::sonyVersion() const {
    const std::string& f = profile_.firmware;
    // "2.00" is reported as it stands, while "2.0" or "12.34" falls back to 1.20.
    if (f.size() == 4 && f[1] == '.') return f;
    return "1.20";
}

// Requests only the viewer sends: continuous moves, preset calls and the
// codec switch, each answered "204 No Content".
std::optional<bool> CameraServer::sonyViewer(Exchange& ex) {
    const HttpRequest& q = ex.req;
    Reply r;
    r.status = 204;
    // The SNC-DF40N and SNC-DF40P have no pan-tilt head.
    const bool moves = profile_.model_or_default().rfind("SNC-DF40", 0) != 0;
    if (q.path == "/command/ptzf.cgi" && q.hasParam("Move")) {
        const std::string& v = *q.param("Move");
        // Whatever follows the first comma is dropped: "left,5" means "left".
        const std::string dir = v.substr(0, v.find(','));
        static const std::pair<const char*, std::array<int, 3>> kMoves[] = {
            {"stop", {0, 0, 0}},   {"left", {-1, 0, 0}}, {"right", {1, 0, 0}}, {"up", {0, 1, 0}},
            {"down", {0, -1, 0}},  {"up-left", {-1, 1, 0}}, {"up-right", {1, 1, 0}},
            {"down-left", {-1, -1, 0}}, {"down-right", {1, -1, 0}}, {"tele", {0, 0, 1}}, {"wide", {0, 0, -1}}};
        auto it = std::find_if(std::begin(kMoves), std::end(kMoves), [&](const auto& m) { return dir == m.first; });
        if (it == std::end(kMoves)) {
            r.status = 400;
            return send(ex, r);
        }
        std::lock_guard lock(mutex_);
        if (moves) setMoveLocked(1, it->second[0], it->second[1], it->second[2]);
    } else if (q.path == "/command/presetposition.cgi") {
        const std::string* v = q.param("PresetCall");
        int n = 0;
        // Limited to the slots the inquiry lists: with ten presets, PresetCall=9 is refused.
        const size_t defined = std::min(profile_.presets.size(), kSonyPresets);
        if (!v || !to_int(v->substr(0, v->find(',')), n) || n < 1 || size_t(n) > defined) {
            r.status = 400;
            return send(ex, r);
        }
        std::lock_guard lock(mutex_);
        if (moves) {
            stopMoveLocked(1);
            CameraProfile& c = profile_.cameras[0];
            const PresetProfile& p = profile_.presets[size_t(n - 1)];
            c.pan = p.pan, c.tilt = p.tilt, c.zoom = p.zoom;
        }
    } else if (q.path == "/command/camera.cgi") {
        const std::string* v = q.param("ImageCodec");
        if (!v || (*v != "jpeg" && *v != "mpeg4")) {
            r.status = 400;
            return send(ex, r);
        }
        setCodec(1, *v);
    } else {
        // Tells handleSony to go on with its own paths; a returned bool means that the request has
        // been dealt with.
        return std::nullopt;
    }
    return send(ex, r);
}

}  // namespace camsim
