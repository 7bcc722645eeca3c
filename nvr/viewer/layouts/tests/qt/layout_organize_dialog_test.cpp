// The organize dialog offscreen, driven through its buttons and keys: deleting refused as the
// shown layout and sequence need it (399, 504, 770, 768; a non-administrator's root, the personal
// folder, too) and asked otherwise (400, 767, 406 with its trailing blank), renaming with names
// compared exactly (the item's own name is taken), new folders, moving within a folder and the
// buttons' states, moving and copying to another folder through the save dialog.
#include "nvr/viewer/layouts/qt/layout_organize_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/model/testing/layout_items.h"
#include "platform/ui/ui_services.h"

namespace {

using model_testing::AddNamed;
using platform::ui::IDNO;
using platform::ui::IDYES;

// The ids by which dialog.Button() finds the organize dialog's buttons.
enum { kCreate = 1355, kMoveTo = 1350, kUp = 1354, kDown = 1356, kDelete = 1352, kEdit = 1357, kCopy = 1358 };

// Drives the dialog without a user. The personal folder holds, in order, Lobby, Floor, Used, Other
// and Sub; Floor holds the sequence Seq, which plays Used, and Sub holds the sequence Night.
// Message boxes and nested dialogs are replaced by callbacks that take queued replies from the
// fixture's fields and record what was asked, so a test sets the fields, clicks, and then reads
// them.
class OrganizeDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        LayoutFolder& personal = *theCanvasSystem->GetPersonalLayouts();
        lobby_ = AddNamed<Layout>(personal, u"Lobby");
        floor_ = AddNamed<LayoutFolder>(personal, u"Floor");
        used_ = AddNamed<Layout>(personal, u"Used");
        other_ = AddNamed<Layout>(personal, u"Other");
        sub_ = AddNamed<LayoutFolder>(personal, u"Sub");
        night_ = AddNamed<LayoutSequence>(*sub_, u"Night");
        sequence_ = AddNamed<LayoutSequence>(*floor_, u"Seq");
        (void)sequence_->InsertLayout(0, *used_, 10);
        // The displayer holds a private copy of the shown sequence, with its id.
        shown_copy_.SetId(sequence_->GetId());
        // The entries are taken after Used was inserted, so the copy contains it and sequence_uses
        // answers yes for its id.
        shown_copy_.SetName(u"Seq");
        shown_copy_.SetEntries(*sequence_);
        // By default Lobby is the model layout and the copy of Seq is what is displayed. The
        // callbacks read both pointers when they are called, so a test can change them later.
        model_layout_ = lobby_;
        displayed_ = &shown_copy_;
    }
    // The destructor's body runs before the members are destroyed, so shown_copy_ still exists
    // while the canvas system is released.
    ~OrganizeDialogTest() override { CanvasSystem::ReleaseGlobal(); }

    // The callbacks capture the fixture, not its values: a test may alter the returned struct, but
    // it must not outlive the fixture.
    OrganizeDialogServices Services() {
        OrganizeDialogServices s;
        s.administrator = true;
        s.message = [this](std::u16string_view text, uint32_t) {
            // The text is recorded before the answer is picked, so refusals and questions both end
            // up in boxes, in the order shown.
            boxes.emplace_back(text);
            // With no answer queued the reply is Yes, so an unexpected question would let the
            // deletion go on and show up in the checks.
            if (answers.empty()) return IDYES;
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        s.sequence_uses = [this](uint64_t id) { return shown_copy_.ContainsLayout(id); };
        s.model_layout = [this] { return model_layout_; };
        s.displayed = [this] { return displayed_; };
        s.renamed = [this] { ++renames; };
        // Name dialogs: the next name typed, then OK. The save dialog: `save_into` chosen and OK,
        // or Cancel when it is null.
        s.run_modal = [this](QDialog& dialog) {
            // The dialog's type decides the script: a save dialog follows save_into, a name dialog
            // takes its text from typed, and anything else is cancelled.
            if (auto* save = dynamic_cast<CMN_SaveLayout*>(&dialog)) {
                ++save_dialogs;
                if (save_into == nullptr) return int(QDialog::Rejected);
                dialog.show();
                // EXPECT rather than ASSERT, because ASSERT returns without a value and this
                // callback must return an int.
                EXPECT_TRUE(save->SelectItem(save_into));
                save->OkButton()->click();
                return dialog.result();
            }
            auto* name = dynamic_cast<MN_LayoutFolderName*>(&dialog);
            // Each name dialog uses up one entry of typed, and an empty list cancels. With typed =
            // {"Seq"}, the first dialog gets "Seq" and a second one would be rejected.
            if (name == nullptr || typed.empty()) return int(QDialog::Rejected);
            dialog.show();
            name->NameEdit()->setText(QString::fromStdU16String(typed.front()));
            typed.erase(typed.begin());
            name->OkButton()->click();
            // There is no nested event loop: the dialog is shown, filled and clicked in turn, and
            // its result is read back afterwards.
            return dialog.result();
        };
        return s;
    }

    // Grows until a test clears it, so tests check either the count after a clear or the last
    // entry.
    std::vector<std::u16string> boxes;
    std::vector<int> answers;
    std::vector<std::u16string> typed;
    int renames = 0;
    LayoutFolder* save_into = nullptr;
    int save_dialogs = 0;
    Layout* lobby_ = nullptr;
    LayoutFolder* floor_ = nullptr;
    Layout* used_ = nullptr;
    Layout* other_ = nullptr;
    LayoutFolder* sub_ = nullptr;
    LayoutSequence* sequence_ = nullptr;
    LayoutSequence* night_ = nullptr;
    LayoutSequence shown_copy_;
    const LayoutBase* model_layout_ = nullptr;
    const LayoutBase* displayed_ = nullptr;
};

// The refusal for an item that is, or contains, what is shown. The item's name is read at the
// call, so a case table built from it holds the name as it was then.
std::u16string CurrentRefusal(const LayoutBase* item) {
    return u"You cannot delete\n\n" + item->GetName() +
           u"\n\nbecause it is the current layout or it contains the current layout or layout sequence.";
}

// The cases share one dialog and one tree, so their order matters. Night is deleted before its
// folder Sub, and Sub is first answered No, which must leave it there for the Yes case that
// follows.
TEST_F(OrganizeDialogTest, DeletingIsRefusedForWhatIsShownAndAskedOtherwise) {
    CMN_OrganizeLayouts dialog(nullptr, Services());
    dialog.show();
    struct Case {
        const char* what;
        LayoutBase* item;
        // The key also reaches items whose Delete button is disabled, such as the built-in
        // folders, so those cases use it.
        bool key;  // the Delete key in the tree instead of the button
        // Refused cases queue Yes as well, so what keeps the item must be the refusal and not the
        // answer.
        int answer;
        std::u16string box;
        bool deleted;
    };
    const Case cases[] = {
        {"the model layout", lobby_, false, IDYES,
         u"You cannot delete\n\nLobby\n\nbecause it is the current layout or it contains the current layout "
         u"or layout "
         u"sequence.",
         false},
        {"a folder holding the shown sequence", floor_, false, IDYES,
         u"You cannot delete\n\nFloor\n\nbecause it is the current layout or it contains the current layout "
         u"or layout "
         u"sequence.",
         false},
        {"the shared folder", theCanvasSystem->GetSharedLayouts(), true, IDYES,
         u"You cannot delete the Shared or Personal layout folders.", false},
        {"a layout of the shown sequence", used_, false, IDYES,
         u"You cannot delete\n\nUsed\n\nbecause it is used by the current layout sequence.", false},
        {"the shown sequence", sequence_, true, IDYES,
         u"You cannot delete\n\nSeq\n\nbecause it is the current layout sequence.", false},
        {"a sequence", night_, false, IDYES,
         u"Are you sure you want to delete the selected layout sequence?\n\nNight", true},
        {"a folder, answered No", sub_, false, IDNO,
         u"Are you sure you want to delete the selected folder, including layouts and layout sequences "
         u"within the "
         u"folder?\n\nSub ",
         false},
        {"a folder, answered Yes", sub_, false, IDYES,
         u"Are you sure you want to delete the selected folder, including layouts and layout sequences "
         u"within the "
         u"folder?\n\nSub ",
         true},
        {"a layout", other_, true, IDYES, u"Are you sure you want to delete the selected layout?\n\nOther",
         true},
        {"the whole tree, holding the model layout", theCanvasSystem->GetLayoutsFolder(), true, IDYES,
         CurrentRefusal(theCanvasSystem->GetLayoutsFolder()), false},
    };
    for (const Case& c : cases) {
        // Boxes and answers start afresh for each case, so the count below covers this case alone
        // and no unused answer carries over.
        boxes.clear();
        answers = {c.answer};
        ASSERT_TRUE(dialog.SelectItem(c.item)) << c.what;
        if (c.key) {
            // The key is handled in the tree, so the tree gets the focus first.
            dialog.Tree()->setFocus();
            QTest::keyClick(dialog.Tree(), Qt::Key_Delete);
        } else {
            ASSERT_TRUE(dialog.Button(kDelete)->isEnabled()) << c.what;
            dialog.Button(kDelete)->click();
        }
        // Exactly one box: a refusal must not be followed by the question, nor a question by a
        // second message.
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes[0], c.box) << c.what;
        // The tree must have lost the item when deleted is true and must still show it otherwise.
        EXPECT_EQ(dialog.FindTreeItem(c.item) == nullptr, c.deleted) << c.what;
    }
    // The model is checked as well as the tree, and by name, because the loop has deleted the
    // object other_ pointed to.
    EXPECT_FALSE(theCanvasSystem->GetPersonalLayouts()->ContainsName(u"Other"));
    EXPECT_TRUE(theCanvasSystem->GetPersonalLayouts()->ContainsName(u"Used"));
}

TEST_F(OrganizeDialogTest, ANonAdministratorsRootFolderIsRefusedAsThePersonalFolder) {
    OrganizeDialogServices services = Services();
    services.administrator = false;
    LayoutFolder* personal = theCanvasSystem->GetPersonalLayouts();
    struct Case {
        const char* what;
        const LayoutBase* model_layout;
        const LayoutBase* displayed;
        std::u16string box;
    };
    const Case cases[] = {
        {"holding the model layout", lobby_, nullptr, CurrentRefusal(personal)},
        {"holding the shown sequence", nullptr, &shown_copy_, CurrentRefusal(personal)},
        {"holding nothing shown", nullptr, nullptr,
         u"You cannot delete the Shared or Personal layout folders."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the dialog is built; the copied services still read these fields through the
        // fixture. In the second case the displayed object is the private copy, yet the personal
        // folder must be recognised as holding it, through Seq in Floor.
        model_layout_ = c.model_layout;
        displayed_ = c.displayed;
        boxes.clear();
        CMN_OrganizeLayouts dialog(nullptr, services);
        dialog.show();
        // The personal folder is the tree's root and is selected.
        ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
        ASSERT_EQ(dialog.SelectedItem(), personal);
        // The disabled button does not cover the Delete key, so the key's path has to refuse by
        // itself, which the rest of the loop checks.
        EXPECT_FALSE(dialog.Button(kDelete)->isEnabled());
        dialog.Tree()->setFocus();
        QTest::keyClick(dialog.Tree(), Qt::Key_Delete);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.box);
        EXPECT_EQ(theCanvasSystem->GetPersonalLayouts(), personal);
        EXPECT_NE(dialog.FindTreeItem(personal), nullptr);
        // Direct children only: Lobby, Floor, Used, Other and Sub. Seq and Night lie one level
        // deeper and are not counted.
        EXPECT_EQ(personal->GetItems().size(), 5u);
    }
}

// One dialog runs through all the steps, and later steps rely on the names, the selection and the
// order that earlier ones leave.
TEST_F(OrganizeDialogTest, RenamesCreatesAndMovesWithExactNames) {
    CMN_OrganizeLayouts dialog(nullptr, Services());
    dialog.show();
    // The buttons: nothing but creating a folder for the built-in folders.
    ASSERT_TRUE(dialog.SelectItem(theCanvasSystem->GetPersonalLayouts()));
    EXPECT_TRUE(dialog.Button(kCreate)->isEnabled());
    for (int id : {kEdit, kDelete, kMoveTo, kCopy, kUp, kDown})
        EXPECT_FALSE(dialog.Button(id)->isEnabled()) << id;
    ASSERT_TRUE(dialog.SelectItem(lobby_));
    // Lobby is a layout, so no folder can be created in it, and it is first of five, so it can
    // move down but not up.
    EXPECT_FALSE(dialog.Button(kCreate)->isEnabled());
    EXPECT_FALSE(dialog.Button(kUp)->isEnabled());
    EXPECT_TRUE(dialog.Button(kDown)->isEnabled());

    // Renaming to its own unchanged name: the name exists.
    typed = {u"Lobby"};
    dialog.Button(kEdit)->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Unable to change layout name. The name 'Lobby' already exists.");
    // Names differ by case only: allowed.
    typed = {u"LOBBY"};
    dialog.Button(kEdit)->click();
    EXPECT_EQ(lobby_->GetName(), u"LOBBY");
    // Still one after two attempts: the refused rename to "Lobby" did not call renamed.
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(dialog.FindTreeItem(lobby_)->text(0), "LOBBY");
    // A folder renamed to a sibling's name.
    ASSERT_TRUE(dialog.SelectItem(sub_));
    typed = {u"Other"};
    dialog.Button(kEdit)->click();
    // Boxes are not cleared in this test, so the newest message is read from the end.
    EXPECT_EQ(boxes.back(), u"Unable to change layout folder name. The name 'Other' already exists.");
    // A new folder of a taken name, then a free one.
    typed = {u"Seq"};
    ASSERT_TRUE(dialog.SelectItem(floor_));
    dialog.Button(kCreate)->click();
    EXPECT_EQ(boxes.back(), u"Unable to create folder. The name 'Seq' already exists.");
    typed = {u"Night"};
    // The refused attempt left Floor selected, so this click creates the folder there too. Sub
    // already holds a "Night", which shows that names need to be unique within one folder and not
    // across the tree.
    dialog.Button(kCreate)->click();
    ASSERT_EQ(floor_->GetItems().size(), 2u);
    EXPECT_EQ(floor_->GetItems()[1]->GetName(), u"Night");
    // The new folder comes after Seq, at index 1, and becomes the selection.
    EXPECT_EQ(dialog.SelectedItem(), floor_->GetItems()[1]);

    // Moving the last item up twice, then down once; the buttons follow.
    LayoutFolder& personal = *theCanvasSystem->GetPersonalLayouts();
    ASSERT_TRUE(dialog.SelectItem(sub_));
    EXPECT_FALSE(dialog.Button(kDown)->isEnabled());
    dialog.Button(kUp)->click();
    // The moved item stays selected, so the second click moves it again: from index 4 to 3, then
    // to 2.
    dialog.Button(kUp)->click();
    EXPECT_EQ(personal.GetItems().IndexOf(sub_), 2);
    dialog.Button(kDown)->click();
    EXPECT_EQ(personal.GetItems().IndexOf(sub_), 3);
    ASSERT_TRUE(dialog.SelectItem(lobby_));
    dialog.Button(kDown)->click();
    // Lobby changes places with its neighbour, from index 0 to 1; moving up brings it back to 0,
    // where the Up button is disabled again.
    EXPECT_EQ(personal.GetItems().IndexOf(lobby_), 1);
    dialog.Button(kUp)->click();
    EXPECT_EQ(personal.GetItems().IndexOf(lobby_), 0);
    EXPECT_FALSE(dialog.Button(kUp)->isEnabled());
}

// The items directly in `folder`, by name.
std::vector<std::u16string> NamesIn(const LayoutFolder& folder) {
    // Folder order is kept, so comparing two lists checks positions as well as names.
    std::vector<std::u16string> names;
    for (const LayoutBase* item : folder.GetItems()) names.push_back(item->GetName());
    return names;
}

TEST_F(OrganizeDialogTest, MovesAndCopiesToAnotherFolderThroughTheSaveDialog) {
    CMN_OrganizeLayouts dialog(nullptr, Services());
    dialog.show();
    LayoutFolder& personal = *theCanvasSystem->GetPersonalLayouts();
    using Names = std::vector<std::u16string>;
    // The expected contents of both folders are those after the case has run. The cases build on
    // each other: the copy starts from the state in which Other has already moved to Sub.
    struct Case {
        const char* what;
        int button;
        LayoutBase* item;
        LayoutFolder* into;  // null: the save dialog is cancelled
        Names personal, sub;
    };
    const Names before{u"Lobby", u"Floor", u"Used", u"Other", u"Sub"};
    const Case cases[] = {
        {"move, cancelled", kMoveTo, other_, nullptr, before, {u"Night"}},
        {"copy, cancelled", kCopy, lobby_, nullptr, before, {u"Night"}},
        {"move", kMoveTo, other_, sub_, {u"Lobby", u"Floor", u"Used", u"Sub"}, {u"Night", u"Other"}},
        {"copy", kCopy, lobby_, sub_, {u"Lobby", u"Floor", u"Used", u"Sub"}, {u"Night", u"Other", u"Lobby"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        save_into = c.into;
        // The counter runs on across the cases, so its value before the click is kept to show that
        // the click opened exactly one save dialog.
        const int dialogs = save_dialogs;
        ASSERT_TRUE(dialog.SelectItem(c.item));
        ASSERT_TRUE(dialog.Button(c.button)->isEnabled());
        dialog.Button(c.button)->click();
        EXPECT_EQ(save_dialogs, dialogs + 1);
        EXPECT_EQ(NamesIn(personal), c.personal);
        EXPECT_EQ(NamesIn(*sub_), c.sub);
        EXPECT_TRUE(boxes.empty());
        if (c.into == nullptr) {
            // Nothing changed (a cancelled copy is deleted), and the item stays selected.
            EXPECT_EQ(dialog.SelectedItem(), c.item);
            // Nothing was placed when the dialog was cancelled, so the checks on the placed item
            // are skipped.
            continue;
        }
        // The tree shows the moved item or the copy in its new folder, selected.
        LayoutBase* placed = sub_->GetItems()[sub_->GetItems().size() - 1];
        // A move puts the same object into Sub, while a copy must be a different one: the
        // comparison is true for Other and false for Lobby.
        EXPECT_EQ(placed == c.item, c.button == kMoveTo);
        EXPECT_EQ(dialog.SelectedItem(), placed);
        ASSERT_NE(dialog.FindTreeItem(placed), nullptr);
        // The node's parent is compared with Sub's node, so the tree has to follow the model into
        // the new folder.
        EXPECT_EQ(dialog.FindTreeItem(placed)->parent(), dialog.FindTreeItem(sub_));
    }
    // The copy is a layout of its own.
    EXPECT_NE(sub_->GetItems()[2], lobby_);
    // Sub now holds Night, Other and the copy, so index 2 is the copy; the cast shows that it is
    // again a Layout.
    EXPECT_NE(dynamic_cast<Layout*>(sub_->GetItems()[2]), nullptr);
}

}  // namespace
