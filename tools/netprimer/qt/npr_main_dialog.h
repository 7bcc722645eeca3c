// NetPrimer's main dialog: the list of detected cameras, "Initial setting...",
// "Settings" and Exit, and the core's host on the UI thread. The listening
// socket is watched by a socket notifier; each readable datagram is read at
// once and handed to the core from a queued call, so a modal box the core
// shows (its own event loop) goes on taking datagrams. The core's one timer
// is a single-shot QTimer. While an exchange runs, the dialog's contents are
// disabled and Close is ignored; the core gives the window back.
//
// Threads: the UI thread; the setting dialog's ping runs on a worker of its own.
#pragma once

#include <QDialog>
#include <deque>
#include <memory>
#include <string>

#include "tools/netprimer/core/npr_exchange.h"
#include "tools/netprimer/core/npr_loop_host.h"
#include "tools/netprimer/core/npr_ping.h"
#include "tools/netprimer/core/npr_settings.h"
#include "tools/netprimer/core/npr_socket.h"

class QLabel;
class QPushButton;
class QSocketNotifier;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace netprimer {

class ProgressWindow;

class MainDialog final : public QDialog, public CoreHost {
  public:
    // `clock` (scaled in tests) and `settings` outlive the dialog.
    MainDialog(const Settings& settings, const ScaledClock& clock, PingMode ping_mode, const std::string& host_name);
    ~MainDialog() override;

    // Opens the listening socket on `port` and watches it. 0, or the message
    // that ends the program (2014, 2016, 2008) with errno in `error`.
    [[nodiscard]] uint32_t Listen(uint16_t port, int& error);

    NetPrimerCore& core() { return *core_; }
    // The program ended itself (a socket or timer failure): its exit code.
    int exit_code() const { return exit_code_; }

    // The buttons' actions, as the user runs them.
    void StartInitialSetting();
    void OpenCameraPage();

    // CoreHost.
    void RowsChanged() override;
    void ProgressText(uint32_t string_id) override;
    void CloseProgress() override;
    void ShowMessage(uint32_t string_id, Icon icon) override;
    void GiveMainWindowBack() override;
    void PauseReading(bool paused) override;
    void DeadlineChanged() override;
    SendOutcome SendReply(std::span<const uint8_t> bytes, const ReplyRoute& route) override;
    void EndProgram(const std::string& text) override;

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    const CameraRow* SelectedRow() const;
    void UpdateButtons();
    void OnActivated(QTreeWidgetItem* item);
    void OnReadable();
    void Drain();
    void TakeMainWindow();
    void End(int code);
    void Box(const std::string& text, Icon icon);

    const Settings& settings_;
    const ScaledClock& clock_;
    const PingMode ping_mode_;
    std::unique_ptr<NetPrimerCore> core_;
    BootpSocket socket_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* timer_ = nullptr;
    QWidget* body_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* initial_ = nullptr;
    QPushButton* settings_button_ = nullptr;
    QPushButton* exit_ = nullptr;
    ProgressWindow* progress_ = nullptr;
    // Datagrams read but not yet handed to the core.
    std::deque<Datagram> waiting_;
    bool drain_posted_ = false;
    bool paused_ = false;
    bool main_taken_ = false;
    bool ended_ = false;
    int exit_code_ = 0;
};

}  // namespace netprimer
