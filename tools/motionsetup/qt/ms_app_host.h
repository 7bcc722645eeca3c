// MS_QtAppHost: what CMotionSetupApp needs of the window system, on Qt. Windows of every program
// are found by title through platform-qt's WindowInstances; raising and closing them are its
// "activate" and "close" requests. It creates, publishes and shows the main frame with its view,
// whose first update (once the event loop runs) opens the command line's camera.
#pragma once

#include <QPointer>
#include <memory>
#include <vector>

#include "platform-qt/window_instances.h"
#include "platform/clock/clock.h"
#include "tools/motionsetup/core/ms_app.h"
#include "tools/motionsetup/qt/ms_main_frame.h"
#include "tools/motionsetup/qt/ms_view.h"

class MS_QtAppHost final : public MS_AppHost {
  public:
    MS_QtAppHost(platform::qt::WindowInstances& instances, platform::clock::Clock& clock);
    ~MS_QtAppHost() override;

    // The application, once made (the frame reads its host record and exit code).
    void SetApp(CMotionSetupApp* app) { app_ = app; }
    CMainFrame* frame() const { return frame_.get(); }

    platform::ui::WindowHandle FindVisibleWindow(std::u16string_view title) override;
    void ActivateWindow(platform::ui::WindowHandle window) override;
    void PostClose(platform::ui::WindowHandle window) override;
    bool CreateMainWindow(bool solo) override;
    void CloseMainWindow() override;

  private:
    const platform::qt::WindowEntry* Entry(platform::ui::WindowHandle window) const;

    platform::qt::WindowInstances& instances_;
    platform::clock::Clock& clock_;
    CMotionSetupApp* app_ = nullptr;
    // The windows found so far; a handle is a position in this list, plus one.
    std::vector<platform::qt::WindowEntry> found_;
    std::u16string host_;
    std::unique_ptr<CMainFrame> frame_;
    // Gone before the frame (members go in reverse order).
    std::unique_ptr<CMotionSetupView> view_;
};
