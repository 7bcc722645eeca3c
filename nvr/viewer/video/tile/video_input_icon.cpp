// The video tile: states, captions, connection and control notices, marks, blinking, backlight
// compensation and drawing.
#include "nvr/viewer/video/tile/video_input_icon.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <utility>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/tile/tile_host.h"
#include "platform/text/format.h"
#include "platform/ui/ui_services.h"

namespace {

struct StateRow {
    int32_t state;
    const char16_t* caption;  // the built-in English text; null: none
    bool black;
};

// The tile states with their captions and whether the video area is black. A caption's string
// id is kTileStateCaptionIds + its state.
constexpr StateRow kStates[] = {
    {kTileNotConnected, u"Could not connect to camera.", true},
    {kTileConnecting, u"Connecting to camera.", true},
    {kTileLive, nullptr, false},
    {kTileGettingControl, u"Getting camera control.", false},
    {kTileWaitingForControl, u"Waiting for control.", false},
    {kTileControlHeld, nullptr, false},
    {kTileCountdown, u"Control will be lost in %1!d! seconds.", false},
    {kTileControlRejected, u"Can't get camera control.", false},
    {kTileControlLost, u"Camera control lost.", false},
    {kTileNoStorageServer, u"Can't connect to Storage Server.", true},
    {kTileNoRecordedVideo, u"No Recorded Video.", true},
    {kTileNotSetUpToRecord, u"Not set up to record.", true},
    {kTileStreamEnded, nullptr, true},
    {kTileRecorded, nullptr, false},
    {kTileLiveAgain, nullptr, false},
    {kTileAudioReceiveFailed, u"Failed to establish the connection to receive audio.", false},
    {kTileAudioSendFailed, u"Failed to establish the connection to send audio.", false},
    {kTileAudioBusy, u"Another audio client connects to the camera.", false},
    {kTileNoMemory, u"There is not enough memory.", true},
    {kTileTooManyMpeg4, u"Too many MPEG-4 playback.", true},
};

// The viewer's string `id` in the user's language; the built-in English text when the viewer's
// table has none.
std::u16string TileString(uint32_t id, const char16_t* english) { return GetViewerString(id, english); }

const StateRow* RowOf(int32_t state) {
    for (const StateRow& row : kStates)
        if (row.state == state) return &row;
    return nullptr;
}

bool IsAudioNoticeState(int32_t state) {
    return state == kTileAudioReceiveFailed || state == kTileAudioSendFailed || state == kTileAudioBusy;
}

// Event types whose events never blink: 7 "FILE" and 19 "RCNT".
bool EventTypeBlinks(int32_t type) {
    return type != 7 && type != 19;
}

// Tiles show their caption bar (the ShowVideoCaptions setting; shown without settings).
bool CaptionsShown() {
    const nvr_ClientSettings* settings = GetClientSettings();
    return !settings || settings->ShowVideoCaptions.load();
}

int64_t WallSeconds() {
    return int64_t(std::time(nullptr));
}

std::atomic<VideoTileClock> g_clock{&WallSeconds};

constexpr SaColor kLiveBar = SA_BLACK;
constexpr SaColor kLiveText = SaRgb(150, 150, 150);
constexpr SaColor kCaptionYellow = SaRgb(255, 255, 0);
constexpr int32_t kEventBarHeight = 5;

constexpr SaColor kRecordedBar = SaRgb(198, 198, 198);
constexpr SaColor kRecordedText = SA_BLACK;

// Caption bar pictures, small and large: the status icon at the left end and the mark at the
// right, live and recorded.
constexpr uint32_t kLivePicture = 239;
constexpr uint32_t kLivePictureLarge = 201;
constexpr uint32_t kLiveMarkPicture = 472;
constexpr uint32_t kLiveMarkPictureLarge = 203;
constexpr uint32_t kRecordedPicture = 471;
constexpr uint32_t kRecordedPictureLarge = 200;
constexpr uint32_t kRecordedMarkPicture = 628;
constexpr uint32_t kRecordedMarkPictureLarge = 202;

}  // namespace

std::u16string VideoTileCaption(int32_t state) {
    const StateRow* row = RowOf(state);
    return row && row->caption ? TileString(kTileStateCaptionIds + uint32_t(state), row->caption) : std::u16string();
}

bool VideoTileStateIsBlack(int32_t state) {
    const StateRow* row = RowOf(state);
    return row ? row->black : true;
}

std::u16string VideoTileCountdownCaption(int32_t seconds) {
    // The seconds fill the text's insert; a translation whose inserts do not fit gives the
    // English text.
    const platform::text::MessageArg args[] = {seconds};
    if (auto text = platform::text::format_messagew(VideoTileCaption(kTileCountdown), args)) return *text;
    return platform::text::format_messagew(RowOf(kTileCountdown)->caption, args).value_or(std::u16string());
}

std::u16string VideoTileMarkText(int32_t mark, bool audio) {
    switch (mark) {
        case kMarkTriggerSent:
            return TileString(kTileStringStartingManualRec, u"Starting manual rec.");
        case kMarkRecording:
            return audio ? TileString(kTileStringManualAudioRec, u"Manual (Audio) Rec.")
                         : TileString(kTileStringManualRec, u"Manual Rec.");
        case kMarkEnding:
            return TileString(kTileStringEndingManualRec, u"Ending Manual Rec.");
        default:
            return {};
    }
}

std::u16string VideoTileLiveText() {
    return TileString(kTileStringLive, u"Live");
}

SaFont VideoTileCaptionFont(bool defaultLanguage, bool large) {
    const uint32_t sizeId = defaultLanguage ? (large ? kTileStringCaptionPointsLarge : kTileStringCaptionPoints)
                                            : (large ? kTileStringJapanesePointsLarge : kTileStringJapanesePoints);
    const int32_t builtIn = defaultLanguage ? (large ? 12 : 8) : (large ? 14 : 10);
    // The size's text as a whole number of points (spaces around it allowed).
    const std::u16string text = TileString(sizeId, u"");
    int32_t points = 0;
    bool digits = false, valid = true;
    size_t i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        points = points * 10 + (text[i] - u'0');
        if (points > 1000) valid = false;
    }
    while (i < text.size() && text[i] == u' ') ++i;
    if (!digits || !valid || i != text.size() || points <= 0) points = builtIn;
    const std::u16string face = defaultLanguage ? TileString(kTileStringCaptionFace, u"Verdana")
                                                : TileString(kTileStringJapaneseFace, u"MS UI Gothic");
    return SaFont{face, points, 400, false};
}

std::atomic<VideoInputIcon*> VideoInputIcon::backlight_tile_{nullptr};

void VideoInputIcon::SetClock(VideoTileClock clock) {
    g_clock = clock ? clock : &WallSeconds;
}

int64_t VideoInputIcon::Now() const {
    return g_clock.load()();
}

VideoInputIcon::VideoInputIcon(SaSlateCore* slate, IoPointPosition* position, Camera* camera, KXC_CameraMgr* manager)
    : IoPointIcon(slate, position),
      nvr_WindowPTZOverlay(kHoldSeconds, kWarningSeconds, kPriority, manager),
      camera_(camera),
      road_(*this, frames_),
      mpeg4_live_(*this, frames_, mpeg4_),
      recorded_(*this, frames_) {
    log_detail("VideoInputIcon::VideoInputIcon()\n");
    image_choice_ = IoPointIcon::GetVideoSize();
    WPO_SetWindow(slate ? slate->Services() : nullptr, SaRect{});
    CameraServer* server = camera_ ? camera_->GetCameraServer() : nullptr;
    if (server) {
        camera_number_ = camera_->GetCameraId();
        server_type_ = uint32_t(server->GetType());
        server_model_flag_ = server->GetExtraFlag();
        Connect(server->GetHost(), server->GetPort(), camera_number_);
        if (KXC_CameraObject* session = GetSession()) {
            const nvr_ClientSettings* settings = GetClientSettings();
            session->SetFrameRate(float(settings ? settings->MaxRate.load() : 5.0));
            session->SetUser(server->GetUser());
            session->SetPassword(server->GetPassword());
            if (server_type_ >= 7 && server_type_ <= 10) session->SetModelHint(u"SNC-P5");
            if (server_type_ == 13 || server_type_ == 14) session->SetModelHint(u"AXIS");
        }
        mpeg4_.SetKey(server->GetHost(), camera_number_);
        if (TileHost* host = Host(); host && host->RecordFrameRates()) {
            road_.EnableFrameRateLog(server->GetHost());
            mpeg4_live_.EnableFrameRateLog(server->GetHost());
        }
        // The recorded stream, when a storage server records the camera.
        if (const StorageServer* storage = server->GetStorageServer())
            (void)recorded_.Connect(storage->GetHost(), storage->GetPort(), storage->GetUser(),
                                    storage->GetPassword());
    }
    ConnectCamera();
    // The camera's stored backlight level starts again when no other tile shows this camera.
    if (camera_ && slate) {
        auto showsCamera = [this](Icon* icon) {
            auto* tile = dynamic_cast<VideoInputIcon*>(icon);
            return tile && tile != this && tile->camera_ == camera_;
        };
        bool shown = false;
        for (Icon* icon : slate->Icons()) {
            shown = shown || showsCamera(icon);
            if (auto* group = dynamic_cast<IconGroup*>(icon); group && group->Children())
                for (Icon* child : *group->Children()) shown = shown || showsCamera(child);
        }
        if (!shown) camera_->SetBacklightState(0);
    }
    UpdateOverlayRect();
}

VideoInputIcon::VideoInputIcon(ObjInputStream& in)
    : IoPointIcon(in),
      nvr_WindowPTZOverlay(kHoldSeconds, kWarningSeconds, kPriority, nullptr),
      road_(*this, frames_),
      mpeg4_live_(*this, frames_, mpeg4_),
      recorded_(*this, frames_) {
    log_detail("VideoInputIcon::VideoInputIcon()\n");
    InitTimersAndFlags();
}

Pobject* VideoInputIcon::read(ObjInputStream& in) {
    IoPointIcon::read(in);
    InitTimersAndFlags();
    std::lock_guard lock(lock_);
    image_choice_ = IoPointIcon::GetVideoSize();
    return this;
}

int32_t VideoInputIcon::GetVideoSize() const {
    std::lock_guard lock(lock_);
    return image_choice_;
}

void VideoInputIcon::SetVideoSize(int32_t choice) {
    // The window's thread: the position first, then the copy the session's threads read.
    IoPointIcon::SetVideoSize(choice);
    std::lock_guard lock(lock_);
    image_choice_ = choice;
}

void VideoInputIcon::InitTimersAndFlags() {
    // The timer ids are the addresses of their fields; everything else starts cleared.
    std::lock_guard lock(lock_);
    state_ = kTileNotConnected;
    state_before_notice_ = -1;
    arm_state_reset_ = false;
    trigger_mark_ = kMarkNone;
    blink_phase_ = blink_priority_ = blinks_left_ = 0;
    pending_blink_ = 0;
    live_mpeg4_ = recorded_mpeg4_ = false;
    rate_timer_running_ = false;
    countdown_active_ = false;
    countdown_seconds_ = -1;
    control_held_ = false;
    posted_choice_ = -1;
    stream_choice_ = -1;
    head_model_posted_ = false;
    blc_one_only_ = blc_level_ = 0;
    blc_params_ = CQVBLCLevel{};
}

VideoInputIcon::~VideoInputIcon() {
    log_detail("VideoInputIcon::~VideoInputIcon()\n");
    // A trigger still queued finishes without the tile.
    if (trigger_link_) {
        std::lock_guard cut(trigger_link_->lock);
        trigger_link_->tile = nullptr;
    }
    if (trigger_connection_) Admin_Mgr::am_GetInstance()->am_Release(trigger_connection_);
    // The recorded stream stops at once: no data callback reaches the tile afterwards.
    recorded_.Close();
    Shutdown();  // kills the tile's window timers too
    // A tile that goes is no longer the backlight tile.
    VideoInputIcon* self = this;
    backlight_tile_.compare_exchange_strong(self, nullptr);
    if (TileHost* host = Host()) {
        host->ReleaseTilePointer(this);
        host->ForgetCurrentTile(this);
        host->ReleaseLiveVideoSurface(this);
    }
    log_detail("VideoInputIcon::~VideoInputIcon() - done\n");
}

// ---- timers ----

bool VideoInputIcon::TryStartTimer(uintptr_t id, uint32_t ms) {
    TileHost* host = Host();
    return host && host->SetTileTimer(id, ms);
}

void VideoInputIcon::StartTimer(uintptr_t id, uint32_t ms) {
    (void)TryStartTimer(id, ms);
}

void VideoInputIcon::KillTimer(uintptr_t id) {
    if (TileHost* host = Host(); host && host->HasWindow()) host->KillTileTimer(id);
}

// ---- connection ----

void VideoInputIcon::ConnectCamera() {
    SetConnectionState(kConnecting);
    KXC_CameraObject* session = GetSession();
    if (session && session->IsConnected()) {
        if (!OnCameraConnected()) connectNotify(3);
        return;
    }
    if (!session || session->Connect(0) != 1) SetConnectionState(kNotConnected);
}

bool VideoInputIcon::OnCameraConnected() {
    SetConnectionState(kConnected);
    KXC_CameraObject* session = GetSession();
    if (!session || !IsCameraAvailable()) return false;
    // A server of one camera shows its first present camera record: it needs one.
    const bool multiplexed = session->IsMultiplexed();
    const int32_t record = multiplexed ? camera_number_ : session->GetFirstPresentCamera(camera_number_) + 1;
    if (!multiplexed && record < 1) return false;
    // MPEG-4 needs a camera that offers it (or a 2008-protocol camera) and the decode module;
    // otherwise the camera's default image. This may run on the session's main thread: the
    // choice is the tile's copy, never the position the window's thread writes.
    int32_t choice = GetVideoSize();
    if (choice == NVR_IMAGE_CHOICE_MPEG4 && ((!IsMpeg4Capable() && !IsR61Camera()) || !mpeg4_.IsLoaded())) {
        choice = NVR_IMAGE_CHOICE_DEFAULT;
        PostImageChoice(choice);
    }
    if (session->GetStreamCodec() == 0) (void)session->ChangeImageSize(choice);
    // The camera model takes the head model text of the camera's record: the camera id on a
    // multiplexed server, else the first present record.
    if (record >= 1) PostHeadModel(session->GetHeadModelName(record));
    SetConnectionState(kConnected);
    // A recorded play mode takes no live images and keeps its state, but the right and the
    // multiplexed camera follow the session all the same: back in live mode the overlay is
    // active again when the session holds the right.
    const bool live = playMode_.load() == kPmLive;
    if (live)
        Resume();
    else
        Pause();
    KXC_EventMark mark{};
    bool armed = false;
    if (live) {
        mark = session->GetEventMark(camera_number_ > 0 ? camera_number_ : 1);
        armed = session->IsEventMarkArmed(camera_number_ > 0 ? camera_number_ : 1);
    }
    int32_t hold = 0, warning = 0;
    const bool held = session->GetControlTimes(hold, warning) && CanPanTilt();
    bool startMark = false;
    {
        std::lock_guard lock(lock_);
        control_held_ = held;
        if (live) {
            state_ = kTileLive;
            countdown_active_ = false;
            if (mark.active) {
                // A mark older than its 50 seconds moves on at once (never a negative delay), and
                // none lasts longer than its 50 seconds.
                const int64_t delayMs = (int64_t(mark.last_event) - Now() + kRecordingMarkSeconds) * 1000;
                mark_delay_ms_ = uint32_t(std::clamp<int64_t>(delayMs, 0, kRecordingMarkSeconds * 1000));
                trigger_mark_ = kMarkRecording;
                startMark = true;
            } else {
                trigger_mark_ = armed ? kMarkTriggerSent : kMarkNone;
            }
            if (held) {
                if (hold < 1 && warning > 0) {
                    state_ = kTileCountdown;
                    countdown_seconds_ = warning;
                } else if (hold >= 1) {
                    state_ = kTileControlHeld;
                }
            }
        }
    }
    // A multiplexed session streams the camera the right was found for.
    if (held && multiplexed) SelectCamera(camera_number_);
    // This runs on a session thread (the connection notice) as well as on the UI thread: the
    // window's timers are the window thread's, so the mark's timer starts from a posted message.
    if (startMark)
        if (TileHost* host = Host()) host->PostTileTimer(MarkStartMessageId());
    return true;
}

int32_t VideoInputIcon::connectNotify(int32_t code) {
    // The parts take the tile lock themselves, never around a call into the session.
    if (code == 0 && OnCameraConnected()) return 1;
    log_detail("VideoInputIcon::connectNotify() - disconnected (code was %d)\n", int(code));
    OnControlStateChanged(0);
    {
        std::lock_guard lock(lock_);
        if (playMode_.load() == kPmLive) state_ = kTileNotConnected;
    }
    SetConnectionState(kNotConnected);
    return 1;
}

void VideoInputIcon::OnControlStateChanged(int32_t notice) {
    const bool held = (notice == 1 || notice == 4) && CanPanTilt();
    const bool live = playMode_.load() == kPmLive;
    bool stopMove = false;
    {
        std::lock_guard lock(lock_);
        control_held_ = held;
        if (live) {
            switch (notice) {
                case 0:
                    state_ = kTileControlLost;
                    arm_state_reset_ = true;
                    break;
                case 1:
                case 4:
                    state_ = kTileControlHeld;
                    countdown_active_ = false;
                    break;
                case 2:
                    state_ = kTileWaitingForControl;
                    break;
                case 3:
                    state_ = kTileControlRejected;
                    arm_state_reset_ = true;
                    break;
                default:
                    break;
            }
        }
        countdown_seconds_ = -1;
        // The overlay's flags are written here on session threads and by the countdown on the UI
        // thread: both under the tile lock.
        if (held && live) {
            WPO_Activate(IsDomeModel());
        } else {
            stopMove = WPO_DeactivateFlags();
        }
    }
    // A multiplexed session streams and steers the tile's camera while the right is held; into
    // the session only without the tile lock.
    if (held && live) {
        KXC_CameraObject* session = GetSession();
        if (session && session->IsMultiplexed()) SelectCamera(camera_number_);
    }
    // The held move of an interrupted drag stops on the UI thread: a session thread must not call
    // the movement operations (a renewal fans its notice out under the movement lock).
    if (stopMove)
        if (TileHost* host = Host()) host->PostTileTimer(StopMoveMessageId());
    RequestRepaint();
}

void VideoInputIcon::ShowControlCountdown(int32_t seconds) {
    if (playMode_.load() != kPmLive) return;
    bool deactivate = false;
    bool stopMove = false;
    bool counting = false;  // the countdown caption goes up now
    {
        std::lock_guard lock(lock_);
        if (seconds > 10) {
            state_ = kTileControlHeld;
        } else if (seconds >= 1) {
            counting = state_ != kTileCountdown;
            state_ = kTileCountdown;
            countdown_seconds_ = seconds;
        } else {
            if (state_ == kTileCountdown) state_ = kTileLive;
            deactivate = seconds == 0;
        }
        if (deactivate) stopMove = WPO_DeactivateFlags();
    }
    // Into the session only without the tile lock; the pointer is freed with the drag.
    if (stopMove) {
        WPO_UnClipCursor();
        StopMove();
    }
    // The state-reset timer takes the caption down should the count's end never be told.
    if (counting) StartTimer(StateResetTimerId(), kStateResetMs);
    RequestRepaint();
}

void VideoInputIcon::SetAudioNoticeState(int32_t notice) {
    {
        std::lock_guard lock(lock_);
        int32_t overlay = -1;
        if (notice == 23) overlay = kTileAudioReceiveFailed;
        if (notice == 33) overlay = kTileAudioSendFailed;
        if (notice == 24 || notice == 34) overlay = kTileAudioBusy;
        if (overlay >= 0) {
            // The notice covers the state for a while; the state it covers comes back.
            if (!IsAudioNoticeState(state_)) state_before_notice_ = state_;
            state_ = overlay;
        }
    }
    StartTimer(AudioNoticeTimerId(), kAudioNoticeMs);
    RequestRepaint();
}

void VideoInputIcon::SetBlcLevel(int32_t level) {
    const bool r61 = IsR61Camera();
    const bool r3 = IsKxR3OrR61Camera();
    std::lock_guard lock(lock_);
    blc_level_ = std::clamp(level, 0, 4);
    if (blc_level_ == 0) {
        blc_params_.enabled = 0;
        return;
    }
    const nvr_ClientSettings* settings = GetClientSettings();
    blc_one_only_ = settings ? settings->BlcOneOnly.load() : 1;
    backlight_tile_ = this;
    // The parameter set by camera kind: the newest heads, the KX-R3 family, the others. The
    // KX-R3 family's set is read from "BLC_KX-R3" and the settings file's own "BLC_KX-300".
    const uint32_t type = r61 ? 15u : r3 ? 11u : server_type_ == 15 || server_type_ == 11 ? 0u : server_type_;
    if (settings) blc_params_ = BlcLevelFromSettings(*settings, blc_level_, type);
    blc_params_.enabled = 1;
}

int32_t VideoInputIcon::GetBlcLevel() {
    std::lock_guard lock(lock_);
    return blc_level_;
}

CQVBLCLevel VideoInputIcon::GetBlcParams() {
    std::lock_guard lock(lock_);
    return blc_params_;
}

bool VideoInputIcon::BlcApplies() {
    std::lock_guard lock(lock_);
    return blc_params_.enabled && (!blc_one_only_ || backlight_tile_.load() == this);
}

nvr_LiveDecodeParams VideoInputIcon::LiveRoadDecodeParams() {
    // The receiving thread: the placement as the UI thread last published it.
    std::lock_guard lock(lock_);
    nvr_LiveDecodeParams p;
    p.width = video_rect_.Width();
    p.height = video_rect_.Height();
    p.compensate = BlcApplies();
    if (p.compensate) {
        p.params = blc_params_;
        p.level = blc_level_;
    }
    p.full_size = LiveDecodesFullSize();
    return p;
}

nvr_LiveDecodeParams VideoInputIcon::RecordedRoadDecodeParams() {
    nvr_LiveDecodeParams p = LiveRoadDecodeParams();
    p.full_size = false;
    return p;
}

// ---- callbacks ----

void VideoInputIcon::ConnectionCallback(int32_t status, int32_t reason) {
    (void)reason;
    connectNotify(status);
}

void VideoInputIcon::ControlCallback(int32_t state) {
    OnControlStateChanged(state);
    // With the right obtained, a KX-R3 or 2008-protocol camera whose white balance is locked
    // (mode 1) is set to manual (mode 8). The exchange renews the right, which fans a notice out
    // to every client: it runs on the window's thread, never on the session thread raising this.
    if (state == 1 && IsKxR3OrR61Camera())
        if (TileHost* host = Host()) host->PostTileTimer(WhiteBalanceMessageId());
}

void VideoInputIcon::UnlockWhiteBalance() {
    int32_t mode = 0, red = 0, blue = 0;
    if (!GetWhiteBalance(camera_number_, mode, red, blue) || mode != 1) return;
    if (SetWhiteBalanceMode(camera_number_, 8)) (void)GetWhiteBalance(camera_number_, mode, red, blue);
}

void VideoInputIcon::ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t feed) {
    road_.ImageCallback(buffer, camera, feed);
}

void VideoInputIcon::LiveRoadMpeg4Data(const uint8_t* data, size_t length, bool feed) {
    mpeg4_live_.OnData(data, length, feed, nvr_Mpeg4Settings::FromSettings(GetClientSettings()));
}

void VideoInputIcon::LiveRoadChangeImageChoice(int32_t choice) {
    // The MPEG-4 side calls this on the receiving thread.
    PostImageChoice(choice);
    if (KXC_CameraObject* session = GetSession()) (void)session->ChangeImageSize(choice);
}

void VideoInputIcon::PostHeadModel(const std::u16string& text) {
    {
        std::lock_guard lock(lock_);
        posted_head_model_ = text;
        head_model_posted_ = true;
    }
    if (TileHost* host = Host()) host->PostTileTimer(HeadModelMessageId());
}

void VideoInputIcon::PostImageChoice(int32_t choice) {
    {
        std::lock_guard lock(lock_);
        posted_choice_ = choice;
    }
    if (TileHost* host = Host()) host->PostTileTimer(ImageChoiceMessageId());
}

void VideoInputIcon::CameraInfoCallback() {
    // The session reads the camera information again (without the tile lock), then the overlay
    // follows it under the tile lock, as every other writer of its flags.
    nvr_WindowPTZOverlay::CameraInfoCallback();
    const bool dome = IsDomeModel();
    {
        std::lock_guard lock(lock_);
        WPO_Activate(dome);
    }
    if (!server_model_flag_)
        if (TileHost* host = Host()) host->PostSelectionRefresh(this);
}

void VideoInputIcon::ControlTimeCallback(int32_t seconds) {
    (void)seconds;
    {
        std::lock_guard lock(lock_);
        countdown_active_ = true;
    }
    if (TileHost* host = Host()) host->PostTileTimer(CountdownTimerId());
}

// ---- timers (UI thread) ----

void VideoInputIcon::OnTimer(uintptr_t id) {
    if (id == PointerCheckTimerId()) {
        WPO_PointerCheck(IsDomeModel());
        return;
    }
    if (OnPlayTimer(id)) return;
    if (id == TriggerErrorMessageId()) {
        // Every text waiting, in the order the triggers failed (one message may find several).
        std::deque<std::u16string> texts;
        {
            std::lock_guard lock(lock_);
            texts.swap(trigger_error_texts_);
        }
        if (TileHost* host = Host())
            for (const std::u16string& text : texts)
                if (!text.empty()) host->ShowErrorText(text);
        return;
    }
    if (id == TriggerMarkTimerId()) {
        int32_t mark;
        {
            std::lock_guard lock(lock_);
            mark = trigger_mark_;
        }
        KXC_CameraObject* session = GetSession();
        if (mark == kMarkRecording) {
            const bool restarted = TryStartTimer(id, kEndingMarkMs);
            {
                std::lock_guard lock(lock_);
                trigger_mark_ = restarted ? kMarkEnding : kMarkNone;
            }
            // Into the session only without the tile lock: the session holds its own lock while
            // it hands its notices to the tiles, which then take theirs.
            if (!restarted && session) session->ClearEventMark(camera_number_);
        } else {
            if (mark == kMarkEnding && session) session->ClearEventMark(camera_number_);
            {
                std::lock_guard lock(lock_);
                trigger_mark_ = kMarkNone;
            }
            KillTimer(id);
        }
        RequestRepaint();
    } else if (id == BlinkTimerId()) {
        std::unique_lock lock(lock_);
        if (blink_phase_ == 1 || blink_phase_ == 2) {
            uint32_t next = kBlinkMs;
            if (blinks_left_ <= 0) {
                blink_phase_ = 3;
                next = kBlinkSteadyMs;
            } else {
                --blinks_left_;
                blink_phase_ = blink_phase_ == 1 ? 2 : 1;
            }
            lock.unlock();
            const bool restarted = TryStartTimer(id, next);
            lock.lock();
            if (!restarted) blink_phase_ = 0;
        } else {
            blink_phase_ = 0;
            blink_priority_ = 0;
            lock.unlock();
            KillTimer(id);
        }
        if (lock.owns_lock()) lock.unlock();
        RequestRepaint();
    } else if (id == StateResetTimerId()) {
        // The timer runs on until the next arming restarts it: an expiry that ends nothing asks
        // for no repaint. The repaint is asked for without the tile lock. A control request no
        // notice answered ends as refused; a countdown whose right is gone ends.
        const bool waiting = GetState() == kTileGettingControl;
        const bool heldNow = (waiting || GetState() == kTileCountdown) && HasControl();
        bool ended = false;
        {
            std::lock_guard lock(lock_);
            if (state_ == kTileControlRejected || state_ == kTileControlLost) {
                state_ = kTileLive;
                ended = true;
            } else if (state_ == kTileGettingControl && waiting &&
                       ++control_wait_periods_ >= kControlAnswerPeriods) {
                state_ = heldNow ? kTileControlHeld : kTileControlRejected;
                ended = true;
            } else if (state_ == kTileCountdown && !heldNow) {
                state_ = kTileControlLost;
                countdown_seconds_ = -1;
                ended = true;
            }
        }
        if (ended) RequestRepaint();
    } else if (id == CountdownTimerId()) {
        int32_t hold = 0, warning = 0;
        KXC_CameraObject* session = GetSession();
        if (session) (void)session->GetControlTimes(hold, warning);
        bool active;
        {
            std::lock_guard lock(lock_);
            active = countdown_active_;
        }
        if (active) ShowControlCountdown(warning);
    } else if (id == BlinkStartMessageId()) {
        StartPendingBlink();
    } else if (id == MarkStartMessageId()) {
        uint32_t delay = 0;
        bool recording;
        {
            std::lock_guard lock(lock_);
            delay = mark_delay_ms_;
            recording = trigger_mark_ == kMarkRecording;
        }
        if (recording) StartTimer(TriggerMarkTimerId(), delay);
    } else if (id == ImageChoiceMessageId()) {
        int32_t choice;
        {
            std::lock_guard lock(lock_);
            choice = std::exchange(posted_choice_, -1);
        }
        if (choice >= 0) SetVideoSize(choice);
    } else if (id == WhiteBalanceMessageId()) {
        UnlockWhiteBalance();
    } else if (id == HeadModelMessageId()) {
        std::u16string text;
        bool posted;
        {
            std::lock_guard lock(lock_);
            posted = std::exchange(head_model_posted_, false);
            text.swap(posted_head_model_);
        }
        if (posted && camera_) camera_->SetModelName(std::move(text));
    } else if (id == StopMoveMessageId()) {
        bool dragging;
        {
            std::lock_guard lock(lock_);
            dragging = dragging_;
        }
        if (!dragging) {  // unless a new drag began meanwhile
            WPO_UnClipCursor();
            StopMove();
        }
    } else if (id == AudioNoticeTimerId()) {
        {
            std::lock_guard lock(lock_);
            if (IsAudioNoticeState(state_)) state_ = state_before_notice_ >= 0 ? state_before_notice_ : kTileLive;
            state_before_notice_ = -1;
        }
        KillTimer(id);
        RequestRepaint();
    }
}

// ---- model updates ----

void VideoInputIcon::update(UpdateData* data) {
    if (const auto* event = dynamic_cast<const UpdateLatestEvent*>(data)) OnLatestEvent(*event);
    IoPointIcon::update(data);
}

void VideoInputIcon::OnLatestEvent(const UpdateLatestEvent& event) {
    // The update comes on the thread of whoever hands the event on (the events log's worker):
    // the window's timers are the window thread's, so the blink and the mark's timer start from
    // posted messages.
    TileHost* host = Host();
    const int32_t p = event.priority;
    const nvr_ClientSettings* settings = GetClientSettings();
    if (p >= 1 && p <= 5 && EventTypeBlinks(event.code_index / 2) && settings &&
        settings->EventNotify[p - 1].NotifyOperator.load()) {
        // Of the events waiting for the window's thread the most urgent is taken: one with a
        // larger number would not restart its blinking anyway.
        bool post = false;
        {
            std::lock_guard lock(lock_);
            post = pending_blink_ == 0;
            if (pending_blink_ == 0 || p < pending_blink_) pending_blink_ = p;
        }
        if (post && !(host && host->PostTileTimer(BlinkStartMessageId()))) {
            // No window to start the blink on: nothing blinks, as when its timer cannot start.
            std::lock_guard lock(lock_);
            pending_blink_ = 0;
        }
    }
    if (event.code_index == 10 || event.code_index == 11) {
        KXC_CameraObject* session = GetSession();
        if (session && session->IsEventMarkArmed(camera_number_)) {
            if (event.code_index == 11) {
                session->SetEventMark(camera_number_);
                {
                    std::lock_guard lock(lock_);
                    trigger_mark_ = kMarkRecording;
                    mark_delay_ms_ = uint32_t(kRecordingMarkSeconds * 1000);
                }
                if (host) host->PostTileTimer(MarkStartMessageId());
            } else {
                session->ClearEventMark(camera_number_);
                std::lock_guard lock(lock_);
                trigger_mark_ = kMarkNone;
            }
        }
    }
}

void VideoInputIcon::StartPendingBlink() {
    const nvr_ClientSettings* settings = GetClientSettings();
    int32_t p, current;
    {
        std::lock_guard lock(lock_);
        p = std::exchange(pending_blink_, 0);
        current = blink_priority_;
    }
    if (p < 1 || p > 5 || !settings || (current != 0 && current < p)) return;
    if (!TryStartTimer(BlinkTimerId(), kBlinkMs)) return;
    {
        std::lock_guard lock(lock_);
        blink_priority_ = p;
        blink_phase_ = 1;
        blinks_left_ = 2 * settings->EventNotify[p - 1].NotifyDuration.load();
    }
    RequestRepaint();
}

// ---- shutdown ----

void VideoInputIcon::Shutdown() {
    // Detached first: no session thread starts a timer (a mark, an audio notice) afterwards.
    Disconnect();
    mpeg4_live_.Stop();
    for (uintptr_t id :
         {StateResetTimerId(), TriggerMarkTimerId(), BlinkTimerId(), AudioNoticeTimerId(), RateTimerId()})
        KillTimer(id);
    SetConnectionState(kNotConnected);
}

// ---- queries ----

int32_t VideoInputIcon::GetState() {
    std::lock_guard lock(lock_);
    return state_;
}

int32_t VideoInputIcon::GetCountdownSeconds() {
    std::lock_guard lock(lock_);
    return countdown_seconds_;
}

int32_t VideoInputIcon::GetTriggerMark() {
    std::lock_guard lock(lock_);
    return trigger_mark_;
}

int32_t VideoInputIcon::GetBlinkPriority() {
    std::lock_guard lock(lock_);
    return blink_priority_;
}

int32_t VideoInputIcon::GetBlinkPhase() {
    std::lock_guard lock(lock_);
    return blink_phase_;
}

bool VideoInputIcon::IsControlHeld() {
    std::lock_guard lock(lock_);
    return control_held_;
}

bool VideoInputIcon::IsOverlayActive() {
    std::lock_guard lock(lock_);
    return WPO_IsActive();
}

int64_t VideoInputIcon::GetPictureTime() {
    std::lock_guard lock(lock_);
    return picture_time_;
}

bool VideoInputIcon::IsLiveMpeg4() {
    std::lock_guard lock(lock_);
    return live_mpeg4_;
}

bool VideoInputIcon::HasUsableRecordedStream() {
    std::lock_guard lock(lock_);
    // While an audio notice covers the state, the state it covers decides.
    const int32_t state = IsAudioNoticeState(state_) && state_before_notice_ >= 0 ? state_before_notice_ : state_;
    return state != kTileNoStorageServer && state != kTileNoRecordedVideo && state != kTileNotSetUpToRecord;
}

bool VideoInputIcon::IsViaProxy() {
    KXC_CameraObject* session = GetSession();
    return session && session->IsViaProxy();
}

void VideoInputIcon::SetAudioInfo(int32_t input, int32_t output) {
    if (KXC_CameraObject* session = GetSession()) session->SetAudioInfo(input, output);
}

void VideoInputIcon::GetAudioInfo(int32_t& input, int32_t& output) {
    input = output = 0;
    if (KXC_CameraObject* session = GetSession()) session->GetAudioInfo(input, output);
}

// ---- placement and mouse ----

SaRect VideoInputIcon::VideoRect() const {
    SaRect r = GetBounds();
    if (CaptionsShown()) r.bottom -= TileCaptionBarHeight();
    return r;
}

void VideoInputIcon::UpdateOverlayRect() {
    const SaRect r = VideoRect();
    IconGroup* group = GetParent();
    const SaPoint origin = group ? group->GetOrigin() : SaPoint{};
    {
        std::lock_guard lock(lock_);
        video_rect_ = r;
        tile_rect_ = GetBounds();
        in_group_ = group != nullptr;
        group_origin_ = origin;
    }
    // A tile that moved draws before its receiving thread draws again.
    if (TileHost* host = Host())
        if (TileVideoSurface* surface = host->LiveVideoSurface(this)) {
            TileSurfaceUiLock hold(*surface);
            surface->open = SaRect{};
        }
    SaSlateCore* slate = GetSlate();
    WPO_SetWindow(slate ? slate->Services() : nullptr,
                  ToDeviceRect(SaRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}));
}

void VideoInputIcon::RepaintVideo(const SaRect& rect) {
    TileHost* host = Host();
    SaPoint origin;
    {
        std::lock_guard lock(lock_);
        if (!in_group_) return;
        origin = group_origin_;
    }
    if (!host) return;
    FollowStreamChoice();
    host->RepaintTileRect(rect.Offset(origin.x, origin.y));
}

void VideoInputIcon::FollowStreamChoice() {
    if (playMode_.load() != kPmLive) return;
    KXC_CameraObject* session = GetSession();
    if (!session) return;
    const int32_t choice = session->GetStreamCodec();
    bool changed = false;
    {
        std::lock_guard lock(lock_);
        changed = choice != 0 && choice != stream_choice_;
        if (changed) stream_choice_ = choice;
    }
    // The position belongs to the window's thread.
    if (changed) PostImageChoice(choice);
}

bool VideoInputIcon::PresentLive(const SaRect& to, int32_t level) {
    TileHost* host = Host();
    TileVideoSurface* surface = host ? host->LiveVideoSurface(this) : nullptr;
    if (!surface) return false;
    {
        std::lock_guard hold(surface->lock);
        if (surface->open.IsEmpty() || !surface->bits) return false;
        const SaPoint o = surface->origin;
        if (!frames_.Present(surface->bits, surface->stride, to.Offset(-o.x, -o.y), surface->open.Offset(-o.x, -o.y),
                             level))
            return false;
    }
    FollowStreamChoice();
    host->FlushTileRect(to);
    return true;
}

namespace {

// A tile's surface as the frame buffer's screen: the decoded picture's pixels inside the open
// area while the area stays as it was when the decode began. The picture comes whole, and the
// surface's lock is held from its copy to its keeping, so the window never copies a picture half
// written, and its paints and copies never wait for a decode.
class TileSurfaceScreen final : public nvr_JpegScreen {
  public:
    // `to`: where the picture goes (slate units).
    TileSurfaceScreen(TileVideoSurface& surface, const SaRect& to, uint64_t openings)
        : surface_(surface), hold_(surface.lock, std::defer_lock), to_(to), openings_(openings) {}
    bool WholePicture() const override { return true; }
    bool Rows(const uint8_t* rows, int32_t stride, int32_t y, int32_t count) override {
        if (!hold_.owns_lock()) Take();
        if (!Unchanged()) return false;
        const SaPoint o = surface_.origin;
        const SaRect band{to_.left, to_.top + y, to_.right, to_.top + y + count};
        const SaRect area = surface_.open.Intersection(band);
        if (area.IsEmpty()) return true;
        const size_t row = size_t(area.Width()) * 4;
        for (int32_t sy = area.top; sy < area.bottom; ++sy)
            std::memcpy(surface_.bits + ptrdiff_t(sy - o.y) * surface_.stride + ptrdiff_t(area.left - o.x) * 4,
                        rows + ptrdiff_t(sy - band.top) * stride + ptrdiff_t(area.left - to_.left) * 4, row);
        return true;
    }
    bool Keep(const std::function<void()>& show) override {
        if (!hold_.owns_lock()) Take();
        const bool kept = Unchanged();
        if (kept) show();
        hold_.unlock();
        return kept;
    }

  private:
    // The lock for the picture, after the UI thread's waiting takers (asleep meanwhile, so they
    // get the processor).
    void Take() {
        for (int waiting; (waiting = surface_.ui_waiting.load(std::memory_order_acquire)) != 0;)
            surface_.ui_waiting.wait(waiting, std::memory_order_acquire);
        hold_.lock();
    }
    // Under the lock.
    bool Unchanged() const {
        return surface_.bits && !surface_.open.IsEmpty() && surface_.openings == openings_;
    }
    TileVideoSurface& surface_;
    std::unique_lock<std::mutex> hold_;
    const SaRect to_;
    const uint64_t openings_;
};

}  // namespace

bool VideoInputIcon::LiveRoadDecodeToScreen(const uint8_t* data, size_t length, const nvr_LiveDecodeParams& params,
                                            bool& stored) {
    if (params.compensate || playMode_.load() != kPmLive) return false;
    SaRect video;
    SaPoint origin;
    {
        std::lock_guard lock(lock_);
        if (!in_group_) return false;
        video = video_rect_;
        origin = group_origin_;
    }
    TileHost* host = Host();
    TileVideoSurface* surface = host ? host->LiveVideoSurface(this) : nullptr;
    if (!surface) return false;
    const SaRect to = video.Offset(origin.x, origin.y);
    uint64_t openings = 0;
    {
        std::lock_guard hold(surface->lock);
        if (surface->open.IsEmpty() || !surface->bits) return false;
        openings = surface->openings;
    }
    nvr_ScreenDecode result;
    {
        TileSurfaceScreen screen(*surface, to, openings);
        result = frames_.DecodeToScreen(data, length, params.width, params.height, params.full_size, screen);
    }
    stored = result == nvr_ScreenDecode::kShown || result == nvr_ScreenDecode::kPending;
    if (result == nvr_ScreenDecode::kShown) {
        FollowStreamChoice();
        host->FlushTileRect(to);
    } else if (result != nvr_ScreenDecode::kDropped) {
        RepaintVideo(video);
    }
    return true;
}

void VideoInputIcon::LiveRoadRepaintVideo() {
    SaRect video;
    SaPoint origin;
    bool inGroup;
    int32_t level;
    {
        std::lock_guard lock(lock_);
        video = video_rect_;
        origin = group_origin_;
        inGroup = in_group_;
        level = BlcApplies() ? blc_level_ : 0;
    }
    // Drawn here when the tile's surface is open to it, else by a repaint on the UI thread.
    if (inGroup && playMode_.load() == kPmLive && PresentLive(video.Offset(origin.x, origin.y), level)) return;
    RepaintVideo(video);
}

void VideoInputIcon::RecordedRoadRepaint() {
    SaRect whole;
    {
        std::lock_guard lock(lock_);
        whole = tile_rect_;
    }
    RepaintVideo(whole);
}

bool VideoInputIcon::LiveRoadModalOpen() {
    TileHost* host = Host();
    return host && host->IsModalDialogOpen();
}

void VideoInputIcon::UpdatePlacement() {
    IoPointIcon::UpdatePlacement();
    UpdateOverlayRect();
    if (TileHost* host = Host()) host->UpdateWindowTable(this, GetPosition());
}

void VideoInputIcon::OnClick() {
    // Only a camera with something to steer is asked: a fixed or headless camera's right would
    // move nothing, and some cameras never answer the request.
    if (!IsLiveConnected() || IsControlHeld() || !HasSomethingToControl()) return;
    const SaRect r = GetBounds();
    const SaPoint centre = ToDevicePoint(SaPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    AskForControl([&] { return WPO_OnClick(centre.x, centre.y); });
}

void VideoInputIcon::AskForControl(const std::function<bool()>& send) {
    // The caption goes up before the request, so an answer that comes at once replaces it, and
    // comes down again when no request went out. The state-reset timer ends it if no notice
    // ever answers.
    int32_t before;
    {
        std::lock_guard lock(lock_);
        before = state_;
        state_ = kTileGettingControl;
        control_wait_periods_ = 0;
    }
    StartTimer(StateResetTimerId(), kStateResetMs);
    if (!send()) {
        std::lock_guard lock(lock_);
        if (state_ == kTileGettingControl) state_ = before;
    }
    RequestRepaint();
}

// ---- drawing (UI thread) ----

bool VideoInputIcon::IsOpaque() {
    TileHost* host = Host();
    return !(host && host->IsTilePaintingSuspended());
}

void VideoInputIcon::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    // A paint whose region passes by the tile (its box may hold it) leaves it alone: the
    // receiving thread keeps drawing its pictures, and the picture is not made again.
    if (!dc.RectVisible(GetBounds())) return;
    TileHost* host = Host();
    const bool captions = CaptionsShown();
    const SaRect video = VideoRect();
    const bool clipIsVideo = clip == video;
    // The state is read (and follows the connection) under the tile lock; the picture and the
    // captions are drawn without it, so the session's threads never wait for a draw.
    int32_t state;
    int64_t pictureTime;
    bool armStateReset;
    bool compensate;
    CQVBLCLevel blcParams;
    int32_t blcLevel;
    bool mpeg4Picture = false;  // live or recorded MPEG-4: the decoder's picture
    SaPoint origin;
    {
        std::lock_guard lock(lock_);
        if (playMode_.load() != kPmLive) {
            const VSP_Video* stream = recorded_.Stream();
            if (!stream) state_ = kTileNotSetUpToRecord;
            else if (!stream->vv_IsConnected()) state_ = kTileNoStorageServer;
        } else if (state_ != kTileNoMemory) {
            const int32_t connection = GetConnectionState();
            if (connection != kConnecting && connection != kConnected) state_ = kTileNotConnected;
            if (connection == kConnecting) state_ = kTileConnecting;
        }
        state = state_;
        pictureTime = picture_time_;
        armStateReset = std::exchange(arm_state_reset_, false);
        compensate = BlcApplies();
        blcParams = blc_params_;
        blcLevel = blc_level_;
        mpeg4Picture = playMode_.load() == kPmLive ? live_mpeg4_ : recorded_mpeg4_;
        origin = group_origin_;
    }
    // The receiving thread stays out of the video area while the tile draws; it may draw there
    // again afterwards where the JPEG picture is all this draw left.
    TileVideoSurface* surface = host ? host->LiveVideoSurface(this) : nullptr;
    if (surface) {
        TileSurfaceUiLock hold(*surface);
        surface->open = SaRect{};
    }
    bool pictureAlone = false;
    DrawBackground(dc, clip, flag != 0);
    const bool suspended = host && host->IsTilePaintingSuspended();
    const SaRect whole = GetBounds();
    if (VideoTileStateIsBlack(state)) {
        dc.FillSolidRect(whole, SA_BLACK);
    } else if (!suspended) {
        if (mpeg4Picture) {
            dc.FillSolidRect(whole, SA_BLACK);
            mpeg4_.Draw(dc, video.left, video.top, video.Width(), video.Height(), compensate ? &blcParams : nullptr,
                        compensate ? blcLevel : 0);
        } else {
            // A JPEG picture covers the video area with opaque pixels: only the rest is filled
            // black (the whole tile without a picture), so no pixel is written twice.
            const bool drawn = compensate ? frames_.Draw(dc, video.left, video.top, video.Width(), video.Height(),
                                                         &blcParams, blcLevel)
                                          : frames_.Draw(dc, video);
            pictureAlone = drawn;
            if (drawn)
                SaForEachBandAround(whole, video, [&](const SaRect& band) { dc.FillSolidRect(band, SA_BLACK); });
            else
                dc.FillSolidRect(whole, SA_BLACK);
        }
    }
    if (armStateReset) StartTimer(StateResetTimerId(), kStateResetMs);
    if (!suspended) {
        if (captions && !clipIsVideo) DrawCaptionBar(dc, whole, state, pictureTime);
        const bool bar = DrawEventBar(dc, whole);
        const bool caption = DrawStateCaption(dc, whole, state);
        pictureAlone = pictureAlone && !bar && !caption;
    }
    DrawFrame(dc);
    if (surface && pictureAlone && playMode_.load() == kPmLive && !IsSelected()) {
        // Inside the frame's one-pixel border.
        const SaRect inside = video.Intersection(whole.Inflated(-1, -1)).Offset(origin.x, origin.y);
        TileSurfaceUiLock hold(*surface);
        surface->open = inside.Intersection(surface->bounds);
        ++surface->openings;
    }
}

void VideoInputIcon::DrawCaptionBar(Dc& dc, const SaRect& rect, int32_t state, int64_t time) {
    const bool large = TileCaptionBarHeight() == kTileCaptionBarLarge;
    const bool recorded = playMode_.load() != kPmLive;
    TileHost* host = Host();
    bool defaultLanguage = true;
    const std::u16string name = host ? host->CameraDisplayName(camera_, defaultLanguage) : std::u16string();
    const SaFont font = VideoTileCaptionFont(defaultLanguage, large);
    const int level = dc.SaveDC();
    dc.SelectFont(font);
    const SaRect bar{rect.left, rect.bottom - TileCaptionBarHeight(), rect.right, rect.bottom};
    const SaColor ground = recorded ? kRecordedBar : kLiveBar;
    dc.FillSolidRect(bar, ground);
    dc.DrawPicture(SaPoint{rect.left + 5, bar.top + 3},
                   recorded ? (large ? kRecordedPictureLarge : kRecordedPicture)
                            : (large ? kLivePictureLarge : kLivePicture));
    dc.SetBkMode(SA_TRANSPARENT);
    dc.SetTextColor(recorded ? kRecordedText : kLiveText);
    // The name, then the live mark or the picture's time and date (none in state 11, none
    // without a time), with the mark's picture.
    std::vector<std::u16string> texts{name};
    uint32_t markPicture = 0;
    if (!recorded) {
        texts.push_back(VideoTileLiveText());
        markPicture = large ? kLiveMarkPictureLarge : kLiveMarkPicture;
    } else if (state != kTileNotSetUpToRecord && time != 0) {
        std::u16string timeText, dateText;
        if (host) host->CaptionTimeTexts(time, timeText, dateText);
        texts.push_back(std::move(timeText));
        texts.push_back(std::move(dateText));
        markPicture = large ? kRecordedMarkPictureLarge : kRecordedMarkPicture;
    }
    // The last text is dropped while they do not fit and more than one is left; a single name
    // gets the whole room. Right to left, ending 20 points before the right edge; the name last,
    // cut with an ellipsis.
    const int32_t iconRoom = large ? 16 : 11;
    const int32_t room = rect.right - iconRoom - rect.left - 30;
    auto width = [&](const std::u16string& t) { return dc.GetTextExtent(t).cx + 5; };
    for (;;) {
        int32_t total = 0;
        for (const auto& t : texts) total += width(t);
        if (total <= room || texts.size() <= 1) break;
        texts.pop_back();
    }
    const uint32_t format = SA_DT_SINGLELINE | SA_DT_VCENTER | SA_DT_NOPREFIX;
    int32_t right = rect.right - 20;
    for (size_t i = texts.size(); i-- > 1;) {
        const int32_t w = width(texts[i]);
        dc.DrawTextOnSolid(SaRect{right - w, bar.top, right, bar.bottom}, texts[i], format, ground);
        right -= w;
    }
    if (markPicture) dc.DrawPicture(SaPoint{rect.right - 20, bar.top + 4}, markPicture);
    const int32_t nameRight = texts.size() > 1 ? right - 5 : right;  // alone: the whole room
    dc.DrawTextOnSolid(SaRect{rect.left + iconRoom + 10, bar.top, nameRight, bar.bottom}, texts[0],
                       format | SA_DT_END_ELLIPSIS, ground);
    dc.RestoreDC(level);
}

bool VideoInputIcon::DrawEventBar(Dc& dc, const SaRect& rect) {
    int32_t priority, phase;
    {
        std::lock_guard lock(lock_);
        priority = blink_priority_;
        phase = blink_phase_;
    }
    if (playMode_.load() != kPmLive || priority == 0) return false;
    if (phase != 1 && phase != 3) return false;
    TileHost* host = Host();
    const SaColor color = host ? host->EventPriorityColor(priority, true) : SA_WHITE;
    dc.FillSolidRect(SaRect{rect.left, rect.top, rect.right, rect.top + kEventBarHeight}, color);
    return true;
}

bool VideoInputIcon::DrawStateCaption(Dc& dc, const SaRect& rect, int32_t state) {
    TileHost* host = Host();
    const bool japanese = host && host->UiLanguage() == 1041;
    const int level = dc.SaveDC();
    dc.SelectFont(japanese ? SaFont{u"MS UI Gothic", 10, 400, false} : SaFont{u"Verdana", 8, 400, false});
    dc.SetBkMode(SA_TRANSPARENT);
    const int32_t ascent = dc.GetTextAscent();
    const SaRect box{rect.left + 9, rect.top + ascent - 4, rect.right - 9,
                     rect.bottom - (CaptionsShown() ? TileCaptionBarHeight() : 0)};
    int32_t countdown, mark;
    {
        std::lock_guard lock(lock_);
        countdown = countdown_seconds_;
        mark = trigger_mark_;
    }
    std::u16string caption;
    if (state == kTileCountdown) {
        if (countdown != -1) caption = VideoTileCountdownCaption(countdown);
    } else {
        caption = VideoTileCaption(state);
    }
    auto shadowed = [&](const SaRect& r, const std::u16string& text, uint32_t format) {
        dc.SetTextColor(SA_BLACK);
        dc.DrawText(r.Offset(1, 1), text, format);
        dc.SetTextColor(kCaptionYellow);
        dc.DrawText(r, text, format);
    };
    bool drawn = false;
    if (!caption.empty()) {
        shadowed(box, caption, SA_DT_WORDBREAK | SA_DT_NOPREFIX);
        drawn = true;
    }
    // A manual recording says whether the camera's sound goes with it.
    if (playMode_.load() == kPmLive && mark != kMarkNone) {
        shadowed(box, VideoTileMarkText(mark, mark == kMarkRecording && CanRecordAudio()),
                 SA_DT_SINGLELINE | SA_DT_CENTER | SA_DT_VCENTER);
        drawn = true;
    }
    dc.RestoreDC(level);
    return drawn;
}

// ---- image choice (UI thread) ----

int32_t VideoInputIcon::GetMpeg4Stream() {
    KXC_CameraObject* session = GetSession();
    return session && IsMpeg4Capable() ? session->GetMpeg4Stream(camera_number_) : 0;
}

int32_t VideoInputIcon::CountMpeg4Tiles() {
    SaSlateCore* slate = GetSlate();
    if (!slate) return 1;
    int32_t count = 0;
    auto counts = [this](Icon* icon) {
        auto* tile = dynamic_cast<VideoInputIcon*>(icon);
        if (!tile) return false;
        // The tile being switched receives MPEG-4 once switched, whatever its connection now: a
        // tile whose session ended connects again with the new choice. (Switched from the menu
        // it is live and connected, so counted as a tile showing its own camera anyway.)
        if (tile == this) return true;
        if (!tile->IsLiveConnected()) return false;
        // A tile receiving MPEG-4: its session streams MPEG-4, or MPEG-4 data reaches it. The
        // session's answer is its camera's stated MPEG-4 frame rate, 0 for a camera that states
        // none: such a camera's MPEG-4 tiles would never count without the tile's own flag.
        return tile->camera_ == camera_ || tile->GetMpeg4Stream() != 0 || tile->IsLiveMpeg4();
    };
    for (Icon* icon : slate->Icons()) {
        count += counts(icon) ? 1 : 0;
        if (auto* group = dynamic_cast<IconGroup*>(icon); group && group->Children())
            for (Icon* child : *group->Children()) count += counts(child) ? 1 : 0;
    }
    return count;
}

bool VideoInputIcon::SwitchImageChoice(int32_t choice) {
    if (choice == NVR_IMAGE_CHOICE_MPEG4) {
        if (!mpeg4_.IsLoaded()) return false;
        const int32_t limit = nvr_Mpeg4Settings::FromSettings(GetClientSettings()).max_receive_number;
        if (limit != 0 && CountMpeg4Tiles() > limit) {
            // Message 555, with the limit for its %d.
            std::u16string text = platform::ui::ui_services().load_string(555);
            if (text.empty())
                text = u"The number of MPEG-4 video windows exceeds %d.\nDo you wish to switch this video window to "
                       u"display MPEG-4?";
            const std::string n = std::to_string(limit);
            if (const size_t at = text.find(u"%d"); at != std::u16string::npos)
                text.replace(at, 2, std::u16string(n.begin(), n.end()));
            if (platform::ui::ui_services().message_box(text, u"", platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING) !=
                platform::ui::IDYES)
                return false;
        }
    }
    (void)FitToStream(choice);
    return true;
}

bool VideoInputIcon::FitToStream(int32_t choice) {
    {
        // The operator's choice wins over one a session thread posted earlier; the stream's
        // choice is handed to the position again once the stream has one.
        std::lock_guard lock(lock_);
        posted_choice_ = -1;
        stream_choice_ = -1;
    }
    // The position first: a session connected anew asks the camera for the position's choice.
    SetVideoSize(choice);
    return AskCameraForImageChoice(choice);
}

void RegisterTileClasses() {
    static const bool registered = [] {
        static const PersistentClass classes[] = {
            {IoPointIcon::kClassId, "IoPointIcon", &ReadNew<IoPointIcon>},
            {VideoInputIcon::kClassId, "VideoInputIcon", &ReadNew<VideoInputIcon>},
        };
        return RegisterPersistentClasses(classes);
    }();
    (void)registered;
}
