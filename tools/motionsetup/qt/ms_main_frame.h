// CMainFrame: MotionSetup's main window. Menu, toolbar, the dialog bar (frame rate, receiving or
// recording size, display size) and the status bar (message pane, hold pane, elapsed-time
// clock). Other objects change them through CMotionSetupMainFrameEventLisner from any thread:
// each call is a message posted to the frame and handled on the user-interface thread.
//
// Timers 1 (a temporary message's five seconds) and 2 (the clock's second) are WindowTimers;
// their handler reads the injected clock, so a test moves a FakeClock and calls OnTimer itself.
//
// The frame asks its view (CMotionSetupViewCtrl, SetViewCtrl) for sizes, closing and power
// events; the view lives in the frame's view area (ViewArea, "MotionSetupViewArea").
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>

#include "platform-qt/posted_message.h"
#include "platform-qt/power_events.h"
#include "platform-qt/window_timers.h"
#include "platform/clock/clock.h"
#include "tools/motionsetup/core/ms_main_frame_listener.h"
#include "tools/motionsetup/core/session/ms_menu_states.h"

class QLabel;
class QToolBar;
class QAction;

class CMainFrame final : public QMainWindow, public CMotionSetupMainFrameEventLisner {
  public:
    // Timer ids.
    static constexpr uintptr_t kMessageTimer = 1;
    static constexpr uintptr_t kClockTimer = 2;
    static constexpr int kMessageTimeMs = 5000;
    static constexpr int kClockTickMs = 1000;
    static constexpr int kClockPaneWidth = 140;

    // `host`: the connection record's host, null when the tool runs unconnected.
    CMainFrame(platform::clock::Clock& clock, const std::u16string* host, bool toolbar_shown = true);
    ~CMainFrame() override;

    // Without "-solo" the menu loses Connect and Disconnect.
    void RemoveSoloCommands();
    void SetViewCtrl(CMotionSetupViewCtrl* view) { view_ = view; }
    // The about box's command runs this.
    void SetAboutHandler(std::function<void()> about) { about_ = std::move(about); }
    // Where the view goes.
    QWidget* ViewArea() const { return view_area_; }
    QAction* CommandAction(uint32_t id) const;
    // The view runs the menu's session commands (`run`) and tells their states (`state`); the
    // states are asked again whenever a menu opens and by UpdateCommandStates.
    void SetCommandHandler(std::function<void(uint32_t)> run, std::function<MS_CommandState(uint32_t)> state);
    void UpdateCommandStates();

    // CMotionSetupMainFrameEventLisner (any thread).
    void SetElapsedTimeClock(int action) override;
    void SetFrameRate(int32_t tenths) override;
    void SetReceivingSize(int32_t width, int32_t height) override;
    void FitToView() override;
    void ShowToolbar(bool show) override;
    void ShowStatusText(uint32_t string_id, int mode) override;
    void SetHoldState(uint32_t flags) override;
    void SetStatusPaneText(const std::u16string* text) override;
    void SetTitle(bool connected) override;

    // A timer's expiry (what WindowTimers calls; tests call it after moving the clock).
    void OnTimer(uintptr_t id);
    // Power events go to the view.
    void OnPowerEvent(uint32_t event);

    // The panes and texts, for tests and the view.
    QLabel* MessagePane() const { return message_pane_; }
    QLabel* HoldPane() const { return hold_pane_; }
    QLabel* ClockPane() const { return clock_pane_; }
    QLabel* DialogBarText(int id) const;
    QToolBar* ToolBar() const { return toolbar_; }
    bool ClockRunning() const { return clock_running_; }
    int BarsHeight() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Post(uint32_t message, platform::thread::Param wparam = 0, platform::thread::Param lparam = 0);
    void OnClock(int action);
    void OnHoldState(uint32_t flags);
    void OnStatusText(uint32_t string_id, int mode);
    void OnFitToView();
    void OnShowToolbar(bool show);
    void SetPaneText(QLabel* pane, const std::u16string& text);
    void ShowClock(int64_t elapsed_ms);

    platform::clock::Clock& clock_;
    const std::u16string* host_;
    CMotionSetupViewCtrl* view_ = nullptr;
    std::function<void()> about_;
    std::function<void(uint32_t)> run_command_;
    std::function<MS_CommandState(uint32_t)> command_state_;
    platform::qt::MessageReceiver* receiver_;
    platform::ui::WindowHandle handle_{};
    std::unique_ptr<platform::qt::WindowTimers> timers_;
    std::unique_ptr<platform::qt::PowerEventSource> power_;
    QToolBar* toolbar_;
    QWidget* view_area_;
    QWidget* dialog_bar_;
    QLabel* message_pane_;
    QLabel* hold_pane_;
    QLabel* clock_pane_;
    bool clock_running_ = false;
    platform::clock::MonoTime clock_start_{};
    bool closing_ = false;
};
