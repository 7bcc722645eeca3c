// The schedule slate's logic without a window: bars from the model, bands making items and
// naming clashes, stretches stopping at the next item, deletes, and nothing moving while an
// item dialog runs.
#include "nvr/viewer/config/schedules/schedule_slate_core.h"

#include <gtest/gtest.h>

#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/schedules/schedule_margin_layout.h"
#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"

namespace {

using schedule_testing::ScheduleModel;

// One object plays the page and view for the document as well as the control for the slate, so
// both sides see the same layout and edit counter.
struct Host : schedule_testing::QuietScheduleHost, ScheduleSlateLink {
    CCFG_PS_RS_SC_ScheduleDoc* doc = nullptr;
    MarginLayout layout;
    std::recursive_mutex lock;

    void SetModified() override { ++modified; }
    CCFG_PS_RS_SC_ScheduleDoc* GetScheduleDocument() override { return doc; }
    const MarginLayout& GetMarginLayout() override { return layout; }
    std::recursive_mutex* GetViewLock() override { return &lock; }
};

// Keeps the boxes the slate shows.
class RecordingSlateCore : public ScheduleSlateCore {
  public:
    // Answers at once with 1, so no test waits for a user. Texts pile up until a test clears them.
    int ShowMessage(std::u16string_view text, std::u16string_view, uint32_t) override {
        messages.emplace_back(text);
        return 1;
    }
    std::vector<std::u16string> messages;
};

class ScheduleSlateCoreTest : public ::testing::Test {
  protected:
    // The order matters: the zone and location must be in the configuration before the margin is
    // laid out from it, and the host needs its document and layout before the slate is given the
    // host.
    ScheduleSlateCoreTest() {
        auto* location = new Location(u"Site");
        auto* zone = new Zone(u"Gate");
        for (Camera* camera : model_.cameras) zone->Add(camera->GetPointer());
        location->AddZone(zone);
        model_.config.AddLocation(location);
        host_.layout = CFG_LayoutScheduleMargin(model_.config, model_.server, 0);
        host_.doc = &doc_;
        doc_.SetStorageServer(model_.server);
        // Plays a dialog that was changed and accepted, so edits and new items go through. The
        // hook is looked up at each run, which lets a test install it later; an empty one is
        // skipped.
        doc_.SetItemDialogRunner([this](const ScheduleItemDialogRequest& request, bool& modified) {
            if (during_dialog_) during_dialog_(request);
            modified = true;
            return true;
        });
        slate_.SetControl(&host_);
    }

    // Writes straight to the model, past the document. Items set up this way add nothing to the
    // edit queue or the modified count, so the tests can expect exact numbers from the slate's own
    // edits.
    ScheduleItem* AddItem(Camera& camera, int32_t days, int32_t start, int32_t end) {
        auto* item = new ScheduleItem(camera.GetSchedule());
        item->SetWeekdays(days);
        item->SetStart(start);
        item->SetEnd(end);
        camera.GetSchedule()->AddItem(item);
        return item;
    }

    // Matches bars by item pointer and counts read-only copies too, so a one-day item can give
    // two.
    std::vector<ScheduleIcon*> VisibleBars(const ScheduleItem* item) {
        std::vector<ScheduleIcon*> bars;
        for (Icon* icon : slate_.Icons())
            if (auto* bar = dynamic_cast<ScheduleIcon*>(icon);
                bar && bar->GetItem() == item && bar->IsVisible())
                bars.push_back(bar);
        return bars;
    }

    int32_t Row(int i) const { return host_.layout.GetCameraRowTop(model_.cameras[size_t(i)]); }

    // Members are built in this order and destroyed in reverse: the document keeps to the host and
    // the configuration, so both must come before it.
    ScheduleModel model_{3};
    Host host_;
    CCFG_PS_RS_SC_ScheduleDoc doc_{host_, host_, model_.config, nullptr};
    RecordingSlateCore slate_;
    std::function<void(const ScheduleItemDialogRequest&)> during_dialog_;
};

TEST_F(ScheduleSlateCoreTest, RebuildPlacesBarsAndCopiesOnTheCameraRow) {
    // Runs past midnight, from Sunday 22:00 to Monday 06:00.
    ScheduleItem* sunday = AddItem(*model_.cameras[1], 0x40, 2200, 600);
    slate_.Rebuild();
    const auto bars = VisibleBars(sunday);
    ASSERT_EQ(bars.size(), 2u);  // Sunday's bar and its copy left of Monday
    for (ScheduleIcon* bar : bars) {
        EXPECT_EQ(bar->GetBounds().top, Row(1));
        EXPECT_EQ(bar->GetBounds().Height(), kSlateBarHeight);
        EXPECT_EQ(bar->GetStyle(), bar->IsReadOnly() ? kScheduleCopyStyle : kScheduleBarStyle);
        const SaRect b = bar->GetBounds();
        if (bar->IsReadOnly())
            EXPECT_EQ((std::pair{b.left, b.right}), (std::pair{-24, 72}));
        else
            EXPECT_EQ((std::pair{b.left, b.right}), (std::pair{6 * 288 + 264, 7 * 288 + 72}));
    }
    // Eight columns of 288: the seven days and Monday once more.
    EXPECT_EQ(slate_.GetContentSize().cx, 2304);
    EXPECT_EQ(slate_.GetContentSize().cy, host_.layout.total);
    // The item changes: its bars follow.
    sunday->SetWeekdays(0x41);
    // The notification is what updates the bars, without another Rebuild. Monday and Sunday each
    // have an ordinary bar and a copy, hence four.
    sunday->notifyChanged();
    EXPECT_EQ(VisibleBars(sunday).size(), 4u);
}

TEST_F(ScheduleSlateCoreTest, BandMakesAGroupForFreeCamerasAndNamesClashes) {
    AddItem(*model_.cameras[1], 0x1, 900, 1000);
    slate_.Rebuild();
    // 96 / 12 is 8 and 204 / 12 is 17. The five extra units below the last row's top make the band
    // touch the third camera as well.
    const SaRect band{96, Row(0) + 5, 204, Row(2) + 5};  // Monday 08:00-17:00 over three rows
    slate_.CreateItemsInBand(band);
    // Camera B's 09:00 to 10:00 lies inside the band. It is named in one message, while the free
    // cameras A and C still get their items.
    ASSERT_EQ(slate_.messages.size(), 1u);
    EXPECT_NE(slate_.messages[0].find(u"clash with the requested time range :\n\rCamera B"),
              std::u16string::npos);
    EXPECT_EQ(slate_.messages[0].find(u"Camera A"), std::u16string::npos);
    for (int i : {0, 2}) {
        const auto& items = model_.cameras[size_t(i)]->GetSchedule()->GetItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->GetWeekdays(), 0x1);
        EXPECT_EQ(items[0]->GetStart(), 800);
        EXPECT_EQ(items[0]->GetEnd(), 1700);
        const auto bars = VisibleBars(items[0]);
        ASSERT_EQ(bars.size(), 2u);
        for (ScheduleIcon* bar : bars) EXPECT_EQ(bar->GetBounds().top, Row(i));
    }
    EXPECT_EQ(slate_.Selection().size(), 2u);  // the two new ordinary bars
    EXPECT_EQ(doc_.GetEditQueue().size(), 2u);

    // Every camera clashes now: 164 and nothing made.
    slate_.messages.clear();
    slate_.CreateItemsInBand(band);
    ASSERT_EQ(slate_.messages.size(), 1u);
    // A search limited to position 0 returns 0 just when the text starts with these words.
    EXPECT_EQ(slate_.messages[0].rfind(u"Multiple schedule creation failed", 0), 0u);
    EXPECT_EQ(model_.cameras[0]->GetSchedule()->GetItems().size(), 1u);
}

TEST_F(ScheduleSlateCoreTest, NarrowBandGivesFifteenMinutesAndColumnSevenIsMonday) {
    slate_.CreateItemsInBand({100, Row(0) + 2, 101, Row(0) + 3});
    slate_.CreateItemsInBand({7 * 288 + 120, Row(1) + 2, 7 * 288 + 144, Row(1) + 3});
    const auto& a = model_.cameras[0]->GetSchedule()->GetItems();
    const auto& b = model_.cameras[1]->GetSchedule()->GetItems();
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // One unit is five minutes, so 100 is 08:20 and 101 is 08:25. Five minutes is under the
    // minimum, and the end moves to 08:35.
    EXPECT_EQ((std::pair{a[0]->GetStart(), a[0]->GetEnd()}), (std::pair{820, 835}));
    EXPECT_EQ(b[0]->GetWeekdays(), 0x1);
    // Column seven repeats Monday: 120 / 12 and 144 / 12 give 10:00 to 12:00 with flag 0x1, not an
    // eighth day.
    EXPECT_EQ((std::pair{b[0]->GetStart(), b[0]->GetEnd()}), (std::pair{1000, 1200}));
}

TEST_F(ScheduleSlateCoreTest, StretchStopsAtTheNextItemAndStoresItsStart) {
    ScheduleItem* first = AddItem(*model_.cameras[0], 0x2, 800, 1000);
    AddItem(*model_.cameras[0], 0x2, 1200, 1400);
    slate_.Rebuild();
    ScheduleIcon* bar = VisibleBars(first).at(0);
    // The dragged handle is set on the class, not on the bar, so it must go back to 0 or later
    // moves would still stretch. Handle 8 moves the right edge here.
    SaSlateCore::SetDraggedHandle(8);
    bar->MoveBy(nullptr, 200, 0, true, false);
    SaSlateCore::SetDraggedHandle(0);
    // The bar ends at 288 + 120 and is pulled 200 further, but the next item starts at 12:00,
    // which is 288 + 144. The edge stops there and 1200 is stored as the end.
    EXPECT_EQ(bar->GetBounds().right, 288 + 144);
    EXPECT_EQ(first->GetEnd(), 1200);
    EXPECT_EQ(host_.modified, 1);
    ASSERT_EQ(doc_.GetEditQueue().size(), 1u);
    EXPECT_EQ(doc_.GetEditQueue()[0].days, 0x2);

    // A move while an item dialog runs changes nothing.
    int32_t leftDuringDialog = 0;
    int32_t startDuringDialog = 0;
    // The values are read inside the hook, while the dialog is still running, so they show that
    // the move was refused at that moment and not undone afterwards.
    during_dialog_ = [&](const ScheduleItemDialogRequest&) {
        bar->MoveBy(nullptr, -50, 0, true, false);
        leftDuringDialog = bar->GetBounds().left;
        startDuringDialog = first->GetStart();
    };
    doc_.EditScheduleItem(*first, false);
    EXPECT_EQ(startDuringDialog, 800);
    // Still 08:00 on Tuesday: one column of 288 plus 8 * 12.
    EXPECT_EQ(leftDuringDialog, 288 + 96);
}

TEST_F(ScheduleSlateCoreTest, BarMenuEditsAndDeletesCopiesHaveNone) {
    ScheduleItem* item = AddItem(*model_.cameras[0], 0x1, 800, 900);
    slate_.Rebuild();
    ScheduleIcon* copy = nullptr;
    ScheduleIcon* bar = nullptr;
    // The conditional picks which pointer receives the bar. A Monday item has one ordinary bar and
    // one copy, so both get set.
    for (ScheduleIcon* b : VisibleBars(item)) (b->IsReadOnly() ? copy : bar) = b;
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(bar, nullptr);
    slate_.NewContextMenu();
    // The copy goes first on the fresh menu and must add nothing; the single entry found later
    // therefore comes from the ordinary bar.
    EXPECT_EQ(copy->BuildContextMenu(slate_.ContextMenu(), 0), 0);
    EXPECT_TRUE(slate_.ContextMenu()->GetPlatformMenu().Entries().empty());
    EXPECT_EQ(bar->BuildContextMenu(slate_.ContextMenu(), 0), 1);
    const auto& entries = slate_.ContextMenu()->GetPlatformMenu().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, u"Schedule");
    ASSERT_NE(entries[0].popup, nullptr);
    ASSERT_EQ(entries[0].popup->Entries().size(), 2u);
    EXPECT_EQ(entries[0].popup->Entries()[0].text, u"Edit...");
    EXPECT_EQ(entries[0].popup->Entries()[1].text, u"Delete");

    // "Edit..." runs the item dialog; "Delete" takes the item.
    int dialogs = 0;
    during_dialog_ = [&](const ScheduleItemDialogRequest&) { ++dialogs; };
    bar->OnCommand(&slate_, kScheduleEditCommand);
    EXPECT_EQ(dialogs, 1);
    bar->OnCommand(&slate_, kScheduleDeleteCommand);
    // From here the checks use the model and the slate, not the bar pointer, because the command
    // has removed the bar along with its copy.
    EXPECT_TRUE(model_.cameras[0]->GetSchedule()->GetItems().empty());
    EXPECT_TRUE(slate_.Icons().empty());
}

TEST_F(ScheduleSlateCoreTest, DeleteTakesTheItemAndItsBarsOnlyCopyAndCutStayOut) {
    ScheduleItem* item = AddItem(*model_.cameras[2], 0x1, 800, 900);
    slate_.Rebuild();
    slate_.Selection().SetSelected(VisibleBars(item).at(0), true, true);
    // Codes 0 and 1 must leave the item alone even though its bar is selected; code 3 is the one
    // that deletes.
    slate_.EditSelection(0);
    slate_.EditSelection(1);
    EXPECT_EQ(model_.cameras[2]->GetSchedule()->GetItems().size(), 1u);
    slate_.EditSelection(3);
    EXPECT_TRUE(model_.cameras[2]->GetSchedule()->GetItems().empty());
    EXPECT_TRUE(slate_.Icons().empty());
    // A single count and a single queue entry show that the two earlier calls recorded no edit.
    // The entry keeps the deleted item's days, 0x1.
    EXPECT_EQ(host_.modified, 1);
    ASSERT_EQ(doc_.GetEditQueue().size(), 1u);
    EXPECT_EQ(doc_.GetEditQueue()[0].days, 0x1);
}

}  // namespace
