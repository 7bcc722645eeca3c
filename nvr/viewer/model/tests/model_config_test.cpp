// The model's configuration: a configuration written in the text encoding
// equals a golden file typed from the stream rules, reads back equal in both
// encodings, older stream versions take their branches, copies and deletions
// keep identities and zones straight, and damaged streams fail cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/config/model_dump.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_dates.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace {

// The cast is needed because the hexadecimal literal does not fit a signed 32-bit integer. The
// text form starts with these same digits, which the "other magic" case below relies on.
constexpr int32_t kCacheMagic = int32_t(0xca95a523);
const std::filesystem::path kData = std::filesystem::path(NVR_MODEL_TEST_DATA);

// A malformed text is reported as a failure and gives an empty pointer, so the test goes on
// instead of crashing on a missing value.
IoPointer Guid(const char* text) {
    auto parsed = IoPointer::Parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(IoPointer{});
}

// The camera starts without an owner. The caller must pass it to a camera server or delete it.
Camera* NewCamera(const char16_t* name, int32_t id, const char* guid) {
    auto* camera = new Camera(name, u"", id, nullptr);
    camera->SetPointer(Guid(guid));
    return camera;
}

// The configuration of the golden file model_config.txt.
std::unique_ptr<ConfigSystem> SampleConfig() {
    // Objects are made with plain new and handed on through the Add calls, which take ownership.
    // Destroying the returned configuration therefore frees the whole tree.
    auto config = std::make_unique<ConfigSystem>();
    auto* site = new Location(u"Site");
    auto* north = new Zone(u"North");
    // Zones hold identities and not camera pointers, so they can be filled before the cameras
    // exist.
    north->Add(Guid("11111111-1111-4111-8111-111111111111"));
    north->Add(Guid("33333333-3333-4333-8333-333333333333"));
    auto* south = new Zone(u"South");
    south->Add(Guid("66666666-6666-4666-8666-666666666666"));
    site->AddZone(north);
    site->AddZone(south);
    config->AddLocation(site);

    auto* depot = new StorageServer(u"Depot");
    depot->SetHost(u"ss1");
    depot->SetUser(u"admin");
    depot->SetPassword(u"pw");
    auto* four = new CameraServer(u"Four", u"cam4", NVR_CAMSVR_TYPE_KX_R5);
    four->SetCameraNumbered(true);
    // Sensor 1 alone is inverted, so Describe prints "01" and an exchange of the two sensors would
    // show.
    four->SetSensorInverted(1, true);
    four->SetUser(u"u");
    four->SetPassword(u"p");
    four->SetRecordingHost(u"10.0.0.4");
    four->SetRecordingPort(u"8080");
    // The cameras are added as 3, 1, 2, 2, with two sharing the number 2. The tests below take
    // index 0 for C1, so keep that in mind when changing this set.
    Camera* c3 = NewCamera(u"C3", 3, "33333333-3333-4333-8333-333333333333");
    Camera* c1 = NewCamera(u"C1", 1, "11111111-1111-4111-8111-111111111111");
    c1->SetModelName(u"KX-R5");
    c1->SetDriveLetter('D');
    // The two halves differ, so an exchange of the high and low words in the stream would change
    // the text to 0000000200000001.
    c1->SetStorageId(0x0000000100000002ull);
    const uint8_t soi[] = {0xFF, 0xD8};
    c1->GetThumbnail().SetData(soi, sizeof soi);
    for (Camera* camera : {c3, c1, NewCamera(u"C2a", 2, "22222222-2222-4222-8222-22222222222a"),
                           NewCamera(u"C2b", 2, "22222222-2222-4222-8222-22222222222b")})
        four->AddCamera(camera);
    depot->AddCameraServer(four);
    config->AddStorageServer(depot);

    // This server hangs directly under the configuration, with no storage server, so the second
    // list of servers is covered as well.
    auto* six = new CameraServer(u"Six", u"cam6", NVR_CAMSVR_TYPE_KX_R6);
    // The stream carries this flag for this server type. DamagedStreamsFailCleanly has to take it
    // out of the text when it changes the type.
    six->SetExtraFlag(true);
    six->AddCamera(NewCamera(u"C6", 1, "66666666-6666-4666-8666-666666666666"));
    config->AddCameraServer(six);
    return config;
}

std::string Narrow(const std::u16string& s) { return platform::text::utf16_to_utf8(s); }

// Everything the stream carries, in order, as text.
std::string Describe(const ConfigSystem& config) {
    std::ostringstream d;
    // The drive letter is printed as a number, 68 for 'D', and "owner 1" shows that a camera
    // points back to the server it is listed under. Schedules, backlight and recording state are
    // left out, so tests that care about them check them separately.
    auto cameras = [&d](const CameraServer& server) {
        d << " server " << Narrow(server.GetName()) << '@' << Narrow(server.GetHost()) << ':'
          << Narrow(server.GetPort()) << " login " << Narrow(server.GetUser()) << '/' << Narrow(server.GetPassword())
          << " rec " << Narrow(server.GetRecordingHost()) << ':' << Narrow(server.GetRecordingPort()) << " type "
          << server.GetType() << " numbered " << server.IsCameraNumbered() << " inverted "
          << server.IsSensorInverted(0) << server.IsSensorInverted(1) << " extra " << server.GetExtraFlag() << '\n';
        for (const Camera* c : server.GetCameras())
            d << "  camera " << Narrow(c->GetName()) << '/' << Narrow(c->GetJapaneseName()) << ' '
              << c->GetPointer().ToString() << " id " << c->GetCameraId() << " storage " << c->GetStorageIdText()
              << " drive " << int(c->GetDriveLetter()) << " model " << Narrow(c->GetModelName()) << " thumb "
              << c->GetThumbnail().GetLength() << " owner " << (c->GetCameraServer() == &server) << '\n';
    };
    for (const Location* location : config.GetLocations()) {
        d << "location " << Narrow(location->GetName()) << '\n';
        for (const Zone* zone : location->GetZones()) {
            d << " zone " << Narrow(zone->GetName());
            for (const IoPointer& m : zone->GetMembers()) d << ' ' << m.ToString();
            d << '\n';
        }
    }
    for (const StorageServer* s : config.GetStorageServers()) {
        d << "storage " << Narrow(s->GetName()) << '@' << Narrow(s->GetHost()) << ':' << Narrow(s->GetPort())
          << " login " << Narrow(s->GetUser()) << '/' << Narrow(s->GetPassword()) << '\n';
        for (const CameraServer* server : s->GetCameraServers()) {
            // The owner is checked while printing, because a wrong back pointer would not show in
            // the text.
            EXPECT_EQ(server->GetStorageServer(), s);
            cameras(*server);
        }
    }
    for (const CameraServer* server : config.GetCameraServers()) {
        // A server listed directly under the configuration must not claim a storage server.
        EXPECT_EQ(server->GetStorageServer(), nullptr);
        cameras(*server);
    }
    return d.str();
}

// The version goes into the stream's header; 4 is what the golden file and the damaged streams are
// built on.
std::string Write(Pobject* root, bool text, int16_t version = 4) {
    auto bytes = std::make_unique<MemoryOutputStream>(text);
    // The buffer's ownership moves into the object stream, so this plain pointer is the one way to
    // reach the bytes later. It is good only while `out` lives.
    MemoryOutputStream* raw = bytes.get();
    {
        ObjOutputStream out(std::move(bytes), kCacheMagic, version);
        out.writeObject(root);
        EXPECT_TRUE(out.good());
        // Copied out inside the block, because leaving it destroys `out` and the buffer with it.
        return raw->data();
    }
}

// Reads one root of type T; every object the stream made that nobody owns is
// deleted, as a loader that gives up does. Null (with `error`) on failure.
template <class T>
std::unique_ptr<T> Read(std::string data, bool text, std::string* error = nullptr) {
    // The header is read and checked on construction, so the stream must already be good before
    // the first object is asked for.
    ObjInputStream in(std::make_unique<MemoryInputStream>(std::move(data), text), kCacheMagic);
    EXPECT_TRUE(in.good());
    Pobject* root = nullptr;
    try {
        // If this throws, `root` stays null and the objects made so far are left for the loop
        // below to free.
        root = in.readObject();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    std::unique_ptr<T> typed(dynamic_cast<T*>(root));
    // An object of another class than T is no use to the caller, but it was still allocated and
    // has to go.
    if (root && !typed) DestroyOwned(root);
    // Covers what a broken-off read leaves behind: objects that were created but not yet attached
    // to a parent.
    for (Pobject* stray : in.unownedObjects()) DestroyOwned(stray);
    return typed;
}

class ModelConfig : public ::testing::Test {
  protected:
    // Reading turns class numbers back into objects, so the classes must be registered first. This
    // runs before every test in one process, so a repeated registration has to answer true as
    // well.
    void SetUp() override { ASSERT_TRUE(RegisterModelClasses()); }
};

TEST_F(ModelConfig, TextFormEqualsTheGoldenAndBothEncodingsReadBack) {
    auto config = SampleConfig();
    // Neither is persisted: a configuration read back has them at their defaults.
    Camera* c1 = config->GetStorageServers()[0]->GetCameraServers()[0]->GetCameras()[0];
    // 6 is unlike the default 0 expected after reading, so a value that did slip into the stream
    // would be noticed.
    c1->SetBacklightState(6);
    CS_RecordingStats recording;
    const int32_t state = 4;
    recording.SetState(&state);
    c1->SetRecordingStats(recording);

    const std::string text = Write(config.get(), true);
    // Compared byte for byte, so the tabs, blanks and CRLF line ends of the text form count too.
    EXPECT_EQ(text, platform::testing::read_text(kData / "model_config.txt"));

    for (bool textForm : {true, false}) {
        SCOPED_TRACE(textForm ? "text" : "binary");
        auto back = Read<ConfigSystem>(textForm ? text : Write(config.get(), false), textForm);
        ASSERT_TRUE(back);
        // Equal descriptions mean that order, identities and owners survived, not just the number
        // of objects.
        EXPECT_EQ(Describe(*back), Describe(*config));
        for (const CameraServer* server : back->GetStorageServers()[0]->GetCameraServers())
            for (const Camera* camera : server->GetCameras()) {
                EXPECT_EQ(camera->GetBacklightState(), 0);
                EXPECT_EQ(camera->GetRecordingStats(), CS_RecordingStats{});
                // The schedule object is there but empty, so callers can use it after a load
                // without a null check.
                EXPECT_TRUE(camera->GetSchedule() && camera->GetSchedule()->GetItems().empty());
            }
        const StorageServer* depot = back->GetStorageServers()[0];
        EXPECT_TRUE(depot->GetSpecialSchedules().empty());
        // A server built in code starts with seven weekday lists, but one read from a stream has
        // none.
        EXPECT_TRUE(depot->GetWeekdaySchedules().empty());
        EXPECT_TRUE(depot->GetDriveStats().empty());
    }
    // Comparing two descriptions would also pass if both were empty; this line pins real content
    // in one of them.
    EXPECT_NE(Describe(*config).find("camera C1/ 11111111-1111-4111-8111-111111111111 id 1 storage 0000000100000002"),
              std::string::npos);
}

// A little-endian-free byte builder for hand-made binary streams.
struct Bytes {
    std::string b;
    // Appends first and then returns the object through the comma operator, so calls can be
    // chained in stream order.
    Bytes& u8(uint8_t v) { return b.push_back(char(v)), *this; }
    // The high byte goes first, so u16(4) gives the bytes 00 04. u32 builds on this and puts its
    // high half first.
    Bytes& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    // The length takes one byte, so texts here must stay below 256 characters.
    Bytes& str(std::string_view s) { return u8(uint8_t(s.size())), b.append(s), *this; }
    // The count is in 16-bit units, not bytes, and each unit goes low byte first, the reverse of
    // u16. u"h" becomes 01 68 00.
    Bytes& wide(std::u16string_view s) {
        u8(uint8_t(s.size()));
        for (char16_t c : s) u8(uint8_t(c)).u8(uint8_t(c >> 8));
        return *this;
    }
    // A byte 1 announces a new object, followed by its class number.
    Bytes& object(uint16_t classId) { return u8(1).u16(classId); }
};

constexpr const char* kGuidA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// A stream of a given header version holding a camera server (type word
// 0x00000004, sensors 3 from version 2) with one camera (model name "M" from
// version 4) and, after it, a placement of that camera (top 100, kind 7 from
// version 6) in a location-less zone list: root = a vector holder (Zone is
// not needed) -- the camera server and the placement are the two roots.
std::string OldStream(int16_t version, uint16_t rootClass) {
    Bytes s;
    // The header is the magic, the version and a word of 0. The version is what makes the reader
    // expect or skip the optional fields below.
    s.u32(uint32_t(kCacheMagic)).u16(uint16_t(version)).u32(0);
    if (rootClass == CameraServer::kClassId) {
        s.object(CameraServer::kClassId).wide(u"h").wide(u"").wide(u"80").u8(0);
        s.wide(u"").wide(u"").wide(u"").wide(u"").u32(4);
        // The value 3 sets bits 0 and 1, one for each sensor, so both read back as inverted.
        // Version 1 has no such word and leaves both off.
        if (version >= 2) s.u32(3);
        // One camera follows. The byte 'C' is an earlier drive letter, and the word 'E' further on
        // is the one that must win.
        s.u16(1).object(Camera::kClassId).wide(u"Cam").wide(u"").str(kGuidA).u8('C').u32(1).u8(2).u32(0);
        if (version >= 4) s.wide(u"M");
        // The storage number is two words with the high one first, so 0 and 9 give 9.
        s.u32('E').u32(0).u32(9).u32(0);
    } else {
        // The four numbers are left, top, width and height. The top is stored as 100 for all
        // versions, so a different value after reading comes from the reader.
        s.object(IoPointPosition::kClassId).u32(10).u32(100).u32(320).u32(240).str(kGuidA);
        if (version >= 6) s.u32(7);
    }
    return s.b;
}

TEST_F(ModelConfig, HeaderVersionsTakeTheirBranches) {
    // Below version 6 the cases expect a top of 77, 23 less than the stored 100, and a kind of 4,
    // since none is stored. Version 6 takes 100 and 7 as they stand.
    struct Case {
        int16_t version;
        bool sensorWord, modelName;
        int32_t top, kind;
    } const cases[] = {{1, false, false, 77, 4}, {3, true, false, 77, 4}, {4, true, true, 77, 4}, {6, true, true, 100, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Leaving out or adding one optional field shifts all that follows, so the later checks on
        // drive and storage also prove that the right branch was taken.
        auto server = Read<CameraServer>(OldStream(c.version, CameraServer::kClassId), false);
        ASSERT_TRUE(server);
        EXPECT_EQ(server->IsSensorInverted(0) && server->IsSensorInverted(1), c.sensorWord);
        ASSERT_EQ(server->GetCameraCount(), 1);
        const Camera* camera = server->GetCameras()[0];
        EXPECT_EQ(camera->GetModelName(), c.modelName ? u"M" : u"");
        EXPECT_EQ(camera->GetStorageId(), 9u);
        EXPECT_EQ(camera->GetDriveLetter(), 'E');
        // The owner is not in the stream as such; reading the server's camera list has to set it.
        EXPECT_EQ(camera->GetCameraServer(), server.get());

        auto placement = Read<IoPointPosition>(OldStream(c.version, IoPointPosition::kClassId), false);
        ASSERT_TRUE(placement);
        EXPECT_EQ(placement->GetTop(), c.top);
        EXPECT_EQ(placement->GetKind(), c.kind);
        EXPECT_EQ(placement->GetPointer().ToString(), kGuidA);
    }
}

TEST_F(ModelConfig, AssignDeepCopiesAndKeepsIdentities) {
    auto source = SampleConfig();
    StorageServer* depot = source->GetStorageServers()[0];
    // Puts a date into one weekday list of the source, so it would show if the lists were copied.
    depot->GetWeekdaySchedules()[2]->AddDate(Date(2024, 5, 1));
    auto* special = new SpecialSchedule(u"Holiday");
    special->AddDate(Date(2024, 12, 25));
    depot->AddSpecialSchedule(special);
    source->SetModified();

    ConfigSystem copy;
    // Already there before the assignment, and must be gone afterwards: Assign replaces the
    // content and does not merge.
    copy.AddLocation(new Location(u"stale"));
    copy.Assign(*source);
    // Assigning an object to itself must leave it as it is. Clearing the target first without a
    // check would lose everything here.
    copy.Assign(copy);
    EXPECT_EQ(Describe(copy), Describe(*source));
    // The modified mark set on the source travels with the copy.
    EXPECT_TRUE(copy.IsModified());

    const StorageServer* copiedDepot = copy.GetStorageServers()[0];
    // Different addresses at each level show that the copy shares no object with its source, so
    // either one can be destroyed first.
    EXPECT_NE(copiedDepot, depot);
    EXPECT_NE(copiedDepot->GetCameraServers()[0], depot->GetCameraServers()[0]);
    EXPECT_NE(copy.GetLocations()[0]->GetZones()[0], source->GetLocations()[0]->GetZones()[0]);
    // The receiving server keeps its own seven weekday lists; special days are copied.
    ASSERT_EQ(copiedDepot->GetWeekdaySchedules().size(), 7u);
    EXPECT_TRUE(copiedDepot->GetWeekdaySchedules()[2]->GetDates().empty());
    ASSERT_EQ(copiedDepot->GetSpecialSchedules().size(), 1u);
    EXPECT_NE(copiedDepot->GetSpecialSchedules()[0], special);
    // The copied special day must belong to the copied server, not to the one it came from.
    EXPECT_EQ(copiedDepot->GetSpecialSchedules()[0]->GetOwner(), copiedDepot);
    EXPECT_EQ(copiedDepot->GetSpecialSchedules()[0]->GetDates().size(), 1u);

    // A copied camera: same identity and thumbnail bytes, no owner.
    const Camera* c1 = depot->GetCameraServers()[0]->GetCameras()[0];
    // Placements and zones refer to a camera by identity, so a copy answers to the same
    // references, while the server still lists just its own camera.
    Camera loose(*c1);
    EXPECT_EQ(loose.GetPointer(), c1->GetPointer());
    EXPECT_EQ(loose.GetCameraServer(), nullptr);
    EXPECT_EQ(loose.GetThumbnail().GetData(), c1->GetThumbnail().GetData());
}

TEST_F(ModelConfig, DeletingAStorageServerClearsItsCamerasFromEveryZone) {
    auto config = SampleConfig();
    const IoPointer c1 = Guid("11111111-1111-4111-8111-111111111111");
    auto* other = new Location(u"Other");
    auto* twice = new Zone(u"Twice");
    // The camera is offered twice to a second location's zone and also stands in North, so the
    // deletion has to go through all zones and cope with a repeated entry.
    twice->Add(c1);
    twice->Add(c1);
    other->AddZone(twice);
    config->AddLocation(other);

    StorageServer* depot = config->GetStorageServers()[0];
    StorageServer stranger;
    // A server that does not belong to the configuration is refused and left alone. This one lives
    // on the stack, so deleting it would be an error.
    EXPECT_FALSE(config->DeleteStorageServer(&stranger));
    // The server is destroyed by this call, so `depot` must not be used after it.
    EXPECT_TRUE(config->DeleteStorageServer(depot));
    EXPECT_TRUE(config->GetStorageServers().empty());
    Location* location = nullptr;
    Zone* zone = nullptr;
    EXPECT_FALSE(config->FindZoneOf(c1, location, zone));
    // When nothing is found the output stays null, so a caller cannot pick up an unrelated
    // location.
    EXPECT_EQ(location, nullptr);
    // The loose camera keeps its place.
    EXPECT_TRUE(config->FindZoneOf(Guid("66666666-6666-4666-8666-666666666666"), location, zone));
    EXPECT_EQ(Narrow(zone->GetName()), "South");
}

TEST_F(ModelConfig, FindIoPointPrefersAStorageServersCamera) {
    auto config = SampleConfig();
    CameraServer* loose = config->GetCameraServers()[0];
    const Camera* recorded = config->GetStorageServers()[0]->GetCameraServers()[0]->GetCameras()[1];
    // The copy has the same identity, so two cameras now match one pointer: this loose one and the
    // original under the storage server.
    loose->AddCamera(new Camera(*recorded));
    EXPECT_EQ(config->FindIoPoint(recorded->GetPointer()), recorded);
    // A freshly generated identity matches no camera, and the answer is null.
    EXPECT_EQ(config->FindIoPoint(IoPointer::Generate()), nullptr);

    Zone* south = config->GetLocations()[0]->GetZones()[1];
    // Done twice to show that moving a camera to the zone it is already in adds no second entry:
    // South holds C6 and this one.
    config->MoveToZone(south, recorded);
    config->MoveToZone(south, recorded);
    EXPECT_EQ(south->GetMembers().size(), 2u);
    EXPECT_FALSE(config->GetLocations()[0]->GetZones()[0]->Contains(recorded->GetPointer()));
    EXPECT_EQ(config->FindNamedZone(u"Site", u"South"), nullptr);
}

TEST_F(ModelConfig, ADestroyedCameraServerLeavesNothingInTheSpecialSchedules) {
    auto config = SampleConfig();
    StorageServer* depot = config->GetStorageServers()[0];
    auto* five = new CameraServer(u"Five", u"cam5", NVR_CAMSVR_TYPE_KX_R5F);
    five->AddCamera(NewCamera(u"C5", 1, "55555555-5555-4555-8555-555555555555"));
    depot->AddCameraServer(five);
    auto* special = new SpecialSchedule(u"Holiday");
    CameraServer* four = depot->GetCameraServers()[0];
    // Two entries belong to the server that will be deleted, with one of the other server between
    // them. Removal must take the first and the last and keep the middle one.
    for (const Camera* camera : {four->GetCameras()[0], five->GetCameras()[0], four->GetCameras()[3]})
        special->AddCameraSchedule(new SpecialCameraSchedule(camera->GetPointer()));
    depot->AddSpecialSchedule(special);

    // Deleted directly and not through the storage server. The destructor itself has to leave the
    // owner's list and take its cameras' special schedules along.
    delete four;
    ASSERT_EQ(depot->GetCameraServers().size(), 1u);
    ASSERT_EQ(special->GetCameraSchedules().size(), 1u);
    EXPECT_EQ(special->GetCameraSchedules()[0]->GetCamera(), five->GetCameras()[0]->GetPointer());
    // The entry that is kept must still point to its special day after its neighbours are gone.
    EXPECT_EQ(special->GetCameraSchedules()[0]->GetSpecialSchedule(), special);

    // Replacing the list hands the servers left out back to the caller.
    auto* seven = new CameraServer(NVR_CAMSVR_TYPE_SNC_DF40N);
    // The storage server takes over the new list and gives back what was in the old one but not in
    // the new. From here the caller owns `five` and must delete it.
    std::vector<CameraServer*> released = depot->SetCameraServers({seven});
    ASSERT_EQ(released, std::vector<CameraServer*>{five});
    // A released server no longer has an owner, so deleting it later does not reach back into the
    // storage server.
    EXPECT_EQ(five->GetStorageServer(), nullptr);
    EXPECT_EQ(seven->GetStorageServer(), depot);
    delete five;
}

// Records the kinds of the records a subject delivers.
struct KindRecorder : ObserverRef {
    using ObserverRef::ObserverRef;
    // Notes the kind and then passes the record on, so the base class still does its own work with
    // it.
    void update(UpdateData* data) override {
        kinds.push_back(data->kind());
        ObserverRef::update(data);
    }
    std::vector<int32_t> kinds;
};

TEST_F(ModelConfig, APlacementFollowsItsCameraAndDetachesWhenItGoes) {
    auto config = SampleConfig();
    // Placements hold an identity and look the camera up in the current configuration, so this has
    // to be set before one is made.
    SetModelConfigSystem(config.get());
    CameraServer* four = config->GetStorageServers()[0]->GetCameraServers()[0];
    Camera* c2 = four->GetCameras()[1];
    auto placement = std::make_unique<IoPointPosition>(c2->GetPointer(), 1, 2, 3, 4);
    // A copy observes the camera on its own account, which is why it must be detached separately
    // when the camera goes.
    IoPointPosition copy(*placement);
    EXPECT_EQ(placement->GetIoPoint(), c2);
    EXPECT_EQ(placement->GetKind(), IoPointPosition::kDefaultKind);
    EXPECT_FALSE(copy.Differs(*placement));
    // Watches the placement and not the camera, so what it records has been relayed through the
    // placement.
    KindRecorder watcher(placement.get());

    // These values equal the defaults, yet a change is still announced: setting them notifies
    // without comparing.
    c2->SetRecordingStats(CS_RecordingStats{});
    // The camera is destroyed here and `c2` with it. The placement passes the deletion on and lets
    // go of its pointer, so it answers null instead of a dead camera.
    EXPECT_TRUE(four->DeleteCamera(c2));
    EXPECT_EQ(watcher.kinds, (std::vector<int32_t>{UPDATE_CHANGED, UPDATE_DELETED}));
    EXPECT_EQ(placement->entity(), nullptr);
    EXPECT_EQ(copy.entity(), nullptr);
    EXPECT_EQ(placement->GetIoPoint(), nullptr);
    placement.reset();

    // Destroying the current configuration also clears the global pointer to it, so later lookups
    // find none.
    config.reset();
    EXPECT_EQ(GetModelConfigSystem(), nullptr);
}

TEST_F(ModelConfig, ResetRecordingStatsTellsEveryCamera) {
    auto config = SampleConfig();
    Camera* c6 = config->GetCameraServers()[0]->GetCameras()[0];
    KindRecorder watcher(c6);
    CS_RecordingStats recording;
    const int32_t state = 4;
    recording.SetState(&state);
    // Gives the camera a state other than the one the reset sets, and causes the first of the two
    // notifications.
    c6->SetRecordingStats(recording);
    config->ResetRecordingStats();
    // A reset camera reports state 1. The second UPDATE_CHANGED below is the reset telling its
    // observers.
    EXPECT_EQ(c6->GetRecordingStats().GetState(), 1);
    EXPECT_EQ(watcher.kinds, (std::vector<int32_t>{UPDATE_CHANGED, UPDATE_CHANGED}));
}

TEST_F(ModelConfig, DamagedStreamsFailCleanly) {
    const std::string good = Write(SampleConfig().get(), true);
    // Works on a copy and changes the first match only. A text that is not found is reported, so a
    // changed format cannot quietly turn a damaged case into a good one.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // The two count cases announce far more entries than follow: 0x7fff is 32767 and 0xffff is
    // 65535. Reading must stop with an error when the input runs out.
    struct Case {
        const char* what;
        std::string data;
        bool text;
    } const cases[] = {
        {"a zone member that is no GUID", replaced("\"33333333-3333-4333-8333-333333333333\"\r\n\t\t\t\t/}",
                                                   "\"33333333-3333-4333-8333-33333333333g\"\r\n\t\t\t\t/}"),
         true},
        {"a camera whose identity is no GUID", replaced("\"22222222-2222-4222-8222-22222222222b\"", "\"nil\""), true},
        {"a zone count beyond the input", replaced("0001 ", "7fff "), true},
        {"a binary vector count beyond the input",
         Bytes{}.u32(uint32_t(kCacheMagic)).u16(4).u32(0).object(ConfigSystem::kClassId).u16(0xffff).b, false},
        {"input ending inside a camera", good.substr(0, good.find("/JPG/")), true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a message left by an earlier one cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(Read<ConfigSystem>(c.data, c.text, &error)) << c.what;
        // The text is set only when reading throws, so this rules out a stream that merely
        // returned a null root.
        EXPECT_FALSE(error.empty()) << c.what;
    }

    // GUID texts are written in lower case and read in either.
    std::string mixed = good;
    // 36 is the length of a GUID text. The loop goes through the whole stream because the identity
    // may stand in more than one place.
    for (size_t at = 0; (at = mixed.find("22222222-2222-4222-8222-22222222222a", at)) != std::string::npos; ++at)
        mixed.replace(at, 36, "22222222-2222-4222-8222-22222222222A");
    auto mixedConfig = Read<ConfigSystem>(mixed, true);
    ASSERT_TRUE(mixedConfig);
    EXPECT_EQ(Describe(*mixedConfig), Describe(*SampleConfig()));

    // A type word with high bits set: the type is its low 30 bits, bit 31 the
    // camera-numbered flag; a type outside the table answers the unknown model.
    for (auto [word, type, numbered] : {std::tuple{0xC000000Fu, 15, true}, std::tuple{0x7FFFFFFFu, 0x3FFFFFFF, false}}) {
        // 0000000f is the type word of server Six. In 0xC000000F the low 30 bits are 15 and bit 31
        // is set; in 0x7FFFFFFF the low 30 bits are 0x3FFFFFFF and bit 31 is clear.
        std::string s = replaced("0000000f 00000000 ", (std::ostringstream{} << std::hex << word).str() + " 00000000 ");
        // The extra flag belongs to type 15. For another type the reader does not expect it, so
        // the last such line has to leave the stream.
        if (type != NVR_CAMSVR_TYPE_KX_R6) s = s.replace(s.rfind("\t\t\t01 \r\n"), 7, "");
        auto config = Read<ConfigSystem>(s, true);
        ASSERT_TRUE(config) << std::hex << word;
        const CameraServer* loose = config->GetCameraServers()[0];
        EXPECT_EQ(loose->GetType(), type);
        EXPECT_EQ(loose->IsCameraNumbered(), numbered);
        // Compares addresses: GetCaps must answer the very entry of the table, which is number 15
        // for the known type and entry 0 for one outside the table.
        EXPECT_EQ(&loose->GetCaps(), &GetCameraServerCaps(type == 15 ? 15 : 0));
    }
}

}  // namespace

// The model root and its cache file, with the folder names from the UI services.
class ModelRoot : public ModelConfig {
  protected:
    // The folder names are asked for when a root is built, so the UI services must be in place
    // before the first NewRoot.
    void SetUp() override {
        ModelConfig::SetUp();
        ui_.set_string(IDS_LAYOUTS_FOLDER, u"Layouts");
        ui_.set_string(IDS_SHARED_LAYOUTS, u"Shared Layouts");
        ui_.set_string(IDS_PERSONAL_LAYOUTS, u"Personal Layouts");
        platform::ui::set_ui_services(&ui_);
    }
    void TearDown() override {
        // The model goes first, while the UI services are still installed; the pointer to them is
        // cleared afterwards because ui_ dies with the fixture.
        CanvasSystem::ReleaseGlobal();
        platform::ui::set_ui_services(nullptr);
    }
    // The start-up root makes itself current: the previous one goes first.
    static CanvasSystem* NewRoot() {
        CanvasSystem::ReleaseGlobal();
        // The new root belongs to the global, not to the caller, and lasts until it is released or
        // a load puts another in its place.
        return new CanvasSystem;
    }
    std::string File(const char* name) const { return (dir_.path() / name).string(); }

    platform::ui::RecordingUiServices ui_;
    platform::testing::TempDir dir_{"nvr-model-root"};
};

TEST_F(ModelRoot, TheModelCacheRoundTripsWithFreshFoldersAndALiveTimeline) {
    auto config = SampleConfig();
    // A second storage server makes the cache hold more than one, so the order in the list is
    // tested too.
    auto* second = new StorageServer(u"Annex");
    second->SetHost(u"ss2");
    auto* eight = new CameraServer(u"Eight", u"cam8", NVR_CAMSVR_TYPE_KX_R5);
    eight->AddCamera(NewCamera(u"C8", 1, "88888888-8888-4888-8888-888888888888"));
    second->AddCameraServer(eight);
    config->AddStorageServer(second);
    auto* root = NewRoot();
    // Copies the configuration, which is why `config` can still be compared after the load.
    root->ReplaceConfig(*config);
    // Added so the check below can show that layouts are not saved with the model.
    root->GetPersonalLayouts()->AddItem(new Layout);
    ASSERT_EQ(theCanvasSystem, root);
    const std::string cache = File("config.cui");
    ASSERT_TRUE(CanvasSystem::SaveFile(cache));
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    // The cache holds server logins, so its mode gives access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The load puts a new model in place, so the checks from here on go through theCanvasSystem
    // and no longer through `root`.
    ASSERT_TRUE(CanvasSystem::LoadFile(cache));
    ASSERT_TRUE(theCanvasSystem);
    EXPECT_EQ(Describe(*theCanvasSystem->GetConfigSystem()), Describe(*config));
    // The configuration that placements search must be the loaded one, or they would look up
    // cameras in the old model.
    EXPECT_EQ(GetModelConfigSystem(), theCanvasSystem->GetConfigSystem());
    const LayoutFolder* layouts = theCanvasSystem->GetLayoutsFolder();
    ASSERT_TRUE(layouts);
    EXPECT_EQ(layouts->GetName(), u"Layouts");
    EXPECT_EQ(layouts->GetFolderKind(), LayoutFolder::kRoot);
    ASSERT_EQ(layouts->GetItems().size(), 2u);
    // The order is fixed: the shared folder comes first and the personal one second.
    EXPECT_EQ(layouts->GetItems()[0], theCanvasSystem->GetSharedLayouts());
    EXPECT_EQ(layouts->GetItems()[1], theCanvasSystem->GetPersonalLayouts());
    EXPECT_EQ(theCanvasSystem->GetSharedLayouts()->GetName(), u"Shared Layouts");
    EXPECT_EQ(theCanvasSystem->GetSharedLayouts()->GetFolderKind(), LayoutFolder::kShared);
    EXPECT_EQ(theCanvasSystem->GetPersonalLayouts()->GetName(), u"Personal Layouts");
    EXPECT_EQ(theCanvasSystem->GetPersonalLayouts()->GetFolderKind(), LayoutFolder::kPersonal);
    EXPECT_TRUE(theCanvasSystem->GetPersonalLayouts()->GetItems().empty()) << "layouts live in their own caches";
    for (const LayoutBase* folder : layouts->GetItems()) EXPECT_EQ(folder->GetItemKind(), LayoutBase::kBuiltIn);
    ASSERT_TRUE(theCanvasSystem->GetTimeline());
    EXPECT_EQ(GetCurrentTimeline(), theCanvasSystem->GetTimeline());
    EXPECT_EQ(theCanvasSystem->GetTimeline()->GetMode(), TimelineMgr::kLive);
    // Depth 0 means that each wait cursor was ended again. Two were begun, one by the save and one
    // by the load.
    EXPECT_EQ(ui_.wait_cursor_depth(), 0);
    EXPECT_EQ(ui_.wait_cursor_begins(), 2);

    // The copy reads the same configuration and leaves the model alone.
    CanvasSystem* current = theCanvasSystem;
    // Returns a configuration the caller owns; the global model and its configuration pointer must
    // stay the same objects, as the last two checks show.
    auto copy = CanvasSystem::LoadFileCopy(cache);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Describe(*copy), Describe(*config));
    EXPECT_EQ(theCanvasSystem, current);
    EXPECT_EQ(GetModelConfigSystem(), current->GetConfigSystem());
}

TEST_F(ModelRoot, ASmallModelCacheEqualsTheHandTypedGolden) {
    NewRoot();
    const std::string cache = File("small.cui");
    ASSERT_TRUE(CanvasSystem::SaveFile(cache));
    // The comparison is exact, so the file of an empty root must not hold anything that varies
    // between runs, such as a time.
    EXPECT_EQ(platform::testing::read_text(cache), platform::testing::read_text(kData / "model_cache_empty.txt"));
}

TEST_F(ModelRoot, CachesThatCannotServeAnswerFalse) {
    auto config = SampleConfig();
    // A valid stream with the right header, so it is the class of its root that has to be refused.
    const std::string good = Write(config.get(), true);  // a configuration, not a root
    std::string rootText;
    {
        auto* root = NewRoot();
        root->ReplaceConfig(*config);
        ASSERT_TRUE(CanvasSystem::SaveFile(File("root.cui")));
        rootText = platform::testing::read_text(File("root.cui"));
    }
    std::string version5 = rootText;
    // The first " 0004 " is the version in the header. The rest stays as it was, so the version
    // number is the one thing wrong.
    version5.replace(version5.find(" 0004 "), 6, " 0005 ");
    std::string otherMagic = rootText;
    // The file starts with the magic in hexadecimal, so this turns its first digit from c into d.
    otherMagic[0] = 'd';
    struct Case {
        const char* name;
        // An empty text means that no file is written, which is why the "empty" case holds a
        // single blank instead.
        std::string contents;  // none: no file
        bool fresh;            // a new empty root; else the previous one stays
    } const cases[] = {
        {"missing", "", true},
        {"version 5", version5, true},
        {"other magic", otherMagic, false},
        {"a configuration as root", good, false},
        {"truncated", rootText.substr(0, rootText.size() / 2), false},
        {"unknown class", std::string(rootText).replace(rootText.find("0c1c"), 4, "7777"), false},
        {"empty", " ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a filled model, so "kept" and "replaced by an empty one" cannot be
        // confused.
        auto* before = NewRoot();
        before->ReplaceConfig(*config);
        const std::string path = File("case.cui");
        // Removes the previous case's file. The "missing" case depends on it, as it writes none
        // itself.
        std::filesystem::remove(path);
        if (!c.contents.empty()) {
            std::ofstream(path, std::ios::binary) << c.contents;
        }
        EXPECT_FALSE(CanvasSystem::LoadFile(path));
        ASSERT_TRUE(theCanvasSystem);
        // Both outcomes return false, so a caller cannot tell them apart by the answer; a model
        // exists in either case.
        if (c.fresh) {
            EXPECT_NE(Describe(*theCanvasSystem->GetConfigSystem()), Describe(*config));
            EXPECT_TRUE(theCanvasSystem->GetConfigSystem()->GetStorageServers().empty());
            ASSERT_TRUE(theCanvasSystem->GetLayoutsFolder());
            EXPECT_EQ(theCanvasSystem->GetLayoutsFolder()->GetItems().size(), 2u);
        } else {
            // The same object with the same content: a failed load must not have touched the
            // running model.
            EXPECT_EQ(theCanvasSystem, before);
            EXPECT_EQ(Describe(*theCanvasSystem->GetConfigSystem()), Describe(*config));
            EXPECT_FALSE(CanvasSystem::LoadFileCopy(path));
        }
        // A load that fails must end its wait cursor as well.
        EXPECT_EQ(ui_.wait_cursor_depth(), 0);
    }
}

TEST_F(ModelRoot, AFailedSaveLeavesTheOldFileWhole) {
    NewRoot();
    const std::string cache = File("config.cui");
    ASSERT_TRUE(CanvasSystem::SaveFile(cache));
    // Kept for comparison, because after the failed save the file must still hold exactly these
    // bytes.
    const std::string old = platform::testing::read_text(cache);
    // More locations than a vector of references can carry: the write raises midway.
    for (size_t i = 0; i <= kMaxPobjectVector; ++i) theCanvasSystem->GetConfigSystem()->AddLocation(new Location(u"x"));
    // The loop runs up to and including the maximum, so at least one location too many is in the
    // list.
    EXPECT_FALSE(CanvasSystem::SaveFile(cache));
    EXPECT_EQ(platform::testing::read_text(cache), old);
    // Counts all entries of the directory; the one left is the old cache.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "no temporary file left";
    CanvasSystem::ReleaseGlobal();
    EXPECT_FALSE(theCanvasSystem);
    // Without a model the save gives up before it opens the file, so the old cache survives this
    // as well.
    EXPECT_FALSE(CanvasSystem::SaveFile(cache)) << "no model, nothing written";
    EXPECT_EQ(platform::testing::read_text(cache), old);
}

namespace {

// "MM/DD/YY HH:MM:SS" of a moment in local time.
std::string LocalStamp(std::time_t at) {
    std::tm t{};
    EXPECT_TRUE(::localtime_r(&at, &t));
    // tm_mon counts from 0 and tm_year from 1900, so a month of 0 prints as 01 and a year of 126
    // as 26. The result is always 17 characters, which the test below uses to cut it out.
    return platform::text::format("%02d/%02d/%02d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100,
                                  t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

TEST_F(ModelRoot, TheDumpAppendsAStampedCaptionAndTheListsAsText) {
    ConfigSystem config;
    auto* site = new Location(u"Site");
    auto* lobby = new Zone(u"Lobby");
    lobby->Add(Guid("11111111-1111-4111-8111-111111111111"));
    site->AddZone(lobby);
    config.AddLocation(site);
    const std::string path = File("dump.txt");
    // Text that is already in the file shows whether the dump appends or overwrites.
    std::ofstream(path, std::ios::binary) << "earlier\n";
    // The second may change during the dump, so the stamp is accepted if it equals the time taken
    // before or after it.
    const std::time_t before = std::time(nullptr);
    config.Dump(path, u"after the edit");
    const std::time_t after = std::time(nullptr);

    const std::string text = platform::testing::read_text(path);
    // After the old text comes a stream header in which the magic, version and last word are all
    // zero, unlike a cache file, and then the caption.
    const std::string head = "earlier\n00000000 0000 00000000 \n\n\nModel dump: ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // "MM/DD/YY HH:MM:SS" has 8 + 1 + 8 = 17 characters.
    const std::string stamp = text.substr(head.size(), 17);
    EXPECT_TRUE(stamp == LocalStamp(before) || stamp == LocalStamp(after)) << stamp;
    EXPECT_EQ(text.substr(head.size() + 17),
              "  after the edit\n" + platform::testing::read_text(kData / "model_dump.txt"));

    // A file that cannot be opened: nothing, and no folder made for it.
    config.Dump(File("missing/dump.txt"), u"x");
    EXPECT_FALSE(std::filesystem::exists(File("missing")));
}

TEST_F(ModelConfig, TheModelDumpWritesTheTreeToTheLogFromLevelThree) {
    ConfigSystem config;
    auto* site = new Location(u"Site");
    auto* lobby = new Zone(u"Lobby");
    lobby->Add(Guid("11111111-1111-4111-8111-111111111111"));
    lobby->Add(Guid("33333333-3333-4333-8333-333333333333"));
    site->AddZone(lobby);
    config.AddLocation(site);
    auto* depot = new StorageServer(u"Depot");
    auto* four = new CameraServer(u"Four", u"cam4", NVR_CAMSVR_TYPE_KX_R5);
    Camera* c3 = NewCamera(u"C3", 3, "33333333-3333-4333-8333-333333333333");
    // The zone names two cameras but just this one exists, which does not matter to the dump: it
    // counts identities and looks none up.
    four->AddCamera(c3);
    depot->AddCameraServer(four);
    auto* holiday = new SpecialSchedule(u"Holiday");
    auto* special = new SpecialCameraSchedule(c3->GetPointer());
    holiday->AddCameraSchedule(special);
    depot->AddSpecialSchedule(holiday);
    config.AddStorageServer(depot);
    auto* six = new CameraServer(u"Six", u"cam6", NVR_CAMSVR_TYPE_KX_R6);
    config.AddCameraServer(six);

    // Writes an address the way the dump does. The expected lines are built at run time, since
    // addresses differ from run to run.
    auto at = [](const void* p) { return platform::text::format("0x%llx", (unsigned long long)(uintptr_t)p); };
    // The number of marks follows the depth in the tree. A camera shows its number, '3', and not
    // its name. The two lines for zone members have no line end, so the next message continues on
    // the same line.
    const std::vector<std::string> lines = {
        "=== title\n",
        "### ConfigSystem (" + at(&config) + ")\n",
        "###### Num locations = 1\n",
        "###### Location (" + at(site) + ") 'Site'\n",
        "######### Num zones = 1\n",
        "######### Zone (" + at(lobby) + ") 'Lobby'\n",
        "############ Num IoPointers = 2\n",
        "NVR_ModelDump::IoPointerModelDump() - sorry: Not Yet (re)Implemented",
        "NVR_ModelDump::IoPointerModelDump() - sorry: Not Yet (re)Implemented",
        "###### Num storage servers = 1\n",
        "###### StorageServer (" + at(depot) + ") 'Depot'\n",
        "######### Num CameraServers = 1\n",
        "######### CameraServer (" + at(four) + ") 'Four'\n",
        "############ Num Cameras = 1\n",
        "############ Camera (" + at(c3) + ") '3'\n",
        "######### Num SpecialSchedules = 1\n",
        "######### SpecialSchedule (" + at(holiday) + ") 'Holiday'\n",
        "############ Num SpecialCameraSchedules = 1\n",
        "############ SpecialCameraSchedule (" + at(special) + ") of SpecialSchedule (" + at(holiday) + ")\n",
        "###### Num camera servers = 1\n",
        "######### CameraServer (" + at(six) + ") 'Six'\n",
        "############ Num Cameras = 0\n",
    };
    // At the lower level nothing of the dump may appear; from LOG_LEVEL_INFO on, all of it must.
    for (int level : {LOG_LEVEL_WARN, LOG_LEVEL_INFO}) {
        SCOPED_TRACE(level);
        std::string got;
        {
            LogCapture log(level);
            NVR_ModelDump::DumpConfigSystem(&config, u"=== title\n");
            // The log is shut down before its text is read, so the comparison works on finished
            // output.
            log_shutdown();
            got = log.text();
        }
        // The log's time stamp lines come between messages whenever the clock moved.
        got = std::regex_replace(got, std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d\.\d{3} \d{4}:\n)"), "");
        // Each message starts with the writing thread's number in hexadecimal and a tab. The dump
        // runs on this thread, so its own number is the right one.
        const std::string tag = platform::text::format("[%04x]\t", log_current_thread_id());
        std::string expected;
        if (level >= LOG_LEVEL_INFO)
            for (const std::string& line : lines) expected += tag + line;
        // Starts at the title, so whatever the log wrote before the dump does not count. If there
        // is no title, the next line compares two empty texts at the lower level and fails at the
        // higher one.
        const size_t from = got.find(tag + "=== title");
        EXPECT_EQ(from == std::string::npos ? "" : got.substr(from, expected.size()), expected);
        // Looks for the marks without the tag, so a stray part of the tree would be found at the
        // lower level even if the title was missing.
        EXPECT_EQ(got.find("###") != std::string::npos, level >= LOG_LEVEL_INFO);
    }
}
