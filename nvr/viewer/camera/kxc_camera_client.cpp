// Per-client state of a camera session user (see kxc_camera_client.h).
#include "nvr/viewer/camera/kxc_camera_client.h"

#include "nvr/viewer/camera/kxc_camera_object.h"

void KXC_CameraClient::Pause() {
    std::lock_guard lock(lock_);
    paused_ = 1;
}

// The session is called outside the client lock: its threads hold the session's record lock
// while they call back, and a callback may read the camera number.
void KXC_CameraClient::Resume() {
    KXC_CameraObject* object = nullptr;
    int32_t camera = 0;
    {
        std::lock_guard lock(lock_);
        if (camera_ <= 0) return;
        paused_ = 0;
        object = object_;
        camera = camera_;
    }
    if (object != nullptr) object->StartImage(camera);
}

bool KXC_CameraClient::IsPaused() {
    std::lock_guard lock(lock_);
    return paused_ != 0;
}

int32_t KXC_CameraClient::GetCameraNumber() {
    std::lock_guard lock(lock_);
    return camera_;
}

void KXC_CameraClient::SetCameraNumber(int32_t camera) {
    KXC_CameraObject* object = nullptr;
    {
        std::lock_guard lock(lock_);
        camera_ = camera;
        if (paused_ == 0) object = object_;
    }
    if (object != nullptr) object->StartImage(camera);
}

void KXC_CameraClient::SetCameraObject(KXC_CameraObject* object) {
    std::lock_guard lock(lock_);
    object_ = object;
}

KXC_CameraObject* KXC_CameraClient::GetCameraObject() {
    std::lock_guard lock(lock_);
    return object_;
}
