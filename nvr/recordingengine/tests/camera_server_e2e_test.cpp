// End to end as an administrator uses it: requests through Apache add a classic
// and a KX-R3 camera server of the simulator (four cameras) to the running
// CaptureDaemon with re_set.fcgi and gives them a 10 fps schedule; after a
// minute the KX-R3 server is deleted and the engine stopped. The final AVI
// files hold every frame the simulator sent while recording, byte for byte,
// in order and without a gap; the sound clip holds the simulator's mu-law
// records; no connection to a simulator outlives its server or the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "deploy/testing/camera_config.h"
#include "nvr/recordingengine/tests/recorded_media_tools.h"
#include "nvr/recordingengine/tests/recording_server.h"
#include "platform/sync/named_event.h"
#include "platform/text/utf.h"
#include "sim/simulator.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kClassicType = nvr::e2e::server_type(camsim::Family::Classic);
constexpr uint32_t kKxR3Type = nvr::e2e::server_type(camsim::Family::KxR3);
constexpr double kFps = 10.0;
constexpr auto kStall = 10s;  // no new frame of a camera for this long ends the minute of recording

using recmedia::hex_id;
using recmedia::sha256;

// One period 00:00-24:00 recording `fps` (with sound when asked, at picture
// size code `r`) on every weekday.
NvrDay* every_day(uint64_t id, double fps, bool audio, int32_t r = 0) {
    NvrSchedule s = nvr::e2e::all_day(fps);
    s.base.r = r;
    s.op.flags = kNvrModeEnabled | kNvrModeTrigger;  // operator recording allowed
    s.op.rate = fps;
    for (NvrRecMode* m : {&s.base, &s.op, &s.sensors[0].event, &s.sensors[1].event}) {
        m->preset = -2;
        m->night = -1;
        m->light = -1;
        m->photometry = -1;
    }
    s.base.audio = audio ? 1 : 0;
    return nvr::e2e::every_day(id, s);
}

NvrDocumentPtr camsvr_document(uint32_t action, uint32_t type, const camsim::CameraServer& server,
                               int cameras) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_CAMSVR;
    doc->action = action;
    NvrCameraServer& s = nvr::e2e::add_server(*doc, type, server.address(), server.port());
    s.camera_count = uint32_t(cameras);
    for (int i = 0; i < cameras; ++i) {
        NvrCamera& c = s.cameras[i];
        c.server_id = i;
        const std::u16string name = platform::text::utf8_to_utf16(
            (type == kClassicType ? "Classic" : "KXR3") + std::to_string(i + 1));
        platform::text::copy_utf16(c.name_en, 17, name.c_str());
        platform::text::copy_utf16(c.dir.path, 16, u"D:\\");
    }
    return doc;
}

// Client sockets whose peer is host:port that their owner has not closed
// (established or connecting, or closed by the peer only; a closed socket
// waits in FIN_WAIT, CLOSING, LAST_ACK or TIME_WAIT until the peer closes as
// well, which a loaded machine may take a moment to do); with a pid, only
// that process's sockets.
int sockets_to(const std::string& host, uint16_t port, pid_t pid = 0) {
    std::set<std::string> inodes;
    if (pid > 0) {
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(host.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char peer[32];
    std::snprintf(peer, sizeof peer, "%02X%02X%02X%02X:%04X", d, c, b, a,
                  unsigned(port));  // little-endian host
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    int n = 0;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        static const std::set<std::string> kOpen = {"01", "02", "03", "08"};  // ESTABLISHED, SYN_*, CLOSE_WAIT
        if (remote != peer || kOpen.count(state) == 0) continue;
        if (pid > 0 && inodes.count(inode) == 0) continue;
        ++n;
    }
    return n;
}

// SHA-256 of the camera's frames in its final AVI files (ffprobe), in recording order.
std::vector<std::string> recorded_frames(const std::string& ffprobe, const std::filesystem::path& videos,
                                         uint64_t id, std::string& error) {
    std::vector<std::string> out;
    for (const auto& avi : recmedia::files_named(videos, "NVR_MEDIA_" + hex_id(id) + "_.*\\.avi")) {
        for (std::string& jpeg : recmedia::avi_jpegs(ffprobe, avi, error)) out.push_back(sha256(jpeg));
        if (!error.empty()) break;
    }
    return out;
}

// Recorded frames (in recording order) against the frames a camera was sent on
// its connections: the frames of each connection are one unbroken run of what
// that connection carried, the connections follow in the order they were
// opened, and each connection after the first is recorded from its first
// frame. A connection the engine ends (a modify renews them) may have carried
// frames after the engine's last read from it, and the simulator logs a frame
// before it writes it, also to a connection the engine already closed: such a
// connection's tail is not counted as missing, a gap inside a run is. Empty, or
// what breaks the rule.
std::string connection_run_break(const std::vector<std::string>& got,
                                 const std::vector<camsim::FrameRecord>& sent) {
    if (got.empty()) return "no frame recorded";
    std::map<std::string, size_t> at;                 // hash -> index in `sent`
    std::map<uint64_t, std::vector<size_t>> carried;  // connection -> its frames' indices, in order
    for (size_t i = 0; i < sent.size(); ++i) {
        at[sent[i].sha256] = i;
        carried[sent[i].connection].push_back(i);
    }
    uint64_t connection = 0;
    size_t next = 0;  // position in the current connection's frames
    for (size_t k = 0; k < got.size(); ++k) {
        const auto found = at.find(got[k]);
        if (found == at.end()) return "recorded frame " + std::to_string(k) + " was never sent";
        const camsim::FrameRecord& r = sent[found->second];
        const std::vector<size_t>& frames = carried[r.connection];
        const size_t pos = size_t(std::find(frames.begin(), frames.end(), found->second) - frames.begin());
        if (k == 0 || r.connection != connection) {
            if (k > 0 && r.connection < connection)
                return "recorded frame " + std::to_string(k) + " (sent " + std::to_string(found->second) +
                       ") is on connection " + std::to_string(r.connection) + ", opened before " +
                       std::to_string(connection);
            if (k > 0 && pos != 0)
                return "recorded frame " + std::to_string(k) + " (sent " + std::to_string(found->second) +
                       ") is frame " + std::to_string(pos) + " of connection " +
                       std::to_string(r.connection) + ", whose first frames are missing";
            connection = r.connection;
        } else if (pos != next) {
            return "recorded frame " + std::to_string(k) + " (sent " + std::to_string(found->second) +
                   ") is frame " + std::to_string(pos) + " of connection " + std::to_string(r.connection) +
                   " where frame " + std::to_string(next) +
                   (next < frames.size() ? " (sent " + std::to_string(frames[next]) + ")" : std::string()) +
                   " was due";
        }
        next = pos + 1;
    }
    return {};
}

// The rule above on a camera's two connections: 1 carried a b c d, the
// engine closed it and opened 2 (e f g), and the simulator logged d, written
// to the closed connection, after e.
TEST(ConnectionRuns, AGapOrRepeatInsideARunBreaksItATailCutByTheCloseDoesNot) {
    std::vector<camsim::FrameRecord> sent;
    for (const auto& [hash, connection] : std::vector<std::pair<const char*, uint64_t>>{
             {"a", 1}, {"b", 1}, {"c", 1}, {"e", 2}, {"d", 1}, {"f", 2}, {"g", 2}}) {
        camsim::FrameRecord r;
        r.sha256 = hash;
        r.connection = connection;
        sent.push_back(r);
    }
    struct Case {
        std::vector<std::string> got;
        bool whole;
    };
    const Case cases[] = {
        {{"a", "b", "c", "e", "f", "g"}, true},        // d never read
        {{"b", "c", "d", "e", "f", "g"}, true},        // d read before the close, recording from b
        {{"a", "b", "d", "e", "f", "g"}, false},       // c lost inside connection 1
        {{"a", "b", "c", "e", "g"}, false},            // f lost inside connection 2
        {{"a", "b", "c", "f", "g"}, false},            // connection 2 without its first frame
        {{"a", "b", "c", "c", "e", "f", "g"}, false},  // c twice
        {{"a", "b", "e", "c", "f", "g"}, false},       // back to the closed connection
        {{"a", "x"}, false},                           // never sent
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& h : c.got) text += h;
        EXPECT_EQ(connection_run_break(c.got, sent).empty(), c.whole)
            << text << ": " << connection_run_break(c.got, sent);
    }
}

class CameraServerE2E : public recserver::RecordingServerTest {
  protected:
    // The simulated servers, then Apache and the engine; check
    // HasFatalFailure()/IsSkipped() afterwards.
    void start(const std::vector<camsim::ServerProfile>& profiles) {
        ffprobe_ = nvr::e2e::find_in_path("ffprobe");
        ffmpeg_ = nvr::e2e::find_in_path("ffmpeg");
        if (!require_program(ffprobe_, "ffmpeg") || !require_program(ffmpeg_, "ffmpeg")) return;
        std::string error;
        ASSERT_TRUE(sim_.start(profiles, error)) << error;
        // The registry is not torn down at stop (cameras handed to the drives
        // stay theirs): leaks at exit are not this test's subject.
        start_server({"ASAN_OPTIONS=detect_leaks=0"});
    }
    // Adds simulated server `server` with one camera through re_set and gives
    // it a schedule of `fps` all day at picture size code `r`; its camera id.
    uint64_t add_one_camera(size_t server, uint32_t type, double fps, int32_t r) {
        const recserver::Reply added = set(*camsvr_document(NVR_ACTION_ADD, type, sim_.server(server), 1));
        const auto cams = recserver::cameras_in(added.body);
        EXPECT_EQ(cams.size(), 1u) << added.body << diagnostics();
        if (cams.size() != 1) return 0;
        EXPECT_EQ(set_schedule(cams[0].id, fps, r), "success");
        return cams[0].id;
    }
    std::string set_schedule(uint64_t id, double fps, int32_t r) {
        NvrDocumentPtr sched(nvrxml_alloc_document());
        sched->type = NVR_DOC_SCHEDULE;
        sched->action = NVR_ACTION_MODIFY;
        sched->camera_count = 1;
        sched->cameras[0].id = id;
        sched->cameras[0].days = every_day(id, fps, false, r);
        const recserver::Reply reply = set(*sched);
        return recserver::status_of(reply.body);
    }
    // The STATE element of the camera's details ("" when there is none).
    std::string state_of(uint64_t id) {
        const std::string body = request("/pelorin-nvr/re_get.fcgi?action=cameradetails&camera=" + hex_id(id)).body;
        const size_t a = body.find("<STATE>"), b = body.find("</STATE>");
        return a == std::string::npos || b == std::string::npos ? std::string() : body.substr(a, b - a);
    }
    void TearDown() override {
        recserver::RecordingServerTest::TearDown();
        sim_.stop();
    }
    std::string diagnostics() {
        std::string out = "engine stderr:\n" + engine_output() + "\nengine log:\n" + engine_log();
        for (size_t i = 0; i < sim_.size(); ++i) {
            for (int slot = 0; slot < 2; ++slot)
                out += "\nframes sent by " + sim_.server(i).address() + " camera " +
                       std::to_string(slot + 1) + ": " + std::to_string(sent_frames(i, slot).size());
            out += "\nrequests of " + sim_.server(i).address() + ":\n";
            for (const auto& r : sim_.server(i).observation().requests()) out += r.target + "\n";
        }
        return out;
    }
    // SHA-256 of the JPEG frames the server sent for a camera slot, in order.
    std::vector<std::string> sent_frames(size_t server, int slot) {
        return recmedia::sent_jpegs(sim_.server(server).observation().frames(), slot + 1);
    }

    camsim::Simulator sim_;
    std::string ffprobe_, ffmpeg_;
};

TEST_F(CameraServerE2E, FourCamerasAddedThroughReSetRecordEveryFrameAndSound) {
    camsim::ServerProfile classic_profile;
    classic_profile.family = camsim::Family::Classic;
    classic_profile.address = "127.0.0.31";
    classic_profile.cameras.resize(2);
    classic_profile.multiCamera = true;  // each image stream names its camera (mux)
    classic_profile.audio = true;
    camsim::ServerProfile kxr3_profile;
    kxr3_profile.family = camsim::Family::KxR3;
    kxr3_profile.address = "127.0.0.32";
    kxr3_profile.cameras.resize(2);
    kxr3_profile.multiCamera = true;
    start({classic_profile, kxr3_profile});
    if (HasFatalFailure() || IsSkipped()) return;
    camsim::CameraServer& classic = sim_.server(0);
    camsim::CameraServer& kxr3 = sim_.server(1);

    // 1. The two servers with their cameras; the add replies list the cameras.
    std::vector<recserver::CameraId> cameras;
    for (auto [server, type] : {std::pair{&classic, kClassicType}, std::pair{&kxr3, kKxR3Type}}) {
        const recserver::Reply added = set(*camsvr_document(NVR_ACTION_ADD, type, *server, 2));
        ASSERT_EQ(added.status, 200);
        ASSERT_NE(added.body.find("<CAMSVR"), std::string::npos) << added.body << diagnostics();
        for (const recserver::CameraId& c : recserver::cameras_in(added.body)) cameras.push_back(c);
    }
    ASSERT_EQ(cameras.size(), 4u) << request("/pelorin-nvr/re_get.fcgi?action=cameradetails").body;

    // 2. A 10 fps schedule for all four; the classic server's first camera with sound.
    const std::string classic_name = classic.address() + ":" + std::to_string(classic.port());
    const std::string kxr3_name = kxr3.address() + ":" + std::to_string(kxr3.port());
    NvrDocumentPtr sched(nvrxml_alloc_document());
    sched->type = NVR_DOC_SCHEDULE;
    sched->action = NVR_ACTION_MODIFY;
    sched->camera_count = uint32_t(cameras.size());
    uint64_t sound_camera = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        const bool audio = cameras[i].server == classic_name && cameras[i].slot == 0;
        if (audio) sound_camera = cameras[i].id;
        sched->cameras[i].id = cameras[i].id;
        sched->cameras[i].days = every_day(cameras[i].id, kFps, audio);
    }
    ASSERT_NE(sound_camera, 0u);
    const recserver::Reply scheduled = set(*sched);
    ASSERT_EQ(recserver::status_of(scheduled.body), "success") << scheduled.body;

    // 3. Every camera streams; then a minute of recording (the simulator's
    // pace is a little under the rate asked for).
    const auto least_sent = [&] {
        size_t n = SIZE_MAX;
        for (size_t s = 0; s < 2; ++s)
            for (int slot = 0; slot < 2; ++slot) n = std::min(n, sent_frames(s, slot).size());
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return least_sent() >= 1; }, 30s)) << diagnostics();
    // A loaded machine streams slower: the wait follows the frames.
    ASSERT_TRUE(wait_progress(least_sent, size_t(kFps * 61), kStall)) << diagnostics();

    // 4. The KX-R3 server is deleted: its connections end with it.
    const recserver::Reply deleted = set(*camsvr_document(NVR_ACTION_DELETE, kKxR3Type, kxr3, 2));
    EXPECT_EQ(recserver::status_of(deleted.body), "success") << deleted.body;
    ASSERT_TRUE(engine_);
    EXPECT_EQ(sockets_to(kxr3.address(), kxr3.port(), engine_->pid()), 0);
    EXPECT_GT(sockets_to(classic.address(), classic.port(), engine_->pid()), 0);
    ASSERT_EQ(stop_engine(), 0) << diagnostics();
    EXPECT_EQ(sockets_to(classic.address(), classic.port()), 0);
    EXPECT_EQ(sockets_to(kxr3.address(), kxr3.port()), 0);
    EXPECT_EQ(engine_err_.find("runtime error"), std::string::npos) << engine_err_;
    EXPECT_EQ(engine_err_.find("Sanitizer"), std::string::npos) << engine_err_;

    // 5. Frames: per camera, what the files hold is one unbroken run of what was sent.
    EXPECT_TRUE(recmedia::files_named(videos(), "NVR_STANDBY_.*").empty());
    for (const recserver::CameraId& c : cameras) {
        SCOPED_TRACE(c.server + " camera " + std::to_string(c.slot + 1));
        std::string error;
        const std::vector<std::string> got = recorded_frames(ffprobe_, videos(), c.id, error);
        ASSERT_EQ(error, "");
        // Our own chunk reader finds the same frames as ffprobe.
        const std::vector<std::string> walked = recmedia::recorded_jpegs(videos(), c.id, error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(walked, got);
        const std::vector<std::string> sent = sent_frames(c.server == classic_name ? 0 : 1, c.slot);
        ASSERT_GE(got.size(), size_t(kFps * 60)) << "sent " << sent.size();
        size_t start = 0;
        ASSERT_EQ(recmedia::run_break(got, sent, "recorded frame", 0, &start), "");
        ASSERT_LE(start + got.size(), sent.size());
        std::cout << c.server << " camera " << c.slot + 1 << ": " << got.size() << " frames recorded of "
                  << sent.size() << " sent, from sent frame " << start << "\n";
        // Only what was sent before the schedule reached the camera, or
        // after its server was deleted or the engine stopped, is missing.
        EXPECT_LE(sent.size() - got.size(), size_t(kFps * 5)) << "starting at sent frame " << start;
    }

    // 6. Sound: the clips of the sound camera, in order, are the records' mu-law bytes.
    std::string sound;
    for (const auto& clip :
         recmedia::files_named(videos(), "SOUNDPORT_" + hex_id(sound_camera) + "_.*\\.mov")) {
        std::string error;
        sound += recmedia::clip_mulaw(ffmpeg_, clip, error);
        ASSERT_EQ(error, "");
    }
    std::vector<camsim::FrameRecord> records;
    for (const camsim::FrameRecord& r : classic.observation().frames())
        if (r.kind == camsim::MediaKind::Audio) records.push_back(r);
    ASSERT_FALSE(records.empty());
    // The clip begins at the set's first picture, which may fall inside a
    // record: that record's tail comes first, then whole records.
    const size_t lead = sound.size() % 80;
    const size_t got = sound.size() / 80;
    ASSERT_GE(got, size_t(60 * 100)) << "records sent: " << records.size();
    ASSERT_LE(got, records.size());
    // Missing at most a second: sound from before the first picture, and on the way at the stop.
    EXPECT_LE(records.size() - got, size_t(100));
    std::cout << "sound: " << got << " records and " << lead << " bytes recorded of " << records.size()
              << " records sent\n";
    // A record is its kind, a counter from 0 on its connection, and 80 bytes:
    // each whole record of the clip with its counter put back is one the
    // simulator logged. (Its tone repeats with every record, so the bytes
    // cannot show order; the count above bounds what is missing.)
    std::vector<uint32_t> counters;
    std::map<uint64_t, uint32_t> next;  // per connection
    for (const camsim::FrameRecord& r : records) counters.push_back(next[r.connection]++);
    size_t matched = 0;
    const size_t skip = records.size() - got;  // sent before the clip began
    for (size_t k = 0; k < got; ++k) {
        const uint32_t c = counters[skip + k];
        std::string rec("\x02\x00", 2);
        rec += char(c >> 24), rec += char(c >> 16), rec += char(c >> 8), rec += char(c);
        rec += sound.substr(lead + k * 80, 80);
        if (sha256(rec) == records[skip + k].sha256) ++matched;
    }
    if (lead != 0) {
        EXPECT_EQ(sound.substr(0, lead), sound.substr(80, lead)) << "the first record's tail";
    }
    EXPECT_EQ(matched, got);
}

TEST_F(CameraServerE2E, AStoppedServerReadsDisconnectedAndRefusesTriggersUntilItIsBack) {
    camsim::ServerProfile p;
    p.family = camsim::Family::Classic;
    p.address = "127.0.0.35";
    start({p});
    if (HasFatalFailure() || IsSkipped()) return;
    camsim::CameraServer& cam = sim_.server(0);
    const uint64_t id = add_one_camera(0, kClassicType, 5.0, 1);
    ASSERT_NE(id, 0u);
    const auto status = [&](const char* name) {
        return state_of(id).find(std::string("<STATUS>") + name + "</STATUS>") != std::string::npos;
    };
    // Recording, with the writer's measured rate.
    ASSERT_TRUE(wait_until([&] { return status("recording") && state_of(id).find("<RECRATE>0.000") ==
                                                                    std::string::npos; },
                           30s))
        << state_of(id) << diagnostics();
    const std::string trigger = "<?xml version=\"1.0\"?>\r\n<DAZ type=\"trigger\">\r\n<TRIGGER id=\"" +
                                hex_id(id) + "\"><TIME>5</TIME></TRIGGER>\r\n</DAZ>\r\n";
    EXPECT_EQ(recserver::status_of(post("/pelorin-nvr/re_trigger.fcgi", trigger).body), "success");

    // The server goes away: refused connections (10061).
    cam.suspendListener();
    cam.dropConnections();
    ASSERT_TRUE(wait_until([&] { return status("disconnected"); }, 20s)) << state_of(id) << diagnostics();
    EXPECT_NE(state_of(id).find("<ERRORCODE>10061</ERRORCODE>"), std::string::npos) << state_of(id);
    EXPECT_EQ(recserver::status_of(post("/pelorin-nvr/re_trigger.fcgi", trigger).body), "err_camera_commerror");

    // Back after the engine's 15 s pause: recording again, triggers taken.
    std::string error;
    ASSERT_TRUE(cam.resumeListener(error)) << error;
    ASSERT_TRUE(wait_until([&] { return status("recording"); }, 60s)) << state_of(id) << diagnostics();
    EXPECT_EQ(recserver::status_of(post("/pelorin-nvr/re_trigger.fcgi", trigger).body), "success");
}

TEST_F(CameraServerE2E, ANewPictureSizeThroughReSetRestartsTheStreamAndRecordingGoesOn) {
    camsim::ServerProfile p;
    p.family = camsim::Family::Classic;
    p.address = "127.0.0.36";
    p.imageSizes = {{160, 120}, {320, 240}, {640, 480}};  // size codes 0, 1, 2
    start({p});
    if (HasFatalFailure() || IsSkipped()) return;
    camsim::CameraServer& cam = sim_.server(0);
    const uint64_t id = add_one_camera(0, kClassicType, kFps, 2);
    ASSERT_NE(id, 0u);
    const auto streams = [&](const std::string& size) {
        size_t n = 0;
        for (const auto& r : cam.observation().requests())
            n += r.target.find("GetOneShot") != std::string::npos &&
                 r.target.find("image_size=" + size) != std::string::npos;
        return n;
    };
    const auto sent = [&] { return recmedia::sent_jpegs(cam.observation().frames(), 1).size(); };
    ASSERT_TRUE(wait_until([&] { return streams("640x480") >= 1 && sent() >= 30; }, 30s)) << diagnostics();
    const size_t large_streams = streams("640x480");

    // The schedule asks for the small picture: a new stream request names it.
    ASSERT_EQ(set_schedule(id, kFps, 0), "success");
    ASSERT_TRUE(wait_until([&] { return streams("160x120") >= 1; }, 30s)) << diagnostics();
    const size_t at_change = sent();
    ASSERT_TRUE(wait_until([&] { return sent() >= at_change + 30; }, 30s)) << diagnostics();
    ASSERT_EQ(stop_engine(), 0) << diagnostics();
    EXPECT_EQ(streams("640x480"), large_streams) << "the large stream was asked for again";

    // Every frame sent from the first one recorded on, across the restart, is
    // in the files in order (the frames sent while the stream was being set
    // up again included: none is lost).
    // Read by walking the AVI chunks: the set's header names its largest
    // picture, and ffmpeg takes a first picture under 3/4 of that height for
    // one field of an interlaced frame (ffprobe's probe then reports an error).
    std::string error;
    const std::vector<std::string> got = recmedia::recorded_jpegs(videos(), id, error);
    ASSERT_EQ(error, "");
    const std::vector<std::string> all = recmedia::sent_jpegs(cam.observation().frames(), 1);
    size_t start_at = 0;
    ASSERT_EQ(recmedia::run_break(got, all, "recorded frame", 0, &start_at), "");
    // Recorded up to the engine's stop: at most the last frames in flight are missing.
    EXPECT_GE(start_at + got.size() + size_t(kFps * 2), all.size()) << "from sent frame " << start_at;
    EXPECT_LT(start_at, at_change);
}

// One classic server of the simulator with two cameras, added through
// re_set and recording at 10 fps, with recording drives D and E.
class TwoCameraE2E : public recserver::RecordingServerTest {
  protected:
    void SetUp() override {
        camsim::ServerProfile classic;
        classic.family = camsim::Family::Classic;
        classic.address = "127.0.0.33";
        classic.cameras.resize(2);
        classic.multiCamera = true;
        std::string error;
        ASSERT_TRUE(sim_.start({classic}, error)) << error;
        drive_letters_ = "DE";
        start_server({"ASAN_OPTIONS=detect_leaks=0"});
        if (HasFatalFailure() || IsSkipped()) return;
        const recserver::Reply added = set(*camsvr_document(NVR_ACTION_ADD, kClassicType, server(), 2));
        ASSERT_EQ(added.status, 200);
        cameras_ = recserver::cameras_in(added.body);
        ASSERT_EQ(cameras_.size(), 2u) << added.body;
        NvrDocumentPtr sched(nvrxml_alloc_document());
        sched->type = NVR_DOC_SCHEDULE;
        sched->action = NVR_ACTION_MODIFY;
        sched->camera_count = 2;
        for (size_t i = 0; i < 2; ++i) {
            sched->cameras[i].id = cameras_[i].id;
            sched->cameras[i].days = every_day(cameras_[i].id, kFps, false);
        }
        ASSERT_EQ(recserver::status_of(set(*sched).body), "success");
    }
    void TearDown() override {
        recserver::RecordingServerTest::TearDown();
        sim_.stop();
    }
    camsim::CameraServer& server() { return sim_.server(0); }
    // The JPEG frames the server sent for a camera slot, in order.
    std::vector<camsim::FrameRecord> sent(int slot) {
        std::vector<camsim::FrameRecord> out;
        for (const camsim::FrameRecord& r : server().observation().frames())
            if (r.kind == camsim::MediaKind::Jpeg && r.camera == slot + 1) out.push_back(r);
        return out;
    }
    static std::vector<std::string> hashes(const std::vector<camsim::FrameRecord>& records) {
        std::vector<std::string> out;
        for (const camsim::FrameRecord& r : records) out.push_back(r.sha256);
        return out;
    }
    // Waits until each camera has sent `more` frames beyond what it had sent now.
    bool both_send(size_t more, std::chrono::seconds bound) {
        const size_t a = sent(0).size() + more, b = sent(1).size() + more;
        return wait_until([&] { return sent(0).size() >= a && sent(1).size() >= b; }, bound);
    }
    std::string diagnostics() {
        std::string out = "engine stderr:\n" + engine_output() + "\nengine log:\n" + engine_log();
        for (int slot = 0; slot < 2; ++slot)
            out += "\nframes sent by camera " + std::to_string(slot + 1) + ": " + std::to_string(sent(slot).size());
        return out;
    }

    camsim::Simulator sim_;
    std::vector<recserver::CameraId> cameras_;
};

// The configuration tool writes conf/re.cfg (with its DRIVE entries) and sets
// the configuration-changed event while both cameras record: the engine
// applies it at once, keeps recording every frame and stops on SIGTERM.
TEST_F(TwoCameraE2E, ConfigurationChangedWhileRecordingIsAppliedWithoutAGap) {
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(both_send(20, 30s)) << diagnostics();
    const std::filesystem::path cfg = root_ / "conf" / "re.cfg";
    std::string text = nvr::e2e::read_text_file(cfg);
    ASSERT_NE(text.find("<DRIVE path=\"D:\\\""), std::string::npos) << text;
    const std::string from = "<LOWDISKNOTIFY>10%</LOWDISKNOTIFY>";
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), "<LOWDISKNOTIFY>25%</LOWDISKNOTIFY>");
    std::ofstream(cfg, std::ios::binary | std::ios::trunc) << text;
    const size_t sent_before[2] = {sent(0).size(), sent(1).size()};
    {
        // The event of this data folder, as the configuration tool opens it.
        ::setenv("DAZ_ROOT", root_.c_str(), 1);
        platform::sync::NamedEvent ev;
        const std::error_code opened =
            platform::sync::NamedEvent::open("Global\\Halvi DAZ Recording Engine Configuration Changed", ev);
        ::unsetenv("DAZ_ROOT");
        ASSERT_FALSE(opened) << opened.message();
        ASSERT_FALSE(ev.set());
    }
    // Applied within seconds, and re_get answers meanwhile.
    EXPECT_TRUE(wait_until(
        [&] {
            const recserver::Reply r = request("/pelorin-nvr/re_get.fcgi?action=redetails");
            return r.status == 200 && r.body.find("<LOWDISKNOTIFY>25%</LOWDISKNOTIFY>") != std::string::npos;
        },
        20s))
        << diagnostics();
    const size_t sent_applied[2] = {sent(0).size(), sent(1).size()};
    ASSERT_TRUE(both_send(30, 30s)) << diagnostics();
    ASSERT_EQ(stop_engine(), 0) << diagnostics();

    // Each camera's files: one unbroken run of what it sent, from before the
    // event to well after it was applied.
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE("camera " + std::to_string(slot + 1));
        std::string error;
        const std::vector<std::string> got = recmedia::recorded_jpegs(videos(), cameras_[slot].id, error);
        ASSERT_EQ(error, "");
        size_t start = 0;
        ASSERT_EQ(recmedia::run_break(got, hashes(sent(slot)), "recorded frame", 0, &start), "");
        EXPECT_LT(start, sent_before[slot]);
        EXPECT_GE(start + got.size(), sent_applied[slot] + 20) << "sent " << sent(slot).size();
    }
}

// re_set modify with another drive: the camera's next set is on that drive,
// continuing what it recorded on the old one without a gap or a repeat, with
// nothing the camera sent on its new connection left out.
TEST_F(TwoCameraE2E, ModifiedDriveTakesTheCamerasNextSet) {
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(both_send(20, 30s)) << diagnostics();
    NvrDocumentPtr modify = camsvr_document(NVR_ACTION_MODIFY, kClassicType, server(), 2);
    platform::text::copy_utf16(modify->camsvrs[0].cameras[1].dir.path, 16, u"E:\\");
    const recserver::Reply moved = set(*modify);
    ASSERT_EQ(recserver::status_of(moved.body), "success") << moved.body << diagnostics();
    ASSERT_TRUE(both_send(30, 30s)) << diagnostics();
    ASSERT_EQ(stop_engine(), 0) << diagnostics();

    const uint64_t id = cameras_[1].id;
    std::string error;
    const std::vector<std::string> on_d = recmedia::recorded_jpegs(videos('D'), id, error);
    ASSERT_EQ(error, "");
    const std::vector<std::string> on_e = recmedia::recorded_jpegs(videos('E'), id, error);
    ASSERT_EQ(error, "");
    const std::vector<camsim::FrameRecord> records = sent(1);
    const std::vector<std::string> all = hashes(records);
    // On a failure: where each recorded frame stands among those sent, with its connection, and
    // the frames sent that neither drive holds.
    const auto placed = [&](const std::vector<std::string>& got) {
        std::string out;
        for (const std::string& h : got) {
            const auto at = std::find(all.begin(), all.end(), h);
            out += at == all.end() ? std::string("?")
                                   : std::to_string(at - all.begin()) + "@" +
                                         std::to_string(records[size_t(at - all.begin())].connection);
            out += " ";
        }
        return out;
    };
    std::set<std::string> held(on_d.begin(), on_d.end());
    held.insert(on_e.begin(), on_e.end());
    std::string missing;
    for (size_t i = 0; i < records.size(); ++i)
        if (held.count(records[i].sha256) == 0)
            missing += std::to_string(i) + "@" + std::to_string(records[i].connection) + " ";
    const std::string where = "sent index@connection on D: " + placed(on_d) + "\non E: " + placed(on_e) +
                              "\non neither: " + missing + "\n" + diagnostics();
    // D and then E hold every frame the engine read of each connection, once and in order: a
    // frame in flight when the camera moved is on one of them, and E takes the connection the
    // modify opened from its first frame.
    ASSERT_FALSE(on_d.empty()) << where;
    ASSERT_FALSE(on_e.empty()) << where;
    EXPECT_EQ(held.size(), on_d.size() + on_e.size()) << "a frame on both drives\n" << where;
    std::vector<std::string> both = on_d;
    both.insert(both.end(), on_e.begin(), on_e.end());
    EXPECT_EQ(connection_run_break(both, records), "") << where;
    // E ends on a connection opened after the one D's last frame came on.
    const auto connection_of = [&](const std::string& h) {
        const auto at = std::find(all.begin(), all.end(), h);
        return at == all.end() ? uint64_t(0) : records[size_t(at - all.begin())].connection;
    };
    EXPECT_GT(connection_of(on_e.back()), connection_of(on_d.back())) << where;
    EXPECT_GE(on_e.size(), 20u);
    // The other camera stayed on D.
    EXPECT_TRUE(recmedia::files_named(videos('E'), ".*" + hex_id(cameras_[0].id) + ".*").empty());
    // E's camera list and the saved configuration name the moved camera.
    EXPECT_NE(nvr::e2e::read_text_file(root_ / "drives" / "E" / "Pelorin-DAZ" / "NVR_CameraList.xml")
                  .find(hex_id(id)),
              std::string::npos);
    const std::string cameras_cfg = nvr::e2e::read_text_file(root_ / "conf" / "cameras.cfg");
    EXPECT_NE(cameras_cfg.find("E:\\"), std::string::npos) << cameras_cfg;
}

}  // namespace
