// The layout slate core without a window: showing a layout as a working copy, the save question
// (Yes with a save that does not go through keeps the layout, whoever asked), reverting (an
// untitled layout stays untitled), the discard's one bound for all tiles, the tile-count question,
// removing tiles (their own window-table records), the z-order, the timers by the settings, items
// the slate took over and the selection subject.
#include "nvr/viewer/layouts/layout_slate_core.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/layouts/layout_icon_group.h"
#include "nvr/viewer/layouts/layout_selection_state.h"
#include "nvr/viewer/layouts/layout_slate_panel_tiles.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/model/testing/lettered_cameras.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/ui_services.h"

using platform::ui::IDCANCEL;
using platform::ui::IDNO;
using platform::ui::IDYES;

namespace {

// What the core asked of the main view, and its scripted answers.
struct TestHost : LayoutSlateHost {
    std::vector<std::u16string> questions;
    std::deque<int> answers;
    bool administrator = true;
    bool dde = false;
    bool save_dialog_ok = true;
    int save_dialogs = 0, shared_saves = 0, personal_saves = 0, resets = 0;
    std::vector<IoPointer> registered, unregistered;
    std::vector<VideoInputIcon*> selected;

    int ShowMessage(std::u16string_view text, uint32_t) override {
        questions.emplace_back(text);
        if (answers.empty()) return IDCANCEL;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    bool RunSaveLayoutDialog(Layout& copy) override {
        ++save_dialogs;
        if (!save_dialog_ok) return false;
        copy.SetName(u"Saved");
        theCanvasSystem->GetPersonalLayouts()->AddItem(&copy);
        return true;
    }
    bool IsAdministrator() override { return administrator; }
    bool UsesStorageServer() override { return true; }
    void SaveSharedLayouts() override { ++shared_saves; }
    void SavePersonalLayouts() override { ++personal_saves; }
    void ResetEventViewsForLayout() override { ++resets; }
    void RegisterIoPoint(const IoPointer& p) override { registered.push_back(p); }
    void UnregisterIoPoint(const IoPointer& p) override { unregistered.push_back(p); }
    bool IsDdeServerActive() override { return dde; }
    std::vector<SaRect> covered_asks;
    int32_t covered = 0;
    int32_t CoveredPercent(const SaRect& screenRect) override {
        covered_asks.push_back(screenRect);
        return covered;
    }
    void OnTileSelectionChanged(VideoInputIcon* tile, int64_t, bool) override { selected.push_back(tile); }
    int audio_notices = 0;
    void NotifyAudioWindow(Camera*) override { ++audio_notices; }
};

// A window-free tile: notes its stop and its end.
struct FakeTile : IoPointIcon {
    FakeTile(SaSlateCore* slate, IoPointPosition* position, std::vector<std::string>* log)
        : IoPointIcon(slate, position), log_(log) {}
    ~FakeTile() override { log_->push_back("deleted"); }
    void Shutdown() override { log_->push_back("stopped"); }
    std::vector<std::string>* log_;
};

// The core with its waiting counted: a stream stays active for `active_rounds` checks.
struct TestCore : LayoutSlateCore {
    using LayoutSlateCore::LayoutSlateCore;
    int active_rounds = 0;
    int pauses = 0;
    std::vector<std::string>* log = nullptr;
    bool IsTileStreamActive(IoPointIcon*) override { return pauses < active_rounds; }
    void PauseForTiles(uint32_t ms) override {
        EXPECT_EQ(ms, kLayoutStopStepMs);
        ++pauses;
        if (log) log->push_back("pause");
    }
};

// A window side that only keeps the timers.
struct TimerSide : TileWindowSide {
    std::map<uintptr_t, uint32_t> timers;
    void InvalidateTile(IoPointIcon*) override {}
    void RepaintTileRect(const SaRect&) override {}
    void RepaintAll() override {}
    SaPoint SlateToDevice(SaPoint p) override { return p; }
    bool SetTileTimer(uintptr_t id, uint32_t ms) override {
        timers[id] = ms;
        return true;
    }
    void KillTileTimer(uintptr_t id) override { timers.erase(id); }
    bool PostTileTimer(uintptr_t) override { return true; }
    bool HasWindow() override { return true; }
    bool IsModalDialogOpen() override { return false; }
    bool AskSnapshotFileName(std::string&) override { return false; }
    void CaptionTimeTexts(int64_t, std::u16string&, std::u16string&) override {}
    std::u16string SnapshotTimeText(int64_t) override { return {}; }
    bool DrawOnPicture(uint8_t*, int32_t, int32_t, int32_t, const std::function<void(Dc&)>&) override {
        return false;
    }
};

class LayoutSlate : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        cameras_ = model_testing::AddLetteredCameras(3);
        core_.SetTileFactory([this](LayoutSlateCore* slate, IoPointPosition* placement, Camera*) -> IoPointIcon* {
            return new FakeTile(slate, placement, &log_);
        });
        core_.log = &log_;
        FreeViewerWindowTable();
    }
    void TearDown() override {
        core_.DiscardLayout();
        ClearCurrentLayout();
        FreeViewerWindowTable();
        CanvasSystem::ReleaseGlobal();
    }
    // A layout of the folder with one 160 x 120 placement per camera index (-1: a camera the
    // model does not know).
    Layout* AddLayout(LayoutFolder* folder, const char16_t* name, std::vector<int> cameras) {
        auto* layout = new Layout;
        layout->SetName(name);
        int x = 0;
        for (int i : cameras) {
            const IoPointer pointer = i >= 0 ? cameras_[size_t(i)]->GetPointer() : IoPointer{};
            layout->AddPlacement(new IoPointPosition(pointer, x, 0, 160, 120));
            x += 160;
        }
        folder->AddItem(layout);
        return layout;
    }
    LayoutFolder* Personal() { return theCanvasSystem->GetPersonalLayouts(); }
    LayoutFolder* Shared() { return theCanvasSystem->GetSharedLayouts(); }
    int Count(const std::string& what) const { return int(std::count(log_.begin(), log_.end(), what)); }

    platform::testing::TempDir dir_{"nvr-layout-slate"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
    std::vector<Camera*> cameras_;
    std::vector<std::string> log_;
    TestHost host_;
    TestCore core_{&host_};
};

TEST_F(LayoutSlate, ShowsAWorkingCopyWithoutVanishedCameras) {
    Layout* layout = AddLayout(Personal(), u"Lobby", {0, -1, 1});
    EXPECT_FALSE(core_.ShowLayoutItem(nullptr, false));
    ASSERT_TRUE(core_.ShowLayoutItem(layout, false));
    EXPECT_EQ(GetCurrentLayout(), layout);
    EXPECT_EQ(core_.GetModelLayout(), layout);
    ASSERT_NE(core_.GetWorkingLayout(), nullptr);
    EXPECT_NE(core_.GetWorkingLayout(), layout);
    // The unknown camera leaves the shown layout only; the model layout keeps it until saved.
    EXPECT_EQ(core_.Tiles().size(), 2u);
    EXPECT_EQ(core_.GetWorkingLayout()->GetPlacements().size(), 2u);
    EXPECT_EQ(layout->GetPlacements().size(), 3u);
    EXPECT_TRUE(core_.IsShowingItem(layout->GetId()));
    EXPECT_FALSE(core_.IsShowingItem(layout->GetId() + 1));
    EXPECT_EQ(core_.GetTitle(), u"Lobby");
    EXPECT_EQ(host_.resets, 1);
    // The tile group sits below the header strip; without the header at the top.
    EXPECT_EQ(core_.TileGroup()->GetOrigin(), (SaPoint{0, kLayoutHeaderHeight}));
    core_.SetHeaderShown(false);
    EXPECT_EQ(core_.TileGroup()->GetOrigin(), (SaPoint{0, 0}));
    // The dropped camera is a change: closing asks (No keeps the model layout as it was).
    host_.answers = {IDNO};
    bool asked = false;
    EXPECT_TRUE(core_.CloseLayout(asked, true));
    EXPECT_TRUE(asked);
    EXPECT_EQ(layout->GetPlacements().size(), 3u);
    // An unchanged layout closes without a question.
    host_.questions.clear();
    ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"Hall", {0, 1}), false));
    EXPECT_TRUE(core_.CloseLayout(asked, true));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(host_.questions.empty());
}

TEST_F(LayoutSlate, AnItemThatIsNoLayoutShowsTheFirstPersonalElseSharedLayout) {
    Layout* shared = AddLayout(Shared(), u"Shared one", {0});
    ASSERT_TRUE(core_.ShowLayoutItem(Personal(), false));
    EXPECT_EQ(core_.GetModelLayout(), shared);
    Layout* personal = AddLayout(Personal(), u"Mine", {1});
    ASSERT_TRUE(core_.ShowLayoutItem(theCanvasSystem->GetLayoutsFolder(), false));
    EXPECT_EQ(core_.GetModelLayout(), personal);
    EXPECT_EQ(GetCurrentLayout(), theCanvasSystem->GetLayoutsFolder());
}

TEST_F(LayoutSlate, TheSaveQuestion) {
    struct Case {
        const char* what;
        int confirm_saved;
        bool change;      // a tile is removed before closing
        bool shared;      // the layout lies in the shared folder
        bool administrator;
        std::deque<int> answers;
        bool closes;
        size_t questions;
        int save_dialogs;
        size_t model_placements;  // of 2
    };
    const Case cases[] = {
        {"unchanged", 1, false, false, true, {}, true, 0, 0, 2},
        {"ConfirmSaved 0", 0, true, false, true, {}, true, 0, 0, 2},
        {"cancel", 1, true, false, true, {IDCANCEL}, false, 1, 0, 2},
        {"no drops the change", 1, true, false, true, {IDNO}, true, 1, 0, 2},
        {"yes saves into the model layout", 1, true, false, true, {IDYES}, true, 1, 0, 1},
        {"yes on a shared layout, no administrator: save as, cancelled", 1, true, true, false, {IDYES}, false, 1, 1, 2},
        {"yes on a shared layout, administrator", 1, true, true, true, {IDYES}, true, 1, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        settings_.ConfirmSaved = k.confirm_saved;
        host_ = TestHost{};
        host_.administrator = k.administrator;
        host_.save_dialog_ok = false;
        host_.answers = k.answers;
        Layout* layout = AddLayout(k.shared ? Shared() : Personal(), u"L", {0, 1});
        ASSERT_TRUE(core_.ShowLayoutItem(layout, false));
        if (k.change) {
            core_.Tiles().front()->SelectOnly(true);
            core_.Delete();
            ASSERT_EQ(core_.Tiles().size(), 1u);
        }
        bool asked = false;
        EXPECT_EQ(core_.CloseLayout(asked, true), k.closes);
        EXPECT_EQ(host_.questions.size(), k.questions);
        EXPECT_EQ(asked, k.questions != 0);
        EXPECT_EQ(host_.save_dialogs, k.save_dialogs);
        EXPECT_EQ(layout->GetPlacements().size(), k.model_placements);
        EXPECT_EQ(core_.GetWorkingLayout() == nullptr, k.closes);
        if (k.model_placements == 1) {
            EXPECT_EQ(host_.personal_saves, 1);
        }
        core_.DiscardLayout();
    }
}

TEST_F(LayoutSlate, AnUntitledLayoutAsksAndSavesThroughTheSaveDialog) {
    core_.NewLayout();
    ASSERT_NE(core_.GetWorkingLayout(), nullptr);
    EXPECT_FALSE(core_.IsSaved());
    EXPECT_EQ(core_.GetTitle(), u"Untitled");
    LayoutBase* untitled = core_.GetModelLayout();
    // Untitled counts as changed: the question comes, Yes opens the save dialog.
    host_.answers = {IDYES};
    bool asked = false;
    ASSERT_TRUE(core_.CloseLayout(asked, true));
    EXPECT_TRUE(asked);
    EXPECT_EQ(host_.save_dialogs, 1);
    // The copy went into the personal folder, became the model and is shown.
    Layout* saved = theCanvasSystem->FindFirstLayout(Personal());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetName(), u"Saved");
    EXPECT_NE(saved, untitled);
    EXPECT_TRUE(core_.IsSaved());
}

TEST_F(LayoutSlate, YesWithASaveThatDoesNotGoThroughKeepsTheLayoutAndItsEditsForEveryCaller) {
    // Every way of leaving the shown layout that puts the save question: Yes, then the save
    // dialog cancelled, must keep the layout shown with its edit, as Cancel does.
    enum class Caller { kClose, kShowAnother, kNewLayout, kResume, kSequenceMovesOn, kExit };
    struct Case {
        const char* what;
        Caller caller;
        bool untitled;  // else a stored shared layout of a user who is no administrator
    };
    const Case cases[] = {
        {"close, untitled", Caller::kClose, true},
        {"close, shared", Caller::kClose, false},
        {"show another item, untitled", Caller::kShowAnother, true},
        {"show another item, shared", Caller::kShowAnother, false},
        {"new layout, untitled", Caller::kNewLayout, true},
        {"new layout, shared", Caller::kNewLayout, false},
        {"resume, untitled", Caller::kResume, true},
        {"a sequence moves on, untitled", Caller::kSequenceMovesOn, true},
        {"a sequence moves on, shared", Caller::kSequenceMovesOn, false},
        {"exit through the main frame, untitled", Caller::kExit, true},
        {"exit through the main frame, shared", Caller::kExit, false},
    };
    constexpr int32_t kEdited = 3;
    Layout* other = AddLayout(Personal(), u"Other", {2});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        core_.DiscardLayout();
        host_ = TestHost{};
        host_.administrator = k.untitled;
        host_.save_dialog_ok = false;
        if (k.untitled) {
            core_.NewLayout();
        } else {
            ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Shared(), u"Shared", {0, 1}), false));
        }
        Layout* model = core_.GetModelLayout();
        Layout* working = core_.GetWorkingLayout();
        LayoutBase* current = GetCurrentLayout();
        ASSERT_NE(working, nullptr);
        ASSERT_NE(model->GetSizeKind(), kEdited);
        core_.RunLayoutMenuCommand(kEdited);
        const size_t tiles = core_.Tiles().size();
        host_.answers = {IDYES};

        bool refused = false;
        bool asked = false, saved = false;
        switch (k.caller) {
            case Caller::kClose:
                refused = !core_.CloseLayout(asked, true);
                break;
            case Caller::kShowAnother:
                refused = !core_.ShowLayoutItem(other, true);
                break;
            case Caller::kNewLayout:
                core_.RunLayoutMenuCommand(kLayoutMenuNewLayout);
                refused = core_.GetModelLayout() == model;
                break;
            case Caller::kResume:
                core_.RunLayoutMenuCommand(kLayoutMenuResume);
                refused = core_.GetWorkingLayout() == working;
                break;
            case Caller::kSequenceMovesOn:
                core_.ShowDisplayerLayout(other);
                refused = core_.GetWorkingLayout() == working;
                break;
            case Caller::kExit:
                refused = !core_.QuerySaveChanges(asked, saved);
                EXPECT_FALSE(saved);
                break;
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(host_.questions, std::vector<std::u16string>{u"Do you want to save changes to this layout?"});
        EXPECT_EQ(host_.save_dialogs, 1);
        // The same layout is shown, still with its edit and its state.
        EXPECT_EQ(core_.GetWorkingLayout(), working);
        EXPECT_EQ(core_.GetWorkingLayout() ? core_.GetWorkingLayout()->GetSizeKind() : -1, kEdited);
        EXPECT_EQ(core_.Tiles().size(), tiles);
        EXPECT_EQ(core_.GetModelLayout(), model);
        // Nothing was saved into the model layout (an untitled one is gone once dropped).
        if (core_.GetModelLayout() == model) {
            EXPECT_NE(model->GetSizeKind(), kEdited);
        }
        EXPECT_EQ(GetCurrentLayout(), current);
        EXPECT_EQ(core_.IsSaved(), !k.untitled);
        EXPECT_FALSE(core_.IsShowingItem(other->GetId()));
    }
}

TEST_F(LayoutSlate, RevertShowsTheModelLayoutAgainWithoutAskingAndKeepsItUntitled) {
    struct Case {
        const char* what;
        bool untitled;
        size_t tiles_after;  // the model layout's
        int save_dialogs;    // by a Save afterwards
    };
    const Case cases[] = {
        {"a stored layout", false, 1, 0},
        {"an untitled layout", true, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        host_ = TestHost{};
        host_.save_dialog_ok = false;
        if (k.untitled) {
            core_.NewLayout();
        } else {
            ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"Stored", {0}), false));
        }
        LayoutBase* model = core_.GetModelLayout();
        // A tile added, then the layout reverted: the model layout's tiles, no question.
        ASSERT_EQ(core_.TileGroup()->AddTileForPlacement(
                      new IoPointPosition(cameras_[1]->GetPointer(), 400, 0, 160, 120)),
                  1);
        core_.RunLayoutMenuCommand(kLayoutMenuRevert);
        EXPECT_TRUE(host_.questions.empty());
        EXPECT_EQ(core_.Tiles().size(), k.tiles_after);
        EXPECT_EQ(core_.GetModelLayout(), model);
        EXPECT_EQ(core_.IsSaved(), !k.untitled);
        EXPECT_EQ(core_.GetTitle(), k.untitled ? u"Untitled" : u"Stored");
        // Saving still asks for a name and folder only for the untitled one.
        EXPECT_EQ(core_.SaveLayout(), !k.untitled);
        EXPECT_EQ(host_.save_dialogs, k.save_dialogs);
        core_.DiscardLayout();
    }
}

TEST_F(LayoutSlate, DiscardStopsEveryTileFirstThenWaitsForAllUnderOneBound) {
    std::vector<int> sixteen(16, 0);
    Layout* layout = AddLayout(Personal(), u"Big", sixteen);
    struct Case {
        int active_rounds;
        int pauses;
    };
    for (const Case& k : {Case{1000, 21}, Case{3, 3}, Case{0, 0}}) {
        SCOPED_TRACE(k.active_rounds);
        ASSERT_TRUE(core_.ShowLayoutItem(layout, false));
        ASSERT_EQ(core_.Tiles().size(), 16u);
        log_.clear();
        core_.pauses = 0;
        core_.active_rounds = k.active_rounds;
        core_.DiscardLayout();
        // One bound for all sixteen tiles (21 steps of 100 ms), not one per tile.
        EXPECT_EQ(core_.pauses, k.pauses);
        EXPECT_EQ(Count("stopped"), 16);
        EXPECT_EQ(Count("deleted"), 16);
        // Every tile stopped before the first wait, and none was deleted before the wait ended.
        const auto firstPause = std::find(log_.begin(), log_.end(), "pause");
        const auto lastStop = std::find(log_.rbegin(), log_.rend(), "stopped").base();
        const auto firstDelete = std::find(log_.begin(), log_.end(), "deleted");
        EXPECT_LE(lastStop - log_.begin(), firstPause - log_.begin());
        EXPECT_GE(firstDelete - log_.begin(), std::find(log_.rbegin(), log_.rend(), "pause").base() - log_.begin());
        EXPECT_EQ(core_.GetWorkingLayout(), nullptr);
        EXPECT_TRUE(core_.Tiles().empty());
        core_.active_rounds = 0;
    }
}

TEST_F(LayoutSlate, TheTileCountQuestion) {
    for (int i = 0; i < 3; ++i) AddLayout(Personal(), u"x", {});
    struct Case {
        int tiles, kind;
        bool asks;
        const char16_t* second;
    };
    const Case cases[] = {
        {7, 1, false, u""},
        {8, 1, true, u"Do you wish to create a new video window?"},
        {8, 2, false, u""},
        {9, 2, true, u"Do you save layout?"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tiles * 10 + k.kind);
        host_.questions.clear();
        host_.answers = {IDNO};
        ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"L", std::vector<int>(size_t(k.tiles), 2)), false));
        const int answer = core_.ConfirmTileCount(k.kind);
        EXPECT_EQ(answer, k.asks ? IDNO : -1);
        ASSERT_EQ(host_.questions.size(), k.asks ? 1u : 0u);
        if (k.asks) {
            EXPECT_EQ(host_.questions[0], u"The number of video windows exceeds 8.\n" + std::u16string(k.second));
        }
        core_.DiscardLayout();
    }
}

TEST_F(LayoutSlate, DeletingTilesClearsTheirOwnWindowTableRecords) {
    // Real video tiles without a camera session; three tiles of one camera number (0), so the
    // records differ by their sequence only.
    core_.SetTileFactory([](LayoutSlateCore* slate, IoPointPosition* placement, Camera*) -> IoPointIcon* {
        return new VideoInputIcon(slate, placement, nullptr);
    });
    host_.dde = true;
    Layout* layout = AddLayout(Personal(), u"Three", {0, 1, 1});
    ASSERT_TRUE(core_.ShowLayoutItem(layout, false));
    const std::vector<IoPointIcon*> tiles = core_.Tiles();
    ASSERT_EQ(tiles.size(), 3u);
    auto tabled = [] {
        std::vector<const VideoInputIcon*> out;
        for (const ViewerWindowInfo& r : TheViewerWindowTable().Records())
            if (r.slot != 0) out.push_back(r.tile);
        return out;
    };
    ASSERT_EQ(tabled().size(), 3u);
    // The first two tiles go together; the third stays with its own record.
    core_.Selection().SetSelected(tiles[0], true, false);
    core_.Selection().SetSelected(tiles[1], true, false);
    core_.Delete();
    ASSERT_EQ(core_.Tiles().size(), 1u);
    EXPECT_EQ(core_.Tiles().front(), tiles[2]);
    EXPECT_EQ(tabled(), (std::vector<const VideoInputIcon*>{dynamic_cast<VideoInputIcon*>(tiles[2])}));
    // The placements left the working layout; the timeline dropped camera A only (B still shows).
    ASSERT_EQ(core_.GetWorkingLayout()->GetPlacements().size(), 1u);
    EXPECT_EQ(host_.unregistered, (std::vector<IoPointer>{cameras_[0]->GetPointer()}));
    EXPECT_EQ(layout->GetPlacements().size(), 3u);
}

TEST_F(LayoutSlate, CreatingATileAddsItsPlacementOnTopAndSelected) {
    ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"L", {0}), false));
    const IoPointer b = cameras_[1]->GetPointer();
    EXPECT_EQ(core_.TileGroup()->AddTileForPlacement(new IoPointPosition(IoPointer{}, 0, 0, 160, 120)), 0);
    EXPECT_EQ(core_.TileGroup()->AddTileForPlacement(new IoPointPosition(b, 32, 24, 160, 120)), 1);
    ASSERT_EQ(core_.Tiles().size(), 2u);
    EXPECT_TRUE(core_.Tiles().back()->IsSelected());
    EXPECT_EQ(core_.GetWorkingLayout()->GetPlacements().size(), 2u);
    EXPECT_EQ(host_.registered, (std::vector<IoPointer>{b}));
    // Bringing the first tile to the front moves its placement to the end as well.
    IoPointIcon* first = core_.Tiles().front();
    core_.BringToFront(first);
    EXPECT_EQ(core_.Tiles().back(), first);
    EXPECT_EQ(core_.GetWorkingLayout()->GetPlacements()[1], first->GetPosition());
}

TEST_F(LayoutSlate, HiddenShareAsksTheMainViewForTheTilesScreenRectangle) {
    // No window: the share cannot be told.
    EXPECT_EQ(core_.HiddenPercent(SaRect{0, 0, 320, 240}), -1);
    EXPECT_FALSE(core_.IsPointVisible(SaPoint{10, 10}));
    FakeWindow window(nullptr, SaRect{100, 200, 740, 680}, &core_);
    host_.covered = 37;
    EXPECT_EQ(core_.HiddenPercent(SaRect{32, 24, 352, 264}), 37);
    // Layout coordinates lie below the header strip; the window's client area starts at (100, 200).
    ASSERT_EQ(host_.covered_asks.size(), 1u);
    EXPECT_EQ(host_.covered_asks[0], (SaRect{132, 247, 452, 487}));
    EXPECT_TRUE(core_.IsPointVisible(SaPoint{630, 450}));
    EXPECT_FALSE(core_.IsPointVisible(SaPoint{640, 10}));
    EXPECT_FALSE(core_.IsPointVisible(SaPoint{10, 480 - kLayoutHeaderHeight}));
    // The default host counts no floating windows: nothing hidden.
    LayoutSlateHost plain;
    EXPECT_EQ(plain.CoveredPercent(SaRect{0, 0, 320, 240}), 0);
    EXPECT_EQ(plain.CoveredPercent(SaRect{0, 0, 10, 10}), 0);
}

TEST_F(LayoutSlate, ContentFollowsTheTilesBelowTheHeaderAndTheGroundSelectsNothing) {
    ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"Empty", {}), false));
    EXPECT_EQ(core_.GetContentSize(), (SaSize{40, 40 + kLayoutHeaderHeight}));
    FakeWindow window(nullptr, SaRect{0, 0, 800, 600}, &core_);
    window.Press(SaPoint{100, 100});
    window.Release(SaPoint{100, 100});
    EXPECT_TRUE(core_.Selection().empty());
    ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"Two", {0, 1}), false));
    // Two 160 x 120 tiles side by side, shifted below the header.
    EXPECT_EQ(core_.GetContentSize(), (SaSize{320, 120 + kLayoutHeaderHeight}));
    // A press on a tile selects that tile (its rectangle lies below the header); the group is
    // never selected.
    window.Press(SaPoint{200, 60});
    window.Release(SaPoint{200, 60});
    ASSERT_EQ(core_.Selection().size(), 1u);
    EXPECT_EQ(core_.FirstSelectedTile(), core_.Tiles()[1]);
    window.Press(SaPoint{500, 300});
    window.Release(SaPoint{500, 300});
    EXPECT_FALSE(core_.TileGroup()->IsSelected());
}

TEST_F(LayoutSlate, PlayModesOnTheSelectionGiveTheWindowTableTheirStates) {
    core_.SetTileFactory([](LayoutSlateCore* slate, IoPointPosition* placement, Camera*) -> IoPointIcon* {
        return new VideoInputIcon(slate, placement, nullptr);
    });
    host_.dde = true;
    ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"Two", {0, 1}), false));
    auto* first = dynamic_cast<VideoInputIcon*>(core_.Tiles()[0]);
    auto* second = dynamic_cast<VideoInputIcon*>(core_.Tiles()[1]);
    auto state = [](VideoInputIcon* tile) {
        ViewerWindowInfo record;
        return FindViewerWindowInfo(tile, record) ? record.state : -1;
    };
    EXPECT_EQ(core_.GetSelectedTileStreamKind(), 5);  // nothing selected: live
    EXPECT_EQ(core_.GetSelectedTileTime(), 0);
    second->SelectOnly(true);
    struct Case {
        int32_t mode, state;
    };
    for (const Case& k : {Case{pmPaused, 3}, Case{pmNudgeForward, 3}, Case{pmForward, 2}, Case{pmRewind, 2},
                          Case{pmLive, 1}}) {
        SCOPED_TRACE(k.mode);
        core_.SetPlayModeOnSelection(1700000000, k.mode, 0);
        EXPECT_EQ(state(second), k.state);
        EXPECT_EQ(state(first), 1);  // not selected: untouched
    }
    // A tile playing a recording that caught up with now goes live.
    core_.SetPlayModeOnSelection(1700000000, pmForward, 0);
    EXPECT_EQ(state(second), 2);
    EXPECT_FALSE(core_.IsSelectedTileLive());
    core_.SwitchCaughtUpTilesToLive(1600000000);
    EXPECT_EQ(second->GetPlayMode(), kPmLive);
    EXPECT_EQ(state(second), 1);
    EXPECT_TRUE(core_.IsSelectedTileLive());
    // The selected tile stands for the selection while it is gone from it.
    core_.Selection().DeselectAll();
    EXPECT_EQ(core_.SelectedOrLastTile(), second);
}

TEST_F(LayoutSlate, TheEventPanelsTilesSetPlayModesThroughTheSlate) {
    core_.SetTileFactory([](LayoutSlateCore* slate, IoPointPosition* placement, Camera*) -> IoPointIcon* {
        return new VideoInputIcon(slate, placement, nullptr);
    });
    host_.dde = true;
    ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"Two", {0, 1}), false));
    LayoutSlatePanelTiles tiles(core_);
    EXPECT_EQ(tiles.SelectedTileCount(), 0);
    EXPECT_EQ(tiles.FirstSelectedVideoTile(), nullptr);
    core_.SelectAll();
    ASSERT_EQ(tiles.SelectedTileCount(), 2);
    EXPECT_EQ(tiles.FirstSelectedVideoTile(), core_.FirstSelectedTile());
    tiles.SetPlayModeOnSelection(1700000000, pmPaused);
    // Every selected tile paused, the audio window told of each, the records stepped.
    EXPECT_EQ(host_.audio_notices, 2);
    for (IoPointIcon* icon : core_.Tiles()) {
        auto* tile = dynamic_cast<VideoInputIcon*>(icon);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->GetPlayMode(), pmPaused);
        ViewerWindowInfo record;
        ASSERT_TRUE(FindViewerWindowInfo(tile, record));
        EXPECT_EQ(record.state, 3);
    }
}

TEST_F(LayoutSlate, TimersFollowTheSettings) {
    struct Case {
        int enable;
        double max_rate, threshold;
        uint32_t period;               // LayoutPaintPeriod of the rate and the threshold
        uint32_t paint, housekeeping;  // 0: not armed
        const char* log_line;          // the painting choice logged, or none
    };
    constexpr const char* kOptimized = "Using optimized (using timer) painting";
    constexpr const char* kUnoptimized = "Using unoptimized (using WM_PAINT) painting";
    const Case cases[] = {
        {1, 5.0, 10.0, 0, 0, 0, kUnoptimized},    {1, 25.0, 10.0, 40, 40, 0, kOptimized},
        {1, 10.0, 10.0, 100, 100, 0, kOptimized}, {1, 24.5, 10.0, 40, 40, 0, kOptimized},
        {1, 0.4, 0.0, 0, 0, 0, kUnoptimized},     {1, 0.0, -3.0, 0, 0, 0, kUnoptimized},
        {0, 25.0, 10.0, 40, 0, 500, nullptr},     {2, 25.0, 10.0, 40, 0, 0, nullptr},
        {0, 5.0, 10.0, 0, 0, 500, nullptr},
    };
    TimerSide side;
    core_.SetWindowSide(&side);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.enable * 1000 + k.max_rate);
        LogCapture log(LOG_LEVEL_DETAIL);
        settings_.EnableTimerPaint = k.enable;
        settings_.MaxRate = k.max_rate;
        settings_.MinRateForTimerPaint = k.threshold;
        core_.OnInitialUpdate();
        EXPECT_EQ(side.timers.count(core_.PaintTimerId()) ? side.timers[core_.PaintTimerId()] : 0u, k.paint);
        EXPECT_EQ(side.timers.count(core_.HousekeepingTimerId()) ? side.timers[core_.HousekeepingTimerId()] : 0u,
                  k.housekeeping);
        EXPECT_EQ(core_.IsTimerPainting(), k.paint != 0);
        EXPECT_EQ(LayoutPaintPeriod(k.max_rate, k.threshold), k.period);
        // The choice is logged once, and only when timer painting is enabled.
        const std::string text = log.text();
        auto lines = [&text](const char* line) {
            size_t n = 0;
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(lines(kOptimized), k.log_line == kOptimized ? 1u : 0u) << text;
        EXPECT_EQ(lines(kUnoptimized), k.log_line == kUnoptimized ? 1u : 0u) << text;
    }
    // A discard stops both.
    core_.DiscardLayout();
    EXPECT_TRUE(side.timers.empty());
    core_.SetWindowSide(nullptr);
}

TEST_F(LayoutSlate, AnAdoptedItemGoesOnceNeitherSlateNorDisplayerHoldsIt) {
    struct Marked : Layout {
        explicit Marked(bool* gone) : gone_(gone) {}
        ~Marked() override { *gone_ = true; }
        bool* gone_;
    };
    bool gone = false;
    auto* replaced = new Marked(&gone);
    replaced->SetName(u"Replaced");
    ASSERT_TRUE(core_.ShowLayoutItem(replaced, false));
    core_.AdoptItem(replaced);  // a dialog replaced it in its folder while it is shown
    EXPECT_FALSE(gone);
    ClearCurrentLayout();
    ASSERT_TRUE(core_.ShowLayoutItem(AddLayout(Personal(), u"Other", {0}), false));
    EXPECT_TRUE(gone);
}

TEST_F(LayoutSlate, TheSelectionSubjectFollowsTheTilesAndTheSlatesEnd) {
    struct Watcher : IObserver {
        std::vector<int32_t> kinds;
        Subject* subject_ = nullptr;
        void update(UpdateData* data) override { kinds.push_back(data->kind()); }
        Subject* subject() override { return subject_; }
    } watcher;
    auto core = std::make_unique<LayoutSlateCore>(&host_);
    core->SetTileFactory([this](LayoutSlateCore* slate, IoPointPosition* placement, Camera*) -> IoPointIcon* {
        return new FakeTile(slate, placement, &log_);
    });
    LayoutSelectionState& state = core->SelectionState();
    EXPECT_EQ(&core->SelectionSubject(), &state);
    EXPECT_EQ(state.GetCore(), core.get());
    EXPECT_EQ(state.classId(), 20112);
    state.attach(&watcher);
    ASSERT_TRUE(core->ShowLayoutItem(AddLayout(Personal(), u"L", {0, 1}), false));
    watcher.kinds.clear();
    core->Tiles()[1]->SelectOnly(true);
    EXPECT_EQ(state.Count(), 1);
    EXPECT_FALSE(watcher.kinds.empty());
    EXPECT_EQ(watcher.kinds.back(), 2);
    // The event filter: the selected tile's camera passes, another does not; null asks for any.
    EXPECT_TRUE(core->IsIoPointSelectedOrNone(cameras_[1]));
    EXPECT_FALSE(core->IsIoPointSelectedOrNone(cameras_[0]));
    EXPECT_TRUE(core->IsIoPointSelectedOrNone(nullptr));
    core->Selection().DeselectAll();
    EXPECT_TRUE(core->IsIoPointSelectedOrNone(cameras_[0]));
    EXPECT_FALSE(core->IsIoPointSelectedOrNone(nullptr));
    watcher.kinds.clear();
    core.reset();
    ASSERT_FALSE(watcher.kinds.empty());
    EXPECT_EQ(watcher.kinds.back(), 1);
}

}  // namespace
