// The layout slate's tiles for the event panel (see layout_slate_panel_tiles.h).
#include "nvr/viewer/layouts/layout_slate_panel_tiles.h"

#include "nvr/viewer/layouts/layout_slate_core.h"

LayoutSlatePanelTiles::LayoutSlatePanelTiles(LayoutSlateCore& core) : TileLayoutPanelTiles(core), core_(core) {}

void LayoutSlatePanelTiles::SetPlayModeOnSelection(int64_t time, int32_t mode) {
    core_.SetPlayModeOnSelectionWithAudio(time, mode);
}
