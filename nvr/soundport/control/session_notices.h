// The rules that turn session messages into notices: the messages sessions
// post to the control's thread, the error an information answer's status
// gives, the error and notice of an ended session, the sessionStatus moves,
// and the time and level notices' values.
#pragma once

#include <cstdint>

#include "platform/thread/messages.h"

namespace soundport {

using platform::thread::WM_APP;

// Messages the sessions post to the control's thread.
inline constexpr uint32_t WM_SP_SEND_STARTED = WM_APP + 1000;
inline constexpr uint32_t WM_SP_SEND_ENDED = WM_APP + 1001;
inline constexpr uint32_t WM_SP_RECV_STARTED = WM_APP + 1010;
inline constexpr uint32_t WM_SP_RECV_ENDED = WM_APP + 1011;
inline constexpr uint32_t WM_SP_AUDIO_INFO = WM_APP + 1020;
inline constexpr uint32_t WM_SP_TIME_RECORD = WM_APP + 1030;
inline constexpr uint32_t WM_SP_EXTRACT_TIME = WM_APP + 1040;
inline constexpr uint32_t WM_SP_PICTURE = WM_APP + 1100;
inline constexpr uint32_t WM_SP_SOUND_BLOCK = WM_APP + 1101;
inline constexpr uint32_t WM_SP_PICTURE_FAILED = WM_APP + 2000;
inline constexpr uint32_t WM_SP_POWER_LEVEL = WM_APP + 3000;
inline constexpr uint32_t WM_SP_SOUNDFILE_DONE = WM_APP + 4000;
inline constexpr uint32_t WM_SP_UPLOAD_DONE = WM_APP + 4001;

// sessionStatus values (tagQvaudioSessionStat).
enum QvaudioSessionStat : int32_t {
    qvaudioSessionReceiving = 10,
    qvaudioSessionSending = 11,
    qvaudioSessionBoth = 12,
    qvaudioSessionNone = 13,
};

// NoticeSession event ids (tagQvaudioNoticeSession) and level notices.
enum QvaudioNotice : int32_t {
    qvaudioNoticeSessionStartReceiving = 20,
    qvaudioNoticeSessionStopReceiving = 21,
    qvaudioNoticeSessionAbortReceiving = 22,
    qvaudioNoticeSessionFailReceiving = 23,
    qvaudioNoticeSessionRejectReceiving = 24,
    qvaudioNoticeSessionStartSending = 30,
    qvaudioNoticeSessionStopSending = 31,
    qvaudioNoticeSessionAbortSending = 32,
    qvaudioNoticeSessionFailSending = 33,
    qvaudioNoticeSessionRejectSending = 34,
    qvaudioNoticePowerOverThreshold = 50,
    qvaudioNoticePowerUnderThreshold = 51,
};

enum class SessionMove { kReceivingStarted, kSendingStarted, kReceivingEnded, kSendingEnded };

struct SessionNotice {
    int32_t eventid;
    int32_t err;
    bool operator==(const SessionNotice&) const = default;
};

// The error code an information answer's HTTP status gives (-1: no answer).
int32_t info_status_error(int32_t status);

// The error of an ended session's status byte; 'B' counts only when receiving.
int32_t ended_byte_error(uint8_t status_byte, bool receiving);

// The notice of an ended session: a refusal for the server's reasons, else
// stopped (w 0), aborted (w 1) or failed, with error 1 when none was given.
SessionNotice ended_notice(int32_t error, int64_t w, bool receiving);

// sessionStatus after a session started or ended.
int32_t next_session_status(int32_t status, SessionMove move);

// NoticeTimePacketReceived's milliseconds for a time record.
inline int64_t time_notice_msec(int64_t seconds, int64_t hundredths) {
    return seconds * 1000 + hundredths * 10;
}

// WM_SP_POWER_LEVEL's parameters: notice and error packed in wparam.
struct PowerNotice {
    int32_t eventid;
    int32_t level;
    int32_t err;
};
PowerNotice unpack_power_notice(uintptr_t wparam, uintptr_t lparam);
uintptr_t pack_power_notice(int32_t eventid, int32_t err);

}  // namespace soundport
