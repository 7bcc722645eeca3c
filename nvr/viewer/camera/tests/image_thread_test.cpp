// The live image thread on the simulator: every family's multipart stream
// and stills against the simulator's frame log (SHA-256, same order), djpeg
// decoding each frame, the two end repairs, the MPEG-4 fragments against the
// log and ffprobe, stream faults ending the thread with the child-died
// notice, a stop and a new start without an ending, and the fragment queue.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_image_thread.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/observe.h"

using namespace std::chrono_literals;
using kxc_testing::profile_of;
using kxc_testing::Session;

namespace {

using platform::testing::kArrives;

camsim::Fault fault_on(camsim::FaultKind kind, const char* match) {
    camsim::Fault f;
    f.kind = kind;
    f.match = match;
    return f;
}

int nice_now() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// Every frame the thread delivers, read from the buffer's latest slot under
// its lock as a client reads it; a null buffer is kept as "null".
class Frames : public kxc_testing::RecordingCallback {
  public:
    struct Frame {
        int32_t camera = 0;
        std::string bytes;
        bool null = false;
        int32_t pause = -1;  // the stills' pause set after the frame before
        int nice = 0;        // the image thread's nice value as it delivered the frame
        int64_t ms = 0;      // when it was delivered (steady clock)
    };
    void ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t) override {
        Frame f;
        f.camera = camera;
        f.null = buffer == nullptr;
        if (thread != nullptr) f.pause = thread->StillPause();
        f.nice = nice_now();
        f.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
        if (buffer != nullptr) {
            int32_t slot = 0;
            uint8_t* data = nullptr;
            size_t size = 0;
            if (!buffer->IB_LockLatestImage(slot, data, size)) return;
            f.bytes.assign(reinterpret_cast<const char*>(data), size);
            buffer->IB_UnlockImage(slot);
        }
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(f));
        }
        cv_.notify_all();
    }
    bool wait_count(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kArrives, [&] { return frames_.size() >= n; });
    }
    std::vector<Frame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    const CHttpImageThread* thread = nullptr;  // set before the thread starts

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Frame> frames_;
};

std::string sha(const std::string& b) {
    return camsim::sha256_hex(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

// The frame log's hashes of one kind, oldest first.
std::vector<std::string> logged(camsim::CameraServer& server, camsim::MediaKind kind) {
    std::vector<std::string> out;
    for (const camsim::FrameRecord& f : server.observation().frames())
        if (f.kind == kind) out.push_back(f.sha256);
    return out;
}

// A session on the simulator with an image thread for its camera.
struct Live {
    Live(camsim::CameraServer& server, const char16_t* hint, float rate = 30) : s(server, hint) {
        s.r.frame_rate = rate;
        s.r.callback = &frames;
        s.r.camera_count = 1;
    }
    void start(bool regulated = false) {
        thread = std::make_unique<CHttpImageThread>(&s.r, &died, s.cmd.connection_id(), 0);
        frames.thread = thread.get();
        thread->StartStream(regulated);
        ASSERT_TRUE(thread->Start());
    }
    void stop() {
        if (!thread) return;
        thread->StopForGood();
        thread.reset();
    }
    ~Live() { stop(); }
    Session s;
    Frames frames;
    platform::thread::Event died{platform::thread::Event::Reset::kAuto};
    std::unique_ptr<CHttpImageThread> thread;
};

// The received frames' hashes equal the log's first ones, in order, and
// each decodes with djpeg.
void expect_logged_jpegs(camsim::CameraServer& server, const std::vector<Frames::Frame>& got) {
    const std::vector<std::string> log = logged(server, camsim::MediaKind::Jpeg);
    ASSERT_GE(log.size(), got.size());
    const platform::testing::TempDir dir;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(sha(got[i].bytes), log[i]) << "frame " << i;
        if (i % 5 != 0) continue;  // a sample of them through the independent decoder
        const std::string file = (dir.path() / ("f" + std::to_string(i) + ".jpg")).string();
        std::ofstream(file, std::ios::binary) << got[i].bytes;
        int status = 0;
        (void)platform::testing::run("djpeg -pnm '" + file + "' > /dev/null 2>&1", &status);
        EXPECT_EQ(status, 0) << "frame " << i << " does not decode";
    }
}

// A server that asks no credentials: an injected fault then meets the stream
// request itself, not the challenged first try of a new connection.
camsim::ServerProfile open_profile(camsim::Family family, const char* model) {
    camsim::ServerProfile p = profile_of(family, model);
    p.auth = camsim::AuthMode::None;
    return p;
}

struct Family {
    camsim::Family family;
    const char* model;
    const char16_t* hint;
};
const Family kFamilies[] = {
    {camsim::Family::Classic, "KX-R5i", u""},
    {camsim::Family::KxR3, "KX-R3", u""},
    {camsim::Family::KxR6, "KX-R6", u""},
    {camsim::Family::Sony, "SNC-P5", u"SNC-P5"},
    {camsim::Family::Axis, "AXIS 241QA", u"AXIS"},
};

}  // namespace

TEST(ImageThread, MultipartFramesOfEveryFamilyAreTheCamerasBytes) {
    NVR_REQUIRE_TOOL("djpeg");
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.model);
        camsim::CameraServer server(profile_of(f.family, f.model));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Live live(server, f.hint);
        ASSERT_TRUE(live.s.opened);
        live.start();
        ASSERT_TRUE(live.frames.wait_count(12));
        live.stop();
        const auto got = live.frames.frames();
        for (const auto& fr : got) {
            EXPECT_EQ(fr.camera, 0);
            EXPECT_EQ(fr.nice, nice_now());  // streams run at the thread's own priority
        }
        expect_logged_jpegs(server, got);
        EXPECT_FALSE(live.died.is_set());  // a stop of ours is no lost connection
    }
}

TEST(ImageThread, RegulatedStillsOfEveryFamilyAreTheCamerasBytes) {
    NVR_REQUIRE_TOOL("djpeg");
    for (const Family& f : kFamilies) {
        if (f.family == camsim::Family::Axis) continue;  // Axis servers always stream
        SCOPED_TRACE(f.model);
        camsim::CameraServer server(profile_of(f.family, f.model));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Live live(server, f.hint, 25);
        ASSERT_TRUE(live.s.opened);
        const size_t from = server.observation().requests().size();
        live.start(true);
        ASSERT_TRUE(live.frames.wait_count(6));
        live.stop();
        expect_logged_jpegs(server, live.frames.frames());
        // Paced stills run below normal priority.
        for (const auto& fr : live.frames.frames()) EXPECT_EQ(fr.nice, std::min(nice_now() + 5, 19));
        // One still per request, none of them a stream.
        const auto log = server.observation().requests();
        for (size_t i = from; i < log.size(); ++i) EXPECT_EQ(log[i].target.find("frame_count=0"), std::string::npos);
    }
}

TEST(ImageThread, MultiplexedStillsCarryTheCameraOfTheirPicture) {
    camsim::ServerProfile p = profile_of(camsim::Family::KxR3, "KX-R3");
    p.multiCamera = true;
    p.cameras.assign(4, camsim::CameraProfile{});
    camsim::CameraServer server(p);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Live live(server, u"", 25);
    ASSERT_TRUE(live.s.opened);
    live.s.r.multiplexed = 1;
    live.s.r.camera_count = 4;
    ASSERT_TRUE(live.s.cmd.VH_SelectCamera(live.s.r, 3));
    ASSERT_EQ(server.selectedCamera(), 3);
    live.start(true);
    ASSERT_TRUE(live.frames.wait_count(3));
    live.stop();
    // The picture's own segment names its camera, whatever the thread's number.
    for (const auto& f : live.frames.frames()) EXPECT_EQ(f.camera, 3);
    const auto log = server.observation().frames();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().camera, 3);
}

TEST(ImageThread, StillPauseIsCutForACameraSlowerThanAsked) {
    // At 5 a second the first pause is 200 ms. The camera answers its first
    // stills 600 ms late, far below the rate asked for: the thread's pauses,
    // measured on the stills' real arrival, are cut. (How the pause grows back
    // for a camera faster than asked is the pacer's own test, on given times:
    // here a loaded machine decides how fast "at once" is.)
    camsim::CameraServer server(open_profile(camsim::Family::KxR3, "KX-R3"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Live live(server, u"", 5);
    ASSERT_TRUE(live.s.opened);
    constexpr size_t kSlow = 4;
    camsim::Fault slow;
    slow.kind = camsim::FaultKind::Delay;
    slow.match = "GetLiveImage";
    slow.count = int(kSlow);
    slow.param = 600;
    server.injectFault(slow);
    const size_t from = server.observation().requests().size();
    live.start(true);
    ASSERT_TRUE(live.frames.wait_count(kSlow + 1));
    EXPECT_EQ(server.pendingFaults(), 0u);  // the slow answers are the first frames
    auto pauses = [&] {
        std::vector<int32_t> p;
        for (const auto& f : live.frames.frames()) p.push_back(f.pause);
        return p;
    };
    std::vector<int32_t> p = pauses();
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 200);  // one frame measures no rate
    EXPECT_LT(p[kSlow], 200);
    for (size_t i = 2; i <= kSlow; ++i) EXPECT_LT(p[i], p[i - 1]) << "frame " << i;
    // The thread goes on pacing: a few more stills, one request each.
    ASSERT_TRUE(live.frames.wait_count(kSlow + 4));
    live.stop();
    // One request per still: the thread stopped at most one request short of
    // its frames.
    size_t requests = 0;
    const auto log = server.observation().requests();
    for (size_t i = from; i < log.size(); ++i) requests += log[i].target.find("GetLiveImage") != std::string::npos;
    const size_t frames = live.frames.frames().size();
    EXPECT_GE(requests, frames);
    EXPECT_LE(requests, frames + 1);
}

TEST(ImageThread, StillPauseShorterThanAStepIsSleptWhole) {
    // At 30 a second the pause is 33 ms, below one sleeping step. It is slept whole: the stills
    // of a camera that answers at once stay at least the pause apart (left unslept, the camera
    // measured far above the rate asked for and the regulator answered with a 10 s pause).
    camsim::CameraServer server(open_profile(camsim::Family::KxR3, "KX-R3"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Live live(server, u"", 30);
    ASSERT_TRUE(live.s.opened);
    live.start(true);
    constexpr size_t kFrames = 8;
    ASSERT_TRUE(live.frames.wait_count(kFrames));
    live.stop();
    // Each frame carries the pause slept before it.
    const std::vector<Frames::Frame> got = live.frames.frames();
    EXPECT_EQ(got[1].pause, 33);  // one frame measures no rate
    for (size_t i = 1; i < kFrames; ++i) EXPECT_GE(got[i].ms - got[i - 1].ms, got[i].pause) << "frame " << i;
}

TEST(ImageThread, EndRepairsGiveBackTheCamerasPicture) {
    // The simulator logs the whole picture and sends "FF D9 00", or the
    // picture without its last byte: both repairs restore the logged bytes.
    for (const camsim::FaultKind fault : {camsim::FaultKind::JpegTailByte, camsim::FaultKind::JpegTailFf}) {
        SCOPED_TRACE(camsim::fault_name(fault));
        camsim::CameraServer server(open_profile(camsim::Family::KxR3, "KX-R3"));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Live live(server, u"");
        ASSERT_TRUE(live.s.opened);
        server.injectFault(fault_on(fault, "GetOneShot"));
        live.start();
        ASSERT_TRUE(live.frames.wait_count(5));
        live.stop();
        EXPECT_EQ(server.pendingFaults(), 0u);  // the stream had the tails
        const auto got = live.frames.frames();
        const auto log = logged(server, camsim::MediaKind::Jpeg);
        ASSERT_GE(log.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(sha(got[i].bytes), log[i]) << i;
    }
}

TEST(ImageThread, StreamFaultsEndTheThreadAsALostConnection) {
    struct Case {
        camsim::FaultKind fault;
        int param;
        size_t frames;  // delivered before the end
    } cases[] = {
        {camsim::FaultKind::JpegOversize, int(kxc_kMaxJpegFrame) + 1, 0},  // a size above the cap
        {camsim::FaultKind::JpegOversize, 4 << 20, 0},  // a size the camera never fills
        {camsim::FaultKind::JpegNoLength, 0, 0},
        {camsim::FaultKind::JpegTruncated, 0, 0},  // no end marker
        {camsim::FaultKind::StreamEnd, 3, 3},      // the camera ends the stream
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(camsim::fault_name(c.fault)) + " " + std::to_string(c.param));
        camsim::CameraServer server(open_profile(camsim::Family::KxR3, "KX-R3"));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Live live(server, u"");
        ASSERT_TRUE(live.s.opened);
        camsim::Fault fault = fault_on(c.fault, "GetOneShot");
        fault.param = c.param;
        server.injectFault(fault);
        live.start();
        ASSERT_TRUE(live.died.wait(kArrives));
        ASSERT_TRUE(live.thread->WaitForDeath(int(std::chrono::milliseconds(kArrives).count())));
        EXPECT_EQ(live.frames.frames().size(), c.frames);
        EXPECT_EQ(server.pendingFaults(), 0u);
    }
}

TEST(ImageThread, StopAndStartAgainKeepTheThread) {
    camsim::CameraServer server(profile_of(camsim::Family::KxR3, "KX-R3"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Live live(server, u"");
    ASSERT_TRUE(live.s.opened);
    live.start();
    ASSERT_TRUE(live.frames.wait_count(3));
    live.thread->StopStream();
    live.thread->StopStream();  // a second stop changes nothing
    live.thread->StartStream(false);
    const size_t before = live.frames.frames().size();
    ASSERT_TRUE(live.frames.wait_count(before + 3));
    live.thread->SetFrameRate(15);  // a restart at the new rate
    const size_t again = live.frames.frames().size();
    ASSERT_TRUE(live.frames.wait_count(again + 3));
    live.stop();
    EXPECT_FALSE(live.died.is_set());
    size_t streams = 0, rate15 = 0;
    for (const auto& r : server.observation().requests()) {
        if (r.target.find("GetOneShot") == std::string::npos) continue;
        ++streams;
        if (r.target.find("frame_rate=15000") != std::string::npos) ++rate15;
    }
    EXPECT_GE(streams, 3u);
    EXPECT_GE(rate15, 1u);
    // Each frame is one the camera sent, in the order sent (frames cut off by
    // a stop are in the log only).
    const auto log = logged(server, camsim::MediaKind::Jpeg);
    size_t at = 0;
    for (const auto& f : live.frames.frames()) {
        const std::string h = sha(f.bytes);
        while (at < log.size() && log[at] != h) ++at;
        ASSERT_LT(at, log.size()) << "a frame out of order or not sent";
        ++at;
    }
}

namespace {

camsim::ServerProfile mpeg4_profile() {
    camsim::ServerProfile p = open_profile(camsim::Family::KxR6, "KX-R6");
    p.mpeg4 = true;
    p.cameras[0].mpeg4 = true;
    return p;
}

// Writes the fragments one after the other and answers ffprobe's packet count.
std::string probe_packets(const std::vector<Frames::Frame>& frames, size_t count) {
    const platform::testing::TempDir dir;
    const std::string file = (dir.path() / "stream.mp4").string();
    {
        std::ofstream out(file, std::ios::binary);
        for (size_t i = 0; i < count; ++i) out << frames[i].bytes;
    }
    return platform::testing::run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                  "stream=nb_read_packets -of csv=p=0 '" + file + "' 2>&1");
}

}  // namespace

TEST(ImageThread, Mpeg4FragmentsAreTheCamerasGroupsAndTheEndIsSignalled) {
    NVR_REQUIRE_TOOL("ffprobe");
    camsim::CameraServer server(mpeg4_profile());
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Live live(server, u"");
    ASSERT_TRUE(live.s.opened);
    live.s.r.cameras[0].video_mode = 5;
    camsim::Fault end = fault_on(camsim::FaultKind::StreamEnd, "v=mp4");
    end.param = 3;  // the camera ends the stream after three groups
    server.injectFault(end);
    live.start();
    ASSERT_TRUE(live.died.wait(kArrives));  // the stream's end ends the connection
    ASSERT_TRUE(live.thread->WaitForDeath(int(std::chrono::milliseconds(kArrives).count())));
    const auto got = live.frames.frames();
    const auto log = logged(server, camsim::MediaKind::Mpeg4);
    ASSERT_EQ(log.size(), 3u);
    ASSERT_EQ(got.size(), 5u);  // three fragments, the 4 zero bytes, the null buffer
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sha(got[i].bytes), log[i]) << i;
    EXPECT_EQ(got[3].bytes, std::string(4, '\0'));
    EXPECT_TRUE(got[4].null);
    // One group a second at the simulator's 10 pictures a second.
    EXPECT_EQ(probe_packets(got, 3), "30\n");
}

TEST(ImageThread, Mpeg4StreamFaultsEndTheRunAndTheConnection) {
    const camsim::FaultKind faults[] = {camsim::FaultKind::Mpeg4BoxSizeZero, camsim::FaultKind::Mpeg4Broken};
    for (const camsim::FaultKind fault : faults) {
        SCOPED_TRACE(camsim::fault_name(fault));
        camsim::CameraServer server(mpeg4_profile());
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Live live(server, u"");
        ASSERT_TRUE(live.s.opened);
        live.s.r.cameras[0].video_mode = 5;
        server.injectFault(fault_on(fault, "v=mp4"));
        live.start();
        ASSERT_TRUE(live.died.wait(kArrives));
        ASSERT_TRUE(live.thread->WaitForDeath(int(std::chrono::milliseconds(kArrives).count())));
        EXPECT_EQ(server.pendingFaults(), 0u);
        const auto got = live.frames.frames();
        ASSERT_GE(got.size(), 2u);
        EXPECT_TRUE(got.back().null);  // the end signal lets the decoders drain
        const auto log = logged(server, camsim::MediaKind::Mpeg4);
        // Whole fragments only: the broken group is never delivered.
        for (size_t i = 0; i + 2 < got.size(); ++i) EXPECT_EQ(sha(got[i].bytes), log[i]) << i;
        EXPECT_LT(got.size() - 2, log.size());
    }
}

TEST(ImageThread, FragmentQueueKeepsTwoAndNeverDropsTheEnd) {
    kxc_FragmentQueue q;
    EXPECT_TRUE(q.Push({1}));
    EXPECT_TRUE(q.Push({2}));
    EXPECT_FALSE(q.Push({3}));  // the newest goes
    q.End(false);               // the end passes a full queue
    std::vector<uint8_t> f;
    bool failed = true;
    ASSERT_TRUE(q.Pop(f, failed));
    EXPECT_EQ(f, std::vector<uint8_t>{1});
    ASSERT_TRUE(q.Pop(f, failed));
    EXPECT_EQ(f, std::vector<uint8_t>{2});
    EXPECT_FALSE(q.Pop(f, failed));
    EXPECT_FALSE(failed);

    kxc_FragmentQueue broken;
    broken.End(true);
    EXPECT_FALSE(broken.Pop(f, failed));
    EXPECT_TRUE(failed);
}
