// The camera server dialogs' decisions without a toolkit: the add dialog's checks, version
// gates, session fill, page plan, duplicate test and removed cameras; the camera page's rules;
// the search results' rows.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "nvr/viewer/config/servers/add_camera_server_model.h"
#include "nvr/viewer/config/servers/cam_details_rules.h"
#include "nvr/viewer/config/servers/found_camera_servers.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/server_stats.h"
#include "nvr/viewer/model/servers/storage_server.h"

namespace {

StorageServer* AddStorage(ConfigSystem& config, const char16_t* host, int32_t version,
                          const char* drives = "DE", char primary = 'E', char system = 'D') {
    auto* s = new StorageServer(host);
    s->SetHost(host);
    s->SetVersion(version);
    for (const char* d = drives; *d != 0; ++d) {
        auto* drive = new SS_DriveStats();
        drive->SetDriveLetter(*d);
        drive->SetPrimary(*d == primary);
        drive->SetSystem(*d == system);
        s->AddDriveStats(drive);
    }
    config.AddStorageServer(s);
    return s;
}

CameraServer* AddCameraServer(StorageServer* storage, const char16_t* host, const char16_t* port,
                              std::initializer_list<int32_t> cameras = {1}) {
    auto* server = new CameraServer(u"cs", host, 11);
    server->SetPort(port);
    server->SetRecordingHost(host);
    server->SetRecordingPort(port);
    for (int32_t n : cameras)
        server->AddCamera(new Camera(u"Cam" + std::u16string(1, char16_t(u'0' + n)), u"", n, server));
    storage->AddCameraServer(server);
    return server;
}

CFG_SessionFacts Facts(int32_t type, bool multiplexed, uint32_t mask) {
    CFG_SessionFacts f;
    f.type = type;
    f.multiplexed = multiplexed;
    f.mask = mask;
    f.serverName = u"front";
    for (int i = 0; i < 4; ++i) {
        f.names[size_t(i)] = u"Gate " + std::u16string(1, char16_t(u'1' + i));
        f.japaneseNames[size_t(i)] = u"門" + std::u16string(1, char16_t(u'1' + i));
        f.headModels[size_t(i)] = u"HEAD";
    }
    return f;
}

std::vector<int32_t> Ids(const CameraServer& s) {
    std::vector<int32_t> ids;
    for (const Camera* c : s.GetCameras()) ids.push_back(c->GetCameraId());
    return ids;
}

std::vector<std::u16string> Captions(const std::vector<CFG_CameraPagePlan>& plan) {
    std::vector<std::u16string> out;
    for (const auto& p : plan) out.push_back(p.caption);
    return out;
}

}  // namespace

TEST(AddCameraServerChecks, AddressCredentialsAndSessionStatus) {
    struct {
        std::u16string host, port;
        uint32_t live, recording;
    } addresses[] = {
        {u"127.0.0.8", u"80", 0, 0},    {u"cam-1.example", u"65535", 0, 0},
        {u"", u"80", 657, 659},         {u"bad host", u"80", 657, 659},
        {u"127.0.0.8", u"0", 658, 660}, {u"127.0.0.8", u"65536", 658, 660},
        {u"127.0.0.8", u"", 658, 660},
    };
    for (const auto& a : addresses) {
        EXPECT_EQ(AddCameraServerModel::CheckLiveAddress(a.host, a.port), a.live);
        EXPECT_EQ(AddCameraServerModel::CheckRecordingAddress(a.host, a.port), a.recording);
    }
    EXPECT_EQ(AddCameraServerModel::CheckCredentials(u"admin", u""), 267u);
    EXPECT_EQ(AddCameraServerModel::CheckCredentials(u"", u"pw"), 267u);
    EXPECT_EQ(AddCameraServerModel::CheckCredentials(u"admin", u"pw"), 0u);
    struct {
        int32_t status, reason;
        uint32_t message;
    } statuses[] = {{0, 0, 0}, {2, 2, 289}, {2, 1, 267}, {2, 0, 267}, {3, 0, 268}, {1, 0, 269}};
    for (const auto& s : statuses)
        EXPECT_EQ(AddCameraServerModel::ConnectionStatusMessage(s.status, s.reason), s.message)
            << s.status << "/" << s.reason;
}

TEST(AddCameraServerChecks, VersionGatesAtConnectAndAtOk) {
    struct {
        int32_t version, type;
        uint32_t connect, ok;
    } cases[] = {
        {129, 11, 246, 246}, {130, 11, 0, 0},     {139, 13, 246, 246}, {139, 14, 246, 246}, {140, 13, 0, 0},
        {140, 14, 0, 0},     {199, 15, 246, 246}, {200, 15, 0, 0},     {129, 15, 246, 246}, {100, 1, 0, 0},
    };
    for (const auto& c : cases) {
        StorageServer storage;
        storage.SetVersion(c.version);
        EXPECT_EQ(AddCameraServerModel::VersionGateAtConnect(&storage, c.type), c.connect)
            << c.version << "/" << c.type;
        EXPECT_EQ(AddCameraServerModel::VersionGateAtOk(&storage, c.type), c.ok)
            << c.version << "/" << c.type;
    }
    EXPECT_EQ(AddCameraServerModel::VersionGateAtConnect(nullptr, 15), 0u);
    EXPECT_EQ(AddCameraServerModel::VersionGateAtOk(nullptr, 15), 0u);
}

TEST(AddCameraServerSession, FillKeepsWhatTheServerHasAndThePagesFollow) {
    ConfigSystem config;
    StorageServer* storage = AddStorage(config, u"ss", 200);
    AddCameraServerModel model(config, 1033);
    model.BeginAdd(u"127.0.0.8", u"80", u"", storage);

    // Not multiplexed: only the first present camera (1 and 3 reported).
    model.ApplySessionToServer(Facts(11, false, 0b0101));
    EXPECT_EQ(Ids(model.Server()), (std::vector<int32_t>{1}));
    EXPECT_EQ(Captions(model.PagePlan()), (std::vector<std::u16string>{u"Camera Settings"}));
    EXPECT_EQ(model.Server().GetCameras()[0]->GetDriveLetter(), 'E');  // the storage server's primary
    EXPECT_EQ(model.DisplayName(), u"front");

    // Multiplexed: both, captions by number; past camera 4 nothing counts.
    model.ApplySessionToServer(Facts(11, true, 0xFFFFFFF5u));
    EXPECT_EQ(Ids(model.Server()), (std::vector<int32_t>{1, 3}));
    const auto plan = model.PagePlan();
    EXPECT_EQ(Captions(plan), (std::vector<std::u16string>{u"Cam 1", u"Cam 3"}));
    EXPECT_EQ(plan[1].name, u"Gate 3");
    EXPECT_TRUE(model.Server().IsCameraNumbered());

    // A camera gone at the next connection leaves the server.
    model.ApplySessionToServer(Facts(11, true, 0b0001));
    EXPECT_EQ(Ids(model.Server()), (std::vector<int32_t>{1}));

    // A record naming camera 5 (a damaged one) names no page and leaves at the next fill.
    AddCameraServerModel damaged(config, 1033);
    CameraServer record(u"cs", u"h", 11);
    record.AddCamera(new Camera(u"one", u"", 1, &record));
    record.AddCamera(new Camera(u"five", u"", 5, &record));
    damaged.BeginEdit(record, storage, -1);
    ASSERT_EQ(damaged.PagePlan().size(), 1u);
    EXPECT_EQ(damaged.PagePlan()[0].camera, 1);
    std::array<CFG_CameraPageValues, kCFG_MaxCameraPages> pages{};
    damaged.ApplyPageValues(pages);  // camera 5 has no page to read
    damaged.ApplySessionToServer(Facts(11, false, 0b0001));
    EXPECT_EQ(Ids(damaged.Server()), (std::vector<int32_t>{1}));

    // A model that differs from the cameras held is refused.
    EXPECT_EQ(model.CheckModelMatch(13), 173u);
    EXPECT_EQ(model.CheckModelMatch(11), 0u);
}

TEST(AddCameraServerSession, SecondInputFollowsTheModelsCapabilityRecord) {
    // Type 1 (KX-R1) and 7 (SNC-DF40N) have one external input, 11 (KX-R3) and 9 (SNC-P5) two.
    struct {
        int32_t editedType;  // 0: adding
        int32_t sessionType;
        bool atOpening, connected;
    } cases[] = {
        {0, 11, false, true}, {0, 1, false, false}, {11, 11, true, true},
        {1, 11, false, true}, {9, 7, true, false},  {7, 9, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.editedType << " -> " << c.sessionType);
        ConfigSystem config;
        AddCameraServerModel model(config, 1033);
        CameraServer edited(u"cs", u"h", c.editedType);
        if (c.editedType != 0)
            model.BeginEdit(edited, nullptr, -1);
        else
            model.BeginAdd(u"h", u"80", u"", nullptr);
        EXPECT_EQ(model.SecondInputShown(false), c.atOpening);
        model.ApplySessionToServer(Facts(c.sessionType, false, 0b0001));
        EXPECT_EQ(model.SecondInputShown(true), c.connected);
    }
}

TEST(AddCameraServerSession, TheSheetStandsOverTheFrame) {
    struct {
        int32_t x, y, width, height;
        CFG_CameraSheetPlace place;
    } cases[] = {
        {20, 30, 400, 460, {13, 23, 414, 474, 7, 400, 460, 394}},
        {0, 0, 4, 0, {-7, -7, 18, 14, 7, 4, 0, 0}},  // too narrow for a page
    };
    for (const auto& c : cases) {
        const CFG_CameraSheetPlace p = CFG_PlaceCameraSheet(c.x, c.y, c.width, c.height);
        EXPECT_EQ(std::vector<int32_t>(
                      {p.x, p.y, p.width, p.height, p.margin, p.tabWidth, p.tabHeight, p.pageWidth}),
                  std::vector<int32_t>({c.place.x, c.place.y, c.place.width, c.place.height, c.place.margin,
                                        c.place.tabWidth, c.place.tabHeight, c.place.pageWidth}))
            << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }
}

TEST(AddCameraServerSession, PageNamesByLanguageCutAndSonyHeads) {
    ConfigSystem config;
    AddCameraServerModel japanese(config, 1041);
    japanese.BeginAdd(u"h", u"80", u"", nullptr);
    CFG_SessionFacts f = Facts(11, true, 0b0011);
    f.names[1] = u"A name far longer than the edit takes";
    japanese.ApplySessionToServer(f);
    auto plan = japanese.PagePlan();
    EXPECT_EQ(plan[0].name, u"門1");

    AddCameraServerModel english(config, 1033);
    english.BeginAdd(u"h", u"80", u"", nullptr);
    english.ApplySessionToServer(f);
    plan = english.PagePlan();
    EXPECT_EQ(plan[1].name, u"A name far long");
    EXPECT_EQ(plan[1].name.size(), kCFG_CameraNameLimit);

    AddCameraServerModel sony(config, 1033);
    sony.BeginAdd(u"h", u"80", u"", nullptr);
    CFG_SessionFacts s = Facts(8, false, 0b0001);
    s.names[0].clear();
    s.japaneseNames[0].clear();
    s.headModels[0] = u"SNC-DF70";
    sony.ApplySessionToServer(s);
    EXPECT_EQ(sony.PagePlan()[0].name, u"SNC-DF70");

    // No camera yet: one page for camera 1.
    AddCameraServerModel none(config, 1033);
    none.BeginAdd(u"h", u"80", u"", nullptr);
    ASSERT_EQ(none.PagePlan().size(), 1u);
    EXPECT_EQ(none.PagePlan()[0].camera, 1);
    EXPECT_EQ(none.DisplayName(), u"h");
}

TEST(AddCameraServerOk, DuplicatesAmongTheChosenStorageServersServers) {
    ConfigSystem config;
    StorageServer* storage = AddStorage(config, u"ss", 200);
    CameraServer* other = AddCameraServer(storage, u"Cam.Example", u"80");
    auto* loose = new CameraServer(u"loose", u"loose.example", 11);
    loose->SetRecordingHost(u"loose.example");
    loose->SetRecordingPort(u"80");
    config.AddCameraServer(loose);
    struct {
        const char* what;
        std::u16string host, port;
        bool record, pending;
        uint32_t expected;
    } cases[] = {
        {"live host in other letter case", u"cam.example", u"80", true, false, 255},
        {"port text 080 is another port", u"cam.example", u"080", true, false, 0},
        {"queued for deletion", u"cam.example", u"80", true, true, 662},
        {"another host", u"gate.example", u"80", true, false, 0},
        {"without recording, a loose server", u"LOOSE.example", u"80", false, false, 254},
        {"without recording, a recorded one is no duplicate", u"cam.example", u"80", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AddCameraServerModel model(config, 1033);
        model.BeginAdd(c.host, c.port, u"", c.record ? storage : nullptr);
        model.Server().SetRecordingHost(c.host);
        model.Server().SetRecordingPort(c.port);
        EXPECT_EQ(model.CheckDuplicate([&](const CameraServer* s) { return c.pending && s == other; }),
                  c.expected);
    }
    // The server being edited is no duplicate of itself.
    AddCameraServerModel edit(config, 1033);
    edit.BeginEdit(*other, storage, 1);
    EXPECT_EQ(edit.CheckDuplicate({}), 0u);
}

TEST(AddCameraServerOk, RemovedCamerasAndTheStorageServerChange) {
    ConfigSystem config;
    StorageServer* first = AddStorage(config, u"ss1", 200);
    AddStorage(config, u"ss2", 200);
    CameraServer* server = AddCameraServer(first, u"cam", u"80", {1, 2});

    AddCameraServerModel model(config, 1033);
    model.BeginEdit(*server, first, -1);
    EXPECT_TRUE(model.RemovedCameras().empty());
    model.ApplySessionToServer(Facts(11, true, 0b0001));  // camera 2 is gone
    EXPECT_EQ(model.RemovedCameras(), (std::set<int32_t>{2}));
    model.SelectStorageServer(0);  // "Do not record": all of them
    EXPECT_EQ(model.GetStorageServer(), nullptr);
    EXPECT_EQ(model.RemovedCameras(), (std::set<int32_t>{1, 2}));

    AddCameraServerModel moved(config, 1033);
    moved.BeginEdit(*server, first, -1);
    moved.SelectStorageServer(2);  // another storage server: every camera registered at opening
    EXPECT_EQ(moved.StorageServerListIndex(), 2);
    EXPECT_EQ(moved.RemovedCameras(), (std::set<int32_t>{1, 2}));
    moved.SelectStorageServer(7);  // past the list: "Do not record"
    EXPECT_EQ(moved.StorageServerListIndex(), 0);

    EXPECT_EQ(
        CFG_StringWithText(IDS_CFG_DELETE_SCHEDULES, CFG_JoinCameraNames({u"Gate", u"Yard"})),
        u"Proceeding will delete any schedules associated with the following : Gate, Yard.\nClick Yes to "
        u"proceed, No to reconsider.");
}

TEST(AddCameraServerOk, StoredValuesPageValuesAndResult) {
    ConfigSystem config;
    StorageServer* storage = AddStorage(config, u"ss", 200);
    AddCameraServerModel model(config, 1041);
    model.BeginAdd(u"127.0.0.8", u"80", u"", storage);
    EXPECT_FALSE(model.RecordingStreamEnabled());  // no model known yet
    model.ApplySessionToServer(Facts(15, true, 0b0011));
    EXPECT_TRUE(model.RecordingStreamEnabled());
    model.FillRecordingAddress();
    EXPECT_EQ(model.Server().GetRecordingHost(), u"127.0.0.8");
    EXPECT_EQ(model.Server().GetRecordingPort(), u"80");
    model.StoreDialogValues(u"127.0.0.8", u"80", u"admin", u"pässword", u"", u"127.0.0.8", u"80", true, false,
                            true);
    EXPECT_EQ(model.Server().GetName(), u"127.0.0.8");
    EXPECT_EQ(model.Server().GetPassword(), u"pässword");  // as typed
    EXPECT_TRUE(model.Server().IsSensorInverted(0));
    EXPECT_TRUE(model.Server().GetExtraFlag());

    Location location(u"Lobby");
    std::array<CFG_CameraPageValues, kCFG_MaxCameraPages> pages{};
    pages[0].name = u"入口";
    pages[0].drive = 'E';
    pages[1].drive = 'D';  // the system drive
    EXPECT_TRUE(model.ApplyPageValues(pages));
    EXPECT_EQ(model.Server().GetCameras()[0]->GetJapaneseName(), u"入口");
    EXPECT_EQ(model.Server().GetCameras()[0]->GetName(), u"Gate 1");
    pages[1].drive = 'E';
    EXPECT_FALSE(model.ApplyPageValues(pages));

    Zone zone(u"Door");
    pages[0].zone = &zone;
    pages[1].zone = &zone;
    CFG_CameraServerDialogState result;
    model.TakeResult(pages, result);
    ASSERT_NE(result.copy, nullptr);
    EXPECT_EQ(result.storage, storage);
    EXPECT_EQ(result.zones, (std::vector<Zone*>{&zone, &zone}));
    EXPECT_EQ(Ids(*result.copy), (std::vector<int32_t>{1, 2}));
}

TEST(CamDetailsRules, EnablingDrivesAndLocation) {
    struct {
        bool connected, held, sonyDome, sony, axis;
        bool start, presets, exposure, update;
    } cases[] = {
        {false, false, false, false, false, false, false, false, false},
        {true, false, false, false, false, true, false, false, true},
        {true, true, false, false, false, false, true, true, true},
        {true, false, true, true, false, false, false, false, true},
        {true, true, false, true, false, false, true, false, true},
        {true, true, false, false, true, false, true, false, true},
    };
    for (const auto& c : cases) {
        const CFG_CamDetailsEnabling e =
            CFG_CamDetailsEnabled(c.connected, c.held, c.sonyDome, c.sony, c.axis);
        EXPECT_EQ(e.startControl, c.start);
        EXPECT_EQ(e.presets, c.presets);
        EXPECT_EQ(e.exposure, c.exposure);
        EXPECT_EQ(e.update, c.update);
    }
    EXPECT_EQ(CFG_PresetExposureLevel(true), 6);
    EXPECT_EQ(CFG_PresetExposureLevel(false), 4);

    ConfigSystem config;
    StorageServer* storage = AddStorage(config, u"ss", 200, "DEF", 'F', 'D');
    EXPECT_EQ(CFG_ChooseDrive('E', storage), 'E');  // the server has it
    EXPECT_EQ(CFG_ChooseDrive('Z', storage), 'F');  // else the primary
    EXPECT_EQ(CFG_ChooseDrive(0, storage), 'F');
    StorageServer* noPrimary = AddStorage(config, u"ss2", 200, "GH", 0, 0);
    EXPECT_EQ(CFG_ChooseDrive('Z', noPrimary), 'G');  // else the first
    StorageServer* noDrives = AddStorage(config, u"ss3", 200, "", 0, 0);
    EXPECT_EQ(CFG_ChooseDrive('E', noDrives), 0);
    EXPECT_EQ(CFG_ChooseDrive('E', nullptr), 'E');  // without a storage server the letter stays

    EXPECT_EQ(CFG_CurrentLocation(config, nullptr, nullptr), nullptr);
    auto* lobby = new Location(u"Lobby");
    auto* yard = new Location(u"Yard");
    auto* door = new Zone(u"Door");
    yard->AddZone(door);
    config.AddLocation(lobby);
    config.AddLocation(yard);
    EXPECT_EQ(CFG_CurrentLocation(config, nullptr, nullptr), lobby);
    EXPECT_EQ(CFG_CurrentLocation(config, nullptr, yard), yard);
    EXPECT_EQ(CFG_CurrentLocation(config, door, lobby), yard);
}

TEST(CamDetailsRules, TabOrderMovesTheDefaultButton) {
    const std::set<int32_t> all = {kCFG_PageName,          kCFG_PageLocation, kCFG_PageZone,
                                   kCFG_PageAddLocation,   kCFG_PageAddZone,  kCFG_PageUpdate,
                                   kCFG_PageStartControl,  kCFG_PagePreset,   kCFG_PageExposure,
                                   kCFG_PageStorageServer, kCFG_PageDrive};
    std::set<int32_t> unconnected = all;  // no session: Update, Start Control, presets, exposure are off
    for (int32_t id : {kCFG_PageUpdate, kCFG_PageStartControl, kCFG_PagePreset, kCFG_PageExposure})
        unconnected.erase(id);
    std::set<int32_t> held = all;
    held.erase(kCFG_PageStartControl);
    struct {
        const std::set<int32_t>* enabled;
        bool connected;
        int32_t focus, next, defaultButton;
    } cases[] = {
        {&all, true, kCFG_PageName, kCFG_PageLocation, 1},
        {&all, false, kCFG_PageName, kCFG_PageLocation, 0},
        {&all, true, kCFG_PageLocation, kCFG_PageAddLocation, kCFG_PageAddLocation},
        {&all, true, kCFG_PageAddLocation, kCFG_PageZone, 1},
        {&all, true, kCFG_PageZone, kCFG_PageAddZone, kCFG_PageAddZone},
        {&all, true, kCFG_PageAddZone, kCFG_PageUpdate, kCFG_PageUpdate},
        {&all, true, kCFG_PageUpdate, kCFG_PageStartControl, kCFG_PageStartControl},
        {&held, true, kCFG_PageUpdate, kCFG_PagePreset, 1},
        {&unconnected, false, kCFG_PageAddZone, kCFG_PageStorageServer, 0},
        {&all, true, kCFG_PageStartControl, kCFG_PagePreset, 1},
        {&held, true, kCFG_PagePreset, kCFG_PageExposure, 1},
        {&unconnected, false, kCFG_PageStorageServer, kCFG_PageDrive, 0},
        {&all, true, kCFG_PageDrive, 0, 1},
    };
    for (const auto& c : cases) {
        const CFG_TabStep step =
            CFG_CamDetailsTab(c.focus, c.connected, [&](int32_t id) { return c.enabled->count(id) != 0; });
        EXPECT_EQ(step.next, c.next) << c.focus;
        EXPECT_EQ(step.defaultButton, c.defaultButton) << c.focus;
    }
    EXPECT_TRUE(CFG_IsFunctionKey(112));
    EXPECT_TRUE(CFG_IsFunctionKey(135));
    EXPECT_FALSE(CFG_IsFunctionKey(136));
    EXPECT_FALSE(CFG_IsFunctionKey(13));
}

namespace {

ResponsePacket Found(uint32_t address, int32_t port, std::u16string names, std::u16string host = u"") {
    ResponsePacket p;
    p.address = address;
    p.port = port;
    p.camera_names = std::move(names);
    p.host_name = std::move(host);
    p.model = u"KX-R31";
    return p;
}

// 127.0.0.n in network byte order.
uint32_t Loopback(uint8_t n) {
    return 0x7Fu | (uint32_t(n) << 24);
}

}  // namespace

TEST(FoundCameraServers, OncePerAddressAndPortSortedAndRegistered) {
    ConfigSystem config;
    StorageServer* storage = AddStorage(config, u"ss", 200);
    CameraServer* placed = AddCameraServer(storage, u"127.0.0.3", u"8080");
    auto* location = new Location(u"Lobby");
    auto* zone = new Zone(u"Door");
    location->AddZone(zone);
    config.AddLocation(location);
    config.MoveToZone(zone, placed->GetCameras()[0]);
    AddCameraServer(storage, u"127.0.0.4", u"80");  // not placed in any zone

    CFG_FoundCameraServers found;
    size_t row = 99;
    EXPECT_TRUE(found.Add(Found(Loopback(2), 80, u"Yard"), config, row));
    EXPECT_EQ(row, 0u);
    EXPECT_FALSE(found.Add(Found(Loopback(2), 80, u"Yard"), config, row));  // the same server again
    EXPECT_TRUE(found.Add(Found(Loopback(2), 81, u"Yard"), config, row));   // another port
    EXPECT_TRUE(found.Add(Found(Loopback(3), 8080, u"Gate"), config, row));
    EXPECT_EQ(row, 0u);
    EXPECT_TRUE(found.Add(Found(Loopback(4), 80, u""), config, row));
    EXPECT_TRUE(found.Add(Found(Loopback(5), 80, u"Yard", u"alpha"), config, row));
    EXPECT_TRUE(found.Add(Found(Loopback(6), 80, u"gate"), config, row));  // ordinal: lower case after

    std::vector<std::u16string> rows;
    for (const CFG_FoundRow& r : found.Rows())
        rows.push_back(r.name + u"|" + r.address + u"|" + (r.registered ? u"R" : u""));
    EXPECT_EQ(rows,
              (std::vector<std::u16string>{u"Gate|127.0.0.3|R", u"Unknown|127.0.0.4|", u"Yard|127.0.0.2|",
                                           u"Yard|127.0.0.2|", u"Yard|alpha|", u"gate|127.0.0.6|"}));
    EXPECT_EQ(found.PortOf(3), u"81");  // equal rows keep their arrival order
    EXPECT_EQ(found.AddressOf(4), u"alpha");

    // With a host name the recording host decides.
    placed->SetRecordingHost(u"Front-Cam");
    EXPECT_TRUE(CFG_IsRegistered(config, u"front-cam", u"10.0.0.1", 8080));
    EXPECT_FALSE(CFG_IsRegistered(config, u"front-cam", u"10.0.0.1", 80));
    EXPECT_FALSE(CFG_IsRegistered(config, u"", u"127.0.0.4", 80));
}
