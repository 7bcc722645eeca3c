// The layout slate's selection subject.
#include "nvr/viewer/layouts/layout_selection_state.h"

#include "nvr/viewer/layouts/layout_slate_core.h"

// Ties a tile selection to its layout slate core, and drops that tie when read from a stream.
LayoutSelectionState::LayoutSelectionState(LayoutSlateCore* core) : TileSelection(*core), core_(core) {}

Pobject* LayoutSelectionState::read(ObjInputStream& in) {
    TileSelection::read(in);
    core_ = nullptr;
    return this;
}
