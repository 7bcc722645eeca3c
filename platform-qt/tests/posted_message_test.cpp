// Messages posted from worker threads to Qt objects: delivery on the UI
// thread once each in each thread's order, and payloads freed whether the
// target lives, is already gone, or goes before its messages arrive.
#include "platform-qt/posted_message.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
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
