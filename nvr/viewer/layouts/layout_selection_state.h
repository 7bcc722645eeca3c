// LayoutSelectionState: the subject through which the camera control window and the audio window
// follow the layout slate's tile selection. The slate notifies a change (kind 2) whenever its
// selection changes and destroys it (kind 1 to every observer) when the slate goes. It is never
// persisted with its slate: reading one leaves it without a slate. UI thread only.
#pragma once

#include "nvr/viewer/video/tile/tile_selection.h"

class LayoutSlateCore;

class LayoutSelectionState : public TileSelection {
  public:
    static constexpr uint16_t kClassId = 20112;

    explicit LayoutSelectionState(LayoutSlateCore* core);
    uint16_t classId() const override { return kClassId; }
    // Reading forgets the slate (a slate is never persisted).
    Pobject* read(ObjInputStream& in) override;

    // The slate whose selection this is (null after a read or once the slate is gone).
    LayoutSlateCore* GetCore() const { return core_; }

  private:
    LayoutSlateCore* core_;
};
