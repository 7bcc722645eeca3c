// The "Log on as" logic against a stand-in systemctl that records its calls:
// the drop-ins written and removed in the unit folder, daemon-reload and the
// access engine's trial start and stop, the administrator test by the group
// of conf/, and the order of the refusals (running engines first).
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "nvr/depotsetup/logic/ssc_service_account.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using platform::service::kServiceRunning;
using platform::service::kServiceStopped;
using platform::testing::read_text;

// Applies accounts to the two services with a shell script in place of systemctl, so no real unit
// is touched. The script appends its arguments to a "calls" file, and the tests compare that, the
// drop-ins in a temporary unit folder and the boxes shown. env_ carries both paths into the
// functions under test. Administrator rights follow from the group of conf/, which only root can
// hand to another account, so both tests skip without root.
class ServiceAccountTest : public platform::testing::TempDazRootTest {
  protected:
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        std::filesystem::create_directories(tmp_.path() / "conf");
        std::filesystem::create_directories(tmp_.path() / "units");
        // The stand-in: each call is a line; "start" fails while fail-start exists.
        std::ofstream(tmp_.path() / "systemctl")
            << "#!/bin/sh\necho \"$*\" >> " << (tmp_.path() / "calls").string() << "\n"
            << "[ \"$1\" = start ] && [ -e " << (tmp_.path() / "fail-start").string()
            << " ] && exit 1\nexit 0\n";
        // A file made by a stream is not executable, and the script has to be run.
        std::filesystem::permissions(tmp_.path() / "systemctl", std::filesystem::perms::owner_all);
        env_.unit_dir = tmp_.path() / "units";
        env_.systemctl = (tmp_.path() / "systemctl").string();
        platform::ui::set_ui_services(&ui_);
    }
    void TearDown() override {
        platform::ui::set_ui_services(nullptr);
        platform::testing::TempDazRootTest::TearDown();
    }
    std::string calls() const { return read_text(tmp_.path() / "calls"); }
    std::string drop_in(const char* service) const {
        const auto p = SSC_AccountDropIn(env_, service);
        // "(none)" keeps a missing drop-in apart from an empty one.
        return std::filesystem::exists(p) ? read_text(p) : "(none)";
    }
    // conf/ belongs to the group of `account`, which makes it an administrator.
    bool give_conf_to(const char* account) {
        const passwd* pw = ::getpwnam(account);
        // uid_t(-1) leaves the owner as it is and changes only the group. An unknown account gives
        // a null entry and false, which makes the caller skip.
        return pw && ::chown((tmp_.path() / "conf").c_str(), uid_t(-1), pw->pw_gid) == 0;
    }
    SSC_AccountEnv env_;
    platform::ui::RecordingUiServices ui_{&SSC_Strings()};
};

}  // namespace

TEST_F(ServiceAccountTest, AnAccountIsADropInProvedByATrialStart) {
    if (::geteuid() != 0 || !give_conf_to("daemon")) GTEST_SKIP() << "needs root and the daemon account";
    EXPECT_TRUE(SSC_IsLocalAdministrator("daemon"));
    // The ".\\" prefix for a local account is dropped before the name is looked up; the drop-in
    // below likewise says just "daemon".
    EXPECT_TRUE(SSC_IsLocalAdministrator(".\\root"));
    EXPECT_FALSE(SSC_IsLocalAdministrator("nobody"));
    EXPECT_FALSE(SSC_IsLocalAdministrator("no_such_account_here"));

    EXPECT_EQ(
        SSC_ApplyServiceAccount(env_, false, u".\\daemon", u"pw", u"pw", kServiceStopped, kServiceStopped),
        SSC_AccountStep::Done);
    EXPECT_EQ(drop_in("RetrievalDaemon"), "[Service]\nUser=daemon\n");
    EXPECT_EQ(drop_in("CaptureDaemon"), "[Service]\nUser=daemon\n");
    // The first reload makes the new drop-in known before the trial start. Only RetrievalDaemon is
    // started and stopped again; CaptureDaemon gets the same account without being started.
    EXPECT_EQ(calls(), "daemon-reload\nstart RetrievalDaemon\nstop RetrievalDaemon\ndaemon-reload\n");
    // Set to the opposite of what is expected, so a call that leaves it alone fails.
    bool local = true;
    EXPECT_EQ(SSC_GetCurrentAccount(env_, local), "daemon");
    EXPECT_FALSE(local);
    // The password is checked, never stored.
    EXPECT_EQ(drop_in("CaptureDaemon").find("pw"), std::string::npos);

    // With true, for the local system account, the empty name and passwords are not checked. Both
    // drop-ins are removed.
    EXPECT_EQ(SSC_ApplyServiceAccount(env_, true, u"", u"", u"", kServiceStopped, kServiceStopped),
              SSC_AccountStep::Done);
    EXPECT_EQ(drop_in("RetrievalDaemon"), "(none)");
    EXPECT_EQ(drop_in("CaptureDaemon"), "(none)");
    EXPECT_EQ(SSC_GetCurrentAccount(env_, local), kSscLocalSystem);
    EXPECT_TRUE(local);
    EXPECT_TRUE(ui_.boxes().empty());
}

TEST_F(ServiceAccountTest, RefusalsComeInTheirOrderAndFallBackToLocalSystem) {
    if (::geteuid() != 0 || !give_conf_to("daemon")) GTEST_SKIP() << "needs root and the daemon account";
    // The fourth row breaks two rules, a running engine and an account that is no administrator,
    // and must report the first, 320. The same account with stopped engines gives 421. The
    // successful row stands last, since its drop-in remains and would disturb rows that expect
    // "(none)".
    struct Case {
        const char16_t* account;
        const char16_t* password;
        const char16_t* confirmation;
        int recording, access;
        bool start_fails;
        SSC_AccountStep step;
        int message;
        const char* capture_drop_in;
    } cases[] = {
        {u"", u"pw", u"pw", kServiceStopped, kServiceStopped, false, SSC_AccountStep::Stay, 319, "(none)"},
        {u"daemon", u"", u"", kServiceStopped, kServiceStopped, false, SSC_AccountStep::Stay, 301, "(none)"},
        {u"daemon", u"pw", u"pW", kServiceStopped, kServiceStopped, false, SSC_AccountStep::Stay, 321,
         "(none)"},
        // Running engines are refused before the administrator test, so nothing is started or stopped.
        {u"nobody", u"pw", u"pw", kServiceStopped, kServiceRunning, false, SSC_AccountStep::Stay, 320,
         "(none)"},
        {u"nobody", u"pw", u"pw", kServiceStopped, kServiceStopped, false, SSC_AccountStep::FellBack, 421,
         "(none)"},
        {u"daemon", u"pw", u"pw", kServiceStopped, kServiceStopped, true, SSC_AccountStep::FellBack, 416,
         "(none)"},
        {u"daemon", u"pw", u"pw", kServiceStopped, kServiceStopped, false, SSC_AccountStep::Done, 0,
         "[Service]\nUser=daemon\n"},
    };
    for (const Case& t : cases) {
        // Removed for each row, so that calls found afterwards belong to this row. Nothing happens
        // if the file is missing.
        std::filesystem::remove(tmp_.path() / "calls");
        // The empty file's existence alone makes the script's "start" return 1. It is removed at
        // the end of the row, or the last row's trial start would fail too.
        if (t.start_fails) std::ofstream(tmp_.path() / "fail-start");
        platform::ui::RecordingUiServices ui(&SSC_Strings());
        platform::testing::ScopedUiServices installed(ui);
        SSC_Field focus = SSC_Field::None;
        EXPECT_EQ(SSC_ApplyServiceAccount(env_, false, t.account, t.password, t.confirmation, t.recording,
                                          t.access, &focus),
                  t.step)
            << t.message;
        // No row expects 418; it is in the list so that its appearance would fail the comparison.
        std::vector<int> ids;
        for (const auto& b : ui.boxes())
            for (uint32_t i : {301u, 319u, 320u, 321u, 416u, 418u, 421u})
                if (b.text == SSC_Strings().get_wide(i)) ids.push_back(int(i));
        EXPECT_EQ(ids, t.message ? std::vector<int>{t.message} : std::vector<int>{}) << t.message;
        EXPECT_EQ(drop_in("CaptureDaemon"), t.capture_drop_in) << t.message;
        if (t.message == 320 || t.message == 319) {
            // A missing file shows that systemctl was not called at all, not even for a reload.
            EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "calls"));
        }
        std::filesystem::remove(tmp_.path() / "fail-start");
    }
}
