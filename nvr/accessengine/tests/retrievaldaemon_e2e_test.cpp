// End-to-end: the real RetrievalDaemon in process mode behind Apache (Digest
// logins, mod_proxy_fcgi), curl as the client, and the data connection's packet
// stream decoded by an independent Python parser written here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ae_recording_fixture.h"
#include "audio_client.h"
#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/http_call.h"
#include "deploy/testing/subprocess.h"
#include "nvr/accessengine/ae_audio.h"
#include "nvr/accessengine/ae_links.h"
#include "nvr/accessengine/ae_reader.h"
#include "nvr/lib/clipstore/clipstore.h"
#include "nvr/lib/support/recording_names.h"

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Waits until the file holds at least `size` bytes; false at the bound.
bool wait_for_size(const fs::path& p, size_t size, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::file_size(p, ec) >= size && !ec) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The independent reader of the packet stream: 13-byte big-endian headers
// (id, value, body length, type) and the bodies of the known types. One line
// per packet: "type word0 word1 length detail"; "ERROR ..." on a bad stream.
constexpr const char* kPacketParser = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
fixed = {0: 4, 1: 12, 2: 4, 4: 0, 5: 0, 6: 0, 7: 16}
while pos < len(data):
    if len(data) - pos < 13:
        print('ERROR short header at', pos); sys.exit(1)
    word0, word1, length, ptype = struct.unpack('>IIIB', data[pos:pos + 13])
    body = data[pos + 13:pos + 13 + length]
    if len(body) != length:
        print('ERROR short body at', pos); sys.exit(1)
    if ptype not in fixed or length < fixed[ptype] or (ptype in (0, 4, 5, 6, 7) and length != fixed[ptype]):
        print('ERROR bad packet type', ptype, 'length', length, 'at', pos); sys.exit(1)
    detail = ''
    if ptype == 0:
        detail = str(struct.unpack('>I', body)[0])
    elif ptype == 1:
        ms, day, year, zone = struct.unpack('>IHHi', body[:12])
        detail = '%d/%d/%d zone %d bytes %d' % (year, day, ms, zone, length - 12)
    elif ptype == 2:
        detail = 'events %d' % struct.unpack('>I', body[:4])[0]
    elif ptype == 7:
        detail = '%d/%d/%d next %d/%d/%d' % struct.unpack('>IHHIHH', body)
    print(ptype, word0, word1, length, detail)
    pos += 13 + length
)PY";

struct Packet {
    int type;
    uint32_t word0;
    uint32_t word1;
    uint32_t length;
    std::string detail;
};

class RetrievalDaemonE2e : public ApacheFixture {
  protected:
    void SetUp() override {
        curl_ = find_in_path("curl");
        if (!require_program(curl_, "curl")) return;
        python_ = find_in_path("python3");
        if (!require_program(python_, "python3")) return;
        ae_port_ = pick_free_port();
        start_apache({pick_free_port(), ae_port_, {{"alice", "alice pw", false}, {"bob", "bob pw", false}}});
        if (HasFailure() || IsSkipped()) return;
        root_ = apache().daz_root();
        prepare_root();
        if (HasFailure()) return;
        start_engine();
    }

    // Files the engine should find at start.
    virtual void prepare_root() {}

    void TearDown() override {
        if (engine_.running()) {
            engine_.signal(SIGTERM);
            (void)engine_.wait(60s);
        }
        ApacheFixture::TearDown();
    }

    void start_engine() {
        const std::vector<std::string> env = environment_with(
            {"DAZ_ROOT=" + root_.string(), "AE_FCGI_LISTEN=127.0.0.1:" + std::to_string(ae_port_),
             "HALVI_REGISTRY=" + (root_ / "registry").string(),
             "HALVI_UNIT_DIR=" + (root_ / "units").string()});
        ASSERT_TRUE(engine_.start({RETRIEVALDAEMON_BIN, "-r", "-l=5"}, env, root_ / "engine.out"));
        ASSERT_TRUE(wait_for_text(root_ / "engine.out", "Press OK to shutdown.", 30s))
            << read_file(root_ / "engine.out") << read_file(root_ / "engine.out.err");
    }

    std::vector<std::string> curl_args(const std::string& query, const std::string& credentials,
                                       const std::string& version = "2.0", bool vap = true) {
        std::vector<std::string> a = {curl_,
                                      "--silent",
                                      "--show-error",
                                      "--max-time",
                                      "60",
                                      "--include",
                                      "--digest",
                                      "--user",
                                      credentials,
                                      "-H",
                                      "zd90-client: Viewer",
                                      "-H",
                                      "zd90-client-version: " + version};
        if (vap) a.insert(a.end(), {"-H", "zd90-vap-version: 1.0"});
        a.push_back(apache().url("/pelorin-nvr/control.fcgi?" + query));
        return a;
    }

    // Status, headers (as received) and body of one control request.
    struct Reply {
        int status = 0;
        std::string headers;
        std::string body;
    };
    Reply control(const std::string& query, const std::string& credentials = "alice:alice pw",
                  const std::string& version = "2.0", bool vap = true) {
        // Made from this process: a curl program per request cost more than the engine's answer.
        HttpCall call;
        call.url = apache().url("/pelorin-nvr/control.fcgi?" + query);
        call.credentials = credentials;
        call.headers = {"zd90-client: Viewer", "zd90-client-version: " + version};
        if (vap) call.headers.push_back("zd90-vap-version: 1.0");
        const HttpCallReply reply = http_call(call);
        Reply r;
        if (reply.headers.empty()) {
            ADD_FAILURE() << "no reply to " << query << ": " << reply.error;
            return r;
        }
        r.headers = reply.headers;
        r.body = reply.body;
        r.status = reply.status;
        return r;
    }

    // Opens the data connection of a setup as its own curl, body to a file.
    bool open_data(BackgroundProcess& curl, const fs::path& out, int connection_id, const std::string& credentials) {
        std::vector<std::string> a =
            curl_args("command=data&connection_id=" + std::to_string(connection_id + 1) +
                          "&command_id=" + std::to_string(connection_id),
                      credentials);
        a.erase(std::find(a.begin(), a.end(), "--include"));
        a.insert(a.begin() + 1, "--no-buffer");
        // A data connection lives as long as the test plays on it (ten playbacks one after
        // another on a loaded machine can pass a minute); the test's own waits bound it.
        *(std::find(a.begin(), a.end(), "--max-time") + 1) = "900";
        return curl.start(a, environment_with({}), out);
    }

    std::vector<Packet> parse_packets(const fs::path& stream) {
        const fs::path script = root_ / "packets.py";
        std::ofstream(script) << kPacketParser;
        const ProcessResult p = run_process({python_, script.string(), stream.string()}, {}, {}, 60s);
        EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
        std::vector<Packet> packets;
        std::istringstream lines(p.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            Packet k;
            f >> k.type >> k.word0 >> k.word1 >> k.length;
            std::getline(f, k.detail);
            if (!k.detail.empty() && k.detail[0] == ' ') k.detail.erase(0, 1);
            packets.push_back(k);
        }
        return packets;
    }

    std::string log_text() { return read_file(root_ / "logs" / "retrievaldaemon_log_0.txt"); }

    std::string curl_;
    std::string python_;
    uint16_t ae_port_ = 0;
    fs::path root_;
    BackgroundProcess engine_;
};

const std::string kCommonHeaders[] = {"Cache-Control: no-cache\r\n", "Pragma: no-cache\r\n",
                                      "zd90-vap-version: 1.0\r\n", "zd90-server: Access Engine\r\n",
                                      "zd90-server-version: 2.0mn\r\n"};

TEST_F(RetrievalDaemonE2e, SetupRepliesAndClientChecks) {
    const Reply first = control("command=setup");
    EXPECT_EQ(first.status, 200);
    for (const std::string& h : kCommonHeaders) EXPECT_NE(first.headers.find(h), std::string::npos) << h;
    EXPECT_NE(first.headers.find("Content-Type: text/plain"), std::string::npos) << first.headers;
    EXPECT_EQ(first.body,
              "Reply: 200 OK\r\nConnection-id: 1\r\nNum-data-connections: 1\r\nData-connection-ids: 2\r\n");
    // Capitals work; ids come from one counter.
    EXPECT_EQ(control("COMMAND=SETUP").body,
              "Reply: 200 OK\r\nConnection-id: 3\r\nNum-data-connections: 1\r\nData-connection-ids: 4\r\n");

    struct Case {
        const char* query;
        const char* version;
        bool vap;
        const char* body;
    } cases[] = {
        {"command=setup", "1.9", true, "Reply: 413 Invalid client version\r\n"},
        {"command=setup", "2.0", false, "Reply: 413 Invalid client version\r\n"},
        {"command=reconnect", "2.0", true, "Reply: 410 Invalid command\r\n"},
        {"command=camera", "2.0", true, "Reply: 412 Function not implemented\r\n"},
        {"command=keepalive", "2.0", true, "Reply: 200 OK\r\n"},
        {"command=shutdown&connection_id=abc", "2.0", true, ""},
        {"command=shutdown&connection_id=99", "2.0", true, "Reply: 411 Invalid connection id\r\n"},
        {"command=shutdown&connection_id=1", "2.0", true, "Reply: 402 Insufficient data connections\r\n"},
        {"connection_id=1", "2.0", true, ""},
        {"command=data&connection_id=1&command_id=2", "2.0", true, "Reply: 410 Invalid command\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(control(c.query, "alice:alice pw", c.version, c.vap).body, c.body)
            << c.query << " " << c.version;
    }
    // A wrong password never reaches the engine.
    EXPECT_EQ(control("command=setup", "alice:wrong").status, 401);

    // A 70-piece query is logged as too many pieces; REMOTE_USER is the Digest user.
    std::string many = "command=keepalive";
    for (int i = 0; i < 34; ++i) many += "&k=v";
    EXPECT_EQ(control(many).body, "Reply: 200 OK\r\n");
    const std::string log = log_text();
    EXPECT_NE(log.find("Out of URL buf ptrs"), std::string::npos);
    EXPECT_NE(log.find("Control REMOTE_USER=alice"), std::string::npos);
}

TEST_F(RetrievalDaemonE2e, DataConnectionCarriesPackets) {
    ASSERT_EQ(control("command=setup").body.find("Connection-id: 1\r\n"), 15u);
    BackgroundProcess data;
    const fs::path stream = root_ / "stream.bin";
    ASSERT_TRUE(open_data(data, stream, 1, "alice:alice pw"));
    ASSERT_TRUE(wait_for_size(stream, 17, 30s)) << "no start packet";
    const auto start_seen = std::chrono::steady_clock::now();
    // A second data request on the live connection is refused.
    EXPECT_EQ(control("command=data&connection_id=2&command_id=1").body, "Reply: 410 Invalid command\r\n");
    ASSERT_TRUE(wait_for_size(stream, 17 + 13, 30s)) << "no keep-alive";
    EXPECT_GE(std::chrono::steady_clock::now() - start_seen, 4500ms) << "keep-alive came too early";

    // Tasks: nothing is recorded, so each transfer ends at once with its end packet.
    EXPECT_EQ(
        control("command=video&connection_id=1&camera_id=0000000000000001&client_id=0x100000005&transfer=1")
            .body,
        "Reply: 200 OK\r\nconnection-id: 2\r\nstream-id: 1\r\n");
    EXPECT_EQ(control("command=event&connection_id=1&client_id=7").body,
              "Reply: 200 OK\r\nconnection-id: 2\r\nstream-id: 2\r\n");
    EXPECT_EQ(control("command=stop&connection_id=1&stream_id=0").body, "Reply: 410 Invalid command\r\n");
    EXPECT_EQ(control("command=stop&connection_id=1&stream_id=77").body, "Reply: 200 OK\r\n");
    EXPECT_EQ(control("command=video&connection_id=1&client_id=1").body, "Reply: 404 No such camera\r\n");
    EXPECT_EQ(control("command=video&connection_id=1&camera_id=1").body,
              "Reply: 412 Function not implemented\r\n");
    ASSERT_TRUE(wait_for_size(stream, 17 + 13 + 13 + 13, 30s)) << "no end-of-task packets";

    EXPECT_EQ(control("command=shutdown&connection_id=1").body, "Reply: 200 OK\r\n");
    EXPECT_EQ(data.wait(60s), 0) << "the data connection did not end";
    const std::vector<Packet> packets = parse_packets(stream);
    ASSERT_GE(packets.size(), 5u);
    EXPECT_EQ(packets.front().type, 0);
    EXPECT_EQ(packets.front().detail, "2");  // the data connection id
    EXPECT_EQ(packets.back().type, 5);       // close comes last
    int keepalives = 0, video_end = 0, event_end = 0;
    for (const Packet& p : packets) {
        if (p.type == 4) ++keepalives;
        if (p.type == 6 && p.word0 == 1) {
            ++video_end;
            EXPECT_EQ(p.word1, 5u);  // low 32 bits of the client id
        }
        if (p.type == 6 && p.word0 == 2) {
            ++event_end;
            EXPECT_EQ(p.word1, 7u);
        }
    }
    EXPECT_GE(keepalives, 1);
    EXPECT_EQ(video_end, 1);
    EXPECT_EQ(event_end, 1);
    // The connection is gone with its stream.
    EXPECT_EQ(control("command=shutdown&connection_id=1").body, "Reply: 411 Invalid connection id\r\n");
}

TEST_F(RetrievalDaemonE2e, OtherUsersCannotTouchAConnection) {
    ASSERT_NE(control("command=setup").body.find("Connection-id: 1\r\n"), std::string::npos);
    // Bob cannot open Alice's data connection...
    EXPECT_EQ(control("command=data&connection_id=2&command_id=1", "bob:bob pw").body,
              "Reply: 410 Invalid command\r\n");
    BackgroundProcess data;
    const fs::path stream = root_ / "stream.bin";
    ASSERT_TRUE(open_data(data, stream, 1, "alice:alice pw"));
    ASSERT_TRUE(wait_for_size(stream, 17, 30s));
    // ...nor stop, modify or shut it down: to him it does not exist.
    for (const char* q : {"command=shutdown&connection_id=1", "command=stop&connection_id=1&stream_id=1",
                          "command=modify&connection_id=1&stream_id=1&play_rate=0",
                          "command=video&connection_id=1&camera_id=1&client_id=1"}) {
        EXPECT_EQ(control(q, "bob:bob pw").body, "Reply: 411 Invalid connection id\r\n") << q;
    }
    EXPECT_TRUE(data.running());
    EXPECT_EQ(control("command=shutdown&connection_id=1").body, "Reply: 200 OK\r\n");
    EXPECT_EQ(data.wait(60s), 0);
}

TEST_F(RetrievalDaemonE2e, SigtermStopsWithAnOpenDataConnection) {
    ASSERT_NE(control("command=setup").body.find("Connection-id: 1\r\n"), std::string::npos);
    BackgroundProcess data;
    const fs::path stream = root_ / "stream.bin";
    ASSERT_TRUE(open_data(data, stream, 1, "alice:alice pw"));
    ASSERT_TRUE(wait_for_size(stream, 17, 30s));
    engine_.signal(SIGTERM);
    // Every wait of the shutdown is bounded by 30 s; the engine ends well inside
    // that and exits with 0.
    EXPECT_EQ(engine_.wait(45s), 0);
    EXPECT_EQ(data.wait(60s), 0);
    const std::vector<Packet> packets = parse_packets(stream);
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets.front().type, 0);
    EXPECT_EQ(packets.back().type, 5);
    const std::string log = log_text();
    EXPECT_NE(log.find("DAZ Access Engine has finished shutting down."), std::string::npos);
    EXPECT_EQ(log.find("Some threads did not terminate"), std::string::npos);
}

TEST_F(RetrievalDaemonE2e, ModesAndUnknownOptions) {
    // One access engine per data folder: the fixture's stops first.
    engine_.signal(SIGTERM);
    ASSERT_EQ(engine_.wait(45s), 0);
    const std::vector<std::string> env = environment_with(
        {"DAZ_ROOT=" + root_.string(), "AE_FCGI_LISTEN=127.0.0.1:" + std::to_string(pick_free_port())});
    BackgroundProcess other;
    ASSERT_TRUE(other.start({RETRIEVALDAEMON_BIN, "-r", "-x"}, env, root_ / "other.out"));
    EXPECT_EQ(other.wait(30s), 1);
    EXPECT_NE(log_text().find("Unknown option -x"), std::string::npos);
    // Process mode in capitals, stopped by SIGTERM with exit code 0.
    BackgroundProcess capitals;
    ASSERT_TRUE(capitals.start({RETRIEVALDAEMON_BIN, "-R"}, env, root_ / "capitals.out"));
    EXPECT_TRUE(wait_for_text(root_ / "capitals.out", "Press OK to shutdown.", 30s));
    capitals.signal(SIGTERM);
    EXPECT_EQ(capitals.wait(45s), 0);
    BackgroundProcess bad_mode;
    ASSERT_TRUE(bad_mode.start({RETRIEVALDAEMON_BIN, "xx"}, env, root_ / "bad.out"));
    EXPECT_EQ(bad_mode.wait(30s), 255);
    // A port another program listens on: the engine says so and ends with
    // -1, having freed what its startup made (a sanitizer build reports a leak
    // with an exit code of its own).
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string taken_port = std::to_string(ntohs(addr.sin_port));
    BackgroundProcess taken;
    ASSERT_TRUE(taken.start({RETRIEVALDAEMON_BIN, "-r"},
                            environment_with({"DAZ_ROOT=" + root_.string(), "AE_FCGI_LISTEN=127.0.0.1:" + taken_port}),
                            root_ / "taken.out"));
    EXPECT_EQ(taken.wait(30s), 255);
    ::close(holder);
    const std::string said = read_file(root_ / "taken.out") + read_file(root_ / "taken.out.err");
    EXPECT_NE(said.find("cannot listen on 127.0.0.1:" + taken_port), std::string::npos) << said;
    EXPECT_EQ(said.find("LeakSanitizer"), std::string::npos) << said;
}

}  // namespace

// ---- playback of recordings -------------------------------------------------------------

namespace {

constexpr uint64_t kCamera = 0x0a0000010000002aull;
constexpr int64_t kT0 = 1765620000;  // 2025-12-13 10:00:00 UTC

// A frame packet as received: task id, recorded time and data.
struct FramePacket {
    uint32_t task;
    NvrTime time;
    std::string data;
};

// Frame packets and the end-of-task packets of a stream file read so far
// (a packet cut off at the end is left for the next read).
struct StreamContents {
    std::vector<FramePacket> frames;
    std::vector<uint32_t> ended;  // task ids of end-of-task packets
    // Position markers: the task of each and how many frames (of any task) came before it.
    std::vector<std::pair<uint32_t, size_t>> markers;
    bool closed = false;
};

uint32_t be32_at(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

StreamContents read_stream(const fs::path& p) {
    const std::string b = read_file(p);
    StreamContents c;
    for (size_t pos = 0; pos + 13 <= b.size();) {
        const uint32_t id = be32_at(b, pos), length = be32_at(b, pos + 8);
        const int type = uint8_t(b[pos + 12]);
        if (pos + 13 + length > b.size()) break;
        if (type == 1 && length >= 12) {
            FramePacket f;
            f.task = id;
            f.time.ms = int32_t(be32_at(b, pos + 13));
            f.time.day = int16_t(uint16_t(uint8_t(b[pos + 17]) << 8 | uint8_t(b[pos + 18])));
            f.time.year = int16_t(uint16_t(uint8_t(b[pos + 19]) << 8 | uint8_t(b[pos + 20])));
            f.data = b.substr(pos + 13 + 12, length - 12);
            c.frames.push_back(std::move(f));
        } else if (type == 6) {
            c.ended.push_back(id);
        } else if (type == 7) {
            c.markers.emplace_back(id, c.frames.size());
        } else if (type == 5) {
            c.closed = true;
        }
        pos += 13 + length;
    }
    return c;
}

std::string time_text(int64_t seconds) {
    return rn_standby_stem(0, seconds).substr(17);  // YYYYMMDD_HHMMSS
}

NvrTime frame_time(int i) {
    NvrTime t = aetest::utc(kT0);
    UT_nvrtime_add_ms(t, int64_t(i) * 40);
    return t;
}

class PlaybackE2e : public RetrievalDaemonE2e {
  protected:
    // Two finished recordings of camera kCamera on drive D: frames 0..49 and
    // 50..99, 40 ms apart from kT0.
    void prepare_root() override {
        const fs::path disk = root_ / "disk-d";
        const std::string video = (disk / "Pelorin-DAZ" / "videofiles").string() + "/";
        fs::create_directories(video);
        fs::create_directories(root_ / "drives");
        fs::create_symlink(disk, root_ / "drives" / "D");
        video_ = video;
        for (int part = 0; part < 2; ++part) {
            aetest::RecordingWriter w;
            ASSERT_TRUE(w.create(video, kCamera, kT0 + part * 2));
            for (int i = 0; i < 50; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[(part * 50 + i) % 3]));
            ASSERT_FALSE(w.finish().empty());
        }
    }

    // Waits until `done` holds for what the stream file holds; the contents.
    template <typename Done>
    StreamContents wait_stream(const fs::path& p, Done done, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        StreamContents c = read_stream(p);
        while (!done(c) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            c = read_stream(p);
        }
        return c;
    }

    std::string video_;
    std::vector<std::vector<uint8_t>> js_ = aetest::jpeg_frames();
};

void expect_recorded(const std::vector<FramePacket>& frames, const std::vector<std::vector<uint8_t>>& js,
                     int first) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const int n = first + int(i);
        EXPECT_EQ(frames[i].time, frame_time(n)) << n;
        const auto want = aetest::stored_jpeg(js[size_t(n) % 3]);
        EXPECT_EQ(frames[i].data, std::string(want.begin(), want.end())) << n;
    }
}

// Frames played in real time from a recording that began at `start`, 40 ms
// apart: each is the one written for its time, in order. (Real time never
// lags: a frame still queued when the next one is due is dropped, so on a
// loaded machine some may be missing.)
void expect_recorded_live(const std::vector<FramePacket>& frames, const std::vector<std::vector<uint8_t>>& js,
                          const NvrTime& start) {
    int64_t previous = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const int64_t at = UT_nvrtime_diff(start, frames[i].time);
        ASSERT_EQ(at % 40, 0) << i;
        EXPECT_GT(at, previous) << i;
        previous = at;
        const auto want = aetest::stored_jpeg(js[size_t(at / 40) % 3]);
        EXPECT_EQ(frames[i].data, std::string(want.begin(), want.end())) << i;
    }
}

TEST_F(PlaybackE2e, TransferStreamsTheRecordedFramesAndEnds) {
    ASSERT_NE(control("command=setup").body.find("Connection-id: 1\r\n"), std::string::npos);
    BackgroundProcess data;
    const fs::path stream = root_ / "stream.bin";
    ASSERT_TRUE(open_data(data, stream, 1, "alice:alice pw"));
    ASSERT_TRUE(wait_for_size(stream, 17, 30s));
    // Frames 10..89 of the two files: the range's ends are inclusive.
    const std::string range = time_text(kT0) + "400_" + time_text(kT0 + 3) + "560";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(control("command=video&connection_id=1&camera_id=0a0000010000002a&client_id=3&transfer=1"
                      "&time_range=" +
                      range)
                  .body,
              "Reply: 200 OK\r\nconnection-id: 2\r\nstream-id: 1\r\n");
    const StreamContents c = wait_stream(
        stream, [](const StreamContents& s) { return !s.ended.empty(); }, 60s);
    ASSERT_EQ(c.ended, std::vector<uint32_t>{1});
    ASSERT_EQ(c.frames.size(), 80u);
    expect_recorded(c.frames, js_, 10);
    std::cout << "first frame to client after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       asked)
                     .count()
              << " ms (all of them)\n";
    EXPECT_EQ(control("command=shutdown&connection_id=1").body, "Reply: 200 OK\r\n");
    EXPECT_EQ(data.wait(60s), 0);
    const StreamContents end = read_stream(stream);
    EXPECT_TRUE(end.closed);
}

// 4 s of recording take about 4 s at play rate 100 and about 1 s at 400
// (loosely: the exact figures are the unit tests' on an injected clock); a
// negative rate plays them backward from the range start at its magnitude.
TEST_F(PlaybackE2e, PlayRatePacesDelivery) {
    struct Case {
        int rate;
        std::string from;  // the range start (a backward task plays from it to the first frame)
        int last;          // the frame that ends the playing
        std::chrono::milliseconds low, high;
    } cases[] = {
        {100, time_text(kT0) + "_" + time_text(kT0 + 10), 99, 3000ms, 9000ms},
        {400, time_text(kT0) + "_" + time_text(kT0 + 10), 99, 600ms, 3000ms},
        {-100, time_text(kT0 + 3) + "999", 0, 3000ms, 9000ms},
    };
    for (const Case& k : cases) {
        const int rate = k.rate;
        const std::string setup = control("command=setup").body;
        const size_t at = setup.find("Connection-id: ");
        ASSERT_NE(at, std::string::npos);
        const int id = std::atoi(setup.c_str() + at + 15);
        BackgroundProcess data;
        const fs::path stream = root_ / ("stream" + std::to_string(rate) + ".bin");
        ASSERT_TRUE(open_data(data, stream, id, "alice:alice pw"));
        ASSERT_TRUE(wait_for_size(stream, 17, 30s));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(control("command=video&connection_id=" + std::to_string(id) +
                          "&camera_id=0a0000010000002a&client_id=3&play_rate=" + std::to_string(rate) +
                          "&time_range=" + k.from)
                      .body.rfind("Reply: 200 OK\r\n", 0),
                  0u);
        const StreamContents c = wait_stream(
            stream,
            [&](const StreamContents& s) {
                return !s.frames.empty() && s.frames.back().time == frame_time(k.last);
            },
            60s);
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_FALSE(c.frames.empty());
        EXPECT_EQ(c.frames.back().time, frame_time(k.last)) << rate;
        EXPECT_GE(took, k.low) << rate;
        EXPECT_LE(took, k.high) << rate;
        // Real-time JPEG never lags: frames may be left out, never reordered.
        for (size_t i = 1; i < c.frames.size(); ++i)
            EXPECT_EQ(UT_nvrtime_compare(c.frames[i - 1].time, c.frames[i].time), rate < 0 ? 1 : -1) << i;
        EXPECT_EQ(control("command=shutdown&connection_id=" + std::to_string(id)).body, "Reply: 200 OK\r\n");
        EXPECT_EQ(data.wait(60s), 0);
    }
}

// The recording engine keeps recording into a standby set while an
// open-ended request plays it from shortly before now: frames recorded with
// the wall clock's time reach the client within the reader's wake-up interval.
// SIGTERM while a real-time video task and real-time audio streams are live
// (one paced, one waiting for its recording to grow): each stream ends as it
// ends normally (close packet; end record), every client sees a whole
// response, and the engine exits with 0 inside its bound.
TEST_F(PlaybackE2e, SigtermEndsLiveVideoAndAudioStreamsCleanly) {
    // Two more cameras with audio: a minute of it, paced in real time, and
    // half a second, whose open-ended stream then waits for more.
    auto record_audio = [&](uint64_t camera, size_t count) {
        aetest::RecordingWriter w;
        ASSERT_TRUE(w.create(video_, camera, kT0));
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[size_t(i) % 3]));
        const std::string index = w.finish();
        ASSERT_FALSE(index.empty());
        ASSERT_TRUE(aetest::write_clip(index, kT0, 0, std::vector<uint8_t>(count, 0x55)));
    };
    ASSERT_NO_FATAL_FAILURE(record_audio(0x0a0000010000002cull, 480000));
    ASSERT_NO_FATAL_FAILURE(record_audio(0x0a0000010000002dull, 4000));

    ASSERT_NE(control("command=setup").body.find("Connection-id: 1\r\n"), std::string::npos);
    BackgroundProcess data;
    const fs::path stream = root_ / "stream.bin";
    ASSERT_TRUE(open_data(data, stream, 1, "alice:alice pw"));
    ASSERT_TRUE(wait_for_size(stream, 17, 30s));
    EXPECT_EQ(control("command=video&connection_id=1&camera_id=0a0000010000002a&client_id=3&time_range=" +
                      time_text(kT0))
                  .body.rfind("Reply: 200 OK\r\n", 0),
              0u);
    BackgroundProcess audio[2];
    const fs::path audio_out[2] = {root_ / "audio-long.bin", root_ / "audio-short.bin"};
    const char* const cameras[2] = {"0a0000010000002c", "0a0000010000002d"};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> a = curl_args(std::string("command=audio&camera_id=") + cameras[i] +
                                                   "&client_id=5&time_range=" + time_text(kT0),
                                               "alice:alice pw");
        a.erase(std::find(a.begin(), a.end(), "--include"));
        a.insert(a.begin() + 1, {"--no-buffer", "--http1.0"});
        ASSERT_TRUE(audio[i].start(a, environment_with({}), audio_out[i]));
    }
    // The streams are running: frames on the data connection, audio blocks
    // (beyond the stream's text header block) on the long audio connection,
    // and the short clip's last block out (its reader now waits for more).
    // Real time may drop late blocks before it, never the newest.
    const StreamContents playing =
        wait_stream(stream, [](const StreamContents& s) { return s.frames.size() >= 5; }, 30s);
    ASSERT_GE(playing.frames.size(), 5u);
    ASSERT_TRUE(wait_for_size(audio_out[0], 2000, 30s)) << log_text();
    const int64_t short_last_block = kT0 * 1000 + 4000 / 8 - 10;  // 4000 samples, 8 a ms, 10 ms blocks
    int64_t short_newest = -1;
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         short_newest < short_last_block && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        std::string error;
        short_newest = aetest::newest_block(aetest::parse_audio(read_file(audio_out[1]), error, true));
    }
    ASSERT_EQ(short_newest, short_last_block) << log_text();
    std::this_thread::sleep_for(500ms);
    // Still open: an open-ended real-time stream does not end at the clip's end.
    EXPECT_EQ(read_file(audio_out[1]).find(std::string(kAeAudioEnd, AE_AUDIO_END_SIZE)), std::string::npos);

    engine_.signal(SIGTERM);
    EXPECT_EQ(engine_.wait(45s), 0);
    EXPECT_EQ(data.wait(60s), 0);
    const std::vector<Packet> packets = parse_packets(stream);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().type, 5);
    const std::string end_record(kAeAudioEnd, AE_AUDIO_END_SIZE);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(audio[i].wait(60s), 0) << i;
        const std::string body = read_file(audio_out[i]);
        ASSERT_GE(body.size(), end_record.size()) << i;
        EXPECT_EQ(body.substr(body.size() - end_record.size()), end_record) << i;
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("DAZ Access Engine has finished shutting down."), std::string::npos);
    EXPECT_EQ(log.find("Some threads did not terminate"), std::string::npos);
}

// Ten real-time playbacks at once (ten connections) of a range that ends
// before the recordings do (the next set follows it): each delivers every
// frame of the range once, in order, the bytes a transfer of the range
// delivers. A playback is complete when its position marker has come after
// its last frame (nothing is queued any more); then it is stopped. Real-time
// JPEG never lags: a frame still waiting when the next one falls due (the
// stream thread held up that long by a loaded machine) is dropped, and the
// engine says so; only such a frame may be missing.
TEST_F(PlaybackE2e, RealTimePlaybacksDeliverEveryFrameOfTheirRangeOnce) {
    // Frames 5..19 of the first set; its name ends at kT0 + 1 s, after the range.
    const std::string range = time_text(kT0) + "200_" + time_text(kT0) + "760";
    const auto connect = [&](BackgroundProcess& data, const fs::path& stream) {
        const std::string setup = control("command=setup").body;
        const size_t at = setup.find("Connection-id: ");
        EXPECT_NE(at, std::string::npos) << setup;
        const int id = at == std::string::npos ? 0 : std::atoi(setup.c_str() + at + 15);
        EXPECT_TRUE(open_data(data, stream, id, "alice:alice pw"));
        EXPECT_TRUE(wait_for_size(stream, 17, 30s));
        return id;
    };
    const auto task_of = [](const std::string& reply) {
        const size_t at = reply.find("stream-id: ");
        return at == std::string::npos ? 0u : uint32_t(std::stoul(reply.substr(at + 11)));
    };
    BackgroundProcess whole_data;
    const fs::path whole_stream = root_ / "whole.bin";
    const int whole_id = connect(whole_data, whole_stream);
    ASSERT_GT(whole_id, 0);
    ASSERT_NE(task_of(control("command=video&connection_id=" + std::to_string(whole_id) +
                              "&camera_id=0a0000010000002a&client_id=3&transfer=1&time_range=" + range)
                          .body),
              0u);
    const std::vector<FramePacket> whole =
        wait_stream(
            whole_stream, [](const StreamContents& s) { return !s.ended.empty(); }, 60s)
            .frames;
    ASSERT_EQ(whole.size(), 15u);

    constexpr int kPlaybacks = 10;
    BackgroundProcess data[kPlaybacks];
    int ids[kPlaybacks] = {};
    uint32_t tasks[kPlaybacks] = {};
    for (int i = 0; i < kPlaybacks; ++i) {
        ids[i] = connect(data[i], root_ / ("play" + std::to_string(i) + ".bin"));
        ASSERT_GT(ids[i], 0);
    }
    for (int i = 0; i < kPlaybacks; ++i) {
        tasks[i] = task_of(control("command=video&connection_id=" + std::to_string(ids[i]) +
                                   "&camera_id=0a0000010000002a&client_id=3&time_range=" + range)
                               .body);
        ASSERT_NE(tasks[i], 0u);
    }
    size_t late = 0;
    for (int i = 0; i < kPlaybacks; ++i) {
        const fs::path stream = root_ / ("play" + std::to_string(i) + ".bin");
        // Played to its end: the last frame, and a marker after it.
        const auto played = [&](const StreamContents& s) {
            for (size_t f = 0; f < s.frames.size(); ++f) {
                if (s.frames[f].time != whole.back().time) continue;
                for (const auto& [task, before] : s.markers)
                    if (task == tasks[i] && before > f) return true;
            }
            return false;
        };
        ASSERT_TRUE(played(wait_stream(stream, played, 60s))) << i;
        EXPECT_EQ(control("command=stop&connection_id=" + std::to_string(ids[i]) +
                          "&stream_id=" + std::to_string(tasks[i]))
                      .body,
                  "Reply: 200 OK\r\n");
        const StreamContents c = wait_stream(
            stream, [](const StreamContents& s) { return !s.ended.empty(); }, 60s);
        ASSERT_EQ(c.ended, std::vector<uint32_t>{tasks[i]}) << i;
        const std::string log = log_text();
        std::string times;
        size_t at = 0;
        for (const FramePacket& w : whole) {
            if (at < c.frames.size() && c.frames[at].time == w.time) {
                EXPECT_TRUE(c.frames[at].data == w.data) << "playback " << i << " frame " << at;
                times += std::to_string(w.time.ms % 100000) + " ";
                ++at;
                continue;
            }
            // Left out: only as a late frame the engine dropped.
            const std::string dropped = "dropped late frame " + std::to_string(w.time.year) + " " +
                                        std::to_string(w.time.day) + " " + std::to_string(w.time.ms) +
                                        " of task " + std::to_string(tasks[i]) + "\n";
            EXPECT_NE(log.find(dropped), std::string::npos) << "playback " << i << " left out " << w.time.ms;
            times += "(" + std::to_string(w.time.ms % 100000) + ") ";
            ++late;
        }
        // Nothing else: no frame twice, none out of order.
        EXPECT_EQ(at, c.frames.size()) << "playback " << i << ": " << times;
    }
    std::cout << late << " of " << kPlaybacks * whole.size() << " frames dropped as late\n";
    for (int i = 0; i < kPlaybacks; ++i) {
        EXPECT_EQ(control("command=shutdown&connection_id=" + std::to_string(ids[i])).body,
                  "Reply: 200 OK\r\n");
        EXPECT_EQ(data[i].wait(60s), 0);
    }
    EXPECT_EQ(control("command=shutdown&connection_id=" + std::to_string(whole_id)).body,
              "Reply: 200 OK\r\n");
    EXPECT_EQ(whole_data.wait(60s), 0);
}

// One user's 300 setups without data connections are refused to him past a
// few; another user still sets up and plays.
TEST_F(PlaybackE2e, OneUsersUnusedSetupsLeaveOthersAbleToPlay) {
    // One curl for all of them (a URL range): 300 requests on one login.
    const ProcessResult flood = run_process(curl_args("command=setup&n=[1-300]", "bob:bob pw"), {}, {}, 120s);
    ASSERT_EQ(flood.exit_code, 0) << flood.err;
    const auto occurrences = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = flood.out.find(text); at != std::string::npos; at = flood.out.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(occurrences("Reply: 200 OK\r\n"), size_t(AE_MAX_UNOPENED_PER_USER));
    EXPECT_EQ(occurrences("Reply: 403 Insufficient server resources\r\n"),
              300 - size_t(AE_MAX_UNOPENED_PER_USER));

    const std::string setup = control("command=setup").body;
    const size_t at = setup.find("Connection-id: ");
    ASSERT_NE(at, std::string::npos) << setup;
    const int id = std::atoi(setup.c_str() + at + 15);
    BackgroundProcess data;
    const fs::path stream = root_ / "stream.bin";
    ASSERT_TRUE(open_data(data, stream, id, "alice:alice pw"));
    ASSERT_TRUE(wait_for_size(stream, 17, 30s));
    EXPECT_EQ(control("command=video&connection_id=" + std::to_string(id) +
                      "&camera_id=0a0000010000002a&client_id=3&transfer=1&time_range=" + time_text(kT0) +
                      "_" + time_text(kT0 + 10))
                  .body.rfind("Reply: 200 OK\r\n", 0),
              0u);
    const StreamContents c = wait_stream(
        stream, [](const StreamContents& s) { return !s.ended.empty(); }, 60s);
    EXPECT_EQ(c.frames.size(), 100u);
    EXPECT_EQ(control("command=shutdown&connection_id=" + std::to_string(id)).body, "Reply: 200 OK\r\n");
    EXPECT_EQ(data.wait(60s), 0);
}

// Two connections play at once: each stream thread and each reader thread
// tags its log lines with its own thread id (a thread of the engine's
// process, as /proc lists it), so one connection's lines are told from the
// other's; the event search thread carries its name.
TEST_F(PlaybackE2e, EachConnectionsThreadsTagTheirLogLinesWithTheirIds) {
    BackgroundProcess data[2];
    for (int i = 0; i < 2; ++i) {
        const int id = 1 + 2 * i;
        ASSERT_NE(control("command=setup").body.find("Connection-id: " + std::to_string(id) + "\r\n"),
                  std::string::npos);
        const fs::path stream = root_ / ("stream" + std::to_string(i) + ".bin");
        ASSERT_TRUE(open_data(data[i], stream, id, "alice:alice pw"));
        ASSERT_TRUE(wait_for_size(stream, 17, 30s));
        EXPECT_EQ(control("command=video&connection_id=" + std::to_string(id) +
                          "&camera_id=0a0000010000002a&client_id=3&time_range=" + time_text(kT0))
                      .body.rfind("Reply: 200 OK\r\n", 0),
                  0u);
    }
    for (int i = 0; i < 2; ++i) {
        const StreamContents c = wait_stream(
            root_ / ("stream" + std::to_string(i) + ".bin"),
            [](const StreamContents& s) { return s.frames.size() >= 3; }, 30s);
        ASSERT_GE(c.frames.size(), 3u) << i;
    }
    // Every tagged line: its tag and its message.
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(log_text());
    for (std::string l; std::getline(in, l);) {
        const size_t close = l.find("]\t");
        if (!l.empty() && l[0] == '[' && close != std::string::npos)
            lines.emplace_back(l.substr(1, close - 1), l.substr(close + 2));
    }
    const auto tags_of = [&](const std::string& message) {
        std::set<std::string> tags;
        for (const auto& [tag, text] : lines)
            if (text.rfind(message, 0) == 0) tags.insert(tag);
        return tags;
    };
    const std::set<std::string> streams[2] = {tags_of("stream 2 is ready to send"),
                                              tags_of("stream 4 is ready to send")};
    const std::set<std::string> readers[2] = {tags_of("Reader for task 1 has started"),
                                              tags_of("Reader for task 2 has started")};
    std::set<std::string> all;
    for (const auto* group : {&streams, &readers}) {
        for (const std::set<std::string>& tags : *group) {
            ASSERT_EQ(tags.size(), 1u) << log_text();
            const std::string& tag = *tags.begin();
            all.insert(tag);
            // The tag is the writing thread's id: a live thread of the engine.
            const unsigned long tid = std::strtoul(tag.c_str(), nullptr, 16);
            ASSERT_GT(tid, 0ul) << tag;
            EXPECT_TRUE(fs::exists("/proc/" + std::to_string(engine_.pid()) + "/task/" + std::to_string(tid)))
                << tag;
        }
    }
    EXPECT_EQ(all.size(), 4u) << "two threads share a tag";
    // Each stream's later lines carry its own tag.
    EXPECT_EQ(tags_of("**** stream 2 received"), streams[0]);
    EXPECT_EQ(tags_of("**** stream 4 received"), streams[1]);
    EXPECT_EQ(tags_of("STARTUP: Event Search thread"), std::set<std::string>{"esch"});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(control("command=shutdown&connection_id=" + std::to_string(1 + 2 * i)).body,
                  "Reply: 200 OK\r\n");
        EXPECT_EQ(data[i].wait(60s), 0);
    }
}

TEST_F(PlaybackE2e, OpenEndedRequestReceivesFramesAsTheyAreWritten) {
    const auto wall_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const int64_t kLive = wall_ms() / 1000 - 2;
    aetest::RecordingWriter w;
    ASSERT_TRUE(w.create(video_, kCamera, kLive));
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_TRUE(w.flush());
    ASSERT_NE(control("command=setup").body.find("Connection-id: 1\r\n"), std::string::npos);
    BackgroundProcess data;
    const fs::path stream = root_ / "stream.bin";
    ASSERT_TRUE(open_data(data, stream, 1, "alice:alice pw"));
    ASSERT_TRUE(wait_for_size(stream, 17, 30s));
    EXPECT_EQ(control("command=video&connection_id=1&camera_id=0a0000010000002a&client_id=3&time_range=" +
                      time_text(kLive))
                  .body.rfind("Reply: 200 OK\r\n", 0),
              0u);
    NvrTime last_written = aetest::utc(kLive);
    UT_nvrtime_add_ms(last_written, 24 * 40);
    StreamContents c = wait_stream(
        stream,
        [&](const StreamContents& s) { return !s.frames.empty() && s.frames.back().time == last_written; },
        30s);
    ASSERT_FALSE(c.frames.empty());
    ASSERT_EQ(c.frames.back().time, last_written);
    expect_recorded_live(c.frames, js_, aetest::utc(kLive));
    // How far the task's play position is behind the wall clock (its clock
    // started with its first frame, which a loaded machine delivers late):
    // frames stamped with the wall clock fall due that much after they are written.
    const auto lag = std::chrono::milliseconds(std::max<int64_t>(wall_ms() - (kLive * 1000 + 24 * 40), 0));
    // Now the recording goes on, each frame stamped with the wall clock; the
    // wait is timed from the first flush of new frames.
    std::atomic<bool> stop{false};
    std::atomic<std::chrono::steady_clock::rep> flushed{0};
    std::thread writer([&] {
        for (int i = 25; i < 25 + 400 && !stop; ++i) {
            if (!w.add(uint64_t(wall_ms() - kLive * 1000), js_[i % 3])) return;
            if (i % 5 == 4) {
                if (!w.flush()) return;
                if (flushed == 0) flushed = std::chrono::steady_clock::now().time_since_epoch().count();
            }
            std::this_thread::sleep_for(40ms);
        }
    });
    c = wait_stream(
        stream,
        [&](const StreamContents& s) {
            return !s.frames.empty() && UT_nvrtime_compare(s.frames.back().time, last_written) > 0;
        },
        30s);
    const auto received = std::chrono::steady_clock::now();
    stop = true;
    writer.join();
    ASSERT_NE(flushed, 0) << "the writer never flushed";
    const auto waited =
        received - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(flushed));
    ASSERT_TRUE(!c.frames.empty() && UT_nvrtime_compare(c.frames.back().time, last_written) > 0)
        << c.frames.size() << " frames; log:\n"
        << log_text();
    // The reader looks every 5 s; allow for a loaded machine.
    EXPECT_LE(waited, AE_READER_WAKE + lag + 3s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(lag).count() << " ms behind";
    for (size_t i = 1; i < c.frames.size(); ++i)
        EXPECT_LT(UT_nvrtime_compare(c.frames[i - 1].time, c.frames[i].time), 0);
    EXPECT_EQ(control("command=shutdown&connection_id=1").body, "Reply: 200 OK\r\n");
    EXPECT_EQ(data.wait(60s), 0);
}

}  // namespace
