// AudioTileFollower: the selection subject's notices turned into the logic's selection.
#include "nvr/viewer/video/audio_window/audio_tile_follower.h"

#include "nvr/viewer/video/tile/video_input_icon.h"

namespace audio_window {

// Turns selection notices into calls on the audio logic. SetSubject and update both end in
// Refresh, which rereads the whole selection instead of relying on the notice's contents, so a
// null or repeated notice does no harm. The subject is not owned and is detached here unless it
// announced its own deletion first.
AudioTileFollower::~AudioTileFollower() {
    if (subject_) subject_->detach(this);
}

void AudioTileFollower::SetSubject(TileSelection* subject) {
    if (subject_) subject_->detach(this);
    subject_ = subject;
    if (subject_) subject_->attach(this);
    Refresh();
}

void AudioTileFollower::update(UpdateData* data) {
    if (data && data->kind() == UPDATE_DELETED) {
        // The slate is going: it takes its observers with it.
        subject_ = nullptr;
    }
    Refresh();
}

void AudioTileFollower::Refresh() {
    if (logic_.IsShuttingDown()) return;
    const int32_t count = subject_ ? subject_->Count() : 0;
    VideoInputIcon* tile = subject_ && count == 1 ? subject_->SingleVideoTile() : nullptr;
    // The adapter is kept only while the same tile stays the single selection.
    if (!tile || !current_ || &current_->Tile() != tile) {
        if (current_) retired_.push_back(std::move(current_));
        if (tile) current_ = std::make_unique<VideoTileAudio>(*tile);
    }
    // The logic hears of the new adapter before retired ones are freed, so it can still compare
    // against the old.
    logic_.OnSelection(count, current_.get());
    if (!logic_.IsReading()) retired_.clear();
}

}  // namespace audio_window
