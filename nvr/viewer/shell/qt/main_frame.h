// CUI_MainFrame: the viewer's main window on Qt Widgets: menu 120 with its
// shortcuts, the status bar's four panes refreshed at most once a second,
// the title naming the master storage server, full screen, the minimum
// size, the storage servers' details replies and the ordered close.
//
// The client is one view at a time: the main view (MainView), which answers
// the View and Edit commands of its windows, or the configuration view
// (CFGView), which is left (Viewing Screen, the close) only after its active
// page's save question and never while it is busy. A frame without an
// application shows a plain client instead of the main view.
//
// Shortcuts: the frame's and the main view's (the main view answers its View and Edit commands).
// The status bar's shown flag is ShowStatusbar; it counts a live MPEG-4 tile at its session's rate
// (VideoInputIcon::GetMpeg4Stream), every other tile at MaxRate; "Display event" counts the markers
// the shown main view's timeline drew last (EventSlateCore::DrawnMarkerCount, while the timeline is
// shown). The title's name comes only from the master's details reply.
//
// Full screen and Escape are entered and left through the frame's own command, also at start-up;
// the layout panel's header is hidden meanwhile. Configuration is disabled while one of the event
// panel's export windows is shown (MainView::HasVisibleExtraction); it first closes the shown
// layout with its save question, and a cancel keeps the view. IsConfigViewShown: the configuration
// view is the client and on the screen. CUI_ShowAboutBox is run by the main view's DoModalTracked.
//
// The client is the main view (a frame without an application object shows a plain RGB(65,65,65)
// client); a view made gives its layout panel the focus, and the focus given to the frame goes to
// its client. The close (CUI_CloseSequence): its first pass asks to save, hides the frame, shows
// the closing box, shuts the audio window down, sets the main view's closing flag (error texts from
// then on are dropped) and comes again after a second; the next pass releases the administration
// connections, discards the layout and removes the box (SetBeforeDiscard lets tests watch that
// point).
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "nvr/viewer/shell/main_frame_rules.h"
#include "nvr/viewer/shell/status_figures.h"

class CCanvasUIApp;
class CFGView;
class MainView;
class QDialog;
class StorageServer;

// Command ids of the frame.
inline constexpr uint32_t ID_VIEW_CONFIGURATION = 32787;
inline constexpr uint32_t ID_VIEW_VIEWING_SCREEN = 130;
inline constexpr uint32_t ID_VIEW_FULLSCREEN = 683;
inline constexpr uint32_t ID_ACCEL_FULLSCREEN = 32771;  // Alt+Enter
inline constexpr uint32_t ID_ACCEL_FULLSCREEN_F11 = 32777;
inline constexpr uint32_t ID_ACCEL_ESCAPE = 32772;
inline constexpr uint32_t ID_VIEW_STATUS_BAR = 32793;
inline constexpr uint32_t ID_ACCEL_STATUS_BAR = 32794;  // Ctrl+B
// Status bar panes.
inline constexpr uint32_t ID_PANE_FRAME_RATE = 59142;
inline constexpr uint32_t ID_PANE_CPU = 59143;
inline constexpr uint32_t ID_PANE_VIDEO_WINDOWS = 59144;
inline constexpr uint32_t ID_PANE_EVENTS = 59146;

class CUI_MainFrame : public QMainWindow {
  public:
    // The smallest size the frame may be dragged to (lowered by the window size options).
    static constexpr int kMinTrackWidth = 1065;
    static constexpr int kMinTrackHeight = 350;

    // `app` may be null in tests of the frame alone.
    explicit CUI_MainFrame(CCanvasUIApp* app);
    ~CUI_MainFrame() override;
    // The frame made last, while it exists (UI thread).
    static CUI_MainFrame* Current();

    // "<name> - <server>", or the text for working without a storage server.
    void SetFrameTitle(const std::u16string& server_name);
    // The title from the application's master connection record.
    void UpdateTitle();
    // A command of the menu, a shortcut or one posted to the frame.
    void OnCommand(uint32_t command);
    // Whether a command is enabled (and checked) now.
    bool IsCommandEnabled(uint32_t command) const;
    bool IsCommandChecked(uint32_t command) const;
    // Runs Exit: the ordered close. False while it is refused or waits.
    bool CloseFrame();
    // A pass of the close waits for timer 1 to run the close again.
    bool IsCloseWaiting() const { return close_timer_.isActive(); }
    // The close went through: the layout is discarded and the frame closed.
    bool HasClosed() const { return closing_; }
    // Called by the close right before the shown layout is discarded.
    void SetBeforeDiscard(std::function<void()> hook) { before_discard_ = std::move(hook); }

    // A storage server's details reply (on the UI thread): `kind` 0 done.
    void OnDetailsReply(StorageServer* server, int32_t kind, const std::u16string& name, int32_t version);

    // The status bar: shown flag, pane texts, and one refresh (throttled to
    // once a second by whole seconds of `now`).
    bool IsStatusBarShown() const { return status_shown_; }
    QString PaneText(uint32_t pane) const;
    void RefreshStatusBar(int64_t now_seconds);
    // Where the status bar reads how many events the timeline draws (asked only while the
    // timeline is shown; without a source the count is 0). Each main view made sets it to the
    // markers its timeline drew last; it goes with that view.
    using EventCountSource = std::function<int32_t()>;
    void SetDisplayedEventSource(EventCountSource source) { displayed_events_ = std::move(source); }

    bool IsFullScreen() const { return full_screen_; }
    bool IsMainViewShown() const { return main_view_shown_; }
    // The configuration view is the client and on the screen: a camera control window then hands
    // a chosen preset to its owner instead of moving the camera.
    bool IsConfigViewShown() const;
    // The main view while it is the client (null with the plain client of a frame without an
    // application, and while the configuration view is shown).
    MainView* GetMainView() const;
    // The configuration view while it is the client, else null.
    CFGView* GetConfigView() const;

    QAction* CommandAction(uint32_t command) const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QAction* AddCommand(QMenu* menu, const QString& text, uint32_t command);
    void AddShortcut(const QKeySequence& keys, uint32_t command);
    void UpdateCommandStates();
    void ToggleFullScreen();
    void ToggleStatusBar();
    void ApplyMinimumSize();
    void ShowClosingDialog(bool show);
    // A new main view as the client (the plain client without an application).
    void ShowMainView();
    // The configuration view with its pages as the client; nothing while the program closes.
    void ShowConfigView();
    // The main view goes: its audio window is shut down first.
    void DropMainView();
    // The configuration view goes (its connections first).
    void DropConfigView();

    CCanvasUIApp* app_;
    bool menu_enabled_;
    bool main_view_shown_ = true;
    bool full_screen_ = false;
    bool maximised_by_full_screen_ = false;
    QByteArray saved_geometry_;
    bool status_shown_ = false;
    std::map<uint32_t, QLabel*> panes_;
    CUI_StatusThrottle throttle_;
    QTimer status_timer_;
    CUI_CloseSequence close_sequence_;
    QTimer close_timer_;  // timer 1: the close again
    bool closing_ = false;
    std::unique_ptr<QDialog> closing_dialog_;
    std::map<uint32_t, QAction*> actions_;
    QPointer<MainView> main_view_;
    QPointer<CFGView> config_view_;
    EventCountSource displayed_events_;
    std::function<void()> before_discard_;
};

// The About box (dialog 100): the product, the version and the rights line; run modally by
// `run_modal` (QDialog::exec without one).
void CUI_ShowAboutBox(QWidget* parent, const std::function<int(QDialog&)>& run_modal = {});
// Its three lines joined by "\r\n".
std::u16string CUI_AboutText();
