// The administration client: every read or change of a storage server's
// recording engine after the login (details, camera servers, cameras,
// schedules, additions, edits, deletions, operator triggers) as one request to
// the engine's scripts under "/pelorin-nvr/", with a configuration document
// in the body when something is sent and one parsed from the answer.
//
// Admin_Mgr (UI thread) keeps one Admin_Connect per storage server; each has
// its own session, queue and worker thread, which executes the queued
// requests in order and, with an idle queue, the registered pages' polls.
//
// Threads and locks: the UI thread makes connections, queues requests and
// changes the page registrations and the master address; the workers read
// those two under the manager's lock (a leaf). Per connection: the queue lock
// (queue, queue counts) and the HTTP lock (the request in flight, held while
// the request helper reads a status); a request's own lock guards its fields.
// Completion callbacks run on the worker thread, outside every lock, and
// must not wait for the UI thread; once a request's callback has started the
// client never touches that request again, so its owner may free it then.
//
// A connection's queue holds at most 101 waiting requests; a 503 answer is queued again, a 505 is
// retried. An Admin_Request owns the document it sends; Admin_ServerRecord is the worker's copy of
// the server's login.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "platform/http/http.h"
#include "platform/thread/event.h"

class Admin_Connect;
class ConfigSystem;
class StorageServer;

// Completion kinds.
enum Admin_Kind : int32_t {
    ADMIN_DONE = 0,      // 200 and an answer whose result code is 0; the document is handed over
    ADMIN_NOT_SENT = 1,  // stopping or not running; detail: the status (0 when taken from the queue)
    ADMIN_FAILED = 2,    // an HTTP status other than 200, none (0), or an answer that did not parse (0)
    ADMIN_REFUSED = 4,   // the answer's result code (detail) is not 0
};

// (owner, first context, second context, kind, detail, document): non-zero
// when the callback keeps the document (it then frees it with
// nvrxml_free_document(doc, 1)); on zero the client frees it.
using Admin_Callback = int (*)(Admin_Connect* owner, void* context1, void* context2, int32_t kind, int32_t detail,
                               NvrDocument* doc);

// The storage server a connection serves, shared with the pages' posted
// messages: the last Release frees it. Closing is set when the connection
// goes, so a message handled later can tell. The login is a copy that the UI
// thread refreshes (Admin_Mgr::am_GetConnection); workers read it per request.
class Admin_ServerRecord {
  public:
    explicit Admin_ServerRecord(StorageServer* server) : server_(server) {}
    void AddRef() { refs_.fetch_add(1); }
    void Release() {
        if (refs_.fetch_sub(1) == 1) delete this;
    }
    StorageServer* GetServer() const { return server_; }
    bool IsClosing() const { return closing_.load(); }
    void SetClosing() { closing_.store(true); }
    void SetLogin(std::u16string_view user, std::u16string_view password);
    void GetLogin(std::u16string& user, std::u16string& password) const;

  private:
    ~Admin_ServerRecord() = default;
    StorageServer* server_;
    std::atomic<bool> closing_{false};
    std::atomic<int32_t> refs_{1};
    mutable std::mutex login_mutex_;
    std::u16string user_;
    std::u16string password_;
};

class Admin_Request {
  public:
    // Without a document: a GET. With one: a POST of it; the request owns it.
    Admin_Request(std::string script, std::string action, Admin_Connect* owner);
    Admin_Request(std::string script, std::string action, Admin_Connect* owner, NvrDocument* doc);
    ~Admin_Request();
    Admin_Request(const Admin_Request&) = delete;
    Admin_Request& operator=(const Admin_Request&) = delete;

    void SetCallback(Admin_Callback callback, void* context1, void* context2);
    // Status and done set (under the lock), then the callback called when it
    // and the first context are set, outside the lock: the callback may hand
    // the request to a thread that frees it at once. Its result (0 without one).
    int Complete(int32_t status, int32_t kind, int32_t detail, NvrDocument* doc);

    const std::string& GetScript() const { return script_; }
    const std::string& GetAction() const { return action_; }
    const NvrDocument* GetDocument() const { return doc_.get(); }
    Admin_Connect* GetOwner() const { return owner_; }
    bool IsDone() const { return done_.load(); }
    int32_t GetStatus() const { return status_.load(); }
    int32_t GetQueueCount() const { return queue_count_.load(); }

  private:
    friend class Admin_Connect;
    std::mutex lock_;
    NvrDocumentPtr doc_;
    std::string script_;
    std::string action_;
    std::atomic<bool> done_{false};
    std::atomic<int32_t> status_{0};
    Admin_Callback callback_ = nullptr;
    void* context1_ = nullptr;
    void* context2_ = nullptr;
    Admin_Connect* owner_;
    std::atomic<int32_t> queue_count_{0};
};

// Time-outs and intervals of the connections made afterwards.
struct Admin_Options {
    std::chrono::milliseconds connect{30000};  // connecting, name look-up included
    std::chrono::milliseconds receive{60000};  // idle time while the answer comes
    std::chrono::milliseconds poll{5000};      // idle round: the pages' polls
    std::chrono::milliseconds retry{500};      // before a request answered 503 is queued again
};

class Admin_Connect {
  public:
    // More than this many waiting: a request is refused.
    static constexpr size_t kMaxWaiting = 100;
    // Longest answer read (the reader's own bound).
    static constexpr size_t kMaxAnswerBytes = size_t(32) << 20;

    // Starts the worker at once; host and port are where the server is reached
    // (a loopback one at the master's address, see Admin_Mgr).
    Admin_Connect(StorageServer* server, std::u16string host, uint16_t port, const Admin_Options& options);
    // Stops (queued requests complete with kind 1, a request in flight is
    // aborted) and waits for the worker.
    ~Admin_Connect();
    Admin_Connect(const Admin_Connect&) = delete;
    Admin_Connect& operator=(const Admin_Connect&) = delete;

    // Appends the request and wakes the worker; false (nothing queued) when
    // more than kMaxWaiting wait.
    [[nodiscard]] bool ac_Queue(Admin_Request* request);
    void ac_Wake() { wake_.set(); }
    // Completes every queued request with kind 1 and aborts the one in flight.
    void ac_StopAll();

    Admin_ServerRecord* GetServerRecord() const { return record_; }
    const std::u16string& GetHost() const { return host_; }
    uint16_t GetPort() const { return port_; }
    int32_t GetLastStatus() const { return last_status_.load(); }
    uint32_t GetLastResult() const { return last_result_.load(); }

  private:
    bool ac_Connect();
    void ac_Worker();
    // Sends one request and completes it (except a 503 to be queued again:
    // `completed` false). The status; 0 when the answer did not parse. A
    // completed request is not touched again: its owner may have freed it.
    int32_t ac_cmdExecute(Admin_Request* request, bool& completed);
    Admin_Request* TakeHead();
    void CompleteQueued(int32_t kind);

    Admin_ServerRecord* record_;
    std::u16string host_;
    uint16_t port_;
    Admin_Options options_;
    std::unique_ptr<platform::http::Session> session_;
    std::shared_ptr<platform::http::Connection> http_;

    std::mutex http_lock_;  // the request in flight
    platform::http::Request* in_flight_ = nullptr;

    std::mutex queue_lock_;
    std::deque<Admin_Request*> queue_;

    int state_ = 0;  // 0 not connected, 2 connected (worker only)
    std::atomic<bool> running_{true};
    std::atomic<bool> stopping_{false};
    std::atomic<int32_t> last_status_{0};
    std::atomic<uint32_t> last_result_{0};
    platform::thread::Event wake_{platform::thread::Event::Reset::kAuto};
    std::thread worker_;
};

class Admin_Mgr {
  public:
    struct PageRegistration {
        void* page = nullptr;
        std::string script;
        std::string action;
        Admin_Callback callback = nullptr;
    };

    // The manager, made on first use; released at process exit.
    static Admin_Mgr* am_GetInstance();
    ~Admin_Mgr();
    Admin_Mgr(const Admin_Mgr&) = delete;
    Admin_Mgr& operator=(const Admin_Mgr&) = delete;

    // Where servers known under a loopback name are reached (set after the login).
    void am_SetMasterHost(std::u16string_view host);
    void am_SetMasterPort(std::u16string_view port);
    std::u16string am_GetMasterHost() const;
    std::u16string am_GetMasterPort() const;

    // The connection of the server's host:port, one more reference; made on
    // first use. The server's login is copied into it each time.
    Admin_Connect* am_GetConnection(StorageServer* server);
    // One reference less; the last (or `force`) destroys the connection.
    void am_Release(Admin_Connect* connection, bool force = false);
    void am_ReleaseAll();
    // A connection (woken) for every storage server of the configuration.
    void am_ConnectAll(ConfigSystem* config);
    void am_WakeAll();

    void am_RegisterPage(void* page, std::string script, std::string action, Admin_Callback callback);
    [[nodiscard]] bool am_GetPageRegistration(size_t index, PageRegistration& out) const;
    void am_ClearPageRegistrations();

    // For connections made afterwards.
    void am_SetOptions(const Admin_Options& options);
    Admin_Options am_GetOptions() const;

  private:
    Admin_Mgr() = default;
    struct Entry {
        int32_t references = 0;
        std::unique_ptr<Admin_Connect> connection;
    };
    std::map<std::u16string, Entry> connections_;  // "host:port"; UI thread only

    mutable std::mutex mutex_;  // what the workers read: a leaf
    std::u16string master_host_;
    std::u16string master_port_;
    std::vector<PageRegistration> pages_;
    Admin_Options options_;
};
