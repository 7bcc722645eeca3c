// The outside interface's socket: the answers, the socket's place and modes, a stale socket
// replaced, a second server refused, several requests on one connection, and nothing left behind.
#include "nvr/viewer/shell/dde_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(DdeServerAnswer, ConnectsOnlyToItsServiceAndTopicAndAnswersEveryRequestMinusFive) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"CONNECT OPERATORCONSOLE OPERATE_API", "1"},
        {"CONNECT OPERATORCONSOLE OPERATE_API\r", "1"},
        {"CONNECT operatorconsole OPERATE_API", "0"},  // compared exactly
        {"CONNECT OPERATORCONSOLE OTHER_TOPIC", "0"},
        {"CONNECT OPERATORCONSOLE", "0"},
        {"CONNECT OPERATORCONSOLE OPERATE_API extra", "0"},
        {"REQUEST OPERATE_API Camera1", "-5"},
        {"REQUEST OPERATE_API", "-5"},
        {"REQUEST OTHER_TOPIC Camera1", "0"},
        {"EXECUTE OPERATE_API [Play]", "0"},
        {"POKE OPERATE_API x", "0"},
        {"", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(DdeServerAnswer(c.line), c.answer) << c.line;
}

// A plain client of the socket.
class Client {
  public:
    explicit Client(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    void Send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    // The next answer line (without its end); empty at the end of the connection.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

class DdeServerTest : public ::testing::Test {
  protected:
    std::string Path() const { return (tmp_.path() / "halvi" / "OPERATORCONSOLE.sock").string(); }

    platform::testing::TempDir tmp_;
    platform::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", tmp_.path().c_str()};
};

TEST_F(DdeServerTest, ListensOwnerOnlyAndAnswersLineByLine) {
    EXPECT_EQ(DdeServerSocketPath(), Path());
    EXPECT_FALSE(IsDdeServerActive());
    {
        CDdeServer server;
        ASSERT_EQ(server.DdeServerInit(), 0);
        EXPECT_TRUE(IsDdeServerActive());
        struct stat st {};
        ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat((tmp_.path() / "halvi").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        Client client(Path());
        ASSERT_TRUE(client.connected());
        // Two requests in one write, a third split over two.
        client.Send("CONNECT OPERATORCONSOLE OPERATE_API\nREQUEST OPERATE_API Status\n");
        EXPECT_EQ(client.ReadLine(), "1");
        EXPECT_EQ(client.ReadLine(), "-5");
        client.Send("CONNECT OPERATORCONSOLE ");
        client.Send("OTHER\n");
        EXPECT_EQ(client.ReadLine(), "0");
        // A second client at the same time.
        Client other(Path());
        other.Send("REQUEST OPERATE_API x\n");
        EXPECT_EQ(other.ReadLine(), "-5");
        // An endless line ends its connection.
        client.Send(std::string(kDdeLineMax + 10, 'x'));
        EXPECT_EQ(client.ReadLine(), "");
        // A second server is refused while the first listens.
        CDdeServer second;
        EXPECT_EQ(second.DdeServerInit(), -1);
        EXPECT_TRUE(fs::exists(Path()));
    }
    // Gone with the server.
    EXPECT_FALSE(IsDdeServerActive());
    EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(DdeServerTest, AStaleSocketIsReplacedAndAnythingElseIsLeftAlone) {
    // A socket nobody listens on (a crashed run).
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        fs::create_directories(tmp_.path() / "halvi");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, Path().data(), Path().size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(Path()));
    {
        CDdeServer server;
        ASSERT_EQ(server.DdeServerInit(), 0);
        Client client(Path());
        client.Send("CONNECT OPERATORCONSOLE OPERATE_API\n");
        EXPECT_EQ(client.ReadLine(), "1");
        EXPECT_EQ(server.DdeServerUninit(), 0);
        EXPECT_EQ(server.DdeServerUninit(), -1);
    }
    // A plain file of that name is not the server's to remove.
    std::FILE* f = std::fopen(Path().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    CDdeServer server;
    EXPECT_EQ(server.DdeServerInit(), -1);
    EXPECT_TRUE(fs::is_regular_file(Path()));
    // Without a runtime folder the socket lives in the viewer's data folder, as the single
    // instance's lock does.
    platform::testing::TempDir data;
    platform::testing::ScopedEnv none{"XDG_RUNTIME_DIR", nullptr};
    platform::testing::ScopedEnv root{"HALVI_VIEWER_ROOT", data.path().c_str()};
    const std::string fallback = (data.path() / "run" / "OPERATORCONSOLE.sock").string();
    EXPECT_EQ(DdeServerSocketPath(), fallback);
    CDdeServer there;
    ASSERT_EQ(there.DdeServerInit(), 0);
    Client client(fallback);
    client.Send("CONNECT OPERATORCONSOLE OPERATE_API\n");
    EXPECT_EQ(client.ReadLine(), "1");
}

}  // namespace
