// SoundFileRequestSession: the request and its reply rules.
#include "nvr/soundport/http/sound_file_session.h"

#include "nvr/soundport/qvaudio_error.h"

namespace soundport {

// Sends one sound-file request on the worker and boils the answer down to an error code and an
// exit code. Run picks POST or GET, then ReplyError reads the text of a 200 and StatusError judges
// other statuses. The results are stored and the state set to finished before Complete posts the
// message, so a control that reacts to it finds them in place.
SoundFileRequestSession::~SoundFileRequestSession() {
    StopWorker();
}

int SoundFileRequestSession::ReplyError(std::string_view text, std::string_view path) {
    // Each match overrides the ones before it, in this order.
    int e = 0;
    if (text.find(" NG") != std::string_view::npos) e = qvaudioErrorServer;
    if (text.find("File Not Found") != std::string_view::npos) e = qvaudioErrorSetting;
    if (text.find("Competing") != std::string_view::npos) e = qvaudioErrorServerSoundFileBusy;
    // The length complaint counts only for a path containing put, and there it overrides a match
    // such as Competing.
    if (path.find("put") != std::string_view::npos &&
        text.find("Content-Length: Too Long") != std::string_view::npos)
        e = qvaudioErrorSoundFileTooBig;
    return e;
}

int SoundFileRequestSession::StatusError(int status) {
    // Taken out before MapStatus, which would turn 404 into qvaudioErrorServerNoAudioSupport and
    // 500 into qvaudioErrorServer.
    if (status == 400 || status == 404 || status == 500) return qvaudioErrorServerNoSoundFileSupport;
    return MapStatus(status, qvaudioErrorServerNoSoundFileSupport);
}

void SoundFileRequestSession::Complete(int exit_code, int error) {
    // A stopped request is over for the control: whatever ended it says nothing.
    if (stop_.load()) return;
    const uint32_t message = completion_.load();
    if (target_ && message)
        (void)target_->post(message, platform::thread::Param(intptr_t(exit_code)),
                            platform::thread::Param(error));
}

void SoundFileRequestSession::Run() {
    ApplyConnectionSettings(true);
    connection_->SetContentType(content_type_);
    state_ = kSessionRequesting;
    HttpHeaderMap headers;
    const int status = has_body_ ? connection_->Post(url_, &headers, body_.data(), int(body_.size()))
                                 : connection_->Get(url_, &headers, this);
    last_status_ = status;
    if (status == 200) {
        const auto& body = connection_->Body();
        const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        if (text.empty()) {
            error_ = qvaudioErrorServer;
            state_ = kSessionFinished;
            return Complete(-1, qvaudioErrorServer);
        }
        reply_.assign(text);
        // The search starts after the 7 characters of the scheme, so it finds the slash that
        // begins the path and put in a host name does not count. Without a slash, min turns npos
        // into the URL's length and the path is empty, where substr would throw.
        const std::string_view path = std::string_view(url_).substr(std::min(url_.size(), url_.find('/', 7)));
        error_ = ReplyError(text, path);
        state_ = kSessionFinished;
        // An error outranks Canceled: a reply with both gives -1.
        const int exit_code = error_ != 0 ? -1 : text.find("Canceled") != std::string_view::npos ? 1 : 0;
        return Complete(exit_code, error_);
    }
    error_ = StatusError(status);
    state_ = kSessionFinished;
    Complete(-1, error_);
}

}  // namespace soundport
