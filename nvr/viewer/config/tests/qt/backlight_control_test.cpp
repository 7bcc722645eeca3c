// The backlight selector as the user works it: the entry shown for the level, a choice by the
// keyboard that the owner's own handler already sees as the new level, "Not Specified" by the
// flag, and fills that tell the owner nothing.
#include "nvr/viewer/config/controls/qt/backlight_control.h"

#include <gtest/gtest.h>

#include <QTest>

TEST(BacklightControl, TheUsersChoiceIsTheLevelBeforeTheOwnersHandlerRuns) {
    CCFG_BacklightControl combo;
    int activations = 0, seen = 99;
    QObject::connect(&combo, &QComboBox::activated, &combo, [&] {
        ++activations;
        seen = combo.GetBacklight();
    });
    combo.SetLevelCount(2);
    combo.SetBacklight(5);
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.currentText(), "On");
    EXPECT_EQ(activations, 0) << "filling the list tells the owner nothing";

    QTest::keyClick(&combo, Qt::Key_Up);
    EXPECT_EQ(combo.currentText(), "Off");
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(combo.GetBacklight(), 4);
    QTest::keyClick(&combo, Qt::Key_Up);
    EXPECT_EQ(seen, -1) << "Not Specified, the camera's setting left alone";

    combo.SetUnspecifiedIsZero(true);
    EXPECT_EQ(combo.currentIndex(), 0);
    QTest::keyClick(&combo, Qt::Key_Down);
    QTest::keyClick(&combo, Qt::Key_Up);
    EXPECT_EQ(seen, 0) << "Not Specified, a live value";
    EXPECT_EQ(activations, 4);
}

TEST(BacklightControl, EachCountShowsItsEntryForTheLevel) {
    CCFG_BacklightControl combo;
    combo.SetLevelCount(7);
    combo.SetBacklight(4);
    EXPECT_EQ(combo.count(), 8);
    EXPECT_EQ(combo.currentText(), "0");
    combo.SetBacklight(-1);
    EXPECT_EQ(combo.currentText(), "Not Specified");
    combo.SetLevelCount(4);
    combo.SetBacklight(6);
    EXPECT_EQ(combo.currentText(), "Medium");
    combo.SetBacklight(8);
    EXPECT_EQ(combo.currentIndex(), -1) << "no entry for level 8 in four steps";
    EXPECT_EQ(combo.GetBacklight(), 8);
}
