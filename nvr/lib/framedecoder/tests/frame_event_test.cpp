// FrameEvent: manual reset seen through Wait and through poll() on its descriptor, wake-ups
// across threads, and a waiter's reference keeping it alive past its session.
#include "nvr/lib/framedecoder/frame_event.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <thread>

#include "nvr/lib/framedecoder/playback_engine.h"

namespace framedecoder {
namespace {

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(FrameEvent, ManualResetThroughWaitAndPoll) {
    FrameEventRef e = FrameEventRef::Adopt(FrameEvent::Create());
    ASSERT_TRUE(e);
    ASSERT_GE(e->Fd(), 0);
    EXPECT_FALSE(e->Wait(0));
    EXPECT_FALSE(Readable(e->Fd()));
    e->Set();
    e->Set();  // setting twice is still one set state
    EXPECT_TRUE(e->Wait(0));
    EXPECT_TRUE(e->Wait(0)) << "a wait does not clear it";
    EXPECT_TRUE(Readable(e->Fd()));
    e->Reset();
    EXPECT_FALSE(e->IsSet());
    EXPECT_FALSE(Readable(e->Fd())) << "one reset clears it after two sets";
}

TEST(FrameEvent, SetWakesAWaiterOnAnotherThread) {
    FrameEventRef e = FrameEventRef::Adopt(FrameEvent::Create());
    bool woke = false;
    std::thread waiter([&] { woke = e->Wait(-1); });
    e->Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(FrameEvent, OutlivesItsEngineForAWaiterHoldingAReference) {
    auto engine = std::make_unique<playback::PlaybackEngine>();
    FrameEventRef mine = FrameEventRef::Share(engine->Event());
    ASSERT_EQ(engine->Start(), 1);
    engine.reset();
    // Still valid (the sanitizer would catch a freed event), and set by the stop.
    EXPECT_TRUE(mine->IsSet());
    EXPECT_TRUE(Readable(mine->Fd()));
}

}  // namespace
}  // namespace framedecoder
