// The control's sessions against the camera simulator: live sound received
// and played on the null device, the refusals and failures of a start, the
// time notice, and talking (the host's clip, at the camera's pace too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nvr/soundport/audio/audio_sessions.h"
#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/http/audio_signal.h"
#include "nvr/soundport/tests/alsa_home.h"
#include "nvr/soundport/tests/control_host.h"
#include "nvr/soundport/tests/sound_movie.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/thread_names.h"
#include "platform/testing/tools.h"
#include "sim/media.h"
#include "sim/server.h"

namespace soundport {
namespace {

using platform::component::Variant;
using testing::Control;

camsim::ServerProfile AudioCamera(const std::string& address = "127.0.0.2") {
    camsim::ServerProfile p;
    p.family = camsim::Family::Classic;
    p.address = address;
    p.audio = true;
    p.firmware = "2.00";  // its "Server" is the maker's
    return p;
}

class SoundPortSessions : public ::testing::Test {
  protected:
    platform::testing::ScopedEnv audio_{"SOUNDPORT_AUDIO", "null"};

    std::unique_ptr<camsim::CameraServer> Start(camsim::ServerProfile p) {
        auto s = std::make_unique<camsim::CameraServer>(std::move(p));
        std::string error;
        EXPECT_TRUE(s->start(error)) << error;
        return s;
    }
    // A control pointed at the server, with the rights a talker needs.
    static void Point(Control& c, const camsim::CameraServer& s, int priority = 100) {
        c.put_text(kDispHost, s.address());
        EXPECT_EQ(c.put(kDispPort, Variant::of_i32(s.port())), platform::component::kOk);
        c.put_text(kDispUser, "admin");
        c.put_text(kDispPasswd, "admin");
        EXPECT_EQ(c.put(kDispPriority, Variant::of_i16(int16_t(priority))), platform::component::kOk);
    }
};

TEST_F(SoundPortSessions, LiveSoundIsHeardMeasuredAndStopped) {
    auto server = Start(AudioCamera());
    Control c;
    Point(c, *server, 0);
    ASSERT_TRUE(c.call(kDispStartReceivingSound)) << c.error();
    ASSERT_TRUE(c.wait_sessions(1));
    EXPECT_EQ(c.rec.sessions()[0], (std::vector<int64_t>{20, 0}));
    EXPECT_EQ(c.status(), 10);
    EXPECT_EQ(server->soundStreamParams().back(), (std::pair<std::string, std::string>{"win-n-300", ""}));

    // Five seconds and a bit of records fill the meter's window.
    int32_t recv_rate = 0, send_rate = -1;
    const auto sent_records = [&] { return server->observation().frames().size(); };
    ASSERT_TRUE(c.pump_until([&] { return sent_records() >= 560; }));
    const auto steady_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // The meter gives the bits of the records that came in the last 5 s,
    // per second. The camera paces its records (100 a second, 86 bytes
    // each: 68800 bit/s), but on a busy machine it sends them late and in
    // bursts, so the oracle is what it sent in the same 5 s, counted from
    // its own log: the window ends somewhere between asking and the answer.
    // The 2 % left are the records still on their way at either end; while
    // this side lags further behind the camera, the reading is taken again
    // after more records, a few times at most. A meter that counts wrong
    // misses every reading.
    const auto sent_bits_per_s = [&](int64_t from, int64_t to) {
        int64_t bytes = 0;
        for (const auto& f : server->observation().frames())
            if (f.kind == camsim::MediaKind::Audio && f.steadyMs > from && f.steadyMs <= to)
                bytes += int64_t(f.length);
        return 8 * bytes / 5;
    };
    const int64_t in_flight = 68800 / 50;
    std::string readings;
    bool agreed = false;
    for (int attempt = 0; attempt < 10 && !agreed; ++attempt) {
        if (attempt > 0) {
            const size_t next = sent_records() + 50;
            ASSERT_TRUE(c.pump_until([&] { return sent_records() >= next; }));
        }
        const int64_t asked = steady_ms();
        ASSERT_TRUE(c.call(kDispGetBitRate, {Variant::of_ref(&recv_rate), Variant::of_ref(&send_rate)}));
        const int64_t answered = steady_ms();
        EXPECT_EQ(send_rate, 0);
        const int64_t least = sent_bits_per_s(answered - 5000, asked);
        const int64_t most = sent_bits_per_s(asked - 5000, answered);
        agreed = recv_rate >= least - in_flight && recv_rate <= most + in_flight;
        readings += " " + std::to_string(recv_rate) + " (sent " + std::to_string(least) + ".." +
                    std::to_string(most) + ")";
    }
    EXPECT_TRUE(agreed) << "meter readings:" << readings;

    // The last second as the camera sent it: the tone, unbroken.
    std::vector<uint8_t> heard(8000);
    int32_t got = -1;
    ASSERT_TRUE(c.call(kDispGetSoundData, {Variant::of_bytes(heard.data(), heard.size()),
                                           Variant::of_i32(int32_t(heard.size())), Variant::of_ref(&got)}));
    ASSERT_EQ(got, 8000);
    EXPECT_GE(camsim::mulaw_tone_offset(heard.data(), heard.size(), 1000.0), 0);
    // Taken sound is gone: the store fills again from newer records.
    ASSERT_TRUE(c.call(kDispGetSoundData, {Variant::of_bytes(heard.data(), heard.size()),
                                           Variant::of_i32(int32_t(heard.size())), Variant::of_ref(&got)}));
    EXPECT_LT(got, 8000);

    ASSERT_TRUE(c.call(kDispStopReceivingSound));
    ASSERT_TRUE(c.wait_sessions(2));
    EXPECT_EQ(c.rec.sessions()[1], (std::vector<int64_t>{21, 0}));
    EXPECT_EQ(c.status(), 13);
    EXPECT_FALSE(c.call(kDispGetSoundData, {Variant::of_bytes(heard.data(), heard.size()),
                                            Variant::of_i32(80), Variant::of_ref(&got)}));
    EXPECT_EQ(c.error(), 12);
}

// A thread list (ps -L, a debugger) tells a listening control's threads apart by their names.
TEST_F(SoundPortSessions, AListeningControlsThreadsCarryTheirOwnNames) {
    auto server = Start(AudioCamera());
    Control c;
    Point(c, *server, 0);
    ASSERT_TRUE(c.call(kDispStartReceivingSound)) << c.error();
    ASSERT_TRUE(c.wait_sessions(1));
    // The sound device opens with the first records: its threads follow the session's.
    const std::vector<std::string> kinds = {"sp-receive", "sp-player", "sp-jitter", "sp-feeder"};
    std::vector<std::string> names;
    (void)c.pump_until([&] {
        names = platform::testing::thread_names();
        return std::all_of(kinds.begin(), kinds.end(), [&](const std::string& k) {
            return std::count(names.begin(), names.end(), k) > 0;
        });
    });
    for (const std::string& name : kinds) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    ASSERT_TRUE(c.call(kDispStopReceivingSound));
    ASSERT_TRUE(c.wait_sessions(2));
}

TEST_F(SoundPortSessions, RefusedAndFailedStartsGiveTheirNotices) {
    struct Case {
        const char* name;
        camsim::Fault fault;
        std::vector<int64_t> notice;
    };
    const Case cases[] = {
        {"information needs a login", {camsim::FaultKind::HttpStatus, "/-qvaudio-01-/info", 2, 401, ""}, {23, 11}},
        {"no audio on the server", {camsim::FaultKind::HttpStatus, "/-qvaudio-01-/info", 1, 404, ""}, {24, 97}},
        {"server sends no sound", {camsim::FaultKind::AudioNoSend, "/-qvaudio-01-/info", 1, 0, ""}, {24, 95}},
        {"too many listeners", {camsim::FaultKind::AudioRefused, "/-qvaudio-01-/send", 1, 0, "C"}, {24, 13}},
    };
    auto server = Start(AudioCamera());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        server->injectFault(k.fault);
        Control c;
        Point(c, *server, 5);
        ASSERT_TRUE(c.call(kDispStartReceivingSound)) << c.error();
        ASSERT_TRUE(c.wait_sessions(1));
        EXPECT_EQ(c.rec.sessions(), std::vector<std::vector<int64_t>>{k.notice});
        EXPECT_EQ(c.status(), 13);
        EXPECT_EQ(c.error(), 0);
    }
    // The priority goes into the stream's request.
    EXPECT_EQ(server->soundStreamParams().back(), (std::pair<std::string, std::string>{"win-a-300", "5"}));
}

TEST_F(SoundPortSessions, TimeRecordBecomesTheTimeNoticeAndTheEndAnAbort) {
    // Information, then a stream: status, codec, a time record of 1,000,000 s
    // and 25 hundredths, an audio record and the end record.
    platform::testing::ScriptedHttpServer server([](platform::testing::ScriptedConnection& c) {
        const auto req = c.read_request();
        if (!req) return;
        const std::string head = "HTTP/1.0 200 OK\r\nServer: KX-R5i/2.00\r\nContent-Type: application/x-qva-100\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n";
        if (req->find("/info") != std::string::npos) {
            c.send(head + "2\r\n\x01\x20\r\n2\r\n\x0b\xc0\r\n0\r\n\r\n");
            return;
        }
        std::string audio = "56\r\n";
        audio += std::string("\x02\x00\x00\x00\x00\x00", 6) + std::string(80, '\xff') + "\r\n";
        c.send(head + std::string("2\r\n\x01\x20\r\n2\r\n\x07\x02\r\n8\r\n\x06\x00\x00\x19\x00\x0f\x42\x40\r\n", 27) +
               audio + "1\r\n\x05\r\n");
    });
    ASSERT_TRUE(server.ok());
    Control c;
    c.put_text(kDispHost, "127.0.0.1");
    ASSERT_EQ(c.put(kDispPort, Variant::of_i32(server.port())), platform::component::kOk);
    ASSERT_TRUE(c.call(kDispStartReceivingSound));
    const auto time_notice = [&] {
        for (const auto& e : c.rec.events)
            if (e[0] == kEventNoticeTimePacketReceived) return true;
        return false;
    };
    ASSERT_TRUE(c.pump_until(time_notice));
    for (const auto& e : c.rec.events) {
        if (e[0] == kEventNoticeTimePacketReceived) {
            EXPECT_EQ(e, (std::vector<int64_t>{7, 1000000250, 0}));
        }
    }
    // The end record: a stream that ended by itself is reported as aborted.
    ASSERT_TRUE(c.wait_sessions(2));
    EXPECT_EQ(c.rec.sessions(), (std::vector<std::vector<int64_t>>{{20, 0}, {22, 1}}));
    EXPECT_EQ(c.status(), 13);
}

// 3 s of 440 Hz, encoded: no 10-ms block of it is all silence.
std::vector<uint8_t> Clip() {
    std::vector<uint8_t> clip(24000);
    for (size_t k = 0; k < clip.size(); ++k)
        clip[k] = LinearToMuLaw(int16_t(std::lround(6000 * std::sin(2 * M_PI * 440 * double(k) / 8000))));
    return clip;
}

// The sound of the speaker log's audio records without the blocks of the
// zero pre-roll and the closing silence (all 0xFF once encoded).
std::vector<uint8_t> Spoken(camsim::CameraServer& server) {
    std::vector<uint8_t> out;
    for (const auto& r : server.observation().speakerLog()) {
        if (r.size() != 86 || r[0] != 0x02) continue;
        bool silent = true;
        for (size_t k = 6; k < 86; ++k) silent = silent && r[k] == 0xFF;
        if (!silent) out.insert(out.end(), r.begin() + 6, r.end());
    }
    return out;
}

// The camera's request log, for failure messages.
std::string Requests(camsim::CameraServer& server) {
    std::string out;
    for (const auto& r : server.observation().requests())
        out += std::to_string(r.timeMs % 100000) + " " + std::to_string(r.connection) + " " + r.target + " -> " +
               std::to_string(r.status) + "\n";
    return out;
}

TEST_F(SoundPortSessions, TalkSendsTheHostsClipAlsoAtTheCamerasPace) {
    const std::vector<uint8_t> clip = Clip();
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "camera plays in real time" : "camera takes records at once");
        camsim::ServerProfile p = AudioCamera();
        p.talkPaced = paced;
        auto server = Start(p);
        Control c;
        Point(c, *server);
        ASSERT_TRUE(c.call(kDispStartSendingSound)) << c.error();
        ASSERT_TRUE(c.wait_sessions(1)) << Requests(*server);
        ASSERT_EQ(c.rec.sessions()[0], (std::vector<int64_t>{30, 0}));
        EXPECT_EQ(c.status(), 11);
        std::vector<uint8_t> bytes = clip;
        ASSERT_TRUE(c.call(kDispPutSoundData, {Variant::of_bytes(bytes.data(), bytes.size()),
                                               Variant::of_i32(int32_t(bytes.size()))}))
            << c.error();
        ASSERT_TRUE(c.pump_until([&] { return Spoken(*server).size() >= clip.size(); }))
            << Spoken(*server).size() << " bytes of " << server->observation().speakerLog().size() << " records\n"
            << Requests(*server);
        const std::vector<uint8_t> spoken = Spoken(*server);
        EXPECT_TRUE(spoken == clip) << spoken.size() << " bytes spoken";

        // One talker at a time: a second control is refused by the camera.
        Control other;
        Point(other, *server);
        ASSERT_TRUE(other.call(kDispStartSendingSound));
        ASSERT_TRUE(other.wait_sessions(1));
        EXPECT_EQ(other.rec.sessions()[0], (std::vector<int64_t>{34, 98}));
        EXPECT_EQ(other.status(), 13);

        int32_t recv_rate = -1, send_rate = 0;
        ASSERT_TRUE(c.call(kDispGetBitRate, {Variant::of_ref(&recv_rate), Variant::of_ref(&send_rate)}));
        EXPECT_EQ(recv_rate, 0);
        EXPECT_GT(send_rate, 0);
        ASSERT_TRUE(c.call(kDispStopSendingSound));
        ASSERT_TRUE(c.wait_sessions(2));
        EXPECT_EQ(c.rec.sessions()[1], (std::vector<int64_t>{31, 0}));
        EXPECT_EQ(c.status(), 13);
        // Every upload named the sender id the information handed out.
        for (const auto& params : server->talkParams()) {
            ASSERT_EQ(params.size(), 3u);
            EXPECT_EQ(params[0], "win-a-300");
            EXPECT_EQ(params[1], "100");
            EXPECT_NE(params[2], "");
        }
    }
}

// The microphone switched on while talking: a machine without an input
// device gives 90, a device another program holds 91, and neither leaves the
// switch on (a later start tries again).
TEST_F(SoundPortSessions, AMicrophoneThatCannotOpenGives90Or91) {
    auto server = Start(AudioCamera());
    Control c;
    Point(c, *server);
    ASSERT_TRUE(c.call(kDispStartSendingSound)) << c.error();
    ASSERT_TRUE(c.wait_sessions(1));
    ASSERT_EQ(c.rec.sessions()[0], (std::vector<int64_t>{30, 0}));
    platform::testing::TempDir files("alsa-held");
    const std::string lock = (files.path() / "card.lock").string();
    std::ofstream(lock).put('\n');
    const int holder = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    struct Case {
        const char* name;
        std::string asoundrc;
        int32_t error;
    };
    const Case cases[] = {
        {"no device", "pcm.!default { type hw card 31 }\n", 90},
        {"held by another", std::string("pcm_type.held { lib \"") + SOUNDPORT_HELD_PCM +
                                "\" }\npcm.!default { type held lock \"" + lock + "\" }\n",
         91},
    };
    platform::testing::ScopedEnv alsa("SOUNDPORT_AUDIO", "alsa");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testing::AlsaHome home(k.asoundrc);
        ASSERT_TRUE(home.ok());
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(c.call(kDispStartCapturingSound));
            EXPECT_EQ(c.error(), k.error);
        }
    }
    ::close(holder);
    ASSERT_TRUE(c.call(kDispStopSendingSound));
}

// Both ways through ALSA's file plug-in (no sound card): the received tone
// lands in the output file, and the microphone, reading a clip sox made,
// speaks it to the camera.
TEST_F(SoundPortSessions, BothWaysThroughAlsasFilePlugin) {
    NVR_REQUIRE_TOOL("sox");
    platform::testing::TempDir files("alsa-both");
    ASSERT_TRUE(files.ok());
    const std::filesystem::path out = files.path() / "out.raw", in = files.path() / "in.raw",
                                clip = files.path() / "in.ul";
    int status = -1;
    // The microphone's sound: mu-law first, so encoding it again gives the same bytes.
    platform::testing::run("sox -n -r 8000 -c 1 -t ul " + clip.string() + " synth 1 sine 300 vol 0.4", &status);
    ASSERT_EQ(status, 0);
    platform::testing::run("sox -t ul -r 8000 -c 1 " + clip.string() +
                               " -t raw -e signed-integer -b 16 -L " + in.string(),
                           &status);
    ASSERT_EQ(status, 0);
    const std::string clip_text = platform::testing::read_text(clip);
    const std::vector<uint8_t> spoken_clip(clip_text.begin(), clip_text.end());
    ASSERT_EQ(spoken_clip.size(), 8000u);
    testing::AlsaHome home("pcm.!default { type file slave.pcm \"null\" file \"" + out.string() +
                           "\" infile \"" + in.string() + "\" format \"raw\" }\n");
    ASSERT_TRUE(home.ok());
    platform::testing::ScopedEnv alsa("SOUNDPORT_AUDIO", "alsa");

    auto server = Start(AudioCamera());
    Control c;
    Point(c, *server);
    ASSERT_TRUE(c.call(kDispStartReceivingSound)) << c.error();
    ASSERT_TRUE(c.wait_sessions(1));
    ASSERT_EQ(c.rec.sessions()[0], (std::vector<int64_t>{20, 0}));
    ASSERT_TRUE(c.call(kDispStartPlayingSound)) << c.error();
    // Some 100 ms of the file, encoded again, are the camera's tone.
    const auto tone_played = [&] {
        const std::string raw = platform::testing::read_text(out);
        std::vector<uint8_t> encoded(raw.size() / 2);
        for (size_t k = 0; k < encoded.size(); ++k)
            encoded[k] = LinearToMuLaw(int16_t(uint8_t(raw[2 * k]) | uint8_t(raw[2 * k + 1]) << 8));
        for (size_t at = 0; at + 800 <= encoded.size(); at += 80)
            if (camsim::mulaw_tone_offset(encoded.data() + at, 800, 1000.0) >= 0) return true;
        return false;
    };
    EXPECT_TRUE(c.pump_until(tone_played, 30));

    ASSERT_TRUE(c.call(kDispStartSendingSound)) << c.error();
    ASSERT_TRUE(c.wait_sessions(2));
    ASSERT_EQ(c.rec.sessions()[1], (std::vector<int64_t>{30, 0}));
    EXPECT_EQ(c.status(), 12);
    ASSERT_TRUE(c.call(kDispStartCapturingSound)) << c.error();
    ASSERT_TRUE(c.pump_until([&] { return Spoken(*server).size() >= spoken_clip.size(); }, 30))
        << Spoken(*server).size();
    const std::vector<uint8_t> spoken = Spoken(*server);
    EXPECT_TRUE(std::equal(spoken_clip.begin(), spoken_clip.end(), spoken.begin()));
    ASSERT_TRUE(c.call(kDispStopCapturingSound));
    ASSERT_TRUE(c.call(kDispStopSendingSound));
    ASSERT_TRUE(c.call(kDispStopReceivingSound));
    ASSERT_TRUE(c.wait_sessions(4));
    EXPECT_EQ(c.status(), 13);
}

// A machine without a usable sound output (ALSA's default device names a card
// that is not there) still receives: the start is reported, playing is
// accepted, the tone reaches the stored second, the meter counts and a WAV
// file is written.
TEST_F(SoundPortSessions, WithoutASoundOutputTheSoundIsStillReceivedKeptAndSaved) {
    testing::AlsaHome home("pcm.!default { type hw card 99 }\n");
    ASSERT_TRUE(home.ok());
    platform::testing::ScopedEnv alsa("SOUNDPORT_AUDIO", nullptr);
    auto server = Start(AudioCamera());
    Control c;
    Point(c, *server, 0);
    ASSERT_TRUE(c.call(kDispStartReceivingSound)) << c.error();
    ASSERT_TRUE(c.wait_sessions(1));
    ASSERT_EQ(c.rec.sessions()[0], (std::vector<int64_t>{20, 0}));
    EXPECT_TRUE(c.call(kDispStartPlayingSound)) << c.error();

    // The stored second starts silent; the tone follows it.
    std::vector<uint8_t> heard;
    int32_t recv_rate = 0, send_rate = 0;
    const auto tone_heard = [&] {
        return heard.size() >= 800 && camsim::mulaw_tone_offset(heard.data() + heard.size() - 800, 800, 1000.0) >= 0;
    };
    EXPECT_TRUE(c.pump_until([&] {
        uint8_t part[800];
        int32_t got = 0;
        if (c.call(kDispGetSoundData, {Variant::of_bytes(part, sizeof part), Variant::of_i32(800),
                                       Variant::of_ref(&got)}))
            heard.insert(heard.end(), part, part + got);
        (void)c.call(kDispGetBitRate, {Variant::of_ref(&recv_rate), Variant::of_ref(&send_rate)});
        return recv_rate > 0 && tone_heard();
    }, 30)) << recv_rate << " bit/s, " << heard.size() << " bytes";

    platform::testing::TempDir files("no-output");
    ASSERT_TRUE(files.ok());
    const std::string wav = (files.path() / "heard.wav").string();
    ASSERT_TRUE(c.call(kDispSaveAsWav, {Variant::of_text(platform::text::utf8_to_utf16(wav)), Variant::of_i32(1)}))
        << c.error();
    std::vector<int64_t> finished;
    ASSERT_TRUE(c.pump_until([&] {
        for (const auto& e : c.rec.events)
            if (e[0] == kEventNoticeWavFinished) finished = e;
        return !finished.empty();
    }, 30));
    EXPECT_EQ(finished[1], 0);
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(wav, ec), 4000u);
    ASSERT_TRUE(c.call(kDispStopReceivingSound));
    ASSERT_TRUE(c.wait_sessions(2));
}

// Extraction from an access engine (scripted): the records inside the
// window go into the movie's sound track at their times, a counter gap is
// filled with mu-law silence, one progress message waits at a time, and the
// end tells the engine once with the connection id it gave.
TEST_F(SoundPortSessions, ExtractionWritesTheWindowIntoTheMoviesSoundTrack) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    constexpr uint32_t kSeconds = 1200000000;
    const auto block = [](uint32_t counter) {
        std::string b(80, '\0');
        camsim::mulaw_tone_block(uint64_t(counter) * 80, 1000.0, reinterpret_cast<uint8_t*>(b.data()));
        return b;
    };
    platform::testing::ScriptedHttpServer server([&](platform::testing::ScriptedConnection& c) {
        const auto req = c.read_request();
        if (!req) return;
        const std::string head = "HTTP/1.0 200 OK\r\nServer: KX-AE/1.0\r\nConnection-id: 7\r\n"
                                 "Content-type: application/x-qva-100\r\n\r\n";
        if (req->find("command=audioinfo") != std::string::npos) {
            c.send(head + "2\r\n\x01\x20\r\n2\r\n\x0b\xc0\r\n0\r\n\r\n");
            return;
        }
        if (req->find("command=audio&") == std::string::npos) {
            c.send("HTTP/1.0 200 OK\r\nServer: KX-AE/1.0\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Codec, time, then counters 0-149 without 50-59, all in one burst, then the end.
        std::string body = "2\r\n\x07\x02\r\n8\r\n";
        body += std::string("\x06\x00\x00\x00", 4);
        body += char(kSeconds >> 24), body += char(kSeconds >> 16), body += char(kSeconds >> 8),
            body += char(kSeconds);
        body += "\r\n";
        for (uint32_t counter = 0; counter < 150; ++counter) {
            if (counter >= 50 && counter < 60) continue;
            body += "56\r\n";
            body += std::string("\x02\x00", 2);
            body += char(counter >> 24), body += char(counter >> 16), body += char(counter >> 8), body += char(counter);
            body += block(counter) + "\r\n";
        }
        // The engine's own header block opens the body.
        c.send(head + "Pragma: no-cache\r\n\r\n" + body + "1\r\n\x05\r\n");
    });
    ASSERT_TRUE(server.ok());
    platform::testing::TempDir dir("extract");
    const std::string mov = (dir.path() / "sound.mov").string();
    ASSERT_TRUE(testing::make_sound_movie(mov));

    Control c;
    c.put_text(kDispHost, "127.0.0.1");
    ASSERT_EQ(c.put(kDispPort, Variant::of_i32(server.port())), platform::component::kOk);
    c.put_text(kDispCameraId, "0a0000010000002c");
    c.put_text(kDispStreamId, "5");
    c.put_text(kDispTimeRange, "20080115_103000_20080115_103002");
    const int64_t from = int64_t(kSeconds) * 1000 + 100, to = int64_t(kSeconds) * 1000 + 1200;
    ASSERT_TRUE(c.call(kDispStartExtractSound, {Variant::of_text(platform::text::utf8_to_utf16(mov)),
                                                Variant::of_i64(from), Variant::of_i64(to)}))
        << c.error();
    size_t longest_queue = 0;
    ASSERT_TRUE(c.pump_until([&] {
        longest_queue = std::max(longest_queue, c.dispatcher.pending());
        return c.rec.sessions().size() >= 2;
    }));
    EXPECT_EQ(c.rec.sessions(), (std::vector<std::vector<int64_t>>{{20, 0}, {22, 1}}));
    EXPECT_LE(longest_queue, 3u);
    int64_t last_offset = -1;
    for (const auto& e : c.rec.events)
        if (e[0] == kEventNoticeExtractSoundTime) last_offset = e[1];
    EXPECT_GE(last_offset, 0);
    EXPECT_LE(last_offset, 1100);
    // The engine is told once, from the control's own thread for it.
    const auto shutdowns = [&] {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.find("command=shutdown&connection_id=7") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(c.pump_until([&] { return shutdowns() >= 1; }, 30));
    EXPECT_EQ(shutdowns(), 1u);
    EXPECT_NE(server.requests()[1].find("&transfer=1"), std::string::npos) << server.requests()[1];

    int st = -1;
    const std::string stream = platform::testing::run(
        "ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels,duration -of csv=p=0 '" +
            mov + "'",
        &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(stream, "pcm_mulaw,8000,1,1.110000\n");
    // Counters 10-120 lie inside the window; 50-59 never came.
    std::string want;
    for (uint32_t counter = 10; counter <= 120; ++counter)
        want += counter >= 50 && counter < 60 ? std::string(80, '\x7f') : block(counter);
    const std::string bytes =
        platform::testing::run("ffmpeg -v error -i '" + mov + "' -map 0:a -c copy -f mulaw - 2>/dev/null", &st);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(bytes == want) << bytes.size() << " bytes, want " << want.size();
}

// The headless host program: registered into a temporary registry, it
// creates the control by ProgID and listens to the camera.
TEST_F(SoundPortSessions, ProbeRegistersAndListens) {
    platform::testing::TempDir dir("soundport-probe");
    ASSERT_TRUE(dir.ok());
    platform::testing::ScopedEnv registry("HALVI_REGISTRY", dir.path().c_str());
    auto server = Start(AudioCamera());
    const std::string heard = (dir.path() / "heard.ul").string();
    int st = -1;
    const std::string out = platform::testing::run(std::string(SOUNDPORT_PROBE) + " listen " + server->address() +
                                                       " " + std::to_string(server->port()) + " --library " +
                                                       SOUNDPORT_LIBRARY + " --user admin --password admin" +
                                                       " --seconds 1.5 --out " + heard + " 2>/dev/null",
                                                   &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("DllRegisterServer 0x00000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NoticeSession 20 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NoticeSession 21 0\n"), std::string::npos) << out;
    const std::string bytes = platform::testing::read_text(heard);
    ASSERT_GE(bytes.size(), 8800u);
    // The newest 100 ms heard are the camera's tone.
    EXPECT_GE(camsim::mulaw_tone_offset(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 800, 800,
                                        1000.0),
              0);
    platform::testing::run(std::string(SOUNDPORT_PROBE) + " unregister " + SOUNDPORT_LIBRARY, &st);
    EXPECT_EQ(st, 0);
}

// A start replaced before its answer came is told so, and the answer it
// had coming does not continue the start that replaced it.
TEST_F(SoundPortSessions, ReplacedStartFailsAndItsAnswerIsDropped) {
    auto server = Start(AudioCamera());
    Control c;
    Point(c, *server);
    ASSERT_TRUE(c.call(kDispStartReceivingSound));
    ASSERT_TRUE(c.call(kDispStartSendingSound));
    ASSERT_TRUE(c.wait_sessions(2));
    EXPECT_EQ(c.rec.sessions()[0], (std::vector<int64_t>{23, -1}));
    EXPECT_EQ(c.rec.sessions()[1], (std::vector<int64_t>{30, 0}));
    EXPECT_EQ(c.status(), 11);
    // Nothing receives: the stream was never asked for.
    EXPECT_TRUE(server->soundStreamParams().empty());
    ASSERT_TRUE(c.call(kDispStopSendingSound));
    ASSERT_TRUE(c.wait_sessions(3));
    EXPECT_EQ(c.status(), 13);
}

TEST_F(SoundPortSessions, LocalMethodsCheckTheirArguments) {
    Control c;
    uint8_t buf[16] = {};
    int32_t n = 0;
    struct Case {
        const char* name;
        int32_t dispid;
        std::vector<Variant> args;
        bool ok;
        int32_t error;
    };
    const Case cases[] = {
        {"no buffer length", kDispGetSoundData, {Variant::of_bytes(buf, 16), Variant::of_i32(0), Variant::of_ref(&n)}, false, 2},
        {"no receive", kDispGetSoundData, {Variant::of_bytes(buf, 16), Variant::of_i32(16), Variant::of_ref(&n)}, false, 12},
        {"too much sound", kDispPutSoundData, {Variant::of_bytes(buf, 16), Variant::of_i32(480001)}, false, 2},
        {"no send", kDispPutSoundData, {Variant::of_bytes(buf, 16), Variant::of_i32(16)}, false, 12},
        {"level threshold", kDispStartPowerLevelNotice, {Variant::of_i32(256)}, false, 2},
        {"threshold without receive", kDispStartPowerLevelNotice, {Variant::of_i32(10)}, false, 12},
        {"VAD off without send", kDispSetVADLevel, {Variant::of_i32(0)}, true, 0},
        {"VAD level", kDispSetVADLevel, {Variant::of_i32(101)}, false, 2},
        {"speaker volume", kDispSetSpeakerVolume, {Variant::of_i32(0)}, false, 2},
        {"play without receive", kDispStartPlayingSound, {}, false, 12},
        {"capture without send", kDispStartCapturingSound, {}, false, 12},
        {"no level pointer", kDispGetPowerLevel, {Variant::of_ref(nullptr)}, false, 2},
        {"send needs a host", kDispStartSendingSound, {}, false, 21},
        {"receive needs a host", kDispStartReceivingSound, {}, false, 21},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(c.call(k.dispid, k.args), k.ok);
        EXPECT_EQ(c.error(), k.error);
    }
    c.put_text(kDispHost, "127.0.0.1");
    EXPECT_FALSE(c.call(kDispStartSendingSound));
    EXPECT_EQ(c.error(), 17);
    const Variant upper[] = {Variant::of_text(u"/tmp/x.MOV"), Variant::of_i64(1), Variant::of_i64(2)};
    EXPECT_FALSE(c.call(kDispStartExtractSound, {upper[0], upper[1], upper[2]}));
    EXPECT_EQ(c.error(), -1);
    EXPECT_TRUE(c.rec.events.empty());
}

// A record of a kind the control does not know is passed by: the audio record
// before it is played once, not again in its place.
TEST(SoundPortReceiveRecords, AnUnknownKindIsPassedBy) {
    const auto audio = [](char fill) {
        return "56\r\n" + std::string("\x02\x00\x00\x00\x00\x00", 6) + std::string(80, fill) + "\r\n";
    };
    platform::testing::ScriptedHttpServer server([&](platform::testing::ScriptedConnection& c) {
        if (!c.read_request()) return;
        c.send("HTTP/1.0 200 OK\r\nContent-type: application/x-qva-100\r\n\r\n2\r\n\x01\x20\r\n2\r\n\x07\x02\r\n" +
               audio('\x10') + std::string("2\r\n\x0c\x00\r\n", 7) + "3\r\n\x40\x01\x02\r\n1\r\n\xff\r\n" +
               audio('\x20'));
        while (c.pause_ms(50)) {
        }
    });
    ASSERT_TRUE(server.ok());
    AudioReceiveSession session(nullptr, 0);
    auto player = std::make_unique<AudioPlayer>();
    ASSERT_TRUE(player->Prepare(std::make_unique<RecentSoundStore>()));
    std::mutex mutex;
    std::vector<int16_t> firsts;  // the first sample of each block played
    platform::thread::Event second{platform::thread::Event::Reset::kManual};
    player->SetForward([&](std::unique_ptr<SampleBlock> b) {
        std::lock_guard lock(mutex);
        firsts.push_back(b->Vector().front());
        if (firsts.back() == MuLawToLinear(0x20)) second.set();
    });
    ASSERT_TRUE(session.InitializeWithPlayer(std::move(player)));
    session.SetConnectTimeout(30);
    session.SetReceiveTimeout(30);
    session.SetTarget("127.0.0.1:" + std::to_string(server.port()));
    session.Start();
    ASSERT_TRUE(second.wait(std::chrono::milliseconds(60000))) << session.LastStatus();
    session.StopWithShutdown("", {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(firsts, (std::vector<int16_t>{MuLawToLinear(0x10), MuLawToLinear(0x20)}));
}

TEST(SoundPortSessionUrls, PriorityAndSenderIdForms) {
    EXPECT_EQ(ReceivePath(0), "/-qvaudio-01-/send?t=win-n-300");
    EXPECT_EQ(ReceivePath(40), "/-qvaudio-01-/send?t=win-a-300&l=40");
    EXPECT_EQ(SendPath(0, 7), "/-qvaudio-01-/recv?i=7");
    EXPECT_EQ(SendPath(5, 7), "/-qvaudio-01-/recv?t=win-a-300&l=5&i=7");
    EXPECT_EQ(SendPath(0, 0), "/-qvaudio-01-/recv");
}

}  // namespace
}  // namespace soundport
