// SI_LiveSession: the schedule item dialog's live camera: the configuration dialogs' live camera
// (connection 1025, the picture handed to the frame hook, a repaint posted) that also tells the
// control right's state (posted as 1026 with the state in lparam). Its callbacks only post;
// Silence ends every post for good.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "nvr/viewer/config/motion/live_camera.h"

class SI_LiveSession : public CFG_LiveCamera {
  public:
    using ControlPoster = std::function<void(int32_t state)>;

    SI_LiveSession(Poster post, FrameHook frame, ControlPoster control, KXC_CameraMgr* manager = nullptr);
    ~SI_LiveSession() override;

    void Silence();
    void ControlCallback(int32_t state) override;
    // Renews the control right while the dialog is open.
    void ControlTimeCallback(int32_t remaining) override;

  private:
    std::mutex control_mutex_;  // a leaf: control_
    ControlPoster control_;
};
