// The layout's placement icon: the frame and background it draws, the video area it keeps out
// of the slate's erasing, placement through the slate's grid, and its records on the slate
// clipboard (a record without a placement is dropped).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/foundation/slate/memory_clipboard.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "platform/testing/temp_dir.h"

namespace {

// Writes the given ini text into a private temporary directory and builds the client settings from
// that path. With empty text no file is created, so the settings object is given the path of a
// file that does not exist. The directory is declared before the settings and therefore outlives
// them on destruction.
struct Settings {
    explicit Settings(const std::string& ini_text = "") : dir("io-point-icon") {
        const std::string ini = (dir.path() / "operatorconsole.ini").string();
        if (!ini_text.empty()) {
            FILE* f = fopen(ini.c_str(), "wb");
            fputs(ini_text.c_str(), f);
            fclose(f);
        }
        settings = std::make_unique<nvr_ClientSettings>(ini, std::vector<std::string>{});
    }
    platform::testing::TempDir dir;
    std::unique_ptr<nvr_ClientSettings> settings;
};

// Placements outlive the slates that show them (the layout owns them).
struct Placements {
    // The returned pointer stays valid as more placements are added, because a growing vector
    // moves the unique_ptrs and not the placements they own.
    IoPointPosition* Add(int32_t x, int32_t y, int32_t w, int32_t h) {
        list.push_back(std::make_unique<IoPointPosition>(IoPointer{}, x, y, w, h));
        return list.back().get();
    }
    std::vector<std::unique_ptr<IoPointPosition>> list;
};

}  // namespace

TEST(IoPointIcon, ExcludesTheVideoAreaAboveTheCaptionBar) {
    struct Case {
        const char* ini;
        const char* excluded;  // device rectangle L T R B
    };
    // Both tiles are 240 high, so the excluded bottom edge gives the caption height: 240 - 223
    // leaves 17 rows by default, 240 - 216 leaves 24 with large captions.
    const Case cases[] = {
        {"", "exclude 0 0 320 223"},
        {"[Viewing Screen]\r\nLargeVideoCaptions=1\r\n", "exclude 0 0 320 216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // Rebuilt for each case and kept alive until the drawing is checked. Neither the host nor
        // the tile receives it as an argument.
        Settings settings(c.ini);
        Placements places;
        TestTileHost host;
        IoPointIcon* tile = host.Place(new IoPointIcon(&host, places.Add(0, 0, 320, 240)));
        RecordingDc dc;
        tile->ExcludeVideoArea(dc);
        EXPECT_EQ(dc.Calls(), std::vector<std::string>{c.excluded});
    }
}

TEST(IoPointIcon, FrameByItsSelectionAndBackgroundOnlyWhenErasing) {
    Placements places;
    TestTileHost host;
    IoPointIcon* tile = host.Place(new IoPointIcon(&host, places.Add(10, 20, 320, 240)));
    RecordingDc dc;
    // Without erasing this must record nothing, which is why the expected list opens with the
    // frame's rectangle.
    tile->DrawBackground(dc, tile->GetBounds(), false);
    tile->DrawFrame(dc);
    tile->SetSelected(true);
    tile->DrawFrame(dc);
    tile->DrawBackground(dc, tile->GetBounds(), true);
    // Unselected, the frame is a single dark rectangle. Selected, it is two white ones, the second
    // inset by one pixel on each side, plus a picture whose origin lies 12 pixels in from the
    // right and bottom edges (330 - 318, 260 - 248). The closing fill comes from the erasing call.
    EXPECT_EQ(dc.Calls(), (std::vector<std::string>{
                              "rect 10 20 330 260 pen #0a0a0a 1 fill hollow",
                              "rect 10 20 330 260 pen #ffffff 1 fill hollow",
                              "rect 11 21 329 259 pen #ffffff 1 fill hollow",
                              "picture 318 248 225",
                              "fill 10 20 330 260 #0a0a0a",
                          }));
}

TEST(IoPointIcon, PlacementFollowsTheGridInsideTheGroup) {
    Placements places;
    TestTileHost host;
    host.Group()->SetBounds(SaRect{100, 50, 2100, 2050});
    IoPointPosition* position = places.Add(5, 6, 320, 240);
    IoPointIcon* tile = host.Place(new IoPointIcon(&host, position));
    tile->SetBounds(SaRect{40, 30, 70, 60});  // a resize below the test grid's 80 x 60
    tile->UpdatePlacement();
    // The 30 x 30 tile grows to one grid cell from its unchanged top left corner: 40 + 80 = 120
    // and 30 + 60 = 90. The group's own origin of 100, 50 is not added, here or in the stored
    // placement.
    EXPECT_EQ(tile->GetBounds(), (SaRect{40, 30, 120, 90}));
    EXPECT_EQ(position->GetLeft(), 40);
    EXPECT_EQ(position->GetTop(), 30);
    EXPECT_EQ(position->GetWidth(), 80);
    EXPECT_EQ(position->GetHeight(), 60);
    EXPECT_EQ(host.fronted, std::vector<IoPointIcon*>{tile});

    EXPECT_EQ(tile->GetVideoSize(), 4);
    // The size is written through to the placement, where it is read back as the kind.
    tile->SetVideoSize(2);
    EXPECT_EQ(position->GetKind(), 2);
}

TEST(IoPointIcon, PastedRecordsStartDisconnectedAndOneWithoutPlacementIsDropped) {
    RegisterModelClasses();
    RegisterTileClasses();
    Placements places;
    // Shared by both windows, which is how the source's copy reaches the target's paste.
    MemoryClipboard clipboard;
    FakeDesktop desktop;
    TestTileHost source;
    FakeWindow sourceWindow(&desktop, SaRect{0, 0, 800, 600}, &source);
    sourceWindow.SetClipboard(&clipboard);
    auto* good = new IoPointIcon(&source, places.Add(8, 9, 160, 120));
    auto* bare = new IoPointIcon(&source, nullptr);
    source.AddIcon(good, false);
    source.AddIcon(bare, false);
    // Set so that the check after pasting proves the state is reset rather than carried over.
    good->SetConnectionState(IoPointIcon::kConnected);
    source.Selection().SetSelected(good, true, true);
    source.Selection().SetSelected(bare, true, true);
    source.Copy();

    TestTileHost target;
    FakeWindow targetWindow(&desktop, SaRect{0, 0, 800, 600}, &target);
    targetWindow.SetClipboard(&clipboard);
    // Two tiles are copied but the count may rise by only one, since the tile with the null
    // placement is dropped.
    const size_t before = target.Icons().size();
    ASSERT_TRUE(target.Paste());
    ASSERT_EQ(target.Icons().size(), before + 1);
    auto* pasted = dynamic_cast<IoPointIcon*>(target.Icons()[target.Icons().size() - 1]);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->GetConnectionState(), IoPointIcon::kNotConnected);
    EXPECT_EQ(pasted->GetBounds(), (SaRect{8, 9, 168, 129}));
    ASSERT_NE(pasted->GetPosition(), nullptr);
    // Takes ownership of the pasted placement. The list was declared before the target, so it is
    // destroyed after it.
    places.list.emplace_back(pasted->GetPosition());  // the layout's part: the placement outlives the slate
    EXPECT_EQ(pasted->GetPosition()->GetWidth(), 160);
}
