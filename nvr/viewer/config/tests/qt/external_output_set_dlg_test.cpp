// The external outputs dialog offscreen: only the outputs that exist are shown, a choice
// reaches the rows with OK, Cancel leaves them as given.
#include "nvr/viewer/config/outputs/qt/external_output_set_dlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Row 1 carries a state and a name although its first field says it does not exist, so a dialog
// that judged a row by its name or state would wrongly show it.
CFG_OutputRows OneOutput() {
    CFG_OutputRows rows;
    rows[0] = {true, kOutputStateNotSpecified, u"Siren"};
    rows[1] = {false, kOutputStateOn, u"unused"};
    return rows;
}

}  // namespace

TEST(ExternalOutputSetDlg, OneOutputShowsOnlyItsRowAndOkStoresTheChoice) {
    CCFG_PS_RS_ExternalOutputSetDlg dlg;
    dlg.outputs = OneOutput();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_TRUE(dlg.Label(0)->isVisible());
    EXPECT_EQ(dlg.Label(0)->text(), "Output 1 :");
    for (int row : {1, 2}) {
        EXPECT_FALSE(dlg.Label(row)->isVisible()) << row;
        EXPECT_FALSE(dlg.NameEdit(row)->isVisible()) << row;
        EXPECT_FALSE(dlg.StateList(row)->isVisible()) << row;
    }
    EXPECT_EQ(dlg.NameEdit(0)->text(), "Siren");
    EXPECT_TRUE(dlg.NameEdit(0)->isReadOnly());
    QComboBox* state = dlg.StateList(0);
    ASSERT_EQ(state->count(), 2);
    EXPECT_EQ(state->itemText(0), "Not Specified");
    EXPECT_EQ(state->itemText(1), "On");
    EXPECT_EQ(state->currentIndex(), 0);

    // Down moves the list from index 0 to 1, "On"; until OK is clicked only the combo box holds
    // that choice.
    QTest::keyClick(state, Qt::Key_Down);
    EXPECT_EQ(dlg.outputs[0].state, kOutputStateNotSpecified) << "nothing stored before OK";
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.outputs[0].state, kOutputStateOn);
    // The hidden row must come back with its On state and its name, so OK may not reset rows that
    // had no visible list.
    EXPECT_EQ(dlg.outputs[1], OneOutput()[1]);
}

TEST(ExternalOutputSetDlg, CancelLeavesTheRowsAsGiven) {
    CCFG_PS_RS_ExternalOutputSetDlg dlg;
    CFG_OutputRows given = OneOutput();
    // With row 1 absent the shown rows have a gap: the third output keeps its own widgets and its
    // label, index 2 plus 1, instead of moving up.
    given[2] = {true, kOutputStateOn, u"Light"};
    dlg.outputs = given;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.StateList(2)->currentIndex(), 1);
    EXPECT_EQ(dlg.Label(2)->text(), "Output 3 :");
    // The two keys change the rows in opposite directions, row 0 from 0 to 1 and row 2 from 1 to
    // 0, so storing either one would break the comparison with the given rows.
    QTest::keyClick(dlg.StateList(0), Qt::Key_Down);
    QTest::keyClick(dlg.StateList(2), Qt::Key_Up);
    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.outputs, given);

    // Opened again, it shows the rows as they are.
    dlg.show();
    // The same dialog object was closed with 1 and 0 selected, so showing it has to fill the lists
    // from the rows again.
    EXPECT_EQ(dlg.StateList(0)->currentIndex(), 0);
    EXPECT_EQ(dlg.StateList(2)->currentIndex(), 1);
}
