// The save, move and copy rules over a small layout tree: the buttons' states per mode and
// selection, storing with and without a clash, replacing on Yes, refusals that keep the dialog
// open, moves that change nothing, and new sub-folders.
#include "nvr/viewer/layouts/layout_save_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/testing/layout_items.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using platform::ui::IDNO;
using platform::ui::IDYES;

using model_testing::AddNamed;

// Layouts / { Shared Layouts / { Lobby }, Personal Layouts / { Gate, Tour (sequence), Sub / { Deep } } }
struct Tree {
    // Declared first because members are initialised in declaration order: each AddNamed call
    // below uses a folder made above it.
    LayoutFolder root{LayoutBase::kBuiltIn, LayoutFolder::kRoot};
    LayoutFolder* shared = AddNamed<LayoutFolder>(root, u"Shared Layouts");
    LayoutFolder* personal = AddNamed<LayoutFolder>(root, u"Personal Layouts");
    Layout* lobby = AddNamed<Layout>(*shared, u"Lobby");
    Layout* gate = AddNamed<Layout>(*personal, u"Gate");
    LayoutSequence* tour = AddNamed<LayoutSequence>(*personal, u"Tour");
    LayoutFolder* sub = AddNamed<LayoutFolder>(*personal, u"Sub");
    Layout* deep = AddNamed<Layout>(*sub, u"Deep");
};

// Every message is a box of the recording UI services: answered from its queue (Yes to a
// question when it runs dry) and recorded.
struct Services {
    platform::ui::RecordingUiServices ui;
    // Owns the items handed out by release_replaced, so a replaced item stays alive until this
    // object goes and a test can still compare its address.
    std::vector<std::unique_ptr<LayoutBase>> released;
    // Zero means that no item is in use by a sequence; the sequence_uses callback tests for it
    // first, so an id of 0 can never match.
    uint64_t used_id = 0;
    std::u16string current;
    std::vector<std::u16string> Texts() const { return ui.box_texts(); }
    // The callbacks capture this object by pointer and read its fields when called, so it must
    // outlive the returned services, and a field set after Get() still counts.
    LayoutStoreServices Get() {
        LayoutStoreServices s;
        s.message = [this](std::u16string_view text, uint32_t type) { return ui.message_box(text, u"", type); };
        s.sequence_uses = [this](uint64_t id) { return used_id != 0 && id == used_id; };
        s.current_name = [this] { return current; };
        s.release_replaced = [this](LayoutBase* item) { released.emplace_back(item); };
        return s;
    }
};

// Each row gives the expected state of both buttons, which vary separately: Personal Layouts with
// an empty name allows a new folder but not OK, while the root allows neither.
TEST(LayoutSaveRules, ButtonStatesFollowModeSelectionNameAndSource) {
    Tree t;
    const struct {
        const char* what;
        SaveLayoutMode mode;
        LayoutBase* selected;
        std::u16string name;
        LayoutBase* source;
        // The folder that holds the source now; a move or copy whose selected folder equals it
        // gets no OK. Null in the save rows, where the item lies in no folder yet.
        LayoutFolder* source_folder;
        bool create_folder, ok;
    } cases[] = {
        {"save into personal", SaveLayoutMode::kSaveLayout, t.personal, u"A", nullptr, nullptr, true, true},
        {"root is no target", SaveLayoutMode::kSaveLayout, &t.root, u"A", nullptr, nullptr, false, false},
        {"a sub-folder", SaveLayoutMode::kSaveLayout, t.sub, u"A", nullptr, nullptr, true, true},
        {"a layout is no target", SaveLayoutMode::kSaveLayout, t.gate, u"A", nullptr, nullptr, false, false},
        {"nothing selected", SaveLayoutMode::kSaveLayout, nullptr, u"A", nullptr, nullptr, false, false},
        {"empty name", SaveLayoutMode::kSaveLayout, t.personal, u"", nullptr, nullptr, true, false},
        {"move needs no name", SaveLayoutMode::kMove, t.shared, u"", t.gate, t.personal, true, true},
        {"move where it is", SaveLayoutMode::kMove, t.personal, u"", t.gate, t.personal, true, false},
        {"folder into itself", SaveLayoutMode::kMove, t.sub, u"", t.sub, t.personal, true, false},
        {"folder into its own sub-folder", SaveLayoutMode::kMove, t.sub, u"", t.personal, &t.root, true,
         false},
        {"folder elsewhere", SaveLayoutMode::kMove, t.shared, u"", t.sub, t.personal, true, true},
        {"copy into the source's folder", SaveLayoutMode::kCopy, t.personal, u"Gate", t.gate, t.personal,
         true, false},
        {"copy elsewhere", SaveLayoutMode::kCopy, t.sub, u"Gate", t.gate, t.personal, true, true},
    };
    for (const auto& c : cases) {
        const SaveDialogState s = GetSaveDialogState(c.mode, c.selected, c.name, c.source, c.source_folder);
        EXPECT_EQ(s.create_folder, c.create_folder) << c.what;
        EXPECT_EQ(s.ok, c.ok) << c.what;
    }
}

TEST(LayoutSaveRules, SavingStoresTheItemUnderItsNewName) {
    Tree t;
    Services s;
    // Not deleted here: once stored, the item belongs to the folder.
    auto* copy = new Layout();
    ASSERT_EQ(StoreLayoutItem(SaveLayoutMode::kSaveLayout, *copy, nullptr, *t.sub, u"Night", s.Get()),
              StoreOutcome::kStored);
    EXPECT_EQ(copy->GetName(), u"Night");
    EXPECT_EQ(FindItemNamed(*t.sub, u"Night"), copy);
    EXPECT_EQ(FindItemNamed(*t.sub, u"night"), nullptr);  // names are compared exactly
    EXPECT_TRUE(s.Texts().empty());
}

// The outcome decides who owns the new layout: the folder after kStored, the test after kKeepOpen.
TEST(LayoutSaveRules, ASameNamedItemIsReplacedOnYesAndKeptOnNo) {
    const struct {
        const char* what;
        int answer;
        std::u16string name;  // the sequence "Tour" or the layout "Gate"
        StoreOutcome outcome;
    } cases[] = {
        {"layout over a sequence, Yes", IDYES, u"Tour", StoreOutcome::kStored},
        {"layout over a layout, Yes", IDYES, u"Gate", StoreOutcome::kStored},
        {"layout over a layout, No", IDNO, u"Gate", StoreOutcome::kKeepOpen},
    };
    for (const auto& c : cases) {
        Tree t;
        Services s;
        // Queued before the store call, because the question is asked and answered inside it.
        s.ui.answer_next(c.answer);
        // Looked up before storing, since afterwards the same name finds the replacement.
        LayoutBase* old = FindItemNamed(*t.personal, c.name);
        // Held by a unique_ptr so that the No case, where the folder does not take it, still frees
        // it.
        auto copy = std::make_unique<Layout>();
        const StoreOutcome outcome =
            StoreLayoutItem(SaveLayoutMode::kSaveLayout, *copy, nullptr, *t.personal, c.name, s.Get());
        EXPECT_EQ(outcome, c.outcome) << c.what;
        ASSERT_EQ(s.Texts().size(), 1u) << c.what;
        // The wording says "layout" even when the item replaced is the sequence "Tour".
        EXPECT_EQ(s.Texts()[0], u"This will replace an existing layout of the same name. Are you sure?")
            << c.what;
        if (outcome == StoreOutcome::kStored) {
            (void)copy.release();
            // The replacement goes to the end instead of taking the old place: "Gate" starts at
            // index 0 of Gate, Tour, Sub, and the new "Gate" must be the last item.
            EXPECT_EQ(FindItemNamed(*t.personal, c.name),
                      t.personal->GetItems()[t.personal->GetItems().size() - 1]);
            EXPECT_FALSE(t.personal->ContainsItem(old)) << c.what;
            // The old item is handed over exactly once, and its address shows that it is the one
            // replaced and not the new layout.
            ASSERT_EQ(s.released.size(), 1u) << c.what;
            EXPECT_EQ(s.released[0].get(), old) << c.what;
        } else {
            EXPECT_TRUE(t.personal->ContainsItem(old)) << c.what;
            EXPECT_FALSE(t.personal->ContainsItem(copy.get())) << c.what;
        }
    }
}

// No answer is queued here, so a replace question asked by mistake would get Yes and the outcome
// would no longer be kKeepOpen.
TEST(LayoutSaveRules, RefusalsKeepTheDialogOpen) {
    {  // a name the shown sequence uses
        Tree t;
        Services s;
        s.used_id = t.gate->GetId();
        // May live on the stack only because the store is refused; a stored item would pass to the
        // folder.
        Layout copy;
        EXPECT_EQ(StoreLayoutItem(SaveLayoutMode::kSaveLayout, copy, nullptr, *t.personal, u"Gate", s.Get()),
                  StoreOutcome::kKeepOpen);
        ASSERT_EQ(s.Texts().size(), 1u);
        EXPECT_EQ(s.Texts()[0],
                  u"You cannot overwrite\n\nGate\n\nbecause it is used by the current layout sequence.");
    }
    {  // a layout over a folder
        Tree t;
        Services s;
        Layout copy;
        EXPECT_EQ(StoreLayoutItem(SaveLayoutMode::kSaveLayout, copy, nullptr, *t.personal, u"Sub", s.Get()),
                  StoreOutcome::kKeepOpen);
        ASSERT_EQ(s.Texts().size(), 1u);
        EXPECT_EQ(s.Texts()[0], u"The layout or the folder of the same name has already been registered. ");
        // "Deep" lies in "Sub", and ContainsItem also searches sub-folders, so this shows that the
        // folder kept its place and its content.
        EXPECT_TRUE(t.personal->ContainsItem(t.deep));
    }
}

// A move passes an empty name, and the item keeps the one it has.
TEST(LayoutSaveRules, MovesChangeNothingOntoThemselvesAndAskForTheCurrentItem) {
    Tree t;
    Services s;
    // The target is the moved folder itself, which counts as no change and not as an error, so no
    // message appears.
    EXPECT_EQ(StoreLayoutItem(SaveLayoutMode::kMove, *t.sub, t.personal, *t.sub, u"", s.Get()),
              StoreOutcome::kUnchanged);
    // The target is the folder the layout already lies in. Without this rule the layout would
    // clash with its own name.
    EXPECT_EQ(StoreLayoutItem(SaveLayoutMode::kMove, *t.gate, t.personal, *t.personal, u"", s.Get()),
              StoreOutcome::kUnchanged);
    EXPECT_TRUE(s.Texts().empty());
    // "Deep" moves to the shared folder, where a layout of its name already is.
    AddNamed<Layout>(*t.shared, u"Deep");
    // Equals the name both layouts share, which turns the usual replace question into the one
    // about the current layout.
    s.current = u"Deep";
    s.ui.answer_next(IDYES);
    EXPECT_EQ(StoreLayoutItem(SaveLayoutMode::kMove, *t.deep, t.sub, *t.shared, u"", s.Get()),
              StoreOutcome::kStored);
    ASSERT_EQ(s.Texts().size(), 1u);
    EXPECT_EQ(s.Texts()[0], u"This will replace the current layout. Are you sure?");
    EXPECT_FALSE(t.sub->ContainsItem(t.deep));
    // Compares the pointer because both layouts are called "Deep": the one found must be the moved
    // one.
    EXPECT_EQ(FindItemNamed(*t.shared, u"Deep"), t.deep);
    // Just the layout that was in the shared folder is released; the moved one changes folders and
    // stays alive.
    EXPECT_EQ(s.released.size(), 1u);
}

TEST(LayoutSaveRules, ASubFolderIsCreatedUnlessTheNameIsTaken) {
    Tree t;
    Services s;
    // A copy of the callback, which outlives the temporary services but still records into s.
    const auto message = s.Get().message;
    LayoutFolder* made = CreateLayoutSubFolder(*t.personal, u"Night", message);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), u"Night");
    EXPECT_EQ(t.personal->GetItems()[t.personal->GetItems().size() - 1], made);
    // "Gate" is a layout, so a name taken by another kind of item blocks a folder too; the caller
    // gets null.
    EXPECT_EQ(CreateLayoutSubFolder(*t.personal, u"Gate", message), nullptr);
    // One message after two calls: the successful creation said nothing.
    ASSERT_EQ(s.Texts().size(), 1u);
    EXPECT_EQ(s.Texts()[0], u"Unable to create folder. The name 'Gate' already exists.");
}

}  // namespace
