// The stream client's pieces without a server: time range texts, frame
// times, command URLs and reply fields, play-rate steps, the packet reader
// and dispatcher on scripted bytes, event-list bodies, event lines and range
// arithmetic.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "nvr/viewer/model/events/mdl_event_line.h"
#include "nvr/viewer/model/events/mdl_event_record.h"
#include "nvr/viewer/model/stream/vsp_command.h"
#include "nvr/viewer/model/stream/vsp_packet.h"
#include "nvr/viewer/model/stream/vsp_time.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"

namespace {

// 2008-01-02 03:04:05 UTC, by the C library.
int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, but days of the month from 1, so
    // 2008-01-02 is stored as 108, 0, 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC. mktime would apply the machine's time zone and make the
    // expected values differ from host to host.
    return int64_t(timegm(&t));
}

// The two range functions treat an open end differently. For video an end of 0 is written out as
// the first second of the year 3000, while for events VSP_EVENT_OPEN_END drops the second half, so
// the text holds the start alone.
TEST(StreamTimes, RangeTexts) {
    const int64_t start = utc(2008, 1, 2, 3, 4, 5), end = utc(2008, 1, 2, 4, 0, 0);
    EXPECT_EQ(VSP_VideoTimeRange(start, end), "20080102_030405_20080102_040000");
    EXPECT_EQ(VSP_VideoTimeRange(start, 0), "20080102_030405_30000101_000000");
    EXPECT_EQ(VSP_EventTimeRange(start, VSP_EVENT_OPEN_END), "20080102_030405");
    EXPECT_EQ(VSP_EventTimeRange(start, end), "20080102_030405_20080102_040000");
    EXPECT_EQ(VSP_RangeTimeText(utc(2029, 12, 31, 23, 59, 59)), "20291231_235959");
}

// A recorder time is milliseconds of the day, day of the year from 0, and year. {11045678, 1,
// 2008} is thus the second of January, and 11045678 ms is 3 h, 4 min, 5 s and 678 ms. Years up to
// 1969 or from 3000 on, day 366 and millisecond 86400000 all give the one invalid stamp {-1,
// 0xFFFF}, which stays distinct from {0, 0}, the valid start of 1970.
TEST(StreamTimes, FrameTimeFromRecorderTime) {
    struct Case {
        NvrTime t;
        VSP_TimeStamp want;
    } cases[] = {
        {{43200000, 0, 2007}, {utc(2007, 1, 1, 12, 0, 0), 0}},
        {{11045678, 1, 2008}, {utc(2008, 1, 2, 3, 4, 5), 678}},
        {{86399999, 365, 2008}, {utc(2008, 12, 31, 23, 59, 59), 999}},  // a leap year's last day
        {{0, 0, 1970}, {0, 0}},
        {{1000, 10, 1968}, {-1, 0xFFFF}},
        {{1000, 10, 1969}, {-1, 0xFFFF}},
        {{1000, 10, 3000}, {-1, 0xFFFF}},
        {{1000, 366, 2008}, {-1, 0xFFFF}},
        {{86400000, 10, 2008}, {-1, 0xFFFF}},
        {{0, 0, 0}, {-1, 0xFFFF}},  // no time at all
    };
    for (const Case& c : cases) {
        // The conversion takes raw packet bytes, not an NvrTime, so each case is first put into
        // its wire form. The string must outlive the call because only a pointer into it is
        // passed.
        const std::string wire = vsptest::wire_time(c.t);
        EXPECT_EQ(VSP_TimeStampFromRecorderTime(reinterpret_cast<const uint8_t*>(wire.data())), c.want)
            << c.t.year << " " << c.t.day << " " << c.t.ms;
    }
}

// The parameters are set in roughly reverse order so that the sorting shows. The command comes
// first whatever the names are, and the rest follow in byte order.
TEST(StreamCommand, UrlSortsParametersAndEncodesValues) {
    VSP_Command video("video");
    video.SetParameter("transfer", int64_t(0));
    video.SetParameter("time_range", "20080102_030405_20080102_040000");
    video.SetParameter("play_rate", int64_t(100));
    video.SetParameter("no_skip", int64_t(0));
    video.SetParameter("frame_rate", int64_t(5));
    video.SetParameter("connection_id", int64_t(11));
    video.SetParameter("client_id", int64_t(3));
    video.SetParameter("camera_id", "7f00000700000001");
    EXPECT_EQ(
        video.Url(),
        "/pelorin-nvr/control.fcgi?command=video&camera_id=7f00000700000001&client_id=3&connection_id=11&"
        "frame_rate=5&no_skip=0&play_rate=100&time_range=20080102_030405_20080102_040000&transfer=0");
    VSP_Command odd("event");
    // Encoding works on bytes, not characters: the two UTF-8 bytes C3 A9 become %C3%A9. The marks
    // ~ - . _ stay as they are, and a space becomes %20 rather than a plus sign.
    odd.SetParameter("camera_id", "a b&c=d%e/\xC3\xA9~-._");
    odd.SetParameter("Z", "1");  // upper case sorts before lower case
    EXPECT_EQ(odd.Url(),
              "/pelorin-nvr/control.fcgi?command=event&Z=1&camera_id=a%20b%26c%3Dd%25e%2F%C3%A9~-._");
}

TEST(StreamCommand, ReplyFields) {
    // Before a Reply line has been added the code is -1, which keeps "no answer yet" apart from
    // any status the server sends.
    VSP_Command c("video");
    EXPECT_EQ(c.ReplyCode(), -1);
    // Two of these lines must leave no field behind: one has an empty key and one has no colon.
    // The others mix trailing carriage returns, extra blanks and a repeated key.
    for (const char* line : {"Reply: 200 OK\r", "connection-id: 12\r", "stream-id: 7", ":no key", "no colon",
                             "stream-id:  -12x", "Empty:"})
        c.AddReplyLine(line);
    EXPECT_EQ(c.ReplyCode(), 200);
    EXPECT_EQ(c.ReplyField("Reply"), " 200 OK\r");  // the value as it came
    EXPECT_EQ(c.ReplyFieldInt("connection-id"), 12);
    // Number parsing skips leading blanks and stops at the first character that is not a digit, so
    // "  -12x" reads as -12.
    EXPECT_EQ(c.ReplyFieldInt("stream-id"), -12);  // a later line of the key wins
    EXPECT_EQ(c.ReplyField(""), std::nullopt);
    EXPECT_EQ(c.ReplyFieldInt("Empty"), 0);
    // An empty value and a missing key both read as 0. A caller that must tell them apart needs
    // ReplyField, which gives nullopt for a key that is not there.
    EXPECT_EQ(c.ReplyFieldInt("absent"), 0);
    EXPECT_FALSE(c.Succeeded());  // not done yet
    // A Reply line of 200 is not enough for success: the command must also be completed. The later
    // Complete(505) shows the other half, since it turns success off while the Reply line still
    // says 200.
    c.Complete(200);
    EXPECT_TRUE(c.Succeeded());
    VSP_Command copy(c);
    EXPECT_TRUE(copy.Succeeded());
    EXPECT_EQ(copy.Sequence(), c.Sequence());
    c.Complete(505);
    EXPECT_FALSE(c.Succeeded());
}

// Steps in one direction wrap round within that direction: past 1000 comes 50, and past -1000
// comes -100. Changing direction does not walk back through the slower rates, so one vv_Slower
// from 200 lands directly on -100.
TEST(StreamVideo, PlayRateSteps) {
    VSP_Video v;  // not connected: the rates change, nothing is sent
    std::vector<int32_t> faster;
    for (int i = 0; i < 5; ++i) {
        v.vv_Faster();
        faster.push_back(VSP_PLAY_RATES[v.PlayRateIndex()]);
    }
    EXPECT_EQ(faster, (std::vector<int32_t>{200, 500, 1000, 50, 200}));
    std::vector<int32_t> slower;
    for (int i = 0; i < 6; ++i) {
        v.vv_Slower();
        slower.push_back(VSP_PLAY_RATES[v.PlayRateIndex()]);
    }
    EXPECT_EQ(slower, (std::vector<int32_t>{-100, -200, -500, -1000, -100, -200}));
    v.vv_SetPlayRate(0);
    v.vv_Faster();
    EXPECT_EQ(VSP_PLAY_RATES[v.PlayRateIndex()], 100);
    // Set back to 0 so that the slower step is also measured from there and not from the 100 just
    // reached.
    v.vv_SetPlayRate(0);
    v.vv_Slower();
    EXPECT_EQ(VSP_PLAY_RATES[v.PlayRateIndex()], -100);
}

// ---- packet reader -----------------------------------------------------------------------

// Bytes handed out in the pieces the reader asks for, at most `chunk` at a
// time; then the end of the stream. Records the sizes asked for.
struct ScriptedBytes {
    std::string bytes;
    size_t chunk = 1 << 30;
    // The position lives here and not in the lambda because read_all calls source() anew for every
    // Receive. The lambda holds a pointer to this object, which must therefore stay in place while
    // a source is in use.
    size_t at = 0;
    std::vector<size_t> asked;
    VSP_PacketReader::Source source() {
        return [this](uint8_t* b, size_t n, size_t& got) {
            // The size is noted before it is cut down, so `asked` shows what the reader wanted
            // even when less was handed out.
            asked.push_back(n);
            got = std::min({n, chunk, bytes.size() - at});
            std::copy_n(bytes.data() + at, got, b);
            at += got;
            // The end of the bytes is reported as a successful read of 0 bytes, not as a failed
            // read.
            return true;
        };
    }
};

// What the dispatcher delivered, as text.
struct RecordingSink : VSP_PacketSink {
    std::vector<std::string> got;
    void DeliverVideo(uint32_t client, const VSP_TimeStamp& t, uint32_t info, const uint8_t* data,
                      uint32_t size) override {
        // A null pointer, not a size of 0, marks a code. An empty frame therefore prints as "data
        // " with nothing after it, and an end of stream as "code 0".
        got.push_back("video " + std::to_string(client) + " " + std::to_string(t.seconds) + "." +
                      std::to_string(t.milliseconds) + " info " + std::to_string(info) + " " +
                      (data ? "data " + std::string(reinterpret_cast<const char*>(data), size)
                            : "code " + std::to_string(size)));
    }
    void DeliverEventText(uint32_t client, const uint8_t* data, uint32_t size) override {
        got.push_back("events " + std::to_string(client) + " " +
                      (data ? std::to_string(size) + " bytes" : "end"));
    }
};

// Reads packets until a result other than complete or incomplete; the
// results of each packet and what was dispatched.
int read_all(ScriptedBytes& in, RecordingSink& sink, VSP_PacketReader& reader) {
    // The bound keeps a reader that stops making progress from hanging the test; it then yields
    // -2.
    for (int guard = 0; guard < 10000; ++guard) {
        const int r = reader.Receive(in.source());
        if (r == VSP_RECEIVE_INCOMPLETE) continue;
        if (r != VSP_RECEIVE_COMPLETE) return r;
        if (VSP_DispatchPacket(reader.Head(), reader.Body(), sink)) return -1;  // close
        // Restart comes after the dispatch because the dispatcher still reads the head and body
        // held by the reader. An incomplete packet skips it, so the next Receive goes on where the
        // last one stopped.
        reader.Restart();
    }
    return -2;
}

TEST(StreamPackets, TwoPacketsInOneReadPartCleanly) {
    const NvrTime t{11045678, 1, 2008};
    ScriptedBytes in;
    in.bytes = vsptest::frame_packet(4, 9, t, 540, "JPEGBYTES") + vsptest::marker_packet(4, 9, t, NvrTime{});
    RecordingSink sink;
    VSP_PacketReader reader;
    EXPECT_EQ(read_all(in, sink, reader), VSP_RECEIVE_BROKEN);  // the end of the bytes
    const std::string when = std::to_string(utc(2008, 1, 2, 3, 4, 5)) + ".678";
    EXPECT_EQ(sink.got, (std::vector<std::string>{"video 9 " + when + " info 540 data JPEGBYTES",
                                                  "video 9 " + when + " info 0 code 1"}));
    // Exactly the head, then exactly the body, of each packet.
    EXPECT_EQ(std::vector<size_t>(in.asked.begin(), in.asked.begin() + 4),
              (std::vector<size_t>{13, 21, 13, 16}));
}

TEST(StreamPackets, EveryKindByteByByte) {
    const NvrTime t{43200000, 0, 2007};
    ScriptedBytes in;
    in.chunk = 1;  // a trickle: every packet needs many reads
    // The first two packets and the reserved one leave no trace in the sink.
    in.bytes = vsptest::packet(0, 0, 0, std::string("\0\0\0\x0c", 4)) + vsptest::packet(4, 0, 0, "") +
               vsptest::frame_packet(4, 9, t, 0, "") +                         // an empty frame
               vsptest::frame_packet(4, 9, NvrTime{1000, 10, 1968}, 7, "x") +  // an invalid time
               vsptest::packet(3, 4, 9, "reserved") +                          // skipped
               vsptest::events_packet(5, 10, {"a", "b"}) + vsptest::end_packet(4, 9) +
               vsptest::packet(5, 0, 0, "");
    RecordingSink sink;
    VSP_PacketReader reader;
    EXPECT_EQ(read_all(in, sink, reader), -1);  // the close packet
    const std::string noon = std::to_string(utc(2007, 1, 1, 12, 0, 0)) + ".0";
    // The event body is 8 bytes: a 4-byte count, then "a" and "b" with a NUL each. One end packet
    // produces the last two entries, since the dispatcher reports it through both the video and
    // the event method and leaves it to the sink to know which kind client 9 is.
    EXPECT_EQ(sink.got,
              (std::vector<std::string>{"video 9 " + noon + " info 0 data ", "video 9 -1.65535 info 7 data x",
                                        "events 10 8 bytes", "video 9 0.0 info 0 code 0", "events 9 end"}));
}

// The hand-written heads are stream id, client id and body size, 4 bytes each with the high byte
// first, then the type. Size 01 00 00 0d is 16777229, one more than the allowed 16777216 + 12. The
// body cut at 20 bytes has its 13-byte head and 7 of its 10 body bytes.
TEST(StreamPackets, DamagedStreamsEndBeforeAllocating) {
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"type 8", vsptest::packet(8, 1, 1, "x"), VSP_RECEIVE_BROKEN},
        {"type 200", vsptest::packet(200, 1, 1, ""), VSP_RECEIVE_BROKEN},
        {"frame body under 12", vsptest::packet(1, 1, 1, std::string(11, 'f')), VSP_RECEIVE_BROKEN},
        {"marker body under 16", vsptest::packet(7, 1, 1, std::string(15, 'm')), VSP_RECEIVE_BROKEN},
        {"body over 16 MiB + 12", std::string("\0\0\0\1\0\0\0\1\x01\0\0\x0d\x01", 13), VSP_RECEIVE_BROKEN},
        {"body of 4 GiB - 1", std::string("\0\0\0\1\0\0\0\1\xff\xff\xff\xff\x02", 13), VSP_RECEIVE_BROKEN},
        {"cut inside the head", vsptest::packet(4, 0, 0, "").substr(0, 7), VSP_RECEIVE_BROKEN},
        {"cut inside the body", vsptest::packet(2, 1, 1, "0123456789").substr(0, 20), VSP_RECEIVE_BROKEN},
        {"refusal", "Reply: 413 Invalid client version\r\n", VSP_RECEIVE_REFUSED},
        {"refusal in pieces", "Reply: 413", VSP_RECEIVE_REFUSED},
    };
    for (const Case& c : cases) {
        ScriptedBytes in;
        in.bytes = c.bytes;
        // The word "pieces" in a case's name selects 3-byte reads, so renaming that case changes
        // what it tests. Its "Reply: 413" is only 10 bytes, less than a head, and must still be
        // recognised as a refusal.
        in.chunk = std::string_view(c.what).find("pieces") != std::string_view::npos ? 3 : 1 << 30;
        RecordingSink sink;
        VSP_PacketReader reader;
        EXPECT_EQ(read_all(in, sink, reader), c.result) << c.what;
        EXPECT_TRUE(sink.got.empty()) << c.what;
        // An unchanged capacity shows that the size in the head was judged before the buffer was
        // grown for it.
        EXPECT_EQ(reader.Capacity(), VSP_FIRST_BUFFER_CAPACITY) << c.what;
    }
    // The longest frame is still taken.
    ScriptedBytes in;
    // The filler is also read as the frame's time and info: four 'j' bytes (0x6a) make 1785358954,
    // and the time is out of range. The 12 bytes in front do not count towards the delivered
    // frame. VSP_RECEIVE_BROKEN here is merely the end of the bytes after a good packet.
    in.bytes = vsptest::packet(1, 1, 1, std::string(VSP_MAX_BODY_SIZE, 'j'));
    RecordingSink sink;
    VSP_PacketReader reader;
    EXPECT_EQ(read_all(in, sink, reader), VSP_RECEIVE_BROKEN);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].size(),
              std::string("video 1 -1.65535 info 1785358954 data ").size() + VSP_MAX_FRAME_SIZE);
}

TEST(StreamPackets, EventListLinesStayInsideTheBody) {
    // Each body is built with an explicit length, because a std::string made from the bare literal
    // would end at its first NUL. The count is an upper limit only: reading stops at the count or
    // at the end of the body, whichever comes first.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"as counted", std::string("\0\0\0\2one\0two\0", 12), {"one", "two"}},
        {"count above the lines",
         std::string("\xff\xff\xff\xfe"
                     "one\0two\0",
                     12),
         {"one", "two"}},
        {"count below the lines", std::string("\0\0\0\1one\0two\0", 12), {"one"}},
        {"last line without NUL", std::string("\0\0\0\3one\0tw", 10), {"one", "tw"}},
        {"no count", std::string("\0\0", 2), {}},
        {"count 0", std::string("\0\0\0\0x\0", 6), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        VSP_ForEachEventLine(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(),
                             [&](std::string_view l) { got.emplace_back(l); });
        EXPECT_EQ(got, c.lines) << c.what;
    }
    EXPECT_EQ(VSP_EventListCount(nullptr, 0), 0u);
}

// ---- event lines and ranges -----------------------------------------------------------------

TEST(EventLines, BothLayouts) {
    const int64_t when = utc(2008, 1, 2, 3, 4, 5);
    // A code is twice its position in the list, counted from 0, plus the digit after the name:
    // MOTN1 gives 2 * 4 + 1 = 9 and OPER1 gives 11. ABCD0 expects 1, so this sum does not hold for
    // it.
    const int motion_on = 2 * 4 + 1;  // MOTN is the fifth code
    // The plain layout takes the description from after the ": " that follows the camera name and
    // leaves it empty if there is none. The layout with LOCAL=, in either case, keeps the whole
    // text and drops a closing carriage return, which the plain one keeps. The offset does not
    // move the time: +0900 and -0500 both expect the same `when`.
    struct Case {
        std::string line;
        bool parsed;
        int64_t time = 0;
        int ms = 0, code = 0, priority = 0;
        std::u16string description = {};
    } cases[] = {
        {"Wed Jan 02 03:04:05.678 2008:0123456789abcdef:MOTN1:3:Camera 1: motion", true, when, 678, motion_on,
         3, u"motion"},
        {"Wed Jan 02 03:04:05.678 2008:0123456789abcdef:MOTN1:3:Camera 1 motion", true, when, 678, motion_on,
         3, u""},
        {"Wed Jan 02 03:04:05.678 2008 LOCAL=+0900:0123456789abcdef:MOTN1:3:Camera 1: motion", true, when,
         678, motion_on, 3, u"Camera 1: motion"},
        {"Wed Jan 02 03:04:05.678 2008 local=-0500:0123456789abcdef:OPER1:5:Gate \xE6\x97\xA5\r", true, when,
         678, 2 * 5 + 1, 5, u"Gate \u65e5"},
        {"Wed Jan 02 03:04:05.678 2008:0123456789abcdef:ABCD0:1:x: \r", true, when, 678, 1, 1, u"\r"},
        {"Wed Jan 02 03:04:05.678 2008:0123456789abcdef:MOTN1:3", false},  // shorter than its layout
        {"Wed Jan 02 03:04:05.678 2008 LOCAL=+0900:0123456789abcdef:MOTN1:3", false},
        {"Wed Jan 02 03:04:05.678 2008 LOCAL", false},
        {"Wed Foo 02 03:04:05.678 2008:0123456789abcdef:MOTN1:3:Camera 1: motion", false},  // no such month
        {"", false},
    };
    for (const Case& c : cases) {
        MDL_EventRecord r;
        // A preset value shows that a refused line leaves the caller's description alone.
        r.description = u"untouched";
        ASSERT_EQ(MDL_ParseEventLine(c.line, r), c.parsed) << c.line;
        if (!c.parsed) {
            EXPECT_EQ(r.description, u"untouched");
            continue;
        }
        EXPECT_EQ(r.time, c.time) << c.line;
        EXPECT_EQ(r.milliseconds, c.ms) << c.line;
        EXPECT_EQ(r.code, c.code) << c.line;
        EXPECT_EQ(r.priority, c.priority) << c.line;
        EXPECT_EQ(r.description, c.description) << c.line;
    }
}

TEST(EventRanges, Arithmetic) {
    using R = MDL_TimeRange;
    // Ranges are half open, so {10, 20} and {20, 30} share nothing yet join without a gap. An
    // empty result need not equal `none`: {10, 20} with `none` gives {10, -1}, and {12, 12} comes
    // back as itself. Test for emptiness rather than comparing with `none`.
    const R none{};
    struct Case {
        R a, b, intersection, join;
    } cases[] = {
        {{10, 20}, {15, 30}, {15, 20}, {10, 30}},  // overlap
        {{10, 20}, {20, 30}, none, {10, 30}},      // touching: no overlap, one union
        {{10, 20}, {21, 30}, none, none},          // apart
        {{10, 40}, {15, 20}, {15, 20}, {10, 40}},  // inside
        {{10, 20}, none, {10, -1}, {10, 20}},      // with the empty range
        {{10, 20}, {12, 12}, {12, 12}, {10, 20}},  // with an empty range inside
        {{10, MDL_ENDLESS}, {5, 12}, {10, 12}, {5, MDL_ENDLESS}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MDL_Intersect(c.a, c.b), c.intersection) << c.a.begin << " " << c.b.begin;
        // Swapping the arguments must not change the result, not even for the empty and endless
        // ranges.
        EXPECT_EQ(MDL_Intersect(c.b, c.a), c.intersection) << c.a.begin << " " << c.b.begin;
        EXPECT_EQ(MDL_Union(c.a, c.b), c.join) << c.a.begin << " " << c.b.begin;
    }
}

}  // namespace
