// The setting client against camsim's tool setting server: the first reads in order, a save
// (also one long enough to go in pieces) read back by the camera and by a reload, the refusals
// at opening, another tool holding the camera, Cancel's rules. Every wait is for an event the
// client reports.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <optional>

#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"
#include "tools/motionsetup/core/setting/ms_kxs_client.h"
#include "tools/motionsetup/core/tests/ms_sim_camera.h"

namespace ms_setting_client_test {
namespace {

// Limits the polling loop that waits for camsim to hold a reply. When it runs out, the assertion
// after the loop fails, so the test doesn't hang.
constexpr auto kBound = std::chrono::seconds(30);
const std::string& kSet = ms_test::kSettingPrefix;

// What the client reports, as text: "open", "error N", "value S V", "presets N", "loaded F",
// "saved".
class Recorder final : public CQVKXSCEventLisner, public ms_test::EventText {
  public:
    void OnSessionOpened() override { Add("open"); }
    void OnSettingError(int code) override { Add("error " + std::to_string(code)); }
    // The enum is written as its number, so "value 2 0" means value 2 was reported as 0.
    void OnCameraValue(MS_KxsValue which, int32_t value) override {
        Add("value " + std::to_string(int(which)) + " " + std::to_string(value));
    }
    int OnPresetList(std::vector<CPresetData>& list) override {
        presets = list;  // before the event, which the test waits for
        Add("presets " + std::to_string(list.size()));
        return 0;
    }
    // The number in the event is the first flag: "loaded 1" comes from the reads at opening and
    // "loaded 0" from a later LoadSettings. That lets a test wait for a reload without matching
    // the opening's event.
    void OnSettingsLoaded(const CKxsData& data, bool first) override { AddLoaded(data, first); }
    void OnSettingsSaved() override { Add("saved"); }

    // Has no lock of its own. Read it only after waiting for "presets N" or an event that follows
    // it, such as "open".
    std::vector<CPresetData> presets;
};

using ms_test::host_of;
using ms_test::start_md_camera;

// The setting requests the camera received, without their common prefix.
std::vector<std::string> setting_log(camsim::CameraServer& cam) {
    // Each call returns a fresh list in the order received, so back() is the latest request and
    // two sizes can be compared around a save.
    return ms_test::setting_requests(ms_test::authorised_targets(cam));
}

// The defaults describe a fault that applies once and needs no parameter, like the held reply. The
// HTTP refusals pass the status as param and a count of 4.
camsim::Fault fault(camsim::FaultKind kind, std::string match, int param = 0, int count = 1) {
    camsim::Fault f;
    f.kind = kind;
    f.match = std::move(match);
    f.param = param;
    f.count = count;
    return f;
}

// Compares whole entries: "pt=5" is found only as a request of exactly that text, not as part of a
// longer one.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(MsSettingClient, FirstReadsInOrderAndTheClose) {
    auto cam = start_md_camera();
    Recorder rec;
    CQVKXSClient client(*host_of(*cam), &rec, {});
    // Start only hands the work to the worker. Success or refusal arrives later as an event, so
    // kStarted says nothing about the camera yet.
    ASSERT_EQ(client.Start(false), MS_StartResult::kStarted);
    EXPECT_EQ(client.Start(false), MS_StartResult::kFailed);  // a worker exists
    ASSERT_TRUE(rec.WaitFor("open")) << ::testing::PrintToString(rec.Events());
    EXPECT_TRUE(client.IsReady());
    EXPECT_EQ(client.Cancel(), 1);  // not busy: nothing changes
    EXPECT_TRUE(client.IsReady());
    // The order matters to callers: "open" comes last, so whoever waits for it already has the six
    // values, the presets and the first settings.
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"value 2 0", "value 3 1", "value 4 1", "value 5 1",
                                                      "value 6 1", "value 7 1", "presets 20", "loaded 1", "open"}));
    // camsim offers 64 presets; the tool keeps twenty.
    EXPECT_EQ(client.PresetCount(), 20);
    // Presets are numbered from 1, so index 19 holds number 20, the last one kept.
    EXPECT_EQ(rec.presets[19].number, 20);
    const std::string presets = "ea01,ea00,ea03,ea04,ea05,ea06,ea07,ea09,ea10";
    const std::string params = "oa00,oc08,oc00,oi10,oi20,oi30,oi40,oi11,oi21,oi31,oi41";
    // pt=1 opens the session and four reads follow it. The last read asks for presets, parameters
    // and hp10 in one request.
    EXPECT_EQ(setting_log(*cam), (std::vector<std::string>{"pt=1", "el=ra00,ra01,ra03,ra04",
                                                           "tl=db11,db12,db13,oi10,oi11,oi12",
                                                           "tl=hb10,hb00,oj11,oe00&el=hb10,hb00",
                                                           "el=" + presets + "," + params + ",hp10"}));
    EXPECT_EQ(rec.Loaded().Set(0).areas[1].name, u"Area2");
    (void)client.Stop();
    // Stop has already sent the closing pt=5 when it returns, so the log can be read straight away
    // without waiting for an event.
    EXPECT_EQ(setting_log(*cam).back(), "pt=5");
    EXPECT_EQ(client.state(), CQVKXSClient::kStopped);
}

TEST(MsSettingClient, SaveEncodesAndAReloadReadsItBack) {
    NVR_REQUIRE_TOOL("python3");
    auto cam = start_md_camera();
    Recorder rec;
    CQVKXSClient client(*host_of(*cam), &rec, {});
    ASSERT_EQ(client.Start(false), MS_StartResult::kStarted);
    ASSERT_TRUE(rec.WaitFor("open"));

    // Starts from the loaded settings and changes only the second area, so the comparisons after
    // the reload also show that the other areas survive a save unchanged.
    CKxsData edit = rec.Loaded();
    CAreaData& area = edit.Mutable(0)->areas[1];
    // These eight numbers are saved in the order enabled, left, top, right, bottom, level, size,
    // duration: 1:8:4:40:30:30:90:5.
    area.enabled = 1, area.left = 8, area.top = 4, area.right = 40, area.bottom = 30;
    area.level = 30, area.size = 90, area.duration = 5;
    area.name = u"Front door east";
    ASSERT_EQ(client.SaveSettings(edit), 1);
    // Has to follow the first call directly, while that save is still under way. The refusal shows
    // twice, as the return value 0 and as "error 8", and the first save still ends with "saved".
    EXPECT_EQ(client.SaveSettings(edit), 0);  // busy
    ASSERT_TRUE(rec.WaitFor("error 8"));
    ASSERT_TRUE(rec.WaitFor("saved"));
    const std::string save = setting_log(*cam).back();
    // The closing "&" makes the match cover the whole value. Spaces travel as "+", and the colons
    // of the area text below as %3A.
    EXPECT_NE(save.find("oi21-0=Front+door+east&"), std::string::npos) << save;
    EXPECT_NE(save.find("oi20-0=1%3A8%3A4%3A40%3A30%3A30%3A90%3A5&"), std::string::npos) << save;
    // The request is passed to Python as hex, so the shell never sees its "&" and "%".
    EXPECT_EQ(save.substr(save.size() - 5), "&pt=4");
    // Python's reading of the logged values, and the camera's stored ones.
    const std::string decoded = platform::testing::run(
        "python3 -c \"import sys,urllib.parse as u; q=dict(u.parse_qsl(bytes.fromhex(sys.argv[1]).decode()));"
        " print(q['oi20-0']); print(q['oi21-0'])\" " + platform::testing::hex_of(save));
    EXPECT_EQ(decoded, "1:8:4:40:30:30:90:5\nFront door east\n");
    EXPECT_EQ(cam->settingValue("oi20-0"), "1:8:4:40:30:30:90:5");
    EXPECT_EQ(cam->settingValue("oi21-0"), "Front door east");

    ASSERT_EQ(client.LoadSettings(), 1);
    ASSERT_TRUE(rec.WaitFor("loaded 0"));
    EXPECT_EQ(rec.Loaded().Set(0), edit.Set(0));
    // The reload has to reach both the listener and the client's own copy of the settings.
    EXPECT_EQ(client.CurrentSettings().Set(0), edit.Set(0));
}

TEST(MsSettingClient, LongSaveGoesInPiecesWithPt4Last) {
    auto cam = start_md_camera();
    Recorder rec;
    CQVKXSClient client(*host_of(*cam), &rec, {});
    ASSERT_EQ(client.Start(false), MS_StartResult::kStarted);
    ASSERT_TRUE(rec.WaitFor("open"));
    // Counted before the save, so that the pieces can be told from the opening's reads.
    const size_t before = setting_log(*cam).size();

    CKxsData edit = rec.Loaded();
    std::u16string names[4];
    for (int j = 0; j < 4; ++j) {
        // Each area gets a different letter, so names stored under the wrong area would be
        // noticed. Four names of 900 encoded bytes make 3600, well over one request.
        names[j] = std::u16string(150, char16_t(u'\u00e0' + j));  // 6 bytes a letter once encoded
        edit.Mutable(0)->areas[j].name = names[j];
    }
    ASSERT_EQ(client.SaveSettings(edit), 1);
    ASSERT_TRUE(rec.WaitFor("saved")) << ::testing::PrintToString(rec.Events());
    const auto log = setting_log(*cam);
    ASSERT_GE(log.size() - before, 3u);
    for (size_t i = before; i < log.size(); ++i) {
        // Log entries come without the common prefix, so the limit checked here is 2000 characters
        // for the part after it.
        EXPECT_LE(log[i].size() + kSet.size(), 2000u + kSet.size()) << i;
        // Checks both directions: the last piece must carry pt=4 and no earlier one may.
        EXPECT_EQ(log[i].find("pt=4") != std::string::npos, i + 1 == log.size()) << log[i];
    }
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(cam->settingValue("oi" + std::to_string(j + 1) + "1-0"), platform::text::utf16_to_utf8(names[j]));
    (void)client.Stop();
}

TEST(MsSettingClient, RefusalsAtOpening) {
    const struct {
        const char* name;
        // Empty when the camera should answer normally and the refusal comes from the other tool's
        // session instead.
        std::optional<camsim::Fault> fault;
        bool other_tool;
        std::string error;
    } cases[] = {
        {"401", fault(camsim::FaultKind::HttpStatus, "pt=1", 401, 4), false, "error 1"},
        {"404", fault(camsim::FaultKind::HttpStatus, "pt=1", 404, 4), false, "error 1"},
        {"403", fault(camsim::FaultKind::HttpStatus, "pt=1", 403, 4), false, "error 10"},
        {"500", fault(camsim::FaultKind::HttpStatus, "pt=1", 500, 4), false, "error 3"},
        {"other tool", std::nullopt, true, "error 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = start_md_camera();
        // The fault or the other session has to be in place before Start, whose first request is
        // the pt=1 being refused.
        if (c.fault) cam->injectFault(*c.fault);
        if (c.other_tool) cam->holdSettingSessionAsOther();
        Recorder rec;
        CQVKXSClient client(*host_of(*cam), &rec, {});
        ASSERT_EQ(client.Start(false), MS_StartResult::kStarted);
        ASSERT_TRUE(rec.WaitFor(c.error)) << ::testing::PrintToString(rec.Events());
        (void)client.Stop();
        // The session was never opened, so Stop has nothing to close.
        EXPECT_FALSE(contains(setting_log(*cam), "pt=5"));  // none after a refusal
    }
    // No camera at all.
    std::string error;
    uint16_t port = 0;
    {
        auto cam = start_md_camera();
        // Borrows the port of a camera that is gone at the end of this block, so the client below
        // meets a port where that camera no longer listens.
        port = cam->port();
    }
    Recorder rec;
    CQVKXSClient client(CKxsHost(u"127.0.0.1", port), &rec, {});
    // Even with nothing to connect to, Start succeeds; the failure comes as "error 3", the same
    // code as for HTTP 500.
    ASSERT_EQ(client.Start(true), MS_StartResult::kStarted);
    EXPECT_TRUE(rec.WaitFor("error 3"));
}

TEST(MsSettingClient, QuickStartCancelAndAnotherToolAtSave) {
    auto cam = start_md_camera();
    Recorder rec;
    CQVKXSClient client(*host_of(*cam), &rec, {});
    ASSERT_EQ(client.Start(true), MS_StartResult::kStarted);
    ASSERT_TRUE(rec.WaitFor("open"));
    EXPECT_EQ(setting_log(*cam), (std::vector<std::string>{"pt=1"}));  // quick: no reads

    // A load answered after Cancel is dropped with error 7.
    cam->injectFault(fault(camsim::FaultKind::HoldReply, "oc08"));
    // The load's request names oc08, so its reply is the one held back.
    ASSERT_EQ(client.LoadSettings(), 1);
    const auto until = std::chrono::steady_clock::now() + kBound;
    // Cancel must come while the reply is outstanding. The client reports nothing at that moment,
    // so the camera is polled.
    while (cam->heldReplies() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(cam->heldReplies(), 1u);
    // 0 means a running operation was cancelled, where the idle client in the first test answered
    // 1. The client is ready again at once, before the late reply has come.
    EXPECT_EQ(client.Cancel(), 0);
    EXPECT_TRUE(client.IsReady());
    cam->releaseHeldReplies();
    ASSERT_TRUE(rec.WaitFor("error 7")) << ::testing::PrintToString(rec.Events());
    EXPECT_FALSE(contains(rec.Events(), "loaded 0"));

    // Another tool takes the camera: the save is refused with 2, and the stop sends no pt=5.
    cam->holdSettingSessionAsOther();
    // Empty settings will do, since the save is refused before their content matters.
    ASSERT_EQ(client.SaveSettings(CKxsData()), 1);
    ASSERT_TRUE(rec.WaitFor("error 2")) << ::testing::PrintToString(rec.Events());
    (void)client.Stop();
    // The session now belongs to the other tool, so Stop must not send a close for it.
    EXPECT_FALSE(contains(setting_log(*cam), "pt=5"));
}

}  // namespace
}  // namespace ms_setting_client_test
