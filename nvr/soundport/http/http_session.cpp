// HttpSession and the short-request sessions.
#include "nvr/soundport/http/http_session.h"

#include "nvr/soundport/qvaudio_error.h"

namespace soundport {

// Carries out one HTTP exchange per worker thread and leaves the outcome in fields that the
// calling side reads. Initialize builds the connection, Start or StartRequest launches the worker,
// and Run of the request classes, on that thread, records the status, then the reply or error
// code, and sets the finished state last. Wait blocks until the worker has ended but does not
// release it, so Stop has to come before the next request. stop_ and connection_ are shared by
// both threads, which is why the connection is replaced or deleted only after the join.
HttpSession::~HttpSession() {
    StopWorker();
    connection_.reset();
}

void HttpSession::Initialize() {
    StopWorker();
    connection_ = std::make_unique<HttpConnection>();
    connection_->SetBlockSize(1460);
    last_status_ = 0;
    state_ = kSessionReady;
}

void HttpSession::Close() {
    Stop();
    connection_.reset();
}

bool HttpSession::StartWorker() {
    if (worker_) return false;
    stop_ = false;
    // StopWorker leaves the connection aborted, so this is undone before the new thread can use
    // it.
    if (connection_) connection_->ClearAbort();
    worker_ = std::make_unique<WorkerThread>(this);
    return worker_->Start(WorkerName());
}

void HttpSession::Start() {
    if (worker_) return;
    state_ = kSessionStarted;
    (void)StartWorker();
}

void HttpSession::StopWorker() {
    // Flag and abort come before the join: the flag makes OnRecord refuse further data and the
    // abort ends a blocked request, which Join would otherwise have to sit out.
    stop_ = true;
    if (connection_) connection_->Abort();
    if (worker_) {
        worker_->Join();
        worker_.reset();
    }
    // Closed only now that no thread uses it.
    if (connection_) connection_->CloseSocket();
}

void HttpSession::Stop() {
    stop_ = true;
    state_ = kSessionStopping;
    StopWorker();
    state_ = kSessionFinished;
}

void HttpSession::SetProxy(const std::string& host, int port) {
    if (!connection_) return;
    proxy_ = !host.empty();
    connection_->SetProxy(host, port);
}

void HttpSession::SetCredentials(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
    auth_ = !user.empty() && !password.empty();
}

int HttpSession::Wait() {
    if (worker_) worker_->WaitForEnd(kInfinite);
    return last_status_;
}

void HttpSession::SetConnectTimeout(int seconds) {
    if (connection_) connection_->SetConnectTimeout(seconds);
}

void HttpSession::SetReceiveTimeout(int seconds) {
    if (connection_) connection_->SetReceiveTimeout(seconds);
}

void HttpSession::ApplyConnectionSettings(bool forced_chunked) {
    connection_->SetCredentials(user_, password_);
    connection_->SetForcedChunked(forced_chunked);
    connection_->SetKeepAlive(false);
    // Through a proxy every request is HTTP/1.1, directly HTTP/1.0.
    if (proxy_) connection_->SetHttp11(true);
}

TextRequestSession::~TextRequestSession() {
    // Joined here rather than left to the base destructor, because Run still writes reply_ and
    // error_, which are gone by then.
    StopWorker();
}

void TextRequestSession::Initialize() {
    StopWorker();
    auto c = std::make_unique<BufferedHttpConnection>();
    c->SetBlockSize(1460);
    c->SetBodyLimit(kMaxTextBody);
    connection_ = std::move(c);
    last_status_ = 0;
    state_ = kSessionReady;
}

void TextRequestSession::Stop() {
    error_ = 0;
    StopWorker();
}

bool TextRequestSession::StartRequest(const std::string& path) {
    if (worker_ || !connection_) return false;
    error_ = 0;
    state_ = kSessionStarted;
    // Set before the thread starts, so Run reads it without a lock. The path brings its own
    // leading slash.
    url_ = "http://" + host_ + path;
    reply_.clear();
    return StartWorker();
}

// Only 400 depends on the caller: it becomes qvaudioErrorServerNoAudioSupport for a text request
// and qvaudioErrorServerNoSoundFileSupport for a setting request. Codes without a case fall to
// qvaudioErrorServer.
int TextRequestSession::MapStatus(int status, int on_400) {
    switch (status) {
        case 400:
            return on_400;
        case 404:
            return qvaudioErrorServerNoAudioSupport;
        case 401:
            return qvaudioErrorNeedAuth;
        case 403:
            return qvaudioErrorRestrictedHost;
        case 503:
            return qvaudioErrorServiceTime;
        case kHttpNoConnection:
            return qvaudioErrorConnect;
        case kHttpUnsafeRequest:
            return qvaudioErrorInvalidProperty;
        default:
            return qvaudioErrorServer;
    }
}

void TextRequestSession::Run() {
    ApplyConnectionSettings(true);
    state_ = kSessionRequesting;
    HttpHeaderMap headers;
    const int status = connection_->Get(url_, &headers, this);
    last_status_ = status;
    if (status == 200) {
        const auto& body = connection_->Body();
        std::string text(body.begin(), body.end());
        // The reply without its line end (CR LF or LF).
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        reply_ = std::move(text);
    } else {
        error_ = MapStatus(status, qvaudioErrorServerNoAudioSupport);
    }
    state_ = kSessionFinished;
}

void SettingRequestSession::Run() {
    ApplyConnectionSettings(true);
    connection_->SetContentType("text/plain");
    state_ = kSessionRequesting;
    HttpHeaderMap headers;
    const int status = connection_->Get(url_, &headers, this);
    last_status_ = status;
    if (status == 200) {
        const auto& body = connection_->Body();
        const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        // A 200 can still carry a refusal in its text. The second test wins: a body with both
        // markers ends as qvaudioErrorServerNoAudioSupport, one with neither keeps the 0 from
        // StartRequest.
        if (text.find("SettingError=") != std::string_view::npos) error_ = qvaudioErrorSetting;
        if (text.find("ServerError=") != std::string_view::npos) error_ = qvaudioErrorServerNoAudioSupport;
    } else {
        error_ = MapStatus(status, qvaudioErrorServerNoSoundFileSupport);
    }
    state_ = kSessionFinished;
}

bool AdminSettingRequestSession::StartRequest(const std::string& path) {
    if (worker_ || !connection_) return false;
    error_ = 0;
    state_ = kSessionStarted;
    // The slashes around the root are added here, so path comes without a leading one: root adm
    // and path x give /adm/x.
    url_ = "http://" + host_ + "/" + root_ + "/" + path;
    return StartWorker();
}

}  // namespace soundport
