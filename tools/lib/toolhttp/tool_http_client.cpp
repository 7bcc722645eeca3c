/*
 * Carries out one HTTP/1.0 request at a time on top of platform::http and turns the outcome into
 * the tool's numeric codes. Connect makes the session and connection, OpenRequest prepares a
 * request with the stored credentials, SendRequest sends it, and a receive call reads the answer
 * and normally closes the request. Sending happens on a worker thread while the calling thread
 * waits and runs the pump hook. During that time busy_ turns away nested calls that would replace
 * or close the request, and Abort is the way to end the wait early. request_mutex_ guards the
 * request pointer between Abort and the calls that change it.
 */
#include "tools/lib/toolhttp/tool_http_client.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/http.h"

namespace http = platform::http;

namespace {

std::mutex g_hook_mutex;
CHttpClient::PumpHook g_hook;

// Returns a copy so that the hook runs without the mutex held; a hook that calls SetPumpHook would
// otherwise lock it twice.
CHttpClient::PumpHook current_hook() {
    std::lock_guard lock(g_hook_mutex);
    return g_hook;
}

constexpr size_t kPiece = 1024;
// Retries after the first try, so three tries in all.
constexpr int kConnectRetries = 2;

}  // namespace

void CHttpClient::SetPumpHook(PumpHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

CHttpClient::CHttpClient(ToolHttpOptions options) : options_(options) {}

CHttpClient::~CHttpClient() {
    // The owner normally disconnects first; a destroyed client must not leave
    // a worker behind.
    Abort();
    Disconnect();
}

int32_t CHttpClient::Connect(const std::string& host, uint16_t port, bool use_proxy, const std::string& proxy_host,
                             uint16_t proxy_port) {
    // A standing connection is kept and the arguments are ignored. Changing the host takes a
    // Disconnect first.
    if (session_ && connection_) return kToolHttpOk;
    if (!session_) {
        http::SessionOptions so;
        so.agent = "kxset";
        so.timeouts.connect = timeouts_.connect;
        so.timeouts.send = timeouts_.send;
        so.timeouts.receive = timeouts_.receive;
        if (use_proxy) {
            if (proxy_host.empty()) return kToolHttpSessionOption;
            http::Proxy p;
            p.host = proxy_host;
            p.port = proxy_port;
            so.proxy = p;
        }
        session_ = std::make_unique<http::Session>(so);
    }
    if (!connection_) {
        std::string bare = host;
        // A bracketed address is kept; the URL brackets a bare one.
        if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
        // The session stays after a failure here, so the next Connect goes on with the proxy and
        // timeouts it was made with.
        if (bare.empty()) return kToolHttpConnectFailed;
        connection_ = session_->connect(bare, port);
        if (!connection_) return kToolHttpConnectFailed;
    }
    return kToolHttpOk;
}

// Only stored here and applied by the next OpenRequest. A request that is already open takes new
// credentials through SetAuthOptions.
int32_t CHttpClient::SetAuthInfo(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
    return kToolHttpOk;
}

int32_t CHttpClient::OpenRequest(const std::string& object, const std::string& proxy_user,
                                 const std::string& proxy_password, const std::string& verb) {
    if (busy_) return kToolHttpNotSent;
    CloseRequest();
    if (!connection_) return kToolHttpNoConnection;
    std::unique_ptr<http::Request> r = connection_->open_request(verb, object);
    r->set_http10(true);
    r->set_timeouts({timeouts_.connect, timeouts_.send, timeouts_.receive});
    r->set_credentials(user_, password_);
    if (options_.proxy_credentials) r->set_proxy_credentials(proxy_user, proxy_password);
    if (!r->add_headers("Connection: close\r\nCache-control: no-cache, no-store", http::HeaderMode::AddIfNew))
        return kToolHttpNoConnection;
    // Cleared here and not in SendRequest, so an abort that comes between opening and sending
    // still makes that send fail.
    aborted_ = false;
    std::lock_guard lock(request_mutex_);
    // The request is published only when it is fully set up, and under the lock because Abort may
    // look at the pointer from another thread.
    request_ = std::move(r);
    return kToolHttpOk;
}

int32_t CHttpClient::SendRequest(std::string_view data, const std::string& content_type) {
    if (busy_ || !request_) return kToolHttpNotSent;
    // Replace keeps a request that is sent again from carrying the content type twice.
    if (!content_type.empty() &&
        !request_->add_headers("Content-type: " + content_type, http::HeaderMode::Replace))
        return kToolHttpNotSent;

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool sent = false;
    // The plain pointer stays valid for the worker, since CloseRequest does nothing while busy_ is
    // set.
    http::Request* req = request_.get();
    // A copy, so a hook that changes the caller's buffer cannot change what is being sent.
    const std::string body(data);
    busy_ = true;
    std::thread worker([&] {
        bool ok = false;
        for (int attempt = 0; attempt <= kConnectRetries; ++attempt) {
            ok = req->send(body);
            // Only a failure to connect is tried again. After any other error the server may
            // already have the request, and it must not get it twice.
            if (ok || aborted_ || req->error().code != http::kHttpErrorCannotConnect) break;
        }
        std::lock_guard lock(m);
        sent = ok;
        done = true;
        cv.notify_all();
    });
    for (;;) {
        std::unique_lock lock(m);
        // Wakes at once when the worker is done, and otherwise every 50 ms to let the hook run.
        if (cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
        // The worker needs this lock to post its result, so it is released before a hook that may
        // take long.
        lock.unlock();
        if (PumpHook hook = current_hook()) hook();
    }
    worker.join();
    // Gives the hook at least one call even when the send ended within the first wait. busy_ is
    // still set, so nested requests are refused here too.
    if (PumpHook hook = current_hook()) hook();
    busy_ = false;

    if (sent && !aborted_) return kToolHttpOk;
    // The error has to be read before CloseRequest destroys the request that holds it.
    const bool reset = !aborted_ && request_->error().code == http::kHttpErrorConnectionReset;
    CloseRequest();
    return reset ? kToolHttpReset : kToolHttpSendFailed;
}

// Reads exactly length bytes on the calling thread, without running the hook, and closes the
// request on every path. When the data ends early, the body keeps the bytes that came and the code
// is a failure.
int32_t CHttpClient::ReadBody(std::string& body, uint64_t length, size_t limit) {
    body.clear();
    if (length > limit) {
        // Longer than the caller's room: nothing is taken, and the socket
        // goes with the request rather than being read to its end.
        CloseRequest();
        return kToolHttpReadFailed;
    }
    body.resize(size_t(length));
    size_t count = 0;
    while (count < length) {
        // A body of 2500 bytes is taken as 1024, 1024 and 452.
        const size_t want = std::min<size_t>(kPiece, size_t(length) - count);
        // A piece is filled whatever sizes the network delivers it in; only
        // the end of the data leaves it short.
        size_t piece = 0;
        while (piece < want) {
            size_t got = 0;
            if (!request_->read(body.data() + count + piece, want - piece, got)) {
                body.resize(count + piece);
                CloseRequest();
                return kToolHttpReadFailed;
            }
            if (got == 0) break;
            piece += got;
        }
        count += piece;
        if (piece < want) break;
    }
    body.resize(count);
    CloseRequest();
    return count == length ? kToolHttpOk : kToolHttpReadFailed;
}

int32_t CHttpClient::ReceiveResponse(std::string& body, size_t body_capacity, std::string* headers,
                                     size_t header_capacity) {
    body.clear();
    if (headers) headers->clear();
    if (busy_) return kToolHttpNotSent;
    if (!request_) return kToolHttpNoResponse;
    const int status = request_->status();
    switch (status) {
        case 200: {
            if (headers) {
                std::string raw = request_->raw_headers();
                // The size must be below the capacity, which leaves room for a terminator. Headers
                // that do not fit are left out whole, and the body is read regardless.
                if (raw.size() < header_capacity) *headers = std::move(raw);
            }
            const std::optional<uint64_t> length = request_->content_length();
            if (!length) {
                CloseRequest();
                return kToolHttpNoLength;
            }
            if (*length == 0) {
                CloseRequest();
                return kToolHttpOk;
            }
            // The test for 0 keeps the subtraction from wrapping round to a huge room.
            const size_t room = body_capacity == 0 ? 0 : body_capacity - 1;
            return ReadBody(body, *length, std::min(room, options_.body_cap));
        }
        // 401 and 407 leave the request open, so that the caller can set other credentials on it
        // and call SendRequest again.
        case 401:
            return kToolHttpUnauthorized;
        case 407:
            return kToolHttpProxyAuth;
        default:
            break;
    }
    CloseRequest();
    if (status == 403) return options_.forbidden_code;
    if (status == 404) return kToolHttpNotFound;
    if (status == 503) return kToolHttpUnavailable;
    return kToolHttpNoResponse;
}

int32_t CHttpClient::ReceiveExactResponse(std::string& body, size_t size) {
    body.clear();
    if (busy_) return kToolHttpNotSent;
    if (!request_) return kToolHttpNoResponse;
    const int status = request_->status();
    // Unlike ReceiveResponse, this closes the request on a 401 as well, so a new attempt has to
    // start with OpenRequest.
    if (status != 200) {
        CloseRequest();
        if (status == 401) return kToolHttpUnauthorized;
        if (status == 403) return options_.forbidden_code;
        if (status == 503) return kToolHttpUnavailable;
        return kToolHttpNoResponse;
    }
    const std::optional<uint64_t> length = request_->content_length();
    if (!length) {
        CloseRequest();
        return kToolHttpNoLength;
    }
    if (*length != size) {
        CloseRequest();
        return kToolHttpWrongLength;
    }
    const int32_t rc = ReadBody(body, size, size);
    // A body that broke off early is reported as a wrong length, like one announced with another
    // size. The bytes that did arrive stay in body.
    return rc == kToolHttpReadFailed && body.size() < size ? kToolHttpWrongLength : rc;
}

void CHttpClient::Abort() {
    // Set before the lock is taken, so the worker sees it between two tries and does not start
    // another.
    aborted_ = true;
    std::lock_guard lock(request_mutex_);
    if (request_) request_->abort();
}

void CHttpClient::CloseRequest() {
    if (busy_) return;
    // Declared before the lock, so it is destroyed after it: the old request is torn down with the
    // mutex already free.
    std::unique_ptr<http::Request> old;
    std::lock_guard lock(request_mutex_);
    old.swap(request_);
}

// Takes things down in the reverse order of their making: request, connection, session. While a
// send is running it refuses and changes nothing.
int32_t CHttpClient::Disconnect() {
    if (busy_) return kToolHttpNotSent;
    CloseRequest();
    connection_.reset();
    session_.reset();
    return kToolHttpOk;
}

void CHttpClient::GetProxyAuthOptions(std::string& user, std::string& password) const {
    user.clear();
    password.clear();
    if (!request_) return;
    std::tie(user, password) = request_->proxy_credentials();
}

// Changes the open request only. The next OpenRequest uses the credentials from SetAuthInfo again.
int32_t CHttpClient::SetAuthOptions(const std::string& user, const std::string& password) {
    if (!request_ || busy_) return kToolHttpNotSent;
    request_->set_credentials(user, password);
    return kToolHttpOk;
}

// Applies whatever options_.proxy_credentials says; that option governs only what OpenRequest
// sets.
int32_t CHttpClient::SetProxyAuthOptions(const std::string& user, const std::string& password) {
    if (!request_ || busy_) return kToolHttpNotSent;
    request_->set_proxy_credentials(user, password);
    return kToolHttpOk;
}
