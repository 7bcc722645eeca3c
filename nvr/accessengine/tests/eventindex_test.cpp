// Event index: event files written here in the recording engine's format
// (signature, CR LF lines with the time stamp in front) answered in batches,
// positioned by time, followed live, and the files' names and long lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ae_recording_fixture.h"
#include "nvr/accessengine/ae_eventindex.h"
#include "nvr/accessengine/ae_eventthreads.h"
#include "nvr/lib/support/malloc_ptr.h"

namespace {

constexpr const char* kCam = "0000c0a80a0a0001";
constexpr int64_t kT0 = 1204607167;  // Tue Mar 04 05:06:07 2008 UTC

// The time stamp of an event line: UTC and the local offset.
std::string stamp(int64_t seconds, int ms) {
    const time_t t = time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char day[40];
    std::strftime(day, sizeof day, "%a %b %d %H:%M:%S", &tm);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s.%03d %d LOCAL=+0900", day, ms, tm.tm_year + 1900);
    return buf;
}

// Line n of a camera's file: one second apart from kT0.
std::string line(int n, const std::string& text = "Motion detected") {
    return stamp(kT0 + n, 89) + ":" + kCam + ":MOTN1:3:" + text + " " + std::to_string(n);
}

std::string file_name(int64_t start, const char* cam = kCam) {
    const time_t t = time_t(start);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return std::string("NVR_EVENT_") + cam + "_" + buf + ".evt";
}

// Appends lines to an event file; a new file starts with the signature.
void append_events(const std::string& path, const std::vector<std::string>& lines, bool signature = true) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    if (signature && std::filesystem::file_size(path) == 0) f << "\xEF\xBF\xBE";
    for (const std::string& l : lines) f << l << "\r\n";
}

struct Sent {
    uint32_t code;
    uint32_t task_id;
    std::vector<std::string> lines;
    uint32_t size;
};

class EventIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = root_.root() + "/events/";
        std::filesystem::create_directories(folder_);
    }
    void write(const std::string& name, const std::vector<std::string>& lines, bool signature = true) {
        append_events(folder_ + name, lines, signature);
    }
    // Over the fixture's folder and `more` (which need not exist yet).
    void start_index(const std::vector<std::string>& more = {}) {
        std::vector<std::string> folders{folder_};
        folders.insert(folders.end(), more.begin(), more.end());
        index_ = std::make_unique<AeeIndex>(
            std::move(folders),
            [this](MQueue*, uint32_t code, void* data, uint32_t size) { record(code, data, size); });
        index_->update_all(false);
    }
    void record(uint32_t code, void* data, uint32_t size) {
        Sent s{code, 0, {}, size};
        if (code == AEM_EVENTS || code == AEM_FINISH_EVENTS) {
            AeEvents head;
            std::memcpy(&head, data, sizeof head);
            s.task_id = head.task_id;
            EXPECT_LE(size, AE_EVENTS_MAX);
            EXPECT_EQ(head.length + AE_EVENTS_HEAD, size);
            const char* p = static_cast<const char*>(data) + AE_EVENTS_HEAD;
            for (uint32_t i = 0; i < head.count; ++i) {
                s.lines.emplace_back(p);
                p += s.lines.back().size() + 1;
            }
        } else if (code == AEM_STREAM_EXIT) {
            s.task_id = uint32_t(reinterpret_cast<uintptr_t>(data));
        } else if (code == AEM_EVENTS_ADDED || code == AEM_EVENTS_REMOVED) {
            AeEventNotice n;
            std::memcpy(&n, data, sizeof n);
            s.task_id = n.task_id;
        }
        if (size) std::free(data);
        sent_.push_back(std::move(s));
    }
    AeTask task(uint32_t id, int64_t from, int64_t to, const char* cam = kCam) {
        AeTask t{};
        std::strncpy(t.camera_id, cam, sizeof t.camera_id - 1);
        t.task_id = id;
        t.type = AE_TASK_EVENTS;
        if (from >= 0) t.start = aetest::utc(kT0 + from, 89);
        if (to >= 0) t.end = aetest::utc(kT0 + to, 89);
        return t;
    }
    // All lines sent to a task until it finished or stopped sending, asking
    // for more after each batch.
    std::vector<std::string> drain(uint32_t id, bool& finished) {
        std::vector<std::string> all;
        finished = false;
        for (int guard = 0; guard < 1000; ++guard) {
            if (sent_.empty()) break;
            Sent s = sent_.front();
            sent_.erase(sent_.begin());
            EXPECT_EQ(s.task_id, id);
            all.insert(all.end(), s.lines.begin(), s.lines.end());
            if (s.code == AEM_FINISH_EVENTS) {
                finished = true;
                break;
            }
            index_->more(nullptr, id);
        }
        return all;
    }

    aetest::DazRoot root_;
    std::string folder_;
    std::unique_ptr<AeeIndex> index_;
    std::vector<Sent> sent_;
};

TEST(EventNames, CameraAndStart) {
    std::string cam;
    NvrTime start{};
    ASSERT_TRUE(aee_parse_name("NVR_EVENT_0000c0a80a0a0001_20080304_050607.evt", cam, start));
    EXPECT_EQ(cam, "0000c0a80a0a0001");
    EXPECT_EQ(start, aetest::utc(kT0));
    ASSERT_TRUE(aee_parse_name("nvr_event_SYSTEM_20080304_050607.evt", cam, start));
    EXPECT_EQ(cam, "SYSTEM");
    for (const char* bad : {"NVR_EVENT_0123456789012345678901_20080304_050607.evt", "NVR_EVENT_x_2008.evt",
                            "NVR_EVENT_x_20081304_050607.evt", "events.evt"}) {
        EXPECT_FALSE(aee_parse_name(bad, cam, start)) << bad;
    }
}

TEST(EventLines, TheWorkedLineParses) {
    NvrTime t{};
    ASSERT_TRUE(aee_line_time(
        "Tue Mar 04 05:06:07.089 2008 LOCAL=+0900:0000c0a80a0a0001:MOTN1:3:Motion detected", t));
    EXPECT_EQ(t, aetest::utc(kT0, 89));
    EXPECT_EQ(line(0), "Tue Mar 04 05:06:07.089 2008 LOCAL=+0900:0000c0a80a0a0001:MOTN1:3:Motion detected 0");
}

TEST_F(EventIndex, RangeStartsBetweenLinesAndExcludesItsEnd) {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i) lines.push_back(line(i * 2));  // every 2 s
    write(file_name(kT0), lines);
    start_index();
    struct Case {
        int64_t from, to;
        int first, count;  // expected: line numbers first.. (step 2 s)
    } cases[] = {
        {3, 11, 2, 4},   // start between lines 2 and 4 s; the line at 11 s.. none; 10 s < 11 included
        {4, 10, 2, 3},   // a line exactly at the end is not sent
        {-1, 38, 0, 0},  // no start: nothing from the past (and not open-ended: finished)
        {100, 200, 0, 0},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
        sent_.clear();
        index_->fetch(nullptr, task(id, c.from, c.to));
        bool finished = false;
        const auto got = drain(id, finished);
        EXPECT_TRUE(finished) << c.from;
        ASSERT_EQ(got.size(), size_t(c.count)) << c.from;
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(got[i], line((c.first + i) * 2)) << c.from;
        ++id;
    }
}

TEST_F(EventIndex, BatchesStayWithinTheLimitAndCrossFiles) {
    // 1200 lines in two files: many index nodes and many batches.
    std::vector<std::string> a, b;
    for (int i = 0; i < 700; ++i) a.push_back(line(i, std::string(40, 'x')));
    for (int i = 700; i < 1200; ++i) b.push_back(line(i, std::string(40, 'y')));
    write(file_name(kT0), a);
    write(file_name(kT0 + 700), b);
    start_index();
    index_->fetch(nullptr, task(1, 250, 1150));
    bool finished = false;
    size_t batches = 0;
    std::vector<std::string> got;
    for (int guard = 0; guard < 1000 && !finished && !sent_.empty(); ++guard) {
        Sent s = sent_.front();
        sent_.erase(sent_.begin());
        ++batches;
        // Closed only when the next whole line might not fit.
        if (s.code == AEM_EVENTS && !s.lines.empty() && s.lines.back() != line(699, std::string(40, 'x'))) {
            EXPECT_GT(s.size + AEE_LINE_ROOM, AE_EVENTS_MAX);
        }
        got.insert(got.end(), s.lines.begin(), s.lines.end());
        finished = s.code == AEM_FINISH_EVENTS;
        if (!finished) index_->more(nullptr, 1);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(batches, 5u);
    ASSERT_EQ(got.size(), 900u);
    for (int i = 0; i < 900; ++i) {
        EXPECT_EQ(got[i], line(250 + i, std::string(40, i + 250 < 700 ? 'x' : 'y'))) << i;
    }
}

TEST_F(EventIndex, LongLinesAreCutAndTheNextReadNormally) {
    const std::string head = line(1, "");
    // With CR LF: 1023 bytes in all is read whole, longer ones are cut at 1023.
    const std::string fits = head + std::string(1023 - 2 - head.size(), 'a');
    const std::string longer = line(2, "") + std::string(1500, 'b');
    write(file_name(kT0), {line(0), fits, longer, line(3)});
    start_index();
    index_->fetch(nullptr, task(1, 0, 10));
    bool finished = false;
    const auto got = drain(1, finished);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], fits);
    EXPECT_EQ(got[2], longer.substr(0, AEE_LINE_MAX));
    EXPECT_EQ(got[3], line(3));
}

TEST_F(EventIndex, OpenEndedRequestGoesLiveAndFollowsNewLinesAndFiles) {
    write(file_name(kT0), {line(0), line(1)});
    start_index();
    AeTask t = task(1, 0, -1);
    index_->fetch(nullptr, t);
    bool finished = false;
    EXPECT_EQ(drain(1, finished), (std::vector<std::string>{line(0), line(1)}));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(index_->has_live());
    // A line written afterwards arrives alone; a half-written one waits for its end.
    write(file_name(kT0), {line(2)});
    {
        std::ofstream f(folder_ + file_name(kT0), std::ios::binary | std::ios::app);
        f << line(3).substr(0, 10);
    }
    index_->update_all(true);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, uint32_t(AEM_EVENTS));
    EXPECT_EQ(sent_[0].lines, std::vector<std::string>{line(2)});
    sent_.clear();
    {
        std::ofstream f(folder_ + file_name(kT0), std::ios::binary | std::ios::app);
        f << line(3).substr(10) << "\r\n" << line(4) << "\r\n";
    }
    // A new file of the camera: the old one's last lines first, then the new one's.
    write(file_name(kT0 + 5), {line(5)});
    index_->update_all(true);
    std::vector<std::string> live;
    for (const Sent& s : sent_) {
        EXPECT_EQ(s.lines.size(), 1u);
        live.insert(live.end(), s.lines.begin(), s.lines.end());
    }
    EXPECT_EQ(live, (std::vector<std::string>{line(3), line(4), line(5)}));
    // Ending the request answers the stream and stops the pushes.
    sent_.clear();
    EXPECT_TRUE(index_->end(nullptr, 1));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, uint32_t(AEM_STREAM_EXIT));
    EXPECT_FALSE(index_->has_live());
}

// New files of a camera found in one scan reach a live request oldest first,
// each with all its lines, whatever order they were made in (and the folder
// lists them in): a file taken in behind a newer one is never read for live
// requests. Each case: the files' starts (seconds after the first file), in
// the order they are made; each file holds two lines from its start on.
TEST_F(EventIndex, NewFilesOfOneScanGoLiveInTimeOrder) {
    const std::vector<std::vector<int>> cases = {
        {5, 10}, {10, 5}, {20, 5, 12}, {30, 25, 20, 15, 10, 5}, {40, 8, 32, 16, 24}};
    for (const std::vector<int>& starts : cases) {
        SCOPED_TRACE(::testing::PrintToString(starts));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        sent_.clear();
        write(file_name(kT0), {line(0)});
        start_index();
        index_->fetch(nullptr, task(1, 0, -1));
        bool finished = false;
        ASSERT_EQ(drain(1, finished), std::vector<std::string>{line(0)});
        ASSERT_TRUE(index_->has_live());
        std::vector<std::string> want;
        for (const int s : starts) write(file_name(kT0 + s), {line(s), line(s + 1)});
        std::vector<int> sorted = starts;
        std::sort(sorted.begin(), sorted.end());
        for (const int s : sorted) want.insert(want.end(), {line(s), line(s + 1)});
        index_->update_all(true);
        std::vector<std::string> live;
        for (const Sent& s : sent_) {
            EXPECT_EQ(s.code, uint32_t(AEM_EVENTS));
            live.insert(live.end(), s.lines.begin(), s.lines.end());
        }
        EXPECT_EQ(live, want);
    }
}

// A request is answered from what the recording engine has written by the
// time it comes, also when the index has not been updated since: a range that
// starts after the lines the index read, a file whose lines it has not read at
// all (found while it held only its signature). Each case: the lines written
// before the index's scan, those written after it, the range (seconds after
// kT0, -1 open-ended) and the lines it must bring.
TEST_F(EventIndex, RequestsSeeLinesWrittenSinceTheLastUpdate) {
    struct Case {
        std::vector<int> scanned, later;
        int from, to;
        std::vector<int> want;
    };
    const Case cases[] = {
        {{0, 1}, {2, 3}, 2, 4, {2, 3}},  // starts after the indexed lines
        {{0, 1}, {2, 3}, 0, 3, {0, 1, 2}},
        {{0, 1}, {2, 3}, 3, -1, {3}},
        {{}, {0, 1}, 0, 4, {0, 1}},  // the file held its signature alone
        {{}, {0, 1}, 1, -1, {1}},
    };
    uint32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        sent_.clear();
        const auto lines_of = [](const std::vector<int>& ns) {
            std::vector<std::string> out;
            for (const int n : ns) out.push_back(line(n));
            return out;
        };
        write(file_name(kT0), lines_of(c.scanned));
        start_index();
        write(file_name(kT0), lines_of(c.later));
        index_->fetch(nullptr, task(++id, c.from, c.to));
        bool finished = false;
        EXPECT_EQ(drain(id, finished), lines_of(c.want));
        EXPECT_EQ(finished, c.to >= 0);
    }
}

// A range that reaches past the newest event the index knows of its camera may
// ask for a file made since the last scan: the file after a cut, the first file
// of a drive whose event folder appeared after the start. Each case: the range
// (seconds after kT0) and the lines it must bring.
TEST_F(EventIndex, RangesSeeFilesMadeSinceTheLastScan) {
    struct Case {
        int from, to;
        std::vector<int> want;
    };
    const Case cases[] = {{4, 7, {5, 6}}, {0, 7, {0, 1, 5, 6}}, {0, 2, {0, 1}}};
    uint32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        sent_.clear();
        write(file_name(kT0), {line(0), line(1)});
        start_index();
        write(file_name(kT0 + 5), {line(5), line(6)});
        index_->fetch(nullptr, task(++id, c.from, c.to));
        bool finished = false;
        std::vector<std::string> want;
        for (const int n : c.want) want.push_back(line(n));
        EXPECT_EQ(drain(id, finished), want);
        EXPECT_TRUE(finished);
    }
    // A drive's first events, in a folder the index found missing at its start.
    const std::string later = root_.root() + "/later/";
    sent_.clear();
    start_index({later});
    constexpr const char* kNew = "0000c0a80a0a0002";
    const std::string first = stamp(kT0 + 7, 89) + ":" + kNew + ":RECD1:5:Recording starting";
    std::filesystem::create_directories(later);
    append_events(later + file_name(kT0 + 8, kNew), {first});
    index_->fetch(nullptr, task(++id, 0, 9, kNew));
    bool finished = false;
    EXPECT_EQ(drain(id, finished), std::vector<std::string>{first});
    EXPECT_TRUE(finished);
}

// A live request that went live on a file whose lines the index had not read
// yet (a fresh file: the engine names it after the moment it creates it, just
// after its first event) gets that file's lines as they are read, the first
// one included, with or without a start.
TEST_F(EventIndex, LiveRequestOnAFreshFileGetsItsFirstLines) {
    write(file_name(kT0 + 1), {});
    start_index();
    index_->fetch(nullptr, task(1, 0, -1));
    index_->fetch(nullptr, task(2, -1, -1));
    EXPECT_TRUE(sent_.empty());
    ASSERT_TRUE(index_->has_live());
    write(file_name(kT0 + 1), {line(0), line(1)});
    index_->update_all(true);
    write(file_name(kT0 + 1), {line(2)});
    index_->update_all(true);
    for (const uint32_t id : {1u, 2u}) {
        SCOPED_TRACE(id);
        std::vector<std::string> live;
        for (const Sent& s : sent_)
            if (s.task_id == id) live.insert(live.end(), s.lines.begin(), s.lines.end());
        EXPECT_EQ(live, (std::vector<std::string>{line(0), line(1), line(2)}));
    }
}

TEST_F(EventIndex, NoStartOpenEndedDeliversOnlyWhatComes) {
    write(file_name(kT0), {line(0), line(1)});
    start_index();
    index_->fetch(nullptr, task(1, -1, -1));
    EXPECT_TRUE(sent_.empty());
    write(file_name(kT0), {line(2)});
    index_->update_all(true);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].lines, std::vector<std::string>{line(2)});
}

TEST_F(EventIndex, UnknownCameraAndTaskAreAnsweredEmpty) {
    write(file_name(kT0), {line(0)});
    start_index();
    index_->fetch(nullptr, task(1, 0, 10, "00000000000000ff"));
    index_->more(nullptr, 77);
    ASSERT_EQ(sent_.size(), 2u);
    for (const Sent& s : sent_) {
        EXPECT_EQ(s.code, uint32_t(AEM_FINISH_EVENTS));
        EXPECT_TRUE(s.lines.empty());
    }
    EXPECT_EQ(sent_[1].task_id, 77u);
    sent_.clear();
    EXPECT_FALSE(index_->end(nullptr, 78));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, uint32_t(AEM_STREAM_EXIT));
}

// A camera's first event file may come after a live request for it (a camera
// just added): open-ended requests wait for it, with or without a start, and
// get its lines as they are written (none from before a request's start).
TEST_F(EventIndex, OpenEndedRequestWaitsForTheCamerasFirstFile) {
    constexpr const char* kNew = "0000c0a80a0a0002";
    write(file_name(kT0), {line(0)});
    start_index();
    index_->fetch(nullptr, task(1, 0, -1, kNew));
    index_->fetch(nullptr, task(2, -1, -1, kNew));
    index_->fetch(nullptr, task(3, 8, -1, kNew));  // starts after the line below
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(index_->has_live());
    const std::string first = stamp(kT0 + 7, 89) + ":" + kNew + ":OPER1:5:Operator trigger";
    write(file_name(kT0 + 7, kNew), {first});
    index_->update_all(true);
    ASSERT_EQ(sent_.size(), 2u);
    for (const Sent& s : sent_) {
        EXPECT_EQ(s.code, uint32_t(AEM_EVENTS));
        EXPECT_EQ(s.lines, std::vector<std::string>{first});
    }
    EXPECT_EQ(sent_[0].task_id + sent_[1].task_id, 3u);
    sent_.clear();
    EXPECT_TRUE(index_->end(nullptr, 1));
    EXPECT_TRUE(index_->end(nullptr, 2));
    EXPECT_TRUE(index_->end(nullptr, 3));
    EXPECT_FALSE(index_->has_live());
}

TEST_F(EventIndex, DeletedAndClosedFilesAreNoticed) {
    write(file_name(kT0), {line(0), line(1)});
    start_index();
    index_->register_notices(nullptr, task(9, 0, 0));
    write(file_name(kT0 + 5), {line(5)});
    index_->update_all(true);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, uint32_t(AEM_EVENTS_ADDED));  // the older file was closed
    sent_.clear();
    std::filesystem::remove(folder_ + file_name(kT0));
    index_->update_all(true);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, uint32_t(AEM_EVENTS_REMOVED));
    EXPECT_EQ(sent_[0].task_id, 9u);
    EXPECT_EQ(index_->file_count(), 1u);
}

// An event folder that appears while the engine runs (a drive's first
// events): what its first scan finds is new. A live request gets each of its
// lines once, and a notice request hears of the file closed behind it.
TEST_F(EventIndex, FolderThatAppearsLaterIsNewOnce) {
    const std::string later = root_.root() + "/later/";
    write(file_name(kT0), {line(0)});
    start_index({later});
    index_->register_notices(nullptr, task(9, 0, 0));
    index_->fetch(nullptr, task(1, 0, -1));
    bool finished = false;
    EXPECT_EQ(drain(1, finished), std::vector<std::string>{line(0)});
    ASSERT_FALSE(finished);
    std::filesystem::create_directories(later);
    append_events(later + file_name(kT0 + 5), {line(5), line(6)});
    // Scanned once more with nothing new, then once after another line.
    std::vector<std::string> live;
    std::vector<uint32_t> noticed;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) append_events(later + file_name(kT0 + 5), {line(7)});
        sent_.clear();
        index_->update_all(true);
        for (const Sent& s : sent_) {
            if (s.task_id == 9) {
                noticed.push_back(s.code);
                continue;
            }
            EXPECT_EQ(s.code, uint32_t(AEM_EVENTS));
            EXPECT_EQ(s.task_id, 1u);
            live.insert(live.end(), s.lines.begin(), s.lines.end());
        }
    }
    EXPECT_EQ(live, (std::vector<std::string>{line(5), line(6), line(7)}));
    EXPECT_EQ(noticed, std::vector<uint32_t>{AEM_EVENTS_ADDED});
}

// The event threads over the event folder of drive G, with full looks
// switched off: what reaches the live request came through the watches, and
// a line the watches miss never comes.
class EventThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string drive = root_.root() + "/drives/G";
        std::filesystem::create_directories(drive);
        base_ = drive + "/Pelorin-DAZ";
        events_ = base_ + "/eventfiles/";
    }
    void TearDown() override {
        if (!thread_.joinable()) return;
        EXPECT_EQ(queue_->post(reply_.get(), AEM_END_EVENT, reinterpret_cast<void*>(uintptr_t(4)), 0), MQ_OK);
        EXPECT_EQ(queue_->post(nullptr, AEM_SYS_SHUTDOWN, nullptr, 0), MQ_OK);
        thread_.join();
    }
    // `watch_failed` runs on the update thread when a watch on a path failed.
    void start(std::function<void(const std::string&)> watch_failed = {}) {
        AeWatcherHooks hooks;
        hooks.look_every = std::chrono::hours(1);
        hooks.watch_failed = std::move(watch_failed);
        hooks.updated = [this] {
            std::lock_guard lock(mutex_);
            ++updates_;
            cv_.notify_all();
        };
        AeTask live{};
        std::strncpy(live.camera_id, kCam, sizeof live.camera_id - 1);
        live.task_id = 4;
        live.type = AE_TASK_EVENTS;
        ASSERT_EQ(queue_->post_copy(reply_.get(), AEM_FETCH_EVENTS, &live, sizeof live), MQ_OK);
        thread_ = std::thread([this, hooks] { (void)AEE_event_thread(*queue_, {events_}, hooks); });
        // The request (live at once: no start) is taken before anything is
        // written: the answer to a request for an unknown task comes after it.
        ASSERT_EQ(queue_->post(reply_.get(), AEM_MORE_EVENTS, reinterpret_cast<void*>(uintptr_t(99)), 0),
                  MQ_OK);
        MqMessage m{nullptr, AEM_NO_TYPE, nullptr, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reply_->take(m) != MQ_OK && std::chrono::steady_clock::now() < deadline)
            (void)reply_->wait_for(std::chrono::milliseconds(50));
        MallocPtr owned(m.size ? m.data : nullptr);
        ASSERT_EQ(m.code, uint32_t(AEM_FINISH_EVENTS));
    }
    // Waits until the update thread has ended its n-th update (the first is
    // its catch-up after arming the watches).
    void wait_updates(int n) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [&] { return updates_ >= n; })) << n;
    }
    void write_events(const std::vector<std::string>& lines) {
        append_events(events_ + file_name(kT0), lines);
    }
    // The lines the request got, until `n` came or 20 s passed.
    std::vector<std::string> receive(size_t n) {
        std::vector<std::string> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            MqMessage m{nullptr, AEM_NO_TYPE, nullptr, 0};
            if (reply_->take(m) != MQ_OK) {
                (void)reply_->wait_for(std::chrono::milliseconds(50));
                continue;
            }
            MallocPtr owned(m.size ? m.data : nullptr);
            EXPECT_EQ(m.code, uint32_t(AEM_EVENTS));
            if (m.code != AEM_EVENTS) continue;
            AeEvents head;
            std::memcpy(&head, m.data, sizeof head);
            EXPECT_EQ(head.task_id, 4u);
            const char* p = static_cast<const char*>(m.data) + AE_EVENTS_HEAD;
            for (uint32_t i = 0; i < head.count; ++i, p += got.back().size() + 1) got.emplace_back(p);
        }
        return got;
    }
    // The first line, then one written after it: each reaches the request once.
    void expect_the_events_follow() {
        write_events({line(0)});
        EXPECT_EQ(receive(1), std::vector<std::string>{line(0)});
        if (HasFailure()) return;
        write_events({line(1)});
        EXPECT_EQ(receive(1), std::vector<std::string>{line(1)});
    }

    aetest::DazRoot root_;
    std::string base_, events_;  // the drive's folder and its event folder
    std::unique_ptr<MQueue> queue_ = MQueue::create();
    std::unique_ptr<MQueue> reply_ = MQueue::create();
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int updates_ = 0;
};

bool same_path(const std::string& a, const std::string& b) {
    const auto bare = [](std::filesystem::path p) {
        p = p.lexically_normal();
        return p.has_filename() ? p : p.parent_path();
    };
    return bare(a) == bare(b);
}

// A live request for a camera of a drive the recording engine has not written
// to yet: its event folder is made with the first event, and the line reaches
// the request (the folders are watched on the way from the drive's root). The
// pauses only let the drive's watch, then the next folder's, be armed first.
TEST_F(EventThreads, LiveRequestGetsTheFirstEventOfAFreshDrive) {
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::create_directory(base_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::filesystem::create_directory(events_);
    expect_the_events_follow();
}

// The event folder is made after its own watch failed and before its
// parent's was armed: no notice of it comes, so the watch must be tried again.
TEST_F(EventThreads, FolderMadeWhileItsParentIsArmedIsWatched) {
    std::filesystem::create_directory(base_);
    start([this](const std::string& path) {
        if (same_path(path, events_)) std::filesystem::create_directories(events_);
    });
    wait_updates(1);
    expect_the_events_follow();
}

// The same for a step on the way: the drive's folder is made after its
// watch failed and before the drive's root was watched.
TEST_F(EventThreads, StepMadeWhileItsParentIsArmedIsWatched) {
    start([this](const std::string& path) {
        if (same_path(path, base_)) std::filesystem::create_directories(base_);
    });
    wait_updates(1);
    std::filesystem::create_directory(events_);
    expect_the_events_follow();
}

// An event folder that goes away (its watch with it) and is made again.
TEST_F(EventThreads, FolderRemovedAndMadeAgainIsWatched) {
    std::filesystem::create_directories(events_);
    start();
    wait_updates(1);
    std::filesystem::remove(events_);
    wait_updates(2);
    std::filesystem::create_directory(events_);
    expect_the_events_follow();
}

}  // namespace
