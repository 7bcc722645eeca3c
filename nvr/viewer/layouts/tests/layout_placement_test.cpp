// Placing cameras on the layout slate without a window: the grid rules as tables, tiles shown on
// request, the drop's tile-count and MPEG-4 questions, pasting placements (the kept answers, a
// damaged block), and the layout menu in both forms.
#include "nvr/viewer/layouts/layout_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/clipboard.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/foundation/slate/memory_clipboard.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/layouts/layout_icon_group.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/model/testing/lettered_cameras.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/ui_services.h"

using platform::ui::IDNO;
using platform::ui::IDYES;

namespace {

TEST(LayoutPlacement, PointsGoToTheNearestGridLineFromTheOrigin) {
    struct Case {
        SaPoint in;
        SaSize cell;
        SaPoint out;
    };
    const SaPoint origin{0, 23};
    const Case cases[] = {
        {{16, 23 + 12}, {32, 24}, {0, 23}},        // exactly half rounds down
        {{17, 23 + 13}, {32, 24}, {32, 23 + 24}},  // more than half rounds up
        {{250, 23 + 130}, {160, 120}, {320, 23 + 120}},
        {{-40, 0}, {32, 24}, {0, 23}},  // never left of or above the origin
        {{45, 30}, {0, 0}, {45, 30}},   // no grid: the point stays
        {{-5, 3}, {0, 0}, {0, 23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.x) + "," + std::to_string(c.in.y));
        EXPECT_EQ(SnapLayoutPoint(c.in, origin, c.cell), c.out);
    }
}

TEST(LayoutPlacement, TileRectanglesKeepTheGridAndTheSmallestSize) {
    struct Case {
        SaRect in;
        SaSize cell;
        SaRect out;
    };
    const SaPoint origin{0, 23};
    const Case cases[] = {
        {{0, 23, 250, 123}, {160, 120}, {0, 23, 320, 263}},  // Small Grid: 250 wide
        {{0, 23, 230, 123}, {160, 120}, {0, 23, 160, 143}},  // 230 wide
        {{10, 30, 60, 80}, {0, 0}, {10, 30, 106, 102}},      // no grid: 50 x 50
        {{10, 30, 210, 130}, {0, 0}, {10, 30, 210, 130}},    // no grid: the size stays
        {{10, 30, 210, 90}, {0, 0}, {10, 30, 106, 102}},     // too low: the smallest size
        {{0, 23, 40, 53}, {32, 24}, {0, 23, 96, 95}},        // alignment grid, too small
        {{0, 23, 50, 60}, {160, 120}, {0, 23, 160, 143}},    // a cell when the cell is larger
        {{-30, 0, 170, 150}, {0, 0}, {0, 23, 200, 173}},     // moved onto the layout area
        {{0, 23, 330, 263}, {32, 24}, {0, 23, 320, 263}},    // 330 -> 320, 240 of 24s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.Width()) + "x" + std::to_string(c.in.Height()));
        EXPECT_EQ(SnapTileRect(c.in, origin, c.cell), c.out);
    }
}

TEST(LayoutPlacement, TileSizesBecomeWholeSquaresOfCells) {
    struct Case {
        SaSize in, cell, out;
    };
    const Case cases[] = {
        {{250, 100}, {160, 120}, {320, 240}}, {{230, 400}, {160, 120}, {160, 120}},
        {{50, 50}, {160, 120}, {160, 120}},   {{500, 100}, {160, 120}, {480, 360}},
        {{1000, 10}, {320, 240}, {960, 720}}, {{123, 45}, {0, 0}, {123, 45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.cx);
        EXPECT_EQ(SnapTileSize(c.in, c.cell), c.out);
    }
}

// Questions asked and their scripted answers.
struct QuestionHost : LayoutSlateHost {
    std::vector<std::u16string> questions;
    std::deque<int> answers;
    int ShowMessage(std::u16string_view text, uint32_t) override {
        questions.emplace_back(text);
        if (answers.empty()) return IDNO;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    bool IsAdministrator() override { return true; }
    bool UsesStorageServer() override { return true; }
    void SaveSharedLayouts() override {}
    void SavePersonalLayouts() override {}
    bool grid_ok = false;
    SaSize grid_asked;
    bool RunCustomGridDialog(int32_t& width, int32_t& height) override {
        grid_asked = {width, height};
        if (!grid_ok) return false;
        width = 800, height = 600;
        return true;
    }
    // A floating window over the slate (screen coordinates): the share of 32 x 24 cells it meets.
    std::optional<SaRect> floating;
    bool covered_unknown = false;
    int32_t CoveredPercent(const SaRect& r) override {
        if (covered_unknown) return -1;
        if (!floating) return 0;
        int32_t cells = 0, hit = 0;
        for (int32_t y = r.top; y < r.bottom; y += 24)
            for (int32_t x = r.left; x < r.right; x += 32) {
                ++cells;
                hit += SaRect{x, y, x + 32, y + 24}.Intersects(*floating) ? 1 : 0;
            }
        return cells ? hit * 100 / cells : 0;
    }
    int picker_drags_ended = 0;
    void EndCameraPickerDrag() override { ++picker_drags_ended; }
    bool dde = false;
    bool IsDdeServerActive() override { return dde; }
    int organize_dialogs = 0;
    void RunOrganizeDialog() override { ++organize_dialogs; }
};

// A window-free tile that says whether it receives MPEG-4 (every tile of an MPEG-4 camera).
struct PlainTile : IoPointIcon {
    PlainTile(SaSlateCore* slate, IoPointPosition* position, bool mpeg4)
        : IoPointIcon(slate, position), mpeg4(mpeg4) {}
    bool mpeg4;
};

struct PlacingCore : LayoutSlateCore {
    using LayoutSlateCore::LayoutSlateCore;
    std::vector<IoPointIcon*> switched;
    bool TileReceivesMpeg4(IoPointIcon* tile) override {
        auto* plain = dynamic_cast<PlainTile*>(tile);
        return plain && plain->mpeg4;
    }
    void SwitchTileToJpeg(IoPointIcon* tile) override {
        switched.push_back(tile);
        LayoutSlateCore::SwitchTileToJpeg(tile);
        if (auto* plain = dynamic_cast<PlainTile*>(tile)) plain->mpeg4 = false;
    }
    bool IsTileStreamActive(IoPointIcon*) override { return false; }
    void PauseForTiles(uint32_t) override {}
};

class Placing : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        cameras_ = model_testing::AddLetteredCameras(3);
        // Cameras B and C send MPEG-4.
        core_.SetTileFactory(
            [this](LayoutSlateCore* slate, IoPointPosition* placement, Camera* camera) -> IoPointIcon* {
                return new PlainTile(slate, placement, camera == cameras_[1] || camera == cameras_[2]);
            });
        window_.SetClipboard(&clipboard_);
    }
    void TearDown() override {
        core_.DiscardLayout();
        ClearCurrentLayout();
        CanvasSystem::ReleaseGlobal();
    }
    // A shown layout of `count` 160 x 120 tiles of `camera`.
    Layout* Show(int count, int camera = 0) {
        auto* layout = new Layout;
        layout->SetName(u"L");
        for (int i = 0; i < count; ++i)
            layout->AddPlacement(
                new IoPointPosition(cameras_[size_t(camera)]->GetPointer(), 160 * i, 0, 160, 120));
        theCanvasSystem->GetPersonalLayouts()->AddItem(layout);
        EXPECT_TRUE(core_.ShowLayoutItem(layout, false));
        return layout;
    }
    void CopyAll() {
        core_.SelectAll();
        core_.Copy();
        core_.Selection().DeselectAll();
    }

    platform::testing::TempDir dir_{"nvr-layout-placing"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
    std::vector<Camera*> cameras_;
    QuestionHost host_;
    PlacingCore core_{&host_};
    MemoryClipboard clipboard_;
    FakeWindow window_{nullptr, SaRect{0, 0, 1600, 1200}, &core_};
};

TEST_F(Placing, TheSlateSnapsTilesToTheLayoutsGrid) {
    Show(0);
    core_.GetWorkingLayout()->SetSizeKind(2);  // Small Grid
    EXPECT_EQ(core_.AdjustTileRect(SaRect{170, 23 + 130, 170 + 250, 23 + 230}), (SaRect{160, 143, 480, 383}));
    EXPECT_EQ(core_.AdjustTileRect(SaRect{0, 23, 230, 123}), (SaRect{0, 23, 160, 143}));
    SaPoint p{250, 23 + 50};
    core_.SnapToGrid(p);
    EXPECT_EQ(p, (SaPoint{320, 23}));
    core_.GetWorkingLayout()->SetSizeKind(0);  // none
    EXPECT_EQ(core_.AdjustTileRect(SaRect{40, 60, 90, 110}), (SaRect{40, 60, 136, 132}));
    p = SaPoint{45, 50};
    core_.SnapToGrid(p);
    EXPECT_EQ(p, (SaPoint{45, 50}));
}

TEST_F(Placing, CamerasShownOnRequestStepAwayFromTakenPlaces) {
    Show(0);
    for (Camera* camera : cameras_) core_.ShowIoPoint(camera->GetPointer());
    ASSERT_EQ(core_.Tiles().size(), 3u);
    const SaRect expected[] = {{160, 120, 480, 360}, {192, 144, 512, 384}, {224, 168, 544, 408}};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(core_.Tiles()[i]->GetBounds(), expected[i]) << i;
    // A camera with a tile is focused: selected alone and brought to the front, nothing new.
    core_.ShowIoPoint(cameras_[0]->GetPointer());
    ASSERT_EQ(core_.Tiles().size(), 3u);
    EXPECT_EQ(core_.Tiles().back()->GetBounds(), expected[0]);
    EXPECT_TRUE(core_.Tiles().back()->IsSelected());
    EXPECT_EQ(core_.Selection().size(), 1u);
    EXPECT_TRUE(host_.questions.empty());
}

TEST_F(Placing, ADropAsksAboutTheTileCountAndTheMpeg4Limit) {
    settings_.MaxReceiveNumber = 1;
    Show(8);
    // A ninth tile asks; No makes none.
    EXPECT_EQ(core_.DropCamera(cameras_[0], SaPoint{400, 300}), nullptr);
    ASSERT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(core_.Tiles().size(), 8u);
    core_.DiscardLayout();
    // One MPEG-4 tile is within the limit; the second asks, and No switches it to JPEG.
    host_.questions.clear();
    Show(1, 2);
    (void)core_.DropCamera(cameras_[2], SaPoint{100, 300});
    ASSERT_EQ(core_.Tiles().size(), 2u);
    IoPointIcon* dropped = core_.Tiles().back();
    EXPECT_EQ(dropped->GetBounds(),
              (SaRect{100, 300 - kLayoutHeaderHeight, 260, 300 - kLayoutHeaderHeight + 120}));
    ASSERT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(
        host_.questions[0],
        u"The number of MPEG-4 video windows exceeds 1.\nDo you wish to switch this video window to display "
        u"MPEG-4?");
    EXPECT_EQ(core_.switched, (std::vector<IoPointIcon*>{dropped}));
    EXPECT_EQ(dropped->GetPosition()->GetKind(), 4);
    // A JPEG camera asks nothing; with no limit nothing is asked either.
    (void)core_.DropCamera(cameras_[0], SaPoint{300, 300});
    settings_.MaxReceiveNumber = 0;
    (void)core_.DropCamera(cameras_[2], SaPoint{500, 300});
    EXPECT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(core_.Tiles().size(), 4u);
}

TEST_F(Placing, ADroppedTileJoinsTheViewerWindowTableAsLiveWhileTheOutsideInterfaceRuns) {
    core_.SetTileFactory([](LayoutSlateCore* slate, IoPointPosition* placement, Camera*) -> IoPointIcon* {
        return new VideoInputIcon(slate, placement, nullptr);
    });
    FreeViewerWindowTable();
    Show(0);
    (void)core_.DropCamera(cameras_[0], SaPoint{0, 40});
    EXPECT_TRUE(TheViewerWindowTable().Records().empty() || TheViewerWindowTable().Records()[0].slot == 0);
    host_.dde = true;
    VideoInputIcon* first = core_.DropCamera(cameras_[1], SaPoint{200, 40});
    VideoInputIcon* second = core_.DropCamera(cameras_[1], SaPoint{400, 40});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ViewerWindowInfo a, b;
    ASSERT_TRUE(FindViewerWindowInfo(first, a));
    ASSERT_TRUE(FindViewerWindowInfo(second, b));
    EXPECT_EQ(a.state, kViewerWindowLive);
    EXPECT_EQ(b.state, kViewerWindowLive);
    EXPECT_EQ(b.slot, a.slot + 1);
    EXPECT_EQ(b.sequence, 2);
    core_.DiscardLayout();
    FreeViewerWindowTable();
}

TEST_F(Placing, PastingAsksTheTileCountOnceBeforeTheNinthTile) {
    struct Case {
        int answer;
        size_t tiles;
    };
    for (const Case& c : {Case{IDNO, 8}, Case{IDYES, 11}}) {
        SCOPED_TRACE(c.answer);
        Show(5, 1);
        CopyAll();
        core_.DiscardLayout();
        Show(6);
        host_.questions.clear();
        host_.answers = {c.answer};
        ASSERT_TRUE(core_.Paste());
        ASSERT_EQ(host_.questions.size(), 1u);
        EXPECT_EQ(host_.questions[0],
                  u"The number of video windows exceeds 8.\nDo you wish to create a new video window?");
        EXPECT_EQ(core_.Tiles().size(), c.tiles);
        EXPECT_EQ(core_.GetWorkingLayout()->GetPlacements().size(), c.tiles);
        // The pasted tiles show camera B where the copied ones were, and are selected.
        IoPointIcon* last = core_.Tiles().back();
        EXPECT_EQ(last->GetPosition()->GetPointer(), cameras_[1]->GetPointer());
        EXPECT_TRUE(last->IsSelected());
        core_.DiscardLayout();
    }
}

TEST_F(Placing, PastingAsksTheMpeg4QuestionOnceAndKeepsTheAnswer) {
    settings_.MaxReceiveNumber = 1;
    Show(0);
    for (int camera : {2, 1, 2, 0})
        ASSERT_EQ(core_.TileGroup()->CreateTile(
                      new IoPointPosition(cameras_[size_t(camera)]->GetPointer(), 0, 0, 160, 120)),
                  1);
    CopyAll();
    core_.DiscardLayout();
    Show(0);
    host_.answers = {IDNO};
    ASSERT_TRUE(core_.Paste());
    // The first C is within the limit; B is one too many and asks; the answer stays for the
    // paste: the second C (the first tile of C is the one checked) goes to JPEG unasked.
    const std::vector<IoPointIcon*> tiles = core_.Tiles();
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(host_.questions.size(), 1u);
    auto first = [&tiles](Camera* camera) {
        return *std::find_if(tiles.begin(), tiles.end(), [camera](IoPointIcon* t) {
            return t->GetPosition()->GetPointer() == camera->GetPointer();
        });
    };
    EXPECT_EQ(core_.switched, (std::vector<IoPointIcon*>{first(cameras_[1]), first(cameras_[2])}));
    // Yes is kept as well: nothing is switched.
    core_.DiscardLayout();
    Show(0);
    core_.switched.clear();
    host_.questions.clear();
    host_.answers = {IDYES};
    ASSERT_TRUE(core_.Paste());
    EXPECT_EQ(host_.questions.size(), 1u);
    EXPECT_TRUE(core_.switched.empty());
}

TEST_F(Placing, ABlockWithABadHeaderPastesNothing) {
    Show(2);
    CopyAll();
    const uint32_t format = core_.Selection().GetClipboardFormat();
    ASSERT_TRUE(clipboard_.IsFormatAvailable(format));
    std::string block = clipboard_.Peek(format).value();
    ASSERT_GT(block.size(), 12u);
    block[5] = char(block[5] ^ 0x55);  // the stream's magic number
    ASSERT_TRUE(clipboard_.Open());
    ASSERT_TRUE(clipboard_.SetData(format, block));
    clipboard_.Close();
    (void)core_.Paste();
    EXPECT_EQ(core_.Tiles().size(), 2u);
    EXPECT_EQ(core_.GetWorkingLayout()->GetPlacements().size(), 2u);
}

TEST_F(Placing, APopUpShowsTheMostVisibleTileOrANewOneWhereNothingCoversIt) {
    Show(1);  // camera A at (0, 0)-(160, 120)
    IoPointIcon* a = core_.Tiles().front();
    (void)core_.TileGroup()->CreateTile(new IoPointPosition(cameras_[1]->GetPointer(), 64, 48, 224, 168));
    // Fully visible: selected alone and in front, nothing new.
    EXPECT_EQ(core_.PopUpIoPoint(cameras_[0]->GetPointer()), 100);
    EXPECT_EQ(host_.picker_drags_ended, 1);
    ASSERT_EQ(core_.Tiles().size(), 2u);
    EXPECT_EQ(core_.Tiles().back(), a);
    EXPECT_TRUE(a->IsSelected());
    EXPECT_EQ(core_.Selection().size(), 1u);
    // A window over the left part hides it: a new 320 x 240 tile at the first raster place that
    // nothing covers (x 416 is the first multiple of 32 right of the window at 400).
    host_.floating = SaRect{0, 0, 400, 300};
    EXPECT_EQ(core_.PopUpIoPoint(cameras_[0]->GetPointer()), 0);
    ASSERT_EQ(core_.Tiles().size(), 3u);
    IoPointIcon* popped = core_.Tiles().back();
    EXPECT_EQ(popped->GetBounds(), (SaRect{416, 0, 736, 240}));
    EXPECT_TRUE(popped->IsSelected());
    // Now that tile is the most visible one: it is chosen again.
    EXPECT_EQ(core_.PopUpIoPoint(cameras_[0]->GetPointer()), 100);
    EXPECT_EQ(core_.Tiles().size(), 3u);
    // A camera without a tile gets one; a share that cannot be told does nothing.
    host_.floating.reset();
    EXPECT_EQ(core_.PopUpIoPoint(cameras_[2]->GetPointer()), 0);
    ASSERT_EQ(core_.Tiles().size(), 4u);
    EXPECT_EQ(core_.Tiles().back()->GetPosition()->GetPointer(), cameras_[2]->GetPointer());
    EXPECT_EQ(core_.Tiles().back()->GetBounds().Size(), kShownTileSize);
    host_.covered_unknown = true;
    EXPECT_EQ(core_.PopUpIoPoint(cameras_[1]->GetPointer()), -1);
    EXPECT_EQ(core_.Tiles().size(), 4u);
    EXPECT_TRUE(host_.questions.empty());
}

// The entries' texts of a menu as one line ("[" ... "]" around a submenu, "*" for a check mark,
// "~" for a greyed entry).
std::u16string Describe(const PlatformMenu& menu) {
    std::u16string out;
    for (const PlatformMenuEntry& e : menu.Entries()) {
        if (!out.empty()) out += u"|";
        if (e.flags & SA_MF_CHECKED) out += u"*";
        if (e.flags & SA_MF_GRAYED) out += u"~";
        out += e.text;
        if (e.popup) out += u"[" + Describe(*e.popup) + u"]";
    }
    return out;
}

const PlatformMenuEntry* Find(const PlatformMenu& menu, std::u16string_view text) {
    for (const PlatformMenuEntry& e : menu.Entries()) {
        if (e.text == text) return &e;
        if (e.popup)
            if (const PlatformMenuEntry* found = Find(*e.popup, text)) return found;
    }
    return nullptr;
}

TEST_F(Placing, TheLayoutMenuListsTheCommandsAndTheStoredLayouts) {
    auto* shared = new Layout;
    shared->SetName(u"Lobby & hall");
    theCanvasSystem->GetSharedLayouts()->AddItem(shared);
    Layout* shown = Show(1);
    auto* sub = new LayoutFolder;
    sub->SetName(u"Sub");
    auto* sequence = new LayoutSequence;
    sequence->SetName(u"Seq");
    sub->AddItem(sequence);
    theCanvasSystem->GetPersonalLayouts()->AddItem(sub);
    SaMenu menu(u"", nullptr, -1);
    ASSERT_TRUE(core_.BuildContextMenu(&menu, SaPoint{50, 50}));
    EXPECT_EQ(Describe(menu.GetPlatformMenu()),
              u"Layout Grids[None|*Alignment Grid|Small Grid|Medium Grid|Large Grid|Custom Grid...]|-|"
              u"Revert the Layout|New Layout|New Layout Sequence...|Save|Save As...|Organize...|-|"
              u"Lobby && hall|-|L|Sub[Seq]");
    // A grid kind sets the working layout's kind.
    menu.GetContextManager()->SetChosenCommand(Find(menu.GetPlatformMenu(), u"Small Grid")->id);
    core_.OnMenuCommand(&menu, SaPoint{});
    EXPECT_EQ(core_.GetWorkingLayout()->GetSizeKind(), 2);
    EXPECT_EQ(shown->GetSizeKind(), 1);
    // A numbered entry shows that item, the changed layout asking first (No drops the change).
    host_.answers = {IDNO};
    menu.GetContextManager()->SetChosenCommand(Find(menu.GetPlatformMenu(), u"Lobby && hall")->id);
    core_.OnMenuCommand(&menu, SaPoint{});
    EXPECT_EQ(host_.questions, (std::vector<std::u16string>{u"Do you want to save changes to this layout?"}));
    EXPECT_EQ(core_.GetModelLayout(), shared);
    // Organize runs the main view's dialog.
    menu.GetContextManager()->SetChosenCommand(Find(menu.GetPlatformMenu(), u"Organize...")->id);
    core_.OnMenuCommand(&menu, SaPoint{});
    EXPECT_EQ(host_.organize_dialogs, 1);
}

TEST_F(Placing, ThePlainLayoutMenuHasFixedIdsRoutedBackToTheSlate) {
    Layout* shown = Show(9);
    PlatformMenu menu;
    core_.AddPlainLayoutMenu(menu);
    EXPECT_EQ(Describe(menu),
              u"Layout Grids[None|*Alignment Grid|Small Grid|Medium Grid|Large Grid|Custom Grid...]|-|"
              u"Revert the Layout|New Layout|New Layout Sequence...|Save|Save As...|Organize...");
    struct Entry {
        const char16_t* text;
        int32_t id;
    };
    for (const Entry& e :
         {Entry{u"None", 23005}, Entry{u"Custom Grid...", 23010}, Entry{u"Revert the Layout", 23017},
          Entry{u"New Layout", 23002}, Entry{u"New Layout Sequence...", 23013}, Entry{u"Save", 23011},
          Entry{u"Save As...", 23012}, Entry{u"Organize...", 23004}})
        EXPECT_EQ(Find(menu, e.text)->id, e.id)
            << std::string(e.text, e.text + std::char_traits<char16_t>::length(e.text));
    EXPECT_TRUE(core_.OnPlainMenuCommand(23009));  // Large Grid
    EXPECT_EQ(core_.GetWorkingLayout()->GetSizeKind(), 4);
    // Save with nine tiles asks the tile count; No saves nothing.
    host_.answers = {IDNO};
    EXPECT_TRUE(core_.OnPlainMenuCommand(kLayoutPlainSave));
    EXPECT_EQ(host_.questions,
              (std::vector<std::u16string>{u"The number of video windows exceeds 8.\nDo you save layout?"}));
    EXPECT_EQ(shown->GetSizeKind(), 1);
    // Revert shows the model layout again without asking.
    EXPECT_TRUE(core_.OnPlainMenuCommand(kLayoutPlainRevert));
    EXPECT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(core_.GetWorkingLayout()->GetSizeKind(), 1);
    EXPECT_FALSE(core_.OnPlainMenuCommand(23001));
    EXPECT_FALSE(core_.OnPlainMenuCommand(23018));
}

TEST_F(Placing, TheCustomGridKeepsTheDialogsSizeOrRestoresTheOldGrid) {
    Show(0);
    settings_.CustomGridDefaultX = 400;
    settings_.CustomGridDefaultY = 300;
    core_.GetWorkingLayout()->SetCustomSize(0, 0);
    // Cancel: the kind and the size as they were; the settings' default was offered.
    core_.RunLayoutMenuCommand(kLayoutGridCustom);
    EXPECT_EQ(host_.grid_asked, (SaSize{400, 300}));
    EXPECT_EQ(core_.GetWorkingLayout()->GetSizeKind(), 1);
    EXPECT_EQ(core_.GetWorkingLayout()->GetCustomSize(), (TileSize{0, 0}));
    // OK: kind 5 with the chosen size, which becomes the default.
    host_.grid_ok = true;
    core_.RunLayoutMenuCommand(kLayoutGridCustom);
    EXPECT_EQ(core_.GetWorkingLayout()->GetSizeKind(), kLayoutGridCustom);
    EXPECT_EQ(core_.GetWorkingLayout()->GetCustomSize(), (TileSize{800, 600}));
    EXPECT_EQ(settings_.CustomGridDefaultX.load(), 800);
    EXPECT_EQ(settings_.CustomGridDefaultY.load(), 600);
    EXPECT_EQ(core_.GetGridSize(), (SaSize{800, 600}));
}

}  // namespace
