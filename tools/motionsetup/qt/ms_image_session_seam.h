// MS_ImageSessionSeam: the camera's image session for the program until the document and the
// session controller run it. It opens the camera client (CMotionSetupViewer) on the command
// line's camera when the main window is up, starts the frame's clock once connected, and ends
// the session as the session control does for the viewer's errors: the status text, the box
// (caption 57344), the session closed and CloseTool (exit code 255, except after 61297).
//
// Threads: made, opened, closed and destroyed on the user-interface thread; the viewer's events
// come from its workers and are posted to the seam's receiver.
#pragma once

#include <memory>

#include "platform-qt/posted_message.h"
#include "tools/motionsetup/core/camera/ms_viewer.h"
#include "tools/motionsetup/core/ms_app.h"
#include "tools/motionsetup/core/ms_main_frame_listener.h"
#include "tools/motionsetup/core/session/ms_session_controller.h"

class MS_ImageSessionSeam final : private CMotionSetupViewerEventLisner {
  public:
    MS_ImageSessionSeam(CMotionSetupApp& app, CMotionSetupMainFrameEventLisner& frame);
    ~MS_ImageSessionSeam();

    // Opens the session on the app's camera; false when there is none or the open failed (the
    // failure is handled as error -1).
    bool Open();
    void Close();
    bool connected() const { return connected_; }

  private:
    void OnViewerEvent(int type, int code) override;
    void OnIoStatus(int32_t, int) override {}
    int OnLiveFrame(std::unique_ptr<CImgBuffer>&) override { return 0; }
    int OnCameraOperation(int, const CQVDataCamOpe*) override { return 0; }
    void OnCommandFailed(int) override {}
    void OnCameraInfoDone(int) override {}

    void HandleEvent(int type, int code);
    void HandleError(int code);

    CMotionSetupApp& app_;
    CMotionSetupMainFrameEventLisner& frame_;
    std::unique_ptr<platform::qt::MessageReceiver> receiver_;
    platform::ui::WindowHandle handle_{};
    std::unique_ptr<CMotionSetupViewer> viewer_;
    bool connected_ = false;
    bool ending_ = false;
};
