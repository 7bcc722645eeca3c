// The control's HTTP client against real servers: a stream stopped through
// tinyproxy, and recorded sound read from a storage server (Apache with
// Digest in front of the access engine, camsim's tone recorded), directly and
// through tinyproxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/soundport/audio/stream_record.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/tests/control_host.h"
#include "nvr/soundport/tests/sound_movie.h"
#include "nvr/soundport/tests/stream_session.h"
#include "platform/testing/ports.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/media.h"

namespace soundport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool PortAnswers(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// tinyproxy on a loopback port, in the foreground, for this test's requests.
class Tinyproxy {
  public:
    // Empty on success, else why not.
    std::string Start() {
        if (!tmp_.ok()) return "no temporary folder";
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = platform::testing::free_loopback_port();
            std::ofstream(tmp_.path() / "tinyproxy.conf")
                << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 600\nAllow 127.0.0.1\nMaxClients 20\n"
                << "LogLevel Info\nDisableViaHeader Yes\n";
            if (!process_.start({"/usr/bin/tinyproxy", "-d", "-c", (tmp_.path() / "tinyproxy.conf").string()},
                                {}, tmp_.path() / "tinyproxy.log")) {
                return "tinyproxy did not start";
            }
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < deadline && process_.running()) {
                if (PortAnswers(port_)) return "";
                if (process_.wait(50ms) != -2) break;  // ended: the port was taken
            }
            process_.stop(5s);
        }
        return "tinyproxy did not listen: " + nvr::e2e::read_file(tmp_.path() / "tinyproxy.log.err");
    }
    ~Tinyproxy() { process_.stop(5s); }
    uint16_t Port() const { return port_; }

  private:
    platform::testing::TempDir tmp_{"tinyproxy"};
    nvr::e2e::BackgroundProcess process_;
    uint16_t port_ = 0;
};

TEST(SoundportProxy, StopOfAStreamThroughTinyproxyReturnsAtOnce) {
    NVR_REQUIRE_TOOL("tinyproxy");
    platform::testing::ScriptedHttpServer server([](platform::testing::ScriptedConnection& c) {
        if (!c.read_request()) return;
        c.send("HTTP/1.0 200 OK\r\n\r\n1\r\na\r\n");
        while (c.pause_ms(50)) {
        }
    });
    ASSERT_TRUE(server.ok());
    Tinyproxy proxy;
    const std::string started = proxy.Start();
    ASSERT_EQ(started, "");
    testing::StreamSession s;
    s.Initialize();
    s.SetProxy("127.0.0.1", proxy.Port());
    s.SetReceiveTimeout(60);
    s.SetUrl("http://127.0.0.1:" + std::to_string(server.port()) + "/-qvaudio-01-/recv");
    s.Start();
    ASSERT_TRUE(s.first_record_.wait(30s));
    const auto before = std::chrono::steady_clock::now();
    s.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_EQ(s.Records(), std::vector<std::string>{"a"});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("GET /-qvaudio-01-/recv HTTP/1.", 0), 0u) << server.requests()[0];
}

int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string RangeMs(int64_t ms) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", int(ms % 1000));
    return nvr::e2e::StorageServer::range_time(ms) + buf;
}

// A recorded-audio stream: the audio records' payloads once `blocks` came.
struct AudioRead {
    int status = 0;
    std::chrono::milliseconds first_record{-1};
    std::chrono::milliseconds head{-1};  // the reply's head
    std::vector<std::string> payloads;
    size_t time_records = 0;
    size_t audio_records = 0;
    bool ended = false;
    int64_t first_time_ms = -1;  // the first time record's
    std::string first_records;  // the first few records in hex, for failure messages
};

// Audio blocks that are the simulator's tone: all but at most the last block
// of each stretch of sound (a time record starts one), which may be padded.
::testing::AssertionResult AllTone(const std::vector<std::string>& payloads, size_t stretches) {
    size_t tone = 0;
    for (const std::string& p : payloads) {
        tone += camsim::mulaw_tone_offset(reinterpret_cast<const uint8_t*>(p.data()), p.size(), 1000.0) >= 0;
    }
    if (!payloads.empty() && tone + stretches >= payloads.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tone << " of " << payloads.size() << " blocks are the tone ("
                                         << stretches << " stretches)";
}
::testing::AssertionResult AllTone(const AudioRead& r) {
    return AllTone(r.payloads, r.time_records);
}

// A login whose name and password are not ASCII (UTF-8 in the users file).
constexpr char kForeignUser[] = "j\xc3\xbcrgen";
constexpr char kForeignPassword[] = "p\xc3\xa4ssw\xc3\xb6rd-\xe6\x97\xa5\xe6\x9c\xac";

class SoundportStorageE2e : public nvr::e2e::StorageServerFixture {
  protected:
    // Until `seconds` of sound are on the drive.
    bool StartRecording(int seconds = 2) {
        nvr::e2e::StorageServerOptions o;
        o.profile.audio = true;
        o.audio = true;
        o.extra_users.push_back({kForeignUser, kForeignPassword, false});
        if (!start_server(o)) return false;
        started_ms_ = WallMs();
        const fs::path video = server().video_folder();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            // The sound (8000 bytes a second) on the drive.
            for (const auto& e : fs::directory_iterator(video, ec)) {
                if (e.path().filename().string().rfind("NVR_STANDBY_AUDIO_", 0) == 0 &&
                    e.file_size(ec) >= uintmax_t(seconds) * 8000) {
                    return true;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no recorded sound: " << server().diagnostics();
        return false;
    }

    std::string AudioUrl() const {
        return server_url(
            "/pelorin-nvr/control.fcgi?command=audio&camera_id=" + const_server().camera_id_text() +
            "&client_id=5&time_range=" + RangeMs(WallMs() - 3000));
    }
    std::string server_url(const std::string& path) const {
        return const_cast<SoundportStorageE2e*>(this)->server().apache().url(path);
    }
    const nvr::e2e::StorageServer& const_server() const {
        return const_cast<SoundportStorageE2e*>(this)->server();
    }

    AudioRead Read(const std::string& user, const std::string& password, uint16_t proxy_port, size_t blocks,
                   std::string url = {}) {
        AudioRead out;
        if (url.empty()) url = AudioUrl();
        testing::StreamSession s;
        s.Initialize();
        if (proxy_port) s.SetProxy("127.0.0.1", proxy_port);
        s.SetCredentials(user, password);
        s.SetReceiveTimeout(60);
        s.SetUrl(url);
        const auto start = std::chrono::steady_clock::now();
        s.Start();
        // Records arrive until the asked number of audio blocks or the end.
        const auto deadline = start + 60s;
        for (;;) {
            // Looked at before the records, so the last of a stream that ended are counted.
            const bool finished = s.GetState() == kSessionFinished;
            out.audio_records = 0;
            out.time_records = 0;
            out.payloads.clear();
            bool ended = false;
            out.first_records.clear();
            for (const std::string& r : s.Records()) {
                if (out.first_records.size() < 600) {
                    for (unsigned char ch : r.substr(0, 12)) {
                        char hex[4];
                        std::snprintf(hex, sizeof hex, "%02x", ch);
                        out.first_records += hex;
                    }
                    out.first_records += " (" + std::to_string(r.size()) + ") ";
                }
                AudioStreamRecord rec;
                rec.Parse(reinterpret_cast<const uint8_t*>(r.data()), r.size());
                if (out.first_record.count() < 0) {
                    out.first_record = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start);
                }
                if (rec.Kind() == uint8_t(RecordKind::kAudio)) {
                    ++out.audio_records;
                    out.payloads.emplace_back(reinterpret_cast<const char*>(rec.Payload()),
                                              kRecordAudioBytes);
                }
                out.time_records += rec.Kind() == uint8_t(RecordKind::kTime);
                if (rec.Kind() == uint8_t(RecordKind::kTime) && out.first_time_ms < 0)
                    out.first_time_ms = int64_t(rec.Seconds()) * 1000 + rec.Hundredths() * 10;
                ended |= rec.Kind() == uint8_t(RecordKind::kEnd);
            }
            out.ended = ended;
            if (ended || out.audio_records >= blocks || finished ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            (void)s.first_record_.wait(20ms);
        }
        s.Stop();
        out.status = s.LastStatus();
        if (s.HeadAt().time_since_epoch().count() != 0) {
            out.head = std::chrono::duration_cast<std::chrono::milliseconds>(s.HeadAt() - start);
        }
        return out;
    }

    // The time of the first recorded sound (its first time record), in ms
    // since 1970; -1 without one.
    int64_t FirstRecordedMs() { return Read("operator", "op-pw", 0, 1).first_time_ms; }

    int64_t started_ms_ = 0;
};

TEST_F(SoundportStorageE2e, RecordedSoundThroughApacheWithDigestDirectAndThroughTinyproxy) {
    if (!StartRecording()) return;
    // From 3 s back, following the recording as it grows.
    const AudioRead direct = Read("operator", "op-pw", 0, 100);
    EXPECT_GE(direct.audio_records, 100u) << direct.first_records << server().diagnostics();
    // The reply's head and the first record came; how soon (the goal is 2 s,
    // the engine's audio clock starting at the first recorded sound it reads)
    // is a speed figure, recorded here and never bounded in a test.
    EXPECT_GE(direct.head.count(), 0);
    EXPECT_GE(direct.first_record.count(), 0);
    RecordProperty("head_ms", int(direct.head.count()));
    RecordProperty("first_record_ms", int(direct.first_record.count()));
    EXPECT_TRUE(AllTone(direct));

    const std::string log = server().apache().error_log();
    EXPECT_EQ(log.find("igest"), std::string::npos) << log;

    if (platform::testing::have_tool("tinyproxy") || platform::testing::in_ci()) {
        Tinyproxy proxy;
        ASSERT_EQ(proxy.Start(), "");
        const AudioRead proxied = Read("operator", "op-pw", proxy.Port(), 100);
        EXPECT_GE(proxied.audio_records, 100u) << proxied.status << " " << proxied.first_records;
        EXPECT_TRUE(AllTone(proxied));
    }

    // A wrong password: the Digest answer is refused, 401 after two requests.
    const AudioRead refused = Read("operator", "wrong", 0, 1);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.audio_records, 0u);
    // The two of the wrong password and the challenge before each right one. Apache writes a
    // request's line after its reply has gone: wait for the lines, a bounded time.
    const size_t expected = 2u + (platform::testing::have_tool("tinyproxy") ? 2u : 1u);
    std::string access;
    size_t refusals = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;;) {
        access = nvr::e2e::read_file(server().root() / "run" / "apache" / "logs" / "access.log");
        refusals = 0;
        for (size_t at = 0; (at = access.find("\" 401 ", at)) != std::string::npos; ++at) ++refusals;
        if (refusals >= expected || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(refusals, expected) << access;
}


// The control against the storage server: recorded sound heard through the
// player (every block the tone) and a stop that tells the engine once.
class SoundportControlE2e : public SoundportStorageE2e {
  protected:
    platform::testing::ScopedEnv audio_{"SOUNDPORT_AUDIO", "null"};

    void Point(testing::Control& c, const std::string& range, uint16_t proxy_port = 0) {
        c.put_text(kDispHost, "127.0.0.1");
        ASSERT_EQ(c.put(kDispPort, platform::component::Variant::of_i32(server().apache().port())),
                  platform::component::kOk);
        // A login that is not ASCII: the control hashes it as UTF-8, as the users file holds it.
        c.put_text(kDispUser, kForeignUser);
        c.put_text(kDispPasswd, kForeignPassword);
        c.put_text(kDispCameraId, const_server().camera_id_text());
        c.put_text(kDispStreamId, "5");
        c.put_text(kDispTimeRange, range);
        if (proxy_port) {
            c.put_text(kDispProxyHost, "127.0.0.1");
            ASSERT_EQ(c.put(kDispProxyPort, platform::component::Variant::of_i32(proxy_port)),
                      platform::component::kOk);
        }
    }
    // Shutdown requests Apache let through (the Digest challenge before each
    // is logged as a 401).
    size_t Shutdowns() {
        std::istringstream access(
            nvr::e2e::read_file(server().root() / "run" / "apache" / "logs" / "access.log"));
        size_t n = 0;
        for (std::string line; std::getline(access, line);)
            n += line.find("command=shutdown") != std::string::npos && line.find("\" 200 ") != std::string::npos;
        return n;
    }
};

TEST_F(SoundportControlE2e, RecordedSoundReachingThePlayerIsTheTone) {
    if (!StartRecording()) return;
    testing::Control c;
    Point(c, RangeMs(WallMs() - 3000));
    ASSERT_TRUE(c.call(kDispStartReceivingSound)) << c.error();
    // What the player hears, taken as it comes (whole blocks) until 150
    // blocks of sound came after the store's first second of silence.
    std::vector<std::string> blocks;
    std::string heard;
    const auto take = [&] {
        uint8_t buf[800];
        int32_t n = 0;
        if (c.call(kDispGetSoundData, {platform::component::Variant::of_bytes(buf, sizeof buf),
                                       platform::component::Variant::of_i32(800),
                                       platform::component::Variant::of_ref(&n)}))
            heard.append(reinterpret_cast<const char*>(buf), size_t(n));
        for (; heard.size() >= 80; heard.erase(0, 80)) {
            const std::string b = heard.substr(0, 80);
            if (blocks.empty() && b == std::string(80, '\xff')) continue;
            blocks.push_back(b);
        }
        return blocks.size() >= 150 || c.rec.sessions().size() >= 2;
    };
    ASSERT_TRUE(c.pump_until(take)) << server().diagnostics();
    ASSERT_EQ(c.rec.sessions(), (std::vector<std::vector<int64_t>>{{20, 0}}));
    EXPECT_EQ(c.status(), 10);
    // The player fades the first 4 blocks in; after that, the last block of
    // a recorded stretch may be padded.
    blocks.erase(blocks.begin(), blocks.begin() + 4);
    EXPECT_TRUE(AllTone(blocks, 2));
    ASSERT_TRUE(c.call(kDispStopReceivingSound));
    ASSERT_TRUE(c.wait_sessions(2));
    EXPECT_EQ(c.rec.sessions()[1], (std::vector<int64_t>{21, 0}));
}

TEST_F(SoundportControlE2e, StopTellsTheEngineOnce) {
    if (!StartRecording()) return;
    testing::Control c;
    Point(c, RangeMs(WallMs() - 1000));
    ASSERT_TRUE(c.call(kDispStartReceivingSound)) << c.error();
    ASSERT_TRUE(c.wait_sessions(1)) << server().diagnostics();
    ASSERT_EQ(c.rec.sessions()[0], (std::vector<int64_t>{20, 0}));
    EXPECT_EQ(c.status(), 10);
    ASSERT_TRUE(c.call(kDispStopReceivingSound));
    ASSERT_TRUE(c.wait_sessions(2));
    EXPECT_EQ(c.rec.sessions()[1], (std::vector<int64_t>{21, 0}));
    EXPECT_EQ(c.status(), 13);
    // The shutdown goes from its own thread: it shows in Apache's log soon after.
    ASSERT_TRUE(c.pump_until([&] { return Shutdowns() >= 1; }, 30));
    EXPECT_EQ(Shutdowns(), 1u);
}

// A range that has passed, in a recording still being written: the engine
// sends all of it (what the recording engine had not flushed yet too) and
// then its end record, heard through the player and extracted into a movie.
TEST_F(SoundportControlE2e, ARecordedRangeIsHeardToItsEndAndExtractedWhole) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    if (!StartRecording()) return;
    const int64_t t0 = FirstRecordedMs();
    ASSERT_GT(t0, 0) << server().diagnostics();
    const int64_t from = t0 + 1000, to = t0 + 3000;
    const std::string range = RangeMs(from) + "_" + RangeMs(to);
    while (WallMs() < to + 200) std::this_thread::sleep_for(50ms);

    {
        testing::Control c;
        Point(c, range);
        ASSERT_TRUE(c.call(kDispStartReceivingSound)) << c.error();
        std::string heard;
        ASSERT_TRUE(c.pump_until([&] {
            uint8_t buf[800];
            int32_t n = 0;
            if (c.call(kDispGetSoundData,
                       {platform::component::Variant::of_bytes(buf, sizeof buf),
                        platform::component::Variant::of_i32(800), platform::component::Variant::of_ref(&n)}))
                heard.append(reinterpret_cast<const char*>(buf), size_t(n));
            return c.rec.sessions().size() >= 2;
        })) << server().diagnostics();
        // A stream that ends by itself is reported as aborted, error 1.
        EXPECT_EQ(c.rec.sessions(), (std::vector<std::vector<int64_t>>{{20, 0}, {22, 1}}));
        EXPECT_EQ(c.status(), 13);
        // What the player heard: the store's silence, a fade-in of 4 blocks, then the tone.
        std::vector<std::string> blocks;
        for (size_t at = 0; at + 80 <= heard.size(); at += 80) {
            const std::string b = heard.substr(at, 80);
            if (blocks.empty() && b == std::string(80, '\xff')) continue;
            blocks.push_back(b);
        }
        ASSERT_GT(blocks.size(), 4u);
        blocks.erase(blocks.begin(), blocks.begin() + 4);
        EXPECT_TRUE(AllTone(blocks, 2));
    }

    const bool proxied = platform::testing::have_tool("tinyproxy") || platform::testing::in_ci();
    Tinyproxy proxy;
    if (proxied) {
        ASSERT_EQ(proxy.Start(), "");
    }
    for (const uint16_t proxy_port : {uint16_t(0), proxied ? proxy.Port() : uint16_t(0)}) {
        SCOPED_TRACE(proxy_port ? "through tinyproxy" : "direct");
        platform::testing::TempDir dir("extract");
        const std::string mov = (dir.path() / "sound.mov").string();
        ASSERT_TRUE(testing::make_sound_movie(mov));
        testing::Control c;
        Point(c, range, proxy_port);
        ASSERT_TRUE(
            c.call(kDispStartExtractSound,
                   {platform::component::Variant::of_text(platform::text::utf8_to_utf16(mov)),
                    platform::component::Variant::of_i64(from), platform::component::Variant::of_i64(to)}))
            << c.error();
        size_t longest_queue = 0;
        ASSERT_TRUE(c.pump_until([&] {
            longest_queue = std::max(longest_queue, c.dispatcher.pending());
            return c.rec.sessions().size() >= 2;
        })) << server().diagnostics();
        EXPECT_EQ(c.rec.sessions(), (std::vector<std::vector<int64_t>>{{20, 0}, {22, 1}}));
        // One progress message waits at a time.
        EXPECT_LE(longest_queue, 3u);
        int st = -1;
        const std::string stream = platform::testing::run(
            "ffprobe -v error -select_streams a -show_entries "
            "stream=codec_name,sample_rate,channels,duration "
            "-of csv=p=0 '" +
                mov + "'",
            &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(stream, "pcm_mulaw,8000,1,2.000000\n");
        const std::string bytes = platform::testing::run(
            "ffmpeg -v error -i '" + mov + "' -map 0:a -c copy -f mulaw - 2>/dev/null", &st);
        EXPECT_EQ(st, 0);
        ASSERT_EQ(bytes.size(), 16000u);
        // The recording is continuous: the tone throughout, no 0x7F gap.
        std::vector<std::string> blocks;
        for (size_t at = 0; at < bytes.size(); at += 80) blocks.push_back(bytes.substr(at, 80));
        EXPECT_TRUE(AllTone(blocks, 1));
        EXPECT_EQ(bytes.find(std::string(80, '\x7f')), std::string::npos);
        if (!proxied) break;
    }
}

}  // namespace
}  // namespace soundport
