// End-to-end: the real RetrievalDaemon in process mode behind Apache (Digest
// logins, mod_proxy_fcgi), curl as the client, and the data connection's packet
// stream decoded by an independent Python parser written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/subprocess.h"

extern char** environ;

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A child with its output in a file and a pid the test can signal; killed for
// sure when the test ends early.
class Child {
  public:
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const fs::path& out) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string err = out.string() + ".err";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return pid_ > 0;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // The exit code, -1 for a signal, or -2 when it was still running at the bound.
    int wait(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline) return -2;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool running() const { return pid_ > 0; }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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

bool wait_for_text(const fs::path& p, const std::string& text, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(p).find(text) != std::string::npos) return true;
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
        start_engine();
    }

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
        const ProcessResult p = run_process(curl_args(query, credentials, version, vap), {}, {}, 70s);
        Reply r;
        // Digest answers a challenge first: the last header block is the reply.
        std::string out = p.out;
        for (size_t end = out.find("\r\n\r\n");
             end != std::string::npos && out.compare(end + 4, 5, "HTTP/") == 0; end = out.find("\r\n\r\n")) {
            out.erase(0, end + 4);
        }
        const size_t end = out.find("\r\n\r\n");
        if (end == std::string::npos) {
            ADD_FAILURE() << "no reply to " << query << ": " << p.err;
            return r;
        }
        r.headers = out.substr(0, end + 2);
        r.body = out.substr(end + 4);
        r.status = std::atoi(out.c_str() + out.find(' ') + 1);
        return r;
    }

    // Opens the data connection of a setup as its own curl, body to a file.
    bool open_data(Child& curl, const fs::path& out, int connection_id, const std::string& credentials) {
        std::vector<std::string> a =
            curl_args("command=data&connection_id=" + std::to_string(connection_id + 1) +
                          "&command_id=" + std::to_string(connection_id),
                      credentials);
        a.erase(std::find(a.begin(), a.end(), "--include"));
        a.insert(a.begin() + 1, "--no-buffer");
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
    Child engine_;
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
    Child data;
    const fs::path stream = root_ / "stream.bin";
    ASSERT_TRUE(open_data(data, stream, 1, "alice:alice pw"));
    ASSERT_TRUE(wait_for_size(stream, 17, 30s)) << "no start packet";
    const auto start_seen = std::chrono::steady_clock::now();
    // A second data request on the live connection is refused.
    EXPECT_EQ(control("command=data&connection_id=2&command_id=1").body, "Reply: 410 Invalid command\r\n");
    ASSERT_TRUE(wait_for_size(stream, 17 + 13, 30s)) << "no keep-alive";
    EXPECT_GE(std::chrono::steady_clock::now() - start_seen, 4500ms) << "keep-alive came too early";

    // Tasks: nothing is recorded, so each ends at once with its end packet.
    EXPECT_EQ(control("command=video&connection_id=1&camera_id=0000000000000001&client_id=0x100000005").body,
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
    Child data;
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
    Child data;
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
    const std::vector<std::string> env = environment_with(
        {"DAZ_ROOT=" + root_.string(), "AE_FCGI_LISTEN=127.0.0.1:" + std::to_string(pick_free_port())});
    Child other;
    ASSERT_TRUE(other.start({RETRIEVALDAEMON_BIN, "-r", "-x"}, env, root_ / "other.out"));
    EXPECT_EQ(other.wait(30s), 1);
    EXPECT_NE(log_text().find("Unknown option -x"), std::string::npos);
    // Process mode in capitals, stopped by SIGTERM with exit code 0.
    Child capitals;
    ASSERT_TRUE(capitals.start({RETRIEVALDAEMON_BIN, "-R"}, env, root_ / "capitals.out"));
    EXPECT_TRUE(wait_for_text(root_ / "capitals.out", "Press OK to shutdown.", 30s));
    capitals.signal(SIGTERM);
    EXPECT_EQ(capitals.wait(45s), 0);
    Child bad_mode;
    ASSERT_TRUE(bad_mode.start({RETRIEVALDAEMON_BIN, "xx"}, env, root_ / "bad.out"));
    EXPECT_EQ(bad_mode.wait(30s), 255);
}

}  // namespace
