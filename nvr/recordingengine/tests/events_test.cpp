// Engine event texts and dispatch: the communication error details, code
// names, the texts by code (sensor names, trigger texts without line
// breaks, rates), the mail threshold and the drive hand-over.
#include <gtest/gtest.h>

#include "recording_fixture.h"

using namespace rectest;

namespace {

TEST(EngineEventText, CommunicationErrorDetails) {
    // The leading digit picks the prefix and the rest is the number: 20401 becomes HT401, 30407
    // QV407, 40102 SN102. Codes in the 10000s print as they are, and one with no text, such as
    // 12345, still shows its number. 31000 gives words only.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""},
        {20401, "(HT401 : Authentication required)"},
        {10060, "(10060 : Connection timeout)"},
        {30407, "(QV407 : Recording-mode streams unavailable)"},
        {31000, "(No recording-mode stream)"},
        {40102, "(SN102 : Video Mode error)"},
        {11004, "(11004 : Host not found)"},
        {12345, "(12345 : )"},
    };
    for (const auto& [code, detail] : cases) EXPECT_EQ(re_CommErrorDetail(code), detail) << code;
}

TEST(EngineEventText, CodeNames) {
    EXPECT_EQ(re_EventCodeName(NVR_EVENT_MOTN * 2 + 1), "MOTN1");
    EXPECT_EQ(re_EventCodeName(NVR_EVENT_RCNT * 2), "RCNT0");
    // Names are looked up by code * 2 + state, so 40 and 41 are the end and the start of code 20.
    // That code has no name: XXXX takes its place with the state digit kept, and re_EventNew()
    // below returns null for it.
    EXPECT_EQ(re_EventCodeName(40), "XXXX0");
    EXPECT_EQ(re_EventCodeName(41), "XXXX1");
    EXPECT_EQ(re_EventNew(nullptr, nullptr, 20, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(re_SetEventPriority(0, 1), -1);
}

class EventTest : public RecordingTest {
  protected:
    void SetUp() override {
        RecordingTest::SetUp();
        ReCamsvrConfig sc;
        sc.host = "127.0.0.1";
        sc.port = 8080;
        sc.type = NVR_CAMSVR_TYPE_KX_R1;
        sc.sensors[1].present = true;
        sc.sensors[1].name_en = u"Gate";
        server_ = re_AddCamsvr(sc);
        ASSERT_NE(server_, nullptr);
        cam_ = add_camera(server_, 0);
        ASSERT_NE(cam_, nullptr);
        ASSERT_TRUE(wait_idle());
    }
    // Formats an event directly, without re_EngineEvent(), and returns its text as UTF-8.
    // re_EventNew() takes the value before the state, the reverse of this helper's order, and its
    // reference is released here once the text is copied.
    std::string text(int32_t code, int32_t state, int32_t value, const ReEventValues& v) {
        EngineEvent* e = re_EventNew(cam_, nullptr, code, value, 0, state, 1);
        EXPECT_NE(e, nullptr);
        re_EventFormat(e, v);
        const std::string t = platform::text::utf16_to_utf8(e->text);
        re_EventRelease(e);
        return t;
    }
    CamsvrEntry* server_ = nullptr;
    CameraEntry* cam_ = nullptr;
};

TEST_F(EventTest, TextsByCode) {
    ReEventValues comm;
    comm.v1 = 20401;
    EXPECT_EQ(text(NVR_EVENT_COMM, 1, -1, comm),
              "Connection to host 127.0.0.1 : 8080 error (HT401 : Authentication required) ");
    // With no error detail the blanks on both sides of it remain, hence two at the end.
    EXPECT_EQ(text(NVR_EVENT_COMM, 0, -1, {}), "Connection to host 127.0.0.1 : 8080 ok  ");
    EXPECT_EQ(text(NVR_EVENT_SENS, 1, 1, {}), "Sensor/Gate on");
    EXPECT_EQ(text(NVR_EVENT_SENS, 0, 0, {}), "Sensor off");  // no name: the plain template
    EXPECT_EQ(text(NVR_EVENT_MOTN, 1, 2, {}), "Motion on");
    // Motion areas the camera server names, while it detects motion itself.
    server_->motion_names[1][0] = u"Door";
    // A stored area name is not enough: the text stays plain until motion_by_camsvr is set. Motion
    // values count from 1 where sensor values count from 0, so value 2 reads motion_names[1].
    EXPECT_EQ(text(NVR_EVENT_MOTN, 1, 2, {}), "Motion on");
    cam_->motion_by_camsvr = true;
    EXPECT_EQ(text(NVR_EVENT_MOTN, 1, 2, {}), "Motion/Door on");
    EXPECT_EQ(text(NVR_EVENT_MOTN, 0, 1, {}), "Motion off");  // area 1 has no name
    ReEventValues oper;
    oper.s1 = u"bob";
    EXPECT_EQ(text(NVR_EVENT_OPER, 0, -1, oper), "Manual recording (bob) stopping");
    // s2 replaces the whole "Manual recording (bob)" part although s1 is still set. CR and LF each
    // become one blank, which is why two stand before FORGED.
    oper.s2 = u"door\r\nFORGED 1";  // remote text: no line breaks reach the event file
    EXPECT_EQ(text(NVR_EVENT_OPER, 1, -1, oper), "door  FORGED 1 : starting");
    ReEventValues recd;
    // v1 is in thousandths of a frame per second, 7500 giving 7.5fps, and v2 in seconds.
    recd.v1 = 7500;
    recd.v2 = 3;
    EXPECT_EQ(text(NVR_EVENT_RECD, 1, -1, recd),
              "Recording starting. 7.5fps Pre-event recording for 3 secs.");
    EXPECT_EQ(text(NVR_EVENT_RECD, 0, -1, {}), "Recording stopping");
    ReEventValues rf;
    rf.v1 = 900;
    rf.v2 = 810;
    EXPECT_EQ(text(NVR_EVENT_RFCH, 1, -1, rf), "Effective recording rate (90.0 -> 81.0 %)");
    EXPECT_EQ(text(NVR_EVENT_RCNT, 1, -1, {}), "Recording continuing");
    ReEventValues file;
    file.v1 = 12;
    EXPECT_EQ(text(NVR_EVENT_FILE, 1, -1, file), "File Set 12 created");
    ReEventValues nd;
    nd.v1 = 'X';
    EXPECT_EQ(text(NVR_EVENT_NDMF, 1, -1, nd), "Failed to map the network drive.(X:)");
}

struct Mail {
    static inline uint32_t threshold = 0;
    static inline std::vector<int32_t> mailed;
};

TEST_F(EventTest, MailByPriorityThresholdAndHandOverToTheDrive) {
    re_SetMailHook({[](uint32_t* t) {
                        *t = Mail::threshold;
                        return true;
                    },
                    [](const EngineEvent* e) { Mail::mailed.push_back(e->priority); }});
    // A start is mailed when its priority number is no higher than the threshold: DNOT has 3, so
    // threshold 2 holds it back while 3, 4 and 5 let it through.
    for (uint32_t pri : {2u, 3u, 4u, 5u}) {
        Mail::threshold = pri;
        Mail::mailed.clear();
        re_EngineEvent(nullptr, NVR_EVENT_DNOT, -1, 0, 1, {});  // priority 3
        EXPECT_EQ(Mail::mailed.size(), pri >= 3 ? 1u : 0u) << pri;
    }
    Mail::mailed.clear();
    re_EngineEvent(nullptr, NVR_EVENT_DNOT, -1, 0, 0, {});  // an end is not mailed
    EXPECT_TRUE(Mail::mailed.empty());
    re_SetMailHook({});
    const auto seen = Drive::get().take();
    size_t written = 0;
    for (const auto& s : seen)
        if (s.message == RE_FILE_WRITE_EVENT && s.code == NVR_EVENT_DNOT && s.camera == 0) ++written;
    // Four starts from the loop and the one end: the threshold decides about mail only, and each
    // event still reaches the drive.
    EXPECT_EQ(written, 5u);
    re_EngineEvent(nullptr, NVR_EVENT_FILE, -1, 0, 0, {});
    const auto closed = Drive::get().take();
    // take() empties the drive's record, so these two messages both come from the FILE event. Its
    // end also closes the event file, and that message has to come last.
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[1].message, RE_FILE_CLOSE_EVENT_FILE);
}

}  // namespace

namespace {

// Returns the COMM events handed to the drive since the last take() and drops the other messages
// with them. Call it after wait_idle(), or events still on their way are missed.
std::vector<Seen> comm_events() {
    std::vector<Seen> out;
    for (const auto& s : Drive::get().take())
        if (s.message == RE_FILE_WRITE_EVENT && s.code == NVR_EVENT_COMM) out.push_back(s);
    return out;
}

TEST_F(EventTest, OneCommEventPerOutageAndOneAtItsEnd) {
    ReCommBits bits;
    bits.image = 0x4;
    server_->last_error = 20401;  // the password is refused
    (void)re_CommStateUpdate(cam_, bits);
    (void)re_CommStateUpdate(cam_, bits);  // still out: nothing more
    ASSERT_TRUE(wait_idle());
    auto seen = comm_events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].state, 1);
    EXPECT_EQ(seen[0].text, "Connection to host 127.0.0.1 : 8080 error (HT401 : Authentication required) ");
    bits.image = 0;
    server_->last_error = 0;
    (void)re_CommStateUpdate(cam_, bits);
    ASSERT_TRUE(wait_idle());
    seen = comm_events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Connection to host 127.0.0.1 : 8080 ok  ");

    // A refused recording-mode stream, and its end.
    bits.command = 0x1;
    server_->last_error = 30407;
    (void)re_CommStateUpdate(cam_, bits);
    bits.command = 0;
    (void)re_CommStateUpdate(cam_, bits);
    ASSERT_TRUE(wait_idle());
    seen = comm_events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text,
              "Connection to host 127.0.0.1 : 8080 error (QV407 : Recording-mode streams unavailable) ");
    // last_error is still 30407 here, yet the end of a command outage gets the text that code
    // 31000 has, not the refused stream's.
    EXPECT_EQ(seen[1].text, "Connection to host 127.0.0.1 : 8080 ok (No recording-mode stream) ");
}

TEST_F(EventTest, AServerWithoutAudioGivesOneAudioEventRecordedAsComm) {
    ReCommBits bits;
    bits.audio_update = true;
    bits.audio_answered = true;
    bits.sends_audio = false;
    // The server has answered and sends no audio, which yields audio state 3. Fed back through
    // bits.audio, it makes the next update return 3 again without a second event.
    EXPECT_EQ(re_CommStateUpdate(cam_, bits), 3u);
    bits.audio = 3;
    EXPECT_EQ(re_CommStateUpdate(cam_, bits), 3u);
    ASSERT_TRUE(wait_idle());
    const auto seen = comm_events();
    ASSERT_EQ(seen.size(), 1u);  // COMA keeps its text and is recorded as COMM
    EXPECT_EQ(seen[0].text,
              "Connection to host 127.0.0.1 (Recording Audio) : 8080 error (QV601 : No audio transmission) ");
}

}  // namespace
