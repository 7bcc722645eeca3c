// AudioCameraClient: the audio window's attachment to the selected tile's camera session.
#include "nvr/viewer/video/audio_window/audio_camera_client.h"

#include "nvr/viewer/video/audio_window/audio_window_logic.h"

namespace audio_window {

AudioCameraClient::AudioCameraClient(AudioWindowHost& host, KXC_CameraMgr* manager)
    : nvr_CameraControlClient(kHoldSeconds, kWarningSeconds, kPriority, manager), host_(host) {}

AudioCameraClient::~AudioCameraClient() {
    // Here, not in the base's destructor: no callback may reach a half-destroyed client.
    Detach();
}

void AudioCameraClient::ConnectTo(const CameraAddress& address) {
    if (address.host.empty()) {
        Detach();
        return;
    }
    if (address == address_ && IsAttached()) return;
    Connect(address.host, address.port, address.camera);
    address_ = IsAttached() ? address : CameraAddress{};
}

void AudioCameraClient::Detach() {
    Disconnect();
    address_ = {};
}

void AudioCameraClient::ConnectionCallback(int32_t status, int32_t reason) {
    host_.Post(WM_AUDIO_CAMERA_CONNECTED, status, reason);
}

}  // namespace audio_window
