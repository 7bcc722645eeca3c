// The event manager against a scripted access engine that answers event
// requests from a list of event lines: known ranges and their splitting,
// which interests get which events, what is requested and when, the live
// stream and its retries, refusals, and the navigation between events.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/lib/support/parse.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/testing/event_line.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/model/tests/scripted_event_server.h"
#include "platform/clock/clock.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;
using vsptest::FakeAccessEngine;
using vsptest::FakeReply;
using vsptest::FakeRequest;
using vsptest::EventServer;
using vsptest::event_line;

using vsptest::kCamera;
using vsptest::kHost;
using vsptest::kPassword;
using vsptest::kUser;
// The two constants are 691200 seconds apart, exactly eight days, so the ranges the tests place
// just after kT0 lie wholly in the past of the fake clock.
constexpr int64_t kT0 = 1199232000;     // 2008-01-02 00:00:00 UTC
constexpr int64_t kNow = 1199923200;    // 2008-01-10 00:00:00 UTC, the tests' clock
// Evaluates to 9, and the operator code below to 11; these are the numbers expected in
// MDL_EventRecord::code for the texts MOTN1 and OPER1.
constexpr int kMotionOn = 2 * 4 + 1;    // MOTN1
constexpr int kOperatorOn = 2 * 5 + 1;  // OPER1

// What an interest received, kept beyond its deletion.
struct InterestState {
    // Guards the three values below, which the interest changes while a test may be waiting for
    // them. The tests and the interest share the state through a shared_ptr, so it can be read
    // after the interest is gone.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MDL_EventRecord> events;
    int refused = 0;
    bool deleted = false;

    // Returns false if the condition has not come true within the bound. done runs with the mutex
    // already held, so it must read the members directly; calling count() from it would lock the
    // same mutex twice.
    template <typename Done>
    bool wait(Done done, std::chrono::milliseconds bound = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [&] { return done(*this); });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

class TestInterest final : public MDL_ClientInterest {
  public:
    TestInterest(int64_t begin, int64_t end, std::shared_ptr<InterestState> state, bool owned = true)
        : MDL_ClientInterest(begin, end, "test interest"), state_(std::move(state)), owned_(owned) {}
    // Deletion is the sign that the manager has finished with an owned interest, and most tests
    // wait for it. The lock is local to the body, so the mutex is released before the member
    // state_ gives up its share of the state.
    ~TestInterest() override {
        std::lock_guard lock(state_->mutex);
        state_->deleted = true;
        state_->changed.notify_all();
    }
    void OnRefused() override {
        std::lock_guard lock(state_->mutex);
        ++state_->refused;
        state_->changed.notify_all();
    }
    // The records are copied by value, so the test does not depend on how long the manager keeps
    // its own. Successive deliveries are appended in the order of arrival.
    void OnEvents(const MDL_EventList& events) override {
        std::lock_guard lock(state_->mutex);
        for (const MDL_EventRecord* e : events) state_->events.push_back(*e);
        state_->changed.notify_all();
    }
    // Tells the manager whether it may delete the interest. With false the test remains the owner
    // and has to delete it itself.
    bool IsOwnedByManager() const override { return owned_; }

  private:
    std::shared_ptr<InterestState> state_;
    bool owned_;
};

class EventManager : public ::testing::Test {
  protected:
    // The fake engine must be listening before the manager connects to its port. Both clients are
    // registered here because an interest from an unregistered one is refused.
    void SetUp() override {
        ASSERT_TRUE(fake_.ok());
        ASSERT_TRUE(mgr_.mem_Connect(kCamera, kHost, fake_.port_text(), kUser, kPassword));
        mgr_.mem_RegisterClient(&client_a_, nullptr);
        mgr_.mem_RegisterClient(&client_b_, nullptr);
    }
    // Disconnects while the fake engine, the scripted server and the clock, which are all members,
    // still exist.
    void TearDown() override { mgr_.mem_Disconnect(); }

    // Adds an interest; its state.
    std::shared_ptr<InterestState> add(void* client, int64_t begin, int64_t end, bool owned = true) {
        // The state is returned rather than the interest, because an owned interest may already
        // have been deleted when mem_AddInterest returns, as happens when it is refused or when
        // its range is fully known.
        auto state = std::make_shared<InterestState>();
        mgr_.mem_AddInterest(client, new TestInterest(begin, end, state, owned));
        return state;
    }
    static bool deleted(InterestState& s) { return s.deleted; }

    // The order of the members matters: server_ is built on fake_ and mgr_ on clock_, and
    // destruction in reverse order takes the manager down before the things it uses.
    FakeAccessEngine fake_;
    EventServer server_{fake_};
    platform::clock::FakeClock clock_{platform::clock::WallTime{std::chrono::seconds{kNow}}};
    MDL_EventMgr mgr_{nullptr, clock_};
    // The addresses of these two integers serve as the clients' identities; their values are not
    // used.
    int client_a_ = 0, client_b_ = 0;
};

TEST_F(EventManager, LongAnswerBecomesKnownInRangesOfAboutAHundred) {
    for (int i = 0; i < 250; ++i) server_.add(kT0 + i, "MOTN1", 3, "Camera 1: motion " + std::to_string(i));
    auto s = add(&client_a_, kT0, kT0 + 1000);
    ASSERT_TRUE(s->wait(deleted)) << "not retired";
    ASSERT_EQ(s->events.size(), 250u);
    for (int i = 0; i < 250; ++i) {
        EXPECT_EQ(s->events[i].time, kT0 + i);
        EXPECT_EQ(s->events[i].code, kMotionOn);
        EXPECT_EQ(s->events[i].description,
                  platform::text::utf8_to_utf16("Camera 1: motion " + std::to_string(i)));
    }
    using R = MDL_EventMgr::RangeInfo;
    // With one event a second, the first two ranges close after 101 events each, at 101 and 202
    // seconds. The last holds the remaining 250 - 202 = 48 and reaches to the requested end at
    // 1000, although the last event is at 249. Ends are exclusive, so each range begins where the
    // one before it stops.
    EXPECT_EQ(mgr_.mem_KnownRanges(), (std::vector<R>{{kT0, kT0 + 101, 101, true, false},
                                                      {kT0 + 101, kT0 + 202, 101, true, false},
                                                      {kT0 + 202, kT0 + 1000, 48, true, false}}));
    const std::vector<FakeRequest> asked = server_.recorded_requests();
    ASSERT_EQ(asked.size(), 1u);
    // A single request covered the whole interest, so the splitting happens while the answer is
    // read. 1000 seconds are 16 minutes 40 seconds, hence 001640.
    EXPECT_EQ(asked[0].param("time_range"), "20080102_000000_20080102_001640");
    EXPECT_TRUE(server_.live_requests().empty());
}

TEST_F(EventManager, SwappedAndFutureEndsAreMadeGood) {
    server_.add(kT0 + 10, "MOTN1", 3, "Camera 1: motion");
    // Begin and end are given in the wrong order. The event at 10 seconds is still found, and the
    // request below runs from 0 to 500 seconds, which is 000820.
    auto swapped = add(&client_a_, kT0 + 500, kT0);
    ASSERT_TRUE(swapped->wait(deleted));
    EXPECT_EQ(swapped->events.size(), 1u);
    // Starts at 600, past the 500 seconds already known, so a second request is needed; its end
    // lies an hour after the fake clock's now.
    auto future = add(&client_b_, kT0 + 600, kNow + 3600);
    ASSERT_TRUE(future->wait(deleted));
    const std::vector<FakeRequest> asked = server_.recorded_requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].param("time_range"), "20080102_000000_20080102_000820");
    EXPECT_EQ(asked[1].param("time_range"), "20080102_001000_20080110_000000");  // cut at now
}

TEST_F(EventManager, KnownEventsAreHandedOverWithoutAskingAgain) {
    for (int i = 0; i < 300; ++i) server_.add(kT0 + i, "MOTN1", 3, "Camera 1: motion");
    auto first = add(&client_a_, kT0, kT0 + 300);
    ASSERT_TRUE(first->wait(deleted));
    ASSERT_EQ(first->events.size(), 300u);
    // The same client again over part of it: nothing handed (it had them),
    // nothing asked, retired at once.
    auto again = add(&client_a_, kT0 + 50, kT0 + 100);
    // Checked without waiting, which holds the manager to retiring the interest inside
    // mem_AddInterest.
    EXPECT_TRUE(again->deleted);
    EXPECT_TRUE(again->events.empty());
    // Another client over the same part: the known events, retired at once.
    auto other = add(&client_b_, kT0 + 50, kT0 + 100);
    EXPECT_TRUE(other->deleted);
    // The end is exclusive here as well: 50 up to but not including 100 gives 50 events, the last
    // at 99.
    ASSERT_EQ(other->events.size(), 50u);
    EXPECT_EQ(other->events.front().time, kT0 + 50);
    EXPECT_EQ(other->events.back().time, kT0 + 99);
    EXPECT_EQ(server_.recorded_requests().size(), 1u);
}

TEST_F(EventManager, AnsweredRequestAsksForTheNextUnknownRangeAtOnce) {
    // Answers are held back so that the first request is certain to be still running when the
    // second interest arrives.
    server_.hold(true);
    auto a = add(&client_a_, kT0, kT0 + 100);
    ASSERT_TRUE(fake_.wait_count("event", 1));
    auto b = add(&client_b_, kT0 + 200, kT0 + 300);  // the recorded request is busy: it waits
    // The one range belongs to the running request; nothing has been started for b yet.
    EXPECT_EQ(mgr_.mem_KnownRanges().size(), 1u);
    ASSERT_TRUE(server_.answer_held());  // an empty list
    ASSERT_TRUE(a->wait(deleted));
    ASSERT_TRUE(fake_.wait_count("event", 2));
    // The interest b begins 200 seconds after kT0, which is 000320, and ends at 300, which is
    // 000500. Nobody asked for the 100 seconds before it, so they are left out.
    EXPECT_EQ(server_.recorded_requests()[1].param("time_range"), "20080102_000320_20080102_000500");
    EXPECT_FALSE(b->deleted);
    ASSERT_TRUE(server_.answer_held());
    ASSERT_TRUE(b->wait(deleted));
    using R = MDL_EventMgr::RangeInfo;
    // An empty answer still makes its range known, with a count of 0, and the gap from 100 to 200
    // stays unknown between the two.
    EXPECT_EQ(mgr_.mem_KnownRanges(),
              (std::vector<R>{{kT0, kT0 + 100, 0, true, false}, {kT0 + 200, kT0 + 300, 0, true, false}}));
}

// An open-ended interest gets the live stream's events. The stream's ends
// are re-requested nine times at once; then new interests are refused until
// the timer asks once more.
TEST_F(EventManager, LiveStreamRetriesThenWaitsForTheTimer) {
    auto live = add(&client_a_, kNow, VSP_EVENT_OPEN_END);
    ASSERT_TRUE(fake_.wait_count("event", 1));
    EXPECT_EQ(server_.live_requests().size(), 1u);
    // The live request gives a begin and no end, unlike the recorded ones with their two times.
    EXPECT_EQ(server_.live_requests()[0].param("time_range"), "20080110_000000");
    EXPECT_TRUE(server_.recorded_requests().empty());
    server_.push_live(event_line(kNow + 5, 250, "OPER1", 5, "Gate"));
    ASSERT_TRUE(live->wait([](InterestState& s) { return s.events.size() == 1; }));
    EXPECT_EQ(live->events[0].code, kOperatorOn);
    EXPECT_EQ(live->events[0].milliseconds, 250);

    // Has to be set before the running stream is ended, so that the streams requested in its place
    // end at once too. The first request and nine repeats make the ten waited for below.
    server_.end_live_at_once(true);
    server_.end_live();
    ASSERT_TRUE(fake_.wait_count("event", 10));
    // The tenth end leaves the live object waiting: ten answered live ranges,
    // none running, and a new interest is refused.
    const auto ended_live_ranges = [&] {
        size_t n = 0;
        for (const MDL_EventMgr::RangeInfo& r : mgr_.mem_KnownRanges()) {
            if (!r.complete) return size_t(0);  // one still running
            n += r.begin == kNow;
        }
        return n;
    };
    // Ten requests received by the server do not mean that the manager has dealt with the tenth
    // end, so its ranges are polled as well.
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         ended_live_ranges() < 10 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ended_live_ranges(), 10u);
    // This interest lies entirely in the past and is refused all the same: the waiting live stream
    // blocks recorded ranges too.
    auto refused = add(&client_b_, kT0, kT0 + 10);
    EXPECT_EQ(refused->refused, 1);
    EXPECT_TRUE(refused->deleted);
    EXPECT_EQ(server_.live_requests().size(), 10u);
    // Switched off before the timer runs, otherwise the eleventh stream would end at once and
    // could not carry the next event.
    server_.end_live_at_once(false);
    mgr_.mem_OnTimer();
    ASSERT_TRUE(fake_.wait_count("event", 11));
    server_.push_live(event_line(kNow + 9, 0, "MOTN1", 3, "Camera 1: motion"));
    // The count goes from 1 to 2, so the interest has survived all the retries and the first event
    // was not delivered a second time.
    ASSERT_TRUE(live->wait([](InterestState& s) { return s.events.size() == 2; }));
    EXPECT_FALSE(live->deleted);  // open-ended: kept
}

TEST_F(EventManager, RefusedInterestsAreToldAndDeletedWhenOwned) {
    // Its address was not registered as a client, and that alone makes the manager refuse.
    int stranger = 0;
    auto owned = add(&stranger, kT0, kT0 + 10, true);
    EXPECT_EQ(owned->refused, 1);
    EXPECT_TRUE(owned->deleted);
    auto kept_state = std::make_shared<InterestState>();
    auto* kept = new TestInterest(kT0, kT0 + 10, kept_state, false);
    mgr_.mem_AddInterest(&stranger, kept);
    EXPECT_EQ(kept_state->refused, 1);
    EXPECT_FALSE(kept_state->deleted);
    // The manager told this interest of the refusal but left it alone, so the test must free it.
    delete kept;

    // Lost once: refused, also when the server is back, until connected anew.
    EXPECT_TRUE(mgr_.mem_IsConnected());
    // The fake engine keeps running, so the refusal below comes from the mark and not from a
    // failed request.
    mgr_.mem_MarkLost();
    EXPECT_FALSE(mgr_.mem_IsConnected());
    auto lost = add(&client_a_, kT0, kT0 + 10);
    EXPECT_EQ(lost->refused, 1);
    EXPECT_TRUE(lost->deleted);
    EXPECT_TRUE(server_.recorded_requests().empty());
    mgr_.mem_Disconnect();
    ASSERT_TRUE(mgr_.mem_Connect(kCamera, kHost, fake_.port_text(), kUser, kPassword));
    EXPECT_TRUE(mgr_.mem_IsConnected());
    // client_a_ is not registered again after the new connection, so a registration outlasts
    // mem_Disconnect.
    auto back = add(&client_a_, kT0, kT0 + 10);
    ASSERT_TRUE(back->wait(deleted));
    EXPECT_EQ(back->refused, 0);
    // The single request belongs to the last interest; the refused ones did not reach the server.
    EXPECT_EQ(server_.recorded_requests().size(), 1u);
}

TEST_F(EventManager, NavigationSkipsFileAndReconnectEventsAndOddPriorities) {
    server_.add(kT0 + 10, "MOTN1", 3, "Camera 1: motion", false);
    server_.add(kT0 + 20, "FILE0", 3, "file");
    server_.add(kT0 + 30, "RCNT1", 3, "reconnect", false);
    server_.add(kT0 + 40, "SENS1", 0, "priority 0");
    server_.add(kT0 + 50, "SENS1", 6, "priority 6");
    server_.add(kT0 + 60, "OPER1", 5, "Camera 1: Gate", false);
    server_.add(kT0 + 70, "MOTN0", 1, "Camera 1: motion");
    auto s = add(&client_a_, kT0, kT0 + 100);
    ASSERT_TRUE(s->wait(deleted));
    // All seven events are delivered, including those that navigation passes over; the skipping
    // applies to the two find functions and not to the interests.
    ASSERT_EQ(s->events.size(), 7u);
    EXPECT_EQ(s->events[0].description, u"motion");  // the layout without the zone
    EXPECT_EQ(s->events[5].description, u"Gate");
    // Both helpers give the event's distance from kT0 in seconds, with -1 for no event. No event
    // lies before kT0, so -1 cannot be mistaken for one.
    const auto next = [&](int64_t t) {
        auto e = mgr_.mem_FindNextEvent(t);
        return e ? e->time - kT0 : -1;
    };
    const auto prev = [&](int64_t t) {
        auto e = mgr_.mem_FindPrevEvent(t);
        return e ? e->time - kT0 : -1;
    };
    // A time before all known ranges still leads to the first event that qualifies.
    EXPECT_EQ(next(kT0 - 50), 10);
    EXPECT_EQ(next(kT0 + 9), 10);
    EXPECT_EQ(next(kT0 + 10), 60);  // strictly after, past FILE, RCNT and priorities 0 and 6
    EXPECT_EQ(next(kT0 + 60), 70);
    EXPECT_EQ(next(kT0 + 70), -1);
    EXPECT_EQ(prev(kT0 + 61), 60);
    // Strictly before as well: the event at 60 itself does not count, and those at 50, 40, 30 and
    // 20 are skipped for their priority or kind, which leaves 10.
    EXPECT_EQ(prev(kT0 + 60), 10);
    EXPECT_EQ(prev(kT0 + 10), -1);
    EXPECT_EQ(prev(kT0 + 5000), 70);  // after every range: from the last one
}

}  // namespace
