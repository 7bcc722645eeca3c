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
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_client.h"
#include "deploy/testing/data_connection.h"
#include "deploy/testing/recorded_media.h"
#include "deploy/testing/sent_mpeg4.h"
#include "deploy/testing/storage_server.h"
#include "nvr/accessengine/ae_audio.h"
#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_reader.h"
#include "platform/sync/file_lock.h"
#include "platform/sync/object_name.h"
#include "sim/media.h"
#include "sim/observe.h"

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {



// The JPEG frames of camera 1 the simulator sent, in order. (A KX-R6 server's
// video requests name no camera: they are all logged as camera 1's.)
std::vector<camsim::FrameRecord> sent_frames(camsim::CameraServer& cam) {
    std::vector<camsim::FrameRecord> out;
    for (const auto& f : cam.observation().frames())
        if (f.camera == 1 && f.kind == camsim::MediaKind::Jpeg) out.push_back(f);
    return out;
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
        const std::string jpeg = recmedia::unstored_jpeg(frames[i].data);
        EXPECT_FALSE(jpeg.empty()) << "frame " << i << " is not in the stored form (" << frames[i].data.size()
                                   << " bytes)";
        const auto it = by_hash.find(recmedia::sha256(jpeg));
        EXPECT_NE(it, by_hash.end()) << "frame " << i << " was never sent by the camera";
        if (jpeg.empty() || it == by_hash.end()) continue;
        EXPECT_EQ(jpeg.size(), sent[it->second].length);
        out.push_back({it->second, frames[i].time_ms - sent[it->second].cameraTimeMs});
    }
    return out;
}

// How many of the camera's frames lie in [from, to] by their recorded time
// (camera time + `offset`): what a range of that time must bring back. On a
// quiet machine the simulator sends at its frame rate; a loaded one slows it
// down, and the count follows what it really sent.
size_t sent_in_range(const std::vector<camsim::FrameRecord>& sent, int64_t offset, int64_t from, int64_t to) {
    size_t n = 0;
    for (const camsim::FrameRecord& f : sent)
        n += f.cameraTimeMs + offset >= from && f.cameraTimeMs + offset <= to;
    return n;
}

using recmedia::SentPicture;
using recmedia::sent_pictures;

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
        // A set's frames carry the camera's time plus the delay its first
        // frame had (up to seconds on a loaded machine): the newest ones are
        // stamped ahead of the clock, so the range ends well after now.
        const uint32_t whole_task = task_of(video(
            id, "&client_id=4&transfer=1&time_range=" + StorageServer::range_time_ms(from) + "_" + StorageServer::range_time_ms(StorageServer::wall_ms() + 60000)));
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
        // Where the two first differ, with the times around it.
        const auto first_difference = [&] {
            size_t i = 0;
            while (i < live.size() && i < whole.size() && live[i].time_ms == whole[i].time_ms) ++i;
            std::string out = "first difference at " + std::to_string(i) + "\n  live:";
            for (size_t k = i > 3 ? i - 3 : 0; k < std::min(live.size(), i + 4); ++k)
                out += " " + std::to_string(live[k].time_ms);
            out += "\n  whole:";
            for (size_t k = i > 3 ? i - 3 : 0; k < std::min(whole.size(), i + 4); ++k)
                out += " " + std::to_string(whole[k].time_ms);
            return out + "\n";
        };
        ASSERT_EQ(live.size(), whole.size()) << first_difference() << server().diagnostics();
        for (size_t i = 0; i < live.size(); ++i) {
            EXPECT_EQ(live[i].time_ms, whole[i].time_ms) << i;
            EXPECT_TRUE(live[i].data == whole[i].data) << i;
        }
        const std::vector<camsim::FrameRecord> sent = sent_frames(server().camera_server());
        const std::vector<Matched> m = match_frames(live, sent);
        ASSERT_EQ(m.size(), live.size());
        ASSERT_FALSE(m.empty());
        // A gap names the missing camera frames and whether the recording's
        // data files (read here on their own) hold them.
        std::string gaps, error;
        const std::vector<std::string> in_files = recmedia::recorded_jpegs(
            server().video_folder(), std::stoull(server().camera_id_text(), nullptr, 16), error);
        for (size_t i = 1; i < m.size(); ++i) {
            if (m[i].sent == m[i - 1].sent + 1) continue;
            gaps += "\n after " + std::to_string(m[i - 1].sent) + ": " + std::to_string(m[i].sent) +
                    "; in the files:";
            for (size_t k = m[i - 1].sent + 1; k < m[i].sent && k < sent.size(); ++k)
                gaps += std::find(in_files.begin(), in_files.end(), sent[k].sha256) != in_files.end() ? " yes"
                                                                                                      : " no";
        }
        if (!error.empty()) gaps += "\n data files: " + error;
        EXPECT_TRUE(gaps.empty()) << "camera frames missing from the recording" << gaps << "\n"
                                  << server().diagnostics();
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
        task = task_of(video(id, "&transfer=1&time_range=" + StorageServer::range_time_ms(from) + "_" + StorageServer::range_time_ms(to)));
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
    ASSERT_GE(c.frames.size(), 2u) << server().diagnostics();

    const std::vector<Matched> m = match_frames(c.frames, sent);
    ASSERT_EQ(m.size(), c.frames.size());
    // Exactly the camera's frames of the range.
    EXPECT_EQ(c.frames.size(), sent_in_range(sent, m[0].offset, from, to));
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
    const uint32_t live_task = task_of(video(id, "&transfer=1&time_range=" + StorageServer::range_time_ms(from)));
    ASSERT_NE(live_task, 0u);
    // And played in real time from 12 s ago: a viewer watching the recording
    // close to live. (The engine flushes its index at most 7 s of frame time
    // apart, and a waking reader goes on from the play position: a lag below
    // that sees frames only now and then.)
    const uint32_t play_task = task_of(video(id, "&client_id=5&time_range=" + StorageServer::range_time_ms(StorageServer::wall_ms() - 12000)));
    ASSERT_NE(play_task, 0u);
    // A live event request on the same connection (ended by the stop below).
    const uint32_t event_task = task_of(server()
                                            .control("command=event&connection_id=" + std::to_string(id) +
                                                     "&client_id=9&camera_id=" + server().camera_id_text() +
                                                     "&time_range=" + StorageServer::range_time_ms(StorageServer::wall_ms()))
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


using recmedia::event_file_lines;

using aetest::AudioRecord;
using aetest::parse_audio;

// Checks an audio stream's blocks as the simulator's 1 kHz tone (8 samples a
// period, so every 10 ms block holds the same 80 samples; the order shows in
// the counters and times): counters run from 0 behind each time record, time
// never goes back, and the last block of a reader's buffer may be filled up
// with zero bytes, with only a time record or the end behind it. Calls
// `on_block` with each block's time in ms; gives the number of blocks.
size_t check_tone_blocks(const std::vector<AudioRecord>& records,
                         const std::function<void(int64_t)>& on_block = {}) {
    // The tone from sample `first` on, one block long (every 10 ms block of a
    // stretch is the same: 80 samples are whole periods).
    const auto tone_from = [](int64_t first) {
        uint8_t tone[80];
        camsim::mulaw_tone_block(uint64_t(first), 1000.0, tone);
        return std::string(reinterpret_cast<const char*>(tone), 80);
    };
    size_t blocks = 0;
    int64_t phase = 0;
    uint32_t expect_counter = 0;
    int64_t run_ms = -1, run_end_ms = -1;
    bool padded_before = false, stretch_start = false;
    for (const AudioRecord& r : records) {
        if (padded_before) {
            EXPECT_NE(r.kind, 'B') << "a block behind a zero-padded block " << blocks;
        }
        padded_before = false;
        if (r.kind == 'T') {
            // A new stretch of sound starts where the last one ended or later
            // (a time record counts in 10 ms steps, rounded down; a stretch
            // behind a zero-padded block may begin inside that block's 10 ms).
            run_ms = int64_t(r.seconds) * 1000 + r.centiseconds * 10;
            EXPECT_GE(run_ms, run_end_ms / 10 * 10) << "the sound went back in time";
            expect_counter = 0;
            stretch_start = true;
        } else if (r.kind == 'B') {
            EXPECT_GE(run_ms, 0) << "a block before any time record";
            if (run_ms < 0) return blocks;
            EXPECT_EQ(r.counter, expect_counter++);
            const int64_t t = run_ms + int64_t(r.counter) * 10;
            run_end_ms = t + 10;
            const size_t used = r.samples.size() == 80 ? r.samples.find_last_not_of('\0') + 1 : 0;
            if (stretch_start) {
                // The stretch's first samples say where in the tone it begins.
                phase = camsim::mulaw_tone_offset(reinterpret_cast<const uint8_t*>(r.samples.data()),
                                                  std::min<size_t>(used, 8), 1000.0);
                EXPECT_GE(phase, 0) << "block " << blocks << " is not the camera's tone";
                stretch_start = false;
            }
            const std::string whole = tone_from(std::max<int64_t>(phase, 0));
            if (used < 80 && used > 0) {
                padded_before = true;
                run_end_ms = t + int64_t(used) / 8;  // 8 samples a millisecond
                EXPECT_EQ(r.samples.substr(0, used), whole.substr(0, used)) << blocks;
                EXPECT_EQ(r.samples.substr(used), std::string(80 - used, '\0')) << blocks;
            } else {
                EXPECT_EQ(r.samples, whole) << blocks;
            }
            ++blocks;
            if (on_block) on_block(t);
        }
    }
    return blocks;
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

// A recorded-audio stream sent as the audio control sends it, read to its end
// record; then its connection is shut down (answered 200). The engine's body
// up to the end record.
std::string audio_stream(StorageServer& s, const std::string& query) {
    const aetest::AudioStream a = aetest::read_audio_stream(
        {s.curl(), "--silent", "--show-error", "--max-time", "60", "--http1.0", "--raw", "--digest", "--user",
         kStorageOperator, "-H", "zd90-client: Viewer", "-H", "zd90-client-version: 2.0", "-H",
         "zd90-vap-version: 1.0", s.apache().url("/pelorin-nvr/control.fcgi?" + query)},
        s.root() / "audio-stream.txt",
        [&](int id) { return s.control("command=shutdown&connection_id=" + std::to_string(id)).body; });
    EXPECT_EQ(a.shutdown_reply, "Reply: 200 OK\r\n");
    EXPECT_EQ(a.exit_code, 0);
    EXPECT_TRUE(aetest::only_keepalives(a.after_end));
    return a.body;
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
    const int64_t started = StorageServer::wall_ms();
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
    const int64_t stopped = StorageServer::wall_ms();
    const std::vector<std::string> written = event_file_lines(server().event_folder(), server().camera_id_text());
    ASSERT_GE(written.size(), 2u);

    // The recorded set read with audio: ten frame heads (no data) and the
    // camera's sound that spans them, the simulator's tone unbroken.
    {
        std::string index;
        for (const auto& e : fs::directory_iterator(video))
            if (e.path().filename().string().rfind("NVR_INDEX_", 0) == 0) index = e.path().string();
        ASSERT_FALSE(index.empty()) << server().diagnostics();
        AefHandle* h = AEF_open(index);
        ASSERT_NE(h, nullptr);
        (void)AEF_set_position_time(h, 2000);
        std::vector<AefFramePtr> heads;
        EXPECT_EQ(AEF_read(h, 10, heads, true, 100), 10u);
        const AefAudioBlock* sound = AEF_audio(h);
        ASSERT_NE(sound, nullptr);
        ASSERT_EQ(heads.size(), 10u);
        for (const AefFramePtr& f : heads) EXPECT_GT(f->length, 0u);
        const int64_t span = UT_nvrtime_diff(heads.front()->time, heads.back()->time);
        EXPECT_LE(UT_nvrtime_diff(sound->start, heads.front()->time), 10);  // from the first frame, in 10 ms steps
        EXPECT_GE(UT_nvrtime_diff(sound->start, heads.front()->time), 0);
        EXPECT_EQ(sound->samples.size() % 80, 0u);
        EXPECT_GE(int64_t(sound->samples.size()) / 8, span);  // to the end of the last frame
        EXPECT_GE(camsim::mulaw_tone_offset(sound->samples.data(), sound->samples.size(), 1000.0), 0)
            << "the sound read is not the camera's tone";
        AEF_close(h);
    }

    // The recorded sound, as a transfer of the whole time.
    const std::string range = StorageServer::range_time_ms(started - 10000) + "_" + StorageServer::range_time_ms(stopped + 1000);
    std::string error;
    const std::vector<AudioRecord> records =
        parse_audio(audio_stream(server(), "command=audio&camera_id=" + server().camera_id_text() +
                                               "&client_id=5&transfer=1&time_range=" + range),
                    error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, 'E');
    int64_t first_block_ms = -1;
    const size_t blocks = check_tone_blocks(records, [&](int64_t t) {
        if (first_block_ms < 0) first_block_ms = t;
    });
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
    const uint32_t live_events = task_of(server().control(events + StorageServer::range_time_ms(StorageServer::wall_ms())).body);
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

// A KX-R6 server with an MPEG-4 camera and a JPEG camera, recorded by the
// recording engine and played back: the MPEG-4 pictures of a range are the
// ones the simulator sent, in order and without a gap, each run beginning at
// an intra-coded picture with the decoder configuration in front, times
// matching the camera's; ffmpeg decodes the stream as played. At four times
// the speed only the intra-coded pictures come. An open-ended transfer
// follows the recording as it grows and gets every picture. The JPEG
// camera's frames come back as its own. A sensor input switched in the
// simulator reaches an open-ended event request as SENS events.
TEST_F(StorageServerE2e, Mpeg4AndJpegCamerasOfAKxR6ServerStreamBack) {
    const std::string ffmpeg = find_in_path("ffmpeg");
    if (ffmpeg.empty()) {
        if (ci_mode()) FAIL() << "ffmpeg is not installed (CI=true: a missing tool is a failure)";
        GTEST_SKIP() << "ffmpeg is not installed: the simulator makes its MPEG-4 clip with it";
    }
    StorageServerOptions o;
    o.profile.family = camsim::Family::KxR6;
    o.profile.address = "127.0.0.9";
    o.profile.mpeg4 = true;
    o.profile.cameras.resize(2);
    o.profile.cameras[0].mpeg4 = true;
    o.camera_id = 0x7F00000900000001ull;
    o.camera_name = u"Hall";
    o.image_size = 16;  // the MPEG-4 stream
    const uint64_t jpeg_id = 0x7F00000900000002ull;
    o.more_cameras = {{jpeg_id, u"Gate", 1}};
    o.sensor_inputs = 1;
    if (!start_server(o)) return;
    camsim::CameraServer& cam = server().camera_server();
    const auto mpeg4_groups = [&] {
        size_t n = 0;
        for (const auto& f : cam.observation().frames()) n += f.camera == 1 && f.kind == camsim::MediaKind::Mpeg4;
        return n;
    };
    const auto mpeg4_standby = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(server().video_folder(), ec))
            if (e.path().filename().string().rfind("NVR_STANDBY_MPEG4_", 0) == 0) return true;
        return false;
    };
    const auto sim_log = [&] {
        std::map<std::pair<int, int>, size_t> counts;
        for (const auto& f : cam.observation().frames()) ++counts[{f.camera, int(f.kind)}];
        std::string out = "camera server's frame log:\n";
        for (const auto& [k, n] : counts)
            out += "  camera " + std::to_string(k.first) + " kind " + std::to_string(k.second) + ": " +
                   std::to_string(n) + "\n";
        return out;
    };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((mpeg4_groups() < 2 || !mpeg4_standby()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(mpeg4_standby()) << sim_log() << server().diagnostics();

    // An open-ended transfer of the MPEG-4 camera follows the recording from
    // before its start.
    BackgroundProcess data;
    const fs::path body = server().root() / "kxr6.bin";
    const int id = connect(data, body);
    ASSERT_GT(id, 0);
    int64_t first_group = 0;
    for (const auto& f : cam.observation().frames()) {
        if (f.camera == 1 && f.kind == camsim::MediaKind::Mpeg4) {
            first_group = f.cameraTimeMs;
            break;
        }
    }
    const int64_t live_from = first_group - 5000;
    const uint32_t live_task = task_of(video(id, "&client_id=6&transfer=1&time_range=" + StorageServer::range_time_ms(live_from)));
    ASSERT_NE(live_task, 0u);

    deadline = std::chrono::steady_clock::now() + 60s;
    while ((mpeg4_groups() < 8 || sent_frames(cam).size() < 60) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_GE(mpeg4_groups(), 8u) << sim_log() << server().diagnostics();
    ASSERT_GE(sent_frames(cam).size(), 60u) << sim_log() << server().diagnostics();

    // The sensor: an open-ended event request of the JPEG camera goes live and
    // gets the input's SENS events as the recording engine writes them.
    const std::string jpeg_camera = StorageServer::camera_id_text(jpeg_id);
    const uint32_t live_events = task_of(server()
                                             .control("command=event&connection_id=" + std::to_string(id) +
                                                      "&client_id=9&camera_id=" + jpeg_camera +
                                                      "&time_range=" + StorageServer::range_time_ms(StorageServer::wall_ms()))
                                             .body);
    ASSERT_NE(live_events, 0u);
    std::this_thread::sleep_for(1s);
    const auto live_line = [&](const StreamContents& s, const std::string& code) {
        for (size_t i = 0; i < s.events.size(); ++i)
            if (s.event_tasks[i] == live_events && s.events[i].find(":" + jpeg_camera + ":" + code + ":") != std::string::npos)
                return true;
        return false;
    };
    cam.setInput(1, true);
    StreamContents c = server().wait_stream(body, [&](const StreamContents& s) { return live_line(s, "SENS1"); }, 30s);
    ASSERT_TRUE(live_line(c, "SENS1")) << server().diagnostics();
    cam.setInput(1, false);
    c = server().wait_stream(body, [&](const StreamContents& s) { return live_line(s, "SENS0"); }, 30s);
    ASSERT_TRUE(live_line(c, "SENS0")) << server().diagnostics();
    const std::vector<std::string> written = event_file_lines(server().event_folder(), jpeg_camera);
    for (size_t i = 0; i < c.events.size(); ++i) {
        if (c.event_tasks[i] != live_events) continue;
        EXPECT_NE(std::find(written.begin(), written.end(), c.events[i]), written.end()) << c.events[i];
    }

    // The live transfer gets pictures recorded from now on (within the
    // engine's flush interval and the reader's wake-up interval).
    const int64_t mark = StorageServer::wall_ms();
    const auto newest_of = [](const StreamContents& s, uint32_t task) {
        int64_t newest = -1;
        for (const StreamFrame& f : s.frames)
            if (f.task == task) newest = std::max(newest, f.time_ms);
        return newest;
    };
    c = server().wait_stream(body, [&](const StreamContents& s) { return newest_of(s, live_task) > mark; }, 40s);
    ASSERT_GT(newest_of(c, live_task), mark) << "the open MPEG-4 transfer does not follow the recording\n"
                                             << server().diagnostics();

    ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();

    // What the simulator sent on its MPEG-4 stream, picture by picture.
    std::string error, config;
    const std::shared_ptr<const camsim::Mpeg4Clip> clip =
        camsim::Mpeg4Clip::make(o.profile.imageSizes[1].width, o.profile.imageSizes[1].height, o.profile.mpeg4Fps, 3,
                                error);
    ASSERT_NE(clip, nullptr) << error;
    const std::vector<SentPicture> sent = sent_pictures(cam, 1, *clip, config, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(config.empty()) << "no decoder configuration in the simulator's movie box";
    ASSERT_GE(sent.size(), 60u);

    // A range of about 3 s inside the recording, starting inside a group.
    const int64_t from = sent[25].camera_ms + 35, to = from + 3000;
    const uint32_t task = task_of(server()
                                      .control("command=video&connection_id=" + std::to_string(id) +
                                               "&camera_id=" + server().camera_id_text() +
                                               "&client_id=3&transfer=1&time_range=" + StorageServer::range_time_ms(from) + "_" +
                                               StorageServer::range_time_ms(to))
                                      .body);
    ASSERT_NE(task, 0u);
    c = server().wait_stream(
        body, [&](const StreamContents& s) { return std::find(s.ended.begin(), s.ended.end(), task) != s.ended.end(); },
        60s);
    ASSERT_NE(std::find(c.ended.begin(), c.ended.end(), task), c.ended.end()) << server().diagnostics();
    std::vector<StreamFrame> frames;
    for (const StreamFrame& f : c.frames)
        if (f.task == task) frames.push_back(f);
    // (How many depends on how fast the simulator could send: the checks
    // below hold the run to exactly the range's pictures.)
    ASSERT_GE(frames.size(), 2u) << server().diagnostics();

    // Each streamed picture is a sent one, the first of a run with the
    // decoder configuration in front; `offsets` are recorded time - camera time.
    std::string stream;  // the elementary stream as played, for ffmpeg
    size_t at = sent.size(), first = 0;
    std::vector<int64_t> offsets;
    std::map<uint64_t, int64_t> offset_of;  // stream connection -> its first picture's offset
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string bytes = frames[i].data;
        stream += bytes;
        const bool configured = bytes.compare(0, config.size(), config) == 0;
        if (configured) bytes.erase(0, config.size());
        if (i == 0) {
            EXPECT_TRUE(configured) << "the run does not begin with the decoder configuration";
            // The sent picture of these bytes nearest in time (the clip repeats).
            int64_t best = INT64_MAX;
            for (size_t k = 0; k < sent.size(); ++k) {
                const int64_t d = std::llabs(frames[0].time_ms - sent[k].camera_ms);
                if (sent[k].bytes == bytes && d < best) best = d, at = k;
            }
            ASSERT_LT(at, sent.size()) << "the first picture was never sent";
            EXPECT_TRUE(sent[at].key) << "the run does not begin at an intra-coded picture";
            first = at;
        } else {
            ++at;
            ASSERT_LT(at, sent.size()) << i;
            ASSERT_TRUE(bytes == sent[at].bytes) << "picture " << i << " is not the next one sent";
            EXPECT_TRUE(!configured || sent[at].key) << i;
        }
        offsets.push_back(frames[i].time_ms - sent[at].camera_ms);
        offset_of.emplace(sent[at].connection, offsets.back());
    }
    // Times: the recording engine's clock of the stream starts when the movie
    // box arrives and runs on by the pictures' durations, as the stream's own
    // clock does: one offset for all the pictures of a stream connection (a
    // loaded machine may make the recording engine connect again).
    std::string offset_text;
    for (const int64_t d : offsets) offset_text += std::to_string(d) + " ";
    for (const auto& [connection, offset] : offset_of) EXPECT_LT(std::llabs(offset), 1000) << offset_text;
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(offsets[i], offset_of[sent[first + i].connection]) << i << ": " << offset_text;
        EXPECT_GT(frames[i].time_ms, frames[i - 1].time_ms) << i;
    }
    // The range: from its first intra-coded picture (the ones before it
    // cannot be decoded alone) to its end, nothing left out.
    EXPECT_GE(frames.front().time_ms, from);
    EXPECT_LE(frames.back().time_ms, to);
    for (size_t k = first; k-- > 0 && sent[k].camera_ms + offsets[0] >= from;)
        EXPECT_FALSE(sent[k].key) << "the run left out the intra-coded picture " << k << " of the range";
    ASSERT_LT(at + 1, sent.size());
    EXPECT_GT(sent[at + 1].camera_ms + offsets.back(), to) << "the end of the range was left out";

    // ffmpeg decodes the stream as played, picture for picture, without a complaint.
    const fs::path m4v = server().root() / "played.m4v";
    std::ofstream(m4v, std::ios::binary) << stream;
    const ProcessResult decoded = run_process(
        {ffmpeg, "-hide_banner", "-nostdin", "-v", "error", "-f", "m4v", "-i", m4v.string(), "-f", "framecrc", "-"}, {},
        {}, 60s);
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_TRUE(decoded.err.empty()) << decoded.err;
    size_t decoded_frames = 0;
    for (size_t p = 0; (p = decoded.out.find("\n0,", p)) != std::string::npos; ++p) ++decoded_frames;
    EXPECT_EQ(decoded_frames, frames.size()) << decoded.out;

    // Played four times as fast: the intra-coded pictures of the range alone,
    // one after another, the run beginning with the decoder configuration.
    const uint32_t fast_task = task_of(video(id, "&client_id=8&play_rate=400&time_range=" + StorageServer::range_time_ms(from) + "_" +
                                                     StorageServer::range_time_ms(to)));
    ASSERT_NE(fast_task, 0u);
    std::vector<size_t> keys;  // the sent intra-coded pictures of the range
    for (size_t k = first; k < sent.size() && sent[k].camera_ms + offsets[0] <= to; ++k)
        if (sent[k].key) keys.push_back(k);
    ASSERT_GE(keys.size(), 2u);
    // (A real-time task waits at its end for more: it is not ended. It has
    // played all when its position marker comes after its last frame:
    // nothing is queued any more.)
    const auto played = [&](const StreamContents& s) {
        size_t n = 0, last = 0;
        for (size_t i = 0; i < s.frames.size(); ++i)
            if (s.frames[i].task == fast_task) ++n, last = i;
        if (n < keys.size()) return false;
        for (const auto& [task, before] : s.markers)
            if (task == fast_task && before > last) return true;
        return false;
    };
    c = server().wait_stream(body, played, 30s);
    EXPECT_TRUE(played(c)) << "no marker after the last picture";
    std::vector<StreamFrame> fast;
    for (const StreamFrame& f : c.frames) {
        if (f.task == fast_task) fast.push_back(f);
    }
    ASSERT_GE(fast.size(), 1u) << server().diagnostics();
    EXPECT_EQ(fast[0].data.compare(0, config.size(), config), 0) << "the run does not begin with the configuration";
    ASSERT_EQ(fast.size(), keys.size());
    for (size_t i = 0; i < fast.size(); ++i) {
        std::string bytes = fast[i].data;
        if (bytes.compare(0, config.size(), config) == 0) bytes.erase(0, config.size());
        EXPECT_TRUE(bytes == sent[keys[i]].bytes) << "picture " << i << " is not the range's next intra-coded one";
        ASSERT_EQ(offset_of.count(sent[keys[i]].connection), 1u) << i;
        EXPECT_EQ(fast[i].time_ms - sent[keys[i]].camera_ms, offset_of[sent[keys[i]].connection]) << i;
    }

    // The open transfer got every picture of the recording, as a transfer of
    // the whole time after the stop gets them (each without the decoder
    // configuration a run begins with), and the recording begins with the
    // first picture of the camera's movie box.
    const auto without_config = [&](std::string bytes) {
        if (bytes.compare(0, config.size(), config) == 0) bytes.erase(0, config.size());
        return bytes;
    };
    // (A group's pictures are sent together and stamped ahead of the clock
    // by their durations: the range ends well after the last one.)
    const uint32_t whole_task = task_of(video(id, "&client_id=7&transfer=1&time_range=" + StorageServer::range_time_ms(live_from) + "_" +
                                                      StorageServer::range_time_ms(StorageServer::wall_ms() + 10000)));
    ASSERT_NE(whole_task, 0u);
    c = server().wait_stream(
        body,
        [&](const StreamContents& s) { return std::find(s.ended.begin(), s.ended.end(), whole_task) != s.ended.end(); },
        60s);
    std::vector<StreamFrame> whole, live;
    for (const StreamFrame& f : c.frames) {
        if (f.task == whole_task) whole.push_back(f);
    }
    ASSERT_GT(whole.size(), 60u) << server().diagnostics();
    c = server().wait_stream(
        body,
        [&](const StreamContents& s) {
            size_t n = 0;
            for (const StreamFrame& f : s.frames) n += f.task == live_task;
            return n >= whole.size();
        },
        60s);
    for (const StreamFrame& f : c.frames) {
        if (f.task == live_task) live.push_back(f);
    }
    const auto times_of = [](const std::vector<StreamFrame>& v) {
        std::string out;
        for (const StreamFrame& f : v) out += std::to_string(f.time_ms) + " ";
        return out;
    };
    ASSERT_EQ(live.size(), whole.size()) << "live: " << times_of(live) << "\nwhole: " << times_of(whole);
    for (size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(live[i].time_ms, whole[i].time_ms) << i;
        EXPECT_TRUE(without_config(live[i].data) == without_config(whole[i].data)) << i;
    }
    EXPECT_TRUE(without_config(whole[0].data) == sent[0].bytes) << "the recording does not begin with the first picture";

    // The JPEG camera's frames of the same time come back as the camera sent them.
    const std::vector<camsim::FrameRecord> jpegs = sent_frames(cam);
    const uint32_t jpeg_task = task_of(server()
                                           .control("command=video&connection_id=" + std::to_string(id) +
                                                    "&camera_id=" + jpeg_camera +
                                                    "&client_id=4&transfer=1&time_range=" + StorageServer::range_time_ms(from) + "_" +
                                                    StorageServer::range_time_ms(to))
                                           .body);
    ASSERT_NE(jpeg_task, 0u);
    c = server().wait_stream(
        body,
        [&](const StreamContents& s) { return std::find(s.ended.begin(), s.ended.end(), jpeg_task) != s.ended.end(); },
        60s);
    ASSERT_NE(std::find(c.ended.begin(), c.ended.end(), jpeg_task), c.ended.end()) << server().diagnostics();
    std::vector<StreamFrame> jpeg_frames;
    for (const StreamFrame& f : c.frames)
        if (f.task == jpeg_task) jpeg_frames.push_back(f);
    ASSERT_GE(jpeg_frames.size(), 2u) << server().diagnostics();
    const std::vector<Matched> m = match_frames(jpeg_frames, jpegs);
    ASSERT_EQ(m.size(), jpeg_frames.size());
    for (size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i].sent, m[i - 1].sent + 1) << i;
    EXPECT_EQ(jpeg_frames.size(), sent_in_range(jpegs, m[0].offset, from, to));

    EXPECT_EQ(server().control("command=shutdown&connection_id=" + std::to_string(id)).body, kVideoOk);
    EXPECT_EQ(data.wait(60s), 0);
    for (const std::string& err : {server().access_stderr(), server().recording_stderr()}) {
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
        EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    }
}

// Three cameras of one classic server, all recorded all day: every camera streams its own
// pictures (the simulator logs frames of cameras 1, 2 and 3), and each camera's recording is an
// unbroken run of the frames the simulator sent for that camera, byte for byte.
TEST_F(StorageServerE2e, EveryCameraOfAClassicServerRecordsItsOwnFrames) {
    StorageServerOptions o;
    o.profile.cameras.resize(3);
    const uint64_t ids[3] = {o.camera_id, 0x7F00000700000002ull, 0x7F00000700000003ull};
    o.more_cameras = {{ids[1], u"Yard", 0}, {ids[2], u"Dock", 0}};
    if (!start_server(o)) return;
    camsim::CameraServer& cam = server().camera_server();
    const auto sent = [&](int camera) { return recmedia::sent_jpegs(cam.observation().frames(), camera); };
    const auto counts = [&] {
        std::string out = "frames sent:";
        for (int n = 1; n <= 3; ++n) out += " camera " + std::to_string(n) + " " + std::to_string(sent(n).size());
        return out + "\n";
    };
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    const auto each_sent = [&](size_t n) { return sent(1).size() >= n && sent(2).size() >= n && sent(3).size() >= n; };
    while (!each_sent(40) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(each_sent(40)) << counts() << server().diagnostics();
    ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("camera " + std::to_string(n + 1));
        std::string error;
        const std::vector<std::string> got = recmedia::recorded_jpegs(server().video_folder(), ids[n], error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(recmedia::run_break(got, sent(n + 1), "recorded frame"), "") << counts();
        EXPECT_GE(got.size(), 20u) << counts();
    }
}

// Real-time audio without an end, through the whole server while the camera's
// sound is being recorded: the request started on what is recorded so far
// keeps receiving the sound recorded after it began, as the clip grows; the
// samples are the simulator's tone, the counters run in order from each time
// record, and time never goes back.
TEST_F(StorageServerE2e, OpenEndedAudioFollowsTheGrowingRecording) {
    StorageServerOptions o;
    o.profile.audio = true;
    o.audio = true;
    if (!start_server(o)) return;
    const fs::path video = server().video_folder();
    const auto clip_exists = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(video, ec))
            if (e.path().filename().string().rfind("NVR_STANDBY_AUDIO_", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(record_frames(10)) << server().diagnostics();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!clip_exists() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(clip_exists()) << server().diagnostics();

    // As the audio control asks (HTTP/1.0), from 3 s ago and without an end.
    const int64_t asked = StorageServer::wall_ms();
    const fs::path body = server().root() / "live-audio.bin";
    BackgroundProcess curl;
    ASSERT_TRUE(curl.start({server().curl(), "--silent", "--show-error", "--no-buffer", "--max-time", "120",
                            "--http1.0", "--raw", "--digest", "--user", kStorageOperator, "-H",
                            "zd90-client: Viewer", "-H", "zd90-client-version: 2.0", "-H", "zd90-vap-version: 1.0",
                            server().apache().url("/pelorin-nvr/control.fcgi?command=audio&camera_id=" +
                                                  server().camera_id_text() +
                                                  "&client_id=5&time_range=" + StorageServer::range_time_ms(asked - 3000))},
                           environment_with({}), body));
    // Sound from 8 s after the request began: recorded well after it started
    // (the recording engine writes its clip a block of sound at a time).
    std::vector<AudioRecord> records;
    std::string error;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        error.clear();
        records = parse_audio(read_file(body), error, true);
        if (aetest::newest_block(records) >= asked + 8000) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(aetest::newest_block(records), asked + 8000)
        << "the open request got no sound recorded after it began (" << error << ")\n" << server().diagnostics();
    ASSERT_TRUE(error.empty()) << error;
    curl.stop(5s);

    for (const AudioRecord& r : records) ASSERT_NE(r.kind, 'E') << "the open-ended request ended";
    size_t after_start = 0;
    const size_t blocks = check_tone_blocks(records, [&](int64_t t) { after_start += t >= asked; });
    // Real time follows the recording closely: most of the sound after the
    // request began arrived (some due blocks may be dropped on a busy machine).
    EXPECT_GE(after_start, 400u) << blocks;
    EXPECT_GT(blocks, after_start) << "the sound recorded before the request was not played";
}

// The access engine lost under an open data connection. When it can no
// longer be reached while its stream goes on (its socket gone), Apache keeps
// the client's data request open, but the client's next keep-alive is refused
// (503): the client takes that as the lost connection and gives the data
// request up itself. When it dies (SIGKILL), the client learns it as soon as
// Apache ends the data request or a keep-alive is refused, whichever comes
// first. Either way within a keep-alive interval and a refused request, and
// no close packet: nobody sent one.
TEST_F(StorageServerE2e, AFailedKeepaliveIsALostConnection) {
    StorageServerOptions o;
    o.start_recording_engine = false;
    if (!start_server(o)) return;
    struct Case {
        const char* what;
        bool kill;  // SIGKILL the engine, else take its socket away
    };
    for (const Case& k : {Case{"unreachable", false}, Case{"killed", true}}) {
        SCOPED_TRACE(k.what);
        const int id = server().setup();
        ASSERT_GT(id, 0) << server().diagnostics();
        DataConnection data(server(), 1s);
        const fs::path body = server().root() / (std::string("lost-") + k.what + ".bin");
        ASSERT_TRUE(data.open(body, id));
        ASSERT_TRUE(server()
                        .wait_stream(
                            body, [](const StreamContents& s) { return s.started; }, 30s)
                        .started);
        // Keep-alives are answered while the engine is there.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (data.keepalives_answered() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_GE(data.keepalives_answered(), 2) << data.last_status();

        const fs::path socket = server().root() / "run" / "fcgi" / "ae.sock";
        const fs::path away = server().root() / "run" / "fcgi" / "ae.sock.away";
        if (k.kill) {
            server().signal_access_engine(SIGKILL);
            EXPECT_EQ(server().wait_access_engine(30s), -1);
        } else {
            ASSERT_TRUE(fs::exists(socket)) << server().diagnostics();
            fs::rename(socket, away);
        }
        const auto lost = std::chrono::steady_clock::now();
        const bool by_keepalive = data.wait_lost(30s);
        const auto took = std::chrono::steady_clock::now() - lost;
        ASSERT_TRUE(by_keepalive || k.kill)
            << "the data request ended by itself (curl " << data.wait(0ms) << ")\n"
            << server().diagnostics();
        EXPECT_NE(data.wait(0ms), -2) << "the data request is still open";
        if (by_keepalive) {
            EXPECT_EQ(data.last_status(), 503);
        }
        EXPECT_FALSE(read_stream(body).closed);
        // Sooner than Apache would give up on an engine that does not answer.
        EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        if (!k.kill) fs::rename(away, socket);
    }
}

// A set cut by the size limit while an open-ended transfer follows it: the
// full set gets its final names and the next standby set begins; the task
// goes from the one to the other without losing or repeating a frame.
// (The engine takes no limit below 32 MiB: large frames fill it quickly. Noisy
// VGA pictures at the highest quality are about 90 KB, and the simulator
// encodes a few of them once and sends them in turn, each with its own time
// and so its own bytes: 30 of them a second even on a loaded machine, where
// pictures encoded one by one come a few a second. The cut comes after some
// 360 frames, seconds after the transfer began to follow the recording.)
TEST_F(StorageServerE2e, SetCutBySizeIsFollowedWithoutAGap) {
    StorageServerOptions o;
    o.profile.imageSizes = {{640, 480}};
    o.profile.cameras[0].quality = 4;
    o.profile.cameras[0].jpegForm.noise = 16;
    o.fps = 30;
    o.cut_size = 32ull << 20;
    if (!start_server(o)) return;
    ASSERT_TRUE(record_frames(1)) << server().diagnostics();
    const int64_t from = sent_frames(server().camera_server()).front().cameraTimeMs - 5000;
    BackgroundProcess data;
    const fs::path body = server().root() / "cut.bin";
    const int id = connect(data, body);
    ASSERT_GT(id, 0);
    const uint32_t live_task = task_of(video(id, "&transfer=1&time_range=" + StorageServer::range_time_ms(from)));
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
    // About a dozen seconds of frames, longer on a loaded machine:
    // the wait follows the recording's progress (its data file grows) and
    // gives up when it stalls.
    const auto data_size = [&] {
        uintmax_t size = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(server().video_folder(), ec))
            if (e.path().filename().string().rfind("NVR_STANDBY_MEDIA_", 0) == 0) size += e.file_size(ec);
        return size;
    };
    uintmax_t last_size = 0;
    auto last_growth = std::chrono::steady_clock::now();
    const auto deadline = last_growth + 900s;
    while (!cut() && std::chrono::steady_clock::now() - last_growth < 30s &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        if (const uintmax_t size = data_size(); size > last_size) {
            last_size = size;
            last_growth = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(cut()) << "recording stalled at " << last_size << " bytes\n" << server().diagnostics();
    // The task reaches the new set (its first frame was flushed with it).
    const int64_t cut_at = StorageServer::wall_ms();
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

// Events are served as soon as the recording engine has written them: the
// recording's start on a fresh drive (its event folder and file made after
// the access engine started), then each switch of a sensor input at the
// simulated camera, asked for with a range from the switch to now and with
// one over the whole recording. Sensor events carry the priority of the
// sensor's schedule block (the general configuration names none here).
TEST_F(StorageServerE2e, EventsAreServedAsSoonAsTheEngineWritesThem) {
    StorageServerOptions o;
    o.sensor_inputs = 1;
    const int64_t begun = StorageServer::wall_ms();
    if (!start_server(o)) return;
    BackgroundProcess data;
    const fs::path body = server().root() / "sensor-events.bin";
    const int id = connect(data, body);
    ASSERT_GT(id, 0);
    const std::string camera = server().camera_id_text();
    uint32_t client = 10;
    const auto served = [&](int64_t from, int64_t to) {
        const uint32_t task = task_of(server()
                                          .control("command=event&connection_id=" + std::to_string(id) +
                                                   "&client_id=" + std::to_string(++client) + "&camera_id=" +
                                                   camera + "&time_range=" + StorageServer::range_time_ms(from) +
                                                   "_" + StorageServer::range_time_ms(to))
                                          .body);
        EXPECT_NE(task, 0u);
        const StreamContents c = server().wait_stream(
            body, [&](const StreamContents& s) { return std::find(s.ended.begin(), s.ended.end(), task) != s.ended.end(); },
            60s);
        EXPECT_NE(std::find(c.ended.begin(), c.ended.end(), task), c.ended.end()) << server().diagnostics();
        std::vector<std::string> lines;
        for (size_t i = 0; i < c.events.size(); ++i)
            if (c.event_tasks[i] == task) lines.push_back(c.events[i]);
        return lines;
    };
    // The first line the engine writes from line `from` on that holds `code`; empty when none
    // came within a bound.
    const auto written_line = [&](size_t from, const std::string& code) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        do {
            const std::vector<std::string> written = event_file_lines(server().event_folder(), camera);
            for (size_t k = from; k < written.size(); ++k)
                if (written[k].find(code) != std::string::npos) return written[k];
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::string();
    };
    const std::string recording = written_line(0, ":" + camera + ":RECD1:");
    ASSERT_FALSE(recording.empty()) << server().diagnostics();
    const std::vector<std::string> start = served(begun - 60000, StorageServer::wall_ms());
    EXPECT_NE(std::find(start.begin(), start.end(), recording), start.end()) << server().diagnostics();

    ASSERT_TRUE(record_frames(20)) << server().diagnostics();
    camsim::CameraServer& cam = server().camera_server();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const bool on = i % 2 == 0;
        const size_t before = event_file_lines(server().event_folder(), camera).size();
        const int64_t switched = StorageServer::wall_ms();
        cam.setInput(1, on);
        // The engine has written it; the access engine is asked at once.
        const std::string sensor = written_line(before, ":" + camera + (on ? ":SENS1:" : ":SENS0:"));
        ASSERT_FALSE(sensor.empty()) << server().diagnostics();
        const int64_t now = StorageServer::wall_ms();
        EXPECT_NE(sensor.find(on ? ":SENS1:3:" : ":SENS0:3:"), std::string::npos) << sensor;
        const std::vector<std::string> recent = served(switched, now);
        EXPECT_NE(std::find(recent.begin(), recent.end(), sensor), recent.end());
        const std::vector<std::string> whole = served(begun - 60000, now);
        EXPECT_NE(std::find(whole.begin(), whole.end(), sensor), whole.end());
    }
}
