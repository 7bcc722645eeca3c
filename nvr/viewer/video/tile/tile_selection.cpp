// TileSelection: the selection answers over the slate's selection list.
#include "nvr/viewer/video/tile/tile_selection.h"

#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

int32_t TileSelection::Count() const {
    return int32_t(slate_.Selection().size());
}

VideoInputIcon* TileSelection::SingleVideoTile() const {
    return dynamic_cast<VideoInputIcon*>(slate_.Selection().SingleSelectedIcon());
}
