// What the main frame and the view offer each other, without a toolkit: the frame's listener
// (status bar, dialog bar, clock, title; called from any thread, each call a message posted to
// the frame) and the view's side the frame asks (sizes, closing, power events).
#pragma once

#include <cstdint>
#include <string>

// The frame's posted messages (window message numbers the tool keeps).
enum MS_FrameMessage : uint32_t {
    kMsMsgElapsedClock = 1074,   // wparam 1 start, 2 stop
    kMsMsgHoldState = 1076,      // wparam the hold flags
    kMsMsgStatusText = 1081,     // wparam string id, lparam mode
    kMsMsgFrameRate = 1097,      // wparam tenths of a frame per second (negative: none)
    kMsMsgReceivingSize = 1104,  // wparam width, lparam height
    kMsMsgFitToView = 1105,
    kMsMsgShowToolbar = 1110,  // wparam flag
    kMsMsgSetTitle = 1111,     // wparam connected flag
};

// The clock's actions (kMsMsgElapsedClock).
enum MS_ClockAction : int { kMsClockStart = 1, kMsClockStop = 2 };

// ShowStatusText's modes: 0 for five seconds, 2 removes the text when it is the one shown,
// any other until replaced.
enum MS_StatusMode : int { kMsStatusTemporary = 0, kMsStatusKept = 1, kMsStatusRemove = 2 };

// Hold flags (kMsMsgHoldState): bit 0 switching, bit 1 controlling.
inline constexpr uint32_t kMsHoldSwitching = 1u << 0;
inline constexpr uint32_t kMsHoldControlling = 1u << 1;

class CMotionSetupMainFrameEventLisner {
  public:
    virtual void SetElapsedTimeClock(int action) = 0;
    virtual void SetFrameRate(int32_t tenths) = 0;
    virtual void SetReceivingSize(int32_t width, int32_t height) = 0;
    virtual void FitToView() = 0;
    virtual void ShowToolbar(bool show) = 0;
    virtual void ShowStatusText(uint32_t string_id, int mode) = 0;
    virtual void SetHoldState(uint32_t flags) = 0;
    // The message pane's text now (queued to the user-interface thread); null: the idle text.
    virtual void SetStatusPaneText(const std::u16string* text) = 0;
    virtual void SetTitle(bool connected) = 0;

  protected:
    ~CMotionSetupMainFrameEventLisner() = default;
};

struct MS_Size {
    int32_t width = 0;
    int32_t height = 0;
};

// The view as the frame asks it (user-interface thread).
class CMotionSetupViewCtrl {
  public:
    // The picture's size on the screen; false while unknown.
    virtual bool GetDisplaySize(MS_Size* size) const = 0;
    virtual bool IsVideoMode() const = 0;
    // The smallest view that shows the sheets, and the view at its full size.
    virtual MS_Size GetSheetSize() const = 0;
    virtual MS_Size GetMinWindowSize() const = 0;
    // False keeps the window open.
    virtual bool CanClose() = 0;
    // 4 suspend, 7 resume after a suspend.
    virtual void OnPowerEvent(uint32_t event) = 0;

  protected:
    ~CMotionSetupViewCtrl() = default;
};
