// Texts of the control's error codes and notices, in both languages.
#include <gtest/gtest.h>

#include "nvr/soundport/qvaudio_error.h"
#include "platform/text/locale.h"

using namespace soundport;

namespace {

// Pins the exact wording of two lookups that turn a numeric code and a language into text, in
// English and Japanese. Each test walks a table and compares whole strings, so any change of
// wording or punctuation fails. A number without a text of its own must still give a readable
// fallback that carries that number.
constexpr uint32_t kEn = platform::text::kLanguageEnglishUs;
constexpr uint32_t kJa = platform::text::kLanguageJapanese;

}  // namespace

TEST(QvaudioText, ErrorStringsNameHostPortAndUnknownCodes) {
    struct Case {
        int code;
        uint32_t language;
        const char* want;
    };
    // Every row is called with the same host and port, yet only the texts for code 10 show them.
    const Case cases[] = {
        {10, kEn, "Connection failed (cam%d.local,8080)"},
        {10, kJa, "接続失敗 (cam%d.local,8080)"},
        {13, kEn, "To many sessions."},
        {95, kEn,
         "The camera server does not send sound data to clients because the sound input is not avaiable."},
        {98, kJa, "他のクライアントがカメラサーバの音声デバイスを占有しています。"},
        {14, kEn, "Undefined error (14)"},
        {-1, kEn, "Undefined error (-1)"},
        {14, kJa, "不明なエラー番号 (14)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A host holding a conversion is text, never a format.
        EXPECT_EQ(qvaudio_error_string(c.code, "cam%d.local", 8080, c.language), c.want);
    }
}

TEST(QvaudioText, NoticeStringsCoverEveryNoticeAndUnknownIds) {
    struct Case {
        int id;
        uint32_t language;
        const char* want;
    };
    const Case cases[] = {
        {20, kEn, "Sound receiving session opened."},
        {34, kEn, "Refused to open sound sending session."},
        {34, kJa, "音声送信の開始を拒否されました。"},
        {51, kEn, "Sound level has got under the threshold."},
        {25, kEn, "Undefined event (25)"},
        {25, kJa, "不明なイベント番号 (25)"},
    };
    for (const auto& c : cases) {
        // The rows share one assertion, so the trace tells which id failed.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(qvaudio_notice_string(c.id, c.language), c.want);
    }
}
