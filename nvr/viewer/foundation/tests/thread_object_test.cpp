// Worker thread base: start once, kill request, death notice, waits for the
// kill request together with another event, the exception guard.
#include "nvr/viewer/foundation/nvr_thread_object.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

#include "nvr/viewer/foundation/tests/log_capture.h"

using platform::thread::Event;

namespace {

constexpr int kArrivesMs = 60000;  // ms: what must happen happens well before this on a loaded machine

// Waits for work or the kill request and counts the work it was given.
class Worker : public nvr_CThreadObject {
  public:
    Event work{Event::Reset::kAuto};
    Event worked{Event::Reset::kAuto};
    Event started{Event::Reset::kManual};
    std::atomic<int> first_wait{-1};
    std::atomic<int> last_wait{-1};
    std::atomic<int> works{0};

  protected:
    void MainLoop() override {
        first_wait = WaitForKillOr(&work, 20);  // nothing set yet: a time-out
        started.set();
        int r;
        while ((r = WaitForKillOr(&work, NVR_INFINITE)) == NVR_THREAD_OTHER_EVENT) {
            ++works;
            worked.set();
        }
        last_wait = r;
    }
};

}  // namespace

TEST(ThreadObject, NeverStartedAnswersAtOnce) {
    Worker w;
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.CheckKill(), NVR_THREAD_NOT_RUNNING_CHECK);
    EXPECT_EQ(w.WaitForKillOr(&w.work, NVR_INFINITE), NVR_THREAD_NOT_RUNNING);
    EXPECT_FALSE(w.WaitForKill(NVR_INFINITE));
    EXPECT_FALSE(w.SendKill());
    EXPECT_TRUE(w.WaitForDeath(NVR_INFINITE));
    EXPECT_TRUE(w.SendKillAndWait(NVR_INFINITE));
    EXPECT_FALSE(w.KillEvent().is_set());  // nothing was set
}

TEST(ThreadObject, RunsOnceSeesWorkAndEndsOnTheKillRequest) {
    Worker w;
    ASSERT_TRUE(w.StartThread("worker"));
    EXPECT_FALSE(w.StartThread("worker"));  // running: refused
    ASSERT_TRUE(w.started.wait(std::chrono::milliseconds(kArrivesMs)));
    EXPECT_EQ(w.first_wait, NVR_THREAD_TIMEOUT);
    EXPECT_TRUE(w.IsRunning());
    EXPECT_EQ(w.CheckKill(), NVR_THREAD_RUNNING);

    for (int i = 1; i <= 3; ++i) {
        w.work.set();
        ASSERT_TRUE(w.worked.wait(std::chrono::milliseconds(kArrivesMs)));
        EXPECT_EQ(w.works, i);
    }

    EXPECT_TRUE(w.SendKill());
    EXPECT_EQ(w.CheckKill(), NVR_THREAD_KILLED);
    ASSERT_TRUE(w.WaitForDeath(kArrivesMs));
    EXPECT_EQ(w.last_wait, NVR_THREAD_KILLED);
    EXPECT_TRUE(w.DeadEvent().is_set());
    // Ended, but never started again.
    EXPECT_TRUE(w.IsRunning());
    EXPECT_FALSE(w.StartThread("worker"));
    EXPECT_TRUE(w.SendKillAndWait(0));
}

TEST(ThreadObject, RestartRunsTheLoopAgainOnlyAfterTheRunDied) {
    struct Lingering : nvr_CThreadObject {
        Event release{Event::Reset::kAuto};
        std::atomic<int> runs{0};
        void MainLoop() override {
            ++runs;
            (void)WaitForKillOr(&release, NVR_INFINITE);
        }
    } w;
    ASSERT_TRUE(w.RestartThread("worker"));   // never ran: a plain start
    EXPECT_FALSE(w.RestartThread("worker"));  // alive: refused
    w.release.set();
    ASSERT_TRUE(w.WaitForDeath(kArrivesMs));
    ASSERT_TRUE(w.SendKill());  // a stale request must not reach the next run
    ASSERT_TRUE(w.RestartThread("worker"));
    EXPECT_FALSE(w.KillEvent().is_set());
    EXPECT_FALSE(w.WaitForDeath(20));  // the second run waits for its own release
    EXPECT_TRUE(w.SendKillAndWait(kArrivesMs));
    EXPECT_EQ(w.runs, 2);
}

TEST(ThreadObject, KillAndWaitAnswersFalseWhileTheThreadLingers) {
    struct Lingering : nvr_CThreadObject {
        Event release{Event::Reset::kManual};
        std::atomic<int> nice{-100};
        void MainLoop() override {
            nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            release.wait();
        }
    } w;
    const int process_nice = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_TRUE(w.StartThread("worker", NVR_THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_FALSE(w.SendKillAndWait(20));
    EXPECT_TRUE(w.KillEvent().is_set());  // the request stays
    EXPECT_FALSE(w.WaitForDeath(0));
    w.release.set();
    EXPECT_TRUE(w.WaitForDeath(NVR_INFINITE));
    EXPECT_EQ(w.nice, std::min(process_nice + 2, 19));  // below normal: one step down
}

TEST(ThreadObject, TheDestructorWaitsForTheThreadsEnd) {
    // The loop's tail uses only what outlives the object: the derived part
    // is gone by the time the base destructor waits.
    struct Shared {
        Event in_tail{Event::Reset::kManual};
        Event release{Event::Reset::kManual};
        std::atomic<bool> finished{false};
    } shared;
    struct Tail : nvr_CThreadObject {
        Shared* shared;
        explicit Tail(Shared* s) : shared(s) {}
        void MainLoop() override {
            Shared* s = shared;
            (void)WaitForKill(NVR_INFINITE);
            s->in_tail.set();
            s->release.wait();
            s->finished = true;
        }
    };
    auto* w = new Tail(&shared);
    ASSERT_TRUE(w->StartThread("worker"));
    ASSERT_TRUE(w->SendKill());
    ASSERT_TRUE(shared.in_tail.wait(std::chrono::milliseconds(kArrivesMs)));
    std::atomic<bool> finished_when_deleted{false};
    std::thread deleter([&] {
        delete w;
        finished_when_deleted = shared.finished.load();
    });
    shared.release.set();
    deleter.join();
    EXPECT_TRUE(finished_when_deleted);
}

TEST(ThreadObject, AnExceptionEscapingTheLoopIsLoggedAndTheThreadEnds) {
    LogCapture log(LOG_LEVEL_WARN);
    struct Thrower : nvr_CThreadObject {
        void MainLoop() override {
            errno = EACCES;
            throw std::runtime_error("worker failed");
        }
    };
    struct IntThrower : nvr_CThreadObject {
        void MainLoop() override {
            errno = ENOENT;
            throw 42;
        }
    };
    {
        Thrower a;
        IntThrower b;
        ASSERT_TRUE(a.StartThread("worker"));
        ASSERT_TRUE(b.StartThread("worker"));
        EXPECT_TRUE(a.WaitForDeath(kArrivesMs));
        EXPECT_TRUE(b.WaitForDeath(kArrivesMs));
    }
    const std::string text = log.text();
    for (int e : {EACCES, ENOENT}) {
        const std::string line = "nvr_CThreadObject::doThreadMain() has caught an unhandled exception! Error " +
                                 std::to_string(e) + "\n";
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    // Level 4 lines stay out at level 2.
    EXPECT_EQ(text.find("nvr_CThreadObject::nvr_CThreadObject()"), std::string::npos);
}
