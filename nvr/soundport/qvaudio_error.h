// The control's error codes (its errorCode property and the err of its
// notices), set by sessions and methods alike.
#pragma once

namespace soundport {

enum QvaudioError : int {
    qvaudioErrorOK = 0,
    qvaudioErrorServer = 1,
    qvaudioErrorSetting = 2,
    qvaudioErrorConnect = 10,
    qvaudioErrorNeedAuth = 11,
    qvaudioErrorSessionClosed = 12,
    qvaudioErrorTooManyClients = 13,
    qvaudioErrorRestrictedHost = 15,
    qvaudioErrorServiceTime = 16,
    qvaudioErrorLowPriority = 17,
    qvaudioErrorInvalidProperty = 20,
    qvaudioErrorInvalidHost = 21,
    qvaudioErrorInvalidUser = 22,
    qvaudioErrorInvalidPasswd = 23,
    qvaudioErrorFile = 50,
    qvaudioErrorDiskFull = 51,
    qvaudioErrorOver2GB = 52,
    qvaudioErrorCodec = 60,
    qvaudioErrorCodecBusy = 61,
    qvaudioErrorNoSoundFile = 80,
    qvaudioErrorSoundFileFormat = 81,
    qvaudioErrorSoundFileTooBig = 82,
    qvaudioErrorServerNoSoundFileSupport = 85,
    qvaudioErrorServerSoundFileBusy = 86,
    qvaudioErrorAudioDevice = 90,
    qvaudioErrorAudioDeviceBusy = 91,
    qvaudioErrorServerNoSoundInput = 95,
    qvaudioErrorServerNoSoundOutput = 96,
    qvaudioErrorServerNoAudioSupport = 97,
    qvaudioErrorServerDeviceInUse = 98,
    qvaudioErrorError = -1,
};

}  // namespace soundport
