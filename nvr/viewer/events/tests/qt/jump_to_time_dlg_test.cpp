// The jump-to-time dialog by its widgets, offscreen: what it opens with, the calendar's arrow
// keys (a day or a week, never past today), OK giving the day with the picker's time, Cancel.
#include "nvr/viewer/events/jump_to_time/qt/jump_to_time_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QPushButton>
#include <QTest>
#include <QLineEdit>
#include <QTimeEdit>

#include "platform/clock/calendar.h"

namespace {

// Qt numbers Monday 1 to Sunday 7; the remainder by 7 turns Sunday into 0 and leaves the rest. 5
// March 2008, a Wednesday, gets 3.
SystemTime Day(int year, int month, int day) {
    SystemTime t = platform::clock::calendar_time(year, month, day);
    t.day_of_week = uint16_t(QDate(year, month, day).dayOfWeek() % 7);
    return t;
}

// Today is fixed and handed to the dialog, so the limits do not move with the clock.
const SystemTime kToday = Day(2008, 3, 5);

}  // namespace

TEST(JumpToTimeDlg, OpensWithTheRangeTheDayAndTheTime) {
    JumpToTimeDlg dialog(nullptr, kToday);
    dialog.SetDayRange(Day(2000, 1, 1), kToday);
    dialog.SetDay(Day(2008, 2, 11));
    dialog.SetTime(9, 8, 7);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Jump To Time"));
    EXPECT_EQ(dialog.Calendar()->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(dialog.Calendar()->maximumDate(), QDate(2008, 3, 5));
    EXPECT_EQ(dialog.Calendar()->selectedDate(), QDate(2008, 2, 11));
    EXPECT_EQ(dialog.TimePicker()->displayFormat(), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(dialog.TimePicker()->time(), QTime(9, 8, 7));
}

TEST(JumpToTimeDlg, ArrowKeysStepTheCalendarNeverPastToday) {
    JumpToTimeDlg dialog(nullptr, kToday);
    dialog.SetDayRange(Day(2000, 1, 1), kToday);
    dialog.show();
    // The calendar's grid is an inner view that takes the arrow keys, so the key clicks are sent
    // to it and not to the calendar widget.
    auto* view = dialog.Calendar()->findChild<QAbstractItemView*>();
    ASSERT_NE(view, nullptr);
    struct Case {
        QDate from;
        Qt::Key key;
        QDate to;
    };
    // 2008 is a leap year: a day back from 1 March is 29 February and a week back is 23 February.
    // A week on from 27 February is 5 March, today itself; Right on 5 March is the step that the
    // limit holds back. The last row crosses the year's end.
    const Case cases[] = {
        {QDate(2008, 3, 1), Qt::Key_Left, QDate(2008, 2, 29)},
        {QDate(2008, 3, 1), Qt::Key_Up, QDate(2008, 2, 23)},
        {QDate(2008, 2, 28), Qt::Key_Right, QDate(2008, 2, 29)},
        {QDate(2008, 2, 27), Qt::Key_Down, QDate(2008, 3, 5)},  // a week on is past today
        {QDate(2008, 3, 5), Qt::Key_Right, QDate(2008, 3, 5)},
        {QDate(2008, 1, 3), Qt::Key_Up, QDate(2007, 12, 27)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString() + " key " + std::to_string(c.key));
        // Each case sets its own start, so a wrong step does not carry over into the next.
        dialog.Calendar()->setSelectedDate(c.from);
        QTest::keyClick(view, c.key);
        EXPECT_EQ(dialog.Calendar()->selectedDate(), c.to);
        // The dialog's logic keeps a day of its own, which has to follow the widget.
        EXPECT_EQ(QDate(dialog.Logic().Day().year, dialog.Logic().Day().month, dialog.Logic().Day().day), c.to);
    }
}

TEST(JumpToTimeDlg, OkGivesTheDayWithThePickersTimeAndCancelNothing) {
    {
        JumpToTimeDlg dialog(nullptr, kToday);
        dialog.SetDayRange(Day(2000, 1, 1), kToday);
        // The day is chosen in the widget, not through SetDay, so the result shows that the
        // selection reaches the dialog's answer.
        dialog.Calendar()->setSelectedDate(QDate(2007, 6, 30));
        dialog.TimePicker()->setTime(QTime(23, 59, 58));
        dialog.OkButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const SystemTime r = dialog.Result();
        EXPECT_EQ((std::array<int, 6>{r.year, r.month, r.day, r.hour, r.minute, r.second}),
                  (std::array<int, 6>{2007, 6, 30, 23, 59, 58}));
    }
    {
        JumpToTimeDlg dialog(nullptr, kToday);
        dialog.SetDayRange(Day(2000, 1, 1), kToday);
        dialog.CancelButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

// A time typed over the whole selected text, as it is written or as digits alone, is the time
// OK gives; so is one typed into the hours with a single digit.
TEST(JumpToTimeDlg, ATimeTypedOverTheSelectionIsTheTimeTyped) {
    struct Case {
        QTime before;
        const char* typed;
        QTime after;
    };
    // The starting times differ from the expected ones in hour, minute and second, so a field left
    // over from before would show. In 9:05:07 the colon has to end the hours after one digit.
    for (const Case& c : {Case{QTime(23, 59, 43), "21:30:00", QTime(21, 30, 0)},
                          Case{QTime(22, 15, 3), "21:30:00", QTime(21, 30, 0)},
                          Case{QTime(22, 15, 3), "213000", QTime(21, 30, 0)},
                          Case{QTime(22, 15, 3), "9:05:07", QTime(9, 5, 7)}}) {
        SCOPED_TRACE(c.typed);
        JumpToTimeDlg dialog(nullptr, kToday);
        dialog.SetDayRange(Day(2000, 1, 1), kToday);
        dialog.show();
        QTimeEdit* picker = dialog.TimePicker();
        picker->setTime(c.before);
        picker->setFocus();
        // Selected last, as setting the time or the focus can change the selection.
        picker->findChild<QLineEdit*>()->selectAll();
        // As a keyboard types them: a ":" comes after its Shift pressed alone.
        for (const char* k = c.typed; *k; ++k) {
            if (*k == ':') QTest::keyPress(picker, Qt::Key_Shift, Qt::ShiftModifier);
            QTest::keyClick(picker, *k, *k == ':' ? Qt::ShiftModifier : Qt::NoModifier);
            if (*k == ':') QTest::keyRelease(picker, Qt::Key_Shift);
        }
        // click() does not move the focus, so the typed text has to count without the picker
        // losing it first.
        dialog.OkButton()->click();
        const SystemTime r = dialog.Result();
        EXPECT_EQ((std::array<int, 3>{r.hour, r.minute, r.second}),
                  (std::array<int, 3>{c.after.hour(), c.after.minute(), c.after.second()}));
    }
}
