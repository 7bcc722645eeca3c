// The save dialog and the name dialog offscreen, answered through their widgets: the buttons'
// states as the tree selection and the name change, OK storing the layout in the chosen folder,
// a clash asked and kept open on No, "Create Folder" with an empty and then a good name, the
// move mode's hidden name and refused targets, and the built-in folders named by the viewer's
// own string table.
#include "nvr/viewer/layouts/qt/layout_save_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/model/testing/layout_items.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using platform::ui::IDNO;
using platform::ui::IDYES;

using model_testing::AddNamed;

// Runs the save dialog against a small folder tree held in memory, with no event loop of its own.
// Each test builds a dialog on Services(), whose callbacks send everything the dialog asks for
// back into the fixture: questions go to `ui`, replaced items to `released`, and nested name
// dialogs are answered from `typed`. A test therefore queues its answers and names before the
// click that needs them, and reads the records afterwards. The callbacks capture the fixture,
// which outlives the dialogs because those are locals of the test bodies.
class SaveDialogTest : public ::testing::Test {
  protected:
    LayoutDialogServices Services() {
        LayoutDialogServices s;
        // Every message is a box of the recording UI services: answered from its queue (Yes to
        // a question when it runs dry) and recorded.
        s.message = [this](std::u16string_view text, uint32_t type) { return ui.message_box(text, u"", type); };
        // The raw pointer is adopted here, so a replaced item stays alive until the fixture goes
        // and a test can still compare its address.
        s.release_replaced = [this](LayoutBase* item) { released.emplace_back(item); };
        // Nested dialogs: each name in turn typed and OK pressed.
        s.run_modal = [this](QDialog& dialog) {
            auto* name = dynamic_cast<MN_LayoutFolderName*>(&dialog);
            // Any other dialog, or a name dialog with nothing queued, counts as cancelled and is
            // not added to `name_dialogs`.
            if (name == nullptr || typed.empty()) return int(QDialog::Rejected);
            ++name_dialogs;
            // Title and starting text are read before the typing below overwrites them.
            name_title = dialog.windowTitle();
            name_start = name->NameEdit()->text();
            dialog.show();
            name->NameEdit()->setText(typed.front());
            typed.erase(typed.begin());
            name->OkButton()->click();
            // A refused first name leaves the dialog unaccepted, so one more name is tried in the
            // same dialog. With {"", "Night"} the empty name is refused, "Night" is accepted and
            // `name_dialogs` rises by one only. A third name would stay queued.
            if (dialog.result() != QDialog::Accepted && !typed.empty()) {
                name->NameEdit()->setText(typed.front());
                typed.erase(typed.begin());
                name->OkButton()->click();
            }
            // No exec() runs: the clicks are handled synchronously, and a QDialog's result is
            // Rejected until something accepts it.
            return dialog.result();
        };
        return s;
    }

    // Members are initialised in declaration order, so the root has to precede the folders added
    // to it, and `personal` has to precede `gate` and `sub`.
    LayoutFolder root{LayoutBase::kBuiltIn, LayoutFolder::kRoot};
    LayoutFolder* shared = AddNamed<LayoutFolder>(root, u"Shared Layouts");
    LayoutFolder* personal = AddNamed<LayoutFolder>(root, u"Personal Layouts");
    Layout* gate = AddNamed<Layout>(*personal, u"Gate");
    LayoutFolder* sub = AddNamed<LayoutFolder>(*personal, u"Sub");
    std::vector<std::u16string> Texts() const { return ui.box_texts(); }

    platform::ui::RecordingUiServices ui;
    std::vector<std::unique_ptr<LayoutBase>> released;
    std::vector<QString> typed;
    int name_dialogs = 0;
    QString name_title, name_start;
};

TEST_F(SaveDialogTest, OkFollowsTheFolderAndTheNameAndStoresTheLayout) {
    auto copy = std::make_unique<Layout>();
    copy->SetName(u"Untitled");
    CMN_SaveLayout dialog(nullptr, SaveLayoutMode::kSaveLayout, copy.get(), Services(), &root);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save Layout"));
    EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("Untitled"));
    EXPECT_TRUE(dialog.NameEdit()->isVisible());
    // The root is selected first here (no model): no target.
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_FALSE(dialog.CreateFolderButton()->isEnabled());
    // The default button follows OK's state: Cancel while there is no target, OK once `sub` is
    // selected below.
    EXPECT_TRUE(dialog.CancelButton()->isDefault());
    ASSERT_TRUE(dialog.SelectItem(gate));  // a layout is no target either
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    ASSERT_TRUE(dialog.SelectItem(sub));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    EXPECT_TRUE(dialog.CreateFolderButton()->isEnabled());
    // The folder is still a valid target here, so the empty name alone disables OK.
    dialog.NameEdit()->setText(QString());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.NameEdit()->setText(QStringLiteral("Night"));
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // `sub` holds the layout by now, so the unique_ptr must let go; otherwise it would delete the
    // layout at the end of the test while the folder still lists it.
    Layout* stored = copy.release();
    EXPECT_EQ(dialog.ResultLayout(), stored);
    EXPECT_EQ(stored->GetName(), u"Night");
    EXPECT_EQ(sub->GetItems()[0], stored);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(SaveDialogTest, ATreeOfThePersonalFolderTakesThePersonalFolderItself) {
    // A plain local is enough because OK is not pressed, so no folder takes the layout over.
    Layout copy;
    copy.SetName(u"Yard");
    CMN_SaveLayout dialog(nullptr, SaveLayoutMode::kSaveLayout, &copy, Services(), personal);
    dialog.show();
    ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
    // Being the top of the tree does not rule a folder out: `personal` is a target here, while the
    // root in the test above is not.
    EXPECT_EQ(dialog.Tree()->topLevelItem(0), dialog.FindTreeItem(personal));
    EXPECT_EQ(dialog.FindTreeItem(shared), nullptr);
    ASSERT_TRUE(dialog.SelectItem(personal));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    EXPECT_TRUE(dialog.CreateFolderButton()->isEnabled());
}

TEST_F(SaveDialogTest, AClashIsAskedNoKeepsTheDialogOpenYesReplaces) {
    auto copy = std::make_unique<Layout>();
    CMN_SaveLayout dialog(nullptr, SaveLayoutMode::kSaveLayout, copy.get(), Services(), &root);
    dialog.show();
    ASSERT_TRUE(dialog.SelectItem(personal));
    dialog.NameEdit()->setText(QStringLiteral("Gate"));
    // The answer is queued first because the question is asked and answered inside the click.
    ui.answer_next(IDNO);
    dialog.OkButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(personal->ContainsItem(gate));
    ui.answer_next(IDYES);
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // One question for each press of OK, the first answered No and the second Yes.
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[1], u"This will replace an existing layout of the same name. Are you sure?");
    Layout* stored = copy.release();
    EXPECT_TRUE(personal->ContainsItem(stored));
    EXPECT_FALSE(personal->ContainsItem(gate));
    // Checked after both answers, so a single entry also shows that No released nothing.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].get(), gate);
}

TEST_F(SaveDialogTest, CreateFolderAsksANonBlankNameAndSelectsTheNewFolder) {
    Layout copy;
    copy.SetName(u"Yard");
    CMN_SaveLayout dialog(nullptr, SaveLayoutMode::kSaveLayout, &copy, Services(), &root);
    dialog.show();
    ASSERT_TRUE(dialog.SelectItem(personal));
    typed = {QString(), QStringLiteral("Night")};
    dialog.CreateFolderButton()->click();
    EXPECT_EQ(name_dialogs, 1);
    EXPECT_EQ(name_title, QStringLiteral("Folder Name"));
    EXPECT_EQ(name_start, QStringLiteral("Untitled"));
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], u"You must enter a non blank name. Please check your settings and try again.");
    // "Gate" and "Sub" were there already, so the new folder is the third item, at index 2.
    ASSERT_EQ(personal->GetItems().size(), 3u);
    LayoutBase* made = personal->GetItems()[2];
    EXPECT_EQ(made->GetName(), u"Night");
    EXPECT_EQ(dialog.Tree()->currentItem(), dialog.FindTreeItem(made));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // The same name again is refused.
    ASSERT_TRUE(dialog.SelectItem(personal));
    // `personal` was selected again because creating the folder had moved the selection to
    // "Night", and the clash needs the new name to land beside the existing one.
    typed = {QStringLiteral("Night")};
    dialog.CreateFolderButton()->click();
    EXPECT_EQ(personal->GetItems().size(), 3u);
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[1], u"Unable to create folder. The name 'Night' already exists.");
}

TEST_F(SaveDialogTest, MovingAFolderHidesTheNameAndRefusesItsOwnSubFolders) {
    LayoutFolder* deeper = AddNamed<LayoutFolder>(*sub, u"Deeper");
    CMN_SaveLayout dialog(nullptr, SaveLayoutMode::kMove, sub, Services(), &root);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select destination folder"));
    EXPECT_EQ(dialog.TreeLabel()->text(), QStringLiteral("Move to"));
    EXPECT_FALSE(dialog.NameEdit()->isVisible());
    EXPECT_FALSE(dialog.CreateFolderButton()->isVisible());
    // Three kinds of refused target: the moved folder itself, a folder inside it, and the parent
    // it already lies in.
    for (LayoutBase* refused : std::vector<LayoutBase*>{sub, deeper, personal}) {
        ASSERT_TRUE(dialog.SelectItem(refused));
        EXPECT_FALSE(dialog.OkButton()->isEnabled())
            << QString::fromStdU16String(refused->GetName()).toStdString();
    }
    ASSERT_TRUE(dialog.SelectItem(shared));
    ASSERT_TRUE(dialog.OkButton()->isEnabled());
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(personal->ContainsItem(sub));
    EXPECT_EQ(shared->GetItems()[0], sub);
    // The name box is hidden in this mode, so the move must leave the name as it was.
    EXPECT_EQ(sub->GetName(), u"Sub");
}

// The model's three built-in folders take their names from the program's string table, as the
// viewer runs: an administrator's tree shows them.
TEST_F(SaveDialogTest, TheBuiltInFoldersAreNamedByTheViewersStrings) {
    platform::qt::QtUiServices strings(&CUI_Strings());
    // Installed before the canvas system is created, so the table is in place when the built-in
    // folders get their names.
    platform::ui::set_ui_services(&strings);
    ASSERT_TRUE(model_testing::NewCanvasSystem());
    Layout copy;
    LayoutDialogServices services = Services();
    services.administrator = true;
    {
        // No root is passed, so the tree comes from the global model instead of the fixture's
        // folders.
        CMN_SaveLayout dialog(nullptr, SaveLayoutMode::kSaveLayout, &copy, services);
        dialog.show();
        ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
        const QTreeWidgetItem* top = dialog.Tree()->topLevelItem(0);
        EXPECT_EQ(top->text(0), QStringLiteral("Layouts"));
        ASSERT_EQ(top->childCount(), 2);
        EXPECT_EQ(top->child(0)->text(0), QStringLiteral("Shared Layouts"));
        EXPECT_EQ(top->child(1)->text(0), QStringLiteral("Personal Layouts"));
    }
    // The inner scope has already destroyed the dialog, whose tree shows this model's folders. The
    // services pointer is cleared next, before the local `strings` it points to goes away.
    CanvasSystem::ReleaseGlobal();
    platform::ui::set_ui_services(nullptr);
}

}  // namespace
