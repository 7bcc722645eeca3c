// String tables: built-in texts, the language file that replaces them, the
// user's language.
#include "platform/resources/string_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/testing/temp_dir.h"

using namespace platform::resources;

namespace {

// One fixture table is taken through a failed load, a good load, a replacement by another file and
// an unload, with the texts checked after each step. The other tests cover the size limit and the
// choice of language from the environment. The language files are written into a temporary folder,
// so the tests need no files of their own.
constexpr BuiltInString kTexts[] = {
    {1, "One"},
    {2, "Two"},
    {3, "Three %d"},
    {2, "a second row for 2 is ignored"},
};

class StringTableTest : public platform::testing::TempDirTest {
  protected:
    // Binary mode keeps "\r\n" and "\n" in the file just as the test spells them.
    void write(const std::string& name, const std::string& content) {
        std::ofstream(tmp_.path() / name, std::ios::binary) << content;
    }
    // GoogleTest builds a new fixture for each test, so no loaded file carries over.
    StringTable table_{kTexts, "uires"};
};

}  // namespace

TEST_F(StringTableTest, ALanguageFileReplacesTheTextsItHas) {
    EXPECT_EQ(table_.language_file_name(kLangJapanese), "uires411.txt");
    EXPECT_EQ(table_.get(2), "Two");
    EXPECT_EQ(table_.get(99), "");

    EXPECT_EQ(table_.load_language_file(tmp_.path(), kLangJapanese), -1);  // none there
    write("uires411.txt",
          "1=一つ\r\n"
          "3=two\\nlines\n"
          "x=not a number\n"
          "=no id\n"
          "1234567890=id too long\n"
          "no equals sign\n"
          "77=");  // last line without a line end; an empty text is a text
    ASSERT_EQ(table_.load_language_file(tmp_.path(), kLangJapanese), 0);
    EXPECT_EQ(table_.get(1), "一つ");
    EXPECT_EQ(table_.get_wide(1), u"一つ");
    EXPECT_EQ(table_.get(3), "two\nlines");
    EXPECT_EQ(table_.get(2), "Two");  // not in the file
    EXPECT_EQ(table_.get(77), "");

    // Another file replaces the first one whole; a missing one keeps what is loaded.
    write("uires409.txt", "2=Deux\n");
    ASSERT_EQ(table_.load_language_file(tmp_.path(), kLangEnglish), 0);
    // The second file has no id 1, so the text of the first file is gone and the built-in one
    // shows again.
    EXPECT_EQ(table_.get(1), "One");
    EXPECT_EQ(table_.get(2), "Deux");
    EXPECT_EQ(table_.load_language_file(tmp_.path() / "nowhere", kLangEnglish), -1);
    EXPECT_EQ(table_.get(2), "Deux");

    table_.unload_language_file();
    EXPECT_EQ(table_.get(2), "Two");
}

TEST_F(StringTableTest, AnOversizedLanguageFileIsRefused) {
    // With "1=" in front the file has 1048578 bytes, two more than the limit.
    write("uires411.txt", "1=" + std::string((1u << 20), 'x'));
    EXPECT_EQ(table_.load_language_file(tmp_.path(), kLangJapanese), -1);
    EXPECT_EQ(table_.get(1), "One");
}

TEST(UserLanguage, JapaneseOnlyForAJaLocaleOfTheFirstVariableSet) {
    // A null pointer stands for an unset variable, which is a different case from an empty string.
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        uint32_t want;
    } cases[] = {
        {nullptr, nullptr, nullptr, kLangEnglish},
        {nullptr, nullptr, "ja_JP.UTF-8", kLangJapanese},
        {nullptr, "ja_JP", "de_DE.UTF-8", kLangJapanese},
        {"C", "ja_JP", "ja_JP", kLangEnglish},
        {"", "", "ja", kLangJapanese},  // empty variables count as unset
    };
    for (const Case& c : cases) {
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        const char* values[] = {c.lc_all, c.lc_messages, c.lang};
        for (int i = 0; i < 3; ++i) {
            // Unsetting matters as much as setting: a value from the row before, or from the
            // environment of the test run, would otherwise decide the result.
            if (values[i]) {
                ::setenv(names[i], values[i], 1);
            } else {
                ::unsetenv(names[i]);
            }
        }
        EXPECT_EQ(user_language(), c.want) << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
    }
    // The variables are left unset for the tests that run later in this process.
    for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(n);
}
