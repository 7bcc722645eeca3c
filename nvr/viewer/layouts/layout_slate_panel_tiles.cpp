// The layout slate's tiles for the event panel (see layout_slate_panel_tiles.h).
#include "nvr/viewer/layouts/layout_slate_panel_tiles.h"

#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

int32_t LayoutSlatePanelTiles::SelectedTileCount() {
    return core_.SelectedTileCount();
}

VideoInputIcon* LayoutSlatePanelTiles::FirstSelectedVideoTile() {
    return dynamic_cast<VideoInputIcon*>(core_.FirstSelectedTile());
}

void LayoutSlatePanelTiles::SetPlayModeOnSelection(int64_t time, int32_t mode) {
    core_.SetPlayModeOnSelectionWithAudio(time, mode);
}

std::u16string LayoutSlatePanelTiles::CameraDisplayName(Camera* camera, bool& defaultLanguage) {
    return core_.CameraDisplayName(camera, defaultLanguage);
}
