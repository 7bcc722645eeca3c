// The deployed storage server as its neighbours see it: curl through the
// real Apache of deploy/ in front of CaptureDaemon and RetrievalDaemon (one
// server shared by the tests, in the order written). The viewer's connection
// check without a login, audioinfo with its length, the engines' sockets
// closed to other accounts, one engine of each kind per data folder, a
// trickling body that holds nothing up, the upload limit, what the engines
// write closed to other accounts, a stream's connection closed at once
// when its engine dies, and a login that is not ASCII.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"

#ifndef NVR_CAPTURE_DAEMON_BIN
#error "NVR_CAPTURE_DAEMON_BIN must name the recording engine"
#endif
#ifndef NVR_RETRIEVAL_DAEMON_BIN
#error "NVR_RETRIEVAL_DAEMON_BIN must name the access engine"
#endif
#ifndef NVR_USERFILE_BIN
#error "NVR_USERFILE_BIN must name the users file tool"
#endif

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Reply {
    int status = 0;
    std::string headers;  // the last header block, lower case
    std::string body;
};

// The viewer's client headers (the recording engine answers only these).
const std::vector<std::string> kViewer = {"-H", "zd90-client: Viewer", "-H", "zd90-client-version: 2.0",
                                          "-H", "zd90-rap-version: 1.0", "-H", "zd90-vap-version: 1.0"};

class DeployedServer : public ::testing::Test {
  protected:
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!apache_installed() || find_in_path("curl").empty()) {
            const std::string why = "apache2 and curl are needed (Debian packages apache2, curl)";
            if (ci_mode()) FAIL() << why << " (CI=true: a missing tool is a failure)";
            GTEST_SKIP() << why;
        }
        if (!server_) {
            server_ = std::make_unique<StorageServer>();
            start_error_ = server_->start({});
        }
        ASSERT_EQ(start_error_, "") << "the storage server did not start";
    }

    StorageServer& server() { return *server_; }
    fs::path root() { return server_->root(); }

    // One request through Apache; `args` go to curl before the URL.
    Reply request(const std::string& path, std::vector<std::string> args = {}) {
        const fs::path head = root() / "deploy-head.txt", body = root() / "deploy-body.bin";
        std::vector<std::string> a = {server().curl(), "--silent", "--show-error", "--max-time", "60",
                                      "--path-as-is", "--dump-header", head.string(), "--output", body.string()};
        a.insert(a.end(), args.begin(), args.end());
        a.push_back(server().apache().url(path));
        const ProcessResult p = run_process(a, {}, {}, 70s);
        Reply r;
        if (p.exit_code != 0) return r;
        std::string h = read_file(head);
        // Digest answers a challenge first: keep the last block.
        const size_t last = h.rfind("HTTP/");
        if (last != std::string::npos) h = h.substr(last);
        std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        r.headers = h;
        r.body = read_file(body);
        r.status = std::atoi(h.c_str() + h.find(' ') + 1);
        return r;
    }
    Reply as(const char* login, const std::string& path, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--digest", "--user", login});
        args.insert(args.end(), kViewer.begin(), kViewer.end());
        return request(path, args);
    }

    static std::unique_ptr<StorageServer> server_;
    static std::string start_error_;
};

std::unique_ptr<StorageServer> DeployedServer::server_;
std::string DeployedServer::start_error_;

// The viewer checks the connection before anyone logs in: a GET of
// nvr_ping.fcgi, spelt in any case, answers "pong" with the engine's version
// and no login; every other script, and a ping by another method, asks for one.
TEST_F(DeployedServer, PingAnswersWithoutALoginAndEveryOtherScriptAsksForOne) {
    for (const char* script : {"nvr_ping.fcgi", "NVR_PING.FCGI", "Nvr_Ping.Fcgi"}) {
        const Reply r = request(std::string("/pelorin-nvr/") + script, kViewer);
        EXPECT_EQ(r.status, 200) << script;
        EXPECT_EQ(r.body, "pong\r\n") << script;
        EXPECT_NE(r.headers.find("zd90-server-version: 2.0mn\r\n"), std::string::npos) << script << r.headers;
    }
    for (const char* script : {"re_get.fcgi", "re_set.fcgi", "re_trigger.fcgi", "nvr_userget.fcgi",
                               "nvr_userset.fcgi", "nvr_adminset.fcgi", "control.fcgi?command=setup",
                               "CONTROL.FCGI?command=audioinfo", "nvr_ping.fcgi/x"}) {
        EXPECT_EQ(request(std::string("/pelorin-nvr/") + script, kViewer).status, 401) << script;
    }
    std::vector<std::string> post = kViewer;
    post.insert(post.end(), {"--data", "x"});
    EXPECT_EQ(request("/pelorin-nvr/nvr_ping.fcgi", post).status, 401) << "a POST of the ping needs a login";
}

// audioinfo reaches an HTTP/1.1 client whole, with its own length.
TEST_F(DeployedServer, AudioinfoArrivesWithItsContentLength) {
    // The four records and the end chunk of the audio format description.
    std::string expected = "11\r\n\x08\x02" + std::string(15, '\xff') + "\r\n";
    expected += std::string("4\r\n\x0a\x00\x00\x64\r\n", 9);
    expected += "2\r\n\x0b\xc0\r\n1\r\n\x05\r\n0\r\n\r\n";
    ASSERT_EQ(expected.size(), 50u);
    for (const char* query : {"command=audioinfo", "client_id=3&COMMAND=AudioInfo"}) {
        const Reply r = as(kStorageOperator, std::string("/pelorin-nvr/control.fcgi?") + query);
        EXPECT_EQ(r.status, 200) << query;
        EXPECT_NE(r.headers.find("\r\ncontent-length: 50\r\n"), std::string::npos) << query << r.headers;
        EXPECT_EQ(r.headers.find("transfer-encoding"), std::string::npos) << query << r.headers;
        EXPECT_EQ(r.body, expected) << query;
    }
}

// errno of a connect() to the Unix-domain socket by a child process running
// as uid/gid without further groups; 0 when it connected.
int connect_as(const fs::path& socket_path, uid_t uid, gid_t gid) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = socket_path.string();
    if (p.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    p.copy(addr.sun_path, p.size());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(250);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) ::_exit(251);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : (errno & 0xff));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The engines trust the user name they are given: their sockets can be opened
// by Apache's account, and by no other (root aside), while Apache serves every
// script through them.
TEST_F(DeployedServer, EngineSocketsRefuseOtherAccounts) {
    if (::geteuid() != 0) {
        const char* why = "switching to other accounts needs root";
        if (ci_mode()) FAIL() << why << " (CI=true)";
        GTEST_SKIP() << why;
    }
    const passwd* apache_account = ::getpwnam("nobody");  // the fixture's NVR_HTTPD_USER as root
    ASSERT_NE(apache_account, nullptr);
    const fs::path folder = root() / "run" / "fcgi";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << "the socket folder is open to other accounts";
    for (const char* name : {"re.sock", "ae.sock"}) {
        const fs::path sock = folder / name;
        ASSERT_EQ(::lstat(sock.c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
        // An account that is neither an engine's nor Apache's.
        EXPECT_EQ(connect_as(sock, 4242, 4242), EACCES) << name;
        EXPECT_EQ(connect_as(sock, apache_account->pw_uid, apache_account->pw_gid), 0) << name;
    }
    // Every script through Apache, each engine answering as itself.
    Reply r = as(kStorageAdmin, "/pelorin-nvr/re_get.fcgi?action=redetails");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("zd90-server: recording engine"), std::string::npos) << r.headers;
    EXPECT_NE(r.body.find("<?xml"), std::string::npos) << r.body;
    r = as(kStorageOperator, "/pelorin-nvr/nvr_userget.fcgi?file=playout");
    EXPECT_EQ(r.status, 200);
    r = as(kStorageOperator, "/pelorin-nvr/control.fcgi?command=setup");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Connection-id: "), std::string::npos) << r.body;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// The size of the open set's data file (its index is made at full size).
uint64_t standby_data_size(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("NVR_STANDBY_MEDIA_", 0) == 0) return e.file_size(ec);
    return 0;
}

// A second engine of either kind on the same data folder exits at once with
// a message naming the first; the first one's open set keeps its name and
// keeps growing.
TEST_F(DeployedServer, SecondEngineOnTheSameDataFolderExitsAndLeavesTheFirstAlone) {
    const fs::path video = server().video_folder();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!server().standby_index_exists() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(server().standby_index_exists()) << server().diagnostics();
    const std::set<std::string> before = names_in(video);
    const uint64_t size_before = standby_data_size(video);

    const std::vector<std::string> env = {"DAZ_ROOT=" + root().string(),
                                          "HALVI_REGISTRY=" + (root() / "registry").string(),
                                          "ASAN_OPTIONS=detect_leaks=0"};
    struct Engine {
        const char* program;
        const char* lock;
        const char* says;
    } engines[] = {
        {NVR_CAPTURE_DAEMON_BIN, "capturedaemon.lock", "another recording engine (pid "},
        {NVR_RETRIEVAL_DAEMON_BIN, "retrievaldaemon.lock", "another access engine (pid "},
    };
    for (const Engine& e : engines) {
        const std::string holder = read_file(root() / "run" / e.lock);
        const auto t0 = std::chrono::steady_clock::now();
        const ProcessResult p = run_process({e.program, "-r"}, env, {}, 30s);
        std::printf("%s ended after %lld ms\n", e.program,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - t0)
                                               .count()));
        EXPECT_FALSE(p.timed_out) << e.program << " did not exit";
        EXPECT_NE(p.exit_code, 0) << e.program;
        const std::string says = std::string(e.says) + holder.substr(0, holder.find('\n')) +
                                 ") runs on the data folder " + root().string();
        EXPECT_NE(p.err.find(says), std::string::npos) << e.program << ": " << p.err;
    }
    // The first recording engine still has its set open under the same names and writes on.
    const std::set<std::string> after = names_in(video);
    for (const std::string& name : before) EXPECT_EQ(after.count(name), 1u) << name << " was renamed or removed";
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (standby_data_size(video) <= size_before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_GT(standby_data_size(video), size_before) << server().diagnostics();
    EXPECT_EQ(request("/pelorin-nvr/nvr_ping.fcgi", kViewer).body, "pong\r\n");
    EXPECT_EQ(as(kStorageOperator, "/pelorin-nvr/control.fcgi?command=audioinfo").status, 200);
}

// A client that sends its body slowly holds nothing up: Apache reads a body
// whole before the recording engine (which serves one request at a time)
// sees the request, and gives up on a body that does not come.
TEST_F(DeployedServer, TricklingBodyHoldsUpNoOtherRequest) {
    const fs::path body = root() / "trickle.xml";
    std::ofstream(body, std::ios::binary) << std::string(143, ' ');
    BackgroundProcess trickler;
    ASSERT_TRUE(trickler.start({server().curl(), "--silent", "--max-time", "120", "--digest", "--user", kStorageAdmin,
                                "--limit-rate", "4", "--data-binary", "@" + body.string(), "-H",
                                "zd90-client: Viewer", "-H", "zd90-client-version: 2.0", "-H",
                                "zd90-rap-version: 1.0", server().apache().url("/pelorin-nvr/re_set.fcgi")},
                               environment_with({}), root() / "trickle.out"));
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const Reply r = request("/pelorin-nvr/nvr_ping.fcgi", kViewer);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        slowest = std::max(slowest, took);
        EXPECT_EQ(r.body, "pong\r\n") << i;
        // Answered while the body is still on its way: not held behind it.
        EXPECT_EQ(trickler.wait(0ms), -2) << "ping " << i << " waited behind the trickling body";
        EXPECT_EQ(as(kStorageOperator, "/pelorin-nvr/re_get.fcgi?action=redetails").status, 200) << i;
    }
    // The body (143 bytes at 4 bytes a second) was still on its way meanwhile.
    EXPECT_EQ(trickler.wait(0ms), -2) << "the trickling upload ended before the pings";
    std::printf("slowest ping while a body trickled: %lld ms\n", static_cast<long long>(slowest.count()));
    trickler.stop(0ms);
}

// An upload above the limit is refused before it reaches the engine, and the
// stored file stays.
TEST_F(DeployedServer, OversizedUploadIsRefusedAndTheStoredFileKept) {
    const fs::path small = root() / "small-layout.bin", big = root() / "big-layout.bin";
    std::ofstream(small, std::ios::binary) << "layouts";
    const std::vector<std::string> post = {"--data-binary", "@" + small.string(), "-H",
                                           "Content-Type: application/octet-stream"};
    Reply r = as(kStorageOperator, "/pelorin-nvr/nvr_userset.fcgi?file=playout", post);
    ASSERT_EQ(r.status, 200);
    ASSERT_NE(r.headers.find("last-modified: "), std::string::npos) << r.headers;
    const fs::path stored = root() / "conf" / "playout.cui.SS";
    ASSERT_EQ(read_file(stored), "layouts");
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(64 * 1024 * 1024);  // 64 MiB + 1 byte, sparse
        out.put('x');
    }
    // Sent as it is read (not loaded first), announced by its length.
    r = as(kStorageOperator, "/pelorin-nvr/nvr_userset.fcgi?file=playout",
           {"--request", "POST", "--upload-file", big.string(), "-H", "Content-Type: application/octet-stream"});
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(read_file(stored), "layouts");
    fs::remove(big);
}

// A login whose name and password are not ASCII, made by nvr_userfile (UTF-8,
// as every client hashes them): curl logs in through Apache's Digest to both
// engines, and the recording engine keeps the user's own files under that name.
TEST_F(DeployedServer, AUtf8LoginMadeByTheToolReachesBothEnginesAndItsOwnFiles) {
    const std::string user = "\xc3\xbcn\xc3\xaf", password = "p\xc3\xa4ssw\xc3\xb6rd-\xe6\x97\xa5\xe6\x9c\xac";
    const ProcessResult made = run_process(
        {NVR_USERFILE_BIN, "set", user, "--users", (root() / "conf" / "nvr_users.txt").string()}, {}, password + "\n");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string login = user + ":" + password;
    Reply r = as(login.c_str(), "/pelorin-nvr/re_get.fcgi?action=redetails");
    EXPECT_EQ(r.status, 200) << server().diagnostics();
    EXPECT_NE(r.body.find("<DAZ"), std::string::npos) << r.body;
    const fs::path mine = root() / "utf8-layout.bin";
    std::ofstream(mine, std::ios::binary) << "my layouts";
    r = as(login.c_str(), "/pelorin-nvr/nvr_userset.fcgi?file=ulayout",
           {"--data-binary", "@" + mine.string(), "-H", "Content-Type: application/octet-stream"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(read_file(root() / "conf" / ("ulayout." + user + ".cui.SS")), "my layouts");
    EXPECT_EQ(as(login.c_str(), "/pelorin-nvr/nvr_userget.fcgi?file=ulayout").body, "my layouts");
    r = as(login.c_str(), "/pelorin-nvr/control.fcgi?command=setup");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Connection-id: "), std::string::npos) << r.body;
    // The same name with the password's single-byte (Latin-1) form is another login.
    EXPECT_EQ(as((user + ":p\xe4ssw\xf6rd").c_str(), "/pelorin-nvr/re_get.fcgi?action=redetails").status, 401);
}

// Recordings, event files and logs: nothing for other accounts (the engines
// write them with mode 0640 in folders of mode 0750).
TEST_F(DeployedServer, RecordingsEventFilesAndLogsAreClosedToOtherAccounts) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((!server().standby_index_exists() || names_in(server().event_folder()).empty()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    size_t files = 0;
    for (const fs::path& folder : {server().video_folder(), server().event_folder(), root() / "logs"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0750u) << folder;
        for (const std::string& name : names_in(folder)) {
            ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
            if (!S_ISREG(st.st_mode)) continue;
            ++files;
            EXPECT_EQ(st.st_mode & 0777, 0640u) << folder / name;
        }
    }
    EXPECT_GE(files, 4u) << "a standby set, an event file and both engines' logs at least";
}

// When the access engine dies mid-stream, its client's data connection
// closes at once (without the stream's close packet), not after Apache's
// keep-alive wait; the engine started again takes over its socket.
TEST_F(DeployedServer, StreamConnectionClosesAtOnceWhenTheAccessEngineDies) {
    const int id = server().setup();
    ASSERT_GT(id, 0) << server().diagnostics();
    BackgroundProcess data;
    const fs::path body = root() / "dying-stream.bin";
    ASSERT_TRUE(server().open_data(data, body, id));
    ASSERT_TRUE(server().wait_stream(body, [](const StreamContents& s) { return s.started; }, 30s).started);
    server().signal_access_engine(SIGKILL);
    EXPECT_EQ(server().wait_access_engine(30s), -1);
    const auto killed = std::chrono::steady_clock::now();
    // Apache's keep-alive wait is 15 s: a connection still open at 10 s is held by it.
    const int code = data.wait(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    EXPECT_NE(code, -2) << "the data connection was still open 10 s after its engine died";
    EXPECT_FALSE(read_stream(body).closed) << "a close packet came from a dead engine";
    std::printf("data connection closed %lld ms after the engine died\n", static_cast<long long>(took.count()));

    ASSERT_EQ(server().start_access_engine(), "");
    EXPECT_GT(server().setup(), 0) << server().diagnostics();
}

}  // namespace
