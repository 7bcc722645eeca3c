// Master storage server candidates: entry texts, the list read from the
// settings (up to the first empty key, the local one last), written back
// without holes and read by an INI reader of its own; camera display names.
#include "nvr/viewer/shell/master_server_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/testing/utf_text.h"

namespace {

using platform::testing::narrow;

// Turns a list into name:host:port texts, so one comparison covers both order and content. An
// entry with an empty name begins with a colon.
std::vector<std::string> Texts(const OwnedStorageServerVector& list) {
    std::vector<std::string> out;
    for (const StorageServer* s : list) out.push_back(narrow(FormatServerEntry(*s)));
    return out;
}

// The text is split from the right: the last colon starts the port, the one before it the host,
// and the rest is the name. So "a:b:c:d" gives the name "a:b", host "c" and port "d". Port 80 is
// filled in only when there is no colon at all; "::" leaves the port empty.
TEST(MasterServerList, ParsesEntryTexts) {
    const struct {
        const char16_t* text;
        const char* name;
        const char* host;
        const char* port;
    } cases[] = {
        {u"Office:10.0.0.5:8080", "Office", "10.0.0.5", "8080"},
        {u"a:b:c:d", "a:b", "c", "d"},
        {u"host:81", "", "", "81"},
        {u"nocolon", "", "", "80"},
        {u"::", "", "", ""},
        {u"", "", "", "80"},
    };
    for (const auto& c : cases) {
        StorageServer s;
        // The old values show that parsing overwrites the fields even when the text has no name or
        // host, as with "host:81".
        s.SetName(u"old");
        s.SetHost(u"old");
        ParseServerEntry(s, c.text);
        EXPECT_EQ(narrow(s.GetName()), c.name) << narrow(c.text);
        EXPECT_EQ(narrow(s.GetHost()), c.host) << narrow(c.text);
        EXPECT_EQ(narrow(s.GetPort()), c.port) << narrow(c.text);
    }
}

class MasterServerFile : public ::testing::Test {
  protected:
    platform::testing::TempDir tmp_;
    // Must stay below tmp_, because members are initialised in order of declaration and the path
    // comes from the folder.
    std::string ini_ = tmp_.file("operatorconsole.ini");
};

TEST_F(MasterServerFile, ReadingStopsAtTheFirstEmptyKeyAndAddsTheLocalCandidate) {
    {
        // The block ends this settings object before another opens the same path, so the list is
        // read back from the file.
        nvr_ClientSettings s(ini_, {});
        // The empty second key hides the Lab entry behind it.
        s.SetMasterStorageServerList({u"Office:10.0.0.5:8080", u"", u"Lab:10.0.0.6:80"});
        s.MasterStorageServerLocal.Set(u"");
    }
    nvr_ClientSettings s(ini_, {});
    OwnedStorageServerVector list;
    BuildMasterServerList(s, list);
    // An empty local key still yields a candidate, with no name, on localhost and port 80.
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"Office:10.0.0.5:8080", ":localhost:80"}));

    s.MasterStorageServerLocal.Set(u"Here:127.0.0.1:8080");
    // The list is already filled here. Two entries afterwards, not four, show that building
    // replaces the old content.
    BuildMasterServerList(s, list);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"Office:10.0.0.5:8080", "Here:127.0.0.1:8080"}));
}

// The localhost entry sits second on purpose: taking it out for the local key would leave a hole
// at index 1 if the others kept their positions. "LocalHost" in other letter case stays among the
// numbered entries.
TEST_F(MasterServerFile, WritingBackLeavesNoHoleAndKeepsEveryCandidate) {
    nvr_ClientSettings s(ini_, {});
    OwnedStorageServerVector list;
    const char16_t* const entries[] = {u"A:a.example:80", u"Mine:localhost:8081", u"B:b.example:81",
                                       u"C:LocalHost:82", u"D:d.example:83",      u"E:e.example:84"};
    for (const char16_t* e : entries) {
        auto* server = new StorageServer;
        ParseServerEntry(*server, e);
        list.Add(server);
    }
    SaveMasterServerList(list, s);
    // The file must be on disk before the Python process opens it.
    ASSERT_TRUE(s.Write(false));

    // Another reader of INI files sees the keys numbered without a gap.
    NVR_REQUIRE_TOOL("python3");
    int status = -1;
    // The parser lowercases key names unless optionxform is replaced. Six keys are asked for
    // though five are expected, so the dash at index 5 proves where the list ends. A missing local
    // key would raise an error and give a non-zero status.
    const std::string out = platform::testing::run(
        "python3 -c 'import configparser,sys; c=configparser.RawConfigParser(); c.optionxform=str; "
        "c.read(sys.argv[1]); s=c[\"Storage Server\"]; "
        "print(\"|\".join([s.get(\"MasterStorageServerList%d\" % i, \"-\") for i in range(6)] + "
        "[s[\"MasterStorageServerLocal\"]]))' " +
            ini_,
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "A:a.example:80|B:b.example:81|C:LocalHost:82|D:d.example:83|E:e.example:84|-|"
              "Mine:localhost:8081\n");

    nvr_ClientSettings again(ini_, {});
    OwnedStorageServerVector read;
    BuildMasterServerList(again, read);
    EXPECT_EQ(Texts(read),
              (std::vector<std::string>{"A:a.example:80", "B:b.example:81", "C:LocalHost:82",
                                        "D:d.example:83", "E:e.example:84", "Mine:localhost:8081"}));
}

// Language 1041 prefers the Japanese name and 1033 the other one; each falls back to the other
// name and then to the model name. The model fallback does not cover every model: SNC-RZ30 shows
// nothing.
TEST(CameraDisplayName, ChosenByLanguageWithTheModelNameFallback) {
    const struct {
        uint32_t language;
        const char16_t* name;
        const char16_t* japanese;
        const char16_t* model;
        const char* shown;
        int32_t result;
    } cases[] = {
        {1041, u"Gate", u"\u9580", u"", "\xe9\x96\x80", 0},
        {1033, u"Gate", u"\u9580", u"", "Gate", 1},
        {1041, u"Gate", u"", u"", "Gate", 1},
        {1033, u"", u"\u9580", u"", "\xe9\x96\x80", 0},
        {1033, u"", u"", u"SNC-DF40N", "SNC-DF40N", 0},
        {1041, u"", u"", u"SNC-P5", "SNC-P5", 1},
        {1033, u"", u"", u"SNC-RZ30", "", 0},
    };
    for (const auto& c : cases) {
        Camera camera;
        camera.SetName(c.name);
        camera.SetJapaneseName(c.japanese);
        camera.SetModelName(c.model);
        std::u16string shown;
        // The result is no success flag: 0 comes back both with a name and with an empty text.
        EXPECT_EQ(GetCameraDisplayName(c.language, camera, shown), c.result) << c.shown;
        EXPECT_EQ(narrow(shown), c.shown);
    }
}

}  // namespace
