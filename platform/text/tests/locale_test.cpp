// The user-interface language read from the locale variables, in their order.
#include "platform/text/locale.h"

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.h"

namespace platform::text {
namespace {

// A null pointer stands for a variable the case gives no value, and the failure message prints it
// as "-".
struct LocaleCase {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    uint32_t language;
};

// The "C" row expects 1033 although both later variables name Japanese, so a set LC_ALL ends the
// search even when its value yields only the default. "jp_JP" also gives 1033, because "jp" is not
// matched as "ja" is.
TEST(SystemUiLanguage, FirstSetVariableDecides) {
    const LocaleCase cases[] = {
        {nullptr, nullptr, nullptr, 1033},
        {nullptr, nullptr, "ja_JP.UTF-8", 1041},
        {nullptr, nullptr, "en_US.UTF-8", 1033},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", 1041},
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", 1033},
        {"ja", nullptr, "en_US", 1041},
        {"", "", "ja_JP.eucJP", 1041},
        {nullptr, nullptr, "jp_JP", 1033},
    };
    for (const LocaleCase& c : cases) {
        // The guards are named locals because all three must still be alive when
        // system_ui_language reads the environment.
        testing::ScopedEnv all("LC_ALL", c.lc_all);
        testing::ScopedEnv messages("LC_MESSAGES", c.lc_messages);
        testing::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(system_ui_language(), c.language)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST(AnsiCodePage, JapaneseIs932) {
    EXPECT_EQ(ansi_code_page(1041), 932u);
    EXPECT_EQ(ansi_code_page(1033), 1252u);
    EXPECT_EQ(ansi_code_page(1031), 1252u);
}

}  // namespace
}  // namespace platform::text
