// VideoTileAudio: a video tile as the audio window sees it. It answers from the tile (play mode,
// connection, recorded stream state, picture time), from the tile's camera session (proxy, the
// cached sound input and output, the resolved host name) and from the tile's model (the camera
// server's type, address and login, its storage server, the camera's storage id, the session the
// tile's own client is attached to), and passes the
// window's corrections and failure notices on to the tile.
//
// UI thread only, as the window. The adapter never outlives its tile in use: the layout's
// selection drops it before the tile goes (a destroyed icon leaves the selection first), and it
// does not touch the tile when it is destroyed itself.
#pragma once

#include "nvr/viewer/video/audio_window/audio_window_logic.h"

class VideoInputIcon;

namespace audio_window {

class VideoTileAudio final : public AudioTile {
  public:
    explicit VideoTileAudio(VideoInputIcon& tile) : tile_(tile) {}

    VideoInputIcon& Tile() const { return tile_; }

    bool HasAudioType() override;
    bool IsShowingLive() override;
    bool IsPlayingForward() override;
    bool HasUsableRecordedStream() override;
    bool IsConnected() override;
    bool IsViaProxy() override;
    void GetAudioInfo(int32_t& input, int32_t& output) override;
    void SetAudioInfo(int32_t input, int32_t output) override;
    int64_t GetPictureTimeMs() override;
    void PlayTemporaryRate(int64_t offset_ms) override;
    void SetAudioNoticeState(int32_t notice) override;
    AudioServer CameraServer() override;
    std::u16string SessionHostName() override;
    std::optional<AudioServer> StorageServer() override;
    uint64_t CameraId() override;
    CameraAddress ClientAddress() override;

  private:
    VideoInputIcon& tile_;
};

// A port as the model keeps it (decimal text); 0 when it is empty or not a port.
int32_t AudioPortOf(const std::u16string& text);

}  // namespace audio_window
