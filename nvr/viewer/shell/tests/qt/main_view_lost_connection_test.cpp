// A lost storage-server connection posted to the main view offscreen inside the
// real main frame: one question however many losses arrive while it is up; on
// OK the open message box and the tracked dialogs close and the frame builds a
// fresh view once they have unwound; a tracked dialog not shown yet keeps the
// view (the dialogs opened before it still close); a save dialog is cancelled
// even before it is shown, and a shown one does not keep the view; Cancel
// leaves everything; a loss reported while the question is up goes back to its
// reporter; OK clears the layout selection before the boxes close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/shell/qt/main_view.h"
#include "nvr/viewer/shell/tests/qt/app_fixture.h"
#include "nvr/viewer/shell/tests/qt/frame_host.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/testing/temp_dir.h"
#include "sim/server.h"

namespace {

using platform::ui::RecordingUiServices;

// A tracked dialog caught between being tracked and being shown: its modal
// loop runs without a window on the screen.
template <class Base>
class Unshown final : public Base {
  public:
    int exec() override {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
        return Base::result();
    }
    void End() {
        if (loop_) loop_->exit(0);
    }

  private:
    QEventLoop* loop_ = nullptr;
};

class LostConnectionTest : public cui_testing::AppFixture {
  protected:
    void TearDown() override {
        host_.frame.reset();
        FreeViewerWindowTable();
        AppFixture::TearDown();
    }
    // The main view of an application started with detail logging, its frame's posted commands
    // delivered.
    MainView* StartView() {
        host_.deliver_commands = true;
        host_.connected = false;  // no storage server: no connection of its own fails here
        if (!AppFixture::Start(u"-l=4")) return nullptr;
        host_.frame->resize(1100, 700);
        QApplication::processEvents();
        return host_.frame->GetMainView();
    }
    template <class F>
    static bool PumpUntil(F done) {
        return platform::qt::pump_events_until(done, std::chrono::milliseconds(30000));
    }
    // Runs `act` inside the About box's modal loop once the box is on the screen; opens the box
    // and returns when it has ended, with its result in `result`.
    void WithAboutBox(const std::function<void(QDialog&)>& act, int& result) {
        auto* timer = new QTimer();
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, [timer, act, &result] {
            auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (about == nullptr || about->objectName() != QStringLiteral("CAboutDlg") || !about->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            QObject::connect(about, &QDialog::finished, [&result](int r) { result = r; });
            act(*about);
        });
        timer->start();
        host_.frame->OnCommand(ID_APP_ABOUT);
    }
    size_t ViewsCreated() const { return cui_testing::LogLinesWith(root_.path(), "Main view window created"); }
    size_t BoxesWith(const std::u16string& text) const { return cui_testing::BoxesWith(ui_, text); }

    const std::u16string lost_ = CUI_TextWithInsert(143, u"store");
};

TEST_F(LostConnectionTest, OneQuestionThenTheBoxAndDialogsCloseAndTheViewIsBuiltAgain) {
    MainView* view = StartView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(ViewsCreated(), 1u);
    ASSERT_NE(lost_.find(u"(store)"), std::u16string::npos);
    const QPointer<MainView> old(view);

    // A message box held open inside the About box; the loss arrives while it is up, and a
    // second one while the question is up.
    QEventLoop* held = nullptr;
    bool heldClosedByView = false;
    ui_.set_closer([&] {
        if (held == nullptr) return 0;
        heldClosedByView = true;
        held->exit(0);
        return 1;
    });
    ui_.set_answerer([&](const RecordingUiServices::Box& box) {
        if (box.text == u"held") {
            QEventLoop loop;
            held = &loop;
            QTimer::singleShot(0, [this] { EXPECT_TRUE(MainView::PostConnectionLost(lost_)); });
            loop.exec();
            held = nullptr;
            return platform::ui::IDCANCEL;
        }
        if (box.text == lost_) {
            EXPECT_TRUE(MainView::PostConnectionLost(lost_));
            QCoreApplication::sendPostedEvents();
        }
        return platform::ui::IDOK;
    });
    int aboutResult = -1;
    WithAboutBox([view](QDialog&) { (void)view->ShowMessage(u"held", platform::ui::MB_OK, 0); }, aboutResult);

    EXPECT_EQ(BoxesWith(lost_), 1u);
    EXPECT_TRUE(heldClosedByView);
    EXPECT_EQ(aboutResult, int(QDialog::Rejected));
    ASSERT_TRUE(PumpUntil([&] { return old.isNull() && host_.frame->GetMainView() != nullptr; }));
    MainView* rebuilt = host_.frame->GetMainView();
    EXPECT_EQ(MainView::Current(), rebuilt);
    EXPECT_EQ(ViewsCreated(), 2u);
    // The frame shows its new client through the event loop.
    EXPECT_TRUE(PumpUntil([&] { return rebuilt->isVisible() && rebuilt->Layouts()->isVisible(); }));
    EXPECT_NE(rebuilt->Layouts()->Core().GetWorkingLayout(), nullptr);
    EXPECT_EQ(BoxesWith(lost_), 1u);
}

TEST_F(LostConnectionTest, ADialogNotShownYetKeepsTheViewAndCancelLeavesEverything) {
    MainView* view = StartView();
    ASSERT_NE(view, nullptr);
    Unshown<QDialog> unshown;
    ui_.set_answerer([&](const RecordingUiServices::Box& box) {
        // The unshown dialog ends after the question.
        if (box.text == lost_) QTimer::singleShot(0, [&unshown] { unshown.End(); });
        return platform::ui::IDOK;
    });
    int aboutResult = -1;
    WithAboutBox(
        [&](QDialog&) {
            QTimer::singleShot(0, [this] { EXPECT_TRUE(MainView::PostConnectionLost(lost_)); });
            (void)view->DoModalTracked(unshown);
        },
        aboutResult);
    // The About box, opened before the unshown one, was told to close; the view stays.
    EXPECT_EQ(aboutResult, int(QDialog::Rejected));
    EXPECT_EQ(BoxesWith(lost_), 1u);
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(host_.frame->GetMainView(), view);
    EXPECT_EQ(ViewsCreated(), 1u);

    // The next loss asks again; Cancel keeps the view and closes nothing.
    ui_.set_answerer([](const RecordingUiServices::Box&) { return platform::ui::IDCANCEL; });
    ASSERT_TRUE(MainView::PostConnectionLost(lost_));
    ASSERT_TRUE(PumpUntil([&] { return BoxesWith(lost_) == 2; }));
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(host_.frame->GetMainView(), view);
    EXPECT_EQ(ViewsCreated(), 1u);
    EXPECT_EQ(ui_.close_requests(), 1);
}

TEST_F(LostConnectionTest, ASaveDialogIsCancelledEvenBeforeItIsShown) {
    MainView* view = StartView();
    ASSERT_NE(view, nullptr);
    Unshown<QFileDialog> save;
    save.setAcceptMode(QFileDialog::AcceptSave);
    int saveResult = -1;
    QObject::connect(&save, &QDialog::finished, [&saveResult](int r) { saveResult = r; });
    ui_.set_answerer([&](const RecordingUiServices::Box& box) {
        if (box.text == lost_) QTimer::singleShot(0, [&save] { save.End(); });
        return platform::ui::IDOK;
    });
    int aboutResult = -1;
    WithAboutBox(
        [&](QDialog&) {
            QTimer::singleShot(0, [this] { EXPECT_TRUE(MainView::PostConnectionLost(lost_)); });
            (void)view->DoModalTracked(save);
        },
        aboutResult);
    EXPECT_EQ(saveResult, int(QDialog::Rejected));
    EXPECT_EQ(aboutResult, int(QDialog::Rejected));
    // The save dialog was not shown: the view stays.
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(host_.frame->GetMainView(), view);
}

// Another server's loss arriving while the question is up is not asked then: it goes back to
// its reporter (which reports it again on the server's next failure), and is asked once
// reported again after the first question.
TEST_F(LostConnectionTest, ALossReportedWhileTheQuestionIsUpGoesBackToItsReporter) {
    MainView* view = StartView();
    ASSERT_NE(view, nullptr);
    const std::u16string north = CUI_TextWithInsert(143, u"north");
    const std::u16string south = CUI_TextWithInsert(143, u"south");
    int northDropped = 0, southDropped = 0;
    ui_.set_answerer([&](const RecordingUiServices::Box& box) {
        if (box.text == north) {
            EXPECT_TRUE(MainView::PostConnectionLost(south, [&southDropped] { ++southDropped; }));
            QCoreApplication::sendPostedEvents();
        }
        return platform::ui::IDCANCEL;
    });
    ASSERT_TRUE(MainView::PostConnectionLost(north, [&northDropped] { ++northDropped; }));
    ASSERT_TRUE(PumpUntil([&] { return southDropped == 1; }));
    EXPECT_EQ(BoxesWith(north), 1u);
    EXPECT_EQ(BoxesWith(south), 0u);
    EXPECT_EQ(northDropped, 0);

    ASSERT_TRUE(MainView::PostConnectionLost(south, [&southDropped] { ++southDropped; }));
    ASSERT_TRUE(PumpUntil([&] { return BoxesWith(south) == 1; }));
    EXPECT_EQ(southDropped, 1);
    EXPECT_EQ(host_.frame->GetMainView(), view);
}

// A save dialog on the screen is cancelled like any shown dialog: the view is built again.
TEST_F(LostConnectionTest, AShownSaveDialogIsCancelledAndTheViewIsBuiltAgain) {
    MainView* view = StartView();
    ASSERT_NE(view, nullptr);
    const QPointer<MainView> old(view);
    QFileDialog save;
    save.setOption(QFileDialog::DontUseNativeDialog);
    save.setAcceptMode(QFileDialog::AcceptSave);
    int saveResult = -1;
    QObject::connect(&save, &QDialog::finished, [&saveResult](int r) { saveResult = r; });
    ui_.set_answerer([](const RecordingUiServices::Box&) { return platform::ui::IDOK; });
    int aboutResult = -1;
    WithAboutBox(
        [&](QDialog&) {
            auto* poll = new QTimer();
            poll->setInterval(0);
            QObject::connect(poll, &QTimer::timeout, [this, poll, &save] {
                if (!save.isVisible()) return;
                poll->stop();
                poll->deleteLater();
                EXPECT_TRUE(MainView::PostConnectionLost(lost_));
            });
            poll->start();
            (void)view->DoModalTracked(save);
        },
        aboutResult);
    EXPECT_EQ(BoxesWith(lost_), 1u);
    EXPECT_EQ(saveResult, int(QDialog::Rejected));
    EXPECT_EQ(aboutResult, int(QDialog::Rejected));
    ASSERT_TRUE(PumpUntil([&] { return old.isNull() && host_.frame->GetMainView() != nullptr; }));
    EXPECT_EQ(ViewsCreated(), 2u);
}

// On OK the layout's selection is cleared before the open boxes are closed.
TEST_F(LostConnectionTest, OkClearsTheLayoutSelectionBeforeTheBoxesClose) {
    camsim::CameraServer camera_server(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    MainView* view = StartView();
    ASSERT_NE(view, nullptr);
    Layout* layout = model_testing::AddCameraLayout(camera_server, 320, 240 + kTileCaptionBarSmall);
    ASSERT_TRUE(view->Layouts()->ShowLayoutItem(layout, false));
    ASSERT_EQ(view->Layouts()->Core().Tiles().size(), 1u);
    view->Layouts()->Core().SelectAll();
    ASSERT_EQ(view->Layouts()->Core().Selection().size(), 1u);
    const QPointer<MainView> old(view);
    int selectedWhenClosing = -1;
    ui_.set_closer([&] {
        if (old) selectedWhenClosing = int(old->Layouts()->Core().Selection().size());
        return 0;
    });
    ui_.set_answerer([](const RecordingUiServices::Box&) { return platform::ui::IDOK; });
    ASSERT_TRUE(MainView::PostConnectionLost(lost_));
    ASSERT_TRUE(PumpUntil([&] { return ui_.close_requests() == 1; }));
    EXPECT_EQ(selectedWhenClosing, 0);
    ASSERT_TRUE(PumpUntil([&] { return old.isNull() && host_.frame->GetMainView() != nullptr; }));
}

TEST_F(LostConnectionTest, NothingIsPostedOnceTheProgramCloses) {
    MainView* view = StartView();
    ASSERT_NE(view, nullptr);
    view->SetClosing();
    EXPECT_FALSE(MainView::PostConnectionLost(lost_));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(BoxesWith(lost_), 0u);
}

}  // namespace
