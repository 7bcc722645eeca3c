// End-to-end: recorded audio and event lists from the real RetrievalDaemon
// behind Apache, read with curl. The audio records and the event packets are
// decoded by independent Python readers written here; the recordings, clips
// and event files are written by the test in the recording engine's formats.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ae_recording_fixture.h"
#include "audio_client.h"
#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/subprocess.h"
#include "nvr/accessengine/ae_audio.h"
#include "nvr/lib/clipstore/clipstore.h"

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kCamera = 0x0a0000010000002bull;
constexpr const char* kCameraId = "0a0000010000002b";
constexpr uint64_t kLongCamera = 0x0a0000010000002cull;
constexpr int64_t kT0 = 1765620000;  // 2025-12-13 10:00:00 UTC

std::string time_text(int64_t seconds) {
    const time_t t = time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

// An event line as the recording engine writes it (without its CR LF).
std::string event_line(int n) {
    const time_t t = time_t(kT0 + n);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char day[40];
    std::strftime(day, sizeof day, "%a %b %d %H:%M:%S", &tm);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s.%03d %d LOCAL=+0900:%s:SENS%d:2:Sensor input %d changed state", day, 7,
                  tm.tm_year + 1900, kCameraId, n % 2, n);
    return buf;
}

// The audio reader: skips the text header block, then reads every record
// "<hex>\r\n" bytes "\r\n" to the end. Prints "T <seconds> <cs>", "B <counter>
// <hex samples>", "E", "K" (keep-alive) and "Z" (the final zero chunk).
constexpr const char* kAudioParser = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
head = data.find(b'\r\n\r\n')
if head < 0 or not data.startswith(b'Cache-Control: no-cache\r\n') or b'Content-type: text/plain\r\n' not in data[:head + 4]:
    print('ERROR no header block'); sys.exit(1)
pos = head + 4
pending_time = False
while pos < len(data):
    eol = data.find(b'\r\n', pos)
    if eol < 0:
        print('ERROR no size line at', pos); sys.exit(1)
    size = int(data[pos:eol], 16)
    body = data[eol + 2:eol + 2 + size]
    if len(body) != size or data[eol + 2 + size:eol + 4 + size] != b'\r\n':
        print('ERROR framing at', pos); sys.exit(1)
    pos = eol + 4 + size
    if size == 0:
        print('Z'); continue
    kind = body[0]
    if kind == 7 and body == b'\x07\x02':
        pending_time = True
    elif kind == 6 and size == 8 and pending_time:
        cs, sec = struct.unpack('>HI', body[2:])
        print('T', sec, cs); pending_time = False
    elif kind == 2 and size == 86:
        print('B', struct.unpack('>I', body[2:6])[0], body[6:].hex())
    elif kind == 5 and size == 1:
        print('E')
    elif kind == 0 and size == 1:
        print('K')
    else:
        print('ERROR record kind', kind, 'size', size); sys.exit(1)
)PY";

// Removes HTTP/1.1 chunked transfer coding (trailers are not expected).
constexpr const char* kDechunk = R"PY(
import sys
data = open(sys.argv[1], 'rb').read()
out = bytearray(); pos = 0
while True:
    eol = data.index(b'\r\n', pos)
    size = int(data[pos:eol].split(b';')[0], 16)
    if size == 0: break
    out += data[eol + 2:eol + 2 + size]
    pos = eol + 4 + size
open(sys.argv[2], 'wb').write(out)
)PY";

// A forward HTTP proxy for one test: each client request (absolute form) goes
// to the origin in origin form with "Connection: close" over HTTP/1.1, and the
// origin's answer comes back unchanged. Prints its port, then serves forever.
constexpr const char* kProxy = R"PY(
import socket, sys, threading
def serve(client):
    try:
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = client.recv(65536)
            if not chunk: return
            data += chunk
        head, rest = data.split(b'\r\n\r\n', 1)
        lines = head.split(b'\r\n')
        method, url, version = lines[0].split(b' ')
        hostport = url.split(b'/', 3)[2]
        path = b'/' + url.split(b'/', 3)[3]
        host, port = hostport.split(b':')
        kept = [l for l in lines[1:] if not l.lower().startswith((b'connection:', b'proxy-connection:'))]
        request = b'\r\n'.join([method + b' ' + path + b' HTTP/1.1'] + kept + [b'Connection: close']) + b'\r\n\r\n' + rest
        origin = socket.create_connection((host.decode(), int(port)))
        origin.sendall(request)
        while True:
            chunk = origin.recv(65536)
            if not chunk: break
            client.sendall(chunk)
        origin.close()
    finally:
        client.close()
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

// The packet reader for event lists: "P <type> <task> <length>" per packet and
// "L <line>" per event line of a type 2 packet.
constexpr const char* kEventParser = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
while pos + 13 <= len(data):
    word0, word1, length, ptype = struct.unpack('>IIIB', data[pos:pos + 13])
    body = data[pos + 13:pos + 13 + length]
    if len(body) != length: break
    print('P', ptype, word0, length)
    if ptype == 2:
        count = struct.unpack('>I', body[:4])[0]
        lines = body[4:].split(b'\0')
        if len(lines) != count + 1 or lines[-1] != b'':
            print('ERROR count', count, 'lines', len(lines) - 1); sys.exit(1)
        for l in lines[:-1]:
            print('L', l.decode('utf-8'))
    pos += 13 + length
)PY";

class AudioEventE2e : public ApacheFixture {
  protected:
    void SetUp() override {
        curl_ = find_in_path("curl");
        if (!require_program(curl_, "curl")) return;
        python_ = find_in_path("python3");
        if (!require_program(python_, "python3")) return;
        ae_port_ = pick_free_port();
        start_apache({pick_free_port(), ae_port_, {{"alice", "alice pw", false}}});
        if (HasFailure() || IsSkipped()) return;
        root_ = apache().daz_root();
        const fs::path disk = root_ / "disk-d";
        video_ = (disk / "Pelorin-DAZ" / "videofiles").string() + "/";
        events_ = (disk / "Pelorin-DAZ" / "eventfiles").string() + "/";
        fs::create_directories(video_);
        fs::create_directories(events_);
        fs::create_directories(root_ / "drives");
        fs::create_symlink(disk, root_ / "drives" / "D");
        write_recording();
        if (HasFailure()) return;
        std::vector<std::string> lines;
        for (int i = 0; i < 600; ++i) lines.push_back(event_line(i));
        append_events(lines);
        std::ofstream(root_ / "audio.py") << kAudioParser;
        std::ofstream(root_ / "dechunk.py") << kDechunk;
        std::ofstream(root_ / "events.py") << kEventParser;
        const std::vector<std::string> env = environment_with(
            {"DAZ_ROOT=" + root_.string(), "AE_FCGI_LISTEN=127.0.0.1:" + std::to_string(ae_port_),
             "HALVI_REGISTRY=" + (root_ / "registry").string()});
        ASSERT_TRUE(engine_.start({RETRIEVALDAEMON_BIN, "-r", "-l=5"}, env, root_ / "engine.out"));
        ASSERT_TRUE(wait_for_text(root_ / "engine.out", "Press OK to shutdown.", 30s))
            << read_file(root_ / "engine.out") << read_file(root_ / "engine.out.err");
    }
    void TearDown() override {
        engine_.stop(60s);
        ApacheFixture::TearDown();
    }

    // A finished recording of 10 frames from kT0 with its audio clip: the
    // caption puts the first sample at kT0 + 250 ms; 300 ms of samples.
    void write_recording() {
        samples_.resize(2400);
        for (size_t i = 0; i < samples_.size(); ++i) samples_[i] = uint8_t(i * 7 + i / 80);
        write_recording(kCamera, samples_);
        // A second camera with 60 s of audio, for a client that goes away.
        write_recording(kLongCamera, std::vector<uint8_t>(480000, 0x55));
    }
    void write_recording(uint64_t camera, const std::vector<uint8_t>& samples) {
        aetest::RecordingWriter w;
        ASSERT_TRUE(w.create(video_, camera, kT0));
        const auto js = aetest::jpeg_frames();
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js[size_t(i) % js.size()]));
        const std::string index = w.finish();
        ASSERT_FALSE(index.empty());
        ASSERT_TRUE(aetest::write_clip(index, kT0, 250, samples));
    }

    void append_events(const std::vector<std::string>& lines) {
        const fs::path p = events_ + "NVR_EVENT_" + kCameraId + "_" + time_text(kT0) + ".evt";
        const bool fresh = !fs::exists(p);
        std::ofstream f(p, std::ios::binary | std::ios::app);
        if (fresh) f << "\xEF\xBF\xBE";
        for (const std::string& l : lines) f << l << "\r\n";
    }

    std::vector<std::string> curl_args(const std::string& query, bool http10, bool raw) {
        std::vector<std::string> a = {curl_,          "--silent",
                                      "--show-error", "--max-time",
                                      "60",           "--digest",
                                      "--user",       "alice:alice pw",
                                      "-H",           "zd90-client: Viewer",
                                      "-H",           "zd90-client-version: 2.0",
                                      "-H",           "zd90-vap-version: 1.0"};
        if (http10) a.push_back("--http1.0");
        if (raw) a.push_back("--raw");
        a.push_back(apache().url("/pelorin-nvr/control.fcgi?" + query));
        return a;
    }
    // Body of a request, and its headers in `headers` when given.
    std::string fetch(const std::string& query, bool http10, bool raw = false,
                      std::string* headers = nullptr) {
        std::vector<std::string> a = curl_args(query, http10, raw);
        const fs::path head = root_ / "headers.txt";
        a.insert(a.begin() + 1, {"--dump-header", head.string()});
        const ProcessResult p = run_process(a, {}, {}, 70s);
        EXPECT_EQ(p.exit_code, 0) << query << ": " << p.err;
        if (headers) *headers = read_file(head);
        return p.out;
    }
    // A recorded-audio request read to its end record, then shut down by its
    // client (the stream stays open until then): the shutdown is answered 200,
    // curl ends well, and nothing but keep-alives came after the end.
    aetest::AudioStream audio(const std::string& query, bool http10, bool raw = false,
                              const std::vector<std::string>& more_args = {}, size_t keepalives = 0) {
        std::vector<std::string> a = curl_args(query, http10, raw);
        a.insert(a.begin() + 1, more_args.begin(), more_args.end());
        aetest::AudioStream s = aetest::read_audio_stream(
            a, root_ / "audio-stream.txt",
            [&](int id) { return fetch("command=shutdown&connection_id=" + std::to_string(id), true); },
            keepalives);
        EXPECT_EQ(s.shutdown_reply, "Reply: 200 OK\r\n") << query;
        EXPECT_EQ(s.exit_code, 0) << query;
        EXPECT_TRUE(aetest::only_keepalives(s.after_end)) << query;
        return s;
    }
    // A body coded by Apache (HTTP/1.1, curl --raw) decoded by the test's own
    // reader: the engine's body up to its end record, and nothing but
    // keep-alives after it.
    std::string decoded_to_end(const std::string& raw, const std::string& name) {
        std::ofstream(root_ / (name + ".raw"), std::ios::binary) << raw;
        (void)run_python("dechunk.py",
                         {(root_ / (name + ".raw")).string(), (root_ / (name + ".plain")).string()});
        const std::string plain = read_file(root_ / (name + ".plain"));
        const size_t end = aetest::audio_end(plain);
        EXPECT_NE(end, std::string::npos) << name;
        if (end == std::string::npos) return plain;
        EXPECT_TRUE(aetest::only_keepalives(plain.substr(end))) << name;
        return plain.substr(0, end);
    }
    std::vector<std::string> run_python(const char* script, const std::vector<std::string>& args) {
        std::vector<std::string> a = {python_, (root_ / script).string()};
        a.insert(a.end(), args.begin(), args.end());
        const ProcessResult p = run_process(a, {}, {}, 60s);
        EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
        std::vector<std::string> lines;
        std::istringstream in(p.out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    std::vector<std::string> parse_audio(const std::string& body) {
        const fs::path p = root_ / "audio.bin";
        std::ofstream(p, std::ios::binary) << body;
        return run_python("audio.py", {p.string()});
    }
    std::string audio_query(bool transfer) {
        return std::string("command=audio&camera_id=") + kCameraId + "&client_id=5" +
               (transfer ? "&transfer=1" : "") + "&time_range=" + time_text(kT0) + "_" + time_text(kT0 + 10);
    }
    // The samples of the parsed records, in order, checking the counters and
    // the time records; the time records seen.
    std::string samples_of(const std::vector<std::string>& parsed, std::vector<std::string>& times) {
        std::string hex;
        uint32_t expect = 0;
        for (const std::string& l : parsed) {
            std::istringstream f(l);
            std::string kind;
            f >> kind;
            if (kind == "T") {
                times.push_back(l);
                expect = 0;
            } else if (kind == "B") {
                uint32_t counter = 0;
                std::string data;
                f >> counter >> data;
                EXPECT_EQ(counter, expect++) << l;
                hex += data;
            }
        }
        return hex;
    }
    std::string expected_hex() const {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (uint8_t b : samples_) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex;
    }

    std::string curl_;
    std::string python_;
    uint16_t ae_port_ = 0;
    fs::path root_;
    std::string video_, events_;
    std::vector<uint8_t> samples_;
    BackgroundProcess engine_;
};

TEST_F(AudioEventE2e, AudioinfoAnswersTheFixedBytes) {
    const std::string want(reinterpret_cast<const char*>(kAeAudioInfo), AE_AUDIOINFO_SIZE);
    std::string headers;
    EXPECT_EQ(fetch("command=audioinfo", true, true, &headers), want);
    EXPECT_NE(headers.find("Content-Type: application/x-qva-100"), std::string::npos) << headers;
    // The engine sends "Content-Length: 50"; Apache's streaming FastCGI proxy
    // may drop it and end the body with the connection instead.
    const size_t length = headers.rfind("Content-Length:");
    if (length != std::string::npos && length > headers.rfind("HTTP/")) {
        EXPECT_EQ(headers.compare(length, 19, "Content-Length: 50\r"), 0) << headers;
    }
    // Over HTTP/1.1 Apache sends the same bytes in its own transfer coding.
    EXPECT_EQ(fetch("command=audioinfo", false), want);
}

TEST_F(AudioEventE2e, AudioStreamCarriesTheClipSamplesInOrder) {
    const aetest::AudioStream s = audio(audio_query(true), true);
    const std::string& body = s.body;
    const std::string& headers = s.headers;
    EXPECT_NE(headers.find("Content-Type: application/x-qva-100"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Connection-id: "), std::string::npos) << headers;
    const auto parsed = parse_audio(body);
    ASSERT_GE(parsed.size(), 3u);
    std::vector<std::string> times;
    EXPECT_EQ(samples_of(parsed, times), expected_hex());
    ASSERT_EQ(times.size(), 1u);  // one stretch of audio: one time record
    EXPECT_EQ(times[0], "T " + std::to_string(kT0) + " 25");
    EXPECT_EQ(parsed[parsed.size() - 2], "E");
    EXPECT_EQ(parsed.back(), "Z");
}

TEST_F(AudioEventE2e, RealTimeAudioBlocksCarryTheirOwnTime) {
    // Playing in real time may drop records that fell due together; every
    // block that is sent must still be timed right: its time (last time
    // record + counter x 10 ms) names the samples it carries.
    const auto parsed = parse_audio(audio(audio_query(false), true).body);
    ASSERT_GE(parsed.size(), 3u);
    EXPECT_EQ(parsed.back(), "Z");
    const std::string clip = expected_hex();
    int64_t time_ms = -1;
    int64_t last_end_ms = 0;
    int blocks = 0;
    for (const std::string& l : parsed) {
        std::istringstream f(l);
        std::string kind;
        f >> kind;
        if (kind == "T") {
            int64_t sec = 0, cs = 0;
            f >> sec >> cs;
            time_ms = (sec - kT0) * 1000 + cs * 10;
        } else if (kind == "B") {
            uint32_t counter = 0;
            std::string data;
            f >> counter >> data;
            ASSERT_GE(time_ms, 250) << l;
            const size_t at = size_t(time_ms - 250 + int64_t(counter) * 10) * 8 * 2;
            ASSERT_LT(at, clip.size()) << l;
            // The last block of the clip is padded with zeros.
            const std::string want = clip.substr(at, data.size());
            EXPECT_EQ(data.substr(0, want.size()), want) << l;
            last_end_ms = time_ms + int64_t(counter) * 10 + 10;
            ++blocks;
        }
    }
    EXPECT_GT(blocks, 0);
    // The newest due record always goes out: the audio's last block is never lost.
    EXPECT_EQ(last_end_ms, 550);
}

TEST_F(AudioEventE2e, AClientThatGoesAwayEndsTheAudioStream) {
    // Real-time audio of 60 s; the client leaves once the audio flows (past 1000
    // bytes). The failed writes end the stream and its connection long before
    // the audio would end.
    std::vector<std::string> a =
        curl_args("command=audio&camera_id=0a0000010000002c&client_id=5&time_range=" + time_text(kT0) + "_" +
                      time_text(kT0 + 120),
                  true, false);
    a[4] = "300";  // --max-time: the client is stopped long before
    const fs::path received = root_ / "leaving-client.out";
    BackgroundProcess client;
    ASSERT_TRUE(client.start(a, environment_with({}), received));
    const auto flowing = std::chrono::steady_clock::now() + 60s;
    const auto size = [&] {
        std::error_code ec;
        const auto n = fs::file_size(received, ec);
        return ec ? uintmax_t(0) : n;
    };
    while (size() <= 1000 && client.wait(0ms) == -2 && std::chrono::steady_clock::now() < flowing)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(client.wait(0ms), -2) << "the client was cut off before it left";
    EXPECT_GT(size(), 1000u) << read_file(received.string() + ".err");
    client.stop(0ms);  // the client goes away: killed, its connection closed
    const fs::path log = root_ / "logs" / "retrievaldaemon_log_0.txt";
    const auto deadline = std::chrono::steady_clock::now() + 25s;
    while (read_file(log).find("Stream 2 done") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(read_file(log).find("Stream 2 done"), std::string::npos)
        << "the stream ran on without its client";
}

TEST_F(AudioEventE2e, AudioFramingSurvivesHttp11AndAProxy) {
    const std::string direct = audio(audio_query(true), true).body;
    // An HTTP/1.1 hop (a proxy speaks HTTP/1.1 to Apache): Apache adds its
    // transfer coding around the records; removed again, the body is the same.
    const aetest::AudioStream coded = audio(audio_query(true), false, true);
    EXPECT_NE(coded.headers.find("Transfer-Encoding: chunked"), std::string::npos) << coded.headers;
    EXPECT_EQ(decoded_to_end(coded.raw, "coded"), direct);
    EXPECT_EQ(audio(audio_query(true), false).body, direct);
    std::vector<std::string> times;
    EXPECT_EQ(samples_of(parse_audio(direct), times), expected_hex());

    // Through a forward proxy that speaks HTTP/1.1 to Apache: the client gets
    // the proxy's relay of the coded body; decoded, it is the same records.
    std::ofstream(root_ / "proxy.py") << kProxy;
    Subprocess proxy({python_, (root_ / "proxy.py").string()});
    ASSERT_TRUE(proxy.read_until("\n", 30s)) << "the proxy did not start";
    const std::string port = proxy.out().substr(0, proxy.out().find('\n'));
    const aetest::AudioStream proxied =
        audio(audio_query(true), false, true, {"--proxy", "http://127.0.0.1:" + port});
    EXPECT_NE(proxied.headers.find("Transfer-Encoding: chunked"), std::string::npos) << proxied.headers;
    EXPECT_EQ(decoded_to_end(proxied.raw, "proxied"), direct);
}

TEST_F(AudioEventE2e, AudioRefusalsAndAnEmptyRange) {
    const std::string text_block = "Cache-Control: no-cache\r\n";
    // A connection id is refused with a plain reply.
    EXPECT_EQ(fetch("command=audio&connection_id=1&camera_id=1&client_id=1", true),
              "Reply: 410 Invalid command\r\n");
    // Missing keys: the stream's own header block and the reply, as the audio
    // control reads a refused stream.
    struct Case {
        std::string query;
        std::string ends_with;
    } cases[] = {
        {std::string("command=audio&camera_id=") + kCameraId, "Reply: 412 Function not implemented\r\n"},
        {"command=audio&client_id=5", "Reply: 404 No such camera\r\n"},
    };
    for (const Case& c : cases) {
        const std::string body = fetch(c.query, true);
        ASSERT_GE(body.size(), c.ends_with.size()) << c.query;
        EXPECT_EQ(body.substr(body.size() - c.ends_with.size()), c.ends_with) << c.query;
        EXPECT_EQ(body.compare(0, text_block.size(), text_block), 0) << c.query;
    }
    // No recorded audio in the range: the header block and the end record only;
    // the connection then stays, with its keep-alives, until the client shuts it down.
    const aetest::AudioStream none =
        audio(std::string("command=audio&camera_id=") + kCameraId +
                  "&client_id=5&transfer=1&time_range=" + time_text(kT0 + 3600) + "_" + time_text(kT0 + 3700),
              true, false, {}, 1);
    EXPECT_EQ(none.after_end.substr(0, 6), std::string("1\r\n\0\r\n", 6));
    const std::string& empty = none.body;
    const size_t head = empty.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(empty.substr(head + 4), std::string("1\r\n\x05\r\n0\r\n\r\n", 11));
}

TEST_F(AudioEventE2e, EventSearchBatchesAndLiveEvents) {
    const std::string setup = fetch("command=setup", true);
    ASSERT_NE(setup.find("Connection-id: 1\r\n"), std::string::npos) << setup;
    const fs::path stream = root_ / "events.bin";
    // The data request lives as long as its connection, so no bound on its
    // whole run: it gives up only when the engine's keep-alives (one every few
    // seconds) stop coming for a minute.
    std::vector<std::string> a = curl_args("command=data&connection_id=2&command_id=1", false, false);
    a.erase(a.begin() + 3, a.begin() + 5);  // --max-time
    a.insert(a.begin() + 1, {"--no-buffer", "--speed-limit", "1", "--speed-time", "60", "--output", stream.string()});
    Subprocess data(a);
    ASSERT_TRUE(data.started());
    auto wait_for = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return done();
    };
    ASSERT_TRUE(wait_for([&] { return read_file(stream).size() >= 17; })) << "no start packet";
    // Events 100..499 of the file, then (open-ended) everything after 550.
    EXPECT_EQ(fetch("command=event&connection_id=1&client_id=7&camera_id=" + std::string(kCameraId) +
                        "&time_range=" + time_text(kT0 + 100) + "_" + time_text(kT0 + 500),
                    true),
              "Reply: 200 OK\r\nconnection-id: 2\r\nstream-id: 1\r\n");
    EXPECT_EQ(fetch("command=event&connection_id=1&client_id=7&camera_id=" + std::string(kCameraId) +
                        "&time_range=" + time_text(kT0 + 550),
                    true),
              "Reply: 200 OK\r\nconnection-id: 2\r\nstream-id: 2\r\n");
    // The event lines of each task so far. The packet reader runs once for
    // both tasks, and only when the stream has grown and holds the last line
    // waited for (a line ends with its 0 byte): a poll is then a file read.
    std::vector<std::string> past, live;
    uintmax_t parsed_size = 0;
    auto read_lines = [&](const std::vector<std::string>& needed) {
        const std::string raw = read_file(stream);
        if (raw.size() == parsed_size) return;
        for (const std::string& n : needed) {
            if (raw.find(n + '\0') == std::string::npos) return;
        }
        parsed_size = raw.size();
        past.clear();
        live.clear();
        uint32_t current = 0;
        for (const std::string& l : run_python("events.py", {stream.string()})) {
            if (l.rfind("P ", 0) == 0) {
                std::istringstream f(l.substr(2));
                int type = 0;
                uint32_t length = 0;
                f >> type >> current >> length;
                // The batch is a 12-byte head (the count goes into the packet) and the lines.
                if (type == 2) {
                    EXPECT_LE(length + 8, 10240u) << l;
                }
            } else if (l.rfind("L ", 0) == 0 && (current == 1 || current == 2)) {
                (current == 1 ? past : live).push_back(l.substr(2));
            }
        }
    };
    ASSERT_TRUE(wait_for([&] {
        read_lines({event_line(499), event_line(599)});
        return past.size() >= 400 && live.size() >= 50;
    })) << "the found and the live events did not arrive";
    ASSERT_EQ(past.size(), 400u);
    for (int i = 0; i < 400; ++i) EXPECT_EQ(past[size_t(i)], event_line(100 + i)) << i;
    // A sensor input toggled now: the line reaches the live request.
    append_events({event_line(600), event_line(601)});
    ASSERT_TRUE(wait_for([&] {
        read_lines({event_line(601)});
        return live.size() >= 52;
    })) << "the new events did not arrive";
    ASSERT_EQ(live.size(), 52u);
    for (int i = 0; i < 52; ++i) EXPECT_EQ(live[size_t(i)], event_line(550 + i)) << i;
    EXPECT_EQ(fetch("command=shutdown&connection_id=1", true), "Reply: 200 OK\r\n");
    EXPECT_EQ(data.finish(60s).exit_code, 0);
}

}  // namespace
