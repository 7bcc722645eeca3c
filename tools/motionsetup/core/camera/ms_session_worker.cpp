// A worker with a session of its own.
#include "tools/motionsetup/core/camera/ms_session_worker.h"

MS_SessionWorker::MS_SessionWorker(std::string name, const CHttpHost& host, platform::clock::Clock& clock)
    : CMotionSetupThread(std::move(name), clock), host_(MS_CopyHost(host)) {}

// The session is set up and opened as a local and stored only once Open returns 1, so AbortRequest
// cannot meet a half-opened one, and its lock is not held while connecting.
bool MS_SessionWorker::OpenSession(int connect_ms, int send_ms, int receive_ms) {
    std::unique_ptr<CHttpSession> s = NewSession();
    s->SetHost(*host_);
    s->connect_timeout = connect_ms;
    s->send_timeout = send_ms;
    s->receive_timeout = receive_ms;
    if (s->Open() != 1) return false;
    std::lock_guard g(session_lock_);
    session_ = std::move(s);
    return true;
}

void MS_SessionWorker::CloseSession() {
    // Declared outside the locked block, so the session is destroyed after the lock is released.
    std::unique_ptr<CHttpSession> done;
    {
        std::lock_guard g(session_lock_);
        done = std::move(session_);
    }
}

void MS_SessionWorker::AbortRequest() {
    std::lock_guard g(session_lock_);
    if (session_) (void)session_->AbortRequest();
}
