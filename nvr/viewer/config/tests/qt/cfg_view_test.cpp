// The configuration view offscreen on an application object: the pages each user's rights give
// in tab order, its picture (the top lines, the band, the sheet, the coloured tabs), the error
// box's once-only rule, the pump of its own messages, a save held by a scripted engine given
// up at its bound on a fake clock, Cancel in a page's save question, and replies still queued
// for a page when the view goes.
#include "nvr/viewer/config/view/qt/cfg_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "nvr/viewer/config/controls/qt/en_tab_ctrl.h"
#include "nvr/viewer/config/settings/qt/admin_settings_page.h"
#include "nvr/viewer/config/settings/qt/general_settings_page.h"
#include "nvr/viewer/config/tests/qt/config_app_fixture.h"
#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/admin_reply_post.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/testing/pixels.h"

namespace {

using namespace std::chrono_literals;
using platform::qt::Rgb;
using platform::ui::RecordingUiServices;

// A page whose save is one "RE_Set.fcgi" request to the master: the view's wait reset first;
// the reply, handled, noted to the view and the save ended with 3330.
class SavingPage final : public CFG_ConfigPage {
  public:
    static constexpr uint32_t kSaveReply = 1799;
    SavingPage() : CFG_ConfigPage(0, 0) {}
    ~SavingPage() override { Admin_Mgr::am_GetInstance()->am_ReleaseAll(); }
    void StartSave(StorageServer& server) {
        g_pCFGView->ResetWaitEvent();
        Admin_Connect* connection = Admin_Mgr::am_GetInstance()->am_GetConnection(&server);
        NvrDocument* doc = nvrxml_alloc_document();
        doc->type = NVR_DOC_CAMSVR;
        request_ = std::make_unique<Admin_Request>("RE_Set.fcgi", "edit", connection, doc);
        request_->SetCallback(&Done, platform::qt::window_handle(this), nullptr);
        ASSERT_TRUE(connection->ac_Queue(request_.get()));
    }
    std::atomic<int> replies{0};

  protected:
    void customEvent(QEvent* event) override {
        platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
        if (posted == nullptr || posted->message().message != kSaveReply) return;
        ++replies;
        if (g_pCFGView) {
            g_pCFGView->NoteSaveReply();
            (void)platform::qt::post_message(g_pCFGView->Handle(), CFGM_CLOSEWAIT, 0, 0);
        }
    }

  private:
    static int Done(Admin_Connect* owner, void* page, void*, int32_t kind, int32_t value, NvrDocument* doc) {
        return CFG_PostAdminReply(static_cast<platform::ui::WindowHandle>(page), kSaveReply, owner, nullptr,
                                  kind, value, doc);
    }
    std::unique_ptr<Admin_Request> request_;
};

class CFGViewTest : public cfg_testing::ConfigAppFixture {
  protected:
    std::vector<std::string> TabTexts() const {
        std::vector<std::string> texts;
        QTabWidget* tabs = view_->Sheet()->Tabs();
        for (int i = 0; i < tabs->count(); ++i) texts.push_back(tabs->tabText(i).toStdString());
        return texts;
    }
    size_t BoxesWith(const std::u16string& text) const {
        size_t n = 0;
        for (const RecordingUiServices::Box& box : ui_.boxes()) n += box.text == text ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST_F(CFGViewTest, EachUsersRightsGiveHisPagesInTabOrder) {
    using Texts = std::vector<std::string>;
    StartOffline();
    MakeView();
    EXPECT_EQ(TabTexts(), (Texts{"Camera Summary", "Viewer Settings"}))
        << "no administrator without a server";
    EXPECT_EQ(view_->AdminPage(), nullptr);
    view_.reset();
    app_.reset();

    cfg_testing::ScriptedEngine engine;
    StartConnected(false, u"127.0.0.1", engine.port());
    MakeView();
    EXPECT_EQ(TabTexts(), (Texts{"Viewer Settings"}));
    EXPECT_EQ(view_->SummaryPage(), nullptr);
    Admin_Mgr::PageRegistration registered;
    EXPECT_TRUE(Admin_Mgr::am_GetInstance()->am_GetPageRegistration(0, registered)) << "the shown page asks";
    view_.reset();
    EXPECT_FALSE(Admin_Mgr::am_GetInstance()->am_GetPageRegistration(0, registered))
        << "nothing asks any more";
    app_.reset();

    StartConnected(true, u"127.0.0.1", engine.port());
    MakeView();
    EXPECT_EQ(TabTexts(),
              (Texts{"Camera Summary", "Recording Schedules", "Viewer Settings (Admin)", "Viewer Settings"}));
    EXPECT_EQ(view_->Sheet()->GetActiveIndex(), 0);
    EXPECT_EQ(g_pCFGView, view_.get());
    view_.reset();
    EXPECT_EQ(g_pCFGView, nullptr);
}

TEST_F(CFGViewTest, ThePictureHasItsTopLinesBandSheetAndColouredTabs) {
    StartOffline();
    CFGView& view = MakeView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage picture = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int w = picture.width(), h = picture.height();
    const Rgb lines[] = {{34, 34, 34}, {46, 46, 46}, {62, 62, 62}, {74, 74, 74}, {83, 83, 83}};
    for (int y = 0; y < 5; ++y) EXPECT_EQ(platform::qt::At(picture, w / 2, y), lines[y]) << "line " << y;
    // The band right of the title, and the sheet's ground below its pages.
    EXPECT_EQ(platform::qt::At(picture, w - 8, 12), (Rgb{90, 90, 90}));
    EXPECT_EQ(platform::qt::At(picture, w / 2, h - 3), (Rgb{90, 90, 90}));
    // The title in its colour somewhere in the band (not a glyph's shape).
    EXPECT_GT(platform::qt::CountColour(picture, QRect(16, 5, 300, 19), QColor(205, 205, 205)), 0);

    CEnTabCtrl* strip = view.Sheet()->TabStrip();
    ASSERT_EQ(strip->count(), 2);
    const auto at = [&](QPoint in_strip) {
        const QPoint p = strip->mapTo(&view, in_strip);
        return platform::qt::At(picture, p.x(), p.y());
    };
    EXPECT_EQ(at(strip->ItemRect(0).topLeft() + QPoint(2, 1)), (Rgb{135, 135, 135})) << "selected";
    EXPECT_EQ(at(strip->ItemRect(1).topLeft() + QPoint(2, 1)), (Rgb{81, 81, 81})) << "unselected";
    // Right of the tabs: the sheet's ground.
    EXPECT_EQ(at(QPoint(strip->ItemRect(1).right() + 20, 1)), (Rgb{90, 90, 90}));
    // The page: RGB(135,135,135).
    QWidget* page = view.Sheet()->GetActivePage();
    const QPoint inside = page->mapTo(&view, QPoint(page->width() - 5, page->height() / 3));
    EXPECT_EQ(platform::qt::At(picture, inside.x(), inside.y()), (Rgb{135, 135, 135}));
}

TEST_F(CFGViewTest, AnErrorShownOnceStaysQuietUntilReArmedAndNeverTwoBoxesAtATime) {
    StartOffline();
    CFGView& view = MakeView();
    const std::u16string responding = u"The storage server is not responding.";
    const std::u16string denied = u"Access to the storage server is denied.";
    const auto post = [&](uint32_t message, uintptr_t id, uintptr_t once) {
        ASSERT_TRUE(platform::qt::post_message(view.Handle(), message, id, once));
        QCoreApplication::sendPostedEvents(&view, platform::qt::PostedMessageEvent::kind());
    };
    post(CFGM_SHOWERROR, 469, 1);
    post(CFGM_SHOWERROR, 468, 1);
    EXPECT_EQ(ui_.box_texts(), (std::vector<std::u16string>{responding}));
    EXPECT_EQ(ui_.boxes()[0].style, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    post(CFGM_SHOWERROR, 0, 1);  // re-armed, nothing shown
    post(CFGM_CLOSEWAIT, 468, 1);
    EXPECT_EQ(ui_.box_texts(), (std::vector<std::u16string>{responding, denied}));

    // A message arriving while a box is up shows nothing.
    post(CFGM_SHOWERROR, 0, 0);
    ui_.set_answerer([&](const RecordingUiServices::Box&) {
        post(CFGM_SHOWERROR, 469, 0);
        return platform::ui::IDOK;
    });
    post(CFGM_SHOWERROR, 468, 0);
    EXPECT_EQ(BoxesWith(denied), 2u);
    EXPECT_EQ(BoxesWith(responding), 1u);
}

// The pump returns at once with nothing outstanding; with a save outstanding it delivers the
// view's messages alone until 3330: what was posted to another object meanwhile arrives after.
TEST_F(CFGViewTest, TheWaitDeliversTheViewsMessagesAloneUntilTheSaveEnds) {
    StartOffline();
    CFGView& view = MakeView();
    EXPECT_TRUE(view.WaitWithMessagePump());

    platform::qt::MessageReceiver other;
    std::vector<std::string> seen;
    other.on(5000, [&](platform::thread::Message&) {
        seen.push_back(view.IsSaveOutstanding() ? "other while waiting" : "other after the wait");
    });
    view.ResetWaitEvent();
    EXPECT_TRUE(view.IsBusy());
    const platform::ui::WindowHandle to_view = view.Handle(), to_other = other.handle();
    std::thread worker([&] {
        (void)platform::qt::post_message(to_other, 5000, 0, 0);
        (void)platform::qt::post_message(to_view, CFGM_CLOSEWAIT, 0, 0);
    });
    EXPECT_TRUE(view.WaitWithMessagePump());
    worker.join();
    EXPECT_FALSE(view.IsSaveOutstanding());
    EXPECT_FALSE(view.IsBusy());
    EXPECT_TRUE(seen.empty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"other after the wait"}));
    EXPECT_TRUE(ui_.boxes().empty());
}

// A save the engine never answers: the wait box stays until no reply of the save was handled
// for the client's connect and receive time-outs plus 30 s, counted again from a reply handled;
// then the save fails with 469. The pump's wait ends the same way.
TEST_F(CFGViewTest, ASaveHeldByTheEngineEndsAtTheBoundWith469) {
    cfg_testing::ScriptedEngine engine;
    ASSERT_TRUE(engine.port() != 0);
    StartConnected(false, u"127.0.0.1", engine.port());
    platform::clock::FakeClock& clock = fake_clock_;
    CFGView& view = MakeView(clock);
    const std::chrono::milliseconds bound = CFG_SaveWaitBound(Admin_Mgr::am_GetInstance()->am_GetOptions());
    ASSERT_EQ(bound, 120s);
    StorageServer master(u"Depot");
    master.SetHost(u"127.0.0.1");
    master.SetPort(ToU16(std::to_string(engine.port())));
    const std::u16string responding = u"The storage server is not responding.";

    SavingPage page;
    const platform::clock::MonoTime started = clock.monotonic_now();
    int step = 0;
    bool up_before_the_bound = false, up_after_a_reply = false;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        // Each move of the clock is looked at (the view's check delivered) before the next step.
        const auto move = [&](std::chrono::milliseconds d) {
            clock.advance(d);
            QCoreApplication::sendPostedEvents();
        };
        switch (step++) {
            case 0:
                ASSERT_TRUE(engine.WaitForSaves(1));
                move(bound - 1ms);
                up_before_the_bound = view.IsSaveOutstanding();
                view.NoteSaveReply();  // as a page handling a reply of the save
                move(1ms);
                up_after_a_reply = view.IsSaveOutstanding();
                move(bound - 1ms);
                break;
            default:
                steps.stop();
                break;
        }
    });
    page.StartSave(master);
    steps.start(10);
    EXPECT_FALSE(view.ShowWaitDialog());
    steps.stop();
    EXPECT_TRUE(up_before_the_bound);
    EXPECT_TRUE(up_after_a_reply) << "a reply handled starts the bound again";
    EXPECT_EQ(clock.monotonic_now() - started, 2 * bound - 1ms);
    EXPECT_FALSE(view.IsSaveOutstanding());
    EXPECT_EQ(BoxesWith(responding), 1u);
    // The late reply ends nothing more.
    engine.Release();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return page.replies.load() == 1; }, 60s));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(BoxesWith(responding), 1u);

    // The pump's wait: the clock moved on another thread.
    SavingPage second;
    second.StartSave(master);
    std::thread mover([&] {
        (void)engine.WaitForSaves(2);
        clock.advance(bound);
    });
    EXPECT_FALSE(view.WaitWithMessagePump());
    mover.join();
    EXPECT_EQ(BoxesWith(responding), 2u);
    EXPECT_FALSE(view.IsSaveOutstanding());
}

// Leaving a page with changes: Cancel stays (the page keeps them), No discards, Yes saves.
TEST_F(CFGViewTest, CancelInThePagesQuestionStaysNoDiscardsYesSaves) {
    StartOffline();
    CFGView& view = MakeView();
    CCFG_PS_GeneralSettingsPage* page = view.GeneralPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(view.Sheet()->SetActivePage(page));
    auto* captions = page->findChild<QCheckBox*>("1433");
    ASSERT_NE(captions, nullptr);
    QTest::mouseClick(captions, Qt::LeftButton, {}, QPoint(6, captions->height() / 2));
    ASSERT_TRUE(page->HasChanges());
    const std::u16string question = u"Do you want to save your Viewer Settings changes?";

    ui_.answer_next(platform::ui::IDCANCEL);
    EXPECT_EQ(view.ApplyActivePage(), 0);
    EXPECT_EQ(view.Sheet()->GetActivePage(), page);
    EXPECT_TRUE(page->HasChanges());
    EXPECT_TRUE(captions->isChecked());
    // Moving to the other tab asks too; Cancel keeps the page.
    ui_.answer_next(platform::ui::IDCANCEL);
    view.Sheet()->Tabs()->setCurrentIndex(0);
    EXPECT_EQ(view.Sheet()->GetActivePage(), page);

    ui_.answer_next(platform::ui::IDNO);
    EXPECT_EQ(view.ApplyActivePage(), 1);
    EXPECT_FALSE(page->HasChanges());
    EXPECT_FALSE(captions->isChecked());
    EXPECT_EQ(app_->Settings().LargeVideoCaptions.load(), 0);

    QTest::mouseClick(captions, Qt::LeftButton, {}, QPoint(6, captions->height() / 2));
    ui_.answer_next(platform::ui::IDYES);
    EXPECT_EQ(view.ApplyActivePage(), 1);
    EXPECT_FALSE(page->HasChanges());
    EXPECT_EQ(app_->Settings().LargeVideoCaptions.load(), 1);
    EXPECT_EQ(IniValue("Viewing Screen", "LargeVideoCaptions"), "1");
    EXPECT_EQ(BoxesWith(question), 4u);
    // Without changes nothing is asked.
    EXPECT_EQ(view.ApplyActivePage(), 1);
    EXPECT_EQ(BoxesWith(question), 4u);
}

// Replies still queued for a page when the view goes are freed with their messages: each record
// gives its server record back (the sanitizer sees every one freed).
TEST_F(CFGViewTest, RepliesQueuedWhenTheViewGoesAreFreedUnread) {
    StartOffline();
    CFGView& view = MakeView();
    ASSERT_TRUE(view.Sheet()->SetActivePage(view.GeneralPage()));
    const platform::ui::WindowHandle page = platform::qt::window_handle(view.GeneralPage());
    StorageServer server(u"Depot");
    auto* record = new Admin_ServerRecord(&server);
    for (int i = 0; i < 3; ++i) {
        NvrDocument* doc = nvrxml_alloc_document();
        doc->type = NVR_DOC_GENERAL;
        auto reply = std::make_unique<AdminReplyMessage>(record, nullptr, ADMIN_DONE, 0, doc);
        ASSERT_TRUE(platform::qt::post_message(page, CFGM_SERVERDETAILS, 0, 0,
                                               platform::thread::make_payload(std::move(reply))));
    }
    record->Release();  // the connection's own reference
    view_.reset();
    // Posts to the page that is gone fail and free their records at once.
    auto late = std::make_unique<AdminReplyMessage>(nullptr, nullptr, ADMIN_DONE, 0, nvrxml_alloc_document());
    EXPECT_FALSE(platform::qt::post_message(page, CFGM_SERVERDETAILS, 0, 0,
                                            platform::thread::make_payload(std::move(late))));
    QCoreApplication::sendPostedEvents();
}
