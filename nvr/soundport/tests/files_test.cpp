// The control's file output against the camera simulator: received sound
// saved as a WAV file that sox reads back as the bytes the camera sent, and
// the ways a file ends (its time, a cancel, a full disk, the receive's end).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/tests/control_host.h"
#include "nvr/soundport/tests/sound_track.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/server.h"

namespace soundport {
namespace {

using platform::component::Variant;
using testing::Control;
namespace fs = std::filesystem;

class SoundPortFiles : public ::testing::Test {
  protected:
    platform::testing::ScopedEnv audio_{"SOUNDPORT_AUDIO", "null"};
    platform::testing::TempDir dir_;
    std::unique_ptr<camsim::CameraServer> server_;

    // The camera's sound: a sweep (no stretch of it repeats), without the
    // byte 0x7F (the negative zero, which decoding and coding again turn
    // into 0xFF).
    fs::path Sweep() {
        const fs::path raw = dir_.path() / "sweep.ul";
        int status = -1;
        platform::testing::run(
            "sox -n -r 8000 -c 1 -t ul " + raw.string() + " synth 6 sine 200-3000 vol 0.5 2>&1", &status);
        EXPECT_EQ(status, 0);
        std::ifstream in(raw, std::ios::binary);
        std::string b{std::istreambuf_iterator<char>(in), {}};
        for (char& c : b)
            if (c == 0x7F) c = char(0x80);
        std::ofstream(raw, std::ios::binary | std::ios::trunc) << b;
        return raw;
    }

    void SetUp() override {
        camsim::ServerProfile p;
        if (platform::testing::have_tool("sox")) p.audioFile = Sweep().string();
        p.family = camsim::Family::Classic;
        p.address = "127.0.0.2";
        p.audio = true;
        p.firmware = "2.00";
        server_ = std::make_unique<camsim::CameraServer>(std::move(p));
        server_->observation().setPayloadLogging(true);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
    }
    void Receive(Control& c) {
        c.put_text(kDispHost, server_->address());
        ASSERT_EQ(c.put(kDispPort, Variant::of_i32(server_->port())), platform::component::kOk);
        c.put_text(kDispUser, "admin");
        c.put_text(kDispPasswd, "admin");
        ASSERT_TRUE(c.call(kDispStartReceivingSound));
        ASSERT_TRUE(c.wait_sessions(1));
        ASSERT_EQ(c.rec.sessions()[0][0], qvaudioNoticeSessionStartReceiving);
    }
    static bool SaveAsWav(Control& c, const std::string& path, int32_t sec) {
        return c.call(kDispSaveAsWav,
                      {Variant::of_text(platform::text::utf8_to_utf16(path)), Variant::of_i32(sec)});
    }
    // The file events so far, as {dispid, exit code, err}.
    static std::vector<std::vector<int64_t>> FileEvents(const Control& c) {
        std::vector<std::vector<int64_t>> out;
        for (const auto& e : c.rec.events)
            if (e[0] == kEventNoticeWavFinished || e[0] == kEventNoticeAviFinished)
                out.push_back({e[0], e[1], e[3]});
        return out;
    }
    static bool AwaitFileEvents(Control& c, size_t n) {
        return c.pump_until([&] { return FileEvents(c).size() >= n; });
    }
};

TEST_F(SoundPortFiles, ReceivedSoundIsSavedAsTheCameraSentIt) {
    NVR_REQUIRE_TOOL("sox");
    Control c;
    const std::string out = (dir_.path() / "out.wav").string();
    EXPECT_FALSE(SaveAsWav(c, out, 3));
    EXPECT_EQ(c.error(), qvaudioErrorSessionClosed);
    // Gaps as zero bytes.
    ASSERT_EQ(c.put(kDispMode, Variant::of_i32(-1)), platform::component::kOk);
    Receive(c);
    for (const auto& [path, sec] :
         std::vector<std::pair<std::string, int32_t>>{{"", 3}, {out, 0}, {out, 86401}}) {
        EXPECT_FALSE(SaveAsWav(c, path, sec));
        EXPECT_EQ(c.error(), qvaudioErrorSetting);
    }
    ASSERT_TRUE(SaveAsWav(c, out, 3));
    EXPECT_FALSE(SaveAsWav(c, out, 3));
    EXPECT_EQ(c.error(), qvaudioErrorCodecBusy);
    ASSERT_TRUE(AwaitFileEvents(c, 1));
    EXPECT_EQ(FileEvents(c)[0], (std::vector<int64_t>{kEventNoticeWavFinished, 0, 0}));

    const std::string info = platform::testing::run("sox --i " + out + " 2>&1");
    EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("8-bit u-law"), std::string::npos) << info;
    int status = -1;
    const std::string data = platform::testing::run("sox " + out + " -t raw - 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    // About 3 s of the clock: the timer's time, the sound played until then.
    EXPECT_GE(data.size(), 8000u * 27 / 10);
    EXPECT_LE(data.size(), 8000u * 35 / 10);
    // What the camera sent from the file's start on, none of it lost,
    // repeated or altered (the player's fade-in included), with the clock's
    // gaps as zero bytes.
    std::vector<uint8_t> payload;
    for (const auto& r : server_->observation().requests()) {
        auto bytes = server_->observation().soundPayload(r.connection);
        if (bytes.size() > payload.size()) payload = std::move(bytes);
    }
    size_t sound = 0;
    EXPECT_EQ(testing::SoundTrackFault(data, payload, &sound), "");
    EXPECT_GE(sound, 8000u);
}

TEST_F(SoundPortFiles, AFileEndsOnceByCancelFullDiskOrTheReceivesEnd) {
    Control c;
    Receive(c);
    const std::string out = (dir_.path() / "a.wav").string();
    // No file: nothing to cancel, nothing fired.
    EXPECT_TRUE(c.call(kDispCancelWavAndAvi));
    ASSERT_TRUE(SaveAsWav(c, out, 60));
    EXPECT_TRUE(c.call(kDispCancelWavAndAvi));
    EXPECT_EQ(FileEvents(c), (std::vector<std::vector<int64_t>>{{kEventNoticeWavFinished, 1, 0}}));
    // A failure still queued after the end fires nothing.
    ASSERT_EQ(c.dispatcher.post(WM_SP_SOUND_BLOCK, 0), platform::thread::PostResult::kPosted);
    ASSERT_EQ(c.dispatcher.post(WM_SP_PICTURE_FAILED, qvaudioErrorConnect),
              platform::thread::PostResult::kPosted);
    c.dispatcher.dispatch_all();
    EXPECT_EQ(FileEvents(c).size(), 1u);

    // The drive at exactly the limit: the first block ends the file.
    c.ctrl.SetFreeSpaceProbe([](const fs::path&) { return std::optional<uint64_t>(104857600); });
    ASSERT_TRUE(SaveAsWav(c, out, 60));
    ASSERT_TRUE(AwaitFileEvents(c, 2));
    EXPECT_EQ(FileEvents(c)[1], (std::vector<int64_t>{kEventNoticeWavFinished, -1, qvaudioErrorDiskFull}));

    c.ctrl.SetFreeSpaceProbe([](const fs::path&) { return std::optional<uint64_t>(uint64_t(1) << 40); });
    ASSERT_TRUE(SaveAsWav(c, out, 60));
    EXPECT_TRUE(c.call(kDispStopReceivingSound));
    ASSERT_EQ(FileEvents(c).size(), 3u);
    EXPECT_EQ(FileEvents(c)[2], (std::vector<int64_t>{kEventNoticeWavFinished, 1, 0}));
}

}  // namespace
}  // namespace soundport
