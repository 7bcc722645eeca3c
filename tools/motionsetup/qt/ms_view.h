// CMotionSetupView: MotionSetup's only view, on Qt. It owns the document and the session
// controller (MS_SessionController, the session's logic without widgets), delivers the messages
// the controller posts to its window, and answers the frame's questions (sizes, closing, power
// events). The image sheet (left) and the settings panel (right) stand as empty widgets until
// their pages exist; notifications to them are dropped and live frames not taken meanwhile.
//
// Threads: made, used and destroyed on the user-interface thread; the document's workers reach
// the controller, which posts to this view's receiver.
#pragma once

#include <QWidget>
#include <memory>

#include "platform-qt/posted_message.h"
#include "platform/clock/clock.h"
#include "tools/motionsetup/core/document/ms_document.h"
#include "tools/motionsetup/core/ms_app.h"
#include "tools/motionsetup/core/session/ms_session_controller.h"

class CMainFrame;

class CMotionSetupView final : public QWidget, public CMotionSetupViewCtrl, public MS_SessionHost {
  public:
    // Placed in the frame's view area; the frame's view control from here on.
    CMotionSetupView(CMotionSetupApp& app, CMainFrame& frame, platform::clock::Clock& clock);
    ~CMotionSetupView() override;

    // The first update (once the event loop runs): a complete record connects.
    void OnInitialUpdate() { controller_->OnInitialUpdate(); }
    MS_SessionController& controller() { return *controller_; }

    // CMotionSetupViewCtrl
    bool GetDisplaySize(MS_Size* size) const override;
    bool IsVideoMode() const override { return controller_->IsVideoMode(); }
    MS_Size GetSheetSize() const override;
    MS_Size GetMinWindowSize() const override;
    bool CanClose() override;
    void OnPowerEvent(uint32_t event) override { controller_->OnPowerEvent(event); }

  private:
    // MS_SessionHost
    void PostToChildren(int, int, intptr_t) override {}
    void SendToChildren(int, int, const void*) override {}
    void RedrawSheet() override;
    void RefreshPages() override {}
    int GiveLiveFrame(std::unique_ptr<CImgBuffer>&) override { return 0; }
    bool GiveVideoFrame(int, std::unique_ptr<QVPlayerFrame>&, uint32_t) override { return false; }

    CMainFrame& frame_;
    std::unique_ptr<platform::qt::MessageReceiver> receiver_;
    std::unique_ptr<MS_SessionController> controller_;
    std::unique_ptr<CMotionSetupDoc> document_;
    QWidget* sheet_;
    QWidget* panel_;
};
