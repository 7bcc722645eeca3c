// The administration client (see admin_client.h).
#include "nvr/viewer/model/admin/admin_client.h"

#include <algorithm>

#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/recording/document/writer.h"
#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_server_request.h"
#include "nvr/viewer/model/admin/admin_writer.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/servers/http_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"

namespace {

using platform::text::utf16_to_utf8;

// The writer's action code of a request's action text.
uint32_t action_code(std::string_view action) {
    // The match is exact and case-sensitive, so "Edit" or an empty action falls through to
    // NVR_ACTION_UNKNOWN.
    if (action == "delete") return NVR_ACTION_DELETE;
    if (action == "edit") return NVR_ACTION_MODIFY;
    if (action == "add") return NVR_ACTION_ADD;
    return NVR_ACTION_UNKNOWN;
}

// The answer of a 200 as a document, or nothing when it cannot be had whole
// or does not parse.
NvrDocumentPtr parse_answer(platform::http::Request& request, size_t max_bytes) {
    std::string body;
    char buf[65536];
    for (;;) {
        size_t got = 0;
        // A failed read discards what has arrived so far, while a successful read of zero bytes
        // marks the end of the body.
        if (!request.read(buf, sizeof buf, got)) return nullptr;
        if (got == 0) break;
        // Tested before the append, so body never grows past max_bytes. An answer of exactly
        // max_bytes is still accepted.
        if (body.size() + got > max_bytes) return nullptr;
        body.append(buf, got);
    }
    std::string_view text(body);
    // A leading UTF-8 byte order mark is dropped before the text goes to the parser. On a text
    // shorter than three bytes substr just returns what there is.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    NvrDocumentPtr doc(nvrxml_alloc_document());
    if (!doc) return nullptr;
    NvrParser* parser = nvrxml_parser_create(doc.get());
    if (parser == nullptr) return nullptr;
    const int fed = nvrxml_parse_utf8(parser, text.data(), text.size());
    NvrParseError error;
    (void)nvrxml_parse_finish(parser, nullptr, &error);
    // Both results count: the bytes may be refused while they are fed, or the document may turn
    // out incomplete only at the finish, which is also what fills in error.
    if (fed != 0 || error.code != 0) {
        log_warn("Admin_Connect::ac_cmdExecute - %s: the answer does not parse (%d at %llu:%llu: %s)\n",
                 request.object().c_str(), error.code, static_cast<unsigned long long>(error.line),
                 static_cast<unsigned long long>(error.column), error.message.c_str());
        return nullptr;
    }
    return doc;
}

}  // namespace

// ---- Admin_ServerRecord -------------------------------------------------------------

void Admin_ServerRecord::SetLogin(std::u16string_view user, std::u16string_view password) {
    // User and password change under one lock, so a worker calling GetLogin never gets the new
    // user with the old password.
    std::lock_guard lock(login_mutex_);
    user_.assign(user);
    password_.assign(password);
}

void Admin_ServerRecord::GetLogin(std::u16string& user, std::u16string& password) const {
    std::lock_guard lock(login_mutex_);
    user = user_;
    password = password_;
}

// ---- Admin_Request ------------------------------------------------------------------

Admin_Request::Admin_Request(std::string script, std::string action, Admin_Connect* owner)
    : script_(std::move(script)), action_(std::move(action)), owner_(owner) {}

Admin_Request::Admin_Request(std::string script, std::string action, Admin_Connect* owner, NvrDocument* doc)
    : doc_(doc), script_(std::move(script)), action_(std::move(action)), owner_(owner) {}

Admin_Request::~Admin_Request() = default;

// The three fields are set together under the lock that Complete copies them under. A null
// context1 keeps the callback from ever being called, so a callback that needs no context must
// still be given a non-null one.
void Admin_Request::SetCallback(Admin_Callback callback, void* context1, void* context2) {
    std::lock_guard lock(lock_);
    callback_ = callback;
    context1_ = context1;
    context2_ = context2;
}

// Publishes the result, then calls the callback from local copies, so that neither the lock nor
// the request's fields are needed once the callback runs. The return value decides who owns doc:
// non-zero means the callback kept it.
int Admin_Request::Complete(int32_t status, int32_t kind, int32_t detail, NvrDocument* doc) {
    Admin_Callback callback = nullptr;
    void* context1 = nullptr;
    void* context2 = nullptr;
    {
        std::lock_guard lock(lock_);
        status_.store(status);
        callback = callback_;
        context1 = context1_;
        context2 = context2_;
    }
    // The callback may hand the request back to its owner, who frees it at
    // once: nothing here touches the request after the callback has started.
    Admin_Connect* const owner = owner_;
    // Set after the status and after the lock is released, so a thread that sees IsDone() reads
    // the final status. This is the last access to the request here.
    done_.store(true);
    if (callback == nullptr || context1 == nullptr) return 0;
    return callback(owner, context1, context2, kind, detail, doc);
}

// ---- Admin_Connect ------------------------------------------------------------------

Admin_Connect::Admin_Connect(StorageServer* server, std::u16string host, uint16_t port, const Admin_Options& options)
    : record_(new Admin_ServerRecord(server)), host_(std::move(host)), port_(port), options_(options) {
    platform::http::SessionOptions so;
    so.agent = "OperatorConsole";
    so.timeouts.connect = options_.connect;
    so.timeouts.send = options_.receive;
    so.timeouts.receive = options_.receive;
    session_ = std::make_unique<platform::http::Session>(so);
    // The thread starts running at once and uses session_, so the session must be made first.
    worker_ = platform::thread::named_thread("admin-worker", [this] { ac_Worker(); });
    // The event is auto-reset: this set either releases a worker already waiting or stays pending,
    // making its first wait return at once.
    wake_.set();
}

// The order matters: running_ is cleared before the wake so that the woken worker sees it and
// leaves its loop, and the record is released only after the join because the worker reads the
// login from it. The record itself lives on while others hold references.
Admin_Connect::~Admin_Connect() {
    record_->SetClosing();
    running_.store(false);
    ac_StopAll();
    wake_.set();
    if (worker_.joinable()) worker_.join();
    record_->Release();
}

bool Admin_Connect::ac_Queue(Admin_Request* request) {
    {
        std::lock_guard lock(queue_lock_);
        // With 100 waiting, one more is accepted and makes 101; with 101 waiting the request is
        // refused and stays with the caller.
        if (queue_.size() > kMaxWaiting) return false;
        // Counted before the push, since the worker may take, complete and lose the request as
        // soon as the queue lock is free. ac_cmdExecute uses the count to limit repeats after a
        // 503.
        request->queue_count_.fetch_add(1);
        queue_.push_back(request);
    }
    wake_.set();
    return true;
}

Admin_Request* Admin_Connect::TakeHead() {
    std::lock_guard lock(queue_lock_);
    if (queue_.empty()) return nullptr;
    Admin_Request* r = queue_.front();
    queue_.pop_front();
    return r;
}

// Takes one request at a time and completes it with the queue lock released, so a callback may
// itself use the queue. Callbacks run on the calling thread: the worker from ac_Worker, otherwise
// whoever called ac_StopAll.
void Admin_Connect::CompleteQueued(int32_t kind) {
    // Last first, as a stop takes them out.
    for (;;) {
        Admin_Request* r = nullptr;
        {
            std::lock_guard lock(queue_lock_);
            if (queue_.empty()) return;
            r = queue_.back();
            queue_.pop_back();
        }
        (void)r->Complete(0, kind, 0, nullptr);
    }
}

void Admin_Connect::ac_StopAll() {
    // Set before http_lock_ is taken. ac_cmdExecute tests the flag under that lock before it opens
    // a request, so either it sees the stop and opens nothing, or in_flight_ is already set and is
    // aborted below. The flag is not cleared again, so a stopped connection does not resume.
    stopping_.store(true);
    CompleteQueued(ADMIN_NOT_SENT);
    std::lock_guard lock(http_lock_);
    if (in_flight_ != nullptr) in_flight_->abort();
}

bool Admin_Connect::ac_Connect() {
    std::u16string host = host_;
    uint16_t port = port_;
    if (IsLoopbackHostName(host)) {
        Admin_Mgr* mgr = Admin_Mgr::am_GetInstance();
        const std::u16string master_host = mgr->am_GetMasterHost();
        if (!master_host.empty()) {
            host = master_host;
            const std::u16string master_port = mgr->am_GetMasterPort();
            // An empty master port keeps the server's own: a loopback server on port 81 with
            // master host "nvr1" and no master port is reached at nvr1:81.
            if (!master_port.empty()) port = VSP_PortNumber(master_port);
        }
    }
    const std::string target = VSP_ResolveHost(host);
    // The look-up above runs without http_lock_, so a slow one does not hold up ac_StopAll. An
    // unresolved name or port 0 counts as not connected.
    if (target.empty() || port == 0) return false;
    std::lock_guard lock(http_lock_);
    http_ = session_->connect(target, port);
    return http_ != nullptr;
}

// Each round makes sure of a connection, then either drains the queue or, if it was empty, sends
// the pages' polls. The destructor and ac_StopAll end the loop through running_ and stopping_.
void Admin_Connect::ac_Worker() {
    while (running_.load()) {
        // An unconnected worker skips this wait because it has already waited at the end of the
        // previous round.
        if (state_ != 0) (void)wake_.wait(options_.poll);
        if (!running_.load()) break;
        // state_ stays 2 once set, so a master address changed later no longer affects this
        // connection.
        if (state_ == 0 && ac_Connect()) state_ = 2;
        if (state_ == 2) {
            Admin_Request* request = TakeHead();
            if (request == nullptr) {
                // An idle queue: every registered page's poll, sent once.
                Admin_Mgr* mgr = Admin_Mgr::am_GetInstance();
                Admin_Mgr::PageRegistration page;
                // The registration is copied out on each step, so the manager's lock is not held
                // during the send and pages may be registered meanwhile.
                for (size_t i = 0; !stopping_.load() && mgr->am_GetPageRegistration(i, page); ++i) {
                    // The poll lives on the stack for one pass, so its callback must not keep it.
                    // It was never queued, so its queue count is 0 and a 503 completes it as
                    // failed instead of repeating it.
                    Admin_Request poll(page.script, page.action, this);
                    poll.SetCallback(page.callback, page.page, nullptr);
                    bool completed = false;
                    (void)ac_cmdExecute(&poll, completed);
                }
            }
            while (request != nullptr) {
                bool completed = false;
                const int32_t status = ac_cmdExecute(request, completed);
                // No answer, an unreadable one or a server error ends the round; requests still
                // queued wait for the next wake or poll interval. Statuses such as 404 let the
                // drain go on.
                if (status == 0 || status >= 500) {
                    // Only while completed is false may the request still be touched; otherwise
                    // its owner may have freed it.
                    if (status == 503 && !completed) {
                        // Busy: again at the tail after a pause, unless stopping meanwhile.
                        (void)wake_.wait(options_.retry);
                        if (stopping_.load() || !running_.load())
                            (void)request->Complete(0, ADMIN_NOT_SENT, 0, nullptr);
                        else if (!ac_Queue(request))
                            (void)request->Complete(503, ADMIN_FAILED, 503, nullptr);
                    }
                    // A request queued again has also set the wake event, so the next round starts
                    // without waiting out the poll interval.
                    break;
                }
                request = TakeHead();
            }
        }
        if (state_ == 0) {
            // Not connected: nothing waits for a connection that may never come.
            // The next try follows a wake or the poll interval, never at once.
            CompleteQueued(ADMIN_NOT_SENT);
            if (!stopping_.load()) (void)wake_.wait(options_.poll);
        }
        if (stopping_.load()) running_.store(false);
    }
    // Catches requests queued after the last round, so that their owners still hear of them.
    CompleteQueued(ADMIN_NOT_SENT);
    std::lock_guard lock(http_lock_);
    http_.reset();
}

// Opens the request, writes the body, sends it, reads the answer and completes the request exactly
// once, unless a 503 leaves it to the worker. If opening or writing fails, status stays 0 and the
// request completes as failed with detail 0.
int32_t Admin_Connect::ac_cmdExecute(Admin_Request* request, bool& completed) {
    last_status_.store(0);
    last_result_.store(0);
    const NvrDocument* out_doc = request->GetDocument();
    // Script and action go in unescaped, so callers must supply them ready for a URL.
    const std::string url = "/pelorin-nvr/" + request->GetScript() + "?action=" + request->GetAction();

    std::unique_ptr<platform::http::Request> http;
    {
        std::lock_guard lock(http_lock_);
        if (!stopping_.load() && http_ != nullptr) {
            http = http_->open_request(out_doc != nullptr ? "POST" : "GET", url);
            in_flight_ = http.get();
        }
    }
    int32_t status = 0;
    bool body_ok = true;
    std::string body;
    if (http != nullptr && out_doc != nullptr) {
        NvrMemoryBuffer buffer;
        const int64_t n = Admin_WriteDocument(out_doc, action_code(request->GetAction()), nvrxml_write_to_memory,
                                              &buffer, 0);
        // A negative count means the document could not be written; nothing is sent then, but the
        // buffer is still freed below.
        body_ok = n >= 0;
        if (body_ok && buffer.data != nullptr) body.assign(buffer.data, buffer.used);
        nvrxml_memory_free(&buffer);
    }
    if (http != nullptr && body_ok) {
        std::u16string user, password;
        record_->GetLogin(user, password);
        // A server of another version answers 505: three more sends at once.
        for (int send = 0; send < 4 && (send == 0 || status == kNvrStatusWrongServerVersion); ++send) {
            // http_lock_ must not be held here, as the helper is given it to lock for itself.
            if (!SendStorageServerRequest(*http, body.data(), body.size(), user, password, status, &http_lock_)) {
                log_warn("Admin_Connect::ac_cmdExecute - %s not sent: %s\n", url.c_str(),
                         http->error().describe().c_str());
                status = 0;
                break;
            }
        }
    }
    last_status_.store(status);

    NvrDocumentPtr answer;
    bool parse_failed = false;
    if (status == 200) {
        answer = stopping_.load() ? nullptr : parse_answer(*http, kMaxAnswerBytes);
        parse_failed = answer == nullptr;
        // In a status document the action field carries the engine's result code. Other document
        // types leave last_result_ at 0 and so count as done.
        if (answer && answer->type == NVR_DOC_STATUS) last_result_.store(answer->action);
    }
    if (http != nullptr) {
        std::lock_guard lock(http_lock_);
        // Cleared under the lock before http is destroyed, so ac_StopAll cannot abort a request
        // that no longer exists.
        in_flight_ = nullptr;
        http->close();
    }

    const uint32_t result = last_result_.load();
    // Read before any Complete below, after which the request may be gone.
    const int32_t queue_count = request->GetQueueCount();
    completed = true;
    if (!running_.load() || stopping_.load()) {
        (void)request->Complete(status, ADMIN_NOT_SENT, status, nullptr);
    } else if (status == 200 && parse_failed) {
        (void)request->Complete(200, ADMIN_FAILED, 0, nullptr);
    } else if (status == 200 && result != 0) {
        (void)request->Complete(200, ADMIN_REFUSED, int32_t(result), nullptr);
    } else if (status == 200) {
        // A non-zero result means the callback kept the document, so it is released here;
        // otherwise answer frees it on return.
        if (request->Complete(200, ADMIN_DONE, 0, answer.get()) != 0) (void)answer.release();
    } else if (status == 503 && queue_count >= 1 && queue_count <= 3) {
        // A first 503 comes with count 1 and the request is queued again with count 2, then 3,
        // then 4; a 503 at count 4 completes it as failed, after four tries.
        completed = false;  // queued again by the worker; completed later
    } else {
        (void)request->Complete(status, ADMIN_FAILED, status, nullptr);
    }
    // An unparsable 200 is reported as 0, so the worker ends its round as it does when nothing was
    // sent.
    return parse_failed ? 0 : status;
}

// ---- Admin_Mgr ----------------------------------------------------------------------

Admin_Mgr* Admin_Mgr::am_GetInstance() {
    static Admin_Mgr mgr;
    return &mgr;
}

// The workers must be joined while mutex_ and pages_ still exist. connections_ is declared first
// and would be destroyed last, after both, so it is emptied here explicitly.
Admin_Mgr::~Admin_Mgr() { am_ReleaseAll(); }

void Admin_Mgr::am_SetMasterHost(std::u16string_view host) {
    std::lock_guard lock(mutex_);
    master_host_.assign(host);
}

void Admin_Mgr::am_SetMasterPort(std::u16string_view port) {
    std::lock_guard lock(mutex_);
    master_port_.assign(port);
}

std::u16string Admin_Mgr::am_GetMasterHost() const {
    std::lock_guard lock(mutex_);
    return master_host_;
}

std::u16string Admin_Mgr::am_GetMasterPort() const {
    std::lock_guard lock(mutex_);
    return master_port_;
}

Admin_Connect* Admin_Mgr::am_GetConnection(StorageServer* server) {
    if (server == nullptr) return nullptr;
    // Servers with the same host and port share one connection. Its record keeps the first
    // server's pointer, while the login is that of the latest caller.
    const std::u16string key = server->GetHost() + u":" + server->GetPort();
    Entry& entry = connections_[key];
    if (!entry.connection)
        entry.connection =
            std::make_unique<Admin_Connect>(server, server->GetHost(), VSP_PortNumber(server->GetPort()), am_GetOptions());
    // Every call adds a reference, even for the same server, and needs its own am_Release.
    ++entry.references;
    entry.connection->GetServerRecord()->SetLogin(server->GetUser(), server->GetPassword());
    return entry.connection.get();
}

void Admin_Mgr::am_Release(Admin_Connect* connection, bool force) {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->second.connection.get() != connection) continue;
        // Erasing destroys the connection, which blocks until its worker has ended. The iterator
        // is invalid afterwards, hence the return. A connection not in the map is ignored.
        if (--it->second.references <= 0 || force) connections_.erase(it);
        return;
    }
}

// Ignores the reference counts and waits for each worker in turn; pointers from am_GetConnection
// are invalid afterwards.
void Admin_Mgr::am_ReleaseAll() { connections_.clear(); }

void Admin_Mgr::am_ConnectAll(ConfigSystem* config) {
    if (config == nullptr) return;
    for (StorageServer* server : config->GetStorageServers()) {
        // Takes a reference per server on each call, so repeated calls add up until am_ReleaseAll
        // or matching releases.
        if (Admin_Connect* c = am_GetConnection(server)) c->ac_Wake();
    }
}

void Admin_Mgr::am_WakeAll() {
    for (auto& [key, entry] : connections_) entry.connection->ac_Wake();
}

void Admin_Mgr::am_RegisterPage(void* page, std::string script, std::string action, Admin_Callback callback) {
    std::lock_guard lock(mutex_);
    // Duplicates are kept and polled separately. The page becomes the callback's first context, so
    // a null page is polled without its callback being called.
    pages_.push_back({page, std::move(script), std::move(action), callback});
}

bool Admin_Mgr::am_GetPageRegistration(size_t index, PageRegistration& out) const {
    std::lock_guard lock(mutex_);
    // False past the end is what stops the worker's walk; clearing the list during a walk ends it
    // at the next step.
    if (index >= pages_.size()) return false;
    out = pages_[index];
    return true;
}

void Admin_Mgr::am_ClearPageRegistrations() {
    std::lock_guard lock(mutex_);
    // A worker may already have copied a registration, so its callback can still come after this
    // returns and the page must remain valid until then.
    pages_.clear();
}

void Admin_Mgr::am_SetOptions(const Admin_Options& options) {
    std::lock_guard lock(mutex_);
    options_ = options;
}

Admin_Options Admin_Mgr::am_GetOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}
