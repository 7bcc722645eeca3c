// Per-client state of a camera session user (see kxc_camera_client.h).
#include "nvr/viewer/camera/kxc_camera_client.h"

#include "nvr/viewer/camera/kxc_camera_object.h"

void KXC_CameraClient::Pause() {
    std::lock_guard lock(lock_);
    paused_ = 1;
}

void KXC_CameraClient::Resume() {
    std::lock_guard lock(lock_);
    if (camera_ <= 0) return;
    paused_ = 0;
    if (object_ != nullptr) object_->StartImage(camera_);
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
    std::lock_guard lock(lock_);
    camera_ = camera;
    if (object_ != nullptr && paused_ == 0) object_->StartImage(camera_);
}

void KXC_CameraClient::SetCameraObject(KXC_CameraObject* object) {
    std::lock_guard lock(lock_);
    object_ = object;
}

KXC_CameraObject* KXC_CameraClient::GetCameraObject() {
    std::lock_guard lock(lock_);
    return object_;
}
