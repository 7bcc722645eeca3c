// FastCGI wrapper shared by the engines: a listener bound to one address that
// accepts requests one at a time, and RAII request objects over libfcgi's FCGX_*.
#pragma once

#include <fcgiapp.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Result of NvrFcgiListener::accept once shutdown() was called (libfcgi's own
// code for a pending shutdown, so callers written against it keep working).
inline constexpr int NVR_FCGX_SHUTDOWN = -9999;
inline constexpr const char* NVR_FCGX_DEFAULT_HOST = "127.0.0.1";

// Initialises libfcgi once per process; 0, or the library's negative result.
// SIGPIPE is ignored from then on: a client gone away must show as a failed
// write, not end the process.
[[nodiscard]] int NVR_FCGX_Init();

// "host:port", ":port" or "port" (host then 127.0.0.1). false for anything else,
// a port of 0 included unless allow_zero.
[[nodiscard]] bool NVR_FCGX_ParseListen(std::string_view text, std::string& host, uint16_t& port,
                                        bool allow_zero = false);

// Where a listener listens: a Unix-domain socket (only the accounts that may
// open its folder and the socket itself reach it), or a TCP address (every
// local account reaches it: the engines trust REMOTE_USER from whoever connects).
struct NvrFcgiEndpoint {
    std::string socket_path;  // not empty: a Unix-domain socket at this absolute path
    std::string host;         // else TCP host:port
    uint16_t port = 0;
    bool is_unix() const { return !socket_path.empty(); }
    // "unix:/path" or "host:port".
    std::string text() const;
};

// "unix:/absolute/path", or a TCP address as NVR_FCGX_ParseListen reads it.
[[nodiscard]] bool NVR_FCGX_ParseEndpoint(std::string_view text, NvrFcgiEndpoint& out, bool allow_zero = false);
// An IPv4 address in 127.0.0.0/8.
[[nodiscard]] bool NVR_FCGX_IsLoopback(const std::string& host);

// The environment variable that says the network between the web server and
// an engine's TCP address is trusted: only then may that address be other
// than loopback ("1", "yes" or "true").
inline constexpr const char* NVR_FCGX_TRUSTED_NETWORK_ENV = "NVR_FCGI_TRUSTED_NETWORK";

// An engine's listening address: `listen` (its environment variable's value)
// when set, else the Unix-domain socket `default_socket`. A TCP address that
// is not loopback is refused unless NVR_FCGI_TRUSTED_NETWORK is set. `error`
// says why a choice was refused (false); `note` says what a TCP choice trusts.
[[nodiscard]] bool NVR_FCGX_ChooseEndpoint(const char* listen, const std::string& default_socket,
                                           bool allow_zero, NvrFcgiEndpoint& out, std::string& error,
                                           std::string& note);

// One FastCGI request: parameters, input and output of the connection it was
// accepted on. Destroying it finishes the request (flushes and ends it) and
// closes its connection, so a request handed to another thread ends with it.
class NvrFcgiRequest {
  public:
    ~NvrFcgiRequest();
    NvrFcgiRequest(const NvrFcgiRequest&) = delete;
    NvrFcgiRequest& operator=(const NvrFcgiRequest&) = delete;

    // A CGI parameter ("REQUEST_URI", "REMOTE_USER", ...) or null. A value
    // set with set_param comes before the web server's.
    const char* param(const char* name) const;
    // Overrides a parameter for the rest of this request (a null value hides
    // it); tests and dispatchers use it. Forgotten when the next request is
    // accepted on this object.
    void set_param(const char* name, const char* value);
    // The parameter, or the empty text.
    std::string param_or_empty(const char* name) const;

    // Input: at most n - 1 bytes up to and including a newline, NUL-terminated;
    // null at the end of the input.
    char* get_line(char* buffer, int n);
    // Input: up to n bytes; the count read (0 at the end).
    int get_str(char* buffer, int n);

    // Output: the bytes written, or -1 when the connection failed.
    [[nodiscard]] int put(std::string_view text);
    [[nodiscard]] int put(const void* data, size_t size);
    [[nodiscard]] int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Sends what is buffered; 0, or -1 when the connection failed.
    [[nodiscard]] int flush();
    // Ends the request (the reply is complete). Later output is dropped.
    void finish();
    bool finished() const { return finished_; }
    // True once the input's time bound (NvrFcgiListener::set_input_timeout)
    // passed before the whole body had arrived; the input then ends.
    bool input_timed_out() const { return input_timed_out_; }

    FCGX_Request* raw() { return &request_; }

  private:
    friend class NvrFcgiListener;
    NvrFcgiRequest() = default;
    // Before each input read: the socket's receive time-out set to what is
    // left of the bound; false when nothing is left.
    bool arm_input_bound();
    void note_input_error();
    FCGX_Request request_{};
    bool finished_ = true;  // nothing accepted yet
    bool input_bounded_ = false;
    bool input_timed_out_ = false;
    std::chrono::steady_clock::time_point input_deadline_{};
    struct Override {
        std::string name;
        std::string value;
        bool present = true;
    };
    std::vector<Override> overrides_;
};

// The listening socket and its accept loop.
class NvrFcgiListener {
  public:
    using Handler = std::function<void(std::unique_ptr<NvrFcgiRequest>& request)>;
    // Told about each failed accept (its negative result) before the back-off.
    using ErrorHook = std::function<void(int result)>;

    // Binds host:port (port 0: a free port) with SO_REUSEADDR and listens.
    [[nodiscard]] static std::error_code open(const std::string& host, uint16_t port, int backlog,
                                              std::unique_ptr<NvrFcgiListener>& out);
    // A TCP endpoint as above; a Unix-domain socket is made under a temporary
    // name, given mode 0660 (owner and group may connect), listened on and
    // renamed into place, so that the path exists only once it answers. A
    // socket at the path that still answers is address_in_use (another
    // server has it); a stale one is replaced; anything else there is refused.
    // The socket's group is the folder's when the folder has its set-group-id
    // bit, else the process's. The listener removes its socket when destroyed.
    [[nodiscard]] static std::error_code open(const NvrFcgiEndpoint& endpoint, int backlog,
                                              std::unique_ptr<NvrFcgiListener>& out);
    ~NvrFcgiListener();
    NvrFcgiListener(const NvrFcgiListener&) = delete;
    NvrFcgiListener& operator=(const NvrFcgiListener&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // The endpoint as bound (a TCP port of 0 replaced by the real one).
    const NvrFcgiEndpoint& endpoint() const { return endpoint_; }

    // Bounds the time to read each later request's input (its body), counted
    // from its accept: once it passes, reads end the input and the request
    // says input_timed_out(). Zero (the default) waits for as long as the
    // web server sends.
    void set_input_timeout(std::chrono::milliseconds bound);

    // A request object on this socket; null when memory runs out or libfcgi
    // refuses it.
    std::unique_ptr<NvrFcgiRequest> new_request();
    // Waits for the next request into `request` (which may be reused: a request
    // not yet finished is finished first). 0 with a request, NVR_FCGX_SHUTDOWN
    // once shutdown() was called, else a negative errno.
    [[nodiscard]] int accept(NvrFcgiRequest& request);

    // Accept loop: each request goes to the handler, which may keep it by moving
    // it out; a kept request is replaced by a new one. A failed accept, or a
    // request object that cannot be had (-ENOMEM), is reported and retried after
    // a back-off (100 ms doubling to max_backoff) that shutdown() cuts short.
    // Returns NVR_FCGX_SHUTDOWN, only after shutdown().
    int serve(const Handler& handler, const ErrorHook& on_error = {},
              std::chrono::milliseconds max_backoff = std::chrono::milliseconds(1000));

    // From any thread: a blocked accept returns NVR_FCGX_SHUTDOWN, later ones too.
    void shutdown();
    bool shutting_down() const;

  private:
    NvrFcgiListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
    [[nodiscard]] static std::error_code open_unix(const std::string& path, int backlog,
                                                   std::unique_ptr<NvrFcgiListener>& out);
    int fd_ = -1;
    uint16_t port_ = 0;
    NvrFcgiEndpoint endpoint_;
    dev_t socket_dev_ = 0;  // the socket file this listener made (removed with it)
    ino_t socket_ino_ = 0;
    std::chrono::milliseconds input_timeout_{0};
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool shutdown_ = false;
};
