// The event search window by its controls, offscreen, over cameras whose event managers talk to a
// scripted access engine: what it opens with, the zones of the chosen location, searches by type
// and state, by text and over a reversed range, the notice when nothing is found, showing and
// hiding, and a row passed on to the camera.
#include "nvr/viewer/events/search/qt/event_search_dlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/events/list/qt/event_list_control.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/model/tests/scripted_event_server.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/tools.h"

namespace {

// Midnight of the day the fixture sets in both date pickers. Event i of the script lies at kDay +
// 10 * i, so expected times can be worked out from the number at the end of an event's text: "back
// door 12" is at kDay + 120.
constexpr int64_t kDay = 1199232000;  // 2008-01-02 00:00:00 UTC

// Keeps the order of the box, so comparing the result with a list checks the order of the items as
// well as their texts.
std::vector<QString> Items(const QComboBox* box) {
    std::vector<QString> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i));
    return out;
}

// Each test gets its own engine, configuration and window. The window runs no timer of its own: a
// search moves on only when a test calls OnTimer(), which keeps the states between the click and
// the result observable.
class EventSearchWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake_.ok());
        auto* storage = new StorageServer(u"storage");
        config_.AddStorageServer(storage);
        auto* server = new CameraServer(u"server", u"127.0.0.1", NVR_CAMSVR_TYPE_KX_R1);
        storage->AddCameraServer(server);
        // Both cameras appear in the camera list, but only Gate is connected below, so the
        // scripted events are found through Gate alone.
        gate_ = new Camera(u"Gate", u"", 1, server);
        yard_ = new Camera(u"Yard", u"", 2, server);
        server->AddCamera(gate_);
        server->AddCamera(yard_);
        // Site is the location with zones, Front holding Gate and Back left empty; Depot has none.
        // Depot is added to the configuration first, and the location list is expected in that
        // same order.
        site_ = new Location(u"Site");
        auto* front = new Zone(u"Front");
        front->Add(gate_->GetPointer());
        site_->AddZone(front);
        site_->AddZone(new Zone(u"Back"));
        config_.AddLocation(new Location(u"Depot"));
        config_.AddLocation(site_);
        ASSERT_TRUE(gate_->GetEventMgr().mem_Connect(vsptest::kCamera, vsptest::kHost, fake_.port_text(),
                                                     vsptest::kUser, vsptest::kPassword));
        // Ten seconds apart: sensors on and off, motion, doors in both cases, a file event.
        const char* codes[] = {"SENS0", "SENS1", "MOTN1", "MOTN0", "FILE0"};
        const char* texts[] = {"Gate sensor", "Gate sensor", "back door", "Door", "file"};
        // The index modulo 5 picks code, text and priority together, so each kind occurs four
        // times. For example i = 13 gives MOTN0, "Door 13", priority 4, at kDay + 130. The number
        // in the text makes every row unique and shows which event it came from.
        for (int i = 0; i < 20; ++i)
            server_.add(kDay + 10 * i, codes[i % 5], 1 + i % 5,
                        std::string(texts[i % 5]) + " " + std::to_string(i));
        dialog_ = std::make_unique<EventSearchDlg>(
            nullptr,
            [this](IoPoint* point, const int64_t* seconds) {
                // A null time is recorded as -1, so a test can tell a call without a time from one
                // with a real event time.
                shown_.push_back({point, seconds ? *seconds : -1});
            },
            &config_);
        // Must come before any search: with a timer running, a search could end between the click
        // and the checks in Search().
        dialog_->SetOwnTimer(false);
        dialog_->SetNoEventsNotice([this] { ++notices_; });
        // The default range is one hour from midnight. The last event is 190 seconds in, so the
        // whole script falls inside it until a test narrows the times.
        dialog_->FromDate()->setDate(QDate(2008, 1, 2));
        dialog_->ToDate()->setDate(QDate(2008, 1, 2));
        dialog_->FromTime()->setTime(QTime(0, 0, 0));
        dialog_->ToTime()->setTime(QTime(1, 0, 0));
    }
    void TearDown() override {
        // The window goes first, while the camera's event manager is still connected and the
        // configuration it was given still exists.
        dialog_.reset();
        gate_->GetEventMgr().mem_Disconnect();
    }

    // Clicks Search and ticks until the criteria are enabled again; the rows' texts.
    std::vector<QString> Search() {
        // The click only starts the search. The criteria must be locked and Stop enabled straight
        // away, before the first tick.
        QTest::mouseClick(dialog_->SearchButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog_->SearchButton()->isEnabled());
        EXPECT_TRUE(dialog_->StopButton()->isEnabled());
        EXPECT_FALSE(dialog_->TypeList()->isEnabled());
        // The deadline keeps a search that never ends from hanging the test; the loop then falls
        // through and the expectation after it reports the failure. The yield gives other threads
        // a chance to run between ticks.
        for (const auto until = std::chrono::steady_clock::now() + platform::testing::kArrives;
             !dialog_->SearchButton()->isEnabled() && std::chrono::steady_clock::now() < until;) {
            dialog_->OnTimer();
            std::this_thread::yield();
        }
        EXPECT_TRUE(dialog_->SearchButton()->isEnabled());
        EXPECT_FALSE(dialog_->StopButton()->isEnabled());
        std::vector<QString> rows;
        EventListModel& list = dialog_->List()->Model();
        // Column 2 holds the event's text. Rows are read in the order the list shows them, newest
        // first.
        for (int32_t r = 0; r < list.RowCount(); ++r)
            rows.push_back(QString::fromStdU16String(list.RowText(r, 2)));
        return rows;
    }
    // Returns void because ASSERT_GE needs it. A missing text ends only this helper, not the
    // calling test, and leaves the box as it was. Setting the index also triggers the window's
    // reaction, such as refilling the zones when the location changes.
    static void Choose(QComboBox* box, const QString& text) {
        const int at = box->findText(text);
        ASSERT_GE(at, 0) << text.toStdString();
        box->setCurrentIndex(at);
    }

    // Declared first so that the zone is in force before the other members are built and is
    // restored after they are gone. The pickers work in local time: 00:01:00 equals kDay + 60 only
    // in UTC.
    platform::testing::ScopedTimeZone utc_{"UTC"};
    vsptest::FakeAccessEngine fake_;
    vsptest::EventServer server_{fake_};
    ConfigSystem config_;
    Camera *gate_ = nullptr, *yard_ = nullptr;
    Location* site_ = nullptr;
    std::unique_ptr<EventSearchDlg> dialog_;
    // One entry per call of the window's show callback, in call order: the point and the time in
    // seconds.
    std::vector<std::pair<IoPoint*, int64_t>> shown_;
    int notices_ = 0;
};

TEST_F(EventSearchWindow, OpensWithItsListsAndRanges) {
    EventSearchDlg& d = *dialog_;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Event Search"));
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.IsShown());
    struct Case {
        QComboBox* box;
        std::vector<QString> items;
        std::vector<int> data;  // empty: pointers
    };
    // The item data matters as well as the text, since it does not follow the row: the types jump
    // from 6 to 10 and from 12 to 14, and Off is 0 in the third row. As 0 is a real state, the
    // "All" entries use -1.
    const Case cases[] = {
        {d.PriorityList(),
         {"All Priorities", "1. Highest", "2. High", "3. Medium", "4. Low", "5. Lowest"},
         {-1, 1, 2, 3, 4, 5}},
        {d.TypeList(),
         {"All Events", "Sensor", "Motion", "Remote trigger", "Recording", "Low disk warning",
          "Low disk deletion", "Disk space rec. stopped", "Camera Server connection error",
          "Change recording frame rate"},
         {-1, 3, 4, 5, 6, 10, 11, 12, 14, 15}},
        {d.StateList(), {"All States", "On", "Off"}, {-1, 1, 0}},
        {d.LocationList(), {"All Locations", "Depot", "Site"}, {}},
        {d.ZoneList(), {"All Zones"}, {}},
        {d.CameraList(), {"All Cameras", "Gate", "Yard"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.front().toStdString());
        EXPECT_EQ(Items(c.box), c.items);
        EXPECT_EQ(c.box->currentIndex(), 0);
        // An empty data list skips this loop, so for locations, zones and cameras only the texts
        // are compared.
        for (size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(c.box->itemData(int(i)).toInt(), c.data[i]) << i;
    }
    EXPECT_FALSE(d.StopButton()->isEnabled());
    EXPECT_FALSE(d.ViewButton()->isEnabled());
    EXPECT_EQ(d.Description()->maxLength(), 40);
    for (QDateEdit* date : {d.FromDate(), d.ToDate()}) {
        EXPECT_EQ(date->minimumDate(), QDate(2000, 1, 1));
        EXPECT_EQ(date->maximumDate(), QDate(2037, 12, 31));
    }
    for (QTimeEdit* time : {d.FromTime(), d.ToTime()})
        EXPECT_EQ(time->displayFormat(), QStringLiteral("HH:mm:ss"));

    // Shown, the results' list shows every column whole (the date and time among them).
    d.Show(true);
    // Column positions and the viewport width are compared after Show(true), once the window has
    // been laid out. The right edge of the last column must not pass the viewport, or the list
    // would need sideways scrolling.
    QTableView* view = d.List()->View();
    const int last = view->model()->columnCount() - 1;
    EXPECT_LE(view->columnViewportPosition(last) + view->columnWidth(last), view->viewport()->width());
    d.Show(false);

    // A location brings its zones; "All Locations" none.
    Choose(d.LocationList(), "Site");
    EXPECT_EQ(Items(d.ZoneList()), (std::vector<QString>{"All Zones", "Front", "Back"}));
    EXPECT_EQ(d.ZoneList()->currentIndex(), 0);
    // Going back must also remove the zones of the earlier choice, not just leave the box at its
    // first entry.
    Choose(d.LocationList(), "All Locations");
    EXPECT_EQ(Items(d.ZoneList()), (std::vector<QString>{"All Zones"}));
}

// The drop-downs' texts are the program's strings by their ids; the cameras are named by the
// host (the main view names them in the operator's language).
TEST_F(EventSearchWindow, ListTextsComeFromTheStringTableAndTheHost) {
    // Turns each string id into "#" and its digits, so a list's text reveals which id was asked
    // for: id 454 becomes "#454". The digits are ASCII, so widening them one by one to char16_t is
    // enough.
    class TableHost : public EventListHost {
      public:
        std::u16string LoadString(uint32_t id) override {
            const std::string digits = std::to_string(id);
            return u"#" + std::u16string(digits.begin(), digits.end());
        }
        std::u16string CameraDisplayName(const IoPoint& point) override { return u"cam " + point.GetName(); }
    };
    // Declared before the window, which is given its address, so it is destroyed after it.
    TableHost host;
    EventSearchDlg d(
        nullptr, [](IoPoint*, const int64_t*) {}, &config_, &host);
    d.SetOwnTimer(false);
    struct Case {
        QComboBox* box;
        std::vector<QString> items;
    };
    // Only the fixed entries and the cameras pass through the host. Location and zone names come
    // straight from the configuration and stay as they are. The ids have gaps, such as 710 to 713,
    // so they cannot be derived from the row.
    const Case cases[] = {
        {d.PriorityList(), {"#454", "#455", "#456", "#457", "#458", "#459"}},
        {d.TypeList(), {"#706", "#707", "#708", "#709", "#710", "#713", "#714", "#715", "#717", "#721"}},
        {d.StateList(), {"#718", "#719", "#720"}},
        {d.LocationList(), {"#460", "Depot", "Site"}},
        {d.ZoneList(), {"#461"}},
        {d.CameraList(), {"#497", "cam Gate", "cam Yard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.front().toStdString());
        EXPECT_EQ(Items(c.box), c.items);
    }
    Choose(d.LocationList(), "Site");
    EXPECT_EQ(Items(d.ZoneList()), (std::vector<QString>{"#461", "Front", "Back"}));
}

// '+' and '-' never reach the date and time pickers. A date whose sections are separated by
// '-' moves to its next section on a typed '-', as a picker outside the window shows.
TEST_F(EventSearchWindow, PlusAndMinusNeverReachTheDateAndTimePickers) {
    // Proves that the key has a visible effect on an ordinary picker. Without this, the checks
    // below could pass merely because '-' does nothing with such a format.
    QDateEdit outside(QDate(2008, 1, 2));
    outside.setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    outside.setCurrentSection(QDateTimeEdit::YearSection);
    QTest::keyClick(&outside, Qt::Key_Minus);
    ASSERT_EQ(outside.currentSection(), QDateTimeEdit::MonthSection);

    // The element type is spelled out because date and time edits are different pointer types,
    // from which no common list type can be deduced.
    for (QDateTimeEdit* picker : std::initializer_list<QDateTimeEdit*>{
             dialog_->FromDate(), dialog_->ToDate(), dialog_->FromTime(), dialog_->ToTime()}) {
        SCOPED_TRACE(picker->objectName().toStdString());
        const bool date = qobject_cast<QDateEdit*>(picker) != nullptr;
        // The '-' separator and the first section are what make a leaked '-' visible: it would
        // move on to the month or the minute.
        picker->setDisplayFormat(date ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("HH-mm-ss"));
        picker->setCurrentSection(date ? QDateTimeEdit::YearSection : QDateTimeEdit::HourSection);
        const QDateTime before = picker->dateTime();
        QTest::keyClick(picker, Qt::Key_Minus);
        QTest::keyClick(picker, Qt::Key_Plus);
        EXPECT_EQ(picker->currentSection(), date ? QDateTimeEdit::YearSection : QDateTimeEdit::HourSection);
        EXPECT_EQ(picker->dateTime(), before);
        // Other keys still reach it.
        QTest::keyClick(picker, Qt::Key_Up);
        EXPECT_NE(picker->dateTime(), before);
    }
}

TEST_F(EventSearchWindow, SearchesByTheCriteriaChosen) {
    struct Case {
        const char* what;
        const char* type;
        const char* state;
        const char* priority;
        const char* text;
        std::vector<QString> rows;  // newest first
    };
    // The state is the last digit of the code: "Off" with "Sensor" leaves SENS0, events 0, 5, 10
    // and 15. Priority is 1 + i % 5, so "4. Low" leaves i % 5 == 3, the "Door" events.
    const Case cases[] = {
        {"sensor off",
         "Sensor",
         "Off",
         "All Priorities",
         "",
         {"Gate sensor 15", "Gate sensor 10", "Gate sensor 5", "Gate sensor 0"}},
        {"\"door\" is not \"Door\"",
         "All Events",
         "All States",
         "All Priorities",
         "door",
         {"back door 17", "back door 12", "back door 7", "back door 2"}},
        {"priority 4", "All Events", "All States", "4. Low", "", {"Door 18", "Door 13", "Door 8", "Door 3"}},
        {"nothing of the kind", "Recording", "All States", "All Priorities", "", {}},
    };
    // Every case sets all four criteria, since the window is shared and would otherwise keep those
    // of the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Choose(dialog_->TypeList(), c.type);
        Choose(dialog_->StateList(), c.state);
        Choose(dialog_->PriorityList(), c.priority);
        dialog_->Description()->setText(QString::fromLatin1(c.text));
        // Compared as a difference because the count runs on through the cases: only a search
        // without rows may add one, and exactly one.
        const int before = notices_;
        EXPECT_EQ(Search(), c.rows);
        EXPECT_EQ(notices_, before + (c.rows.empty() ? 1 : 0));
    }
    // No file event in any search; one request for the range, the rest known.
    EXPECT_EQ(server_.recorded_requests().size(), 1u);
}

// The start is included and the end is not: event 6 at kDay + 60 is listed, while event 15 at
// exactly kDay + 150 is missing. Events 9 and 14 are file events and are left out too.
TEST_F(EventSearchWindow, AReversedRangeIsSearchedTheRightWayRound) {
    dialog_->FromTime()->setTime(QTime(0, 2, 30));
    dialog_->ToTime()->setTime(QTime(0, 1, 0));
    Choose(dialog_->CameraList(), "Gate");
    const std::vector<QString> rows = Search();
    EXPECT_EQ(dialog_->SearchedFrom(), kDay + 60);
    EXPECT_EQ(dialog_->SearchedTo(), kDay + 150);
    EXPECT_EQ(rows, (std::vector<QString>{"Door 13", "back door 12", "Gate sensor 11", "Gate sensor 10",
                                          "Door 8", "back door 7", "Gate sensor 6"}));
    // The pickers keep what the operator set.
    EXPECT_EQ(dialog_->FromTime()->time(), QTime(0, 2, 30));
}

TEST_F(EventSearchWindow, ASelectedRowIsShownInItsCamera) {
    Choose(dialog_->TypeList(), "Motion");
    Choose(dialog_->StateList(), "On");
    ASSERT_EQ(Search().size(), 4u);
    // Having rows is not enough to enable View; one must be selected.
    EXPECT_FALSE(dialog_->ViewButton()->isEnabled());
    QTableView* view = dialog_->List()->View();
    // The rows are motion-on events 17, 12, 7 and 2, so row 1 is event 12 and the callback must
    // receive kDay + 120.
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(dialog_->ViewButton()->isEnabled());
    QTest::mouseClick(dialog_->ViewButton(), Qt::LeftButton);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].first, gate_);
    EXPECT_EQ(shown_[0].second, kDay + 120);
}

TEST_F(EventSearchWindow, ShownAndHiddenByItsOwnerAndCancel) {
    dialog_->Show(true);
    EXPECT_TRUE(dialog_->IsShown());
    EXPECT_TRUE(dialog_->isVisible());
    // Cancel while a search waits for its answer: stopped, hidden.
    server_.hold(true);
    QTest::mouseClick(dialog_->SearchButton(), Qt::LeftButton);
    // Waits until the request has reached the engine, so that Cancel meets a search truly under
    // way and not one still about to ask.
    ASSERT_TRUE(fake_.wait_count("event", 1));
    QTest::mouseClick(dialog_->CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog_->IsShown());
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->StopButton()->isEnabled());
    // The stopped search's end still comes: the next tick gives the criteria back, with the notice.
    dialog_->OnTimer();
    EXPECT_TRUE(dialog_->SearchButton()->isEnabled());
    EXPECT_EQ(notices_, 1);
    // The held answer is released only after the checks, so the end seen above came from
    // cancelling and not from the server.
    ASSERT_TRUE(server_.answer_held());
}

}  // namespace
