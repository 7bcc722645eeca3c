// CFG_LiveCamera: a configuration dialog's live camera (the motion detection settings dialog; the
// schedule item and sensor dialogs take the same): a client of the shared session of the camera
// server's live address, signed in with the server's login, streaming one camera at a rate.
// The session's threads only post: the connection state as 1025 (status, reason) and, after each
// picture was handed to the frame hook on the image thread (the picture locked meanwhile), 1026
// (repaint) through the poster the dialog hands in; Silence stops both for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "nvr/viewer/video/control/nvr_camera_control_client.h"

inline constexpr int32_t kCFG_LiveConnectionMessage = 1025;
inline constexpr int32_t kCFG_LiveRepaintMessage = 1026;

class CFG_LiveCamera : public nvr_CameraControlClient {
  public:
    using Poster = std::function<void(int32_t message, int32_t wparam, int32_t lparam)>;
    // Image thread: the latest picture, locked for the call.
    using FrameHook = std::function<void(const uint8_t* jpeg, size_t size)>;

    // `manager`: the session manager (null: the process-wide one).
    CFG_LiveCamera(Poster post, FrameHook frame, KXC_CameraMgr* manager = nullptr);
    ~CFG_LiveCamera() override;

    // Attaches for `camera` with the login and the rate; posts 1025 with status 0 at once when the
    // shared session is connected already, else starts it. False when there is no session.
    bool Start(const std::u16string& host, const std::u16string& port, int32_t camera, const std::u16string& user,
               const std::u16string& password, float frameRate);
    // Detaches (the last client ends the session).
    void Stop();
    // Nothing is posted and no frame handed on from now on (the dialog is going).
    void Silence();
    // The session's live rate (handed to its main thread).
    void ChangeFrameRate(float rate);

    void ConnectionCallback(int32_t status, int32_t reason) override;
    void ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t first) override;

  private:
    void Post(int32_t message, int32_t wparam, int32_t lparam);

    std::mutex post_mutex_;  // a leaf: post_ and frame_
    Poster post_;
    FrameHook frame_;
};
