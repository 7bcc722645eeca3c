// Log writer: exact file contents (header, stamp lines, tags, switching, rotation,
// append mode), level filtering, thread names and the error history.
#include "nvr/lib/support/log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "nvr/lib/support/mqueue.h"
#include "nvr/lib/support/timeset.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/format.h"

namespace fs = std::filesystem;

namespace {

// Compares whole log files, byte for byte, with text put together by helpers that do not use the
// log's own formatting. Time comes from g_sec and g_ms through fake_clock(), so it stands still
// until a test moves it and a stamp line appears just where the rules call for one. The LogTest
// fixture supplies a temporary folder and default options; a test may change them, calls init(),
// writes messages and reads the files back. The log is one per process, so TearDown() shuts it
// down and restores the level.
std::atomic<int64_t> g_sec{1700000000};
std::atomic<uint16_t> g_ms{123};

// The values are atomic because threads that log may read the clock concurrently.
LogTime fake_clock() { return {g_sec.load(), g_ms.load()}; }

// The oracle for every time text: the C library's own ctime_r of the same second.
std::string ctime_text(int64_t sec) {
    char buf[64];
    const time_t t = time_t(sec);
    // ctime_r gives "Www Mmm dd hh:mm:ss yyyy" plus a line end, 26 bytes with the terminator;
    // stamp() and header() cut it at fixed positions.
    ctime_r(&t, buf);
    return buf;
}

// Characters 0 to 18 are date and time, 20 to 23 the year, with the milliseconds put between: in
// UTC the starting clock gives "Tue Nov 14 22:13:20.123 2023:".
std::string stamp(int64_t sec, uint16_t ms) {
    const std::string c = ctime_text(sec);
    char ms3[8];
    std::snprintf(ms3, sizeof ms3, "%03u", unsigned(ms));
    return c.substr(0, 19) + "." + ms3 + " " + c.substr(20, 4) + ":\n";
}

// Uses the calling thread's id, so it has to run on the thread whose line it is compared with.
std::string tag() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%04x]\t", log_current_thread_id());
    return buf;
}

// Header line as it appears after its stamp line and tag; the year part carries its own line end.
std::string header(const std::string& program, const std::string& version, int64_t sec, uint16_t ms) {
    const std::string c = ctime_text(sec);
    return tag() + program + " version " + version + " " + c.substr(0, 19) + "." + std::to_string(ms) + " " +
           c.substr(20) + "\n";
}

// A file that cannot be opened reads as an empty string, so tests check absence with fs::exists().
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok()) << "cannot create a temporary folder";
        root = tmp.path();
        // Named but not created: log_init() has to make the folder, and some tests put files there
        // first.
        dir = root / "logs";
        // The clock is shared by the tests and some move it, so each starts from the same time.
        g_sec = 1700000000;
        g_ms = 123;
        opts = log_options_access_engine();
        opts.clock = fake_clock;
    }
    void TearDown() override {
        log_shutdown();
        log_set_level(LOG_LEVEL_ERROR);
    }
    void init(uint32_t limit, uint32_t flags, int level) {
        log_set_level(level);
        ASSERT_EQ(log_init(dir.string(), "retrievaldaemon", "DAZ Access Engine", "2.0.0.86", limit, flags, opts), 0);
    }
    fs::path file(const std::string& name) const { return dir / name; }
    // Reads the clock at the moment of the call, so tests store the result before they move the
    // time.
    std::string head() const { return stamp(g_sec, g_ms) + header("DAZ Access Engine", "2.0.0.86", g_sec, g_ms); }

    platform::testing::TempDir tmp{"nvr_log_test"};
    fs::path root, dir;
    LogOptions opts;
};

TEST_F(LogTest, HeaderStampLinesAndTags) {
    init(0, 0, LOG_LEVEL_ERROR);
    const std::string expected_head = head();
    // The return value counts the formatted text without the tag: "first 1\n" is 8 bytes.
    EXPECT_EQ(log_error("first %d\n", 1), 8);
    EXPECT_EQ(log_error("second %s\n", "x"), 9);  // same millisecond: no new stamp line
    g_ms = 124;
    log_error("third\n");
    g_sec = g_sec + 1;
    log_error_nocount("fourth\n");
    const std::string expected = expected_head + tag() + "first 1\n" + tag() + "second x\n" +
                                 stamp(1700000000, 124) + tag() + "third\n" + stamp(1700000001, 124) + tag() +
                                 "fourth\n";
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), expected);
}

TEST_F(LogTest, HeaderMillisecondsAreUnpaddedAndFollowedByAnEmptyLine) {
    g_ms = 7;
    init(0, 0, LOG_LEVEL_ERROR);
    const std::string c = ctime_text(g_sec);
    // The same 7 ms appear as .007 in the stamp line and as .7 in the header, so the text is
    // spelled out instead of taken from head().
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")),
              c.substr(0, 19) + ".007 " + c.substr(20, 4) + ":\n" + tag() + "DAZ Access Engine version 2.0.0.86 " +
                  c.substr(0, 19) + ".7 " + c.substr(20, 4) + "\n\n");
}

TEST_F(LogTest, LevelFilteringWritesNothingNotEvenAStampLine) {
    init(0, 0, LOG_LEVEL_ERROR);
    const std::string expected_head = head();
    // The clock moves first, so a filtered message that still wrote a stamp line would show up in
    // the file.
    g_ms = 500;
    // A filtered call returns its own level, not a length.
    EXPECT_EQ(log_detail("hidden\n"), LOG_LEVEL_DETAIL);
    EXPECT_EQ(log_warn("hidden\n"), LOG_LEVEL_WARN);
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), expected_head);

    log_set_level(LOG_LEVEL_INFO);
    EXPECT_EQ(log_detail("hidden\n"), LOG_LEVEL_DETAIL);
    log_info("shown\n");
    log_warn("shown too\n");
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")),
              expected_head + stamp(g_sec, 500) + tag() + "shown\n" + tag() + "shown too\n");
}

TEST_F(LogTest, EverySecondStampRuleSkipsMillisecondChanges) {
    opts.stamp_rule = LogStampRule::every_second;
    init(0, 0, LOG_LEVEL_ERROR);
    const std::string expected_head = head();
    // From 123 to 900 within one second: no stamp. The next message, a second later, gets one,
    // with its milliseconds as .005.
    g_ms = 900;
    log_error("a\n");
    g_sec = g_sec + 1;
    g_ms = 5;
    log_error("b\n");
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")),
              expected_head + tag() + "a\n" + stamp(g_sec, 5) + tag() + "b\n");
}

TEST_F(LogTest, CallsBeforeInitWriteNothing) {
    // Set to trace so that it is the lacking init and not the filter that holds the lines back.
    log_set_level(LOG_LEVEL_TRACE);
    EXPECT_EQ(log_error("nothing\n"), 0);
    EXPECT_EQ(log_trace("nothing\n"), 0);
    EXPECT_EQ(log_thread_name_set(1, "x"), -1);
    EXPECT_EQ(log_thread_name_remove(1), -1);
    EXPECT_EQ(log_thread_name_find(1), std::nullopt);
    EXPECT_EQ(log_note_error({1, 0}), -1);
    EXPECT_EQ(log_count_errors(), 0u);
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(LogTest, TwoFileModeSwitchesAfterTheLineLimit) {
    // The first file takes three messages. Message 4 passes the limit, opens file 1 and is not
    // counted there, so 5, 6 and 7 reach the limit of 3 and message 8 switches again.
    init(3, 0, LOG_LEVEL_TRACE);
    const std::string h = head();
    for (int i = 1; i <= 7; ++i) log_info("message %d\n", i);
    const std::string changing = tag() + "******  Changing to other logfile...  ******\n";
    const std::string closing = tag() + "Shutting down logger\n";
    const std::string file0 = h + tag() + "message 1\n" + tag() + "message 2\n" + tag() + "message 3\n" + changing +
                              closing;
    // The header's time is the same millisecond, so file 1 begins with the tag: the last stamp is the log's.
    const std::string header1 = header("DAZ Access Engine", "2.0.0.86", g_sec, g_ms);
    const std::string file1 = header1 + tag() + "message 4\n" + tag() + "message 5\n" + tag() + "message 6\n" +
                              tag() + "message 7\n";
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), file0);
    EXPECT_EQ(read_file(file("retrievaldaemon_log_1.txt")), file1);

    log_info("message %d\n", 8);  // back to file 0, emptied
    EXPECT_EQ(read_file(file("retrievaldaemon_log_1.txt")), file1 + changing + closing);
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), header1 + tag() + "message 8\n");
    EXPECT_FALSE(fs::exists(file("retrievaldaemon_log_2.txt")));
}

TEST_F(LogTest, UncountedLinesDoNotSwitch) {
    init(1, 0, LOG_LEVEL_TRACE);
    for (int i = 0; i < 5; ++i) log_error_nocount("x\n");
    log_detail_nocount("y\n");
    // Six uncounted lines against a limit of 1 leave the log in file 0; of the counted ones below,
    // the second passes the limit.
    EXPECT_FALSE(fs::exists(file("retrievaldaemon_log_1.txt")));
    log_error("1\n");
    log_error("2\n");
    EXPECT_TRUE(fs::exists(file("retrievaldaemon_log_1.txt")));
}

TEST_F(LogTest, NumberedModeKeepsCountingAcrossSwitches) {
    init(1, LOG_FLAG_NUMBERED, LOG_LEVEL_TRACE);
    for (int i = 1; i <= 4; ++i) log_info("m%d\n", i);
    // The message that passes the limit opens the next file: file 0 holds m1, file 1 m2 and m3,
    // file 2 m4; no number is reused.
    const std::string h1 = header("DAZ Access Engine", "2.0.0.86", g_sec, g_ms);
    const std::string end = tag() + "******  Changing to other logfile...  ******\n" + tag() + "Shutting down logger\n";
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), head() + tag() + "m1\n" + end);
    EXPECT_EQ(read_file(file("retrievaldaemon_log_1.txt")), h1 + tag() + "m2\n" + tag() + "m3\n" + end);
    EXPECT_EQ(read_file(file("retrievaldaemon_log_2.txt")), h1 + tag() + "m4\n");
    EXPECT_FALSE(fs::exists(file("retrievaldaemon_log_3.txt")));
}

TEST_F(LogTest, FreshStartInTwoFileModeKeepsBackups) {
    fs::create_directories(dir);
    write_file(file("retrievaldaemon_log_0.txt"), "old 0\n");
    write_file(file("retrievaldaemon_log_1.txt"), "old 1\n");
    write_file(file("retrievaldaemon_log_1.backup.txt"), "older 1\n");
    init(0, 0, LOG_LEVEL_ERROR);
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.backup.txt")), "old 0\n");
    // The backup of file 1 was there already and is replaced: older 1 is gone.
    EXPECT_EQ(read_file(file("retrievaldaemon_log_1.backup.txt")), "old 1\n");
    EXPECT_FALSE(fs::exists(file("retrievaldaemon_log_1.txt")));
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), head());
}

TEST_F(LogTest, FreshStartInNumberedModeRenamesToNumberedBackups) {
    fs::create_directories(dir);
    for (int n = 0; n <= 3; ++n)
        write_file(file("retrievaldaemon_log_" + std::to_string(n) + ".txt"), "old " + std::to_string(n) + "\n");
    // Backups of an earlier run: number 3 is overwritten by old 3, number 7 has no successor and
    // must be deleted.
    write_file(file("retrievaldaemon_backup_log_7.txt"), "older 7\n");
    write_file(file("retrievaldaemon_backup_log_3.txt"), "older 3\n");
    // Neither this name nor the next fits this mode's pattern for this program, so both files must
    // be left alone.
    write_file(file("retrievaldaemon_log_0.backup.txt"), "two-file backup\n");
    write_file(file("other_log_0.txt"), "another program\n");
    init(0, LOG_FLAG_NUMBERED, LOG_LEVEL_ERROR);
    for (int n = 0; n <= 3; ++n)
        EXPECT_EQ(read_file(file("retrievaldaemon_backup_log_" + std::to_string(n) + ".txt")),
                  "old " + std::to_string(n) + "\n");
    EXPECT_FALSE(fs::exists(file("retrievaldaemon_backup_log_7.txt")));
    EXPECT_FALSE(fs::exists(file("retrievaldaemon_log_1.txt")));
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.backup.txt")), "two-file backup\n");
    EXPECT_EQ(read_file(file("other_log_0.txt")), "another program\n");
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), head());
}

TEST_F(LogTest, AppendModeContinuesTheNewestFileWithAnEstimatedLineCount) {
    fs::create_directories(dir);
    const std::string old1(120, 'b');  // 120 / 60 + 1 = 3 lines already counted
    write_file(file("retrievaldaemon_log_0.txt"), "older\n");
    write_file(file("retrievaldaemon_log_1.txt"), old1);
    // Modification times are set outright, because files written moments apart could carry the
    // same one.
    const struct timespec older[2] = {{1000, 0}, {1000, 0}};
    const struct timespec newer[2] = {{2000, 0}, {2000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file("retrievaldaemon_log_0.txt").c_str(), older, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, file("retrievaldaemon_log_1.txt").c_str(), newer, 0), 0);

    // The header is not counted: 3 estimated lines plus one message make 4, which does not pass
    // the limit; the next makes 5.
    init(4, LOG_FLAG_APPEND, LOG_LEVEL_TRACE);
    const std::string h = head();
    log_info("fourth line\n");  // count 4: stays
    EXPECT_EQ(read_file(file("retrievaldaemon_log_1.txt")), old1 + h + tag() + "fourth line\n");
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), "older\n");
    log_info("fifth line\n");  // count 5: switches to file 0, emptied
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")),
              header("DAZ Access Engine", "2.0.0.86", g_sec, g_ms) + tag() + "fifth line\n");
}

TEST_F(LogTest, AppendModePrefersTheLowerNumberOnEqualTimes) {
    fs::create_directories(dir);
    write_file(file("retrievaldaemon_log_0.txt"), "zero\n");
    write_file(file("retrievaldaemon_log_1.txt"), "one\n");
    const struct timespec same[2] = {{1500, 0}, {1500, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file("retrievaldaemon_log_0.txt").c_str(), same, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, file("retrievaldaemon_log_1.txt").c_str(), same, 0), 0);
    init(0, LOG_FLAG_APPEND, LOG_LEVEL_ERROR);
    // Equal times pick file 0, although file 1 was written after it; its old text stays and the
    // new header follows.
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), "zero\n" + head());
    EXPECT_EQ(read_file(file("retrievaldaemon_log_1.txt")), "one\n");
}

TEST_F(LogTest, UnopenableFolderDropsLinesSilently) {
    // A plain file at the folder's path makes the folder impossible to create. init() still
    // expects 0 from log_init(), so this is no start-up error; each message returns 0.
    write_file(root / "logs", "a file where the folder should be\n");
    init(2, 0, LOG_LEVEL_TRACE);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(log_info("dropped\n"), 0);
    EXPECT_EQ(read_file(root / "logs"), "a file where the folder should be\n");
}

TEST_F(LogTest, ThreadNamesTagMessages) {
    init(0, 0, LOG_LEVEL_ERROR);
    const std::string h = head();
    const uint32_t me = log_current_thread_id();
    ASSERT_EQ(log_thread_name_set(me, "eupd"), 0);
    ASSERT_EQ(log_thread_name_set(me, "esch"), 0);  // replaces
    EXPECT_EQ(log_thread_name_find(me), "esch");
    log_error("named\n");
    ASSERT_EQ(log_thread_name_set(me, std::u16string_view(u"aef\u00e9")), 0);
    log_error("wide name\n");
    EXPECT_EQ(log_thread_name_remove(me), 0);
    EXPECT_EQ(log_thread_name_find(me), std::nullopt);
    log_error("unnamed\n");
    std::string other_tag;
    std::thread([&] {
        // Taken inside the thread, as tag() uses the caller's id; the join comes before other_tag
        // is read.
        other_tag = tag();
        log_error("other thread\n");
    }).join();
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")),
              h + "[esch]\tnamed\n" + "[aef\xc3\xa9]\twide name\n" + tag() + "unnamed\n" + other_tag +
                  "other thread\n");
}

TEST_F(LogTest, WideMessagesAreWrittenAsUtf8) {
    if (platform::text::formatw(u"%d", 1) != u"1") GTEST_SKIP() << "wide formatter not available in this build";
    init(0, 0, LOG_LEVEL_TRACE);
    const std::string h = head();
    log_tracew(u"wide %d caf\u00e9\n", 3);
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")), h + tag() + "wide 3 caf\xc3\xa9\n");
}

TEST_F(LogTest, ErrorHistoryKeepsTimeOrderAndPurges) {
    init(0, 0, LOG_LEVEL_ERROR);
    EXPECT_EQ(log_now(), fake_clock());  // callers record errors by the log's own clock
    ASSERT_EQ(log_note_error({100, 5}), 0);
    ASSERT_EQ(log_note_error({100, 900}), 0);
    ASSERT_EQ(log_note_error({50, 0}), 0);  // earlier than all: becomes the first
    EXPECT_EQ(log_count_errors(), 3u);
    // Purging goes up to and including the given time: 99.999 s removes only the record at 50 s,
    // 100.005 s the next, and 100.900 s stays until the call without a time empties the list.
    log_purge_errors(LogTime{99, 999});
    EXPECT_EQ(log_count_errors(), 2u);
    log_purge_errors(LogTime{100, 5});  // not later than: removed
    EXPECT_EQ(log_count_errors(), 1u);
    log_purge_errors(std::nullopt);
    EXPECT_EQ(log_count_errors(), 0u);
}

TEST_F(LogTest, RecordingEngineHistoryNeverInsertsBeforeTheFirst) {
    opts = log_options_recording_engine();
    opts.clock = fake_clock;
    init(0, 0, LOG_LEVEL_ERROR);
    ASSERT_EQ(log_note_error({100, 0}), 0);
    ASSERT_EQ(log_note_error({50, 0}), 0);  // goes behind the first record
    // The record at 50 sits behind the one at 100. A count of 1 means that the purge looks past a
    // first record later than 60; the purge up to 100 then clears the rest.
    log_purge_errors(LogTime{60, 0});
    EXPECT_EQ(log_count_errors(), 1u);
    log_purge_errors(LogTime{100, 0});
    EXPECT_EQ(log_count_errors(), 0u);
}

TEST_F(LogTest, ErrorHistoryFromManyThreads) {
    init(0, 0, LOG_LEVEL_ERROR);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The threads insert the same seconds in parallel, with t as the milliseconds, so
            // records land among those of the others; 4 x 500 = 2000 must remain.
            for (int i = 0; i < 500; ++i) (void)log_note_error({int64_t(i), uint16_t(t)});
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(log_count_errors(), 2000u);
}

TEST_F(LogTest, ConcurrentWritersNeverLoseOrSplitLinesAcrossSwitches) {
    // 1200 messages with a limit of 37 force about thirty switches while four threads write.
    // Numbered mode empties no file, so each line can still be found afterwards.
    init(37, LOG_FLAG_NUMBERED, LOG_LEVEL_INFO);
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) log_info("thread %d message %d end\n", t, i);
        });
    for (auto& th : threads) th.join();
    // Shut down before reading, so that nothing is still being written; TearDown() calls it a
    // second time.
    log_shutdown();
    int messages = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::istringstream in(read_file(entry.path()));
        for (std::string line; std::getline(in, line);) {
            // Headers and switch notices do not contain the word.
            if (line.find("message") == std::string::npos) continue;
            ++messages;
            // A line cut short has no " end" and fails here; two messages run together on one line
            // make the final count come out short.
            EXPECT_EQ(line.rfind(" end"), line.size() - 4) << line;
            EXPECT_EQ(line[0], '[') << line;
        }
    }
    EXPECT_EQ(messages, kThreads * kEach);
}

TEST_F(LogTest, TimeSetDumpAndQueueEventTraceLines) {
    init(0, 0, LOG_LEVEL_TRACE);
    const std::string h = head();
    UT_TimeSet set;
    // The dump prints the three numbers in reverse: {1000, 5, 2008} reads 2008 5 1000; an empty
    // end reads 0 0 0 and a missing name NULL.
    ASSERT_EQ(UT_add_timerange(set, {1000, 5, 2008}, {2000, 5, 2008}, "cam1"), 0);
    ASSERT_EQ(UT_add_timerange(set, {0, 9, 2008}, {}, nullptr), 0);
    UT_dump_timeset(set);
    auto q = MQueue::create();
    ASSERT_NE(q, nullptr);
    // Posting logs nothing. The first take() leaves one message, so the event stays set; the
    // second empties the queue and resets it.
    ASSERT_EQ(q->post(nullptr, 1, nullptr, 0), MQ_OK);
    ASSERT_EQ(q->post(nullptr, 2, nullptr, 0), MQ_OK);
    MqMessage m;
    ASSERT_EQ(q->take(m), MQ_OK);
    ASSERT_EQ(q->take(m), MQ_OK);
    const std::string t = tag();
    EXPECT_EQ(read_file(file("retrievaldaemon_log_0.txt")),
              h + t + platform::text::format("Dumping UT_TimeSet @ %p\n", static_cast<const void*>(&set)) + t +
                  "\tCame: cam1, \tStart: 2008 5 1000, \tEnd: 2008 5 2000\n" + t +
                  "\tCame: NULL, \tStart: 2008 9 0, \tEnd: 0 0 0\n" + t + "Done Dumping TimeSet\n" + t +
                  "Leaving mqueue event set\n" + t + "Resetting mqueue event\n");
}

TEST(LogFormatError, GivesTheCLocaleTextWithoutLineEnd) {
    // The expected wording is the C library's own for these codes.
    EXPECT_EQ(log_format_error(ENOENT), "No such file or directory");
    EXPECT_EQ(log_format_error(EACCES), "Permission denied");
    EXPECT_EQ(log_format_errorw(ENOENT), u"No such file or directory");
}

}  // namespace
