/*
 * Parses literal reply bodies with CKXVarsBuff and checks what Find, Lines and NextError return.
 * The body goes in at construction, and lookups then use names already decoded. The cases fix
 * which line wins, where reading starts and stops, and which line supplies the errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/lib/camparam/setting_reply.h"

namespace {

TEST(CamParamReply, LinesAreDecodedAndTheFirstOfANameWins) {
    const CKXVarsBuff r("Status=0\nValra00=Cam+%231\nValea01-0=Door\nValx=first\nValx=second\n"
                        "Valcr=a\r\nVal%72a01=%4a%zz%\nEND\nValafter=1\n");
    // Asserted, since the following lines dereference what Find returns and a null would crash the
    // test.
    ASSERT_NE(r.Find("Valra00"), nullptr);
    EXPECT_EQ(*r.Find("Valra00"), "Cam #1");
    EXPECT_EQ(r.Find("Valea01"), nullptr);  // only element 0 was answered
    EXPECT_EQ(*r.Find("Valea01-0"), "Door");
    EXPECT_EQ(*r.Find("Valx"), "first");
    EXPECT_EQ(*r.Find("Valcr"), "a\r");     // a CR before the LF stays
    EXPECT_EQ(*r.Find("Valra01"), "J%zz%");  // names decode too; broken escapes stay
    EXPECT_EQ(r.Find("Valafter"), nullptr);  // nothing after END
}

TEST(CamParamReply, BodiesNotStartingWithStatusHaveNoLines) {
    for (const char* body : {"", "status=0\nValra00=x\n", " Status=0\n", "Valra00=x\nStatus=0\n"})
        EXPECT_TRUE(CKXVarsBuff(body).Lines().empty()) << body;
    // The last line counts even when no LF ends it.
    const CKXVarsBuff last("Status=1\nValra00=no line feed");
    EXPECT_EQ(*last.Find("Valra00"), "no line feed");
}

TEST(CamParamReply, ErrorListComesFromSettingErrorElseServerError) {
    struct Case {
        const char* body;
        std::vector<std::tuple<int, std::string, std::string>> errors;
    };
    // In "E3:db13(Cannot+be+set)" the E is dropped, giving 3, "db13" and "Cannot be set"; a bare
    // "7" leaves both texts empty.
    const Case cases[] = {
        {"Status=1\nServerError=5:Conflict+CGI+access\nSettingError=2:db11(Out+of+range),E3:db13(Cannot+be+set)\n",
         {{2, "db11", "Out of range"}, {3, "db13", "Cannot be set"}}},
        {"Status=1\nServerError=5:Conflict+CGI+access\n", {{5, "Conflict CGI access", ""}}},
        {"Status=1\nSettingError=7\n", {{7, "", ""}}},
        {"Status=0\n", {}},
    };
    for (const auto& c : cases) {
        // Each NextError call moves on to the next error until null, so every case needs its own
        // object.
        CKXVarsBuff r(c.body);
        std::vector<std::tuple<int, std::string, std::string>> got;
        while (const CKXVarsBuff::Error* e = r.NextError()) got.emplace_back(e->number, e->name, e->message);
        EXPECT_EQ(got, c.errors) << c.body;
    }
}

}  // namespace
