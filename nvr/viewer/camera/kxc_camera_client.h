// KXC_CameraClient: the base of everything that shows or steers a live camera
// (video tiles, the camera control window, the audio window, configuration
// dialogs). A client attaches to the shared session object of its camera
// server (KXC_CameraMgr::AttachClient) and receives the session's callbacks
// through it, plus the control-time countdown.
#pragma once

#include <cstdint>
#include <mutex>

#include "nvr/viewer/camera/kxc_camera_callback.h"

class KXC_CameraObject;

class KXC_CameraClient : public KXC_CameraCallbackIF {
  public:
    KXC_CameraClient() = default;
    ~KXC_CameraClient() override = default;
    KXC_CameraClient(const KXC_CameraClient&) = delete;
    KXC_CameraClient& operator=(const KXC_CameraClient&) = delete;

    // Seconds left before a held control right is given back by itself;
    // raised once a second during the warning period.
    virtual void ControlTimeCallback(int32_t seconds_left) = 0;

    // Skips this client for images from now on.
    void Pause();
    // Only with a camera number above 0: takes images again and, when
    // attached, asks the session to stream that camera.
    void Resume();
    bool IsPaused();
    int32_t GetCameraNumber();
    // Stores the number; when attached and not paused, asks the session to
    // stream that camera. 0 means any camera.
    void SetCameraNumber(int32_t camera);
    // Set and cleared by the session object on attach and detach.
    void SetCameraObject(KXC_CameraObject* object);
    KXC_CameraObject* GetCameraObject();

    // The key the session keeps its clients in order by (0 until attached).
    uint64_t GetClientKey() const { return key_; }
    void SetClientKey(uint64_t key) { key_ = key; }

  private:
    // Held for each operation, including its call into the session (lock
    // order: session object, then client, then the session's image lock).
    std::recursive_mutex lock_;
    uint8_t paused_ = 1;  // a new client takes no images until Resume
    int32_t camera_ = 0;
    KXC_CameraObject* object_ = nullptr;
    uint64_t key_ = 0;  // written by the session object under its lock
};
