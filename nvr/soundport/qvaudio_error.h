// The control's error codes (its errorCode property and the err of its
// notices), set by sessions and methods alike, and the texts of the error
// codes and session notices in English and Japanese (string ids 1000-1099
// and 2000-2099).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// One row of a text table: the code, its string id and its texts (UTF-8).
// The texts are the control's own, kept byte for byte.
struct QvaudioText {
    int code;
    uint32_t string_id;
    const char* english;
    const char* japanese;
};

inline constexpr QvaudioText kQvaudioErrorTexts[] = {
    {qvaudioErrorOK, 1000, "No errors", "正常"},
    {qvaudioErrorServer, 1001, "Setting error (server error)", "設定失敗 (サーバ側エラー)"},
    {qvaudioErrorSetting, 1002, "Setting error (invalid parameter value)", "設定失敗 (設定値不正)"},
    {qvaudioErrorConnect, 1010, "Connection failed (%s,%d)", "接続失敗 (%s,%d)"},
    {qvaudioErrorNeedAuth, 1011, "Authentication required", "ユーザ認証が必要"},
    {qvaudioErrorSessionClosed, 1012, "No session.", "セッションが開始されていません。"},
    {qvaudioErrorTooManyClients, 1013, "To many sessions.", "接続制限数をこえています。"},
    {qvaudioErrorRestrictedHost, 1015, "Host restricted", "ホスト制限エラー"},
    {qvaudioErrorServiceTime, 1016, "Service time restricted", "サービス時間エラー"},
    {qvaudioErrorLowPriority, 1017, "Low priority error.", "特権レベルが足りません。"},
    {qvaudioErrorInvalidProperty, 1020, "Invalid property value", "プロパティ値不正"},
    {qvaudioErrorInvalidHost, 1021, "Invalid property value (host)", "プロパティ値不正 (host)"},
    {qvaudioErrorInvalidUser, 1022, "Invalid property value (user)", "プロパティ値不正 (user)"},
    {qvaudioErrorInvalidPasswd, 1023, "Invalid property value (passwd)", "プロパティ値不正 (passwd)"},
    {qvaudioErrorFile, 1050, "Failed to create file", "ファイル作成失敗"},
    {qvaudioErrorDiskFull, 1051, "Disk is almost full", "ディスク空き容量不足"},
    {qvaudioErrorOver2GB, 1052, "Over 2GB", "2GB超過"},
    {qvaudioErrorCodec, 1060, "Compression failed", "圧縮失敗"},
    {qvaudioErrorCodecBusy, 1061, "Already recording", "蓄積処理中"},
    {qvaudioErrorNoSoundFile, 1080, "No sound file.", "音声ファイルがありません。"},
    {qvaudioErrorSoundFileFormat, 1081, "Invalid sound file.", "音声ファイルが不正です。"},
    {qvaudioErrorSoundFileTooBig, 1082, "Too big sound file.", "音声ファイルのサイズが大きすぎます。"},
    {qvaudioErrorServerNoSoundFileSupport, 1085, "The audio playback function is not avaiable.",
     "音声ファイル再生機能はサポートされていません。"},
    {qvaudioErrorServerSoundFileBusy, 1086, "A sound file is busy.", "音声ファイルの処理中です。"},
    {qvaudioErrorAudioDevice, 1090, "Sound device error", "サウンドボードエラー"},
    {qvaudioErrorAudioDeviceBusy, 1091, "Sound device is in use", "サウンドボード使用中"},
    {qvaudioErrorServerNoSoundInput, 1095,
     "The camera server does not send sound data to clients because the sound input is not avaiable.",
     "音声入力を許可しないカメラサーバのためクライアントに音声データを送信することはできません。"},
    {qvaudioErrorServerNoSoundOutput, 1096,
     "The camera server does not accept sound data from clients because the sound output is not avaiable.",
     "音声出力を許可しないカメラサーバのためクライアントから音声データを受信することはできません。"},
    {qvaudioErrorServerNoAudioSupport, 1097, "Audio is not available in the camera server.",
     "カメラサーバが音声をサポートしていません。"},
    {qvaudioErrorServerDeviceInUse, 1098, "The audio device of the camera server is in use by another client.",
     "他のクライアントがカメラサーバの音声デバイスを占有しています。"},
    {qvaudioErrorError, 1099, "Undefined error (%d)", "不明なエラー番号 (%d)"},
};

// Session and level notices (the eventid of NoticeSession and NoticePowerLevel).
inline constexpr QvaudioText kQvaudioNoticeTexts[] = {
    {20, 2000, "Sound receiving session opened.", "音声受信を開始しました。"},
    {21, 2001, "Sound receiving session closed.", "音声受信を終了しました。"},
    {22, 2002, "Sound receiving session aborted.", "音声受信が中断されました。"},
    {23, 2003, "Failed to open sound receiving session.", "音声受信の開始に失敗しました。"},
    {24, 2004, "Refused to open sound receiving session.", "音声受信の開始を拒否されました。"},
    {30, 2008, "Sound sending session opened.", "音声送信を開始しました。"},
    {31, 2009, "Sound sending session closed.", "音声送信を終了しました。"},
    {32, 2010, "Sound sending session aborted.", "音声送信が中断されました。"},
    {33, 2011, "Failed to open sound sending session.", "音声送信の開始に失敗しました。"},
    {34, 2012, "Refused to open sound sending session.", "音声送信の開始を拒否されました。"},
    {50, 2016, "Sound level has gone over the threshold.", "音量が一定レベル以上になりました。"},
    {51, 2017, "Sound level has got under the threshold.", "音量が一定レベル以下になりました。"},
    {-1, 2099, "Undefined event (%d)", "不明なイベント番号 (%d)"},
};

// The text of an error code in `language` (1033 English, 1041 Japanese):
// code 10 names host and port, codes outside the table give the undefined
// error's text with the code.
std::string qvaudio_error_string(int code, std::string_view host, int port, uint32_t language);
// The text of a notice id; ids outside the table give the undefined event's
// text with the id.
std::string qvaudio_notice_string(int eventid, uint32_t language);

}  // namespace soundport
