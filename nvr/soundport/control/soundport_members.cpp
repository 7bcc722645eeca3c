// The member table of the control: the type library's entries in dispatch
// order, then the dispatch map's one addition.
#include "nvr/soundport/control/soundport_members.h"

namespace soundport {

namespace {

using platform::component::Member;
using platform::component::MemberKind;
using platform::component::VarType;

// Describes the control to its hosts as constant data: one table of members, each with dispatch
// id, kind, value type and argument types, and a set of named enumerations. Short aliases and
// shared argument arrays feed the rows, and two accessors hand out views of the same table,
// differing only in whether its last row is included. Everything is built at compile time and
// never changes, so the accessors need no call order or lock, and the spans they return stay valid
// while the library is loaded.
constexpr MemberKind P = MemberKind::kProperty;
constexpr MemberKind R = MemberKind::kReadOnlyProperty;
constexpr MemberKind M = MemberKind::kMethod;
constexpr MemberKind E = MemberKind::kEvent;
// These aliases serve twice in a row: as the member's own value or result type and as the element
// types of its argument list.
constexpr VarType B = VarType::kBool;
constexpr VarType I16 = VarType::kI16;
constexpr VarType I32 = VarType::kI32;
constexpr VarType I64 = VarType::kI64;
constexpr VarType T = VarType::kText;
constexpr VarType Buf = VarType::kBytes;
constexpr VarType Ref = VarType::kRefI32;

// Each array lists argument types in call order, and rows with the same signature share one.
// Editing an array therefore changes every member that uses it: kShort alone serves
// CamServ_SetSoundOptions, GetErrorString, GetNoticeString, UnRegisterSoundFile and PlaySoundFile.
constexpr VarType kFlag[] = {B};
constexpr VarType kInt[] = {I32};
constexpr VarType kShort[] = {I16};
constexpr VarType kGetSoundData[] = {Buf, I32, Ref};
constexpr VarType kPutSoundData[] = {Buf, I32};
constexpr VarType kTwoRefs[] = {Ref, Ref};
constexpr VarType kOneRef[] = {Ref};
constexpr VarType kSaveAsWav[] = {T, I32};
constexpr VarType kSaveAsAvi[] = {T, I32, I16, I16, I32};
constexpr VarType kRegisterSoundFile[] = {I16, T, T, I32};
constexpr VarType kExtract[] = {T, I64, I64};
constexpr VarType kNoticeSession[] = {I32, I32};
constexpr VarType kFileFinished[] = {I16, T, I32};
constexpr VarType kPowerLevel[] = {I32, I32, I32};
constexpr VarType kExitError[] = {I16, I32};
constexpr VarType kTime[] = {I64, I32};

// Fills the last two fields of a row, argument pointer and count, for a member that takes no
// arguments.
#define NONE nullptr, 0
// Takes the count from the array itself, so it can't drift from the list: kSaveAsAvi gives 5. The
// argument must be a real array, since std::size rejects a pointer, and the cast to uint8_t limits
// a list to 255 types.
#define ARGS(a) a, uint8_t(std::size(a))

// Ids are unique only within a group. Properties and methods share 1 to 56, while events start
// again at 1, so id 1 is both sessionStatus and NoticeSession and a lookup by id must also look at
// the kind. The ids repeat the header's enumerations as plain numbers with no compile-time check
// between them, so change both together. currentPlayTime has to stay the last row, because
// soundport_type_library cuts off exactly one row at the end; new rows go above it.
constexpr Member kMembers[] = {
    {"sessionStatus", 1, R, I32, NONE},
    {"errorCode", 2, R, I32, NONE},
    {"moduleVersion", 3, R, I16, NONE},
    {"mode", 4, P, I32, NONE},
    {"aviOption", 5, P, I16, NONE},
    {"host", 6, P, T, NONE},
    {"port", 7, P, I32, NONE},
    {"enableAuth", 8, P, B, NONE},
    {"user", 9, P, T, NONE},
    {"passwd", 10, P, T, NONE},
    {"priority", 11, P, I16, NONE},
    {"connectTimeout", 12, P, I16, NONE},
    {"recvTimeout", 13, P, I16, NONE},
    {"enableProxy", 14, P, B, NONE},
    {"proxyHost", 15, P, T, NONE},
    {"proxyPort", 16, P, I32, NONE},
    {"adminRoot", 17, P, T, NONE},
    {"StartReceivingSound", 18, M, B, NONE},
    {"StopReceivingSound", 19, M, B, NONE},
    {"StartPlayingSound", 20, M, B, NONE},
    {"StopPlayingSound", 21, M, B, NONE},
    {"MuteSpeaker", 22, M, B, ARGS(kFlag)},
    {"SetSpeakerVolume", 23, M, B, ARGS(kInt)},
    {"GetSoundData", 24, M, B, ARGS(kGetSoundData)},
    {"StartSendingSound", 25, M, B, NONE},
    {"StopSendingSound", 26, M, B, NONE},
    {"StartCapturingSound", 27, M, B, NONE},
    {"StopCapturingSound", 28, M, B, NONE},
    {"SetMicVolume", 29, M, B, ARGS(kInt)},
    {"SetVADLevel", 30, M, B, ARGS(kInt)},
    {"PutSoundData", 31, M, B, ARGS(kPutSoundData)},
    {"CamServ_EnableSoundInput", 32, M, B, ARGS(kFlag)},
    {"CamServ_EnableSoundOutput", 33, M, B, ARGS(kFlag)},
    {"CamServ_SetInputVolume", 34, M, B, ARGS(kInt)},
    {"CamServ_SetOutputVolume", 35, M, B, ARGS(kInt)},
    {"CamServ_SetSoundOptions", 36, M, B, ARGS(kShort)},
    {"GetBitRate", 37, M, B, ARGS(kTwoRefs)},
    {"GetPowerLevel", 38, M, B, ARGS(kOneRef)},
    {"StartPowerLevelNotice", 39, M, B, ARGS(kInt)},
    {"StopPowerLevelNotice", 40, M, B, NONE},
    {"SaveAsWav", 41, M, B, ARGS(kSaveAsWav)},
    {"SaveAsAviWithVideo", 42, M, B, ARGS(kSaveAsAvi)},
    {"GetErrorString", 43, M, T, ARGS(kShort)},
    {"GetNoticeString", 44, M, T, ARGS(kShort)},
    {"RegisterSoundFile", 45, M, B, ARGS(kRegisterSoundFile)},
    {"UnRegisterSoundFile", 46, M, B, ARGS(kShort)},
    {"PlaySoundFile", 47, M, B, ARGS(kShort)},
    {"StopSoundFile", 48, M, B, NONE},
    {"CamServ_GetSoundInOutSettings", 49, M, B, ARGS(kTwoRefs)},
    {"CancelWavAndAvi", 50, M, B, NONE},
    {"CancelRegisterSoundFile", 51, M, B, NONE},
    {"cameraId", 52, P, T, NONE},
    {"streamId", 53, P, T, NONE},
    {"timeRange", 54, P, T, NONE},
    {"StartExtractSound", 55, M, B, ARGS(kExtract)},
    {"NoticeSession", 1, E, VarType::kEmpty, ARGS(kNoticeSession)},
    {"NoticeWavFinished", 2, E, VarType::kEmpty, ARGS(kFileFinished)},
    {"NoticeAviFinished", 3, E, VarType::kEmpty, ARGS(kFileFinished)},
    {"NoticePowerLevel", 4, E, VarType::kEmpty, ARGS(kPowerLevel)},
    {"NoticeSoundFileFinished", 5, E, VarType::kEmpty, ARGS(kExitError)},
    {"NoticeRegisterSoundFile", 6, E, VarType::kEmpty, ARGS(kExitError)},
    {"NoticeTimePacketReceived", 7, E, VarType::kEmpty, ARGS(kTime)},
    {"NoticeExtractSoundTime", 8, E, VarType::kEmpty, ARGS(kTime)},
    // The dispatch map's own entry, not in the type library.
    {"currentPlayTime", 56, R, I64, NONE},
};

#undef NONE
#undef ARGS

// Values start at 10, so a position in this array is not the value of its entry.
constexpr SoundPortEnumMember kSessionStat[] = {
    {"qvaudioSessionReceiving", 10},
    {"qvaudioSessionSending", 11},
    {"qvaudioSessionBoth", 12},
    {"qvaudioSessionNone", 13},
};
// Receiving notices run from 20 to 24 and sending notices from 30 to 34 in the same order, so each
// sending value is its receiving counterpart plus 10, as with Abort at 22 and 32.
constexpr SoundPortEnumMember kNoticeSessionEnum[] = {
    {"qvaudioNoticeSessionStartReceiving", 20}, {"qvaudioNoticeSessionStopReceiving", 21},
    {"qvaudioNoticeSessionAbortReceiving", 22}, {"qvaudioNoticeSessionFailReceiving", 23},
    {"qvaudioNoticeSessionRejectReceiving", 24}, {"qvaudioNoticeSessionStartSending", 30},
    {"qvaudioNoticeSessionStopSending", 31},    {"qvaudioNoticeSessionAbortSending", 32},
    {"qvaudioNoticeSessionFailSending", 33},    {"qvaudioNoticeSessionRejectSending", 34},
};
constexpr SoundPortEnumMember kNoticePower[] = {
    {"qvaudioNoticePowerOverThreshold", 50},
    {"qvaudioNoticePowerUnderThreshold", 51},
};
// The values have gaps and end with -1, so an entry must be found by comparing values, not by
// indexing: qvaudioErrorConnect is the fourth entry but has value 10.
constexpr SoundPortEnumMember kError[] = {
    {"qvaudioErrorOK", 0},
    {"qvaudioErrorServer", 1},
    {"qvaudioErrorSetting", 2},
    {"qvaudioErrorConnect", 10},
    {"qvaudioErrorNeedAuth", 11},
    {"qvaudioErrorSessionClosed", 12},
    {"qvaudioErrorTooManyClients", 13},
    {"qvaudioErrorRestrictedHost", 15},
    {"qvaudioErrorServiceTime", 16},
    {"qvaudioErrorLowPriority", 17},
    {"qvaudioErrorInvalidProperty", 20},
    {"qvaudioErrorInvalidHost", 21},
    {"qvaudioErrorInvalidUser", 22},
    {"qvaudioErrorInvalidPasswd", 23},
    {"qvaudioErrorFile", 50},
    {"qvaudioErrorDiskFull", 51},
    {"qvaudioErrorOver2GB", 52},
    {"qvaudioErrorCodec", 60},
    {"qvaudioErrorCodecBusy", 61},
    {"qvaudioErrorNoSoundFile", 80},
    {"qvaudioErrorSoundFileFormat", 81},
    {"qvaudioErrorSoundFileTooBig", 82},
    {"qvaudioErrorServerNoSoundFileSupport", 85},
    {"qvaudioErrorServerSoundFileBusy", 86},
    {"qvaudioErrorAudioDevice", 90},
    {"qvaudioErrorAudioDeviceBusy", 91},
    {"qvaudioErrorServerNoSoundInput", 95},
    {"qvaudioErrorServerNoSoundOutput", 96},
    {"qvaudioErrorServerNoAudioSupport", 97},
    {"qvaudioErrorServerDeviceInUse", 98},
    {"qvaudioErrorError", -1},
};
constexpr SoundPortEnumMember kAviSupport[] = {
    {"qvaudioAviNone", 0},
    {"qvaudioAviIndeo", 1},
    {"qvaudioAviMpeg4", 2},
};
// Apart from None, each value is a separate bit, so options can be combined without clashing:
// Expand640 with Safe2GBCheck is 1 | 4 = 5. A new option needs the next free bit, 8.
constexpr SoundPortEnumMember kAviOption[] = {
    {"qvaudioAviOptionNone", 0},
    {"qvaudioAviOptionExpand640", 1},
    {"qvaudioAviOptionShowTime", 2},
    {"qvaudioAviOptionSafe2GBCheck", 4},
};
// Separate bits again, but with no named zero entry; all four together make 15.
constexpr SoundPortEnumMember kServerOption[] = {
    {"qvaudioServerOptionVAD", 1},
    {"qvaudioServerOptionNC", 2},
    {"qvaudioServerOptionSF", 4},
    {"qvaudioServerOptionEC", 8},
};
// Each span takes its length from the array it is built from, so adding an enumerator above needs
// no change here. The spans point into those arrays, which must therefore keep static storage.
constexpr SoundPortEnum kEnums[] = {
    {"tagQvaudioSessionStat", kSessionStat}, {"tagQvaudioNoticeSession", kNoticeSessionEnum},
    {"tagQvaudioNoticePower", kNoticePower}, {"tagQvaudioError", kError},
    {"tagQvaudioAviSupport", kAviSupport},   {"tagQvaudioAviOption", kAviOption},
    {"tagQvaudioServerOption", kServerOption},
};

}  // namespace

// Returns a view of the static table, not a copy; the caller must not free it.
std::span<const SoundPortEnum> soundport_enumerations() {
    return kEnums;
}

// Only the two property kinds get the property word; anything else, events included, falls through
// to the method word. StopSoundFile thus gives "メソッド StopSoundFile". The name is appended as a C
// string, so it must not be null.
std::string soundport_member_help(const Member& member) {
    const bool property = member.kind == MemberKind::kProperty || member.kind == MemberKind::kReadOnlyProperty;
    return std::string(property ? "プロパティ " : "メソッド ") + member.name;
}

// Drops the final row by length alone, without checking which one it is: of the 64 rows the first
// 63 are returned, 55 properties and methods and then 8 events.
std::span<const Member> soundport_type_library() {
    return std::span<const Member>(kMembers, std::size(kMembers) - 1);
}

// The array converts to a span over all 64 rows, so the events are in this view as well.
std::span<const Member> soundport_dispatch_map() {
    return kMembers;
}

}  // namespace soundport
