// The playback engine on ffmpeg-made streams and an injected clock: pacing and fast forward,
// one picture per step, only I pictures under load, the idle end, and pictures handed out
// with the caller's capacity.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "nvr/lib/framedecoder/decoder_session.h"
#include "nvr/lib/framedecoder/playback_engine.h"
#include "nvr/lib/framedecoder/tests/fake_engine_clock.h"
#include "nvr/lib/framedecoder/tests/playback_test_support.h"

namespace framedecoder::playback {
namespace {

using namespace testing;
using ::framedecoder::testing::MakeStream;

constexpr uint32_t kPeriodMs = 40;

// One QCIF stream per test program: 52 pictures, an I picture every 5.
const Bytes& Qcif() {
    // Made once, by the first test that asks, and shared by the rest. Without B pictures (-bf 0)
    // the stream order is also the display order, so block i is picture i.
    static const Bytes stream = [] {
        TempDir dir;
        return MakeStream(dir, "testsrc2=size=176x144:rate=25", 52, "-c:v mpeg4 -bf 0 -g 5 -q:v 5");
    }();
    return stream;
}

// Gives each test a clock that it moves itself, the stream cut into blocks, and the times at which
// pictures were shown. The callback that records them captures the fixture, so a session must end
// before the fixture does; the tests keep theirs as locals.
class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        NVR_REQUIRE_TOOL("ffmpeg");
        ASSERT_FALSE(Qcif().empty()) << "ffmpeg could not make the stream";
        // Block 0 also carries the stream headers, in front of the first picture.
        blocks = SplitPictures(Qcif());
        ASSERT_EQ(blocks.size(), 52u);
    }
    EngineConfig Config() {
        EngineConfig c;
        c.clock = &clock;
        c.onPictureShown = [this](int64_t now) {
            std::lock_guard<std::mutex> lock(mutex);
            shownAt.push_back(now);
        };
        return c;
    }
    size_t Shown() {
        std::lock_guard<std::mutex> lock(mutex);
        return shownAt.size();
    }
    void FeedBlocks(ElementarySession& s, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const auto t = FrameStamp(i, kPeriodMs);
            ASSERT_GE(s.Feed(blocks[i].data(), int32_t(blocks[i].size()), t.data()), 1) << i;
        }
    }

    FakeEngineClock clock;
    std::vector<Bytes> blocks;
    std::mutex mutex;
    std::vector<int64_t> shownAt;
};

// 51 blocks give 50 whole pictures (the last one waits for the next start code) and 50
// durations; paused while fed, so the run is measured from the first picture on.
TEST_F(EngineFixture, PacesByTheStampsAndFastForward) {
    // Expected times are 50 * 40 = 2000 ms, halved by factor 2. With 10 ms of oversleep the total
    // must stay at 2000: an engine that did not make up for it would need up to 50 * 50 = 2500.
    const struct {
        const char* what;
        int32_t factor;
        int64_t oversleep;
        int64_t expectedMs;  // from the first picture to the end of the last one's duration
    } cases[] = {
        {"normal speed", 1, 0, 2000},
        {"fast forward 2", 2, 0, 1000},
        {"oversleeping scheduler", 1, 10, 2000},
        {"factor 0 counts as 1", 0, 0, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No session exists between two rounds, so the list is cleared without the mutex.
        shownAt.clear();
        clock.SetOversleep(c.oversleep);
        ElementarySession s(Config());
        ASSERT_EQ(s.OpenSession({}), 1);
        s.SetFastForward(c.factor);
        s.Pause();
        FeedBlocks(s, 0, 51);
        ASSERT_TRUE(WaitUntil([&] { return s.Engine().ParkedAtGate(); }));
        s.Resume();
        // Waiting for idle as well lets the last picture's duration pass, which the run below
        // includes.
        ASSERT_TRUE(WaitUntil([&] { return Shown() == 50 && s.Engine().IdleForInput(); }));
        EXPECT_EQ(s.Engine().ShownCount(), 50u);
        const int64_t run = clock.NowMs() - shownAt.front();
        EXPECT_NEAR(double(run), double(c.expectedMs), 0.03 * double(c.expectedMs));
        // One gap from the middle of the run shows that the pace is even and not only right in
        // total. The factor is raised to at least 1 here, so factor 0 expects 40 ms.
        const int64_t spacing = shownAt[30] - shownAt[29];
        EXPECT_NEAR(double(spacing), 40.0 / std::max(1, c.factor), 1.0);
        EXPECT_EQ(s.GetEngineState(), kRunning);
    }
}

// Twelve blocks hold 11 whole pictures, as the last waits for a start code: 4 are stepped one at a
// time, 3 by steps given together, and 4 are shown after Resume.
TEST_F(EngineFixture, EachStepShowsExactlyOnePicture) {
    ElementarySession s(Config());
    ASSERT_EQ(s.OpenSession({}), 1);
    s.Pause();
    FeedBlocks(s, 0, 12);
    ASSERT_TRUE(WaitUntil([&] { return s.Engine().ParkedAtGate(); }));
    EXPECT_EQ(Shown(), 0u);
    EXPECT_FALSE(s.Engine().Event()->IsSet()) << "no picture while the gate is closed";
    for (size_t k = 1; k <= 4; ++k) {
        s.Step();
        // Waiting for at least k, with the exact count checked afterwards, makes a surplus picture
        // a clear mismatch instead of a timeout.
        ASSERT_TRUE(WaitUntil([&] { return Shown() >= k && s.Engine().ParkedAtGate(); }));
        EXPECT_EQ(Shown(), k) << "step " << k;
        EXPECT_TRUE(s.Engine().Event()->IsSet());
    }
    // Steps given while the thread is busy are not lost: each is one picture.
    s.Step();
    s.Step();
    s.Step();
    ASSERT_TRUE(WaitUntil([&] { return Shown() >= 7 && s.Engine().ParkedAtGate(); }));
    EXPECT_EQ(Shown(), 7u);
    s.Resume();
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 11 && s.Engine().IdleForInput(); }));
}

TEST_F(EngineFixture, PicturesWithTheCallersCapacityAndStamp) {
    ElementarySession s(Config());
    ASSERT_EQ(s.OpenSession({}), 1);
    s.Pause();
    FeedBlocks(s, 0, 4);
    ASSERT_TRUE(WaitUntil([&] { return s.Engine().ParkedAtGate(); }));
    s.Step();
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 1 && s.Engine().ParkedAtGate(); }));
    // Three bytes a pixel: 176 * 3 * 144 = 76032.
    const uint32_t need = 176 * 3 * 144;
    std::vector<uint8_t> pixels(need), header(40), stamp(16);
    // size is the capacity on the way in and the bytes delivered on the way out, so it is set
    // again before the next call that needs it.
    uint32_t size = need - 1;
    EXPECT_EQ(s.GetPicture(pixels.data(), &size, header.data(), stamp.data(), true), 1) << "one byte short";
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(platform::endian::load_le32(&header[20]), need) << "the header tells the size needed";
    EXPECT_EQ(platform::endian::load_le32(&header[4]), 176u);
    // The reset flag clears the event even when the picture was refused.
    EXPECT_FALSE(s.Engine().Event()->IsSet());
    size = need;
    ASSERT_EQ(s.GetPicture(pixels.data(), &size, header.data(), stamp.data(), true), 3);
    EXPECT_EQ(size, need);
    EXPECT_EQ(StampIndex(stamp.data(), kPeriodMs), 0u);
    // The picture stays available.
    size = need;
    EXPECT_EQ(s.GetPicture(pixels.data(), &size, header.data(), nullptr, true), 3);
    EXPECT_EQ(s.GetPicture(pixels.data(), nullptr, header.data(), nullptr, true), 1) << "no capacity given";
    s.Step();
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 2 && s.Engine().ParkedAtGate(); }));
    size = need;
    ASSERT_EQ(s.GetPicture(pixels.data(), &size, header.data(), stamp.data(), false), 3);
    EXPECT_EQ(StampIndex(stamp.data(), kPeriodMs), 1u);
    EXPECT_TRUE(s.Engine().Event()->IsSet()) << "kept without the reset flag";
    s.CloseSession();
    size = need;
    EXPECT_EQ(s.GetPicture(pixels.data(), &size, header.data(), stamp.data(), true), 1) << "a stopped engine";
}

TEST_F(EngineFixture, HeadersAloneEndTheThreadAfterTheIdleTime) {
    ElementarySession s(Config());
    ASSERT_EQ(s.OpenSession({}), 1);
    // A single block has no following start code to complete its picture, so the engine has only
    // the headers to work on and then waits.
    FeedBlocks(s, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { return s.Engine().IdleForInput(); }));
    clock.Advance(9999);
    // Three more polls give the waiting thread time to look at the clock at 9999 ms; without them
    // the state could still be running just because nothing had been checked yet. One more
    // millisecond then completes the 10000.
    const uint64_t polls = clock.Polls();
    ASSERT_TRUE(WaitUntil([&] { return clock.Polls() >= polls + 3; }));
    EXPECT_EQ(s.GetEngineState(), kRunning);
    clock.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return s.GetEngineState() == kStopped; }));
    EXPECT_EQ(Shown(), 0u);
    EXPECT_TRUE(s.Engine().Event()->IsSet()) << "the ending is announced";
    const auto t = FrameStamp(1, kPeriodMs);
    EXPECT_EQ(s.Feed(blocks[1].data(), int32_t(blocks[1].size()), t.data()), kFeedStopped);
}

// Live: initialisation segment with the first picture, then fragments of five pictures.
TEST_F(EngineFixture, LoadThresholdZeroShowsOnlyIPictures) {
    // The meter reads 0, which reaches a threshold of 0 but not one of 100, so the same input is
    // shown in part or in full.
    const struct {
        int32_t threshold;
        bool dropping;
    } cases[] = {{0, true}, {100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        shownAt.clear();
        // A meter that cannot read the processors answers 0 %.
        CpuLoadMeter meter([] { return std::optional<std::string>(); }, clock);
        FragmentSession s(Config());
        OpenArgs args;
        args.meter = &meter;
        args.threshold = c.threshold;
        ASSERT_EQ(s.OpenSession(args), 1);
        const Bytes headers = StreamHeaders(Qcif());
        const Bytes first(blocks[0].begin() + long(headers.size()), blocks[0].end());
        InitLayout layout;
        layout.stts = {{1, 3600}};
        const Bytes init = InitSegment(headers, first, layout);
        ASSERT_EQ(s.Feed(init.data(), int32_t(init.size()), nullptr), kFeedAccepted);
        size_t intra = PictureType(blocks[0]) == 0 ? 1 : 0;
        // Ten fragments of five, blocks 1 to 50, follow the picture in the initialisation segment:
        // 51 in all. The closing start code completes the last one, which would otherwise keep
        // waiting for more input.
        for (size_t from = 1; from < 51; from += 5) {
            Bytes payload;
            for (size_t i = from; i < from + 5; ++i) {
                payload.insert(payload.end(), blocks[i].begin(), blocks[i].end());
                if (PictureType(blocks[i]) == 0) ++intra;
            }
            if (from + 5 >= 51) payload.insert(payload.end(), {0x00, 0x00, 0x01, 0xB1});  // ends the last
            const Bytes f = Fragment(payload, {{3600, 3600, 3600, 3600, 3600}});
            ASSERT_EQ(s.Feed(f.data(), int32_t(f.size()), nullptr), kFeedAccepted) << from;
        }
        ASSERT_GE(intra, 2u);
        ASSERT_LT(intra, 40u);
        // Dropped pictures never reach the callback, so the end is told by an idle engine with no
        // timing records left, not by a count.
        ASSERT_TRUE(WaitUntil([&] { return s.Engine().IdleForInput() && s.Engine().TimingCount() == 0; }));
        EXPECT_EQ(Shown(), c.dropping ? intra : 51u);
    }
}

// A camera whose initialisation segment carries the configuration alone (no samples), with a
// VOL of two loaded matrices closed by 200 bytes of user data: the thread reads the headers
// from that configuration and decodes the pictures of the fragment behind it.
TEST_F(EngineFixture, LiveConfigurationAloneWithALongVol) {
    TempDir dir;
    Bytes stream = MakeStream(dir, "testsrc2=size=176x144:rate=25", 6,
                              "-c:v mpeg4 -bf 0 -g 12 -q:v 4 " + ::framedecoder::testing::kLoadedMatrixArgs);
    ASSERT_FALSE(stream.empty());
    stream = ::framedecoder::testing::WithVolUserData(stream, 200);
    ::framedecoder::testing::WriteFile(dir.path() / "s.m4v", stream);
    const Bytes ref = ::framedecoder::testing::ReferenceDecode(dir, "s.m4v");
    // 4:2:0 planes take 176 * 144 * 3 / 2 = 38016 bytes a picture.
    const size_t yuvBytes = 176 * 144 * 3 / 2;
    ASSERT_EQ(ref.size(), 6 * yuvBytes);
    const Bytes headers = StreamHeaders(stream);
    ASSERT_GT(headers.size(), 264u);
    const auto pictures = SplitPictures(stream);
    ASSERT_EQ(pictures.size(), 6u);

    FragmentSession s(Config());
    ASSERT_EQ(s.OpenSession({}), 1);
    InitLayout layout;
    layout.wideDescriptors = true;  // a configuration above 127 bytes
    const Bytes init = InitSegment(headers, {}, layout);
    ASSERT_EQ(s.Feed(init.data(), int32_t(init.size()), nullptr), kFeedAccepted);
    // Also ends when the engine stops running, so that refused headers fail at the next line and
    // not by a timeout.
    ASSERT_TRUE(WaitUntil([&] { return s.Engine().IdleForInput() || s.GetEngineState() != kRunning; }));
    ASSERT_EQ(s.GetEngineState(), kRunning) << "the headers were taken";
    // The headers were already sent in the configuration, so the fragment starts with the bare
    // first picture.
    Bytes payload(pictures[0].begin() + long(headers.size()), pictures[0].end());
    for (size_t i = 1; i < pictures.size(); ++i) payload.insert(payload.end(), pictures[i].begin(), pictures[i].end());
    payload.insert(payload.end(), {0x00, 0x00, 0x01, 0xB1});
    const Bytes f = Fragment(payload, {std::vector<uint32_t>(pictures.size(), 3600)});
    ASSERT_EQ(s.Feed(f.data(), int32_t(f.size()), nullptr), kFeedAccepted);
    ASSERT_TRUE(WaitUntil([&] { return Shown() == pictures.size() || s.GetEngineState() != kRunning; }));
    ASSERT_EQ(Shown(), pictures.size());
    std::vector<uint8_t> pixels(176 * 3 * 144);
    std::array<uint8_t, 40> header{};
    uint32_t size = uint32_t(pixels.size());
    ASSERT_EQ(s.GetPicture(pixels.data(), &size, header.data(), nullptr, true), 3);
    // The last picture shown is the sixth, which starts at 5 * 38016 = 190080 in the reference.
    const Bytes expected = ReferenceDib(ref.data() + 5 * yuvBytes, 176, 144);
    EXPECT_GE(::framedecoder::testing::Psnr(pixels.data(), expected.data(), expected.size()), 38.0);
}

// A live session running late (each picture costs 100 ms of a 40 ms period) drops what is
// queued once its lag reaches the limit, instead of falling further behind.
TEST_F(EngineFixture, LiveSessionPastItsLagLimitDropsTheQueue) {
    // A limit of 500 is passed, so the 2 queued records go and only the 5 of B remain; 100000 is
    // not reached, so 2 + 5 = 7 stay.
    const struct {
        int32_t lagLimitMs;
        size_t queuedAfterB;
    } cases[] = {{500, 5}, {100000, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lagLimitMs);
        // Filled in once the session is built, because the callback in its config needs the
        // session itself. The session is declared after the locals the callback uses, so it is
        // destroyed before them.
        FragmentSession* session = nullptr;
        size_t pictures = 0;
        EngineConfig config = Config();
        // Replaces the fixture's callback, so Shown() stays at 0 here. Each picture adds 100 - 40
        // = 60 ms of lag.
        config.onPictureShown = [&](int64_t) {
            clock.Advance(100);
            // Held after the tenth picture, 600 ms late, with two records of A still queued.
            if (++pictures == 10) session->Pause();
        };
        FragmentSession s(config);
        session = &s;
        OpenArgs args;
        // For a live session a5 is the lag limit in milliseconds.
        args.a5 = c.lagLimitMs;
        ASSERT_EQ(s.OpenSession(args), 1);
        const Bytes headers = StreamHeaders(Qcif());
        InitLayout layout;
        layout.stts = {{1, 3600}};
        const Bytes init =
            InitSegment(headers, Bytes(blocks[0].begin() + long(headers.size()), blocks[0].end()), layout);
        ASSERT_EQ(s.Feed(init.data(), int32_t(init.size()), nullptr), kFeedAccepted);
        auto fragment = [&](size_t from, size_t n) {
            Bytes payload;
            for (size_t i = from; i < from + n; ++i)
                payload.insert(payload.end(), blocks[i].begin(), blocks[i].end());
            return Fragment(payload, {std::vector<uint32_t>(n, 3600)});
        };
        const Bytes a = fragment(1, 12), b = fragment(13, 5);
        ASSERT_EQ(s.Feed(a.data(), int32_t(a.size()), nullptr), kFeedAccepted);
        // A parked engine neither takes records nor changes its lag, so the figures before and
        // after the next Feed differ only by what Feed does.
        ASSERT_TRUE(WaitUntil([&] { return s.Engine().ParkedAtGate(); }));
        ASSERT_EQ(s.Engine().TimingCount(), 2u);
        const int32_t lag = s.Engine().Lag();
        EXPECT_GE(lag, 500);
        ASSERT_EQ(s.Feed(b.data(), int32_t(b.size()), nullptr), kFeedAccepted);
        EXPECT_EQ(s.Engine().TimingCount(), c.queuedAfterB);
        // Dropping the queue also clears the lag; without a drop it stays as it was.
        EXPECT_EQ(s.Engine().Lag(), c.queuedAfterB == 5 ? 0 : lag);
    }
}

}  // namespace
}  // namespace framedecoder::playback
