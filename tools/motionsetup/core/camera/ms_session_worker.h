// MS_SessionWorker: a camera connection's worker with one HTTP session of its own. The session
// lives while the body runs; Wake's abort comes from the owner's thread, so the session pointer
// is guarded by a lock of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tools/motionsetup/core/camera/ms_http_session.h"
#include "tools/motionsetup/core/ms_host.h"
#include "tools/motionsetup/core/ms_thread.h"

class MS_SessionWorker : public CMotionSetupThread {
  public:
    MS_SessionWorker(std::string name, const CHttpHost& host, platform::clock::Clock& clock);

  protected:
    // Makes and opens the session (time-outs in ms, -1 the HTTP layer's); false, and no session,
    // when it cannot be opened.
    bool OpenSession(int connect_ms, int send_ms, int receive_ms);
    void CloseSession();
    // The session OpenSession makes: a plain CHttpSession unless a worker speaks a protocol
    // of its own over it.
    virtual std::unique_ptr<CHttpSession> NewSession() { return std::make_unique<CHttpSession>(CHttpSession::kAgent); }
    // From any thread: aborts the open request, if any.
    void AbortRequest();
    // The body's session, between OpenSession and CloseSession.
    CHttpSession& session() { return *session_; }
    const CKxsHost& host() const { return *host_; }

  private:
    std::unique_ptr<CKxsHost> host_;
    std::mutex session_lock_;
    std::unique_ptr<CHttpSession> session_;
};
