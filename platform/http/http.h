// The one HTTP client of the viewer and the tools, over libcurl, shaped as the
// WinInet session / connection / request trio their code is written against:
// a pull-style request (open, add headers, send with a body, status and
// headers, read some, n bytes or a line, close), abortable from any thread.
//
// The caller's thread drives the transfer: nothing moves between calls, and a
// reader that stops reading leaves the body in the network (at most about
// 1 MiB is held here), so an endless stream costs bounded memory. Time-outs
// are idle time-outs: a receive time-out of 8 s fails a read only after 8 s
// without a byte, however long the body runs.
//
// No redirects are followed. A 401 reaches the caller, who may add its own
// Authorization header and send again; only when the connection was given
// credentials does libcurl answer Basic and Digest challenges itself (the
// tools' way).
//
// Threads: a Session and a Connection may be shared by threads (requests of
// one connection run at once, each on its own socket, and reuse idle sockets
// of that connection). A Request belongs to one thread, except abort(), which
// any thread may call while the owner is blocked in send() or read().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_error.h"

namespace platform::http {

struct Timeouts {
    // Connecting, name look-up included.
    std::chrono::milliseconds connect{60000};
    // Sending the request: longest time without a byte of the body going out.
    std::chrono::milliseconds send{60000};
    // Waiting for the answer and reading it: longest time without a byte coming in.
    std::chrono::milliseconds receive{60000};
};

struct Proxy {
    std::string host;  // name or address; empty: no proxy
    uint16_t port = 8080;
    // Credentials for the proxy's Basic or Digest challenge (empty: none).
    std::string user;
    std::string password;
    // Hosts reached directly: comma-separated names, "*" for all (libcurl's
    // no-proxy list).
    std::string bypass;
};

struct SessionOptions {
    std::string agent;          // User-Agent; empty sends none
    std::optional<Proxy> proxy;  // none: direct connections (environment proxies are ignored)
    Timeouts timeouts;
};

class Connection;
class Request;

// The options every connection opened from a session shares; connections
// keep them alive beyond the Session object.
struct SessionState {
    mutable std::mutex mutex;
    SessionOptions options;
    SessionOptions get() const {
        std::lock_guard lock(mutex);
        return options;
    }
};

// What every connection opened from it shares: agent, proxy and time-outs.
// Changes apply to requests opened afterwards, on old connections too.
class Session {
  public:
    explicit Session(SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SessionOptions options() const { return state_->get(); }
    void set_timeouts(const Timeouts& t);
    void set_proxy(std::optional<Proxy> proxy);

    // A connection to host and port (no network traffic yet). With a user,
    // or with `always_answer` (credentials given, empty ones included),
    // libcurl answers the server's Basic or Digest challenges itself.
    [[nodiscard]] std::shared_ptr<Connection> connect(std::string host, uint16_t port, std::string user = {},
                                                      std::string password = {}, bool always_answer = false);

  private:
    std::shared_ptr<SessionState> state_;
};

// Header modes of Request::add_headers.
enum class HeaderMode {
    AddIfNew,  // add each header unless one of that name is there already
    Replace,   // replace the first of that name, adding it when there is none
};

struct Transfer;

// One server; its requests reuse the sockets earlier requests left alive.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

    // A request of verb ("GET", "HEAD", "POST", ...) for object (path and
    // query, "/pelorin-nvr/re_get.fcgi?action=redetails"), sent as written.
    // Nothing goes out before send().
    [[nodiscard]] std::unique_ptr<Request> open_request(std::string verb, std::string object);

  private:
    friend class Session;
    friend class Request;
    struct Key {};

  public:
    Connection(Key, std::shared_ptr<SessionState> session, std::string host, uint16_t port, std::string user,
               std::string password, bool always_answer = false);

  private:
    std::unique_ptr<Transfer> take_idle();
    void give_back(std::unique_ptr<Transfer> t);

    std::shared_ptr<SessionState> session_;
    std::string host_;
    uint16_t port_;
    std::string user_;
    std::string password_;
    bool always_answer_ = false;
    // The scheme (libcurl's CURLAUTH bit) the server's challenge was answered
    // with; later requests offer it at once instead of being challenged
    // again. 0: not known yet.
    std::atomic<unsigned long> learned_auth_{0};
    std::mutex idle_mutex_;
    std::vector<std::unique_ptr<Transfer>> idle_;
};

class Request {
  public:
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const std::string& verb() const { return verb_; }
    const std::string& object() const { return object_; }
    // False once closed or aborted.
    bool is_open() const;

    // Adds header lines ("Name: value", separated by CRLF or LF; empty lines
    // are skipped). False, with nothing changed, when a line is not a header
    // or holds a control character. Headers go out in the order added.
    [[nodiscard]] bool add_headers(std::string_view lines, HeaderMode mode);
    // Time-outs of this request (the session's by default).
    void set_timeouts(const Timeouts& t) { timeouts_ = t; }
    // Sends HTTP/1.0 instead of HTTP/1.1 (applies from the next send()).
    void set_http10(bool on) { http10_ = on; }
    // Credentials for this request's server challenge, in place of the
    // connection's; libcurl answers Basic and Digest with them. Empty user
    // and password: none (the connection's stay off too).
    void set_credentials(std::string user, std::string password);
    // Credentials for the proxy's challenge, in place of the session's.
    void set_proxy_credentials(std::string user, std::string password);
    // The proxy credentials this request sends (the session's until set).
    std::pair<std::string, std::string> proxy_credentials() const;

    // Sends the request with the body and waits for the answer's head. True
    // with status() set; false with error() set. Calling it again sends the
    // request anew (with the headers as they are now): what is left of the
    // previous answer is read away first (a short one) or its socket closed.
    [[nodiscard]] bool send(std::string_view body = {});

    int status() const { return status_; }
    // The answer's head: the status line and every header line as received,
    // each ended by CRLF, then an empty line.
    std::string raw_headers() const;
    // The value of the index-th header of that name (any case), blanks at
    // both ends removed; nothing when there is none (WinInet's 12150).
    std::optional<std::string> header(std::string_view name, size_t index = 0) const;
    // The Content-Length of the answer, when it has a valid one.
    std::optional<uint64_t> content_length() const;

    // Reads what the body has next, at most `size` bytes, waiting while
    // nothing has come. `got` 0 with true: the body has ended. False on error.
    [[nodiscard]] bool read(void* buffer, size_t size, size_t& got);
    // Reads exactly `size` bytes; false when the body ends first (error()
    // then holds code 0 and at_end() is true) or on error.
    [[nodiscard]] bool read_exactly(void* buffer, size_t size);
    // Reads one line, returned without its LF or CR LF; a line longer than
    // `max` comes in pieces of `max` bytes. False when the body had ended
    // before (error() code 0), or on error; the last line of a body need not
    // end in LF.
    [[nodiscard]] bool read_line(std::string& line, size_t max = 65536);
    // True when the whole body has been read.
    bool at_end() const;

    // Ends the request; a socket whose answer was read whole stays for the
    // connection's next request. Safe to call twice.
    void close();
    // From any thread: ends a send or read in progress within a moment, and
    // every later call, with 12017. Safe to call at any time until the
    // Request is destroyed.
    void abort();

    const HttpError& error() const { return error_; }

  private:
    friend class Connection;
    Request(std::shared_ptr<Connection> connection, std::string verb, std::string object);

    struct Header {
        std::string name;
        std::string value;
    };

    // Transfer driving (http.cpp).
    bool start_transfer();
    bool pump(bool (Request::*done)() const);
    bool head_complete() const;
    bool body_available() const;
    bool body_delivered() const;
    void finish_transfer(bool reusable);
    bool fail(uint32_t code, std::string detail, int sys_errno = 0);
    void drop_previous_answer();

    std::shared_ptr<Connection> connection_;
    std::string verb_;
    std::string object_;
    std::vector<Header> headers_;
    std::string body_;
    SessionOptions options_;  // the session's, as they were at open
    Timeouts timeouts_;
    bool http10_ = false;
    std::optional<std::pair<std::string, std::string>> credentials_;

    std::unique_ptr<Transfer> transfer_;
    mutable std::mutex abort_mutex_;  // guards transfer_'s wake-up against abort()
    std::atomic<bool> aborted_{false};
    bool closed_ = false;

    int status_ = 0;
    std::vector<std::string> head_lines_;  // status line first, without line ends
    HttpError error_;
};

}  // namespace platform::http
