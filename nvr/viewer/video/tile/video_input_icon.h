// VideoInputIcon: the video tile of a live-view layout. It shows one camera's live picture from
// the shared camera session, follows the session's connection and control-right notices through
// its tile states and their captions, marks events (a blinking priority bar) and manual
// recordings, applies the viewer-side backlight compensation, and is the camera's control client
// (through its pan/tilt/zoom overlay base) so that a click asks for the right.
//
// Threads and locks. The UI thread constructs, draws, runs timers and clicks; the camera
// session's threads call the callbacks (connection, control, image, camera information, control
// time). The tile lock (recursive) guards the state, flags, marks, blink and picture fields. Lock
// order: session -> tile -> frame buffer. Calls into the session from the UI thread are made
// without the tile lock (a session thread fanning a callback out holds the session's lock and then
// takes the tile's); the tile lock is released before repaints and before the frame is drawn.
// UI effects from session threads go through the host (invalidation, posted timer messages, the
// selection refresh).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/video/cqv_blc.h"
#include "nvr/viewer/video/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/nvr_live_road.h"
#include "nvr/viewer/video/nvr_window_ptz_overlay.h"
#include "nvr/viewer/video/tile/io_point_icon.h"

class Camera;
class KXC_CameraMgr;

// Tile states (see the caption table).
enum VideoTileState : int32_t {
    kTileNotConnected = 0,
    kTileConnecting = 1,
    kTileLive = 2,
    kTileGettingControl = 3,
    kTileWaitingForControl = 4,
    kTileControlHeld = 5,
    kTileCountdown = 6,
    kTileControlRejected = 7,
    kTileControlLost = 8,
    kTileNoStorageServer = 9,
    kTileNoRecordedVideo = 10,
    kTileNotSetUpToRecord = 11,
    kTileStreamEnded = 12,
    kTileRecorded = 13,
    kTileLiveAgain = 14,
    kTileAudioReceiveFailed = 15,
    kTileAudioSendFailed = 16,
    kTileAudioBusy = 17,
    kTileNoMemory = 19,
    kTileTooManyMpeg4 = 20,
};

// The caption of a state ("%1!d!" in state 6 stands for the countdown seconds); empty for none.
std::u16string VideoTileCaption(int32_t state);
// The state shows a black area instead of the picture.
bool VideoTileStateIsBlack(int32_t state);
// The caption of state 6 with the seconds filled in.
std::u16string VideoTileCountdownCaption(int32_t seconds);

// Manual-recording marks and their texts.
enum VideoTileMark : int32_t { kMarkNone = 0, kMarkTriggerSent = 1, kMarkRecording = 2, kMarkEnding = 3 };
std::u16string VideoTileMarkText(int32_t mark, bool audio);

// The latest event of the tile's camera, as its model passes it on.
class UpdateLatestEvent : public UpdateData {
  public:
    UpdateLatestEvent(Subject* subject, int64_t time, int32_t code_index, int32_t priority, std::u16string text)
        : UpdateData(0, subject), time(time), code_index(code_index), priority(priority), text(std::move(text)) {}
    int64_t time;
    int32_t code_index;  // event type x 2 + state
    int32_t priority;
    std::u16string text;
};

// Play modes.
inline constexpr int32_t kPmLive = 0;

// The wall clock the tile reads for its marks (seconds since 1970); tests set their own.
using VideoTileClock = int64_t (*)();

class VideoInputIcon : public IoPointIcon, public nvr_WindowPTZOverlay, public nvr_LiveRoadTile {
  public:
    static constexpr uint16_t kClassId = 20104;
    static constexpr int32_t kHoldSeconds = 30;
    static constexpr int32_t kWarningSeconds = 10;
    static constexpr int32_t kPriority = 20;
    static constexpr uint32_t kStateResetMs = 3000;
    static constexpr uint32_t kAudioNoticeMs = 10000;
    static constexpr uint32_t kBlinkMs = 500;
    static constexpr uint32_t kBlinkSteadyMs = 60000;
    static constexpr int64_t kRecordingMarkSeconds = 50;
    static constexpr uint32_t kEndingMarkMs = 10000;

    // Shows `camera` (the placement's IO point) on `slate`; attaches to the camera's session
    // through `manager` (null: the process-wide one) and connects it unless it is connected.
    VideoInputIcon(SaSlateCore* slate, IoPointPosition* position, Camera* camera, KXC_CameraMgr* manager = nullptr);
    ~VideoInputIcon() override;

    uint16_t classId() const override { return kClassId; }

    // ---- slate operations ----
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;
    void OnClick();
    void UpdatePlacement() override;
    void OnLayoutChanged() override { UpdateOverlayRect(); }
    void OnTimer(uintptr_t id) override;
    void Shutdown() override;
    void update(UpdateData* data) override;

    // ---- drawing parts ----
    void DrawCaptionBar(Dc& dc, const SaRect& rect, int32_t state, int64_t time);
    void DrawEventBar(Dc& dc, const SaRect& rect);
    void DrawStateCaption(Dc& dc, const SaRect& rect, int32_t state);
    // The video rectangle: the tile less its caption bar (none with captions off).
    SaRect VideoRect() const;
    // The overlay's rectangle: the video rectangle less one point all round, in device units.
    void UpdateOverlayRect();

    // ---- connection and control ----
    void ConnectCamera();
    int32_t connectNotify(int32_t code);
    void OnControlStateChanged(int32_t notice);
    void ShowControlCountdown(int32_t seconds);
    void SetAudioNoticeState(int32_t notice);
    void SetBlcLevel(int32_t level);
    int32_t GetBlcLevel();
    // The compensation applies to this tile's pictures.
    bool BlcApplies();
    static VideoInputIcon* BacklightTile() { return backlight_tile_.load(); }

    // ---- camera-session callbacks ----
    void ConnectionCallback(int32_t status, int32_t reason) override;
    void ControlCallback(int32_t state) override;
    void ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t feed) override;
    void CameraInfoCallback() override;
    void ControlTimeCallback(int32_t seconds) override;

    // ---- queries ----
    int32_t GetState();
    int32_t GetCountdownSeconds();
    int32_t GetTriggerMark();
    int32_t GetBlinkPriority();
    int32_t GetBlinkPhase();
    bool IsControlHeld();
    bool IsConnected() { return GetConnectionState() == kConnected; }
    bool IsLiveConnected() { return playMode_.load() == kPmLive && IsConnected(); }
    int64_t GetPictureTime();
    Camera* GetCamera() const { return camera_; }
    int32_t GetCameraNumber() const { return camera_number_; }
    bool HasUsableRecordedStream();
    nvr_JpegFrameBuffer& Frames() { return frames_; }
    nvr_LiveRoad& LiveRoad() { return road_; }

    // Timer ids (the addresses of their fields, unique per tile).
    uintptr_t StateResetTimerId() const { return uintptr_t(&state_reset_timer_); }
    uintptr_t CountdownTimerId() const { return uintptr_t(&countdown_timer_); }
    uintptr_t AudioNoticeTimerId() const { return uintptr_t(&audio_notice_timer_); }
    uintptr_t TriggerMarkTimerId() const { return uintptr_t(&trigger_mark_timer_); }
    uintptr_t BlinkTimerId() const { return uintptr_t(&blink_timer_); }

    static void SetClock(VideoTileClock clock);

  protected:
    // ---- the live road's side ----
    std::recursive_mutex& LiveRoadLock() override { return lock_; }
    int32_t LiveRoadConnectionState() override { return GetConnectionState(); }
    int32_t LiveRoadState() override { return state_; }
    void LiveRoadSetState(int32_t state) override { state_ = state; }
    void LiveRoadSetPictureTime(int64_t time) override { picture_time_ = time; }
    nvr_LiveDecodeParams LiveRoadDecodeParams() override;
    void LiveRoadRepaintVideo() override { RequestRepaint(); }
    void LiveRoadInvalidate() override { RequestRepaint(); }
    bool LiveRoadModalOpen() override { return false; }
    void LiveRoadSetLiveMpeg4(bool on) override { live_mpeg4_ = on; }

  private:
    // Connected: present camera, image choice, marks and control times; false when the
    // session is gone or the camera is not present.
    bool OnCameraConnected();
    void OnLatestEvent(const UpdateLatestEvent& event);
    void StartTimer(uintptr_t id, uint32_t ms);
    bool TryStartTimer(uintptr_t id, uint32_t ms);
    void KillTimer(uintptr_t id);
    int64_t Now() const;

    static std::atomic<VideoInputIcon*> backlight_tile_;

    std::recursive_mutex lock_;
    int32_t state_ = kTileNotConnected;
    int32_t state_before_notice_ = -1;  // the state an audio notice covers, -1 none
    // Timer fields: their addresses are the ids.
    int32_t state_reset_timer_ = 0;
    int32_t countdown_timer_ = 0;
    int32_t audio_notice_timer_ = 0;
    int32_t trigger_mark_timer_ = 0;
    int32_t blink_timer_ = 0;
    bool arm_state_reset_ = false;
    int32_t trigger_mark_ = kMarkNone;
    int32_t blink_phase_ = 0;
    int32_t blink_priority_ = 0;
    int32_t blinks_left_ = 0;
    bool live_mpeg4_ = false;
    // Backlight compensation.
    int32_t blc_one_only_ = 0;
    int32_t blc_level_ = 0;
    CQVBLCLevel blc_params_{};
    bool countdown_active_ = false;
    int64_t picture_time_ = 0;
    int32_t countdown_seconds_ = -1;
    std::atomic<int32_t> playMode_{kPmLive};
    bool control_held_ = false;

    Camera* camera_ = nullptr;
    int32_t camera_number_ = 0;
    uint32_t server_type_ = 0;
    bool server_model_flag_ = false;
    nvr_JpegFrameBuffer frames_;
    nvr_LiveRoad road_;
};
