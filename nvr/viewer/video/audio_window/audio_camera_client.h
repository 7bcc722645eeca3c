// AudioCameraClient: the audio window's own camera client (hold 30 s, warning 10 s, priority 20).
// It attaches to the shared session of the selected tile's camera server, the one the tile itself
// uses, so that the window hears when that session connects (again). The session raises its
// connection callback on one of its own threads, under its own lock: the client only posts the
// window's WM_AUDIO_CAMERA_CONNECTED message, which the window handles on its own thread.
//
// Attaching to a session that is already connected raises no connection callback; the session
// calls back only when its connection state changes (connected, closed, lost).
//
// ConnectTo and Detach run on the window's thread; the callback on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/video/control/nvr_camera_control_client.h"

namespace audio_window {

class AudioWindowHost;

// Where a tile's camera client attaches: its camera server's host and port (as the session
// manager keys the shared sessions) and the camera's number on that server.
struct CameraAddress {
    std::u16string host;
    std::u16string port;
    int32_t camera = 0;

    bool operator==(const CameraAddress&) const = default;
};

class AudioCameraClient final : public nvr_CameraControlClient {
  public:
    static constexpr int32_t kHoldSeconds = 30;
    static constexpr int32_t kWarningSeconds = 10;
    static constexpr int32_t kPriority = 20;

    // Posts to `host`; attaches through `manager` (null: the process-wide one).
    explicit AudioCameraClient(AudioWindowHost& host, KXC_CameraMgr* manager = nullptr);
    // Detached before the host may go.
    ~AudioCameraClient() override;

    // Attaches to the session of `address`; already attached there, it stays as it is (no
    // detach in between, which could end a session that only this client holds). An address
    // without a host detaches.
    void ConnectTo(const CameraAddress& address);
    void Detach();
    bool IsAttached() { return GetSession() != nullptr; }

    // Session thread: posts WM_AUDIO_CAMERA_CONNECTED(status, reason) to the window.
    void ConnectionCallback(int32_t status, int32_t reason) override;

  private:
    AudioWindowHost& host_;
    CameraAddress address_;  // where the client is attached; empty host when detached
};

}  // namespace audio_window
