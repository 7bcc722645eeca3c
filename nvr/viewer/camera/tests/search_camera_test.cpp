// LAN camera search: the reply reader and the broadcast targets by table;
// the datagram captured by socat on loopback targets; socat as a canned
// responder; the simulator's responder with its HTTP side; the real table,
// port and limited broadcast inside a network namespace; a reply flood held
// to the lookup cap.
#include "nvr/viewer/camera/kxc_search_camera.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "nvr/viewer/camera/tests/utf_text.h"
#include "platform/testing/child.h"
#include "platform/testing/netns.h"
#include "platform/testing/ports.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::run;
using platform::testing::TempDir;

// The explicit length leaves out the literal's closing zero byte, so comparisons cover exactly the
// bytes that go on the wire.
const std::string kDatagram(kxc_kSearchDatagram, sizeof kxc_kSearchDatagram - 1);

uint32_t ip(const char* dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

// The inverse of ip(): it takes a host-order address, so a value read from a packet or sockaddr
// needs ntohl first.
std::string dotted(uint32_t host_order) {
    in_addr a{};
    a.s_addr = htonl(host_order);
    char t[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a, t, sizeof t);
    return t;
}

using kxc_testing::narrow;

// Collects results and reply fates; waits on both.
struct Results : KXC_RPCallbackIF {
    // Takes ownership of the packet. It is called while a search is running, so the vector is
    // changed under the lock before waiters are woken.
    int result(ResponsePacket* p) override {
        std::lock_guard l(m);
        packets.emplace_back(p);
        cv.notify_all();
        return 0;
    }
    void fate(kxc_ReplyFate f) {
        std::lock_guard l(m);
        fates.push_back(f);
        cv.notify_all();
    }
    // Returns true as soon as at least n packets are in, and false after 60 seconds. With n = 0 it
    // returns at once, so it cannot prove that nothing arrived; extra packets need a separate size
    // check.
    bool wait_results(size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, 60s, [&] { return packets.size() >= n; });
    }
    bool wait_fates(size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, 60s, [&] { return fates.size() >= n; });
    }
    // Guards both vectors, and the one condition variable serves both waits. Tests that look at
    // the vectors while a search is alive take it themselves; after the search is destroyed they
    // read without it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::unique_ptr<ResponsePacket>> packets;
    std::vector<kxc_ReplyFate> fates;
};

// A search on loopback: results go to `results` (owned by the test, so the
// search gets a forwarding callback).
struct Forward : KXC_RPCallbackIF {
    explicit Forward(Results& r) : r(r) {}
    int result(ResponsePacket* p) override { return r.result(p); }
    // Not owned. The tests declare Results before the search, so it is destroyed after the search
    // and this reference stays valid during the search's teardown.
    Results& r;
};

// Builds the network a search uses in place of the real one. With the default empty table there
// are no directed broadcasts, so the search sends to the limited address alone.
kxc_SearchNetwork loopback(uint16_t port, Results& results, std::vector<kxc_Ipv4Entry> table = {}) {
    kxc_SearchNetwork n;
    // The table is captured by value, so the search can ask for it after the caller's vector is
    // gone; the results below are captured by reference and must outlive the search.
    n.table = [table] { return table; };
    n.port = port;
    n.limited = ip("127.255.255.255");
    n.on_reply = [&results](kxc_ReplyFate f) { results.fate(f); };
    return n;
}

// Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. The
// result is 0 when either call fails.
uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    socklen_t len = sizeof sa;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

// Waits until `n` UDP sockets are bound to `port` (socat processes starting).
bool wait_udp_bound(uint16_t port, size_t n) {
    // Without the header line (-H), ss prints one line per UDP socket, so the line count is the
    // number of sockets bound to the port.
    const std::string cmd = "ss -Huan 'sport = :" + std::to_string(port) + "' | wc -l";
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        // The leading "0" keeps std::stoul from throwing on empty output: "" parses as 0 and "4"
        // as 04, which is still 4 in base ten.
        if (std::stoul("0" + run(cmd)) >= n) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A file that does not exist yet reads as an empty string, which lets a caller poll for output
// another process has still to create.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(SearchReply, ReadByTheRules) {
    const std::string head = "HTTPU 200 OK\r\nLOCATION: http://10.1.1.5/\r\nSERVER: ";
    // An absent, zero or negative PORT reads as 80. A last field without its line end does not
    // count: "HOSTNAME: cut" gives an empty host name, and an unfinished "ST: K" fails the reply.
    struct Case {
        std::string reply;
        bool valid;
        int32_t port;
        const char *model, *version, *host;
    } cases[] = {
        {head + "KX-R61/2.01\r\nST: KX\r\nPORT: 8080\r\nHOSTNAME: gate\r\n", true, 8080, "KX-R61", "2.01", "gate"},
        {head + "KX-R61/2.01\r\nST: KX\r\nHOSTNAME: gate\r\n", true, 80, "KX-R61", "2.01", "gate"},
        {head + "KX-R61/2.01\r\nST: KX\r\nPORT: 0\r\n", true, 80, "KX-R61", "2.01", ""},
        {head + "KX-R61/2.01\r\nST: KX\r\nPORT: -5\r\nHOSTNAME: cut", true, 80, "KX-R61", "2.01", ""},
        {head + "KX-R61 2.01\r\nST: KX\r\n", false, 0, "", "", ""},
        {head + "/2.01\r\nST: KX\r\n", false, 0, "", "", ""},
        {head + "KX-R61/\r\nST: KX\r\n", false, 0, "", "", ""},
        {head + "KX-R61/2.01\r\nST: XX\r\n", false, 0, "", "", ""},
        {head + "KX-R61/2.01\r\nST: K", false, 0, "", "", ""},
        {"HTTPU 404 NO\r\nLOCATION: x\r\nSERVER: a/b\r\nST: KX\r\n", false, 0, "", "", ""},
        {"HTTPU 200 OK\r\nSERVER: a/b\r\nST: KX\r\n", false, 0, "", "", ""},
        {"HTTPU 200 OK\r\nLOCATION: x\r\nST: KX\r\n", false, 0, "", "", ""},
        {"", false, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        ResponsePacket p;
        std::string location;
        ASSERT_EQ(kxc_ParseSearchReply(c.reply, p, &location), c.valid) << c.reply;
        // For a rejected reply just the verdict is checked; the port and strings in its row are
        // fillers.
        if (!c.valid) continue;
        EXPECT_EQ(location, "http://10.1.1.5/") << c.reply;
        EXPECT_EQ(p.GetPort(), c.port) << c.reply;
        EXPECT_EQ(narrow(p.GetModel()), c.model) << c.reply;
        EXPECT_EQ(narrow(p.GetVersion()), c.version) << c.reply;
        EXPECT_EQ(narrow(p.GetHostName()), c.host) << c.reply;
    }
}

TEST(SearchTargets, DirectedBroadcastsOnlyWithMoreThanTwoEntries) {
    const uint32_t limited = 0xFFFFFFFFu;
    auto dots = [](const std::vector<uint32_t>& v) {
        std::string s;
        for (uint32_t a : v) s += dotted(a) + " ";
        return s;
    };
    EXPECT_EQ(dots(kxc_BroadcastTargets({{ip("127.0.0.1"), ip("255.0.0.0")},
                                         {ip("192.168.1.10"), ip("255.255.255.0")},
                                         {ip("10.0.0.5"), ip("255.0.0.0")}},
                                        limited)),
              "127.255.255.255 192.168.1.255 10.255.255.255 255.255.255.255 ");
    // Two entries: the limited broadcast alone; a subnet seen twice is sent once.
    EXPECT_EQ(dots(kxc_BroadcastTargets({{ip("127.0.0.1"), ip("255.0.0.0")}, {ip("192.168.1.10"), ip("255.255.255.0")}},
                                        limited)),
              "255.255.255.255 ");
    // Three entries on two subnets still turn the directed broadcasts on: the entries are counted
    // before duplicates are dropped.
    EXPECT_EQ(dots(kxc_BroadcastTargets({{ip("127.0.0.1"), ip("255.0.0.0")},
                                         {ip("192.168.1.10"), ip("255.255.255.0")},
                                         {ip("192.168.1.11"), ip("255.255.255.0")}},
                                        limited)),
              "127.255.255.255 192.168.1.255 255.255.255.255 ");
}

// socat captures what reaches each target address; an "END" the test sends
// after the search marks the end of each capture.
TEST(SearchBroadcast, EachTargetGetsTheDatagramOnce) {
    NVR_REQUIRE_TOOL("socat", "ss");
    TempDir tmp;
    const uint16_t port = free_udp_port();
    // Three entries, the fewest that make the search send directed broadcasts.
    const std::vector<kxc_Ipv4Entry> table = {
        {ip("127.1.2.3"), ip("255.255.255.0")}, {ip("127.9.0.1"), ip("255.255.0.0")}, {ip("127.20.0.1"), ip("255.255.255.252")}};
    const std::vector<std::string> targets = {"127.1.2.255", "127.9.255.255", "127.20.0.3", "127.255.255.255"};
    std::vector<std::unique_ptr<platform::testing::Child>> socats;
    for (const std::string& t : targets) {
        const std::string out = (tmp.path() / t).string();
        // The output path is captured by value because it is local to this loop pass, while the
        // target string lives in the vector outside the loop.
        socats.push_back(std::make_unique<platform::testing::Child>([&, out](const platform::testing::Child&) {
            ::execlp("socat", "socat", "-u", ("UDP-RECV:" + std::to_string(port) + ",bind=" + t).c_str(),
                     ("OPEN:" + out + ",creat,trunc").c_str(), (char*)nullptr);
            // Reached only when execlp fails, since a successful exec does not return.
            return 127;
        }));
    }
    // UDP keeps nothing for a socket that is not bound yet, so the search must not start before
    // all the receivers are listening.
    ASSERT_TRUE(wait_udp_bound(port, targets.size()));

    Results results;
    {
        // The inner block destroys the search before the markers are sent, so an "END" cannot get
        // ahead of the search's own datagram.
        CSearchCamera search(new Forward(results), 1033, loopback(port, results, table));
        search.Start();
    }
    const int end = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without SO_BROADCAST the kernel refuses a sendto to a broadcast address.
    const int on = 1;
    ::setsockopt(end, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    for (const std::string& t : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(ip(t.c_str()));
        ASSERT_EQ(::sendto(end, "END", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
    }
    ::close(end);
    for (const std::string& t : targets) {
        std::string got;
        // socat writes the file while the test reads it, so it is read again until the marker
        // shows up. After 30 seconds the comparison below runs on whatever is there and reports
        // it.
        for (auto until = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < until && !got.ends_with("END");
             std::this_thread::sleep_for(10ms))
            got = read_file(tmp.path() / t);
        // Exact equality also proves the count: a datagram sent twice to one target would appear
        // twice before the marker.
        EXPECT_EQ(got, kDatagram + "END") << t;
    }
}

// socat answers the search with a canned reply; the replies that pass reach
// the callback with the port read from them.
TEST(SearchBroadcast, CannedRepliesFromSocat) {
    NVR_REQUIRE_TOOL("socat", "ss");
    const std::string head = "HTTPU 200 OK\r\nLOCATION: http://127.0.0.1/\r\nSERVER: ";
    struct Case {
        const char* what;
        std::string reply;
        int responders;       // socat processes answering (two: the camera answers twice)
        size_t reported;      // results expected
        int32_t port;
    } cases[] = {
        {"no port", head + "KX-R61/2.01\r\nST: KX\r\nHOSTNAME: gate\r\n", 1, 1, 80},
        {"port 0", head + "KX-R61/2.01\r\nST: KX\r\nPORT: 0\r\nHOSTNAME: gate\r\n", 1, 1, 80},
        {"server without slash", head + "KX-R61 2.01\r\nST: KX\r\n", 1, 0, 0},
        {"other ST", head + "KX-R61/2.01\r\nST: XX\r\n", 1, 0, 0},
        {"answers twice", head + "KX-R61/2.01\r\nST: KX\r\nPORT: 1\r\nHOSTNAME: gate\r\n", 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const auto fixture = tmp.path() / "reply.txt";
        // The temporary stream is closed at the end of this statement, so the reply is on disk
        // before a socat opens it.
        std::ofstream(fixture, std::ios::binary) << c.reply;
        const uint16_t port = free_udp_port();
        std::vector<std::unique_ptr<platform::testing::Child>> socats;
        // Two sockets can share the port through reuseaddr, and the kernel hands a broadcast
        // datagram to both, so a single search gets two replies.
        for (int i = 0; i < c.responders; ++i)
            socats.push_back(std::make_unique<platform::testing::Child>([&](const platform::testing::Child&) {
                ::execlp("socat", "socat", "-U", ("UDP-RECVFROM:" + std::to_string(port) + ",reuseaddr").c_str(),
                         ("OPEN:" + fixture.string() + ",rdonly").c_str(), (char*)nullptr);
                return 127;
            }));
        ASSERT_TRUE(wait_udp_bound(port, size_t(c.responders)));
        Results results;
        CSearchCamera search(new Forward(results), 1033, loopback(port, results));
        search.Start();
        // Rejected replies have a fate too. Waiting for the fates first means the replies have
        // been judged before the count is checked, which matters for the cases that expect no
        // result.
        ASSERT_TRUE(results.wait_fates(size_t(c.responders)));
        ASSERT_TRUE(results.wait_results(c.reported));
        // The search is still alive, so its callbacks may run. Declared after the search, the lock
        // is released before the search is destroyed and cannot block a callback during teardown.
        std::lock_guard l(results.m);
        EXPECT_EQ(results.packets.size(), c.reported);
        for (const auto& p : results.packets) {
            EXPECT_EQ(p->GetAddress(), "127.0.0.1");
            EXPECT_EQ(p->GetPort(), c.port);
            EXPECT_EQ(narrow(p->GetHostName()), "gate");
            EXPECT_EQ(narrow(p->GetModel()), "KX-R61");
            EXPECT_EQ(narrow(p->GetCameraNames()), "");  // nobody serves HTTP there
        }
    }
}

// Two maker servers answer; one lists its cameras, the other asks for
// credentials and shows its model; Sony stays silent.
TEST(SearchBroadcast, SimulatorServersNamed) {
    camsim::ServerProfile open;
    open.family = camsim::Family::KxR3;
    open.model = "KX-R31";
    open.address = "127.0.0.2";
    open.auth = camsim::AuthMode::None;
    open.multiCamera = true;
    open.cameras.assign(2, camsim::CameraProfile{});
    open.cameras[0].name = "Gate";
    open.cameras[1].name = "Yard";
    open.serverName = "front";
    // Copied after the cameras are filled in, so this server has the same two named cameras;
    // asking for credentials is what keeps their names from the search.
    camsim::ServerProfile locked = open;
    locked.address = "127.0.0.3";
    locked.model = "KX-R61";
    locked.family = camsim::Family::KxR6;
    locked.auth = camsim::AuthMode::Basic;
    locked.serverName = "back";
    camsim::ServerProfile sony;
    sony.family = camsim::Family::Sony;
    sony.address = "127.0.0.4";
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({open, locked, sony}, error)) << error;
    ASSERT_TRUE(sim.startDiscovery(0, error)) << error;

    Results results;
    {
        // The search ends with this block, so the results below are read without the lock.
        CSearchCamera search(new Forward(results), 1033, loopback(sim.discoveryPort(), results));
        search.Start();
        ASSERT_TRUE(results.wait_results(2));
    }
    // Keyed by host name because the order in which the two servers answer is not fixed.
    std::map<std::string, std::string> found;  // host name -> "address port model names"
    for (const auto& p : results.packets)
        found[narrow(p->GetHostName())] = p->GetAddress() + " " + std::to_string(p->GetPort()) + " " +
                                          narrow(p->GetModel()) + " " + narrow(p->GetCameraNames());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found["front"], "127.0.0.2 " + std::to_string(sim.server(0).port()) + " KX-R31 Gate, Yard");
    EXPECT_EQ(found["back"], "127.0.0.3 " + std::to_string(sim.server(1).port()) + " KX-R61 KX-R61");
    // Three servers run but two replies were judged, so the third sent none.
    EXPECT_EQ(results.fates.size(), 2u);
}

// A flood of valid replies whose cameras never answer over HTTP: 64 lookups
// run, the rest are dropped, and the search still ends at once.
TEST(SearchBroadcast, ReplyFloodHeldToTheLookupCap) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // accepts in the kernel, never answers
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The backlog is larger than the 64 lookups, so their connections can complete in the kernel
    // although nothing here calls accept.
    ASSERT_EQ(::listen(listener, 256), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    // PORT names the silent listener, so the lookup each accepted reply starts connects there and
    // then waits.
    const std::string reply = "HTTPU 200 OK\r\nLOCATION: x\r\nSERVER: KX-R61/2.01\r\nST: KX\r\nPORT: " +
                              std::to_string(ntohs(sa.sin_port)) + "\r\n";

    const int responder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in r{};
    // The address stays zero, meaning any, so this socket receives the datagram sent to
    // 127.255.255.255.
    r.sin_family = AF_INET;
    ASSERT_EQ(::bind(responder, reinterpret_cast<sockaddr*>(&r), sizeof r), 0);
    len = sizeof r;
    ::getsockname(responder, reinterpret_cast<sockaddr*>(&r), &len);

    constexpr int kFlood = 100;
    Results results;
    {
        CSearchCamera search(new Forward(results), 1033, loopback(ntohs(r.sin_port), results));
        search.Start();
        char buf[64];
        sockaddr_in from{};
        len = sizeof from;
        // 43 is the length of the search datagram; the 64-byte buffer is larger, so a longer
        // datagram would show as a different count. The sender's address is kept as the
        // destination of the flood.
        ASSERT_EQ(::recvfrom(responder, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 43);
        for (int i = 0; i < kFlood; ++i)
            ASSERT_EQ(::sendto(responder, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len),
                      ssize_t(reply.size()));
        ASSERT_TRUE(results.wait_fates(kFlood));
        // Must be released before the search is destroyed: the lookups cut off then still report
        // through Results, which takes this mutex. The declaration order sees to that.
        std::lock_guard l(results.m);
        // With 100 replies and a cap of 64, 64 are looked up and 36 dropped.
        EXPECT_EQ(std::count(results.fates.begin(), results.fates.end(), kxc_ReplyFate::Looked), kxc_kMaxNameLookups);
        EXPECT_EQ(std::count(results.fates.begin(), results.fates.end(), kxc_ReplyFate::Dropped),
                  kFlood - kxc_kMaxNameLookups);
    }
    // The lookups were cut off when the search ended; each still reported its camera.
    EXPECT_EQ(results.packets.size(), size_t(kxc_kMaxNameLookups));
    ::close(responder);
    ::close(listener);
}

// The real table, port 52220 and 255.255.255.255, inside a network namespace
// of the test's own whose loopback carries the three addresses of the table case.
NVR_NETNS_TEST(SearchBroadcast, RealTableInANetworkNamespace) {
    ASSERT_EQ(std::system("ip link set lo up && ip addr add 192.168.1.10/24 dev lo && ip addr add 10.0.0.5/8 dev lo && "
                          "ip route add 255.255.255.255/32 dev lo"),
              0);
    const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // One socket bound to any address receives all four datagrams, so the packet info is the way
    // to tell which address each was sent to.
    const int on = 1;
    ::setsockopt(rx, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kxc_kSearchPort);
    // Bound before the search starts, so the datagrams wait in the socket's queue and can be read
    // after the search has ended.
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    {
        Results results;
        // Without a network argument the search uses the machine's own address table and the real
        // port and broadcast address.
        CSearchCamera search(new Forward(results), 1033);
        search.Start();
    }
    // A multiset keeps repeats, so a target reached twice among the four would show up as a
    // mismatch, where a set would hide it.
    std::multiset<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        pollfd p{rx, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1) << "datagram " << i << " missing";
        char buf[128], control[256];
        iovec iov{buf, sizeof buf};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        // recvmsg overwrites this length with what it stored, so the header is built afresh for
        // each datagram.
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(rx, &m, 0);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, size_t(n)), kDatagram);
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                seen.insert(dotted(ntohl(reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr)));
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"127.255.255.255", "192.168.1.255", "10.255.255.255", "255.255.255.255"}));
    ::close(rx);
}

}  // namespace
