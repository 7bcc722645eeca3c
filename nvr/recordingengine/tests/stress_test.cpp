// Frames from several threads into several cameras while cameras are deleted
// and added again: camera, frame and event lifetimes hold under the sanitizer
// builds (AddressSanitizer and ThreadSanitizer report any use after free or race).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "recording_fixture.h"
#include "schedule_docs.h"

using namespace rectest;

namespace {

class StressTest : public RecordingTest {};

// A held camera of the registry, or none.
CameraEntry* pick(uint32_t r) {
    std::lock_guard l(re_RegistryLock());
    const uint32_t n = re_CameraCount();
    if (n == 0) return nullptr;
    CameraEntry* c = re_GetCamera(r % n);
    re_CameraHold(c);
    return c;
}

TEST_F(StressTest, FramesFromSeveralThreadsWhileCamerasComeAndGo) {
    log_set_level(1);  // the engine's level: no trace lines from every purge
    CamsvrEntry* servers[3];
    for (int i = 0; i < 3; ++i) {
        servers[i] = add_server("127.0.0." + std::to_string(i + 1), 80, i == 0 ? 4 : 1);
        ASSERT_NE(servers[i], nullptr);
    }
    CameraDoc doc;
    NvrSchedule* s = CameraDoc::sched(doc.day(u"Monday"), 0, 0, 5.0);
    s->sensor_count = 1;
    s->sensors[0].id = 0;
    CameraDoc::event(s->sensors[0].event, 10.0, 1, 1);
    auto add = [&](int server, int slot) {
        CameraEntry* c = add_camera(servers[server], slot);
        if (c != nullptr)
            for (const NvrDay* d = doc.cam->days; d; d = d->next) re_ApplyCameraDay(c, *d);
        return c;
    };
    ASSERT_NE(add(0, 0), nullptr);
    ASSERT_NE(add(1, 0), nullptr);
    ASSERT_NE(add(2, 0), nullptr);
    // The three record from the first frame on: their schedule is in force before any frame.
    ASSERT_EQ(re_PostReevaluate(nullptr), 0);
    ASSERT_TRUE(wait_idle());

    std::atomic<bool> stop{false};
    std::atomic<int64_t> stamp{kMonday10};
    std::atomic<int> posted{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            std::mt19937 rng(t);
            const std::vector<uint8_t> jpeg(2000 + t * 100, uint8_t(t));
            // At least 300 rounds each, however the threads are scheduled: on a
            // loaded machine the churn can end before a producer has run at all.
            for (int i = 0; i < 1500 && !(stop && i >= 300); ++i) {
                CameraEntry* c = pick(rng());
                if (c == nullptr) continue;
                if (!re_CameraDeleting(c)) {
                    const int64_t ms = stamp.fetch_add(40);
                    if (inject(c, c->image.get(), jpeg, ms, (i % 3) ? 25000 : 0) == 0) posted.fetch_add(1);
                    if (c->audio && i % 5 == 0) (void)inject(c, c->audio.get(), {1, 2, 3}, ms);
                    if (i % 97 == 0) {
                        const ReTime when = re_TimeFromMs(ms);
                        re_CameraEvent(c, &when, NVR_EVENT_SENS, (i / 97) % 2, 0);
                    }
                }
                re_CameraRelease(c);
            }
        });
    }
    std::atomic<int> deleted{0}, added{0};
    std::thread churn([&] {
        std::mt19937 rng(99);
        for (int i = 0; i < 60; ++i) {
            if (CameraEntry* c = pick(rng())) {
                deleted.fetch_add(1);
                re_DeleteCamera(c);  // the drive destroys it; our reference keeps it readable
                (void)re_CameraName(c);
                re_CameraRelease(c);
            }
            const int server = static_cast<int>(rng() % 3);
            for (int slot = 0; slot < 4; ++slot)
                if (add(server, slot) != nullptr) {
                    added.fetch_add(1);
                    break;
                }
            (void)re_PostReevaluate(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    churn.join();
    stop = true;
    for (auto& p : producers) p.join();
    ASSERT_TRUE(wait_idle());
    EXPECT_GT(posted.load(), 0);
    // Every camera left, the ones added in the churn too, records the next frame it is given
    // (which of the frames above were written depends on when each camera went).
    std::set<uint64_t> left;
    for (uint32_t i = 0; i < re_CameraCount(); ++i) {
        CameraEntry* c = pick(i);
        ASSERT_NE(c, nullptr);
        left.insert(c->id);
        EXPECT_EQ(inject(c, c->image.get(), std::vector<uint8_t>(1000, 7), stamp.fetch_add(40)), 0);
        re_CameraRelease(c);
    }
    ASSERT_TRUE(wait_idle());
    const auto seen = Drive::get().take();
    size_t written = 0, detached = 0;
    std::set<uint64_t> last_written;
    for (const auto& x : seen) {
        written += x.message == RE_FILE_WRITE_FRAME;
        detached += x.message == RE_FILE_DETACH_CAMERA;
        if (x.message == RE_FILE_WRITE_FRAME && x.first_byte == 7) last_written.insert(x.camera);
    }
    EXPECT_GT(written, left.size());
    EXPECT_EQ(last_written, left);
    EXPECT_EQ(detached, static_cast<size_t>(deleted.load()));
    EXPECT_GT(deleted.load(), 10);  // slots come free only once the drive has destroyed the camera
    EXPECT_EQ(re_CameraCount(), static_cast<uint32_t>(3 + added.load() - deleted.load()));
    EXPECT_LE(re_CameraCount(), 4u);
}

}  // namespace
