// The control's properties and their set rules, its texts, and the dispatch
// of calls by id.
#include "nvr/soundport/control/soundport_ctrl.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <optional>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/control/soundport_members.h"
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

constexpr int16_t kModuleVersion = 2000;

Variant text_variant(const std::string& s) {
    return Variant::of_text(platform::text::utf8_to_utf16(s));
}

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
    if (range.size() < 15) return std::nullopt;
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
    dispatcher_.attach([this](const platform::thread::Message& m) { handle(m); });
}

CSoundPortCtrl::~CSoundPortCtrl() {
    dispatcher_.dispatch_all();
    dispatcher_.detach();
}

void CSoundPortCtrl::notice_session(int32_t eventid, int32_t err) {
    const Variant args[] = {Variant::of_i32(eventid), Variant::of_i32(err)};
    fire(kEventNoticeSession, args);
}

void CSoundPortCtrl::handle(const platform::thread::Message& m) {
    switch (m.message) {
        case WM_SP_RECV_STARTED:
        case WM_SP_SEND_STARTED: {
            const bool receiving = m.message == WM_SP_RECV_STARTED;
            session_status_ = next_session_status(
                session_status_, receiving ? SessionMove::kReceivingStarted : SessionMove::kSendingStarted);
            notice_session(receiving ? qvaudioNoticeSessionStartReceiving : qvaudioNoticeSessionStartSending,
                           0);
            break;
        }
        case WM_SP_RECV_ENDED:
        case WM_SP_SEND_ENDED: {
            const bool receiving = m.message == WM_SP_RECV_ENDED;
            const auto w = int64_t(intptr_t(m.wparam));
            // Without a session its status byte is unknown: the end's own kind stands in.
            const uint8_t byte = w != 0 ? 0x40 : 0x20;
            const SessionNotice n = ended_notice(ended_byte_error(byte, receiving), w, receiving);
            session_status_ = next_session_status(
                session_status_, receiving ? SessionMove::kReceivingEnded : SessionMove::kSendingEnded);
            notice_session(n.eventid, n.err);
            break;
        }
        case WM_SP_POWER_LEVEL: {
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

Result CSoundPortCtrl::advise(platform::component::EventSink* sink, uint32_t* cookie) {
    if (!sink || !cookie) return kInvalidArgument;
    sinks_.push_back(sink);
    *cookie = uint32_t(sinks_.size());
    return kOk;
}

Result CSoundPortCtrl::unadvise(uint32_t cookie) {
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return kInvalidArgument;
    sinks_[cookie - 1] = nullptr;
    return kOk;
}

Result CSoundPortCtrl::get_id_of_name(std::u16string_view name, int32_t* dispid) {
    const Member* m = platform::component::find_member(soundport_dispatch_map(), name);
    if (!m || !dispid) return kUnknownName;
    *dispid = m->dispid;
    return kOk;
}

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
    if (args.size() != m->param_count) return kBadParamCount;
    return call_method(dispid, args, result);
}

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
        if (v.type != VarType::kText) return kTypeMismatch;
        *text = v.text ? platform::text::utf16_to_utf8(*v.text) : std::string();
        if (dispid == kDispTimeRange) {
            if (auto t = time_range_start(time_range_)) current_play_time_ = *t;
        }
        return kOk;
    }
    const auto n = v.integer();
    if (!n) return kTypeMismatch;
    const int64_t x = *n;
    auto clamp16 = [](int64_t a, int64_t lo, int64_t hi) { return int16_t(std::min(std::max(a, lo), hi)); };
    switch (dispid) {
        case kDispMode:
            if (!session_exists()) mode_ = int32_t(x) < 0 ? INT32_MIN : 0;
            break;
        case kDispAviOption:
            if (!file_being_written()) avi_option_ = int16_t(x & 7);
            break;
        case kDispPort:
            port_ = x >= 1 && x <= 65535 ? int32_t(x) : 80;
            break;
        case kDispEnableAuth:
            enable_auth_ = x != 0;
            break;
        case kDispPriority:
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
            proxy_port_ = x >= 1 && x <= 65535 ? int32_t(x) : 3128;
            break;
        default:
            return kMemberNotFound;
    }
    return kOk;
}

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
        default:
            // The session, device and file methods are not part of this build yet.
            return kNotImplemented;
    }
}

}  // namespace soundport
