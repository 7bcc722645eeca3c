// The camera client's workers against camsim's md camera: the main worker's request order,
// events and image regulation, its refusal, 403, session text and readiness paths; the watch
// worker's notices and its pause after a failed GetNotice; the command queue; the viewer's chain
// of workers, commands, a camera switch, refreshes, live frames, test recording and movement end.
// Every wait is for an event the workers report (with a generous bound that only a failure
// reaches).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/media.h"
#include "sim/observe.h"
#include "sim/request_order.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"
#include "tools/motionsetup/core/camera/ms_main_thread.h"
#include "tools/motionsetup/core/camera/ms_qv_commands.h"
#include "tools/motionsetup/core/camera/ms_viewer.h"
#include "tools/motionsetup/core/camera/ms_watch_ctrl.h"
#include "tools/motionsetup/core/ms_avi_file.h"

namespace {

using Event = std::pair<int, int>;
using std::chrono::milliseconds;
constexpr auto kBound = std::chrono::seconds(30);

// Something the workers report, waited for by the test.
class Log {
  public:
    void Add(Event e) {
        std::lock_guard g(m_);
        events_.push_back(e);
        cv_.notify_all();
    }
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, kBound, [&] { return pred(events_); });
    }
    // `want` in this order (others between them), among the events from index `from` on.
    bool WaitInOrder(const std::vector<Event>& want, size_t from = 0) {
        return WaitFor([&](const std::vector<Event>& v) {
            auto it = v.begin() + ptrdiff_t(std::min(from, v.size()));
            for (const Event& w : want) {
                it = std::find(it, v.end(), w);
                if (it == v.end()) return false;
                ++it;
            }
            return true;
        });
    }
    bool WaitCount(Event e, size_t n) {
        return WaitFor([&](const std::vector<Event>& v) { return size_t(std::count(v.begin(), v.end(), e)) >= n; });
    }
    std::vector<Event> Events() const {
        std::lock_guard g(m_);
        return events_;
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Pseudo events besides (type, code): an image, an input value, a camera list entry.
constexpr int kImage = 100, kInput = 101, kListEntry = 102;

class MainListener final : public CQVHMainThreadEventLisner {
  public:
    Log log;
    int OnCameraOperation(const CQVDataCamOpe& o) override {
        log.Add({50, o.GetCameraNumber()});
        return 0;
    }
    void OnStatus(int type, int code) override { log.Add({type, code}); }
    int OnImage(DibGlobal, uint32_t length) override {
        log.Add({kImage, length > 0});
        return 0;
    }
    void OnExternalIO(int32_t value, int initial) override { log.Add({kInput, value * 10 + initial}); }
    void OnCameraInfo(int index, const CQVHttpNameData& entry, const CQVCameraInfo&, const CQVDataCamDataEx&) override {
        log.Add({kListEntry, index * 10 + entry.camera});
    }
};

camsim::ServerProfile md_profile(int cameras = 1) {
    camsim::ServerProfile p = camsim::test::profile_of(camsim::Family::KxR3, "127.0.0.1");
    p.md.enabled = true;
    p.cameras.resize(size_t(cameras));
    return p;
}

std::unique_ptr<CKxsHost> host_of(const camsim::CameraServer& cam) {
    auto h = std::make_unique<CKxsHost>(u"127.0.0.1", cam.port());
    (void)h->SetAccount(u"admin", u"admin");
    return h;
}

camsim::Fault fault(camsim::FaultKind kind, std::string match, int count, int param = 0) {
    camsim::Fault f;
    f.kind = kind;
    f.match = std::move(match);
    f.count = count;
    f.param = param;
    f.authorisedOnly = true;  // not the account's challenge
    return f;
}

// The requests with the account accepted (the first try of each is challenged).
std::vector<camsim::RequestRecord> requests_to(camsim::CameraServer& cam, std::string_view command) {
    std::vector<camsim::RequestRecord> out;
    for (const auto& r : cam.observation().requests())
        if (r.authorised && r.target.find(command) != std::string::npos) out.push_back(r);
    return out;
}

TEST(MsClientRegulation, WaitFollowsTheTargetFrameTime) {
    const struct {
        int64_t wait, average;
        int32_t target;
        int64_t next;
    } cases[] = {
        {0, 60, 50, 29},     // 200 ms wanted, 60 ms measured: (200 - 60) / 5 + 1
        {29, 89, 50, 52},    // then by smaller steps
        {300, 260, 50, 287}, // too slow now: (200 - 260) / 5 - 1
        {5, 200, 50, 5},     // on target
        {40, 10, 0, 1},      // no target: 1 ms
        {2, 500, 50, 1},     // never below 1
        {0, 0, 300, 7},      // 33 ms wanted (33.3 + 0.5 cut)
    };
    for (const auto& c : cases)
        EXPECT_EQ(MS_NextImageWait(c.wait, c.average, c.target), c.next) << c.wait << " " << c.average;

    platform::clock::FakeClock clock;
    CFrameRate rate(clock);
    EXPECT_EQ(rate.Tick(), 0) << "no time has passed: nothing stored";
    for (int ms : {100, 200, 300}) {
        clock.advance(milliseconds(ms));
        (void)rate.Tick();
    }
    EXPECT_EQ(rate.Tick(), 200) << "the zero interval is not stored";
    for (int i = 0; i < 5; ++i) {
        clock.advance(milliseconds(50));
        (void)rate.Tick();
    }
    clock.advance(milliseconds(550));
    EXPECT_EQ(rate.Tick(), 150) << "the last five: 50 x 4 + 550";
}

TEST(MsMainThread, GoldenOrderEventsAndClose) {
    auto cam = camsim::test::start_server(md_profile(2));
    cam->setInput(1, true);
    MainListener l;
    {
        CQVHMainThread t(&l, *host_of(*cam), 60);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(l.log.WaitCount({kImage, 1}, 3));
        EXPECT_FALSE(t.GetSessionText().empty());
        EXPECT_FALSE(t.GetVersionText().empty());
        EXPECT_EQ(t.Stop(), 1);
        EXPECT_FALSE(t.HasWorker());
    }
    const std::vector<Event> e = l.log.Events();
    const auto at = [&](Event x) { return std::find(e.begin(), e.end(), x) - e.begin(); };
    EXPECT_LT(at({kListEntry, 1}), at({kListEntry, 12})) << "the list in order";
    EXPECT_LT(at({kListEntry, 12}), at({2, 14}));
    EXPECT_LT(at({2, 14}), at({50, 1})) << "camera enabled, then its operation state";
    EXPECT_LT(at({50, 1}), at({0, 0}));
    EXPECT_LT(at({0, 0}), at({kImage, 1}));
    EXPECT_NE(at({kInput, 1}), std::ssize(e)) << "the input read once after connecting, flagged initial";

    static const camsim::OrderStep kOrder[] = {
        {"/-qvhttp-01-/OpenCameraServer?client_version=md"},
        {"/-qvhttp-01-/GetNotice?connection_id=*&timeout=*&notice=camera_server_event", camsim::StepCount::OneOrMore},
        {"/-qvhttp-01-/GetSystemInfo"},
        {"/-qvhttp-01-/ExternalIOStatus?connection_id=*&imask=11&omask=111&mmask=0"},
        {"/-qvhttp-01-/GetCameraList?connection_id=*&language=en&character_set=unicode"},
        {"/-qvhttp-01-/GetCameraInfo?camera_id=1&connection_id=*"},
        {"/-qvhttp-01-/GetCameraInfoEx?camera_id=1&connection_id=*"},
        {"/-qvhttp-01-/GetCameraInfo?camera_id=2&connection_id=*"},
        {"/-qvhttp-01-/GetCameraInfoEx?camera_id=2&connection_id=*"},
        {"/-qvhttp-01-/GetCameraInfo?connection_id=*"},
        {"/-qvhttp-01-/GetCameraInfoEx?connection_id=*"},
        {"/-qvhttp-01-/GetLiveImage?connection_id=*", camsim::StepCount::OneOrMore},
        {"/-qvhttp-01-/CloseCameraServer?connection_id=*"},
    };
    std::vector<std::string> targets;
    for (const auto& r : cam->observation().requests())
        if (r.authorised) targets.push_back(r.target);  // each request's first try is challenged
    std::string why;
    EXPECT_TRUE(camsim::order_matches(targets, kOrder, false, why)) << why;
    EXPECT_EQ(camsim::requests_by_connection(cam->observation().requests()).size(), 1u) << "one kept-alive connection";
}

// Refused images, HTTP 403, a camera that never gets ready, a second md session.
TEST(MsMainThread, FailurePaths) {
    using camsim::Fault;
    using camsim::FaultKind;
    const Fault refuse = fault(FaultKind::MoonfieldStatus, "GetLiveImage", 3, 500);
    // S goes into every later request line as it stands: a blank in it fails the open.
    Fault blank = fault(FaultKind::BodyText, "OpenCameraServer", 1);
    blank.text = "connection_id=0123 4567\n";
    const struct {
        const char* what;
        std::vector<int> ready;
        std::vector<Fault> faults;
        bool second_session;
        std::vector<Event> want;  // in this order
        bool ends;                // the worker ends by itself
    } cases[] = {
        {"three refusals in a row", {11, 14}, {refuse}, false, {{0, 0}, {7, -5}, {7, -5}, {7, -5}, {kImage, 1}}, false},
        {"a fourth ends the images", {11, 14}, {fault(camsim::FaultKind::MoonfieldStatus, "GetLiveImage", 4, 500)}, false,
         {{0, 0}, {7, -5}, {7, -5}, {7, -5}, {7, -6}}, true},
        {"a 403 is reported and asked again", {11, 14}, {fault(camsim::FaultKind::HttpStatus, "GetLiveImage", 1, 403)}, false,
         {{0, 0}, {0, -7}, {kImage, 1}}, false},
        {"14 before 11 is ready as well", {14, 11}, {}, false, {{0, 0}, {kImage, 1}}, false},
        {"notice 12 while waiting", {12}, {}, false, {{0, -1}}, true},
        {"a second md session (408)", {11, 14}, {}, true, {{0, -2}}, true},
        {"a blank in the session text", {11, 14}, {blank}, false, {{0, -1}}, true},
        // libcurl sends a request again once when a kept-alive connection closes unanswered.
        {"no live image at all", {11, 14}, {fault(camsim::FaultKind::Close, "GetLiveImage", 3)}, false, {{0, 0}, {7, -6}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camsim::ServerProfile p = md_profile();
        p.md.ready = c.ready;
        auto cam = camsim::test::start_server(p);
        for (const Fault& f : c.faults) cam->injectFault(f);
        CHttpSession other(CHttpSession::kAgent);
        other.SetHost(*host_of(*cam));
        CQVHttpOpenCServer first;
        if (c.second_session) {
            ASSERT_EQ(other.Open(), 1);
            ASSERT_EQ(other.SendCommand(first, false), 1);
        }
        MainListener l;
        CQVHMainThread t(&l, *host_of(*cam), 60);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(l.log.WaitInOrder(c.want)) << ::testing::PrintToString(l.log.Events());
        if (c.ends) {
            EXPECT_TRUE(t.WaitIdle(kBound));
            const auto events = l.log.Events();
            const bool failed = c.want.back() == Event(0, -1);
            EXPECT_EQ(std::count(events.begin(), events.end(), Event(0, -1)), failed ? 1 : 0)
                << "one report of the failure";
            // A refused open leaves no session: nothing follows it, not even a close.
            const bool refused = c.second_session || std::ranges::any_of(c.faults, [](const Fault& f) {
                                     return f.match == "OpenCameraServer";
                                 });
            EXPECT_EQ(requests_to(*cam, "CloseCameraServer").size(), refused ? 0u : 1u);
            if (refused)
                for (const auto& r : requests_to(*cam, "/"))
                    EXPECT_NE(r.target.find("OpenCameraServer"), std::string::npos) << r.target;
        }
        if (std::string(c.what).starts_with("a 403")) {
            const auto images = requests_to(*cam, "GetLiveImage");
            ASSERT_GE(images.size(), 2u);
            EXPECT_GE(images[1].steadyMs - images[0].steadyMs, CQVHMainThread::kForbiddenWaitMs)
                << "a refusing camera is not hammered";
        }
        EXPECT_EQ(t.Stop(), 1);
    }
}

TEST(MsCommandQueue, TenQueuedTheEleventhRefused) {
    CQVHQueue q;
    for (int i = 0; i < CQVHQueue::kSize; ++i) {
        std::unique_ptr<CHttpCommand> c = std::make_unique<CQVHttpMDp>("S", i);
        ASSERT_TRUE(q.Push(i, c));
        EXPECT_FALSE(c) << "the queue owns it";
    }
    std::unique_ptr<CHttpCommand> eleventh = std::make_unique<CQVHttpMDp>("S", 99);
    EXPECT_FALSE(q.Push(10, eleventh));
    EXPECT_TRUE(eleventh) << "the caller keeps a refused command";
    int id = -1;
    std::unique_ptr<CHttpCommand> c;
    ASSERT_TRUE(q.Pop(&id, &c));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(static_cast<CQVHttpMDp&>(*c).p(), 0) << "oldest first";
    EXPECT_TRUE(q.Push(10, eleventh)) << "room again";
    EXPECT_TRUE(q.event().is_set());
    q.Drain();
    EXPECT_FALSE(q.event().is_set());
    EXPECT_FALSE(q.Pop(&id, &c));
}

class WatchListener final : public CQVHWatchThreadEventLisner {
  public:
    Log log;
    std::vector<CQVDataCamOpe> operations;
    std::vector<CQVCameraInfo> infos;
    void OnStatus(int type, int code) override { log.Add({type, code}); }
    int OnCameraOperation(int code, const CQVDataCamOpe& o) override {
        {
            std::lock_guard g(m);
            operations.push_back(o);
        }
        log.Add({50, code});
        return 0;
    }
    void OnExternalIO(int32_t value, int initial) override { log.Add({kInput, value * 10 + initial}); }
    void OnCameraInfo(const CQVCameraInfo& info) override {
        {
            std::lock_guard g(m);
            infos.push_back(info);
        }
        log.Add({60, info.operation.GetCameraNumber()});
    }
    std::mutex m;
};

// Notices 43 and 44 pair up by camera number; 23 ends the worker; a failed GetNotice is asked
// again a second later.
TEST(MsWatchThread, NoticesAndTheEnd) {
    auto cam = camsim::test::start_server(md_profile());
    CHttpSession s(CHttpSession::kAgent);
    s.SetHost(*host_of(*cam));
    ASSERT_EQ(s.Open(), 1);
    CQVHttpOpenCServer open;
    ASSERT_EQ(s.SendCommand(open, false), 1);
    // The md session's ready notices go first.
    for (int i = 0; i < 2; ++i) {
        CQVHttpGetNotice n(open.session, "camera_server_event", 5);
        ASSERT_EQ(s.SendCommand(n, true), 1);
    }
    cam->injectFault(fault(camsim::FaultKind::HttpStatus, "GetNotice", 2, 403));
    const std::string id = open.session.substr(open.session.find('=') + 1);
    const auto notice = [&](int code, std::string body = {}) { cam->injectNotice(id, camsim::Notice{code, body, ""}); };
    notice(44, "camera_id=1\npan=3\n");                        // no 43 before: nothing passed on
    notice(43, "camera_id=2\ncamera_type=T\npan=5\ntilt=6\n");  // stored
    notice(44, "camera_id=3\npan=7\n");                        // another camera: dropped
    notice(43, "camera_id=2\npan=5\ntilt=6\n");
    notice(44, "camera_id=2\npan=8\n");                        // merged with 43's record
    notice(31);
    notice(23);
    WatchListener l;
    CQVHWatchThread t(&l, *host_of(*cam), open.session);
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.WaitIdle(kBound)) << "notice 23 ends the loop";
    EXPECT_EQ(t.Stop(), 1);
    const std::vector<Event> want = {{0, 0},  {60, 0}, {2, 8},  {60, 2}, {50, 4}, {60, 2},
                                     {2, 8},  {60, 2}, {50, 4}, {60, 2}, {2, 8},  {50, 4}, {3, 10}};
    EXPECT_EQ(l.log.Events(), want);
    ASSERT_EQ(l.operations.size(), 3u);
    EXPECT_EQ(l.operations[2].pan, 5) << "the stored record's values win";
    EXPECT_EQ(l.operations[2].tilt, 6);
    EXPECT_EQ(l.infos[0], CQVCameraInfo{}) << "44 before any 43: an empty record";
    EXPECT_EQ(l.infos[1].type, u"T");

    std::vector<int64_t> at;
    for (const auto& r : cam->observation().requests())
        if (r.authorised && r.target == "/-qvhttp-01-/GetNotice?" + open.session) at.push_back(r.steadyMs);
    ASSERT_GE(at.size(), 3u);
    EXPECT_GE(at[1] - at[0], CQVHWatchThread::kRetryWaitMs) << "no tight loop after a failed GetNotice";
    EXPECT_GE(at[2] - at[1], CQVHWatchThread::kRetryWaitMs);
}

// What the document sees of a viewer.
class Owner final : public CMotionSetupViewerEventLisner {
  public:
    Log log;
    void OnViewerEvent(int type, int code) override { log.Add({type, code}); }
    void OnIoStatus(int32_t value, int initial) override { log.Add({kInput, value * 10 + initial}); }
    int OnLiveFrame(std::unique_ptr<CImgBuffer>& image) override {
        int32_t w = 0, h = 0;
        image->GetImageSize(&w, &h);
        log.Add({kImage, w > 0 && h > 0});
        return 0;
    }
    int OnCameraOperation(int code, const CQVDataCamOpe* o) override {
        log.Add({50, code * 10 + (o ? o->GetCameraNumber() : 0)});
        return 0;
    }
    void OnCommandFailed(int code) override { log.Add({70, code}); }
    void OnCameraInfoDone(int result) override { log.Add({80, result}); }
};

TEST(MsViewer, ConnectsCommandsRefreshesRecordsAndCloses) {
    auto cam = camsim::test::start_server(md_profile(2));
    Owner owner;
    platform::testing::TempDir dir("ms-viewer");
    CMotionSetupViewer v(&owner);
    const auto host = host_of(*cam);
    ASSERT_EQ(v.Open(*host), 1);
    EXPECT_EQ(v.Open(*host), 0) << "one connection per viewer";
    ASSERT_TRUE(owner.log.WaitCount({0, 0}, 1)) << ::testing::PrintToString(owner.log.Events());
    EXPECT_EQ(v.GetState(), CQVHViewer::kConnected);
    auto e = owner.log.Events();
    EXPECT_EQ(e.front(), Event(kInput, 1)) << "the input read after connecting";
    EXPECT_NE(std::find(e.begin(), e.end(), Event{50, 61}), e.end()) << "operation state, camera 1";
    CQVHttpNameData name;
    ASSERT_EQ(v.GetCameraName(1, &name), 1);
    EXPECT_EQ(name.camera, 2);
    EXPECT_EQ(v.GetCameraName(2, &name), 0);
    CQVCameraInfo info;
    EXPECT_EQ(v.GetCameraInfo(2, &info), 1);
    EXPECT_EQ(v.GetCameraInfo(3, &info), 0);

    // The control right is asked for at once; the three workers each on a connection of its own.
    ASSERT_TRUE(owner.log.WaitCount({kImage, 1}, 2));
    const auto held = [&] { return cam->mdSession() && cam->mdSession()->controlRight; };
    for (int i = 0; i < 500 && !held(); ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(held());
    const auto by = camsim::requests_by_connection(cam->observation().requests());
    EXPECT_EQ(by.size(), 3u);
    for (const auto& [connection, targets] : by) {
        const bool notices = targets.front().find("GetNotice") != std::string::npos &&
                             targets.front().find("notice=") == std::string::npos;
        const bool commands = targets.front().find("GetCameraControl") != std::string::npos;
        const bool main = targets.front().find("OpenCameraServer") != std::string::npos;
        EXPECT_TRUE(notices || commands || main) << targets.front();
        for (const std::string& t : targets) {
            if (notices) EXPECT_NE(t.find("GetNotice"), std::string::npos) << t;
            if (commands) EXPECT_EQ(t.find("GetNotice"), std::string::npos) << t;
        }
    }

    // Notices become events; a failed command is reported by its code.
    cam->injectNotice("", camsim::Notice{31, "", ""});
    ASSERT_TRUE(owner.log.WaitCount({3, 10}, 1));
    cam->injectFault(fault(camsim::FaultKind::MoonfieldStatus, "OperateCamera?", 1, 302));
    CQVDataCamOpe pan;
    pan.pan = 500;
    ASSERT_EQ(v.OperateCamera(pan), 1);
    ASSERT_TRUE(owner.log.WaitCount({70, 3}, 1));
    // A move that goes through: the camera's notices, then the movement's end (code 5).
    ASSERT_EQ(v.OperateCamera(pan), 1);
    ASSERT_TRUE(owner.log.WaitCount({50, 50}, 1)) << ::testing::PrintToString(owner.log.Events());

    // A camera switch: the camera's notices 46, 43 (the new camera's data) and 44 (its operation
    // record) reach the owner as (2,7), camera 2's record, (2,8) and the merged record.
    CQVDataCamOpe second;
    second.camera = 2;
    const size_t switched = owner.log.Events().size();
    ASSERT_EQ(v.OperateCamera(second), 1);
    ASSERT_TRUE(owner.log.WaitInOrder({{2, 7}, {50, 42}, {2, 8}, {50, 42}}, switched))
        << ::testing::PrintToString(owner.log.Events());

    // Refreshes: all fine; the second request failing; the first failing, the second fine.
    const struct {
        const char* fault;
        int result;
    } refreshes[] = {{nullptr, 0}, {"GetCameraInfo?camera_id=2", -1}, {"GetCameraInfo?camera_id=1", -1}};
    size_t done = 0;
    for (const auto& r : refreshes) {
        SCOPED_TRACE(r.fault ? r.fault : "none");
        if (r.fault) cam->injectFault(fault(camsim::FaultKind::MoonfieldStatus, r.fault, 1, 500));
        ASSERT_EQ(v.RefreshCameraInfo(), 1);
        ++done;
        ASSERT_TRUE(owner.log.WaitFor([&](const std::vector<Event>& ev) {
            return size_t(std::count_if(ev.begin(), ev.end(), [](Event x) { return x.first == 80; })) >= done;
        }));
        std::vector<Event> ev = owner.log.Events();
        const auto last = std::find_if(ev.rbegin(), ev.rend(), [](Event x) { return x.first == 80; });
        EXPECT_EQ(last->second, r.result);
    }

    // The test mode: p=1, the parameters with p=2 after them; the camera's d1 then follows the
    // scene (its frame counter changes blocks) and arrives as notice 52.
    CMdTestParam test;
    test.frame_rate = 0;
    test.areas[0].enabled = 1;
    test.areas[0].level = 1;
    test.areas[0].size = 1;
    ASSERT_EQ(v.SendMDp1(), 1);
    ASSERT_EQ(v.SendMDParam(test, true), 1);
    ASSERT_TRUE(owner.log.WaitCount({kInput, 10}, 1)) << ::testing::PrintToString(owner.log.Events());
    ASSERT_TRUE(cam->mdSession());
    EXPECT_EQ(cam->mdSession()->testMode, 2);
    EXPECT_EQ(cam->mdSession()->parameters.areas[0].size, 1);
    EXPECT_FALSE(cam->mdSession()->parameters.areas[1].enabled);

    // A test recording: first frame at time 0, the hold bit from when it was set, the samples
    // the camera's JPEGs plus the 12-byte frame header.
    const std::filesystem::path video = dir.path() / "video-1.qvf";
    ASSERT_EQ(v.StartRecording(video), 1);
    EXPECT_EQ(v.StartRecording(dir.path() / "video-2.qvf"), 0) << "one recording at a time";
    const size_t before = size_t(std::ranges::count(owner.log.Events(), Event{kImage, 1}));
    ASSERT_TRUE(owner.log.WaitCount({kImage, 1}, before + 4));
    ASSERT_EQ(v.SetRecordStatus(true), 1);
    const size_t held_from = size_t(std::ranges::count(owner.log.Events(), Event{kImage, 1}));
    ASSERT_TRUE(owner.log.WaitCount({kImage, 1}, held_from + 3));
    ASSERT_EQ(v.StopRecording(false), 1);
    EXPECT_EQ(v.StopRecording(false), 0);

    EXPECT_TRUE(v.Close());
    EXPECT_EQ(v.GetState(), CQVHViewer::kIdle);
    EXPECT_EQ(requests_to(*cam, "CloseCameraServer").size(), 1u);

    CMotionSetupAviReadFile reader(video);
    ASSERT_TRUE(reader.Open());
    const int count = reader.GetFrameCount();
    ASSERT_GE(count, 5);
    std::vector<std::string> sent;
    for (const auto& f : cam->observation().frames()) sent.push_back(f.sha256);
    std::vector<uint8_t> buffer(CQVHttpGetLiveImage::kImageBlockSize);
    bool hold_seen = false;
    for (int i = 0; i < count; ++i) {
        size_t size = buffer.size();
        FrameHeaderInfo h;
        ASSERT_TRUE(reader.ReadFrame(i, buffer.data(), &size, &h)) << i;
        if (i == 0) EXPECT_EQ(h.time_ms, 0u);
        if (hold_seen) EXPECT_EQ(h.status, 1u) << "held until cleared";
        hold_seen = hold_seen || h.status == 1;
        std::vector<uint8_t> jpeg(buffer.begin(), buffer.begin() + ptrdiff_t(size));
        const size_t at = 2 + camsim::kKxSegmentLength;
        jpeg.erase(jpeg.begin() + ptrdiff_t(at), jpeg.begin() + ptrdiff_t(at + 12));
        EXPECT_NE(std::find(sent.begin(), sent.end(), camsim::sha256_hex(jpeg.data(), jpeg.size())), sent.end())
            << "sample " << i << " is a frame the camera sent";
    }
    EXPECT_TRUE(hold_seen);
    if (platform::testing::have_tool("ffprobe") || platform::testing::in_ci()) {
        int status = -1;
        const std::string probe = platform::testing::run(
            "ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of default=nw=1 '" +
                video.string() + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << probe;
        EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
        EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(count)), std::string::npos) << probe;
    }
}

}  // namespace
