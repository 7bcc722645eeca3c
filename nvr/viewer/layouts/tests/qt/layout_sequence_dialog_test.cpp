// The layout sequence dialog offscreen, through its widgets: a pending duration of 0 becomes 10
// and a fifth digit cannot be typed, a shared type refused while personal layouts are listed
// (160), a rename onto a sibling's name kept open (170), and a new sequence built from the tree,
// reordered and stored through the save dialog, a sequence whose type changes moved to the other
// folder through the save dialog, and a non-administrator's new sequence, personal for good.
#include "nvr/viewer/layouts/qt/layout_sequence_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>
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

class SequenceDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        LayoutFolder& personal = *theCanvasSystem->GetPersonalLayouts();
        hall_ = AddNamed<Layout>(personal, u"Hall");
        gate_ = AddNamed<Layout>(personal, u"Gate");
        sequence_ = AddNamed<LayoutSequence>(personal, u"Rounds");
        (void)sequence_->InsertLayout(0, *hall_, 5);
        (void)AddNamed<LayoutSequence>(personal, u"Night");
    }
    ~SequenceDialogTest() override { CanvasSystem::ReleaseGlobal(); }

    LayoutDialogServices Services() {
        LayoutDialogServices s;
        s.administrator = true;
        s.message = [this](std::u16string_view text, uint32_t type) {
            boxes.emplace_back(text);
            types.push_back(type);
            return platform::ui::IDOK;
        };
        // The save dialog: its folder chosen and OK pressed.
        s.run_modal = [this](QDialog& dialog) {
            auto* save = dynamic_cast<CMN_SaveLayout*>(&dialog);
            if (save == nullptr || save_into == nullptr) return int(QDialog::Rejected);
            ++save_dialogs;
            dialog.show();
            EXPECT_TRUE(save->SelectItem(save_into));
            save->OkButton()->click();
            return dialog.result();
        };
        return s;
    }

    std::vector<std::u16string> boxes;
    std::vector<uint32_t> types;
    LayoutFolder* save_into = nullptr;
    int save_dialogs = 0;
    Layout* hall_ = nullptr;
    Layout* gate_ = nullptr;
    LayoutSequence* sequence_ = nullptr;
};

TEST_F(SequenceDialogTest, EditingKeepsDurationsNamesAndTypesSound) {
    MN_LayoutSequence dialog(nullptr, sequence_, Services());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Edit Layout Sequence");
    EXPECT_EQ(dialog.NameEdit()->text(), "Rounds");
    EXPECT_EQ(dialog.TypeBox()->currentIndex(), 1);
    ASSERT_EQ(dialog.List()->count(), 1);
    EXPECT_EQ(dialog.List()->currentRow(), 0);
    EXPECT_EQ(dialog.DurationBox()->currentText(), "5");
    EXPECT_TRUE(dialog.DurationBox()->isEnabled());

    // A fifth digit cannot be typed.
    QLineEdit* duration = dialog.DurationBox()->lineEdit();
    duration->clear();
    QTest::keyClicks(duration, "12345");
    EXPECT_EQ(duration->text(), "1234");
    // 0 becomes 10 before the next action; an empty duration too.
    for (const char* typed : {"0", ""}) {
        duration->clear();
        QTest::keyClicks(duration, typed);
        QTest::keyClick(dialog.NameEdit(), Qt::Key_End);
        QTest::keyClick(dialog.NameEdit(), Qt::Key_Backspace);  // the next action: the name changes
        EXPECT_EQ(dialog.Editor().DwellOf(0), 10) << typed;
        EXPECT_EQ(dialog.DurationBox()->currentText(), "10") << typed;
    }

    // Shared while a personal layout is listed: refused, back to personal.
    dialog.TypeBox()->setCurrentIndex(0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0],
        u"Shared layout sequences may not contain personal layouts. The following layouts\nmust be removed "
        u"before the layout can be saved as a shared layout sequence : \n\tHall");
    EXPECT_EQ(types[0] & platform::ui::MB_ICONERROR, platform::ui::MB_ICONERROR);
    EXPECT_EQ(dialog.TypeBox()->currentIndex(), 1);

    EXPECT_EQ(dialog.NameEdit()->text(), "Roun");
    // A sibling's name: 170, the dialog stays open and the sequence unchanged.
    dialog.NameEdit()->clear();
    QTest::keyClicks(dialog.NameEdit(), "Night");
    dialog.OkButton()->click();
    EXPECT_EQ(boxes.back(), u"Unable to change layout name. The name 'Night' already exists.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(sequence_->GetName(), u"Rounds");
    // Another name goes through; the durations with it.
    dialog.NameEdit()->clear();
    QTest::keyClicks(dialog.NameEdit(), "Day");
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result(), sequence_);
    EXPECT_EQ(sequence_->GetName(), u"Day");
    LayoutDuration entry;
    ASSERT_TRUE(sequence_->GetDuration(0, entry));
    EXPECT_EQ(entry.GetDwell(), 10);
    EXPECT_EQ(save_dialogs, 0);
}

TEST_F(SequenceDialogTest, ANewSequenceIsBuiltFromTheTreeAndStoredThroughTheSaveDialog) {
    MN_LayoutSequence dialog(nullptr, nullptr, Services());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Add Layout Sequence");
    EXPECT_EQ(dialog.NameEdit()->text(), "Untitled");
    EXPECT_EQ(dialog.TypeBox()->currentIndex(), 0);  // shared for an administrator
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // Personal: the whole tree to choose from.
    dialog.TypeBox()->setCurrentIndex(1);
    ASSERT_NE(dialog.FindTreeItem(gate_), nullptr);
    dialog.Tree()->setCurrentItem(dialog.FindTreeItem(gate_));
    EXPECT_TRUE(dialog.AddButton()->isEnabled());
    dialog.AddButton()->click();
    dialog.Tree()->setCurrentItem(dialog.FindTreeItem(hall_));
    QTest::keyClick(dialog.Tree(), Qt::Key_Insert);
    ASSERT_EQ(dialog.List()->count(), 2);
    EXPECT_EQ(dialog.List()->item(0)->text(), "Gate");
    EXPECT_EQ(dialog.List()->item(1)->text(), "Hall");
    EXPECT_EQ(dialog.Editor().DwellOf(0), 10);
    EXPECT_FALSE(dialog.DownButton()->isEnabled());
    dialog.UpButton()->click();
    EXPECT_EQ(dialog.List()->item(0)->text(), "Hall");
    EXPECT_EQ(dialog.List()->currentRow(), 0);
    EXPECT_FALSE(dialog.UpButton()->isEnabled());
    // Cancelling the save dialog keeps this one open.
    dialog.OkButton()->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    save_into = theCanvasSystem->GetPersonalLayouts();
    dialog.OkButton()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    LayoutSequence* made = dialog.Result();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(theCanvasSystem->GetPersonalLayouts()->ContainsItem(made));
    EXPECT_EQ(made->GetName(), u"Untitled");
    ASSERT_EQ(made->GetEntryCount(), 2u);
    EXPECT_TRUE(made->ContainsLayout(hall_->GetId()));
}

TEST_F(SequenceDialogTest, ASequenceWhoseTypeChangesMovesThroughTheSaveDialog) {
    LayoutFolder* shared = theCanvasSystem->GetSharedLayouts();
    LayoutFolder* personal = theCanvasSystem->GetPersonalLayouts();
    Layout* lobby = AddNamed<Layout>(*shared, u"Lobby");
    struct Case {
        const char* what;
        LayoutFolder* from;
        LayoutFolder* into;
        int type;  // the type box's index chosen
    };
    const Case cases[] = {{"personal to shared", personal, shared, 0}, {"shared to personal", shared, personal, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutSequence* tour = AddNamed<LayoutSequence>(*c.from, u"Tour");
        (void)tour->InsertLayout(0, *lobby, 30);
        const uint64_t id = tour->GetId();
        auto dialog_owner = std::make_unique<MN_LayoutSequence>(nullptr, tour, Services());
        MN_LayoutSequence& dialog = *dialog_owner;
        dialog.show();
        dialog.TypeBox()->setCurrentIndex(c.type);
        EXPECT_TRUE(boxes.empty());
        // The save dialog cancelled: nothing moves and the dialog stays open.
        save_into = nullptr;
        save_dialogs = 0;
        dialog.OkButton()->click();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(c.from->ContainsItem(tour));
        EXPECT_FALSE(c.into->ContainsItem(tour));
        // Chosen: the same sequence now lies in the other folder only, named and timed as before.
        save_into = c.into;
        dialog.OkButton()->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(save_dialogs, 1);
        EXPECT_EQ(dialog.Result(), tour);
        EXPECT_EQ(theCanvasSystem->FindFolderOf(tour), c.into);
        EXPECT_FALSE(c.from->ContainsItem(tour));
        EXPECT_EQ(tour->GetId(), id);
        EXPECT_EQ(tour->GetName(), u"Tour");
        LayoutDuration entry;
        ASSERT_TRUE(tour->GetDuration(0, entry));
        EXPECT_EQ(entry.GetDwell(), 30);
        dialog_owner.reset();
        c.into->DeleteItem(tour);  // the next case's sequence takes its name
    }
}

TEST_F(SequenceDialogTest, ANonAdministratorsNewSequenceIsPersonalForGood) {
    Layout* lobby = AddNamed<Layout>(*theCanvasSystem->GetSharedLayouts(), u"Lobby");
    LayoutDialogServices services = Services();
    services.administrator = false;
    MN_LayoutSequence dialog(nullptr, nullptr, services);
    dialog.show();
    EXPECT_EQ(dialog.TypeBox()->currentIndex(), 1);
    EXPECT_FALSE(dialog.TypeBox()->isEnabled());
    EXPECT_FALSE(dialog.Editor().IsTypeChangeable());
    dialog.Editor().SetType(LayoutSequenceEditor::kShared);
    EXPECT_EQ(dialog.Editor().GetType(), LayoutSequenceEditor::kPersonal);
    // Only the personal folder's layouts are offered.
    EXPECT_EQ(dialog.Editor().TreeRoot(), theCanvasSystem->GetPersonalLayouts());
    EXPECT_EQ(dialog.FindTreeItem(lobby), nullptr);
    ASSERT_NE(dialog.FindTreeItem(hall_), nullptr);
    dialog.Tree()->setCurrentItem(dialog.FindTreeItem(hall_));
    dialog.AddButton()->click();
    save_into = theCanvasSystem->GetPersonalLayouts();
    dialog.OkButton()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_NE(dialog.Result(), nullptr);
    EXPECT_EQ(theCanvasSystem->FindFolderOf(dialog.Result()), theCanvasSystem->GetPersonalLayouts());
    EXPECT_EQ(save_dialogs, 1);
}

}  // namespace
