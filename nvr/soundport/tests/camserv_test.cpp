// The camera server's sound settings and sound files: the sound-file reader
// on sox's files and on files whose lengths lie, and the control's setting,
// query and sound-file methods against the camera simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/sound_file.h"
#include "nvr/soundport/tests/control_host.h"
#include "platform/endian/endian.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/server.h"

namespace soundport {
namespace {

using platform::component::Variant;
using testing::Control;
namespace fs = std::filesystem;

// Reads the whole file. One that cannot be opened gives an empty vector and no error, so callers
// check the size where it matters.
std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before anyone reads it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A sox-made sound file; its sound as sox reads it into `raw`.
fs::path sox_file(const fs::path& dir, const std::string& name, const std::string& format, double seconds,
                  std::vector<uint8_t>* raw = nullptr) {
    const fs::path p = dir / name;
    int status = -1;
    // With -n sox takes no input file and synth makes the tone. The format options stand before
    // the output path, so they apply to the file being written.
    platform::testing::run("sox -n -r 8000 -c 1 " + format + " " + p.string() + " synth " +
                               std::to_string(seconds) + " sine 440 2>&1",
                           &status);
    // A failure is only recorded here and the path is still returned, so the test runs on with
    // whatever sox left behind.
    EXPECT_EQ(status, 0) << name;
    if (raw) {
        const fs::path r = dir / (name + ".raw");
        // The second run strips the container: "-t ul" writes bare mu-law bytes, which can be
        // compared one for one with what ReadSoundFile returns.
        platform::testing::run("sox " + p.string() + " -t ul " + r.string() + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        *raw = read_bytes(r);
    }
    return p;
}

TEST(SoundPortSoundFile, AcceptsMuLawWavAndSunAudioAndRefusesTheRest) {
    NVR_REQUIRE_TOOL("sox");
    platform::testing::TempDir dir;
    std::vector<uint8_t> wav_raw, snd_raw;
    // sox writes a "fact" chunk before "data": the walk has to pass it.
    const fs::path wav = sox_file(dir.path(), "tone.wav", "-e u-law", 1, &wav_raw);
    const fs::path snd = sox_file(dir.path(), "tone.snd", "-e u-law -t au", 0.5, &snd_raw);
    const fs::path pcm16 = sox_file(dir.path(), "pcm16.wav", "-e signed-integer -b 16", 0.2);
    // One second at 8000 samples of one byte each. Stops here if sox made something else, before
    // its file is cut up below.
    ASSERT_EQ(wav_raw.size(), 8000u);

    const std::vector<uint8_t> w = read_bytes(wav);
    const std::vector<uint8_t> s = read_bytes(snd);
    auto variant = [&](const std::string& name, std::vector<uint8_t> bytes) {
        const fs::path p = dir.path() / name;
        write_bytes(p, bytes);
        return p;
    };
    // The data chunk's header: its offset in sox's WAV.
    size_t data_at = 12;
    // Chunks start after the 12 bytes of RIFF, length and WAVE. Each step skips an 8-byte header
    // plus the length it gives: a 16-byte chunk at 12 puts the next header at 36. The bound keeps
    // each header read inside the file.
    while (data_at + 8 <= w.size() &&
           std::string(w.begin() + long(data_at), w.begin() + long(data_at) + 4) != "data")
        data_at += 8 + platform::endian::load_le32(&w[data_at + 4]);
    ASSERT_LT(data_at + 8, w.size());

    // Loses the last 100 bytes while both the RIFF and the data length still promise them.
    std::vector<uint8_t> truncated(w.begin(), w.end() - 100);
    std::vector<uint8_t> truncated_fixed = truncated;  // RIFF length agrees, data length does not
    // The RIFF length does not count its own tag and length field, hence the 8 taken off.
    platform::endian::store_le32(&truncated_fixed[4], uint32_t(truncated_fixed.size() - 8));
    std::vector<uint8_t> huge_chunk = w;
    // So close to 2^32 that a sum in 32 bits would wrap: sound starting at 58 would seem to end at
    // 42, well inside the file. The reader has to refuse it all the same.
    platform::endian::store_le32(&huge_chunk[data_at + 4], 0xFFFFFFF0u);
    std::vector<uint8_t> snd_past_end = s;
    // Sun audio headers are big-endian, with the sound's offset at byte 4 and its length at byte
    // 8. A length equal to the whole file runs past the end by the size of the header.
    platform::endian::store_be32(&snd_past_end[8], uint32_t(s.size()));
    std::vector<uint8_t> snd_offset_past_end = s;
    platform::endian::store_be32(&snd_offset_past_end[4], 0xFFFFFFF0u);

    // `want` is the reader's return value, 0 for success. `sound` is null for the refused files,
    // and then only the code is compared.
    struct Case {
        fs::path path;
        int want;
        const std::vector<uint8_t>* sound;
    };
    const Case cases[] = {
        {wav, 0, &wav_raw},
        {snd, 0, &snd_raw},
        {pcm16, qvaudioErrorSoundFileFormat, nullptr},
        {dir.path() / "missing.wav", qvaudioErrorNoSoundFile, nullptr},
        {variant("empty.wav", {}), qvaudioErrorError, nullptr},
        {variant("truncated.wav", truncated), qvaudioErrorSoundFileFormat, nullptr},
        {variant("short-data.wav", truncated_fixed), qvaudioErrorSoundFileFormat, nullptr},
        {variant("huge-chunk.wav", huge_chunk), qvaudioErrorSoundFileFormat, nullptr},
        {variant("past-end.snd", snd_past_end), qvaudioErrorSoundFileFormat, nullptr},
        {variant("offset-past-end.snd", snd_offset_past_end), qvaudioErrorSoundFileFormat, nullptr},
        {variant("text.wav", {'R', 'I', 'F', 'F', 'x'}), qvaudioErrorSoundFileFormat, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        std::vector<uint8_t> sound;
        EXPECT_EQ(ReadSoundFile(c.path, &sound), c.want);
        if (c.sound) {
            EXPECT_EQ(sound, *c.sound);
        }
    }
}

// The next request to `path` held for two minutes before its answer.
camsim::Fault Held(const std::string& path) {
    camsim::Fault f;
    f.kind = camsim::FaultKind::Delay;
    f.match = path;
    // In milliseconds, and longer than the 30 s a query waits, so the answer cannot arrive in
    // time.
    f.param = 120000;
    return f;
}

// A camera with sound on a loopback address. It is returned by value, so a test can change a copy
// before Start, as RegistrationRefusals does with the clip limit.
camsim::ServerProfile SoundCamera() {
    camsim::ServerProfile p;
    p.family = camsim::Family::Classic;
    p.address = "127.0.0.2";
    p.audio = true;
    p.firmware = "2.00";
    return p;
}

class SoundPortCamServ : public ::testing::Test {
  protected:
    // Set before the test body runs, so every control made there finds the null audio device
    // chosen; the variable is restored when the fixture goes.
    platform::testing::ScopedEnv audio_{"SOUNDPORT_AUDIO", "null"};
    platform::testing::TempDir dir_;

    // The caller owns the server. Tests create it before their control, so it is destroyed after
    // the control that talks to it.
    std::unique_ptr<camsim::CameraServer> Start(camsim::ServerProfile p = SoundCamera()) {
        auto s = std::make_unique<camsim::CameraServer>(std::move(p));
        std::string error;
        EXPECT_TRUE(s->start(error)) << error;
        return s;
    }
    // Gives the control the server's address, port and login. The settings check the credentials
    // before anything is sent, so this comes before the first call.
    static void Point(Control& c, const camsim::CameraServer& s) {
        c.put_text(kDispHost, s.address());
        EXPECT_EQ(c.put(kDispPort, Variant::of_i32(s.port())), platform::component::kOk);
        c.put_text(kDispUser, "admin");
        c.put_text(kDispPasswd, "admin");
    }
    // The targets the server has seen, oldest first.
    static std::vector<std::string> Targets(camsim::CameraServer& s) {
        std::vector<std::string> out;
        for (const auto& r : s.observation().requests()) out.push_back(r.target);
        return out;
    }
    // True means only that the registration was accepted. The upload's outcome comes later as
    // kEventNoticeRegisterSoundFile, which the tests collect with AwaitEvent.
    static bool Register(Control& c, int id, const std::string& name, const fs::path& path,
                         int timeout = 10) {
        return c.call(
            kDispRegisterSoundFile,
            {Variant::of_i16(int16_t(id)), Variant::of_text(platform::text::utf8_to_utf16(name)),
             Variant::of_text(platform::text::utf8_to_utf16(path.string())), Variant::of_i32(timeout)});
    }
    // Handles messages until an event `dispid` has come; its arguments.
    static std::vector<int64_t> AwaitEvent(Control& c, int32_t dispid) {
        std::vector<int64_t> got;
        // Takes the first recorded event whose leading element is `dispid`; the rest are its
        // arguments. Older events count too, so a test that waits twice for the same event clears
        // the record in between. The comma in the lambda stores the arguments and then returns
        // true.
        const bool came = c.pump_until([&] {
            for (const auto& e : c.rec.events)
                if (e[0] == dispid) return got = {e.begin() + 1, e.end()}, true;
            return false;
        });
        EXPECT_TRUE(came) << "event " << dispid;
        return got;
    }
};

TEST_F(SoundPortCamServ, SettingRequestsGoOutAsTheCameraReadsThem) {
    auto server = Start();
    struct Case {
        int32_t dispid;
        int32_t value;
        const char* target;
    };
    // Option 6 sets the two middle bits: they switch hb05, whose "on" is 16 and not 1, and hb06,
    // while hb03 and hb20 follow the outer two and stay 0. In the last row -1 counts as true and
    // goes out as 1.
    const Case cases[] = {
        {kDispCamServSetSoundOptions, 15, "/admin/-set-?pt=4&hb03=1&hb05=16&hb06=1&hb20=1"},
        {kDispCamServSetSoundOptions, 0, "/admin/-set-?pt=4&hb03=0&hb05=0&hb06=0&hb20=0"},
        {kDispCamServSetSoundOptions, 6, "/admin/-set-?pt=4&hb03=0&hb05=16&hb06=1&hb20=0"},
        {kDispCamServSetInputVolume, 1, "/admin/-set-?pt=4&hb01=1"},
        {kDispCamServSetOutputVolume, 100, "/admin/-set-?pt=4&hb11=100"},
        {kDispCamServEnableSoundInput, 0, "/admin/-set-?pt=4&hb00=0"},
        {kDispCamServEnableSoundOutput, -1, "/admin/-set-?pt=4&hb10=1"},
    };
    Control c;
    Point(c, *server);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.target);
        // With the record emptied for each row, the comparison below also proves that a call sends
        // exactly one request.
        server->observation().clear();
        EXPECT_TRUE(c.call(k.dispid, {Variant::of_i32(k.value)}));
        EXPECT_EQ(c.error(), 0);
        EXPECT_EQ(Targets(*server), std::vector<std::string>{k.target});
    }
    // The camera keeps the last value written, so hb03 and hb05 are those of the third row, option
    // 6, and hb11 that of the output volume row.
    EXPECT_EQ(server->settingValue("hb03"), "0");
    EXPECT_EQ(server->settingValue("hb05"), "16");
    EXPECT_EQ(server->settingValue("hb11"), "100");
    // Volumes outside 1..100 fail before any request.
    server->observation().clear();
    // The nearest values on either side of the range; 1 and 100 themselves were accepted above.
    for (int32_t v : {0, 101}) {
        EXPECT_FALSE(c.call(kDispCamServSetInputVolume, {Variant::of_i32(v)}));
        EXPECT_EQ(c.error(), qvaudioErrorSetting);
    }
    EXPECT_TRUE(Targets(*server).empty());
    // The camera-server check: a setting needs credentials.
    c.put_text(kDispPasswd, "");
    EXPECT_FALSE(c.call(kDispCamServEnableSoundInput, {Variant::of_i32(1)}));
    EXPECT_EQ(c.error(), qvaudioErrorInvalidPasswd);
}

TEST_F(SoundPortCamServ, SoundDirectionsFollowTheCameraAndAnUnansweredQueryFails) {
    auto server = Start();
    Control c;
    Point(c, *server);
    // The method returns its results through by-reference arguments, so the variants are retyped
    // to kRefI32 and pointed at the caller's integers, which must outlive the call.
    auto query = [&](int32_t* in, int32_t* out) {
        Variant a[] = {Variant::of_i32(0), Variant::of_i32(0)};
        a[0].type = a[1].type = platform::component::VarType::kRefI32;
        a[0].ref_i32 = in;
        a[1].ref_i32 = out;
        return c.call(kDispCamServGetSoundInOutSettings, {a[0], a[1]});
    };
    struct Case {
        int input, output;
    };
    // All four combinations, so an input and output taken for each other would show in the two
    // mixed rows.
    for (const Case k : {Case{1, 1}, Case{0, 1}, Case{1, 0}, Case{0, 0}}) {
        ASSERT_TRUE(c.call(kDispCamServEnableSoundInput, {Variant::of_i32(k.input)}));
        ASSERT_TRUE(c.call(kDispCamServEnableSoundOutput, {Variant::of_i32(k.output)}));
        // Neither starts as a possible answer, so a value that was not written fails the
        // comparison.
        int32_t in = -1, out = -1;
        EXPECT_TRUE(query(&in, &out));
        EXPECT_EQ(c.error(), 0);
        EXPECT_EQ(in, k.input);
        EXPECT_EQ(out, k.output);
    }

    // The answer held beyond the wait: the wait's clock is moved past its
    // 30 s once the camera holds the request.
    platform::clock::FakeClock clock;
    // A second control is built by hand here, because its dispatcher has to run on the fake clock
    // that ends the wait.
    platform::thread::HeadlessDispatcher dispatcher(platform::thread::kPostedMessageLimit, clock);
    {
        CSoundPortCtrl ctrl(dispatcher);
        auto put = [&](int32_t id, Variant v) {
            return ctrl.invoke(id, platform::component::InvokeKind::kPut, std::span(&v, 1), nullptr);
        };
        put(kDispHost, Variant::of_text(u"127.0.0.2"));
        put(kDispPort, Variant::of_i32(server->port()));
        // Injected before the call, so the query is the request that gets held.
        server->injectFault(Held("/-qvaudio-01-/info"));
        std::atomic<bool> done{false};
        // The call blocks this thread, so another one has to move the clock. It first waits until
        // the fault is used up, meaning the camera has the request: moved earlier, the clock could
        // pass before the wait had begun and the wait would not end.
        std::thread mover([&] {
            while (!done && server->pendingFaults() != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            clock.advance(std::chrono::milliseconds(30001));
        });
        // Not 0, so the zeros expected after the failure prove that the method cleared both.
        int32_t in = 7, out = 7;
        Variant a[2];
        a[0].type = a[1].type = platform::component::VarType::kRefI32;
        a[0].ref_i32 = &in;
        a[1].ref_i32 = &out;
        Variant r;
        ASSERT_EQ(
            ctrl.invoke(kDispCamServGetSoundInOutSettings, platform::component::InvokeKind::kMethod, a, &r),
            platform::component::kOk);
        // Releases the mover if the call returned without the fault being used; otherwise the join
        // could hang.
        done = true;
        mover.join();
        // The invoke itself succeeds. The failure shows in the method's false result and in the
        // error code.
        EXPECT_FALSE(r.b);
        EXPECT_EQ(in, 0);
        EXPECT_EQ(out, 0);
        Variant e;
        ctrl.invoke(kDispErrorCode, platform::component::InvokeKind::kGet, {}, &e);
        EXPECT_EQ(e.integer(), qvaudioErrorConnect);
    }
}

TEST_F(SoundPortCamServ, RegisterPlayStopAndRemoveASoundFile) {
    NVR_REQUIRE_TOOL("sox");
    auto server = Start();
    std::vector<uint8_t> raw;
    const fs::path tone = sox_file(dir_.path(), "tone.wav", "-e u-law", 1, &raw);
    Control c;
    Point(c, *server);

    ASSERT_TRUE(Register(c, 3, "door bell", tone));
    // The first argument tells the outcome and the second the error: 0 is done, 1 is stopped or
    // cancelled, and -1 is failed with its code.
    EXPECT_EQ(AwaitEvent(c, kEventNoticeRegisterSoundFile), (std::vector<int64_t>{0, 0}));
    // Sound ids count from 1 and the camera's slots from 0, so id 3 is slot 2 and name hp10-2. The
    // slot holds the bare mu-law bytes without the WAV header.
    EXPECT_EQ(server->soundSlot(2), raw);
    EXPECT_EQ(server->settingValue("hp10-2"), "door bell");
    const auto targets = Targets(*server);
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/admin/-set-?pt=4&hp10-2=door%20bell"),
              targets.end());

    // Bytes that would end the value are escaped: the sound input stays on.
    c.rec.events.clear();
    ASSERT_TRUE(Register(c, 4, "a&hb00=0", tone));
    EXPECT_EQ(AwaitEvent(c, kEventNoticeRegisterSoundFile), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(server->settingValue("hp10-3"), "a&hb00=0");
    EXPECT_EQ(server->settingValue("hb00"), "1");
    const auto escaped = Targets(*server);
    EXPECT_NE(std::find(escaped.begin(), escaped.end(), "/admin/-set-?pt=4&hp10-3=a%26hb00%3D0"),
              escaped.end());

    // Played to its end; then stopped halfway.
    c.rec.events.clear();
    ASSERT_TRUE(c.call(kDispPlaySoundFile, {Variant::of_i16(3)}));
    // One request at a time on the camera's sound files.
    EXPECT_FALSE(c.call(kDispPlaySoundFile, {Variant::of_i16(3)}));
    EXPECT_EQ(c.error(), qvaudioErrorServerSoundFileBusy);
    EXPECT_FALSE(Register(c, 5, "x", tone));
    EXPECT_EQ(c.error(), qvaudioErrorServerSoundFileBusy);
    EXPECT_EQ(AwaitEvent(c, kEventNoticeSoundFileFinished), (std::vector<int64_t>{0, 0}));
    // The finished event of the first play is still recorded and would satisfy the next AwaitEvent
    // before the stop is even asked for.
    c.rec.events.clear();
    ASSERT_TRUE(c.call(kDispPlaySoundFile, {Variant::of_i16(3)}));
    // The stop once the camera is playing (its play request has arrived).
    ASSERT_TRUE(c.pump_until([&] {
        // The server's requests were not cleared, so the first play is still among them and the
        // second one brings the count to 2.
        const auto t = Targets(*server);
        return std::count(t.begin(), t.end(), "/-qvaudio-01-/play?ft=play&no=2&l=100") == 2;
    }));
    EXPECT_TRUE(c.call(kDispStopSoundFile));
    EXPECT_EQ(AwaitEvent(c, kEventNoticeSoundFileFinished), (std::vector<int64_t>{1, 0}));

    // Removed: the clip and its name.
    EXPECT_TRUE(c.call(kDispUnRegisterSoundFile, {Variant::of_i16(3)}));
    // The slot must be empty and the name blank; the check below takes a missing setting as blank
    // too.
    EXPECT_TRUE(server->soundSlot(2).empty());
    EXPECT_EQ(server->settingValue("hp10-2").value_or(""), "");
    // An empty slot: the camera's "File Not Found".
    EXPECT_FALSE(c.call(kDispUnRegisterSoundFile, {Variant::of_i16(3)}));
    EXPECT_EQ(c.error(), qvaudioErrorSetting);
    c.rec.events.clear();
    // Unlike the removal above, playing an empty slot is accepted at first, and the camera's
    // refusal arrives as a failed event.
    ASSERT_TRUE(c.call(kDispPlaySoundFile, {Variant::of_i16(3)}));
    EXPECT_EQ(AwaitEvent(c, kEventNoticeSoundFileFinished), (std::vector<int64_t>{-1, qvaudioErrorSetting}));
}

TEST_F(SoundPortCamServ, RegistrationRefusals) {
    NVR_REQUIRE_TOOL("sox");
    auto p = SoundCamera();
    // Below the one-second tone of 8000 bytes and above the quarter-second clip of 2000, so the
    // first is refused for its length and the second is not.
    p.soundFileLimit = 4000;
    auto server = Start(p);
    const fs::path tone = sox_file(dir_.path(), "tone.wav", "-e u-law", 1);
    const fs::path pcm16 = sox_file(dir_.path(), "pcm16.wav", "-e signed-integer -b 16", 0.2);
    Control c;
    Point(c, *server);
    struct Case {
        int id;
        std::string name;
        fs::path path;
        int timeout;
        int32_t error;
    };
    // Each row changes one argument of a call that is accepted further down (id 1, "bell", the
    // tone, 10). Among the names are one of 16 characters, one with quotes, one with a tab and one
    // outside ASCII; 32768 is one more than a signed 16-bit number holds.
    const Case cases[] = {
        {9, "bell", tone, 10, qvaudioErrorSetting},
        {0, "bell", tone, 10, qvaudioErrorSetting},
        {1, "", tone, 10, qvaudioErrorSetting},
        {1, "sixteen-letters!", tone, 10, qvaudioErrorSetting},
        {1, "say \"hi\"", tone, 10, qvaudioErrorSetting},
        {1, "tab\there", tone, 10, qvaudioErrorSetting},
        {1, "caf\xc3\xa9", tone, 10, qvaudioErrorSetting},
        {1, "bell", tone, 32768, qvaudioErrorSetting},
        {1, "bell", "", 10, qvaudioErrorSetting},
        {1, "bell", dir_.path() / "none.wav", 10, qvaudioErrorNoSoundFile},
        {1, "bell", pcm16, 10, qvaudioErrorSoundFileFormat},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name + " " + k.path.string());
        EXPECT_FALSE(Register(c, k.id, k.name, k.path, k.timeout));
        EXPECT_EQ(c.error(), k.error);
    }
    // Checked after the whole table: these refusals are made by the control itself, before it
    // sends a request.
    EXPECT_TRUE(Targets(*server).empty());
    // The camera refuses the clip's length; the slot keeps nothing and gets no name.
    ASSERT_TRUE(Register(c, 1, "bell", tone));
    // The control cannot tell the camera's limit beforehand, so the call is accepted and the
    // refusal comes with the event.
    EXPECT_EQ(AwaitEvent(c, kEventNoticeRegisterSoundFile),
              (std::vector<int64_t>{-1, qvaudioErrorSoundFileTooBig}));
    EXPECT_TRUE(server->soundSlot(0).empty());
    // Passes when the name is missing or blank; only a stored name would fail.
    EXPECT_FALSE(server->settingValue("hp10-0").has_value() && !server->settingValue("hp10-0")->empty());
    // A registration cancelled while its upload waits on the camera.
    c.rec.events.clear();
    // Holds the upload, so the registration cannot finish before the cancel.
    server->injectFault(Held("/-qvaudio-aux-/put"));
    const fs::path small = sox_file(dir_.path(), "small.wav", "-e u-law", 0.25);
    ASSERT_TRUE(Register(c, 2, "bell", small));
    EXPECT_TRUE(c.call(kDispCancelRegisterSoundFile));
    // Compared without handling messages first: the cancel event must already be recorded when the
    // cancel call returns.
    EXPECT_EQ(c.rec.events, (std::vector<std::vector<int64_t>>{{kEventNoticeRegisterSoundFile, 1, 0}}));
    // Handles whatever messages are still queued; the cancelled upload must not report a second
    // time.
    c.dispatcher.dispatch_all();
    EXPECT_EQ(c.rec.events.size(), 1u);
}

}  // namespace
}  // namespace soundport
