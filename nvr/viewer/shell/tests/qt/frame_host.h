// A host for the shell's window tests: it connects without a server (or as
// told), makes the real main frame and sends details requests only when asked.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/qt/app_host.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/tests/no_server_transport.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"

namespace cui_testing {

// How many lines of the viewer's log under `root` hold `text`.
inline size_t LogLinesWith(const std::filesystem::path& root, std::string_view text) {
    const std::string log = platform::testing::read_text(root / "logs" / "operatorconsole_log_0.txt");
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// How many of the boxes `ui` recorded show `text`.
inline size_t BoxesWith(const platform::ui::RecordingUiServices& ui, const std::u16string& text) {
    size_t n = 0;
    for (const platform::ui::RecordingUiServices::Box& box : ui.boxes()) n += box.text == text ? 1 : 0;
    return n;
}

// A host that connects without a server and makes the real frame.
class FrameHost : public CUI_AppHost {
  public:
    CUI_InstanceCheck CheckSingleInstance(bool, const std::u16string&) override {
        return CUI_InstanceCheck::kFirst;
    }
    void ReleaseSingleInstance() override {}
    void KeepSystemAwake() override {}
    CUI_ConnectOutcome RunConnectSequence(NVR_ConnectInfo& record, bool,
                                          std::vector<NVR_MasterServerEntry>&) override {
        record.name = u"Start";
        return {true, connected, administrator};
    }
    CUI_UserFileTransport& Transport() override { return transport_; }
    const platform::clock::Clock& Clock() override { return clock_; }
    bool CreateMainFrame() override {
        frame = std::make_unique<CUI_MainFrame>(GetCanvasUIApp());
        return true;
    }
    void SetFrameTitle(const std::u16string& name) override { frame->SetFrameTitle(name); }
    void ShowMainFrame(const CUI_FirstShow&) override { frame->show(); }
    void RestoreMainFrameIfMinimized() override {}
    bool PostFrameCommand(uint32_t command) override {
        if (!deliver_commands || !frame) return true;
        // Queued to the frame, as the program's own host does.
        return QMetaObject::invokeMethod(
            frame.get(),
            [f = QPointer<CUI_MainFrame>(frame.get()), command] {
                if (f) f->OnCommand(command);
            },
            Qt::QueuedConnection);
    }
    bool QueryCloseView() override {
        return view_may_close && (!ask_view || CUI_QueryCloseFrameView(frame.get()));
    }
    void QueueDetailsRequest(StorageServer& server) override {
        if (send_details) CUI_QueueDetailsRequest(server);
    }
    bool StartProgramAgain(const std::vector<std::u16string>&) override { return false; }

    bool connected = true;
    bool administrator = false;
    bool view_may_close = true;
    // The shown view's save question is put, as the program's own host does.
    bool ask_view = false;
    bool send_details = false;
    // Commands posted to the frame reach it (through the event loop).
    bool deliver_commands = false;
    std::unique_ptr<CUI_MainFrame> frame;

  private:
    NoServer transport_;
    platform::clock::FakeClock clock_;
};

}  // namespace cui_testing
