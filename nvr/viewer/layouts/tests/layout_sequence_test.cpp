// Layout sequences on a fake clock: the slate's title steps through the layouts, pausing and
// resuming, entries whose layouts went (removed with a message; none left offers to edit or
// return), a running sequence whose layouts all went, the layout menu's sequence commands (both
// forms, the header's picture) and a displayer destroyed while its timer fires.
#include "nvr/viewer/model/layouts/layout_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "nvr/viewer/layouts/layout_sequence_displayer.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"

using namespace std::chrono_literals;
using platform::ui::IDCANCEL;
using platform::ui::IDNO;
using platform::ui::IDOK;

namespace {

struct SequenceHost : LayoutSlateHost {
    KXC_CameraMgr* timers = nullptr;
    std::vector<std::u16string> messages;
    std::vector<uint32_t> types;
    std::vector<int> answers;
    int dialogs = 0, personal_saves = 0, save_dialogs = 0;
    bool administrator = true;
    LayoutSequence* dialog_result = nullptr;

    int ShowMessage(std::u16string_view text, uint32_t type) override {
        messages.emplace_back(text);
        types.push_back(type);
        if (answers.empty()) return IDOK;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::function<void()> during_dialog;
    std::vector<LayoutSequence*> dialog_sequences;  // the sequence each dialog was given
    LayoutSequence* RunSequenceDialog(LayoutSequence* given) override {
        ++dialogs;
        dialog_sequences.push_back(given);
        if (during_dialog) during_dialog();
        return dialog_result;
    }
    KXC_CameraMgr* SequenceTimers() override { return timers; }
    // The save dialog, cancelled.
    bool RunSaveLayoutDialog(Layout&) override {
        ++save_dialogs;
        return false;
    }
    std::function<void()> organize;
    void RunOrganizeDialog() override {
        if (organize) organize();
    }
    bool IsAdministrator() override { return administrator; }
    void SaveSharedLayouts() override {}
    void SavePersonalLayouts() override { ++personal_saves; }
};

class LayoutSequences : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        platform::ui::set_ui_services(&ui_);
        host_.timers = &timers_;
        FreeViewerWindowTable();
    }
    void TearDown() override {
        core_.DiscardLayout();
        ClearCurrentLayout();
        platform::ui::set_ui_services(nullptr);
    }
    ~LayoutSequences() override {
        FreeViewerWindowTable();
        CanvasSystem::ReleaseGlobal();
    }

    Layout* AddLayout(const char16_t* name) {
        auto* layout = new Layout;
        layout->SetName(name);
        Personal()->AddItem(layout);
        return layout;
    }
    LayoutSequence* AddSequence(const char16_t* name, const std::vector<std::pair<Layout*, int32_t>>& entries,
                                LayoutFolder* folder = nullptr) {
        auto* sequence = new LayoutSequence;
        sequence->SetName(name);
        size_t i = 0;
        for (const auto& [layout, seconds] : entries) (void)sequence->InsertLayout(i++, *layout, seconds);
        (folder ? folder : Personal())->AddItem(sequence);
        return sequence;
    }
    LayoutFolder* Personal() { return theCanvasSystem->GetPersonalLayouts(); }

    // Waits for `count` show-layout posts and hands them to the slate as its window would.
    void Deliver(size_t count) {
        ASSERT_TRUE(ui_.wait_for_posts(count, 20s));
        for (auto& post : ui_.take_posts()) {
            ASSERT_EQ(post.message, kShowLayoutMessage);
            ASSERT_EQ(post.target, window_.GetWindowHandle());
            if (auto* layout = dynamic_cast<Layout*>(theCanvasSystem->FindLayoutById(uint64_t(post.wparam))))
                core_.ShowDisplayerLayout(layout);
        }
    }
    LayoutSequenceDisplayer* Shown() { return dynamic_cast<LayoutSequenceDisplayer*>(core_.GetDisplayer()); }

    platform::testing::TempDir dir_{"nvr-layout-sequences"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
    platform::ui::RecordingUiServices ui_;
    platform::clock::FakeClock clock_;
    KXC_CameraMgr timers_{clock_};
    SequenceHost host_;
    LayoutSlateCore core_{&host_};
    FakeWindow window_{nullptr, SaRect{0, 0, 640, 480}, &core_};
};

TEST_F(LayoutSequences, TitlesAlternateEveryDwell) {
    Layout* a = AddLayout(u"A");
    Layout* b = AddLayout(u"B");
    LayoutSequence* sequence = AddSequence(u"Seq", {{a, 2}, {b, 2}});
    ASSERT_TRUE(core_.ShowLayoutItem(sequence, false));
    EXPECT_EQ(GetCurrentLayout(), sequence);
    Deliver(1);
    EXPECT_EQ(core_.GetTitle(), u"Seq : A");
    EXPECT_EQ(core_.GetModelLayout(), a);
    EXPECT_TRUE(core_.IsShowingItem(sequence->GetId()));
    EXPECT_TRUE(core_.SequenceContainsLayout(b->GetId()));
    EXPECT_FALSE(core_.SequenceContainsLayout(sequence->GetId()));
    for (int round = 0; round < 3; ++round) {
        clock_.advance(2s);
        Deliver(1);
        EXPECT_EQ(core_.GetTitle(), u"Seq : B") << round;
        EXPECT_EQ(core_.GetModelLayout(), b);
        clock_.advance(2s);
        Deliver(1);
        EXPECT_EQ(core_.GetTitle(), u"Seq : A") << round;
    }
    // A press pauses the sequence: the title says so.
    core_.pauseLayoutDisplayer();
    EXPECT_EQ(core_.GetTitle(), u"Seq : A [Paused] ");
}

TEST_F(LayoutSequences, PauseAndResumeKeepOrSkipTheRestOfTheDwell) {
    LogCapture log(LOG_LEVEL_DETAIL);
    Layout* a = AddLayout(u"A");
    Layout* b = AddLayout(u"B");
    Layout* c = AddLayout(u"C");
    ASSERT_TRUE(core_.ShowLayoutItem(AddSequence(u"Seq", {{a, 10}, {b, 10}, {c, 10}}), false));
    Deliver(1);
    // Paused 2 s before the end: resuming moves on at once.
    clock_.advance(8s);
    core_.pauseLayoutDisplayer();
    EXPECT_EQ(Shown()->RemainingMs(), 2000);
    core_.pauseLayoutDisplayer();  // a second pause finds no timer and keeps the time left
    EXPECT_EQ(Shown()->RemainingMs(), 2000);
    core_.ResumeLayoutDisplayer();
    Deliver(1);
    EXPECT_EQ(core_.GetTitle(), u"Seq : B");
    // Paused 5 s before the end: the same layout for 5 more seconds.
    clock_.advance(5s);
    core_.pauseLayoutDisplayer();
    EXPECT_EQ(Shown()->RemainingMs(), 5000);
    core_.ResumeLayoutDisplayer();
    EXPECT_EQ(core_.GetTitle(), u"Seq : B");
    EXPECT_TRUE(ui_.take_posts().empty());
    clock_.advance(5s);
    Deliver(1);
    EXPECT_EQ(core_.GetTitle(), u"Seq : C");

    const std::string text = log.text();
    const char* lines[] = {
        "LayoutSequenceDisplayer::startTimer() timer started.",
        "LayoutSequenceDisplayer::stopTimer() timer has been deleted.",
        "LayoutSequenceDisplayer::pause() Timer stopped",
        "LayoutSequenceDisplayer::stopTimer() called but no timer to stop.",
        "LayoutSequenceDisplayer::pause() Timer stopped",
        "LayoutSequenceDisplayer::resume() advancing layout...",
        "LayoutSequenceDisplayer::startTimer() timer started.",
        "LayoutSequenceDisplayer::stopTimer() timer has been deleted.",
        "LayoutSequenceDisplayer::pause() Timer stopped",
        "LayoutSequenceDisplayer::resume() resuming...",
        "LayoutSequenceDisplayer::startTimer() timer started.",
        "LayoutSequenceDisplayer::startTimer() timer started.",
    };
    size_t at = 0;
    for (const char* line : lines) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
        ++at;
    }
}

TEST_F(LayoutSequences, MissingEntriesAreRemovedWithTheirNames) {
    // A protected sequence (shared, shown to a non-administrator) is not stored again.
    struct Case {
        const char* what;
        bool shared, administrator;
        std::u16string message;
        int saves;
    };
    const Case cases[] = {
        {"a personal sequence", false, false,
         u"The following layouts cannot be found and have been removed from this layout sequence : \nA\nC\n"
         u"Click OK to continue viewing this sequence.",
         1},
        {"a shared sequence, not an administrator", true, false,
         u"The following layouts cannot be found.  Contact your system administrator to have these removed "
         u"from the sequence : \nA\nC\nClick OK to continue viewing this sequence.",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_ = SequenceHost{};
        host_.timers = &timers_;
        host_.administrator = c.administrator;
        Layout* a = AddLayout(u"A");
        Layout* b = AddLayout(u"B");
        Layout* gone = AddLayout(u"C");
        LayoutSequence* sequence = AddSequence(u"Seq", {{a, 2}, {b, 2}, {gone, 2}},
                                               c.shared ? theCanvasSystem->GetSharedLayouts() : nullptr);
        Personal()->DeleteItem(a);
        Personal()->DeleteItem(gone);
        ASSERT_TRUE(core_.ShowLayoutItem(sequence, false));
        ASSERT_EQ(host_.messages.size(), 1u);
        EXPECT_EQ(host_.messages[0], c.message);
        EXPECT_EQ(host_.types[0], platform::ui::MB_OK);
        EXPECT_EQ(sequence->GetEntryCount(), 1u);
        EXPECT_EQ(host_.personal_saves, c.saves);
        Deliver(1);
        EXPECT_EQ(core_.GetTitle(), u"Seq : B");
    }
}

TEST_F(LayoutSequences, ASequenceWithAllLayoutsGoneOffersToEditOrReturns) {
    Layout* previous = AddLayout(u"Previous");
    struct Case {
        const char* what;
        int answer;
        int dialogs;
    };
    const Case cases[] = {{"Cancel", IDCANCEL, 0}, {"OK, then the dialog cancelled", IDOK, 1}};
    for (const Case& k : cases) {
        host_ = SequenceHost{};
        host_.timers = &timers_;
        host_.answers = {k.answer};
        ASSERT_TRUE(core_.ShowLayoutItem(previous, false)) << k.what;
        Layout* gone = AddLayout(u"Gone");
        LayoutSequence* sequence = AddSequence(u"Seq", {{gone, 2}});
        Personal()->DeleteItem(gone);
        ASSERT_TRUE(core_.ShowLayoutItem(sequence, false)) << k.what;
        ASSERT_EQ(host_.messages.size(), 1u) << k.what;
        EXPECT_EQ(host_.messages[0],
                  u"None of the layouts in this sequence can be found.\n"
                  u"Click OK to edit this sequence or Cancel to return to the previous layout.");
        EXPECT_EQ(host_.types[0], platform::ui::MB_OKCANCEL);
        EXPECT_EQ(host_.dialogs, k.dialogs) << k.what;
        // Back to the layout shown before.
        EXPECT_EQ(GetCurrentLayout(), previous) << k.what;
        EXPECT_EQ(core_.GetModelLayout(), previous) << k.what;
        EXPECT_FALSE(core_.GetDisplayer()->IsSequence()) << k.what;
    }
    // Without a layout shown before: a new untitled one.
    core_.DiscardLayout();
    LayoutSlateCore fresh(&host_);
    host_.answers = {IDCANCEL};
    Layout* gone = AddLayout(u"Gone too");
    LayoutSequence* sequence = AddSequence(u"Seq 2", {{gone, 2}});
    Personal()->DeleteItem(gone);
    ASSERT_TRUE(fresh.ShowLayoutItem(sequence, false));
    ASSERT_NE(fresh.GetWorkingLayout(), nullptr);
    EXPECT_EQ(fresh.GetWorkingLayout()->GetName(), u"Untitled");
    EXPECT_FALSE(fresh.IsSaved());
    ClearCurrentLayout();
}

// An edit of the shown layout: the 320 x 240 grid (new layouts have the 32 x 24 one).
constexpr int32_t kEditedGrid = 3;

TEST_F(LayoutSequences, ReturningToAnUntitledLayoutKeepsItUntitled) {
    // A sequence whose layouts are all gone, refused by the operator or protected: the slate goes
    // back to the untitled layout, which lies in no folder, so a later Save still asks where.
    struct Case {
        const char* what;
        bool shared, administrator;
        int answer;  // to the sequence's message
        std::u16string message;
        uint32_t type;
    };
    const std::u16string kGone = u"None of the layouts in this sequence can be found.\n";
    const Case cases[] = {
        {"Cancel", false, true, IDCANCEL,
         kGone + u"Click OK to edit this sequence or Cancel to return to the previous layout.",
         platform::ui::MB_OKCANCEL},
        {"a shared sequence, not an administrator", true, false, IDOK, kGone, platform::ui::MB_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core_.DiscardLayout();
        core_.NewLayout();
        ASSERT_FALSE(core_.IsSaved());
        core_.RunLayoutMenuCommand(kEditedGrid);
        host_ = SequenceHost{};
        host_.timers = &timers_;
        host_.administrator = c.administrator;
        Layout* gone = AddLayout(u"Gone");
        LayoutSequence* sequence =
            AddSequence(u"Seq", {{gone, 2}}, c.shared ? theCanvasSystem->GetSharedLayouts() : nullptr);
        Personal()->DeleteItem(gone);
        // The edits are dropped at the close question, then the sequence's message.
        host_.answers = {IDNO, c.answer};
        ASSERT_TRUE(core_.ShowLayoutItem(sequence, true));
        ASSERT_EQ(host_.messages.size(), 2u);
        EXPECT_EQ(host_.messages[1], c.message);
        EXPECT_EQ(host_.types[1], c.type);
        EXPECT_EQ(host_.dialogs, 0);
        ASSERT_NE(core_.GetWorkingLayout(), nullptr);
        EXPECT_EQ(core_.GetWorkingLayout()->GetName(), u"Untitled");
        EXPECT_NE(core_.GetWorkingLayout()->GetSizeKind(), kEditedGrid);  // as it was made
        EXPECT_EQ(core_.GetDisplayedItem(), core_.GetModelLayout());
        EXPECT_EQ(theCanvasSystem->FindFolderOf(core_.GetModelLayout()), nullptr);
        EXPECT_FALSE(core_.IsSaved());
        // Save goes through the save dialog (cancelled here) instead of into the folderless layout.
        core_.RunLayoutMenuCommand(kLayoutMenuSave);
        EXPECT_EQ(host_.save_dialogs, 1);
        EXPECT_FALSE(core_.IsSaved());
    }
}

TEST_F(LayoutSequences, ANewSequenceWhoseCloseQuestionIsCancelledLeavesTheShownItemAlone) {
    Layout* a = AddLayout(u"A");
    Layout* b = AddLayout(u"B");
    LayoutSequence* shown = AddSequence(u"Seq", {{a, 2}, {b, 2}});
    LayoutSequence* made = AddSequence(u"Made", {{b, 2}});
    struct Case {
        const char* what;
        LayoutBase* item;
        std::u16string title;
    };
    const Case cases[] = {{"a layout shown", a, u"A"}, {"a sequence shown", shown, u"Seq : A [Paused] "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(core_.ShowLayoutItem(c.item, false));
        if (c.item == shown) Deliver(1);
        core_.RunLayoutMenuCommand(kEditedGrid);  // the close question is asked
        host_.dialog_result = made;
        host_.messages.clear();
        host_.types.clear();
        host_.answers = {IDCANCEL};
        core_.RunLayoutMenuCommand(kLayoutMenuNewSequence);
        ASSERT_EQ(host_.messages.size(), 1u);
        EXPECT_EQ(host_.types[0], platform::ui::MB_YESNOCANCEL);
        // The shown item keeps its displayer; the new sequence is stored but not shown.
        EXPECT_EQ(GetCurrentLayout(), c.item);
        EXPECT_EQ(core_.GetDisplayedItem(), c.item);
        EXPECT_FALSE(core_.IsShowingItem(made->GetId()));
        EXPECT_EQ(core_.GetTitle(), c.title);
        ASSERT_NE(core_.GetWorkingLayout(), nullptr);
        EXPECT_EQ(core_.GetWorkingLayout()->GetSizeKind(), kEditedGrid);
    }
    // The paused sequence resumes through its own layouts (under 3 s were left: it moves on).
    core_.DiscardLayout();  // the edits go without a question
    core_.ResumeLayoutDisplayer();
    Deliver(1);
    EXPECT_EQ(core_.GetTitle(), u"Seq : B");
}

TEST_F(LayoutSequences, EditingGivesTheDisplayerAPrivateCopyAndShowsTheResult) {
    Layout* a = AddLayout(u"A");
    Layout* b = AddLayout(u"B");
    LayoutSequence* sequence = AddSequence(u"Seq", {{a, 2}, {b, 2}});
    LayoutSequence* other = AddSequence(u"Other", {{b, 2}});
    ASSERT_TRUE(core_.ShowLayoutItem(sequence, false));
    Deliver(1);
    // While the dialog runs the displayer holds a paused copy with the sequence's id.
    host_.during_dialog = [&] {
        EXPECT_NE(core_.GetDisplayedItem(), sequence);
        EXPECT_EQ(core_.GetDisplayedItem()->GetId(), sequence->GetId());
        EXPECT_TRUE(Shown()->IsPaused());
        EXPECT_TRUE(core_.IsShowingItem(sequence->GetId()));
    };
    // Cancel: back to the model's sequence.
    EXPECT_FALSE(core_.EditLayoutSequence(sequence));
    EXPECT_EQ(core_.GetDisplayedItem(), sequence);
    // OK: the dialog's sequence is shown and the caches are saved.
    host_.dialog_result = other;
    const int saves = host_.personal_saves;
    EXPECT_TRUE(core_.EditLayoutSequence(sequence));
    EXPECT_EQ(host_.dialogs, 2);
    EXPECT_EQ(core_.GetDisplayedItem(), other);
    EXPECT_EQ(GetCurrentLayout(), other);
    EXPECT_EQ(host_.personal_saves, saves + 1);
    Deliver(1);
    EXPECT_EQ(core_.GetTitle(), u"Other : B");
}

TEST_F(LayoutSequences, AfterOrganizingTheCurrentItemIsShownAgainOrTheTreesFirst) {
    Layout* a = AddLayout(u"A");
    LayoutSequence* sequence = AddSequence(u"Seq", {{a, 2}});
    ASSERT_TRUE(core_.ShowLayoutItem(sequence, false));
    Deliver(1);
    // The dialog renames the shown sequence: the displayer follows the model's item again.
    host_.organize = [&] {
        EXPECT_NE(core_.GetDisplayedItem(), sequence);  // a private copy meanwhile
        sequence->SetName(u"Renamed");
    };
    core_.OrganizeLayouts();
    EXPECT_EQ(core_.GetDisplayedItem(), sequence);
    EXPECT_TRUE(core_.IsReshowAfterOrganize());
    // Resuming shows it again by its id.
    core_.ResumeLayoutDisplayer();
    EXPECT_FALSE(core_.IsReshowAfterOrganize());
    Deliver(1);
    EXPECT_EQ(core_.GetTitle(), u"Renamed : A");
    EXPECT_FALSE(Shown()->IsPaused());

    // An untitled layout is no item of the tree: afterwards the tree's first item is shown.
    core_.NewLayout();
    ASSERT_FALSE(core_.IsSaved());
    host_.organize = {};
    host_.answers = {IDNO};  // the untitled layout is not saved
    core_.OrganizeLayouts();
    EXPECT_EQ(GetCurrentLayout(), a);
    EXPECT_EQ(core_.GetModelLayout(), a);
}

TEST_F(LayoutSequences, ARunningSequenceWhoseLayoutsAllWentStopsAndKeepsTheShownLayout) {
    Layout* a = AddLayout(u"A");
    Layout* b = AddLayout(u"B");
    ASSERT_TRUE(core_.ShowLayoutItem(AddSequence(u"Seq", {{a, 2}, {b, 2}}), false));
    Deliver(1);
    // Both layouts leave the tree (the slate's model layout stays alive here).
    Personal()->RemoveItem(a);
    Personal()->RemoveItem(b);
    clock_.advance(2s);
    // One search pass on the timer thread, then the timer stays stopped.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!Shown()->IsPaused() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(Shown()->IsPaused());
    EXPECT_TRUE(ui_.take_posts().empty());
    EXPECT_EQ(core_.GetModelLayout(), a);
    ASSERT_NE(core_.GetWorkingLayout(), nullptr);
    // Resuming searches once more and finds nothing either.
    core_.ResumeLayoutDisplayer();
    EXPECT_TRUE(Shown()->IsPaused());
    EXPECT_TRUE(ui_.take_posts().empty());
    // The slate forgets them before they go.
    core_.ShowDisplayerLayout(nullptr);
    delete a;
    delete b;
}

// The entries' texts of a menu between "New Layout Sequence..." and "Save" ("~" before a greyed
// entry's text).
std::u16string SequenceEntries(const PlatformMenu& menu) {
    std::u16string out;
    bool inside = false;
    for (const PlatformMenuEntry& e : menu.Entries()) {
        if (e.text == u"Save") break;
        if (inside) {
            if (!out.empty()) out += u"|";
            if (e.flags & SA_MF_GRAYED) out += u"~";
            out += e.text;
        }
        if (e.text == u"New Layout Sequence...") inside = true;
    }
    return out;
}

size_t IndexOfEntry(const PlatformMenu& menu, std::u16string_view text) {
    for (size_t i = 0; i < menu.Entries().size(); ++i)
        if (menu.Entries()[i].text == text) return i;
    return menu.Entries().size();
}

int32_t IdOf(const PlatformMenu& menu, std::u16string_view text) {
    for (const PlatformMenuEntry& e : menu.Entries())
        if (e.text == text) return e.id;
    return 0;
}

TEST_F(LayoutSequences, TheLayoutMenuOffersTheShownSequencesCommands) {
    Layout* a = AddLayout(u"A");
    LayoutSequence* personal = AddSequence(u"Mine", {{a, 2}});
    LayoutSequence* shared = AddSequence(u"Ours", {{a, 2}}, theCanvasSystem->GetSharedLayouts());
    struct Case {
        const char* what;
        LayoutBase* item;
        bool administrator, paused;
        std::u16string entries;
        int32_t plain_pause_or_resume;  // the plain form's id of the second entry
    };
    const Case cases[] = {
        {"a shared sequence, not an administrator", shared, false, false,
         u"~Edit Layout Sequence...|Pause Layout Sequence", kLayoutPlainPause},
        {"a shared sequence, an administrator", shared, true, false,
         u"Edit Layout Sequence...|Pause Layout Sequence", kLayoutPlainPause},
        {"a shared sequence paused, an administrator", shared, true, true,
         u"Edit Layout Sequence...|Resume Layout Sequence", kLayoutPlainResume},
        {"a personal sequence paused, not an administrator", personal, false, true,
         u"Edit Layout Sequence...|Resume Layout Sequence", kLayoutPlainResume},
        {"a layout", a, false, false, u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_.administrator = c.administrator;
        ASSERT_TRUE(core_.ShowLayoutItem(c.item, false));
        if (dynamic_cast<LayoutSequence*>(c.item) != nullptr) Deliver(1);  // a layout shows at once
        if (c.paused) core_.pauseLayoutDisplayer();
        // The named-section menu the slate tracks, and the plain form with fixed ids.
        SaMenu menu(u"", nullptr, -1);
        ASSERT_TRUE(core_.BuildContextMenu(&menu, SaPoint{50, 50}));
        EXPECT_EQ(SequenceEntries(menu.GetPlatformMenu()), c.entries);
        PlatformMenu plain;
        core_.AddPlainLayoutMenu(plain);
        EXPECT_EQ(SequenceEntries(plain), c.entries);
        EXPECT_EQ(IdOf(plain, u"New Layout Sequence..."), kLayoutPlainNewSequence);
        if (c.plain_pause_or_resume != 0) {
            EXPECT_EQ(IdOf(plain, u"Edit Layout Sequence..."), kLayoutPlainEditSequence);
            const size_t edit = IndexOfEntry(plain, u"Edit Layout Sequence...");
            ASSERT_LT(edit + 1, plain.Entries().size());
            EXPECT_EQ(plain.Entries()[edit + 1].id, c.plain_pause_or_resume);
        }
    }
}

TEST_F(LayoutSequences, TheSequenceCommandsRunFromTheMenusAndTheHeaderPicture) {
    Layout* a = AddLayout(u"A");
    Layout* b = AddLayout(u"B");
    LayoutSequence* sequence = AddSequence(u"Seq", {{a, 10}, {b, 10}});
    ASSERT_TRUE(core_.ShowLayoutItem(sequence, false));
    Deliver(1);
    // The plain form's pause, resume and edit.
    EXPECT_TRUE(core_.OnPlainMenuCommand(kLayoutPlainPause));
    EXPECT_TRUE(Shown()->IsPaused());
    EXPECT_TRUE(core_.OnPlainMenuCommand(kLayoutPlainResume));
    EXPECT_FALSE(Shown()->IsPaused());
    EXPECT_TRUE(core_.OnPlainMenuCommand(kLayoutPlainEditSequence));
    ASSERT_EQ(host_.dialog_sequences, (std::vector<LayoutSequence*>{sequence}));
    EXPECT_EQ(core_.GetDisplayedItem(), sequence);  // cancelled: the model's sequence again

    // A press on the header's picture pauses the sequence and opens the layout menu there, which
    // then offers to resume it.
    std::u16string offered;
    window_.SetMenuChooser([&](SaMenu& menu) {
        offered = SequenceEntries(menu.GetPlatformMenu());
        return IdOf(menu.GetPlatformMenu(), u"Resume Layout Sequence");
    });
    window_.Press(SaPoint{20, 10});
    EXPECT_EQ(window_.MenusTracked(), 1);
    EXPECT_EQ(offered, u"Edit Layout Sequence...|Resume Layout Sequence");
    EXPECT_FALSE(Shown()->IsPaused());
    // A press beside the picture opens no menu (and pauses).
    window_.Press(SaPoint{40, 10});
    window_.Release(SaPoint{40, 10});
    EXPECT_EQ(window_.MenusTracked(), 1);
    EXPECT_TRUE(Shown()->IsPaused());

    // "New Layout Sequence..." from the menu: a dialog for a new sequence, whose result is shown
    // and stored.
    LayoutSequence* made = AddSequence(u"Made", {{b, 2}});
    host_.dialog_result = made;
    const int saves = host_.personal_saves;
    window_.SetMenuChooser(
        [](SaMenu& menu) { return IdOf(menu.GetPlatformMenu(), u"New Layout Sequence..."); });
    window_.Press(SaPoint{20, 10});
    EXPECT_EQ(window_.MenusTracked(), 2);
    ASSERT_EQ(host_.dialog_sequences.size(), 2u);
    EXPECT_EQ(host_.dialog_sequences[1], nullptr);
    EXPECT_EQ(GetCurrentLayout(), made);
    EXPECT_EQ(host_.personal_saves, saves + 1);
    Deliver(1);
    EXPECT_EQ(core_.GetTitle(), u"Made : B");
}

TEST_F(LayoutSequences, ADisplayerDestroyedWhileItsTimerFiresIsClean) {
    Layout* a = AddLayout(u"A");
    Layout* b = AddLayout(u"B");
    // Dwell 0: each callback arms the next one at once, so the timer fires all the time.
    LayoutSequence* sequence = AddSequence(u"Seq", {{a, 0}, {b, 0}});
    for (int round = 0; round < 200; ++round) {
        LayoutDisplayerPtr displayer(new LayoutSequenceDisplayer(&core_, sequence, &timers_));
        displayer->Start();
        if (round % 2 == 0) {
            ASSERT_TRUE(ui_.wait_for_posts(2, 20s));
        }
        displayer.reset();
        (void)ui_.take_posts();
    }
}

}  // namespace
