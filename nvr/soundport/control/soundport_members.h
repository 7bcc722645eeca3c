// The control's type description: the dispatch ids, kinds and types of its
// properties, methods and events, which hosts and their wrappers rely on.
#pragma once

#include <span>
#include <string>

#include "platform/component/component.h"

namespace soundport {

// Property dispatch ids.
enum SoundPortDispid : int32_t {
    kDispSessionStatus = 1,
    kDispErrorCode = 2,
    kDispModuleVersion = 3,
    kDispMode = 4,
    kDispAviOption = 5,
    kDispHost = 6,
    kDispPort = 7,
    kDispEnableAuth = 8,
    kDispUser = 9,
    kDispPasswd = 10,
    kDispPriority = 11,
    kDispConnectTimeout = 12,
    kDispRecvTimeout = 13,
    kDispEnableProxy = 14,
    kDispProxyHost = 15,
    kDispProxyPort = 16,
    kDispAdminRoot = 17,
    kDispStartReceivingSound = 18,
    kDispStopReceivingSound = 19,
    kDispStartPlayingSound = 20,
    kDispStopPlayingSound = 21,
    kDispMuteSpeaker = 22,
    kDispSetSpeakerVolume = 23,
    kDispGetSoundData = 24,
    kDispStartSendingSound = 25,
    kDispStopSendingSound = 26,
    kDispStartCapturingSound = 27,
    kDispStopCapturingSound = 28,
    kDispSetMicVolume = 29,
    kDispSetVADLevel = 30,
    kDispPutSoundData = 31,
    kDispCamServEnableSoundInput = 32,
    kDispCamServEnableSoundOutput = 33,
    kDispCamServSetInputVolume = 34,
    kDispCamServSetOutputVolume = 35,
    kDispCamServSetSoundOptions = 36,
    kDispGetBitRate = 37,
    kDispGetPowerLevel = 38,
    kDispStartPowerLevelNotice = 39,
    kDispStopPowerLevelNotice = 40,
    kDispSaveAsWav = 41,
    kDispSaveAsAviWithVideo = 42,
    kDispGetErrorString = 43,
    kDispGetNoticeString = 44,
    kDispRegisterSoundFile = 45,
    kDispUnRegisterSoundFile = 46,
    kDispPlaySoundFile = 47,
    kDispStopSoundFile = 48,
    kDispCamServGetSoundInOutSettings = 49,
    kDispCancelWavAndAvi = 50,
    kDispCancelRegisterSoundFile = 51,
    kDispCameraId = 52,
    kDispStreamId = 53,
    kDispTimeRange = 54,
    kDispStartExtractSound = 55,
    kDispCurrentPlayTime = 56,
};

// Event dispatch ids of the event interface.
enum SoundPortEventId : int32_t {
    kEventNoticeSession = 1,
    kEventNoticeWavFinished = 2,
    kEventNoticeAviFinished = 3,
    kEventNoticePowerLevel = 4,
    kEventNoticeSoundFileFinished = 5,
    kEventNoticeRegisterSoundFile = 6,
    kEventNoticeTimePacketReceived = 7,
    kEventNoticeExtractSoundTime = 8,
};

// The type library's members (currentPlayTime is not among them).
std::span<const platform::component::Member> soundport_type_library();

// A member's help string in the type library: the Japanese word for property
// or for method (the events are the event interface's methods), a blank, the
// member's name.
std::string soundport_member_help(const platform::component::Member& member);

// The descriptions of the type library's two interfaces.
inline constexpr const char* kSoundPortDispatchHelp = "SoundPort コントロールのディスパッチ インターフェイスです。";
inline constexpr const char* kSoundPortEventsHelp = "SoundPort コントロールのイベント インターフェイスです。";

// The type library's seven enumerations: their names, and their members'
// names and values.
struct SoundPortEnumMember {
    const char* name;
    int32_t value;
};
struct SoundPortEnum {
    const char* name;
    std::span<const SoundPortEnumMember> members;
};
std::span<const SoundPortEnum> soundport_enumerations();
// The dispatch map: the type library's members and currentPlayTime.
std::span<const platform::component::Member> soundport_dispatch_map();

}  // namespace soundport
