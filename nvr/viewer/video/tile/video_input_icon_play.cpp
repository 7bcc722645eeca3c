// The video tile's play modes: leaving and coming back to live mode, the recorded stream's
// commands per mode, temporary play rates, and the play mode a tile takes when it is selected.
// Everything here runs on the UI thread. The stream's commands are issued without the tile lock
// (the stream's data callback holds the connection's lock and then takes the tile's).
//
// setPlayMode leaves and comes back to live and sends the stream's commands per mode (int64 times);
// PlayTemporaryRate runs its rate timer; a decode thread's nudge arrives posted; SetSelected takes
// the first selected tile's mode and time (the first selected tile itself plays on).
#include <algorithm>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/video/tile/tile_host.h"
#include "nvr/viewer/video/tile/tile_layout_core.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

namespace {

// A null result for a mode without a text makes setPlayMode log nothing extra for it.
const char* ModeLogText(int32_t mode) {
    switch (mode) {
        case pmLive:
            return "VII::setPlayMode, setting pmLive\n";
        case pmFastForward:
            return "VII::setPlayMode, setting pmFastForward\n";
        case pmForward:
            return "VII::setPlayMode, setting pmForward\n";
        case pmRewind:
            return "VII::setPlayMode, setting pmRewind\n";
        case pmPaused:
            return "VII::setPlayMode, setting pmPaused\n";
        case pmNudgeForward:
            return "VII::setPlayMode, setting pmNudgeForward\n";
        case pmNudgeBackward:
            return "VII::setPlayMode, setting pmNudgeBackward\n";
        case pmRePosition:
            return "VII::setPlayMode, setting pmRePosition\n";
        default:
            return nullptr;
    }
}

constexpr int32_t kRateHalf = 9;  // 50 %

}  // namespace

// Runs from setPlayMode while playMode_ still says live. The camera control is given up first,
// then the live picture is paused and its decoding stopped.
void VideoInputIcon::LeaveLive() {
    if (IsControlHeld()) {
        bool stopMove = false;
        {
            // The flags are cleared under the lock, but the stop itself has to wait until the lock
            // is released, so stopMove carries the answer out of the block.
            std::lock_guard lock(lock_);
            control_held_ = false;
            countdown_active_ = false;
            countdown_seconds_ = -1;
            stopMove = WPO_DeactivateFlags();
        }
        // The held move of an interrupted drag stops without the tile lock: the movement's
        // repeat renews the right under the movement lock and its notice takes the tile lock.
        if (stopMove) {
            WPO_UnClipCursor();
            StopMove();
        }
        // Given back only after the stop went out: a camera may refuse a stop from a client
        // that no longer holds the right.
        (void)ReleaseControl(false);
    }
    Pause();
    LiveRoadStopLiveDecode();
}

// The recorded stream is stopped before its decode thread, and only then does live resume. The
// tile's state is worked out afresh from the connection, because it may have changed during
// playback.
void VideoInputIcon::ReturnToLive() {
    if (VSP_Video* stream = recorded_.Stream()) (void)stream->vv_StopVideo(false);
    recorded_.StopDecodeThread(false, true);
    Resume();
    std::lock_guard lock(lock_);
    state_ = IsConnected() ? kTileLiveAgain : kTileNotConnected;
    // LeaveLive gives up a held right, so the overlay comes back only if control is held at this
    // moment.
    if (control_held_) WPO_Activate(IsDomeModel());
}

// Handles the change to or from live first, then sends the stream and decoder commands for the
// pair of old and new mode, and stores the result under the lock last. A nonzero rate_index skips
// the per-mode commands and restarts the stream at that rate. With no stream the commands are
// skipped, but the mode is still stored.
void VideoInputIcon::setPlayMode(int64_t time, int32_t mode, int32_t rate_index) {
    log_detail("VideoInputIcon::setPlayMode() - time = 0x%I64x, mode = %d\n", time, int(mode));
    // Both values are taken before the live transitions: the commands below depend on the mode
    // being left, and ReturnToLive stops the decode thread.
    const int32_t current = playMode_.load();
    const bool steer = recorded_.DecoderLoaded();
    if (current == pmLive && mode != pmLive) LeaveLive();
    if (current != pmLive && mode == pmLive) ReturnToLive();
    VSP_Video* stream = recorded_.Stream();
    const std::string id = camera_ ? camera_->GetStorageIdText() : std::string();
    auto start = [&] {
        if (stream) (void)stream->vv_StartVideo(id, time, 0, false);
    };
    auto restart = [&] {
        if (!stream) return;
        (void)stream->vv_StopVideo(false);
        start();
    };
    // The mode the tile keeps: a pause pressed while paused plays on.
    int32_t stored = mode;
    bool restarted = false;
    if (rate_index != 0 && mode != pmLive) {
        // The rate is set after the restart, so it applies to the newly started video.
        restart();
        if (stream) stream->vv_SetPlayRate(rate_index);
        restarted = true;
    } else {
        if (const char* text = ModeLogText(mode)) log_trace("%s", text);
        switch (mode) {
            case pmFastForward:
                if (current == pmLive) {
                    start();
                } else if (current == pmFastForward) {
                    // A second press while already fast raises the speed, but only when no decoder
                    // is loaded.
                    if (!steer && stream) stream->vv_Faster();
                } else {
                    if (stream) stream->vv_PlayFast();
                    if (steer) recorded_.SteerDecoder(nvr_DecoderStep::Fast);
                    // A paused stream needs its new rate and also a resume; one playing forward or
                    // in rewind only changes its rate.
                    if (current == pmPaused) {
                        if (stream) (void)stream->vv_Resume();
                        if (steer) recorded_.SteerDecoder(nvr_DecoderStep::Resume);
                    }
                }
                break;
            case pmForward:
                // Pressing play while already playing forward starts the video again at the given
                // time, so it works as a jump.
                if (current == pmLive || current == pmForward) {
                    restart();
                } else {
                    if (stream) {
                        stream->vv_PlayNormal();
                        // After fast forward or rewind the stream is already running, so the
                        // normal rate is enough; from pause it must also be resumed.
                        if (current != pmFastForward && current != pmRewind) (void)stream->vv_Resume();
                    }
                    if (steer) {
                        recorded_.SteerDecoder(nvr_DecoderStep::Normal);
                        recorded_.SteerDecoder(nvr_DecoderStep::Resume);
                    }
                }
                break;
            case pmRewind:
                if (current == pmLive) {
                    start();
                } else if (current == pmRewind) {
                    // Rewind goes out as slow play: the first press sends vv_PlaySlow and a repeat
                    // sends vv_Slower. The decoder gets no step in this mode.
                    if (stream) stream->vv_Slower();
                } else {
                    if (stream) stream->vv_PlaySlow();
                    if (current == pmPaused && stream) (void)stream->vv_Resume();
                }
                break;
            case pmPaused:
                // The second press resumes at the normal rate whatever ran before the pause: fast
                // forward, pause, pause ends in pmForward.
                if (current == pmPaused) {
                    if (stream) {
                        stream->vv_PlayNormal();
                        (void)stream->vv_Resume();
                    }
                    if (steer) {
                        recorded_.SteerDecoder(nvr_DecoderStep::Normal);
                        recorded_.SteerDecoder(nvr_DecoderStep::Resume);
                    }
                    stored = pmForward;
                } else {
                    if (stream) (void)stream->vv_Pause();
                    if (steer) recorded_.SteerDecoder(nvr_DecoderStep::Pause);
                }
                break;
            case pmNudgeForward:
                // A step is sent only while paused; in other modes a nudge changes nothing in the
                // stream.
                if (current == pmPaused) {
                    if (stream) (void)stream->vv_Next();
                    if (steer) recorded_.SteerDecoder(nvr_DecoderStep::Step);
                }
                break;
            case pmNudgeBackward:
                if (current == pmPaused && stream) (void)stream->vv_Prev();
                break;
            case pmRePosition:
                // The stream and its decode thread are both stopped before the new start, so the
                // thread does not carry on across the jump.
                if (stream) (void)stream->vv_StopVideo(false);
                recorded_.StopDecodeThread(false, true);
                start();
                restarted = true;
                break;
            default:
                break;
        }
    }
    {
        std::lock_guard lock(lock_);
        if (stored == pmRePosition) stored = pmForward;
        // A nudge is not kept as a mode: the tile stays paused with its old mode time, and the
        // next nudge again finds pmPaused.
        if (stored != pmNudgeForward && stored != pmNudgeBackward) {
            playMode_ = stored;
            play_mode_time_ = time;
            // GetCurrentTime prefers picture_time_, so a restart moves it along. With a last
            // picture at 1000 and a jump to 5000, it would otherwise still report 1000.
            if (restarted && stored != pmLive && stored != pmPaused) {
                picture_time_ = time;
                picture_ms_ = 0;
            }
        }
    }
    RequestRepaint();
}

// Ends a running temporary rate before the mode changes; otherwise its timer could later set the
// normal rate over the new mode. The flag is taken and cleared in one locked step, and the timer
// is killed outside the lock.
void VideoInputIcon::ChangePlayMode(int64_t time, int32_t mode) {
    bool running;
    {
        std::lock_guard lock(lock_);
        running = rate_timer_running_;
        rate_timer_running_ = false;
    }
    if (running) KillTimer(RateTimerId());
    setPlayMode(time, mode, 0);
}

// The sign picks the rate and the size gives its duration: -2000 plays fast for 2000 ms, 2000
// plays at half rate for 2000 ms. Zero does nothing. OnPlayTimer ends the period.
void VideoInputIcon::PlayTemporaryRate(int64_t span_ms) {
    TileHost* host = Host();
    VSP_Video* stream = recorded_.Stream();
    if (span_ms == 0 || !host || host->TimelineMode() != 2 || !stream) return;
    stream->vv_SetPlayRate(span_ms < 0 ? VSP_PLAY_RATE_FAST : kRateHalf);
    // The timer takes 32 bits, so a longer span is cut to UINT32_MAX instead of wrapping to a
    // short one.
    const int64_t ms = std::min<int64_t>(span_ms < 0 ? -span_ms : span_ms, UINT32_MAX);
    const bool started = TryStartTimer(RateTimerId(), uint32_t(ms));
    std::lock_guard lock(lock_);
    rate_timer_running_ = started;
}

// Returns true for the four ids handled here and false for others, which are left to the caller.
bool VideoInputIcon::OnPlayTimer(uintptr_t id) {
    if (id == RateTimerId()) {
        TileHost* host = Host();
        VSP_Video* stream = recorded_.Stream();
        // The normal rate is sent only if this tile is still the timeline's current one; the timer
        // is ended either way.
        if (host && stream && host->IsTimelineCurrentTile(this)) stream->vv_SetPlayRate(VSP_PLAY_RATE_NORMAL);
        {
            std::lock_guard lock(lock_);
            rate_timer_running_ = false;
        }
        // Killed at its first tick, so the rate is set back once and not periodically.
        KillTimer(id);
        return true;
    }
    if (id == NudgeMessageId()) {
        int64_t time = 0;
        int32_t mode = 0;
        GetCurrentTime(time, mode);
        ChangePlayMode(time, pmNudgeForward);
        return true;
    }
    if (id == ReplayMessageId()) {
        int64_t time = 0;
        int32_t mode = 0;
        GetCurrentTime(time, mode);
        // Times here are whole seconds, so a last picture at 1000 replays from 1001 and that
        // second is not shown again. A nonzero rate index restarts the stream at its present rate.
        setPlayMode(time + 1, mode, GetPlayRateIndex());
        return true;
    }
    if (id == ResumeMessageId()) {
        recorded_.ResumeStream();
        return true;
    }
    return false;
}

// Turns each request into a posted message id that OnPlayTimer handles later; without a host the
// request is dropped.
void VideoInputIcon::RecordedRoadPost(nvr_RecordedPost what) {
    TileHost* host = Host();
    if (!host) return;
    switch (what) {
        case nvr_RecordedPost::Nudge:
            (void)host->PostTileTimer(NudgeMessageId());
            break;
        case nvr_RecordedPost::Replay:
            (void)host->PostTileTimer(ReplayMessageId());
            break;
        case nvr_RecordedPost::Resume:
            (void)host->PostTileTimer(ResumeMessageId());
            break;
    }
}

// A picture_time_ of 0 counts as no picture, and the time of the last mode change is given
// instead. One lock covers time and mode, so the two belong together.
void VideoInputIcon::GetCurrentTime(int64_t& time, int32_t& mode) {
    std::lock_guard lock(lock_);
    time = picture_time_ != 0 ? picture_time_ : play_mode_time_;
    mode = playMode_.load();
}

int32_t VideoInputIcon::GetPlayRateIndex() const {
    VSP_Video* stream = recorded_.Stream();
    return stream ? stream->PlayRateIndex() : VSP_PLAY_RATE_NORMAL;
}

int64_t VideoInputIcon::GetPictureTimeMs() {
    std::lock_guard lock(lock_);
    // Seconds and milliseconds are joined: 1000 and 250 give 1000250. Unlike GetCurrentTime, this
    // does not fall back to play_mode_time_.
    return picture_time_ * 1000 + picture_ms_;
}

bool VideoInputIcon::IsRecordedMpeg4() {
    std::lock_guard lock(lock_);
    return recorded_mpeg4_;
}

// The first selected tile is looked up before the base class changes the selection. Deselecting
// leaves the play mode alone.
bool VideoInputIcon::SetSelected(bool selected) {
    TileHost* host = Host();
    auto* first = host && selected ? dynamic_cast<VideoInputIcon*>(host->FirstSelectedTile()) : nullptr;
    // The first selected tile itself plays on: taking its own mode and time would only reconnect it.
    if (first && first != this) {
        int64_t time = 0;
        int32_t mode = 0;
        first->GetCurrentTime(time, mode);
        // If the first tile is paused, the host's video tiles are all set playing forward from its
        // time, not just the selected ones. Its time and mode are then read again, so this tile
        // takes pmForward and not the old pause.
        if (mode == pmPaused) {
            if (auto* core = dynamic_cast<TileLayoutCore*>(host))
                for (IoPointIcon* icon : core->Tiles())
                    if (auto* tile = dynamic_cast<VideoInputIcon*>(icon)) tile->ChangePlayMode(time, pmForward);
            first->GetCurrentTime(time, mode);
        }
        setPlayMode(time, mode, first->GetPlayRateIndex());
    }
    return IoPointIcon::SetSelected(selected);
}
