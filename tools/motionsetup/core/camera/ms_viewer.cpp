// The camera viewer facade and MotionSetup's viewer.
#include "tools/motionsetup/core/camera/ms_viewer.h"

#include <chrono>
#include <optional>
#include <thread>

#include "tools/motionsetup/core/camera/ms_qv_commands.h"

CQVHViewer::CQVHViewer(CMotionSetupViewerEventLisner* owner, platform::clock::Clock& clock)
    : owner_(owner), clock_(clock) {
    // The workers get these event objects, not the viewer, so each must point back here before
    // Connect hands one out.
    main_events_.v = this;
    watch_events_.v = this;
    ctrl_events_.v = this;
}

CQVHViewer::~CQVHViewer() {
    (void)Disconnect();
    std::lock_guard g(state_lock_);
    host_.reset();
    state_ = kIdle;
}

int CQVHViewer::GetState() const {
    std::lock_guard g(state_lock_);
    return state_;
}

void CQVHViewer::SetState(int state) {
    std::lock_guard g(state_lock_);
    state_ = state;
}

// Returns 1 once the main worker runs, not once the camera answers; that comes later through the
// status events. Where both locks are needed, state_lock_ is taken before data_lock_, here and in
// RefreshCameraInfo.
int CQVHViewer::Connect(const CHttpHost& host) {
    std::lock_guard g(state_lock_);
    if (main_ || host_ || closing_) return 0;
    state_ = kConnecting;
    {
        std::lock_guard d(data_lock_);
        for (Camera& c : table_) {
            c.name = CQVHttpNameData{};
            c.info.Reset();
        }
    }
    // The host copy comes first: the watch and control workers are made from it.
    host_ = MS_CopyHost(host);
    main_ = std::make_unique<CQVHMainThread>(&main_events_, *host_, kTimeLimitS, clock_);
    // Undoing both pointers lets a later call pass the check at the top again.
    if (!main_->Start()) {
        main_.reset();
        host_.reset();
        return 0;
    }
    return 1;
}

template <class Worker>
void CQVHViewer::StopWorker(std::unique_ptr<Worker> w) {
    if (w) (void)w->Stop();
}

// Takes the workers out of their slots and sets closing_ under one lock, so an event still
// arriving cannot start the next worker through StartNextLocked, and Queue finds no control
// worker. They are then stopped in the reverse of their starting order.
int CQVHViewer::Disconnect() {
    std::unique_ptr<CQVHCtrlThread> ctrl;
    std::unique_ptr<CQVHWatchThread> watch;
    std::unique_ptr<CQVHMainThread> main;
    {
        std::lock_guard g(state_lock_);
        closing_ = true;
        ctrl = std::move(ctrl_);
        watch = std::move(watch_);
        main = std::move(main_);
    }
    // Outside the lock: the workers' last events take it.
    StopWorker(std::move(ctrl));
    if (watch) {
        // Polls every 10 ms until the watch worker reports that it has started, and only then
        // stops it; the deadline keeps a worker that never starts from blocking the disconnect.
        const auto until = std::chrono::steady_clock::now() + kStartedWait;
        while (!watch->IsStarted() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StopWorker(std::move(watch));
    }
    StopWorker(std::move(main));
    std::lock_guard g(state_lock_);
    return !main_ && !watch_ && !ctrl_ ? 1 : 0;
}

void CQVHViewer::SetFrameRate(int32_t tenths) {
    std::lock_guard g(state_lock_);
    if (main_) main_->SetTargetFrameRate(tenths);
}

// Needs state_lock_ held. The text is given out only once the control worker exists, as there is
// nothing to queue a command on before that; on false, s is left alone.
bool CQVHViewer::SessionTextLocked(std::string* s) const {
    if (!ctrl_ || !main_) return false;
    *s = main_->GetSessionText();
    return true;
}

int CQVHViewer::Queue(std::unique_ptr<CHttpCommand> command) {
    std::lock_guard g(state_lock_);
    return ctrl_ && ctrl_->QueueCommand(command) ? 1 : 0;
}

// Copies the session text under the lock and releases it before Queue, which takes the same lock
// and checks ctrl_ again, since a disconnect may come in between. For example,
// QueueNew<CQVHttpMDp>(1) queues "MD?S&p=1". A result of 1 means queued, not answered.
template <class Command, class... Args>
int CQVHViewer::QueueNew(Args&&... args) {
    std::string s;
    {
        std::lock_guard g(state_lock_);
        if (!SessionTextLocked(&s)) return 0;
    }
    return Queue(std::make_unique<Command>(std::move(s), std::forward<Args>(args)...));
}

int CQVHViewer::CameraControl(bool get) {
    return QueueNew<CQVHttpCameraControlRight>(get);
}

int CQVHViewer::OperateCamera(const CQVDataCamOpe& operation) {
    return QueueNew<CQVHttpOperateCamera>(operation);
}

int CQVHViewer::OperateCameraOnScreen(int32_t x, int32_t y) {
    return QueueNew<CQVHttpOperateCameraOnScreen>(x, y);
}

int CQVHViewer::SendMDp1() {
    return QueueNew<CQVHttpMDp>(1);
}

int CQVHViewer::SendMDp5() {
    return QueueNew<CQVHttpMDp>(5);
}

// The evaluation (p=2) is queued after the parameters, and not at all if they could not be queued.
// With follow_up the result is the evaluation's, so 0 can also mean that the parameters alone were
// queued.
int CQVHViewer::SendMDParam(const CMdTestParam& p, bool follow_up) {
    const int queued = QueueNew<CQVHttpMDParam>(p.preset, p.frame_rate, p.selected, p.areas);
    if (!queued || !follow_up) return queued;
    return QueueNew<CQVHttpMDp>(2);
}

// Asks for every named camera's data again; OnCtrlCommandDone gathers the answers. It uses ctrl_
// directly because Queue would take state_lock_ a second time.
int CQVHViewer::RefreshCameraInfo() {
    std::lock_guard g(state_lock_);
    std::string s;
    std::lock_guard d(data_lock_);
    pending_ = 0;
    int result = 0;
    if (SessionTextLocked(&s)) {
        // Counted before queueing and under the data lock, so that no answer ends the refresh
        // before every request is on its way.
        for (const Camera& c : table_) {
            if (c.name.camera == 0) continue;
            std::unique_ptr<CHttpCommand> command = std::make_unique<CQVHttpGetCameraInfo>(s, c.name.camera);
            result = ctrl_->QueueCommand(command) ? 1 : 0;
            // Requests already queued still count. If the second of three cameras cannot be
            // queued, this returns 0 with pending_ at 1, and the first camera's answer then ends
            // the refresh with -1.
            if (!result) break;
            ++pending_;
        }
    }
    refresh_result_ = result;
    return result;
}

// Answers still due after this are counted but not stored, and the last one reports -1.
void CQVHViewer::ResetRefreshResult() {
    std::lock_guard d(data_lock_);
    refresh_result_ = 0;
}

// The index is the table position, 0 to 3, not the camera's number. An unfilled slot gives 0 and
// leaves out unchanged.
int CQVHViewer::GetCameraName(int index, CQVHttpNameData* out) const {
    if (index < 0 || index > 3) return 0;
    std::lock_guard d(data_lock_);
    if (table_[index].name.camera <= 0) return 0;
    *out = table_[index].name;
    return 1;
}

// Needs data_lock_ held, also while the result is in use. It matches the number in the camera's
// operation record, not the list entry's, so a slot whose record has no number is not found.
const CQVHViewer::Camera* CQVHViewer::FindLocked(int32_t camera) const {
    for (const Camera& c : table_)
        if (c.info.operation.camera && *c.info.operation.camera == camera) return &c;
    return nullptr;
}

int CQVHViewer::GetCameraInfo(int32_t camera, CQVCameraInfo* out) const {
    std::lock_guard d(data_lock_);
    const Camera* c = FindLocked(camera);
    if (c) *out = c->info;
    return c ? 1 : 0;
}

int CQVHViewer::GetCameraDataEx(int32_t camera, CQVDataCamDataEx* out) const {
    std::lock_guard d(data_lock_);
    const Camera* c = FindLocked(camera);
    if (c) *out = c->ex;
    return c ? 1 : 0;
}

// Needs state_lock_ held. An empty result means the worker has started and its own status event
// will carry the connection on; a value is the code for the caller to report to the owner at once.
template <class Worker, class Events>
std::optional<int> CQVHViewer::StartNextLocked(std::unique_ptr<Worker>& slot, Events* events) {
    if (!main_) return 0;
    if (slot || closing_) return -1;
    slot = std::make_unique<Worker>(events, *host_, main_->GetSessionText(), clock_);
    if (slot->Start()) return std::nullopt;
    slot.reset();
    return -1;
}

// First link of the connection chain: the main worker's success (0, 0) starts the watch worker and
// is not itself reported when that start works. Of the type 0 failures only -1, -2, -3 and -7 go
// on to the owner.
void CQVHViewer::OnMainStatus(int type, int code) {
    bool forward = false;
    int fcode = code;
    {
        std::lock_guard g(state_lock_);
        if (state_ != kConnecting && state_ != kConnected) return;
        if (type == 0 && code == 0) {
            const std::optional<int> f = StartNextLocked(watch_, &watch_events_);
            forward = f.has_value();
            fcode = f.value_or(0);
        } else if (type == 0) {
            forward = code == -1 || code == -2 || code == -3 || code == -7;
        } else {
            forward = type == 2 || type == 7;
        }
    }
    // Called with the lock released, so the owner can call back into the viewer from its handler.
    if (forward && owner_) owner_->OnViewerEvent(type, fcode);
}

// Second link: the watch worker's success starts the control worker in the same way. Types 2 and 3
// count only while connected, whereas type 0 is also taken while connecting.
void CQVHViewer::OnWatchStatus(int type, int code) {
    bool forward = false;
    int fcode = code;
    {
        std::lock_guard g(state_lock_);
        if (type == 2 || type == 3) {
            forward = state_ == kConnected;
        } else if (type == 0 && state_ != kIdle && state_ != kDisconnecting) {
            if (code == -1) {
                forward = true;
            } else if (code == 0) {
                const std::optional<int> f = StartNextLocked(ctrl_, &ctrl_events_);
                forward = f.has_value();
                fcode = f.value_or(0);
            }
        }
    }
    if (forward && owner_) owner_->OnViewerEvent(type, fcode);
}

// Last link: the control worker's own status goes to the owner, and on success the right to
// control the camera is requested. That request needs ctrl_, so it cannot be queued any earlier.
void CQVHViewer::OnCtrlStatus(int flag, int code) {
    if (flag != 0 || !owner_) return;
    const int state = GetState();
    if (state != kConnecting && state != kConnected) return;
    owner_->OnViewerEvent(0, code);
    if (code == 0) (void)CameraControl(true);
}

int CQVHViewer::OnMainCameraOperation(const CQVDataCamOpe& operation) {
    {
        // Check and change share one lock, so only the first record after Connect makes the viewer
        // connected and reaches the owner, with code 6.
        std::lock_guard g(state_lock_);
        if (state_ != kConnecting) return 0;
        state_ = kConnected;
    }
    return owner_ ? owner_->OnCameraOperation(6, &operation) : 0;
}

int CQVHViewer::OnWatchCameraOperation(int code, const CQVDataCamOpe& operation) {
    if (!owner_ || GetState() != kConnected) return 0;
    return owner_->OnCameraOperation(code, &operation);
}

// The base viewer takes no pictures; CMotionSetupViewer passes them to its decoder.
int CQVHViewer::OnMainImage(DibGlobal, uint32_t) {
    return 0;
}

// Passed on in any state, unlike the watch worker's values, which wait until the viewer is
// connected.
void CQVHViewer::OnMainExternalIO(int32_t value, int initial) {
    if (owner_) owner_->OnIoStatus(value, initial);
}

void CQVHViewer::OnWatchExternalIO(int32_t value, int initial) {
    if (owner_ && GetState() == kConnected) owner_->OnIoStatus(value, initial);
}

void CQVHViewer::OnMainCameraInfo(int index, const CQVHttpNameData& entry, const CQVCameraInfo& info,
                                  const CQVDataCamDataEx& ex) {
    if (index < 0 || index > 3) return;
    std::lock_guard d(data_lock_);
    table_[index] = Camera{entry, info, ex};
}

// Refreshes a camera already in the table and keeps its name and extended data; an unknown camera
// is ignored, not added.
void CQVHViewer::OnWatchCameraInfo(const CQVCameraInfo& info) {
    if (!info.operation.camera) return;
    std::lock_guard d(data_lock_);
    if (Camera* c = FindLocked(*info.operation.camera)) c->info = info;
}

// Camera data answers belong to a refresh and are counted down here; for the other commands only a
// result of -1 is reported, as a failure code.
int CQVHViewer::OnCtrlCommandDone(int, int result, CHttpCommand& command) {
    if (auto* info = dynamic_cast<CQVHttpGetCameraInfo*>(&command)) {
        // Read before data_lock_ is taken, since GetState takes state_lock_ and the order is state
        // first.
        const bool connected = GetState() == kConnected;
        int outcome = 0;
        std::optional<int> done;  // the refresh's result once its last request is answered
        {
            std::lock_guard d(data_lock_);
            --pending_;
            if (result != 0) {
                // Any failed request fails the whole refresh: stale camera data is never
                // reported as fresh.
                refresh_result_ = 0;
            } else if (refresh_result_ != 0 && connected) {
                CQVCameraInfo fresh;
                info->data.ToCameraInfo(&fresh);
                if (Camera* c = fresh.operation.camera ? FindLocked(*fresh.operation.camera) : nullptr) {
                    c->info = fresh;
                    outcome = 1;
                }
                // Once 0 it stays 0 for this refresh. With three cameras and a failed second
                // answer, the third is not stored and the owner gets a single -1. An answer for a
                // camera not in the table fails the refresh too.
                refresh_result_ = refresh_result_ && outcome;
            }
            if (pending_ <= 0) done = refresh_result_ != 0 ? result : -1;
        }
        if (done && owner_) owner_->OnCameraInfoDone(*done);
        return outcome;
    }
    // From here on, successes and results other than -1 are not reported.
    if (!owner_ || result != -1 || GetState() != kConnected) return 0;
    // The command classes tested are siblings, so the order of the casts does not matter. An MDp
    // with p=2 gives 6, for instance, and a kind without a code stays 0 and is not reported.
    int code = 0;
    if (auto* right = dynamic_cast<CQVHttpCameraControlRight*>(&command))
        code = right->get() ? 1 : 2;
    else if (dynamic_cast<CQVHttpOperateCamera*>(&command))
        code = 3;
    else if (dynamic_cast<CQVHttpOperateCameraOnScreen*>(&command))
        code = 4;
    else if (auto* md = dynamic_cast<CQVHttpMDp*>(&command))
        code = md->p() == 1 ? 5 : md->p() == 2 ? 6 : md->p() == 5 ? 8 : 0;
    else if (dynamic_cast<CQVHttpMDParam*>(&command))
        code = 7;
    if (code == 0) return 0;
    owner_->OnCommandFailed(code);
    return 1;
}

CMotionSetupViewer::CMotionSetupViewer(CMotionSetupViewerEventLisner* owner, platform::clock::Clock& clock)
    : CQVHViewer(owner, clock) {}

// Closes while this class's members still exist, because the workers' events use decode_ and
// move_end_; the base destructor would be too late.
CMotionSetupViewer::~CMotionSetupViewer() {
    (void)Close();
}

// The decoder and the move-end worker start before Connect, so they are ready for the main
// worker's first events. If any of the three steps fails, both are stopped and the state returns
// to idle.
int CMotionSetupViewer::Open(const CHttpHost& host) {
    if (GetState() != kIdle || decode_ || move_end_) return 0;
    SetState(kConnecting);
    decode_ = std::make_unique<CQVHDecordThread>(static_cast<CQVHDecordThreadEventLisner*>(this), clock());
    move_end_ =
        std::make_unique<CMotionSetupMoveCamEndThread>(static_cast<CMotionSetupMCEThreadEventLisner*>(this), clock());
    if (decode_->Start() && move_end_->Start() && Connect(host)) return 1;
    (void)decode_->Stop();
    (void)move_end_->Stop();
    decode_.reset();
    move_end_.reset();
    SetState(kIdle);
    return 0;
}

// The state changes first, so events that need a connected viewer are dropped while the workers
// stop.
bool CMotionSetupViewer::Close() {
    SetState(kDisconnecting);
    // The camera workers go first: their events use decode_ and move_end_ without a lock, so
    // nothing may still be calling when those are reset.
    bool all = Disconnect() == 1;
    for (CMotionSetupThread* w : {static_cast<CMotionSetupThread*>(decode_.get()),
                                  static_cast<CMotionSetupThread*>(move_end_.get())}) {
        if (!w) continue;
        (void)w->Stop();
        all = all && !w->HasWorker();
    }
    decode_.reset();
    move_end_.reset();
    // If a worker is left over, the state stays kDisconnecting and Open keeps refusing.
    if (all) SetState(kIdle);
    return all;
}

int CMotionSetupViewer::StartRecording(const std::filesystem::path& path) {
    return decode_ ? decode_->StartRecording(path) : 0;
}

int CMotionSetupViewer::StopRecording(bool remove) {
    return decode_ ? decode_->StopRecording(remove) : 0;
}

int CMotionSetupViewer::SetRecordStatus(bool hold) {
    return decode_ ? decode_->SetRecordStatus(hold) : 0;
}

// Gives the move-end worker the camera's type and its pan, tilt and zoom ends, taken from the
// table; without an entry there the previous range stays in force.
void CMotionSetupViewer::CameraInfoToMoveEnd(int32_t camera) {
    CQVCameraInfo info;
    if (!move_end_ || !move_end_->IsStarted() || !GetCameraInfo(camera, &info)) return;
    CMotionSetupMoveCamEndThread::Range r;
    r.pan_left = info.ends[0];
    r.pan_right = info.ends[1];
    r.tilt_up = info.ends[2];
    r.tilt_down = info.ends[3];
    r.zoom_tele = info.ends[4];
    r.zoom_wide = info.ends[5];
    move_end_->SetCameraInfo(info.type, r);
}

// The last record and the range are set before the base call, which makes the viewer connected;
// from then on OnWatchCameraOperation accepts events and relies on both.
int CMotionSetupViewer::OnMainCameraOperation(const CQVDataCamOpe& operation) {
    if (GetState() != kConnecting) return 0;
    {
        std::lock_guard g(last_lock_);
        last_ = operation;
    }
    if (operation.camera) CameraInfoToMoveEnd(*operation.camera);
    return CQVHViewer::OnMainCameraOperation(operation);
}

int CMotionSetupViewer::OnWatchCameraOperation(int code, const CQVDataCamOpe& operation) {
    if (GetState() != kConnected) return 0;
    if (code == 3 || code == 4) {
        CQVDataCamOpe last;
        {
            std::lock_guard g(last_lock_);
            // Copied before the merge, so StartMove gets the record from before this operation
            // along with the new one.
            last = last_;
            last_.Merge(operation);
        }
        // A change from camera 1 to camera 2 is not a move, so only the new camera's range is
        // loaded. The same number, or a record without one, starts a move.
        if (last.camera && operation.camera && *operation.camera != *last.camera) {
            CameraInfoToMoveEnd(*operation.camera);
        } else if (last.camera && move_end_ && move_end_->IsStarted()) {
            (void)move_end_->StartMove(last, operation);
        }
    }
    return CQVHViewer::OnWatchCameraOperation(code, operation);
}

int CMotionSetupViewer::OnMainImage(DibGlobal block, uint32_t length) {
    // Pictures are dropped here while the decoder is not busy, before the connection state is even
    // looked at.
    if (!decode_ || !decode_->IsBusy() || GetState() != kConnected) return 0;
    return decode_->SubmitImage(block, length);
}

void CMotionSetupViewer::OnRecordStatus(int type, int code) {
    if (owner() && GetState() == kConnected) owner()->OnViewerEvent(type, code);
}

int CMotionSetupViewer::OnDecodedImage(std::unique_ptr<CImgBuffer>& image) {
    if (!owner() || GetState() != kConnected) return 0;
    return owner()->OnLiveFrame(image);
}

void CMotionSetupViewer::OnStatus(int type, int code) {
    // The null record tells the owner that only the code counts; other types are dropped.
    if (type == 2 && owner() && GetState() == kConnected) (void)owner()->OnCameraOperation(code, nullptr);
}
