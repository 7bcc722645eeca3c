// The motion area selector (see area_selector.h).
#include "nvr/viewer/config/motion/qt/area_selector.h"

#include <QMouseEvent>
#include <QPainter>

#include "nvr/viewer/config/view/qt/config_page.h"

namespace {
// Lets the user edit a rectangle with the mouse by handing painting and left-button drags to one
// tracker. The constructor configures the tracker and shows the widget; a press that hits starts a
// drag, moves feed it and the release ends it. Sizes are rounded up to whole blocks: with 8-pixel
// blocks, 321 becomes 328 and 320 stays 320.
int32_t RoundUpToBlock(int32_t v) { return (v + kBlockFrameBlock - 1) / kBlockFrameBlock * kBlockFrameBlock; }
}  // namespace

CFG_PS_RS_MD_AreaSelector::CFG_PS_RS_MD_AreaSelector(QWidget* parent, const QRect& r) : QWidget(parent) {
    CFG_Named(this, kCFG_AreaSelectorId);
    setWindowTitle(QStringLiteral("areaselector"));
    setGeometry(r);
    tracker_.SetBlockSize(kBlockFrameBlock, kBlockFrameBlock);
    tracker_.SetBounds({0, 0, r.width(), r.height()});
    const SaSize size{RoundUpToBlock(r.width()), RoundUpToBlock(r.height())};
    tracker_.SetScale(&size, &size);
    tracker_.SetStyle(platform::qt::RectTracker::DottedLine | platform::qt::RectTracker::ResizeInside);
    tracker_.SetHandleSize(6);
    show();
}

void CFG_PS_RS_MD_AreaSelector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    tracker_.Draw(painter);
}

void CFG_PS_RS_MD_AreaSelector::mousePressEvent(QMouseEvent* event) {
    // A negative hit means the point is on neither body nor handle; the base class then gets the
    // press and no drag begins.
    if (event->button() != Qt::LeftButton || tracker_.HitTest(event->position().toPoint()) < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    tracker_.BeginTrack(event->position().toPoint());
}

void CFG_PS_RS_MD_AreaSelector::mouseMoveEvent(QMouseEvent* event) {
    if (tracker_.IsTracking() && tracker_.TrackTo(event->position().toPoint())) update();
}

void CFG_PS_RS_MD_AreaSelector::mouseReleaseEvent(QMouseEvent* event) {
    if (tracker_.IsTracking()) tracker_.EndTrack(event->position().toPoint());
    update();
}
