// The camera summary's texts and checks: status and error texts, the state tables of a camera
// details reply, the storage server summary's rows and copy text, the dialogs' checks.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "nvr/viewer/config/servers/area_dialog_rules.h"
#include "nvr/viewer/config/servers/detail_row_texts.h"
#include "nvr/viewer/config/servers/recording_figures.h"
#include "nvr/viewer/config/servers/summary_rows.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/text/utf.h"

namespace {

// Checks the summary's texts, state tables, rows and dialog rules by calling the functions
// directly on values built in memory, with no window or network. Figures supplies a record with
// just state and error set, leaving the other defaults, such as mode 99, in place. Most tests
// compare a table of inputs with the expected text, image number or message number. Every test
// builds its own objects, so they can run in any order.
CFG_RecordingFigures Figures(int32_t state, int32_t error = 0) {
    CFG_RecordingFigures f;
    f.state = state;
    f.error_code = error;
    return f;
}

// The cases cover how error codes read: 20401 shows as HT401, 30503 as QV503 and 40102 as SN102,
// while 10060 keeps its plain number. Code 77 has no description, yet the colon stays.
TEST(CameraRowTexts, StatusTexts) {
    struct Case {
        CFG_RecordingFigures f;
        const char16_t* text;
    } cases[] = {
        {Figures(kCFG_StateNotConnected, 20401), u"Not Connected (HT401 : Authentication required)"},
        {Figures(kCFG_StateNotConnected, 30503), u"Not Connected (QV503 : Too many clients)"},
        {Figures(kCFG_StateNotConnected, 40102), u"Not Connected (SN102 : Video Mode error)"},
        {Figures(kCFG_StateNotConnected, 10060), u"Not Connected (10060 : Connection timeout)"},
        {Figures(kCFG_StateNotConnected, 77), u"Not Connected (77 : )"},
        {Figures(kCFG_StateError, 4), u"Error : File writing"},
        {Figures(kCFG_StateUnknown), u"..."},
        {Figures(kCFG_StateIdle), u"Idle"},
        {Figures(kCFG_StateMonitoring), u"Monitoring"},
        {Figures(kCFG_StateDisabled), u"Disabled"},
    };
    for (const Case& c : cases) EXPECT_EQ(CFG_StatusText(c.f, true), c.text);
    CFG_RecordingFigures rec = Figures(kCFG_StateRecording);
    rec.bit_rate = 1.5f;
    EXPECT_EQ(CFG_StatusText(rec, true), u"Recording : 1.500Mbps");
    // With the second argument false the text is empty, even for a camera that is recording at a
    // known rate.
    EXPECT_EQ(CFG_StatusText(rec, false), u"");
}

// Starts from a recording camera with all columns filled, then changes one thing at a time, so a
// failure points to the version or the state as the cause.
TEST(CameraRowTexts, RecordingColumnsByStateAndVersion) {
    CFG_RecordingFigures f = Figures(kCFG_StateRecording);
    f.mode = 3;
    f.width = 640;
    f.height = 480;
    f.frame_rate = 5;
    f.quality = 70;
    f.waiting_frames = 12;
    CFG_CameraRowTexts row = CFG_CameraRow(f, true, 200);
    EXPECT_EQ(row.mode, u"Record");
    EXPECT_EQ(row.resolution, u"640x480");
    EXPECT_EQ(row.frame_rate, u"5");
    EXPECT_EQ(row.quality, u"High");
    EXPECT_EQ(row.waiting_frames, u"12");
    // The third argument decides about the waiting frames: 200 shows them and 199 leaves the cell
    // empty, which fixes the limit exactly.
    EXPECT_EQ(CFG_CameraRow(f, true, 199).waiting_frames, u"");
    // Idle: mode and waiting frames, no picture figures.
    f.state = kCFG_StateIdle;
    row = CFG_CameraRow(f, true, 200);
    EXPECT_EQ(row.mode, u"Record");
    EXPECT_EQ(row.resolution, u"");
    EXPECT_EQ(row.quality, u"");
    // Error and unknown: nothing but the status.
    for (int32_t state : {kCFG_StateError, kCFG_StateUnknown}) {
        f.state = state;
        row = CFG_CameraRow(f, true, 200);
        // Joining the five texts checks them together, since the sum is empty only if each part
        // is.
        EXPECT_EQ(row.mode + row.resolution + row.frame_rate + row.quality + row.waiting_frames, u"");
    }
}

TEST(CameraRowTexts, CellFormats) {
    // A whole rate is printed without decimals, 30 as "30", and a fraction keeps one; zero is the
    // exception and reads "0.0".
    EXPECT_EQ(CFG_FrameRateCellText(0.5f), u"0.5");
    EXPECT_EQ(CFG_FrameRateCellText(2.5f), u"2.5");
    EXPECT_EQ(CFG_FrameRateCellText(30.0f), u"30");
    EXPECT_EQ(CFG_FrameRateCellText(0.0f), u"0.0");
    // The pairs 70 and 69, and 30 and 29, sit on both sides of a limit, which shows that the lower
    // limit belongs to the better grade.
    const std::pair<int32_t, const char16_t*> qualities[] = {
        {95, u"Highest"}, {90, u"Highest"}, {70, u"High"}, {69, u"Medium"}, {30, u"Low"}, {29, u"Lowest"}};
    for (const auto& [q, text] : qualities) EXPECT_EQ(CFG_QualityText(q), text);
    EXPECT_EQ(CFG_RecordingModeText(0), u"None");
    EXPECT_EQ(CFG_RecordingModeText(8), u"Record + Motion + Sensor");
    EXPECT_EQ(CFG_RecordingModeText(16), u"Record + Motion + Sensor (Audio)");
    // Mode 16 is the last with a text; 17 and the initial 99 both give an empty cell.
    EXPECT_EQ(CFG_RecordingModeText(17), u"");
    EXPECT_EQ(CFG_RecordingModeText(99), u"");
    CFG_RecordingFigures f;
    f.width = 640;
    f.height = 480;
    // The stream kind takes precedence here: the size is known as 640x480, but the cell reads
    // "MPEG-4".
    f.stream_kind = kStreamMpeg4;
    EXPECT_EQ(CFG_ResolutionText(f), u"MPEG-4");
    // With no width the cell falls back to the name of the stream kind, and an unknown kind such
    // as 7 leaves it empty.
    f.width = 0;
    f.stream_kind = kStreamJpegLow;
    EXPECT_EQ(CFG_ResolutionText(f), u"JPEG Low");
    f.stream_kind = 7;
    EXPECT_EQ(CFG_ResolutionText(f), u"");
    // Type pictures: a single camera's row, and the picture over a multi-camera row's spaces.
    const std::tuple<int32_t, int32_t, int32_t> pictures[] = {
        {5, 16, 16}, {6, 16, 16}, {7, 17, 17}, {10, 17, 17}, {11, 18, 18}, {15, 20, 4}, {3, 4, 4}, {0, 4, 4}, {99, 4, 4}};
    // Type 15 is the case that tells the two variants apart, with picture 20 on a single row and 4
    // over the spaces.
    for (const auto& [type, single_row, spaces] : pictures) {
        EXPECT_EQ(CFG_CameraServerTypeImage(type), single_row) << type;
        EXPECT_EQ(CFG_CameraServerTypeImage(type, false), spaces) << type;
    }
}

TEST(RecordingFigures, EngineStateTables) {
    const std::pair<uint32_t, int32_t> states[] = {
        {NVR_CAMERA_ERROR, 0},      {NVR_CAMERA_DISCONNECTED, 2}, {NVR_CAMERA_IDLE, 3},     {NVR_CAMERA_STARTING, 3},
        {NVR_CAMERA_MONITORING, 5}, {NVR_CAMERA_RECORDING, 4},    {NVR_CAMERA_DISABLED, 6}, {NVR_CAMERA_UNKNOWN, 2},
        {99, 2}};
    for (const auto& [status, state] : states) EXPECT_EQ(CFG_StateOfStatus(status), state) << status;
    // The seventeenth entry tests index 16, one past the mode table, which must give 0 rather than
    // read beyond it.
    const int32_t modes[] = {0, 3, 5, 7, 4, 6, 9, 8, 0, 10, 12, 14, 11, 13, 15, 16, 0};
    for (uint32_t m = 0; m < 17; ++m) EXPECT_EQ(CFG_ModeOfEngineMode(m), modes[m]) << m;

    CameraServer server(u"cs", u"10.0.0.1", NVR_CAMSVR_TYPE_KX_R1);
    NvrCameraState s{};
    s.status = NVR_CAMERA_RECORDING;
    s.mode = 1;
    s.rec_rate = 2.25;
    // Set on purpose although the camera is recording: the figures must drop it, and the same
    // value must appear once the status becomes disconnected.
    s.error_code = 20401;
    s.rate = 5;
    s.q = 70;
    s.r = 1;
    s.width = 640;
    s.height = 480;
    s.wait_frames = 7;
    // Goes through the record and back, so a figure written to one position and read from another
    // would show up in the checks below.
    const CFG_RecordingFigures f = CFG_ReadFigures(CFG_MakeStats(CFG_FiguresOfState(s, server)));
    EXPECT_EQ(f.state, kCFG_StateRecording);
    EXPECT_EQ(f.mode, 3);
    EXPECT_FLOAT_EQ(f.bit_rate, 2.25f);
    EXPECT_EQ(f.error_code, 0);
    EXPECT_EQ(f.stream_kind, server.GetStreamKind(1));
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.waiting_frames, 7);
    s.status = NVR_CAMERA_DISCONNECTED;
    EXPECT_EQ(CFG_FiguresOfState(s, server).error_code, 20401);
    // rec_rate is still 2.25 here; the bit rate is 0 because the camera no longer records.
    EXPECT_EQ(CFG_FiguresOfState(s, server).bit_rate, 0.0f);
    // A fresh record shows "..." and no mode.
    const CFG_RecordingFigures fresh = CFG_ReadFigures(CS_RecordingStats());
    EXPECT_EQ(CFG_StatusText(fresh, true), u"...");
    EXPECT_EQ(CFG_RecordingModeText(fresh.mode), u"");
}

// Copies the terminator too: "D:\" has three characters, so four units are copied. There is no
// length check, so the path must fit the drive's array.
void SetPath(NvrDrive& d, const char16_t* path, int32_t waiting) {
    std::memcpy(d.path, path, (std::char_traits<char16_t>::length(path) + 1) * sizeof(char16_t));
    d.waiting_frames = waiting;
}

TEST(SummaryRows, BandDrivesAndCopy) {
    EXPECT_EQ(CFG_TotalBandText(0.0004), u"0Mbps");
    EXPECT_EQ(CFG_TotalBandText(12.5), u"12.500Mbps");
    auto doc = NvrDocumentPtr(nvrxml_alloc_document());
    NvrGeneral& g = doc->general;
    g.total_use_band = 12.5;
    g.drive_count = 30;  // past the 25 slots of old storage servers
    SetPath(g.drives[1], u"D:\\", 3);
    SetPath(g.drives[2], u"E", 9);  // no backslash: the number alone
    SetPath(g.drives[29], u"Z:\\rec", 1);
    const auto rows = CFG_SummaryRows(g);
    // Four rows are the band plus slots 1, 2 and 29; the slots between them have no path and
    // produce no row.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].label, u"Total network band :");
    EXPECT_EQ(rows[0].value, u"12.500Mbps");
    EXPECT_EQ(rows[1].label, u"");  // slot 0 empty: no label
    EXPECT_EQ(rows[1].middle, u"D:");
    EXPECT_EQ(rows[1].value, u"3");
    EXPECT_EQ(rows[2].middle, u"");
    EXPECT_EQ(rows[2].value, u"9");
    EXPECT_EQ(rows[3].middle, u"Z:");
    // Filling slot 0 moves the other drives down one row and brings in the label, which was
    // missing above.
    SetPath(g.drives[0], u"C:\\", 12);
    const auto with_c = CFG_SummaryRows(g);
    EXPECT_EQ(with_c[1].label, u"Number of frames waiting to write for each drive :");
    // The copy text joins a row's three columns with nothing between them and ends each row with a
    // carriage return and line feed.
    EXPECT_EQ(CFG_SummaryCopyText({with_c[0], with_c[1]}),
              u"Total network band :12.500Mbps\r\nNumber of frames waiting to write for each drive :C:12\r\n");
    EXPECT_EQ(CFG_SummaryCopyText({}), u"");
}

// The vector takes over the locations, so the raw pointers are for use in the cases and are not
// deleted here.
TEST(AreaDialogRules, LocationAndZoneNames) {
    OwnedPtrVector<Location> locations;
    auto* lobby = new Location(u"Lobby");
    auto* yard = new Location(u"Yard");
    locations.Add(lobby);
    locations.Add(yard);
    lobby->AddZone(new Zone(u"Door"));
    // A name clashes with other locations but not with the one being edited: "Lobby" passes for
    // lobby itself, while "Yard" gives 344. Case counts, so "lobby" is a free name.
    struct Case {
        const char16_t* name;
        const Location* edited;
        uint32_t result;
    } cases[] = {{u"", nullptr, 378}, {u"Lobby", nullptr, 344}, {u"lobby", nullptr, 0},
                 {u"Lobby", lobby, 0}, {u"Yard", lobby, 344}, {u"Hall", nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(CFG_CheckLocationName(c.name, &locations, c.edited), c.result) << platform::text::utf16_to_utf8(c.name);
    // Without a list there is nothing to clash with, so a name that is not empty passes.
    EXPECT_EQ(CFG_CheckLocationName(u"Lobby", nullptr, nullptr), 0u);
    Zone* door = lobby->GetZones()[0];
    EXPECT_EQ(CFG_CheckZoneName(u"", lobby, nullptr), 379u);
    // A missing location is reported as 345 even though the name itself is filled in.
    EXPECT_EQ(CFG_CheckZoneName(u"Door", nullptr, nullptr), 345u);
    EXPECT_EQ(CFG_CheckZoneName(u"Door", lobby, nullptr), 346u);
    EXPECT_EQ(CFG_CheckZoneName(u"Door", lobby, door), 0u);
    // Zone names need to be unique within their location only, so yard may have a "Door" as well.
    EXPECT_EQ(CFG_CheckZoneName(u"Door", yard, nullptr), 0u);
    // The alphabet's 26 letters are cut to the first 20.
    EXPECT_EQ(CFG_CutAreaName(u"abcdefghijklmnopqrstuvwxyz"), u"abcdefghijklmnopqrst");
}

TEST(AreaDialogRules, StorageServerChecks) {
    OwnedPtrVector<StorageServer> servers;
    auto* a = new StorageServer(u"A");
    a->SetHost(u"nvr-a");
    a->SetPort(u"80");
    servers.Add(a);
    // The result is the number of the message, 0 meaning accepted. Ports 0 and 65536 lie just
    // outside the accepted range and give 656. For duplicates the port is compared as text, so
    // "080" does not clash with "80", while the host matches without regard to case.
    struct Case {
        const char16_t* host;
        const char16_t* port;
        const StorageServer* edited;
        uint32_t result;
    } cases[] = {
        {u"localhost", u"80", nullptr, 667}, {u"LOCALHOST", u"80", nullptr, 0},  {u"127.0.0.1", u"80", nullptr, 667},
        {u"", u"80", nullptr, 383},          {u"bad host", u"80", nullptr, 655}, {u"nvr-b", u"0", nullptr, 656},
        {u"nvr-b", u"65536", nullptr, 656},  {u"NVR-A", u"80", nullptr, 384},    {u"nvr-a", u"080", nullptr, 0},
        {u"nvr-a", u"80", a, 0},             {u"NVR-A", u"80", a, 384},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFG_CheckStorageServer(c.host, c.port, &servers, c.edited), c.result) << platform::text::utf16_to_utf8(c.host) << " " << platform::text::utf16_to_utf8(c.port);
    StorageServer out;
    // Writing adjusts values instead of refusing them: port 99999 is lowered to 65535 and the name
    // is cut to 20 characters.
    CFG_WriteStorageServer(out, u"nvr-c", u"99999", u"A storage server named long");
    EXPECT_EQ(out.GetHost(), u"nvr-c");
    EXPECT_EQ(out.GetPort(), u"65535");
    EXPECT_EQ(out.GetName(), u"A storage server nam");
}

}  // namespace
