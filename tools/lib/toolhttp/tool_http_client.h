// The camera tools' HTTP transport: one camera connection, one request at a
// time, sent on a worker thread while the caller's thread keeps its events
// flowing, and HTTP statuses turned into the tools' transport codes.
//
// One core for every tool: the variants differ only in `ToolHttpOptions`
// (proxy credentials on requests, the code for HTTP 403, the body cap).
//
// Waiting: SendRequest runs the transfer on a worker and calls the pump hook
// every 50 ms until it ends (the Qt tools install processEvents). From inside
// the hook only Abort and IsConnecting may be called; any other request
// operation is refused with 1000 while a send is in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::http {
class Session;
class Connection;
class Request;
}  // namespace platform::http

// Transport codes.
enum ToolHttpCode : int32_t {
    kToolHttpOk = 0,
    kToolHttpNoConnection = -1,
    kToolHttpNotSent = 1000,         // no request open, or a send already in flight
    kToolHttpNoResponse = 1001,      // no request, or a status without a code of its own
    kToolHttpNoLength = 1002,        // 200 without a readable head or Content-Length
    kToolHttpSendFailed = 1003,      // connect failure, time-out or abort
    kToolHttpReset = 1004,           // the connection was reset
    kToolHttpReadFailed = 1010,      // the body could not be read, or did not fit
    kToolHttpWrongLength = 1011,     // an exact read got another length
    kToolHttpSessionOption = 1020,
    kToolHttpConnectFailed = 1021,
    kToolHttpUnauthorized = 8011,
    kToolHttpUnavailable = 8013,
    kToolHttpNotFound = 8015,
    kToolHttpProxyAuth = 8016,
    kToolHttpForbidden = 8019,
    kToolHttpForbiddenAlt = 8017,   // the sweep and journal tools' code for 403
};

struct ToolHttpOptions {
    bool proxy_credentials = true;           // requests carry the configured proxy user and password
    int32_t forbidden_code = kToolHttpForbidden;
    size_t body_cap = 2097152;               // the longest body ReceiveResponse reads
};

struct ToolHttpTimeouts {
    std::chrono::milliseconds connect{60000};
    std::chrono::milliseconds send{60000};
    std::chrono::milliseconds receive{180000};  // longest time without a byte coming in
};

class CHttpClient {
  public:
    // What the caller's thread runs every 50 ms while a send is in flight;
    // process-wide, installed once by a tool's start-up (none by default).
    using PumpHook = std::function<void()>;
    static void SetPumpHook(PumpHook hook);

    explicit CHttpClient(ToolHttpOptions options = {});
    virtual ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Session and connection; 0 at once when both exist (a different host
    // needs Disconnect first). The host is kept as given; an IPv6 address is
    // bracketed only in the URL. Agent "kxset"; time-outs as set.
    int32_t Connect(const std::string& host, uint16_t port, bool use_proxy, const std::string& proxy_host,
                    uint16_t proxy_port);
    int32_t SetAuthInfo(const std::string& user, const std::string& password);
    void SetTimeouts(const ToolHttpTimeouts& t) { timeouts_ = t; }

    // Closes a previous request and opens `verb` for `object` (HTTP/1.0,
    // "Connection: close", "Cache-control: no-cache, no-store", the camera
    // credentials; the proxy ones when the options allow). -1 without a
    // connection, 1000 while a send is in flight.
    int32_t OpenRequest(const std::string& object, const std::string& proxy_user, const std::string& proxy_password,
                        const std::string& verb = "GET");
    // Sends the open request (with `data` as the body of a POST, its
    // "Content-type" as given) on a worker and waits, pumping. 0, 1003
    // (connect failure after two retries, time-out, abort), 1004 (reset),
    // 1000 (no request, or called while a send is in flight). The request is
    // closed after 1003 and 1004.
    int32_t SendRequest(std::string_view data = {}, const std::string& content_type = {});
    // The answer: 200 reads the head (into `headers` when given and it fits
    // in `header_capacity` bytes with a terminator; empty otherwise) and the
    // body of the announced length into `body`, at most min(body_capacity - 1,
    // body cap) bytes: a longer body, a failed read or one cut short gives
    // 1010. 401 (8011) and 407 (8016) keep the request open for a resend;
    // every other outcome closes it.
    int32_t ReceiveResponse(std::string& body, size_t body_capacity, std::string* headers = nullptr,
                            size_t header_capacity = 0);
    // 200 with a Content-Length of exactly `size` reads that many bytes
    // (1011 for another length or fewer bytes, 1002 without a length); the
    // request is closed in every case.
    int32_t ReceiveExactResponse(std::string& body, size_t size);

    // From the pump hook or any thread: aborts the send or read in flight; the
    // request is closed once nothing uses it.
    void Abort();
    void CloseRequest();
    int32_t Disconnect();
    bool IsBusy() const { return busy_.load(); }

    // The proxy credentials of the current request (after a prompt).
    void GetProxyAuthOptions(std::string& user, std::string& password) const;
    int32_t SetAuthOptions(const std::string& user, const std::string& password);
    int32_t SetProxyAuthOptions(const std::string& user, const std::string& password);

  private:
    int32_t ReadBody(std::string& body, uint64_t length, size_t limit);

    ToolHttpOptions options_;
    ToolHttpTimeouts timeouts_;
    std::unique_ptr<platform::http::Session> session_;
    std::shared_ptr<platform::http::Connection> connection_;
    mutable std::mutex request_mutex_;  // guards request_ against Abort from another thread
    std::unique_ptr<platform::http::Request> request_;
    std::string user_, password_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> aborted_{false};
};
