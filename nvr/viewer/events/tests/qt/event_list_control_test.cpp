// The event list's window offscreen on a fake tick: a sensor row of priority 3
// drawn in RGB(255,255,0) on black and bold on the flashing phase only; a
// double-click on the row acknowledges it, a second one activates it.
#include "nvr/viewer/events/list/qt/event_list_control.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QTest>

#include "nvr/viewer/model/iopoints/io_point.h"

namespace {

// Stands in for the real sound output, so an alert raised during a test only raises a count and
// nothing is played.
class TallySound : public AlertSound {
  public:
    void Play() override { ++plays; }
    int plays = 0;
};

// Pixels of exactly `colour` inside `area` of the picture.
int CountColour(const QImage& picture, const QRect& area, QRgb colour) {
    int n = 0;
    // QRect's bottom() and right() are the last pixels inside it, so both loops include them. The
    // mask drops the alpha byte, leaving the comparison to red, green and blue.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((picture.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

// Members are built in the order they are declared. The sound has to stay ahead of the control,
// which gets its address in the constructor and is destroyed before it.
struct ListWindow {
    ListWindow() : control(nullptr, &sound) {
        // With the control's own timer off, the flashing phase changes only when a test calls
        // Tick(), so the expected phase doesn't depend on how long the test takes.
        control.SetOwnTimer(false);
        control.resize(820, 200);
        // Only the third entry is switched on, matching the priority 3 of the events both tests
        // add; the durations are 10 for every priority.
        EventListModel::PrioritySettings notify{0, 0, 1, 0, 0}, seconds{10, 10, 10, 10, 10};
        control.Model().SetNotifyOperator(notify);
        control.Model().SetNotifyDurations(seconds);
        control.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&control));
    }
    QImage RowPicture() {
        // Lets pending layout and paint events run first, so the rectangles and the grab show the
        // model's present state.
        QCoreApplication::processEvents();
        QTableView* view = control.View();
        const QImage picture = view->viewport()->grab().toImage();
        // visualRect() gives viewport coordinates, and the viewport is what was grabbed, so the
        // rectangle fits the picture unshifted. Uniting columns 2 and 5 also takes in what lies
        // between them.
        const QRect row =
            view->visualRect(view->model()->index(0, 2)).united(view->visualRect(view->model()->index(0, 5)));
        return picture.copy(row);
    }
    TallySound sound;
    EventListControl control;
    IoPoint camera;
};

}  // namespace

TEST(EventListControl, SensorRowIsYellowOnBlackAndBoldWhileFlashing) {
    ListWindow w;
    ASSERT_FALSE(w.control.IsTicking());
    w.control.Model().AddEvent(
        MDL_EventRecord{
            .time = 1206871200, .milliseconds = 0, .code = 7, .priority = 3, .description = u"SENS1 door"},
        &w.camera, false);
    ASSERT_EQ(w.control.View()->model()->rowCount(), 1);
    const QModelIndex text = w.control.View()->model()->index(0, 2);

    w.control.Model().Tick();  // phase 1: the flashing row is bold
    EXPECT_TRUE(text.data(Qt::FontRole).value<QFont>().bold());
    const QImage bold = w.RowPicture();
    ASSERT_FALSE(bold.isNull());
    const QRect all(0, 0, bold.width(), bold.height());
    // The limits are loose because smoothed glyph edges blend yellow with black, and only pixels
    // of the exact colour count.
    EXPECT_GT(CountColour(bold, all, qRgb(255, 255, 0)), 20);
    EXPECT_GT(CountColour(bold, all, qRgb(0, 0, 0)), all.width() * all.height() / 2);

    w.control.Model().Tick();  // phase 0: regular
    EXPECT_FALSE(text.data(Qt::FontRole).value<QFont>().bold());
    const QImage regular = w.RowPicture();
    EXPECT_GT(CountColour(regular, all, qRgb(255, 255, 0)), 20);
    EXPECT_EQ(w.control.View()->horizontalHeader()->sectionSize(2), 265);
    EXPECT_EQ(w.control.View()->model()->headerData(4, Qt::Horizontal).toString(),
              QStringLiteral("Date & Time"));
}

TEST(EventListControl, DoubleClickOnTheRowAcknowledgesThenActivates) {
    ListWindow w;
    std::vector<int64_t> activated;
    // The time arrives through a pointer and is copied at once, so the later checks don't depend
    // on how long the pointer stays good.
    w.control.Model().SetActivateCallback([&](IoPoint* p, const int64_t* t) {
        EXPECT_EQ(p, &w.camera);
        activated.push_back(*t);
    });
    w.control.Model().AddEvent(
        MDL_EventRecord{.time = 500, .milliseconds = 0, .code = 7, .priority = 3, .description = u"SENS1"},
        &w.camera, false);
    QTableView* view = w.control.View();
    const QPoint centre = view->visualRect(view->model()->index(0, 2)).center();
    EXPECT_EQ(w.control.Model().RowImage(0), 2);
    // An item view takes a double-click as a click followed by the second press.
    const auto doubleClick = [&] {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
    };
    doubleClick();
    EXPECT_EQ(w.control.Model().RowImage(0), 7);
    EXPECT_TRUE(activated.empty());
    doubleClick();
    EXPECT_EQ(activated, std::vector<int64_t>{500});
    // The same activation without the mouse: the row is already acknowledged, so one selected row
    // gives one more callback, two in all.
    view->selectRow(0);
    EXPECT_EQ(w.control.ActivateSelected(), 1);
    EXPECT_EQ(activated.size(), 2u);
}
