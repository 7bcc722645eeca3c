// Registry: table limits, camera ids from the server address and NEXTID, the
// deleted-camera memory, a shut server living on with its referenced camera,
// the poll timer skipping a busy server.
#include <gtest/gtest.h>

#include <thread>

#include "recording_fixture.h"

using namespace rectest;

namespace {

class RegistryTest : public RecordingTest {};

TEST_F(RegistryTest, AFifthServerOrCameraOrADuplicateIsRefused) {
    CamsvrEntry* s[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = add_server("127.0.0." + std::to_string(i + 1));
        ASSERT_NE(s[i], nullptr);
    }
    EXPECT_EQ(add_server("127.0.0.9"), nullptr);
    re_RemoveAndShutCamsvr(s[3]);
    EXPECT_EQ(add_server("127.0.0.1"), nullptr);  // same host and port
    EXPECT_NE(add_server("127.0.0.1", 81), nullptr);
    for (int i = 0; i < 4; ++i) ASSERT_NE(add_camera(s[i % 3], i / 3 + (i == 3 ? 1 : 0)), nullptr) << i;
    EXPECT_EQ(add_camera(s[2], 3), nullptr);
    EXPECT_EQ(re_CameraCount(), 4u);
    EXPECT_EQ(add_camera(s[0], 0), nullptr);  // the slot is taken
}

TEST_F(RegistryTest, CameraIdsComeFromTheAddressAndNextId) {
    CamsvrEntry* s = add_server("192.168.0.10");
    ASSERT_NE(s, nullptr);
    {
        std::lock_guard l(re_SettingsLock());
        re_Settings().next_id = 0;
    }
    CameraEntry* a = add_camera(s, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, 0xC0A8000A00000001ull);  // 0 counts as 1
    // Low part 2 is taken by a camera with its own id: it is skipped.
    CamsvrEntry* other = add_server("127.0.0.1");
    ASSERT_NE(add_camera(other, 0, 0x7F00000100000002ull), nullptr);
    CameraEntry* b = add_camera(s, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, 0xC0A8000A00000003ull);
    std::lock_guard l(re_SettingsLock());
    EXPECT_EQ(re_Settings().next_id, 4u);
}

TEST_F(RegistryTest, NameLookupGivesTheIdsHighWord) {
    if (!re_ResolveHost("localhost")) GTEST_SKIP() << "localhost does not resolve here";
    CamsvrEntry* s = add_server("localhost");
    ASSERT_NE(s, nullptr);
    CameraEntry* c = add_camera(s, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id >> 32, *re_ResolveHost("localhost"));
}

TEST_F(RegistryTest, ADeletedCameraAddedAgainOnTheSameAddressAndSlotGetsItsIdAndTimesBack) {
    CamsvrEntry* s = add_server("10.1.2.3");
    CameraEntry* c = add_camera(s, 2);
    ASSERT_NE(c, nullptr);
    const uint64_t id = c->id;
    c->last_write[0] = at(1600000000123);
    c->last_write[1] = at(1600000000456);
    re_DeleteCamera(c);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(re_CameraCount(), 0u);
    ASSERT_EQ(re_DeletedCameras().size(), 1u);
    EXPECT_EQ(re_DeletedCameras()[0].address, "10.1.2.3");
    (void)add_camera(s, 0);  // another slot: a new id
    CameraEntry* again = add_camera(s, 2);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->id, id);
    EXPECT_EQ(re_TimeMs(again->last_write[0]), 1600000000123);
    EXPECT_EQ(re_TimeMs(again->last_write[1]), 1600000000456);
    EXPECT_TRUE(re_DeletedCameras().empty());
}

TEST_F(RegistryTest, TheMemoryKeepsTheNewest128) {
    std::vector<ReDeletedCamera> list(130);
    for (size_t i = 0; i < list.size(); ++i) list[i].id = i;
    re_SetDeletedCameras(list);
    const auto kept = re_DeletedCameras();
    ASSERT_EQ(kept.size(), 128u);
    EXPECT_EQ(kept.front().id, 2u);
}

TEST_F(RegistryTest, AShutServerLivesWhileItsCameraIsHeldAndGoesWithIt) {
    CamsvrEntry* s = add_server("127.0.0.5");
    CameraEntry* c = add_camera(s, 1);
    ASSERT_NE(c, nullptr);
    re_CameraHold(c);  // as a queued file request would
    re_RemoveAndShutCamsvr(s);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(re_CamsvrCount(), 0u);
    EXPECT_TRUE(re_CameraDeleting(c));
    EXPECT_EQ(re_CameraName(c), u"127.0.0.5/Cam2");  // the server record is still there
    const auto seen = Drive::get().take();
    EXPECT_TRUE(
        std::any_of(seen.begin(), seen.end(), [](auto& x) { return x.message == RE_FILE_DETACH_CAMERA; }));
    re_CameraRelease(c);  // the last holder frees camera and server (leak check of the build)
}

TEST_F(RegistryTest, LookupsByHostIdTriggerIdAndName) {
    CamsvrEntry* s = add_server("127.0.0.7", 8080);
    CameraEntry* c = add_camera(s, 0, 0x1122334455667788ull);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(re_FindCamsvr("127.0.0.7", 0), s);
    EXPECT_EQ(re_FindCamsvr("127.0.0.7", 8080), s);
    EXPECT_EQ(re_FindCamsvr("127.0.0.7", 80), nullptr);
    EXPECT_EQ(re_FindCamera(0x1122334455667788ull), c);
    EXPECT_EQ(re_FindCamera(0x55667788ull), nullptr);
    EXPECT_EQ(re_FindCameraForTrigger(0x55667788ull), c);
    EXPECT_EQ(re_FindCameraByName(u"Cam"), c);
    EXPECT_EQ(re_CameraStatus(c), 1);
}

TEST_F(RegistryTest, PollTimerSkipsABusyServerAndReachesItNextTime) {
    CamsvrEntry* a = add_server("127.0.0.1");
    CamsvrEntry* b = add_server("127.0.0.2", 80, 11);
    ASSERT_NE(add_camera(b, 0), nullptr);
    // Proc re-evaluates the new camera under the server's lock: let it finish, so
    // that only the holder below makes a server busy.
    ASSERT_TRUE(wait_idle());
    // The servers whose connection the timer reached (the drivers' own work
    // is shown against the simulator by the engine's end-to-end tests).
    static std::vector<CamsvrEntry*> polled;
    polled.clear();
    ReCamsvrLinkHooks hooks;
    hooks.poll = [](CamsvrEntry* s, uint32_t) { polled.push_back(s); };
    re_SetCamsvrLinkHooks(hooks);
    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
        std::lock_guard l(b->lock);
        locked = true;
        while (!release) std::this_thread::yield();
    });
    while (!locked) std::this_thread::yield();
    EXPECT_EQ(re_PollTimer(), 1u);
    EXPECT_EQ(polled, std::vector<CamsvrEntry*>{a});
    release = true;
    holder.join();
    EXPECT_EQ(re_PollTimer(), 0u);
    EXPECT_EQ(polled, (std::vector<CamsvrEntry*>{a, a, b}));
    re_SetCamsvrLinkHooks({});
}

}  // namespace
