// A new camera's BOOTP/DHCP side (see bootp_camera.h).
#include "sim/bootp_camera.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "platform/endian/endian.h"
#include "platform/text/base64.h"
#include "sim/server.h"

namespace camsim {
namespace {

using platform::endian::load_be16;
using platform::endian::load_be32;
using platform::endian::store_be16;
using platform::endian::store_be32;
using Clock = std::chrono::steady_clock;

// Plays the client side of a BOOTP/DHCP exchange over a real UDP socket, for tests. start() spawns
// a thread in which run() opens the socket, then sends discovers and passes each parsed reply to
// handle(). An offer leads to a request, and an acknowledgement either sets the interface at once
// (a plain lease) or schedules a reboot that finish_reboot() completes. The waiting flags and
// deadlines belong to the camera's thread alone and need no lock, while status_ is shared with
// callers under mutex_. That mutex is not recursive, so code holding it must not call note(),
// status() or configure().
constexpr size_t kMinimumMessage = 300;  // BOOTP's own minimum
// The options start after 236 bytes of fixed header and the 4 bytes of the cookie, so nothing
// shorter than 240 can be a message.
constexpr size_t kOptionsAt = 240;       // after the cookie
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};
constexpr const char* kTagText = "UVVPUlZF";
constexpr const char* kCredentialPrefix = "QUORVE:";

// Addresses are kept in host byte order throughout this code; the swap to network order happens
// here and at the socket calls.
std::string dotted(uint32_t a) {
    in_addr in{};
    in.s_addr = htonl(a);
    char t[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, t, sizeof t);
    return t;
}

uint32_t parse_address(const std::string& text) {
    in_addr in{};
    return inet_pton(AF_INET, text.c_str(), &in) == 1 ? ntohl(in.s_addr) : 0;
}

// Message::type() gives 0 when option 53 is missing or malformed, and this turns it into "BOOTP"
// instead of reading outside the table.
const char* type_name(int type) {
    static constexpr const char* kNames[] = {"?",         "DHCPDISCOVER", "DHCPOFFER",   "DHCPREQUEST",
                                             "DHCPDECLINE", "DHCPACK",    "DHCPNAK",     "DHCPRELEASE"};
    return type >= 1 && type <= 7 ? kNames[type] : "BOOTP";
}

// A message being written: the fixed header, then options after the cookie.
class Writer {
  public:
    // Starts from 240 zero bytes, so each header field that is not set explicitly goes out as
    // zero. Hardware type 1 and length 6 announce an Ethernet address, which fills the first 6
    // bytes of the field at offset 28.
    Writer(uint8_t op, uint32_t xid, const uint8_t mac[6]) : b_(kOptionsAt, 0) {
        b_[0] = op;
        b_[1] = 1;
        b_[2] = 6;
        store_be32(b_.data() + 4, xid);
        std::memcpy(b_.data() + 28, mac, 6);
        std::memcpy(b_.data() + 236, kCookie, 4);
    }
    void flags(uint16_t f) { store_be16(b_.data() + 10, f); }
    void ciaddr(uint32_t a) { store_be32(b_.data() + 12, a); }
    // The length travels in one byte, so a value may hold at most 255 bytes; a longer one would
    // put a wrong length before its data and shift all that follows.
    void option(uint8_t code, const std::vector<uint8_t>& value) {
        b_.push_back(code);
        b_.push_back(uint8_t(value.size()));
        b_.insert(b_.end(), value.begin(), value.end());
    }
    // Appends bytes that already carry their own code and length, as vendor_block() returns them.
    // Passing these to option() would wrap them a second time.
    void raw(const std::vector<uint8_t>& bytes) { b_.insert(b_.end(), bytes.begin(), bytes.end()); }
    // Closes the options with the end mark 255 before padding, so the zeros after it are not read
    // as options. The buffer is moved out, which makes this the last call on a Writer.
    std::vector<uint8_t> finish() {
        b_.push_back(255);
        if (b_.size() < kMinimumMessage) b_.resize(kMinimumMessage, 0);
        return std::move(b_);
    }

  private:
    std::vector<uint8_t> b_;
};

std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Two digits for each byte with a space between: the bytes 129 and 16 become "81 10".
std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += {kHex[b >> 4], kHex[b & 15]};
    }
    return out;
}

}  // namespace

// A received message as the camera reads it (RFC 2131 rules: pads skipped).
struct BootpCamera::Message {
    uint8_t op = 0;
    uint32_t xid = 0;
    uint32_t yiaddr = 0;
    uint32_t source = 0;
    uint8_t chaddr[6] = {};
    std::map<uint8_t, std::vector<uint8_t>> options;

    // Refuses a datagram that is too short, lacks the cookie or has an option running past its
    // end. The length test comes first because it makes the fixed offsets below readable. A
    // missing end mark is accepted: the loop then stops at n.
    static std::optional<Message> parse(const uint8_t* p, size_t n, uint32_t source) {
        if (n < kOptionsAt || std::memcmp(p + 236, kCookie, 4) != 0) return std::nullopt;
        Message m;
        m.op = p[0];
        m.xid = load_be32(p + 4);
        m.yiaddr = load_be32(p + 16);
        m.source = source;
        std::memcpy(m.chaddr, p + 28, 6);
        for (size_t at = kOptionsAt; at < n;) {
            const uint8_t code = p[at];
            if (code == 255) break;
            if (code == 0) {
                ++at;
                continue;
            }
            // The first test keeps the length byte itself inside the buffer, the second its value.
            // With n = 300 and an option at 297, a length of 1 ends at 300 and passes, while 2
            // ends at 301 and is refused.
            if (at + 2 > n || at + 2 + p[at + 1] > n) return std::nullopt;  // an option past the end
            // emplace() leaves an existing entry alone, so of a repeated option the first one
            // counts.
            m.options.emplace(code, std::vector<uint8_t>(p + at + 2, p + at + 2 + p[at + 1]));
            at += 2 + p[at + 1];
        }
        return m;
    }
    int type() const {
        const auto it = options.find(53);
        return it == options.end() || it->second.size() != 1 ? 0 : it->second[0];
    }
    // Reads an option as one IPv4 address. A missing option and one that is not exactly 4 bytes
    // both give 0, so a router option listing two addresses counts as none.
    uint32_t address(uint8_t code) const {
        const auto it = options.find(code);
        return it == options.end() || it->second.size() != 4 ? 0 : load_be32(it->second.data());
    }
};

// The random transaction id keeps several cameras on one network from taking each other's replies;
// handle() compares it with each reply.
BootpCamera::BootpCamera(BootpCameraProfile profile) : profile_(std::move(profile)) {
    std::random_device seed;
    xid_ = uint32_t(seed());
}

BootpCamera::~BootpCamera() { stop(); }

// Blocks until the thread has opened its socket or failed. startError_ has three states: no value
// while opening, an empty string for success, and a text for failure.
bool BootpCamera::start(std::string& error, const std::string& netns) {
    stop();
    netns_ = netns;
    // Must follow stop(), which sets this flag; otherwise the new thread would leave its loop at
    // once.
    stopping_ = false;
    startError_.reset();
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(startMutex_);
    // The predicate also covers a thread that reports before this wait begins, when the
    // notification alone would be lost.
    started_.wait(lock, [&] { return startError_.has_value(); });
    if (startError_->empty()) return true;
    error = *startError_;
    lock.unlock();
    stop();
    return false;
}

// The thread is joined before the server and the socket are released, because run() uses both. It
// notices the flag within about 100 ms, the longest it sleeps in poll(). A second call finds
// nothing left to release, so start() and the destructor can call this freely.
void BootpCamera::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (http_) http_->stop();
    http_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

BootpCameraStatus BootpCamera::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// The predicate runs with mutex_ held, so it must look only at its argument; calling status() from
// inside it would lock the same mutex again. The result is the predicate's last answer, false on a
// timeout.
bool BootpCamera::wait_until(const std::function<bool(const BootpCameraStatus&)>& done,
                             std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(status_); });
}

// Takes mutex_ itself. Code that already holds the lock appends to status_.log directly instead.
void BootpCamera::note(const std::string& line) {
    std::lock_guard lock(mutex_);
    status_.log.push_back(line);
    changed_.notify_all();
}

// Runs on the camera's thread, since setns() moves only the calling thread and the caller of
// start() must stay in its own namespace. Descriptors opened here are left for stop() to close,
// also on failure.
bool BootpCamera::open(std::string& error) {
    if (!netns_.empty()) {
        const int ns = ::open(netns_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
        if (ns >= 0) ::close(ns);
        // The comma expression stores the message and then yields false, a form used for each
        // failure in this method.
        if (!entered) return error = "network namespace " + netns_ + ": " + std::strerror(errno), false;
    }
    // Looked up after the namespace switch, because interface names and indexes belong to a
    // namespace. announce() needs the index later.
    ifindex_ = int(if_nametoindex(profile_.interface.c_str()));
    if (ifindex_ == 0) return error = "interface " + profile_.interface + ": " + std::strerror(errno), false;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return error = std::string("socket: ") + std::strerror(errno), false;
    ifreq ifr{};
    // Copying one byte less than the field into a zeroed struct keeps the name terminated.
    std::strncpy(ifr.ifr_name, profile_.interface.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd_, SIOCGIFHWADDR, &ifr) != 0) return error = std::string("MAC: ") + std::strerror(errno), false;
    std::memcpy(mac_, ifr.ifr_hwaddr.sa_data, 6);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without SO_BROADCAST the kernel refuses to send to the broadcast address. Binding to the
    // device lets the socket send through this interface while it has no address or route yet.
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, profile_.interface.c_str(),
                     socklen_t(profile_.interface.size())) != 0)
        return error = std::string("socket options: ") + std::strerror(errno), false;
    // The address stays zero, meaning any, so that broadcast replies arrive before the interface
    // has an address. Port 68 is the BOOTP client port.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(68);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return error = std::string("port 68: ") + std::strerror(errno), false;
    char mac[24];
    std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", mac_[0], mac_[1], mac_[2], mac_[3], mac_[4],
                  mac_[5]);
    {
        std::lock_guard lock(mutex_);
        status_.mac = mac;
        status_.addressState = profile_.addressState;
    }
    // Comes last because configure() makes its ioctls on fd_ and locks mutex_, which the block
    // above has released by now. A new camera has an empty address and skips this.
    if (!profile_.address.empty() && !configure(profile_.address, profile_.mask, profile_.router))
        return error = "cannot configure " + profile_.address, false;
    return true;
}

void BootpCamera::run() {
    std::string error;
    const bool opened = open(error);
    {
        std::lock_guard lock(startMutex_);
        // An empty error would read as success in start(), hence the substitute text.
        startError_ = opened ? "" : (error.empty() ? "cannot start" : error);
    }
    started_.notify_all();
    if (!opened) return;

    auto nextDiscover = Clock::now();
    while (!stopping_) {
        const auto now = Clock::now();
        // A due reboot is handled first, and nextDiscover is set to now so that the discover
        // further down goes out in this same pass, already carrying the new address and
        // transaction id.
        if (rebootAt_ && now >= *rebootAt_) {
            rebootAt_.reset();
            finish_reboot();
            nextDiscover = now;
        }
        if (waitingAck_ && now >= *waitingAck_) {
            waitingAck_.reset();
            note("no acknowledgement: discovers again");
        }
        // Discovers pause during a reboot and while a setting tool's acknowledgement is awaited.
        // Waiting for a plain lease does not pause them.
        if (!rebootAt_ && !waitingAck_ && now >= nextDiscover) {
            send_discover();
            nextDiscover = now + profile_.discoverInterval;
        }
        const auto until = std::min(rebootAt_ ? *rebootAt_ : nextDiscover,
                                    now + std::chrono::milliseconds(100));  // sees stop() soon
        pollfd p{fd_, POLLIN, 0};
        // Rounds up, so 0.4 ms left becomes a 1 ms sleep; rounding down would give 0 and spin
        // until the deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (::poll(&p, 1, int(std::max<int64_t>(0, wait.count()))) <= 0) continue;
        uint8_t buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // The datagram has already been read at this point, so what arrives during a reboot is
        // discarded and not left queued for afterwards.
        if (n <= 0 || rebootAt_) continue;  // silent while it reboots
        if (auto m = Message::parse(buf, size_t(n), ntohl(from.sin_addr.s_addr))) handle(*m);
    }
}

// Builds the option with its code and length in front, ready for Writer::raw(). With a model name
// of 5 characters and a video signal, the sub-options take 7 + 3 + 3 + 3 = 16 bytes and the block
// 18. Callers check for VendorBlockCode::None first, as this method would return code 129 for it.
std::vector<uint8_t> BootpCamera::vendor_block() const {
    std::vector<uint8_t> subs;
    auto sub = [&](uint8_t code, const std::vector<uint8_t>& v) {
        subs.push_back(code);
        subs.push_back(uint8_t(v.size()));
        subs.insert(subs.end(), v.begin(), v.end());
    };
    int state;
    {
        // Copied under a short lock because the state changes from 0 to 2 or 4 as the camera is
        // configured, and the block must report the current one.
        std::lock_guard lock(mutex_);
        state = status_.addressState;
    }
    sub(33, text(profile_.model));
    sub(32, {uint8_t(profile_.extendedSupport)});
    sub(48, {uint8_t(state)});
    if (profile_.videoSignal >= 0) sub(64, {uint8_t(profile_.videoSignal)});
    std::vector<uint8_t> block{uint8_t(profile_.vendorBlock == VendorBlockCode::Code241 ? 241 : 129),
                               uint8_t(subs.size())};
    block.insert(block.end(), subs.begin(), subs.end());
    return block;
}

// Takes the address from the status, not the profile, so a camera that was configured by a reboot
// or a lease announces its new settings.
void BootpCamera::send_discover() {
    BootpCameraStatus s = status();
    Writer w(1, xid_, mac_);
    const uint32_t own = parse_address(s.address);
    if (own == 0) w.flags(0x8000);  // replies must be broadcast: no address to take them yet
    w.ciaddr(own);
    w.option(53, {1});
    switch (profile_.tag) {
        case TagForm::Plain: w.option(43, text(kTagText)); break;
        case TagForm::Twelve: w.option(43, text(std::string("\x01\x02\x03\x04") + kTagText)); break;
        case TagForm::TagFirst: w.option(43, text(std::string(kTagText) + "\x01\x02\x03\x04")); break;
        case TagForm::Wrong: w.option(43, text("QUJDREVG")); break;
    }
    if (profile_.vendorBlock != VendorBlockCode::None) w.raw(vendor_block());
    if (own != 0) {
        w.option(1, be32(parse_address(s.mask)));
        w.option(3, be32(parse_address(s.router)));
    }
    {
        std::lock_guard lock(mutex_);
        ++status_.discoversSent;
    }
    broadcast(w.finish(), "DHCPDISCOVER ciaddr=" + dotted(own) + " state=" + std::to_string(s.addressState));
}

// Answers an offer. The profile's deviations, apart from the vendor block, apply only when
// setting_tool is true, so the request to a plain DHCP server keeps its server id, requested
// address and tag, and carries no result.
void BootpCamera::send_request(const Message& offer, bool setting_tool, int result) {
    Writer w(1, xid_, mac_);
    w.flags(0x8000);
    w.option(53, {3});
    const uint32_t server = profile_.otherServerId && setting_tool ? parse_address("198.51.100.253")
                                                                   : offer.address(54);
    w.option(54, be32(server));
    if (!(setting_tool && profile_.omitRequestedAddress)) w.option(50, be32(offer.yiaddr));
    w.option(43, text(setting_tool && profile_.wrongRequestTag ? "QUJDREVG" : kTagText));
    if (setting_tool && !profile_.noResult) w.option(profile_.resultV2 ? 240 : 128, {uint8_t(result)});
    if (profile_.vendorBlock != VendorBlockCode::None) w.raw(vendor_block());
    // Keeps the server the offer really named, even if the request names another, since handle()
    // accepts an acknowledgement only from this one.
    requestedServer_ = offer.address(54);
    std::string what = "DHCPREQUEST server=" + dotted(server) + " requested=" + dotted(offer.yiaddr);
    if (setting_tool) what += " result=" + (profile_.noResult ? std::string("none") : std::to_string(result));
    broadcast(w.finish(), what);
}

void BootpCamera::send_nak(const Message& offer) {
    Writer w(1, xid_, mac_);
    w.flags(0x8000);
    w.option(53, {6});
    w.option(54, be32(offer.address(54)));
    w.option(43, text(kTagText));
    broadcast(w.finish(), "DHCPNAK");
}

// Sends from port 68 to the server port 67 on the limited broadcast address. A failed send is only
// logged and the camera carries on as if it had gone out; a later discover starts the exchange
// again.
void BootpCamera::broadcast(const std::vector<uint8_t>& bytes, const std::string& what) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const bool sent =
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(bytes.size());
    note(std::string(sent ? "sent " : "not sent (") + (sent ? "" : std::strerror(errno)) + (sent ? "" : ") ") + what);
}

// Decides what a reply means from its type and the waiting flags. Each reply addressed to this
// camera is logged before that decision, including those it then ignores.
void BootpCamera::handle(const Message& m) {
    // finish_reboot() draws a new transaction id, so late replies to the exchange before the
    // reboot are dropped here as well.
    if (m.op != 2 || std::memcmp(m.chaddr, mac_, 6) != 0 || m.xid != xid_) return;  // not for this camera
    const int type = m.type();
    std::string line = std::string("received ") + type_name(type) + " from " + dotted(m.source) +
                       " yiaddr=" + dotted(m.yiaddr) + " server=" + dotted(m.address(54)) +
                       " mask=" + dotted(m.address(1)) + " router=" + dotted(m.address(3));
    // Stays empty if option 43 is missing, is not base64 or decodes to something without the
    // prefix. The offer branch takes an empty value as the sign of a plain DHCP server.
    std::string credentials;
    if (const auto it = m.options.find(43); it != m.options.end()) {
        const auto decoded = platform::text::base64_decode(std::string(it->second.begin(), it->second.end()));
        if (decoded && decoded->rfind(kCredentialPrefix, 0) == 0) credentials = *decoded;
    }
    std::vector<uint8_t> block;
    // Code 129 is looked up first and wins if both are present. The block is rebuilt with its code
    // and length, so its status copy shows which code was used.
    for (uint8_t code : {uint8_t(129), uint8_t(241)}) {
        if (const auto it = m.options.find(code); it != m.options.end() && block.empty()) {
            block = {code, uint8_t(it->second.size())};
            block.insert(block.end(), it->second.begin(), it->second.end());
        }
    }
    const std::string expected = std::string(kCredentialPrefix) + profile_.user + ":" + profile_.password;
    if (!credentials.empty()) line += credentials == expected ? " credentials=right" : " credentials=wrong";
    if (!block.empty()) line += " block=" + hex(block);
    note(line);

    BootpCameraStatus s = status();
    // State 2 comes from the profile or a finished reboot and state 4 from a lease; in both cases
    // further offers are recorded but not answered.
    const bool configured = s.addressState == 2 || s.addressState == 4 || s.rebooted;
    if (type == 2) {
        {
            std::lock_guard lock(mutex_);
            ++status_.offersSeen;
            if (!credentials.empty()) {
                status_.offeredCredentials = credentials;
                status_.offeredBlock = block;
            }
        }
        // waitingLease_ makes the first server's offer win: others are ignored until an
        // acknowledgement or a DHCPNAK clears the flag.
        if (configured || waitingLease_) return;
        if (credentials.empty()) {  // a DHCP server's offer: an ordinary lease
            waitingLease_ = true;
            send_request(m, false, 0);
            return;
        }
        if (profile_.ignoreFirstOffer && !ignoredFirst_) {
            ignoredFirst_ = true;
            note("ignores its first offer");
            return;
        }
        if (profile_.neverRequest) {
            note("holds back its request");
            return;
        }
        // A result set in the profile overrides the check, so a test can have right credentials
        // refused or wrong ones accepted.
        const int result = profile_.result.value_or(credentials == expected ? 1 : 0);
        if (profile_.sendNak) send_nak(m);
        send_request(m, true, result);
        {
            std::lock_guard lock(mutex_);
            status_.resultsSent.push_back(result);
            changed_.notify_all();
        }
        // Only an accepted offer leads to a wait. After any other result no deadline is set here
        // and the regular discovers go on.
        if (result == 1) waitingAck_ = Clock::now() + profile_.ackWait;
        return;
    }
    if (type == 5 && m.address(54) == requestedServer_) {
        // The address is not applied yet: the settings wait in the pending fields until run() sees
        // that rebootAt_ has passed. A missing mask is stored as "", which makes configure()
        // derive one.
        if (waitingAck_) {
            waitingAck_.reset();
            pendingAddress_ = dotted(m.yiaddr);
            pendingMask_ = m.address(1) ? dotted(m.address(1)) : "";
            pendingRouter_ = m.address(3) ? dotted(m.address(3)) : "";
            rebootAt_ = Clock::now() + profile_.rebootSilence;
            std::lock_guard lock(mutex_);
            ++status_.acks;
            status_.log.push_back("reboots onto " + pendingAddress_);
            changed_.notify_all();
        } else if (waitingLease_) {
            // Cleared before configure(), so if the address cannot be set the camera goes on
            // discovering and can answer a later offer.
            waitingLease_ = false;
            const std::string mask = m.address(1) ? dotted(m.address(1)) : "";
            const std::string router = m.address(3) ? dotted(m.address(3)) : "";
            if (!configure(dotted(m.yiaddr), mask, router)) return;
            std::lock_guard lock(mutex_);
            status_.addressState = 4;
            status_.leaseServer = dotted(m.address(54));
            changed_.notify_all();
        }
        return;
    }
    if (type == 6 && waitingLease_) waitingLease_ = false;
}

// If the address cannot be set, rebooted stays false and the old transaction id remains; run() has
// cleared rebootAt_ already, so discovers simply resume.
void BootpCamera::finish_reboot() {
    if (!configure(pendingAddress_, pendingMask_, pendingRouter_)) return;
    std::random_device seed;
    xid_ = uint32_t(seed());
    uint16_t port = 0;
    if (profile_.http) {
        ServerProfile p;
        p.family = Family::KxR6;
        p.model = profile_.model;
        p.address = pendingAddress_;
        p.port = 80;
        p.harnessNamespace = true;
        p.user = profile_.user;
        p.password = profile_.password;
        http_ = std::make_unique<CameraServer>(p);
        std::string error;
        // Started from the camera's thread and therefore inside the namespace it entered. A
        // failure is logged and leaves httpPort at 0, but the reboot still completes.
        if (http_->start(error)) {
            port = http_->port();
        } else {
            note("no HTTP server: " + error);
            http_.reset();
        }
    }
    // Published last and under one lock, so whoever sees rebooted also sees the final port. The
    // address appears earlier, from configure(), so waiting for the address alone may return
    // before the server is up.
    std::lock_guard lock(mutex_);
    status_.addressState = 2;
    status_.rebooted = true;
    status_.httpPort = port;
    status_.log.push_back("rebooted at " + pendingAddress_);
    changed_.notify_all();
}

bool BootpCamera::configure(const std::string& address, const std::string& mask, const std::string& router) {
    const uint32_t a = parse_address(address);
    uint32_t m = parse_address(mask);
    if (m == 0) m = (a >> 31) == 0 ? 0xFF000000u : (a >> 30) == 2 ? 0xFFFF0000u : 0xFFFFFF00u;  // the class's mask
    const uint32_t r = parse_address(router);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, profile_.interface.c_str(), IFNAMSIZ - 1);
    // One struct serves both calls because the address and netmask members of ifreq share the same
    // storage.
    auto set = [&](unsigned long request, uint32_t value) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(value);
        return ::ioctl(fd_, request, &ifr) == 0;
    };
    // The address goes first: the kernel has nothing to attach a mask to without it, and a new
    // address brings a default mask that the second call then replaces.
    if (!set(SIOCSIFADDR, a) || !set(SIOCSIFNETMASK, m)) {
        note("cannot set " + address + ": " + std::strerror(errno));
        return false;
    }
    if (r != 0) {
        // Destination and mask stay zero, which makes this the default route. An identical route
        // is deleted first, ignoring the result since there may be none, because adding it twice
        // would fail.
        rtentry rt{};
        auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
        auto* gw = reinterpret_cast<sockaddr_in*>(&rt.rt_gateway);
        auto* genmask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
        dst->sin_family = gw->sin_family = genmask->sin_family = AF_INET;
        gw->sin_addr.s_addr = htonl(r);
        rt.rt_flags = RTF_UP | RTF_GATEWAY;
        // rt_dev takes a pointer to writable characters, hence the local copy, which must live
        // until both route calls are done.
        char dev[IFNAMSIZ] = {};
        std::strncpy(dev, profile_.interface.c_str(), IFNAMSIZ - 1);
        rt.rt_dev = dev;
        (void)::ioctl(fd_, SIOCDELRT, &rt);
        // A refused route is only logged: the address is already in place, so the method still
        // reports success.
        if (::ioctl(fd_, SIOCADDRT, &rt) != 0) note("cannot route through " + router + ": " + std::strerror(errno));
    }
    announce(a);
    std::lock_guard lock(mutex_);
    status_.address = dotted(a);
    status_.mask = dotted(m);
    status_.router = r ? dotted(r) : "";
    changed_.notify_all();
    return true;
}

// A gratuitous ARP request for the new address, as a device sends when it
// comes up with one: neighbours that tried the address before (the tool's
// ping of it) learn where it lives now.
void BootpCamera::announce(uint32_t address) {
    // SOCK_DGRAM on a packet socket lets the kernel write the Ethernet header from the address
    // given to sendto(), so only the 28 ARP bytes are built here.
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) return note(std::string("no ARP announcement: ") + std::strerror(errno));
    uint8_t arp[28] = {0, 1, 8, 0, 6, 4, 0, 1};  // Ethernet, IPv4, request
    std::memcpy(arp + 8, mac_, 6);
    // Sender (offset 14) and target (offset 24) get the same address, which is what makes the
    // request gratuitous. The target's hardware address at offset 18 stays zero.
    store_be32(arp + 14, address);
    store_be32(arp + 24, address);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = ifindex_;
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    if (::sendto(fd, arp, sizeof arp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != ssize_t(sizeof arp))
        note(std::string("no ARP announcement: ") + std::strerror(errno));
    ::close(fd);
}

}  // namespace camsim
