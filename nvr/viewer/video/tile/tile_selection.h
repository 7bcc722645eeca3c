// TileSelection: the tile selection of a layout slate as the windows that follow it see it: how
// many icons are selected and, when exactly one is and it is a video tile, that tile. The slate
// notifies its observers (kind 2) each time its selection changes, a selected tile that is
// destroyed included (it leaves the selection before it is gone); the slate's end is kind 1.
//
// TileSelectionFollower is what such a window offers the main view: it is handed the subject
// (or null), observes it and takes the selection current then. UI thread only.
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/observer/subject.h"

class SaSlateCore;
class VideoInputIcon;

class TileSelection : public Subject {
  public:
    explicit TileSelection(SaSlateCore& slate) : slate_(slate) {}

    // The number of selected icons of the slate.
    int32_t Count() const;
    // The one selected icon when it is a video tile, else null.
    VideoInputIcon* SingleVideoTile() const;

  private:
    SaSlateCore& slate_;
};

class TileSelectionFollower : public IObserver {
  public:
    // Detaches from the subject followed so far, attaches to `subject` (null: none) and takes
    // its selection.
    virtual void SetSubject(TileSelection* subject) = 0;
};
