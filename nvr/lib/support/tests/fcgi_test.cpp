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
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nvr/lib/support/testing/fcgi_test_client.h"
#include "platform/testing/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Checks the FastCGI wrapper from the outside: address parsing first, then a real listener driven
// by FcgiTestClient over loopback or a Unix-domain socket. Listener owns the server side of a
// test: start() opens a port and runs serve() on its own thread, and the destructor shuts the loop
// down and joins it. Handlers therefore run on the server thread while the test body plays the
// client, and results cross over through promises and futures.
struct Listener {
    std::unique_ptr<NvrFcgiListener> listener;
    std::thread thread;
    std::promise<int> result;
    void start(NvrFcgiListener::Handler handler) {
        // Port 0 lets the kernel pick a free port, which tests read back with listener->port().
        // open() returns an error code that is true on failure, hence ASSERT_FALSE.
        ASSERT_FALSE(NvrFcgiListener::open("127.0.0.1", 0, 5, listener));
        // The thread keeps a pointer to this object, so a Listener has to stay in place once
        // started. result is set once, when serve() returns.
        thread = std::thread([this, handler] { result.set_value(listener->serve(handler)); });
    }
    ~Listener() {
        // Shutdown comes before the join: the loop may be blocked in accept(), and join() would
        // then wait for it without end. The pointer is null when open() failed or start() never
        // ran.
        if (listener) listener->shutdown();
        if (thread.joinable()) thread.join();
    }
};

// A bare port and an empty host both mean 127.0.0.1. Port 0, a port beyond 16 bits such as 70000,
// trailing characters and host names are refused.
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

// Only an absolute path after unix: names a socket; without that prefix the text has to be a TCP
// address, so unix/x fails.
TEST(FcgiListen, ParsesUnixSocketsAndTcp) {
    struct Case {
        const char* text;
        bool ok;
        const char* socket;
        const char* tcp;
    } cases[] = {
        {"unix:/run/x/re.sock", true, "/run/x/re.sock", ""},
        {"unix:run/re.sock", false, "", ""},  // relative
        {"unix:", false, "", ""},
        {"127.0.0.1:9080", true, "", "127.0.0.1:9080"},
        {"9080", true, "", "127.0.0.1:9080"},
        {"unix/x", false, "", ""},
    };
    for (const Case& c : cases) {
        NvrFcgiEndpoint e;
        EXPECT_EQ(NVR_FCGX_ParseEndpoint(c.text, e), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(e.socket_path, c.socket) << c.text;
        EXPECT_EQ(e.is_unix() ? "" : e.text(), c.tcp) << c.text;
    }
    NvrFcgiEndpoint e;
    // One slash plus as many letters as sun_path has bytes: the path is one byte longer than the
    // field even before its terminator.
    EXPECT_FALSE(NVR_FCGX_ParseEndpoint("unix:/" + std::string(sizeof(sockaddr_un{}.sun_path), 'a'), e));
}

// Unset, an engine listens on its Unix-domain socket; a TCP address must be
// loopback unless the network in between is declared trusted, and a TCP
// choice always comes with a note of what it trusts.
TEST(FcgiListen, ChoosesTheSocketAndRefusesOpenNetworks) {
    struct Case {
        const char* listen;
        const char* trusted;
        bool ok;
        const char* chosen;
    } cases[] = {
        {nullptr, nullptr, true, "unix:/daz/run/fcgi/re.sock"},
        {"", nullptr, true, "unix:/daz/run/fcgi/re.sock"},
        {"unix:/other/re.sock", nullptr, true, "unix:/other/re.sock"},
        {"127.0.0.1:9080", nullptr, true, "127.0.0.1:9080"},
        {"127.0.0.2:9080", nullptr, true, "127.0.0.2:9080"},
        {"0.0.0.0:9080", nullptr, false, ""},
        {"192.168.1.5:9080", "0", false, ""},
        {"0.0.0.0:9080", "1", true, "0.0.0.0:9080"},
        {"192.168.1.5:9080", "yes", true, "192.168.1.5:9080"},
        {"host:9080", "1", false, ""},
    };
    for (const Case& c : cases) {
        // The variable belongs to the whole process, so each case sets or removes it, or the value
        // of the case before would decide this one.
        if (c.trusted) {
            ::setenv(NVR_FCGX_TRUSTED_NETWORK_ENV, c.trusted, 1);
        } else {
            ::unsetenv(NVR_FCGX_TRUSTED_NETWORK_ENV);
        }
        NvrFcgiEndpoint e;
        std::string error, note;
        const bool ok = NVR_FCGX_ChooseEndpoint(c.listen, "/daz/run/fcgi/re.sock", false, e, error, note);
        const std::string label = std::string(c.listen ? c.listen : "(unset)") + " trusted=" +
                                  (c.trusted ? c.trusted : "(unset)");
        EXPECT_EQ(ok, c.ok) << label;
        // An error text comes with a refusal and only then; a note comes with a TCP choice and
        // only then, as checked below.
        EXPECT_EQ(error.empty(), c.ok) << label;
        if (!ok) continue;
        EXPECT_EQ(e.text(), c.chosen) << label;
        EXPECT_EQ(note.empty(), e.is_unix()) << label;
    }
    ::unsetenv(NVR_FCGX_TRUSTED_NETWORK_ENV);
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
        // 5 for user=, 5 for the name and 1 for the semicolon give 11, so both names sent below
        // need five letters.
        EXPECT_EQ(r->printf("user=%s;", r->param_or_empty("REMOTE_USER").c_str()), 11);
        // The explicit length keeps the zero byte and what follows it: 3 + 1 + 3 = 7.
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
        // Each read appends behind the last one and is offered just the space left; zero or less
        // ends the loop.
        for (int n; (n = r->get_str(rest + total, int(sizeof rest) - total)) > 0;) total += n;
        (void)r->printf("%s%d", lines.c_str(), total);
    });
    FcgiTestClient c(l.listener->port());
    // With an 8-byte buffer the third get_line() stops at 7 characters, "longer ". Still unread
    // are "line\n", 5 bytes, and the 70000 x: 70005. The body also spans two STDIN records, since
    // one holds at most 65535 bytes.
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
    // Sent while the first request is still held, so an answer proves that keeping one does not
    // stop the loop.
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
    // False is the expected result: the needle was found before an end record came.
    EXPECT_FALSE(a.read_stdout(out_a, "packet"));
    EXPECT_EQ(out_a, "packet");
    // Destroying the request finishes it, which sends the end record that the next read waits for.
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
    // gate holds the handler until the descriptors are gone; in_handler tells the test that the
    // loop is no longer in accept().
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
    // Only the soft limit drops, to 256 at most, so that few duplicates fill the table and the old
    // limit can be put back later.
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> spare;
    spare.reserve(256);
    // Duplicates the listening socket until fcntl() fails, which takes each free number below the
    // limit. Until they are closed, the duplicates also keep that socket open.
    for (int fd; (fd = ::fcntl(listener->fd(), F_DUPFD_CLOEXEC, 0)) >= 0;) spare.push_back(fd);
    // Works with the loop stuck in its handler: the kernel completes the connection from the
    // listen backlog, and client already had its descriptor.
    const bool connected = client.connect();
    // Opened only now, with the table full and a client waiting, so that the next accept() meets
    // EMFILE.
    gate.set_value();
    // Two failures show that the loop tried again after its 200 ms pause instead of giving up at
    // the first.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (failures < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Descriptors and limit are restored before the checks, since serving the client needs a free
    // descriptor on the server side.
    for (int fd : spare) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(connected);
    EXPECT_GE(failures.load(), 2);
    ASSERT_TRUE(client.send_request({}));
    std::string out;
    EXPECT_TRUE(client.read_stdout(out));
    EXPECT_EQ(out, "served");
    // No Listener helper here, so the test ends and joins the loop itself; a thread still joinable
    // when destroyed would terminate the process.
    listener->shutdown();
    server.join();
}

TEST(FcgiListener, OverriddenParamsComeFirst) {
    Listener l;
    l.start([](std::unique_ptr<NvrFcgiRequest>& r) {
        r->set_param("REMOTE_USER", "carol");
        // A null value hides what the client sent: param() then returns null although SCRIPT_NAME
        // arrived as /x.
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
        // The kernel may take the first blocks into its buffers before it notices that the peer is
        // gone. Up to 2000 blocks of 64 KiB, 125 MiB, leave room for the error to surface; the
        // first negative result ends the loop.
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
    // Set after the client has closed, so the handler's writes meet a peer that has hung up.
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

// A Unix-domain socket: mode 0660, present only while its listener lives,
// never taken from a listener that still answers, a stale one replaced, any
// other file left alone; requests and shutdown work as on TCP.
TEST(FcgiListener, UnixSocketServesAndGuardsItsPath) {
    platform::testing::TempDir dir;
    ASSERT_TRUE(dir.ok());
    NvrFcgiEndpoint e;
    e.socket_path = (dir.path() / "re.sock").string();
    std::unique_ptr<NvrFcgiListener> listener;
    ASSERT_FALSE(NvrFcgiListener::open(e, 5, listener));
    struct stat st {};
    ASSERT_EQ(::lstat(e.socket_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(listener->endpoint().text(), "unix:" + e.socket_path);

    std::unique_ptr<NvrFcgiListener> second;
    // Nobody serves yet: the open listening socket is enough for the path to count as in use.
    EXPECT_EQ(NvrFcgiListener::open(e, 5, second), std::make_error_code(std::errc::address_in_use));
    EXPECT_FALSE(second);

    std::promise<int> result;
    std::thread server([&] {
        result.set_value(listener->serve([](std::unique_ptr<NvrFcgiRequest>& r) {
            (void)r->printf("user=%s", r->param_or_empty("REMOTE_USER").c_str());
        }));
    });
    {
        FcgiTestClient c(e.socket_path);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send_request({{"REMOTE_USER", "alice"}}));
        std::string out;
        EXPECT_TRUE(c.read_stdout(out));
        EXPECT_EQ(out, "user=alice");
    }
    listener->shutdown();
    auto done = result.get_future();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(done.get(), NVR_FCGX_SHUTDOWN);
    server.join();
    // A socket whose listener is gone (a crash) is replaced by the next one.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listener.reset();
    // Checked before the stale file is made: the listener must have removed its own path, or the
    // bind() below would fail too.
    EXPECT_NE(::lstat(e.socket_path.c_str(), &st), 0) << "the socket outlived its listener";
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    e.socket_path.copy(un.sun_path, e.socket_path.size());
    // bind() creates the file and close() leaves it there, which gives a socket path that nobody
    // answers on.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    ::close(stale);
    ASSERT_FALSE(NvrFcgiListener::open(e, 5, listener));
    listener.reset();

    NvrFcgiEndpoint file;
    file.socket_path = (dir.path() / "plain").string();
    std::ofstream(file.socket_path) << "keep";
    EXPECT_EQ(NvrFcgiListener::open(file, 5, second), std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(platform::testing::read_text(file.socket_path), "keep");
}

// A body that stops arriving ends at the input bound: the handler's read
// returns, the request says why, and the next request is served.
TEST(FcgiListener, InputBoundEndsATricklingBody) {
    std::promise<std::pair<int, bool>> first;
    bool seen = false;
    Listener l;
    // Opened by hand instead of through start(), so that the input bound is set before serve()
    // runs.
    ASSERT_FALSE(NvrFcgiListener::open("127.0.0.1", 0, 5, l.listener));
    l.listener->set_input_timeout(1s);
    l.thread = std::thread([&] {
        l.result.set_value(l.listener->serve([&](std::unique_ptr<NvrFcgiRequest>& r) {
            char buf[256];
            int total = 0;
            for (int n; (n = r->get_str(buf, int(sizeof buf))) > 0;) total += n;
            // A promise takes one value; a second set_value() would throw, and this handler also
            // answers the next request.
            if (!seen) {
                seen = true;
                first.set_value({total, r->input_timed_out()});
            }
            (void)r->printf("%d %d", total, r->input_timed_out() ? 1 : 0);
        }));
    });
    FcgiTestClient slow(l.listener->port());
    // Announces 143 bytes, sends 43 and leaves out the ending STDIN record, so the handler's read
    // waits for input that does not come.
    ASSERT_TRUE(slow.send_request({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "143"}}, std::string(43, 'a'),
                                  false));
    auto f = first.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    const auto [total, timed_out] = f.get();
    EXPECT_EQ(total, 43);
    EXPECT_TRUE(timed_out);
    FcgiTestClient next(l.listener->port());
    ASSERT_TRUE(next.send_request({{"REQUEST_METHOD", "POST"}}, "whole"));
    std::string out;
    EXPECT_TRUE(next.read_stdout(out));
    // Five bytes of whole and a zero flag: the time-out of the request before does not carry over.
    EXPECT_EQ(out, "5 0");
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
    // Shutdown lasts: an accept() made afterwards with a new request object returns the same code.
    EXPECT_EQ(l.listener->accept(*request), NVR_FCGX_SHUTDOWN);
}

}  // namespace
