// LayoutSlatePanelTiles: the layout slate's tiles as the event panel sees them. Play modes go
// through the slate's own SetPlayModeOnSelectionWithAudio, so every selected tile (in selection
// order) ends a temporary play rate, the audio window hears of it and the tile's window-table
// record takes the mode's state; the rest is the plain slate's. UI thread only.
#pragma once

#include "nvr/viewer/events/panel/event_panel.h"

class LayoutSlateCore;

class LayoutSlatePanelTiles final : public TileLayoutPanelTiles {
  public:
    // `core` outlives this object.
    explicit LayoutSlatePanelTiles(LayoutSlateCore& core);
    void SetPlayModeOnSelection(int64_t time, int32_t mode) override;

  private:
    LayoutSlateCore& core_;
};
