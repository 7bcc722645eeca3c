// Axis video servers: parameter lists, image size, MJPEG per camera, stills
// and the input check and monitoring requests, under "/axis-cgi/".
#include <algorithm>
#include <charconv>
#include <chrono>

#include "sim/server_internal.h"

namespace camsim {

namespace {
// Input numbers of "1,2"; false on other text or numbers outside 1..inputs.
bool parse_inputs(const std::string& text, int inputs, std::vector<int>& out) {
    // The added comma ends the last item like the others: "1,2" becomes "1,2," and gives 1, then
    // 2. Repeated numbers are kept. On false, `out` may already hold the items before the bad one,
    // so callers must not use it.
    std::string list = text + ",";
    for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
        int n = 0;
        if (!to_int(list.substr(start, comma - start), n) || n < 1 || n > inputs) return false;
        out.push_back(n);
    }
    return !out.empty();
}
}  // namespace

// Picks the operation from the path after the base and answers it in that branch. Parameters are
// checked before anything is sent, so a bad one gets a 400 reply even where a stream would follow;
// an unknown path gets 404. mutex_ is held only while shared state is read and is released before
// sending, so a slow client can't hold up other users of that state.
bool CameraServer::handleAxis(Exchange& ex) {
    const HttpRequest& q = ex.req;
    static const std::string kBase = "/axis-cgi/";
    Reply r;
    if (q.path.rfind(kBase, 0) != 0) {
        r.status = 404;
        return send(ex, r);
    }
    const std::string op = q.path.substr(kBase.size());
    const int cameras = int(profile_.cameras.size());
    // A missing parameter means camera 1. One that is given must be a number from 1 to the number
    // of cameras.
    auto cameraParam = [&](int& camera) {
        camera = 1;
        const std::string* v = q.param("camera");
        return !v || (to_int(*v, camera) && camera >= 1 && camera <= cameras);
    };
    auto badRequest = [&](const std::string& why) {
        r.status = 400;
        r.body = "Error: " + why + "\n";
        return send(ex, r);
    };

    if (op == "admin/param.cgi") {
        const std::string* action = q.param("action");
        const std::string* group = q.param("group");
        if (!action || *action != "list" || !group) return badRequest("action=list&group= expected");
        // The answer names the parameter as it was asked for.
        std::string g = *group, name = g.rfind("root.", 0) == 0 ? g.substr(5) : g;
        if (profile_.axisRootNames) g = "root." + name;  // as some firmware answers
        std::unique_lock lock(mutex_);
        int img = -1;
        if (name == "Brand.ProdShortName") {
            r.body = g + "=" + profile_.model_or_default() + "\n";
        } else if (name == "Properties.Firmware.Version") {
            r.body = g + "=" + profile_.firmware + "\n";
        } else if (name == "ImageSource.NbrOfSources") {
            r.body = g + "=" + std::to_string(cameras) + "\n";
        } else if (name == "Input.NbrOfInputs") {
            r.body = g + "=" + std::to_string(profile_.inputs) + "\n";
        } else if (std::sscanf(name.c_str(), "Image.I%d.Appearance.Compression", &img) == 1 && img >= 0 &&
                   img < cameras && name == "Image.I" + std::to_string(img) + ".Appearance.Compression") {
            // sscanf reports a match once the number is read, whatever follows it, so the name is
            // also rebuilt and compared in full. That turns away "Image.I0.Other" and
            // "Image.I00.Appearance.Compression". The index counts from 0, unlike the camera
            // parameter. A quality of 2 gives 90 - 40 = 50.
            r.body = g + "=" + std::to_string(90 - 20 * profile_.cameras[size_t(img)].quality) + "\n";
        } else {
            // Also reached by an image index beyond the cameras. The error is told in the body
            // alone; the status is left unchanged.
            r.body = "# Error: Error -1 getting param in group '" + g + "'\n";
        }
        lock.unlock();
        return send(ex, r);
    }
    if (op == "view/imagesize.cgi") {
        int camera = 1;
        if (!cameraParam(camera)) return badRequest("invalid camera");
        ImageSize s = cameraSize(camera, std::nullopt);
        r.body = "image width = " + std::to_string(s.width) +
                 "\nimage height = " + std::to_string(s.height) + "\n";
        return send(ex, r);
    }
    if (op == "jpg/image.cgi") {
        int camera = 1;
        if (!cameraParam(camera)) return badRequest("invalid camera");
        // The local `camera` hides the member function of that name, hence `this->`.
        if (!this->camera(camera).enabled) return badRequest("camera disabled");
        return jpegStill(ex, camera, std::nullopt);
    }
    if (op == "mjpg/video.cgi") {
        int camera = 1, fps = 0;
        if (!cameraParam(camera)) return badRequest("invalid camera");
        if (const auto* v = q.param("fps"); v && (!to_int(*v, fps) || fps < 0))
            return badRequest("invalid fps");
        if (!this->camera(camera).enabled) return badRequest("camera disabled");
        // The rate is passed in thousandths: fps=5 gives 5000. A missing fps and fps=0 both give
        // 30000.
        return jpegStream(ex, camera, fps > 0 ? fps * 1000 : 30000, 0, std::nullopt);
    }
    if (op == "io/input.cgi") {
        std::vector<int> which;
        int inputs;
        {
            std::lock_guard lock(mutex_);
            inputs = profile_.inputs;
        }
        if (const auto* check = q.param("check")) {
            if (!parse_inputs(*check, inputs, which)) return badRequest("invalid input");
            {
                // All the inputs are read under one lock, so the reply shows them at a single
                // moment. Input numbers start at 1, the array at 0.
                std::lock_guard lock(mutex_);
                for (int n : which)
                    r.body += "input" + std::to_string(n) + "=" + (inputs_[n - 1] ? "1" : "0") + "\n";
            }
            return send(ex, r);
        }
        const std::string* monitor = q.param("monitor");
        if (!monitor || !parse_inputs(*monitor, inputs, which)) return badRequest("invalid input");
        // The state is taken before the head goes out, so no change after it is missed.
        bool last[3];
        uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            // The states and the change counter are copied under the same lock, so they belong
            // together.
            std::copy(std::begin(inputs_), std::end(inputs_), last);
            seen = changeGen_;
        }
        if (!sendStreamHead(ex, "multipart/x-mixed-replace;boundary=--ioboundary")) return false;
        // One part per input change: header lines, a blank line, "IO<n>:/" (active)
        // or "IO<n>:\" (inactive), a blank line.
        while (true) {
            // The stream has no end of its own: it runs until this wait or a send fails.
            if (!waitChange(ex, seen, 1000)) return false;
            std::string parts;
            {
                std::lock_guard lock(mutex_);
                for (int n : which) {
                    // Compares with the state last reported, so a wake-up for an input not asked
                    // for adds nothing, and neither does an input that changed and changed back in
                    // between. Updating `last` at once also keeps an input listed twice from being
                    // reported twice.
                    if (inputs_[n - 1] == last[n - 1]) continue;
                    last[n - 1] = inputs_[n - 1];
                    // The label counts from 0: input 1 turning active is sent as "IO0:/".
                    parts += "--ioboundary\r\nContent-Type: text/plain\r\n\r\nIO" + std::to_string(n - 1) +
                             ":" + (last[n - 1] ? "/" : "\\") + "\r\n\r\n";
                }
            }
            // Changes found in one pass go out together, after the lock is released.
            if (!parts.empty() && !ex.conn.sendAll(parts)) return false;
        }
    }
    r.status = 404;
    return send(ex, r);
}

}  // namespace camsim
