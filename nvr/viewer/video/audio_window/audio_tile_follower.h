// AudioTileFollower: the audio window's side of the layout's tile selection. It observes the
// selection subject the main view hands it and tells the window's logic the selection on every
// change: the number of selected icons and, for one selected video tile, that tile through a
// VideoTileAudio. Nothing reaches the logic once it shuts down.
//
// The tile of the current selection keeps its adapter across notices (the same tile selected
// again is the same AudioTile to the logic); an adapter let go while the logic waits for the
// camera's sound settings is kept until that wait is over, so that the logic's comparison with
// the tile it asked for never meets a new adapter at an old address. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "nvr/viewer/video/audio_window/video_tile_audio.h"
#include "nvr/viewer/video/tile/tile_selection.h"

namespace audio_window {

class AudioTileFollower final : public TileSelectionFollower {
  public:
    explicit AudioTileFollower(AudioWindowLogic& logic) : logic_(logic) {}
    // Detaches from the subject.
    ~AudioTileFollower() override;
    AudioTileFollower(const AudioTileFollower&) = delete;
    AudioTileFollower& operator=(const AudioTileFollower&) = delete;

    void SetSubject(TileSelection* subject) override;
    void update(UpdateData* data) override;
    Subject* subject() override { return subject_; }

    // Takes the subject's selection as it is now (what the window does once it is set up).
    void Refresh();
    // The adapter of the tile followed now, or null.
    VideoTileAudio* Current() const { return current_.get(); }

  private:
    AudioWindowLogic& logic_;
    TileSelection* subject_ = nullptr;
    std::unique_ptr<VideoTileAudio> current_;
    std::vector<std::unique_ptr<VideoTileAudio>> retired_;
};

}  // namespace audio_window
