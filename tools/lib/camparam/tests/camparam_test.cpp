/*
 * Drives CCamParam against a simulated camera on the loopback address and checks both sides: the
 * results the caller gets and the request targets the camera logged. A test usually starts its own
 * camera, sets up a tool for it and may inject a fault that changes the answer to a matching
 * request. The HTTP client and the held reply belong to the process, so making another CCamParam
 * takes them away from the one before; the order in which objects are made and opened therefore
 * matters. The proxy tests put tinyproxy, or the camera itself, in the proxy's place.
 */
#include "tools/lib/camparam/cam_param.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child.h"
#include "platform/testing/ports.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tinyproxy.h"
#include "platform/testing/tools.h"
#include "sim/server.h"

namespace {

using namespace std::chrono_literals;

// Holds the codes of kBasic in the same order, first as values (el) and then as types (tl). The
// whole target is compared, so a change to kBasic needs the same change here.
const std::string kProbe =
    "/admin/-set-?lg=en&em=2&el=cb00,ce00,cg00,fb00,fc00,hb00,hb10,hp10,oa00,ra04,ra05,db11,db12,db13,db14,ra06,"
    "so11,sp11,oj11,db20,ea09,ec11&tl=cb00,ce00,cg00,fb00,fc00,hb00,hb10,hp10,oa00,ra04,ra05,db11,db12,db13,db14,"
    "ra06,so11,sp11,oj11,db20,ea09,ec11";
const std::string kExtraProbe = "/admin/-set-?lg=en&em=2&el=ha00,ha01&tl=ha00,ha01";

// Family, address, port and log-in mode are overwritten whatever the profile says; its other
// fields, such as rebootMs, are kept. Port 0 lets the system choose a free port, which s.port()
// then reports.
std::unique_ptr<camsim::CameraServer> start_camera(camsim::ServerProfile p = {},
                                                   camsim::AuthMode auth = camsim::AuthMode::None) {
    p.family = camsim::Family::KxR6;
    p.address = "127.0.0.1";
    p.port = 0;
    p.auth = auth;
    auto s = std::make_unique<camsim::CameraServer>(p);
    std::string error;
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    EXPECT_TRUE(s->start(error)) << error;
    return s;
}

// A CamParam set up as the tools do: English, the camera, its path.
std::unique_ptr<CCamParam> tool(const camsim::CameraServer& s, const char* path = "/admin") {
    auto cp = std::make_unique<CCamParam>();
    cp->SetLang("en");
    EXPECT_TRUE(cp->SetServerInfo("127.0.0.1", "admin", "admin", s.port(), 0, "", 0, path, "", ""));
    EXPECT_EQ(cp->HttpOpen(false), 0);
    return cp;
}

// Drops a target equal to the one just before it, so two identical requests in a row show up as
// one. Use it to see what was sent, not how often.
std::vector<std::string> targets(camsim::CameraServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.observation().requests())
        if (out.empty() || out.back() != r.target) out.push_back(r.target);  // a Digest challenge repeats one
    return out;
}

bool logged(camsim::CameraServer& s, const std::string& target) {
    const auto t = targets(s);
    return std::find(t.begin(), t.end(), target) != t.end();
}

// One full session under Digest log-in: open, both probes, reads, writes in parts, save and close.
// The targets logged on the way are compared at the end.
TEST(CamParamSession, TheToolsCallOrderLeavesTheGoldenRequests) {
    auto server = start_camera({}, camsim::AuthMode::Digest);
    auto cp = tool(*server);
    ASSERT_EQ(cp->Open(), 0);
    // The camera answers the probe with status 1 for the code it lacks.
    ASSERT_EQ(cp->GetBasicParameter(), 0);
    EXPECT_EQ(cp->IsPanFunc(), 1);
    EXPECT_EQ(cp->IsScheduleKXP1Func(), -1);
    ASSERT_EQ(cp->GetExtraParameter(), 0);
    // The two ports come from the reply of the extra probe, so they are read before GetCamName
    // sends its own request and replaces that reply.
    EXPECT_EQ(cp->GetPortNum(CCamParam::VIDEO_PORT), 80);
    EXPECT_EQ(cp->GetPortNum(CCamParam::CAMERA_PORT), 8080);
    char name[8];
    ASSERT_EQ(cp->GetCamName(name, sizeof name), 0);
    EXPECT_STREQ(name, "camsim");

    cp->InitRequest();
    ASSERT_EQ(cp->AddRequest("ra03", "", true), 0);
    ASSERT_EQ(cp->AddRequest("ra04", "", true), 0);
    ASSERT_EQ(cp->Read(), 0);
    char value[4];
    ASSERT_EQ(cp->GetVal("ra04", value, sizeof value, -1), 0);
    EXPECT_STREQ(value, "64");
    // Index 0 asks for "ra04-0", which a plain code does not have; -1 as the index means the name
    // as it stands.
    EXPECT_EQ(cp->GetVal("ra04", value, sizeof value, 0), -1);

    // Preset names until the request is full: each part is sent as it stands.
    cp->InitRequest();
    const std::string long_name(200, 'n');
    int sent = 0;
    for (int i = 0; i < 64; ++i) {
        const std::string item = "ea01-" + std::to_string(i);
        // An item takes about 210 bytes, so the 64 items come to some 13,400 bytes and need four
        // requests of up to 4,096. Three are sent from inside the loop and the last one after it.
        if (cp->AddRequest(item.c_str(), long_name.c_str(), false) == -1) {
            ASSERT_EQ(cp->Send(), 0);
            ++sent;
            cp->InitRequest();
            // The refused item is not part of the request just sent, so it has to be added again
            // or its name would be lost.
            ASSERT_EQ(cp->AddRequest(item.c_str(), long_name.c_str(), false), 0);
        }
    }
    ASSERT_EQ(cp->Send(), 0);
    EXPECT_EQ(sent, 3);
    for (const auto& t : targets(*server)) EXPECT_LT(t.size(), 4096u + 1024u);

    cp->InitRequest();
    ASSERT_EQ(cp->AddRequest("db20", "1", false), 0);
    ASSERT_EQ(cp->AddRequest("db21", "12.50", false), 0);
    ASSERT_EQ(cp->Save(), 0);
    char err[64];
    // A successful save has no refusals, so the first call is already at the end of the list and
    // discards the reply.
    EXPECT_EQ(cp->GetErrorMsg(err, sizeof err, nullptr, 0), 0);
    EXPECT_EQ(cp->GetVal("ra00", value, sizeof value, -1), -1);  // the reply was discarded
    ASSERT_EQ(cp->Close(), 0);
    cp->HttpClose();

    EXPECT_EQ(server->settingValue("db21"), "12.50");
    // ea01-63 went out in the last part, after the loop, so this shows that the remainder was sent
    // too.
    EXPECT_EQ(server->settingValue("ea01-63"), long_name);
    // pt=1, pt=4 and pt=5 belong to the open, the save and the close. The save carries the writes
    // itself, with the point of 12.50 sent as "%2E".
    for (const std::string& golden :
         {std::string("/admin/-set-?lg=en&em=2&pt=1"), kProbe, kExtraProbe, std::string("/admin/-set-?lg=en&em=2&el=ra00"),
          std::string("/admin/-set-?lg=en&em=2&el=ra03,ra04"),
          std::string("/admin/-set-?lg=en&em=2&pt=4&db20=1&db21=12%2E50"), std::string("/admin/-set-?lg=en&em=2&pt=5")})
        EXPECT_TRUE(logged(*server, golden)) << golden;
}

// Shows how the request text is put together: writes come first, then the value list, then the
// type list, whatever the order of the calls. A space becomes "+", the CR is dropped and the LF
// becomes "%0A". An item with an empty name is accepted with 0 but leaves no trace.
TEST(CamParamSession, RequestTextRules) {
    auto server = start_camera();
    auto cp = tool(*server);
    cp->InitRequest();
    for (const char* n : {"a", "b"}) ASSERT_EQ(cp->AddRequest(n, "", true), 0);
    ASSERT_EQ(cp->AddRequest("c", "tl=", true), 0);
    ASSERT_EQ(cp->AddRequest("", "x", false), 0);  // ignored
    ASSERT_EQ(cp->AddRequest("d", "a b\r\nc", false), 0);
    EXPECT_EQ(cp->Read(), -7);  // the camera knows none of them
    EXPECT_TRUE(logged(*server, "/admin/-set-?lg=en&em=2&d=a+b%0Ac&el=a,b&tl=c"));
    char name[16], message[32];
    ASSERT_EQ(cp->GetErrorMsg(name, sizeof name, message, sizeof message), 1);
    EXPECT_STREQ(name, "d");
    EXPECT_STREQ(message, "Unknown parameter");
    // Names and values longer than their rooms are refused, the old ones kept.
    const std::string huge(300, 'h');
    // 300 bytes are more than the 260 of the host and of the path. The reads further down still
    // reach the camera, which shows that the refused calls changed nothing, the port 1 included.
    EXPECT_FALSE(cp->SetServerInfo(huge.c_str(), nullptr, nullptr, 1, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(cp->SetServerInfo(nullptr, nullptr, nullptr, 1, 0, nullptr, 0, huge.c_str()));
    cp->InitRequest();
    EXPECT_EQ(cp->AddRequest("ea01-0", std::string(400, '.').c_str(), false), -1);  // 1,200 bytes encoded
    // The refused item has not spoiled the request: a read added after it goes through.
    ASSERT_EQ(cp->AddRequest("ra00", "", true), 0);
    ASSERT_EQ(cp->Read(), 0);
    char small[4];
    ASSERT_EQ(cp->GetVal("ra00", small, sizeof small, -1), 0);
    EXPECT_STREQ(small, "cam");  // cut to the caller's room
}

TEST(CamParamSession, CopiesShareTheEngineAndASecondEngineStartsClean) {
    auto server = start_camera();
    auto cp = tool(*server);
    {
        CCamParam copy(*cp);
        // This object first has an engine of its own. The assignment below drops it and shares the
        // engine of cp, so all three objects then use one engine.
        CCamParam assigned;
        assigned = copy;
        ASSERT_EQ(copy.SetParamList("ea01", "Door", 3), 1);
        ASSERT_EQ(assigned.SetParamList("ra00", 7, -1), 1);
    }
    // The engine outlived its copies; `assigned`'s own engine emptied the
    // process's client when it was made.
    ASSERT_EQ(cp->HttpOpen(false), 0);
    cp->InitRequest();
    ASSERT_EQ(cp->AddRequest("ra00", "", true), 0);
    EXPECT_EQ(cp->Read(), 0);
    // Another object's engine replaces the process's client and reply.
    auto other = std::make_unique<CCamParam>();
    // The camera's data are still in cp's engine, but the process has no open client, so Read
    // fails with -1. HttpOpen alone puts that right, without another SetServerInfo.
    cp->InitRequest();
    EXPECT_EQ(cp->Read(), -1);
    EXPECT_EQ(cp->GetErrorMsg(nullptr, 0, nullptr, 0), -1);
    ASSERT_EQ(cp->HttpOpen(false), 0);
    EXPECT_EQ(cp->Read(), 0);
}

TEST(CamParamResults, EachFaultGivesItsResult) {
    using K = camsim::FaultKind;
    // text is the body or the header line the fault sends, and count is the number of requests it
    // hits. A 407 needs 2, because the client sends the request once more before it gives up.
    struct Case {
        K kind;
        int param;
        std::string text;
        int result;
        int count = 1;
    };
    // 3 MiB behind a good "Status=0" line: the size alone makes the request fail.
    const std::string big(3 << 20, 'x');
    // The header name is matched with its case, so "content-type" in small letters gives -3 even
    // with the right type. The status must open the body: "Val=0" before it gives -5, as does the
    // unknown status 9. Both -7 and -8 come from status 1, and the error line tells them apart.
    // The last row shows that CR LF line ends are accepted.
    const Case cases[] = {
        {K::HttpStatus, 403, "", -11},
        {K::HttpStatus, 404, "", -3},
        {K::ContentType, 0, "content-type: text/plain", -3},
        {K::ContentType, 0, "Content-Type: text/html", -3},
        {K::HttpStatus, 503, "", -1},
        {K::HttpStatus, 500, "", -1},
        {K::HttpStatus, 407, "", -1, 2},  // still 407 after the resend
        {K::NoContentLength, 0, "", -1},
        {K::BodyText, 0, "", -5},
        {K::BodyText, 0, "Val=0\nStatus=0\n", -5},
        {K::BodyText, 0, "Status=9\n", -5},
        {K::BodyText, 0, "Status=2\n", -6},
        {K::BodyText, 0, "Status=1\nSettingError=2:db11(Out+of+range)\n", -7},
        {K::BodyText, 0, "Status=1\nServerError=5:Conflict+CGI+access\n", -8},
        {K::Reset, 0, "", -9},
        {K::BodyText, 0, "Status=0\n" + big, -1},
        {K::ByteWrites, 0, "", 0},
        {K::BodyText, 0, "Status=0\r\nValra00=x\r\n", 0},
    };
    auto server = start_camera();
    auto cp = tool(*server);
    for (const auto& c : cases) {
        SCOPED_TRACE(camsim::fault_name(c.kind) + (" " + std::to_string(c.param)) + " " + c.text.substr(0, 40));
        camsim::Fault f;
        f.kind = c.kind;
        f.param = c.param;
        f.text = c.text;
        // Every case reads ra00, and all share one camera, so a fault with hits left over would
        // spoil the next case.
        f.match = "el=ra00";
        f.count = c.count;
        server->injectFault(f);
        cp->InitRequest();
        ASSERT_EQ(cp->AddRequest("ra00", "", true), 0);
        EXPECT_EQ(cp->Read(), c.result);
    }
    // Wrong credentials, a wrong path, no listener.
    camsim::ServerProfile rooted;
    // With this root the camera serves its settings under /admin only, so the path /config below
    // gives a 404.
    rooted.adminRoot = "admin";
    auto strict = start_camera(rooted, camsim::AuthMode::Basic);
    // The null texts keep the host and the path; only the log-in and the port change.
    ASSERT_TRUE(cp->SetServerInfo(nullptr, "admin", "wrong", strict->port(), 0, nullptr, 0, nullptr));
    ASSERT_EQ(cp->HttpOpen(true), 0);
    EXPECT_EQ(cp->Open(), -2);
    ASSERT_TRUE(cp->SetServerInfo(nullptr, "admin", "admin", strict->port(), 0, nullptr, 0, "/config"));
    // A second call with nothing but null texts has to keep "/config" and the right password. The
    // -3 below proves both: a lost password would give -2, and the old path would give 0.
    ASSERT_TRUE(cp->SetServerInfo(nullptr, nullptr, nullptr, strict->port(), 0, nullptr, 0, nullptr));
    ASSERT_EQ(cp->HttpOpen(true), 0);
    EXPECT_EQ(cp->Open(), -3);
    // A refused connection and a closed client both give -1, so a caller cannot tell them apart by
    // the result.
    strict->suspendListener();
    EXPECT_EQ(cp->Open(), -1);
    cp->HttpClose();
    EXPECT_EQ(cp->Open(), -1);  // no client
}

TEST(CamParamResults, AnotherClientsSessionAndARebootSave) {
    camsim::ServerProfile p;
    // Keeps the camera away for a second after the save, long enough for the last Open to be
    // refused.
    p.rebootMs = 1000;
    auto server = start_camera(p);
    auto cp = tool(*server);
    server->holdSettingSessionAsOther();
    EXPECT_EQ(cp->Open(), -8);
    server->releaseSettingSession();
    ASSERT_EQ(cp->Open(), 0);
    cp->InitRequest();
    ASSERT_EQ(cp->AddRequest("ha01", "8081", false), 0);
    // The camera refuses this value and accepts ha01. The error list therefore has one entry, and
    // the second GetErrorMsg returns 0.
    ASSERT_EQ(cp->AddRequest("db11", "20000", false), 0);
    EXPECT_EQ(cp->SettingErrCheck(), -7);
    char name[16], message[32];
    ASSERT_EQ(cp->GetErrorMsg(name, sizeof name, message, sizeof message), 1);
    EXPECT_STREQ(name, "db11");
    EXPECT_STREQ(message, "Out of range");
    EXPECT_EQ(cp->GetErrorMsg(name, sizeof name, message, sizeof message), 0);
    // The request is built anew without db11, since the refused value would otherwise go out again
    // with the save.
    cp->InitRequest();
    ASSERT_EQ(cp->AddRequest("ha01", "8081", false), 0);
    EXPECT_EQ(cp->Save(), 1);  // the camera restarts
    EXPECT_EQ(cp->Open(), -1);  // and refuses connections meanwhile
}

TEST(CamParamResults, AbortDuringAStallReturns2AtOnce) {
    auto server = start_camera();
    auto cp = tool(*server);
    camsim::Fault f;
    f.kind = camsim::FaultKind::Stall;
    f.match = "pt=1";
    server->injectFault(f);
    std::chrono::steady_clock::time_point aborted{};
    bool connecting = false;
    // The hook runs on this same thread while Open waits. It does nothing until the camera has
    // logged the request, so that the abort falls into the stall, and the time it stores keeps it
    // from aborting twice.
    CCamParam::SetWaitHook([&] {
        if (aborted != std::chrono::steady_clock::time_point{} || !logged(*server, "/admin/-set-?lg=en&em=2&pt=1"))
            return;
        // Has to be asked before Abort, while the request is still under way.
        connecting = cp->IsConnecting();
        aborted = std::chrono::steady_clock::now();
        cp->Abort();
    });
    const int rc = cp->Open();
    // Measured from the abort and not from the start of Open. The limit of 100 ms is two turns of
    // the 50 ms hook. Had the hook never got to the abort, the start would be the clock's zero and
    // the check would fail.
    const auto took = std::chrono::steady_clock::now() - aborted;
    // The hook is process-wide and refers to local variables of this test, so it must be gone
    // before they are.
    CCamParam::SetWaitHook({});
    EXPECT_EQ(rc, 2);
    EXPECT_TRUE(connecting);
    EXPECT_LT(took, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(cp->IsConnecting());
    EXPECT_EQ(cp->Open(), 0);  // the abort does not outlive its request
}

// The probe's flags against camera tables set code by code, answered with
// status 0 and with status 1 (the codes the camera lacks named).
TEST(CamParamProbe, FlagsFollowValuesAndTypes) {
    // A table entry without a parameter removes the code from the camera. flags pairs a getter
    // with the answer expected from it.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::optional<camsim::SettingParam>>> table;
        std::vector<std::pair<int (CCamParam::*)(), int>> flags;
    };
    // With elements above 0 the code becomes a list of that many equal values, otherwise a single
    // value. Passing no type differs from passing an empty one: the first gives 2 or 1, the second
    // -1.
    auto param = [](std::string value, std::optional<std::string> type, int elements = 0) {
        camsim::SettingParam p;
        p.values.assign(size_t(std::max(elements, 1)), value);
        p.list = elements > 0;
        p.type = std::move(type);
        return std::optional<camsim::SettingParam>(p);
    };
    // "int(5,5)x" does not end in ")" and so counts as settable in spite of its equal bounds. With
    // db11 absent, pan/tilt control is still 1 through db12. In the ec11 row the value is empty
    // and only element 0 exists, yet the code counts as present.
    const Case cases[] = {
        {"settable", {{"db11", param("0", "int(-17000,17000)")}}, {{&CCamParam::IsPanFunc, 1}}},
        {"const", {{"db11", param("0", "const")}}, {{&CCamParam::IsPanFunc, 0}}},
        {"equal bounds", {{"db11", param("5", "int(5,5)")}, {"db13", param("1", "fixed(1.0,1.0)")}},
         {{&CCamParam::IsPanFunc, 0}, {&CCamParam::IsZoomFunc, 0}}},
        {"trailing text", {{"db11", param("5", "int(5,5)x")}}, {{&CCamParam::IsPanFunc, 1}}},
        {"absent", {{"db11", std::nullopt}}, {{&CCamParam::IsPanFunc, -1}, {&CCamParam::IsControlPanTilt, 1}}},
        {"empty type", {{"db12", param("0", "")}}, {{&CCamParam::IsTiltFunc, -1}}},
        {"no type",
         {{"db11", param("0", std::nullopt)}, {"db20", param("0", std::nullopt)}, {"ea09", param("0", std::nullopt, 4)}},
         {{&CCamParam::IsPanFunc, 1}, {&CCamParam::IsViewRestrictionFunc, 2}, {&CCamParam::IsPresetFocusModeFunc, 2}}},
        {"ra06 0:1,0", {{"ra06", param("0:1,0", std::nullopt)}},
         {{&CCamParam::IsIRFilterFunc, 1}, {&CCamParam::IsIRLightingFunc, 0}}},
        {"ra06 1", {{"ra06", param("1", std::nullopt)}},
         {{&CCamParam::IsIRFilterFunc, 0}, {&CCamParam::IsIRLightingFunc, 0}}},
        {"ra06 absent", {{"ra06", std::nullopt}}, {{&CCamParam::IsIRFilterFunc, 1}, {&CCamParam::IsIRLightingFunc, 1}}},
        {"ec11 element 0 only", {{"ec11", param("", "int(0,1)", 1)}}, {{&CCamParam::IsPresetTourKXR6Func, 1}}},
        {"no pan or tilt", {{"db11", param("0", "const")}, {"db12", std::nullopt}}, {{&CCamParam::IsControlPanTilt, 0}}},
    };
    // With status 1 the probe's Read returns -7, with status 0 it returns 0; the flags must come
    // out the same either way.
    for (const bool status1 : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (status1 ? " (status 1)" : " (status 0)"));
            camsim::ServerProfile p;
            p.settingUnknownStatus1 = status1;
            // Camera and tool are new for each case, so no table entry or flag carries over. The
            // table is set before the probe reads it.
            auto server = start_camera(p);
            for (const auto& [code, entry] : c.table) server->setSettingParam(code, entry);
            auto cp = tool(*server);
            ASSERT_EQ(cp->GetBasicParameter(), 0);
            for (const auto& [get, want] : c.flags) EXPECT_EQ(((*cp).*get)(), want);
        }
    }
}

TEST(CamParamProbe, AudioControlsFollowTheFlagsAndTheCurrentValues) {
    auto server = start_camera();
    camsim::SettingParam constant;
    constant.values = {"1"};
    constant.type = "const";
    // The type "const" gives flag 0, so playback depends on the value held: "1" means on. With "0"
    // the check for kind 1 below would give 0.
    server->setSettingParam("hb10", constant);  // audio output fixed on
    server->setSettingParam("sp11", std::nullopt);
    auto cp = tool(*server);
    ASSERT_EQ(cp->GetBasicParameter(), 0);
    EXPECT_EQ(cp->IsAudioOutputFunc(), 0);
    EXPECT_EQ(cp->IsControlAudioPlayback(1), 1);  // through hb10's value
    EXPECT_EQ(cp->IsControlAudioPlayback(2), 0);  // sp11 absent
    EXPECT_EQ(cp->IsControlAudioRecord(3), 1);
    // Kinds other than 1 to 3 have no gate code and give 0.
    EXPECT_EQ(cp->IsControlAudioRecord(4), 0);
    // A failed probe keeps the flags.
    camsim::Fault f;
    f.param = 500;
    server->injectFault(f);
    EXPECT_EQ(cp->GetBasicParameter(), -1);
    // Still the 0 of the first probe, because the 500 made the second one return before it set a
    // flag.
    EXPECT_EQ(cp->IsAudioOutputFunc(), 0);
}

TEST(CamParamHost, AnIpv6HostIsBracketedOnceAlsoAfterAReopen) {
    // camsim as the proxy shows the absolute target the client asks for.
    auto proxy = start_camera();
    CCamParam cp;
    cp.SetLang("en");
    // The simulated camera is entered as the proxy, so nothing has to listen at the IPv6 address.
    ASSERT_TRUE(cp.SetServerInfo("fe80::1", "admin", "admin", 8080, 1, "127.0.0.1", proxy->port(), "/admin", "", ""));
    // The second round opens the client again with the host already set. Brackets written back
    // into the stored host would be doubled there, so both rounds must log the same target.
    for (bool reopen : {false, true}) {
        ASSERT_EQ(cp.HttpOpen(reopen), 0);
        cp.InitRequest();
        ASSERT_EQ(cp.AddRequest("ra00", "", true), 0);
        (void)cp.Read();
    }
    const auto log = proxy->observation().requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) EXPECT_EQ(r.target, "http://[fe80::1]:8080/admin/-set-?lg=en&em=2&el=ra00");
}

using platform::testing::TinyProxy;
using platform::testing::wait_listening;

// Gives its answers in order and then refuses. asked also counts the refusal, so a request that
// runs out of answers leaves it at the number of answers plus one.
class ScriptedPrompt : public CCamParam::ProxyAuthPrompt {
  public:
    std::vector<std::pair<std::string, std::string>> answers;  // given in turn, then "nothing done"
    size_t asked = 0;
    bool Ask(std::string& user, std::string& password) override {
        if (asked >= answers.size()) return ++asked, false;
        std::tie(user, password) = answers[asked++];
        return true;
    }
};

TEST(CamParamProxy, ConfiguredCredentialsResendOnceAndTheLauncherAsksUntilItGivesUp) {
    NVR_REQUIRE_TOOL("tinyproxy");
    auto server = start_camera();
    platform::testing::TempDir dir("camparam-proxy");
    const uint16_t port = platform::testing::free_loopback_port();
    TinyProxy proxy(dir.path(), port);
    ASSERT_TRUE(wait_listening(port, proxy));

    // Each call makes a new object, which takes over the process's HTTP client. An object returned
    // earlier cannot send again without another HttpOpen.
    auto through = [&](const char* user, const char* password) {
        auto cp = std::make_unique<CCamParam>();
        cp->SetLang("en");
        EXPECT_TRUE(cp->SetServerInfo("127.0.0.1", "admin", "admin", server->port(), 1, "127.0.0.1", port, "/admin",
                                      user, password));
        EXPECT_EQ(cp->HttpOpen(false), 0);
        return cp;
    };
    EXPECT_EQ(through("proxyuser", "proxysecret")->Open(), 0);
    // tinyproxy answers wrong credentials with 401: the camera credentials
    // go once more, and the 401 stands.
    EXPECT_EQ(through("proxyuser", "wrong")->Open(), -2);
    // Without credentials the 407 stands after the one resend.
    EXPECT_EQ(through("", "")->Open(), -1);

    auto cp = through("", "");
    cp->IsSuiteLauncher();
    ScriptedPrompt prompt;
    prompt.answers = {{"proxyuser", "proxysecret"}};
    // The engine keeps the bare pointer, so the prompt must live as long as a request may still
    // ask it.
    cp->SetProxyAuthPrompt(&prompt);
    EXPECT_EQ(cp->Open(), 0);
    // The first answer was right, so there was no second 407 and no second question.
    EXPECT_EQ(prompt.asked, 1u);
    char user[32];
    // What was entered in the prompt replaces the empty user name given to SetServerInfo.
    cp->GetProxyUserName(user, sizeof user);
    EXPECT_STREQ(user, "proxyuser");

    auto giving_up = through("", "");
    giving_up->IsSuiteLauncher();
    ScriptedPrompt none;
    giving_up->SetProxyAuthPrompt(&none);
    EXPECT_EQ(giving_up->Open(), -1);
    // A prompt that refuses at once ends the request; it is not asked a second time.
    EXPECT_EQ(none.asked, 1u);
}

TEST(CamParamProxy, TheLauncherAsksAgainWhileTheProxyKeepsAnswering407) {
    auto server = start_camera();
    camsim::Fault f;
    f.param = 407;
    // Two requests get the 407: the first one and the one sent with "first". The one sent with
    // "second" passes, so the third answer is never used.
    f.count = 2;
    server->injectFault(f);
    auto cp = tool(*server);
    cp->IsSuiteLauncher();
    ScriptedPrompt prompt;
    prompt.answers = {{"first", "a"}, {"second", "b"}, {"third", "c"}};
    cp->SetProxyAuthPrompt(&prompt);
    EXPECT_EQ(cp->Open(), 0);
    EXPECT_EQ(prompt.asked, 2u);
    char user[16];
    cp->GetProxyUserName(user, sizeof user);
    EXPECT_STREQ(user, "second");

    // The same two 407s again, but with one answer only. The prompt is asked, the resend fails,
    // and the second question is refused, which makes two questions in all.
    server->injectFault(f);
    ScriptedPrompt once;
    once.answers = {{"only", "x"}};
    cp->SetProxyAuthPrompt(&once);
    EXPECT_EQ(cp->Open(), -1);  // asked until it gives up; the 407 stands
    EXPECT_EQ(once.asked, 2u);
}

}  // namespace
