// FastCGI wrapper shared by the engines: a listener bound to one address that
// accepts requests one at a time, and RAII request objects over libfcgi's FCGX_*.
#pragma once

#include <fcgiapp.h>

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

    FCGX_Request* raw() { return &request_; }

  private:
    friend class NvrFcgiListener;
    NvrFcgiRequest() = default;
    FCGX_Request request_{};
    bool finished_ = true;  // nothing accepted yet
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
    ~NvrFcgiListener();
    NvrFcgiListener(const NvrFcgiListener&) = delete;
    NvrFcgiListener& operator=(const NvrFcgiListener&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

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
    int fd_ = -1;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool shutdown_ = false;
};
