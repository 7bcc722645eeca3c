// Parameters registry values, load-reduction arguments, start options and the
// processor list.
#include <gtest/gtest.h>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_params.h"
#include "temp_root.h"

namespace reg = platform::registry;

// Checks how registry values and command line words become engine settings. The registry tests run
// a reader against a key that is missing or holds a value written just before, then compare the
// resulting field or limit. The argument tests need no fixture: they build an argument list from a
// string, scan it and compare what came out. The start option tests must take -r with re_getopt
// first, because the option scan is handed the state that call leaves behind.
class ParamsTest : public TempRootTest {
  protected:
    reg::Key params_key() {
        reg::Key k;
        // create returns a value that tests false on success. ASSERT_FALSE cannot stand here,
        // since it needs a function returning void, so a failure is reported and the key is still
        // returned.
        EXPECT_FALSE(reg::Key::create(reg::Root::machine(), RE_PARAMETERS_KEY, k));
        return k;
    }
};

TEST_F(ParamsTest, MissingKeyKeepsEveryDefault) {
    ReParameters p;
    // 7 is neither the default nor a stored value, so getting 30 back proves that the reader
    // overwrites what the caller left in the field, even with no key to read.
    p.poll_camera_interval = 7;
    re_ReadParametersFromRegistry(p);
    const ReParameters d;
    EXPECT_EQ(p.poll_camera_interval, 30u);
    EXPECT_EQ(p.notice_timeout, d.notice_timeout);
    EXPECT_EQ(p.available_memory, 99u);
    EXPECT_EQ(re_ReadPostMessageLimit(), RE_DEFAULT_POST_LIMIT);
}

TEST_F(ParamsTest, ValuesAreCheckedAgainstTheirRanges) {
    struct Case {
        const char* name;
        reg::Value value;
        // A pointer to member lets one loop check a different field for each row.
        uint32_t ReParameters::*field;
        uint32_t expect;
    };
    // An out-of-range value gives the default instead of the nearest bound: FrameQueueLength 9
    // becomes 1000, not 10. Zero is judged per value: NoticeTimeout keeps it, while
    // PollCameraInterval turns it into 30.
    const Case cases[] = {
        {"PollCameraInterval", reg::Value::dword(0), &ReParameters::poll_camera_interval, 30},
        {"PollCameraInterval", reg::Value::dword(5), &ReParameters::poll_camera_interval, 5},
        {"PollCameraMode", reg::Value::dword(3), &ReParameters::poll_camera_mode, 0},
        {"PollCameraMode", reg::Value::dword(2), &ReParameters::poll_camera_mode, 2},
        {"RateControlMode", reg::Value::dword(7), &ReParameters::rate_control_mode, 1},
        {"RateControlMode", reg::Value::dword(0), &ReParameters::rate_control_mode, 0},
        {"FrameQueueLength", reg::Value::dword(9), &ReParameters::frame_queue_length, 1000},
        {"FrameQueueLength", reg::Value::dword(10), &ReParameters::frame_queue_length, 10},
        {"PreventSuspendMode", reg::Value::dword(5), &ReParameters::prevent_suspend_mode, 1},
        {"AvailableMemory", reg::Value::dword(100), &ReParameters::available_memory, 99},
        {"AvailableMemory", reg::Value::dword(0), &ReParameters::available_memory, 99},
        {"AvailableMemory", reg::Value::dword(80), &ReParameters::available_memory, 80},
        {"NoticeTimeout", reg::Value::dword(0), &ReParameters::notice_timeout, 0},
        {"NoticeTimeout", reg::Value::dword(0x80000000u), &ReParameters::notice_timeout, 90},
        {"ImageTimeout", reg::Value::sz("20000"), &ReParameters::image_timeout,
         15000},  // a string is ignored
        {"ImageTimeout", reg::Value::qword(20000), &ReParameters::image_timeout, 15000},  // so is a QWORD
        {"imagetimeout", reg::Value::dword(20000), &ReParameters::image_timeout, 20000},  // names ignore case
        {"IgnoreJpgTime", reg::Value::dword(3), &ReParameters::ignore_jpg_time, 3},
        {"POPbeforeSMTP_Interval", reg::Value::dword(1000), &ReParameters::pop_before_smtp_interval, 1000},
    };
    for (const auto& c : cases) {
        reg::Key k = params_key();
        ASSERT_FALSE(k.set(c.name, c.value));
        ReParameters p;
        re_ReadParameters(&k, p);
        EXPECT_EQ(p.*c.field, c.expect) << c.name;
        // Each case must find only its own value in the key, and the later "imagetimeout" row
        // names the same value as the "ImageTimeout" rows.
        ASSERT_FALSE(k.delete_value(c.name));
    }
}

TEST_F(ParamsTest, PostMessageLimitFromItsKey) {
    reg::Key k;
    ASSERT_FALSE(reg::Key::create(reg::Root::machine(), RE_POST_LIMIT_KEY, k));
    ASSERT_FALSE(k.set(RE_POST_LIMIT_VALUE, reg::Value::dword(20000)));
    EXPECT_EQ(re_ReadPostMessageLimit(), 20000u);
    // A limit the frame margin would eat up entirely is not taken.
    ASSERT_FALSE(k.set(RE_POST_LIMIT_VALUE, reg::Value::dword(100)));
    // A limit that is too small is treated like a missing one: the default comes back, not a
    // raised minimum.
    EXPECT_EQ(re_ReadPostMessageLimit(), RE_DEFAULT_POST_LIMIT);
}

// With -r alone the defaults apply: 60, 600 and a factor of 9/10. A prefix with no number glued to
// it still matches and gives 0, not the default of 60.
TEST(LoadReduction, GluedNumbersAndMisspelledPrefixes) {
    auto scan = [](const char* tail) {
        return re_ScanLoadReduction(re_BuildArgs(std::string("CaptureDaemon ") + tail, tail).list);
    };
    EXPECT_EQ(scan("-r").high_load_duration, 60u);
    EXPECT_EQ(scan("-r").low_load_duration, 600u);
    EXPECT_EQ(scan("-r").reduce_num, 9u);
    EXPECT_EQ(scan("-r").reduce_deno, 10u);
    // The number must follow the prefix directly.
    EXPECT_EQ(scan("-r -highloadfuration 30").high_load_duration, 0u);
    // The misspelled and the correct prefix set the same field, so both have to stay accepted.
    EXPECT_EQ(scan("-r -highloadfuration30").high_load_duration, 30u);
    EXPECT_EQ(scan("-r -highloadduration30").high_load_duration, 30u);
    EXPECT_EQ(scan("-r -lowloadfuration5 -lowloadduration7").low_load_duration, 7u);  // later wins
    EXPECT_EQ(scan("-r -reducenum3 -reducedeno4").reduce_num, 3u);
    EXPECT_EQ(scan("-r -reducenum3 -reducedeno4").reduce_deno, 4u);
    // 99999999999 does not fit in 32 bits; wrapping would have left 1215752191, which looks like a
    // valid count.
    EXPECT_EQ(scan("-r -reducenum99999999999").reduce_num, 0xFFFFFFFFu);  // saturated, not wrapped
}

TEST(StartOptions, WordsAndLevels) {
    struct Case {
        const char* tail;
        int level;
        uint32_t flags;
        uint32_t lines;
        uint32_t sleep;
    };
    // Append is on unless logoverwrite clears it, so flags of 0 mean overwrite. A level is read
    // both as "-l 4" and "-l3", also after a -W word that changes none of these fields. L glued to
    // -r has the same effect on the flags as the word nologlimit.
    const Case cases[] = {
        {"-r", 1, LOG_FLAG_APPEND, 500000, 0},
        {"-r -l 4", 4, LOG_FLAG_APPEND, 500000, 0},
        {"-rL", 1, LOG_FLAG_APPEND | LOG_FLAG_NUMBERED, 500000, 0},
        {"-r -W nologlimit", 1, LOG_FLAG_APPEND | LOG_FLAG_NUMBERED, 500000, 0},
        {"-r -W logoverwrite", 1, 0, 500000, 0},
        {"-r -W loglines 1000 -l 2", 2, LOG_FLAG_APPEND, 1000, 0},
        {"-r -W sleep 5", 1, LOG_FLAG_APPEND, 500000, 5},
        {"-r -W noconfigupdate -l3", 3, LOG_FLAG_APPEND, 500000, 0},
        {"-r --logoverwrite", 1, 0, 500000, 0},
        {"-r -W loglines", 1, LOG_FLAG_APPEND, 500000, 0},  // no value: unchanged
    };
    for (const auto& c : cases) {
        ReArgs a = re_BuildArgs(std::string("CaptureDaemon ") + c.tail, c.tail);
        ReGetopt st;
        ASSERT_EQ(re_getopt(st, 2, a.list, "rius"), 'r');
        // Fresh options for each case, so a field the words do not touch shows its default.
        ReStartOptions o;
        re_ScanStartOptions(st, a, o);
        EXPECT_EQ(o.log_level, c.level) << c.tail;
        EXPECT_EQ(o.log_flags, c.flags) << c.tail;
        EXPECT_EQ(o.log_lines, c.lines) << c.tail;
        EXPECT_EQ(o.sleep_seconds, c.sleep) << c.tail;
    }
}

// Processors are counted from 1, so processor n is bit n - 1 of the mask.
TEST(StartOptions, ProcessorListBuildsMaskWithinSystemMask) {
    ReArgs a = re_BuildArgs("CaptureDaemon -r -W processors 1,3", "-r -W processors 1,3");
    ReGetopt st;
    ASSERT_EQ(re_getopt(st, 2, a.list, "rius"), 'r');
    ReStartOptions o;
    re_ScanStartOptions(st, a, o);
    EXPECT_EQ(o.processors, (std::vector<uint32_t>{1, 3}));
    // Two processors: processor 3 does not exist and is skipped.
    EXPECT_EQ(re_ProcessorMask(o.processors, 0x3), 0x1u);
    // With four processors both exist: bit 0 and bit 2 give 0x1 + 0x4 = 0x5.
    EXPECT_EQ(re_ProcessorMask(o.processors, 0xF), 0x5u);
    // 0 and 33 have no bit in a 32-bit mask and are skipped; 32 is the last valid number, bit 31.
    EXPECT_EQ(re_ProcessorMask({0, 33, 32}, 0xFFFFFFFFu), 0x80000000u);
    // An empty or non-numeric entry is dropped without ending the list, so the 4 after them still
    // counts.
    EXPECT_EQ(re_ParseProcessorList("2,,x,4"), (std::vector<uint32_t>{2, 4}));
}
