// Session message rules of the control (see session_notices.h).
#include "nvr/soundport/control/session_notices.h"

#include "nvr/soundport/qvaudio_error.h"

namespace soundport {

// Pure functions that turn what sessions report into the codes and values the control's events
// carry. They keep no state of their own. For an ended session, ended_byte_error gives the error
// first, ended_notice then combines it with the end code w, and next_session_status moves the
// session status separately.
int32_t info_status_error(int32_t status) {
    switch (status) {
        case -1:
        case 400:
            return qvaudioErrorConnect;
        case 401:
            return qvaudioErrorNeedAuth;
        case 403:
            return qvaudioErrorRestrictedHost;
        case 404:
        case 500:
            return qvaudioErrorServerNoAudioSupport;
        case 503:
            return qvaudioErrorServiceTime;
        default:
            return qvaudioErrorServer;
    }
}

int32_t ended_byte_error(uint8_t b, bool receiving) {
    switch (b) {
        case 0x20:
            return qvaudioErrorOK;
        case 'A':
            return qvaudioErrorNeedAuth;
        case 'B':
            return receiving ? qvaudioErrorServiceTime : qvaudioErrorError;
        case 'C':
            return qvaudioErrorTooManyClients;
        case 'H':
            return qvaudioErrorRestrictedHost;
        case 'I':
            return qvaudioErrorServerDeviceInUse;
        default:
            return qvaudioErrorError;
    }
}

SessionNotice ended_notice(int32_t error, int64_t w, bool receiving) {
    // The end ids follow base in a fixed order: stop, abort, fail, reject. The four refusals below
    // win over w, so a receiving session (base 21) that ends with qvaudioErrorNeedAuth gives 24
    // even when w is 0.
    const int32_t base = receiving ? qvaudioNoticeSessionStopReceiving : qvaudioNoticeSessionStopSending;
    switch (error) {
        case qvaudioErrorNeedAuth:
        case qvaudioErrorTooManyClients:
        case qvaudioErrorRestrictedHost:
        case qvaudioErrorServerDeviceInUse:
            return {base + 3, error};
        default:
            break;
    }
    if (w == 0) return {base, error};
    // An abort or failure does not carry error 0: sending with w 1 and error 0 gives 32 with
    // qvaudioErrorServer.
    return {w == 1 ? base + 1 : base + 2, error == 0 ? qvaudioErrorServer : error};
}

// A move that does not fit the current status leaves it as it is: kReceivingEnded while the status
// is qvaudioSessionSending stays qvaudioSessionSending.
int32_t next_session_status(int32_t s, SessionMove move) {
    switch (move) {
        case SessionMove::kReceivingStarted:
            return s == qvaudioSessionNone      ? qvaudioSessionReceiving
                   : s == qvaudioSessionSending ? qvaudioSessionBoth
                                                : s;
        case SessionMove::kSendingStarted:
            return s == qvaudioSessionNone        ? qvaudioSessionSending
                   : s == qvaudioSessionReceiving ? qvaudioSessionBoth
                                                  : s;
        case SessionMove::kReceivingEnded:
            return s == qvaudioSessionReceiving ? qvaudioSessionNone
                   : s == qvaudioSessionBoth    ? qvaudioSessionSending
                                                : s;
        case SessionMove::kSendingEnded:
            return s == qvaudioSessionSending ? qvaudioSessionNone
                   : s == qvaudioSessionBoth  ? qvaudioSessionReceiving
                                              : s;
    }
    return s;
}

PowerNotice unpack_power_notice(uintptr_t wparam, uintptr_t lparam) {
    // The int16_t casts bring the sign back: 0xFFFF0032 unpacks to event 50 and error -1, not
    // 65535.
    const auto w = uint32_t(wparam);
    return {int32_t(int16_t(w & 0xFFFF)), int32_t(lparam), int32_t(int16_t(w >> 16))};
}

uintptr_t pack_power_notice(int32_t eventid, int32_t err) {
    // The uint16_t casts keep a negative value's sign bits out of the other half.
    return uintptr_t((uint32_t(uint16_t(err)) << 16) | uint16_t(eventid));
}

}  // namespace soundport
