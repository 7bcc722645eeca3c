// LiveEventsLogWindow: the "Live Events Log" floating window (a tool window that
// stays above its owner) over the LiveEventsLog logic: its event list control (child 1476, over the whole
// client area, at most 200 entries), the 500 ms timer, its placement in the
// settings (a saved rectangle off every screen is moved onto the available
// screen; the rectangle is stored back when the window goes), the close box
// and Esc hide it and remember that the operator closed it.
//
// The rectangle is LogWindowX1/Y1/X2/Y2. The lost-connection report is queued to the UI thread and
// handed to the main view's handler.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "nvr/viewer/events/list/qt/event_list_control.h"
#include "nvr/viewer/events/live_log/live_events_log.h"

class LiveEventsLogWindow : public QDialog, public LiveEventsLogHost {
  public:
    static constexpr int kListId = 1476;

    struct Options {
        bool usesStorageServer = true;
        bool hiddenByCommandLine = false;  // "-hide=1"
        AlertSound* sound = nullptr;       // null: the desktop's beep
        EventListHost* listHost = nullptr;
    };
    // Builds the logic and the list, restores the placement, registers with
    // the event managers and the storage servers, then shows itself when
    // ShowLogWindow says so.
    LiveEventsLogWindow(QWidget* parent, nvr_ClientSettings& settings, const Options& options);
    // Stores the rectangle, then the logic goes (unregistering) before the list.
    ~LiveEventsLogWindow() override;

    LiveEventsLog& Log() { return *log_; }
    // The program is closing: the close it sends every window then is not the operator's, so the
    // log stays recorded as shown (ShowLogWindow) and comes back at the next start.
    void SetProgramClosing() { program_closing_ = true; }
    EventListControl* List() const { return list_; }
    // The main view's show-event callback (an activated entry) and its
    // handler of the lost-connection report: the text and the server's name
    // (called on the UI thread).
    using ConnectionLostHandler =
        std::function<void(const std::u16string& text, const std::u16string& server)>;
    void SetShowEventCallback(EventListCallback callback);
    void SetConnectionLostHandler(ConnectionLostHandler handler);
    // The layout slate's answers; unset: no pop-up, no camera placed.
    void SetLayoutHooks(std::function<void(const IoPointer&)> popUp,
                        std::function<bool(const IoPointer&)> placed);

    // LiveEventsLogHost
    bool UsesStorageServer() override { return usesStorageServer_; }
    bool HiddenByCommandLine() override { return hidden_; }
    void ShowWindow(bool show) override;
    void PostConnectionLost(const std::u16string& text, const std::u16string& server) override;
    void PopUpIoPoint(const IoPointer& point) override;
    bool WorkingLayoutContains(const IoPointer& point) override;

    // The rectangle to show a saved one in: itself when it meets an available
    // screen area, else moved (and cut to size) into the primary screen's.
    static QRect PlaceOnScreen(const QRect& saved);

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void StoreRectangle();

    nvr_ClientSettings& settings_;
    const bool usesStorageServer_;
    const bool hidden_;
    bool program_closing_ = false;
    EventListControl* list_ = nullptr;
    std::unique_ptr<LiveEventsLog> log_;
    QTimer timer_;
    ConnectionLostHandler lostHandler_;
    std::function<void(const IoPointer&)> popUp_;
    std::function<bool(const IoPointer&)> placed_;
};
