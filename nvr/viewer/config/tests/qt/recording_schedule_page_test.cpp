// The Recording Schedules page offscreen: which replies its callbacks post (every change reply,
// kind 1 included; a fetch's kind 1 not), Save and Discard while an item dialog runs, and
// Cancel when leaving with changes.
#include "nvr/viewer/config/schedules/qt/recording_schedule_page.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QComboBox>
#include <QPushButton>

#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/schedules/schedule_item.h"
#include "platform-qt/posted_message.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"

namespace {

// Makes a new request for each callback call, because the tests neither reuse nor delete one after
// handing it over. The null argument leaves it without a connection.
Admin_Request* NewRequest() {
    return new Admin_Request("RE_Set.fcgi", "edit", nullptr);
}

TEST(RecordingSchedulePage, EveryChangeReplyIsPostedAFetchAbandonedIsNot) {
    CCFG_PS_RecordingSchedulePage page;
    // The callbacks are static, so the page reaches them only through this handle, passed as their
    // context.
    void* handle = platform::qt::window_handle(&page);
    // A result of 1 means the reply was posted to the page, 0 that it was not. Change and delete
    // replies must arrive even when nothing was sent, since the document's save goes on only as
    // replies are handled.
    EXPECT_EQ(CCFG_PS_RecordingSchedulePage::ScheduleChangeReplyCallback(nullptr, handle, NewRequest(),
                                                                         ADMIN_NOT_SENT, 0, nullptr),
              1);
    EXPECT_EQ(CCFG_PS_RecordingSchedulePage::ScheduleDeleteReplyCallback(nullptr, handle, NewRequest(),
                                                                         ADMIN_NOT_SENT, 0, nullptr),
              1);
    EXPECT_EQ(CCFG_PS_RecordingSchedulePage::ScheduleDetailsReplyCallback(nullptr, handle, NewRequest(),
                                                                          ADMIN_NOT_SENT, 0, nullptr),
              0);
    EXPECT_EQ(CCFG_PS_RecordingSchedulePage::ServerDetailsReplyCallback(nullptr, handle, NewRequest(),
                                                                        ADMIN_NOT_SENT, 0, nullptr),
              0);
    // Handled with nothing in flight: nothing changes.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.GetScheduleCtrl()->GetDocument().GetFailedList().empty());
}

TEST(RecordingSchedulePage, NoSaveOrDiscardWhileAnItemDialogRunsCancelKeepsThePage) {
    platform::ui::RecordingUiServices ui;
    // Declared between the recorder and the page, so the page is destroyed first and the recorder
    // last.
    platform::testing::ScopedUiServices installed(ui);
    CCFG_PS_RecordingSchedulePage page;
    CCFG_PS_RS_SC_ScheduleDoc& doc = page.GetScheduleCtrl()->GetDocument();
    ScheduleItem item;
    item.SetWeekdays(0x1);
    // Queues one edit, for Monday (bit 0); the counts of 1 below refer to it.
    doc.MarkCameraChanged(IoPointer(), item);
    page.SetModified();
    auto* save = page.findChild<QPushButton*>("1020");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isEnabled());

    bool modifiedInDialog = false;
    size_t queuedInDialog = 0;
    // Stands in for the item dialog and calls Save and Discard while the edit is still running. It
    // reports no change, so the edit adds nothing to the queue.
    page.SetItemDialogRunner([&](const ScheduleItemDialogRequest&, bool& modified) {
        page.OnSaveSchedule();
        page.OnDiscardChanges();
        modifiedInDialog = page.IsModified();
        queuedInDialog = doc.GetEditQueue().size();
        modified = false;
        return false;
    });
    ScheduleItem edited;
    (void)doc.EditScheduleItem(edited, false);
    // The starting values false and 0 make these checks fail too if the runner was never called.
    EXPECT_TRUE(modifiedInDialog);
    EXPECT_EQ(queuedInDialog, 1u);

    // The answer must be set before the question is asked.
    ui.answer_next(platform::ui::IDCANCEL);
    EXPECT_EQ(page.QuerySaveChanges(), 0);
    ASSERT_EQ(ui.box_texts().size(), 1u);
    EXPECT_EQ(ui.box_texts()[0], u"Do you want to save your schedule changes?");
    EXPECT_TRUE(page.IsModified());
    EXPECT_EQ(doc.GetEditQueue().size(), 1u);
}

}  // namespace
