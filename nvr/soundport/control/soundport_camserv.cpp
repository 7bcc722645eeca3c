// The control's camera-server side: sound settings over the setting
// protocol, the query of the sound directions, and the camera's eight
// sound-file slots (register, play, stop, remove).
#include <cstdio>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/control/soundport_ctrl.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/sound_file.h"
#include "platform/text/utf.h"

namespace soundport {

using platform::component::kNotImplemented;
using platform::component::kOk;
using platform::component::kTypeMismatch;
using platform::component::Result;
using platform::component::Variant;
using platform::component::VarType;

namespace {

// Talks to the camera through short requests and background ones. Short requests are built on the
// stack and waited for in run_text_request, which leaves their outcome in error_code_. An upload
// or a playback lives in upload_request_ or play_request_ instead, and its completion message
// leads to on_upload_done or on_sound_file_done; a new one is refused while either exists.
// camserv_method maps dispatch ids to these calls and reports bad argument types in its result,
// but failed operations in *ok. Slots run from 1 to 8 for callers and from 0 to 7 in the requests.
constexpr const char* kQueryPath = "/-qvaudio-aux-/getinfo?l=100";
constexpr const char* kUploadPath = "/-qvaudio-aux-/put?ft=play&no=%d&l=100";
constexpr const char* kPlayPath = "/-qvaudio-01-/play?ft=play&no=%d&l=100";
constexpr const char* kStopPath = "/-qvaudio-01-/stop?ft=play&l=100";
constexpr const char* kDeletePath = "/-qvaudio-01-/del?ft=play&no=%d&l=100";
constexpr const char* kSetNameRequest = "-set-?pt=4&hp10-%d=%s";
constexpr const char* kClearNameRequest = "-set-?pt=4&hp10-%d=";
// The wait of CamServ_GetSoundInOutSettings for its answer.
constexpr platform::clock::Millis kQueryWait{30000};

// A form without %s ignores the extra name argument, as snprintf allows. The longest setting fits
// well: 18 characters of kSetNameRequest with its slot digit plus a 15-byte name with every byte
// escaped (45) make 63.
std::string with_slot(const char* form, int n, const std::string& name = {}) {
    char out[256];
    std::snprintf(out, sizeof out, form, n, name.c_str());
    return out;
}

// A sound file's name as a setting value: the blank and every byte that
// would end or change the value in the query are written as %XX.
std::string name_value(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reading the bytes as unsigned keeps c >> 4 a valid index into kHex. "a b&c" becomes
    // "a%20b%26c".
    for (const unsigned char c : name) {
        if (c == ' ' || c == '&' || c == '#' || c == '%' || c == '+' || c == '=' || c == '?' || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// 1 to 15 bytes of 0x20..0x7F, no double quote.
bool valid_name(const std::string& name) {
    // The limit counts UTF-8 bytes, not characters. A character outside ASCII has bytes above 0x7F
    // and is refused by the loop below.
    if (name.empty() || name.size() > 15) return false;
    for (const unsigned char c : name)
        if (c < 0x20 || c > 0x7F || c == '"') return false;
    return true;
}

// A text variant without a string counts as an empty text.
std::string text_of(const Variant& v) {
    return v.text ? platform::text::utf16_to_utf8(*v.text) : std::string();
}

}  // namespace

// Stricter than receive_check: authentication must be on and both user and password set. With both
// empty the error is qvaudioErrorNeedAuth; with one missing, the error names that one.
bool CSoundPortCtrl::camera_server_check() {
    if (host_.empty()) return fail(qvaudioErrorInvalidHost);
    if (port_ < 1 || port_ > 65535) return fail(qvaudioErrorInvalidProperty);
    if (!enable_auth_ || (user_.empty() && passwd_.empty())) return fail(qvaudioErrorNeedAuth);
    if (user_.empty()) return fail(qvaudioErrorInvalidUser);
    if (passwd_.empty()) return fail(qvaudioErrorInvalidPasswd);
    return true;
}

// Blocks the calling thread until the camera has answered or the request has failed. The admin
// root is set here because run_text_request knows only what both request kinds share.
bool CSoundPortCtrl::setting_request(const std::string& request) {
    if (!camera_server_check()) return false;
    AdminSettingRequestSession s;
    s.Initialize();
    s.SetAdminRoot(admin_root_);
    return run_text_request(s, request);
}

bool CSoundPortCtrl::sound_file_request(const std::string& path) {
    if (!camera_server_check()) return false;
    SoundFileRequestSession s;
    s.Initialize();
    s.SetContentType("text/plain");
    return run_text_request(s, path);
}

// Expects an initialized session with its kind-specific settings already made. It uses the current
// properties, not snapshot_.
bool CSoundPortCtrl::run_text_request(TextRequestSession& s, const std::string& request) {
    s.SetTarget(host_port(current_connection()));
    if (enable_proxy_) s.SetProxy(proxy_host_, proxy_port_);
    s.SetCredentials(user_, passwd_);
    s.SetConnectTimeout(connect_timeout_);
    s.SetReceiveTimeout(recv_timeout_);
    if (!s.StartRequest(request)) return fail(qvaudioErrorError);
    s.Wait();
    // The code is read before Close, and it replaces whatever error_code_ held, so a request that
    // succeeds also clears an older error.
    error_code_ = s.ErrorCode();
    s.Close();
    return error_code_ == 0;
}

bool CSoundPortCtrl::get_sound_in_out(int32_t* input, int32_t* output) {
    if (!input || !output) return fail(qvaudioErrorSetting);
    if (host_.empty()) return fail(qvaudioErrorInvalidHost);
    // on_info writes error_code_ only for an answer other than 200, so it has to start at 0 for
    // the test after the wait.
    error_code_ = 0;
    if (!request_info(kPurposeQuery)) return false;
    // Other messages and events are handled while the answer is awaited:
    // the handler of the answer ends the query; a later request replaces it.
    const uint32_t query = info_generation_;
    const bool answered = dispatcher_.wait_until(
        [&] { return pending_purpose_ != kPurposeQuery || info_generation_ != query; }, kQueryWait);
    if (!answered) {
        // No answer in time: the flags of an earlier answer say nothing
        // about this camera now.
        if (pending_purpose_ == kPurposeQuery && info_generation_ == query) {
            pending_purpose_ = kNoPurpose;
            delete_info();
        }
        error_code_ = qvaudioErrorConnect;
    } else if (info_generation_ != query) {
        error_code_ = qvaudioErrorError;  // replaced before its answer came
    }
    // Covers a time-out, a replaced request and an answer other than 200 alike: both outputs are 0
    // and error_code_ tells the reason.
    if (error_code_ != 0) {
        *input = *output = 0;
        return false;
    }
    *input = (info_flags_ & 0x40) ? 1 : 0;
    *output = (info_flags_ & 0x80) ? 1 : 0;
    return true;
}

bool CSoundPortCtrl::register_sound_file(int64_t file_id, const std::string& name, const std::string& path,
                                         int64_t timeout) {
    // Everything that can be checked locally comes before the first request. The path limit counts
    // UTF-16 units, so a character outside the basic plane counts as two.
    if (file_id < 1 || file_id > 8 || !valid_name(name) || timeout < 0 || timeout > 32767 || path.empty() ||
        platform::text::utf8_to_utf16(path).size() > 260)
        return fail(qvaudioErrorSetting);
    std::vector<uint8_t> sound;
    if (const int e = ReadSoundFile(path, &sound)) return fail(e);
    // A blocking query first: if the camera does not answer it properly, the registration ends
    // here, before any sound is sent.
    if (!sound_file_request(kQueryPath)) return false;
    // An existing upload or playback is left untouched; the new registration is refused.
    if (upload_request_ || play_request_) return fail(qvaudioErrorServerSoundFileBusy);
    register_slot_ = int(file_id);
    register_name_ = name;
    const Connection c = current_connection();
    upload_request_ = std::make_unique<SoundFileRequestSession>(&dispatcher_);
    upload_request_->Initialize();
    upload_request_->SetTarget(host_port(c));
    if (enable_proxy_) upload_request_->SetProxy(proxy_host_, proxy_port_);
    upload_request_->SetConnectTimeout(connect_timeout_);
    // The caller's timeout applies to the upload alone; the name request below keeps
    // recv_timeout_.
    upload_request_->SetReceiveTimeout(int(timeout));
    upload_request_->SetCredentials(user_, passwd_);
    upload_request_->SetCompletionMessage(WM_SP_UPLOAD_DONE);
    upload_request_->SetContentType("application/octet-stream");
    upload_request_->SetBody(std::move(sound));
    // Configured now but started only by on_upload_done, once the upload has succeeded. It gets no
    // dispatcher, since its end is waited for and not announced by a message. The two requests are
    // made and dropped together.
    name_request_ = std::make_unique<AdminSettingRequestSession>();
    name_request_->Initialize();
    name_request_->SetTarget(host_port(c));
    if (enable_proxy_) name_request_->SetProxy(proxy_host_, proxy_port_);
    name_request_->SetConnectTimeout(connect_timeout_);
    name_request_->SetReceiveTimeout(recv_timeout_);
    name_request_->SetCredentials(user_, passwd_);
    name_request_->SetAdminRoot(admin_root_);
    // True from here on means only that the upload has started; the outcome comes with the
    // register event. A failed start drops both requests, since a leftover upload_request_ would
    // make each later call report busy.
    if (!upload_request_->StartRequest(with_slot(kUploadPath, register_slot_ - 1))) {
        delete_sound_file_requests();
        return fail(qvaudioErrorError);
    }
    return true;
}

// Second half of register_sound_file: on success it sets the slot's name, and if that fails it
// removes the clip again. One register event ends each path that gets past the first test.
void CSoundPortCtrl::on_upload_done(int64_t exit_code, int64_t error) {
    // After a cancel, a completion message may still be queued; without a request it is ignored.
    if (!upload_request_) return;
    auto fire_register = [&](int32_t code, int32_t err) {
        const Variant args[] = {Variant::of_i32(code), Variant::of_i32(err)};
        fire(kEventNoticeRegisterSoundFile, args);
    };
    const int n = register_slot_ - 1;
    // Only the low 16 bits decide, though the event below gets 32 bits of each value.
    if (int16_t(exit_code) != 0 || int16_t(error) != 0) {
        // Both requests are gone before the event fires, so a handler that registers again at once
        // is not refused as busy.
        upload_request_->Close();
        upload_request_.reset();
        if (name_request_) name_request_->Close();
        name_request_.reset();
        return fire_register(int32_t(exit_code), int32_t(error));
    }
    upload_request_->Stop();
    name_request_->StartRequest(with_slot(kSetNameRequest, n, name_value(register_name_)));
    name_request_->Wait();
    if (name_request_->ErrorCode() != 0) {
        // Undo: the clip goes, and so does whatever name the slot held.
        upload_request_->SetCompletionMessage(0);
        // The upload request is used again for the delete, so the completion message and body that
        // were set for the upload are taken off first.
        upload_request_->SetBody({});
        upload_request_->StartRequest(with_slot(kDeletePath, n));
        upload_request_->Wait();
        name_request_->Stop();
        name_request_->StartRequest(with_slot(kClearNameRequest, n));
        name_request_->Wait();
        const int32_t e = name_request_->ErrorCode();
        delete_sound_file_requests();
        return fire_register(-1, e);
    }
    // As on failure, the requests go before the event, which leaves a handler free to start the
    // next registration or playback.
    delete_sound_file_requests();
    fire_register(0, 0);
}

void CSoundPortCtrl::delete_sound_file_requests() {
    if (upload_request_) upload_request_->Close();
    upload_request_.reset();
    if (name_request_) name_request_->Close();
    name_request_.reset();
}

// Cancelling with nothing under way is no error and fires no event. Otherwise the event carries
// code 1, where 0 means success and -1 a name that could not be set.
bool CSoundPortCtrl::cancel_register_sound_file() {
    error_code_ = 0;
    if (upload_request_) {
        upload_request_->Stop();
        delete_sound_file_requests();
        const Variant args[] = {Variant::of_i32(1), Variant::of_i32(0)};
        fire(kEventNoticeRegisterSoundFile, args);
    }
    return true;
}

// Makes two blocking requests in turn. The name is cleared only after the clip was deleted, so a
// failed delete leaves the slot's name in place.
bool CSoundPortCtrl::unregister_sound_file(int64_t file_id) {
    if (file_id < 1 || file_id > 8) return fail(qvaudioErrorSetting);
    if (!sound_file_request(with_slot(kDeletePath, int(file_id) - 1))) return false;
    return setting_request(with_slot(kClearNameRequest, int(file_id) - 1));
}

// Returns once the request has started; the end is reported later through on_sound_file_done.
bool CSoundPortCtrl::play_sound_file(int64_t file_id) {
    if (file_id < 1 || file_id > 8) return fail(qvaudioErrorSetting);
    if (!camera_server_check()) return false;
    if (upload_request_ || play_request_) return fail(qvaudioErrorServerSoundFileBusy);
    play_request_ = std::make_unique<SoundFileRequestSession>(&dispatcher_);
    play_request_->Initialize();
    play_request_->SetTarget(host_port(current_connection()));
    if (enable_proxy_) play_request_->SetProxy(proxy_host_, proxy_port_);
    play_request_->SetConnectTimeout(connect_timeout_);
    // The camera answers once the clip has played.
    play_request_->SetReceiveTimeout(recv_timeout_ == 0 ? 0 : recv_timeout_ + 120);
    play_request_->SetCredentials(user_, passwd_);
    play_request_->SetCompletionMessage(WM_SP_SOUNDFILE_DONE);
    play_request_->SetContentType("text/plain");
    if (!play_request_->StartRequest(with_slot(kPlayPath, int(file_id) - 1))) {
        play_request_.reset();
        return fail(qvaudioErrorError);
    }
    return true;
}

// The event fires while play_request_ still exists, so a PlaySoundFile called from the handler is
// refused as busy.
void CSoundPortCtrl::on_sound_file_done(int64_t exit_code, int64_t error) {
    if (!play_request_) return;
    const Variant args[] = {Variant::of_i32(int16_t(exit_code)), Variant::of_i32(int32_t(error))};
    fire(kEventNoticeSoundFileFinished, args);
    // The handler has run host code in between, so the pointer is tested again.
    if (play_request_) play_request_->Close();
    play_request_.reset();
}

Result CSoundPortCtrl::camserv_method(int32_t dispid, std::span<const Variant> args, bool* ok) {
    auto arg = [&](size_t k) -> std::optional<int64_t> {
        // A missing argument and one that is no integer look the same to the callers below:
        // nullopt, hence kTypeMismatch.
        return k < args.size() ? args[k].integer() : std::nullopt;
    };
    switch (dispid) {
        case kDispCamServEnableSoundInput:
        case kDispCamServEnableSoundOutput:
        case kDispCamServSetInputVolume:
        case kDispCamServSetOutputVolume:
        case kDispCamServSetSoundOptions: {
            const auto v = arg(0);
            if (!v) return kTypeMismatch;
            error_code_ = 0;
            char request[96];
            if (dispid == kDispCamServEnableSoundInput || dispid == kDispCamServEnableSoundOutput) {
                std::snprintf(request, sizeof request, "-set-?pt=4&hb%s=%d",
                              dispid == kDispCamServEnableSoundInput ? "00" : "10", *v != 0 ? 1 : 0);
            } else if (dispid == kDispCamServSetSoundOptions) {
                // One option word sets four camera settings. Value 11 (binary 1011) gives hb03=1,
                // hb05=16, hb06=0 and hb20=1; higher bits are ignored.
                const int o = int(uint16_t(*v));
                std::snprintf(request, sizeof request, "-set-?pt=4&hb03=%d&hb05=%d&hb06=%d&hb20=%d", o & 1,
                              (o & 2) ? 16 : 0, (o >> 2) & 1, (o >> 3) & 1);
            } else {
                // The comma expression stores the result of fail in *ok and still returns kOk: a
                // value out of range is a failed call, not a bad argument type.
                if (*v < 1 || *v > 100) return *ok = fail(qvaudioErrorSetting), kOk;
                std::snprintf(request, sizeof request, "-set-?pt=4&hb%s=%d",
                              dispid == kDispCamServSetInputVolume ? "01" : "11", int(*v));
            }
            *ok = setting_request(request);
            return kOk;
        }
        case kDispCamServGetSoundInOutSettings: {
            // An argument of another type becomes null, which get_sound_in_out reports as
            // qvaudioErrorSetting instead of a type mismatch.
            auto ref = [&](size_t k) -> int32_t* {
                return k < args.size() && args[k].type == VarType::kRefI32 ? args[k].ref_i32 : nullptr;
            };
            *ok = get_sound_in_out(ref(0), ref(1));
            return kOk;
        }
        case kDispRegisterSoundFile: {
            const auto id = arg(0), timeout = arg(3);
            // A value in timeout proves that there are at least four arguments, so args[1] and
            // args[2] can be read without a size test.
            if (!id || !timeout || args[1].type != VarType::kText || args[2].type != VarType::kText)
                return kTypeMismatch;
            error_code_ = 0;
            *ok = register_sound_file(*id, text_of(args[1]), text_of(args[2]), *timeout);
            return kOk;
        }
        case kDispUnRegisterSoundFile:
        case kDispPlaySoundFile: {
            const auto id = arg(0);
            if (!id) return kTypeMismatch;
            error_code_ = 0;
            *ok = dispid == kDispPlaySoundFile ? play_sound_file(*id) : unregister_sound_file(*id);
            return kOk;
        }
        case kDispStopSoundFile:
            // Only asks the camera to stop. play_request_ is not touched here; on_sound_file_done
            // drops it when its completion message is handled.
            error_code_ = 0;
            *ok = sound_file_request(kStopPath);
            return kOk;
        case kDispCancelRegisterSoundFile:
            *ok = cancel_register_sound_file();
            return kOk;
        case kDispSaveAsWav: {
            const auto sec = arg(1);
            // The test of sec comes first for a reason: when argument 1 exists, args[0] does too.
            if (!sec || args[0].type != VarType::kText) return kTypeMismatch;
            *ok = save_as_wav(text_of(args[0]), *sec);
            return kOk;
        }
        case kDispSaveAsAviWithVideo: {
            const auto type = arg(1), rate = arg(2), quality = arg(3), sec = arg(4);
            if (!type || !rate || !quality || !sec || args[0].type != VarType::kText) return kTypeMismatch;
            *ok = save_as_avi(text_of(args[0]), *type, *rate, *quality, *sec);
            return kOk;
        }
        case kDispCancelWavAndAvi:
            *ok = cancel_wav_and_avi();
            return kOk;
        default:
            return kNotImplemented;
    }
}

}  // namespace soundport
