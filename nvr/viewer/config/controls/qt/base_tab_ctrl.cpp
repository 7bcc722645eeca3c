// The self-painting tab bar (see base_tab_ctrl.h).
#include "nvr/viewer/config/controls/qt/base_tab_ctrl.h"

#include <QEvent>
#include <QPainter>
#include <QTabWidget>

#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"

// Takes over the painting of a tab bar, and of the tab widget around it, when paint mode 2 is on.
// The bar's paintEvent hands each tab to the virtual drawing operations, which do nothing here and
// are for subclasses to fill in. An event filter on the parent tab widget replaces that widget's
// painting with the same ground and frame, so the two surfaces join. Both take their geometry from
// ItemRect and FrameRect.
CBaseTabCtrl::CBaseTabCtrl(int paintMode, QWidget* parent) : QTabBar(parent) {
    SetPaintMode(paintMode);
    WatchTabWidget();
}

CBaseTabCtrl::~CBaseTabCtrl() {
    if (watched_) watched_->removeEventFilter(this);
}

void CBaseTabCtrl::SetBackColor(std::optional<SaColor> colour) {
    back_ = colour;
    update();
    // The tab widget's ground uses the same colour, so it has to repaint along with the bar.
    if (watched_) watched_->update();
}

bool CBaseTabCtrl::SetPaintMode(int mode) {
    if (mode < 0 || mode > 2) return false;
    paintMode_ = mode;
    update();
    if (watched_) watched_->update();
    return true;
}

QColor CBaseTabCtrl::GroundColor() const {
    return back_ ? SaToQColor(*back_) : palette().color(QPalette::Button);
}

QColor CBaseTabCtrl::TabFaceColor(bool) const {
    return palette().color(QPalette::Button);
}

QColor CBaseTabCtrl::TabTextColor(bool) const {
    return palette().color(QPalette::WindowText);
}

void CBaseTabCtrl::DrawItem(QPainter&, const DrawItemRecord&) {}
void CBaseTabCtrl::PaintFrame(QPainter&, const QRect&) {}
void CBaseTabCtrl::PaintTabEdges(QPainter&, const DrawItemRecord&) {}

QRect CBaseTabCtrl::ItemRect(int index) const {
    const QRect tab = tabRect(index);
    if (!tab.isValid()) return {};
    const int top = tab.top() + 2, bottom = height() - 1;  // bottom: the frame's row, outside
    // In a bar 24 pixels high this gives top 2 and height 21: rows 2 to 22, with row 23 left to
    // the frame.
    return {tab.left(), top, tab.width(), bottom - top};
}

QRect CBaseTabCtrl::FrameRect() const {
    const QWidget* tabWidget = watched_;
    if (!tabWidget) return {0, height() - 1, width(), 1};
    const QRect r = tabWidget->rect().translated(-pos());
    // QRect's bottom is inclusive, hence the + 1.
    return {r.left(), height() - 1, r.width(), r.bottom() - (height() - 1) + 1};
}

void CBaseTabCtrl::paintEvent(QPaintEvent* event) {
    if (paintMode_ != 2) {
        QTabBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), GroundColor());
    PaintFrame(painter, FrameRect());
    const int selected = currentIndex();
    for (int i = count() - 1; i >= 0; --i) {
        if (i == selected) continue;
        const DrawItemRecord record{i, false, ItemRect(i).adjusted(0, 0, 0, -2)};
        DrawItem(painter, record);
        PaintTabEdges(painter, record);
    }
    if (selected >= 0) {
        const DrawItemRecord record{selected, true, ItemRect(selected).adjusted(0, -2, 0, 2)};
        DrawItem(painter, record);
        PaintTabEdges(painter, record);
    }
}

bool CBaseTabCtrl::event(QEvent* event) {
    // A bar handed to a tab widget after construction gets its new parent here, so the filter must
    // move with it.
    if (event->type() == QEvent::ParentChange) WatchTabWidget();
    return QTabBar::event(event);
}

void CBaseTabCtrl::WatchTabWidget() {
    QWidget* tabWidget = qobject_cast<QTabWidget*>(parentWidget());
    if (tabWidget == watched_) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = tabWidget;
    if (watched_) watched_->installEventFilter(this);
}

bool CBaseTabCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (paintMode_ == 2 && watched == watched_ && event->type() == QEvent::Paint) {
        // Returning true keeps the event from the tab widget's own paintEvent.
        PaintTabWidget(watched_);
        return true;  // in place of the style's frame
    }
    return QTabBar::eventFilter(watched, event);
}

void CBaseTabCtrl::PaintTabWidget(QWidget* tabWidget) {
    QPainter painter(tabWidget);
    painter.fillRect(tabWidget->rect(), GroundColor());
    // FrameRect answers in the bar's pixels, so the painter's origin moves to the bar's position
    // in the tab widget.
    painter.translate(pos());
    PaintFrame(painter, FrameRect());
}
