// String resources: built-in texts, the language file that replaces them,
// and the user's language from the locale variables.
#include <gtest/gtest.h>

#include "nvr/recordingengine/re_resources.h"
#include "temp_root.h"

// The tests share process-wide state, a loaded language module and the locale variables, and the
// teardown clears both so that nothing carries over into a later test. One test looks up texts
// before, during and after the load of a file it writes into the temporary root; the other derives
// the language from variables it sets.
class ResourcesTest : public TempRootTest {
  protected:
    void TearDown() override {
        re_UnloadLanguageModule();
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(v);
        TempRootTest::TearDown();
    }
};

TEST_F(ResourcesTest, LanguageFileReplacesTextsItHasAndKeepsTheRest) {
    EXPECT_EQ(re_LoadString(RE_IDS_DISPLAY_NAME), "DAZ Recording Engine");
    EXPECT_EQ(re_LoadLanguageModule(root_, RE_LANG_JAPANESE), -1);  // no file: built-in texts stay
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // load. The first line ends in CR LF, and its text compares equal below only if the CR is
    // dropped.
    std::ofstream(root_ / "reres411.txt") << "201=録画エンジン\r\n"
                                             "x=not a number\n"
                                             "=empty id\n"
                                             "103=two\\nlines\n";
    ASSERT_EQ(re_LoadLanguageModule(root_, RE_LANG_JAPANESE), 0);
    EXPECT_EQ(re_LoadString(RE_IDS_DISPLAY_NAME), "録画エンジン");
    EXPECT_EQ(re_LoadString(RE_IDS_WINDOW_TITLE), "two\nlines");
    EXPECT_EQ(re_LoadString(RE_IDS_WINDOW_CLASS), "RECORDINGENGINE11WIN");  // not in the file
    EXPECT_EQ(re_LoadString(9999), "");
    re_UnloadLanguageModule();
    EXPECT_EQ(re_LoadString(RE_IDS_DISPLAY_NAME), "DAZ Recording Engine");
}

TEST_F(ResourcesTest, UserLanguageFromTheLocale) {
    struct Case {
        const char* var;
        const char* value;
        uint32_t lang;
    };
    const Case cases[] = {
        {"LANG", "ja_JP.UTF-8", RE_LANG_JAPANESE},
        {"LANG", "de_DE.UTF-8", RE_LANG_ENGLISH},
        {"LC_MESSAGES", "ja_JP", RE_LANG_JAPANESE},
        {"LC_ALL", "C", RE_LANG_ENGLISH},  // LC_ALL wins over the others
    };
    // Nothing is unset between cases, so their order matters: LC_MESSAGES=ja_JP has to win over
    // the LANG=de_DE.UTF-8 still set from the case before.
    for (const auto& c : cases) {
        ::setenv(c.var, c.value, 1);
        EXPECT_EQ(re_UserLanguage(), c.lang) << c.var << "=" << c.value;
    }
    EXPECT_EQ(re_LanguageFileName(RE_LANG_JAPANESE), "reres411.txt");
}
