// motionsetup_headless: MotionSetup's camera session without windows. It connects to one
// camera as the tool does (md session, notices, commands, the control right asked for at
// once), optionally moves the camera and waits for the movement's end, puts the camera into
// its motion detection test mode, measures every live frame as the tool does (changed blocks
// of the whole picture at a sensitivity level) beside the camera's own d1, records a test
// video, and prints every event as a line:
//   event T C | io VALUE INITIAL | operation CODE CAMERA | failed CODE | camera INDEX NUMBER NAME
//   frame WIDTH HEIGHT CHANGED | recorded FILE | closed
// Exit 0 after a connection that ended as asked, 1 when the connection failed, 2 for bad usage.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/text/utf.h"
#include "tools/motionsetup/core/camera/ms_viewer.h"
#include "tools/motionsetup/core/measure/ms_image_datas.h"

namespace {

constexpr const char* kUsage =
    "usage: motionsetup_headless --host H --port N [--user U --password P] [--rate TENTHS]\n"
    "         [--seconds S] [--pan VALUE] [--md LEVEL] [--record FILE]\n";

struct Options {
    std::string host, user, password, record;
    int port = 0;
    int rate = 50;
    double seconds = 5;
    std::optional<int32_t> pan;
    std::optional<int32_t> md_level;
};

// Prints each event at once, and lets the main thread wait for one.
class Session final : public CMotionSetupViewerEventLisner {
  public:
    explicit Session(int level) : level_(level) {}

    void OnViewerEvent(int type, int code) override {
        Print("event %d %d\n", type, code);
        std::lock_guard g(m_);
        if (type == 0) connection_ = code;
        if (type == 3 && code == 10) control_ = true;  // the control right is ours
        cv_.notify_all();
    }
    void OnIoStatus(int32_t value, int initial) override { Print("io %d %d\n", value, initial); }
    int OnLiveFrame(std::unique_ptr<CImgBuffer>& image) override {
        int32_t w = 0, h = 0;
        image->GetImageSize(&w, &h);
        // The tool's measurement: the whole picture as one area at the sensitivity level.
        (void)store_.SetImageSize(w, h);
        store_.Push(std::move(image));
        CImageDatas::CompareRequest req;
        req.selected = 1;
        req.areas[0] = {0, 0, (w + 7) / 8, (h + 7) / 8, level_};
        const bool compared = store_.Compare(req);
        Print("frame %d %d %d\n", w, h, compared ? req.counts[0] : -1);
        ++frames;
        return 1;
    }
    int OnCameraOperation(int code, const CQVDataCamOpe* o) override {
        Print("operation %d %d\n", code, o ? o->GetCameraNumber() : 0);
        std::lock_guard g(m_);
        if (code == 5) moved_ = true;
        cv_.notify_all();
        return 0;
    }
    void OnCommandFailed(int code) override {
        Print("failed %d\n", code);
        std::lock_guard g(m_);
        if (code == 3) move_failed_ = true;
        cv_.notify_all();
    }
    void OnCameraInfoDone(int result) override { Print("info-done %d\n", result); }

    // The connection's outcome (0 connected, negative a failure); nothing after `ms`.
    std::optional<int> WaitConnection(std::chrono::milliseconds ms) {
        std::unique_lock l(m_);
        cv_.wait_for(l, ms, [&] { return connection_.has_value(); });
        return connection_;
    }
    bool WaitControl(std::chrono::milliseconds ms) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, ms, [&] { return control_ || (connection_ && *connection_ != 0); }) && control_;
    }
    // The movement's end; false when the move was refused, the connection lost or `ms` passed.
    bool WaitMoved(std::chrono::milliseconds ms) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, ms, [&] { return moved_ || move_failed_ || (connection_ && *connection_ != 0); }) &&
               moved_;
    }
    // True when the connection failed meanwhile.
    bool Lost() {
        std::lock_guard g(m_);
        return connection_ && *connection_ != 0;
    }

    std::atomic<int> frames{0};

  private:
    template <class... Args>
    void Print(const char* format, Args... args) {
        std::lock_guard g(print_);
        std::printf(format, args...);
        std::fflush(stdout);
    }

    const int level_;
    std::mutex m_, print_;
    std::condition_variable cv_;
    std::optional<int> connection_;
    bool moved_ = false, move_failed_ = false, control_ = false;
    CImageDatas store_;
};

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--host") o->host = v;
        else if (a == "--port") o->port = std::atoi(v);
        else if (a == "--user") o->user = v;
        else if (a == "--password") o->password = v;
        else if (a == "--rate") o->rate = std::atoi(v);
        else if (a == "--seconds") o->seconds = std::atof(v);
        else if (a == "--pan") o->pan = std::atoi(v);
        else if (a == "--md") o->md_level = std::atoi(v);
        else if (a == "--record") o->record = v;
        else return false;
    }
    return !o->host.empty() && o->port > 0 && o->port < 65536 && o->seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    CKxsHost host(platform::text::utf8_to_utf16(o.host), o.port);
    if (!o.user.empty()) (void)host.SetAccount(platform::text::utf8_to_utf16(o.user),
                                               platform::text::utf8_to_utf16(o.password));
    Session session(o.md_level.value_or(20));
    CMotionSetupViewer viewer(&session);
    if (!viewer.Open(host)) {
        std::puts("event 0 -1");
        return 1;
    }
    const std::optional<int> connected = session.WaitConnection(90s);
    if (!connected || *connected != 0) {
        (void)viewer.Close();
        std::puts("closed");
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        CQVHttpNameData n;
        if (viewer.GetCameraName(i, &n))
            std::printf("camera %d %d %s\n", i, n.camera, platform::text::utf16_to_utf8(n.name).c_str());
    }
    viewer.SetFrameRate(o.rate);
    if (o.pan) {
        CQVDataCamOpe move;
        move.pan = *o.pan;
        // The control right is asked for as the connection completes; the camera grants it with
        // notice 31.
        if (!session.WaitControl(30s) || !viewer.OperateCamera(move) || !session.WaitMoved(30s))
            std::puts("move-not-ended");
    }
    if (o.md_level) {
        CMdTestParam test;
        test.areas[0].enabled = 1;
        test.areas[0].level = *o.md_level;
        test.areas[0].size = 1;
        (void)viewer.SendMDp1();
        (void)viewer.SendMDParam(test, true);
    }
    if (!o.record.empty() && !viewer.StartRecording(o.record)) std::puts("record-refused");
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
    while (std::chrono::steady_clock::now() < until && !session.Lost()) std::this_thread::sleep_for(20ms);
    if (!o.record.empty() && viewer.StopRecording(false)) std::printf("recorded %s\n", o.record.c_str());
    if (o.md_level) (void)viewer.SendMDp5();
    const bool lost = session.Lost();
    (void)viewer.Close();
    std::puts("closed");
    return lost ? 1 : 0;
}
