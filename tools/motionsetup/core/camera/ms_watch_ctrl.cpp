// The notice and command workers and the command queue.
#include "tools/motionsetup/core/camera/ms_watch_ctrl.h"

#include <chrono>

#include "tools/motionsetup/core/camera/ms_qv_commands.h"

using std::chrono::milliseconds;

// Runs two workers on a camera connection: one asks for notices in a loop and turns them into
// listener calls, the other sends queued commands one by one. The queue's event joins callers to
// the second worker: Push sets it, Pop resets it when the last entry leaves, and the worker sleeps
// on it beside the quit event. Each worker opens its own session first and reports (0, -1) if that
// fails.
bool CQVHQueue::Push(int id, std::unique_ptr<CHttpCommand>& command) {
    std::lock_guard g(lock_);
    int slot;
    if (oldest_ < 0) {
        slot = 0;
        oldest_ = 0;
        next_ = 1;
    } else {
        // Empty is marked by oldest_ at -1, so equal indexes here mean full. Ten pushes from empty
        // fill slots 0 to 9 and wrap next_ to 0; the eleventh is refused before the command is
        // moved.
        if (next_ == oldest_) return false;
        slot = next_;
        next_ = (next_ + 1) % kSize;
    }
    ring_[size_t(slot)] = Entry{id, std::move(command)};
    event_.set();
    return true;
}

bool CQVHQueue::Pop(int* id, std::unique_ptr<CHttpCommand>* command) {
    std::lock_guard g(lock_);
    if (oldest_ < 0) return false;
    Entry& e = ring_[size_t(oldest_)];
    *id = e.id;
    *command = std::move(e.command);
    e = Entry{};
    oldest_ = (oldest_ + 1) % kSize;
    // Meeting next_ after a removal means the last entry left. Without the return to -1, Push
    // would take the ring for full; the event is reset under the same lock so that it cannot erase
    // a newer Push's signal.
    if (oldest_ == next_) {
        oldest_ = -1;
        next_ = 0;
        event_.reset();
    }
    return true;
}

void CQVHQueue::Drain() {
    int id;
    std::unique_ptr<CHttpCommand> c;
    while (Pop(&id, &c)) c.reset();
}

CQVHWatchThread::CQVHWatchThread(CQVHWatchThreadEventLisner* listener, const CHttpHost& host,
                                 std::string session_text, platform::clock::Clock& clock)
    : MS_SessionWorker("msWatch", host, clock), listener_(listener), s_(std::move(session_text)) {}

// Stopped here and not in the base destructor, because Run and Wake use members of this class that
// would be gone by then.
CQVHWatchThread::~CQVHWatchThread() {
    Shutdown();
}

int CQVHWatchThread::Run() {
    if (!OpenSession(kTimeoutMs, kTimeoutMs, kTimeoutMs)) {
        if (listener_) listener_->OnStatus(0, -1);
        return 0;
    }
    if (IsQuitRequested()) {
        CloseSession();
        return 1;
    }
    if (listener_) listener_->OnStatus(0, 0);
    operation_.Clear();
    info_.Reset();
    ex_ = CQVDataCamDataEx{};
    bool going = true;
    while (going && !IsQuitRequested()) {
        CQVHttpGetNotice n(s_, "", -1);
        if (session().SendCommand(n, true) != 1) {
            // Asked again after a pause: a camera refusing notices is not hammered.
            if (QuitEvent().wait(milliseconds(kRetryWaitMs), clock())) break;
            continue;
        }
        // The request can block for long, so a reply that arrives after a stop is dropped
        // unreported.
        if (IsQuitRequested() || !listener_) break;
        CQVDataCamOpe ope;
        switch (n.notice) {
            case 21: listener_->OnStatus(2, 14); break;
            case 22: listener_->OnStatus(2, 15); break;
            case 46: listener_->OnStatus(2, 7); break;
            case 23: going = false; break;
            case 31: listener_->OnStatus(3, 10); break;
            case 32: listener_->OnStatus(3, 9); break;
            case 33: listener_->OnStatus(3, 11); break;
            case 34: listener_->OnStatus(3, -1); break;
            case 41:
            case 42:
                (void)n.GetOperation(&ope);
                (void)listener_->OnCameraOperation(n.notice == 41 ? 3 : 4, ope);
                break;
            case 43:
                (void)n.GetOperation(&operation_);
                info_.Reset();
                (void)n.GetCameraInfo(&info_);
                ex_ = CQVDataCamDataEx{};
                (void)n.GetDataEx(&ex_);
                listener_->OnCameraInfo(info_);
                (void)listener_->OnCameraOperation(4, operation_);
                break;
            // Closes what notice 43 began: the information kept from it is reported again, and its
            // operation is merged in only when both records carry the same camera number. The kept
            // operation is then cleared, so it serves one notice 44.
            case 44: {
                listener_->OnCameraInfo(info_);
                listener_->OnStatus(2, 8);
                (void)n.GetOperation(&ope);
                if (operation_.camera && ope.camera && *operation_.camera == *ope.camera) {
                    ope.Merge(operation_);
                    (void)listener_->OnCameraOperation(4, ope);
                }
                operation_.Clear();
                break;
            }
            case 52: listener_->OnExternalIO(n.input, 0); break;
            default: break;
        }
    }
    CloseSession();
    return 1;
}

CQVHCtrlThread::CQVHCtrlThread(CQVHCtrlThreadEventLisner* listener, const CHttpHost& host, std::string session_text,
                               platform::clock::Clock& clock)
    : MS_SessionWorker("msCtrl", host, clock), listener_(listener), s_(std::move(session_text)) {}

CQVHCtrlThread::~CQVHCtrlThread() {
    Shutdown();
}

int CQVHCtrlThread::Run() {
    if (!OpenSession(kConnectTimeoutMs, -1, kReceiveTimeoutMs)) {
        if (listener_) listener_->OnStatus(0, -1);
        return 0;
    }
    if (listener_) listener_->OnStatus(0, 0);
    platform::thread::Event* events[] = {&QuitEvent(), &queue_.event()};
    // Index 1 is the queue's event; a quit request ends the loop.
    while (platform::thread::Event::wait_any(events, platform::thread::kWaitForever, clock()) == 1) {
        int id = 0;
        std::unique_ptr<CHttpCommand> command;
        // Wake may have drained the queue between the event and this call.
        if (!queue_.Pop(&id, &command)) continue;
        const int result = session().SendCommand(*command, true) == 1 ? 0 : -1;
        if (listener_ && !IsQuitRequested()) (void)listener_->OnCommandDone(id, result, *command);
    }
    CloseSession();
    return 1;
}
