// Decoder sessions without a decoded picture: the elementary stream's first-block rule,
// durations and input limit; the MP4 box walk of initialisation segments and fragments; and
// the session table's edge cases behind the exports.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nvr/lib/framedecoder/decoder_session.h"
#include "nvr/lib/framedecoder/session_table.h"
#include "nvr/lib/framedecoder/tests/fake_engine_clock.h"
#include "nvr/lib/framedecoder/tests/playback_test_support.h"

namespace framedecoder::playback {
namespace {

using namespace testing;

// A 352x288 visual object sequence, visual object and object layer (no user data).
const Bytes kHeaders = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89,
                        0x13, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00,
                        0xC4, 0x8D, 0x88, 0x00, 0xCD, 0x0B, 0x04, 0x24, 0x14, 0x43};
// Coded bytes without a start code: the decode thread cuts no frame from them, so whatever
// the sessions queue stays visible to the test.
Bytes Filler(size_t n) {
    return Bytes(n, 0xFF);
}

// Each session under test runs on this fixture's fake clock, so engine time moves when a test
// advances it. The small buffer sizes keep the engine cheap enough to build hundreds of times in
// one test.
class SessionFixture : public ::testing::Test {
  protected:
    EngineConfig SmallEngine() {
        EngineConfig c;
        // The config holds a bare pointer to the fixture's clock, so a session built from it must
        // be gone before the clock is. Locals in a test body and members of derived fixtures meet
        // this, because both are destroyed before the base class members.
        c.clock = &clock;
        c.workBytes = 4096;
        c.splitterBytes = 8192;
        c.inputInitialBytes = 4096;
        c.timingInitialRecords = 16;
        return c;
    }
    FakeEngineClock clock;
};

// ---------------------------------------------------------------- elementary streams

TEST(ElementaryRules, InputLimitIsNeverTheGivenValue) {
    // The low and high arguments are the halves of one signed 64-bit number. With low 5, a high of
    // 1 gives 4294967301, which is above the block size and selects 6291456, while a high of -1
    // gives -4294967291, which counts as at most the block size and selects 2457600. Only both
    // halves at zero mean that no value was given, so low 0 with high -1 still yields twice the
    // block size.
    const int64_t b = 1228800;
    const struct {
        uint32_t low;
        int32_t high;
        int64_t limit;
    } cases[] = {
        {0, 0, 6291456},          // none given
        {1000, 0, 2 * b},         // at most the block size
        {uint32_t(b), 0, 2 * b},  // equal to it
        {uint32_t(b + 1), 0, 6291456},
        {5, 1, 6291456},  // above 4 GiB
        {5, -1, 2 * b},   // negative
        {0, -1, 2 * b},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElementarySession::ChooseInputLimit(b, c.low, c.high), c.limit) << c.low << " " << c.high;
}

TEST(ElementaryRules, BlockDurationFromTheStamps) {
    const auto a = MakeStamp(10, 900), b = MakeStamp(11, 100);
    // The seconds and milliseconds must be combined before subtracting: 11100 - 10900 = 200,
    // although the millisecond field alone falls from 900 to 100. The result is signed, and a
    // backward step is reported as it is, not clamped to zero.
    EXPECT_EQ(ElementarySession::BlockDuration(a.data(), b.data()), 200);
    EXPECT_EQ(ElementarySession::BlockDuration(b.data(), a.data()), -200) << "a stamp going back";
    EXPECT_EQ(ElementarySession::BlockDuration(a.data(), a.data()), 0);
}

TEST_F(SessionFixture, ElementaryFirstBlockMustStartTheSequence) {
    ElementarySession s(SmallEngine());
    const auto t0 = MakeStamp(10, 900), t1 = MakeStamp(11, 100, 0x5A);
    const Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20};
    // The headers are valid here, so the refusal comes from the missing OpenSession alone and has
    // its own code, distinct from the one for a malformed block.
    EXPECT_EQ(s.Feed(kHeaders.data(), int32_t(kHeaders.size()), t0.data()), kFeedNotOpened);
    ASSERT_EQ(s.OpenSession({}), 1);
    EXPECT_EQ(s.GetEngineState(), kRunning);
    // The block does begin with a start code, but with 0xB6 and not the 0xB0 that opens kHeaders.
    // Having some start code in front is therefore not enough.
    EXPECT_EQ(s.Feed(vop.data(), int32_t(vop.size()), t0.data()), kFeedBadForm);
    EXPECT_EQ(s.Feed(kHeaders.data(), 3, t0.data()), kFeedBadForm) << "shorter than a start code";
    EXPECT_EQ(s.Feed(kHeaders.data(), int32_t(kHeaders.size()), nullptr), kFeedBadForm) << "no stamp";
    // Still waiting for a proper first block.
    const Bytes first = Cat({kHeaders, Filler(40)});
    ASSERT_EQ(s.Feed(first.data(), int32_t(first.size()), t0.data()), kFeedAccepted);
    const Bytes next = Filler(50);
    // A block's duration is known only when the next block's stamp arrives, so two accepted blocks
    // leave one timing record. The second block's own record would need a third.
    ASSERT_EQ(s.Feed(next.data(), int32_t(next.size()), t1.data()), kFeedAccepted);
    const auto queued = s.Engine().QueuedTimings();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].durationMs, 200) << "10 s 900 ms to 11 s 100 ms";
    EXPECT_EQ(queued[0].stamp, t0) << "the record carries the earlier block's stamp";
    EXPECT_EQ(s.IsStarving(), 1);
}

TEST_F(SessionFixture, ElementaryAsksToSlowDownThenRefuses) {
    // A maximum is only taken when it is above the ring's capacity: start the ring small.
    EngineConfig config = SmallEngine();
    config.inputInitialBytes = 16;
    ElementarySession s(config);
    // Block size 16 and a limit at or below it: the limit becomes 32 bytes. Staying under the
    // 64 bytes the thread waits for keeps every byte in the input buffer.
    OpenArgs args;
    args.a5 = 16;
    args.a6 = 8;
    ASSERT_EQ(s.OpenSession(args), 1);
    EXPECT_EQ(s.InputLimit(), 32);
    const auto t = MakeStamp(1, 0);
    const Bytes first = Cat({kHeaders, Filler(0)});  // 30 bytes
    Bytes head(first.begin(), first.begin() + 20);
    // Twenty of the 30 header bytes are enough, because the first-block rule looks at how the
    // block begins and not at whether the headers are complete.
    EXPECT_EQ(s.Feed(head.data(), 20, t.data()), kFeedAccepted);
    const Bytes more = Filler(8);
    // This block is still stored although the answer asks for a pause: 20 + 8 = 28 of 32 bytes are
    // now used. The next 8 would make 36, so that block is refused whole and the count stays at
    // 28.
    EXPECT_EQ(s.Feed(more.data(), 8, t.data()), kFeedSlowDown) << "4 bytes left, blocks up to 16";
    EXPECT_EQ(s.Feed(more.data(), 8, t.data()), kFeedNoRoom);
    EXPECT_EQ(s.Engine().InputCount(), 28u) << "a refused block adds nothing";
}

// ---------------------------------------------------------------- fragments

class FragmentFixture : public SessionFixture {
  protected:
    // Every test starts with an opened session that has received nothing, so the first block it
    // feeds has to be an initialisation segment.
    void SetUp() override {
        session = std::make_unique<FragmentSession>(SmallEngine());
        ASSERT_EQ(session->OpenSession({}), 1);
    }
    // The null stamp is deliberate: fragment sessions take their timing from the boxes, whereas an
    // elementary session refuses a block without one.
    int32_t Feed(const Bytes& b) { return session->Feed(b.data(), int32_t(b.size()), nullptr); }
    // Lists the queued records in order, one per sample. The tests can compare exact lists because
    // their filler payloads give the decode thread no frame to use a record up on.
    std::vector<int32_t> Durations() {
        std::vector<int32_t> d;
        for (const auto& r : session->Engine().QueuedTimings()) d.push_back(r.durationMs);
        return d;
    }
    // It is declared in the derived fixture, so it is destroyed before the clock its engine points
    // to.
    std::unique_ptr<FragmentSession> session;
};

TEST_F(FragmentFixture, DisplayDurationsCarryTheRemainder) {
    FragmentSession s(SmallEngine());
    s.SetTimeScale(90000);
    std::vector<int32_t> d;
    // One sample is 3003 * 1000 / 90000 = 33.37 ms. The fraction is carried over: after two
    // samples 0.73 ms is left, so the third comes to 34.1 and yields 34, leaving 0.1. Dropping the
    // fraction each time would give 33 throughout and let playback drift ahead of the stream.
    for (int i = 0; i < 6; ++i) d.push_back(s.DisplayDuration(3003));
    EXPECT_EQ(d, (std::vector<int32_t>{33, 33, 34, 33, 33, 34}));
    EXPECT_EQ(s.DisplayDuration(0), 0);
    // A time scale of zero has to give a duration of 0 and must not reach the division.
    s.SetTimeScale(0);
    EXPECT_EQ(s.DisplayDuration(3003), 0);
}

TEST_F(FragmentFixture, InitSegmentQueuesHeadersPayloadAndSttsSamples) {
    InitLayout layout;
    // The run-length entries expand to three samples. The last is 1800 ticks, or 20 ms, plus the
    // 0.73 ms carried from the two before it, which is still 20 in whole milliseconds.
    layout.stts = {{2, 3003}, {1, 1800}};
    const Bytes payload = Filler(50);
    ASSERT_EQ(Feed(InitSegment(kHeaders, payload, layout)), kFeedAccepted);
    EXPECT_EQ(Durations(), (std::vector<int32_t>{33, 33, 20}));
    // The thread may already hold the bytes; together they are the headers and the payload.
    EXPECT_LE(session->Engine().InputCount(), kHeaders.size() + payload.size());
}

TEST_F(FragmentFixture, InitRejections) {
    const Bytes payload = Filler(50);
    InitLayout noMdat;
    noMdat.withMdat = false;
    Bytes overrun = InitSegment(kHeaders, payload);
    overrun[3] += 1;  // the moov claims one byte more than its block holds... at the end
    Bytes truncated = InitSegment(kHeaders, payload);
    // Removing the last payload byte leaves the mdat's declared size one larger than what remains
    // of the block.
    truncated.resize(truncated.size() - 1);
    // Both top-level boxes are well formed and in the right order, so only the absence of decoder
    // headers can cause the refusal.
    const Bytes noEsds = Cat({Box("moov", Box("trak", Bytes{})), Box("mdat", payload)});
    InitLayout hugeStts;
    // A single eight-byte entry can claim 100000 samples, so checking that the entries fit their
    // box does not catch this. The expanded count needs a limit of its own.
    hugeStts.stts = {{100000, 3003}};
    const struct {
        const char* what;
        Bytes block;
    } cases[] = {
        {"no mdat", InitSegment(kHeaders, payload, noMdat)},
        {"no esds before the mdat", noEsds},
        {"mdat running past the block", truncated},
        {"shorter than a box header", Bytes{0, 0, 0, 8, 'm'}},
        {"a box below 8 bytes", Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e', 0, 0, 0, 0}},
        {"stts samples beyond reason", InitSegment(kHeaders, payload, hugeStts)},
    };
    // All cases go to the same session, one after another, so a refusal must also leave it waiting
    // for its first segment. Anything a refused block had queued would show up in the checks after
    // the loop.
    for (const auto& c : cases) EXPECT_EQ(Feed(c.block), kFeedBadForm) << c.what;
    EXPECT_TRUE(session->Engine().QueuedTimings().empty()) << "a refused block queues nothing";
    EXPECT_EQ(session->Engine().InputCount(), 0u);
    // Still waiting for a proper initialisation segment.
    EXPECT_EQ(Feed(InitSegment(kHeaders, payload)), kFeedAccepted);
}

// A camera's stream started anew sends its movie box again: with the same configuration its
// samples follow the others; another configuration ends the engine (the next opener gets a new
// session).
TEST_F(FragmentFixture, AMovieBoxAgainAddsItsSamplesOrEndsOnAnotherConfiguration) {
    // At 90000 ticks per second 3600 ticks are exactly 40 ms, so no remainder blurs the
    // comparison. Two samples from each movie box make the four expected records.
    InitLayout layout;
    layout.stts = {{2, 3600}};
    ASSERT_EQ(Feed(InitSegment(kHeaders, Filler(50), layout)), kFeedAccepted);
    EXPECT_EQ(Feed(InitSegment(kHeaders, Filler(40), layout)), kFeedAccepted);
    EXPECT_EQ(Durations(), (std::vector<int32_t>{40, 40, 40, 40}));
    Bytes other = kHeaders;
    // One flipped bit keeps the headers and every box the same length, so the change can only be
    // noticed by comparing the header bytes themselves.
    other.back() ^= 0x01;
    EXPECT_EQ(Feed(InitSegment(other, Filler(40), layout)), kFeedStopped);
    EXPECT_EQ(session->GetEngineState(), kStopped);
}

TEST_F(FragmentFixture, SttsEntriesMustFitTheirBox) {
    // The loop below edits the low byte of the big-endian entry count, which sits 11 bytes past
    // the start of the type: four for the type, four for version and flags, then the count. Two
    // entries would need 16 bytes where the box holds 8, while every box size stays correct.
    Bytes init = InitSegment(kHeaders, Filler(50), InitLayout{90000, 3600, {{1, 3003}}, false, true});
    // Find the stts entry count and claim a second entry the box does not hold.
    for (size_t i = 0; i + 8 < init.size(); ++i)
        if (init[i] == 's' && init[i + 1] == 't' && init[i + 2] == 't' && init[i + 3] == 's')
            init[i + 11] = 2;
    EXPECT_EQ(Feed(init), kFeedBadForm);
}

TEST_F(FragmentFixture, MultiByteDescriptorLengthsReachTheSameHeaders) {
    InitLayout wide;
    // In the wide form the length of the 30 header bytes is written 80 80 80 1E. A reader that
    // took only the first byte would see 128 and run past the descriptor.
    wide.wideDescriptors = true;
    ASSERT_EQ(Feed(InitSegment(kHeaders, Filler(50), wide)), kFeedAccepted);
}

TEST_F(FragmentFixture, FragmentDurationsBySourceAndSampleLimit) {
    // The default layout has no stts entries, so this segment queues no samples and only sets the
    // time scale and the default duration the cases below fall back on.
    ASSERT_EQ(Feed(InitSegment(kHeaders, Filler(50))), kFeedAccepted);  // trex default 3600
    const Bytes p = Filler(10);
    // A duration is taken from the trun's own records first, then from the tfhd, then from the
    // trex. With flags 0x000003 twelve bytes of optional fields precede the tfhd duration and must
    // be skipped to find 900, which is 10 ms. Each trun also states sample sizes of 100 against a
    // 10-byte payload, and the blocks are accepted all the same.
    const struct {
        const char* what;
        Bytes block;
        int32_t result;
        std::vector<int32_t> durations;
    } cases[] = {
        {"own durations", Fragment(p, {{3003, 3003, 3003}}), 1, {33, 33, 34}},
        {"trex default", Fragment(p, {{}, 2}), 1, {40, 40}},
        {"tfhd default", Fragment(p, {{}, 2}, 1800), 1, {20, 20}},
        {"tfhd default behind its optional fields", Fragment(p, {{}, 1}, 900, 0x000003), 1, {10}},
        {"declared empty: the tfhd is stepped over", Fragment(p, {{}, 1}, 1800, 0x010000), 1, {40}},
        {"60 samples", Fragment(p, {{}, 60}), 1, std::vector<int32_t>(60, 40)},
        {"61 samples", Fragment(p, {{}, 61}), -3, {}},
        {"no samples", Fragment(p, {{}, 0}), -3, {}},
    };
    for (const auto& c : cases) {
        // Without the flush, records of earlier cases would still be queued. The two refused cases
        // rely on it most, since they expect an empty list right after 60 samples were accepted.
        session->Engine().Flush();
        EXPECT_EQ(Feed(c.block), c.result) << c.what;
        EXPECT_EQ(Durations(), c.durations) << c.what;
    }
}

TEST_F(FragmentFixture, TrunRecordsMustFitTheirBox) {
    ASSERT_EQ(Feed(InitSegment(kHeaders, Filler(50))), kFeedAccepted);
    // Each record is eight bytes, a duration and a size, so the box holds 16 bytes of records
    // while a count of 3 needs 24. The count's low byte again lies 11 bytes past the start of the
    // type.
    Bytes f = Fragment(Filler(10), {{3003, 3003}});
    // Raise the trun's sample count to 3 without adding a record.
    for (size_t i = 0; i + 12 < f.size(); ++i)
        if (f[i] == 't' && f[i + 1] == 'r' && f[i + 2] == 'u' && f[i + 3] == 'n') f[i + 11] = 3;
    EXPECT_EQ(Feed(f), kFeedBadForm);
}

// ---------------------------------------------------------------- the session table

class TableFixture : public SessionFixture {
  protected:
    // The base fixture is fully built before this initialiser runs, so SmallEngine can already
    // hand out the address of its clock.
    TableFixture() : table(SmallEngine(), nullptr) {}
    // Opens in mode 0 and returns the table's answer: 1 for success, 2 when no slot is free. The
    // dummy receives the event handle when the caller has no use for it.
    int32_t OpenIndependent(int32_t* h, void** ev = nullptr) {
        void* dummy;
        return table.Open(0, nullptr, -1, h, ev ? ev : &dummy, 0, 0, 0, 0, 0);
    }
    int32_t OpenShared(const char* name, int32_t id, int32_t* h, void** ev = nullptr) {
        void* dummy;
        return table.Open(1, name, id, h, ev ? ev : &dummy, 0, -1, -1, 0, 100);
    }
    SessionTable table;
};

TEST_F(TableFixture, IndependentSlotsFillUpAndAreReused) {
    std::vector<int32_t> handles(256);
    for (int i = 0; i < 256; ++i) {
        // Handles are slot indices given out from the lowest empty slot, so on a fresh table the
        // i-th open must return exactly i.
        ASSERT_EQ(OpenIndependent(&handles[size_t(i)]), 1) << i;
        ASSERT_EQ(handles[size_t(i)], i);
    }
    int32_t h = -1;
    // A full table answers 2, which sets it apart from the 0 given for bad arguments.
    EXPECT_EQ(OpenIndependent(&h), 2);
    EXPECT_EQ(table.Close(0, 77), 1);
    EXPECT_EQ(OpenIndependent(&h), 1);
    EXPECT_EQ(h, 77) << "the lowest empty slot";
    EXPECT_EQ(table.Close(0, 77), 1);
    EXPECT_EQ(table.Close(0, 77), 1) << "closing an empty slot also answers 1";
}

TEST_F(TableFixture, SharedSessionsAreCountedByNameAndId) {
    int32_t a = -1, b = -1, c = -1;
    void *evA = nullptr, *evB = nullptr;
    ASSERT_EQ(OpenShared("cam-host", 3, &a, &evA), 1);
    ASSERT_EQ(OpenShared("cam-host", 3, &b, &evB), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(evA, evB) << "every holder waits on the one event";
    EXPECT_EQ(table.SharedReferences(a), 2);
    ASSERT_EQ(OpenShared("cam-host", 4, &c), 1);
    EXPECT_NE(c, a) << "another id is another session";
    int32_t state = -1;
    // Both openers hold the same handle, so the table cannot tell which of them is closing and
    // just counts down. The session goes at the second close, and one more close answers 0, unlike
    // an empty independent slot.
    EXPECT_EQ(table.Close(1, a), 1);
    EXPECT_EQ(table.GetState(1, a, &state), 1);
    EXPECT_EQ(state, kRunning) << "one holder is left";
    EXPECT_EQ(table.Close(1, a), 1);
    EXPECT_EQ(table.GetState(1, a, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(table.Close(1, a), 0) << "a third close";
    EXPECT_EQ(table.Close(1, c), 1);
}

// A live stream whose engine has ended (here: no input for the idle time) is not joined by
// new openers: they get a fresh session under another handle, while the holders of the
// ended one keep it, answered -2, until they close.
TEST_F(TableFixture, StoppedSharedSessionIsReplacedForNewOpeners) {
    int32_t a = -1, b = -1;
    ASSERT_EQ(OpenShared("cam-host", 3, &a), 1);
    ASSERT_EQ(OpenShared("cam-host", 3, &b), 1);
    ASSERT_EQ(a, b);
    const Bytes init = InitSegment(kHeaders, Filler(50));
    ASSERT_EQ(table.SetBuffer(1, a, init.data(), int32_t(init.size()), nullptr), kFeedAccepted);
    const auto ended = table.Find(1, a);
    ASSERT_TRUE(ended);
    // The decode thread has to be waiting for input before the clock moves. If the clock were
    // advanced earlier, the idle period might only begin afterwards, and the wait for the stopped
    // state would run into its bound.
    ASSERT_TRUE(WaitUntil([&] { return ended->Engine().IdleForInput(); }));
    clock.Advance(10000);
    ASSERT_TRUE(WaitUntil([&] { return ended->GetEngineState() == kStopped; }));
    EXPECT_EQ(table.SetBuffer(1, a, init.data(), int32_t(init.size()), nullptr), kFeedStopped);

    int32_t c = -1, d = -1;
    ASSERT_EQ(OpenShared("cam-host", 3, &c), 1);
    EXPECT_NE(c, a) << "a new session, not the ended one";
    // Two entries now carry the same name and id, the ended one and its replacement. The lookup
    // has to pass over the ended entry, or this opener would join a dead session or get yet
    // another new one.
    ASSERT_EQ(OpenShared("cam-host", 3, &d), 1);
    EXPECT_EQ(d, c) << "later openers join the new session";
    int32_t state = -1;
    EXPECT_EQ(table.GetState(1, c, &state), 1);
    EXPECT_EQ(state, kRunning);
    EXPECT_EQ(table.SetBuffer(1, c, init.data(), int32_t(init.size()), nullptr), kFeedAccepted);
    EXPECT_EQ(table.SharedReferences(a), 2) << "the holders keep the ended session";
    EXPECT_EQ(table.SharedReferences(c), 2);
    EXPECT_EQ(table.Find(1, a), ended);
    // This overwrites b, which until now equalled a. The closes further down therefore pass a
    // twice, once for each original holder.
    ASSERT_EQ(OpenShared("other-host", 1, &b), 1);
    EXPECT_NE(b, a) << "the ended entry is still held";
    EXPECT_EQ(table.Close(1, b), 1);

    EXPECT_EQ(table.Close(1, a), 1);
    EXPECT_EQ(table.Close(1, a), 1);
    EXPECT_EQ(table.Close(1, a), 0) << "both holders have closed";
    EXPECT_EQ(table.GetState(1, c, &state), 1);
    EXPECT_EQ(state, kRunning) << "closing the ended session leaves the new one alone";
    EXPECT_EQ(table.Close(1, c), 1);
    EXPECT_EQ(table.Close(1, c), 1);
    EXPECT_EQ(table.GetState(1, c, &state), 0);
}

TEST_F(TableFixture, SharedNames) {
    int32_t a = -1, b = -1;
    ASSERT_EQ(OpenShared(nullptr, 1, &a), 1);
    ASSERT_EQ(OpenShared("", 1, &b), 1);
    EXPECT_EQ(a, b) << "no name reads as the empty name";
    const std::string longest(255, 'x');
    EXPECT_EQ(OpenShared(longest.c_str(), 1, &b), 1);
    const std::string tooLong(256, 'x');
    EXPECT_EQ(OpenShared(tooLong.c_str(), 1, &b), 0);
    // 255 characters of two bytes each still fit.
    std::string wide;
    // The finished name is 510 bytes long, well beyond the 256-byte name refused above, so the
    // limit must count decoded characters and not bytes.
    for (int i = 0; i < 255; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(OpenShared(wide.c_str(), 1, &b), 1);
}

TEST_F(TableFixture, SharedTableFull) {
    int32_t h = -1;
    // The ids differ, so each open takes an entry of its own, and the one with id 5 lands in entry
    // 5. The handle checked at the end is that index; elsewhere id 1 gets handle 0.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(OpenShared("cam", i, &h), 1) << i;
    EXPECT_EQ(OpenShared("cam", 999, &h), 2);
    EXPECT_EQ(OpenShared("cam", 5, &h), 1) << "joining needs no free entry";
    EXPECT_EQ(h, 5);
}

TEST_F(TableFixture, HandlesOutsideTheTablesAreRefused) {
    int32_t ok = -1;
    // One session is really open in slot 0, so a bad handle wrongly mapped onto that slot would
    // succeed and be noticed.
    ASSERT_EQ(OpenIndependent(&ok), 1);
    // The shared table is half the size of the independent one, so 128 and 255 are valid numbers
    // in mode 0 but not in mode 1. Mode 7 is held to the shared table's range as well.
    const struct {
        int32_t mode, handle;
    } bad[] = {{0, -1}, {0, 256}, {0, 1 << 30}, {1, -1}, {1, 128}, {1, 255}, {7, 128}};
    uint8_t pixels[16], header[40], stamp[16];
    for (const auto& c : bad) {
        // The outputs start at 9 so that the zeros expected below prove that a failing call writes
        // them and does not leave the caller's old values.
        int32_t state = 9, result = 9;
        uint32_t size = sizeof pixels;
        EXPECT_EQ(table.Close(c.mode, c.handle), 0);
        EXPECT_EQ(table.SetBuffer(c.mode, c.handle, kHeaders.data(), 30, stamp), 0);
        EXPECT_EQ(table.GetImage(c.mode, c.handle, pixels, &size, header, stamp, 1, &result), 0);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(table.GetState(c.mode, c.handle, &state), 0);
        EXPECT_EQ(state, 0);
        EXPECT_EQ(table.GetBufferState(c.mode, c.handle), 0);
        // These four calls take no mode and always address the independent table, where a number
        // such as 128 is in range. Only the mode 0 rows are out of range for them.
        if (c.mode == 0) {
            EXPECT_EQ(table.Pause(c.handle), 0);
            EXPECT_EQ(table.Resume(c.handle), 0);
            EXPECT_EQ(table.Step(c.handle), 0);
            EXPECT_EQ(table.FastForward(c.handle, 2), 0);
        }
    }
    EXPECT_EQ(table.Open(0, nullptr, -1, nullptr, nullptr, 0, 0, 0, 0, 0), 0) << "nowhere to put the handle";
}

TEST_F(TableFixture, StatesAndPicturesOfEmptyAndRunningSessions) {
    int32_t state = 9;
    // Slot 3 is inside the table but was never opened, and it is answered exactly like a handle
    // outside it.
    EXPECT_EQ(table.GetState(0, 3, &state), 0);
    EXPECT_EQ(state, 0);
    int32_t h = -1;
    ASSERT_EQ(OpenIndependent(&h), 1);
    EXPECT_EQ(table.GetState(0, h, &state), 1);
    EXPECT_EQ(state, kRunning);
    // Running, but no picture yet: result 1, nothing copied, the header zeroed.
    uint8_t pixels[64], header[40];
    std::fill(std::begin(header), std::end(header), uint8_t(0xEE));
    uint32_t size = sizeof pixels;
    int32_t result = 0;
    // The return value says that the handle reached a session, and the separate result says what
    // came of the fetch. A caller has to check both before it uses the pixels. A null stamp
    // pointer is accepted here.
    EXPECT_EQ(table.GetImage(0, h, pixels, &size, header, nullptr, 1, &result), 1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(table.GetBufferState(0, h), 1) << "nothing queued: send more";
}

TEST_F(TableFixture, PauseActsOnIndependentSlotsOnly) {
    int32_t shared = -1;
    ASSERT_EQ(OpenShared("cam", 1, &shared), 1);
    // Both tables number their entries from 0, so one value can name a shared and an independent
    // session at once. The test needs both to get 0 for the last check to mean anything.
    ASSERT_EQ(shared, 0);
    EXPECT_EQ(table.Pause(shared), 0) << "independent slot 0 is empty";
    EXPECT_EQ(table.Step(shared), 0);
    int32_t independent = -1;
    ASSERT_EQ(OpenIndependent(&independent), 1);
    ASSERT_EQ(independent, 0);
    EXPECT_EQ(table.Pause(shared), 1) << "the same number reaches the independent session";
}

TEST_F(TableFixture, FirstBlockRuleThroughSetBuffer) {
    int32_t h = -1;
    ASSERT_EQ(OpenIndependent(&h), 1);
    const auto t = MakeStamp(1, 0);
    const Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x10};
    EXPECT_EQ(table.SetBuffer(0, h, vop.data(), int32_t(vop.size()), t.data()), -3);
    // The refused picture block leaves the session waiting, so proper headers are still taken as
    // its first block, even with no picture behind them.
    EXPECT_EQ(table.SetBuffer(0, h, kHeaders.data(), int32_t(kHeaders.size()), t.data()), 1);
}

}  // namespace
}  // namespace framedecoder::playback
