// LayoutSlatePanelTiles: the layout slate's tiles as the event panel sees them. Play modes go
// through the slate's own SetPlayModeOnSelectionWithAudio, so every selected tile (in selection
// order) ends a temporary play rate, the audio window hears of it and the tile's window-table
// record takes the mode's state. UI thread only.
#pragma once

#include "nvr/viewer/events/event_panel.h"

class LayoutSlateCore;

class LayoutSlatePanelTiles final : public EventPanelTiles {
  public:
    // `core` outlives this object.
    explicit LayoutSlatePanelTiles(LayoutSlateCore& core) : core_(core) {}
    int32_t SelectedTileCount() override;
    VideoInputIcon* FirstSelectedVideoTile() override;
    void SetPlayModeOnSelection(int64_t time, int32_t mode) override;
    std::u16string CameraDisplayName(Camera* camera, bool& defaultLanguage) override;

  private:
    LayoutSlateCore& core_;
};
