// Messages posted from worker threads to Qt objects: delivery on the UI
// thread once each in each thread's order, and payloads freed whether the
// target lives, is already gone, or goes before its messages arrive. One
// target pumped alone: its messages only, in order, until done, its
// deadline on a fake clock, or its end.
#include "platform-qt/posted_message.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::qt::MessageReceiver;
using platform::qt::post_message;
using platform::thread::make_payload;
using platform::thread::Message;

namespace {

constexpr uint32_t kMessage = 5120;

struct Tracked {
    explicit Tracked(std::atomic<int>* f, int v = 0) : freed(f), value(v) {}
    ~Tracked() { ++*freed; }
    std::atomic<int>* freed;
    int value;
};

// Runs the event loop until `done` holds, checked after every delivery; a
// bound only turns a lost message into a failure instead of a hang.
void RunUntil(const std::function<bool()>& done, MessageReceiver& receiver, uint32_t message,
              const MessageReceiver::Handler& handler) {
    QEventLoop loop;
    receiver.on(message, [&](Message& m) {
        handler(m);
        if (done()) loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60000);
    if (!done()) loop.exec();
}

}  // namespace

TEST(PostedMessages, FromWorkerThreadsArriveOnceEachInEachThreadsOrderOnTheUiThread) {
    constexpr int kThreads = 4, kPerThread = 300;
    MessageReceiver receiver;
    const platform::ui::WindowHandle handle = receiver.handle();
    std::atomic<int> freed{0};
    std::vector<std::vector<int>> seen(kThreads);
    int received = 0;
    bool allOnUiThread = true;
    QThread* const uiThread = QThread::currentThread();

    std::vector<std::thread> workers;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                if (!post_message(handle, kMessage, platform::thread::Param(t), platform::thread::Param(i),
                                  make_payload(std::make_unique<Tracked>(&freed, i))))
                    ++refused;
        });
    }
    RunUntil([&] { return received == kThreads * kPerThread; }, receiver, kMessage, [&](Message& m) {
        allOnUiThread = allOnUiThread && QThread::currentThread() == uiThread;
        auto payload = std::move(m.payload);  // the receiver frees what it takes
        EXPECT_EQ(static_cast<Tracked*>(payload.get())->value, int(m.lparam));
        seen[m.wparam].push_back(int(m.lparam));
        ++received;
    });
    for (std::thread& w : workers) w.join();

    EXPECT_EQ(refused, 0);
    EXPECT_EQ(received, kThreads * kPerThread);
    EXPECT_TRUE(allOnUiThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    EXPECT_EQ(freed, kThreads * kPerThread);
}

TEST(PostedMessages, ToAnObjectThatIsGoneAnswerFalseAndFreeThePayload) {
    std::atomic<int> freed{0};
    platform::ui::WindowHandle handle;
    {
        MessageReceiver receiver;
        handle = receiver.handle();
        EXPECT_EQ(platform::qt::object_for_handle(handle), &receiver);
    }
    EXPECT_EQ(platform::qt::object_for_handle(handle), nullptr);
    bool posted = true;
    std::thread worker([&] { posted = post_message(handle, kMessage, 1, 2, make_payload(std::make_unique<Tracked>(&freed))); });
    worker.join();
    EXPECT_FALSE(posted);
    EXPECT_EQ(freed, 1);
    // A new object never answers to an old handle.
    MessageReceiver other;
    EXPECT_NE(other.handle(), handle);
    EXPECT_FALSE(post_message(nullptr, kMessage, 0, 0));
}

TEST(PostedMessages, QueuedForATargetDestroyedFirstAreFreedUndelivered) {
    std::atomic<int> freed{0};
    int delivered = 0;
    auto receiver = std::make_unique<MessageReceiver>();
    receiver->on(kMessage, [&](Message&) { ++delivered; });
    const platform::ui::WindowHandle handle = receiver->handle();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(post_message(handle, kMessage, 0, 0, make_payload(std::make_unique<Tracked>(&freed))));
    });
    worker.join();
    EXPECT_EQ(freed, 0);
    receiver.reset();
    EXPECT_EQ(freed, 3);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delivered, 0);
}

// Calls queued from worker threads run on the target's thread with what they
// captured (the ThreadSanitizer step runs this program: a handover it could not
// see would be reported there).
TEST(QueuedCalls, FromWorkerThreadsRunOnTheTargetsThreadWithWhatTheyCaptured) {
    constexpr int kThreads = 4, kPerThread = 100;
    QObject target;
    QThread* const uiThread = QThread::currentThread();
    std::vector<std::vector<int>> seen(kThreads);
    bool allOnUiThread = true;
    int ran = 0;
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto value = std::make_shared<std::vector<int>>(3, i);  // written here, read there
                if (!platform::qt::invoke_queued(&target, [&, t, value] {
                        allOnUiThread = allOnUiThread && QThread::currentThread() == uiThread;
                        seen[size_t(t)].push_back((*value)[2]);
                        ++ran;
                    }))
                    ++refused;
            }
        });
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ran == kThreads * kPerThread) loop.quit();
    });
    poll.start(10);
    QTimer guard;  // a bound only: a lost call fails instead of hanging
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60000);
    loop.exec();
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(allOnUiThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[size_t(t)].size(), size_t(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[size_t(t)][size_t(i)], i) << "thread " << t;
    }
}

// ---- pumping one target ----

namespace {

using platform::clock::FakeClock;
using platform::clock::MonoTime;
using platform::qt::pump_target_messages;
using platform::qt::PumpResult;

constexpr uint32_t kDoneMessage = 5121;

}  // namespace

TEST(PumpTargetMessages, ReturnsAtOnceWhenNothingIsAwaited) {
    MessageReceiver target, other;
    std::vector<int> seen;
    target.on(kMessage, [&](Message&) { seen.push_back(1); });
    other.on(kMessage, [&](Message&) { seen.push_back(2); });
    ASSERT_TRUE(post_message(other.handle(), kMessage, 0, 0));
    FakeClock clock;
    const MonoTime never = MonoTime::max();
    EXPECT_EQ(pump_target_messages(
                  &target, [] { return true; }, clock, [&] { return never; }),
              PumpResult::kDone);
    EXPECT_TRUE(seen.empty()) << "the other object's message waits for the event loop";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, (std::vector<int>{2}));
}

// The target's messages arrive in order while the other object's, a timer and a queued call
// stay where they are; they come, in their own order, once the caller's loop runs again.
TEST(PumpTargetMessages, DeliversTheTargetsMessagesAloneUntilDone) {
    MessageReceiver target, other;
    std::vector<std::string> seen;
    bool done = false;
    target.on(kMessage, [&](Message& m) { seen.push_back("target " + std::to_string(m.wparam)); });
    target.on(kDoneMessage, [&](Message&) {
        seen.push_back("target done");
        done = true;
    });
    other.on(kMessage, [&](Message& m) { seen.push_back("other " + std::to_string(m.wparam)); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { seen.push_back("timer"); });
    timer.start(0);
    const platform::ui::WindowHandle to_target = target.handle(), to_other = other.handle();
    // Posted while the pump waits: from a worker, after the pump has begun.
    std::atomic<bool> pumping{false};
    std::thread worker([&] {
        while (!pumping.load()) std::this_thread::yield();
        (void)post_message(to_other, kMessage, 1, 0);
        (void)post_message(to_target, kMessage, 1, 0);
        (void)post_message(to_other, kMessage, 2, 0);
        (void)post_message(to_target, kMessage, 2, 0);
        (void)post_message(to_target, kDoneMessage, 0, 0);
    });
    FakeClock clock;
    const PumpResult result = pump_target_messages(
        &target,
        [&] {
            pumping.store(true);
            return done;
        },
        clock, [] { return MonoTime::max(); });
    worker.join();
    EXPECT_EQ(result, PumpResult::kDone);
    EXPECT_EQ(seen, (std::vector<std::string>{"target 1", "target 2", "target done"}));
    seen.clear();
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    // The timer's place among the posts is the event loop's business.
    EXPECT_EQ(std::erase(seen, "timer"), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"other 1", "other 2"}));
}

// A deadline on a fake clock: the pump ends when the clock reaches the deadline as it stands
// then (a handler may move it on), however long the fake wait, woken by the clock's change (here
// from another thread) rather than by the passing of real time.
TEST(PumpTargetMessages, EndsAtItsDeadlineWhenTheClockGetsThere) {
    MessageReceiver target;
    FakeClock clock;
    const MonoTime start = clock.monotonic_now();
    MonoTime deadline = start + std::chrono::minutes(10);
    const platform::ui::WindowHandle handle = target.handle();
    std::vector<std::chrono::minutes> delivered_at;
    std::thread mover;
    const auto minutes_in = [&] {
        return std::chrono::duration_cast<std::chrono::minutes>(clock.monotonic_now() - start);
    };
    target.on(kMessage, [&](Message& m) {
        delivered_at.push_back(minutes_in());
        switch (m.wparam) {
            case 1:  // not there yet
                clock.advance(std::chrono::minutes(9));
                break;
            case 2:  // the deadline moves on; the clock reaches where it stood
                deadline += std::chrono::minutes(1);
                clock.advance(std::chrono::minutes(1));
                break;
            default:  // the last minute passes on another thread
                mover = std::thread([&] { clock.advance(std::chrono::minutes(1)); });
                return;
        }
        (void)post_message(handle, kMessage, m.wparam + 1, 0);
    });
    ASSERT_TRUE(post_message(handle, kMessage, 1, 0));
    const auto began = std::chrono::steady_clock::now();
    const PumpResult result = pump_target_messages(
        &target, [] { return false; }, clock, [&] { return deadline; });
    const auto took = std::chrono::steady_clock::now() - began;
    if (mover.joinable()) mover.join();
    EXPECT_EQ(result, PumpResult::kDeadline);
    EXPECT_EQ(delivered_at, (std::vector<std::chrono::minutes>{
                                std::chrono::minutes(0), std::chrono::minutes(9), std::chrono::minutes(10)}));
    EXPECT_EQ(clock.monotonic_now() - start, std::chrono::minutes(11));
    EXPECT_LT(took, std::chrono::seconds(30)) << "woken by the clock, not by a real-time wait";
}

TEST(PumpTargetMessages, EndsWhenAHandlerDestroysTheTarget) {
    auto* target = new MessageReceiver;
    target->on(kMessage, [&](Message&) { delete target; });
    ASSERT_TRUE(post_message(target->handle(), kMessage, 0, 0));
    FakeClock clock;
    EXPECT_EQ(pump_target_messages(
                  target, [] { return false; }, clock, [] { return MonoTime::max(); }),
              PumpResult::kTargetGone);
}
