// End to end through a whole storage server: the simulated camera recorded by
// the real CaptureDaemon, played back by the real RetrievalDaemon behind
// Apache, curl as the client. The frames, sound and events that come back are
// checked against what the simulator sent and the recording engine wrote.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/accessengine/ae_audio.h"
#include "nvr/accessengine/ae_reader.h"
#include "platform/sync/file_lock.h"
#include "platform/sync/object_name.h"
#include "sim/media.h"
#include "sim/observe.h"

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "YYYYMMDD_HHMMSSmmm": a range end with its milliseconds.
std::string range_ms(int64_t ms) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", int(ms % 1000));
    return StorageServer::range_time(ms) + buf;
}

// The frames of camera 1 the simulator sent, in order.
std::vector<camsim::FrameRecord> sent_frames(camsim::CameraServer& cam) {
    std::vector<camsim::FrameRecord> out;
    for (const auto& f : cam.observation().frames())
        if (f.camera == 1 && f.kind == camsim::MediaKind::Jpeg) out.push_back(f);
    return out;
}

// The JPEG as the camera sent it, from the form the data file keeps: a
// 20-byte APP0 ("AVI1") in place of the start-of-image marker, and 0xFF
// padding to a multiple of 16 bytes behind the end-of-image marker. Empty
// when the stored form is not that.
std::string camera_jpeg(const std::string& stored) {
    static const unsigned char kPrefix[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1',
                                              0,    0,    0,    0,    0,    0,    0,   0,   0,   0};
    if (stored.size() < 24 || stored.size() % 16 != 0 || std::memcmp(stored.data(), kPrefix, 20) != 0) return {};
    size_t end = stored.size();
    while (end > 20 && uint8_t(stored[end - 1]) == 0xFF) --end;
    if (end < 22 || uint8_t(stored[end - 2]) != 0xFF || uint8_t(stored[end - 1]) != 0xD9) return {};
    if (stored.size() - end >= 16) return {};  // more padding than a 16-byte multiple needs
    return std::string("\xFF\xD8", 2) + stored.substr(20, end - 20);
}

std::string sha256(const std::string& bytes) {
    return camsim::sha256_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A streamed frame matched to the simulator's frame log.
struct Matched {
    size_t sent = 0;      // index into the sent frames
    int64_t offset = 0;   // recorded time - camera time, ms
};

// Matches every streamed frame to a frame the simulator sent (by its bytes);
// failures are reported and leave the frame out.
std::vector<Matched> match_frames(const std::vector<StreamFrame>& frames,
                                  const std::vector<camsim::FrameRecord>& sent) {
    std::map<std::string, size_t> by_hash;
    for (size_t i = 0; i < sent.size(); ++i) by_hash[sent[i].sha256] = i;
    std::vector<Matched> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string jpeg = camera_jpeg(frames[i].data);
        EXPECT_FALSE(jpeg.empty()) << "frame " << i << " is not in the stored form (" << frames[i].data.size()
                                   << " bytes)";
        const auto it = by_hash.find(sha256(jpeg));
        EXPECT_NE(it, by_hash.end()) << "frame " << i << " was never sent by the camera";
        if (jpeg.empty() || it == by_hash.end()) continue;
        EXPECT_EQ(jpeg.size(), sent[it->second].length);
        out.push_back({it->second, frames[i].time_ms - sent[it->second].cameraTimeMs});
    }
    return out;
}

constexpr const char* kVideoOk = "Reply: 200 OK\r\n";

// The task (stream id) a video or event request got; 0 when it was refused.
uint32_t task_of(const std::string& reply) {
    const size_t at = reply.find("stream-id: ");
    if (reply.rfind(kVideoOk, 0) != 0 || at == std::string::npos) return 0;
    return uint32_t(std::stoul(reply.substr(at + 11)));
}

class StorageServerE2e : public StorageServerFixture {
  protected:
    // Waits until the simulator has sent `count` frames and the recording
    // engine's standby set is on the drive.
    bool record_frames(size_t count, std::chrono::seconds bound = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (sent_frames(server().camera_server()).size() >= count && server().standby_index_exists()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // A setup and its data connection, streamed into `body`; the connection id.
    int connect(BackgroundProcess& data, const fs::path& body) {
        const int id = server().setup();
        EXPECT_GT(id, 0) << server().diagnostics();
        if (id <= 0) return -1;
        EXPECT_TRUE(server().open_data(data, body, id));
        const StreamContents c = server().wait_stream(body, [](const StreamContents& s) { return s.started; }, 30s);
        EXPECT_TRUE(c.started) << "no start packet on the data connection";
        return c.started ? id : -1;
    }
    // With the recording engine stopped: the live task `live_task` (from
    // `from` on) received every frame the recordings hold, in order, and
    // those are the camera's frames without a gap from its first one. What
    // the recordings hold comes from a transfer of the whole range.
    void expect_every_recorded_frame(int id, const fs::path& body, uint32_t live_task, int64_t from) {
        const uint32_t whole_task =
            task_of(video(id, "&client_id=4&transfer=1&time_range=" + range_ms(from) + "_" + range_ms(wall_ms())));
        ASSERT_NE(whole_task, 0u);
        StreamContents c = server().wait_stream(
            body,
            [&](const StreamContents& s) {
                return std::find(s.ended.begin(), s.ended.end(), whole_task) != s.ended.end();
            },
            90s);
        std::vector<StreamFrame> whole;
        for (const StreamFrame& f : c.frames)
            if (f.task == whole_task) whole.push_back(f);
        ASSERT_GT(whole.size(), 30u) << server().diagnostics();
        c = server().wait_stream(
            body,
            [&](const StreamContents& s) {
                size_t n = 0;
                for (const StreamFrame& f : s.frames) n += f.task == live_task;
                return n >= whole.size();
            },
            60s);
        std::vector<StreamFrame> live;
        for (const StreamFrame& f : c.frames)
            if (f.task == live_task) live.push_back(f);
        ASSERT_EQ(live.size(), whole.size()) << server().diagnostics();
        for (size_t i = 0; i < live.size(); ++i) {
            EXPECT_EQ(live[i].time_ms, whole[i].time_ms) << i;
            EXPECT_TRUE(live[i].data == whole[i].data) << i;
        }
        const std::vector<camsim::FrameRecord> sent = sent_frames(server().camera_server());
        const std::vector<Matched> m = match_frames(live, sent);
        ASSERT_EQ(m.size(), live.size());
        ASSERT_FALSE(m.empty());
        for (size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i].sent, m[i - 1].sent + 1) << i;
        EXPECT_EQ(m.front().sent, 0u) << "the first frames of the recording were left out";
    }
    std::string video(int connection, const std::string& extra) {
        return server()
            .control("command=video&connection_id=" + std::to_string(connection) +
                     "&camera_id=" + server().camera_id_text() + "&client_id=3" + extra)
            .body;
    }
};

// Recorded from the simulator at 10 frames a second and played back as a
// transfer: exactly the camera's frames of the range, byte for byte, in
// order, with their times, and the end-of-task packet. Both engines keep to
// the file-access lock the test holds for a while, and wait for it no longer
// than their bound.
TEST_F(StorageServerE2e, RecordedRangeStreamsBackAsTheCameraSentIt) {
    if (!start_server()) return;
    ASSERT_TRUE(record_frames(80)) << server().diagnostics();

    // The recording engine closes its set under the lock at its stop: it
    // waits while the test holds it (less than its 5 s bound).
    platform::sync::NamedLock lock;
    ::setenv("DAZ_ROOT", server().root().c_str(), 1);  // names the engines' run folder
    const std::error_code opened = platform::sync::NamedLock::open(platform::sync::kFileAccessLockName, lock);
    ::unsetenv("DAZ_ROOT");
    ASSERT_FALSE(opened) << opened.message();
    {
        platform::sync::LockGuard held = lock.acquire(5s);
        ASSERT_TRUE(held.owns());
        const auto stopping = std::chrono::steady_clock::now();
        server().signal_recording_engine(SIGTERM);
        std::this_thread::sleep_for(2s);
        held.release();
        EXPECT_EQ(server().wait_recording_engine(60s), 0) << server().diagnostics();
        EXPECT_GE(std::chrono::steady_clock::now() - stopping, 2s);
    }
    const std::string re_log = server().recording_log();
    EXPECT_EQ(re_log.find("File access lock not taken"), std::string::npos) << re_log;
    EXPECT_EQ(server().recording_stderr().find("runtime error"), std::string::npos) << server().recording_stderr();
    EXPECT_EQ(server().recording_stderr().find("AddressSanitizer"), std::string::npos) << server().recording_stderr();

    const std::vector<camsim::FrameRecord> sent = sent_frames(server().camera_server());
    ASSERT_GE(sent.size(), 80u);
    // A range of about 4 s inside the recording, with milliseconds.
    const int64_t from = sent[20].cameraTimeMs + 35, to = from + 4000;

    BackgroundProcess data;
    const fs::path body = server().root() / "transfer.bin";
    const int id = connect(data, body);
    ASSERT_GT(id, 0);
    // The access engine opens the files under the same lock: the first frame
    // waits for the test.
    StreamContents c;
    uint32_t task = 0;
    {
        platform::sync::LockGuard held = lock.acquire(5s);
        ASSERT_TRUE(held.owns());
        const auto asked = std::chrono::steady_clock::now();
        task = task_of(video(id, "&transfer=1&time_range=" + range_ms(from) + "_" + range_ms(to)));
        ASSERT_NE(task, 0u);
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(read_stream(body).frames.empty()) << "a recording was opened without the file-access lock";
        held.release();
        c = server().wait_stream(body, [](const StreamContents& s) { return !s.ended.empty(); }, 60s);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);
    }
    EXPECT_EQ(server().access_log().find("Error aquiring file semaphore"), std::string::npos);
    ASSERT_EQ(c.ended, std::vector<uint32_t>{task}) << server().diagnostics();
    EXPECT_TRUE(c.error.empty()) << c.error;
    ASSERT_GE(c.frames.size(), 35u) << server().diagnostics();

    const std::vector<Matched> m = match_frames(c.frames, sent);
    ASSERT_EQ(m.size(), c.frames.size());
    // In order and without a gap: consecutive frames of the camera.
    for (size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i].sent, m[i - 1].sent + 1) << i;
    // Times: the camera's clock moved by one learnt offset (the delay of the
    // first frame of the set), and within the range.
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].offset, m[0].offset) << i;
        EXPECT_GE(c.frames[i].time_ms, from) << i;
        EXPECT_LE(c.frames[i].time_ms, to) << i;
    }
    EXPECT_GE(m[0].offset, 0);
    EXPECT_LT(m[0].offset, 2000);
    // Nothing of the range left out at either end.
    ASSERT_GT(m.front().sent, 0u);
    EXPECT_LT(sent[m.front().sent - 1].cameraTimeMs + m[0].offset, from);
    ASSERT_LT(m.back().sent + 1, sent.size());
    EXPECT_GT(sent[m.back().sent + 1].cameraTimeMs + m[0].offset, to);

    EXPECT_EQ(server().control("command=shutdown&connection_id=" + std::to_string(id)).body, kVideoOk);
    EXPECT_EQ(data.wait(60s), 0);
    EXPECT_TRUE(read_stream(body).closed);
}


// An open-ended transfer follows the recording as it is written: it starts
// on the standby set once the engine's first flush made it visible, gets new
// frames within the engine's flush interval plus the reader's wake-up
// interval, and loses none across the rename to the final names at the
// engine's stop; a set the restarted engine begins is picked up too. Then
// SIGTERM to both engines with live video and event requests open: both end
// cleanly and the data connection closes.
TEST_F(StorageServerE2e, OpenEndedRequestFollowsTheRecordingAndStopsCleanly) {
    if (!start_server()) return;
    ASSERT_TRUE(record_frames(1)) << server().diagnostics();
    const std::vector<camsim::FrameRecord> first = sent_frames(server().camera_server());
    const int64_t from = first.front().cameraTimeMs - 5000;

    BackgroundProcess data;
    const fs::path body = server().root() / "live.bin";
    const int id = connect(data, body);
    ASSERT_GT(id, 0);
    const uint32_t live_task = task_of(video(id, "&transfer=1&time_range=" + range_ms(from)));
    ASSERT_NE(live_task, 0u);
    // And played in real time from 12 s ago: a viewer watching the recording
    // close to live. (The engine flushes its index at most 7 s of frame time
    // apart, and a waking reader goes on from the play position: a lag below
    // that sees frames only now and then.)
    const uint32_t play_task = task_of(video(id, "&client_id=5&time_range=" + range_ms(wall_ms() - 12000)));
    ASSERT_NE(play_task, 0u);
    // A live event request on the same connection (ended by the stop below).
    const uint32_t event_task = task_of(server()
                                            .control("command=event&connection_id=" + std::to_string(id) +
                                                     "&client_id=9&camera_id=" + server().camera_id_text() +
                                                     "&time_range=" + range_ms(wall_ms()))
                                            .body);
    ASSERT_NE(event_task, 0u);
    const auto newest_of = [](const StreamContents& s, uint32_t task) {
        int64_t newest = -1;
        for (const StreamFrame& f : s.frames)
            if (f.task == task) newest = std::max(newest, f.time_ms);
        return newest;
    };
    StreamContents c = server().wait_stream(
        body, [&](const StreamContents& s) { return newest_of(s, live_task) >= 0 && newest_of(s, play_task) >= 0; },
        30s);
    ASSERT_GE(newest_of(c, live_task), 0) << "the standby set was not played:\n" << server().diagnostics();
    ASSERT_GE(newest_of(c, play_task), 0) << "the standby set was not played:\n" << server().diagnostics();

    // New frames keep coming to both: each wait for a frame at least 1 s newer
    // than the newest one seen is bounded by the engine's flush interval (7 s
    // of frame time) and the reader's wake-up interval.
    for (int round = 0; round < 3; ++round) {
        for (const uint32_t task : {live_task, play_task}) {
            const int64_t newest = newest_of(c, task);
            const auto asked = std::chrono::steady_clock::now();
            c = server().wait_stream(
                body, [&](const StreamContents& s) { return newest_of(s, task) > newest + 1000; }, 40s);
            const auto waited = std::chrono::steady_clock::now() - asked;
            ASSERT_GT(newest_of(c, task), newest + 1000) << task << "\n" << server().diagnostics();
            EXPECT_LE(waited, 7s + AE_READER_WAKE + 4s) << round << " task " << task;
        }
    }
    // Real time never goes back.
    int64_t previous = -1;
    for (const StreamFrame& f : c.frames) {
        if (f.task != play_task) continue;
        EXPECT_GT(f.time_ms, previous);
        previous = f.time_ms;
    }

    // The engine stops: its standby set gets its final names while the task reads it.
    ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();
    // Every frame of the finished set reached the live task.
    ASSERT_NO_FATAL_FAILURE(expect_every_recorded_frame(id, body, live_task, from));
    c = read_stream(body);
    bool standby_left = false;
    for (const auto& e : fs::directory_iterator(server().video_folder()))
        standby_left |= e.path().filename().string().rfind("NVR_STANDBY_", 0) == 0;
    EXPECT_FALSE(standby_left) << server().diagnostics();

    // The engine starts again and records a new set: the task goes on with it.
    const int64_t before_restart = newest_of(c, live_task);
    ASSERT_EQ(server().start_recording_engine(), "");
    c = server().wait_stream(
        body, [&](const StreamContents& s) { return newest_of(s, live_task) > before_restart + 500; }, 40s);
    ASSERT_GT(newest_of(c, live_task), before_restart + 500) << "the new set was not followed:\n"
                                                             << server().diagnostics();
    std::vector<StreamFrame> live;
    for (const StreamFrame& f : c.frames)
        if (f.task == live_task) live.push_back(f);
    const std::vector<Matched> m = match_frames(live, sent_frames(server().camera_server()));
    ASSERT_EQ(m.size(), live.size());
    for (size_t i = 1; i < m.size(); ++i) EXPECT_GT(m[i].sent, m[i - 1].sent) << i;

    // SIGTERM to both engines with the live requests open.
    c = read_stream(body);
    EXPECT_EQ(std::find(c.ended.begin(), c.ended.end(), event_task), c.ended.end()) << "the live event request ended";
    EXPECT_EQ(std::find(c.ended.begin(), c.ended.end(), live_task), c.ended.end()) << "the live video request ended";
    EXPECT_EQ(std::find(c.ended.begin(), c.ended.end(), play_task), c.ended.end()) << "the real-time request ended";
    server().signal_access_engine(SIGTERM);
    server().signal_recording_engine(SIGTERM);
    EXPECT_EQ(server().wait_access_engine(45s), 0) << server().diagnostics();
    EXPECT_EQ(server().wait_recording_engine(60s), 0) << server().diagnostics();
    EXPECT_EQ(data.wait(60s), 0) << "the data connection did not end";
    c = read_stream(body);
    EXPECT_TRUE(c.closed) << "no close packet";
    EXPECT_TRUE(c.error.empty()) << c.error;
    const std::string ae_log = server().access_log();
    EXPECT_NE(ae_log.find("DAZ Access Engine has finished shutting down."), std::string::npos) << ae_log;
    EXPECT_EQ(ae_log.find("Some threads did not terminate"), std::string::npos) << ae_log;
    const std::string re_log = server().recording_log();
    EXPECT_NE(re_log.find("DAZ recording engine stopping"), std::string::npos);
    EXPECT_EQ(re_log.find("did not end within"), std::string::npos) << re_log;
    for (const std::string& err : {server().access_stderr(), server().recording_stderr()}) {
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
        EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    }
}


// The camera's event lines on drive D, in file order (signature removed).
std::vector<std::string> event_file_lines(const fs::path& folder, const std::string& camera) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("NVR_EVENT_" + camera + "_", 0) == 0) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const fs::path& f : files) {
        std::string text = read_file(f);
        if (text.rfind("\xEF\xBF\xBE", 0) == 0) text.erase(0, 3);
        for (size_t at = 0, eol; (eol = text.find("\r\n", at)) != std::string::npos; at = eol + 2)
            lines.push_back(text.substr(at, eol - at));
    }
    return lines;
}

// One record of a recorded-audio body: "T" a time record (seconds, centiseconds),
// "B" a sample block (counter, samples), "E" the end record, "K" a keep-alive.
struct AudioRecord {
    char kind = 0;
    uint32_t seconds = 0, centiseconds = 0, counter = 0;
    std::string samples;
};

// Reads an audio body as the audio control does, independently of the
// engine's writer: the text header block up to its empty line, then records
// framed "<hex size>\r\n" bytes "\r\n", up to the final zero-size chunk.
// Empty with `error` set on a framing fault.
std::vector<AudioRecord> parse_audio(const std::string& body, std::string& error) {
    std::vector<AudioRecord> out;
    const size_t head = body.find("\r\n\r\n");
    if (head == std::string::npos || body.find("Content-type: text/plain\r\n") > head) {
        error = "no text header block";
        return {};
    }
    size_t pos = head + 4;
    bool time_follows = false;
    while (pos < body.size()) {
        const size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos) {
            error = "no size line at " + std::to_string(pos);
            return {};
        }
        const size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (eol + 4 + size > body.size() || body.compare(eol + 2 + size, 2, "\r\n") != 0) {
            error = "framing at " + std::to_string(pos);
            return {};
        }
        const std::string r = body.substr(eol + 2, size);
        pos = eol + 4 + size;
        const auto u8 = [&](size_t i) { return uint32_t(uint8_t(r[i])); };
        AudioRecord a;
        if (size == 0) {
            break;
        } else if (size == 2 && u8(0) == 7 && u8(1) == 2) {
            time_follows = true;
            continue;
        } else if (size == 8 && u8(0) == 6 && time_follows) {
            a.kind = 'T';
            a.centiseconds = u8(2) << 8 | u8(3);
            a.seconds = u8(4) << 24 | u8(5) << 16 | u8(6) << 8 | u8(7);
            time_follows = false;
        } else if (size == 86 && u8(0) == 2) {
            a.kind = 'B';
            a.counter = u8(2) << 24 | u8(3) << 16 | u8(4) << 8 | u8(5);
            a.samples = r.substr(6);
        } else if (size == 1 && u8(0) == 5) {
            a.kind = 'E';
        } else if (size == 1 && u8(0) == 0) {
            a.kind = 'K';
        } else {
            error = "record of kind " + std::to_string(u8(0)) + " and size " + std::to_string(size);
            return {};
        }
        out.push_back(a);
    }
    return out;
}

// Body of a request sent as the audio control sends it (HTTP/1.0: Apache
// passes the engine's own chunk framing through unchanged).
std::string audio_body(StorageServer& s, const std::string& query, std::string* headers = nullptr) {
    const fs::path head = s.root() / "audio-head.txt";
    const ProcessResult p = run_process({s.curl(), "--silent", "--show-error", "--max-time", "60", "--http1.0", "--raw",
                                         "--dump-header", head.string(), "--digest", "--user", kStorageOperator, "-H",
                                         "zd90-client: Viewer", "-H", "zd90-client-version: 2.0", "-H",
                                         "zd90-vap-version: 1.0",
                                         s.apache().url("/pelorin-nvr/control.fcgi?" + query)},
                                        {}, {}, 70s);
    EXPECT_EQ(p.exit_code, 0) << p.err;
    if (headers != nullptr) *headers = read_file(head);
    return p.out;
}

// Sound and events: a camera that records audio and its events. `audioinfo`
// answers its fixed bytes; the recorded audio comes back as the camera's
// mu-law samples, every block timed; an event search returns the lines the
// recording engine wrote, in batches within the size limit; an open-ended
// event request goes live and gets the events raised afterwards.
TEST_F(StorageServerE2e, RecordedSoundAndEventsComeBack) {
    StorageServerOptions o;
    o.profile.audio = true;
    o.audio = true;
    if (!start_server(o)) return;
    const int64_t started = wall_ms();
    const fs::path video = server().video_folder();
    const auto clip_exists = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(video, ec))
            if (e.path().filename().string().rfind("NVR_STANDBY_AUDIO_", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(record_frames(20)) << server().diagnostics();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!clip_exists() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(clip_exists()) << server().diagnostics();

    // audioinfo: the fixed bytes.
    std::string headers;
    EXPECT_EQ(audio_body(server(), "command=audioinfo", &headers),
              std::string(reinterpret_cast<const char*>(kAeAudioInfo), AE_AUDIOINFO_SIZE));
    EXPECT_NE(headers.find("Content-Type: application/x-qva-100"), std::string::npos) << headers;

    // Events the recording engine writes: an operator's trigger (OPER) through
    // re_trigger. A sensor input of the simulated camera (setInput) joins
    // these as a source once the engine records sensor events.
    const auto raise_event = [&](const std::string& description) {
        const std::string trigger = "<?xml version=\"1.0\"?>\r\n<DAZ type=\"trigger\">\r\n<TRIGGER id=\"" +
                                    server().camera_id_text() + "\"><TIME>5</TIME><DESCRIPTION>" + description +
                                    "</DESCRIPTION></TRIGGER>\r\n</DAZ>\r\n";
        const EngineReply r = server().re_request("re_trigger.fcgi", kStorageOperator, &trigger);
        EXPECT_NE(r.body.find("success"), std::string::npos) << r.body;
    };
    const auto has_line = [&](const std::string& text) {
        for (const std::string& l : event_file_lines(server().event_folder(), server().camera_id_text()))
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    for (const char* d : {"first e2e trigger", "second e2e trigger"}) {
        raise_event(d);
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!has_line(d) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(has_line(d)) << server().diagnostics();
    }
    // Some more seconds of sound, then the engine stops and the sets are final.
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();
    const int64_t stopped = wall_ms();
    const std::vector<std::string> written = event_file_lines(server().event_folder(), server().camera_id_text());
    ASSERT_GE(written.size(), 2u);

    // The recorded sound, as a transfer of the whole time.
    const std::string range = range_ms(started - 10000) + "_" + range_ms(stopped + 1000);
    std::string error;
    const std::vector<AudioRecord> records = parse_audio(
        audio_body(server(), "command=audio&camera_id=" + server().camera_id_text() +
                                 "&client_id=5&transfer=1&time_range=" + range),
        error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, 'E');
    size_t blocks = 0;
    uint32_t expect_counter = 0;
    int64_t run_ms = -1, run_end_ms = -1, first_block_ms = -1;
    uint8_t tone[80];
    bool padded_before = false;
    for (const AudioRecord& r : records) {
        // The last block of a reader's buffer is filled up with zero bytes;
        // a stretch of sound goes on only behind a new time record.
        if (padded_before) EXPECT_NE(r.kind, 'B') << "a block behind a zero-padded block " << blocks;
        padded_before = false;
        if (r.kind == 'T') {
            // A new stretch of sound starts where the last one ended or later.
            run_ms = int64_t(r.seconds) * 1000 + r.centiseconds * 10;
            EXPECT_GE(run_ms, run_end_ms) << "the sound went back in time";
            expect_counter = 0;
            if (first_block_ms < 0) first_block_ms = run_ms;
        } else if (r.kind == 'B') {
            ASSERT_GE(run_ms, 0) << "a block before any time record";
            EXPECT_EQ(r.counter, expect_counter++);
            run_end_ms = run_ms + int64_t(r.counter + 1) * 10;
            // The simulator's 1 kHz tone: 8 samples a period, so every 10 ms
            // block holds the same 80 samples; the order shows in the
            // counters and times.
            camsim::mulaw_tone_block(uint64_t(blocks) * 80, 1000.0, tone);
            const std::string whole(reinterpret_cast<const char*>(tone), 80);
            size_t used = r.samples.find_last_not_of('\0') + 1;
            if (r.samples.size() == 80 && used < 80 && used > 0) {
                padded_before = true;
                EXPECT_EQ(r.samples.substr(0, used), whole.substr(0, used)) << blocks;
            } else {
                EXPECT_EQ(r.samples, whole) << blocks;
            }
            ++blocks;
        }
    }
    size_t sent_records = 0;
    for (const auto& f : server().camera_server().observation().frames())
        sent_records += f.kind == camsim::MediaKind::Audio;
    // The camera's sound of the recording's time: at most what it sent, and
    // all but what came before the first set or after the stop.
    EXPECT_LE(blocks, sent_records);
    EXPECT_GE(blocks + 500, sent_records) << "more than 5 s of the camera's sound is missing";
    EXPECT_GE(first_block_ms, started - 2000);
    EXPECT_LE(first_block_ms, started + 10000);

    // The event search over everything: the lines the engine wrote, in order,
    // in batches within 10,240 bytes. Then live from now on.
    BackgroundProcess data;
    const fs::path body = server().root() / "events.bin";
    const int id = connect(data, body);
    ASSERT_GT(id, 0);
    const std::string events = "command=event&connection_id=" + std::to_string(id) +
                               "&client_id=7&camera_id=" + server().camera_id_text() + "&time_range=";
    const uint32_t search = task_of(server().control(events + range).body);
    ASSERT_NE(search, 0u);
    StreamContents c = server().wait_stream(body, [](const StreamContents& s) { return !s.ended.empty(); }, 60s);
    ASSERT_EQ(c.ended, std::vector<uint32_t>{search}) << server().diagnostics();
    EXPECT_EQ(c.events, written);
    EXPECT_LE(c.largest_event_body + 8, 10240u);

    ASSERT_EQ(server().start_recording_engine(), "");
    const uint32_t live_events = task_of(server().control(events + range_ms(wall_ms())).body);
    ASSERT_NE(live_events, 0u);
    std::this_thread::sleep_for(1s);
    raise_event("live e2e trigger");
    c = server().wait_stream(
        body,
        [&](const StreamContents& s) {
            for (size_t i = 0; i < s.events.size(); ++i)
                if (s.event_tasks[i] == live_events && s.events[i].find("live e2e trigger") != std::string::npos)
                    return true;
            return false;
        },
        30s);
    std::vector<std::string> live;
    for (size_t i = 0; i < c.events.size(); ++i)
        if (c.event_tasks[i] == live_events) live.push_back(c.events[i]);
    ASSERT_FALSE(live.empty()) << server().diagnostics();
    EXPECT_NE(live.back().find(":OPER1:"), std::string::npos) << live.back();
    // Every live line is one the engine wrote.
    const std::vector<std::string> now_written = event_file_lines(server().event_folder(), server().camera_id_text());
    for (const std::string& l : live)
        EXPECT_NE(std::find(now_written.begin(), now_written.end(), l), now_written.end()) << l;
    EXPECT_EQ(server().control("command=shutdown&connection_id=" + std::to_string(id)).body, kVideoOk);
    EXPECT_EQ(data.wait(60s), 0);
}

// A set cut by the size limit while an open-ended transfer follows it: the
// full set gets its final names and the next standby set begins; the task
// goes from the one to the other without losing or repeating a frame.
// (The engine takes no limit below 32 MiB: large frames fill it quickly.)
TEST_F(StorageServerE2e, SetCutBySizeIsFollowedWithoutAGap) {
    StorageServerOptions o;
    o.profile.imageSizes = {{2560, 1920}};
    o.profile.cameras[0].quality = 4;
    o.fps = 30;
    o.cut_size = 32ull << 20;
    if (!start_server(o)) return;
    ASSERT_TRUE(record_frames(1)) << server().diagnostics();
    const int64_t from = sent_frames(server().camera_server()).front().cameraTimeMs - 5000;
    BackgroundProcess data;
    const fs::path body = server().root() / "cut.bin";
    const int id = connect(data, body);
    ASSERT_GT(id, 0);
    const uint32_t live_task = task_of(video(id, "&transfer=1&time_range=" + range_ms(from)));
    ASSERT_NE(live_task, 0u);

    // The cut: a final set and a new standby set beside it.
    const auto cut = [&] {
        bool final_set = false, standby = false;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(server().video_folder(), ec)) {
            const std::string n = e.path().filename().string();
            final_set |= n.rfind("NVR_INDEX_", 0) == 0;
            standby |= n.rfind("NVR_STANDBY_INDEX_", 0) == 0;
        }
        return final_set && standby;
    };
    // (About a minute of frames; a loaded machine makes them slower.)
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!cut() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(cut()) << server().diagnostics();
    // The task reaches the new set (its first frame was flushed with it).
    const int64_t cut_at = wall_ms();
    const StreamContents c = server().wait_stream(
        body,
        [&](const StreamContents& s) {
            for (const StreamFrame& f : s.frames)
                if (f.task == live_task && f.time_ms > cut_at) return true;
            return false;
        },
        40s);
    ASSERT_FALSE(c.frames.empty());
    std::string times;
    for (size_t i = c.frames.size() > 20 ? c.frames.size() - 20 : 0; i < c.frames.size(); ++i)
        times += std::to_string(c.frames[i].task) + ":" + std::to_string(c.frames[i].time_ms) + " ";
    ASSERT_GT(c.frames.back().time_ms, cut_at) << "the set after the cut was not followed: " << times << c.error << "\n"
                                               << server().diagnostics();
    ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();
    ASSERT_NO_FATAL_FAILURE(expect_every_recorded_frame(id, body, live_task, from));
    bool cut_event = false;
    for (const std::string& l : event_file_lines(server().event_folder(), server().camera_id_text()))
        cut_event |= l.find(":FILE0:") != std::string::npos;
    EXPECT_TRUE(cut_event) << "the cut wrote no FILE event";
    EXPECT_EQ(server().control("command=shutdown&connection_id=" + std::to_string(id)).body, kVideoOk);
    EXPECT_EQ(data.wait(60s), 0);
}

}  // namespace
