// The export range dialog by its widgets, offscreen: what it opens with, OK refused with message
// 681 leaving every picker as the operator set it, OK over a range past midnight, Cancel.
#include "nvr/viewer/events/export/qt/extract_vid_sel_dlg.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include "platform/testing/scoped_time_zone.h"
#include "platform/ui/recording_ui_services.h"

using platform::testing::ScopedTimeZone;

namespace {

// 2008-06-10 10:00:00 in Berlin (summer time, UTC + 2).
constexpr int64_t kTen = 1213084800;

// The UI services are installed before a test builds its dialog and taken out again afterwards, so
// the refusal's message box lands in ui instead of on screen. The zone makes kTen read as 10:00:00
// on the pickers whatever zone the machine runs in.
struct ExtractVidSelDlgTest : ::testing::Test {
    void SetUp() override { platform::ui::set_ui_services(&ui); }
    void TearDown() override { platform::ui::set_ui_services(nullptr); }
    ScopedTimeZone zone{"Europe/Berlin"};
    platform::ui::RecordingUiServices ui;
};

}  // namespace

TEST_F(ExtractVidSelDlgTest, OpensOnTheRangeOrThePresent) {
    {
        // The last argument, the present, is 12:00:00 here, so pickers reading 10:00:00 and
        // 10:01:00 show that a given range wins over it.
        ExtractVidSelDlg dialog(nullptr, kTen, kTen + 60, kTen + 7200);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Extract Video"));
        EXPECT_EQ(dialog.DatePicker()->minimumDate(), QDate(2000, 1, 1));
        EXPECT_EQ(dialog.DatePicker()->maximumDate(), QDate(2037, 12, 31));
        EXPECT_EQ(dialog.FromPicker()->displayFormat(), QStringLiteral("HH:mm:ss"));
        EXPECT_EQ(dialog.ToPicker()->displayFormat(), QStringLiteral("HH:mm:ss"));
        EXPECT_EQ(dialog.DatePicker()->date(), QDate(2008, 6, 10));
        EXPECT_EQ(dialog.FromPicker()->time(), QTime(10, 0, 0));
        EXPECT_EQ(dialog.ToPicker()->time(), QTime(10, 1, 0));
    }
    {
        // A range of 0 to 0 falls back to the present: kTen is 10:00:00, 7200 seconds make
        // 12:00:00 and 5 more 12:00:05, on both pickers.
        ExtractVidSelDlg dialog(nullptr, 0, 0, kTen + 7200 + 5);
        EXPECT_EQ(dialog.FromPicker()->time(), QTime(12, 0, 5));
        EXPECT_EQ(dialog.ToPicker()->time(), QTime(12, 0, 5));
    }
}

TEST_F(ExtractVidSelDlgTest, OverAnHourIsRefusedAndThePickersKeepWhatWasEntered) {
    ExtractVidSelDlg dialog(nullptr, kTen, kTen + 60, kTen);
    dialog.show();
    // 10:00:00 to 11:00:01 is 3601 seconds, one over the limit.
    dialog.ToPicker()->setTime(QTime(11, 0, 1));
    dialog.OkButton()->click();
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, u"The length of the extracted video may not exceed 1 hour.");
    // The mask keeps the icon bits of the style, so the button flags do not matter.
    EXPECT_EQ(ui.boxes()[0].style & 0xF0, platform::ui::MB_ICONERROR);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.DatePicker()->date(), QDate(2008, 6, 10));
    EXPECT_EQ(dialog.FromPicker()->time(), QTime(10, 0, 0));
    EXPECT_EQ(dialog.ToPicker()->time(), QTime(11, 0, 1));

    // A second OK decides on the same entry again.
    dialog.OkButton()->click();
    EXPECT_EQ(ui.boxes().size(), 2u);
    EXPECT_EQ(dialog.ToPicker()->time(), QTime(11, 0, 1));

    // Exactly 3600 seconds is still allowed, so the box count stays at 2 and the dialog accepts.
    dialog.ToPicker()->setTime(QTime(11, 0, 0));
    dialog.OkButton()->click();
    EXPECT_EQ(ui.boxes().size(), 2u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    int64_t start = 0, end = 0;
    dialog.GetRange(start, end);
    EXPECT_EQ(start, kTen);
    EXPECT_EQ(end, kTen + 3600);
}

TEST_F(ExtractVidSelDlgTest, OkPastMidnightAndCancel) {
    {
        ExtractVidSelDlg dialog(nullptr, kTen, kTen + 60, kTen);
        dialog.FromPicker()->setTime(QTime(23, 40, 0));
        // A To time before the From time is read as the next day: 23:40:00 to 00:10:00 is 30
        // minutes, within the hour, not a negative range.
        dialog.ToPicker()->setTime(QTime(0, 10, 0));
        dialog.OkButton()->click();
        EXPECT_TRUE(ui.boxes().empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        int64_t start = 0, end = 0;
        dialog.GetRange(start, end);
        // 13 h 40 min after 10:00:00 is 23:40:00 on the picker's own day.
        EXPECT_EQ(start, kTen + 13 * 3600 + 40 * 60);
        EXPECT_EQ(end - start, 30 * 60);
    }
    {
        ExtractVidSelDlg dialog(nullptr, kTen, kTen + 60, kTen);
        dialog.CancelButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}
