// A new, empty canvas system (the viewer's whole model) in place of the global one.
#pragma once

#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/model_classes.h"

namespace model_testing {

// Registers the model classes, releases the global canvas system and makes a new one the global
// one (reached through theCanvasSystem); false when the classes cannot be registered.
inline bool NewCanvasSystem() {
    if (!RegisterModelClasses()) return false;
    CanvasSystem::ReleaseGlobal();
    new CanvasSystem;
    return true;
}

}  // namespace model_testing
