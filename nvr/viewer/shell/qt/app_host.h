// CUI_QtAppHost: the application object's host on Qt Widgets and this
// machine. The single instance (lock and local socket), the machine kept
// awake through logind's sleep inhibitor (none without a system bus), the
// connect sequence with its Qt dialogs, the main window, the details
// requests on the administration connections, the restart as a detached
// process, and SIGTERM / SIGINT as the frame's Exit.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QSocketNotifier>
#include <memory>

#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/qt/single_instance.h"

// Queues a storage server's "redetails" request on its administration
// connection; the reply reaches the main window (CUI_MainFrame::Current) on
// the UI thread.
void CUI_QueueDetailsRequest(StorageServer& server);

// The connect sequence with `ui`'s dialogs (none with a login handed in and no splash): the
// connect, the login and, when connected, the administrator check.
CUI_ConnectOutcome CUI_RunConnectSequence(NVR_ConnectInfo& record, bool no_splash,
                                          std::vector<NVR_MasterServerEntry>& candidates, NVR_LoginUi& ui);

// Whether the frame's shown view may be left: the main view's save question on its layout, or
// the configuration view's question on its active page (then the wait for a save outstanding);
// true without a frame.
bool CUI_QueryCloseFrameView(const CUI_MainFrame* frame);

class CUI_QtAppHost final : public CUI_AppHost {
  public:
    CUI_QtAppHost();
    ~CUI_QtAppHost() override;
    CUI_QtAppHost(const CUI_QtAppHost&) = delete;
    CUI_QtAppHost& operator=(const CUI_QtAppHost&) = delete;

    // The application the frame and the activation requests serve.
    void SetApp(CCanvasUIApp* app) { app_ = app; }
    CUI_MainFrame* Frame() const { return frame_.data(); }
    // Destroys the main window (after the event loop, before the shutdown).
    void DestroyMainFrame();
    // From now on SIGTERM and SIGINT close the frame as its Exit does.
    void CatchStopSignals();

    CUI_InstanceCheck CheckSingleInstance(bool restarting, const std::u16string& masked_line) override;
    void ReleaseSingleInstance() override;
    void KeepSystemAwake() override;
    CUI_ConnectOutcome RunConnectSequence(NVR_ConnectInfo& record, bool no_splash,
                                          std::vector<NVR_MasterServerEntry>& candidates) override;
    CUI_UserFileTransport& Transport() override;
    const platform::clock::Clock& Clock() override;
    bool CreateMainFrame() override;
    void SetFrameTitle(const std::u16string& server_name) override;
    void ShowMainFrame(const CUI_FirstShow& show) override;
    void RestoreMainFrameIfMinimized() override;
    bool PostFrameCommand(uint32_t command) override;
    bool QueryCloseView() override { return CUI_QueryCloseFrameView(frame_.data()); }
    void QueueDetailsRequest(StorageServer& server) override;
    bool StartProgramAgain(const std::vector<std::u16string>& arguments) override;

  private:
    void ActivateWindow();

    CCanvasUIApp* app_ = nullptr;
    CUI_SingleInstance instance_;
    QDBusUnixFileDescriptor sleep_inhibitor_;
    NVR_QtLoginUi login_ui_;
    QPointer<CUI_MainFrame> frame_;
    std::unique_ptr<QSocketNotifier> stop_notifier_;
    bool details_queued_ = false;
};
