// The main frame offscreen: the title, the elapsed-time clock on a fake clock, the status and
// hold panes, the dialog bar's texts, the toolbar's share of the height, and what the view is
// asked (closing, power events). Listener calls are posts: each check pumps the frame's events.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <thread>
#include <vector>

#include "platform-qt/testing/event_pump.h"
#include "tools/motionsetup/qt/ms_about_dialog.h"
#include "tools/motionsetup/qt/ms_frame_texts.h"
#include "tools/motionsetup/qt/ms_main_frame.h"

using namespace std::chrono_literals;
using platform::qt::pump_events_until;

namespace {

// Gives fixed sizes, so the expected window and label values can be worked out by hand. A test
// switches video and can_close between steps and reads the power events back in the order they
// came.
struct FakeView final : CMotionSetupViewCtrl {
    bool GetDisplaySize(MS_Size* size) const override {
        *size = {640, 480};
        return true;
    }
    bool IsVideoMode() const override { return video; }
    MS_Size GetSheetSize() const override { return {400, 300}; }
    MS_Size GetMinWindowSize() const override { return {700, 560}; }
    bool CanClose() override { return can_close; }
    void OnPowerEvent(uint32_t event) override { power.push_back(event); }
    bool video = false;
    bool can_close = true;
    std::vector<uint32_t> power;
};

class MainFrameTest : public ::testing::Test {
  protected:
    // Returns as soon as the condition holds; the 20 seconds are spent only by a failing test.
    bool Until(const std::function<bool()>& done) { return pump_events_until(done, 20s); }
    QString Text(QLabel* label) { return label->text(); }

    // Clock and host are declared before the frame because it keeps a reference to the one and a
    // pointer to the other: they must be built before it and outlive it.
    platform::clock::FakeClock clock_;
    std::u16string host_ = u"127.0.0.3";
    CMainFrame frame_{clock_, &host_};
};

}  // namespace

TEST_F(MainFrameTest, TitleNamesTheCameraWhileConnected) {
    frame_.SetTitle(true);
    ASSERT_TRUE(Until([&] { return frame_.windowTitle() == "Motion Detection Setting Tool - 127.0.0.3"; }));
    frame_.SetTitle(false);
    ASSERT_TRUE(
        Until([&] { return frame_.windowTitle() == "Motion Detection Setting Tool - [Unconnected]"; }));
    // Without a camera the connected title cannot be had.
    CMainFrame unconnected(clock_, nullptr);
    unconnected.SetTitle(true);
    // No change of title is awaited here, so the events are pumped for a moment and the title is
    // checked afterwards.
    platform::qt::pump_events(20);
    EXPECT_EQ(unconnected.windowTitle(), "Motion Detection Setting Tool - [Unconnected]");
    EXPECT_FALSE(frame_.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(MainFrameTest, ClockCountsFromItsStartOnTheInjectedClockAndStopsAtZero) {
    frame_.SetElapsedTimeClock(kMsClockStart);
    ASSERT_TRUE(Until([&] { return frame_.ClockRunning(); }));
    EXPECT_EQ(Text(frame_.ClockPane()), "Elapsed Time 00:00:00");
    // 3723 seconds are 3600 + 120 + 3, shown as 01:02:03. Moving the fake clock fires no timer, so
    // the tick is called by hand.
    clock_.advance(3723s);
    frame_.OnTimer(CMainFrame::kClockTimer);
    EXPECT_EQ(Text(frame_.ClockPane()), "Elapsed Time 01:02:03");
    // The pane is as wide as its text.
    EXPECT_GE(frame_.ClockPane()->width(),
              frame_.ClockPane()->fontMetrics().horizontalAdvance("Elapsed Time 01:02:03"));
    // The time is measured from the start and cut to whole seconds, not counted in ticks: 3723.999
    // seconds still show 03, and the next millisecond makes 04 although two ticks have come since.
    clock_.advance(999ms);
    frame_.OnTimer(CMainFrame::kClockTimer);
    EXPECT_EQ(Text(frame_.ClockPane()), "Elapsed Time 01:02:03");
    clock_.advance(1ms);
    frame_.OnTimer(CMainFrame::kClockTimer);
    EXPECT_EQ(Text(frame_.ClockPane()), "Elapsed Time 01:02:04");

    frame_.SetElapsedTimeClock(kMsClockStop);
    ASSERT_TRUE(Until([&] { return !frame_.ClockRunning(); }));
    EXPECT_EQ(Text(frame_.ClockPane()), "Elapsed Time 00:00:00");
    // A tick that arrives after the stop must not bring the old count back.
    clock_.advance(5s);
    frame_.OnTimer(CMainFrame::kClockTimer);
    EXPECT_EQ(Text(frame_.ClockPane()), "Elapsed Time 00:00:00");
}

TEST_F(MainFrameTest, StatusTextsLastFiveSecondsUntilReplacedOrRemovedByTheirOwnId) {
    QLabel* pane = frame_.MessagePane();
    // An empty message pane holds one space, not an empty string, so every check for "no message"
    // compares with that.
    EXPECT_EQ(Text(pane), " ");
    frame_.ShowStatusText(61205, kMsStatusTemporary);
    ASSERT_TRUE(Until([&] { return Text(pane) == "Motion detection settings have been loaded."; }));
    frame_.OnTimer(CMainFrame::kMessageTimer);  // the five seconds are over
    EXPECT_EQ(Text(pane), " ");

    frame_.ShowStatusText(61207, kMsStatusKept);
    // Another text's removal leaves it; its own removal takes it.
    frame_.ShowStatusText(61205, kMsStatusRemove);
    // The refused removal changes nothing that could be waited for. Posts are handled in order, so
    // once the hold pane appears, the kept text and the removal have been handled too.
    frame_.SetHoldState(kMsHoldControlling);  // a later post: the two before are handled
    // The frame is never shown in this test, so isVisible() would stay false; isVisibleTo asks
    // whether the pane would show along with its frame.
    ASSERT_TRUE(Until([&] { return frame_.HoldPane()->isVisibleTo(&frame_); }));
    EXPECT_EQ(Text(pane), "Motion detection settings have been saved to the camera.");
    frame_.ShowStatusText(61207, kMsStatusRemove);
    frame_.SetHoldState(0);
    ASSERT_TRUE(Until([&] { return !frame_.HoldPane()->isVisibleTo(&frame_); }));
    EXPECT_EQ(Text(pane), " ");

    // Any thread may set the pane's text; it is shown in order on the window's thread.
    const std::u16string text = u"<b>camera 1</b>";
    // The join ends the calling thread first, yet the label changes only when the wait below pumps
    // this thread's events.
    std::thread([&] { frame_.SetStatusPaneText(&text); }).join();
    ASSERT_TRUE(Until([&] { return Text(pane) == "<b>camera 1</b>"; }));
    // As plain text the tags appear literally; a label left to detect rich text would show a bold
    // "camera 1" instead.
    EXPECT_EQ(pane->textFormat(), Qt::PlainText);
    std::thread([&] { frame_.SetStatusPaneText(nullptr); }).join();
    ASSERT_TRUE(Until([&] { return Text(pane) == " "; }));
}

// With both flags set, switching wins. Each case has a text different from the one before it, so
// the wait cannot be satisfied by the previous state, and the empty case comes last to prove that
// a pane already shown shrinks to width 0.
TEST_F(MainFrameTest, HoldPaneShowsSwitchingBeforeControllingAndHidesWhenEmpty) {
    struct Case {
        uint32_t flags;
        const char* text;
    };
    for (const Case& c : {Case{kMsHoldSwitching | kMsHoldControlling, "Switching..."},
                          Case{kMsHoldControlling, "Controlling..."}, Case{0, ""}}) {
        frame_.SetHoldState(c.flags);
        ASSERT_TRUE(Until([&] { return Text(frame_.HoldPane()) == c.text; })) << c.flags;
        EXPECT_EQ(frame_.HoldPane()->width() == 0, c.flags == 0) << c.flags;
    }
}

// The rate comes in tenths: 123 reads 12.3, while 1500 would be 150.0 and is held at 99.9. Zero is
// a real rate, but a negative one leaves the value blank, as does a size with a zero side. Hours
// run on past 24 and past two digits.
TEST(MainFrameTexts, FrameRateAndSizesAsTheDialogBarShowsThem) {
    EXPECT_EQ(MS_FrameRateText(123), u"Frame rate : 12.3 fps");
    EXPECT_EQ(MS_FrameRateText(1500), u"Frame rate : 99.9 fps");
    EXPECT_EQ(MS_FrameRateText(0), u"Frame rate : 0.0 fps");
    EXPECT_EQ(MS_FrameRateText(-1), u"Frame rate : ");
    EXPECT_EQ(MS_ReceivingSizeText(false, 640, 480), u"Receiving size : 640x480");
    EXPECT_EQ(MS_ReceivingSizeText(true, 320, 240), u"Recording size : 320x240");
    EXPECT_EQ(MS_ReceivingSizeText(false, 640, 0), u"Receiving size : ");
    EXPECT_EQ(MS_DisplaySizeText(false, 640, 480), u"Display size : ");
    EXPECT_EQ(MS_ElapsedTimeText(100LL * 3600 * 1000), u"Elapsed Time 100:00:00");
}

TEST_F(MainFrameTest, DialogBarFollowsTheViewAndHidingTheToolbarShrinksTheWindow) {
    FakeView view;
    frame_.SetViewCtrl(&view);
    frame_.show();
    frame_.SetFrameRate(123);
    // Set before the size is sent, because the view's video mode decides between "Recording size"
    // and "Receiving size".
    view.video = true;
    frame_.SetReceivingSize(320, 240);
    // Posted last, so the rate and the size sent before it are handled first.
    frame_.FitToView();
    ASSERT_TRUE(Until([&] { return Text(frame_.DialogBarText(1014)) == "Display size : 640x480"; }));
    EXPECT_EQ(Text(frame_.DialogBarText(1013)), "Frame rate : 12.3 fps");
    EXPECT_EQ(Text(frame_.DialogBarText(1015)), "Recording size : 320x240");
    // One pixel more than the 700 the fake view gives as its minimum window width.
    EXPECT_EQ(frame_.width(), 701);

    // Taken while the toolbar is still showing. The frame has to be shown for this test: in a
    // hidden one the toolbar's isVisible() is false from the start and the wait below would end
    // before the post is handled.
    const int with_toolbar = frame_.height();
    const int toolbar = frame_.ToolBar()->sizeHint().height();
    ASSERT_GT(toolbar, 0);
    frame_.ShowToolbar(false);
    ASSERT_TRUE(Until([&] { return !frame_.ToolBar()->isVisible(); }));
    EXPECT_EQ(frame_.height(), with_toolbar - toolbar);
}

TEST_F(MainFrameTest, TheViewDecidesClosingAndHearsPowerEvents) {
    FakeView view;
    frame_.SetViewCtrl(&view);
    frame_.show();
    view.can_close = false;
    // The refusal must leave the window open; the same call closes it further down, once the view
    // agrees.
    frame_.close();
    EXPECT_TRUE(frame_.isVisible());
    platform::qt::PowerEventSource::InjectForTest(platform::qt::PowerEvent::kSuspend);
    platform::qt::PowerEventSource::InjectForTest(platform::qt::PowerEvent::kResumeSuspend);
    // No events are pumped between the injection and this check, so the frame must pass power
    // events on directly and in order. The view gets the plain numbers, 4 for suspend and 7 for
    // resume.
    EXPECT_EQ(view.power, (std::vector<uint32_t>{4, 7}));
    view.can_close = true;
    frame_.close();
    EXPECT_FALSE(frame_.isVisible());
}

TEST_F(MainFrameTest, WithoutSoloTheMenuLosesConnectAndDisconnect) {
    ASSERT_NE(frame_.CommandAction(kMsCmdConnect), nullptr);
    ASSERT_NE(frame_.CommandAction(kMsCmdDisconnect), nullptr);
    frame_.RemoveSoloCommands();
    // A removed command is no longer found by its id, so code that looks one up after
    // RemoveSoloCommands has to expect null.
    EXPECT_EQ(frame_.CommandAction(kMsCmdConnect), nullptr);
    EXPECT_EQ(frame_.CommandAction(kMsCmdDisconnect), nullptr);
    EXPECT_NE(frame_.CommandAction(kMsCmdAbout), nullptr);
}

TEST_F(MainFrameTest, AboutBoxShowsTheToolAndGivesTheFocusBackUnlessTheToolIsEnding) {
    QLineEdit* edit = new QLineEdit(frame_.ViewArea());
    frame_.show();
    // Exit code 0 stands for a tool that goes on running and 255 for one that is ending; only the
    // first gets its focus back.
    for (int exit_code : {0, 255}) {
        edit->setFocus();
        ASSERT_EQ(frame_.focusWidget(), edit);
        frame_.SetAboutHandler([&] { MS_ShowAbout(&frame_, [&] { return exit_code; }); });
        QString caption, name;
        // Must be queued before the trigger, which returns only when the modal box has closed. The
        // box's own event loop runs this, and accept() is what lets the test go on.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            name = box->findChild<QLabel*>("AboutName")->text();
            // Something else takes the focus meanwhile.
            frame_.ViewArea()->setFocusPolicy(Qt::StrongFocus);
            // Moves the focus off the edit while the box is open, so finding it there afterwards
            // proves that it was given back and not merely left alone.
            frame_.ViewArea()->setFocus();
            box->accept();
        });
        frame_.CommandAction(kMsCmdAbout)->trigger();
        EXPECT_EQ(caption, "Version information");
        EXPECT_EQ(name, "Motion Detection Setting Tool");
        EXPECT_EQ(frame_.focusWidget() == edit, exit_code == 0) << exit_code;
    }
}
