// VideoTileAudio: the audio window's questions answered by a video tile, its session and model.
#include "nvr/viewer/video/audio_window/video_tile_audio.h"

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

namespace audio_window {

namespace {

::CameraServer* ServerOf(VideoInputIcon& tile) {
    // A tile may have no camera, and a null result then stands for "no server", so callers test
    // one pointer for both cases.
    Camera* camera = tile.GetCamera();
    return camera ? camera->GetCameraServer() : nullptr;
}

}  // namespace

// Accepts decimal digits only, so a sign, a space or a letter gives 0: "8080" gives 8080, "80a"
// gives 0 and "70000" gives 0.
int32_t AudioPortOf(const std::u16string& text) {
    // Five digits are enough for 65535 and keep the sum at 99999 or less, so the int32_t below
    // cannot overflow.
    if (text.empty() || text.size() > 5) return 0;
    int32_t port = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') return 0;
        port = port * 10 + (c - u'0');
    }
    return port <= 65535 ? port : 0;
}

bool VideoTileAudio::HasAudioType() {
    const ::CameraServer* server = ServerOf(tile_);
    // A tile without a camera or server counts as having no audio type.
    return server && IsAudioCameraType(uint32_t(server->GetType()));
}

bool VideoTileAudio::IsShowingLive() {
    return tile_.IsShowingLive();
}

bool VideoTileAudio::IsPlayingForward() {
    return tile_.IsPlayingForward();
}

bool VideoTileAudio::HasUsableRecordedStream() {
    return tile_.HasUsableRecordedStream();
}

bool VideoTileAudio::IsConnected() {
    return tile_.IsConnected();
}

bool VideoTileAudio::IsViaProxy() {
    return tile_.IsViaProxy();
}

void VideoTileAudio::GetAudioInfo(int32_t& input, int32_t& output) {
    tile_.GetAudioInfo(input, output);
}

void VideoTileAudio::SetAudioInfo(int32_t input, int32_t output) {
    tile_.SetAudioInfo(input, output);
}

int64_t VideoTileAudio::GetPictureTimeMs() {
    return tile_.GetPictureTimeMs();
}

void VideoTileAudio::PlayTemporaryRate(int64_t offset_ms) {
    tile_.PlayTemporaryRate(offset_ms);
}

void VideoTileAudio::SetAudioNoticeState(int32_t notice) {
    tile_.SetAudioNoticeState(notice);
}

AudioServer VideoTileAudio::CameraServer() {
    const ::CameraServer* server = ServerOf(tile_);
    // Without a server the caller gets default-constructed fields, not an error.
    if (!server) return {};
    return {server->GetHost(), AudioPortOf(server->GetPort()), server->GetUser(), server->GetPassword()};
}

std::u16string VideoTileAudio::SessionHostName() {
    KXC_CameraObject* session = tile_.GetSession();
    // Needs the session, not the model, so it is empty while the tile has none.
    return session ? session->GetHostName() : std::u16string();
}

std::optional<AudioServer> VideoTileAudio::StorageServer() {
    const ::CameraServer* server = ServerOf(tile_);
    // The storage server hangs off the camera server, so a missing camera, camera server or
    // storage server all end in nullopt.
    const ::StorageServer* depot = server ? server->GetStorageServer() : nullptr;
    if (!depot) return std::nullopt;
    return AudioServer{depot->GetHost(), AudioPortOf(depot->GetPort()), depot->GetUser(),
                       depot->GetPassword()};
}

uint64_t VideoTileAudio::CameraId() {
    const Camera* camera = tile_.GetCamera();
    // 0 stands for a tile without a camera.
    return camera ? camera->GetStorageId() : 0;
}

}  // namespace audio_window

namespace audio_window {

CameraAddress VideoTileAudio::ClientAddress() {
    // The session the tile is attached to, keyed as the tile attached it.
    KXC_CameraObject* session = tile_.GetSession();
    // Host and port come from the session itself, not from the model's camera server, which
    // CameraServer() reads; without a session the address is a default one.
    if (!session) return {};
    return {session->GetHost(), session->GetPort(), tile_.GetCameraNumber()};
}

}  // namespace audio_window
