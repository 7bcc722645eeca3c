#include "platform/thread/tests/tracked.h"
#include "platform/thread/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <vector>

using namespace platform::thread;
using namespace std::chrono_literals;

namespace {

// A generous bound for anything that should arrive: a loaded machine under
// the sanitizers may be slow, but never this slow.
constexpr auto kArrives = 60s;

using thread_testing::Tracked;

ThreadOptions named(std::string name) {
    ThreadOptions o;
    o.name = std::move(name);
    return o;
}

void drain_until_quit(MessageQueue& q) {
    Message m;
    while (q.get(m)) {
    }
}

// What a thread-name table would see: names registered and removed, with the
// kernel thread id and kernel name of the caller at the time.
struct NameTable {
    std::mutex mutex;
    std::vector<std::string> registered, removed;
    std::vector<pid_t> registered_tids;
    std::vector<std::string> kernel_names;

    ThreadNameHooks hooks() {
        return ThreadNameHooks{[this](std::string_view name) {
                                   char kernel[32] = {};
                                   pthread_getname_np(pthread_self(), kernel, sizeof kernel);
                                   std::lock_guard lock(mutex);
                                   registered.emplace_back(name);
                                   registered_tids.push_back(static_cast<pid_t>(gettid()));
                                   kernel_names.emplace_back(kernel);
                               },
                               [this](std::string_view name) {
                                   std::lock_guard lock(mutex);
                                   removed.emplace_back(name);
                               }};
    }
};

}  // namespace

TEST(Thread, StartReturnsOnceTheThreadIsNamedRegisteredAndReady) {
    struct Case {
        std::string name, kernel_name;
    } cases[] = {
        {"Proc", "Proc"},
        {"averyveryverylongname", "averyveryverylo"},
        // 'a' and five 3-byte characters are 16 bytes: cut before the fifth.
        {"a\xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96\xE7\x9B\xA3",
         "a\xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96"},
    };
    for (const Case& c : cases) {
        NameTable table;
        auto t = Thread::start(ThreadOptions{c.name, kPostedMessageLimit, nullptr, table.hooks()},
                               drain_until_quit);
        ASSERT_TRUE(t);
        {
            // No waiting here: start() itself waited for the registration.
            std::lock_guard lock(table.mutex);
            ASSERT_EQ(table.registered.size(), 1u);
            EXPECT_EQ(table.registered[0], c.name);
            EXPECT_EQ(table.kernel_names[0], c.kernel_name);
            EXPECT_EQ(table.registered_tids[0], t->tid());
            EXPECT_NE(t->tid(), static_cast<pid_t>(gettid()));
        }
        EXPECT_TRUE(t->running());
        EXPECT_FALSE(t->is_current());
        EXPECT_EQ(t->name(), c.name);

        ASSERT_EQ(t->post_quit(), PostResult::kPosted);
        t->join();
        EXPECT_FALSE(t->running());
        std::lock_guard lock(table.mutex);
        EXPECT_EQ(table.removed, std::vector<std::string>{c.name});
    }
}

// An owner of a plain std::thread gets it named, running its body, and joinable as before.
TEST(Thread, NamedThreadCarriesItsKernelName) {
    std::string kernel_name;
    std::thread t = named_thread("averyveryverylongname", [&] {
        char kernel[32] = {};
        pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        kernel_name = kernel;
    });
    ASSERT_TRUE(t.joinable());
    t.join();
    EXPECT_EQ(kernel_name, "averyveryverylo");
}

TEST(Thread, PostsFromManyThreadsArriveInEachPostersOrder) {
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    std::vector<int> next(kPosters, 0);
    bool in_order = true;
    std::promise<int> received;
    auto t = Thread::start(named("recv"), [&](MessageQueue& q) {
        int count = 0;
        Message m;
        while (q.get(m)) {
            // wparam: poster, lparam: its sequence number.
            if (m.message != WM_USER + 1 || static_cast<int>(m.lparam) != next[m.wparam]) in_order = false;
            ++next[m.wparam];
            ++count;
        }
        received.set_value(count);
    });
    ASSERT_TRUE(t);

    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                // The receiver may fall behind; a refused post is retried.
                while (t->post(WM_USER + 1, p, i) == PostResult::kFull) std::this_thread::yield();
            }
        });
    }
    for (auto& p : posters) p.join();
    ASSERT_EQ(t->post_quit(), PostResult::kPosted);
    auto done = received.get_future();
    ASSERT_EQ(done.wait_for(kArrives), std::future_status::ready);
    EXPECT_EQ(done.get(), kPosters * kEach);
    t->join();
    EXPECT_TRUE(in_order);
}

TEST(Thread, PostsToAnEndedThreadFailAndNothingQueuedLeaks) {
    std::atomic<int> freed{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto t = Thread::start(named("Drive"), [gate](MessageQueue& q) {
        gate.wait();  // let the test queue work behind the quit first
        drain_until_quit(q);
    });
    ASSERT_TRUE(t);
    ASSERT_EQ(t->post_quit(), PostResult::kPosted);
    ASSERT_EQ(t->post(WM_USER, 0, 0, make_payload(std::make_unique<Tracked>(&freed))), PostResult::kPosted);
    release.set_value();
    t->join();
    EXPECT_EQ(freed, 1);  // queued behind WM_QUIT, freed when the thread ended

    EXPECT_EQ(t->post(WM_USER, 0, 0, make_payload(std::make_unique<Tracked>(&freed))), PostResult::kClosed);
    EXPECT_EQ(freed, 2);
}

TEST(Thread, TimerMessagesArriveOnTheOwningThread) {
    std::promise<std::pair<uint32_t, bool>> first_timer;
    auto t = Thread::start(named("Win"), [&](MessageQueue& q) {
        bool reported = false;
        Message m;
        while (q.get(m)) {
            if (m.message == WM_TIMER && !reported) {
                reported = true;
                first_timer.set_value(
                    {static_cast<uint32_t>(m.wparam), q.kill_timer(static_cast<uint32_t>(m.wparam))});
            }
        }
    });
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->queue().set_timer(41, 20ms));  // armed from another thread
    auto fired = first_timer.get_future();
    ASSERT_EQ(fired.wait_for(kArrives), std::future_status::ready);
    EXPECT_EQ(fired.get(), std::make_pair(41u, true));
}

TEST(Thread, DestroyingAThreadStopsIt) {
    NameTable table;
    auto t =
        Thread::start(ThreadOptions{"Email", kPostedMessageLimit, nullptr, table.hooks()}, drain_until_quit);
    ASSERT_TRUE(t);
    t.reset();  // posts WM_QUIT and joins
    std::lock_guard lock(table.mutex);
    EXPECT_EQ(table.removed, std::vector<std::string>{"Email"});
}
