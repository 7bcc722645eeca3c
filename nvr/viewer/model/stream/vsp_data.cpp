// The data connection reader (see vsp_data.h).
#include "nvr/viewer/model/stream/vsp_data.h"

#include <string>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_server_request.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"

namespace {

// How long the reader waits before it asks again after a refusal; the wait is on stop_, so the
// destructor cuts it short.
constexpr std::chrono::milliseconds kRestartPause{500};

// Gives the common ways a read ends a line of their own; other errors are logged with their number
// and a text cut to 200 bytes, which bounds the log line.
void log_read_error(const platform::http::HttpError& e) {
    switch (e.code) {
        case platform::http::kHttpErrorOperationCancelled:
            log_warn("VSP_Data::vd_receiveBlob - ERROR_INTERNET_OPERATION_CANCELLED\n");
            break;
        case platform::http::kHttpErrorTimeout:
            log_warn("VSP_Data::vd_receiveBlob - ERROR_INTERNET_TIMEOUT\n");
            break;
        case platform::http::kHttpErrorConnectionAborted:
            log_warn("VSP_Data::vd_receiveBlob - ERROR_INTERNET_CONNECTION_ABORTED\n");
            break;
        case platform::http::kHttpErrorConnectionReset:
            log_warn("VSP_Data::vd_receiveBlob - ERROR_INTERNET_CONNECTION_RESET\n");
            break;
        default: {
            std::string text = e.describe();
            if (text.size() > 200) text.resize(200);
            log_warn("VSP_Data::vd_receiveBlob - CInternetException (error = %u) %s\n", e.code, text.c_str());
        }
    }
}

}  // namespace

// The thread starts in the body, when all members are initialised, because it uses them at once.
// The owner's two connection ids must be set by then, since vd_dataStart puts them in the URL.
VSP_Data::VSP_Data(VSP_Connect& owner) : owner_(owner) {
    log_detail("VSP_Data::VSP_Data()\n");
    thread_ = platform::thread::named_thread("vsp-data", [this] { vd_dataThread(); });
}

VSP_Data::~VSP_Data() {
    log_detail("VSP_Data::~VSP_Data() - begin, shutting down threads\n");
    // The stop first: a request the thread opens from now on is not sent,
    // and one it opened already is aborted here.
    stop_.set();
    {
        // Under the lock the thread cannot drop request_ while it is being aborted.
        std::lock_guard lock(mutex_);
        if (request_) {
            log_detail("VSP_Data::~VSP_Data() - vd_httpFile->Abort()\n");
            request_->abort();
        }
    }
    // Joined without mutex_, which the thread needs in vd_dataStop on its way out; holding it here
    // would deadlock.
    if (thread_.joinable()) thread_.join();
    log_detail("VSP_Data::~VSP_Data() - end\n");
}

// Also returns after a failed start, because started_ is set whatever vd_dataStart answered;
// HasEnded then tells whether the reader has given up.
bool VSP_Data::WaitUntilStarted() {
    return started_.wait();
}

// ended_ is created set, so alone it would report an end before the thread has run. The thread
// resets it before setting started_, so both are set only once the reader has finished.
bool VSP_Data::HasEnded() const {
    return started_.is_set() && ended_.is_set();
}

void VSP_Data::vd_dataStop() {
    log_detail("VSP_Data::vd_dataStop()\n");
    std::lock_guard lock(mutex_);
    if (request_) request_->close();
    request_.reset();
    http_.reset();
}

bool VSP_Data::vd_dataStart() {
    log_detail("VSP_Data::vd_dataStart()\n");
    const std::string host = VSP_ResolveHost(owner_.Host());
    const uint16_t port = VSP_PortNumber(owner_.Port());
    // The two ids cross over: connection_id carries the data connection's id and command_id the
    // command connection's. The casts print them unsigned, so an id of -1 would appear as
    // 4294967295.
    const std::string url = std::string(VSP_SCRIPT_FOLDER) + "control.fcgi?command=data&connection_id=" +
                            std::to_string(uint32_t(owner_.DataConnectionId())) +
                            "&command_id=" + std::to_string(uint32_t(owner_.ConnectionId()));
    platform::http::Request* request = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock the destructor takes after setting stop_: either the stop is seen
        // here and no request is made, or the request is already in request_ when the destructor
        // comes to abort it. Port 0 means the port text was not usable.
        if (stop_.is_set() || port == 0) return false;
        http_ = owner_.Session().connect(host, port);
        request_ = http_->open_request("GET", url);
        // The plain pointer is used after the lock is released, because sending can block and the
        // destructor needs the lock to abort. It stays valid as long as only this thread drops
        // request_.
        request = request_.get();
    }
    log_detail("VSP_Data::vd_dataStart() - Sending request %s\n", url.c_str());
    int32_t status = 0;
    // Only this thread closes the request; the destructor merely aborts it.
    if (!SendStorageServerRequest(*request, nullptr, 0, owner_.User(), owner_.Password(), status, &mutex_)) {
        std::string text = request->error().describe();
        if (text.size() > 200) text.resize(200);
        log_warn("VSP_Connect::vc_cmdExecute() - CInternetException (error = %u) %s\n", request->error().code,
                 text.c_str());
        return false;
    }
    log_detail("VSP_Data::vd_dataStart() - Response status code = %u\n", unsigned(status));
    return status == 200;
}

// Blocks in the read without holding mutex_, so an abort can get through. A true result with got
// at 0 is the end of the stream, which the packet reader judges.
bool VSP_Data::read_some(uint8_t* buffer, size_t size, size_t& got) {
    platform::http::Request* request = nullptr;
    {
        std::lock_guard lock(mutex_);
        request = request_.get();
    }
    if (request == nullptr) return false;
    if (!request->read(buffer, size, got)) {
        log_read_error(request->error());
        return false;
    }
    return true;
}

int VSP_Data::vd_receiveBlob() {
    return reader_.Receive([this](uint8_t* b, size_t n, size_t& got) { return read_some(b, n, got); });
}

void VSP_Data::vd_dataThread() {
    log_detail("VSP_Data::vd_dataThread()- begin\n");
    reader_.Restart();
    bool running = vd_dataStart();
    log_trace("VSP_Data::vd_dataThread()- data connection is nearly started\n");
    // Reset before started_ is set; the other order would let HasEnded see the initial set state
    // and report a running reader as ended.
    ended_.reset();
    started_.set();
    if (running) log_trace("VSP_Data::vd_dataThread()- data connection is started\n");
    int restarts = 0;
    while (running && !stop_.is_set()) {
        // An incomplete result matches no branch below: the loop comes round, checks stop_ again
        // and continues the same packet from the bytes already held.
        const int result = vd_receiveBlob();
        if (result == VSP_RECEIVE_COMPLETE) {
            if (VSP_DispatchPacket(reader_.Head(), reader_.Body(), owner_)) break;
            reader_.Restart();
        } else if (result == VSP_RECEIVE_BROKEN) {
            break;
        } else if (result == VSP_RECEIVE_REFUSED) {
            // The client version was refused: asked again a few times, then
            // the refusal ends the reader (it is no packet stream).
            if (restarts >= VSP_DATA_MAX_RESTARTS) {
                log_warn("VSP_Data::vd_dataThread()- data connection refused again after %d restarts\n",
                         restarts);
                break;
            }
            ++restarts;
            vd_dataStop();
            if (stop_.wait(kRestartPause)) break;
            reader_.Restart();
            running = vd_dataStart();
            log_trace("VSP_Data::vd_dataThread()- data connection is nearly started\n");
            if (running) log_trace("VSP_Data::vd_dataThread()- data connection is started\n");
        }
    }
    vd_dataStop();
    // Set before the owner is woken, so that the command thread finds HasEnded true in the round
    // this wake-up starts.
    ended_.set();
    log_detail("VSP_Data::vd_dataThread()- end\n");
    owner_.WakeUp();
}
