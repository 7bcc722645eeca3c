// Service control over the fake backend: the display rules, which services
// start and stop from which states, and the restart after a save.
#include "nvr/depotsetup/core/ssc_services.h"

#include <gtest/gtest.h>

using platform::service::FakeServiceBackend;

namespace {

// Drives one SSC_ServiceControl over a fake backend that the control owns, while a raw pointer
// lets a test change states and read the recorded calls. The pointer is valid only as long as the
// control lives. Members initialise in declaration order, so fake must stay declared before
// control: it has to be taken from the unique_ptr before that is moved away.
struct Rig {
    FakeServiceBackend* fake;
    SSC_ServiceControl control;
    Rig() : Rig(std::make_unique<FakeServiceBackend>()) {}
    explicit Rig(std::unique_ptr<FakeServiceBackend> f) : fake(f.get()), control(std::move(f)) {}
    // Changes only the state field, so a user name put in the same entry stays.
    void set(int r, int a, int h) {
        fake->states["CaptureDaemon"].state = r;
        fake->states["RetrievalDaemon"].state = a;
        fake->states["NVR_Apache"].state = h;
    }
};

}  // namespace

TEST(ServiceRules, DisplayFollowsTheFirstRuleThatApplies) {
    struct Case {
        int r, a, h;
        int text;
        bool start, stop;
        SSC_Logon logon;
    };
    // Rows follow the order of precedence. A -1 anywhere gives 125, even with both engines at 4.
    // Next, both engines at 1 give 123 whatever Apache's state is. After that a single 1 gives
    // 124. States 2 and 3 do not count as stopped, so {2, 3, 4} still shows 122.
    const Case cases[] = {
        {4, 4, -1, 125, false, false, SSC_Logon::Disable},
        {-1, 1, 1, 125, false, false, SSC_Logon::Disable},
        {1, 1, 4, 123, true, false, SSC_Logon::Leave},
        {1, 1, 1, 123, true, false, SSC_Logon::Leave},
        {4, 4, 1, 124, true, true, SSC_Logon::Disable},
        {1, 4, 4, 124, true, true, SSC_Logon::Disable},
        {4, 4, 4, 122, false, true, SSC_Logon::Disable},
        {2, 3, 4, 122, false, true, SSC_Logon::Disable},
    };
    for (const Case& c : cases) {
        // A new Rig for each row, since text_changed compares with the text shown before: the
        // first two rows both show 125, and a shared control would report no change for the
        // second.
        Rig rig;
        rig.set(c.r, c.a, c.h);
        rig.control.QueryServiceStates();
        const SSC_ServiceDisplay d = rig.control.UpdateServiceStatus();
        EXPECT_EQ(d.text_id, c.text) << c.r << c.a << c.h;
        EXPECT_EQ(d.start_enabled, c.start) << c.r << c.a << c.h;
        EXPECT_EQ(d.stop_enabled, c.stop) << c.r << c.a << c.h;
        EXPECT_EQ(d.logon, c.logon) << c.r << c.a << c.h;
        EXPECT_TRUE(d.text_changed);
        EXPECT_FALSE(rig.control.UpdateServiceStatus().text_changed);  // set once per change
    }
}

// Text 125 carries the reason the backend gives, or else the failed query's;
// a new reason is a change of the text. Other texts carry none.
TEST(ServiceRules, NotInstalledSaysWhy) {
    Rig rig;
    rig.set(-1, -1, -1);
    rig.fake->problem_text = "no storage server was started under /srv/daz";
    rig.control.QueryServiceStates();
    SSC_ServiceDisplay d = rig.control.UpdateServiceStatus();
    EXPECT_EQ(d.text_id, 125);
    EXPECT_EQ(d.reason, "no storage server was started under /srv/daz");
    // The services stay at -1, so only the reason differs from the last update, and that alone
    // must set text_changed.
    rig.fake->problem_text.clear();
    rig.fake->query_error = std::make_error_code(std::errc::timed_out);
    rig.control.QueryServiceStates();
    d = rig.control.UpdateServiceStatus();
    EXPECT_TRUE(d.text_changed);
    EXPECT_NE(d.reason.find(std::make_error_code(std::errc::timed_out).message()), std::string::npos) << d.reason;
    rig.fake->query_error.clear();
    // Set on purpose while all services run, to show that text 122 drops a reason the backend
    // still offers.
    rig.fake->problem_text = "left over";
    rig.set(4, 4, 4);
    rig.control.QueryServiceStates();
    d = rig.control.UpdateServiceStatus();
    EXPECT_EQ(d.text_id, 122);
    EXPECT_EQ(d.reason, "");
}

TEST(ServiceRules, StartAndStopTouchOnlyWhatTheyMay) {
    struct Case {
        int r, a, h;
        std::vector<std::string> start, stop;
    };
    // Starts go Apache, CaptureDaemon, RetrievalDaemon; stops go the other way round and leave
    // Apache out. A service at -1 is skipped without holding back the others.
    const Case cases[] = {
        {4, 4, 1, {"start NVR_Apache"}, {"stop RetrievalDaemon", "stop CaptureDaemon"}},
        {1, 1, 1, {"start NVR_Apache", "start CaptureDaemon", "start RetrievalDaemon"}, {}},
        {3, 2, 4, {}, {"stop RetrievalDaemon"}},  // stopping: no second stop; starting: stopped
        {-1, 1, 4, {"start RetrievalDaemon"}, {}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.set(c.r, c.a, c.h);
        // No query comes first, so StartServices has to read the states itself. The fake records a
        // start without changing the state, which is why the {1, 1, 1} row then has nothing to
        // stop.
        rig.control.StartServices();
        EXPECT_EQ(rig.fake->calls, c.start);
        rig.fake->calls.clear();
        rig.control.StopServices();
        EXPECT_EQ(rig.fake->calls, c.stop);
    }
}

TEST(ServiceRules, AFailedQueryAtTheClickActsOnTheStatesShown) {
    Rig rig;
    rig.set(1, 1, 4);
    rig.control.QueryServiceStates();
    rig.fake->query_error = std::make_error_code(std::errc::timed_out);
    rig.control.StartServices();
    EXPECT_EQ(rig.fake->calls, (std::vector<std::string>{"start CaptureDaemon", "start RetrievalDaemon"}));
    rig.fake->calls.clear();
    // The error must be lifted for this query, or the control would keep the engines at 1 and the
    // stop below would have nothing to do.
    rig.fake->query_error.clear();
    rig.set(4, 4, 4);
    rig.control.QueryServiceStates();
    rig.fake->query_error = std::make_error_code(std::errc::timed_out);
    rig.control.StopServices();
    EXPECT_EQ(rig.fake->calls, (std::vector<std::string>{"stop RetrievalDaemon", "stop CaptureDaemon"}));
}

TEST(ServiceRules, RestartStopsThenStartsOnceBothEnginesStopped) {
    Rig rig;
    rig.set(4, 4, 4);
    rig.control.RestartServices();
    EXPECT_EQ(rig.fake->calls, (std::vector<std::string>{"stop RetrievalDaemon", "stop CaptureDaemon"}));
    rig.fake->calls.clear();
    // One engine at 1 is not enough: at {3, 1} the restart still waits, and only {1, 1} completes
    // it. Apache stays at 4, so the starts leave it out.
    const std::pair<int, int> ticks[] = {{3, 3}, {3, 1}, {1, 1}};
    const int texts[] = {122, 124, 123};
    for (int i = 0; i < 3; ++i) {
        rig.set(ticks[i].first, ticks[i].second, 4);
        rig.control.QueryServiceStates();
        const SSC_ServiceDisplay d = rig.control.UpdateServiceStatus();
        EXPECT_EQ(d.text_id, texts[i]);
        EXPECT_EQ(d.restart_done, i == 2);
    }
    EXPECT_EQ(rig.fake->calls, (std::vector<std::string>{"start CaptureDaemon", "start RetrievalDaemon"}));
    EXPECT_FALSE(rig.control.restarting());
}

TEST(ServiceRules, LocalSystemWhenAnEngineRunsAsRootOrIsMissing) {
    Rig rig;
    rig.set(4, 4, 4);
    rig.fake->states["CaptureDaemon"].user = "nvr";
    rig.fake->states["RetrievalDaemon"].user = "nvr";
    EXPECT_FALSE(rig.control.SSC_ServicesRunAsLocalSystem());
    // An empty user name counts as root.
    rig.fake->states["RetrievalDaemon"].user = "";
    EXPECT_TRUE(rig.control.SSC_ServicesRunAsLocalSystem());
    rig.fake->states.erase("RetrievalDaemon");
    EXPECT_TRUE(rig.control.SSC_ServicesRunAsLocalSystem());
}
