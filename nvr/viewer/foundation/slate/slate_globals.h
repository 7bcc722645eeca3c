// The slate framework's program-wide state, shared by all slates (UI thread
// only): the resize handle being dragged, the icon whose deselection waits
// for the button's release, and the border-drag frame. Internal to slate/.
#pragma once

#include "nvr/viewer/foundation/slate/geometry.h"

class Icon;

struct SaSlateGlobals {
    int draggedHandle = 0;
    Icon* deferredDeselection = nullptr;
    SaRect borderDragRect;
};

SaSlateGlobals& SlateGlobals();
