// LayoutMfcSlate: the slate window of the layout slate core. The core's tiles reach the window
// through its QtTileWindowSide (repaints and timer messages from the camera sessions' threads as
// queued calls, the window's timers by id). It takes the show-layout message, hands every timer
// of the window to the core (ending a press another window took the focus from), and closes the
// shown layout without a question when it goes. UI thread only.
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/qt/sa_mfc_slate.h"
#include "nvr/viewer/video/qt/qt_tile_host.h"

class LayoutSlateCore;

// The show-layout message: wparam the 64-bit id of the layout to show (looked up in the model on
// the UI thread; a layout gone meanwhile is not shown).
inline constexpr uint32_t kShowLayoutMessage = 0x500;

class LayoutMfcSlate : public SaMfcSlate {
  public:
    // Shows `core` (not owned; it outlives the window), without double buffering.
    LayoutMfcSlate(LayoutSlateCore* core, QWidget* parent);
    // Closes the shown layout without asking (its tiles stop and go), then lets go of the core.
    ~LayoutMfcSlate() override;

    LayoutSlateCore* LayoutCore() const { return core_; }
    void OnPostedMessage(platform::thread::Message& message) override;
    void OnWindowTimer(uintptr_t id) override;

  private:
    LayoutSlateCore* core_;
    QtTileWindowSide side_;
};
