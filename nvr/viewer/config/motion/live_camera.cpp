// A configuration dialog's live camera (see live_camera.h).
#include "nvr/viewer/config/motion/live_camera.h"

#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_camera_object.h"

namespace {
// The dialogs' camera client waits on no control right: the lowest priority.
constexpr int32_t kLiveHoldSeconds = 180;
constexpr int32_t kLiveWarningSeconds = 10;
constexpr int32_t kLivePriority = 25;
}  // namespace

CFG_LiveCamera::CFG_LiveCamera(Poster post, FrameHook frame, KXC_CameraMgr* manager)
    : nvr_CameraControlClient(kLiveHoldSeconds, kLiveWarningSeconds, kLivePriority, manager),
      post_(std::move(post)),
      frame_(std::move(frame)) {}

// Silence comes first, so that callbacks arriving while Stop detaches no longer reach the dialog's
// functions.
CFG_LiveCamera::~CFG_LiveCamera() {
    Silence();
    Stop();
}

bool CFG_LiveCamera::Start(const std::u16string& host, const std::u16string& port, int32_t camera,
                           const std::u16string& user, const std::u16string& password, float frameRate) {
    Connect(host, port, camera);
    // The pin gives access to the session Connect attached to; an empty one means there is none to
    // start.
    Pin session(*this, true);
    if (!session) return false;
    // Login and rate are set before the session is connected below, so that it starts with them.
    session->SetUser(user);
    session->SetPassword(password);
    session->SetFrameRate(frameRate);
    if (session->IsConnected()) {
        // The session is up already, so the dialog is told of the state here instead of waiting
        // for a connection callback.
        Post(kCFG_LiveConnectionMessage, 0, 0);
        return true;
    }
    return session->Connect(0) == 1;
}

void CFG_LiveCamera::Stop() {
    Pause();
    Disconnect();
}

// Taking the mutex waits for a poster or frame hook that is running; once this returns neither
// runs again. The mutex is not recursive, so neither function may call Silence itself, nor wait
// for a thread that is inside it.
void CFG_LiveCamera::Silence() {
    std::lock_guard lock(post_mutex_);
    post_ = nullptr;
    frame_ = nullptr;
}

void CFG_LiveCamera::ChangeFrameRate(float rate) {
    Pin session(*this, true);
    if (session) session->ChangeFrameRate(rate);
}

void CFG_LiveCamera::ConnectionCallback(int32_t status, int32_t reason) {
    Post(kCFG_LiveConnectionMessage, status, reason);
}

void CFG_LiveCamera::ImageCallback(IB_ImageBuffer* buffer, int32_t, int32_t) {
    int32_t index = 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    // Without a locked picture there is nothing to unlock, and no repaint is posted.
    if (buffer == nullptr || !buffer->IB_LockLatestImage(index, data, size)) return;
    {
        // The scope ends before Post, which takes the same mutex and would otherwise deadlock.
        std::lock_guard lock(post_mutex_);
        if (frame_) frame_(data, size);
    }
    // The picture stays locked until the hook has returned; the hook must copy whatever it wants
    // to keep.
    buffer->IB_UnlockImage(index);
    Post(kCFG_LiveRepaintMessage, 0, 0);
}

void CFG_LiveCamera::Post(int32_t message, int32_t wparam, int32_t lparam) {
    std::lock_guard lock(post_mutex_);
    if (post_) post_(message, wparam, lparam);
}
