// Camera connection tests against a small loopback camera: request text and
// order per connection, multipart JPEG parts arriving at Proc byte for byte,
// reply parsing, text helpers, caps on camera sizes and error reactions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "nvr/recordingengine/camera/re_stream.h"
#include "sim_link_rig.h"

namespace {

using namespace std::chrono_literals;

// A camera on 127.0.0.1 answering the maker's requests; `reply` decides.
class LoopCamera {
  public:
    using Reply = std::function<void(int fd, const std::string& target)>;
    // Binds with port 0, so the kernel picks a free port and getsockname reads it back. The socket
    // listens before the accept thread starts, so a connection made as soon as the constructor
    // returns is queued rather than refused.
    explicit LoopCamera(Reply reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        EXPECT_EQ(::listen(fd_, 16), 0);
        accept_ = std::thread([this] { accept_loop(); });
    }
    // Setting stop_ first lets the serve threads leave at their next look at it, and the shutdown
    // wakes the accept call that would otherwise block.
    ~LoopCamera() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The accept thread is joined first because it is the one that appends to conns_; after
        // that the vector no longer grows and can be walked without a lock.
        accept_.join();
        for (auto& t : conns_) t.join();
    }
    uint16_t port() const { return port_; }
    // Requests per connection, in arrival order.
    std::vector<std::vector<std::string>> log() {
        // Hands out a copy, so a test can walk it while connections go on logging. Two calls in a
        // row may therefore give different contents.
        std::lock_guard l(lock_);
        return log_;
    }
    std::vector<std::string> heads() {
        std::lock_guard l(lock_);
        return heads_;
    }
    std::atomic<bool> stop_{false};

  private:
    void accept_loop() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            size_t index;
            {
                std::lock_guard l(lock_);
                // The entry is made at accept time, so indexes follow the order of connecting, not
                // of the first request. A connection that has asked nothing yet shows up as an
                // empty vector, which readers of the log have to expect.
                index = log_.size();
                log_.emplace_back();
            }
            conns_.emplace_back([this, c, index] { serve(c, index); });
        }
    }
    // Runs on a thread of its own per connection. It gathers bytes until a blank line ends a
    // request head, logs the target, then lets reply_ answer before the next head is looked at.
    void serve(int c, size_t index) {
        // The 100 ms receive time-out brings the loop back to stop_ regularly; without it a silent
        // peer would keep the thread in recv and the destructor in join.
        timeval tv{0, 100000};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        char buf[4096];
        while (!stop_) {
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n == 0) break;
                // A receive time-out comes back as -1 and just leads to another look at stop_.
                if (n < 0) continue;
                in.append(buf, static_cast<size_t>(n));
                continue;
            }
            const std::string head = in.substr(0, end + 4);
            // Only the head is taken off. Bytes that arrived behind it stay in the buffer and
            // count towards the next request.
            in.erase(0, end + 4);
            const size_t sp = head.find(' ');
            // Cuts out the second word of the request line: in "GET /x HTTP/1.0" the spaces are at
            // 3 and 6, so two characters from position 4 give "/x".
            const std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
            {
                std::lock_guard l(lock_);
                log_[index].push_back(target);
                heads_.push_back(head);
            }
            // Called after logging and without the lock, so a request is in the log before its
            // answer can have any effect, and a long send does not hold up log() or heads().
            reply_(c, target);
        }
        ::close(c);
    }
    // Shared by the connection threads, so whatever a test's callback changes has to stand
    // concurrent calls; the tests use atomics for that.
    Reply reply_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread accept_;
    std::vector<std::thread> conns_;
    // Guards log_ and heads_, which the connection threads write while the test thread reads.
    std::mutex lock_;
    std::vector<std::vector<std::string>> log_;
    std::vector<std::string> heads_;
};

// Repeats after short writes and gives up quietly on an error, since the engine may drop a
// connection in the middle of a reply. MSG_NOSIGNAL turns a write to a closed peer into an error
// return instead of a SIGPIPE that would end the test program. On a non-blocking socket a full
// buffer also ends it, so pieces written there have to fit.
void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// HTTP/1.0 closes after a reply unless told otherwise; the keep-alive header and an exact length
// let the next request use the same connection. A body of "1\r\n" is announced as 3 bytes.
std::string reply_text(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The fixed seed gives the same frames on each run. Sizes lie between 1000 and 30999 bytes, and
// the random content may hold line ends, dashes or zeros, so a part has to be taken by its length.
// The first two bytes are the JPEG start marker.
std::vector<std::string> make_frames(int n) {
    std::mt19937 rng(7);
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
        std::string f(1000 + static_cast<size_t>(rng() % 30000), '\0');
        for (char& ch : f) ch = static_cast<char>(rng());
        f[0] = char(0xFF), f[1] = char(0xD8);
        v.push_back(f);
    }
    return v;
}

// Guards g_frames and g_fragments, which on_frame fills from Proc while the test thread polls
// them.
std::mutex g_frames_lock;
std::vector<std::string> g_frames;

// Values copied out of a FrameSlot, because the slot is released before the test looks at them.
// The key is the position of the first intra sample counted from 1, and time is in milliseconds.
struct FragmentSeen {
    bool init;
    uint32_t samples, key, duration;
    int64_t time;
};
std::vector<FragmentSeen> g_fragments;

// Frames whose handler has finished with them.
std::atomic<int> g_handled{0};

// The bytes are copied before the release, after which the slot may be used again. The counter
// goes up last, so a test that sees g_handled reach n knows that n slots have been given back and
// can free their queue.
void on_frame(EngineThread*, ReMessage& m) {
    auto* f = reinterpret_cast<FrameSlot*>(m.lparam);
    {
        std::lock_guard l(g_frames_lock);
        g_frames.emplace_back(reinterpret_cast<const char*>(f->data), f->used);
        if (f->kind == RE_KIND_MPEG4)
            g_fragments.push_back({f->init, f->samples, f->key_index, f->duration, re_TimeMs(f->time)});
    }
    re_FrameRelease(f);
    g_handled.fetch_add(1);
}

class CamLinkTest : public ::testing::Test {
  protected:
    // The frame lists and the counter are globals that outlive a fixture, so they are emptied
    // before Proc starts and can deliver anything new.
    void SetUp() override {
        {
            std::lock_guard l(g_frames_lock);
            g_frames.clear();
            g_fragments.clear();
        }
        g_handled.store(0);
        ASSERT_EQ(linkrig::start_proc(startup_, on_frame), 0);
        start_sock(0.01);  // the 15 s half-close timer takes 150 ms
    }
    // The time-out scale is left to the caller, because one test restarts Sock with 1.0 to keep
    // real read time-outs; the delays stay at a hundredth in both cases.
    void start_sock(double timeout_scale) {
        ReSockOptions o;
        o.delay_scale = 0.01;
        o.timeout_scale = timeout_scale;
        o.load_plugins = false;
        ASSERT_EQ(re_SockStart(o), 0);
    }
    // Everything is stopped before the image queue is freed, so no handler still holds one of its
    // slots. A null image means the test has already freed the queue itself.
    void TearDown() override {
        linkrig::stop(server_);
        if (camera_.image) re_FrameQueueFree(camera_.image.get());
    }
    // Prepares the server, its camera and the link but starts no traffic: a test goes on with
    // re_LinkStart, or with Connect on a single socket. The state is reset because some tests call
    // this more than once on the same entry. A failed ASSERT in here returns from this helper
    // only, not from the test.
    void make_server(uint16_t port, uint32_t type) {
        server_.host = "127.0.0.1";
        server_.port = port;
        server_.type = type;
        server_.state.store(0);
        ASSERT_TRUE(linkrig::add_camera(server_, camera_, 0, 64, 2));
        ASSERT_NE(re_LinkAttach(&server_), nullptr);
        ASSERT_EQ(re_LinkAttachCamera(&server_, &camera_, 0, 10000), 0);
    }
    ReManualEvent startup_;
    CamsvrEntry server_;
    CameraEntry camera_;
};

// Answers like a working camera. Targets are matched by substring, so the path in front of the
// name does not matter. With an empty frame list the image request gets just the multipart head
// and the connection stays open without a picture.
void maker_reply(int fd, const std::string& target, const std::vector<std::string>& frames,
                 bool byte_writes) {
    if (target.find("GetProtocolVersion") != std::string::npos) return send_all(fd, reply_text("1\r\n"));
    if (target.find("GetSystemInfo") != std::string::npos)
        return send_all(fd, reply_text("version=KX-R3 1.00\r\ncamera_control_scheduling=0/5\r\n"));
    if (target.find("GetCameraServerInfo") != std::string::npos)
        return send_all(fd, reply_text("firmVersion=1.2.3\r\nnumber_of_image_sizes=0\r\n"));
    if (target.find("GetOneShot") != std::string::npos) {
        std::string out =
            "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=MoonfieldImage\r\n\r\n";
        for (const std::string& f : frames) {
            out += "--MoonfieldImage\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                   std::to_string(f.size()) + "\r\n\r\n" + f + "\r\n";
        }
        if (byte_writes) {
            // Odd write sizes cut headers and boundaries anywhere.
            size_t off = 0, step = 1;
            // Write sizes run 1, 8, 57, 400, 807, 665 and so on. The remainder plus one keeps them
            // between 1 and 997, so each pass sends something and the loop ends.
            while (off < out.size()) {
                const size_t n = std::min(step, out.size() - off);
                send_all(fd, out.substr(off, n));
                off += n;
                step = step * 7 % 997 + 1;
            }
        } else {
            send_all(fd, out);
        }
        return;
    }
    send_all(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(CamLinkTest, FramesArriveAtProcByteForByteInOrder) {
    // One stream read through: its read time-outs at their real length. Scaled
    // down, a loaded machine that leaves the stream unread for a moment makes
    // the engine ask for the stream again, and the camera sends its frames anew.
    re_SockStop();
    start_sock(1.0);
    // The first round writes the whole stream in one go, the second in odd pieces. Both use the
    // same server_ and camera_, so the end of each round has to undo what make_server did.
    for (bool byte_writes : {false, true}) {
        const auto frames = make_frames(40);
        LoopCamera cam([&](int fd, const std::string& t) { maker_reply(fd, t, frames, byte_writes); });
        make_server(cam.port(), 0);
        re_LinkStart(&server_);
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard l(g_frames_lock);
            return g_frames.size() >= frames.size();
        })) << "frames seen: "
            << g_frames.size() << " connections: " << cam.log().size()
            << " image requests: " << (cam.log().size() > 1 ? cam.log()[1].size() : 0)
            << " parts: " << re_LinkOf(&server_)->cams[0].frames << " state "
            << re_LinkOf(&server_)->sockets[0]->state << " err " << server_.last_error.load() << " port "
            << cam.port() << " sstate " << std::hex << server_.state.load();
        {
            std::lock_guard l(g_frames_lock);
            // The wait above also ends with too many frames, so a stream that was delivered twice
            // fails here by its count.
            ASSERT_EQ(g_frames.size(), frames.size());
            for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(g_frames[i] == frames[i]) << "frame " << i;
            // The list is shared between the rounds; frames left in it would shift the indexes of
            // the next one.
            g_frames.clear();
        }
        // Command socket: version, system info, server info, in that order on one connection.
        // The frames may all be in before the command connection has asked its third.
        EXPECT_TRUE(wait_until([&] {
            for (const auto& conn : cam.log())
                if (!conn.empty() && conn[0].find("GetProtocolVersion") != std::string::npos &&
                    conn.size() >= 3)
                    return true;
            return false;
        }));
        bool found = false;
        for (const auto& conn : cam.log()) {
            // The image connection and connections without a request are passed over. The flag set
            // below makes sure that at least one command connection was really compared.
            if (conn.empty() || conn[0].find("GetProtocolVersion") == std::string::npos) continue;
            // Then the settings read, which this camera does not know (404: a new connection later).
            if (conn.size() < 3) continue;  // a later connection still under way
            // The fourth request may not have arrived yet, so it is checked only if it is there.
            // Comparing rfind at position 0 with 0 is a test for a prefix.
            if (conn.size() > 3) {
                EXPECT_EQ(conn[3].rfind("/admin/-set-?lg=English&em=1&el=da03,", 0), 0u) << conn[3];
            }
            EXPECT_EQ(conn[0], "/-qvhttp-01-/GetProtocolVersion");
            EXPECT_EQ(conn[1], "/-qvhttp-01-/GetSystemInfo");
            EXPECT_EQ(conn[2], "/-qvhttp-01-/GetCameraServerInfo");
            found = true;
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(server_.type, 11u);  // "KX-R3" recognised
        re_LinkShut(&server_);
        // Proc has let go of every frame before their queue goes.
        ASSERT_TRUE(rectest::wait_idle());
        re_FrameQueueFree(camera_.image.get());
        // The null pointer tells TearDown that this queue is gone already.
        camera_.image.reset();
    }
}

TEST_F(CamLinkTest, ALinkTakenBeforeItsShutStaysReadable) {
    // Proc hands settings over through a link it looked up; a shut on another
    // thread at that moment must not free it under its feet.
    LoopCamera cam([&](int fd, const std::string& t) { maker_reply(fd, t, {}, false); });
    make_server(cam.port(), 0);
    // Plays the part of a thread that looked the link up just before the shut. The link is never
    // started, so the lookup and the shut are all that is tested.
    ReCamLink* link = re_LinkOf(&server_);
    ASSERT_NE(link, nullptr);
    re_LinkShut(&server_);
    EXPECT_EQ(re_LinkOf(&server_), nullptr);
    {
        // The link's fields are read under the server's lock, as another thread holding such a
        // pointer would have to do.
        std::lock_guard l(server_.lock);
        EXPECT_EQ(link->sockets[0], nullptr);  // read after the shut: no use after free
        EXPECT_EQ(link->cams[0].image, nullptr);
    }
    re_LinkApplySettings(&camera_);  // finds no link and does nothing
}

TEST_F(CamLinkTest, RequestTextCarriesHostKeepAliveAndNoCache) {
    const auto frames = make_frames(1);
    LoopCamera cam([&](int fd, const std::string& t) { maker_reply(fd, t, frames, false); });
    make_server(cam.port(), 0);
    re_LinkStart(&server_);
    ASSERT_TRUE(wait_until([&] { return cam.heads().size() >= 2; }));
    const auto heads = cam.heads();
    bool seen = false;
    // Heads of all connections are in one list by arrival, so the version request is searched for
    // rather than expected first.
    for (const std::string& h : heads) {
        if (h.find("GetProtocolVersion") == std::string::npos) continue;
        // The whole head is compared, so an extra header, a changed order or a missing blank line
        // fails as well.
        EXPECT_EQ(
            h,
            "GET /-qvhttp-01-/GetProtocolVersion HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
            "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
        seen = true;
    }
    EXPECT_TRUE(seen);
}

TEST_F(CamLinkTest, OversizedPartIsRefusedAndTheStreamReconnects) {
    // Counted on connection threads and polled by the test. It is declared before the camera, so
    // the camera's destructor has joined those threads before the counter goes.
    std::atomic<int> streams{0};
    LoopCamera cam([&](int fd, const std::string& t) {
        if (t.find("GetOneShot") != std::string::npos) {
            ++streams;
            // The length still fits a signed 32-bit number (at most 2147483647), so it is the size
            // limit that has to refuse it, not a failed conversion. Only four bytes follow and the
            // camera does not hang up, so the engine has to act on the header alone.
            send_all(fd,
                     "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=B\r\n\r\n"
                     "--B\r\nContent-Type: image/jpeg\r\nContent-Length: 2000000000\r\n\r\nxxxx");
            return;
        }
        maker_reply(fd, t, {}, false);
    });
    make_server(cam.port(), 0);
    re_LinkStart(&server_);
    // Broken stream: error bit 2, and after the (scaled) 5 s pause a new stream request.
    ASSERT_TRUE(wait_until([&] { return streams.load() >= 2; }));
    ReCamLink* link = re_LinkOf(&server_);
    ASSERT_NE(link, nullptr);
    // The four bytes behind the refused header must not have reached Proc as a frame.
    std::lock_guard l(g_frames_lock);
    EXPECT_TRUE(g_frames.empty());
}

TEST_F(CamLinkTest, AuthRefusalSetsTheErrorAndLastError) {
    LoopCamera cam([&](int fd, const std::string& t) {
        if (t.find("GetProtocolVersion") != std::string::npos) {
            send_all(fd, "HTTP/1.0 401 Unauthorized\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        maker_reply(fd, t, {}, false);
    });
    make_server(cam.port(), 0);
    // Connecting sockets[0], the command socket, by hand brings up the version request without
    // re_LinkStart.
    ReCamLink* link = re_LinkOf(&server_);
    (void)Connect(&server_, link->sockets[0]);
    ASSERT_TRUE(wait_until([&] { return server_.last_error.load() == 20401; }));
    // Read once, straight after the wait, so this relies on the error bit being set no later than
    // last_error.
    EXPECT_TRUE(link->sockets[0]->errorBits.load() & (1u << RE_ERR_AUTH));
}

TEST_F(CamLinkTest, RefusedConnectionSetsConnectErrorAndRetries) {
    // A port nobody listens on: bind one, take its number, close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Port 0 was asked for, so the number the kernel gave has to be read back before the socket is
    // closed.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    make_server(ntohs(a.sin_port), 0);
    ReCamLink* link = re_LinkOf(&server_);
    (void)Connect(&server_, link->sockets[0]);
    // 10061 is the Windows number for a refused connection, the one re_WsaErrorFromErrno gives for
    // ECONNREFUSED.
    ASSERT_TRUE(wait_until([&] { return server_.last_error.load() == 10061; }));
    EXPECT_TRUE(link->sockets[0]->errorBits.load() & (1u << RE_ERR_CONNECT));
}

TEST_F(CamLinkTest, ShutdownOfAPeerThatNeverClosesIsBounded) {
    // The camera accepts and never answers nor closes.
    LoopCamera cam([&](int, const std::string&) {});
    make_server(cam.port(), 0);
    ReCamLink* link = re_LinkOf(&server_);
    CamSocket* s = link->sockets[0];
    (void)Connect(&server_, s);
    // Shutdown has to meet an established connection; called earlier, it would end a connect still
    // under way and test something else.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(s->lock);  // the Sock thread sets the state under it
        return s->state == RE_SOCK_CONNECTED;
    }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Shutdown(s, 500ms), 0);
    // Far more than the 500 ms asked for, so a loaded machine passes while a wait without end on
    // the silent peer would still be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(s->handle, -1);
}

// A parse function runs under its own socket's locks: work it asks for on
// another socket runs from the Sock loop after it returned, in the order
// asked, under that socket's locks; work for a socket destroyed before its
// turn is dropped.
TEST_F(CamLinkTest, DeferredSocketWorkRunsAfterTheCallerUnderItsSocketsLocks) {
    server_.host = "127.0.0.1";
    // Made without a camera and never connected: the test needs their locks and their place in the
    // Sock loop, not traffic.
    CamSocket* own = re_SockCreate(&server_, nullptr, RE_SOCK_COMMAND);
    CamSocket* other = re_SockCreate(&server_, nullptr, RE_SOCK_EVENT);
    CamSocket* gone = re_SockCreate(&server_, nullptr, RE_SOCK_EVENT);
    ASSERT_TRUE(own != nullptr && other != nullptr && gone != nullptr);
    std::mutex m;
    std::vector<std::string> seen;
    std::atomic<bool> caller_done{false}, fence{false};
    auto note = [&](const std::string& what) {
        std::lock_guard l(m);
        seen.push_back(what);
    };
    // Runs on the Sock thread with the lock of own held, which is the position a parse function is
    // in. It captures locals by reference, so the test must not leave before the loop has run it.
    re_SockLoop()->post([&] {
        std::lock_guard l(own->lock);
        re_SockRunLater(other, [&](CamSocket* t) {
            // Another thread cannot take the socket's lock meanwhile.
            bool free_elsewhere = true;
            // The try has to come from another thread: on a thread that already holds the mutex,
            // try_lock gives no usable answer. The join makes the result visible without an
            // atomic.
            std::thread([&] {
                free_elsewhere = t->lock.try_lock();
                if (free_elsewhere) t->lock.unlock();
            }).join();
            // Says "inside" if the work ran during the call that asked for it, and "after" once
            // the caller had reached its end.
            note(std::string(caller_done ? "after" : "inside") + (free_elsewhere ? " unlocked" : " locked"));
        });
        // Queued between two pieces of work for other and destroyed before its turn, so a wrong
        // run would leave its note between the two expected ones.
        re_SockRunLater(gone, [&](CamSocket*) { note("destroyed socket"); });
        re_SockRunLater(other, [&](CamSocket*) { note("second"); });
        re_SockDestroy(gone);
        caller_done = true;
    });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(m);
        return seen.size() >= 2;
    }));
    // Two notes may be in while wrongly kept work is still to come. The fence is queued behind it,
    // so once it has run, such a note would show in the list.
    re_SockLoop()->post([&] { fence = true; });
    ASSERT_TRUE(wait_until([&] { return fence.load(); }));
    {
        std::lock_guard l(m);
        EXPECT_EQ(seen, (std::vector<std::string>{"after locked", "second"}));
    }
    // Destroyed only after the fence, when no queued work refers to them any longer.
    re_SockDestroy(own);
    re_SockDestroy(other);
}

TEST(CamTextTest, FieldsLinesAndNumbers) {
    // A writable array, since re_TextLinesToZero changes it in place. The length is taken before
    // that, because afterwards strlen would stop at the end of the first line.
    char text[] = "version=KX-R3 1.0\r\nfirmVersion=1.2.3\r\nposition_12=camera\r\n";
    const size_t len = std::strlen(text);
    re_TextLinesToZero(text, len);
    // Names match whatever their case, and the value ends at the zero that replaced the line end.
    EXPECT_STREQ(re_TextFindField(text, len, "VERSION", '=', nullptr), "KX-R3 1.0");
    EXPECT_STREQ(re_TextFindField(text, len, "firmversion", '=', nullptr), "1.2.3");
    // "firm" only begins a name; with a separator given, the name has to reach right up to it.
    EXPECT_EQ(re_TextFindField(text, len, "firm", '=', nullptr), nullptr);
    int32_t n = 0;
    const char* line = nullptr;
    (void)re_TextFindField(text, len, "position_", 0, &line);
    ASSERT_NE(line, nullptr);
    // The search with separator 0 went by the beginning of the line alone. Here the digits after
    // the prefix give 12 and the text behind '=' is returned.
    EXPECT_STREQ(re_TextMatchNumbered(line, "position_", '=', &n), "camera");
    EXPECT_EQ(n, 12);
    // One below the smallest 32-bit value: the result stops at the limit, where wrapping round
    // would have given 2147483647.
    EXPECT_EQ(re_TextNumber("-2147483649"), INT32_MIN);
    EXPECT_EQ(re_TextNumber("99999999999"), INT32_MAX);
}

TEST(CamTextTest, UrlDecodeAndEucToSjis) {
    std::string out;
    // %41 becomes 'A', '+' a space, and the invalid %zz a zero byte, so nine characters give five.
    EXPECT_EQ(re_TextUrlDecode("a%41+b%zz", 9, &out), 0);
    // The explicit length keeps the trailing zero in the comparison; a plain literal would end
    // before it.
    EXPECT_EQ(out, std::string("aA b\0", 5));
    // The text ends inside an escape, which is reported as an error, unlike wrong digits in a
    // complete one.
    EXPECT_EQ(re_TextUrlDecode("ab%4", 4, &out), -1);
    // EUC-JP "あ" (A4 A2) is Shift_JIS 82 A0; a lone lead byte at the end stays.
    char e[] = {char(0xA4), char(0xA2), char(0x8E), char(0xB1), char(0xB0), 0};
    re_TextEucToSjis(e);
    EXPECT_EQ(uint8_t(e[0]), 0x82);
    EXPECT_EQ(uint8_t(e[1]), 0xA0);
    // 8E B1 is the EUC form of a half-width katakana, which Shift_JIS writes as the single byte
    // B1. The space fills the freed byte, so the text keeps its length when converted in place.
    EXPECT_EQ(e[2], ' ');
    EXPECT_EQ(uint8_t(e[3]), 0xB1);
    EXPECT_EQ(uint8_t(e[4]), 0xB0);
}

TEST(CamTextTest, ModelRecognition) {
    struct Case {
        const char* version;
        uint32_t type;
    };
    // The lower-case entry shows that case is ignored, and a name matching nothing gets 11.
    const Case cases[] = {{"KXP2 1.0", 2}, {"kxp1 2", 12}, {"KX-R1R x", 1}, {"KX-R5FSi 1", 6},
                          {"R7T 1", 11},   {"KX-R6", 15},  {"other", 11}};
    for (const Case& c : cases) EXPECT_EQ(re_MakerModelType(c.version), c.type) << c.version;
}

TEST(CamTableTest, TablesByTypeAndTimeouts) {
    EXPECT_EQ(re_ReqTableKind(15), ReTableKind::Session);
    EXPECT_EQ(re_ReqTableKind(11), ReTableKind::KxR3);
    EXPECT_EQ(re_ReqTableKind(8), ReTableKind::Sony);
    EXPECT_EQ(re_ReqTableKind(14), ReTableKind::Axis);
    EXPECT_EQ(re_ReqTableKind(20), ReTableKind::Classic);
    EXPECT_EQ(re_HttpReadTimeout(-1, 0), -1);
    EXPECT_EQ(re_HttpReadTimeout(37, 0), -1);
    EXPECT_EQ(re_HttpReadTimeout(0, 0), 0);
    EXPECT_EQ(re_HttpReadTimeout(2, 0), 15000);
    EXPECT_EQ(re_HttpReadTimeout(1, 0), 15000);
    // Sony and Axis servers connect only while their modules (built beside the
    // program) are loaded.
    EXPECT_FALSE(re_ReqTableUsable(8));
    EXPECT_FALSE(re_ReqTableUsable(13));
    re_ReqTableLoadPlugins();
    EXPECT_TRUE(re_ReqTableUsable(0));
    EXPECT_TRUE(re_ReqTableUsable(8));
    EXPECT_TRUE(re_ReqTableUsable(13));
    // Unloading has to bring back the state from before the load, which also keeps the modules
    // from reaching tests that run later in this process.
    re_ReqTableUnloadPlugins();
    EXPECT_FALSE(re_ReqTableUsable(8));
    EXPECT_FALSE(re_ReqTableUsable(13));
}

TEST(CamSockTest, ErrnoMapsToWindowsNumbers) {
    EXPECT_EQ(re_WsaErrorFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(re_WsaErrorFromErrno(ETIMEDOUT), 10060);
    EXPECT_EQ(re_WsaErrorFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(re_WsaErrorFromErrno(EWOULDBLOCK), 10035);
    // getaddrinfo has error codes of its own that are not errno values, hence the separate
    // function.
    EXPECT_EQ(re_WsaErrorFromGai(EAI_NONAME), 11001);
}

}  // namespace

namespace {

TEST_F(CamLinkTest, HalfClosedPeerThatNeverClosesIsClosedByItsTimer) {
    // Protocol version without keep-alive: the engine half-closes; the camera
    // keeps its side open for ever. The half-close timer ends the socket and
    // the next request goes out on a new connection.
    LoopCamera cam([&](int fd, const std::string& t) {
        if (t.find("GetProtocolVersion") != std::string::npos) {
            // Without a keep-alive header an HTTP/1.0 reply is the last on its connection. The
            // length covers "1\r\n", so the answer itself is complete and valid.
            send_all(fd, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n1\r\n");
            return;
        }
        maker_reply(fd, t, {}, false);
    });
    make_server(cam.port(), 0);
    ReCamLink* link = re_LinkOf(&server_);
    (void)Connect(&server_, link->sockets[0]);
    // The second entry appears on accept and stays empty until its first request, so both
    // conditions are needed before log[1][0] may be read.
    ASSERT_TRUE(wait_until([&] {
        const auto log = cam.log();
        return log.size() >= 2 && !log[1].empty();
    }));
    // Exactly one request on the first connection: nothing more was sent on it after the reply.
    EXPECT_EQ(cam.log()[0].size(), 1u);
    EXPECT_EQ(cam.log()[1][0], "/-qvhttp-01-/GetSystemInfo");
}

TEST_F(CamLinkTest, CameraSizesOutsideTheCapsBreakTheExchange) {
    // A negative length, and one that fits 32 bits but is far too large. The second has a usable
    // body behind it, which must not be accepted when its length is refused.
    const char* const replies[] = {
        "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: -5\r\n\r\n",
        "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2000000000\r\n\r\n1\r\n",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        std::atomic<int> asked{0};
        LoopCamera cam([&](int fd, const std::string& t) {
            // The counter moves only for version requests, as && skips it for other targets. The
            // first one gets the bad reply and later ones the normal answer, so the retry can
            // succeed.
            if (t.find("GetProtocolVersion") != std::string::npos && asked++ == 0) return send_all(fd, reply);
            maker_reply(fd, t, {}, false);
        });
        make_server(cam.port(), 0);
        ReCamLink* link = re_LinkOf(&server_);
        (void)Connect(&server_, link->sockets[0]);
        // Broken (bit 2), then asked again after the pause and answered.
        ASSERT_TRUE(wait_until([&] { return asked.load() >= 2 && (link->progress & RE_PG_SERVERINFO); }));
        // The value comes from the "1\r\n" of the repeated request.
        EXPECT_EQ(link->protocolVersion, 1);
        re_LinkShut(&server_);
        re_FrameQueueFree(camera_.image.get());
        camera_.image.reset();
    }
}

TEST(CamSockSendTest, ShortWritesKeepTheirOffset) {
    int sv[2];
    // Both ends are non-blocking, so one thread can send and receive in turn: a full or empty
    // buffer returns at once instead of stopping the test.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    // Even doubled, as Linux does with this value, the buffer is well below the 20000 bytes to
    // send, so one write cannot take them all.
    const int small = 4096;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    CamsvrEntry server;
    server.host = "127.0.0.1";
    CamSocket s;
    s.server = &server;
    s.handle = sv[0];
    s.state = RE_SOCK_CONNECTED;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += char('a' + i % 26);
    ASSERT_TRUE(s.sendBuffer.reserve(static_cast<uint32_t>(text.size())));
    std::memcpy(s.sendBuffer.data.get(), text.data(), text.size());
    s.sendBuffer.length = static_cast<uint32_t>(text.size());
    std::string got;
    char buf[65536];
    // Each round makes one send and then drains the other end to make room. The limit of 1000
    // rounds turns an offset that stops moving into a failure instead of a hang.
    for (int round = 0; round < 1000 && !(s.flags & RE_SF_SENT); ++round) {
        ASSERT_GE(re_SockSend(&s), 0);
        const ssize_t n = ::recv(sv[1], buf, sizeof buf, 0);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(s.flags & RE_SF_SENT);
    // Collects what the last send left behind; on the non-blocking socket an empty buffer gives -1
    // and ends the loop.
    for (ssize_t n; (n = ::recv(sv[1], buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, text);
    // The test closes both ends itself, so s must not go on holding a descriptor number that is
    // about to be closed.
    s.handle = -1;
    ::close(sv[0]);
    ::close(sv[1]);
}

}  // namespace

namespace {

// MP4 numbers are big-endian: 300 becomes 00 00 01 2C. Building from four separate characters
// keeps zero bytes, which a C string would cut at.
std::string be32s(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The size counts the 8 bytes of size and type as well, so a body of 4 bytes gives 12.
std::string box(const char* type, const std::string& body) {
    return be32s(uint32_t(body.size() + 8)) + type + body;
}

// One word holds the version in its top byte and the flags in the other three: 0x301 is version 0
// with flags 00 03 01.
std::string full(uint32_t flags, const std::string& rest) {
    return be32s(flags) + rest;
}

// A movie box with one track (320x240, time scale 1000, default duration 100).
std::string movie_box(size_t padding = 0) {
    std::string tkhd(76, '\0');  // width at box byte 84, height at 88
    // Width and height are 16.16 fixed point: 01 40 00 00 is 320 and 00 F0 00 00 is 240. The
    // lengths are passed because the literals contain zeros.
    tkhd += std::string("\x01\x40\0\0", 4) + std::string("\0\xF0\0\0", 4);
    // With 1000 units to the second, a sample duration of 100 means 100 ms.
    std::string mdhd = full(0, be32s(0) + be32s(0) + be32s(1000) + be32s(0) + be32s(0));
    std::string trex = full(0, be32s(1) + be32s(1) + be32s(100) + be32s(0) + be32s(0));
    std::string moov =
        box("trak", box("tkhd", tkhd) + box("mdia", box("mdhd", mdhd))) + box("mvex", box("trex", trex));
    // The filler is a proper box counted in the movie box's size, so the only thing wrong with the
    // result is its length.
    if (padding) moov += box("free", std::string(padding, '\0'));
    return box("moov", moov);
}

// One sample: a VOP start; intra when `key`.
std::string sample(bool key, size_t n) {
    // The top two bits after the start code give the picture type: 0x10 has 00 for intra, 0x50 has
    // 01 for predicted. A sample needs at least 5 bytes to keep them.
    std::string v = std::string("\0\0\x01\xB6", 4) + char(key ? 0x10 : 0x50);
    v.resize(n, 'x');
    return v;
}

// moof (trun with durations and sizes, flags 0x301) + mdat.
std::string fragment(const std::vector<std::string>& samples, uint32_t count_override = 0,
                     uint32_t duration = 100) {
    // An override writes a count that disagrees with the entries that follow; 0 stands for the
    // real count. The second word is the data offset, which flag 0x1 announces, while 0x100 and
    // 0x200 announce a duration and a size per sample.
    std::string run = be32s(count_override ? count_override : uint32_t(samples.size())) + be32s(0);
    std::string data;
    for (const std::string& x : samples) run += be32s(duration) + be32s(uint32_t(x.size())), data += x;
    return box("moof", box("traf", box("tfhd", full(0, be32s(1))) + box("trun", full(0x301, run)))) +
           box("mdat", data);
}

// Takes Proc and Sock from the base fixture but no LoopCamera: an image socket gets one end of a
// socket pair and the test calls the reader itself. That fixes where the stream is cut, and errors
// can be checked as soon as feed returns.
class Mp4ReaderTest : public CamLinkTest {
  protected:
    // Feeds `stream` behind an MPEG-4 reply head to an image socket asking slot
    // 34, in pieces of `piece` bytes, running the reader after each.
    CamSocket* feed(const std::string& stream, size_t piece) {
        server_.host = "127.0.0.1";
        server_.type = NVR_CAMSVR_TYPE_KX_R6;
        camera_.server = &server_;
        camera_.fragment = std::make_unique<FrameQueue>();
        camera_.fragment->kind = RE_KIND_MPEG4;
        EXPECT_EQ(re_FrameQueueInit(camera_.fragment.get(), 64, 1, RE_VIDEO_UNIT, RE_VIDEO_UNIT), 1);
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv_), 0);
        CamSocket* s = re_SockCreate(&server_, &camera_, RE_SOCK_IMAGE);
        EXPECT_NE(s, nullptr);
        std::lock_guard l(s->lock);
        // The tests close only sv_[1]; this end is left to the socket.
        s->handle = sv_[0];
        s->state = RE_SOCK_CONNECTED;
        s->request = 34;
        const std::string all = "HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\n\r\n" + stream;
        // Stops early once the reader has given up the connection, as further pieces would have
        // nobody to read them.
        for (size_t at = 0; at < all.size() && s->handle >= 0; at += piece) {
            send_all(sv_[1], all.substr(at, piece));
            (void)re_ImageRead(s);
        }
        return s;
    }
    void TearDown() override {
        // The sockets go while Sock is still running; the fragment queue is freed only after the
        // base has stopped everything.
        for (CamSocket* s : made_) re_SockDestroy(s);
        if (sv_[1] >= 0) ::close(sv_[1]);
        sv_[1] = -1;
        CamLinkTest::TearDown();
        if (camera_.fragment) re_FrameQueueFree(camera_.fragment.get());
    }
    int sv_[2] = {-1, -1};
    std::vector<CamSocket*> made_;
};

TEST_F(Mp4ReaderTest, FragmentsArriveWithSamplesKeyIndexAndDuration) {
    // 100000 takes the whole stream in one piece. With 7, no 8-byte box header can arrive whole,
    // so the reader has to carry parts over between calls.
    for (size_t piece : {size_t(100000), size_t(7)}) {
        SCOPED_TRACE(piece);
        {
            std::lock_guard l(g_frames_lock);
            g_fragments.clear();
            g_frames.clear();
            g_handled.store(0);
        }
        const std::string f1 = movie_box() + fragment({sample(true, 300), sample(false, 200)});
        const std::string f2 = fragment({sample(false, 250), sample(true, 400), sample(false, 90)});
        made_.push_back(feed(f1 + f2, piece));
        ASSERT_TRUE(wait_until([] {
            std::lock_guard l(g_frames_lock);
            return g_fragments.size() >= 2;
        }));
        std::lock_guard l(g_frames_lock);
        EXPECT_EQ(g_frames[0], f1);
        EXPECT_EQ(g_frames[1], f2);
        EXPECT_TRUE(g_fragments[0].init);  // the part with the movie box is kept
        EXPECT_FALSE(g_fragments[1].init);
        EXPECT_EQ(g_fragments[0].samples, 2u);
        // Counted from 1: the first fragment begins with an intra sample, and the second has one
        // in second place.
        EXPECT_EQ(g_fragments[0].key, 1u);
        EXPECT_EQ(g_fragments[1].key, 2u);
        EXPECT_EQ(g_fragments[0].duration, 200u);
        EXPECT_EQ(g_fragments[1].duration, 300u);
        // The second fragment starts where the first ends, 2 samples of 100 ms later, whatever the
        // real arrival times were.
        EXPECT_EQ(g_fragments[1].time - g_fragments[0].time, 200);
        EXPECT_EQ(made_.back()->errorBits.load() & (1u << RE_ERR_STREAM), 0u);
        // Destroyed and taken off the list here, so TearDown does not destroy it a second time.
        re_SockDestroy(made_.back());
        made_.pop_back();
        ::close(sv_[1]);
        sv_[1] = -1;
        // The frame lock is still held but cannot stall this: both handlers had left their locked
        // part before the fragments were seen, and they count outside it.
        EXPECT_TRUE(wait_until([] { return g_handled.load() >= 2; }));
        re_FrameQueueFree(camera_.fragment.get());
    }
}

TEST_F(Mp4ReaderTest, BrokenBoxesEndTheStreamWithoutLooping) {
    struct Case {
        const char* what;
        std::string stream;
        int good = 0;  // fragments handed over before the fault
    };
    std::string zero = movie_box();
    zero.replace(8, 4, be32s(0));  // first child of the movie box: size 0
    // MP4 gives size 0 (to the end) and 1 (a 64-bit size follows) a meaning, yet both are expected
    // to be refused here; 4 is less than the header itself. Stepping on by 0 would never move. The
    // stray FF bytes follow a whole fragment, which is therefore still handed over. In the last
    // case two durations of 4294967295 add up to 8589934590 ms, past 32 bits, though one alone
    // would fit.
    const Case cases[] = {
        {"box size 0", be32s(0) + "moov" + std::string(64, 'x')},
        {"box size 1", be32s(1) + "moov" + std::string(64, 'x')},
        {"box size 4", be32s(4) + "moov" + std::string(64, 'x')},
        {"size 0 inside the movie box", zero + fragment({sample(true, 10)})},
        {"movie box over 4096 bytes", movie_box(5000) + fragment({sample(true, 10)})},
        {"257 samples", movie_box() + fragment({sample(true, 10)}, 257)},
        {"bytes behind the mdat", movie_box() + fragment({sample(true, 10)}) + std::string(8, '\xFF'), 1},
        {"mdat over the cap", movie_box() + be32s(0x7FFFFFF0) + "mdat"},
        {"a fragment longer than 32-bit milliseconds",
         movie_box() + fragment({sample(true, 10), sample(false, 10)}, 0, 0xFFFFFFFF)},
    };
    // g_handled is not reset between the cases, so this is a running total too.
    int good = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CamSocket* s = feed(c.stream, 100000);
        good += c.good;
        made_.push_back(s);
        // No wait is needed, as the reader ran on this thread inside feed.
        EXPECT_TRUE(s->errorBits.load() & (1u << RE_ERR_STREAM));
        ::close(sv_[1]);
        sv_[1] = -1;
        // A good fragment ahead of the fault is Proc's until it has run.
        EXPECT_TRUE(wait_until([&] { return g_handled.load() >= good; }));
        re_FrameQueueFree(camera_.fragment.get());
    }
}

}  // namespace

namespace {

TEST(CamReductionTest, DroppedPartsByLevel) {
    // Lists the part numbers below `period` that are dropped at a given level.
    auto dropped = [](uint32_t level, uint64_t period) {
        std::vector<uint64_t> v;
        for (uint64_t c = 0; c < period; ++c)
            if (re_ImageDropPart(c, level, 9, 10)) v.push_back(c);
        return v;
    };
    EXPECT_EQ(dropped(0, 10), std::vector<uint64_t>{});
    EXPECT_EQ(dropped(1, 10), (std::vector<uint64_t>{0, 6}));
    std::vector<uint64_t> sixes;
    for (uint64_t c = 0; c < 100; c += 6) sixes.push_back(c);
    // At level 2 every sixth part goes, straight on through the hundred: 0, 6, 12 up to 96, which
    // makes 17.
    EXPECT_EQ(dropped(2, 100), sixes);
    // Deep levels stay inside 31 bits and still drop some, not all.
    const auto deep = dropped(40, 1000);
    EXPECT_FALSE(deep.empty());
    EXPECT_LT(deep.size(), 1000u);
}

}  // namespace
