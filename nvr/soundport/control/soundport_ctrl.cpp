// The control's properties and their set rules, its texts, and the dispatch
// of calls by id.
#include "nvr/soundport/control/soundport_ctrl.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <optional>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/http/audio_signal.h"
#include "nvr/soundport/qvaudio_error.h"
#include "platform/text/locale.h"
#include "platform/text/utf.h"

namespace soundport {

using platform::component::InvokeKind;
using platform::component::kBadParamCount;
using platform::component::kDispatchException;
using platform::component::kInvalidArgument;
using platform::component::kMemberNotFound;
using platform::component::kNotImplemented;
using platform::component::kOk;
using platform::component::kTypeMismatch;
using platform::component::kUnknownName;
using platform::component::Member;
using platform::component::MemberKind;
using platform::component::Result;
using platform::component::Variant;
using platform::component::VarType;

namespace {

// Holds the control's properties, routes calls by id and runs the receiving and sending sessions.
// A start only sends an information request; its answer returns as a message through handle to
// on_info, which goes on with continue_receive or continue_send and so creates recv_ or send_.
// Session messages then move session_status_ and fire events, and an end message drops the session
// object. Both directions and the settings query share the one info_, told apart by
// pending_purpose_ and info_generation_. Methods report trouble in error_code_, while trouble
// after a successful start arrives as a session notice.
constexpr int16_t kModuleVersion = 2000;
// PutSoundData's sound ends in 120 ms of silence.
constexpr size_t kPutSoundTail = 960;
// The access engine's shutdown request waits at most this long.
constexpr int kShutdownTimeoutS = 5;

Variant text_variant(const std::string& s) {
    return Variant::of_text(platform::text::utf8_to_utf16(s));
}

// Reads up to n digits and stops at the first other character: "12a4" gives 12, and a field
// without digits gives 0. The caller guarantees that at + n lies within s.
int field(std::string_view s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') break;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

std::optional<int64_t> time_range_start(std::string_view range) {
    // The last field ends at index 15, so a shorter text has no complete start time. Index 8,
    // between date and time, is skipped and may hold any character.
    if (range.size() < 15) return std::nullopt;
    // tm counts years from 1900 and months from 0, hence the two subtractions.
    std::tm tm{};
    tm.tm_year = field(range, 0, 4) - 1900;
    tm.tm_mon = field(range, 4, 2) - 1;
    tm.tm_mday = field(range, 6, 2);
    tm.tm_hour = field(range, 9, 2);
    tm.tm_min = field(range, 11, 2);
    tm.tm_sec = field(range, 13, 2);
    ::tzset();
    // glibc's `timezone`: seconds west of UTC in standard time.
    return int64_t(::timegm(&tm)) + int64_t(::timezone);
}

CSoundPortCtrl::CSoundPortCtrl(platform::thread::Dispatcher& dispatcher) : dispatcher_(dispatcher) {
    speaker_mixer_ = std::make_unique<MixerVolumeControl>(MixerVolumeControl::kSpeaker);
    mic_mixer_ = std::make_unique<MixerVolumeControl>(MixerVolumeControl::kMicrophone);
    // The handler captures this, so the destructor has to detach it. The dispatcher must outlive
    // the control, which still uses it while being destroyed.
    dispatcher_.attach([this](const platform::thread::Message& m) { handle(m); });
}

CSoundPortCtrl::~CSoundPortCtrl() {
    // File work is cancelled and queued messages are dispatched while sinks and sessions still
    // exist, so their handlers find the objects they need.
    cancel_wav_and_avi();
    dispatcher_.dispatch_all();
    if (recv_) recv_->SetThreshold(-1);
    // What the stops post is for a control that is going: nobody hears it.
    sinks_.clear();
    stop_receiving();
    stop_sending();
    if (play_request_) play_request_->Close();
    play_request_.reset();
    delete_sound_file_requests();
    // Detached last, because the stops above still use the dispatcher.
    dispatcher_.detach();
}

void CSoundPortCtrl::notice_session(int32_t eventid, int32_t err) {
    const Variant args[] = {Variant::of_i32(eventid), Variant::of_i32(err)};
    fire(kEventNoticeSession, args);
}

// Entry point for the messages posted by sessions, requests and timers. A message can be handled
// after its session is gone, so the branches that use recv_ test it first.
void CSoundPortCtrl::handle(const platform::thread::Message& m) {
    switch (m.message) {
        case WM_SP_RECV_STARTED:
        case WM_SP_SEND_STARTED: {
            const bool receiving = m.message == WM_SP_RECV_STARTED;
            // The status moves before the event fires, so a handler that reads it already sees the
            // new value.
            session_status_ = next_session_status(
                session_status_, receiving ? SessionMove::kReceivingStarted : SessionMove::kSendingStarted);
            notice_session(receiving ? qvaudioNoticeSessionStartReceiving : qvaudioNoticeSessionStartSending,
                           0);
            break;
        }
        case WM_SP_RECV_ENDED:
            // The cast through intptr_t keeps the sign: a posted -1 arrives as -1 and not as a
            // huge positive number.
            on_recv_ended(int64_t(intptr_t(m.wparam)));
            break;
        case WM_SP_SEND_ENDED:
            on_send_ended(int64_t(intptr_t(m.wparam)));
            break;
        case WM_SP_AUDIO_INFO:
            on_info(m.wparam, intptr_t(m.lparam));
            break;
        case WM_SP_TIME_RECORD:
            if (recv_) {
                uint32_t seconds = 0, counter = 0;
                uint16_t hundredths = 0;
                recv_->GetStreamTime(&seconds, &hundredths, &counter);
                // Seconds and hundredths become milliseconds: 1700000000 s and 25 hundredths give
                // 1700000000250.
                const Variant args[] = {Variant::of_i64(time_notice_msec(seconds, hundredths)), Variant::of_i32(0)};
                fire(kEventNoticeTimePacketReceived, args);
            }
            break;
        case WM_SP_EXTRACT_TIME:
            if (recv_) {
                // The session is told for each such message, also when no extraction path is set
                // and no event follows.
                recv_->ExtractTimeHandled();
                if (!extract_path_.empty()) {
                    const Variant args[] = {Variant::of_i64(int64_t(m.wparam)), Variant::of_i32(0)};
                    fire(kEventNoticeExtractSoundTime, args);
                }
            }
            break;
        case WM_SP_SOUND_BLOCK:
            on_sound_block(m);
            break;
        case WM_SP_PICTURE:
            on_picture(m.wparam);
            break;
        case WM_SP_PICTURE_FAILED:
            on_picture_failed(int64_t(intptr_t(m.wparam)));
            break;
        case platform::thread::WM_TIMER:
            on_file_timer(m.wparam);
            break;
        case WM_SP_SOUNDFILE_DONE:
            on_sound_file_done(int64_t(intptr_t(m.wparam)), int64_t(intptr_t(m.lparam)));
            break;
        case WM_SP_UPLOAD_DONE:
            on_upload_done(int64_t(intptr_t(m.wparam)), int64_t(intptr_t(m.lparam)));
            break;
        case WM_SP_POWER_LEVEL: {
            // Three values travel in two parameters: wparam holds the event id in its low half and
            // the error in its high half.
            const PowerNotice p = unpack_power_notice(m.wparam, m.lparam);
            const Variant args[] = {Variant::of_i32(p.eventid), Variant::of_i32(p.level),
                                    Variant::of_i32(p.err)};
            fire(kEventNoticePowerLevel, args);
            break;
        }
        default:
            break;
    }
}

void CSoundPortCtrl::fire(int32_t dispid, std::span<const Variant> args) {
    // A sink may unadvise itself while handling: walk a copy.
    const auto sinks = sinks_;
    for (auto* s : sinks)
        if (s) s->on_event(dispid, args);
}

// The control keeps a plain pointer and does not own the sink, so a sink must be unadvised before
// it is destroyed. The cookie is the position plus one: the third sink gets 3 and sits in
// sinks_[2].
Result CSoundPortCtrl::advise(platform::component::EventSink* sink, uint32_t* cookie) {
    if (!sink || !cookie) return kInvalidArgument;
    sinks_.push_back(sink);
    *cookie = uint32_t(sinks_.size());
    return kOk;
}

Result CSoundPortCtrl::unadvise(uint32_t cookie) {
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return kInvalidArgument;
    // The slot is emptied but not erased, since erasing would shift later sinks and make their
    // cookies point at the wrong ones. A second unadvise with the same cookie finds null and
    // fails.
    sinks_[cookie - 1] = nullptr;
    return kOk;
}

Result CSoundPortCtrl::get_id_of_name(std::u16string_view name, int32_t* dispid) {
    const Member* m = platform::component::find_member(soundport_dispatch_map(), name);
    // A null dispid is reported as kUnknownName too, even when the name exists.
    if (!m || !dispid) return kUnknownName;
    *dispid = m->dispid;
    return kOk;
}

// Checks a call against the dispatch map before any code for the member runs. A lookup for a
// property also finds read-only ones, which are then refused for a put.
Result CSoundPortCtrl::invoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args,
                              Variant* result) {
    const MemberKind want = kind == InvokeKind::kMethod ? MemberKind::kMethod : MemberKind::kProperty;
    const Member* m = platform::component::find_member(soundport_dispatch_map(), dispid, want);
    if (!m) return kMemberNotFound;
    if (kind == InvokeKind::kGet) return get_property(dispid, result);
    if (kind == InvokeKind::kPut) {
        if (m->kind == MemberKind::kReadOnlyProperty) return kDispatchException;
        if (args.size() != 1) return kBadParamCount;
        return put_property(dispid, args[0]);
    }
    // The count must match exactly. call_method and local_method rely on this where they read
    // args[0] without a size test.
    if (args.size() != m->param_count) return kBadParamCount;
    return call_method(dispid, args, result);
}

// Only reads state and leaves error_code_ alone, so reading a property does not disturb the error
// of the last method.
Result CSoundPortCtrl::get_property(int32_t dispid, Variant* out) const {
    if (!out) return kInvalidArgument;
    switch (dispid) {
        case kDispSessionStatus:
            *out = Variant::of_i32(session_status_);
            break;
        case kDispErrorCode:
            *out = Variant::of_i32(error_code_);
            break;
        case kDispModuleVersion:
            *out = Variant::of_i16(kModuleVersion);
            break;
        case kDispMode:
            *out = Variant::of_i32(mode_);
            break;
        case kDispAviOption:
            *out = Variant::of_i16(avi_option_);
            break;
        case kDispHost:
            *out = text_variant(host_);
            break;
        case kDispPort:
            *out = Variant::of_i32(port_);
            break;
        case kDispEnableAuth:
            *out = Variant::of_bool(enable_auth_);
            break;
        case kDispUser:
            *out = text_variant(user_);
            break;
        case kDispPasswd:
            *out = text_variant(passwd_);
            break;
        case kDispPriority:
            *out = Variant::of_i16(priority_);
            break;
        case kDispConnectTimeout:
            *out = Variant::of_i16(connect_timeout_);
            break;
        case kDispRecvTimeout:
            *out = Variant::of_i16(recv_timeout_);
            break;
        case kDispEnableProxy:
            *out = Variant::of_bool(enable_proxy_);
            break;
        case kDispProxyHost:
            *out = text_variant(proxy_host_);
            break;
        case kDispProxyPort:
            *out = Variant::of_i32(proxy_port_);
            break;
        case kDispAdminRoot:
            *out = text_variant(admin_root_);
            break;
        case kDispCameraId:
            *out = text_variant(camera_id_);
            break;
        case kDispStreamId:
            *out = text_variant(stream_id_);
            break;
        case kDispTimeRange:
            *out = text_variant(time_range_);
            break;
        case kDispCurrentPlayTime:
            *out = Variant::of_i64(current_play_time_);
            break;
        default:
            return kMemberNotFound;
    }
    return kOk;
}

// Handles text properties first, through one pointer, and integer ones after. Values are mostly
// adjusted or ignored instead of refused; whether host, user and password fit together is checked
// only when a request is made.
Result CSoundPortCtrl::put_property(int32_t dispid, const Variant& v) {
    std::string* text = nullptr;
    switch (dispid) {
        case kDispHost:
            text = &host_;
            break;
        case kDispUser:
            text = &user_;
            break;
        case kDispPasswd:
            text = &passwd_;
            break;
        case kDispProxyHost:
            text = &proxy_host_;
            break;
        case kDispAdminRoot:
            text = &admin_root_;
            break;
        case kDispCameraId:
            text = &camera_id_;
            break;
        case kDispStreamId:
            text = &stream_id_;
            break;
        case kDispTimeRange:
            text = &time_range_;
            break;
        default:
            break;
    }
    if (text) {
        // Tested before the assignment, so a value of the wrong type leaves the old text in place.
        if (v.type != VarType::kText) return kTypeMismatch;
        *text = v.text ? platform::text::utf16_to_utf8(*v.text) : std::string();
        if (dispid == kDispTimeRange) {
            // The play time follows the start of the new range. A range too short to hold one
            // keeps the previous play time.
            if (auto t = time_range_start(time_range_)) current_play_time_ = *t;
        }
        return kOk;
    }
    const auto n = v.integer();
    if (!n) return kTypeMismatch;
    const int64_t x = *n;
    // The callers narrow x to 16 bits before clamping, so the wrapped value is what counts: 40000
    // becomes -25536 and ends as 0.
    auto clamp16 = [](int64_t a, int64_t lo, int64_t hi) { return int16_t(std::min(std::max(a, lo), hi)); };
    switch (dispid) {
        case kDispMode:
            // Only the sign is kept, so mode_ is INT32_MIN or 0. 2147483648 narrows to a negative
            // number and selects the first. While a session exists the put is ignored but still
            // returns kOk.
            if (!session_exists()) mode_ = int32_t(x) < 0 ? INT32_MIN : 0;
            break;
        case kDispAviOption:
            // Three option bits are kept, so 13 is stored as 5. The options stay fixed while a
            // file is being written.
            if (!file_being_written()) avi_option_ = int16_t(x & 7);
            break;
        case kDispPort:
            // A port out of range falls back to the default without an error: 0 and 70000 both
            // give 80.
            port_ = x >= 1 && x <= 65535 ? int32_t(x) : 80;
            break;
        case kDispEnableAuth:
            enable_auth_ = x != 0;
            break;
        case kDispPriority:
            // 150 becomes 100 and -5 becomes 0. As 100 is the upper limit, it is also the only
            // value that send_check accepts.
            priority_ = clamp16(int16_t(x), 0, 100);
            break;
        case kDispConnectTimeout:
            connect_timeout_ = clamp16(int16_t(x), 0, INT16_MAX);
            break;
        case kDispRecvTimeout:
            recv_timeout_ = clamp16(int16_t(x), 0, INT16_MAX);
            break;
        case kDispEnableProxy:
            enable_proxy_ = x != 0;
            break;
        case kDispProxyPort:
            // Works like the port, with 3128 as the fallback.
            proxy_port_ = x >= 1 && x <= 65535 ? int32_t(x) : 3128;
            break;
        default:
            return kMemberNotFound;
    }
    return kOk;
}

// The two string methods return text and do not touch error_code_; each other method returns a
// boolean. A null result is allowed: the method still runs, and only its outcome is dropped.
Result CSoundPortCtrl::call_method(int32_t dispid, std::span<const Variant> args, Variant* result) {
    const uint32_t language = platform::text::system_ui_language();
    switch (dispid) {
        case kDispGetErrorString: {
            const auto code = args[0].integer();
            if (!code) return kTypeMismatch;
            if (result) *result = text_variant(qvaudio_error_string(int16_t(*code), host_, port_, language));
            return kOk;
        }
        case kDispGetNoticeString: {
            const auto id = args[0].integer();
            if (!id) return kTypeMismatch;
            if (result) *result = text_variant(qvaudio_notice_string(int16_t(*id), language));
            return kOk;
        }
        default: {
            bool ok = false;
            const Result r = local_method(dispid, args, &ok);
            // On a type mismatch the result stays unwritten, because no operation took place.
            if (r == kOk && result) *result = Variant::of_bool(ok);
            return r;
        }
    }
}

// The return value judges the arguments and *ok the operation. The session methods in the first
// switch manage error_code_ themselves; for the rest it is cleared in between, and ids unknown
// here go on to camserv_method.
Result CSoundPortCtrl::local_method(int32_t dispid, std::span<const Variant> args, bool* ok) {
    auto arg = [&](size_t k) -> std::optional<int64_t> { return k < args.size() ? args[k].integer() : std::nullopt; };
    auto ref = [&](size_t k) -> int32_t* {
        return k < args.size() && args[k].type == VarType::kRefI32 ? args[k].ref_i32 : nullptr;
    };
    switch (dispid) {
        case kDispStartReceivingSound:
            *ok = start_receiving();
            return kOk;
        case kDispStopReceivingSound:
            *ok = stop_receiving();
            return kOk;
        case kDispStartSendingSound:
            *ok = start_sending();
            return kOk;
        case kDispStopSendingSound:
            *ok = stop_sending();
            return kOk;
        case kDispStartExtractSound: {
            if (args[0].type != VarType::kText) return kTypeMismatch;
            // Reading both through arg accepts what the variant can give as an integer; their
            // values are checked in start_extract.
            const auto from = arg(1), to = arg(2);
            if (!from || !to) return kTypeMismatch;
            *ok = start_extract(args[0].text ? platform::text::utf16_to_utf8(*args[0].text) : std::string(), *from,
                                *to);
            return kOk;
        }
        default:
            break;
    }
    error_code_ = 0;
    switch (dispid) {
        case kDispStartPlayingSound: {
            // Playback needs a receiving session. recv_ is created only when the information
            // answer arrives, so a call right after StartReceivingSound can still fail here.
            if (!recv_ || !recv_->Player()) return *ok = fail(qvaudioErrorSessionClosed), kOk;
            recv_->SetPlaying(true);
            OutputDevice* d = recv_->Player()->Device();
            // The player is switched on only after its device has restarted, so a refused device
            // leaves the player's own state unchanged.
            if (!d || !d->Restart()) return *ok = fail(qvaudioErrorAudioDevice), kOk;
            recv_->Player()->SetPlay(true);
            *ok = true;
            return kOk;
        }
        case kDispStopPlayingSound:
            if (recv_ && recv_->Player()) {
                recv_->SetPlaying(false);
                OutputDevice* d = recv_->Player()->Device();
                // The mirror of starting: the player is switched off only if the device did pause.
                // The method reports success either way, also without a session.
                if (d && d->Pause()) recv_->Player()->SetPlay(false);
            }
            *ok = true;
            return kOk;
        case kDispMuteSpeaker:
        case kDispSetSpeakerVolume:
        case kDispSetMicVolume: {
            const auto v = arg(0);
            if (!v) return kTypeMismatch;
            // The range applies to the two volumes only. For the mute call, each value other than
            // 0 mutes.
            if (dispid != kDispMuteSpeaker && (*v < 1 || *v > 1000)) return *ok = fail(qvaudioErrorSetting), kOk;
            MixerVolumeControl* m = dispid == kDispSetMicVolume ? mic_mixer_.get() : speaker_mixer_.get();
            const bool done = m && (dispid == kDispMuteSpeaker ? m->SetMute(*v != 0) : m->SetVolume(int(*v)));
            if (!done)
                return *ok = fail(!m || m->Status() == qvaudioErrorAudioDevice ? qvaudioErrorAudioDevice
                                                                                : qvaudioErrorError),
                       kOk;
            *ok = true;
            return kOk;
        }
        case kDispGetSoundData: {
            const auto n = arg(1);
            int32_t* real = ref(2);
            if (!n) return kTypeMismatch;
            // A wrong buffer type ends as a null pointer and so as qvaudioErrorSetting, while a
            // wrong count type is a type mismatch.
            uint8_t* buffer = args[0].type == VarType::kBytes ? args[0].bytes : nullptr;
            if (!buffer || !real || *n <= 0) return *ok = fail(qvaudioErrorSetting), kOk;
            if (!recv_ || !recv_->Player() || !recv_->Player()->Store())
                return *ok = fail(qvaudioErrorSessionClosed), kOk;
            size_t want = size_t(*n);
            // A known buffer length limits the amount: with n 8000 and length 4000, 4000 samples
            // are asked for. Length 0 sets no limit, so then n itself must fit the buffer.
            if (args[0].length) want = std::min(want, args[0].length);
            const std::vector<int16_t> samples = recv_->Player()->Store()->Take(want);
            // Each 16-bit sample becomes one mu-law byte, so the count written to *real is samples
            // and bytes at once.
            for (size_t k = 0; k < samples.size(); ++k) buffer[k] = LinearToMuLaw(samples[k]);
            *real = int32_t(samples.size());
            *ok = true;
            return kOk;
        }
        case kDispStartCapturingSound: {
            if (!send_ || !send_->Capture()) return *ok = fail(qvaudioErrorSessionClosed), kOk;
            // The microphone can be opened only while the sending session is in the requesting
            // state; before and after that the call reports a closed session.
            if (send_->GetState() != kSessionRequesting) return *ok = fail(qvaudioErrorSessionClosed), kOk;
            AudioCapture* c = send_->Capture();
            // A repeated call skips the opening and succeeds. capturing_ is set only after Open
            // has worked, so a failed attempt can be made again.
            if (!capturing_) {
                // No input device at all is 90, as for the speaker; any other refusal 91.
                int err = 0;
                if (!c->Microphone().Open(nullptr, &err))
                    return *ok = fail(err == qvaudioErrorAudioDevice ? qvaudioErrorAudioDevice
                                                                     : qvaudioErrorAudioDeviceBusy),
                           kOk;
                capturing_ = true;
                c->SetMicrophone(true);
            }
            *ok = true;
            return kOk;
        }
        case kDispStopCapturingSound:
            if (send_ && send_->Capture() && capturing_) {
                AudioCapture* c = send_->Capture();
                // Cleared first, so a later start opens the microphone again.
                capturing_ = false;
                // The sender ends with 120 ms of silence, pushed at about
                // the pace the sender takes it, then the microphone stops.
                c->EndMicrophone(kPutSoundTail, std::chrono::milliseconds(5));
            }
            *ok = true;
            return kOk;
        case kDispSetVADLevel: {
            const auto v = arg(0);
            if (!v) return kTypeMismatch;
            if (*v < 0 || *v > 100) return *ok = fail(qvaudioErrorSetting), kOk;
            if (send_) {
                // Level 0 turns suppression off; a level of 50 turns it on with sensitivity 5000.
                // The level is not stored in the control, so without a sending session the call
                // succeeds but changes nothing.
                send_->SetSilenceSuppression(*v != 0);
                send_->SetVadSensitivity(int(*v) * 100);
            }
            *ok = true;
            return kOk;
        }
        case kDispPutSoundData: {
            const auto n = arg(1);
            if (!n) return kTypeMismatch;
            const uint8_t* buffer = args[0].type == VarType::kBytes ? args[0].bytes : nullptr;
            // With 960 samples for 120 ms there are 8 per ms, so the upper limit of 480000 bytes
            // is 60 s of sound. A known buffer length must also cover n.
            if (!buffer || *n < 1 || *n > 480000 || (args[0].length && size_t(*n) > args[0].length))
                return *ok = fail(qvaudioErrorSetting), kOk;
            if (!send_ || !send_->Capture()) return *ok = fail(qvaudioErrorSessionClosed), kOk;
            *ok = put_sound_data(buffer, *n);
            return kOk;
        }
        case kDispGetBitRate: {
            int32_t *recv = ref(0), *sent = ref(1);
            // Both references are required, even if the caller wants one value. A direction
            // without a session reports 0.
            if (!recv || !sent) return *ok = fail(qvaudioErrorSetting), kOk;
            *recv = recv_ ? recv_->BitRate() : 0;
            *sent = send_ ? send_->BitRate() : 0;
            *ok = true;
            return kOk;
        }
        case kDispGetPowerLevel: {
            int32_t* power = ref(0);
            // Without a receiving session the level is 0 and the call succeeds, so 0 does not
            // prove that a silent session is running.
            if (!power) return *ok = fail(qvaudioErrorSetting), kOk;
            *power = recv_ ? recv_->Level() : 0;
            *ok = true;
            return kOk;
        }
        case kDispStartPowerLevelNotice: {
            const auto v = arg(0);
            if (!v) return kTypeMismatch;
            if (*v < 0 || *v > 255) return *ok = fail(qvaudioErrorSetting), kOk;
            if (!recv_) return *ok = fail(qvaudioErrorSessionClosed), kOk;
            // 0 to 255 are real thresholds, which is why -1 serves as "no notice" when the notice
            // is stopped. The threshold is set on the current session, so a new one needs another
            // call.
            recv_->SetThreshold(int(*v));
            *ok = true;
            return kOk;
        }
        case kDispStopPowerLevelNotice:
            if (recv_) recv_->SetThreshold(-1);
            *ok = true;
            return kOk;
        default:
            // Ids that neither switch knows are camera or file methods; error_code_ has been
            // cleared for them already.
            return camserv_method(dispid, args, ok);
    }
}

// The caller has checked that send_ and its capture exist and that length lies in 1 to 480000.
bool CSoundPortCtrl::put_sound_data(const uint8_t* data, int64_t length) {
    AudioCapture* c = send_->Capture();
    std::vector<int16_t> samples;
    try {
        // resize fills with zeros, so the samples behind the copied sound are the closing silence:
        // 8000 bytes give 8960 samples, or 1120 ms.
        samples.resize(size_t(length) + kPutSoundTail);
    } catch (const std::bad_alloc&) {
        // Out of memory: the host sound is replaced by nothing, so no earlier sound stays in place
        // after a failed call.
        c->ReplaceHostSound({});
        return fail(qvaudioErrorError);
    }
    for (int64_t k = 0; k < length; ++k) samples[size_t(k)] = MuLawToLinear(data[k]);
    c->ReplaceHostSound(std::move(samples));
    return true;
}

// ---- sessions ----

CSoundPortCtrl::Connection CSoundPortCtrl::current_connection() const {
    // Gathers the connection properties as they are now, so that one set can configure a session
    // or be kept in snapshot_.
    Connection c;
    c.host = host_;
    c.port = port_;
    c.enable_auth = enable_auth_;
    c.user = user_;
    c.passwd = passwd_;
    c.priority = priority_;
    c.connect_timeout = connect_timeout_;
    c.recv_timeout = recv_timeout_;
    c.enable_proxy = enable_proxy_;
    c.proxy_host = proxy_host_;
    c.proxy_port = proxy_port_;
    return c;
}

std::string CSoundPortCtrl::host_port(const Connection& c) const {
    return c.host + ":" + std::to_string(c.port);
}

// Built from snapshot_, taken when receiving was started, so a host that changes properties
// meanwhile does not alter the shutdown request.
SideRequest CSoundPortCtrl::side_request() const {
    SideRequest r;
    if (snapshot_.enable_auth) r.user = snapshot_.user, r.password = snapshot_.passwd;
    if (snapshot_.enable_proxy) r.proxy_host = snapshot_.proxy_host, r.proxy_port = snapshot_.proxy_port;
    // Limited to 1 to 5 seconds: a connect timeout of 0 gives 1 and one of 30 gives 5. This bounds
    // how long a stop can be held up.
    r.timeout_s = std::clamp(int(snapshot_.connect_timeout), 1, kShutdownTimeoutS);
    return r;
}

// Settings common to the session kinds. continue_receive passes with_target false because its
// target may be an access engine request instead of plain host and port.
void CSoundPortCtrl::configure(HttpSession& s, const Connection& c, bool with_target) {
    s.SetConnectTimeout(c.connect_timeout);
    s.SetReceiveTimeout(c.recv_timeout);
    // With authentication off, a stored user and password are not used.
    if (c.enable_auth) s.SetCredentials(c.user, c.passwd);
    s.SetPriority(c.priority);
    if (with_target) s.SetTarget(host_port(c));
    if (c.enable_proxy) s.SetProxy(c.proxy_host, c.proxy_port);
}

bool CSoundPortCtrl::receive_check() {
    if (host_.empty()) return fail(qvaudioErrorInvalidHost);
    // User and password must be both set or both empty. Both empty passes, as a camera may allow
    // listening without a login; send_check does not accept that.
    if (enable_auth_) {
        if (user_.empty() && !passwd_.empty()) return fail(qvaudioErrorInvalidUser);
        if (!user_.empty() && passwd_.empty()) return fail(qvaudioErrorInvalidPasswd);
    }
    return true;
}

bool CSoundPortCtrl::send_check() {
    if (host_.empty()) return fail(qvaudioErrorInvalidHost);
    // Tested before the credentials, so a low priority is reported even when the login is
    // incomplete too.
    if (priority_ < 100) return fail(qvaudioErrorLowPriority);
    if (!enable_auth_ || (user_.empty() && passwd_.empty())) return fail(qvaudioErrorNeedAuth);
    if (user_.empty()) return fail(qvaudioErrorInvalidUser);
    if (passwd_.empty()) return fail(qvaudioErrorInvalidPasswd);
    return true;
}

// Leaves pending_purpose_ as it is. If a stop deletes info_ while its answer is already queued,
// on_info still finds the purpose and the waiting start gets a failure notice with error 0.
void CSoundPortCtrl::delete_info() {
    if (!info_) return;
    info_->Close();
    info_.reset();
}

bool CSoundPortCtrl::request_info(int purpose) {
    if (!receive_check()) return false;
    // A start still waiting for its answer is replaced: it is told so, and
    // its answer (already queued or still to come) is dropped as stale.
    const int replaced = pending_purpose_;
    // The purpose is cleared before the notices below fire, so a start made by their handler does
    // not report the same replacement twice.
    pending_purpose_ = kNoPurpose;
    delete_info();
    if (replaced == kPurposeReceive) notice_session(qvaudioNoticeSessionFailReceiving, qvaudioErrorError);
    if (replaced == kPurposeSend) notice_session(qvaudioNoticeSessionFailSending, qvaudioErrorError);
    // Each request gets a new number, which its answer carries back. That is how on_info and
    // get_sound_in_out tell this request from an earlier one.
    ++info_generation_;
    info_ = std::make_unique<AudioInfoSession>(&dispatcher_, !camera_id_.empty(), info_generation_);
    info_->Initialize();
    // Without a connection nothing was started. The purpose is still kNoPurpose, so no later
    // answer is expected.
    if (!info_->Connection()) {
        info_.reset();
        return fail(qvaudioErrorError);
    }
    configure(*info_, current_connection(), true);
    // Set before Start, since on_info drops an answer for which no purpose is pending.
    pending_purpose_ = purpose;
    info_->Start();
    return true;
}

void CSoundPortCtrl::on_info(uintptr_t wparam, intptr_t status) {
    // When request 8 has replaced request 7, a queued answer to 7 ends here and cannot start a
    // session or change info_flags_.
    if (InfoAnswerGeneration(wparam) != info_generation_ || pending_purpose_ == kNoPurpose) return;
    const int purpose = pending_purpose_;
    // Cleared before notices go out, so a handler that starts a session again does not get a
    // "replaced" failure for this request. It is also the change that get_sound_in_out waits for.
    pending_purpose_ = kNoPurpose;
    info_flags_ = InfoAnswerByte(wparam);
    const bool have_info = info_ != nullptr;
    if (purpose == kPurposeReceive) {
        continue_receive(have_info, int32_t(status));
    } else if (purpose == kPurposeSend) {
        continue_send(have_info, int32_t(status));
    } else if (status != 200) {
        // Only the settings query reports through error_code_, because its caller is still
        // waiting. The two starts returned long ago and report by notice.
        error_code_ = info_status_error(int32_t(status));
        info_flags_ = 0;
    }
    // A failure in continue_receive or continue_send may have deleted info_ already through the
    // stop methods, hence the test.
    if (info_) {
        const int st = info_->GetState();
        if (st == kSessionStarted || st == kSessionRequesting) info_->Stop();
        delete_info();
    }
}

// Second half of start_receiving and start_extract. Each failure ends in one notice: reject when
// the camera has no sound to give, fail for other reasons.
void CSoundPortCtrl::continue_receive(bool have_info, int32_t status) {
    if (!have_info) return notice_session(qvaudioNoticeSessionFailReceiving, 0);
    if (status != 200) {
        const int32_t e = info_status_error(status);
        return notice_session(e == qvaudioErrorServerNoAudioSupport ? qvaudioNoticeSessionRejectReceiving
                                                                    : qvaudioNoticeSessionFailReceiving,
                              e);
    }
    // This bit says that the camera offers sound input; bit 0x80 says the same of output in
    // continue_send.
    if (!(info_flags_ & 0x40))
        return notice_session(qvaudioNoticeSessionRejectReceiving, qvaudioErrorServerNoSoundInput);
    recv_ = std::make_unique<AudioReceiveSession>(&dispatcher_, mode_ < 0 ? 1 : 0);
    auto player = std::make_unique<AudioPlayer>();
    // An extraction plays nothing, so it never needs a sound device.
    const bool extracting = !extract_path_.empty() && !time_range_.empty();
    platform::clock::Clock& clock = platform::clock::real_clock();
    std::unique_ptr<OutputDevice> device =
        extracting ? OpenSilentPlayerDevice(clock) : OpenPlayerDevice(camera_id_.empty(), clock);
    const bool prepared = device && player->Prepare(std::move(device));
    // A missing device or a failed Prepare is handed on as a null player. After success the code
    // below uses Player() and its Device() directly, so both must exist then.
    if (!recv_->InitializeWithPlayer(prepared ? std::move(player) : nullptr)) {
        // recv_ is dropped before the notice fires. Otherwise a new start from the handler would
        // see it and return true without doing anything.
        stop_receiving();
        return notice_session(qvaudioNoticeSessionFailReceiving, qvaudioErrorError);
    }
    if (extracting && !recv_->OpenExtraction(extract_path_, extract_start_, extract_end_)) {
        stop_receiving();
        return notice_session(qvaudioNoticeSessionFailReceiving, qvaudioErrorError);
    }
    const Connection c = current_connection();
    configure(*recv_, c, false);
    // All three ids are needed for the access engine; if one is empty, the session goes to host
    // and port as usual.
    if (!camera_id_.empty() && !stream_id_.empty() && !time_range_.empty())
        recv_->SetAccessEngineRequest(host_port(c), camera_id_, stream_id_, time_range_);
    else
        recv_->SetTarget(host_port(c));
    // The proxy after the target, as every request is configured.
    if (c.enable_proxy) recv_->SetProxy(c.proxy_host, c.proxy_port);
    OutputDevice* d = recv_->Player()->Device();
    d->SetBufferValue(1000);
    // Sound arrives paused: neither the session nor the player plays until StartPlayingSound is
    // called. All this is set before Start, so that the session begins in this state.
    recv_->SetPlaying(false);
    if (d->Pause()) recv_->Player()->SetPlay(false);
    recv_->Start();
}

// Second half of start_sending, with the same split between reject and fail as continue_receive.
void CSoundPortCtrl::continue_send(bool have_info, int32_t status) {
    if (!have_info) return notice_session(qvaudioNoticeSessionFailSending, 0);
    if (status != 200) {
        const int32_t e = info_status_error(status);
        return notice_session(
            e == qvaudioErrorServerNoAudioSupport ? qvaudioNoticeSessionRejectSending : qvaudioNoticeSessionFailSending,
            e);
    }
    if (!(info_flags_ & 0x80))
        return notice_session(qvaudioNoticeSessionRejectSending, qvaudioErrorServerNoSoundOutput);
    send_ = std::make_unique<AudioSendSession>(&dispatcher_, mode_ < 0 ? 1 : 0);
    if (!send_->InitializeWithCapture()) {
        // As on the receiving side, send_ must be gone before the notice, or the next start would
        // take it for a running session.
        stop_sending();
        return notice_session(qvaudioNoticeSessionFailSending, qvaudioErrorError);
    }
    // A new session begins with the microphone closed and suppression off. StartCapturingSound and
    // SetVADLevel change this and have to be called for each session.
    capturing_ = false;
    configure(*send_, current_connection(), true);
    send_->SetSilenceSuppression(false);
    send_->Start();
}

bool CSoundPortCtrl::start_receiving() {
    error_code_ = 0;
    // Starting twice is no error, and the second call changes nothing. True means "requested", not
    // "receiving": success or failure follows as a session notice.
    if (recv_ || session_status_ == qvaudioSessionReceiving) return true;
    if (!receive_check()) return false;
    if (!request_info(kPurposeReceive)) return false;
    // Kept for the shutdown request at the end of the session. It is taken only after request_info
    // succeeded, so a failed start leaves the old snapshot.
    snapshot_ = current_connection();
    return true;
}

bool CSoundPortCtrl::start_extract(const std::string& path, int64_t start_ms, int64_t end_ms) {
    error_code_ = 0;
    if (recv_ || session_status_ == qvaudioSessionReceiving) return true;
    if (!receive_check()) return false;
    // Stored for continue_receive, which reads them when the answer arrives.
    extract_path_ = path;
    extract_start_ = start_ms;
    extract_end_ = end_ms;
    // The ending is compared exactly, so ".MOV" is refused. A start or end of 0 is refused too,
    // and the path is cleared again so that a later start does not extract.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".mov") != 0 || start_ms == 0 || end_ms == 0) {
        extract_path_.clear();
        return fail(qvaudioErrorError);
    }
    if (!request_info(kPurposeReceive)) return false;
    snapshot_ = current_connection();
    return true;
}

// Ends receiving on the calling thread. session_status_ stays as it is; on_recv_ended moves it
// when the session's end message is handled, and by then recv_ is already null.
bool CSoundPortCtrl::stop_receiving() {
    error_code_ = 0;
    delete_info();
    cancel_wav_and_avi();
    // Cleared a second time because cancelling the file work can leave a code behind, while this
    // method always succeeds.
    error_code_ = 0;
    if (recv_) {
        // Done while recv_ still exists, before the session is stopped and dropped.
        dispatcher_.dispatch_now(WM_SP_SOUND_BLOCK);
        recv_->SetThreshold(-1);
        const int st = recv_->GetState();
        if (st == kSessionStarted || st == kSessionRequesting) {
            // Playback is silenced before the stop. A session that is neither started nor
            // requesting skips this and is only closed.
            recv_->SetPlaying(false);
            if (AudioPlayer* p = recv_->Player()) {
                if (p->Device() && p->Device()->Pause()) p->SetPlay(false);
            }
            recv_->StopWithShutdown(host_port(snapshot_), side_request());
        }
        recv_->CloseWithShutdown(host_port(snapshot_), side_request());
        recv_.reset();
    }
    return true;
}

bool CSoundPortCtrl::start_sending() {
    error_code_ = 0;
    if (send_ || session_status_ == qvaudioSessionSending) return true;
    if (!send_check()) return false;
    // No snapshot here: only receiving sends a shutdown request that would need one.
    return request_info(kPurposeSend);
}

bool CSoundPortCtrl::stop_sending() {
    error_code_ = 0;
    delete_info();
    if (send_) {
        // Stopped before closing, and dropped so that a later start creates a new session. Without
        // a session the method still returns true.
        send_->Stop();
        send_->Close();
        send_.reset();
    }
    capturing_ = false;
    return true;
}

void CSoundPortCtrl::on_recv_ended(int64_t w) {
    // After stop_receiving no session is left to ask, so w stands in: 0 gives 0x20, which means no
    // error, and another value gives 0x40, which ended_byte_error maps to the general error.
    const uint8_t byte = recv_ ? recv_->StatusByte() : (w != 0 ? 0x40 : 0x20);
    const int32_t error = ended_byte_error(byte, true);
    // This runs from a message, between the host's own calls. Cancelling file work may change
    // error_code_, so the code of the host's last method is saved and put back.
    const int32_t saved = error_code_;
    cancel_wav_and_avi();
    if (recv_) {
        recv_->SetThreshold(-1);
        recv_->CloseWithShutdown(host_port(snapshot_), side_request());
        recv_.reset();
    }
    error_code_ = saved;
    const SessionNotice n = ended_notice(error, w, true);
    // Session, status and error code are settled before the notice, so a handler can start
    // receiving again at once. A status byte 'B' with w 1 gives notice 22 with
    // qvaudioErrorServiceTime.
    session_status_ = next_session_status(session_status_, SessionMove::kReceivingEnded);
    notice_session(n.eventid, n.err);
}

void CSoundPortCtrl::on_send_ended(int64_t w) {
    const uint8_t byte = send_ ? send_->StatusByte() : (w != 0 ? 0x40 : 0x20);
    // The notice is worked out before send_ is dropped, as its status byte is needed. For sending,
    // 'B' has no meaning of its own and gives the general error.
    const SessionNotice n = ended_notice(ended_byte_error(byte, false), w, false);
    session_status_ = next_session_status(session_status_, SessionMove::kSendingEnded);
    if (send_) {
        send_->Close();
        send_.reset();
        // The microphone belonged to the ended session; a leftover true would make the next
        // StartCapturingSound skip opening it.
        capturing_ = false;
    }
    notice_session(n.eventid, n.err);
}

}  // namespace soundport
