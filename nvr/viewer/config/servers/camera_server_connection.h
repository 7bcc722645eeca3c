// The add camera server dialog's connection test: a camera-control client (hold 180 s, warning
// 10 s, priority 25) on the shared session of the typed host and port, signed in with the typed
// credentials at the viewer's live rate. The session's threads only post: connection states as
// 5120 (status, reason), control states as 5121 (state, 0), through the poster the dialog hands in.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "nvr/viewer/video/control/nvr_camera_control_client.h"

inline constexpr int32_t kCFG_ConnectionMessage = 5120;
inline constexpr int32_t kCFG_ControlMessage = 5121;
inline constexpr int32_t kCFG_SetFocusMessage = 1280;
inline constexpr int32_t kCFG_SetDefaultButtonMessage = 1536;
inline constexpr int32_t kCFG_NextControlMessage = 1792;

class CFG_CameraServerConnection : public nvr_CameraControlClient {
  public:
    using Poster = std::function<void(int32_t message, int32_t wparam, int32_t lparam)>;
    // `manager`: the session manager (null: the process-wide one).
    explicit CFG_CameraServerConnection(Poster post, KXC_CameraMgr* manager = nullptr);
    ~CFG_CameraServerConnection() override;

    // Attaches for camera 0, signs in and connects; the dialog becomes the camera-control owner.
    // False when the session did not start (nothing will be posted).
    bool Start(const std::u16string& host, const std::u16string& port, const std::u16string& user,
               const std::u16string& password, float frameRate);
    // Detaches (the last client ends the session); the control owner becomes none once started.
    void Stop();
    // Nothing is posted from now on (the dialog is going).
    void Silence();

    void ConnectionCallback(int32_t status, int32_t reason) override;
    void ControlCallback(int32_t state) override;

  private:
    void Post(int32_t message, int32_t wparam, int32_t lparam);

    std::mutex post_mutex_;  // a leaf: post_
    Poster post_;
    bool owner_ = false;
};
