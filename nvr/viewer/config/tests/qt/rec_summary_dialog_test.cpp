// The record settings summary dialog offscreen: string 212 with nothing scheduled, the rows of
// a scheduled week, the storage rows once a version 130 record comes, and Copy's clipboard text.
#include "nvr/viewer/config/schedules/qt/rec_summary_dialog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTreeWidget>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"

namespace {

using schedule_testing::ScheduleModel;

TEST(RecSummaryDialog, RowsStorageFiguresAndCopy) {
    ScheduleModel model(1);
    CCFG_PS_RS_RecSummaryDlg dialog;
    dialog.SetStorageServer(model.server);
    dialog.SetMode(1);
    dialog.Initialise();
    EXPECT_EQ(dialog.Label()->text(), "The recording schedule is not registered.");
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 0);

    auto* item = new ScheduleItem(model.cameras[0]->GetSchedule());
    // Bit 0 of the weekday mask is listed as Monday, and times are hours times 100 plus minutes:
    // 800 and 1700 read 08:00-17:00.
    item->SetWeekdays(0x1);
    item->SetStart(800);
    item->SetEnd(1700);
    item->SetBaseRecording(1);
    item->SetResolution(1);
    RecordSettings settings;
    settings.SetRate(5.0);
    item->SetRecordSettings(settings);
    model.cameras[0]->GetSchedule()->AddItem(item);
    // Initialise can be called again on the same dialog; this time it finds the item, so the
    // message gives way to rows.
    dialog.Initialise();
    EXPECT_TRUE(dialog.Label()->text().isEmpty());
    const int plain = dialog.List()->topLevelItemCount();
    ASSERT_GT(plain, 3);
    EXPECT_EQ(dialog.List()->topLevelItem(1)->text(0), "           Monday 08:00-17:00");

    auto general = std::make_unique<NvrGeneral>();
    *general = NvrGeneral{};
    general->sscver = 200;
    const std::u16string path = u"D:\\";
    // Only the three characters are copied, with no terminator, so the end of the string depends
    // on the fresh record's contents.
    std::copy(path.begin(), path.end(), general->drives[0].path);
    // Sizes are in bytes, and a shift by 30 makes gigabytes; the cast keeps 80 << 30 from
    // overflowing an int. The row shows used space over total: 80 - 20 gives 60.0GB/80.0GB.
    general->drives[0].total = uint64_t(80) << 30;
    general->drives[0].free3 = uint64_t(20) << 30;
    dialog.SetServerDetails(*general);
    // The server record appends three rows after the schedule's, so the drive, at plain + 2, is
    // the last one.
    ASSERT_EQ(dialog.List()->topLevelItemCount(), plain + 3);
    const QTreeWidgetItem* drive = dialog.List()->topLevelItem(plain + 2);
    EXPECT_EQ(drive->text(1), "D:");
    EXPECT_EQ(drive->text(2), "60.0GB/80.0GB");

    dialog.OnCopy();
    const QString copied = QGuiApplication::clipboard()->text();
    // Copy ends each row with CR LF and puts nothing between columns, which is why "D:" runs
    // straight into "60.0GB/80.0GB" in the last line.
    EXPECT_TRUE(copied.startsWith("Highest load time\r\n           Monday 08:00-17:00\r\n"))
        << copied.toStdString();
    EXPECT_TRUE(copied.endsWith("  Disk usage :D:60.0GB/80.0GB\r\n")) << copied.toStdString();
}

}  // namespace
