// The engine's threads in one process over a loopback FastCGI client: a stop
// that arrives before the task's reader is ready, and a client that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ae_engine_threads.h"
#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_playback.h"
#include "nvr/accessengine/ae_stream.h"
#include "nvr/accessengine/ae_threads.h"
#include "nvr/lib/support/fcgi.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/testing/fcgi_test_client.h"
#include "platform/testing/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// A reader whose start waits for the test, and that records what it is told.
struct GatedReader {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<bool> ended;  // value: a fetch came before the end
    std::atomic<bool> fetched{false};
};
GatedReader* g_reader = nullptr;

int gated_start(std::unique_ptr<AeReaderParams>& params, uint32_t* id) {
    GatedReader& r = *g_reader;
    (void)r.opened.wait_for(30s);
    std::shared_ptr<AeReaderParams> p(std::move(params));
    return ae_thread_start(
        "reader",
        [p, &r] {
            bool ending = false;
            while (!ending) {
                if (!p->queue->wait_for(30s)) break;
                MqMessage m;
                while (p->queue->take(m) == MQ_OK) {
                    MallocPtr owned(m.size ? m.data : nullptr);
                    if (m.code == AEM_FETCH_FRAMES) r.fetched = true;
                    if (m.code == AEM_END_VIDEO) ending = true;
                }
            }
            (void)UT_mqueue_post(p->stream_queue, p->queue.get(), AEM_STREAM_EXIT,
                                 reinterpret_cast<void*>(uintptr_t(p->task.task_id)), 0);
            (void)UT_mqueue_post(p->mreader_queue, p->queue.get(), AEM_END_VIDEO, nullptr, 0);
            r.ended.set_value(r.fetched.load());
        },
        id);
}

// A reader with three recorded JPEG frames 40 ms apart from 12:00:00.000 on
// day 10 of 2008: the first fetch gets them all, the next one hears there is
// no more (g_after_frames: AEM_NO_FRAME as for a transfer, AEM_NO_MORE_VIDEO as
// a real-time task's reader that waits). With g_hold it starts only when the
// test lets it (a reader slow to open its recording). With g_last_word its last
// word, its end to the master reader after it told its stream, waits for the test
// (a reader preempted between the two on a loaded machine).
uint32_t g_after_frames = AEM_NO_FRAME;
std::shared_future<void>* g_hold = nullptr;
std::shared_future<void>* g_last_word = nullptr;

int three_frames_start(std::unique_ptr<AeReaderParams>& params, uint32_t* id) {
    if (g_hold) (void)g_hold->wait_for(30s);
    std::shared_ptr<AeReaderParams> p(std::move(params));
    std::shared_future<void> last_word = g_last_word ? *g_last_word : std::shared_future<void>();
    return ae_thread_start(
        "reader",
        [p, last_word] {
            bool sent = false;
            for (bool ending = false; !ending;) {
                if (!p->queue->wait_for(30s)) break;
                MqMessage m;
                while (p->queue->take(m) == MQ_OK) {
                    MallocPtr owned(m.size ? m.data : nullptr);
                    if (m.code == AEM_END_VIDEO) ending = true;
                    if (m.code != AEM_FETCH_FRAMES) continue;
                    if (sent) {
                        (void)UT_mqueue_post(p->stream_queue, p->queue.get(), g_after_frames,
                                             reinterpret_cast<void*>(uintptr_t(p->task.task_id)), 0);
                        continue;
                    }
                    sent = true;
                    for (uint32_t i = 0; i < 3; ++i) {
                        const uint8_t data[5] = {'j', 'p', 'e', 'g', uint8_t('0' + i)};
                        AefFramePtr f = aef_make_frame(NvrTime{43200000 + 40 * int32_t(i), 10, 2008}, 900,
                                                       AEF_KIND_JPEG, data, sizeof data);
                        f->task_id = p->task.task_id;
                        f->remaining = 3 - i;
                        if (p->stream_queue->post(p->queue.get(), AEM_FRAME, f.get(), 0) == MQ_OK)
                            (void)f.release();
                    }
                }
            }
            (void)UT_mqueue_post(p->stream_queue, p->queue.get(), AEM_STREAM_EXIT,
                                 reinterpret_cast<void*>(uintptr_t(p->task.task_id)), 0);
            if (last_word.valid()) (void)last_word.wait_for(30s);
            (void)UT_mqueue_post(p->mreader_queue, p->queue.get(), AEM_END_VIDEO, nullptr, 0);
        },
        id);
}

uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

class EngineThreads : public platform::testing::TempDirTest {
  protected:
    void SetUp() override {
        platform::testing::TempDirTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(aetest::open_engine_log(tmp_.path()));
        ASSERT_NO_FATAL_FAILURE(engine_.start());
    }
    void TearDown() override {
        engine_.stop();
        ae_set_reader(AEM_READY_VIDEO, ae_reader_empty_start);
        g_hold = nullptr;
        g_last_word = nullptr;
        g_after_frames = AEM_NO_FRAME;
        log_shutdown();
        platform::testing::TempDirTest::TearDown();
    }

    std::string request(FcgiTestClient& c, const std::string& query) {
        EXPECT_TRUE(c.connected());
        EXPECT_TRUE(c.send_request({{"REQUEST_URI", "/pelorin-nvr/control.fcgi?" + query},
                                    {"REMOTE_USER", "alice"},
                                    {"HTTP_ZD90_CLIENT", "Viewer"},
                                    {"HTTP_ZD90_CLIENT_VERSION", "2.0"},
                                    {"HTTP_ZD90_VAP_VERSION", "1.0"}}));
        return {};
    }
    // A setup, its data connection (`data`, read into `stream` up to its start packet)
    // and a video task whose reader of three frames waits on g_hold; returns once the
    // reader got its task.
    void start_held_three_frames(std::unique_ptr<FcgiTestClient>& data, std::string& stream) {
        g_after_frames = AEM_NO_MORE_VIDEO;
        ae_set_reader(AEM_READY_VIDEO, three_frames_start);
        ASSERT_EQ(body_of("command=setup").substr(0, 15), "Reply: 200 OK\r\n");
        data = std::make_unique<FcgiTestClient>(listener_->port());
        request(*data, "command=data&connection_id=2&command_id=1");
        EXPECT_FALSE(data->read_stdout(stream, std::string("\0\0\0\2", 4)));
        EXPECT_EQ(body_of("command=video&connection_id=1&camera_id=1&client_id=5&time_range=20080111_120000")
                      .substr(0, 15),
                  "Reply: 200 OK\r\n");
        ASSERT_TRUE(log_has("MReader got AEM_READY_VIDEO", 20s));
    }
    std::string body_of(const std::string& query) {
        FcgiTestClient c(listener_->port());
        request(c, query);
        std::string out;
        EXPECT_TRUE(c.read_stdout(out));
        const size_t end = out.find("\r\n\r\n");
        return end == std::string::npos ? out : out.substr(end + 4);
    }
    bool log_has(const std::string& text, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (platform::testing::read_text(tmp_.path() / "retrievaldaemon_log_0.txt").find(text) !=
                std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    aetest::EngineThreads engine_;
    AeContext& ctx_ = engine_.ctx;
    std::unique_ptr<NvrFcgiListener>& listener_ = engine_.listener;
};

// The end-of-task packet of task 1 with client id 5.
const std::string kEndOfTask1 = std::string("\0\0\0\1\0\0\0\5\0\0\0\0\6", 13);

TEST_F(EngineThreads, StopBeforeTheReaderIsReadyEndsTheTask) {
    GatedReader reader;
    g_reader = &reader;
    ae_set_reader(AEM_READY_VIDEO, gated_start);
    ASSERT_EQ(body_of("command=setup").substr(0, 15), "Reply: 200 OK\r\n");
    FcgiTestClient data(listener_->port());
    request(data, "command=data&connection_id=2&command_id=1");
    std::string stream;
    EXPECT_FALSE(data.read_stdout(stream, std::string("\0\0\0\2", 4)));  // the start packet's body
    EXPECT_EQ(body_of("command=video&connection_id=1&camera_id=1&client_id=5"),
              "Reply: 200 OK\r\nconnection-id: 2\r\nstream-id: 1\r\n");
    EXPECT_EQ(body_of("command=stop&connection_id=1&stream_id=1"), "Reply: 200 OK\r\n");
    ASSERT_TRUE(log_has("Stream thread recieved stop task 1", 20s));
    reader.gate.set_value();  // only now does the reader report ready

    auto ended = reader.ended.get_future();
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "the stopped task's reader was never ended";
    EXPECT_FALSE(ended.get()) << "the stopped task asked its reader for frames";
    EXPECT_FALSE(data.read_stdout(stream, kEndOfTask1));
    EXPECT_NE(stream.find(kEndOfTask1), std::string::npos);
    EXPECT_EQ(body_of("command=shutdown&connection_id=1"), "Reply: 200 OK\r\n");
    EXPECT_TRUE(data.read_stdout(stream));
    EXPECT_EQ(stream.substr(stream.size() - 13), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\5", 13));
}

TEST_F(EngineThreads, ShutdownBeforeTheReaderIsReadyStillEnds) {
    GatedReader reader;
    g_reader = &reader;
    ae_set_reader(AEM_READY_VIDEO, gated_start);
    ASSERT_EQ(body_of("command=setup").substr(0, 15), "Reply: 200 OK\r\n");
    FcgiTestClient data(listener_->port());
    request(data, "command=data&connection_id=2&command_id=1");
    std::string stream;
    EXPECT_FALSE(data.read_stdout(stream, std::string("\0\0\0\2", 4)));
    EXPECT_EQ(body_of("command=video&connection_id=1&camera_id=1&client_id=5").substr(0, 15),
              "Reply: 200 OK\r\n");
    ASSERT_TRUE(log_has("MReader got AEM_READY_VIDEO", 20s));
    listener_->shutdown();  // the engine stops while the reader is still starting
    ASSERT_TRUE(log_has("AEM_SHUTDOWN message recieved by stream thread", 20s));
    reader.gate.set_value();
    auto ended = reader.ended.get_future();
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "the reader was never ended";
    EXPECT_TRUE(data.read_stdout(stream));
    EXPECT_NE(stream.find(kEndOfTask1), std::string::npos);
    EXPECT_EQ(stream.substr(stream.size() - 13), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\5", 13));
}

// The engine stops with an open-ended task (its reader asleep at the end of the recordings)
// whose reader is slow to return after telling its stream that it ended: the stream, the
// master reader and the control thread end first, yet the stop does not count the engine's
// threads ended (and so the context, whose queues the reader posts to, is not freed) until
// the reader has returned.
TEST_F(EngineThreads, StopWaitsForAReaderStillEndingAfterItsStream) {
    std::promise<void> let_go;
    std::shared_future<void> last_word = let_go.get_future().share();
    g_last_word = &last_word;
    std::unique_ptr<FcgiTestClient> data;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(start_held_three_frames(data, stream));

    // The stop begins (no wait): the stream ends its task's reader, which tells it so.
    (void)ae_stop_threads(ctx_, *listener_, engine_.ids, std::chrono::steady_clock::now());
    EXPECT_TRUE(data->read_stdout(stream)) << "the stream did not end";
    EXPECT_NE(stream.find(kEndOfTask1), std::string::npos);
    data.reset();  // the web server closes its side, so the stream's request ends at once
    ASSERT_TRUE(ae_thread_wait(engine_.ids, std::chrono::steady_clock::now() + 30s))
        << "the long-lived threads did not end";
    EXPECT_FALSE(ae_stop_threads(ctx_, *listener_, engine_.ids, std::chrono::steady_clock::now()))
        << "the stop counted the engine's threads ended while a reader was still to post to its queues";
    let_go.set_value();
    EXPECT_TRUE(ae_stop_threads(ctx_, *listener_, engine_.ids, std::chrono::steady_clock::now() + 30s));
}

TEST_F(EngineThreads, TransferTaskSendsEveryFrameThenItsEnd) {
    ae_set_reader(AEM_READY_VIDEO, three_frames_start);
    ASSERT_EQ(body_of("command=setup").substr(0, 15), "Reply: 200 OK\r\n");
    FcgiTestClient data(listener_->port());
    request(data, "command=data&connection_id=2&command_id=1");
    std::string stream;
    EXPECT_FALSE(data.read_stdout(stream, std::string("\0\0\0\2", 4)));
    EXPECT_EQ(body_of("command=video&connection_id=1&camera_id=1&client_id=5&transfer=yes"),
              "Reply: 200 OK\r\nconnection-id: 2\r\nstream-id: 1\r\n");
    EXPECT_FALSE(data.read_stdout(stream, kEndOfTask1));
    const size_t body = stream.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // Walk the packets after the headers: start, three frames in order, end of task.
    std::vector<std::pair<int, std::string>> packets;
    for (size_t at = body + 4; at + 13 <= stream.size();) {
        const uint32_t length = be32(stream, at + 8);
        ASSERT_LE(at + 13 + length, stream.size());
        packets.push_back({uint8_t(stream[at + 12]), stream.substr(at, 13 + length)});
        at += 13 + length;
    }
    std::vector<std::pair<int, std::string>> frames;
    for (const auto& p : packets) {
        if (p.first == 1) frames.push_back(p);
    }
    ASSERT_EQ(frames.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const std::string& f = frames[i].second;
        EXPECT_EQ(be32(f, 0), 1u);   // task id
        EXPECT_EQ(be32(f, 4), 5u);   // client id
        EXPECT_EQ(be32(f, 8), 17u);  // 8 time + 4 zone + 5 data
        EXPECT_EQ(be32(f, 13), 43200000u + 40 * i);
        EXPECT_EQ(be32(f, 17), uint32_t(10) << 16 | 2008);
        EXPECT_EQ(be32(f, 21), 900u);
        EXPECT_EQ(f.substr(25), std::string("jpeg") + char('0' + i));
    }
    EXPECT_EQ(packets.front().first, 0);
    EXPECT_EQ(packets.back().second, kEndOfTask1);
}

// A real-time task whose reader comes late (it takes its time to open the
// recording): its clock starts with its first frame, so every frame is paced
// and sent, none found due together with a later one and dropped.
TEST_F(EngineThreads, RealTimeTaskClockStartsWithItsFirstFrame) {
    std::promise<void> hold;
    std::shared_future<void> held = hold.get_future().share();
    g_hold = &held;
    std::unique_ptr<FcgiTestClient> connection;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(start_held_three_frames(connection, stream));
    FcgiTestClient& data = *connection;
    // Longer than the three frames span: on a clock started with the task
    // they would all be due when they come.
    std::this_thread::sleep_for(300ms);
    hold.set_value();
    EXPECT_FALSE(data.read_stdout(stream, "jpeg2"));
    std::string payloads;
    const size_t body = stream.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    for (size_t at = body + 4; at + 13 <= stream.size();) {
        const uint32_t length = be32(stream, at + 8);
        if (uint8_t(stream[at + 12]) == 1 && length >= 12)
            payloads += stream.substr(at + 25, length - 12) + " ";
        at += 13 + length;
    }
    EXPECT_EQ(payloads, "jpeg0 jpeg1 jpeg2 ");
    EXPECT_EQ(body_of("command=stop&connection_id=1&stream_id=1"), "Reply: 200 OK\r\n");
    EXPECT_FALSE(data.read_stdout(stream, kEndOfTask1));
    EXPECT_EQ(body_of("command=shutdown&connection_id=1"), "Reply: 200 OK\r\n");
    EXPECT_TRUE(data.read_stdout(stream));
}

// A paused task whose frames came after the pause holds them until a step asks
// for one; stopped so, it drops them and ends (end-of-task packet, none of the
// frames sent), and the stream ends with the client's shutdown.
TEST_F(EngineThreads, StoppedWhilePausedWithFramesQueuedEndsTheTask) {
    std::promise<void> hold;
    std::shared_future<void> held = hold.get_future().share();
    g_hold = &held;
    std::unique_ptr<FcgiTestClient> connection;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(start_held_three_frames(connection, stream));
    FcgiTestClient& data = *connection;
    EXPECT_EQ(body_of("command=pause&connection_id=1&stream_id=1"), "Reply: 200 OK\r\n");
    ASSERT_TRUE(log_has("Stream thread recieved pause task 1", 20s));
    hold.set_value();  // the reader comes, and its frames with it
    ASSERT_TRUE(log_has("All frames arrived for task 1", 20s));
    EXPECT_EQ(body_of("command=stop&connection_id=1&stream_id=1"), "Reply: 200 OK\r\n");
    EXPECT_FALSE(data.read_stdout(stream, kEndOfTask1));
    EXPECT_NE(stream.find(kEndOfTask1), std::string::npos) << "the stopped task never ended";
    EXPECT_EQ(stream.find("jpeg"), std::string::npos) << "a paused task sent a frame";
    EXPECT_EQ(body_of("command=shutdown&connection_id=1"), "Reply: 200 OK\r\n");
    EXPECT_TRUE(data.read_stdout(stream)) << "the stream did not end";
    ASSERT_GE(stream.size(), 13u);
    EXPECT_EQ(stream.substr(stream.size() - 13), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\5", 13));
}

TEST_F(EngineThreads, ClientGoneEndsTheStreamAndItsConnection) {
    ASSERT_EQ(body_of("command=setup").substr(0, 15), "Reply: 200 OK\r\n");
    {
        FcgiTestClient data(listener_->port());
        request(data, "command=data&connection_id=2&command_id=1");
        std::string stream;
        EXPECT_FALSE(data.read_stdout(stream, std::string("\0\0\0\2", 4)));
    }  // the web server drops the connection
    // The next keep-alive meets the closed socket; the stream ends and takes
    // its connection out of the registry.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ctx_.links.count() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ctx_.links.count(), 0u);
    EXPECT_EQ(body_of("command=shutdown&connection_id=1"), "Reply: 411 Invalid connection id\r\n");
}

}  // namespace
