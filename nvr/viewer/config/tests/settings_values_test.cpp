// The viewer settings pages' values: the number edits' steps and clamps, the general page's
// frame rate as a table step and its fixed options, the admin page's rows and enable rules, the
// master line, and the change of the master server candidates.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/config/settings/admin_settings.h"
#include "nvr/viewer/config/settings/general_settings.h"
#include "nvr/viewer/config/settings/number_edit_rules.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "platform/testing/temp_dir.h"

namespace {

// Checks the viewer settings on their way from the stored value to the text or index a page shows,
// and back. The fixture gives each page test a settings object of its own: the test sets raw
// values, loads a page struct, edits it, stores it and loads once more to compare. The number
// edits, the enable rules and the master's list entry need no settings object, so those tests call
// the functions directly, mostly with tables of inputs and expected results.
class SettingsValues : public ::testing::Test {
  protected:
    // Must stay declared before settings_: members are initialised in declaration order, and the
    // settings path is built from this directory. They are destroyed in reverse, so the settings
    // object goes first.
    platform::testing::TempDir dir_;
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
};

// The candidates as "name:host:port" texts.
std::vector<std::u16string> Entries(const OwnedStorageServerVector& list) {
    // Turns the servers back into the text form the cases are written in, so a failed comparison
    // prints readable entries instead of pointers.
    std::vector<std::u16string> out;
    for (const StorageServer* s : list) out.push_back(FormatServerEntry(*s));
    return out;
}

}  // namespace

TEST(NumberEditRules, AStepOrALostFocusKeepsTheValueInItsRange) {
    constexpr CFG_NumberRange minutes{1, 60}, seconds{0, 99};
    // The expected results follow one path: take the number from the text, add delta, clamp to the
    // range, and report nothing if that equals the number started from. So 90 - 1 = 89 clamps to
    // 60, which differs from 90 and is returned, while 60 + 1 = 61 clamps to 60 and gives nullopt.
    const struct {
        const char16_t* text;
        int32_t delta;
        CFG_NumberRange range;
        std::optional<int32_t> stepped;
    } steps[] = {
        {u"60", 1, minutes, std::nullopt},  // stepped up from the top: nothing changes
        {u"59", 1, minutes, 60},
        {u"1", -1, minutes, std::nullopt},
        {u"90", -1, minutes, 60},  // a stored value out of range comes in at the first step
        {u"", 1, minutes, 1},
        {u"0", -1, seconds, std::nullopt},
        {u"150", 1, seconds, 99},
        {u"7x", 1, seconds, 8},  // the leading number
        {u"ab", 1, seconds, 1},  // no number counts as 0
        {u"-5", 1, seconds, 0},
    };
    for (const auto& s : steps)
        EXPECT_EQ(CFG_StepNumber(s.text, s.delta, s.range), s.stepped) << std::string(s.text, s.text + 2);

    // The lost focus takes the same parse and clamp without a step. Text without a number counts
    // as 0, which seconds accept as it is and minutes would raise to 1.
    const struct {
        const char16_t* text;
        CFG_NumberRange range;
        int32_t shown;
    } clamps[] = {{u"0", minutes, 1},    {u"90", minutes, 60}, {u"45", minutes, 45},
                  {u"150", seconds, 99}, {u"x", seconds, 0},   {u"-3", seconds, 0}};
    for (const auto& c : clamps) EXPECT_EQ(CFG_ClampNumber(CFG_NumberOfText(c.text), c.range), c.shown);
    EXPECT_EQ(CFG_NumberText(-12), u"-12");
}

TEST_F(SettingsValues, TheGeneralPageSavesATableStepAndItsFixedOptions) {
    // 3.0 does not survive the page: loading picks row 5 of the rate table, and storing writes
    // that row's rate, so the setting ends as 5.0.
    settings_.MaxRate = 3.0;
    // This option and the proxy option below start at the opposite of their fixed values. The load
    // must therefore ignore what is stored, and the store must overwrite it.
    settings_.AutoAdjustment = 0;
    settings_.UseIEProxyToSave = 1;
    settings_.AudioAutoCutTimerMode = 0;
    settings_.AudioAutoCutTimerLevel = 90;
    settings_.SuperimposeTime = 1;
    CFG_GeneralSettings v = CFG_LoadGeneralSettings(settings_);
    EXPECT_EQ(v.frame_rate_index, 5);  // shown as "5"
    EXPECT_EQ(v.auto_adjust, 1);
    EXPECT_EQ(v.use_proxy, 0);
    EXPECT_EQ(v.minutes, u"90");  // shown as stored until the edit loses the focus
    EXPECT_EQ(v.superimpose_time, 1);

    v.large_captions = 1;
    v.minutes = u"12";
    CFG_StoreGeneralSettings(v, settings_);
    EXPECT_EQ(settings_.MaxRate.load(), 5.0);
    EXPECT_EQ(settings_.AutoAdjustment.load(), 1);
    EXPECT_EQ(settings_.UseIEProxyToSave.load(), 0);
    EXPECT_EQ(settings_.UseIEProxy.load(), 0);
    EXPECT_EQ(settings_.LargeVideoCaptions.load(), 1);
    EXPECT_EQ(settings_.AudioAutoCutTimerMode.load(), 0);
    EXPECT_EQ(settings_.AudioAutoCutTimerLevel.load(), 12);
    // After a store, the page loads back equal, fixed options included, so opening it again shows
    // no change to save.
    EXPECT_EQ(CFG_LoadGeneralSettings(settings_), v);
}

TEST_F(SettingsValues, TheAdminPageKeepsEachPrioritysRowAndOnlyTheLayoutQuestionToSave) {
    settings_.SelectStorageServer = 0;
    settings_.EventNotify[2].NotifyOperator = 1;
    // 150 has to come through the load unclamped, as the text "150".
    settings_.EventNotify[2].NotifyDuration = 150;
    settings_.ConfirmSaved = 1;
    settings_.ConfirmSavedToSave = 1;
    CFG_AdminSettings v = CFG_LoadAdminSettings(settings_);
    EXPECT_EQ(v.select_at_start, 0);
    EXPECT_EQ(v.priorities[2].notify, 1);
    EXPECT_EQ(v.priorities[2].duration, u"150");
    // Nothing above sets row 0, so "10" is the default duration of a new settings object.
    EXPECT_EQ(v.priorities[0].duration, u"10");

    // The rows get differing values so that a mixed-up index shows: row 3 has notify 1, duration
    // 20 + 3 = 23 and acknowledge 0, while only row 4 has the audio alert and only row 0 has
    // dont_show.
    for (size_t i = 0; i < v.priorities.size(); ++i) {
        CFG_PriorityNotification& row = v.priorities[i];
        row.notify = int32_t(i % 2);
        row.duration = CFG_NumberText(int32_t(20 + i));
        row.acknowledge = int32_t((i + 1) % 2);
        row.audio_alert = i == 4 ? 1 : 0;
        row.dont_show = i == 0 ? 1 : 0;
    }
    v.confirm_layout = 0;
    v.popup_video = 1;
    CFG_StoreAdminSettings(v, settings_);
    EXPECT_EQ(settings_.ConfirmSavedToSave.load(), 0);
    EXPECT_EQ(settings_.ConfirmSaved.load(), 1) << "in force from the next start";
    EXPECT_EQ(settings_.EventNotify[3].NotifyDuration.load(), 23);
    EXPECT_EQ(settings_.EventNotify[0].DontShowEvents.load(), 1);
    EXPECT_EQ(settings_.PopupVideoWindow.load(), 1);
    // ConfirmSaved is still 1 here while v.confirm_layout is 0, so this holds only if the load
    // reads ConfirmSavedToSave.
    EXPECT_EQ(CFG_LoadAdminSettings(settings_), v);
}

TEST(AdminSettingsRules, WhatAnAdministratorMayUseAndTheMastersLine) {
    CFG_PriorityNotification row;
    EXPECT_FALSE(CFG_DurationEnabled(true, row));
    row.audio_alert = 1;
    EXPECT_TRUE(CFG_DurationEnabled(true, row));
    EXPECT_FALSE(CFG_DurationEnabled(false, row));
    // Clears the audio alert, so the next check shows that notify alone is enough for the
    // duration. Either flag will do, but only with the first argument true.
    row = {};
    row.notify = 1;
    EXPECT_TRUE(CFG_DurationEnabled(true, row));
    EXPECT_TRUE(CFG_AcknowledgeEnabled(true, row));
    row.dont_show = 1;
    EXPECT_FALSE(CFG_AcknowledgeEnabled(true, row));
    EXPECT_FALSE(CFG_AcknowledgeEnabled(false, CFG_PriorityNotification{}));

    EXPECT_TRUE(CFG_MasterListButtonsEnabled(true, u"127.0.0.1"));
    EXPECT_TRUE(CFG_MasterListButtonsEnabled(true, u"LOCALHOST")) << "exactly \"localhost\" only";
    EXPECT_FALSE(CFG_MasterListButtonsEnabled(true, u"localhost"));
    EXPECT_FALSE(CFG_MasterListButtonsEnabled(false, u"depot"));

    EXPECT_EQ(CFG_MasterServerText(u"Depot", u"127.0.0.1"), u"Depot (127.0.0.1)");
    EXPECT_EQ(CFG_MasterServerText(u"Depot", u""), u"Depot");
}

TEST(AdminSettingsRules, TheMastersEntryIsReplacedInPlaceAddedInFrontOrDeleted) {
    NVR_ConnectInfo master;
    master.name = u"Depot";
    master.host = u"127.0.0.1";
    master.port = u"8080";
    // Builds a fresh list for each case from "name:host:port" texts; an entry such as
    // ":localhost:80" has an empty name.
    const auto candidates = [](std::vector<std::u16string> entries) {
        auto list = std::make_unique<OwnedStorageServerVector>();
        for (const std::u16string& e : entries) {
            auto* s = new StorageServer();
            ParseServerEntry(*s, e);
            list->Add(s);
        }
        return list;
    };
    using E = std::vector<std::u16string>;
    const struct {
        const char* name;
        E before;
        std::vector<CFG_MasterListChange> changes;
        E after;
    } cases[] = {
        {"added in front, beside the local entry",
         {u"North:north:80", u":localhost:80"},
         {CFG_MasterListChange::kAdd},
         {u"Depot:127.0.0.1:8080", u"North:north:80", u":localhost:80"}},
        {"the master's host replaced in place with its current name and port",
         {u"North:north:80", u"Old:127.0.0.1:80", u":localhost:80"},
         {CFG_MasterListChange::kAdd},
         {u"North:north:80", u"Depot:127.0.0.1:8080", u":localhost:80"}},
        {"added again: unchanged",
         {u"Depot:127.0.0.1:8080"},
         {CFG_MasterListChange::kAdd, CFG_MasterListChange::kAdd},
         {u"Depot:127.0.0.1:8080"}},
        {"add then delete deletes",
         {u":localhost:80"},
         {CFG_MasterListChange::kAdd, CFG_MasterListChange::kDelete},
         {u":localhost:80"}},
        {"delete without the master's entry",
         {u"North:north:80"},
         {CFG_MasterListChange::kDelete},
         {u"North:north:80"}},
        {"delete takes the first of the master's host only",
         {u"A:127.0.0.1:80", u"B:127.0.0.1:81"},
         {CFG_MasterListChange::kDelete},
         {u"B:127.0.0.1:81"}},
    };
    for (const auto& c : cases) {
        auto list = candidates(c.before);
        // The changes run in order on one list, so a delete after an add finds the entry just put
        // in front and leaves the list as it began.
        for (CFG_MasterListChange change : c.changes) CFG_ApplyMasterListChange(change, master, *list);
        EXPECT_EQ(Entries(*list), c.after) << c.name;
    }
}
