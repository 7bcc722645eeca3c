// Event index: event files written here in the recording engine's format
// (signature, CR LF lines with the time stamp in front) answered in batches,
// positioned by time, followed live, and the files' names and long lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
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
        std::ofstream f(folder_ + name, std::ios::binary | std::ios::app);
        if (signature && std::filesystem::file_size(folder_ + name) == 0) f << "\xEF\xBF\xBE";
        for (const std::string& l : lines) f << l << "\r\n";
    }
    void start_index() {
        index_ = std::make_unique<AeeIndex>(
            std::vector<std::string>{folder_},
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

// The event threads with a live request for a camera of a drive the
// recording engine has not written to yet: its event folder is made with the
// first event, and the line reaches the request at once (the folders are
// watched on the way from the drive's root), not at the next full look.
TEST(EventThreads, LiveRequestGetsTheFirstEventOfAFreshDrive) {
    aetest::DazRoot root;
    const std::string drive = root.root() + "/drives/G";
    std::filesystem::create_directories(drive);
    const std::string events = drive + "/Pelorin-DAZ/eventfiles/";
    auto queue = MQueue::create();
    auto reply = MQueue::create();
    std::thread thread([&] { (void)AEE_event_thread(*queue, {events}); });
    AeTask live{};
    std::strncpy(live.camera_id, kCam, sizeof live.camera_id - 1);
    live.task_id = 4;
    live.type = AE_TASK_EVENTS;
    ASSERT_EQ(queue->post_copy(reply.get(), AEM_FETCH_EVENTS, &live, sizeof live), MQ_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::create_directory(drive + "/Pelorin-DAZ");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::filesystem::create_directory(events);
    std::ofstream(events + file_name(kT0), std::ios::binary) << "\xEF\xBF\xBE" << line(0) << "\r\n";
    const auto written = std::chrono::steady_clock::now();
    MqMessage m{nullptr, AEM_NO_TYPE, nullptr, 0};
    const auto deadline = written + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && reply->take(m) != MQ_OK)
        (void)reply->wait_for(std::chrono::milliseconds(50));
    MallocPtr owned(m.size ? m.data : nullptr);
    ASSERT_EQ(m.code, uint32_t(AEM_EVENTS));
    AeEvents head;
    std::memcpy(&head, m.data, sizeof head);
    EXPECT_EQ(head.task_id, 4u);
    EXPECT_EQ(head.count, 1u);
    EXPECT_EQ(std::string(static_cast<const char*>(m.data) + AE_EVENTS_HEAD), line(0));
    // Well inside the full look's 10 s (generous for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - written, std::chrono::seconds(8));
    ASSERT_EQ(queue->post(reply.get(), AEM_END_EVENT, reinterpret_cast<void*>(uintptr_t(4)), 0), MQ_OK);
    ASSERT_EQ(queue->post(nullptr, AEM_SYS_SHUTDOWN, nullptr, 0), MQ_OK);
    thread.join();
}

}  // namespace
