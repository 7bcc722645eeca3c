// The command connection and its command thread (see vsp_connect.h).
#include "nvr/viewer/model/stream/vsp_connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_server_request.h"
#include "nvr/viewer/model/stream/vsp_data.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"

namespace {

using platform::text::utf16_to_utf8;
using platform::thread::Event;

// Rounds wait this long for a command when the queue is empty: an idle
// connection sends a keepalive, an unreachable one retries, this often.
constexpr std::chrono::milliseconds kIdleWait{5000};
// Used before resending to a busy server and between version retries. Both wait on stop_, so that
// the destructor can cut the pause short.
constexpr std::chrono::milliseconds kRetryPause{500};
// A reply body is a few short lines; more than this is not read.
constexpr size_t kReplyLimit = 64 * 1024;
// More sends of a command answered 505 (a server of another version).
constexpr int kVersionRetries = 3;
constexpr char kVersionRefusal[] = "413 Invalid client version";

bool is_loopback_name(std::u16string_view host) {
    return host == u"localhost" || host == u"127.0.0.1" || host == u"localhost.localdomain";
}

// The error text for log lines, at most 200 characters.
std::string error_text(const platform::http::HttpError& e) {
    std::string s = e.describe();
    if (s.size() > 200) s.resize(200);
    return s;
}

}  // namespace

std::string VSP_ResolveHost(std::u16string_view host) {
    const std::string name = utf16_to_utf8(host);
    if (strcasecmp(name.c_str(), "localhost") == 0) return "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return name;
    char text[INET_ADDRSTRLEN] = {};
    // The first address found is used. It lies inside the list, so its text is made before
    // freeaddrinfo. When the lookup or the conversion fails, the caller gets the name unchanged.
    const auto* sa = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return ok ? std::string(text) : name;
}

uint16_t VSP_PortNumber(std::u16string_view port) {
    uint32_t v = 0;
    // Five digits at most keep v at 99999 or less. "08080" gives 8080, while "70000", "0" and "
    // 80" give 0, which vc_cmdConnect refuses.
    if (port.empty() || port.size() > 5) return 0;
    for (const char16_t c : port) {
        if (c < u'0' || c > u'9') return 0;
        v = v * 10 + uint32_t(c - u'0');
    }
    return v >= 1 && v <= 65535 ? uint16_t(v) : 0;
}

VSP_Connect::VSP_Connect(VSP_Mgr& manager, std::u16string_view host, std::u16string_view port,
                         std::u16string_view user, std::u16string_view password, void* notify_context,
                         VSP_NotifyCallback notify, const VSP_ConnectOptions& options)
    : manager_(manager),
      host_(host),
      port_(port),
      user_(user),
      password_(password),
      options_(options),
      client_lock_(std::make_shared<std::recursive_mutex>()),
      notify_context_(notify_context),
      notify_(notify) {
    log_detail("VSP_Connect::VSP_Connect() - ip = %s\n", utf16_to_utf8(host_).c_str());
    // A storage server the model knows under a loopback name is the master
    // storage server, reached where the viewer logged in.
    const std::u16string master_host = manager_.vm_GetMasterHost();
    if (is_loopback_name(host_) && !master_host.empty()) {
        host_ = master_host;
        port_ = manager_.vm_GetMasterPort();
    }
    platform::http::SessionOptions session;
    session.agent = "OperatorConsole";
    session.timeouts.connect = options_.connect;
    session.timeouts.send = options_.receive;
    session.timeouts.receive = options_.receive;
    // The session must exist before the thread starts, because vc_cmdConnect uses it there.
    session_ = std::make_unique<platform::http::Session>(session);
    thread_ = platform::thread::named_thread("vsp-command", [this] { vc_cmdThread(); });
    wake_.set();  // the first round at once
}

VSP_Connect::~VSP_Connect() {
    log_detail("VSP_Connect::~VSP_Connect() - begin, shutting down threads\n");
    // The order matters. running_ is cleared before request_mutex_ is taken, so send_once either
    // has its request in place to be aborted here, or sees the flag and opens none except for the
    // shutdown. stop_ ends a retry pause and wake_ the idle wait. The session goes only after the
    // join, since the thread still sends its shutdown command.
    running_ = false;
    stop_.set();
    {
        std::lock_guard lock(request_mutex_);
        if (request_) request_->abort();
    }
    wake_.set();
    if (thread_.joinable()) thread_.join();
    session_.reset();
    log_detail("VSP_Connect::~VSP_Connect() - end\n");
}

void VSP_Connect::SetNotifyCallback(void* context, VSP_NotifyCallback callback) {
    // Callbacks run with this lock held, so once the change is made no other thread is still
    // inside the old callback. The lock is recursive, which lets a callback call these methods
    // itself.
    std::lock_guard lock(*client_lock_);
    notify_context_ = context;
    notify_ = callback;
}

void VSP_Connect::ClearNotifyCallback(void* context) {
    std::lock_guard lock(*client_lock_);
    // A holder whose registration has since been replaced must not remove the newer one.
    if (notify_context_ != context) return;
    notify_context_ = nullptr;
    notify_ = nullptr;
}

bool VSP_Connect::Queue(const VSP_Command& command) {
    {
        std::lock_guard lock(queue_mutex_);
        // The thread sets thread_ended_ under this same mutex and empties the queue afterwards, so
        // a command is either queued in time to be completed there or caught here; none is left
        // waiting.
        if (!thread_ended_) {
            queue_.push_back(command);
            wake_.set();
            return true;
        }
    }
    VSP_Command(command).Complete(0);  // nobody will send it
    return true;
}

bool VSP_Connect::QueueAtHead(const VSP_Command& command) {
    {
        std::lock_guard lock(queue_mutex_);
        if (!thread_ended_) {
            queue_.push_front(command);
            wake_.set();
            return true;
        }
    }
    VSP_Command(command).Complete(0);
    return true;
}

bool VSP_Connect::TakeHead(VSP_Command& out) {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) return false;
    // The assignment brings the sequence number and the completion event along, so Complete on
    // `out` reaches the original waiter.
    out = queue_.front();
    queue_.pop_front();
    return true;
}

// The queue holds copies, so the sequence number identifies the command. False means that it is no
// longer queued: the command thread has taken it, or it was already completed.
bool VSP_Connect::withdraw(uint64_t sequence) {
    std::optional<VSP_Command> taken;
    {
        std::lock_guard lock(queue_mutex_);
        const auto it = std::find_if(queue_.begin(), queue_.end(),
                                     [&](const VSP_Command& c) { return c.Sequence() == sequence; });
        if (it == queue_.end()) return false;
        taken = *it;
        queue_.erase(it);
    }
    taken->Complete(0);
    return true;
}

void VSP_Connect::complete_queued(int32_t status) {
    std::deque<VSP_Command> taken;
    {
        std::lock_guard lock(queue_mutex_);
        // Swapping lets Complete run without queue_mutex_, so a woken waiter can queue again; what
        // it queues is not among the commands failed here.
        taken.swap(queue_);
    }
    for (VSP_Command& c : taken) c.Complete(status);
}

// True means completed, whatever the status: a command dropped with 0 because the server is
// unreachable counts too. Must not be called on the command thread, for instance from a notify
// callback: the thread would wait for itself until the bound has passed.
bool VSP_Connect::vc_Execute(const VSP_Command& command) {
    log_detail("VSP_Connect::vc_Execute()  cmd - %s\n", command.Url().c_str());
    auto done = std::make_shared<Event>(Event::Reset::kAuto);
    VSP_Command copy(command);
    copy.SetCompletion(done);
    {
        std::lock_guard lock(queue_mutex_);
        if (thread_ended_) return false;  // nobody would send it
        queue_.push_back(copy);
        wake_.set();
    }
    const auto bound = options_.receive + std::chrono::seconds(5);
    if (done->wait(bound)) return true;
    // Still queued: taken back and dropped. Being sent: it completes on its
    // own later (the event is shared, nothing dangles).
    withdraw(copy.Sequence());
    log_warn("VSP_Connect::vc_Execute() - %s not executed within %lld ms\n", command.Name().c_str(),
             static_cast<long long>(bound.count()));
    return false;
}

void VSP_Connect::RegisterStream(const void* stream) {
    std::lock_guard lock(*client_lock_);
    // Registering a stream twice keeps its entry, and with it a stream_id already received.
    streams_.try_emplace(stream);
}

void VSP_Connect::UnregisterStream(const void* stream) {
    std::lock_guard lock(*client_lock_);
    streams_.erase(stream);
}

// A client_id that is positive and free is kept. Zero, a negative or a taken one is replaced, and
// the caller reads the new id from the reference, so an existing client is not overwritten.
void VSP_Connect::SetVideoClient(int32_t& client_id, void* context, VSP_FrameCallback callback) {
    std::lock_guard lock(*client_lock_);
    if (callback == nullptr) {
        video_clients_.erase(client_id);
        return;
    }
    while (client_id <= 0 || video_clients_.count(client_id) != 0) client_id = manager_.NextClientId();
    video_clients_[client_id] = {context, callback};
}

void VSP_Connect::SetEventClient(int32_t client_id, void* context, VSP_EventCallback callback) {
    // try_emplace leaves an existing entry alone: another callback for the same id takes effect
    // only after a null callback has removed the first.
    std::lock_guard lock(*client_lock_);
    if (callback == nullptr)
        event_clients_.erase(client_id);
    else
        event_clients_.try_emplace(client_id, EventClient{context, callback});
}

void VSP_Connect::DeliverVideo(uint32_t client_id, const VSP_TimeStamp& time, uint32_t info,
                               const uint8_t* data, uint32_t size) {
    // Held through the callback, so once SetVideoClient has removed a client on another thread, no
    // call to it is still running. Data for an unknown id is dropped.
    std::lock_guard lock(*client_lock_);
    const auto it = video_clients_.find(int32_t(client_id));
    if (it == video_clients_.end()) return;
    const VideoClient client = it->second;  // the callback may remove its own entry
    (void)client.callback(client.context, time, info, data, size);
}

void VSP_Connect::DeliverEventText(uint32_t client_id, const uint8_t* data, uint32_t size) {
    std::lock_guard lock(*client_lock_);
    const auto it = event_clients_.find(int32_t(client_id));
    if (it == event_clients_.end()) return;
    const EventClient client = it->second;
    (void)client.callback(client.context, data, size);
}

void VSP_Connect::TellVideoClients(int32_t state) {
    std::lock_guard lock(*client_lock_);
    // With null data the size argument carries this code instead of a length. Any state other than
    // VSP_STATE_SET_UP is reported as lost.
    const uint32_t code = state == VSP_STATE_SET_UP ? VSP_FRAME_CONNECTION_SET_UP : VSP_FRAME_CONNECTION_LOST;
    // Callbacks may start and stop streams meanwhile: each id is looked up anew.
    std::vector<int32_t> ids;
    for (const auto& [id, client] : video_clients_) ids.push_back(id);
    for (const int32_t id : ids) {
        const auto it = video_clients_.find(id);
        if (it == video_clients_.end()) continue;
        const VideoClient client = it->second;
        (void)client.callback(client.context, VSP_TimeStamp{}, 0, nullptr, code);
    }
}

void VSP_Connect::notify(int32_t code) {
    std::lock_guard lock(*client_lock_);
    if (notify_ != nullptr) notify_(notify_context_, code);
}

// ---- command thread --------------------------------------------------------------

void VSP_Connect::vc_cmdThread() {
    log_detail("VSP_Connect::vc_cmdThread()- begin\n");
    // One round climbs as far as it can, from not connected through connected to set up, and then
    // sends one command. running_ is tested again after the wait, the connect and the setup, since
    // each of them can take long.
    while (running_) {
        bool empty;
        {
            std::lock_guard lock(queue_mutex_);
            empty = queue_.empty();
        }
        if (empty) (void)wake_.wait(kIdleWait);
        if (!running_) break;
        // Compared at the end of the round, so video clients hear only of net changes. A round
        // that connects but fails in setup ends where it began and tells them nothing, though the
        // notify callback still gets VSP_NOTIFY_DOWN.
        const int32_t remembered = state_;

        if (state_ == VSP_STATE_NOT_CONNECTED) {
            if (vc_cmdConnect())
                state_ = VSP_STATE_CONNECTED;
            else
                log_warn("VSP_Connect::vc_cmdThread()- vc_cmdConnect failed\n");
        }
        if (!running_) break;

        if (state_ == VSP_STATE_CONNECTED) {
            const int32_t result = vc_cmdSetup();
            if (result == 200) {
                state_ = VSP_STATE_SET_UP;
                notify(VSP_NOTIFY_SET_UP);
            } else if (result == 413) {
                // The server refuses this client for good.
                break;
            } else {
                state_ = VSP_STATE_NOT_CONNECTED;
            }
        }
        if (!running_) break;

        // Tested before a command is taken, so a queued one is not sent once the data side has
        // ended; further down it is completed with 0.
        if (state_ == VSP_STATE_SET_UP && data_ && data_->HasEnded()) {
            vc_cmdDisconnect();
            state_ = VSP_STATE_NOT_CONNECTED;
            log_warn("VSP_Connect::vc_cmdThread()- data thread is not running\n");
        }

        if (state_ == VSP_STATE_SET_UP) {
            VSP_Command command;
            const bool queued = TakeHead(command);
            if (!queued) command = VSP_Command("keepalive");
            const int32_t status = vcmd_cmdExecute(command, queued);
            // 503 keeps the connection. 0 and the other codes from 500 up, the version refusal
            // included, drop it, and the next round connects anew. A status such as 404 concerns
            // only the command, and the connection stays.
            if (status == 503) {
                // The server is busy: the same command first, after a pause.
                if (queued) (void)QueueAtHead(command);
                (void)stop_.wait(kRetryPause);
            } else if (status == 0 || status >= 500) {
                vc_cmdDisconnect();
                state_ = VSP_STATE_NOT_CONNECTED;
            }
        }

        if (state_ == VSP_STATE_NOT_CONNECTED) {
            // Queued commands are failed rather than kept through an outage, so their waiters need
            // not sit out the whole bound.
            complete_queued(0);
            notify(VSP_NOTIFY_DOWN);
        }
        if (state_ != remembered) {
            log_warn("VSP_Connect::vc_cmdThread()- the comms state has changed vc_commsState = %u\n",
                     unsigned(state_.load()));
            TellVideoClients(state_);
        }
    }
    {
        std::lock_guard lock(queue_mutex_);
        thread_ended_ = true;
    }
    complete_queued(0);
    if (http_) vc_cmdDisconnect();
    log_detail("VSP_Connect::vc_cmdThread()- end\n");
}

bool VSP_Connect::vc_cmdConnect() {
    const uint16_t port = VSP_PortNumber(port_);
    if (port == 0) {
        log_warn("VSP_Connect::vc_cmdConnect() - invalid port %s\n", utf16_to_utf8(port_).c_str());
        return false;
    }
    // The name is resolved on each attempt, so a retry picks up a changed address.
    http_ = session_->connect(VSP_ResolveHost(host_), port);
    return http_ != nullptr;
}

int32_t VSP_Connect::vc_cmdSetup() {
    VSP_Command command("setup");
    const int32_t status = vcmd_cmdExecute(command, false);
    if (status == 200 && command.ReplyCode() == 200) {
        connection_id_ = command.ReplyFieldInt("Connection-id");
        data_connection_id_ = command.ReplyFieldInt("Data-connection-ids");
        data_ = std::make_unique<VSP_Data>(*this);
        if (data_->WaitUntilStarted()) {
            log_trace(
                "VSP_Connect::vc_cmdSetup() - vd_WaitUntilStarted has returned (VSP_Data is running)\n");
            return 200;
        }
        data_.reset();
    }
    http_.reset();
    // An HTTP status other than 200 becomes 0. Otherwise the server's own reply code is passed on
    // for the command thread to judge, such as 413, or -1 when the reply had none.
    return status != 200 ? 0 : command.ReplyCode();
}

void VSP_Connect::vc_cmdShutdown() {
    VSP_Command command("shutdown");
    if (vcmd_cmdExecute(command, true) != 200) log_warn("VSP_Connect::vc_cmdShutdown()- FAILED!\n");
    data_.reset();
}

void VSP_Connect::vc_cmdDisconnect() {
    // The shutdown travels over http_, so it must go out before the reset. Its failure is only
    // logged and does not stop the teardown.
    vc_cmdShutdown();
    http_.reset();
}

// Done when sending, not when queueing: a "stop" may be queued before the reply to its "video" has
// brought the stream_id. A stream without an id, or no longer registered, sends its command
// without the parameter. The issuer pointer is only a map key and a log tag here and is not
// dereferenced.
void VSP_Connect::vc_cmdFixupStreamId(VSP_Command& command) {
    std::lock_guard lock(*client_lock_);
    const auto it = streams_.find(command.Issuer());
    const auto tag = unsigned(reinterpret_cast<uintptr_t>(command.Issuer()));
    if (it == streams_.end()) {
        log_trace("VSP_Connect::vc_cmdFixupStreamId() - Could not find match to %x\n", tag);
        return;
    }
    log_trace("VSP_Connect::vc_cmdFixupStreamId() - Found (VIDEO)%x\n", tag);
    if (it->second.has_stream) command.SetParameter("stream_id", it->second.stream_id);
}

void VSP_Connect::close_request() {
    // The destructor may abort the request from another thread; the lock keeps it from using one
    // that is being destroyed.
    std::lock_guard lock(request_mutex_);
    if (request_) request_->close();
    request_.reset();
}

// `previous` comes back when nothing was sent or no answer came. It is 0 on the first try and the
// version refusal on a retry, so a failed retry does not hide the refusal.
int32_t VSP_Connect::send_once(VSP_Command& command, const std::string& url, int32_t previous) {
    platform::http::Request* request = nullptr;
    {
        std::lock_guard lock(request_mutex_);
        // Once the destructor has begun, only the shutdown still goes out.
        if (!http_ || (!running_ && command.Name() != "shutdown")) return previous;
        request_ = http_->open_request("GET", url);
        // The pointer stays valid without the lock: request_ is replaced and reset only on the
        // command thread, and the destructor merely aborts it.
        request = request_.get();
    }
    log_detail("VSP_Connect::vcmd_cmdExecute() - GET %s\n", url.c_str());
    int32_t status = 0;
    if (!SendStorageServerRequest(*request, nullptr, 0, user_, password_, status, &request_mutex_)) {
        log_warn("VSP_Connect::vc_cmdExecute() - CInternetException (error = %u) %s\n", request->error().code,
                 error_text(request->error()).c_str());
        return previous;
    }
    log_trace("VSP_Connect::vcmd_cmdExecute - Htttp status code = %u\n", unsigned(status));
    if (status != 200) return status;
    // The reply lines: bytes up to a line feed (dropped), to the end of the
    // body or the first empty line.
    std::string pending;
    std::vector<char> buffer(4096);
    size_t total = 0;
    for (;;) {
        size_t got = 0;
        if (!request->read(buffer.data(), buffer.size(), got)) {
            log_warn("VSP_Connect::vc_cmdExecute() - CInternetException (error = %u) %s\n",
                     request->error().code, error_text(request->error()).c_str());
            return status;
        }
        if (got == 0) break;
        total += got;
        // A line may be split over two reads: "Reply: 2" and then "00\n" are joined here before
        // the line is taken out.
        pending.append(buffer.data(), got);
        bool empty_line = false;
        for (size_t eol; !empty_line && (eol = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (line.empty()) {
                empty_line = true;
                break;
            }
            command.AddReplyLine(line);
            // "Reply: 413 Invalid client version" changes the returned status, while ReplyCode
            // still gives 413. Reading goes on, so later fields are stored too.
            if (line.find(kVersionRefusal) != std::string::npos) status = kNvrStatusWrongServerVersion;
        }
        if (empty_line) return status;
        // Tested after each read, so at most 65536 + 4096 = 69632 bytes are taken in. An
        // unfinished last line is then discarded.
        if (total > kReplyLimit) {
            log_warn("VSP_Connect::vcmd_cmdExecute - reply of more than %u bytes not read on\n",
                     unsigned(kReplyLimit));
            return status;
        }
    }
    // A last line without a line feed counts as well.
    if (!pending.empty()) {
        command.AddReplyLine(pending);
        if (pending.find(kVersionRefusal) != std::string::npos) status = kNvrStatusWrongServerVersion;
    }
    return status;
}

int32_t VSP_Connect::vcmd_cmdExecute(VSP_Command& command, bool with_connection_id) {
    // The parameters must be set before Url is called; the resends below reuse the same text.
    if (with_connection_id) command.SetParameter("connection_id", connection_id_.load());
    if (command.Issuer() != nullptr) vc_cmdFixupStreamId(command);
    const std::string url = command.Url();
    int32_t status = send_once(command, url, 0);
    for (int retry = 0; status == kNvrStatusWrongServerVersion && retry < kVersionRetries; ++retry) {
        close_request();
        if (stop_.wait(kRetryPause)) break;
        status = send_once(command, url, status);
    }
    close_request();
    // Complete must come before the test below, because Succeeded requires done_.
    command.Complete(status);
    if (command.Succeeded()) {
        const std::string& name = command.Name();
        if (name == "video" || name == "event" || name == "stop") {
            std::lock_guard lock(*client_lock_);
            // Looked up afresh, since the stream may have been unregistered while the command was
            // under way; its new id is then dropped. A successful "stop" clears the id, so later
            // commands of the stream carry no stream_id until it is started again.
            const auto it = streams_.find(command.Issuer());
            if (it != streams_.end()) {
                const bool started = name != "stop";
                it->second.has_stream = started;
                it->second.stream_id = started ? command.ReplyFieldInt("stream-id") : 0;
            }
        }
    }
    return status;
}
