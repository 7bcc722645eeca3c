// The notice thread of a camera session (see kxc_event_thread.h).
#include "nvr/viewer/camera/kxc_event_thread.h"

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_callback.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_timing.h"

namespace {

constexpr char kTimeoutLine[] = "CHttpEventThread::MainLoop() - VH_GetNotice() has encountered an expected 404 timeout\n";
constexpr char kFailedLine[] = "CHttpEventThread::MainLoop() - VH_GetNotice() has failed\n";
constexpr char kQuitLine[] = "CHttpEventThread::MainLoop() - told to quit\n";

}  // namespace

CHttpEventThread::CHttpEventThread(KXC_CameraServerInfo* record, std::function<kxc_BuilderSettings()> builder)
    : record_(record), cmd_(std::move(builder)) {
    log_detail("CHttpEventThread::CHttpEventThread()\n");
}

CHttpEventThread::~CHttpEventThread() {
    log_detail("CHttpEventThread::~CHttpEventThread()\n");
    (void)SendKill();  // aborts the notice request in progress
    (void)WaitForDeath(NVR_INFINITE);
    log_detail("CHttpEventThread::~CHttpEventThread() - end\n");
}

KXC_CameraCallbackIF* CHttpEventThread::Callback() {
    std::lock_guard lock(record_->lock);
    return record_->callback;
}

bool CHttpEventThread::ToldToQuit() {
    if (CheckKill() != NVR_THREAD_KILLED) return false;
    log_detail(kQuitLine);
    return true;
}

namespace {

int32_t RightOfControlNotice(int32_t notice) {
    return notice == 31 ? 1 : notice == 33 ? 2 : notice == 34 ? 3 : 0;
}

}  // namespace

void CHttpEventThread::SeeControlEchoes(uint32_t notices_seen, int32_t last_notice) {
    std::lock_guard lock(record_->lock);
    // A block whose last control line is the echo itself ends the wait when that line is stored,
    // as the echo: it restates our answer and counts as no report past it.
    if (record_->control_echo < 0 || RightOfControlNotice(last_notice) == record_->control_echo) return;
    for (int32_t n = 31; n <= 34; ++n)
        if ((notices_seen >> uint32_t(n - 31) & 1u) != 0 && RightOfControlNotice(n) == record_->control_echo) {
            KXC_ForgetControlEcho(*record_);
            return;
        }
}

bool CHttpEventThread::ControlNoticeChangesTheRight(int32_t notice) {
    std::lock_guard lock(record_->lock);
    // An echo awaited is always taken: it ends the wait.
    return record_->control_echo >= 0 || record_->control_right != RightOfControlNotice(notice);
}

void CHttpEventThread::OnControlNotice(int32_t notice) {
    const int32_t right = RightOfControlNotice(notice);
    {
        std::lock_guard lock(record_->lock);
        // A report older than our last claim or release changes nothing.
        if (!KXC_StoreReportedControl(*record_, right, platform::clock::real_clock().monotonic_now())) return;
    }
    if (KXC_CameraCallbackIF* callback = Callback()) callback->ControlCallback(right);
}

void CHttpEventThread::Act(int32_t notice) {
    switch (notice) {
        case 31:
        case 32:
        case 33:
        case 34:
            OnControlNotice(notice);
            return;
        case 41: {
            bool ptz_too = false;
            {
                std::lock_guard lock(record_->lock);
                ptz_too = record_->server_model.starts_with(u"KX-R3") || record_->server_model.starts_with(u"R61");
            }
            if (KXC_CameraCallbackIF* callback = Callback()) {
                callback->FocusCallback();
                if (ptz_too) callback->PtzCallback();
            }
            return;
        }
        case 42:
            if (KXC_CameraCallbackIF* callback = Callback()) callback->PtzCallback();
            return;
        case 44:
            if (KXC_CameraCallbackIF* callback = Callback()) callback->CameraInfoCallback();
            return;
        case 52:
            if (const std::shared_ptr<KXC_ControlWindowIF> window = KXC_GetControlWindow()) {
                bool held = false;
                {
                    std::lock_guard lock(record_->lock);
                    held = record_->control_right != 0;
                }
                window->UpdateOutputControls(1, held);
            }
            return;
        default:  // 0, 43 (the reader stored the selection), 404 and unknown numbers
            return;
    }
}

void CHttpEventThread::MainLoop() {
    log_detail("CHttpEventThread::MainLoop()\n");
    if (record_ == nullptr) return;
    bool no_host = false;
    {
        std::lock_guard lock(record_->lock);
        no_host = record_->host.empty();
    }
    if (no_host) {
        log_detail("CHttpEventThread::MainLoop() bailing out, various server info not supplied\n");
        return;
    }
    if (ToldToQuit()) return;
    const End end = Run();
    if (end == End::NoticeServiceEnded || CheckKill() != NVR_THREAD_KILLED) {
        if (child_died_ != nullptr) child_died_->set();
    }
}

CHttpEventThread::End CHttpEventThread::Run() {
    const int32_t cls = cmd_.GetServerClass(*record_);
    bool opened_stream = false;
    try {
        KXC_CameraServerInfo copy;
        KXC_CopyServerInfo(*record_, copy);
        cmd_.Connect(record_, copy.host, copy.port, copy.address.empty() ? copy.host : copy.address, copy.user,
                     copy.password, 120000);
        cmd_.SetConnectionID(*record_, connection_id_);

        (void)cmd_.RefreshExternalIO(*record_);

        // Cleared here only: after a first time-out every failure counts as
        // one, and the pacer keeps those turns a second apart.
        int32_t timed_out = 0;
        kxc_TurnPacer pacer;
        if (cls == 5) {
            for (;;) {
                pacer.BeginTurn();
                if (cmd_.VH_GetNotice2008_Open(*record_, timed_out) == 1) break;
                if (timed_out == 0) {
                    log_detail(kFailedLine);
                    throw kxc_UserException{};
                }
                log_detail(kTimeoutLine);
                if (!pacer.AfterFailure(KillEvent())) {
                    log_detail(kQuitLine);
                    throw kxc_UserException{};
                }
            }
            opened_stream = true;
        }
        for (;;) {
            if (ToldToQuit()) break;
            pacer.BeginTurn();
            int32_t notice = 0, control_notice = 0;
            uint32_t control_notices_seen = 0;
            const int32_t got =
                cls == 5 ? cmd_.VH_GetNotice2008(notice, *record_, timed_out, thread_mutex_, KillEvent(), &control_notice,
                                                 &control_notices_seen)
                         : cmd_.VH_GetNotice(notice, *record_, timed_out, thread_mutex_, KillEvent());
            if (ToldToQuit()) break;
            if (got == 0) {
                if (timed_out == 0) {
                    log_detail(kFailedLine);
                    break;
                }
                log_detail(kTimeoutLine);
                (void)pacer.AfterFailure(KillEvent());  // a kill is seen at the next turn
                continue;
            }
            if (ToldToQuit()) break;
            // The camera ended its notice service: the thread ends here, and
            // its command object closes with it.
            if (notice == 23) return End::NoticeServiceEnded;
            // A block whose control lines hold the echo our claim or release awaits ends that
            // wait: its last control line is as new as the echo or newer (the camera may put
            // the echo and a later change, a grant say, into one block), and is believed.
            if (control_notices_seen != 0) SeeControlEchoes(control_notices_seen, control_notice);
            // A state block that moved the camera and changed the right names the move: the
            // change of the right is acted on too, when it changes what the record holds.
            if (control_notice != 0 && control_notice != notice && ControlNoticeChangesTheRight(control_notice))
                OnControlNotice(control_notice);
            Act(notice);
            // A poll that ended without a notice at once (a camera answering
            // "no event" before its time-out) is paced as a failure is.
            if (notice == 404) (void)pacer.AfterFailure(KillEvent());
        }
        throw kxc_UserException{};
    } catch (const kxc_UserException& e) {
        if (CheckKill() == NVR_THREAD_KILLED)
            log_detail("CHttpEventThread::MainLoop() http command in progress has been aborted.\n");
        else
            kxc_HttpCommand::vh_LogError("CHttpEventThread", "MainLoop", "CUserException", e.message, "");
    } catch (const kxc_InternetException& e) {
        if (CheckKill() == NVR_THREAD_KILLED)
            log_detail("CHttpEventThread::MainLoop() http command in progress has been aborted.\n");
        else
            kxc_HttpCommand::vh_LogError("CHttpEventThread", "MainLoop", "CInternetException", "", e.text);
    }
    if (opened_stream) (void)cmd_.vh_CloseOpenRequest();
    cmd_.CloseAll();
    log_detail("CHttpEventThread::MainLoop() ends\n");
    return End::Loop;
}
