// The configuration view's rules: the pages each user gets in tab order, the frame-rate steps
// and their texts, the error box's once-only and one-at-a-time gate, the save's bound from the
// administration client's time-outs, the texts of failed administration requests and the
// reply record that carries a reply to a page.
#include "nvr/viewer/config/view/config_view_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/config/view/admin_request_error.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/servers/storage_server.h"

namespace {

using Pages = std::vector<CFG_Page>;
constexpr CFG_Page kSummary = CFG_Page::kCameraSummary, kSchedules = CFG_Page::kRecordingSchedules,
                   kAdmin = CFG_Page::kAdminSettings, kGeneral = CFG_Page::kGeneralSettings;

}  // namespace

// General settings come for everybody and last. Schedules need both a serving storage server and
// an administrator, the admin page needs only the administrator, and the summary is withheld in
// one case: served but not an administrator.
TEST(ConfigViewRules, EachUserGetsHisPagesInTabOrder) {
    const struct {
        bool served, administrator;
        Pages pages;
    } cases[] = {
        {true, true, {kSummary, kSchedules, kAdmin, kGeneral}},
        {true, false, {kGeneral}},
        {false, false, {kSummary, kGeneral}},
        {false, true, {kSummary, kAdmin, kGeneral}},
    };
    // A failing row prints its two flags as digits, so "10" means served and not an administrator.
    for (const auto& c : cases)
        EXPECT_EQ(CFG_PagesFor(c.served, c.administrator), c.pages) << c.served << c.administrator;
}

// The index comes from rounding up to a step: 0.15 lies above step 0 (0.1), so it takes step 1
// (0.2), and 14.9 takes step 7 (15). A rate equal to a step keeps it, as 5.0 does at index 5.
// Rates above 30 have no higher step and stay at index 10, the last.
TEST(ConfigViewRules, ARateTakesTheFirstStepAtLeastAsHighAndTheLastAboveIt) {
    const struct {
        double rate;
        int32_t index;
    } cases[] = {{0.1, 0}, {0.15, 1}, {0.05, 0},  {0.0, 0},   {3.0, 5},
                 {5.0, 5}, {14.9, 7}, {30.0, 10}, {50.0, 10}, {60.0, 10}};
    for (const auto& c : cases) EXPECT_EQ(CFG_FrameRateToIndex(c.rate), c.index) << c.rate;

    std::vector<std::u16string> texts;
    // Walking the step table itself, not a fixed count, makes a step added or removed without its
    // text fail the comparison.
    for (size_t i = 0; i < kCFG_FrameRateSteps.size(); ++i) texts.push_back(CFG_FrameRateText(i));
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"0.1", u"0.2", u"0.5", u"1", u"2", u"5", u"10", u"15",
                                                  u"20", u"25", u"30"}));
    // Index 11 is one past the last step and yields an empty text, not an access outside the
    // table.
    EXPECT_EQ(CFG_FrameRateText(11), u"");
}

// The calls form one sequence on a single gate, so their order matters: each expectation depends
// on the once flag and the open box left by the calls before it. Each Begin that returned true is
// matched by an End; refused ones are not.
TEST(ConfigViewRules, TheErrorBoxShowsOnceUntilReArmedAndNeverTwoAtATime) {
    CFG_ErrorBoxGate gate;
    // Two once-only errors, whatever their texts: one box.
    EXPECT_TRUE(gate.Begin(469, 1));
    gate.End();
    // End closed the box but left the once flag set, so a second once-only error is refused even
    // though its text, 468, differs from the first.
    EXPECT_FALSE(gate.Begin(468, 1));
    // An error that always shows does, also while the once flag is set.
    EXPECT_TRUE(gate.Begin(469, 0));
    // ... but not while a box is up, once-only or not.
    EXPECT_FALSE(gate.Begin(470, 0));
    // The box has to be down before the re-arming call, otherwise the refusals and the later
    // success could not be told apart from the effect of an open box.
    gate.End();
    // wparam 0 shows nothing and re-arms.
    EXPECT_FALSE(gate.Begin(0, 1));
    // The same call was refused above; it succeeds now because the 0 cleared the once flag.
    EXPECT_TRUE(gate.Begin(468, 1));
    EXPECT_TRUE(gate.IsShowing());
    gate.End();
    EXPECT_FALSE(gate.IsShowing());
}

// The bound is the connect and receive time-outs plus 30 s: 200 ms + 300 ms + 30000 ms = 30500 ms.
// The default of 120 s therefore rests on client time-outs adding up to 90 s, and changing those
// defaults changes this expectation.
TEST(ConfigViewRules, ASaveMayWaitTheClientsTimeOutsAndHalfAMinute) {
    EXPECT_EQ(CFG_SaveWaitBound(Admin_Options{}), std::chrono::seconds(120));
    Admin_Options quick;
    quick.connect = std::chrono::milliseconds(200);
    quick.receive = std::chrono::milliseconds(300);
    EXPECT_EQ(CFG_SaveWaitBound(quick), std::chrono::milliseconds(30500));
}

TEST(ConfigViewRules, AFailedRequestIsToldByItsPrefixAndItsReason) {
    const std::u16string save =
        u"The changes you are trying to save cannot be sent to the storage server (Depot) and will be "
        u"lost.\n\n";
    const std::u16string details =
        u"Recording settings for camera servers on the storage server (Depot) will not be available.\n\n";
    // The kind decides how the code is read: as an HTTP status for ADMIN_FAILED, as a storage
    // server error for ADMIN_REFUSED, and as an unknown error otherwise. Codes without a sentence
    // of their own show their number, like 404 or 18. With no server name the prefix is dropped
    // and the reason stands alone.
    const struct {
        uint32_t prefix;
        std::optional<std::u16string> server;
        int32_t kind, code;
        std::u16string text;
    } cases[] = {
        {128, u"Depot", ADMIN_FAILED, 0, save + u"The storage server is not responding."},
        {128, u"Depot", ADMIN_FAILED, 500, save + u"The storage server is not responding."},
        {464, u"Depot", ADMIN_FAILED, 401, details + u"Access to the storage server is denied."},
        {464, u"Depot", ADMIN_FAILED, 505, details + u"Version mismatch."},
        {128, u"Depot", ADMIN_FAILED, 404, save + u"HTTP error 404."},
        {128, std::nullopt, ADMIN_FAILED, 503, u"HTTP error 503."},
        {128, u"Depot", ADMIN_REFUSED, 5, save + u"The camera server does not exist."},
        {128, u"Depot", ADMIN_REFUSED, 17,
         save + u"Failed to create an internal data of the storage server."},
        {128, u"Depot", ADMIN_REFUSED, 18, save + u"Storage Server error 18."},
        {128, u"Depot", ADMIN_REFUSED, 19, save + u"Storage Server error 19."},
        {128, u"Depot", ADMIN_NOT_SENT, 0, save + u"Unknown error 0."},
        {464, u"Depot", 7, 12, details + u"Unknown error 12."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFG_AdminRequestErrorText(c.prefix, c.server, c.kind, c.code), c.text)
            << c.kind << "/" << c.code;
}

TEST(ConfigViewRules, ScheduleBoxesNameDayCameraAndServerThenTheReason) {
    const std::u16string change =
        u"There has been a problem modifying schedule day \"Monday\" for camera \"Gate\" on storage server "
        u"\"Depot\". This change may not have been reflected on the storage server.\n\n";
    EXPECT_EQ(CFG_ScheduleErrorText(IDS_CFG_SCHEDULE_CHANGE_FAILED, u"Monday", u"Gate", u"Depot",
                                    ADMIN_REFUSED, 12),
              change + u"The requested schedule type does not exist.");
    // Status 0 and status 500 give the same sentence, as they do for the other administration
    // requests.
    for (int32_t status : {0, 500})
        EXPECT_EQ(CFG_ScheduleErrorText(IDS_CFG_SCHEDULE_CHANGE_FAILED, u"Monday", u"Gate", u"Depot",
                                        ADMIN_FAILED, status),
                  change + u"The storage server is not responding.");
    // The fetch text names only the server, so the empty day and camera leave no gap in it.
    EXPECT_EQ(
        CFG_ScheduleErrorText(IDS_CFG_SCHEDULE_FETCH_FAILED, u"", u"", u"Depot", ADMIN_FAILED, 403),
        u"There has been a problem retrieving schedules from storage server \"Depot\".\n\nHTTP error 403.");
}

TEST(ConfigViewRules, TheStringsHaveTheirEnglishBuiltIn) {
    EXPECT_EQ(CFG_String(IDS_CFG_VIEW_HEADING), u"Configuration and Preferences");
    EXPECT_EQ(CFG_String(IDS_CFG_SAVE_VIEWER_SETTINGS_ADMIN),
              u"Do you want to save your Viewer Settings (Admin) changes?");
    EXPECT_EQ(CFG_String(IDS_CFG_NOT_RESPONDING), u"The storage server is not responding.");
    EXPECT_EQ(CFG_String(1003), u"You do not have permission to perform this operation.");
    // An id without a built-in text gives an empty string.
    EXPECT_EQ(CFG_String(1), u"");
}

// The record holds one reference on the connection's server record for its life, and its
// document goes with it (the sanitizer sees both freed).
TEST(AdminReplyMessage, HoldsTheServerRecordAndTheDocumentForItsLife) {
    StorageServer server(u"Depot");
    // The creator starts with one reference of its own, and the reply adds a second. After the
    // creator's Release, the raw pointer stays valid only as long as the reply lives, so it must
    // not be used past the inner block.
    auto* record = new Admin_ServerRecord(&server);
    {
        AdminReplyMessage reply(record, &server, ADMIN_DONE, 0, nvrxml_alloc_document());
        record->Release();  // the connection lets go first; the reply keeps the record alive
        EXPECT_FALSE(reply.IsClosing());
        // The reply asks the record each time instead of remembering the state at its
        // construction, so closing the connection later still shows in a reply already made.
        record->SetClosing();
        EXPECT_TRUE(reply.IsClosing());
        EXPECT_EQ(reply.record->GetServer(), &server);
        EXPECT_NE(reply.document, nullptr);
    }
    // A reply without a record counts as closing, and both the record and the document may be
    // null.
    const AdminReplyMessage none(nullptr, nullptr, ADMIN_FAILED, 500, nullptr);
    EXPECT_TRUE(none.IsClosing());
}
