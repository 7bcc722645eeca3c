// Camera configuration files and schedule conversion: cameras.cfg with the
// times of cameras.info.cfg written and read back, cameras.xml converted
// when the new files are missing, and the schedule edge cases (a period past
// midnight, a whole day, special days, value conversions, overlaps).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "nvr/recordingengine/control/re_docs.h"
#include "recording_fixture.h"
#include "schedule_docs.h"
#include "platform/testing/tools.h"

using namespace rectest;

namespace {

// Fails unless xmllint accepts the file as well-formed XML. std::system() gives 0 only when the
// command itself exits with 0; the single quotes keep a path with spaces in one piece.
void check_xml(const std::filesystem::path& p) {
    NVR_REQUIRE_TOOL("xmllint");
    EXPECT_EQ(std::system(("xmllint --noout '" + p.string() + "'").c_str()), 0) << p;
}

// Copies a zero-terminated array into a string, so that EXPECT_EQ compares the characters and not
// two pointers.
std::u16string text(const char16_t* s) {
    return std::u16string(s, platform::text::u16len(s));
}

// Gives each test a conf folder, a way to forget everything loaded, so that the next load depends
// on the files alone, and one ready-made camera server.
class CamConfigTest : public RecordingTest {
  protected:
    void SetUp() override {
        RecordingTest::SetUp();
        std::filesystem::create_directories(daz() / "conf");
    }
    // Stands in for a restart of the engine within one process. It must return void, because
    // ASSERT_TRUE leaves the function with a plain return.
    void reset_registry() {
        re_ShutAllCamsvrs();
        // The shutdown has to come to rest before the table is set up anew; the special days are a
        // separate registry and need their own clearing.
        ASSERT_TRUE(wait_idle());
        re_CamsvrTableInit();
        re_SpecialDaysClear();
        Drive::get().take();
    }
    // The values set here are the ones the round trip compares after loading, so a change here
    // must be repeated there.
    CamsvrEntry* server() {
        ReCamsvrConfig c;
        c.host = "127.0.0.1";
        c.port = 8081;
        c.type = NVR_CAMSVR_TYPE_KX_R5;
        c.user = u"admin";
        c.password = u"s3cret";
        c.sensors[0].present = true;
        c.sensors[0].name_en = u"Gate";
        c.flags = 0x8;  // sensor 0 inverted
        return re_AddCamsvr(c);
    }
};

// Saves a camera, forgets it, loads it and builds its document again, so that an error in either
// direction shows. The schedule runs past midnight because that form is split on the way in and
// must be joined on the way out.
TEST_F(CamConfigTest, CamerasCfgAndInfoRoundTrip) {
    CamsvrEntry* s = server();
    ASSERT_NE(s, nullptr);
    ReCameraConfig cc;
    cc.slot = 1;
    cc.id = 0x7F00000100000005ull;
    cc.name_en = u"Hall";
    cc.name_ja = u"ホール";
    cc.drive = 'D';
    CameraEntry* c = re_AddCamera(s, cc, false);
    ASSERT_NE(c, nullptr);
    CameraDoc doc;
    // Times are written as hour * 100 + minute: 2200 is 22:00 and 200 is 02:00. An end before the
    // start means the next day.
    NvrSchedule* night = CameraDoc::sched(doc.day(u"Monday"), 2200, 200, 0.5);
    night->sensor_count = 1;
    night->sensors[0].id = 0;
    CameraDoc::event(night->sensors[0].event, 2.0, 5, 1);
    NvrDay* holiday = doc.day(u"Holiday");
    CameraDoc::date(holiday, 24, 12, 2023);
    CameraDoc::sched(holiday, 0, 0, 1.0);
    // Days are applied one by one; the document only describes them, while the entry `c` holds the
    // converted nodes that get saved.
    for (const NvrDay* d = doc.cam->days; d; d = d->next) re_ApplyCameraDay(c, *d);
    c->last_write[0] = at(1600000000250);
    ASSERT_EQ(re_SaveCameras(re_CamerasPath()), 0);
    c->last_write[0] = at(1700000000500);  // newer: only in the info file
    ASSERT_EQ(re_SaveCameras(re_CameraInfoPath()), 0);
    check_xml(re_CamerasPath());
    // The file must hold the password in a form that can be turned back: the plain text may not
    // occur in it, yet the load below has to return s3cret.
    const std::string cfg = slurp(re_CamerasPath());
    EXPECT_EQ(cfg.find("s3cret"), std::string::npos) << "password written in the clear";

    reset_registry();
    ASSERT_EQ(re_LoadCameras(), 0);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(re_CamsvrCount(), 1u);
    CamsvrEntry* s2 = re_GetCamsvr(0);
    EXPECT_EQ(s2->host, "127.0.0.1");
    EXPECT_EQ(s2->port, 8081);
    EXPECT_EQ(s2->type, 4u);
    EXPECT_EQ(s2->user, u"admin");
    EXPECT_EQ(s2->password, u"s3cret");
    EXPECT_TRUE(s2->sensors[0].present);
    EXPECT_EQ(s2->sensors[0].name_en, u"Gate");
    EXPECT_EQ(s2->flags & 0x38, 0x8u);
    CameraEntry* c2 = re_FindCamera(0x7F00000100000005ull);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->slot, 1);
    EXPECT_EQ(c2->name_en, u"Hall");
    EXPECT_EQ(c2->name_ja, u"ホール");
    EXPECT_EQ(c2->drive, 'D');
    EXPECT_EQ(re_TimeMs(c2->last_write[0]), 1700000000500);  // the info file's time

    // 22:00-02:00 on Monday: 22:00-24:00 carried over, 00:00-02:00 on Tuesday a day on.
    const ReDayList& mon = c2->schedules.week[0];
    // One period gives two nodes, as the part of Monday before 22:00 has a node of its own at
    // index 0.
    ASSERT_EQ(mon.nodes.size(), 2u);
    EXPECT_EQ(re_StartKey(mon.nodes[1]), re_TimeKey(22, 0));
    EXPECT_EQ(re_EndKey(mon.nodes[1]), re_TimeKey(24, 0));
    EXPECT_TRUE(mon.nodes[1].flags & RE_NODE_CARRIED);
    // The node holds the rate in thousandths and the lead time in milliseconds: 0.5 becomes 500,
    // and 5 seconds become 5000.
    EXPECT_EQ(mon.nodes[1].base.rate, 500u);
    EXPECT_EQ(mon.nodes[1].sensors[0].ev.pre_ms, 5000);
    const ReDayList& tue = c2->schedules.week[1];
    ASSERT_GE(tue.nodes.size(), 2u);
    EXPECT_EQ(re_EndKey(tue.nodes[0]), re_TimeKey(2, 0));
    // The mask has bit 1 set, the same index as week[1], so the part after midnight counts as
    // Tuesday's.
    EXPECT_EQ(tue.nodes[0].weekdays, 0x2u);
    ASSERT_EQ(c2->schedules.special.size(), 1u);
    // Compares pointers: the camera's list and the lookup by date must share one special-day
    // object.
    EXPECT_EQ(re_SpecialDateLookup(24, 12, 2023), c2->schedules.special.front().special);

    // Written back: one SCHED 2200-0200 on Monday; the special day with its date.
    NvrCamera* out = static_cast<NvrCamera*>(calloc(1, sizeof(NvrCamera)));
    // The filter is in lower case while the document said "Monday", so day names have to match
    // regardless of case.
    const std::vector<std::u16string> monday = {u"monday"};
    ASSERT_EQ(re_BuildCameraDocument(c2, out, NVR_WRITE_SCHEDULES, &monday), 0);
    ASSERT_NE(out->days, nullptr);
    // Only the day asked for is written; Tuesday's two hours return as the end 0200 of Monday's
    // period, not as a day of their own.
    EXPECT_EQ(out->days->next, nullptr);
    ASSERT_NE(out->days->schedules, nullptr);
    EXPECT_EQ(out->days->schedules->start, 2200u);
    EXPECT_EQ(out->days->schedules->end, 200u);
    EXPECT_EQ(out->days->schedules->next, nullptr);
    EXPECT_DOUBLE_EQ(out->days->schedules->base.rate, 0.5);
    EXPECT_EQ(out->days->schedules->sensors[0].event.pre_event, 5);
    // With 0 the structure itself stays usable, as the next build fills it again; the call with 1
    // at the end gives it up.
    nvrxml_free_camera(out, 0);
    const std::vector<std::u16string> hol = {u"Holiday"};
    ASSERT_EQ(re_BuildCameraDocument(c2, out, NVR_WRITE_SCHEDULES, &hol), 0);
    ASSERT_NE(out->days, nullptr);
    EXPECT_EQ(text(out->days->name), u"Holiday");
    ASSERT_NE(out->days->dates, nullptr);
    EXPECT_EQ(out->days->dates->tm_mday, 24);
    // tm_year counts from 1900, so 2023 is 123.
    EXPECT_EQ(out->days->dates->tm_year, 123);
    nvrxml_free_camera(out, 1);
}

// The old file shows both places of a camera: Hall inside its CAMSVR element, Yard beside it and
// tied to the server only by its address. Both must end up on one server.
TEST_F(CamConfigTest, OldCamerasXmlIsConvertedWhenTheNewFilesAreMissing) {
    std::ofstream(re_OldCamerasPath())
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<DAZ type=\"file\">\n"
           "<CAMSVR type=\"kx-r5\">\n"
           "<HOST>127.0.0.1:8081</HOST>\n"
           "<USER hidden=\"0\" encoded=\"0\">admin:pw</USER>\n"
           "<CAMERA id=\"7f00000100000005\" type=\"kx-r5\" server=\"127.0.0.1:8081\" "
           "serverid=\"0\">\n"
           "<NAME language=\"English\">Hall</NAME>\n"
           "<DIR path=\"D:\\\"></DIR>\n"
           "</CAMERA>\n"
           "</CAMSVR>\n"
           "<CAMERA id=\"7f00000100000006\" type=\"kx-r5\" server=\"127.0.0.1:8081\" "
           "serverid=\"2\">\n"
           "<NAME language=\"English\">Yard</NAME>\n"
           "<DIR path=\"Q:\\\"></DIR>\n"
           "</CAMERA>\n"
           "</DAZ>\n";
    // The conversion runs only while the new file is missing, so a leftover one would make this
    // test meaningless.
    ASSERT_FALSE(std::filesystem::exists(re_CamerasPath()));
    re_LoadCamerasAtStartup();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(re_CamsvrCount(), 1u);
    ASSERT_EQ(re_CameraCount(), 2u);
    CameraEntry* hall = re_FindCamera(0x7F00000100000005ull);
    CameraEntry* yard = re_FindCamera(0x7F00000100000006ull);
    ASSERT_NE(hall, nullptr);
    ASSERT_NE(yard, nullptr);
    EXPECT_EQ(hall->drive, 'D');
    EXPECT_EQ(yard->drive, 0);  // no recording drive Q: added, records nothing
    EXPECT_EQ(yard->slot, 2);
    ASSERT_TRUE(std::filesystem::exists(re_CamerasPath()));
    check_xml(re_CamerasPath());

    // The next start reads the new file.
    reset_registry();
    // Without the old file, the cameras found below can only come from the converted one.
    std::filesystem::remove(re_OldCamerasPath());
    re_LoadCamerasAtStartup();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(re_CameraCount(), 2u);
    EXPECT_NE(re_FindCamera(0x7F00000100000006ull), nullptr);
}

// Checks the nodes straight after applying, with no file in between, so a failure here lies in the
// schedule conversion itself.
TEST_F(CamConfigTest, ScheduleEdgeCases) {
    CamsvrEntry* s = server();
    CameraEntry* c = add_camera(s, 0);
    ASSERT_NE(c, nullptr);
    CameraDoc doc;
    NvrSchedule* whole = CameraDoc::sched(doc.day(u"Wednesday"), 0, 0, 0.5);
    CameraDoc::event(whole->motion.events[0], 1.0, 5, 0);
    NvrDay* friday = doc.day(u"Friday");
    CameraDoc::sched(friday, 1000, 1200, 1.0);
    CameraDoc::sched(friday, 1100, 1300, 1.0);  // overlaps two nodes: dropped
    NvrDay* a = doc.day(u"Holiday");
    CameraDoc::date(a, 1, 1, 2024);
    CameraDoc::date(a, 2, 1, 2024);
    // The loop finishes before the second holiday is added to the document, so that one is applied
    // once, and last.
    for (const NvrDay* d = doc.cam->days; d; d = d->next) re_ApplyCameraDay(c, *d);
    NvrDay* again = doc.day(u"holiday");  // the same special day, named again
    CameraDoc::date(again, 3, 1, 2024);
    re_ApplyCameraDay(c, *again);

    const ReDayList& wed = c->schedules.week[2];
    ASSERT_EQ(wed.nodes.size(), 1u);  // 00:00-00:00 is the whole day
    EXPECT_EQ(re_StartKey(wed.nodes[0]), 0u);
    EXPECT_EQ(re_EndKey(wed.nodes[0]), re_TimeKey(24, 0));
    EXPECT_EQ(wed.nodes[0].base.rate, 500u);
    EXPECT_EQ(wed.nodes[0].motion.events[0].pre_ms, 5000);
    // Comparing with the mask demands all three bits; a test for non-zero would pass with a single
    // one.
    EXPECT_EQ(wed.nodes[0].base.present & 0x70u, 0x70u);
    const ReDayList& fri = c->schedules.week[4];
    ASSERT_EQ(fri.nodes.size(), 3u);
    // The middle node still ends at 12:00, so the period 11:00-13:00 neither lengthened it nor
    // added a fourth node.
    EXPECT_EQ(re_EndKey(fri.nodes[1]), re_TimeKey(12, 0));
    EXPECT_EQ(c->schedules.special.size(), 1u);  // listed once
    // Applying the same day twice for one camera must not count as two uses.
    EXPECT_EQ(c->schedules.special.front().special->uses, 1u);
    EXPECT_EQ(re_SpecialDateLookup(1, 1, 2024), nullptr);  // re-bound to the last DAY's dates
    EXPECT_NE(re_SpecialDateLookup(3, 1, 2024), nullptr);
}

// Day numbers run from 1 for Monday to 7 for Sunday, one more than the index into schedules.week;
// 0 marks a name that is no weekday, such as a special day's. A number out of range yields
// "unknown" rather than a null pointer.
TEST(ScheduleNames, DayNamesBothWays) {
    EXPECT_EQ(re_DayIndex(u"monday"), 1u);
    EXPECT_EQ(re_DayIndex(u"SUNDAY"), 7u);
    EXPECT_EQ(re_DayIndex(u"Holiday"), 0u);
    EXPECT_EQ(std::u16string(re_DayName(3)), u"Wednesday");
    EXPECT_EQ(std::u16string(re_DayName(9)), u"unknown");
}

}  // namespace
