// The stream client end to end through a whole storage server: the
// simulated camera recorded by the real CaptureDaemon, played back by the
// real RetrievalDaemon behind Apache with Digest logins, and received by the
// viewer's own VSP_Video, VSP_Event and event manager. Frames are checked
// against the simulator's frame log, events against the engine's event files,
// requests against Apache's access log.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/model/tests/stream_recorder.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;
using nvr::e2e::StorageServerFixture;
using vsptest::FrameCall;
using vsptest::FrameRecorder;
using vsptest::NotifyRecorder;
namespace fs = std::filesystem;

constexpr char16_t kHost[] = u"127.0.0.1";
constexpr char16_t kUser[] = u"operator";
constexpr char16_t kPassword[] = u"op-pw";
constexpr int kOperator = 2 * 5;  // OPER: the code index with state 0 (+1 for state 1)


int64_t ms_of(const VSP_TimeStamp& t) {
    return t.seconds * 1000 + t.milliseconds;
}

std::u16string text16(const std::string& s) {
    return platform::text::utf8_to_utf16(s);
}

// The JPEG frames of camera 1 the simulator sent, in order.
std::vector<camsim::FrameRecord> sent_frames(camsim::CameraServer& cam) {
    std::vector<camsim::FrameRecord> out;
    for (const auto& f : cam.observation().frames())
        if (f.camera == 1 && f.kind == camsim::MediaKind::Jpeg) out.push_back(f);
    return out;
}

// Waits until `done()` holds, checking every 50 ms, at most `bound`.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class StreamClientE2e : public StorageServerFixture {
  protected:
    // The simulator has sent `count` frames and the recording is on the drive.
    bool record_frames(size_t count, std::chrono::seconds bound = 90s) {
        return eventually(
            [&] {
                return sent_frames(server().camera_server()).size() >= count && server().standby_index_exists();
            },
            bound);
    }
    std::u16string port() { return text16(std::to_string(server().apache().port())); }
    // Requests of Apache's access log answered `status` whose line holds `text`.
    size_t logged(const std::string& text, int status = 200) { return server().apache_requests({text}, status); }
    // Raises an operator trigger through re_trigger.fcgi and waits for its event line.
    bool raise_trigger(const std::string& description) {
        const std::string doc = "<?xml version=\"1.0\"?>\r\n<DAZ type=\"trigger\">\r\n<TRIGGER id=\"" +
                                server().camera_id_text() + "\"><TIME>5</TIME><DESCRIPTION>" + description +
                                "</DESCRIPTION></TRIGGER>\r\n</DAZ>\r\n";
        const nvr::e2e::EngineReply r = server().re_request("re_trigger.fcgi", nvr::e2e::kStorageOperator, &doc);
        if (r.body.find("success") == std::string::npos) {
            ADD_FAILURE() << r.body;
            return false;
        }
        if (eventually([&] { return !oper_lines(description).empty(); }, 30s)) return true;
        for (const std::string& l : recmedia::event_file_lines(server().event_folder(), server().camera_id_text()))
            ADD_FAILURE() << l;
        return false;
    }
    std::vector<std::string> oper_lines(const std::string& description = {}) {
        std::vector<std::string> out;
        for (const std::string& l : recmedia::event_file_lines(server().event_folder(), server().camera_id_text()))
            if ((l.find(":OPER0:") != std::string::npos || l.find(":OPER1:") != std::string::npos) &&
                l.find(description) != std::string::npos)
                out.push_back(l);
        return out;
    }
};

// A transfer of a range inside a finished recording: every frame of the
// range, each the camera's own bytes in its stored form, consecutive and
// none missing at either end, times the camera's plus one offset, then the
// end of the stream.
TEST_F(StreamClientE2e, TransferDeliversEveryFrameOfTheRange) {
    if (!start_server()) return;
    ASSERT_TRUE(record_frames(120)) << server().diagnostics();
    ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();
    const std::vector<camsim::FrameRecord> sent = sent_frames(server().camera_server());
    const int64_t from = sent[20].cameraTimeMs / 1000 + 1, to = from + 4;

    FrameRecorder frames;
    VSP_Video video;
    ASSERT_TRUE(video.vv_Connect(kHost, port(), kUser, kPassword));
    video.vv_SetDataCallback(&frames, &FrameRecorder::callback);
    ASSERT_TRUE(video.vv_StartVideo(server().camera_id_text(), from, to, true));
    ASSERT_TRUE(frames.wait_code(VSP_FRAME_END_OF_STREAM, 60s)) << server().diagnostics();
    std::vector<FrameCall> got = frames.calls();
    std::erase_if(got, [](const FrameCall& c) { return !c.has_data && c.size == VSP_FRAME_CONNECTION_SET_UP; });
    ASSERT_FALSE(got.empty());
    EXPECT_FALSE(got.back().has_data);
    EXPECT_EQ(got.back().size, VSP_FRAME_END_OF_STREAM);
    got.pop_back();
    ASSERT_GE(got.size(), 10u) << server().diagnostics();

    std::map<std::string, size_t> by_hash;
    for (size_t i = 0; i < sent.size(); ++i) by_hash[sent[i].sha256] = i;
    std::vector<size_t> index;
    int64_t offset = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i].has_data) << i;
        const std::string jpeg = recmedia::unstored_jpeg(got[i].data);
        ASSERT_FALSE(jpeg.empty()) << "frame " << i << " is not in the stored form";
        const auto it = by_hash.find(recmedia::sha256(jpeg));
        ASSERT_NE(it, by_hash.end()) << "frame " << i << " was never sent by the camera";
        index.push_back(it->second);
        const int64_t d = ms_of(got[i].time) - sent[it->second].cameraTimeMs;
        if (i == 0) offset = d;
        EXPECT_EQ(d, offset) << "frame " << i;
        EXPECT_GE(ms_of(got[i].time), from * 1000) << i;
        EXPECT_LE(ms_of(got[i].time), to * 1000) << i;
    }
    for (size_t i = 1; i < index.size(); ++i) EXPECT_EQ(index[i], index[i - 1] + 1) << i;
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 2000);
    ASSERT_GT(index.front(), 0u);
    EXPECT_LT(sent[index.front() - 1].cameraTimeMs + offset, from * 1000) << "the range's first frames are missing";
    ASSERT_LT(index.back() + 1, sent.size());
    EXPECT_GT(sent[index.back() + 1].cameraTimeMs + offset, to * 1000) << "the range's last frames are missing";
    video.vv_Disconnect();
}

// Two streams on one server share one setup and one data connection; real
// time play sends advancing position markers; pause holds frames back and
// resume brings them; a stopped stream gets no callback; the access engine's
// stop and start reach the notification callback and the streams, and a new
// start plays; releasing both streams sends "shutdown".
TEST_F(StreamClientE2e, SharedConnectionPlaysPausesAndRecovers) {
    if (!start_server()) return;
    ASSERT_TRUE(record_frames(100)) << server().diagnostics();
    const int64_t recorded_from = sent_frames(server().camera_server()).front().cameraTimeMs / 1000;

    NotifyRecorder notices;
    VSP_Connect* held = VSP_Mgr::vm_GetInstance()->vm_Connect(kHost, port(), kUser, kPassword, &notices,
                                                              &NotifyRecorder::callback);
    FrameRecorder a_frames, b_frames;
    VSP_Video a, b;
    ASSERT_TRUE(a.vv_Connect(kHost, port(), kUser, kPassword));
    ASSERT_TRUE(b.vv_Connect(kHost, port(), kUser, kPassword));
    ASSERT_EQ(a.Connection(), held);
    ASSERT_EQ(b.Connection(), held);
    a.vv_SetDataCallback(&a_frames, &FrameRecorder::callback);
    b.vv_SetDataCallback(&b_frames, &FrameRecorder::callback);
    // A plays the recording from its start; B from just now, where nothing is
    // recorded yet: position markers.
    ASSERT_TRUE(a.vv_StartVideo(server().camera_id_text(), recorded_from, 0, false));
    ASSERT_TRUE(b.vv_StartVideo(server().camera_id_text(), nvr::e2e::StorageServer::wall_ms() / 1000 - 1, 0, false));
    ASSERT_TRUE(a_frames.wait_frames(10)) << server().diagnostics();
    const auto markers = [](const std::vector<FrameCall>& calls) {
        std::vector<int64_t> at;
        for (const FrameCall& c : calls)
            if (!c.has_data && c.size == VSP_FRAME_MARKER) at.push_back(ms_of(c.time));
        return at;
    };
    ASSERT_TRUE(b_frames.wait([&](const std::vector<FrameCall>& cs) { return markers(cs).size() >= 3; }, 30s))
        << server().diagnostics();
    const std::vector<int64_t> positions = markers(b_frames.calls());
    for (size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]) << i;

    // B's markers are the clock: after the pause is sent, frames already on
    // their way arrive within a few markers; then none.
    const auto b_calls_after = [&](size_t n) {
        const size_t now = b_frames.calls().size();
        return b_frames.wait([&](const std::vector<FrameCall>& cs) { return cs.size() >= now + n; }, 30s);
    };
    ASSERT_TRUE(a.vv_Pause());
    ASSERT_TRUE(held->vc_Execute(VSP_Command("keepalive")));  // the pause has gone out before it
    ASSERT_TRUE(b_calls_after(4));
    const size_t paused = a_frames.frames();
    ASSERT_TRUE(b_calls_after(4));
    EXPECT_EQ(a_frames.frames(), paused) << "frames came while paused";
    ASSERT_TRUE(a.vv_Resume());
    EXPECT_TRUE(a_frames.wait_frames(paused + 5)) << "no frames after resume";

    // Stopped: from the return on, no callback for A.
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    a_frames.on_call([&](const FrameCall&) { late += stopped.load(); });
    ASSERT_TRUE(a.vv_StopVideo(true));
    stopped = true;
    ASSERT_TRUE(b_calls_after(4));
    EXPECT_EQ(late.load(), 0);
    a_frames.on_call(nullptr);

    // The access engine stops: down (1) to the owner, lost (2) to the
    // streams; it starts again: set up (0) and (3); a new start plays.
    const size_t notices_before = notices.codes().size();
    EXPECT_EQ(server().stop_access_engine(), 0);
    EXPECT_TRUE(notices.wait_code(VSP_NOTIFY_DOWN, notices_before));
    EXPECT_TRUE(b_frames.wait_code(VSP_FRAME_CONNECTION_LOST));
    // So far one setup and one data connection (ended by the stop) for both streams.
    EXPECT_TRUE(eventually([&] { return logged("command=data&") == 1; }, 30s));
    EXPECT_EQ(logged("command=setup"), 1u);
    const size_t down = notices.codes().size();
    ASSERT_EQ(server().start_access_engine(), "");
    EXPECT_TRUE(notices.wait_code(VSP_NOTIFY_SET_UP, down, 60s));
    EXPECT_TRUE(b_frames.wait_code(VSP_FRAME_CONNECTION_SET_UP));
    FrameRecorder again;
    a.vv_SetDataCallback(&again, &FrameRecorder::callback);
    ASSERT_TRUE(a.vv_StartVideo(server().camera_id_text(), recorded_from, recorded_from + 3, true));
    EXPECT_TRUE(again.wait_code(VSP_FRAME_END_OF_STREAM, 60s)) << server().diagnostics();
    // At least the frames the camera sent in the range's first second (a
    // stored time lies less than 2 s after the camera's, see above).
    size_t surely_in_range = 0;
    for (const camsim::FrameRecord& f : sent_frames(server().camera_server()))
        surely_in_range += f.cameraTimeMs >= recorded_from * 1000 && f.cameraTimeMs <= recorded_from * 1000 + 1000;
    EXPECT_GE(again.frames(), std::max<size_t>(1, surely_in_range)) << server().diagnostics();

    VSP_Mgr::vm_GetInstance()->vm_Release(held);
    a.vv_Disconnect();
    EXPECT_EQ(logged("command=shutdown"), 0u);
    b.vv_Disconnect();  // the last holder: "shutdown" before it returns
    EXPECT_TRUE(eventually([&] { return logged("command=shutdown") == 1; }, 30s));
    EXPECT_EQ(logged("command=setup"), 2u);
}

// What an interest received, kept beyond its deletion.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MDL_EventRecord> events;
    std::vector<std::chrono::steady_clock::time_point> arrived;
    bool deleted = false;
};

class RecordingInterest final : public MDL_ClientInterest {
  public:
    RecordingInterest(int64_t begin, int64_t end, std::shared_ptr<Received> r)
        : MDL_ClientInterest(begin, end, "e2e interest"), r_(std::move(r)) {}
    ~RecordingInterest() override {
        std::lock_guard lock(r_->mutex);
        r_->deleted = true;
        r_->changed.notify_all();
    }
    void OnEvents(const MDL_EventList& events) override {
        std::lock_guard lock(r_->mutex);
        for (const MDL_EventRecord* e : events) {
            r_->events.push_back(*e);
            r_->arrived.push_back(std::chrono::steady_clock::now());
        }
        r_->changed.notify_all();
    }

  private:
    std::shared_ptr<Received> r_;
};

// An OPER event line's fields as the test reads them: UTC time and
// milliseconds, the code index, priority and description.
struct LineFields {
    int64_t time = 0;
    int ms = 0;
    int code = 0;
    int priority = 0;
    std::string description;
};

LineFields fields_of(const std::string& line) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    LineFields f;
    char day[4] = {}, month[4] = {};
    struct tm t {};
    int year = 0;
    if (std::sscanf(line.c_str(), "%3s %3s %d %d:%d:%d.%d %d", day, month, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &f.ms, &year) != 8)
        return f;
    for (int m = 0; m < 12; ++m)
        if (std::strcmp(month, kMonths[m]) == 0) t.tm_mon = m;
    t.tm_year = year - 1900;
    f.time = int64_t(timegm(&t));
    const size_t code = line.find(":OPER");
    f.code = kOperator + (line[code + 5] == '1');
    const size_t colon = line.find(':', code + 7);
    f.priority = std::atoi(line.c_str() + code + 7);
    f.description = line.substr(colon + 1);
    return f;
}

// Operator triggers recorded by the engine reach a recorded interest as the
// engine's event lines say; a trigger raised later reaches an open-ended
// interest within 10 s.
TEST_F(StreamClientE2e, EventsReachRecordedAndLiveInterests) {
    if (!start_server()) return;
    ASSERT_TRUE(record_frames(10)) << server().diagnostics();
    const int64_t began = nvr::e2e::StorageServer::wall_ms() / 1000 - 60;
    ASSERT_TRUE(raise_trigger("first e2e trigger")) << server().diagnostics();
    ASSERT_TRUE(raise_trigger("second e2e trigger")) << server().diagnostics();
    const std::vector<std::string> written = oper_lines();
    ASSERT_GE(written.size(), 2u);
    const int64_t until = fields_of(written.back()).time + 1;
    ASSERT_TRUE(eventually([&] { return nvr::e2e::StorageServer::wall_ms() / 1000 >= until; }, 5s));

    MDL_EventMgr mgr(nullptr);
    ASSERT_TRUE(mgr.mem_Connect(server().camera_id_text(), kHost, port(), kUser, kPassword));
    int client = 0;
    mgr.mem_RegisterClient(&client, nullptr);
    auto recorded = std::make_shared<Received>();
    mgr.mem_AddInterest(&client, new RecordingInterest(began, until, recorded));
    {
        std::unique_lock lock(recorded->mutex);
        ASSERT_TRUE(recorded->changed.wait_for(lock, 60s, [&] { return recorded->deleted; }))
            << "the recorded interest was not completed\n"
            << server().diagnostics();
    }
    std::vector<MDL_EventRecord> oper;
    for (const MDL_EventRecord& e : recorded->events)
        if (e.code == kOperator || e.code == kOperator + 1) oper.push_back(e);
    ASSERT_EQ(oper.size(), written.size());
    for (size_t i = 0; i < oper.size(); ++i) {
        const LineFields f = fields_of(written[i]);
        EXPECT_EQ(oper[i].code, f.code) << written[i];
        EXPECT_EQ(oper[i].time, f.time) << written[i];
        EXPECT_EQ(oper[i].milliseconds, f.ms) << written[i];
        EXPECT_EQ(oper[i].priority, f.priority) << written[i];
        EXPECT_EQ(oper[i].description, text16(f.description)) << written[i];
    }

    // From now on, with no end: the live stream.
    auto live = std::make_shared<Received>();
    mgr.mem_AddInterest(&client, new RecordingInterest(nvr::e2e::StorageServer::wall_ms() / 1000, VSP_EVENT_OPEN_END, live));
    {
        // Executed after the live request went out: the engine has it.
        VSP_Connect* c = VSP_Mgr::vm_GetInstance()->vm_Connect(kHost, port(), kUser, kPassword, nullptr, nullptr);
        ASSERT_TRUE(c->vc_Execute(VSP_Command("keepalive")));
        VSP_Mgr::vm_GetInstance()->vm_Release(c);
    }
    const auto raised = std::chrono::steady_clock::now();
    ASSERT_TRUE(raise_trigger("live e2e trigger")) << server().diagnostics();
    const std::vector<std::string> line = oper_lines("live e2e trigger");
    ASSERT_EQ(line.size(), 1u);
    const LineFields f = fields_of(line[0]);
    {
        std::unique_lock lock(live->mutex);
        const auto index = [&]() -> size_t {
            for (size_t i = 0; i < live->events.size(); ++i)
                if (live->events[i].description == text16(f.description)) return i;
            return live->events.size();
        };
        ASSERT_TRUE(live->changed.wait_for(lock, 30s, [&] { return index() < live->events.size(); }))
            << server().diagnostics();
        const size_t i = index();
        EXPECT_EQ(live->events[i].code, f.code);
        EXPECT_EQ(live->events[i].time, f.time);
        EXPECT_EQ(live->events[i].milliseconds, f.ms);
        EXPECT_LE(live->arrived[i] - raised, 10s);
        EXPECT_FALSE(live->deleted);
    }
    mgr.mem_Disconnect();
}

}  // namespace
