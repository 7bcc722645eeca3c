// AudioWindowLogic: the audio window without its toolkit. It points the audio control at the
// selected tile's camera (live sound from the camera server) or at the storage server that
// recorded it (recorded sound while the tile plays forward), keeps the receive and send toggles
// with what each direction can do, starts and stops the sessions through messages queued to the
// window, shows the bit rates, drives silence detection, switches itself off after the set
// minutes and keeps recorded sound in step with the tile's pictures.
//
// Threads: everything runs on the UI thread. The control's events come on it (queued by the
// control's dispatcher), the window's own camera client (attached to the selected tile's camera
// session while the window is shown) only posts from the session's thread, and every start
// or stop of a session is a posted message, so that no session starts from inside a notice of
// the same control. Reading the camera's sound settings waits for the camera while the UI
// thread keeps dispatching: the handlers that could start anything do nothing meanwhile.
//
// AudioTile: what the logic needs of the selected tile, its camera and servers. AudioWindowHost:
// posted messages 0x9000-0x9004 (posted from any thread), timers 1000-1003, the timeline, the
// stream client. The logic owns the window's camera client; it keeps the sensitivity map and its
// inverse, the time range with carry, and the [Audio] and [Viewing Screen] values.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include <memory>

#include "nvr/viewer/video/audio_window/audio_camera_client.h"
#include "nvr/viewer/video/audio_window/csound_portctrl1.h"
#include "platform/clock/clock.h"

class nvr_ClientSettings;

namespace audio_window {

// Messages the window posts to itself (the same numbers as the camera control window's view
// messages, another target).
inline constexpr uint32_t WM_AUDIO_SEND = 0x9000;              // 1 start, 0 stop
inline constexpr uint32_t WM_AUDIO_RECEIVE = 0x9001;           // 1 start, 0 stop
inline constexpr uint32_t WM_AUDIO_FAILED = 0x9002;            // notice type
inline constexpr uint32_t WM_AUDIO_CAMERA_CONNECTED = 0x9003;  // connection status, reason
inline constexpr uint32_t WM_AUDIO_START = 0x9004;

// Timer ids.
inline constexpr uintptr_t kMeterTimer = 1000;    // bit rates, every second
inline constexpr uintptr_t kAutoCutTimer = 1001;  // automatic switch-off
inline constexpr uintptr_t kSettleTimer = 1002;   // 500 ms settling before a start
inline constexpr uintptr_t kSyncTimer = 1003;     // recorded sound and pictures in step

// The control's sessionStatus values.
inline constexpr int32_t kStatusReceiving = 10;
inline constexpr int32_t kStatusSending = 11;
inline constexpr int32_t kStatusBoth = 12;
inline constexpr int32_t kStatusNone = 13;

// NoticeSession types and the error of a busy audio device.
enum AudioNotice : int32_t {
    kRecvStart = 20,
    kRecvStop = 21,
    kRecvAbort = 22,
    kRecvFail = 23,
    kRecvReject = 24,
    kSendStart = 30,
    kSendStop = 31,
    kSendAbort = 32,
    kSendFail = 33,
    kSendReject = 34,
};
inline constexpr int32_t kErrorDeviceBusy = 98;

inline constexpr int32_t kPriority = 100;
inline constexpr int16_t kConnectTimeout = 3;
inline constexpr int32_t kProxyPort = 3128;
inline constexpr int64_t kSettingsFreshMs = 500;
inline constexpr int32_t kSettleMs = 500;
inline constexpr int32_t kMeterMs = 1000;
inline constexpr int32_t kFirstSyncMs = 1000;
inline constexpr int32_t kDefaultVadLevel = 50;

// Silence detection: the level of trackbar position p (1..100), and the smallest position whose
// level reaches `level` (what the trackbar shows for a stored level).
int32_t VadLevelForPosition(int32_t position);
int32_t VadPositionForLevel(int32_t level);
// The timeRange of recorded sound from the timeline's time (Unix seconds): one second later,
// in UTC, with carry, then "_30000101_000000".
std::u16string AudioTimeRange(int64_t unix_seconds);

// A server as the control is pointed at it.
struct AudioServer {
    std::u16string host;
    int32_t port = 0;
    std::u16string user;
    std::u16string passwd;
};

// What the window needs of the selected video tile, its camera and their servers.
class AudioTile {
  public:
    virtual ~AudioTile() = default;
    // The camera server's type offers sound.
    virtual bool HasAudioType() = 0;
    virtual bool IsShowingLive() = 0;
    virtual bool IsPlayingForward() = 0;
    // The recorded stream is not in states 9, 10 or 11.
    virtual bool HasUsableRecordedStream() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsViaProxy() = 0;
    virtual void GetAudioInfo(int32_t& input, int32_t& output) = 0;
    virtual void SetAudioInfo(int32_t input, int32_t output) = 0;
    // The time of the picture shown (ms since 1970), 0 when none.
    virtual int64_t GetPictureTimeMs() = 0;
    // Closes the offset (picture time minus sound time, ms) for a while: slower when the
    // pictures are ahead (offset > 0), faster when they are behind.
    virtual void PlayTemporaryRate(int64_t offset_ms) = 0;
    virtual void SetAudioNoticeState(int32_t notice) = 0;
    // The camera server (host as configured, port, credentials).
    virtual AudioServer CameraServer() = 0;
    // The host name of the camera's session (may be empty).
    virtual std::u16string SessionHostName() = 0;
    // The storage server that records the camera server, if any.
    virtual std::optional<AudioServer> StorageServer() = 0;
    virtual uint64_t CameraId() = 0;
    // Where the tile's own camera client is attached (its camera session); no host without one.
    virtual CameraAddress ClientAddress() = 0;
};

// What the window needs of its toolkit and the main view.
class AudioWindowHost {
  public:
    virtual ~AudioWindowHost() = default;
    // Queues the message to the window (handled later by OnMessage on the window's thread).
    // Any thread: the camera client posts from its session's thread.
    virtual void Post(uint32_t message, int64_t wparam, int64_t lparam = 0) = 0;
    // Starts (or restarts) the repeating timer; stops it.
    virtual void SetTimer(uintptr_t id, int32_t ms) = 0;
    virtual void KillTimer(uintptr_t id) = 0;
    // The time of the main view's event timeline, Unix seconds.
    virtual int64_t TimelineTime() = 0;
    // Where the stream client reaches the storage servers, and a new client id of it.
    virtual AudioServer StreamManagerAddress() = 0;
    virtual int32_t NextClientId() = 0;
    // The view state changed: draw it again.
    virtual void Refresh() = 0;
};

// One direction as the window shows it.
struct DirectionView {
    bool on = false;         // latched by the operator
    bool available = false;  // drawn with the available icons, bar and text enabled
    int32_t bar = 0;         // kbit/s, 0..100
    std::u16string text = u"0.00";
};

// Silence detection controls.
struct VadView {
    bool used_checked = false;
    bool manual = false;
    bool radios_enabled = false;
    bool trackbar_enabled = false;
    int32_t position = 1;
};

// The seven [Audio] settings.
struct AudioSettings {
    int32_t vad_used = 0;
    int32_t vad_mode = 0;
    int32_t vad_level = 50;
    int32_t auto_cut_mode = 1;
    int32_t auto_cut_minutes = 10;
    int32_t play_with_mic = 0;
    int32_t sync_interval_s = 10;

    static AudioSettings From(const nvr_ClientSettings& settings);
    // All but AudioVideoSyncInterval.
    void WriteTo(nvr_ClientSettings& settings) const;
};

// The window's place on the screen and its two looks ([Viewing Screen]).
struct AudioWindowPlace {
    int32_t x = 10, y = 10;
    bool shown = false;
    bool expanded = false;

    static AudioWindowPlace From(const nvr_ClientSettings& settings);
    void WriteTo(nvr_ClientSettings& settings) const;
};

class AudioWindowLogic {
  public:
    // Takes the [Audio] values. The control, host and clock outlive the logic. The window's
    // camera client attaches through `camera_manager` (null: the process-wide one).
    AudioWindowLogic(CSoundPortctrl1& control, AudioWindowHost& host, const nvr_ClientSettings& settings,
                     platform::clock::Clock& clock = platform::clock::real_clock(),
                     KXC_CameraMgr* camera_manager = nullptr);
    ~AudioWindowLogic();

    // Dialog initialisation: the control's connect time-out and silence detection, the meter.
    // The owner then hands the current selection to OnSelection.
    void Init();
    // The layout's selection changed: `count` selected items, `tile` the one selected video tile.
    void OnSelection(int32_t count, AudioTile* tile);
    // The window's own messages (WM_AUDIO_*), the camera client's connection among them.
    void OnMessage(uint32_t message, int64_t wparam, int64_t lparam);
    void OnTimer(uintptr_t id);
    // Control events (on the UI thread).
    void OnControlEvent(int32_t dispid, std::span<const platform::component::Variant> args);

    // ---- the operator ----
    void OnReceiveToggle();
    void OnSendToggle();
    void OnPlayWithMic(bool on);
    void OnVadUsed(bool on);
    void OnVadDefault();
    void OnVadManual();
    void OnTrackbar(int32_t position);
    // Hiding stops all sound and lets the camera session go; showing attaches to the selected
    // tile's session again and takes the tile as it is now.
    void SetVisible(bool shown);
    // Close: hidden and stopped (the owner collapses the window).
    void Close();
    // Stops what the control runs and switches both toggles off.
    void CheckSessionStatus();

    // For the manual recording trigger: whether the camera delivers sound.
    int32_t GetSoundInOutSettings(int32_t& input, int32_t& output);

    // Application exit (once): timers, sound devices, the camera session and the selection let go.
    void Shutdown();
    bool IsShuttingDown() const { return shutting_down_; }
    // The camera's sound settings are being read (the control waits for the camera meanwhile).
    bool IsReading() const { return reading_; }
    // The [Audio] values as they are now (what the window writes back when it goes).
    const AudioSettings& Settings() const { return settings_; }

    // ---- what the window draws ----
    const DirectionView& Receive() const { return recv_; }
    const DirectionView& Send() const { return send_; }
    VadView Vad() const;
    bool PlayWithMic() const { return settings_.play_with_mic != 0; }
    bool IsVisible() const { return visible_; }
    AudioTile* CurrentTile() const { return tile_; }
    // The window's own camera client.
    AudioCameraClient& CameraClient() { return *client_; }
    bool IsTimerRunning(uintptr_t id) const { return timers_.count(id) != 0; }

  private:
    // Attaches the camera client to the current tile's session while shown; else detaches it.
    void FollowWithClient();
    void ConfigureForTile(bool force);
    void SetUnavailable();
    void ShowReceive(bool available);
    void ShowSend(bool available);
    void StartTimer(uintptr_t id, int32_t ms);
    bool StopTimer(uintptr_t id);
    void OnAudioStart();
    void OnSendMessage(bool start);
    void OnReceiveMessage(bool start);
    void OnFailed(int32_t notice);
    void OnNoticeSession(int32_t type, int32_t error);
    void OnTimePacket(int64_t msec);
    void OnMeter();
    void OnAutoCut();
    void OnSettle();
    void OnSync();
    void StartAutoCut(bool restart);
    int32_t VadValue() const;
    int64_t NowMs() const;
    bool Receiving(int32_t status) const { return status == kStatusReceiving || status == kStatusBoth; }
    bool Sending(int32_t status) const { return status == kStatusSending || status == kStatusBoth; }

    CSoundPortctrl1& control_;
    AudioWindowHost& host_;
    platform::clock::Clock& clock_;
    AudioSettings settings_;

    AudioTile* tile_ = nullptr;
    int32_t selected_count_ = 0;
    bool visible_ = false;
    DirectionView recv_, send_;
    std::set<uintptr_t> timers_;

    bool recv_started_ = false;
    bool send_started_ = false;
    bool restart_recv_ = false;
    bool restart_send_ = false;
    bool recv_after_send_ = false;
    bool start_pending_ = false;
    bool reading_ = false;  // the camera's sound settings are being read (nested wait)
    bool shutting_down_ = false;
    int64_t av_offset_ms_ = 0;
    int32_t position_ = 1;  // the trackbar
    std::optional<int64_t> last_reading_ms_;
    std::unique_ptr<AudioCameraClient> client_;
};

}  // namespace audio_window
