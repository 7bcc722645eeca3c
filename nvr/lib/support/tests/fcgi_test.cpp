// FastCGI wrapper: requests through a minimal FastCGI client written here,
// loopback binding, hand-over of a request to another thread, shutdown of a
// blocked accept from another thread.
#include "nvr/lib/support/fcgi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nvr/lib/support/testing/fcgi_test_client.h"

using namespace std::chrono_literals;

namespace {

struct Listener {
    std::unique_ptr<NvrFcgiListener> listener;
    std::thread thread;
    std::promise<int> result;
    void start(NvrFcgiListener::Handler handler) {
        ASSERT_FALSE(NvrFcgiListener::open("127.0.0.1", 0, 5, listener));
        thread = std::thread([this, handler] { result.set_value(listener->serve(handler)); });
    }
    ~Listener() {
        if (listener) listener->shutdown();
        if (thread.joinable()) thread.join();
    }
};

TEST(FcgiListen, ParsesAddressAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"10080", true, "127.0.0.1", 10080},
        {":10080", true, "127.0.0.1", 10080},
        {"0.0.0.0:81", true, "0.0.0.0", 81},
        {"127.0.0.2:9080", true, "127.0.0.2", 9080},
        {"", false, "", 0},
        {"host:80", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:70000", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(NVR_FCGX_ParseListen(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(FcgiListener, BindsLoopbackOnly) {
    std::unique_ptr<NvrFcgiListener> listener;
    ASSERT_FALSE(NvrFcgiListener::open(NVR_FCGX_DEFAULT_HOST, 0, 5, listener));
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(listener->port(), 0);
}

TEST(FcgiListener, AnswersWithParamsAndOutput) {
    Listener l;
    l.start([](std::unique_ptr<NvrFcgiRequest>& r) {
        EXPECT_EQ(r->param("MISSING"), nullptr);
        EXPECT_EQ(r->printf("user=%s;", r->param_or_empty("REMOTE_USER").c_str()), 11);
        EXPECT_EQ(r->put(std::string_view("bin\0ary", 7)), 7);
        EXPECT_EQ(r->flush(), 0);
    });
    for (const char* user : {"alice", "bobby"}) {  // the loop serves one request after another
        FcgiTestClient c(l.listener->port());
        ASSERT_TRUE(c.connected());
        c.send_request({{"REMOTE_USER", user}, {"QUERY_STRING", "command=setup"}});
        std::string out;
        EXPECT_TRUE(c.read_stdout(out));
        EXPECT_EQ(out, std::string("user=") + user + ";" + std::string("bin\0ary", 7));
    }
}

TEST(FcgiListener, ReadsTheBodyByLinesAndBlocks) {
    Listener l;
    l.start([](std::unique_ptr<NvrFcgiRequest>& r) {
        char line[8];
        std::string lines;
        // A line longer than the buffer comes in pieces of n - 1 bytes.
        for (int i = 0; i < 3 && r->get_line(line, sizeof line); ++i) lines += std::string(line) + "|";
        char rest[100000];
        int total = 0;
        for (int n; (n = r->get_str(rest + total, int(sizeof rest) - total)) > 0;) total += n;
        (void)r->printf("%s%d", lines.c_str(), total);
    });
    FcgiTestClient c(l.listener->port());
    std::string body = "one\ntwo\nlonger line\n" + std::string(70000, 'x');
    ASSERT_TRUE(c.send_request({{"REQUEST_METHOD", "POST"}}, body));
    std::string out;
    EXPECT_TRUE(c.read_stdout(out));
    EXPECT_EQ(out, "one\n|two\n|longer |70005");
}

TEST(FcgiListener, KeptRequestLivesOnAnotherThread) {
    std::promise<std::unique_ptr<NvrFcgiRequest>> kept;
    bool first = true;
    Listener l;
    l.start([&](std::unique_ptr<NvrFcgiRequest>& r) {
        if (first) {
            first = false;
            kept.set_value(std::move(r));  // the loop must make a new request object
        } else {
            (void)r->put("second");
        }
    });
    FcgiTestClient a(l.listener->port());
    a.send_request({{"QUERY_STRING", "command=data"}});
    auto future = kept.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    std::unique_ptr<NvrFcgiRequest> stream = future.get();

    FcgiTestClient b(l.listener->port());
    b.send_request({});
    std::string out_b;
    EXPECT_TRUE(b.read_stdout(out_b));
    EXPECT_EQ(out_b, "second");

    // The kept request is still open: flushed output arrives, the end comes
    // only when its owner lets it go.
    std::thread writer([&] {
        EXPECT_EQ(stream->put("packet"), 6);
        EXPECT_EQ(stream->flush(), 0);
    });
    writer.join();
    std::string out_a;
    EXPECT_FALSE(a.read_stdout(out_a, "packet"));
    EXPECT_EQ(out_a, "packet");
    stream.reset();
    EXPECT_TRUE(a.read_stdout(out_a));
}

TEST(FcgiListener, FailedAcceptIsRetried) {
    // Out of descriptors, accept() fails with EMFILE; the loop must report it,
    // back off and serve the waiting client once descriptors are free again.
    // The first request holds the loop in its handler while the descriptors
    // run out (a thread already blocked in accept() would hold one in reserve),
    // and is kept, so that finishing it frees none.
    std::atomic<int> failures{0};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> in_handler;
    std::unique_ptr<NvrFcgiRequest> kept;
    bool first = true;
    std::unique_ptr<NvrFcgiListener> listener;
    ASSERT_FALSE(NvrFcgiListener::open("127.0.0.1", 0, 5, listener));
    std::thread server([&] {
        (void)listener->serve(
            [&](std::unique_ptr<NvrFcgiRequest>& r) {
                if (first) {
                    first = false;
                    in_handler.set_value();
                    (void)opened.wait_for(30s);
                    kept = std::move(r);
                    return;
                }
                (void)r->put("served");
            },
            [&](int) { ++failures; }, 200ms);
    });
    FcgiTestClient holder(listener->port());
    ASSERT_TRUE(holder.send_request({}));
    ASSERT_EQ(in_handler.get_future().wait_for(20s), std::future_status::ready);
    FcgiTestClient client(listener->port(), false);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> spare;
    spare.reserve(256);
    for (int fd; (fd = ::fcntl(listener->fd(), F_DUPFD_CLOEXEC, 0)) >= 0;) spare.push_back(fd);
    const bool connected = client.connect();
    gate.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (failures < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    for (int fd : spare) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(connected);
    EXPECT_GE(failures.load(), 2);
    ASSERT_TRUE(client.send_request({}));
    std::string out;
    EXPECT_TRUE(client.read_stdout(out));
    EXPECT_EQ(out, "served");
    listener->shutdown();
    server.join();
}

TEST(FcgiListener, OverriddenParamsComeFirst) {
    Listener l;
    l.start([](std::unique_ptr<NvrFcgiRequest>& r) {
        r->set_param("REMOTE_USER", "carol");
        r->set_param("SCRIPT_NAME", nullptr);
        r->set_param("EXTRA", "x");
        (void)r->printf("%s|%s|%s|%s", r->param_or_empty("REMOTE_USER").c_str(),
                        r->param("SCRIPT_NAME") ? "script" : "none", r->param_or_empty("EXTRA").c_str(),
                        r->param_or_empty("QUERY_STRING").c_str());
    });
    for (int round = 0; round < 2; ++round) {  // an override lasts one request only
        FcgiTestClient c(l.listener->port());
        c.send_request({{"REMOTE_USER", "alice"}, {"SCRIPT_NAME", "/x"}, {"QUERY_STRING", "q"}});
        std::string out;
        EXPECT_TRUE(c.read_stdout(out));
        EXPECT_EQ(out, "carol|none|x|q");
    }
}

TEST(FcgiListener, WriteToVanishedClientFailsWithoutSignal) {
    // The web server hangs up mid-reply: the writes must fail (and the
    // process live on: SIGPIPE is ignored), and the loop serve the next one.
    std::promise<void> closed;
    std::shared_future<void> closed_f = closed.get_future().share();
    std::promise<int> write_result;
    bool first = true;
    Listener l;
    l.start([&](std::unique_ptr<NvrFcgiRequest>& r) {
        if (!first) {
            (void)r->put("next");
            return;
        }
        first = false;
        (void)closed_f.wait_for(20s);
        const std::string block(64 * 1024, 'v');
        int result = 0;
        for (int i = 0; i < 2000 && result >= 0; ++i) {
            result = r->put(block);
            if (result >= 0) result = r->flush();
        }
        write_result.set_value(result);
    });
    {
        FcgiTestClient c(l.listener->port());
        ASSERT_TRUE(c.send_request({}));
        std::this_thread::sleep_for(50ms);
        c.close();
    }
    closed.set_value();
    auto f = write_result.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f.get(), -1);
    FcgiTestClient next(l.listener->port());
    next.send_request({});
    std::string out;
    EXPECT_TRUE(next.read_stdout(out));
    EXPECT_EQ(out, "next");
}

TEST(FcgiListener, ShutdownEndsBlockedAccept) {
    Listener l;
    l.start([](std::unique_ptr<NvrFcgiRequest>&) {});
    std::this_thread::sleep_for(50ms);  // let the loop block in accept (not required for correctness)
    auto done = l.result.get_future();
    EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
    l.listener->shutdown();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(done.get(), NVR_FCGX_SHUTDOWN);
    auto request = l.listener->new_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(l.listener->accept(*request), NVR_FCGX_SHUTDOWN);
}

}  // namespace
