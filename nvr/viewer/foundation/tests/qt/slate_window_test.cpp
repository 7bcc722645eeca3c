// The Qt slate window driven with QTest: moving and selecting icons, the
// drag protocol between two slate windows, tool rectangles, the clipboard
// between slates, context menus, and a window whose core is gone.
#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <thread>
#include <vector>

#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_support.h"
#include "nvr/viewer/foundation/tests/slate_test_support.h"

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

// A top-level slate window shown on the offscreen screen, its core (a
// RecordingCore or one made from it) borrowed from the test.
template <class Core = RecordingCore>
struct ShownSlate {
    explicit ShownSlate(QRect screen) : slate(&core, false) {
        TestModel::Register();
        slate.setGeometry(screen);
        slate.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&slate));
    }
    TestIcon* Add(SaRect bounds, uint32_t style = SA_STYLE_BASE) {
        auto* icon = new TestIcon(&core, bounds, style);
        core.AddIcon(icon, false);
        return icon;
    }
    QWidget* view() { return slate.viewport(); }
    QImage Picture() { return slate.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    ChangeManager changes;
    Core core;
    SaMfcSlate slate;
};

QColor Fill(const TestIcon* icon) {
    return SaToQColor(icon->fill);
}

// Pixels of the picture inside `r` that are not white.
int NonWhite(const QImage& picture, QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += picture.pixel(x, y) != kWhite;
    return n;
}

// The ring of a rectangle's outline, one pixel wide.
int NonWhiteOutline(const QImage& picture, QRect r) {
    return NonWhite(picture, r) - NonWhite(picture, r.adjusted(1, 1, -1, -1));
}

}  // namespace

TEST(SlateWindow, DraggingAndArrowKeysMoveAnIconWherePictureAndCoreAgree) {
    ShownSlate s(QRect(0, 0, 400, 300));
    TestIcon* icon = s.Add({20, 20, 60, 60});
    QTest::mousePress(s.view(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(s.view(), QPoint(50, 45));
    QTest::mouseMove(s.view(), QPoint(80, 70));
    QTest::mouseRelease(s.view(), Qt::LeftButton, {}, QPoint(80, 70));
    EXPECT_EQ(icon->GetBounds(), (SaRect{70, 60, 110, 100}));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    QTest::keyClick(s.view(), Qt::Key_Right);
    QTest::keyClick(s.view(), Qt::Key_Down);
    EXPECT_EQ(icon->GetBounds(), (SaRect{71, 61, 111, 101}));

    const QImage picture = s.Picture();
    EXPECT_EQ(picture.pixelColor(71, 61), Fill(icon));
    EXPECT_EQ(picture.pixelColor(110, 100), Fill(icon));
    EXPECT_EQ(picture.pixel(130, 80), kWhite);
    EXPECT_EQ(NonWhite(picture, QRect(20, 20, 40, 30)), 0) << "the icon left its old place";
}

TEST(SlateWindow, SelectionFramesAndDragOutlinesComeAndGo) {
    ShownSlate s(QRect(0, 0, 400, 300));
    s.Add({100, 100, 140, 140});
    const QRect frameArea(100 - 8, 100 - 8, 40 + 16, 40 + 16);  // a twelfth of an inch out
    EXPECT_EQ(NonWhiteOutline(s.Picture(), frameArea.adjusted(2, 2, -2, -2)), 0);

    QTest::mouseClick(s.view(), Qt::LeftButton, {}, QPoint(120, 120));
    ASSERT_EQ(s.core.Selection().size(), 1u);
    EXPECT_GT(NonWhiteOutline(s.Picture(), frameArea.adjusted(2, 2, -2, -2)), 20);

    // While dragging, the outline at the pointer is in the overlay and on screen.
    QTest::mousePress(s.view(), Qt::LeftButton, {}, QPoint(120, 120));
    QTest::mouseMove(s.view(), QPoint(150, 125));
    QTest::mouseMove(s.view(), QPoint(200, 130));
    const QRect outline(180, 110, 40, 40);
    EXPECT_TRUE(s.slate.Overlay().Contains(SaRect{180, 110, 220, 150}));
    EXPECT_GT(NonWhiteOutline(s.Picture(), outline), 20);
    QTest::mouseRelease(s.view(), Qt::LeftButton, {}, QPoint(200, 130));
    EXPECT_TRUE(s.slate.Overlay().empty());

    // Deselected by a click on the empty slate: no frame is left anywhere.
    QTest::mouseClick(s.view(), Qt::LeftButton, {}, QPoint(350, 250));
    EXPECT_EQ(s.core.Selection().size(), 0u);
    const QImage after = s.Picture();
    EXPECT_EQ(NonWhite(after, after.rect()), 40 * 40);
}

TEST(SlateWindow, DragsReachAnotherSlateInItsUnitsAndDropOnlyWhenAccepted) {
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        ShownSlate source(QRect(0, 0, 300, 200));
        ShownSlate target(QRect(400, 0, 300, 200));
        // A bounded slate of 100 x 80 centred in the 300 x 200 window: slate
        // (0, 0) is at device (100, 60).
        target.core.SetSlateSize(100, 80, true);
        target.core.accept = [accept](int32_t) { return accept; };
        source.Add({20, 20, 60, 60}, SA_STYLE_BASE | SA_STYLE_DRAG_OUT);

        const QPoint inTarget = source.view()->mapFromGlobal(target.view()->mapToGlobal(QPoint(150, 100)));
        QTest::mousePress(source.view(), Qt::LeftButton, {}, QPoint(30, 30));
        QTest::mouseMove(source.view(), QPoint(40, 40));
        QTest::mouseMove(source.view(), QPoint(45, 45));
        // The source holds the pointer: the moves over the target come to it.
        EXPECT_EQ(QWidget::mouseGrabber(), source.view());
        QTest::mouseMove(source.view(), inTarget);
        QTest::mouseMove(source.view(), inTarget + QPoint(10, 10));
        QTest::mouseRelease(source.view(), Qt::LeftButton, {}, inTarget + QPoint(10, 10));

        EXPECT_EQ(source.core.DragLog(), "enter leave");
        EXPECT_EQ(target.core.DragLog(), accept ? "enter over leave drop" : "enter over leave");
        ASSERT_GE(target.core.points.size(), 2u);
        EXPECT_EQ(target.core.points[0], (SaPoint{50, 40}));
        EXPECT_EQ(target.core.points[1], (SaPoint{60, 50}));
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

namespace {

class OpenedIcon : public TestIcon {
  public:
    using TestIcon::TestIcon;
    int32_t OnDoubleClick(SaSlateCore*) override { return ++opened; }
    int opened = 0;
};

}  // namespace

TEST(SlateWindow, DoubleClicksOnACentredBoundedSlateArriveInSlateUnits) {
    ShownSlate s(QRect(0, 0, 300, 200));
    // 100 x 80 centred in 300 x 200: slate (0, 0) is at device (100, 60).
    s.core.SetSlateSize(100, 80, true);
    auto* icon = new OpenedIcon(&s.core, {40, 30, 60, 50}, SA_STYLE_BASE | SA_STYLE_DOUBLE_CLICK);
    s.core.AddIcon(icon, false);
    struct Case {
        QPoint device;
        int opened;
    };
    // The icon's slate place taken as device pixels lies outside the slate.
    for (const Case& c : {Case{QPoint(150, 100), 1}, Case{QPoint(45, 35), 1}, Case{QPoint(141, 91), 2}}) {
        QTest::mouseDClick(s.view(), Qt::LeftButton, {}, c.device);
        EXPECT_EQ(icon->opened, c.opened) << c.device.x() << "," << c.device.y();
    }
    const QImage picture = s.Picture();
    EXPECT_EQ(picture.pixelColor(140, 90), Fill(icon));
    EXPECT_EQ(picture.pixelColor(159, 109), Fill(icon));
    EXPECT_NE(picture.pixelColor(45, 35), Fill(icon));
}

namespace {

class TipIcon : public TestIcon {
  public:
    using TestIcon::TestIcon;
    std::u16string GetToolTipText() override { return tip; }
    std::u16string tip = u"Gate camera";
};

}  // namespace

TEST(SlateWindow, ToolRectanglesAreAtLeastTenUnitsEachWay) {
    ShownSlate s(QRect(0, 0, 400, 300));
    struct Case {
        SaRect bounds;
        SaRect tool;
    };
    const Case cases[] = {
        {{50, 50, 54, 54}, {50, 50, 60, 60}},
        {{100, 50, 130, 54}, {100, 50, 130, 60}},
        {{200, 50, 211, 61}, {200, 50, 211, 61}},
    };
    for (const Case& c : cases) {
        auto* icon = new TipIcon(&s.core, c.bounds);
        s.core.AddIcon(icon, false);
        SaMfcSlate::ToolInfo info;
        EXPECT_EQ(s.slate.OnToolHitTest(SaPoint{c.bounds.left + 1, c.bounds.top + 1}, &info), icon);
        EXPECT_EQ(info.rect, c.tool);
        EXPECT_EQ(info.text, u"Gate camera");
    }
    // A tool-tip event over an icon shows its text; empty texts and empty places show none.
    QHelpEvent help(QEvent::ToolTip, QPoint(101, 51), s.view()->mapToGlobal(QPoint(101, 51)));
    QApplication::sendEvent(s.view(), &help);
    EXPECT_EQ(QToolTip::text(), "Gate camera");
    EXPECT_EQ(s.slate.OnToolHitTest(SaPoint{300, 200}, nullptr), nullptr);
    auto* silent = new TipIcon(&s.core, {300, 200, 310, 210});
    silent->tip.clear();
    s.core.AddIcon(silent, false);
    EXPECT_EQ(s.slate.OnToolHitTest(SaPoint{301, 201}, nullptr), nullptr);
}

TEST(SlateWindow, CopyInOneSlateAndPasteInAnotherGivesTheSameIcons) {
    QGuiApplication::clipboard()->clear();
    ShownSlate a(QRect(0, 0, 300, 200));
    ShownSlate b(QRect(400, 0, 300, 200));
    TestIcon* first = a.Add({10, 10, 30, 30});
    TestIcon* second = a.Add({40, 10, 60, 40});
    EXPECT_FALSE(b.slate.CommandState(SA_ID_EDIT_PASTE).enabled);
    EXPECT_FALSE(a.slate.CommandState(SA_ID_EDIT_COPY).enabled);
    EXPECT_TRUE(a.slate.ExecuteCommand(SA_ID_EDIT_SELECT_ALL));
    EXPECT_TRUE(a.slate.CommandState(SA_ID_EDIT_COPY).enabled);
    EXPECT_TRUE(a.slate.ExecuteCommand(SA_ID_EDIT_COPY));

    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("application/x-marlinlib-object"));
    ASSERT_TRUE(b.slate.CommandState(SA_ID_EDIT_PASTE).enabled);
    EXPECT_TRUE(b.slate.ExecuteCommand(SA_ID_EDIT_PASTE));
    const auto& pasted = b.core.Icons();
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(pasted[0]->GetBounds(), first->GetBounds());
    EXPECT_EQ(pasted[1]->GetBounds(), second->GetBounds());
    EXPECT_EQ(b.core.Selection().size(), 2u);
    EXPECT_EQ(a.core.Icons().size(), 2u);
}

TEST(SlateWindow, ContextMenusRunOnAQMenuAndHandTheChosenIdToTheIcon) {
    ShownSlate s(QRect(0, 0, 400, 300));
    TestIcon* icon = s.Add({50, 50, 100, 100}, SA_STYLE_BASE | SA_STYLE_CONTEXT_MENU);
    icon->menuValues = {7, 9};
    QList<int> ids;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) ids.push_back(a->data().toInt());
        menu->setActiveAction(menu->actions().at(1));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mousePress(s.view(), Qt::RightButton, {}, QPoint(60, 60));
    QTest::mouseRelease(s.view(), Qt::RightButton, {}, QPoint(60, 60));
    EXPECT_EQ(ids, (QList<int>{SA_FIRST_MENU_COMMAND, SA_FIRST_MENU_COMMAND + 1}));
    EXPECT_EQ(icon->commands, (std::vector<int32_t>{SA_FIRST_MENU_COMMAND + 1}));
}

// Radio entries next to each other are one exclusive group (the style's radio bullet), a
// separator or another entry ends the group; check marks stay plain checkable actions.
TEST(SlateWindow, RadioEntriesAreExclusiveGroupsAndChecksStayChecks) {
    PlatformMenu sub;
    sub.Append(SA_MF_STRING, 30, u"Sub", nullptr);
    PlatformMenu menu;
    menu.Append(SA_MF_RADIOCHECK, 1, u"a", nullptr);
    menu.Append(SA_MF_RADIOCHECK | SA_MF_CHECKED, 2, u"b", nullptr);
    menu.Append(SA_MF_SEPARATOR, 0, u"-", nullptr);
    menu.Append(SA_MF_RADIOCHECK | SA_MF_CHECKED | SA_MF_GRAYED, 3, u"c", nullptr);
    menu.Append(SA_MF_CHECKED, 4, u"d", nullptr);
    menu.Append(SA_MF_STRING, 5, u"e", nullptr);
    menu.AppendPopup(SA_MF_POPUP, &sub, u"f", nullptr);
    const std::unique_ptr<QMenu> q = SaBuildQMenu(menu, nullptr);
    QList<QAction*> actions;
    for (QAction* a : q->actions())
        if (!a->isSeparator()) actions.push_back(a);
    ASSERT_EQ(actions.size(), 6);
    QActionGroup* first = actions[0]->actionGroup();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
    EXPECT_EQ(actions[1]->actionGroup(), first);
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
    ASSERT_NE(actions[2]->actionGroup(), nullptr);
    EXPECT_NE(actions[2]->actionGroup(), first);
    EXPECT_TRUE(actions[2]->isChecked());
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_EQ(actions[3]->actionGroup(), nullptr);
    EXPECT_TRUE(actions[3]->isCheckable() && actions[3]->isChecked());
    EXPECT_FALSE(actions[4]->isCheckable());
    ASSERT_NE(actions[5]->menu(), nullptr);
    EXPECT_EQ(actions[5]->actionGroup(), nullptr);
}

TEST(SlateWindow, AWindowWhoseCoreIsGonePaintsOnlyBackgroundAndIgnoresInput) {
    TestModel::Register();
    ChangeManager changes;
    auto* core = new RecordingCore();
    SaMfcSlate slate(core, true);
    slate.setGeometry(0, 0, 200, 150);
    slate.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slate));
    auto* icon = new TestIcon(core, {10, 10, 50, 50});
    core->AddIcon(icon, true);
    icon->fill = 0x0000FF;
    ASSERT_NE(slate.viewport()->grab().toImage().pixelColor(20, 20), slate.viewport()->palette().color(QPalette::Base));

    // The core deletes itself when what it shows is deleted.
    UpdateData deleted(UPDATE_DELETED, nullptr);
    slate.OnSubjectUpdate(&deleted);
    EXPECT_EQ(slate.Core(), nullptr);

    const QImage picture = slate.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb base = slate.viewport()->palette().color(QPalette::Base).rgb();
    int other = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) other += picture.pixel(x, y) != base;
    EXPECT_EQ(other, 0);
    QTest::mouseClick(slate.viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseDClick(slate.viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(slate.viewport(), Qt::RightButton, {}, QPoint(20, 20));
    QTest::keyClick(slate.viewport(), Qt::Key_Tab);
    QTest::keyClicks(slate.viewport(), "ab");
    EXPECT_FALSE(slate.ExecuteCommand(SA_ID_EDIT_SELECT_ALL));
    EXPECT_FALSE(slate.CommandState(SA_ID_EDIT_COPY).enabled);
    SaMfcSlate::ToolInfo info;
    EXPECT_EQ(slate.OnToolHitTest(SaPoint{20, 20}, &info), nullptr);
}

// The confined point: the nearest one inside, right and bottom edges excluded.
TEST(SlateWindow, AConfinedPointIsTheNearestInsideTheRectangle) {
    const SaRect r{10, 20, 110, 70};
    struct Case {
        SaPoint in, out;
    };
    for (const Case& c : {Case{{50, 40}, {50, 40}}, Case{{10, 20}, {10, 20}}, Case{{110, 70}, {109, 69}},
                          Case{{0, 0}, {10, 20}}, Case{{500, 40}, {109, 40}}, Case{{50, -9}, {50, 20}},
                          Case{{-5, 900}, {10, 69}}, Case{{109, 69}, {109, 69}}}) {
        const SaPoint got = SaConfinedPoint(r, c.in);
        EXPECT_EQ(got.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(got.y, c.out.y) << c.in.x << "," << c.in.y;
    }
    const SaPoint corner = SaConfinedPoint(SaRect{5, 5, 5, 5}, {9, 1});
    EXPECT_EQ(corner.x, 5);
    EXPECT_EQ(corner.y, 5);
}

// While the pointer is confined the window holds it and its moves reach the core clamped into
// the rectangle; freed, neither. Confining from another thread takes the pointer on the
// window's thread.
TEST(SlateWindow, AConfinedPointerMovesOnlyInsideItsRectangle) {
    ShownSlate<MoveCore> shown(QRect(0, 0, 400, 300));
    MoveCore& core = shown.core;
    QWidget* view = shown.view();
    WindowServices* window = core.Services();
    ASSERT_NE(window, nullptr);
    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    const SaRect screen{origin.x() + 50, origin.y() + 40, origin.x() + 151, origin.y() + 101};  // client 50..150, 40..100
    const auto move = [&](QPoint client) {
        QMouseEvent event(QEvent::MouseMove, client, view->mapToGlobal(client), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &event);
        return core.moves.back();
    };
    EXPECT_EQ(window->ConfinePointer(&screen), 0);
    EXPECT_EQ(QWidget::mouseGrabber(), view);
    struct Case {
        QPoint client;
        int x, y;
    };
    for (const Case& c : {Case{{80, 60}, 80, 60}, Case{{300, 60}, 150, 60}, Case{{10, 250}, 50, 100},
                          Case{{151, 101}, 150, 100}, Case{{-20, -20}, 50, 40}}) {
        const SaPoint p = move(c.client);
        EXPECT_EQ(p.x, c.x) << c.client.x() << "," << c.client.y();
        EXPECT_EQ(p.y, c.y) << c.client.x() << "," << c.client.y();
    }
    EXPECT_EQ(window->ConfinePointer(nullptr), 0);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(move({300, 250}).x, 300);

    // From a session thread: the grab follows on the window's thread, and so does the release.
    std::thread([&] { EXPECT_EQ(window->ConfinePointer(&screen), 0); }).join();
    EXPECT_EQ(move({300, 60}).x, 150);  // clamped at once
    QTRY_COMPARE(QWidget::mouseGrabber(), view);
    std::thread([&] { EXPECT_EQ(window->ConfinePointer(nullptr), 0); }).join();
    QTRY_COMPARE(QWidget::mouseGrabber(), static_cast<QWidget*>(nullptr));
    EXPECT_EQ(move({300, 60}).x, 300);
}

// The window's own client area is under a point unless a shown child widget of it is there; the
// pointer can be put at a screen point.
TEST(SlateWindow, TheClientAreaUnderAPointAndThePointerPutThere) {
    ShownSlate<MoveCore> shown(QRect(0, 0, 400, 300));
    QWidget* view = shown.view();
    WindowServices* window = shown.core.Services();
    ASSERT_NE(window, nullptr);
    const auto at = [&](QPoint client) {
        const QPoint p = view->mapToGlobal(client);
        return window->IsClientAreaAt(SaPoint{p.x(), p.y()});
    };
    QWidget child(view);
    child.setGeometry(50, 40, 60, 30);
    child.show();
    EXPECT_TRUE(at({200, 150}));
    EXPECT_FALSE(at({60, 50}));
    child.hide();
    EXPECT_TRUE(at({60, 50}));
    EXPECT_FALSE(at({-5, 150}));  // outside the window

    const QPoint target = view->mapToGlobal(QPoint(120, 90));
    EXPECT_TRUE(window->SetCursorPos(SaPoint{target.x(), target.y()}));
    SaPoint now;
    ASSERT_TRUE(window->GetCursorPos(now));
    EXPECT_EQ(now, (SaPoint{target.x(), target.y()}));
}

// A sharer that writes nothing into the picture itself.
struct IdleSharer final : SaPictureSharer {
    void BeforeDraw(const QRegion&) override {}
    void PictureChanging() override {}
    void CopyOut(const QRegion& area, const std::function<void(const QRegion&)>& copy) override { copy(area); }
};

// With a sharer the window draws into its picture and copies that to the screen: an area only
// flushed is copied as the picture has it, but an area marked for drawing is drawn, even when a
// flush of it comes before the paint. Without one no picture is kept and a flush draws.
TEST(SlateWindow, AnAreaMarkedForDrawingIsDrawnThoughAFlushOfItFollows) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        ShownSlate s(QRect(0, 0, 200, 150));
        IdleSharer sharer;
        if (shared) s.slate.SetPictureSharer(&sharer);
        TestIcon* icon = s.Add({20, 20, 60, 60});
        auto onScreen = [&](QPoint p) {
            const QPoint at = s.slate.viewport()->mapTo(&s.slate, p);
            return s.slate.screen()->grabWindow(s.slate.winId(), at.x(), at.y(), 1, 1).toImage().pixel(0, 0) &
                   0xFFFFFFu;
        };
        icon->fill = SaRgb(255, 0, 0);
        s.slate.InvalidateView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return onScreen(QPoint(30, 30)) == 0xFF0000u; }, 10000));
        EXPECT_EQ(s.slate.Picture().isNull(), !shared);
        icon->fill = SaRgb(0, 0, 255);
        s.slate.FlushView(QRegion(20, 20, 40, 40));
        if (shared) {
            // Only flushed: the picture still holds red.
            QTest::qWait(0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return onScreen(QPoint(30, 30)) == 0xFF0000u; }, 10000));
            s.slate.InvalidateView(QRect(20, 20, 40, 40));
            s.slate.FlushView(QRegion(20, 20, 40, 40));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen(QPoint(30, 30)) == 0x0000FFu; }, 10000));
        s.slate.SetPictureSharer(nullptr);
    }
}
