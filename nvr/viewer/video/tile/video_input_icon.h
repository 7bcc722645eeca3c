// VideoInputIcon: the video tile of a live-view layout. It shows one camera's live picture from
// the shared camera session, follows the session's connection and control-right notices through
// its tile states and their captions, marks events (a blinking priority bar) and manual
// recordings, applies the viewer-side backlight compensation, and is the camera's control client
// (through its pan/tilt/zoom overlay base) so that a click asks for the right.
//
// Threads and locks. The UI thread constructs, draws, runs timers and clicks; the camera session's
// threads call the callbacks (connection, control, image, camera information, control time); model
// updates (the latest event) may come on any thread. The tile lock (recursive) guards the state,
// flags, marks, blink and picture fields. Lock order: session -> tile -> frame buffer. Calls into
// the session from the UI thread are made without the tile lock (a session thread fanning a
// callback out holds the session's lock and then takes the tile's); the tile lock is released
// before repaints and before the frame is drawn. UI effects from other threads go through the host
// (invalidation, posted timer messages, the selection refresh).
//
// A read rebuilds only the run-time state, with no camera. Captions are the viewer's strings
// through the UI services by id (state captions 1150 + state, the marks 161/137/514/139 and "Live"
// 578), English when the table has none. Connection: an image choice on a tile whose session ended
// connects it again; the image choice is kept as the tile's copy of the position's, under the tile
// lock, for the session thread that connects; it follows the camera's MPEG-4 ability, the head
// model text and a multiplexed session's camera. A control notice turns a locked white balance
// manual on KX-R3 and 2008-protocol cameras. Manual-recording marks read "Manual (Audio) Rec." when
// the sound is recorded; backlight compensation keeps the one backlight tile.
//
// Drawing: the live and recorded caption bars (their font's face and points from the viewer's
// strings 385/387 and 773-776); a JPEG picture drawn once over the video area, only the rest of the
// tile filled black; the state caption's box from the font's ascent. RepaintVideo repaints the
// picture's area through the slate and hands the live stream's choice to the position.
// ToDevicePoint / ToDeviceRect: the group origin, then the view's mapping. GetMpeg4Stream is
// non-zero while the live stream is MPEG-4 (what the MPEG-4 tile counts take).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/video/control/nvr_window_ptz_overlay.h"
#include "nvr/viewer/video/decode/cqv_blc.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/decode/nvr_mpeg4_binding.h"
#include "nvr/viewer/video/stream/nvr_live_road.h"
#include "nvr/viewer/video/stream/nvr_mpeg4_live.h"
#include "nvr/viewer/video/stream/nvr_recorded_road.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "nvr/viewer/video/tile/tile_menu.h"

class Camera;
class KXC_CameraMgr;
class VideoInputIcon;
class Admin_Connect;
struct NvrDocument;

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

// The tile's texts are the viewer's strings (platform::ui::ui_services().load_string: the
// language file's text, else the built-in English one). The state captions have ids
// kTileStateCaptionIds + state.
inline constexpr uint32_t kTileStateCaptionIds = 1150;
inline constexpr uint32_t kTileStringManualRec = 137;
inline constexpr uint32_t kTileStringEndingManualRec = 139;
inline constexpr uint32_t kTileStringStartingManualRec = 161;
inline constexpr uint32_t kTileStringManualAudioRec = 514;
inline constexpr uint32_t kTileStringLive = 578;
// The caption bar's font: the face (385 "Verdana"; 387 "MS UI Gothic" for a name in the other
// language) and its point sizes (773 "8" and 774 "12" large; 775 "10" and 776 "14" large).
inline constexpr uint32_t kTileStringCaptionFace = 385;
inline constexpr uint32_t kTileStringJapaneseFace = 387;
inline constexpr uint32_t kTileStringCaptionPoints = 773;
inline constexpr uint32_t kTileStringCaptionPointsLarge = 774;
inline constexpr uint32_t kTileStringJapanesePoints = 775;
inline constexpr uint32_t kTileStringJapanesePointsLarge = 776;

// The caption of a state ("%1!d!" in state 6 stands for the countdown seconds); empty for none.
std::u16string VideoTileCaption(int32_t state);
// The state shows a black area instead of the picture.
bool VideoTileStateIsBlack(int32_t state);
// The caption of state 6 with the seconds filled in.
std::u16string VideoTileCountdownCaption(int32_t seconds);

// Manual-recording marks and their texts.
enum VideoTileMark : int32_t { kMarkNone = 0, kMarkTriggerSent = 1, kMarkRecording = 2, kMarkEnding = 3 };
std::u16string VideoTileMarkText(int32_t mark, bool audio);
// The live caption bar's "Live".
std::u16string VideoTileLiveText();
// The caption bar's font, weight 400, from the viewer's strings: for a camera name in the
// default language (else the Japanese one), with large captions or not. A size that is not a
// positive number of points is the built-in one. The face is the Windows one the strings name;
// the window's dc draws it in the font that stands for it here.
SaFont VideoTileCaptionFont(bool defaultLanguage, bool large);

// The latest event of the tile's camera, as its model passes it on: a change
// notice (kind "changed") of the camera's IoPoint carrying a copy of the event.
class UpdateLatestEvent : public UpdateData {
  public:
    UpdateLatestEvent(Subject* subject, int64_t time, int32_t code_index, int32_t priority, std::u16string text,
                      int32_t milliseconds = 0)
        : UpdateData(UPDATE_CHANGED, subject),
          time(time),
          milliseconds(milliseconds),
          code_index(code_index),
          priority(priority),
          text(std::move(text)) {}
    int64_t time;
    int32_t milliseconds;
    int32_t code_index;  // event type x 2 + state
    int32_t priority;
    std::u16string text;
};

// What a tile's commands reach beyond the tile: the camera control and audio windows. The
// control window follows what the menu changes (the camera's exposure compensation, an output,
// the tile's viewer shade level). Set by the viewer's main view; each unset one is taken as absent.
struct VideoTileWindows {
    std::function<bool(VideoInputIcon*)> control_shown, audio_shown;
    std::function<void(VideoInputIcon*)> toggle_control, toggle_audio;
    std::function<void(VideoInputIcon*, int32_t)> backlight_changed;  // 6 on, 4 off, or a level 1..7
    std::function<void(VideoInputIcon*, int32_t output, bool on)> output_changed;  // output 1..3
    std::function<void(VideoInputIcon*, int32_t level)> shade_changed;             // level 0..4
};

// The uninstall key whose "InstallLocation" is the external viewer's folder (camera type 11).
inline constexpr char16_t kWatchDeskUninstallKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{E4B7D9C1-2A5F-4B83-9E6D-1F0A8C3B5D72}";

// Play modes (nvr_PlayMode).
inline constexpr int32_t kPmLive = pmLive;

// The wall clock the tile reads for its marks (seconds since 1970); tests set their own.
using VideoTileClock = int64_t (*)();

class VideoInputIcon : public IoPointIcon,
                       public nvr_WindowPTZOverlay,
                       public nvr_LiveRoadTile,
                       public nvr_RecordedRoadTile {
  public:
    static constexpr uint16_t kClassId = 20104;
    static constexpr int32_t kHoldSeconds = 30;
    static constexpr int32_t kWarningSeconds = 10;
    static constexpr int32_t kPriority = 20;
    static constexpr uint32_t kStateResetMs = 3000;
    // A control request that no notice answered within this many state-reset periods (9 to 12
    // seconds) ends as refused: "Getting camera control." never stays without a request.
    static constexpr int32_t kControlAnswerPeriods = 4;
    static constexpr uint32_t kAudioNoticeMs = 10000;
    static constexpr uint32_t kBlinkMs = 500;
    static constexpr uint32_t kBlinkSteadyMs = 60000;
    static constexpr int64_t kRecordingMarkSeconds = 50;
    static constexpr uint32_t kEndingMarkMs = 10000;

    // Shows `camera` (the placement's IO point) on `slate`; attaches to the camera's session
    // through `manager` (null: the process-wide one) and connects it unless it is connected.
    VideoInputIcon(SaSlateCore* slate, IoPointPosition* position, Camera* camera, KXC_CameraMgr* manager = nullptr);
    // An empty tile for an object stream: no camera and no session (a read rebuilds the
    // run-time state only).
    explicit VideoInputIcon(ObjInputStream& in);
    ~VideoInputIcon() override;

    uint16_t classId() const override { return kClassId; }
    // The placement icon's record (written by IoPointIcon), then the timers and flags anew.
    Pobject* read(ObjInputStream& in) override;

    // ---- slate operations ----
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;
    // A draw covers the whole tile (black, or the picture with black around it, under the
    // captions and the frame) unless the host suspends tile painting: a tile whose state shows a
    // picture then draws only its frame, and as a session thread may change the state before the
    // draw, the tile claims nothing while painting is suspended. UI thread.
    bool IsOpaque() override;
    void OnClick();
    // The slate's click on the tile (its double-click slot): asks for the control right.
    int32_t OnDoubleClick(SaSlateCore* slate) override {
        (void)slate;
        OnClick();
        return 1;
    }
    void UpdatePlacement() override;
    void OnLayoutChanged() override { UpdateOverlayRect(); }
    // Joining or leaving a group moves the tile on the slate: the overlay and the repaints follow.
    void SetParent(IconGroup* group) override {
        IoPointIcon::SetParent(group);
        UpdateOverlayRect();
    }
    void OnTimer(uintptr_t id) override;
    void Shutdown() override;
    void update(UpdateData* data) override;

    // ---- pointer (video_input_icon_pointer.cpp) ----
    // The status icon opens the tile's menu; a press with the right held (and, with
    // SelectCameraFirst, on the one selected tile) starts the overlay's drag and takes the
    // slate's pointer; otherwise the icon's own press (select, move, resize).
    int32_t OnButtonDown(Dc* dc, SaPoint p, uint32_t flags) override;
    int32_t OnButtonUp(Dc* dc, SaPoint p, uint32_t flags) override;
    void OnHover(SaPoint p) override { OnPointerMove(p); }
    void SetCursorAt(SaPoint p) override;
    void OnPointerMove(SaPoint p) override;
    void OnCapturedButtonUp(SaPoint p, uint32_t flags) override { (void)OnButtonUp(nullptr, p, flags); }
    // With the right held: the held move stops.
    void OnRightButtonDown(SaPoint p) override;
    // The caption bar's status icon (grown by 3 points) is under the point.
    bool IsOverStatusIcon(SaPoint p) const;
    // A point, or a rectangle, of the parent group in the slate view's device units (the group's
    // origin added, then the view's mapping).
    SaPoint ToDevicePoint(SaPoint p);
    SaRect ToDeviceRect(const SaRect& r);
    // ---- commands (video_input_icon_commands.cpp) ----
    // The tile's context menu at the point.
    void OpenContextMenu(SaPoint p);
    // What decides the menu now.
    TileMenuFacts MenuFacts(bool full);
    // The context menu into `menu` (the full one with "Camera Reset" where the camera offers it).
    void BuildContextMenu(SaMenu& menu, bool full);
    // The slate's right-button menu: the tile's menu in the default context, the full one when
    // `flag` is set (the press came with Shift). Answers whether there is anything to show.
    int32_t BuildContextMenu(SaMenu* menu, int32_t flag) override;
    // A chosen command; the commands that need the right do nothing without it.
    void OnMenuCommand(int32_t id);
    // The command the slate's menu recorded as chosen, mapped back to the tile's id: -1 when the
    // tile closed itself (it is gone), 1 when a command ran, 0 for none.
    int32_t OnMenuCommand(SaSlateCore* slate, SaMenu* menu) override;
    static void SetWindows(const VideoTileWindows& windows);
    // The external viewer's folder from its uninstall entry; empty when not installed.
    static std::u16string WatchDeskFolder();
    // Writes the picture shown (MPEG-4 as drawn, JPEG decoded again at its full size) to `path`
    // as a 24-bit BMP. 0 when no picture could be captured or the file could not be written.
    int32_t SaveSnapshotTo(const std::string& path);
    // The snapshot command: the picture is captured first, then the host asks for the file.
    // 0 when no picture could be captured or the file could not be written; 1 when it was
    // written or the operator cancelled (nothing is saved then).
    int32_t SaveSnapshot();
    // Queues the manual recording trigger at the camera's recording storage server (nothing
    // without one or without its administration connection); TriggerDone reports the result.
    void TriggerRecording(bool withAudio);
    // Audio goes with a trigger: a storage server of version 200 or more, a camera server type
    // with audio, live and connected, and the camera's audio switched on.
    bool CanRecordAudio();

    // ---- drawing parts ----
    // The BMP file of the picture shown; empty when none could be captured.
    std::vector<uint8_t> CaptureSnapshot();
    void DrawCaptionBar(Dc& dc, const SaRect& rect, int32_t state, int64_t time);
    // Both answer whether they drew anything over the picture.
    bool DrawEventBar(Dc& dc, const SaRect& rect);
    bool DrawStateCaption(Dc& dc, const SaRect& rect, int32_t state);
    // The video rectangle: the tile less its caption bar (none with captions off).
    SaRect VideoRect() const;
    // The overlay's rectangle: the video rectangle less one point all round, in device units.
    // Also publishes the placement the receiving threads use (the tile, its video rectangle and
    // its group).
    void UpdateOverlayRect();
    // A new picture: repaints `rect` (the tile's coordinates) on the slate, moved by the group's
    // origin; only for a tile in a group. Live, the session's stream choice (when it has one)
    // becomes the position's image choice. Any thread (the receiving threads call it).
    void RepaintVideo(const SaRect& rect);
    // Follows the session's stream choice into the position (posted to the window's thread).
    void FollowStreamChoice();
    // On the receiving thread: the stored picture drawn into the tile's surface at `to` (slate
    // units) and flushed; false when the tile has no surface open (the caller repaints).
    bool PresentLive(const SaRect& to, int32_t level);

    // ---- connection and control ----
    void ConnectCamera();
    int32_t connectNotify(int32_t code);
    void OnControlStateChanged(int32_t notice);
    void ShowControlCountdown(int32_t seconds);
    void SetAudioNoticeState(int32_t notice);
    void SetBlcLevel(int32_t level);
    int32_t GetBlcLevel();
    // The compensation parameters the last level set copied from the settings (enabled 0: off).
    CQVBLCLevel GetBlcParams();
    // Live JPEG is decoded with the full-size flag: every camera server type but 2, 3 and 12 (a
    // 640 x 240 picture of those is reduced like any other).
    bool LiveDecodesFullSize() const { return !(server_type_ == 2 || server_type_ == 3 || server_type_ == 12); }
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
    // The overlay is active, read under the tile lock (its writers hold it).
    bool IsOverlayActive();
    bool IsConnected() { return GetConnectionState() == kConnected; }
    bool IsLiveConnected() { return playMode_.load() == kPmLive && IsConnected(); }
    int64_t GetPictureTime();
    Camera* GetCamera() const { return camera_; }
    int32_t GetCameraNumber() const { return camera_number_; }
    bool HasUsableRecordedStream();
    // ---- what the audio window asks of the selected tile ----
    // Live video from the connected camera.
    bool IsShowingLive() { return IsLiveConnected(); }
    // A recording played forward while the camera is connected.
    bool IsPlayingForward() { return playMode_.load() == pmForward && IsConnected(); }
    // The camera session reaches the camera through a proxy; false without a session.
    bool IsViaProxy();
    // The camera's sound input and output as last read, kept in the camera session (0 and 0
    // without a session).
    void SetAudioInfo(int32_t input, int32_t output);
    void GetAudioInfo(int32_t& input, int32_t& output);
    nvr_JpegFrameBuffer& Frames() { return frames_; }
    nvr_LiveRoad& LiveRoad() { return road_; }
    nvr_Mpeg4Binding& Mpeg4() { return mpeg4_; }
    nvr_Mpeg4LiveDecoder& Mpeg4Live() { return mpeg4_live_; }
    bool IsLiveMpeg4();

    // ---- image choice ----
    // Asks the camera for image choice `choice` (5: MPEG-4). MPEG-4 needs the decode module and,
    // beyond the MPEG-4 tile limit, the operator's yes to message 555; false when the choice was
    // kept. A tile whose camera session has ended connects it again with the new choice.
    bool SwitchImageChoice(int32_t choice);
    // Image choice `choice` for the tile, without the limit's question: the position takes it and
    // the camera is asked for it (a tile whose session ended connects it again with it). False
    // when there is no session to ask.
    bool FitToStream(int32_t choice);
    // The position's image choice. The window's thread writes the position; the session's
    // threads read the choice when the camera connects: both go through the tile's copy of it,
    // under the tile lock.
    int32_t GetVideoSize() const override;
    void SetVideoSize(int32_t choice) override;
    // The tiles of the slate that would receive MPEG-4 with this tile switched to it: the live,
    // connected tiles showing this tile's camera or receiving MPEG-4 (this tile among them).
    int32_t CountMpeg4Tiles();
    // The camera session's MPEG-4 parameter (its frame rate in thousandths) while it streams
    // MPEG-4 for this tile's camera and the camera offers MPEG-4; else 0. The slate counts the
    // tiles with one against the MPEG-4 tile limit; the status bar adds the rates.
    int32_t GetMpeg4Stream();

    nvr_RecordedRoad& RecordedRoad() { return recorded_; }

    // ---- play modes (UI thread; video_input_icon_play.cpp) ----
    // Switches to `mode` (nvr_PlayMode) at `time` (seconds since 1970 UTC). With a rate index
    // (1..9 of VSP_PLAY_RATES) the stream starts again at the time with that rate; 0 steers
    // the running stream by the mode.
    void setPlayMode(int64_t time, int32_t mode, int32_t rate_index);
    // Ends a temporary play rate, then setPlayMode(time, mode, 0).
    void ChangePlayMode(int64_t time, int32_t mode);
    // For |span_ms| milliseconds in the timeline's mode 2: rate 200 % for a negative span,
    // 50 % for a positive one; then 100 % again.
    void PlayTemporaryRate(int64_t span_ms);
    // The picture time when there is one, else the play-mode time; and the play mode.
    void GetCurrentTime(int64_t& time, int32_t& mode);
    int32_t GetPlayMode() const { return playMode_.load(); }
    bool IsPaused() const { return playMode_.load() == pmPaused; }
    // The recorded stream's play-rate index; 5 without a stream.
    int32_t GetPlayRateIndex() const;
    int64_t GetPictureTimeMs();
    bool IsRecordedMpeg4();
    // Selecting a tile gives it the play mode and time of the first selected tile.
    bool SetSelected(bool selected) override;

    // Timer ids (the addresses of their fields, unique per tile).
    uintptr_t StateResetTimerId() const { return uintptr_t(&state_reset_timer_); }
    uintptr_t CountdownTimerId() const { return uintptr_t(&countdown_timer_); }
    uintptr_t AudioNoticeTimerId() const { return uintptr_t(&audio_notice_timer_); }
    uintptr_t TriggerMarkTimerId() const { return uintptr_t(&trigger_mark_timer_); }
    uintptr_t BlinkTimerId() const { return uintptr_t(&blink_timer_); }
    uintptr_t PointerCheckTimerId() const { return uintptr_t(&pointer_check_timer_); }
    uintptr_t RateTimerId() const { return uintptr_t(&rate_timer_); }
    // Posted (never started): a decode thread asks the UI thread for the next picture.
    uintptr_t NudgeMessageId() const { return uintptr_t(&nudge_message_); }
    // Posted: failed triggers' texts wait for the UI thread, which hands each to the host.
    uintptr_t TriggerErrorMessageId() const { return uintptr_t(&trigger_error_message_); }
    // The link a queued trigger holds to its tile: cut when the tile goes, so that a trigger
    // finishing afterwards touches nothing.
    struct TriggerLink {
        std::mutex lock;
        VideoInputIcon* tile = nullptr;
    };
    struct TriggerContext;
    // The trigger's completion, on the administration connection's worker thread.
    static int TriggerDone(Admin_Connect* owner, void* context1, void* context2, int32_t kind, int32_t detail,
                           NvrDocument* doc);
    void OnTriggerDone(int32_t flags, int32_t code, const std::u16string& camera, const std::u16string& server);
    // Posted: a recorded MPEG-4 stream without a sequence header plays again a second later.
    uintptr_t ReplayMessageId() const { return uintptr_t(&replay_message_); }
    // Posted: the recorded stream paused for a full decoder input plays on.
    uintptr_t ResumeMessageId() const { return uintptr_t(&resume_message_); }
    // Timer messages the session's threads post to the window's thread: start the mark's timer
    // (a mark found active at connection, or one a model update set), stop the held move of a
    // drag a notice interrupted.
    uintptr_t MarkStartMessageId() const { return uintptr_t(&mark_start_message_); }
    uintptr_t StopMoveMessageId() const { return uintptr_t(&stop_move_message_); }
    // Posted: an event that should blink came with a model update (the events log's thread hands
    // them on); the window's thread starts the blink.
    uintptr_t BlinkStartMessageId() const { return uintptr_t(&blink_start_message_); }
    // Posted: the position takes the image choice a session thread settled on (the position
    // belongs to the window's thread).
    uintptr_t ImageChoiceMessageId() const { return uintptr_t(&image_choice_message_); }
    // Posted: the camera model takes the head model text a session thread read (the model
    // belongs to the window's thread).
    uintptr_t HeadModelMessageId() const { return uintptr_t(&head_model_message_); }
    // Posted: the right was obtained on a KX-R3 or 2008-protocol camera; a locked white
    // balance becomes manual.
    uintptr_t WhiteBalanceMessageId() const { return uintptr_t(&white_balance_message_); }

    static void SetClock(VideoTileClock clock);

  protected:
    // ---- the live road's side ----
    std::recursive_mutex& LiveRoadLock() override { return lock_; }
    int32_t LiveRoadConnectionState() override { return GetConnectionState(); }
    int32_t LiveRoadState() override { return state_; }
    void LiveRoadSetState(int32_t state) override { state_ = state; }
    void LiveRoadSetPictureTime(int64_t time) override { picture_time_ = time; }
    nvr_LiveDecodeParams LiveRoadDecodeParams() override;
    void LiveRoadRepaintVideo() override;
    bool LiveRoadDecodeToScreen(const uint8_t* data, size_t length, const nvr_LiveDecodeParams& params,
                                bool& stored) override;
    void LiveRoadInvalidate() override { RequestRepaint(); }
    bool LiveRoadModalOpen() override;
    void LiveRoadSetLiveMpeg4(bool on) override { live_mpeg4_ = on; }
    void LiveRoadStopLiveDecode() override { mpeg4_live_.Stop(); }
    // A live picture ends the recorded decode thread at once (no rate restore). The thread is
    // joined without the tile lock, which it takes.
    void LiveRoadStopRecordedDecode() override { recorded_.StopDecodeThread(false, true); }
    void LiveRoadMpeg4Data(const uint8_t* data, size_t length, bool feed) override;
    void LiveRoadChangeImageChoice(int32_t choice) override;
    // The overlay's pointer check goes to the window's thread as a timer message.
    void WPO_RequestPointerCheck(bool dome) override;

    // ---- the recorded road's side ----
    std::recursive_mutex& RecordedRoadLock() override { return lock_; }
    // Recorded data ends the live decode thread (joined without the tile lock, which it takes).
    void RecordedRoadStopLiveDecode() override { mpeg4_live_.Stop(); }
    void RecordedRoadSetState(int32_t state) override { state_ = state; }
    int32_t RecordedRoadState() override { return state_; }
    nvr_Mpeg4Binding* RecordedRoadBinding() override { return &mpeg4_; }
    int32_t RecordedRoadPlayMode() override { return playMode_.load(); }
    void RecordedRoadPost(nvr_RecordedPost what) override;
    void RecordedRoadSetPictureTime(int64_t seconds, int32_t milliseconds) override {
        picture_time_ = seconds;
        picture_ms_ = milliseconds;
    }
    nvr_LiveDecodeParams RecordedRoadDecodeParams() override;
    void RecordedRoadRepaint() override;
    void RecordedRoadInvalidate() override { RequestRepaint(); }
    void RecordedRoadSetMpeg4(bool on) override { recorded_mpeg4_ = on; }

  private:
    // Every flag, timer handle, mark and blink field cleared, countdown seconds -1, the
    // backlight compensation off.
    void InitTimersAndFlags();
    bool CaptionBarShown() const;
    // Asks the camera for `choice`; a tile whose session has ended connects it again instead.
    bool AskCameraForImageChoice(int32_t choice);
    void Resize(int32_t width, int32_t height);
    void OpenCameraAdministration();
    // Connected: present camera, image choice, marks and control times; false when the
    // session is gone or the camera is not present.
    bool OnCameraConnected();
    // The position takes `choice` on the window's thread (any thread may call this).
    void PostImageChoice(int32_t choice);
    // The camera model takes `text` as its head model on the window's thread (any thread).
    void PostHeadModel(const std::u16string& text);
    // A white balance in mode 1 (locked) is set to mode 8 (manual) and read again (UI thread).
    void UnlockWhiteBalance();
    // Any thread: the blink and the mark's timer start on the window's thread (posted).
    void OnLatestEvent(const UpdateLatestEvent& event);
    // The window's thread: the waiting event blinks unless a more urgent one blinks already.
    void StartPendingBlink();
    void StartTimer(uintptr_t id, uint32_t ms);
    bool TryStartTimer(uintptr_t id, uint32_t ms);
    void KillTimer(uintptr_t id);
    // "Getting camera control." while `send` asks the camera for the right; back to the state
    // before when it sent nothing. UI thread.
    void AskForControl(const std::function<bool()>& send);
    int64_t Now() const;
    // The play-mode half of leaving live mode and of coming back to it.
    void LeaveLive();
    void ReturnToLive();
    // The timers and posted messages of the play modes (video_input_icon_play.cpp).
    bool OnPlayTimer(uintptr_t id);

    static std::atomic<VideoInputIcon*> backlight_tile_;

    mutable std::recursive_mutex lock_;
    int32_t state_ = kTileNotConnected;
    // The position's image choice as the window's thread last set it (see GetVideoSize).
    int32_t image_choice_ = NVR_IMAGE_CHOICE_DEFAULT;
    int32_t state_before_notice_ = -1;  // the state an audio notice covers, -1 none
    // Timer fields: their addresses are the ids.
    int32_t state_reset_timer_ = 0;
    int32_t countdown_timer_ = 0;
    int32_t audio_notice_timer_ = 0;
    int32_t trigger_mark_timer_ = 0;
    int32_t blink_timer_ = 0;
    int32_t pointer_check_timer_ = 0;
    int32_t rate_timer_ = 0;
    int32_t nudge_message_ = 0;
    int32_t trigger_error_message_ = 0;
    std::deque<std::u16string> trigger_error_texts_;  // failed triggers' texts, oldest first, for the UI thread
    std::shared_ptr<TriggerLink> trigger_link_;
    Admin_Connect* trigger_connection_ = nullptr;  // one reference held while the tile lives
    int32_t replay_message_ = 0;
    int32_t resume_message_ = 0;
    int32_t mark_start_message_ = 0;
    int32_t blink_start_message_ = 0;
    // The most urgent priority of the events waiting for the blink start message; 0 none.
    int32_t pending_blink_ = 0;
    int32_t stop_move_message_ = 0;
    int32_t image_choice_message_ = 0;
    int32_t posted_choice_ = -1;  // the image choice the next image choice message sets, -1 none
    int32_t head_model_message_ = 0;
    int32_t white_balance_message_ = 0;
    std::u16string posted_head_model_;  // the head model text the next head model message sets
    bool head_model_posted_ = false;
    uint32_t mark_delay_ms_ = 0;  // the mark timer's first delay, for the mark start message
    bool arm_state_reset_ = false;
    int32_t control_wait_periods_ = 0;  // state-reset periods "Getting camera control." has stood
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
    int32_t picture_ms_ = 0;
    int64_t play_mode_time_ = 0;
    bool recorded_mpeg4_ = false;
    bool rate_timer_running_ = false;
    int32_t countdown_seconds_ = -1;
    std::atomic<int32_t> playMode_{kPmLive};
    bool control_held_ = false;
    // VideoRect() as last placed (UI thread), read by the receiving thread's decode.
    SaRect video_rect_{};
    // The tile's rectangle and its group's origin as last placed (no group: null), for the
    // receiving threads' repaints.
    SaRect tile_rect_{};
    bool in_group_ = false;
    SaPoint group_origin_{};
    // The session's stream choice last handed to the position (-1 none): posted once a change.
    int32_t stream_choice_ = -1;

    Camera* camera_ = nullptr;
    int32_t camera_number_ = 0;
    uint32_t server_type_ = 0;
    bool server_model_flag_ = false;
    nvr_JpegFrameBuffer frames_;
    nvr_Mpeg4Binding mpeg4_;  // before the roads: their decode threads end first
    nvr_LiveRoad road_;
    nvr_Mpeg4LiveDecoder mpeg4_live_;
    nvr_RecordedRoad recorded_;  // after the frame buffer: its stream stops first
};
