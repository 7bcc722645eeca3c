// AudioWindowLogic: tile configuration, session starts and stops, notices, timers and silence
// detection of the audio window.
#include "nvr/viewer/video/audio_window/audio_window_logic.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "nvr/viewer/foundation/nvr_client_settings.h"

namespace audio_window {

using platform::component::Variant;

// Keeps one audio control pointed at the selected tile's server and turns operator toggles,
// control notices and timer ticks into session starts and stops. OnSelection leads to
// ConfigureForTile, which ends the old sessions and, for live sound, arms the settle timer;
// OnSettle then queues the start that OnAudioStart handles after reading the camera's sound
// settings. Recorded sound skips that wait and starts through a posted message. The handlers share
// recv_ and send_, where on is the operator's wish and available is what can work now. Shutdown
// sets a flag that the message, timer and control event handlers test first.
int32_t VadLevelForPosition(int32_t p) {
    // Positions outside the range take the nearest end: 0 counts as 1 and 150 as 100.
    p = std::clamp(p, 1, 100);
    // The pieces meet at their borders, so the level never falls as p rises: 50 gives 50, 60 gives
    // 100, 70 gives 500, 80 gives 1000, 90 gives 5000 and 100 gives 10000. VadPositionForLevel
    // depends on this when it takes the first match.
    if (p <= 50) return p;
    if (p <= 60) return 5 * p - 200;
    if (p <= 70) return 40 * p - 2300;
    if (p <= 80) return 50 * p - 3000;
    if (p <= 90) return 400 * p - 31000;
    return 500 * p - 40000;
}

// A level between two steps rounds up: 52 gives position 51, whose own level is 55. A level of 1
// or less gives position 1.
int32_t VadPositionForLevel(int32_t level) {
    // The stored value is a level; the trackbar shows the first position that reaches it.
    for (int32_t p = 1; p <= 100; ++p)
        if (VadLevelForPosition(p) >= level) return p;
    // Reached only by a level above 10000, the level of position 100.
    return 100;
}

// For example 86399, the last second of 1 January 1970, gives 19700102_000000_30000101_000000.
std::u16string AudioTimeRange(int64_t unix_seconds) {
    using namespace std::chrono;
    // One second on, with carry into minutes, hours and days.
    const sys_seconds t{seconds{unix_seconds + 1}};
    // floor rounds towards the past, so the time of day stays at or above zero for times before
    // 1970 too, where a plain cast would round towards zero.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02u%02u_%02d%02d%02d_30000101_000000", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The values are copied once: later changes in the client settings do not reach this copy, and
// changes to the copy go back only through WriteTo.
AudioSettings AudioSettings::From(const nvr_ClientSettings& s) {
    AudioSettings a;
    a.vad_used = s.VAD_used.load();
    a.vad_mode = s.VAD_mode.load();
    a.vad_level = s.VAD_level.load();
    a.auto_cut_mode = s.AudioAutoCutTimerMode.load();
    a.auto_cut_minutes = s.AudioAutoCutTimerLevel.load();
    a.play_with_mic = s.PlaySoundUseMic.load();
    a.sync_interval_s = s.AudioVideoSyncInterval.load();
    return a;
}

void AudioSettings::WriteTo(nvr_ClientSettings& s) const {
    s.VAD_used = vad_used;
    s.VAD_mode = vad_mode;
    s.VAD_level = vad_level;
    s.AudioAutoCutTimerMode = auto_cut_mode;
    s.AudioAutoCutTimerLevel = auto_cut_minutes;
    s.PlaySoundUseMic = play_with_mic;
}

AudioWindowPlace AudioWindowPlace::From(const nvr_ClientSettings& s) {
    AudioWindowPlace p;
    p.x = s.AudioControlWindowX.load();
    p.y = s.AudioControlWindowY.load();
    p.shown = s.ShowAudioControlWindow.load() != 0;
    p.expanded = s.ExpandAudioControlWindow.load() != 0;
    return p;
}

void AudioWindowPlace::WriteTo(nvr_ClientSettings& s) const {
    s.AudioControlWindowX = x;
    s.AudioControlWindowY = y;
    s.ShowAudioControlWindow = shown ? 1 : 0;
    s.ExpandAudioControlWindow = expanded ? 1 : 0;
}

AudioWindowLogic::AudioWindowLogic(CSoundPortctrl1& control, AudioWindowHost& host,
                                   const nvr_ClientSettings& settings, platform::clock::Clock& clock,
                                   KXC_CameraMgr* camera_manager)
    : control_(control),
      host_(host),
      clock_(clock),
      settings_(AudioSettings::From(settings)),
      client_(std::make_unique<AudioCameraClient>(host, camera_manager)) {
    // Only the trackbar position is derived here; the stored level stays as it was until
    // OnTrackbar replaces it.
    position_ = VadPositionForLevel(settings_.vad_level);
}

AudioWindowLogic::~AudioWindowLogic() {
    client_->Detach();  // no callback posts to the window from here on
}

void AudioWindowLogic::FollowWithClient() {
    if (visible_ && tile_ && !shutting_down_)
        client_->ConnectTo(tile_->ClientAddress());
    else
        client_->Detach();
}

// Monotonic time, so a change of the system clock cannot make a reading of the sound settings look
// fresh or stale.
int64_t AudioWindowLogic::NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(clock_.monotonic_now().time_since_epoch()).count();
}

// The id is noted in timers_ because IsTimerRunning and StopTimer look there and do not ask the
// host. Starting a running timer begins its interval anew.
void AudioWindowLogic::StartTimer(uintptr_t id, int32_t ms) {
    timers_.insert(id);
    host_.SetTimer(id, ms);
}

// The result tells whether the timer was running. ConfigureForTile and GetSoundInOutSettings use
// it to learn that a start was still settling.
bool AudioWindowLogic::StopTimer(uintptr_t id) {
    if (timers_.erase(id) == 0) return false;
    host_.KillTimer(id);
    return true;
}

// The control gets 0 when detection is off. A manual level is divided by 100, so 10000 becomes
// 100, while the default is passed undivided.
int32_t AudioWindowLogic::VadValue() const {
    if (!settings_.vad_used) return 0;
    return settings_.vad_mode == 1 ? settings_.vad_level / 100 : kDefaultVadLevel;
}

void AudioWindowLogic::Init() {
    control_.SetConnectTimeout(kConnectTimeout);
    (void)control_.SetVADLevel(VadValue());
    StartTimer(kMeterTimer, kMeterMs);
    host_.Refresh();
}

void AudioWindowLogic::ShowReceive(bool available) {
    recv_.available = available;
}

void AudioWindowLogic::ShowSend(bool available) {
    send_.available = available;
}

void AudioWindowLogic::SetUnavailable() {
    // The status is read before the host is changed, so the stops below go to the directions that
    // were running at that moment.
    const int32_t status = control_.GetSessionStatus();
    control_.SetHost(u"");
    ShowReceive(false);
    ShowSend(false);
    if (Receiving(status)) host_.Post(WM_AUDIO_RECEIVE, 0);
    if (Sending(status)) host_.Post(WM_AUDIO_SEND, 0);
}

// The tile is borrowed, not owned: the timers and notices go on using it, so the caller must
// select something else or call Shutdown before it is destroyed.
void AudioWindowLogic::OnSelection(int32_t count, AudioTile* tile) {
    if (shutting_down_) return;
    // The switch-off time belongs to the previous selection; OnAudioStart starts it again if a
    // toggle is still on.
    StopTimer(kAutoCutTimer);
    selected_count_ = count;
    // With several items selected there is no single camera to serve, so the tile is dropped even
    // if one was passed.
    tile_ = count == 1 ? tile : nullptr;
    FollowWithClient();
    ConfigureForTile(false);
    host_.Refresh();
}

void AudioWindowLogic::ConfigureForTile(bool force) {
    if (shutting_down_) return;
    const int32_t status = control_.GetSessionStatus();
    // A settle timer still running means that the last configuration has not started its sessions
    // yet. Forcing keeps the shortcut below from returning with that start lost.
    if (StopTimer(kSettleTimer)) force = true;
    StopTimer(kSyncTimer);
    if (!tile_) {
        SetUnavailable();
        return;
    }
    AudioTile& tile = *tile_;
    const bool has_audio = tile.HasAudioType();
    const bool live = tile.IsShowingLive();
    const bool forward = tile.IsPlayingForward();
    // Receiving works for live pictures or for forward playback with a usable stream; sending
    // needs a live camera.
    const bool recv_available = has_audio && (live || (forward && tile.HasUsableRecordedStream()));
    const bool send_available = has_audio && live;

    const AudioServer server = tile.CameraServer();
    const std::u16string session_host = tile.SessionHostName();
    const std::u16string live_host = session_host.empty() ? server.host : session_host;
    // The shortcut applies only to a live tile with sound, since sending is available in no other
    // case. A forced call passes it by and sets everything up again.
    if (!force && recv_available && send_available && control_.GetPort() == server.port) {
        // The control already serves this camera server: keep its sessions.
        const std::u16string current = control_.GetHost();
        // Either name counts as the same server, because the control may have been given the
        // configured host or the session's host name.
        if (current == server.host || current == live_host) return;
    }

    AudioServer target = server;
    target.host = live_host;
    std::u16string camera_id, stream_id;
    // Sound that is not live comes from the storage server. Without a usable address for it there
    // is nothing to point the control at.
    if (has_audio && !live) {
        const std::optional<AudioServer> depot = tile.StorageServer();
        if (!depot || depot->host.empty() || depot->port == 0) {
            SetUnavailable();
            return;
        }
        target = *depot;
        // A loopback name would lead the control to this machine, so host and port come from the
        // stream manager; the user and password of the storage server stay in use.
        if (depot->host == u"localhost" || depot->host == u"127.0.0.1" ||
            depot->host == u"localhost.localdomain") {
            const AudioServer manager = host_.StreamManagerAddress();
            target.host = manager.host;
            target.port = manager.port;
        }
        char hex[17];
        // Sixteen digits with leading zeros: an id of 0x1a2b becomes 0000000000001a2b. The buffer
        // has one more place for the terminator.
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tile.CameraId()));
        camera_id.assign(hex, hex + 16);
        const std::string id = std::to_string(host_.NextClientId());
        stream_id.assign(id.begin(), id.end());
    }
    control_.SetHost(target.host);
    control_.SetPort(target.port);
    control_.SetUser(target.user);
    control_.SetPasswd(target.passwd);
    control_.SetPriority(kPriority);
    control_.SetProxyHost(u"");
    control_.SetProxyPort(kProxyPort);
    control_.SetCameraId(camera_id);
    control_.SetStreamId(stream_id);
    if (camera_id.empty()) control_.SetTimeRange(u"");

    ShowReceive(recv_available);
    ShowSend(send_available);
    // These stops are made directly, before any start below is queued. Each does nothing if its
    // direction was not started.
    OnSendMessage(false);
    OnReceiveMessage(false);

    if (recv_available && send_available) {
        // With both toggles on, sending goes first and the flag makes its start, abort or reject
        // notice queue the receive start.
        recv_after_send_ = recv_.on && send_.on;
        // Each new configuration begins the wait again, so stepping quickly through live tiles
        // starts sound only for the one where the operator stays.
        StartTimer(kSettleTimer, kSettleMs);
        return;
    }
    if (send_.on && Sending(status)) host_.Post(WM_AUDIO_SEND, 0);
    if (recv_.on) {
        // A recorded stream that cannot be played starts nothing: the meter starts it when
        // the stream is usable again.
        if (forward && recv_available)
            host_.Post(WM_AUDIO_RECEIVE, 1);
        else if (Receiving(status))
            host_.Post(WM_AUDIO_RECEIVE, 0);
    }
}

void AudioWindowLogic::OnMessage(uint32_t message, int64_t wparam, int64_t lparam) {
    (void)lparam;
    if (shutting_down_) return;
    switch (message) {
        case WM_AUDIO_SEND:
            OnSendMessage(wparam != 0);
            break;
        case WM_AUDIO_RECEIVE:
            OnReceiveMessage(wparam != 0);
            break;
        case WM_AUDIO_FAILED:
            OnFailed(int32_t(wparam));
            break;
        case WM_AUDIO_CAMERA_CONNECTED:
            // Status 0 forces a new setup even when host and port are unchanged; other values
            // leave the control alone.
            if (wparam == 0) ConfigureForTile(true);
            break;
        case WM_AUDIO_START:
            OnAudioStart();
            break;
        default:
            return;
    }
    host_.Refresh();
}

void AudioWindowLogic::OnAudioStart() {
    if (reading_) {
        // A start queued before a reading began: try again once the reading is over.
        start_pending_ = false;
        StartTimer(kSettleTimer, kSettleMs);
        return;
    }
    AudioTile* tile = tile_;
    // A tile reached through a proxy is not asked for its settings: both values stay 0, both
    // directions show as unavailable and no start is queued.
    const bool proxy = tile && tile->IsViaProxy();
    int32_t input = 0, output = 0;
    if (tile && !proxy) {
        // Messages are still dispatched during this wait. The flag makes the toggles, OnSettle and
        // a second start hold back until the answer is in.
        reading_ = true;
        (void)control_.CamServ_GetSoundInOutSettings(input, output);
        reading_ = false;
        // Shutdown may have run inside the wait, and nothing may be started after it.
        if (shutting_down_) return;
    }
    // The selection may have changed while the camera was asked.
    if (tile && tile == tile_) tile->SetAudioInfo(input, output);
    // Stamped after the wait and also when the reading failed, so a camera that does not answer is
    // not asked again at once.
    last_reading_ms_ = NowMs();
    // If the selection changed during the wait, the values belong to another camera and must not
    // enable anything for the new tile.
    if (selected_count_ != 1 || !tile_ || tile != tile_) input = output = 0;
    ShowReceive(input != 0);
    ShowSend(output != 0);

    const int32_t status = control_.GetSessionStatus();
    // A session still sending cannot be started again yet; the flag leaves the new start to the
    // stop notice, which queues it if the tile is live.
    if (send_.on && !proxy) {
        if (Sending(status))
            restart_send_ = true;
        else
            host_.Post(WM_AUDIO_SEND, 1);
    }
    if (recv_.on && !proxy) {
        if (Receiving(status))
            restart_recv_ = true;
        else if (!send_.on)
            host_.Post(WM_AUDIO_RECEIVE, 1);
    }
    if (send_.on || recv_.on) StartAutoCut(false);
    start_pending_ = false;
}

void AudioWindowLogic::OnSendMessage(bool start) {
    if (start) {
        // Set before the call and kept when the call fails, so a later stop message still reaches
        // the control.
        send_started_ = true;
        if (!control_.StartSendingSound()) ShowSend(false);
    } else if (send_started_) {
        send_started_ = false;
        (void)control_.StopSendingSound();
    }
}

void AudioWindowLogic::OnReceiveMessage(bool start) {
    if (start) {
        // The range is taken from the timeline at every start, so a restarted session begins at
        // the time shown now.
        control_.SetTimeRange(AudioTimeRange(host_.TimelineTime()));
        recv_started_ = true;
        if (!control_.StartReceivingSound())
            ShowReceive(false);
        else if (!IsTimerRunning(kSyncTimer))
            StartTimer(kSyncTimer, kFirstSyncMs);
    } else {
        if (recv_started_) {
            recv_started_ = false;
            (void)control_.StopReceivingSound();
        }
        // Stopped even when no session was started, so OnSync does not keep adjusting the tile's
        // pictures without sound.
        StopTimer(kSyncTimer);
    }
}

void AudioWindowLogic::OnFailed(int32_t notice) {
    if (tile_ && selected_count_ == 1) tile_->SetAudioNoticeState(notice);
}

void AudioWindowLogic::OnControlEvent(int32_t dispid, std::span<const Variant> args) {
    if (shutting_down_) return;
    // A missing or non-integer argument reads as 0, and notice type 0 matches no case in
    // OnNoticeSession.
    const auto arg = [&](size_t k) { return k < args.size() ? args[k].integer().value_or(0) : 0; };
    if (dispid == soundport::kEventNoticeSession)
        OnNoticeSession(int32_t(arg(0)), int32_t(arg(1)));
    else if (dispid == soundport::kEventNoticeTimePacketReceived)
        OnTimePacket(arg(0));
    else
        return;
    host_.Refresh();
}

void AudioWindowLogic::OnNoticeSession(int32_t type, int32_t error) {
    const bool live = tile_ && tile_->IsShowingLive();
    const bool mic_plays = settings_.play_with_mic != 0;
    switch (type) {
        case kRecvStart:
            // Only live sound takes its availability from these notices; for recorded sound
            // OnMeter sets it from the state of the stream.
            if (live) ShowReceive(true);
            // Unless play_with_mic is set, received sound stays silent while the microphone is
            // sending: kSendStart stops the playing and the end of sending resumes it.
            if (mic_plays || !Sending(control_.GetSessionStatus())) (void)control_.StartPlayingSound();
            break;
        case kRecvStop:
            if (restart_recv_) {
                restart_recv_ = false;
                if (live) host_.Post(WM_AUDIO_RECEIVE, 1);
            }
            break;
        case kRecvAbort:
        case kRecvReject:
            if (live) ShowReceive(false);
            // Of the rejections only a busy audio device is passed on to the tile; others just
            // change the availability.
            if (type == kRecvReject && error == kErrorDeviceBusy) host_.Post(WM_AUDIO_FAILED, kRecvReject);
            break;
        case kRecvFail:
            host_.Post(WM_AUDIO_FAILED, kRecvFail);
            break;
        case kSendStart:
            (void)control_.SetVADLevel(VadValue());
            ShowSend(true);
            (void)control_.StartCapturingSound();
            if (!mic_plays) (void)control_.StopPlayingSound();
            if (recv_after_send_) {
                recv_after_send_ = false;
                host_.Post(WM_AUDIO_RECEIVE, 1);
            }
            break;
        case kSendStop:
            if (restart_send_) {
                restart_send_ = false;
                if (live) host_.Post(WM_AUDIO_SEND, 1);
            }
            if (!mic_plays && Receiving(control_.GetSessionStatus())) (void)control_.StartPlayingSound();
            break;
        case kSendAbort:
        case kSendReject:
            if (!mic_plays && Receiving(control_.GetSessionStatus())) {
                (void)control_.StartPlayingSound();
            } else if (recv_after_send_) {
                // No kSendStart will come to release the waiting receive start, so it is queued
                // here.
                recv_after_send_ = false;
                host_.Post(WM_AUDIO_RECEIVE, 1);
            }
            ShowSend(false);
            if (type == kSendReject && error == kErrorDeviceBusy) host_.Post(WM_AUDIO_FAILED, kSendReject);
            break;
        case kSendFail:
            host_.Post(WM_AUDIO_FAILED, kSendFail);
            break;
        default:
            break;
    }
}

void AudioWindowLogic::OnTimePacket(int64_t msec) {
    const int64_t picture = tile_ ? tile_->GetPictureTimeMs() : 0;
    // Picture time 5000 and packet time 4200 give 800, pictures ahead. Without a picture the
    // offset is 0, so nothing is corrected.
    av_offset_ms_ = picture != 0 ? picture - msec : 0;
}

void AudioWindowLogic::OnTimer(uintptr_t id) {
    if (shutting_down_) return;
    switch (id) {
        case kMeterTimer:
            OnMeter();
            break;
        case kAutoCutTimer:
            OnAutoCut();
            break;
        case kSettleTimer:
            OnSettle();
            break;
        case kSyncTimer:
            OnSync();
            break;
        default:
            return;
    }
    host_.Refresh();
}

void AudioWindowLogic::OnMeter() {
    int32_t recv_rate = 0, send_rate = 0;
    (void)control_.GetBitRate(recv_rate, send_rate);
    const auto show = [](DirectionView& view, int32_t rate) {
        // A rate of 45678 gives bar 45 and text 45.68. The bar ends at 100 but the text does not:
        // 250000 shows as 250.00.
        view.bar = std::clamp(rate / 1000, 0, 100);
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", rate * 0.001);
        view.text.assign(text, text + std::char_traits<char>::length(text));
    };
    show(recv_, recv_rate);
    show(send_, send_rate);
    // Recorded sound follows the stream's state (not without a storage server to ask).
    if (tile_ && tile_->IsPlayingForward() && tile_->HasAudioType() && !control_.GetHost().empty()) {
        const bool usable = tile_->HasUsableRecordedStream();
        // recv_.available still holds the state of the last tick, so the start is queued when the
        // stream becomes usable and must be tested before ShowReceive below. A start that fails
        // clears the flag, and the next tick tries again.
        if (recv_.on && usable && !recv_.available && control_.GetSessionStatus() != kStatusReceiving)
            host_.Post(WM_AUDIO_RECEIVE, 1);
        ShowReceive(usable);
    }
}

void AudioWindowLogic::OnAutoCut() {
    // Host timers repeat, so it must be stopped to act once.
    StopTimer(kAutoCutTimer);
    // Both toggles go off as well as the sessions; otherwise the next configuration would start
    // the sound again.
    recv_.on = false;
    send_.on = false;
    host_.Post(WM_AUDIO_SEND, 0);
    host_.Post(WM_AUDIO_RECEIVE, 0);
}

void AudioWindowLogic::OnSettle() {
    StopTimer(kSettleTimer);
    // With a reading 300 ms old the first tick only waits again; 500 ms later its age is 800 ms
    // and the start can be queued.
    const bool stale = !last_reading_ms_ || NowMs() - *last_reading_ms_ > kSettingsFreshMs;
    // The start also waits until the control reports no session, which gives the old ones time to
    // end. start_pending_ keeps a second start message out of the queue.
    if (stale && !reading_ && !start_pending_ && control_.GetSessionStatus() == kStatusNone) {
        start_pending_ = true;
        host_.Post(WM_AUDIO_START, 0);
    } else {
        StartTimer(kSettleTimer, kSettleMs);
    }
}

void AudioWindowLogic::OnSync() {
    StopTimer(kSyncTimer);
    if (tile_) tile_->PlayTemporaryRate(av_offset_ms_);
    // Cleared so that the same offset is not corrected twice when no time packet arrives before
    // the next tick.
    av_offset_ms_ = 0;
    // Started anew because the first tick comes after kFirstSyncMs and later ones after the
    // configured interval, at least one second.
    StartTimer(kSyncTimer, std::max(settings_.sync_interval_s, 1) * 1000);
}

void AudioWindowLogic::StartAutoCut(bool restart) {
    if (!settings_.auto_cut_mode) return;
    // OnAudioStart passes false, so a restarted session does not extend a running countdown; an
    // operator's toggle passes true and gets the full time. Ten minutes become 600000 ms, and
    // negative minutes count as 0.
    if (restart || !IsTimerRunning(kAutoCutTimer))
        StartTimer(kAutoCutTimer, std::max(settings_.auto_cut_minutes, 0) * 60000);
}

void AudioWindowLogic::OnReceiveToggle() {
    if (shutting_down_ || reading_) return;
    // This press switches off the last active direction, so the countdown has nothing left to
    // stop.
    if (IsTimerRunning(kAutoCutTimer) && !send_.on && recv_.on) StopTimer(kAutoCutTimer);
    const int32_t status = control_.GetSessionStatus();
    if (recv_.on) {
        recv_.on = false;
        if (recv_.available && Receiving(status)) host_.Post(WM_AUDIO_RECEIVE, 0);
    } else {
        // The wish is kept even if nothing can start now; OnAudioStart, OnMeter or a later
        // configuration acts on it.
        recv_.on = true;
        if (tile_ && tile_->HasAudioType() && (tile_->IsShowingLive() || tile_->IsPlayingForward()) &&
            !tile_->IsViaProxy() && !Receiving(status) && !control_.GetHost().empty()) {
            StartAutoCut(true);
            host_.Post(WM_AUDIO_RECEIVE, 1);
        }
    }
    host_.Refresh();
}

void AudioWindowLogic::OnSendToggle() {
    if (shutting_down_ || reading_) return;
    // The countdown is shared by both directions and goes on while receiving is still switched on.
    if (IsTimerRunning(kAutoCutTimer) && !recv_.on && send_.on) StopTimer(kAutoCutTimer);
    const int32_t status = control_.GetSessionStatus();
    if (send_.on) {
        send_.on = false;
        if (send_.available && Sending(status)) host_.Post(WM_AUDIO_SEND, 0);
    } else {
        send_.on = true;
        if (tile_ && tile_->HasAudioType() && !tile_->IsViaProxy() && !Sending(status) &&
            !control_.GetHost().empty()) {
            StartAutoCut(true);
            host_.Post(WM_AUDIO_SEND, 1);
        }
    }
    host_.Refresh();
}

void AudioWindowLogic::OnPlayWithMic(bool on) {
    if (shutting_down_) return;
    settings_.play_with_mic = on ? 1 : 0;
    const int32_t status = control_.GetSessionStatus();
    // The choice takes effect on running sessions at once. Switching it off silences the playing
    // only while the microphone is sending.
    if (on && Receiving(status)) (void)control_.StartPlayingSound();
    if (!on && Sending(status)) (void)control_.StopPlayingSound();
    host_.Refresh();
}

void AudioWindowLogic::OnVadUsed(bool on) {
    if (shutting_down_) return;
    // Mode and level are kept, so switching detection on again brings back the earlier choice.
    settings_.vad_used = on ? 1 : 0;
    (void)control_.SetVADLevel(VadValue());
    host_.Refresh();
}

void AudioWindowLogic::OnVadDefault() {
    if (shutting_down_) return;
    // vad_level is left alone, and position_ still holds the place to which OnVadManual returns.
    settings_.vad_mode = 0;
    (void)control_.SetVADLevel(kDefaultVadLevel);
    host_.Refresh();
}

void AudioWindowLogic::OnVadManual() {
    if (shutting_down_) return;
    settings_.vad_mode = 1;
    // The level is recomputed from the trackbar, so a stored 52, shown at position 51, becomes 55
    // here.
    OnTrackbar(position_);
}

void AudioWindowLogic::OnTrackbar(int32_t position) {
    if (shutting_down_) return;
    position_ = std::clamp(position, 1, 100);
    settings_.vad_level = VadLevelForPosition(position_);
    (void)control_.SetVADLevel(settings_.vad_level / 100);
    host_.Refresh();
}

VadView AudioWindowLogic::Vad() const {
    VadView v;
    v.used_checked = settings_.vad_used != 0;
    v.manual = settings_.vad_mode == 1;
    v.radios_enabled = v.used_checked;
    v.trackbar_enabled = v.used_checked && v.manual;
    v.position = position_;
    return v;
}

void AudioWindowLogic::SetVisible(bool shown) {
    if (shutting_down_) return;
    const bool was = visible_;
    visible_ = shown;
    // Done before the tile is looked at again, so both toggles are off by the time the window is
    // shown once more.
    if (!shown) CheckSessionStatus();
    FollowWithClient();
    // A connection of the session while hidden went unheard: take the tile as it is now.
    if (shown && !was && tile_) ConfigureForTile(false);
    host_.Refresh();
}

void AudioWindowLogic::Close() {
    SetVisible(false);
}

void AudioWindowLogic::CheckSessionStatus() {
    const int32_t status = control_.GetSessionStatus();
    // The stops are queued, so sound may go on until the window handles them; the toggles below
    // change at once.
    if (Receiving(status)) host_.Post(WM_AUDIO_RECEIVE, 0);
    if (Sending(status)) host_.Post(WM_AUDIO_SEND, 0);
    recv_.on = false;
    send_.on = false;
}

int32_t AudioWindowLogic::GetSoundInOutSettings(int32_t& input, int32_t& output) {
    input = output = 0;
    if (shutting_down_) return 0;
    AudioTile* tile = tile_;
    // A tile that cannot be asked gives 1 with both values 0. A result of 0 means that the reading
    // failed or the logic is shutting down.
    if (!tile || !tile->HasAudioType() || !tile->IsConnected() || tile->IsViaProxy()) return 1;
    if (reading_ || (last_reading_ms_ && NowMs() - *last_reading_ms_ <= kSettingsFreshMs)) {
        // Fresh enough, or a reading is under way (this call came from inside its wait).
        tile->GetAudioInfo(input, output);
        return 1;
    }
    // The settling start is put off until the reading is over, then gets a full interval again
    // unless Shutdown ran during the wait.
    const bool settling = StopTimer(kSettleTimer);
    reading_ = true;
    const bool ok = control_.CamServ_GetSoundInOutSettings(input, output);
    reading_ = false;
    // The old pointer is used only if it is still the selected tile, since the selection can
    // change during the wait.
    if (tile == tile_) tile->SetAudioInfo(input, output);
    last_reading_ms_ = NowMs();
    if (settling && !shutting_down_) StartTimer(kSettleTimer, kSettleMs);
    return ok ? 1 : 0;
}

void AudioWindowLogic::Shutdown() {
    if (shutting_down_) return;
    // Set before anything is released, so a handler called during the steps below returns without
    // starting a timer or session.
    shutting_down_ = true;
    client_->Detach();
    for (const uintptr_t id : {kSettleTimer, kMeterTimer, kAutoCutTimer, kSyncTimer}) StopTimer(id);
    (void)control_.StopCapturingSound();
    (void)control_.StopPlayingSound();
    tile_ = nullptr;
}

}  // namespace audio_window
