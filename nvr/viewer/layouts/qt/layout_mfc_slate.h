// LayoutMfcSlate: the slate window of the layout slate core. The core's tiles reach the window
// through its QtTileWindowSide (repaints and timer messages from the camera sessions' threads as
// queued calls, the window's timers by id). It takes the show-layout message, hands every timer
// of the window to the core (ending a press another window took the focus from), and closes the
// shown layout without a question when it goes. UI thread only.
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"
#include "nvr/viewer/layouts/layout_sequence_displayer.h"
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"

class LayoutSlateCore;

class LayoutMfcSlate : public SaMfcSlate {
  public:
    // Shows `core` (not owned; it outlives the window), without double buffering.
    LayoutMfcSlate(LayoutSlateCore* core, QWidget* parent);
    // Closes the shown layout without asking (its tiles stop and go), then lets go of the core.
    ~LayoutMfcSlate() override;

    LayoutSlateCore* LayoutCore() const { return core_; }
    // What runs the tiles' modal dialogs (the snapshot's save dialog): the main view's tracked run.
    void SetModalRunner(QtTileWindowSide::ModalRunner runner) { side_.SetModalRunner(std::move(runner)); }
    void OnPostedMessage(platform::thread::Message& message) override;
    void OnWindowTimer(uintptr_t id) override;
    // The layout menu's plain form (ids 23002 to 23017), shown by another window and routed here
    // through the command router, goes to the core; other context-menu ids as before.
    void OnMenuCommand(int32_t commandId) override;
    // A camera dropped from the picker leaves the keyboard focus with the slate.
    void OnDragMessage(SaDragMessage message, DragData& record) override;

  private:
    LayoutSlateCore* core_;
    QtTileWindowSide side_;
};
