// The schedule documents: codings, request bodies read by independent tools (xmllint,
// Python's xml.etree), a model written, read back and applied, and the reply's rules.
#include "nvr/viewer/config/schedules/schedule_documents.h"

#include <gtest/gtest.h>

#include <fstream>

#include "nvr/lib/recording/document/reader.h"
#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using schedule_testing::ScheduleModel;
using schedule_testing::WriteBody;

// Speeds are addressed from one, so speed n is entry n - 1: speed 3 is 1500 and speed 8 is 4000.
// Both coding directions and the expected bodies below rely on these eight values in ascending
// order.
const CFG_TourSpeeds kDefaultSpeeds{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000};

// Runs a Python snippet on the body (as `root`, parsed by xml.etree); its printed lines.
std::string Python(const std::string& body, const std::string& snippet) {
    platform::testing::TempDir dir;
    const auto xml = dir.path() / "body.xml";
    const auto py = dir.path() / "probe.py";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool opens it. A named stream would still be holding its buffer at that
    // point. Binary mode keeps the body's bytes exactly as they were written.
    std::ofstream(xml, std::ios::binary) << body;
    std::ofstream(py) << "import sys, xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\n"
                      << snippet << "\n";
    int status = -1;
    // Joining stderr to stdout brings a Python traceback into the returned text, where the failing
    // comparison prints it.
    std::string out =
        platform::testing::run("python3 " + py.string() + " " + xml.string() + " 2>&1", &status);
    // The prefix keeps a script that printed the expected lines and then crashed from passing as a
    // match.
    return status == 0 ? out : "failed: " + out;
}

// An exit status of zero gives an empty string whatever was printed, so callers compare with ""
// and a failure shows the tool's own complaint. With --noout the document itself is not echoed
// into that text.
std::string Xmllint(const std::string& body) {
    platform::testing::TempDir dir;
    const auto xml = dir.path() / "body.xml";
    std::ofstream(xml, std::ios::binary) << body;
    int status = -1;
    const std::string out = platform::testing::run("xmllint --noout " + xml.string() + " 2>&1", &status);
    return status == 0 ? std::string() : out;
}

// Goes through the same in-memory loader for written bodies and handmade replies. The smart
// pointer takes the raw document; callers either assert on it or give it up with release().
NvrDocumentPtr Parse(const std::string& body) {
    return NvrDocumentPtr(nvrxml_load_memory(body.data(), body.size(), nullptr));
}

// An item on `days` with every coded field away from its default.
ScheduleItem* RichItem(CameraSchedule* schedule, int32_t days) {
    // The caller passes the returned item to AddItem on the same schedule and does not delete it.
    auto* item = new ScheduleItem(schedule);
    item->SetWeekdays(days);
    // Times are hours times 100 plus minutes, so 830 is 08:30; the body pads it to four digits,
    // "0830".
    item->SetStart(830);
    item->SetEnd(1745);
    item->SetBaseRecording(1);
    RecordSettings rs;
    rs.SetRate(7.5);
    rs.SetPositionMode(CustomRecordSettings::kPtzPosition);
    PTZSettings ptz;
    // Position values are in hundredths: 1234, -500 and 4000 are written as 12.34/-5.00/40.00. The
    // negative tilt checks that the sign survives.
    ptz.SetPan(1234);
    ptz.SetTilt(-500);
    ptz.SetZoom(4000);
    // The light level is recoded on the way out: level 2 is written as LIGHT 5 and must come back
    // as 2.
    ptz.SetBacklightLevel(2);
    rs.SetPosition(ptz);
    rs.SetNightMode(1);
    item->SetRecordSettings(rs);
    item->SetQuality(3);
    item->SetResolution(16);
    item->SetMpeg4Rate(12.5);
    item->SetMpeg4Vga(1);
    item->SetOutputState(0, 3);
    item->SetControl(kSetOutputs, 1);
    item->SetControl(kExposureMode, 1);
    item->SetControl(kIris, 11);
    item->SetControl(kAudio, 1);
    item->SetControl(kTourSwitch, 1);
    // The count has to agree with the two entries set below, numbered 0 and 1.
    item->SetControl(kTourCount, 2);
    // In the body this entry becomes 3/Door/1500/8/10d0: the third number is a speed index, turned
    // into 1500 through the speed table, while the others are written as they stand.
    PresetTourEntry door{3, {}, 3, 8, 10, 0};
    door.SetName(u"Door");
    (void)item->SetTourEntry(0, door);
    PresetTourEntry odd{5, {}, 8, 2, 4, 1};
    // The ampersand and the angle bracket are markup characters, so this name makes the body
    // malformed unless the writer escapes it.
    odd.SetName(u"A&B<C");
    (void)item->SetTourEntry(1, odd);
    item->SetMotionRecording(1);
    MotionDetectionSettings md;
    // A fraction here and a percentage in the body: 0.1 is written as 10.0.
    md.SetArea(0.1f);
    md.SetRegion(2, 3, 40, 30);
    md.SetPart(1);
    md.SetAreaCount(2);
    // The area is changed in a local copy, so it must be stored again with SetDetectionArea.
    // Starting from the existing area keeps the fields not set here. Index 1 is EVENT id 2 in the
    // body, because event ids count from one.
    MotionArea second = md.GetDetectionArea(1);
    second.priority = 5;
    second.outputs = {1, 0, 1};
    md.SetDetectionArea(1, second);
    item->SetMotionSettings(md);
    item->SetSensorRecording(1);
    SensorEventSettings sensor;
    sensor.SetEnabled(1);
    sensor.SetPositionMode(CustomRecordSettings::kPresetPosition);
    sensor.SetPresetNumber(4);
    sensor.SetPriority(2);
    // Sensor ids, unlike event and output ids, equal the index: this one is written as SENSOR id
    // 1. Sensor 0 stays disabled and gets no element.
    item->SetSensorSettings(1, sensor);
    return item;
}

TEST(ScheduleCodings, TourSpeedsOutputsAndDayNames) {
    // Reading picks the nearest speed. 1700 is 200 from 1500 and 300 from 2000, giving 3; 1750
    // lies halfway and goes up to 4. Values beyond either end, 0 and 10000, give the first and
    // last index.
    const std::pair<int32_t, int32_t> read[] = {{1700, 3}, {1750, 4}, {10000, 8},
                                                {0, 1},    {500, 1},  {4000, 8}};
    for (auto [value, index] : read) EXPECT_EQ(CFG_TourSpeedFromXml(value, kDefaultSpeeds), index) << value;
    CFG_TourSpeeds custom = kDefaultSpeeds;
    custom[2] = 1600;
    // The second argument decides whether the given table counts: at 199 speed 3 is still 1500
    // despite the changed entry, and from 200 on it is the table's 1600.
    EXPECT_EQ(CFG_TourSpeedToXml(3, 199, custom), 1500);
    EXPECT_EQ(CFG_TourSpeedToXml(3, 200, custom), 1600);
    // States 1 to 4 all fold into 4, while 0 and 5 pass unchanged. This is why outputs set to 1 or
    // 3 come back as 4 in the round trip.
    for (int32_t state = 0; state <= 5; ++state)
        EXPECT_EQ(CFG_OutputStateToXml(state), state >= 1 && state <= 4 ? 4u : uint32_t(state));
    const uint32_t none[3] = {0, 0, 0};
    const uint32_t one[3] = {0, 4, 0};
    // A first argument of 2 leaves the answer to the output states: 0 when they are all zero, 1
    // when one is set. With 1 or 0 the argument wins, even against contradicting states.
    EXPECT_EQ(CFG_SetOutputsFromXml(2, none), 0);
    EXPECT_EQ(CFG_SetOutputsFromXml(2, one), 1);
    EXPECT_EQ(CFG_SetOutputsFromXml(1, none), 1);
    EXPECT_EQ(CFG_SetOutputsFromXml(0, one), 0);
    // 0x14 has the bits for Wednesday (0x04) and Friday (0x10); the lowest one names the day. 0x80
    // lies past Sunday's 0x40 and names none.
    EXPECT_EQ(CFG_WeekdayNameFromFlags(0x14), u"Wednesday");
    EXPECT_EQ(CFG_WeekdayNameFromFlags(0x80), u"");
    EXPECT_EQ(CFG_WeekdayFlagOfDayName(u"Sunday"), 64);
    // Day names are matched by exact case, and an unknown name yields no flag.
    EXPECT_EQ(CFG_WeekdayFlagOfDayName(u"monday"), 0);
}

TEST(ScheduleDocuments, WeekdayBodyCarriesEveryCoding) {
    NVR_REQUIRE_TOOL("xmllint", "python3");
    ScheduleModel model;
    model.server->SetVersion(150);
    Camera& camera = *model.cameras[0];
    camera.GetSchedule()->AddItem(RichItem(camera.GetSchedule(), 0x3));
    (void)model.server->GetWeekdaySchedules()[1]->AddDate(Date(2026, 12, 29));
    // The mask selects the DAY elements to write. The single item covers both days, so it appears
    // as a SCHED under Monday and again under Tuesday, with weekdays="3" in the one probed.
    NvrDocumentPtr doc = CFG_BuildWeekdayDocument(camera, 0x3, NVR_ACTION_MODIFY, kDefaultSpeeds);
    ASSERT_TRUE(doc);
    const std::string body = WriteBody(*doc);
    EXPECT_EQ(Xmllint(body), "") << body;
    const std::string probe = Python(body, R"(
print(root.get('type'), root.get('action'))
cam = root.find('CAMERA'); print(cam.get('id'))
for d in cam.findall('DAY'):
    print(d.get('name'), [x.text for x in d.findall('DATE')], len(d.findall('SCHED')))
s = cam.find('DAY/SCHED'); b = s.find('BASE')
print(s.get('weekdays'), s.get('start'), s.get('end'))
print(b.findtext('PTZ'), b.findtext('LIGHT'), b.findtext('EXPOSUREMODE'), b.findtext('RATE'))
print([(o.get('id'), o.text) for o in b.findall('OUTPUT')])
print([r.text for r in b.findall('ROUNDPRESETS')])
m = s.find('MOTION'); print(m.findtext('AREA'), m.findtext('REGION'), [e.get('id') for e in m.findall('EVENT')])
print([(o.get('id'), o.text) for o in m.findall("EVENT[@id='2']/OUTPUT")])
print([(x.get('id'), x.findtext('EVENT/PRESET')) for x in s.findall('SENSOR')])
op = s.find('OPERATOR'); print(op.get('trigger'), op.findtext('PRI'), op.findtext('RATE'), op.findtext('POST'))
)");
    // The camera id is the storage id 0x101 in hexadecimal. The fourth data line is position,
    // light, exposure mode and rate; exposure control 1 is written as 2. Names appear unescaped
    // because the Python parser has already decoded them. An output in state 0 is left out, hence
    // ids 1 and 3 for the second motion area's {1, 0, 1}.
    EXPECT_EQ(probe,
              "schedule modify\n"
              "101\n"
              "Monday [] 1\n"
              "Tuesday ['2026-12-29'] 1\n"
              "3 0830 1745\n"
              "12.34/-5.00/40.00 5 2 7.5\n"
              "[('1', 'on-off')]\n"
              "['3/Door/1500/8/10d0', '5/A&B<C/4000/2/4d1']\n"
              "10.0 ((2,3),(40,30)) ['1', '2']\n"
              "[('1', 'on-off'), ('3', 'on-off')]\n"
              "[('1', '4')]\n"
              "1 1 30.0 30\n");
}

TEST(ScheduleDocuments, SpecialDayAndDeleteBodies) {
    NVR_REQUIRE_TOOL("xmllint", "python3");
    ScheduleModel model;
    Camera& camera = *model.cameras[1];
    // The name is cut to 30 units, ending in "longer th". The ampersand counts as one unit, so the
    // cut applies to the plain text and not to its escaped form.
    auto* special = new SpecialSchedule(u"Holiday & a name far longer than thirty units");
    (void)special->AddDate(Date(2026, 12, 25));
    model.server->AddSpecialSchedule(special);
    auto* schedule = new SpecialCameraSchedule(camera.GetPointer());
    special->AddCameraSchedule(schedule);
    // A special day's item has no weekday flags; it is still written with weekdays="1".
    schedule->AddItem(RichItem(schedule, 0));
    // The same special day also holds a schedule for another camera. The single '1' in the
    // expected list shows that the body takes only the requested camera's items.
    auto* foreignSchedule = new SpecialCameraSchedule(model.cameras[0]->GetPointer());
    special->AddCameraSchedule(foreignSchedule);
    foreignSchedule->AddItem(RichItem(foreignSchedule, 0));

    NvrDocumentPtr doc = CFG_BuildSpecialDayDocument(camera, *special, NVR_ACTION_MODIFY, kDefaultSpeeds);
    const std::string body = WriteBody(*doc);
    EXPECT_EQ(Xmllint(body), "") << body;
    EXPECT_EQ(Python(body,
                     "d = root.find('CAMERA/DAY'); print(d.get('name'), d.findtext('DATE'), "
                     "[s.get('weekdays') for s in d.findall('SCHED')])"),
              "Holiday & a name far longer th 2026-12-25 ['1']\n");
    // Deleting needs just the name, cut the same way as in the modify body so that both name the
    // same day. The DAY element has no children.
    NvrDocumentPtr gone = CFG_BuildSpecialDayDeleteDocument(camera, special->GetName());
    const std::string deleted = WriteBody(*gone);
    EXPECT_EQ(Python(deleted,
                     "d = root.find('CAMERA/DAY'); print(root.get('action'), d.get('name'), len(list(d)))"),
              "delete Holiday & a name far longer th 0\n");
    // A camera that belongs to no server yields a null document, so callers must test the result
    // before writing it.
    Camera loose;
    EXPECT_FALSE(CFG_BuildWeekdayDocument(loose, 1, NVR_ACTION_MODIFY, kDefaultSpeeds));
}

// Written, read by the document reader and applied to a fresh model: equal up to the codings'
// normalisations.
TEST(ScheduleDocuments, RoundTripThroughTheReader) {
    ScheduleModel sent;
    sent.server->SetVersion(150);
    Camera& camera = *sent.cameras[0];
    ScheduleItem* item = RichItem(camera.GetSchedule(), 0x5);
    item->SetControl(kExposureMode, 4);  // unknown to the engine: written -1, read back unchanged
    camera.GetSchedule()->AddItem(item);
    auto* plain = new ScheduleItem(camera.GetSchedule());
    // This item shares Monday with the rich one but runs 00:00 to 01:00, clear of its 08:30 start.
    plain->SetWeekdays(0x1);
    plain->SetBaseRecording(0);
    plain->SetStart(0);
    plain->SetEnd(100);
    RecordSettings rs;
    rs.SetRate(9.0);
    PTZSettings light7;
    light7.SetBacklightLevel(7);
    rs.SetPosition(light7);
    plain->SetRecordSettings(rs);  // continuous off: RATE 0
    camera.GetSchedule()->AddItem(plain);
    NvrDocumentPtr doc = CFG_BuildWeekdayDocument(camera, 0x7f, NVR_ACTION_MODIFY, kDefaultSpeeds);
    NvrDocumentPtr back = Parse(WriteBody(*doc));
    ASSERT_TRUE(back);

    ScheduleModel fresh;
    // The fresh model numbers its cameras identically, which is how the id 101 in the body finds
    // its first camera.
    CFG_ApplyScheduleDocument(*fresh.server, *back, kDefaultSpeeds);
    const auto& items = fresh.cameras[0]->GetSchedule()->GetItems();
    // The rich item was written under both Monday and Wednesday but must come back as one item,
    // not two.
    ASSERT_EQ(items.size(), 2u);
    // The plain item was added second yet is expected first; it starts at 0 and the other at 830.
    const ScheduleItem& off = *items[0];
    EXPECT_EQ(off.GetWeekdays(), 1);
    EXPECT_EQ(off.GetBaseRecording(), 0);
    // With continuous recording off, the 9.0 is not sent. The 0 written in its place is not taken
    // as a rate either, so the item keeps its default.
    EXPECT_EQ(off.GetRecordSettings().GetRate(), ScheduleItem().GetRecordSettings().GetRate());
    EXPECT_EQ(off.GetRecordSettings().GetPosition().GetBacklightLevel(), 7);  // LIGHT 3
    const ScheduleItem& got = *items[1];
    EXPECT_EQ(got.GetWeekdays(), 0x5);
    EXPECT_EQ(got.GetStart(), 830);
    EXPECT_EQ(got.GetEnd(), 1745);
    EXPECT_EQ(got.GetBaseRecording(), 1);
    EXPECT_DOUBLE_EQ(got.GetRecordSettings().GetRate(), 7.5);
    EXPECT_EQ(got.GetRecordSettings().GetPositionMode(), CustomRecordSettings::kPtzPosition);
    EXPECT_EQ(got.GetRecordSettings().GetPosition().GetPan(), 1234);
    EXPECT_EQ(got.GetRecordSettings().GetPosition().GetTilt(), -500);
    EXPECT_EQ(got.GetRecordSettings().GetPosition().GetBacklightLevel(), 2);
    EXPECT_EQ(got.GetRecordSettings().GetNightMode(), 1);
    EXPECT_EQ(got.GetQuality(), 3);
    EXPECT_EQ(got.GetResolution(), 16);
    EXPECT_EQ(got.GetMpeg4Vga(), 1);
    EXPECT_EQ(got.GetOutputState(0), 4);  // 3 "on" is sent as 4 "on-off"
    EXPECT_EQ(got.GetControl(kSetOutputs), 1);
    // The written -1 stands for no known mode, so the reader leaves the new item's default in
    // place.
    EXPECT_EQ(got.GetControl(kExposureMode), ScheduleItem().GetControl(kExposureMode));
    EXPECT_EQ(got.GetControl(kIris), 11);
    EXPECT_EQ(got.GetControl(kAudio), 1);
    EXPECT_EQ(got.GetControl(kTourCount), 2);
    EXPECT_EQ(got.GetTourEntry(0)->speed, 3);
    EXPECT_EQ(got.GetTourEntry(1)->Name(), u"A&B<C");
    EXPECT_EQ(got.GetTourEntry(1)->speed, 8);
    EXPECT_EQ(got.GetMotionRecording(), 1);
    const MotionDetectionSettings& md = got.GetMotionSettings();
    EXPECT_FLOAT_EQ(md.GetArea(), 0.1f);
    EXPECT_EQ(md.GetRegion(), (MotionDetectionSettings::Region{2, 3, 40, 30}));
    EXPECT_EQ(md.GetAreaCount(), 4);  // PART 1
    EXPECT_EQ(md.GetDetectionArea(1).priority, 5);
    EXPECT_EQ(md.GetDetectionArea(1).outputs, (std::array<int32_t, 3>{4, 0, 4}));
    // Two areas were sent, so the third has no EVENT and reads as disabled, although the area
    // count became 4.
    EXPECT_EQ(md.GetDetectionArea(2).enabled, 0);
    EXPECT_EQ(got.GetSensorRecording(), 1);
    EXPECT_EQ(got.GetSensorSettings(0).GetEnabled(), 0);
    EXPECT_EQ(got.GetSensorSettings(1).GetEnabled(), 1);
    EXPECT_EQ(got.GetSensorSettings(1).GetPresetNumber(), 4);
    EXPECT_EQ(got.GetSensorSettings(1).GetPriority(), 2);
}

// A reply assembled from XML the way the engine answers "scheddetails".
NvrDocumentPtr Reply(const std::string& days) {
    // The id matches the model's first camera, 0x101. The days text is inserted as it is, so it
    // must already be well-formed XML.
    return Parse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DAZ type=\"schedule\">\r\n"
        "<CAMERA id=\"101\">\r\n" +
        days + "</CAMERA>\r\n</DAZ>\r\n");
}

TEST(ScheduleDocuments, ReplyRules) {
    ScheduleModel model;
    auto add = [](Camera& camera, int32_t days) {
        auto* item = new ScheduleItem(camera.GetSchedule());
        item->SetWeekdays(days);
        camera.GetSchedule()->AddItem(item);
    };
    add(*model.cameras[0], 0x1);
    add(*model.cameras[0], 0x2);
    add(*model.cameras[1], 0x1);
    // This reference is used again after both replies are applied, so the test depends on the
    // weekday list staying the same object while its dates are replaced.
    WeekdaySpecialSchedule& mondays = *model.server->GetWeekdaySchedules()[0];
    (void)mondays.AddDate(Date(2026, 1, 5));
    (void)mondays.AddDate(Date(2026, 1, 12));
    model.server->AddSpecialSchedule(new SpecialSchedule(u"Gone"));

    // A Monday without SCHED clears Mondays; its dates replace the known ones; PART 0 with
    // four enabled EVENTs gives four areas with only the first read.
    NvrDocumentPtr reply = Reply(
        "<DAY name=\"Monday\"><DATE>2026-01-12</DATE></DAY>\r\n"
        "<DAY name=\"Holiday\"><DATE>2026-12-25</DATE><SCHED start=\"0000\" "
        "end=\"2400\"><BASE><RATE>1.0</RATE>"
        "</BASE><MOTION enabled=\"1\" engine=\"re\"><PART>0</PART><RATE>2.0</RATE>"
        "<EVENT id=\"1\" enabled=\"1\" trigger=\"1\"><PRI>4</PRI></EVENT>"
        "<EVENT id=\"2\" enabled=\"1\" trigger=\"1\"><PRI>1</PRI></EVENT>"
        "<EVENT id=\"3\" enabled=\"1\" trigger=\"1\"/><EVENT id=\"4\" enabled=\"1\" trigger=\"1\"/>"
        "</MOTION></SCHED></DAY>\r\n"
        "<DAY name=\"Wednesday\"><SCHED start=\"0100\" end=\"0200\"><BASE/></SCHED></DAY>\r\n");
    ASSERT_TRUE(reply);
    CFG_ApplyScheduleDocument(*model.server, *reply, kDefaultSpeeds);

    const auto& items = model.cameras[0]->GetSchedule()->GetItems();
    ASSERT_EQ(items.size(), 2u);  // Tuesday's kept, Wednesday's new
    EXPECT_EQ(items[0]->GetWeekdays(), 0x2);
    EXPECT_EQ(items[1]->GetWeekdays(), 0x4);
    EXPECT_EQ(model.cameras[1]->GetSchedule()->GetItems().size(), 1u);  // not in the reply
    ASSERT_EQ(mondays.GetDates().size(), 1u);
    EXPECT_TRUE(mondays.GetDates()[0]->Equals(Date(2026, 1, 12)));
    // A special schedule that the reply does not name is removed from the server.
    EXPECT_EQ(model.server->FindSpecialSchedule(u"Gone"), nullptr);
    SpecialSchedule* holiday = model.server->FindSpecialSchedule(u"Holiday");
    ASSERT_NE(holiday, nullptr);
    ASSERT_EQ(holiday->GetCameraSchedules().size(), 1u);
    const ScheduleItem& special = *holiday->GetCameraSchedules()[0]->GetItems()[0];
    const MotionDetectionSettings& md = special.GetMotionSettings();
    EXPECT_EQ(md.GetAreaCount(), 4);
    EXPECT_EQ(md.GetDetectionArea(0).priority, 4);
    // The second EVENT carries PRI 1, which must be ignored: the area keeps the priority of a
    // default-constructed one.
    EXPECT_EQ(md.GetDetectionArea(1).priority, MotionDetectionSettings().GetDetectionArea(1).priority);

    // The next fetch lists no Monday date: the one deleted on the server is gone here too.
    NvrDocumentPtr again = Reply("<DAY name=\"Monday\"></DAY>\r\n<DAY name=\"Holiday\"></DAY>\r\n");
    CFG_ApplyScheduleDocument(*model.server, *again, kDefaultSpeeds);
    EXPECT_EQ(mondays.GetDates().size(), 0u);
    // An empty DAY is enough to keep a special schedule; its name being listed is what counts.
    EXPECT_NE(model.server->FindSpecialSchedule(u"Holiday"), nullptr);
}

// The page's 2560 handler: a closed connection's reply is out of date, an error reply leaves
// the model alone, a good one is applied to the connection's server.
TEST(ScheduleDocuments, DetailsReplyOutcomes) {
    ScheduleModel model;
    auto* record = new Admin_ServerRecord(model.server);
    const std::string body = "<DAZ type=\"schedule\"><CAMERA id=\"101\"><DAY name=\"Odd\"/></CAMERA></DAZ>";
    {
        AdminReplyMessage failed(record, nullptr, ADMIN_FAILED, 500, nullptr);
        EXPECT_EQ(CFG_OnScheduleDetails(failed, kDefaultSpeeds), ScheduleDetailsOutcome::kFailed);
        AdminReplyMessage good(record, nullptr, ADMIN_DONE, 0, Parse(body).release());
        EXPECT_EQ(CFG_OnScheduleDetails(good, kDefaultSpeeds), ScheduleDetailsOutcome::kApplied);
        // "Odd" is not a weekday name, so applying the body creates a special schedule. Finding it
        // proves that the reply reached the model.
        EXPECT_NE(model.server->FindSpecialSchedule(u"Odd"), nullptr);
        // The next message has the same valid body and success code as the applied one, so the
        // closing mark alone accounts for it being ignored.
        record->SetClosing();
        AdminReplyMessage late(record, nullptr, ADMIN_DONE, 0, Parse(body).release());
        EXPECT_EQ(CFG_OnScheduleDetails(late, kDefaultSpeeds), ScheduleDetailsOutcome::kIgnored);
    }
    record->Release();
}

}  // namespace
