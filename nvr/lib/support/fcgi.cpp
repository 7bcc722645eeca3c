// FastCGI wrapper over libfcgi: an explicitly bound listening socket, an accept
// that another thread can end, and an accept loop that outlives failed accepts.
#include "nvr/lib/support/fcgi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <new>

// Turns a configured address into a listening FastCGI socket and feeds the requests arriving there
// to a handler. An address is chosen and parsed first, then a listener is opened on it, and
// serve() alternates between accept() and the handler, reusing one request object while the
// handler leaves it in place. Accepting a request resets its parameter overrides and starts its
// input deadline; finishing it makes its read, write and parameter calls fail until the next
// accept. Shutdown is a flag under the listener's mutex, which both the accept path and the
// back-off wait check.
int NVR_FCGX_Init() {
    static std::once_flag once;
    // The one initialization result is kept, so a later caller gets the same failure code instead
    // of a second attempt.
    static int result = 0;
    std::call_once(once, [] {
        // Before libfcgi looks at the disposition: it installs its own
        // handler only where SIGPIPE is still the default.
        (void)::signal(SIGPIPE, SIG_IGN);
        result = FCGX_Init();
    });
    return result;
}

bool NVR_FCGX_ParseListen(std::string_view text, std::string& host, uint16_t& port, bool allow_zero) {
    std::string_view port_text = text;
    std::string h = NVR_FCGX_DEFAULT_HOST;
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        if (colon > 0) h = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty() ||
        value > 65535 || (value == 0 && !allow_zero)) {
        return false;
    }
    in_addr probe{};
    // Only dotted IPv4 addresses pass; a name such as "localhost" is refused, since nothing is
    // resolved here. The outputs are written only after this last check, so a failed parse leaves
    // them as they were.
    if (::inet_pton(AF_INET, h.c_str(), &probe) != 1) return false;
    host = h;
    port = uint16_t(value);
    return true;
}

std::string NvrFcgiEndpoint::text() const {
    return is_unix() ? "unix:" + socket_path : host + ":" + std::to_string(port);
}

bool NVR_FCGX_ParseEndpoint(std::string_view text, NvrFcgiEndpoint& out, bool allow_zero) {
    constexpr std::string_view kUnix = "unix:";
    if (text.substr(0, kUnix.size()) == kUnix) {
        const std::string_view path = text.substr(kUnix.size());
        // sun_path holds the path with its terminating NUL.
        if (path.empty() || path.front() != '/' || path.size() >= sizeof(sockaddr_un{}.sun_path) ||
            path.find('\0') != std::string_view::npos) {
            return false;
        }
        // Starting from a fresh endpoint clears a host or port left from earlier use, so the
        // result describes one kind of address only.
        out = NvrFcgiEndpoint{};
        out.socket_path = std::string(path);
        return true;
    }
    std::string host;
    uint16_t port = 0;
    if (!NVR_FCGX_ParseListen(text, host, port, allow_zero)) return false;
    out = NvrFcgiEndpoint{};
    out.host = host;
    out.port = port;
    return true;
}

bool NVR_FCGX_IsLoopback(const std::string& host) {
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// Picks the listening address, falling back to default_socket when listen is null or empty. On
// failure error is filled and out stays untouched; on success note is filled for TCP only and
// stays empty for a Unix socket.
bool NVR_FCGX_ChooseEndpoint(const char* listen, const std::string& default_socket, bool allow_zero,
                             NvrFcgiEndpoint& out, std::string& error, std::string& note) {
    error.clear();
    note.clear();
    const std::string text = listen != nullptr && *listen != '\0' ? listen : "unix:" + default_socket;
    NvrFcgiEndpoint e;
    if (!NVR_FCGX_ParseEndpoint(text, e, allow_zero)) {
        error = "not a listening address (unix:/absolute/path, or address:port): " + text;
        return false;
    }
    if (!e.is_unix()) {
        const char* trust = std::getenv(NVR_FCGX_TRUSTED_NETWORK_ENV);
        const std::string_view t = trust != nullptr ? trust : "";
        // The comparison is exact, so "TRUE" or "on" leaves a non-loopback address refused.
        const bool trusted = t == "1" || t == "yes" || t == "true";
        if (!NVR_FCGX_IsLoopback(e.host) && !trusted) {
            error = "FastCGI address " + e.text() +
                    " is not loopback: the engine trusts the user name of whoever connects; set " +
                    NVR_FCGX_TRUSTED_NETWORK_ENV + "=1 only when the network to the web server is trusted";
            return false;
        }
        note = "FastCGI on TCP " + e.text() + ": every account on this machine" +
               (NVR_FCGX_IsLoopback(e.host) ? "" : " and every host of the trusted network") +
               " can reach it and act as any user";
    }
    out = e;
    return true;
}

// ---- request -------------------------------------------------------------

NvrFcgiRequest::~NvrFcgiRequest() {
    // Does nothing if the request was finished before; otherwise it ends the request properly
    // before its resources are freed.
    finish();
    // A finished request whose server asked to keep the connection still holds
    // it; nobody accepts on this object again, so close it here.
    FCGX_Free(&request_, 1);
}

const char* NvrFcgiRequest::param(const char* name) const {
    // Finishing frees the libfcgi environment, so a pointer returned earlier must not be used
    // after that. Callers that need the value longer should copy it.
    if (finished_) return nullptr;
    for (const Override& o : overrides_) {
        // An override wins over the request's own variable, and one marked not present hides that
        // variable.
        if (o.name == name) return o.present ? o.value.c_str() : nullptr;
    }
    if (!request_.envp) return nullptr;
    return FCGX_GetParam(name, request_.envp);
}

void NvrFcgiRequest::set_param(const char* name, const char* value) {
    for (Override& o : overrides_) {
        // Updating in place keeps one entry per name, which param() relies on because it stops at
        // the first match. A null value is stored as not present, unlike an empty string, which
        // param() returns as "".
        if (o.name == name) {
            o.present = value != nullptr;
            o.value = value ? value : "";
            return;
        }
    }
    overrides_.push_back({name, value ? value : "", value != nullptr});
}

std::string NvrFcgiRequest::param_or_empty(const char* name) const {
    const char* value = param(name);
    return value ? value : "";
}

// Prepares the socket for a read under the request's deadline; false means the time is up and the
// caller must not read. Each call sets only the time still left, so a client sending slowly does
// not get the full bound again for every read.
bool NvrFcgiRequest::arm_input_bound() {
    if (!input_bounded_) return true;
    if (input_timed_out_) return false;
    using namespace std::chrono;
    const auto left = duration_cast<microseconds>(input_deadline_ - steady_clock::now());
    // Zero must be caught here, because a zero SO_RCVTIMEO means waiting without limit. Past this
    // point at least one microsecond is left.
    if (left.count() <= 0) {
        input_timed_out_ = true;
        return false;
    }
    timeval tv{};
    // The time is split into seconds and microseconds: 2,500,000 left becomes 2 and 500,000.
    tv.tv_sec = time_t(left.count() / 1000000);
    tv.tv_usec = suseconds_t(left.count() % 1000000);
    (void)::setsockopt(request_.ipcFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

void NvrFcgiRequest::note_input_error() {
    // A read that the receive time-out ended leaves EAGAIN in the stream.
    const int err = FCGX_GetError(request_.in);
    // Other errors and a plain end of input leave the flag alone, so it tells a time-out apart
    // from a body that simply ended. Once set, it makes arm_input_bound() refuse further reads.
    if (input_bounded_ && (err == EAGAIN || err == EWOULDBLOCK)) input_timed_out_ = true;
}

char* NvrFcgiRequest::get_line(char* buffer, int n) {
    if (finished_ || !request_.in || !arm_input_bound()) return nullptr;
    char* line = FCGX_GetLine(buffer, n, request_.in);
    // Null also means ordinary end of input; note_input_error() sorts out which it was.
    if (line == nullptr) note_input_error();
    return line;
}

int NvrFcgiRequest::get_str(char* buffer, int n) {
    if (finished_ || !request_.in || !arm_input_bound()) return 0;
    const int got = FCGX_GetStr(buffer, n, request_.in);
    // Fewer bytes than asked for means the input ended or failed, so only then is the stream's
    // error examined.
    if (got < n) note_input_error();
    return got;
}

int NvrFcgiRequest::put(const void* data, size_t size) {
    if (finished_ || !request_.out) return -1;
    size_t done = 0;
    // FCGX_PutStr takes an int count; larger blocks go in pieces.
    while (done < size) {
        // Pieces are at most 1 GiB, which fits an int: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const int piece = int(std::min<size_t>(size - done, 1u << 30));
        const int n = FCGX_PutStr(static_cast<const char*>(data) + done, piece, request_.out);
        // Earlier pieces may already be in the stream, so -1 does not mean that nothing was
        // written.
        if (n != piece) return -1;
        done += size_t(piece);
    }
    // The count is capped to fit the return type; success is any value that is not negative.
    return int(std::min<size_t>(done, size_t(INT32_MAX)));
}

int NvrFcgiRequest::put(std::string_view text) {
    return put(text.data(), text.size());
}

int NvrFcgiRequest::printf(const char* fmt, ...) {
    if (finished_ || !request_.out) return -1;
    va_list args;
    va_start(args, fmt);
    const int n = FCGX_VFPrintF(request_.out, fmt, args);
    va_end(args);
    return n;
}

int NvrFcgiRequest::flush() {
    if (finished_ || !request_.out) return -1;
    return FCGX_FFlush(request_.out) == 0 ? 0 : -1;
}

void NvrFcgiRequest::finish() {
    if (finished_) return;
    // Setting the flag first makes repeated calls harmless, including the one from the destructor.
    // accept() clears it when the object receives its next request.
    finished_ = true;
    FCGX_Finish_r(&request_);
}

// ---- listener ------------------------------------------------------------

std::error_code NvrFcgiListener::open(const std::string& host, uint16_t port, int backlog,
                                      std::unique_ptr<NvrFcgiListener>& out) {
    if (NVR_FCGX_Init() < 0) return std::make_error_code(std::errc::io_error);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {errno, std::generic_category()};
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof addr;
    // getsockname() writes the bound address back into addr, so a request for port 0 ends with the
    // port the kernel picked, which the listener then records.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // errno is saved first because close() may change it.
        const int err = errno;
        ::close(fd);
        return {err, std::generic_category()};
    }
    out.reset(new (std::nothrow) NvrFcgiListener(fd, ntohs(addr.sin_port)));
    // No listener exists to own the descriptor yet, so it has to be closed here.
    if (!out) {
        ::close(fd);
        return std::make_error_code(std::errc::not_enough_memory);
    }
    out->endpoint_.host = host;
    out->endpoint_.port = out->port_;
    return {};
}

std::error_code NvrFcgiListener::open(const NvrFcgiEndpoint& endpoint, int backlog,
                                      std::unique_ptr<NvrFcgiListener>& out) {
    if (endpoint.is_unix()) return open_unix(endpoint.socket_path, backlog, out);
    return open(endpoint.host, endpoint.port, backlog, out);
}

namespace {

bool unix_address(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than the array; the zeroed structure then supplies the terminating
    // NUL.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    path.copy(addr.sun_path, path.size());
    return true;
}

// True when a server accepts connections on the socket at `path`.
bool socket_answers(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A socket file left behind by a dead process refuses the connection, which lets open_unix()
    // replace it.
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return answers;
}

}  // namespace

std::error_code NvrFcgiListener::open_unix(const std::string& path, int backlog,
                                           std::unique_ptr<NvrFcgiListener>& out) {
    if (NVR_FCGX_Init() < 0) return std::make_error_code(std::errc::io_error);
    // The socket is prepared under a temporary name and renamed into place at the end. For
    // /run/a.sock and process 4242 that is /run/a.sock.4242.new, which must also fit in sun_path,
    // so the usable path is shorter than the parser's limit.
    const std::string temp = path + "." + std::to_string(::getpid()) + ".new";
    sockaddr_un addr{}, temp_addr{};
    if (path.front() != '/') return std::make_error_code(std::errc::invalid_argument);
    if (!unix_address(path, addr) || !unix_address(temp, temp_addr))
        return std::make_error_code(std::errc::filename_too_long);
    struct stat st {};
    // lstat() does not follow links, so a symbolic link at the path counts as a foreign file and
    // is left in place.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return std::make_error_code(std::errc::file_exists);
        if (socket_answers(addr)) return std::make_error_code(std::errc::address_in_use);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {errno, std::generic_category()};
    (void)::unlink(temp.c_str());
    // Until the mode is set, the process's umask decides (never wider than 0660 after).
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&temp_addr), sizeof temp_addr) != 0 ||
        ::chmod(temp.c_str(), 0660) != 0 || ::listen(fd, backlog) != 0 || ::lstat(temp.c_str(), &st) != 0 ||
        ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::close(fd);
        (void)::unlink(temp.c_str());
        return {err, std::generic_category()};
    }
    out.reset(new (std::nothrow) NvrFcgiListener(fd, 0));
    if (!out) {
        ::close(fd);
        (void)::unlink(path.c_str());
        return std::make_error_code(std::errc::not_enough_memory);
    }
    out->endpoint_.socket_path = path;
    // Identity of the socket file, compared by the destructor before it unlinks the path.
    out->socket_dev_ = st.st_dev;
    out->socket_ino_ = st.st_ino;
    return {};
}

NvrFcgiListener::~NvrFcgiListener() {
    if (fd_ >= 0) ::close(fd_);
    // The socket file goes with its listener, unless another one took the name since.
    struct stat st {};
    if (endpoint_.is_unix() && ::lstat(endpoint_.socket_path.c_str(), &st) == 0 && st.st_dev == socket_dev_ &&
        st.st_ino == socket_ino_) {
        (void)::unlink(endpoint_.socket_path.c_str());
    }
}

// Applies to requests accepted from now on, as accept() copies the bound into each one. Zero or a
// negative value turns the bound off.
void NvrFcgiListener::set_input_timeout(std::chrono::milliseconds bound) {
    std::lock_guard lock(mutex_);
    input_timeout_ = bound;
}

std::unique_ptr<NvrFcgiRequest> NvrFcgiListener::new_request() {
    std::unique_ptr<NvrFcgiRequest> request(new (std::nothrow) NvrFcgiRequest());
    if (!request) return nullptr;
    // The request is tied to this listener's descriptor here, so it can be accepted on only while
    // the listener is open.
    if (FCGX_InitRequest(&request->request_, fd_, 0) != 0) return nullptr;
    return request;
}

int NvrFcgiListener::accept(NvrFcgiRequest& request) {
    if (shutting_down()) return NVR_FCGX_SHUTDOWN;
    // Ends the previous request on a reused object. It stays finished if the accept below fails,
    // so its old data cannot be read.
    request.finish();
    const int result = FCGX_Accept_r(&request.request_);
    // The wake-up of shutdown() makes accept fail; report it as the shutdown.
    if (shutting_down()) {
        // A request that slipped in while shutdown began is ended without reaching the handler.
        if (result == 0) FCGX_Finish_r(&request.request_);
        return NVR_FCGX_SHUTDOWN;
    }
    if (result == 0) {
        request.finished_ = false;
        // Overrides belong to one request and must not leak into the next on the same object.
        request.overrides_.clear();
        std::chrono::milliseconds bound;
        {
            std::lock_guard lock(mutex_);
            bound = input_timeout_;
        }
        request.input_bounded_ = bound.count() > 0;
        request.input_timed_out_ = false;
        // The deadline is fixed once at accept, so time the handler spends before reading counts
        // against it.
        request.input_deadline_ = std::chrono::steady_clock::now() + bound;
        return 0;
    }
    // Negative codes pass through and any other failure becomes -EIO, since serve() recognizes
    // errors by their sign.
    return result == NVR_FCGX_SHUTDOWN || result < 0 ? result : -EIO;
}

int NvrFcgiListener::serve(const Handler& handler, const ErrorHook& on_error,
                           std::chrono::milliseconds max_backoff) {
    std::unique_ptr<NvrFcgiRequest> request;
    std::chrono::milliseconds backoff(100);
    for (;;) {
        int result = 0;
        if (!request) request = new_request();  // first pass, or the handler kept the last one
        if (!request) {
            // Any failure of new_request() is reported as -ENOMEM and retried like a failed
            // accept.
            result = -ENOMEM;
        } else {
            result = accept(*request);
            if (result == NVR_FCGX_SHUTDOWN) return result;
        }
        if (result < 0) {
            // Transient failures (no descriptors, no memory) must not end the
            // listener: report, wait a little longer each time, try again.
            if (on_error) on_error(result);
            std::unique_lock lock(mutex_);
            // Waiting on the condition variable rather than sleeping lets shutdown() end the
            // back-off at once.
            if (cv_.wait_for(lock, backoff, [this] { return shutdown_; })) return NVR_FCGX_SHUTDOWN;
            // The waits double, 100, 200, 400 ms and so on, up to max_backoff; one successful
            // accept returns them to 100.
            backoff = std::min(backoff * 2, max_backoff);
            continue;
        }
        backoff = std::chrono::milliseconds(100);
        // The handler may take the request out of the pointer and finish it elsewhere; the next
        // pass then creates a new one. A request left in place is finished by the next accept().
        handler(request);
    }
}

void NvrFcgiListener::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (shutdown_) return;
        // Set before the socket is shut down, so that the accept this wakes already sees the flag
        // and reports a shutdown rather than an error.
        shutdown_ = true;
    }
    // Wakes a serve() that is waiting out a back-off; one blocked in accept is woken by the socket
    // call below.
    cv_.notify_all();
    // libfcgi's FCGX_ShutdownPending is process-wide and permanent (every later
    // accept of every listener fails), and it does not interrupt a blocked
    // accept(); so this listener keeps its own flag, and shutting its socket
    // down makes the blocked accept fail at once.
    (void)::shutdown(fd_, SHUT_RDWR);
}

bool NvrFcgiListener::shutting_down() const {
    std::lock_guard lock(mutex_);
    return shutdown_;
}
