// Listener, connection threads, authentication, fault selection and reply
// writing of a simulated camera server; the families live in their own files.
#include "sim/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "sim/panorama.h"
#include "sim/server_internal.h"
#include "sim/text.h"

namespace camsim {

// Runs the network side of a simulated camera server. One thread accepts connections and each
// connection gets a thread that parses requests and passes them to handleRequest, which checks the
// login, logs the request, applies an injected fault and calls the family's handler; send writes
// the ordinary replies. mutex_ guards the state shared with the control methods, and waiting
// requests sleep on changed_. connMutex_ guards the connection list, and listenMutex_ keeps the
// listener open while the accept thread uses it. stop must join these threads before the object
// goes away.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Accepts only text that is a number from end to end: "", " 5", "+5" and "12x" all fail. `out` may
// have changed even on failure, as "12x" stores 12 before the end check fails.
bool to_int(const std::string& text, int& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && p == text.data() + text.size();
}

std::string line(const std::string& key, const std::string& value) {
    return key + "=" + value + "\n";
}
std::string line(const std::string& key, int64_t value) {
    return line(key, std::to_string(value));
}

namespace {

// The web pages a camera serves a browser: "/" on the maker's servers and Axis, the
// language folders' "index.html" on Sony.
bool web_root_page(Family family, const std::string& path) {
    // The match is exact, so "/" itself is not a page on Sony.
    if (family == Family::Sony) {
        for (const char* language : {"en", "ja", "de", "fr", "es", "it", "zh"})
            if (path == std::string("/") + language + "/index.html") return true;
        return false;
    }
    return path == "/";
}

// Gives lower-case digits, high half of the byte first. credentialsMatch compares this text
// directly with the client's response, so the letter case matters.
std::string md5_hex(std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

// Splits a Digest authorization's comma-separated key=value list.
Params digest_fields(std::string_view text) {
    Params out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
        size_t eq = text.find('=', i);
        // Without another '=' there is no further pair. The pairs read so far are kept.
        if (eq == std::string_view::npos) break;
        std::string key(text.substr(i, eq - i));
        i = eq + 1;
        std::string value;
        // A quoted value runs to the next quote, so a comma inside it does not split it. If the
        // closing quote is missing, parsing stops and this pair is dropped.
        if (i < text.size() && text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) break;
            value.assign(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            size_t comma = text.find(',', i);
            value.assign(text.substr(i, comma == std::string_view::npos ? text.size() - i : comma - i));
            // Leaves the index on the comma, which the skipping loop at the top of the next round
            // steps over. Thus "qop=auth, nc=1" gives the pairs qop/auth and nc/1.
            i = comma == std::string_view::npos ? text.size() : comma;
        }
        while (!key.empty() && key.back() == ' ') key.pop_back();
        out.emplace_back(key, value);
    }
    return out;
}

// Finds the first pair of that name, ignoring letter case, or returns null. The pointer leads into
// `p` and is good only as long as `p` lives unchanged.
const std::string* field(const Params& p, std::string_view name) {
    for (const auto& [k, v] : p)
        if (iequals(k, name)) return &v;
    return nullptr;
}

struct FaultName {
    FaultKind kind;
    const char* name;
};
// Serves both directions, fault_name and fault_from_name. A kind without a row prints as "?" and
// cannot be chosen by name.
constexpr FaultName kFaultNames[] = {
    {FaultKind::HttpStatus, "http-status"},
    {FaultKind::MoonfieldStatus, "moonfield-status"},
    {FaultKind::ErrorPage, "error-page"},
    {FaultKind::BodyText, "body-text"},
    {FaultKind::Close, "close"},
    {FaultKind::Stall, "stall"},
    {FaultKind::Truncate, "truncate"},
    {FaultKind::BareLf, "bare-lf"},
    {FaultKind::SplitHead, "split-head"},
    {FaultKind::ByteWrites, "byte-writes"},
    {FaultKind::KeepAliveCase, "keep-alive-case"},
    {FaultKind::NoContentLength, "no-content-length"},
    {FaultKind::SplitUnknownLength, "split-unknown-length"},
    {FaultKind::BadStatusLine, "bad-status-line"},
    {FaultKind::JpegNoLength, "jpeg-no-length"},
    {FaultKind::JpegDataLen, "jpeg-datalen"},
    {FaultKind::JpegTruncated, "jpeg-truncated"},
    {FaultKind::JpegOversize, "jpeg-oversize"},
    {FaultKind::StreamEnd, "stream-end"},
    {FaultKind::Mpeg4Broken, "mpeg4-broken"},
    {FaultKind::Mpeg4TooManySamples, "mpeg4-too-many-samples"},
    {FaultKind::Mpeg4EmptyMoov, "mpeg4-empty-moov"},
    {FaultKind::Mpeg4BoxSizeZero, "mpeg4-box-size-zero"},
    {FaultKind::Mpeg4MoovOversize, "mpeg4-moov-oversize"},
    {FaultKind::Mpeg4TrailingBytes, "mpeg4-trailing-bytes"},
    {FaultKind::AudioRefused, "audio-refused"},
    {FaultKind::AudioGap, "audio-gap"},
    {FaultKind::AudioStall, "audio-stall"},
    {FaultKind::AudioNoSend, "audio-no-send"},
    {FaultKind::AudioInfoNoHeader, "audio-info-no-header"},
    {FaultKind::AudioNoReceive, "audio-no-receive"},
    {FaultKind::Delay, "delay"},
    {FaultKind::JpegTailByte, "jpeg-tail-byte"},
    {FaultKind::JpegTailFf, "jpeg-tail-ff"},
    {FaultKind::JpegLongComment, "jpeg-long-comment"},
    {FaultKind::JpegRandom, "jpeg-random"},
    {FaultKind::Mpeg4Burst, "mpeg4-burst"},
    {FaultKind::Reset, "reset"},
    {FaultKind::ContentType, "content-type"},
    {FaultKind::HoldReply, "hold-reply"},
};

}  // namespace

const char* fault_name(FaultKind k) {
    for (const auto& f : kFaultNames)
        if (f.kind == k) return f.name;
    return "?";
}

// The name must match exactly, including letter case.
std::optional<FaultKind> fault_from_name(std::string_view name) {
    for (const auto& f : kFaultNames)
        if (name == f.name) return f.kind;
    return std::nullopt;
}

// Looks at the socket without blocking. The answer is kept in peerEof, which also makes
// serveConnection stop once the buffered requests are done.
bool CameraServer::Connection::peerGone() {
    if (peerEof) return true;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // A zero time-out makes this a mere glance. No event, or a failed poll, counts as still
    // connected.
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return peerEof = true;
    if (p.revents & (POLLIN | POLLRDHUP)) {
        char c;
        // Peeks so that a byte of a following request stays in the socket for serveConnection.
        // Readable data means the client is there; a read of 0 bytes means it has finished
        // sending, which counts as gone.
        ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return peerEof = true;
    }
    return false;
}

CameraServer::CameraServer(ServerProfile profile) : profile_(std::move(profile)) {
    // The list is brought to between one and four cameras before anything below is sized or
    // indexed by it.
    if (profile_.cameras.empty()) profile_.cameras.resize(1);
    if (profile_.cameras.size() > 4) profile_.cameras.resize(4);
    frameCounters_.assign(profile_.cameras.size(), 0);
    settingTable_ = tool_setting_table(profile_);
    // Camera numbers count from 1 here, while the vectors and arrays count from 0.
    selectedCamera_ = std::clamp(profile_.selectedCamera, 1, int(profile_.cameras.size()));
    for (size_t i = 0; i < profile_.cameras.size(); ++i)
        if (auto file = panorama_for_camera(profile_.cameras[i], int(i + 1)))
            panoramas_[i] = std::make_shared<const Bytes>(std::move(*file));
    // Sixteen bytes become a nonce of 32 hex digits. challenge() sends it and credentialsMatch()
    // demands it back, so it has to exist before the first request. Should RAND_bytes fail, a
    // fixed fill keeps the length the same.
    unsigned char rnd[16];
    if (RAND_bytes(rnd, sizeof rnd) != 1) std::memset(rnd, 0x5A, sizeof rnd);
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : rnd) {
        nonce_ += kHex[b >> 4];
        nonce_ += kHex[b & 15];
    }
}

// The threads hold `this`, so they have to be joined before any member is destroyed.
CameraServer::~CameraServer() {
    stop();
}

// With an ephemeral port the number is known only after start() has succeeded.
std::string CameraServer::url() const {
    return "http://" + profile_.address + ":" + std::to_string(port_.load());
}

// The listener is opened on the caller's thread, so a bind error and the final port are known on
// return. stopping_ is cleared before the thread begins, because acceptLoop leaves at once when it
// is set.
bool CameraServer::start(std::string& error) {
    if (!openListener(error)) return false;
    stopping_ = false;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Shared by start, resumeListener and the reopening after a reboot in acceptLoop. It takes no lock
// itself: the latter two already hold listenMutex_, and locking it again here would deadlock.
bool CameraServer::openListener(std::string& error) {
    in_addr addr{};
    if (!address_usable(profile_.address, profile_.harnessNamespace) ||
        inet_pton(AF_INET, profile_.address.c_str(), &addr) != 1) {
        error = "camera server address " + profile_.address + " is not a loopback address";
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Lets the same port be bound again while old connections on it are still in TIME_WAIT, as
    // happens when the listener comes back.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    // Once started, the server keeps its port across a suspended listener.
    uint16_t port = port_.load() ? port_.load() : profile_.port;
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
        // The message is built before close, which could overwrite errno.
        error =
            "cannot listen on " + profile_.address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // Reads back the port the system chose when 0 was asked for. From now on port_ is not 0, so a
    // reopened listener gets the same number.
    port_ = ntohs(sa.sin_port);
    // Stored last, so the accept thread sees a descriptor only once it is bound and listening.
    listenFd_.store(fd);
    return true;
}

// Stops new connections; established ones go on. The exchange claims the descriptor, so that stop
// or a second call cannot close it again.
void CameraServer::suspendListener() {
    int fd = listenFd_.exchange(-1);
    if (fd < 0) return;
    std::lock_guard lock(listenMutex_);  // the accept loop is not inside poll/accept on it
    ::close(fd);
}

// Does nothing if the listener is already open. The lock keeps this apart from acceptLoop, which
// may itself reopen the listener after a reboot.
bool CameraServer::resumeListener(std::string& error) {
    if (listenFd_.load() >= 0) return true;
    std::lock_guard lock(listenMutex_);
    return openListener(error);
}

void CameraServer::stop() {
    // Makes a second call, or one without a start, harmless: the destructor runs this again after
    // an explicit stop.
    if (listenFd_.load() < 0 && !acceptThread_.joinable()) return;
    stopping_ = true;
    {
        // stopping_ is set before this lock is taken. A waiter holding mutex_ has therefore either
        // seen the flag or is already asleep on changed_ and receives the notification.
        std::lock_guard lock(mutex_);
        ++changeGen_;
    }
    changed_.notify_all();
    // The accept thread ends first, so no connection can join the list after it is emptied below.
    if (acceptThread_.joinable()) acceptThread_.join();
    int fd = listenFd_.exchange(-1);
    if (fd >= 0) ::close(fd);
    std::list<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard lock(connMutex_);
        // Shutdown wakes threads blocked in poll or recv on the socket. The list is then swapped
        // out so that the joins run without connMutex_.
        for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
        conns.swap(connections_);
    }
    for (auto& c : conns) {
        // The descriptor is closed after the join, since its number could otherwise be reused
        // while the thread still works with it.
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
}

void CameraServer::acceptLoop() {
    while (!stopping_) {
        int fd = -1;
        sockaddr_in peer{};
        {
            // Held while the listener is used, so that suspendListener never
            // closes it under poll or accept (the number could be reused).
            std::unique_lock lock(listenMutex_);
            int lfd = listenFd_.load();
            // No listener: it was suspended, or the camera is in its reboot downtime.
            if (lfd < 0) {
                // A restarting camera listens again once its downtime is over.
                if (const int64_t until = rebootUntilMs_.load(); until != 0 && steady_ms() >= until) {
                    std::string error;
                    // On failure rebootUntilMs_ stays set, so the next round tries again.
                    if (openListener(error)) rebootUntilMs_ = 0;
                    continue;
                }
                // Unlocks before sleeping so that resumeListener can get the mutex.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            pollfd p{lfd, POLLIN, 0};
            // The 100 ms limit bounds how long stop and suspendListener have to wait for this
            // thread.
            int r = ::poll(&p, 1, 100);
            if (stopping_) break;
            if (r <= 0) continue;
            socklen_t len = sizeof peer;
            fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        }
        if (fd < 0) continue;
        // Sends small writes at once. Replies that are deliberately split or written byte by byte
        // would otherwise be merged while earlier data is unacknowledged.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<Connection>();
        conn->fd = fd;
        conn->peerPort = ntohs(peer.sin_port);
        char addr[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
        conn->peerAddr = addr;
        std::lock_guard lock(connMutex_);
        // Reap finished connections so a long run does not collect threads.
        for (auto it = connections_.begin(); it != connections_.end();) {
            // `finished` is the last thing a connection thread sets, so the join returns almost at
            // once. The descriptor is closed here because the thread itself only shuts it down.
            if ((*it)->finished) {
                (*it)->thread.join();
                ::close((*it)->fd);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        conn->id = ++connectionCounter_;
        // The entry and its thread are set up under connMutex_, so that a reaping pass or stop
        // never meets an entry whose thread is not assigned yet. The lambda's own copy of the
        // pointer keeps the connection alive while it is served.
        connections_.push_back(conn);
        conn->thread = std::thread([this, conn] { serveConnection(conn); });
    }
}

// Parses before it reads, so requests that arrived together are answered in turn without waiting
// for the socket. The loop ends when a request says to close, the client is gone, the server stops
// or nothing arrives for too long.
void CameraServer::serveConnection(std::shared_ptr<Connection> conn) {
    constexpr int kIdleMs = 120000;
    int idle = 0;
    while (!stopping_) {
        HttpRequest req;
        size_t consumed = 0;
        ParseStatus st = http_parse_request(conn->inbuf, req, consumed);
        if (st == ParseStatus::Bad) {
            // Written directly and not through send: there is no request to log, and neither a
            // fault nor the family headers apply.
            conn->sendAll(ReplyHead(400).add("Connection", "close").add("Content-Length", 0).text());
            break;
        }
        if (st == ParseStatus::Complete) {
            // Removes just this request; bytes behind it are its body or the next request.
            conn->inbuf.erase(0, consumed);
            idle = 0;
            if (req.method == "POST" && !readBody(*conn, req)) break;
            if (!handleRequest(*conn, req)) break;
            continue;
        }
        if (conn->peerEof) break;  // the client finished: close our side
        pollfd p{conn->fd, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r == 0) {
            // Counts empty polls of 200 ms, so 600 of them reach the limit. The count restarts
            // with a complete request and not with mere bytes.
            if ((idle += 200) >= kIdleMs) break;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        char buf[4096];
        ssize_t n = ::recv(conn->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            conn->peerEof = true;
            // After an orderly end the buffer gets one more parse, since the client may have sent
            // its request and then closed its sending side. An error ends the connection at once.
            if (n < 0 || conn->inbuf.empty()) break;
            continue;  // parse what is buffered, then close
        }
        conn->inbuf.append(buf, size_t(n));
    }
    {
        std::lock_guard lock(mutex_);
        if (talker_ == conn->id) talker_ = 0;  // the talk upload ends with its connection
    }
    observation_.addConnectionEnd(conn->id);  // logged before the client can see the close
    ::shutdown(conn->fd, SHUT_RDWR);
    // Set last, because the accept thread may now join this thread and close the descriptor.
    conn->finished = true;
}

// False means the connection is to be dropped without an answer. A refused length returns true
// with bodyRefused set, so that handleRequest can still log the request and answer 400.
bool CameraServer::readBody(Connection& conn, HttpRequest& req) {
    // Only a plain decimal Content-Length up to kMaxBody is read; anything
    // else is refused before a byte of the body is kept.
    const std::string* cl = req.header("Content-Length");
    size_t length = 0;
    // The limit of nine digits comes before stoul, so the conversion cannot overflow: the largest
    // value is 999999999. A missing header is refused as well.
    if (!cl || cl->empty() || cl->size() > 9 || cl->find_first_not_of("0123456789") != std::string::npos ||
        (length = size_t(std::stoul(*cl))) > kMaxBody) {
        req.bodyRefused = true;
        return true;
    }
    int idle = 0;
    while (conn.inbuf.size() < length) {
        if (stopping_ || conn.peerEof) return false;
        pollfd p{conn.fd, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r == 0) {
            // The 30 s are counted since the last piece, because `idle` restarts with each one; a
            // slow but steady body is accepted.
            if ((idle += 200) >= 30000) return false;  // a body that never comes
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        char buf[16384];
        ssize_t n = ::recv(conn.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        idle = 0;
        conn.inbuf.append(buf, size_t(n));
    }
    req.body = conn.inbuf.substr(0, length);
    // Bytes behind the body stay buffered as the start of the next request.
    conn.inbuf.erase(0, length);
    return true;
}

// Takes the oldest fault that fits. An empty `match` fits any target, otherwise it must occur
// somewhere in it. A fault marked authorisedOnly stays queued while requests without a valid login
// pass by.
std::optional<Fault> CameraServer::takeFault(const HttpRequest& req, bool authorised) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->match.empty() && req.target.find(it->match) == std::string::npos) continue;
        if (it->authorisedOnly && !authorised) continue;
        // Copied first, since the entry may be erased on the next line. A fault with count 3
        // serves three requests and goes with the third.
        Fault f = *it;
        if (--it->count <= 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

// Offers the one scheme that the profile uses; credentialsMatch refuses the other.
std::string CameraServer::challenge() const {
    if (profile_.auth == AuthMode::Digest)
        return "Digest realm=\"" + profile_.realm + "\", nonce=\"" + nonce_ +
               "\", qop=\"auth\", algorithm=MD5";
    return "Basic realm=\"" + profile_.realm + "\"";
}

// The user an Authorization header names (Basic or Digest); empty without one.
static std::string authorization_user(const HttpRequest& req) {
    const std::string* auth = req.header("Authorization");
    if (!auth) return {};
    if (istarts_with(*auth, "Basic ")) {
        auto decoded = base64_decode(std::string_view(*auth).substr(6));
        // The name ends at the first colon. Text without a colon is taken whole, because find then
        // gives npos.
        return decoded ? decoded->substr(0, decoded->find(':')) : std::string();
    }
    if (!istarts_with(*auth, "Digest ")) return {};
    Params f = digest_fields(std::string_view(*auth).substr(7));
    const std::string* u = field(f, "username");
    return u ? *u : std::string();
}

// Returns true for the limited user too, with `limited` set, so that handleRequest can answer 403
// and not 401.
bool CameraServer::authorised(const HttpRequest& req, bool& limited) {
    std::string user, password;
    {
        // Copies the pair under the lock, since setCredentials may replace it from another thread
        // at any moment.
        std::lock_guard lock(mutex_);
        user = profile_.user;
        password = profile_.password;
    }
    limited = false;
    if (profile_.auth == AuthMode::None) return true;
    if (credentialsMatch(req, user, password)) return true;
    // A user without access privilege signs in, and is refused everything.
    limited = !profile_.limitedUser.empty() && credentialsMatch(req, profile_.limitedUser, profile_.limitedPassword);
    return limited;
}

// Checks the header against one user in the configured scheme.
bool CameraServer::credentialsMatch(const HttpRequest& req, const std::string& user, const std::string& password) const {
    const std::string* auth = req.header("Authorization");
    if (!auth) return false;
    if (profile_.auth == AuthMode::Basic) {
        if (!istarts_with(*auth, "Basic ")) return false;
        auto decoded = base64_decode(std::string_view(*auth).substr(6));
        // Compares the whole decoded text, so a colon inside the password does no harm.
        return decoded && *decoded == user + ":" + password;
    }
    if (!istarts_with(*auth, "Digest ")) return false;
    Params f = digest_fields(std::string_view(*auth).substr(7));
    const std::string *u = field(f, "username"), *realm = field(f, "realm"), *nonce = field(f, "nonce"),
                      *uri = field(f, "uri"), *response = field(f, "response");
    if (!u || !realm || !nonce || !uri || !response) return false;
    // The uri field must equal the request target exactly as sent, query included, because it goes
    // into the hash below. The nonce must be the one this server issued.
    if (*u != user || *realm != profile_.realm || *nonce != nonce_ || *uri != req.target) return false;
    std::string ha1 = md5_hex(user + ":" + profile_.realm + ":" + password);
    std::string ha2 = md5_hex(req.method + ":" + *uri);
    std::string expected;
    const std::string* qop = field(f, "qop");
    // A client that sends qop must also send nc and cnonce, which enter the hash. Without qop the
    // shorter form of the hash is expected.
    if (qop) {
        const std::string *nc = field(f, "nc"), *cnonce = field(f, "cnonce");
        if (!nc || !cnonce || *qop != "auth") return false;
        expected = md5_hex(ha1 + ":" + *nonce + ":" + *nc + ":" + *cnonce + ":" + *qop + ":" + ha2);
    } else {
        expected = md5_hex(ha1 + ":" + *nonce + ":" + ha2);
    }
    return expected == *response;
}

// The result tells serveConnection whether to keep the connection open. The order of the checks
// decides what a client sees: fault, then 400, 401 and 403, and last the page or the family's
// answer.
bool CameraServer::handleRequest(Connection& conn, HttpRequest& req) {
    bool limited = false;
    const bool authOk = authorised(req, limited);
    RequestRecord rec;
    rec.user = authorization_user(req);
    rec.timeMs = now_ms();
    rec.steadyMs = steady_ms();
    rec.connection = conn.id;
    rec.peerPort = conn.peerPort;
    // The logged copy of the request has its credentials masked.
    rec.raw = mask_credentials(req.raw);
    rec.authorised = authOk;
    rec.path = req.path;
    rec.target = req.target;
    rec.version = req.version;
    if (req.method == "POST" && !req.bodyRefused) {
        // The log keeps the length and hash of a body, not its bytes.
        rec.bodyLength = req.body.size();
        rec.bodySha256 = sha256_hex(reinterpret_cast<const uint8_t*>(req.body.data()), req.body.size());
    }
    // Logged before any fault acts, so requests that are cut off without a reply are on record
    // too. The number lets send and sendStreamHead add the reply's status later.
    const uint64_t seq = observation_.addRequest(std::move(rec));

    Exchange ex{conn, req, takeFault(req, authOk)};
    ex.requestSeq = seq;
    // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 only when asked
    // (by "Proxy-Connection" too, as a client speaking to a proxy asks).
    const std::string* connection = req.header("Connection");
    if (!connection) connection = req.header("Proxy-Connection");
    const bool http11 = req.version == "HTTP/1.1";
    // A Connection header decides alone if present: "keep-alive" in any letter case keeps, any
    // other value closes. Without one, HTTP/1.1 keeps and other versions close.
    ex.keepAlive = !conn.peerEof && (connection ? iequals(*connection, "keep-alive") : http11);
    {
        std::lock_guard lock(mutex_);
        // Remembers the current drop count, so that the waiting methods notice a dropConnections
        // that comes after this point and ignore earlier ones.
        ex.dropGen = dropGen_;
    }

    if (ex.fault) {
        const Fault& f = *ex.fault;
        // These faults act before the request is checked, so they also hit requests without a
        // login unless the fault asks for one.
        switch (f.kind) {
            case FaultKind::Close:
                return false;
            case FaultKind::Reset: {
                // Disconnecting a connected TCP socket (AF_UNSPEC) sends the
                // RST at once; the descriptor is closed with the connection.
                linger l{1, 0};
                ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                sockaddr unspec{};
                unspec.sa_family = AF_UNSPEC;
                (void)::connect(conn.fd, &unspec, sizeof unspec);
                return false;
            }
            case FaultKind::Stall: {
                int waited = 0;
                // Without a parameter the request hangs until the client leaves or the server
                // drops it. Otherwise the time is rounded up to steps of 100 ms: 250 gives three
                // waits, 300 ms. The connection then closes without an answer.
                while (f.param == 0 || waited < f.param) {
                    if (!waitMs(ex, 100)) return false;
                    waited += 100;
                }
                return false;
            }
            case FaultKind::Delay:
                // After the delay, 1000 ms by default, the normal answer follows.
                if (!waitMs(ex, f.param > 0 ? f.param : 1000)) return false;
                break;
            case FaultKind::BadStatusLine:
                // The first line carries a version but no status code.
                conn.sendAll(std::string("HTTP/1.0\r\nConnection: close\r\n\r\n"));
                return false;
            case FaultKind::HttpStatus: {
                Reply r;
                r.status = f.param ? f.param : 500;
                // A 401 needs the challenge, or the client could not tell which scheme to sign in
                // with.
                if (r.status == 401) r.extra.emplace_back("WWW-Authenticate", challenge());
                return send(ex, r);
            }
            case FaultKind::MoonfieldStatus: {
                Reply r;
                r.status = f.httpStatus;
                // The parameter goes into the Moonfield-Status header, which send writes for the
                // maker's families only.
                r.moonfieldStatus = f.param;
                return send(ex, r);
            }
            case FaultKind::ErrorPage:
                return errorPage(ex, f.text);
            case FaultKind::BodyText: {
                Reply r;
                r.body = f.text;
                return send(ex, r);
            }
            default:
                // These stay in ex.fault, where send and the code that writes streams look for
                // them.
                break;  // faults that shape the normal answer
        }
    }

    // A request that is not a GET (or a POST of the maker's sound uploads),
    // or whose query is over 8 KiB or holds a broken escape, is refused
    // before it can change anything. A refused POST body was never read: the
    // connection closes behind the answer.
    const bool upload =
        is_maker(profile_.family) && (req.path == "/-qvaudio-01-/recv" || req.path == "/-qvaudio-aux-/put" ||
                                      req.path == "/-qvdata-/FileData");
    // Comes before the login check, so a malformed request gets 400 even without credentials.
    if ((req.method != "GET" && !(req.method == "POST" && upload)) || req.bodyRefused ||
        req.query.size() > kMaxQuery || !http_escapes_valid(req.query)) {
        Reply r;
        r.status = 400;
        // Clearing keepAlive makes the head say "close". The unread body would otherwise be parsed
        // as the next request.
        if (req.bodyRefused) ex.keepAlive = false;
        return send(ex, r) && !req.bodyRefused;
    }
    // The connection may stay open, so the client can repeat the request with credentials on it.
    if (!authOk) {
        Reply r;
        r.status = 401;
        r.extra.emplace_back("WWW-Authenticate", challenge());
        return send(ex, r);
    }
    if (limited) {
        Reply r;
        r.status = 403;
        return send(ex, r);
    }
    if (web_root_page(profile_.family, req.path)) {
        // The camera's own start page, as a browser opened from the viewer finds it.
        Reply r;
        r.contentType = "text/html";
        r.body = "<html><head><title>" + profile_.model_or_default() + "</title></head><body>" +
                 profile_.model_or_default() + "</body></html>\n";
        return send(ex, r);
    }
    switch (profile_.family) {
        case Family::Classic:
        case Family::KxR3:
        case Family::KxR6:
            return handleMaker(ex);
        case Family::Sony:
            return handleSony(ex);
        case Family::Axis:
            return handleAxis(ex);
    }
    // Reached only by a value outside the enumeration; the connection then closes.
    return false;
}

// Builds and writes a complete reply, bent by the request's fault if that is one of the shaping
// kinds. Returns whether the connection may carry another request.
bool CameraServer::send(Exchange& ex, Reply r) {
    const Fault* f = ex.fault ? &*ex.fault : nullptr;
    auto is = [&](FaultKind k) { return f && f->kind == k; };
    // Holding comes before anything is recorded or written, so a held reply does not show in the
    // log as answered.
    if (is(FaultKind::HoldReply) && !holdReply(ex, f->param)) return false;
    ReplyHead head(r.status, replyVersion(ex));
    std::string moonfield;
    if (is_maker(profile_.family)) {
        moonfield = moonfield_status_text(r.moonfieldStatus.value_or(0));
        if (!r.omitMoonfieldStatus) head.add("Moonfield-Status", moonfield);
        if (r.notice) head.add("Moonfield-Notice", *r.notice);
        if (std::string server = profile_.server_header(); !server.empty()) head.add("Server", server);
    }
    // Recorded before the first byte is sent, so whoever has received the reply also finds its
    // status in the log.
    observation_.setReply(ex.requestSeq, r.status, moonfield);
    // Text bodies end their lines in LF; the knob gives CR LF. UTF-16 bodies
    // are encoded after the line ends are set.
    if (profile_.crlfBodies && !r.fixedLineEnds && r.contentType.rfind("text/", 0) == 0)
        r.body = crlf_lines(r.body);
    if (r.utf16) r.body = utf16be(r.body);
    for (const auto& [k, v] : r.extra) head.add(k, v);
    if (is(FaultKind::ContentType)) {
        // The fault's text replaces the whole header, name included. For "X-Type: a/b" the colon
        // is at 6 and the value starts at 8. Without a colon both positions clamp to the end,
        // which gives the whole text as name and an empty value.
        const size_t colon = std::min(f->text.find(':'), f->text.size());
        const size_t value = std::min(f->text.find_first_not_of(' ', colon + 1), f->text.size());
        head.add(f->text.substr(0, colon), f->text.substr(value));
    } else {
        head.add("Content-Type", r.contentType);
    }
    const bool unknownLength = is(FaultKind::NoContentLength) || is(FaultKind::SplitUnknownLength);
    // A reply without a length, or one cut short, can end only with the connection, so it must not
    // announce keep-alive.
    bool keep = ex.keepAlive && !unknownLength && !is(FaultKind::Truncate);
    if (is(FaultKind::KeepAliveCase))
        head.add("Connection", "Keep-Alive");
    else
        head.add("Connection", keep ? "keep-alive" : "close");
    // Taken after the line ends and the encoding are final, since both change the size.
    if (!unknownLength) head.add("Content-Length", int64_t(r.body.size()));
    std::string text = head.text(is(FaultKind::BareLf));
    if (is(FaultKind::SplitHead) || is(FaultKind::ByteWrites)) {
        // ByteWrites sends head and body one byte at a time. SplitHead does so for the head only
        // and leaves the body to the normal write below.
        if (is(FaultKind::ByteWrites)) text += r.body;
        for (char c : text) {
            if (!ex.conn.sendAll(std::string_view(&c, 1))) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (is(FaultKind::ByteWrites)) return keep;
    } else if (unknownLength) {
        // A client may take a reply of unknown length as complete when the
        // data received so far ends in LF: the normal form is one write, the
        // split form ends its first write behind the body's first line.
        text += r.body;
        size_t cut = text.size();
        if (is(FaultKind::SplitUnknownLength)) {
            size_t eol = r.body.find('\n');
            // Cuts behind the first line only if more follows it. With a head of 100 bytes and the
            // body "ab\ncd\n", the total is 106, eol is 2 and the cut falls at 103. A body of one
            // line goes out in one write.
            if (eol != std::string::npos && eol + 1 < r.body.size())
                cut = text.size() - r.body.size() + eol + 1;
        }
        if (!ex.conn.sendAll(std::string_view(text).substr(0, cut))) return false;
        if (cut < text.size()) {
            // The pause lets the first part reach the client on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ex.conn.sendAll(std::string_view(text).substr(cut));
        }
        // Closing the connection is what marks the end of the body here.
        return false;
    } else if (!ex.conn.sendAll(text)) {
        return false;
    }
    if (is(FaultKind::Truncate)) {
        // The head has announced the full length, but half of it is sent, rounded down: 5 bytes of
        // 11.
        ex.conn.sendAll(std::string_view(r.body).substr(0, r.body.size() / 2));
        return false;
    }
    if (!ex.conn.sendAll(r.body)) return false;
    // With KeepAliveCase the connection ends here although the head said "Keep-Alive".
    return keep && !is(FaultKind::KeepAliveCase);
}

// Writes the head of a reply that runs on until the connection closes, so it has no Content-Length
// and says "close". The caller sends the content afterwards. Of the shaping faults only BareLf is
// applied here.
bool CameraServer::sendStreamHead(Exchange& ex, const std::string& contentType, Params extra) {
    ReplyHead head(200, replyVersion(ex));
    if (is_maker(profile_.family)) {
        head.add("Moonfield-Status", 0);
        if (std::string server = profile_.server_header(); !server.empty()) head.add("Server", server);
    }
    observation_.setReply(ex.requestSeq, 200, is_maker(profile_.family) ? "0" : "");
    for (const auto& [k, v] : extra) head.add(k, v);
    head.add("Content-Type", contentType);
    head.add("Connection", "close");
    return ex.conn.sendAll(head.text(ex.faultIs(FaultKind::BareLf)));
}

// Answers HTTP/1.1 with the same version, and anything else with HTTP/1.0.
std::string CameraServer::replyVersion(const Exchange& ex) {
    return ex.req.version == "HTTP/1.1" ? "HTTP/1.1" : "HTTP/1.0";
}

// The failure shows in the Moonfield-Status header and in the marker on the body's first line.
bool CameraServer::errorPage(Exchange& ex, const std::string& what) {
    Reply r;
    r.moonfieldStatus = 500;
    r.contentType = "text/html";
    r.body = std::string(kErrorMarker) + "\n" + what + "\n";
    return send(ex, r);
}

// Sleeps for `ms` and returns true, or false as soon as the server stops, connections are dropped
// or the client goes away. Takes mutex_ itself, so callers must not hold it. A notification on
// changed_ merely causes an early check and does not shorten the wait.
bool CameraServer::waitMs(Exchange& ex, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(mutex_);
    while (true) {
        if (stopping_ || dropGen_ != ex.dropGen) return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // Sleeps at most 50 ms at a time, because a client that hangs up does not signal changed_.
        changed_.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
        // Released during the socket check, so that system call does not hold up other threads.
        lock.unlock();
        bool gone = ex.conn.peerGone();
        lock.lock();
        if (gone) return false;
    }
    return true;
}

// Parks a reply until releaseHeldReplies, or for at most maxMs; 0 or less sets no limit. Running
// out of time also returns true, so the reply is then sent. False means that there is nobody left
// to answer.
bool CameraServer::holdReply(Exchange& ex, int maxMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    std::unique_lock lock(mutex_);
    // Comparing with the count at entry means that only a later release frees this reply, and that
    // one release frees all replies held at that moment.
    const uint64_t release = replyReleases_;
    // Raised under the same lock as the snapshot. A test that sees the count go up can therefore
    // release without being too early.
    ++heldReplies_;
    bool held = true;
    while (replyReleases_ == release && (maxMs <= 0 || std::chrono::steady_clock::now() < until)) {
        if (stopping_ || dropGen_ != ex.dropGen) {
            held = false;
            break;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(50));
        lock.unlock();
        const bool gone = ex.conn.peerGone();
        lock.lock();
        if (gone) {
            held = false;
            break;
        }
    }
    --heldReplies_;
    return held;
}

bool CameraServer::waitWhileStalled(Exchange& ex) {
    while (true) {
        {
            std::lock_guard lock(mutex_);
            // The lock ends with this block because waitMs takes mutex_ again.
            if (!stalled_) return true;
        }
        if (!waitMs(ex, 100)) return false;
    }
}

// ---- controls ----

void CameraServer::setInput(int n, bool on) {
    if (n < 1 || n > 3) return;
    std::lock_guard lock(mutex_);
    // Setting the state it already has queues no notice.
    if (inputs_[n - 1] == on) return;
    inputs_[n - 1] = on;
    // Queued after the state has changed and under the same lock, so no other thread can alter the
    // inputs in between.
    queueNoticeAllLocked(ioNoticeLocked(52));
}

void CameraServer::setOutput(int n, bool on) {
    if (n < 1 || n > 3) return;
    std::lock_guard lock(mutex_);
    if (outputs_[n - 1] == on) return;
    outputs_[n - 1] = on;
    queueNoticeAllLocked(ioNoticeLocked(52));
}

void CameraServer::setMotion(int camera, bool on) {
    if (camera < 1 || camera > 4) return;
    std::lock_guard lock(mutex_);
    if (motion_[camera - 1] == on) return;
    motion_[camera - 1] = on;
    queueNoticeAllLocked(ioNoticeLocked(52));
}

void CameraServer::setIoCount(int inputs, int outputs) {
    std::lock_guard lock(mutex_);
    // Both counts are held within 0 to 3, the range that setInput and setOutput accept. Unlike
    // them, this queues a notice even if nothing changed.
    profile_.inputs = std::clamp(inputs, 0, 3);
    profile_.outputs = std::clamp(outputs, 0, 3);
    queueNoticeAllLocked(ioNoticeLocked(51));
}

bool CameraServer::input(int n) const {
    std::lock_guard lock(mutex_);
    // The range test comes first and keeps the array index valid; a number outside 1 to 3 reads as
    // off.
    return n >= 1 && n <= 3 && inputs_[n - 1];
}

bool CameraServer::output(int n) const {
    std::lock_guard lock(mutex_);
    return n >= 1 && n <= 3 && outputs_[n - 1];
}

// Plays a foreign client that takes the control right. control_ names the holder and is empty when
// the right is free.
void CameraServer::takeControlAsOther() {
    std::lock_guard lock(mutex_);
    if (control_ == "other") return;
    // The old holder is told before control_ is overwritten, as it is the notice's addressee.
    if (!control_.empty()) queueNoticeLocked(control_, Notice{32, "", "s.control:=disabled\r\n"});
    control_ = "other";
    ++changeGen_;
    changed_.notify_all();
}

void CameraServer::releaseControlAsOther() {
    std::lock_guard lock(mutex_);
    if (control_ != "other") return;
    control_.clear();
    // Clearing and granting happen under one lock, so no request can seize the free right in
    // between.
    grantNextLocked();
}

std::string CameraServer::controlHolder() const {
    std::lock_guard lock(mutex_);
    return control_;
}

std::string CameraServer::r6Item(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = r6Items_.find(name);
    return it != r6Items_.end() ? it->second : std::string();
}

void CameraServer::setImageSizes(std::vector<ImageSize> sizes) {
    std::lock_guard lock(mutex_);
    // An empty list leaves the sizes as they are, so there is always an entry for sizeCode to
    // point to.
    if (!sizes.empty()) profile_.imageSizes = std::move(sizes);
    for (auto& c : profile_.cameras)
        c.sizeCode = std::min<int>(c.sizeCode, int(profile_.imageSizes.size()) - 1);
    // Size codes are lowered to the last entry where needed: going from three sizes to two turns
    // code 2 into 1. The new generation and the notification then wake waiting requests.
    ++changeGen_;
    changed_.notify_all();
}

void CameraServer::setCodec(int camera, std::string codec) {
    std::lock_guard lock(mutex_);
    if (camera < 1 || size_t(camera) > profile_.cameras.size()) return;
    // Set before `codec` is moved from on the next line. The two fields have to agree, as one is
    // the text form and the other the flag.
    profile_.cameras[size_t(camera - 1)].mpeg4 = codec == "mpeg4";
    profile_.cameras[size_t(camera - 1)].codec = std::move(codec);
}

void CameraServer::setCameraEnabled(int camera, bool enabled) {
    std::lock_guard lock(mutex_);
    if (camera < 1 || size_t(camera) > profile_.cameras.size()) return;
    profile_.cameras[size_t(camera - 1)].enabled = enabled;
    ++changeGen_;
    changed_.notify_all();
}

// Takes effect with the next request, including those on connections that are already open.
void CameraServer::setCredentials(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    profile_.user = std::move(user);
    profile_.password = std::move(password);
}

CameraProfile CameraServer::camera(int camera) const {
    std::lock_guard lock(mutex_);
    if (camera < 1 || size_t(camera) > profile_.cameras.size()) return {};
    CameraProfile c = profile_.cameras[size_t(camera - 1)];
    // Works on the copy, so asking for the position does not alter the stored profile. An unknown
    // camera number returns a default profile.
    applyMove(moves_[size_t(camera - 1)], c, std::chrono::steady_clock::now());  // where a move has got to
    return c;
}

size_t CameraServer::sessionCount() {
    std::lock_guard lock(mutex_);
    // Idle sessions are ended first so that they are not counted, which is why this method is not
    // const.
    expireSessionsLocked();
    return sessions_.size();
}

size_t CameraServer::waitingSessionCount() const {
    std::lock_guard lock(mutex_);
    return size_t(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) { return s.second.waiting > 0; }));
}

void CameraServer::injectFault(Fault fault) {
    std::lock_guard lock(mutex_);
    // At least one use, since takeFault lowers the count after handing the fault out.
    if (fault.count < 1) fault.count = 1;
    faults_.push_back(std::move(fault));
}

size_t CameraServer::pendingFaults() const {
    std::lock_guard lock(mutex_);
    // Counts queued faults, not their remaining uses: one with count 3 is a single entry until its
    // third use.
    return faults_.size();
}

size_t CameraServer::heldReplies() const {
    std::lock_guard lock(mutex_);
    return heldReplies_;
}

void CameraServer::releaseHeldReplies() {
    std::lock_guard lock(mutex_);
    // A counter and not a flag, so nothing has to be reset and a later held reply is not let
    // through by an old release.
    ++replyReleases_;
    changed_.notify_all();
}

// Ends the present connections while the listener stays open. The new dropGen_ makes waiting
// requests give up, and the shutdown wakes threads that sit in poll or recv. The descriptors are
// closed later, by the accept loop or by stop. mutex_ is released before connMutex_ is taken, so
// the two are not held together here.
void CameraServer::dropConnections() {
    {
        std::lock_guard lock(mutex_);
        ++dropGen_;
        ++changeGen_;
    }
    changed_.notify_all();
    std::lock_guard lock(connMutex_);
    for (auto& c : connections_)
        if (!c->finished) ::shutdown(c->fd, SHUT_RDWR);
}

std::vector<std::pair<std::string, std::string>> CameraServer::soundStreamParams() const {
    std::lock_guard lock(mutex_);
    return {sendParams_.begin(), sendParams_.end()};
}

std::vector<std::vector<std::string>> CameraServer::talkParams() const {
    std::lock_guard lock(mutex_);
    return {talkParams_.begin(), talkParams_.end()};
}

Bytes CameraServer::soundSlot(int slot) const {
    std::lock_guard lock(mutex_);
    // An unknown slot and one with no sound in it both give empty bytes.
    if (slot < 0 || slot >= kSoundSlots || !soundSlots_[slot]) return {};
    return *soundSlots_[slot];
}

void CameraServer::setRecordingStreamHeld(bool held) {
    std::lock_guard lock(mutex_);
    recordingHeld_ = held;
}

// The change is announced on changed_, so streams parked in waitWhileStalled are woken; they look
// at the flag again at the latest when their 100 ms wait is over.
void CameraServer::stallStreams(bool stalled) {
    {
        std::lock_guard lock(mutex_);
        stalled_ = stalled;
        ++changeGen_;
    }
    changed_.notify_all();
}

}  // namespace camsim
