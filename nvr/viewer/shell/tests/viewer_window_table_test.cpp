// The viewer window table: adds, removes and stores with their sequence
// numbers, the growth by 128, a tile's record; the camera lookup by a camera
// server's host or address.
#include "nvr/viewer/shell/viewer_window_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"

namespace {

// Exercises the table through its public calls and the camera lookup over a small hand-built
// model. Records made from a tile number, a host and a camera number go in through Rebuild and
// Update, and the whole table is then flattened into one string, so a wrong slot, sequence or
// state in any used record shows up in a single comparison. The tables and the model are local to
// each test, so the process's own table stays untouched.
VideoInputIcon* Tile(uintptr_t n) {
    // The pointer is only stored and compared and must not be dereferenced; Tile(1) is address 16,
    // so none of the tiles used here is null.
    return reinterpret_cast<VideoInputIcon*>(n * 16);
}

ViewerWindowInfo Record(uintptr_t tile, const char16_t* host, int32_t camera) {
    ViewerWindowInfo r;
    r.tile = Tile(tile);
    r.host = host;
    r.camera = camera;
    return r;
}

// "slot:sequence:state" of every used record, in table order.
std::string Used(const CDdeServerCmd& table) {
    std::string out;
    for (const ViewerWindowInfo& r : table.Records())
        if (r.slot != 0)
            out += std::to_string(r.slot) + ":" + std::to_string(r.sequence) + ":" + std::to_string(r.state) +
                   " ";
    return out;
}

TEST(ViewerWindowTable, SequencesFollowTheCameraAcrossAddsRemovesAndStores) {
    CDdeServerCmd table;
    ASSERT_TRUE(
        table.Rebuild({Record(1, u"cam.example", 1), Record(2, u"other", 1), Record(3, u"CAM.example", 1)}));
    EXPECT_EQ(table.Count(), 128u);
    EXPECT_EQ(Used(table), "1:1:1 2:1:1 3:2:1 ");  // the host compares without case

    ViewerWindowInfo first;
    ASSERT_TRUE(table.Find(Tile(1), first));
    // The remove clears slot 1 and renumbers the two hosts that differ only in case, so slot 3
    // drops from sequence 2 to 1. `first` still names slot 1 at that point and reads back the
    // cleared record.
    ASSERT_TRUE(table.Update(first, CDdeServerCmd::kRemove));
    EXPECT_EQ(Used(table), "2:1:1 3:1:1 ");  // the remaining one is renumbered
    EXPECT_EQ(first.slot, 0);                // the record given is the table's cleared copy

    ViewerWindowInfo added = Record(4, u"cam.example", 1);
    // The add reuses the gap at slot 1, and since numbering follows table order rather than age,
    // slot 3 goes back to sequence 2.
    ASSERT_TRUE(table.Update(added, CDdeServerCmd::kAdd));
    EXPECT_EQ(added.slot, 1);  // the first free record
    EXPECT_EQ(added.sequence, 1);
    EXPECT_EQ(Used(table), "1:1:1 2:1:1 3:2:1 ");

    ViewerWindowInfo third;
    ASSERT_TRUE(table.Find(Tile(3), third));
    third.state = kViewerWindowPlayback;
    ASSERT_TRUE(table.Update(third, CDdeServerCmd::kStore));
    EXPECT_EQ(Used(table), "1:1:1 2:1:1 3:2:2 ");

    // Slots outside the table change nothing.
    for (int32_t slot : {0, -1, 128, 500}) {
        // Slot 128 counts as outside a table of 128 records because the last record is kept free.
        ViewerWindowInfo stray = Record(9, u"cam.example", 1);
        stray.slot = slot;
        ASSERT_TRUE(table.Update(stray, CDdeServerCmd::kStore));
        ASSERT_TRUE(table.Update(stray, CDdeServerCmd::kRemove));
    }
    EXPECT_EQ(Used(table), "1:1:1 2:1:1 3:2:2 ");
    EXPECT_FALSE(table.Find(Tile(9), third));
}

TEST(ViewerWindowTable, GrowsBy128KeepingAFreeRecordAtTheEnd) {
    CDdeServerCmd table;
    std::vector<ViewerWindowInfo> tiles;
    // 127 tiles are the most that fit without growth: the last one lands at index 126, one short
    // of the final record.
    for (int32_t i = 0; i < 127; ++i) tiles.push_back(Record(uintptr_t(i + 1), u"h", i + 1));
    ASSERT_TRUE(table.Rebuild(tiles));
    EXPECT_EQ(table.Count(), 128u);
    ViewerWindowInfo r = Record(200, u"h", 500);
    // The walk reaches index 127, the last record, so the table grows to 256 before the tile takes
    // slot 128.
    ASSERT_TRUE(table.Update(r, CDdeServerCmd::kAdd));  // the 128th tile
    EXPECT_EQ(r.slot, 128);
    EXPECT_EQ(table.Count(), 256u);
    EXPECT_EQ(table.Records().back().slot, 0);

    table.Free();
    EXPECT_EQ(table.Count(), 0u);
    // After Free the table has no records at all, so this add must first grow it from nothing; the
    // 300-unit host is cut to 259.
    ViewerWindowInfo after = Record(1, std::u16string(300, u'h').c_str(), 1);
    ASSERT_TRUE(table.Update(after, CDdeServerCmd::kAdd));
    EXPECT_EQ(after.slot, 1);
    EXPECT_EQ(after.host.size(), kViewerWindowHostMax);
}

TEST(ViewerWindowTable, CameraByServerAddress) {
    ConfigSystem model;
    auto* storage = new StorageServer(u"SS");
    auto* recorded = new CameraServer;
    recorded->SetHost(u"Gate.Example");
    auto* gate = new Camera;
    gate->SetCameraId(2);
    recorded->AddCamera(gate);
    storage->AddCameraServer(recorded);
    model.AddStorageServer(storage);
    auto* loose = new CameraServer;
    loose->SetHost(u"localhost");
    auto* lobby = new Camera;
    lobby->SetCameraId(1);
    loose->AddCamera(lobby);
    model.AddCameraServer(loose);

    // Stands in for name resolution: one host gets a dotted address and the others come back
    // unchanged, as an unresolved host does.
    const auto resolve = [](std::u16string_view host) {
        return host == u"Gate.Example" ? std::u16string(u"192.0.2.10") : std::u16string(host);
    };
    // Number 3 matches the server but none of its cameras, while 0 and the empty address are
    // turned down before any server is looked at.
    const struct {
        const char16_t* address;
        int32_t number;
        Camera* found;
    } cases[] = {
        {u"gate.example", 2, gate},    {u"192.0.2.10", 2, gate}, {u"gate.example", 3, nullptr},
        {u"gate.example", 0, nullptr}, {u"", 2, nullptr},        {u"LOCALHOST", 1, lobby},
        {u"10.1.1.1", 1, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindCameraByServerAddress(model, c.address, c.number, resolve), c.found) << c.number;
    // The stream client's resolver: "localhost" is 127.0.0.1.
    EXPECT_EQ(FindCameraByServerAddress(model, u"127.0.0.1", 1), lobby);
}

}  // namespace
