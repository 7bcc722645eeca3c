// LAN camera search: the datagram, the reply reader, the broadcast targets,
// the receive thread and the name threads.
#include "nvr/viewer/camera/kxc_search_camera.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "platform/text/locale.h"

using kxc_text::latin1;

// Finds cameras on the local network: a search datagram is broadcast, replies are read on a
// receive thread, and each new camera gets a name thread that asks it for its camera names over
// HTTP. `Start` opens the socket, starts the receive thread and then broadcasts; `handle` parses
// each datagram and decides whether a lookup starts. A packet is owned by its name thread until
// `MainLoop` passes it to the result callback. The running-lookup counter is shared by the receive
// thread, which raises it, and the name threads, which lower it. Teardown runs the other way:
// receive thread, name threads, then the socket.
std::string ResponsePacket::GetAddress() const {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool kxc_ParseSearchReply(std::string_view reply, ResponsePacket& packet, std::string* location) {
    constexpr std::string_view kOk = "HTTPU 200 OK\r\n", kLocation = "LOCATION: ", kServer = "\r\nSERVER: ",
                               kSt = "\r\nST: ", kPort = "\r\nPORT: ", kHost = "\r\nHOSTNAME: ";
    // The headers are searched in a fixed order, each from the end of the one before, so a reply
    // with SERVER ahead of LOCATION is refused. Nothing is written to `packet` or `location` until
    // every check has passed.
    if (reply.find(kOk) == std::string_view::npos) return false;
    const size_t loc = reply.find(kLocation);
    if (loc == std::string_view::npos) return false;
    const size_t loc_begin = loc + kLocation.size();
    const size_t server = reply.find(kServer, loc_begin);
    if (server == std::string_view::npos) return false;
    const size_t server_begin = server + kServer.size();
    const size_t st = reply.find(kSt, server_begin);
    if (st == std::string_view::npos) return false;
    if (reply.substr(st + kSt.size(), 2) != "KX") return false;
    const std::string_view value = reply.substr(server_begin, st - server_begin);
    const size_t slash = value.find('/');
    // The value must have text on both sides of its first slash. "abc/1.2" gives model "abc" and
    // version "1.2", "a/1/2" gives version "1/2", while "/1.2" and "abc/" are refused.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == value.size()) return false;

    packet.SetModel(latin1(value.substr(0, slash)));
    packet.version = latin1(value.substr(slash + 1));
    packet.port = 80;
    // PORT and HOSTNAME are optional and are searched from the start of the reply, so their place
    // among the headers doesn't matter. A missing, zero or negative port leaves the 80 set above.
    if (const size_t p = reply.find(kPort); p != std::string_view::npos) {
        const int32_t port = kxc_text::atoi(reply.substr(p + kPort.size()));
        if (port > 0) packet.port = port;
    }
    packet.host_name.clear();
    if (const size_t h = reply.find(kHost); h != std::string_view::npos) {
        const size_t begin = h + kHost.size();
        const size_t end = reply.find("\r\n", begin);
        // A host name counts only when a line end follows it; one that runs to the end of the
        // datagram leaves `host_name` empty.
        if (end != std::string_view::npos) packet.host_name = latin1(reply.substr(begin, end - begin));
    }
    if (location != nullptr) {
        *location = std::string(reply.substr(loc_begin, server - loc_begin));
        // 932 is the Japanese ANSI code page, so the suffix is added only on a system whose
        // interface language is Japanese.
        if (platform::text::ansi_code_page(platform::text::system_ui_language()) == 932) *location += "&language=japanese";
    }
    return true;
}

std::vector<kxc_Ipv4Entry> kxc_HostIpv4Table() {
    std::vector<kxc_Ipv4Entry> table;
    ifaddrs* list = nullptr;
    // On failure the table is empty, and the search still goes to the limited broadcast address.
    if (::getifaddrs(&list) != 0) return table;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // getifaddrs also lists interfaces without an address, whose `ifa_addr` is null, and
        // entries of other families; neither can give an IPv4 broadcast address.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_netmask == nullptr) continue;
        kxc_Ipv4Entry e;
        e.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        e.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        table.push_back(e);
    }
    ::freeifaddrs(list);
    return table;
}

std::vector<uint32_t> kxc_BroadcastTargets(const std::vector<kxc_Ipv4Entry>& table, uint32_t limited) {
    std::vector<uint32_t> targets;
    if (table.size() > 2) {
        for (const kxc_Ipv4Entry& e : table) {
            // Keeps the network bits and sets all the host bits. With the mask 0xFFFFFF00, an
            // address ending in 0x14 gives the same address ending in 0xFF. Two entries on one
            // subnet give the same value, which the search below keeps out of the list.
            const uint32_t directed = (e.address & e.mask) | ~e.mask;
            if (std::find(targets.begin(), targets.end(), directed) == targets.end()) targets.push_back(directed);
        }
    }
    targets.push_back(limited);
    return targets;
}

// ---- name thread ----

CNameThread::CNameThread(int32_t language, KXC_RPCallbackIF* callback, ResponsePacketOwner packet,
                         std::atomic<int>* running)
    : language_(language), callback_(callback), packet_(std::move(packet)), running_(running) {
    log_detail("CNameThread::CNameThread()\n");
}

CNameThread::~CNameThread() {
    log_detail("CNameThread::~CNameThread()\n");
    log_detail("CNameThread::KillHttpFile()\n");
    http_.VH_kill();
    SendKill();
    // A request opened just after the abort would wait out its time-out:
    // abort again until the thread has ended.
    while (!WaitForDeath(100)) http_.VH_kill();
    log_detail("CNameThread::~CNameThread() - end\n");
}

// Joins the names with ", " in the order of the list, as in "Door, Yard". The result is empty when
// connecting or reading the list fails, and the caller then leaves the packet's names as they are.
std::u16string CNameThread::GetNames(int32_t language) {
    std::u16string names;
    const std::u16string address = latin1(packet_->GetAddress());
    try {
        http_.Connect(nullptr, address, packet_->port, address, u"", u"", 120000);
    } catch (const kxc_UserException& e) {
        kxc_HttpCommand::vh_LogError("CNameThread", "GetNames", "CUserException", e.message, "");
        return names;
    } catch (const kxc_InternetException& e) {
        kxc_HttpCommand::vh_LogError("CNameThread", "GetNames", "CInternetException", "", e.text);
        return names;
    }
    // A kill that arrived during the connect is noticed here, before another request is opened.
    if (CheckKill() != NVR_THREAD_KILLED) {
        int32_t status = -1;
        if (http_.OpenCameraServer(nullptr, &status) == 1) {
            kxc_CameraNameMap list;
            int32_t count = 0;
            if (http_.VH_GetCameraList(nullptr, list, language, count) == 1) {
                for (const auto& [number, name] : list) {
                    if (!names.empty()) names += u", ";
                    names += name;
                }
            }
            http_.VH_CloseCameraConnection();
        } else if (status == 401) {
            // Status 401 means the camera answered but refused the login, so its model stands in
            // for the names that can't be read.
            names = packet_->model;
        }
    }
    http_.CloseAll();
    return names;
}

void CNameThread::MainLoop() {
    log_detail("CNameThread::MainLoop()\n");
    std::u16string names = GetNames(language_);
    if (!names.empty()) packet_->camera_names = std::move(names);
    // The callback runs whether or not names were found, so a camera that answered is still
    // reported. `release` gives the packet away; `packet_` is null afterwards and must not be
    // used.
    callback_->result(packet_.release());
    // Lowered after the callback returns, so a lookup whose callback is slow still counts towards
    // the cap.
    running_->fetch_sub(1);
    log_detail("CNameThread::MainLoop() - end\n");
}

// ---- receive thread ----

CRecvThread::CRecvThread(int32_t language, int socket, KXC_RPCallbackIF* callback,
                         std::function<void(kxc_ReplyFate)> on_reply)
    : language_(language), socket_(socket), callback_(callback), on_reply_(std::move(on_reply)) {}

// The receive thread must have ended before `names_` is cleared, because `handle` adds to and
// erases from that list on the receive thread without a lock.
CRecvThread::~CRecvThread() {
    SendKill();
    WaitForDeath(NVR_INFINITE);
    names_.clear();  // each joins its thread
}

void CRecvThread::MainLoop() {
    // The kill event's descriptor joins the socket in one poll; without one
    // (the kernel refused it) the kill request is looked at every 100 ms.
    const int kill_fd = KillEvent().fd();
    for (;;) {
        pollfd p[2] = {{socket_, POLLIN, 0}, {kill_fd, POLLIN, 0}};
        const int n = ::poll(p, kill_fd >= 0 ? 2 : 1, kill_fd >= 0 ? -1 : 100);
        // Checked before the socket, so a kill wins over a datagram that is already waiting.
        if (CheckKill() == NVR_THREAD_KILLED) return;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[0].revents & (POLLERR | POLLNVAL)) != 0) return;
        // A time-out of the 100 ms poll arrives here with no events set and goes round again.
        if ((p[0].revents & POLLIN) == 0) continue;
        char buf[kxc_kSearchReplyMax];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got = ::recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got <= 0) return;
        handle(std::string_view(buf, size_t(got)), from.sin_addr.s_addr);
    }
}

void CRecvThread::handle(std::string_view datagram, uint32_t sender) {
    auto packet = std::make_unique<ResponsePacket>();
    std::string location;
    kxc_ReplyFate fate = kxc_ReplyFate::Ignored;
    if (kxc_ParseSearchReply(datagram, *packet, &location)) {
        log_detail("CRecvThread: reply from %s, location %s\n", packet->GetAddress().c_str(), location.c_str());
        // Finished lookups leave the list, so it stays as short as the cap.
        std::erase_if(names_, [](const std::unique_ptr<CNameThread>& t) { return t->WaitForDeath(0); });
        // The key is address and port together, so two cameras behind one address with different
        // ports are both looked up.
        if (looked_up_.count({sender, packet->port}) != 0) {
            fate = kxc_ReplyFate::Repeated;
        } else if (running_lookups_.load() >= kxc_kMaxNameLookups) {
            // A dropped reply is not entered in `looked_up_`, so the same camera can still be
            // looked up if it answers again once a slot is free.
            fate = kxc_ReplyFate::Dropped;
        } else {
            looked_up_.insert({sender, packet->port});
            // Taken from the datagram's source, not from the reply text. It must be set before the
            // packet moves into the name thread, which connects to this address.
            packet->address = sender;
            // Counted before the thread starts, because the thread lowers the count itself and
            // could finish before a later increment.
            running_lookups_.fetch_add(1);
            auto name = std::make_unique<CNameThread>(language_, callback_, std::move(packet), &running_lookups_);
            if (name->StartThread("kxc-searchname")) {
                names_.push_back(std::move(name));
            } else {
                // The thread never ran, so its `MainLoop` can't give the slot back; it is given
                // back here.
                running_lookups_.fetch_sub(1);
            }
            fate = kxc_ReplyFate::Looked;
        }
    }
    if (on_reply_) on_reply_(fate);
}

// ---- the search ----

CSearchCamera::CSearchCamera(KXC_RPCallbackIF* callback, int32_t language, kxc_SearchNetwork network)
    : callback_(callback), network_(std::move(network)), language_(language) {}

CSearchCamera::~CSearchCamera() {
    log_detail("CSearchCamera::~CSearchCamera()\n");
    // Joins the receive thread while the socket is still open. Closing first would leave the
    // thread polling a descriptor number that the system may already have given to something else.
    recv_.reset();
    if (socket_ >= 0) ::close(socket_);
    log_detail("CSearchCamera::~CSearchCamera() - end\n");
}

void CSearchCamera::Start() {
    // A second call does nothing while the socket is open.
    if (socket_ >= 0) return;
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return;
    recv_ = std::make_unique<CRecvThread>(language_, socket_, callback_.get(), network_.on_reply);
    recv_->StartThread("kxc-search");
    Broadcast();
}

bool CSearchCamera::Broadcast() {
    if (socket_ < 0) return false;
    const int one = 1;
    // Without SO_BROADCAST the system refuses to send to a broadcast address.
    if (::setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) return false;
    const std::vector<kxc_Ipv4Entry> table = network_.table ? network_.table() : std::vector<kxc_Ipv4Entry>{};
    for (const uint32_t target : kxc_BroadcastTargets(table, network_.limited)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(target);
        to.sin_port = htons(network_.port);
        // The size minus one leaves out the string's closing zero byte.
        const ssize_t sent = ::sendto(socket_, kxc_kSearchDatagram, sizeof kxc_kSearchDatagram - 1, 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent != ssize_t(sizeof kxc_kSearchDatagram - 1)) return false;
    }
    return true;
}
