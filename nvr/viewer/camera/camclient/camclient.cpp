// camclient: a headless client of one camera session. It attaches to a
// camera server through the session manager, waits for the connection,
// optionally claims the control right, moves the camera and lets the control
// countdown run out, printing every callback the session raises, one a line:
//   camclient --host H [--port P] [--user U] [--password W] [--camera N]
//             [--claim] [--hold S] [--warn S] [--move DIRECTION] [--time-scale F]
//             [--frames N --out DIR [--rate FPS] [--stills]]
// --frames saves the camera's next N live frames into DIR as
// "frame-00001.jpg" ... (MPEG-4 fragments as ".mp4"), each as the session
// handed it over, and prints "frames N"; --rate asks for that many frames a
// second (default 30); --stills asks for them one by one at that pace, as
// while a layout is shown, instead of a stream.
// --time-scale multiplies the session's fixed waits (the one-second control
// tick, retry pauses): 0.05 makes a second 50 ms. Exit status 0 when every
// step was seen through, 1 when the session failed, 2 on bad arguments.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_camera_client.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_main_thread.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "platform/http/background.h"
#include "platform/text/utf.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: camclient --host H [--port P] [--user U] [--password W] [--camera N] [--claim] [--hold S]\n"
                 "                 [--warn S] [--move DIRECTION] [--time-scale F]\n"
                 "                 [--frames N --out DIR [--rate FPS] [--stills]]\n");
    return 2;
}

// Prints each callback as it comes and lets main wait for one.
class PrintingClient : public KXC_CameraClient {
  public:
    void ConnectionCallback(int32_t status, int32_t reason) override {
        note(reason == 0 ? "ConnectionCallback(" + std::to_string(status) + ")"
                         : "ConnectionCallback(" + std::to_string(status) + ", " + std::to_string(reason) + ")");
    }
    void PtzCallback() override { note("PtzCallback"); }
    void ControlCallback(int32_t state) override { note("ControlCallback(" + std::to_string(state) + ")"); }
    // Saves frames while fewer than `frames_wanted` are saved; the slot is
    // held under its lock while it is written out.
    void ImageCallback(IB_ImageBuffer* buffer, int32_t, int32_t) override {
        if (buffer == nullptr || out_dir.empty()) return;
        int32_t slot = 0;
        uint8_t* data = nullptr;
        size_t size = 0;
        if (!buffer->IB_LockLatestImage(slot, data, size)) return;
        int n = 0;
        {
            std::lock_guard lock(mutex_);
            if (saved_ < frames_wanted) n = ++saved_;
        }
        if (n > 0) {
            const bool jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
            char name[32];
            std::snprintf(name, sizeof name, "frame-%05d.%s", n, jpeg ? "jpg" : "mp4");
            std::ofstream(out_dir / name, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
        }
        buffer->IB_UnlockImage(slot);
        if (n == frames_wanted) note("frames " + std::to_string(n));
    }
    int frames_wanted = 0;
    std::filesystem::path out_dir;
    void FocusCallback() override { note("FocusCallback"); }
    void CameraInfoCallback() override { note("CameraInfoCallback"); }
    void ControlTimeCallback(int32_t seconds) override { note("ControlTimeCallback " + std::to_string(seconds)); }

    // Waits at most `bound` for a line that starts with `prefix` after the
    // first `from` lines; its index, or -1.
    int wait_for(const std::string& prefix, size_t from, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        int found = -1;
        cv_.wait_for(lock, bound, [&] {
            for (size_t i = from; i < lines_.size(); ++i)
                if (lines_[i].rfind(prefix, 0) == 0) return (found = int(i)) >= 0;
            return false;
        });
        return found;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

  private:
    void note(const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    int saved_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::u16string host, port = u"80", user, password;
    int32_t camera = 1, hold = 30, warn = 10, move = 0, frames = 0;
    std::string out_dir;
    bool claim = false, stills = false;
    double scale = 1.0;
    float rate = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--claim" || a == "--stills") {
            (a == "--claim" ? claim : stills) = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        if (a == "--host") host = platform::text::utf8_to_utf16(v);
        else if (a == "--port") port = platform::text::utf8_to_utf16(v);
        else if (a == "--user") user = platform::text::utf8_to_utf16(v);
        else if (a == "--password") password = platform::text::utf8_to_utf16(v);
        else if (a == "--camera") camera = std::atoi(v);
        else if (a == "--hold") hold = std::atoi(v);
        else if (a == "--warn") warn = std::atoi(v);
        else if (a == "--move") move = std::atoi(v);
        else if (a == "--time-scale") scale = std::atof(v);
        else if (a == "--frames") frames = std::atoi(v);
        else if (a == "--out") out_dir = v;
        else if (a == "--rate") rate = float(std::atof(v));
        else return usage();
    }
    if (host.empty() || camera < 0 || camera > 4 || hold < 0 || warn < 0 || move < 0 || move > 14 || !(scale > 0) ||
        frames < 0 || (frames > 0 && (out_dir.empty() || camera < 1)))
        return usage();
    kxc_SetDelayScale(scale);
    KXC_SetLayoutViewActive(stills);
    // A step that happens within seconds of the session's own time, at any scale.
    const auto bound = [&](int32_t session_seconds) {
        return std::chrono::milliseconds(30000) + std::chrono::milliseconds(int64_t(session_seconds * 1000 * scale));
    };

    int status = 0;
    {
        KXC_CameraMgr mgr;
        PrintingClient client;
        client.frames_wanted = frames;
        if (frames > 0) {
            std::error_code ec;
            std::filesystem::create_directories(out_dir, ec);
            client.out_dir = out_dir;
            client.SetCameraNumber(camera);
        }
        KXC_CameraObject* o = mgr.AttachClient(&client, host, port);
        {
            std::lock_guard lock(o->record().lock);
            o->record().frame_rate = rate;
        }
        if (!user.empty()) o->SetUser(user);
        if (!password.empty()) o->SetPassword(password);
        // No status poll: at a small time scale its position reads would
        // keep the control thread busy past the scaled wait of the release.
        o->SetStatusPolling(0);
        o->Connect(0);
        const int connected = client.wait_for("ConnectionCallback(", 0, bound(120));
        if (connected < 0 || !o->IsConnected()) status = 1;
        if (status == 0 && frames > 0) {
            client.Resume();  // streams the camera, as a tile does once connected
            if (client.wait_for("frames ", 0, bound(frames)) < 0) status = 1;
            client.Pause();
        }
        if (status == 0 && claim) {
            const size_t from = client.count();
            if (o->RequestControl(hold, warn) != 1 || client.wait_for("ControlCallback(1)", from, bound(5)) < 0)
                status = 1;
        }
        if (status == 0 && move != 0) {
            const size_t from = client.count();
            o->Move(camera, move);
            if (client.wait_for("PtzCallback", from, bound(5)) < 0) status = 1;
            o->Move(camera, move <= 8 ? 0 : move <= 11 ? 9 : 12);
            // The stop has gone out before the countdown's release is posted.
            (void)o->WaitCommandsDone();
        }
        if (status == 0 && claim) {
            // The countdown: the warning seconds, then the last 0 with the release.
            size_t from = 0;
            int zero = client.wait_for("ControlTimeCallback 0", from, bound(hold + warn + 2));
            if (zero >= 0) zero = client.wait_for("ControlTimeCallback 0", size_t(zero) + 1, bound(2));
            if (zero < 0) status = 1;
            // The tick posts the release right after its last callback; a
            // camera that answers it gives the right back at once (the older
            // protocol's cameras say nothing: a short wait then).
            if (zero >= 0) (void)client.wait_for("ControlCallback(0)", size_t(zero) + 1, std::chrono::seconds(2));
        }
        mgr.DetachClient(&client, o);
    }
    platform::http::shutdown_background_requests();
    return status;
}
