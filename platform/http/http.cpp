// The HTTP client over libcurl: each request drives one easy handle in a multi
// handle of its own from the caller's thread (so abort() can wake a blocked
// wait with curl_multi_wakeup), and the pairs whose answer ended cleanly go
// back to their connection for the next request, with their live socket.
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// libcurl's read size per receive: large enough that a fast body costs few
// callbacks.
constexpr long kReceiveBufferSize = 256 * 1024;
// Body bytes held here before the transfer is paused; the rest waits in the
// network until the reader takes some.
constexpr size_t kHoldLimit = 1024 * 1024;
// An answer head above this size ends the request with 12152.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// What send() reads away of an unread answer before it gives its socket up.
constexpr size_t kDrainLimit = 64 * 1024;
// Idle sockets kept per connection.
constexpr size_t kMaxIdleTransfers = 4;
// Longest single wait in curl_multi_poll; abort() wakes it earlier.
constexpr milliseconds kMaxPollWait{1000};

// Carries out HTTP requests with libcurl in blocking calls. send() clears away an earlier answer,
// configures a Transfer and pumps it until the final head is in; the read functions pump it on for
// body bytes. libcurl calls the static callbacks from inside these pumps, and they leave head
// lines, body bytes and signs of progress in the Transfer for pump() and its callers to test.
// abort() may come from another thread, so it uses only an atomic flag and, under abort_mutex_,
// the multi handle.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// "HTTP/1.1 200 OK" -> 200; 0 when the line has no status code.
int parse_status(std::string_view line) {
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return 0;
    std::string_view rest = trim(line.substr(sp + 1));
    // Exactly three digits are read: "HTTP/1.1 20" gives 0, and whatever follows the third digit
    // is ignored.
    if (rest.size() < 3) return 0;
    int code = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return 0;
        code = code * 10 + (rest[i] - '0');
    }
    return code;
}

// An IPv6 address needs brackets in a URL, or its colons would be taken for the start of the port:
// "::1" becomes "[::1]", while "[::1]" and plain names stay as they are.
std::string host_for_url(const std::string& host) {
    if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
    return host;
}

}  // namespace

// One easy handle with the multi handle that drives it, and what the
// callbacks gather of the current exchange.
struct Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // libcurl keeps a pointer to this list and does not copy it, so it has to live as long as the
    // easy handle uses it.
    curl_slist* header_list = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Tells whether the easy handle must be taken out of the multi handle before either is cleaned
    // up.
    bool in_multi = false;

    // Set per exchange.
    bool auth_by_curl = false;        // libcurl answers a 401 itself
    bool proxy_auth_by_curl = false;  // and a 407
    std::vector<std::string> lines;   // the answer's head, status line first
    size_t head_bytes = 0;
    int status = 0;
    bool head_done = false;
    bool head_tentative = false;  // a 401/407 that libcurl may answer by itself
    bool head_overflow = false;
    std::string body;  // body bytes not read yet, from body_pos on
    size_t body_pos = 0;
    // Set when on_body() turned a piece away. Nothing more arrives until curl_easy_pause() is
    // called, so whoever clears this must also resume the transfer.
    bool paused = false;
    // While a read waits with nothing buffered: the reader's own buffer,
    // filled straight from libcurl's (one copy fewer on fast bodies).
    char* direct = nullptr;
    // Free bytes left in the reader's buffer; direct_got counts those already written, and is also
    // the offset of the next write.
    size_t direct_room = 0;
    size_t direct_got = 0;
    bool connected = false;  // a socket is ready and the request goes out
    curl_off_t uploaded = 0;
    // Counts head and body bytes alike; pump() compares it between rounds to see whether the
    // server is still sending.
    uint64_t received = 0;
    bool done = false;
    CURLcode result = CURLE_OK;

    // Either call may return null, so ok() has to be asked before the handles are used.
    Transfer() {
        easy = curl_easy_init();
        multi = curl_multi_init();
    }
    ~Transfer() {
        // The easy handle leaves the multi handle before either is freed, and the header list goes
        // last because the easy handle refers to it.
        if (in_multi) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(header_list);
    }
    // The callbacks hold this object's address, so a copy would be neither known to libcurl nor
    // entitled to free the handles.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool ok() const { return easy != nullptr && multi != nullptr; }
    size_t available() const { return body.size() - body_pos; }

    // Clears what the last exchange left but keeps both handles, and with them the live socket.
    // The header list and the two authentication flags are renewed by start_transfer().
    void reset_exchange() {
        lines.clear();
        head_bytes = 0;
        status = 0;
        head_done = head_tentative = head_overflow = false;
        body.clear();
        body_pos = 0;
        paused = false;
        direct = nullptr;
        direct_room = direct_got = 0;
        connected = false;
        uploaded = 0;
        received = 0;
        done = false;
        result = CURLE_OK;
        errbuf[0] = '\0';
    }

    // Marks n bytes as read; n must not exceed available().
    void consume(size_t n) {
        body_pos += n;
        if (body_pos == body.size()) {
            body.clear();
            body_pos = 0;
        } else if (body_pos >= kHoldLimit / 2) {
            // The read part is cut off only once it reaches 512 KiB, so that many small reads do
            // not shift the rest of the string each time.
            body.erase(0, body_pos);
            body_pos = 0;
        }
    }

    // libcurl calls this with one complete header line at a time; returning anything but the full
    // length ends the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        t->received += n;
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        const bool status_line = line.size() >= 5 && line.substr(0, 5) == "HTTP/";
        if (status_line) {
            // A new answer: a 1xx, or the next round of libcurl's own authentication.
            t->lines.clear();
            t->head_bytes = 0;
            t->head_done = t->head_tentative = false;
            t->status = parse_status(line);
        }
        t->head_bytes += n;
        if (t->head_bytes > kMaxHeadBytes) {
            t->head_overflow = true;
            return 0;  // libcurl ends the transfer with a write error
        }
        if (t->head_done || t->head_tentative) return n;  // trailers of a chunked body
        if (!line.empty()) {
            t->lines.emplace_back(line);
            return n;
        }
        // After "100 Continue", for example, the blank line ends only the interim head, so
        // head_done stays false and send() keeps waiting.
        if (t->status >= 100 && t->status < 200) {
            t->lines.clear();  // an interim answer; the final one follows
            t->status = 0;
            return n;
        }
        // A challenge that libcurl can answer may be followed by another answer. The head stays
        // tentative until a new status line discards it, a body piece confirms it, or the transfer
        // ends and send() accepts it.
        if ((t->status == 401 && t->auth_by_curl) || (t->status == 407 && t->proxy_auth_by_curl))
            t->head_tentative = true;
        else
            t->head_done = true;
        return n;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (t->head_tentative) {
            // libcurl passes a 401 body on only when it does not answer the
            // challenge itself: this answer is the final one.
            t->head_tentative = false;
            t->head_done = true;
        }
        // The reader's buffer is filled first. Bytes go to body only once that buffer is full, so
        // taking the direct bytes first and body afterwards keeps the order.
        if (t->direct != nullptr && t->direct_room > 0) {
            // With room for 4096 bytes and a piece of 16384, 4096 go straight to the reader and
            // 12288 wait in body.
            const size_t k = std::min(n, t->direct_room);
            std::memcpy(t->direct + t->direct_got, data, k);
            t->direct_got += k;
            t->direct_room -= k;
            t->received += n;
            t->body.append(data + k, n - k);  // the rest of one piece, held however full
            return n;
        }
        // The limit is tested before appending, so body may exceed it by one piece. A refused
        // piece is not counted in received, because it comes again.
        if (t->available() >= kHoldLimit) {
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and delivers it again
        }
        t->body.append(data, n);
        t->received += n;
        return n;
    }

    // Only the upload count is needed, as received is kept by the other callbacks; returning 0
    // lets the transfer go on.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
        static_cast<Transfer*>(user)->uploaded = ulnow;
        return 0;
    }

    // libcurl calls this when the connection is up and just before the request goes out, which is
    // where pump() begins to apply its own time limits.
    static int on_prereq(void* user, char*, char*, int, int) {
        static_cast<Transfer*>(user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }
};

namespace {

// The error number of a transfer that ended with `rc`.
uint32_t error_code_of(CURLcode rc, const Transfer& t, int os_errno) {
    // Tested first, because on_header() stops an oversized head with a write error, which the
    // switch would report as an internal error.
    if (t.head_overflow) return kHttpErrorInvalidServerResponse;
    switch (rc) {
        case CURLE_OK:
            return kHttpOk;
        case CURLE_URL_MALFORMAT:
            return kHttpErrorInvalidUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kHttpErrorNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return kHttpErrorCannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return kHttpErrorTimeout;
        case CURLE_ABORTED_BY_CALLBACK:
            return kHttpErrorOperationCancelled;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:  // an HTTP/0.9 answer or a status line without a code
        case CURLE_BAD_CONTENT_ENCODING:
            return kHttpErrorInvalidServerResponse;
        case CURLE_OUT_OF_MEMORY:
            // libcurl's own cap on one header line also ends this way.
            return t.head_done ? kHttpErrorInternal : kHttpErrorInvalidServerResponse;
        case CURLE_PARTIAL_FILE:
            return kHttpErrorConnectionAborted;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            // A reset or a broken pipe means that the peer dropped the connection; other socket
            // errors count as aborted.
            return os_errno == ECONNRESET || os_errno == EPIPE ? kHttpErrorConnectionReset
                                                               : kHttpErrorConnectionAborted;
        default:
            return kHttpErrorInternal;
    }
}

}  // namespace

// ---- Session -----------------------------------------------------------------------

Session::Session(SessionOptions options) : state_(std::make_shared<SessionState>()) {
    global_init();
    state_->options = std::move(options);
}

Session::~Session() = default;

void Session::set_timeouts(const Timeouts& t) {
    // Connections share these options through state_, so other threads may be reading them.
    std::lock_guard lock(state_->mutex);
    state_->options.timeouts = t;
}

void Session::set_proxy(std::optional<Proxy> proxy) {
    std::lock_guard lock(state_->mutex);
    state_->options.proxy = std::move(proxy);
}

// Opens no socket: the first request does that, so a wrong host or port shows up only in send().
std::shared_ptr<Connection> Session::connect(std::string host, uint16_t port, std::string user,
                                             std::string password, bool always_answer) {
    // The object has to be owned by a shared_ptr, because open_request() calls shared_from_this().
    return std::make_shared<Connection>(Connection::Key{}, state_, std::move(host), port, std::move(user),
                                        std::move(password), always_answer);
}

// ---- Connection --------------------------------------------------------------------

Connection::Connection(Key, std::shared_ptr<SessionState> session, std::string host, uint16_t port,
                       std::string user, std::string password, bool always_answer)
    : session_(std::move(session)),
      host_(std::move(host)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      always_answer_(always_answer) {}

Connection::~Connection() = default;

std::unique_ptr<Request> Connection::open_request(std::string verb, std::string object) {
    // The request shares ownership of its connection, so the caller may let go of the connection
    // first.
    return std::unique_ptr<Request>(new Request(shared_from_this(), std::move(verb), std::move(object)));
}

std::unique_ptr<Transfer> Connection::take_idle() {
    std::lock_guard lock(idle_mutex_);
    if (idle_.empty()) return nullptr;
    // Takes the one given back last: its socket has been idle for the shortest time and is the
    // least likely to have been closed by the server.
    std::unique_ptr<Transfer> t = std::move(idle_.back());
    idle_.pop_back();
    return t;
}

void Connection::give_back(std::unique_ptr<Transfer> t) {
    std::unique_lock lock(idle_mutex_);
    // A fifth idle transfer is not kept.
    if (idle_.size() < kMaxIdleTransfers) {
        idle_.push_back(std::move(t));
        return;
    }
    lock.unlock();  // destroyed (its socket closed) outside the lock
}

// ---- Request -----------------------------------------------------------------------

Request::Request(std::shared_ptr<Connection> connection, std::string verb, std::string object)
    : connection_(std::move(connection)),
      verb_(std::move(verb)),
      object_(std::move(object)),
      options_(connection_->session_->get()),
      timeouts_(options_.timeouts) {}

Request::~Request() {
    close();
}

bool Request::is_open() const {
    return !closed_ && !aborted_.load();
}

bool Request::add_headers(std::string_view lines, HeaderMode mode) {
    // All lines are parsed before headers_ is touched, so a malformed line leaves the request's
    // headers as they were.
    std::vector<Header> parsed;
    while (!lines.empty()) {
        const size_t eol = lines.find('\n');
        std::string_view line = lines.substr(0, eol);
        lines = eol == std::string_view::npos ? std::string_view() : lines.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        // Refuses a line without a colon and one without a name before it.
        if (colon == 0 || colon == std::string_view::npos) return false;
        const std::string_view name = line.substr(0, colon);
        for (char c : name)
            if (!is_token_char(c)) return false;
        const std::string_view value = trim(line.substr(colon + 1));
        // Control characters are refused, as a stray CR inside a value could end the header line
        // early on the wire. Tabs are allowed.
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return false;
        parsed.push_back({std::string(name), std::string(value)});
    }
    for (Header& h : parsed) {
        // Names are compared without case, also against headers added earlier in this call. Unless
        // the mode is Replace, the first value stays: "Accept: a" followed by "accept: b" keeps
        // "a".
        auto same = std::find_if(headers_.begin(), headers_.end(),
                                 [&](const Header& e) { return iequal(e.name, h.name); });
        if (same == headers_.end())
            headers_.push_back(std::move(h));
        else if (mode == HeaderMode::Replace)
            same->value = std::move(h.value);
    }
    return true;
}

// Returns false so that callers can record the error and leave in one statement.
bool Request::fail(uint32_t code, std::string detail, int sys_errno) {
    error_.code = code;
    error_.detail = std::move(detail);
    error_.sys_errno = sys_errno;
    return false;
}

// This and the next two are the conditions pump() waits for; they need a transfer in place.
bool Request::head_complete() const {
    return transfer_->head_done;
}

bool Request::body_available() const {
    return transfer_->available() > 0;
}

// Bytes written straight into the reader's buffer do not appear in available(), so both places
// count.
bool Request::body_delivered() const {
    return transfer_->direct_got > 0 || transfer_->available() > 0;
}

void Request::set_credentials(std::string user, std::string password) {
    // Takes effect at the next send(), where this pair goes before the connection's own, even when
    // it is empty.
    credentials_.emplace(std::move(user), std::move(password));
}

void Request::set_proxy_credentials(std::string user, std::string password) {
    // Without a proxy there is nothing to attach the credentials to, and the call does nothing.
    if (!options_.proxy) return;
    options_.proxy->user = std::move(user);
    options_.proxy->password = std::move(password);
}

std::pair<std::string, std::string> Request::proxy_credentials() const {
    if (!options_.proxy) return {};
    return {options_.proxy->user, options_.proxy->password};
}

bool Request::start_transfer() {
    std::unique_ptr<Transfer> t = connection_->take_idle();
    if (!t) t = std::make_unique<Transfer>();
    if (!t->ok()) return fail(kHttpErrorInternal, "libcurl handles could not be made");
    t->reset_exchange();
    CURL* e = t->easy;
    // Forgets the previous request's options, which point at its body and headers, while live
    // connections survive. The old list is freed only afterwards, when the easy handle no longer
    // refers to it.
    curl_easy_reset(e);
    curl_slist_free_all(t->header_list);
    t->header_list = nullptr;

    const Connection& c = *connection_;
    const std::string url = "http://" + host_for_url(c.host_) + ":" + std::to_string(c.port_) + object_;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
    // Without this libcurl would resolve "/../" and "/./" in the path before sending it.
    ok &= curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    // Keeps libcurl from using signals for time-outs, which do not work well in a program with
    // several threads.
    ok &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(http10_ ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1)) ==
          CURLE_OK;
    // A redirect is handed to the caller like any other answer.
    ok &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // Zero would select libcurl's own default of 300 seconds, so the shortest limit is 1 ms.
    ok &= curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<int64_t>(1, timeouts_.connect.count()))) ==
          CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf) == CURLE_OK;
    if (!options_.agent.empty()) ok &= curl_easy_setopt(e, CURLOPT_USERAGENT, options_.agent.c_str()) == CURLE_OK;

    // An empty proxy keeps libcurl from the environment's proxy variables.
    std::string proxy;
    const std::optional<Proxy>& p = options_.proxy;
    if (p && !p->host.empty()) proxy = "http://" + host_for_url(p->host) + ":" + std::to_string(p->port);
    ok &= curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
    t->proxy_auth_by_curl = false;
    if (!proxy.empty()) {
        if (!p->bypass.empty()) ok &= curl_easy_setopt(e, CURLOPT_NOPROXY, p->bypass.c_str()) == CURLE_OK;
        if (!p->user.empty()) {
            ok &= curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, p->user.c_str()) == CURLE_OK;
            ok &= curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, p->password.c_str()) == CURLE_OK;
            ok &= curl_easy_setopt(e, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST)) == CURLE_OK;
            t->proxy_auth_by_curl = true;
        }
    }
    const std::string& user = credentials_ ? credentials_->first : c.user_;
    const std::string& password = credentials_ ? credentials_->second : c.password_;
    // Credentials set on the request count when either part is filled in; an empty pair turns
    // answering off, even with always_answer_. Otherwise the connection's user name decides, or
    // always_answer_ when that name is empty.
    t->auth_by_curl = credentials_ ? !(user.empty() && password.empty()) : !c.user_.empty() || c.always_answer_;
    if (t->auth_by_curl) {
        ok &= curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str()) == CURLE_OK;
        ok &= curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str()) == CURLE_OK;
        // With both methods allowed libcurl first asks without credentials and picks one after the
        // 401. A single learned method spares Basic that extra round.
        const unsigned long learned = c.learned_auth_.load();
        ok &= curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(learned != 0 ? learned : CURLAUTH_BASIC | CURLAUTH_DIGEST)) ==
              CURLE_OK;
    }

    // POST and PUT count as having a body even when it is empty, so that a length of 0 is
    // announced.
    const bool with_body = !body_.empty() || verb_ == "POST" || verb_ == "PUT";
    if (verb_ == "HEAD") {
        // Tells libcurl not to wait for a body, although the answer to HEAD may state a length.
        ok &= curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (!with_body) {
        ok &= curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        // A custom verb changes only the word on the request line; the GET set before it makes
        // this an exchange without a request body.
        if (verb_ != "GET") ok &= curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb_.c_str()) == CURLE_OK;
    } else {
        ok &= curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
        ok &= curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_.size())) == CURLE_OK;
        // libcurl reads from this memory without copying it, so body_ must not change until the
        // transfer is finished. The size set above lets the body contain NUL bytes.
        ok &= curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data()) == CURLE_OK;
        if (verb_ != "POST") ok &= curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb_.c_str()) == CURLE_OK;
    }

    // The request carries the caller's headers only, besides Host, User-Agent
    // and the body's length: libcurl's Accept, Expect and form Content-Type go.
    auto has = [&](std::string_view name) {
        return std::any_of(headers_.begin(), headers_.end(), [&](const Header& h) { return iequal(h.name, name); });
    };
    std::vector<std::string> lines;
    // In libcurl's list "Name;" sends a header with an empty value, whereas "Name:" removes one
    // libcurl would add itself. The lines below use the second form.
    for (const Header& h : headers_) lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    if (!has("Accept")) lines.emplace_back("Accept:");
    if (!has("Expect")) lines.emplace_back("Expect:");
    if (with_body && !has("Content-Type")) lines.emplace_back("Content-Type:");
    for (const std::string& l : lines) {
        // On failure the old list is still intact and belongs to t, which frees it.
        curl_slist* next = curl_slist_append(t->header_list, l.c_str());
        if (!next) return fail(kHttpErrorInternal, "out of memory for the request headers");
        t->header_list = next;
    }
    ok &= curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list) == CURLE_OK;

    ok &= curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK;
    // The raw pointer stays valid when t moves into transfer_, since only the owner changes and
    // not the object's address.
    ok &= curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get()) == CURLE_OK;
    if (!ok) return fail(kHttpErrorInternal, "libcurl refused a request setting");

    if (curl_multi_add_handle(t->multi, e) != CURLM_OK) return fail(kHttpErrorInternal, "libcurl refused the request");
    t->in_multi = true;
    // Guards the pointer against abort(). An abort that came before this point finds no transfer
    // to wake, but pump() tests the flag before its first wait.
    std::lock_guard lock(abort_mutex_);
    transfer_ = std::move(t);
    return true;
}

void Request::finish_transfer(bool reusable) {
    std::unique_ptr<Transfer> t;
    {
        std::lock_guard lock(abort_mutex_);
        // Once moved out under the lock, the multi handle is out of reach for abort(), so it can
        // be destroyed or handed on without the lock.
        t = std::move(transfer_);
    }
    if (!t) return;
    if (t->in_multi) {
        // A transfer taken out before its end closes its socket.
        curl_multi_remove_handle(t->multi, t->easy);
        t->in_multi = false;
    }
    // When not reusable, t is destroyed on return and its socket closes with it.
    if (reusable) connection_->give_back(std::move(t));
}

// Drives the transfer until the condition holds or the transfer ends. True may mean either, so
// callers must look at done and result themselves; false means abort, time-out or a libcurl
// failure, with error_ set.
bool Request::pump(bool (Request::*ready)() const) {
    Transfer& t = *transfer_;
    Clock::time_point last = Clock::now();
    uint64_t seen_in = t.received;
    curl_off_t seen_up = t.uploaded;
    bool seen_connected = t.connected;
    while (true) {
        if (aborted_.load()) return fail(kHttpErrorOperationCancelled, "aborted");
        if ((this->*ready)() || t.done) return true;
        int running = 0;
        const CURLMcode mc = curl_multi_perform(t.multi, &running);
        if (mc != CURLM_OK) return fail(kHttpErrorInternal, curl_multi_strerror(mc));
        int queued = 0;
        // The end of a transfer is reported only through this queue, together with its result
        // code.
        while (CURLMsg* msg = curl_multi_info_read(t.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                t.done = true;
                t.result = msg->data.result;
            }
        }
        if ((this->*ready)() || t.done) continue;  // checked again at the top, after an abort

        const Clock::time_point now = Clock::now();
        // Any progress restarts the clock, so the limits measure silence and not total time: a
        // slow body may take minutes as long as bytes keep coming.
        if (t.received != seen_in || t.uploaded != seen_up || t.connected != seen_connected) {
            last = now;
            seen_in = t.received;
            seen_up = t.uploaded;
            seen_connected = t.connected;
        }
        milliseconds wait = kMaxPollWait;
        // Until the socket is there, libcurl's connect time-out rules.
        if (t.connected) {
            // With 600 of 1000 body bytes sent the send limit applies; once all are out, or with
            // no body at all, the receive limit does.
            const bool sending = t.uploaded < curl_off_t(body_.size());
            const milliseconds limit = sending ? timeouts_.send : timeouts_.receive;
            const auto idle = std::chrono::duration_cast<milliseconds>(now - last);
            if (idle >= limit)
                return fail(kHttpErrorTimeout, std::string(sending ? "nothing sent" : "nothing received") +
                                                   " for " + std::to_string(limit.count()) + " ms");
            // With a limit of 5000 ms and 4700 ms of silence the poll lasts at most 300 ms, so the
            // time-out is noticed when it falls due.
            wait = std::min(wait, limit - idle);
        }
        int fds = 0;
        // A wake-up sent just before this call still makes it return at once, so an abort between
        // the check at the top and the poll is not lost.
        const CURLMcode pc = curl_multi_poll(t.multi, nullptr, 0, int(std::max<int64_t>(1, wait.count())), &fds);
        if (pc != CURLM_OK) return fail(kHttpErrorInternal, curl_multi_strerror(pc));
    }
}

void Request::drop_previous_answer() {
    if (!transfer_) return;
    Transfer& t = *transfer_;
    // Reading away a short remainder lets the socket serve the next request; beyond this budget a
    // new connection is preferred.
    size_t budget = kDrainLimit;
    while (!t.done && !aborted_.load() && !error_) {
        const size_t n = std::min(budget, t.available());
        t.consume(n);
        budget -= n;
        // Stops when the budget is spent or bytes remain beyond it. With 50 KiB held, for example,
        // all of it is consumed and 14 KiB may still be read.
        if (budget == 0 || t.available() > 0) break;
        if (t.paused) {
            t.paused = false;
            if (curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK) break;
            continue;
        }
        if (!pump(&Request::body_available)) break;
    }
    // error_ is part of the test because a failed pump() above sets it. Bytes still held do not
    // matter, as reset_exchange() clears them before reuse.
    finish_transfer(t.done && t.result == CURLE_OK && !aborted_.load() && !error_);
}

bool Request::send(std::string_view body) {
    if (closed_ || aborted_.load()) return fail(kHttpErrorOperationCancelled, "request closed");
    // Has to come before body_ is replaced, since the old transfer may still be sending from it,
    // and before error_ is cleared, since draining may set it.
    drop_previous_answer();
    error_ = {};
    status_ = 0;
    head_lines_.clear();
    body_.assign(body.data(), body.size());
    if (!start_transfer()) return false;
    if (!pump(&Request::head_complete)) {
        finish_transfer(false);
        return false;
    }
    Transfer& t = *transfer_;
    if (t.done && t.result == CURLE_OK && t.head_tentative) t.head_done = true;  // a final 401 without a body
    // pump() also returns true when the transfer ended without a usable head, for instance after a
    // refused connection.
    if (!t.head_done) {
        long os_errno = 0;
        curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
        // A transfer that ended well but brought no complete head counts as an invalid answer.
        const uint32_t code = t.result != CURLE_OK ? error_code_of(t.result, t, int(os_errno))
                                                   : kHttpErrorInvalidServerResponse;
        // The text is copied now because the error buffer belongs to the transfer that is about to
        // be dropped.
        std::string detail = t.head_overflow ? "answer head over " + std::to_string(kMaxHeadBytes) + " bytes"
                             : t.errbuf[0] != '\0' ? std::string(t.errbuf)
                                                   : std::string(curl_easy_strerror(t.result));
        finish_transfer(false);
        return fail(code, std::move(detail), int(os_errno));
    }
    status_ = t.status;
    // The copy keeps the headers readable after close() has given the transfer away.
    head_lines_ = t.lines;
    if (t.auth_by_curl) {
        // Remember how the server wanted to be answered (Basic then goes out
        // with the first request); forget it when it stops working.
        long offered = 0;
        // Stays 0 when the server sent no challenge, in which case the method learned earlier is
        // kept.
        curl_easy_getinfo(t.easy, CURLINFO_HTTPAUTH_AVAIL, &offered);
        if (status_ == 401)
            connection_->learned_auth_.store(0);
        else if (offered != 0)
            connection_->learned_auth_.store((offered & CURLAUTH_DIGEST) != 0 ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    }
    return true;
}

std::string Request::raw_headers() const {
    std::string out;
    for (const std::string& l : head_lines_) out += l + "\r\n";
    // Adds the blank line that ends a head; before the first answer the result is empty.
    if (!head_lines_.empty()) out += "\r\n";
    return out;
}

std::optional<std::string> Request::header(std::string_view name, size_t index) const {
    // Starts at 1 to skip the status line, which may contain a colon in its reason text.
    for (size_t i = 1; i < head_lines_.size(); ++i) {
        const std::string_view line = head_lines_[i];
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !iequal(trim(line.substr(0, colon)), name)) continue;
        // index counts matches only: 0 is the first header of that name and 1 the second, as with
        // repeated Set-Cookie lines.
        if (index-- == 0) return std::string(trim(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::optional<uint64_t> Request::content_length() const {
    const std::optional<std::string> v = header("Content-Length");
    if (!v || v->empty()) return std::nullopt;
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // The whole value has to be one number that fits 64 bits: "12, 12", "-1" and an overflowing
    // number all give no length.
    if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
    return n;
}

// True with got at 0 is the end of the body; false means that error_ says why. A count below size
// is normal and does not mean the end.
bool Request::read(void* buffer, size_t size, size_t& got) {
    got = 0;
    if (aborted_.load()) return fail(kHttpErrorOperationCancelled, "aborted");
    if (error_) return false;
    if (closed_) return fail(kHttpErrorOperationCancelled, "request closed");
    if (!transfer_) return fail(kHttpErrorInternal, "read without an answer");
    Transfer& t = *transfer_;
    if (t.available() == 0) {
        if (t.paused) {
            // Cleared before resuming, because curl_easy_pause() may call on_body() at once, and
            // that may pause the transfer again.
            t.paused = false;
            if (curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK)
                return fail(kHttpErrorInternal, "the transfer could not go on");
        }
        // Set only after resuming: a piece delivered during the resume went to body, so pump()
        // returns immediately and the copy further down serves it.
        t.direct = static_cast<char*>(buffer);
        t.direct_room = size;
        t.direct_got = 0;
        const bool pumped = pump(&Request::body_delivered);
        // The buffer belongs to the caller, so no later callback may write to it.
        t.direct = nullptr;
        if (!pumped) return false;
        got = t.direct_got;
        if (got > 0) return true;
        // Nothing in either place means that the transfer is done, and its result tells a normal
        // end from a broken one.
        if (t.available() == 0) {
            if (t.result == CURLE_OK) return true;  // the end of the body
            long os_errno = 0;
            curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
            return fail(error_code_of(t.result, t, int(os_errno)),
                        t.errbuf[0] != '\0' ? std::string(t.errbuf) : std::string(curl_easy_strerror(t.result)),
                        int(os_errno));
        }
    }
    got = std::min(size, t.available());
    std::memcpy(buffer, t.body.data() + t.body_pos, got);
    t.consume(got);
    // Resumes only below half the limit, 512 KiB, so that the transfer does not stop and start
    // again with each small read near the limit.
    if (t.paused && t.available() < kHoldLimit / 2) {
        t.paused = false;
        if (curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK)
            return fail(kHttpErrorInternal, "the transfer could not go on");
    }
    return true;
}

bool Request::read_exactly(void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    // read() may return fewer bytes than asked for, so the pieces are gathered here: a request for
    // 10 may arrive as 4 and then 6.
    while (size > 0) {
        size_t got = 0;
        if (!read(out, size, got)) return false;
        if (got == 0) return false;  // error_ stays clear: the body ended early
        out += got;
        size -= got;
    }
    return true;
}

bool Request::read_line(std::string& line, size_t max) {
    line.clear();
    // With 0 the loop would not run at all, and the caller would get empty lines without moving
    // forward.
    if (max == 0) max = 1;
    while (line.size() < max) {
        if (aborted_.load()) return fail(kHttpErrorOperationCancelled, "aborted");
        if (!transfer_ || transfer_->available() == 0) {
            char c = 0;
            size_t got = 0;
            // Asking for one byte waits for the next piece, whose remaining bytes land in body, so
            // the following rounds can search there with memchr.
            if (!read(&c, 1, got)) return false;
            // A last line without a newline is still returned; false with no error set means that
            // the body is used up.
            if (got == 0) return !line.empty();
            if (c == '\n') break;
            line += c;
            continue;
        }
        Transfer& t = *transfer_;
        const char* start = t.body.data() + t.body_pos;
        // Caps the search at what the line may still take, so a line longer than max comes back in
        // parts over several calls.
        const size_t room = std::min(t.available(), max - line.size());
        const void* nl = std::memchr(start, '\n', room);
        if (nl != nullptr) {
            const size_t n = size_t(static_cast<const char*>(nl) - start);
            line.append(start, n);
            // The newline is consumed but not returned: for "abc\r\n" n is 4, 5 bytes are
            // consumed, and the CR is removed below.
            t.consume(n + 1);
            break;
        }
        line.append(start, room);
        t.consume(room);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool Request::at_end() const {
    // Turns true only after libcurl has reported the end, so it may still be false when the last
    // byte has just been read.
    return transfer_ && transfer_->done && transfer_->result == CURLE_OK && transfer_->available() == 0;
}

void Request::close() {
    if (closed_) return;
    // Later send() and read() calls are refused, and a second close() does nothing.
    closed_ = true;
    if (!transfer_) return;
    const Transfer& t = *transfer_;
    // Only an answer received to its end leaves the socket ready for another request; otherwise
    // unread bytes would be taken for the next answer.
    finish_transfer(t.done && t.result == CURLE_OK && !aborted_.load());
}

void Request::abort() {
    // The flag is set before the wake-up, so a pump() that wakes finds it. The lock keeps the
    // transfer from being destroyed while its multi handle is woken.
    aborted_.store(true);
    std::lock_guard lock(abort_mutex_);
    if (transfer_) curl_multi_wakeup(transfer_->multi);
}

}  // namespace platform::http
