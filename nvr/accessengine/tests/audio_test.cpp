// Recorded audio: the audio records the writer produces (time records, blocks,
// counters, padding, the end record), when a new time record is needed, the
// fixed audioinfo bytes, clip start captions and audio pacing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nvr/accessengine/ae_audio.h"

namespace {

constexpr int64_t kTen = 1204624800;  // 2008-03-04 10:00:00 UTC

NvrTime at(int64_t ms_after_ten) {
    NvrTime t = UT_nvrtime_from_seconds(kTen, 0);
    UT_nvrtime_add_ms(t, ms_after_ten);
    return t;
}

// An independent reading of the audio records: each "<hex>\r\n" bytes "\r\n".
struct Record {
    std::string bytes;
};
// Walks the stream by its own length fields: the hex size up to the next "\r\n", then that many
// payload bytes, then a closing "\r\n". Payload bytes are never searched for a separator, so
// samples that happen to contain "\r\n" cannot split a record. A zero-size piece comes back as an
// empty record.
std::vector<Record> records(const std::string& wire) {
    std::vector<Record> out;
    size_t pos = 0;
    while (pos < wire.size()) {
        const size_t eol = wire.find("\r\n", pos);
        EXPECT_NE(eol, std::string::npos);
        // Without this exit a stream cut in the size line would feed npos into the arithmetic
        // below.
        if (eol == std::string::npos) break;
        const size_t n = std::stoul(wire.substr(pos, eol - pos), nullptr, 16);
        EXPECT_EQ(wire.compare(eol + 2 + n, 2, "\r\n"), 0) << "framing at " << pos;
        out.push_back({wire.substr(eol + 2, n)});
        pos = eol + 2 + n + 2;
    }
    return out;
}

// "T<seconds>.<cs>" for a time record, "B<counter>" for a block, "A" announcement, "E" end.
std::string shape(const std::string& wire) {
    // A record is recognised by its exact length together with its first byte, so one of the right
    // kind but the wrong size shows up as "?" and fails the comparison.
    std::string s;
    for (const Record& r : records(wire)) {
        const auto* b = reinterpret_cast<const uint8_t*>(r.bytes.data());
        if (r.bytes.size() == 2 && b[0] == 7) {
            s += "A ";
        } else if (r.bytes.size() == 8 && b[0] == 6) {
            // Seconds are big-endian in bytes 4 to 7 and hundredths in bytes 2 and 3. The
            // hundredths are printed as a plain number, so 10 ms reads ".1" and 250 ms reads
            // ".25".
            const uint32_t sec = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
            s += "T" + std::to_string(sec - kTen) + "." + std::to_string(b[2] << 8 | b[3]) + " ";
        } else if (r.bytes.size() == 86 && b[0] == 2) {
            // 86 bytes are a 6-byte head, with the big-endian counter in bytes 2 to 5, and 80
            // samples.
            s += "B" +
                 std::to_string(uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5]) +
                 " ";
        } else if (r.bytes.size() == 1 && b[0] == 5) {
            s += "E ";
        } else if (r.bytes.empty()) {
            s += "0 ";
        } else {
            s += "? ";
        }
    }
    return s;
}

// Values count up from `first` and wrap at 256. Up to 255 samples starting at 1 hold no zero byte,
// which keeps real samples apart from padding.
std::vector<uint8_t> samples(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
    return v;
}

TEST(AudioWriter, RecordsOfANewStream) {
    AeAudioWriter w(false);
    std::string out;
    const auto s = samples(240);
    w.write(at(250), s.data(), s.size(), out);
    // The announcement takes 3 + 2 + 2 = 7 bytes with its framing and the time record 3 + 8 + 2 =
    // 13, together 20. A block takes 4 + 86 + 2 = 92, its size line being "56\r\n".
    EXPECT_EQ(out.size(), 20u + 3 * 92u);
    EXPECT_EQ(shape(out), "A T0.25 B0 B1 B2 ");
    // The samples in order, 80 per block.
    const auto recs = records(out);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(recs[2 + b].bytes.substr(6), std::string(s.begin() + b * 80, s.begin() + b * 80 + 80)) << b;
    }
}

TEST(AudioWriter, ShortBufferIsZeroPadded) {
    AeAudioWriter w(true);
    std::string out;
    const auto s = samples(100);
    w.write(at(0), s.data(), s.size(), out);
    const auto recs = records(out);
    ASSERT_EQ(recs.size(), 4u);
    // 100 samples fill one block and leave 20 for the second. Those sit after the 6-byte head, and
    // the zeros run from byte 26 to the end at 86, which is 60 bytes.
    EXPECT_EQ(recs[3].bytes.substr(6, 20), std::string(s.begin() + 80, s.end()));
    EXPECT_EQ(recs[3].bytes.substr(26), std::string(60, '\0'));
}

// 80 samples last 10 ms at 8 samples per ms, so a record at 10 follows one at 0 without a gap. At
// 500, after the record that ended at 30 or earlier, the block count no longer gives the right
// time; the writer announces again and counts from 0.
TEST(AudioWriter, TimeRecordsWhereBlockTimingWouldBeWrong) {
    const auto s = samples(80);
    struct Step {
        int64_t ms;  // time of an 80-sample record; -1: restart_timing; -2: end
        const char* want;
    };
    struct Case {
        const char* name;
        bool transfer;
        std::vector<Step> steps;
    } cases[] = {
        {"contiguous records share one time record", true, {{0, "A T0.0 B0 "}, {10, "B1 "}, {20, "B2 "}}},
        {"a gap in the recording starts a new one",
         true,
         {{0, "A T0.0 B0 "}, {10, "B1 "}, {500, "A T0.50 B0 "}}},
        {"real time: a gap too", false, {{0, "A T0.0 B0 "}, {1000, "A T1.0 B0 "}}},
        {"dropped records restart the timing", false, {{0, "A T0.0 B0 "}, {-1, ""}, {10, "A T0.1 B0 "}}},
        {"after the end record a new time record",
         true,
         {{0, "A T0.0 B0 "}, {-2, "E 0 "}, {10, "A T0.1 B0 "}}},
    };
    for (const Case& c : cases) {
        // One writer serves all steps of a case, because what a step must produce depends on the
        // steps before it. `out` is fresh for each step and holds only that step's bytes.
        AeAudioWriter w(c.transfer);
        for (const Step& st : c.steps) {
            std::string out;
            if (st.ms == -1) {
                // Writes nothing itself; the effect shows in the next write, which gets a time
                // record although its samples follow on directly.
                w.restart_timing();
            } else if (st.ms == -2) {
                w.end(out);
            } else {
                w.write(at(st.ms), s.data(), s.size(), out);
            }
            EXPECT_EQ(shape(out), st.want) << c.name << " at " << st.ms;
        }
    }
}

TEST(AudioWriter, RealTimeStreamsRestateTheTimeEvery1000Blocks) {
    const auto s = samples(800);  // 10 blocks, 100 ms
    for (bool transfer : {false, true}) {
        AeAudioWriter w(transfer);
        std::string out;
        for (int i = 0; i < 100; ++i) w.write(at(i * 100), s.data(), s.size(), out);
        // 100 writes of 10 blocks give 1000 in both modes, so the restart belongs to the write
        // after the thousandth block. That write is contiguous, at 10000 ms, which rules out a gap
        // as the cause.
        EXPECT_EQ(w.counter(), 1000u);
        std::string next;
        w.write(at(10000), s.data(), s.size(), next);
        EXPECT_EQ(shape(next).substr(0, 12), transfer ? "B1000 B1001 " : "A T10.0 B0 B") << transfer;
    }
}

TEST(AudioWriter, EndAndKeepaliveBytes) {
    AeAudioWriter w(false);
    std::string out;
    w.end(out);
    // The end is two pieces: a record holding the byte 5, then the zero-size piece. The keepalive
    // also carries a zero, but as one byte of payload, so its size is 1 and its length must be
    // given explicitly here.
    EXPECT_EQ(out, std::string("1\r\n\x05\r\n0\r\n\r\n", 11));
    EXPECT_EQ(std::string(kAeAudioKeepalive, AE_AUDIO_KEEPALIVE_SIZE), std::string("1\r\n\0\r\n", 6));
}

TEST(AudioInfo, FixedBytes) {
    // Hex 11 is 17: two bytes and fifteen of FF. With framing the pieces are 23, 9, 7, 6 and 5
    // bytes, together the 50 that the Content-Length below announces. The explicit 9 keeps the
    // zero bytes in the literal.
    const std::string want = std::string("11\r\n\x08\x02", 6) + std::string(15, '\xFF') + "\r\n" +
                             std::string("4\r\n\x0A\x00\x00\x64\r\n", 9) + "2\r\n\x0B\xC0\r\n" +
                             "1\r\n\x05\r\n" + "0\r\n\r\n";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kAeAudioInfo), AE_AUDIOINFO_SIZE), want);
    const std::string h = ae_audioinfo_headers();
    EXPECT_NE(
        h.find("Content-type: application/x-qva-100\r\nContent-Length: 50\r\nConnection: close\r\n\r\n"),
        std::string::npos);
    EXPECT_EQ(h.find("text/plain"), std::string::npos);
    EXPECT_NE(ae_audio_headers(7).find("Connection-id: 7\r\nContent-type: application/x-qva-100\r\n"
                                       "Connection: keep-alive\r\n\r\n"),
              std::string::npos);
}

TEST(AudioClipStart, Captions) {
    struct Case {
        const char* text;
        bool ok;
        int64_t seconds;
        int ms;
    } cases[] = {
        {": Tue Mar  4 2008  05:06:07.089 ", true, 1204607167, 89},
        {"CAM: Tue Mar 04 2008 05:06:07.089", true, 1204607167, 89},
        {"a::b: Tue Mar 04 2008 05:06:07.089", true, 1204607167, 89},  // "::" is not the separator
        {": Tue Foo 04 2008 05:06:07.089", false, 0, 0},
        {"no separator Tue Mar 04 2008 05:06:07.089", false, 0, 0},
        {": Tue Mar 04 2008", false, 0, 0},
        {":", false, 0, 0},
    };
    for (const Case& c : cases) {
        NvrTime t{};
        EXPECT_EQ(ae_audio_text_start(c.text, std::strlen(c.text), t), c.ok) << c.text;
        // The time is compared only on success; what a refused caption leaves in it is not part of
        // the check.
        if (c.ok) {
            EXPECT_EQ(t, UT_nvrtime_from_seconds(c.seconds, c.ms)) << c.text;
        }
    }
}

TEST(AudioPacing, DueWithin120MsOfItsPlace) {
    const NvrTime zero = at(0);
    struct Case {
        int64_t elapsed;
        int64_t ms;
        bool due;
    } cases[] = {
        {0, 0, true},    {0, 120, true},    {0, 129, true},  // rounded down to 120
        {0, 130, false}, {880, 1000, true}, {879, 1000, false},
    };
    // The place is rounded down to 10 ms but the elapsed time is not: 1000 against 880 is 120
    // ahead and due, against 879 it is 121 and has to wait.
    for (const Case& c : cases)
        EXPECT_EQ(ae_audio_due(c.elapsed, at(c.ms), zero), c.due) << c.elapsed << " " << c.ms;
}

}  // namespace

namespace {

// The control thread's wait for the audio stream to take its request: woken
// by the stream opening the data connection, by the link's deletion, or
// given up at the bound; never a spin.
TEST(AudioHandover, WaitEndsOnOpenDeletionOrTimeout) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        int action;  // 0 open, 1 delete, 2 nothing
        bool opened;
    } cases[] = {{"opened", 0, true}, {"deleted", 1, false}, {"never", 2, false}};
    for (const Case& c : cases) {
        AeLinks links;
        AeLink* link = links.new_link("alice", std::chrono::steady_clock::now());
        ASSERT_NE(link, nullptr);
        // Taken before the thread starts, so the waiter's link stays valid even when the other
        // side deletes it during the wait.
        AeLink* held = links.find_control(link->connection_id);  // the waiter's reference
        std::thread stream([&] {
            std::this_thread::sleep_for(20ms);
            if (c.action == 0) links.set_data_open(link);
            if (c.action == 1) links.del_link(link);
        });
        // Only the case where nothing happens has to sit out its bound. The other two get a long
        // one so that a slow machine is not mistaken for a timeout.
        const auto bound = c.action == 2 ? 200ms : 30000ms;
        EXPECT_EQ(links.wait_data_open(held, bound), c.opened) << c.name;
        // Join before releasing: the wait can return while the stream thread is still inside its
        // call on the link, and the lambda refers to this iteration's locals.
        stream.join();
        links.release(held);
    }
}

}  // namespace
