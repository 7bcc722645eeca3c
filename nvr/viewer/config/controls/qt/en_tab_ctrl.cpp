// The coloured tab strip (see en_tab_ctrl.h).
#include "nvr/viewer/config/controls/qt/en_tab_ctrl.h"

#include <QFontMetrics>
#include <QIcon>
#include <QPainter>

#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_icon_button.h"

namespace {

// Supplies the drawing operations that CBaseTabCtrl calls in paint mode 2, with the face first and
// the edge lines over it. Face and text colours are worked out at each paint from the shared look,
// the background colour and the strip's own colours. Since the strip starts in mode 0, none of
// this drawing shows until its owner sets mode 2.
SaColor ToSaColor(const QColor& c) {
    return SaRgb(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// The tab's image, and how far the text moves right for it.
constexpr int kTabImageSize = 16;
constexpr int kTabImageAdvance = 19;

}  // namespace

CEnTabCtrl::CEnTabCtrl(QWidget* parent) : CBaseTabCtrl(0, parent) {
    look_ = kEnTabLookPlain;
    const QPalette& p = palette();
    colors = {ToSaColor(p.color(QPalette::Button)), ToSaColor(p.color(QPalette::Light)),
              ToSaColor(p.color(QPalette::Dark)), ToSaColor(p.color(QPalette::WindowText)),
              ToSaColor(p.color(QPalette::Dark))};
}

void CEnTabCtrl::SetLook(bool enable, uint32_t look) {
    // Only stores the value: existing strips show the new look at their next paint.
    look_ = enable ? look : kEnTabLookPlain;
}

QColor CEnTabCtrl::TabFaceColor(bool selected) const {
    return SaToQColor(EnTabFaceColor(selected, look_, BackColor(), colors.face));
}

QColor CEnTabCtrl::TabTextColor(bool selected) const {
    return SaToQColor(EnTabTextColor(selected, look_, colors));
}

void CEnTabCtrl::DrawItem(QPainter& painter, const DrawItemRecord& record) {
    const bool selected = record.item == currentIndex();
    // Edges as the window system counts them: right and bottom outside.
    int left = record.rect.x(), top = record.rect.y();
    // Adapts the base class's rectangles. In a bar 24 high an unselected record has top 2 and
    // height 19, so bottom is 23 and the face fills rows 2 to 22; the selected one has top 0 and
    // height 25, so bottom is 24 and the face reaches row 23, over the frame's top line.
    int right = left + record.rect.width(), bottom = top + record.rect.height() + (selected ? -1 : 2);
    painter.fillRect(QRect(left, top, right - left, bottom - top), TabFaceColor(selected));
    left += 3;
    top += selected ? 4 : 3;
    const QIcon icon = tabIcon(record.item);
    if (!icon.isNull()) {
        painter.drawPixmap(left, top, icon.pixmap(kTabImageSize, kTabImageSize));
        left += kTabImageAdvance;
    }
    const QFontMetrics metrics(font());
    // The width matches the text box below, whose right edge moves in by 3: a tab 100 wide with an
    // image leaves 100 - 22 - 3 = 75 pixels.
    const QString text =
        metrics.elidedText(tabText(record.item).left(99), Qt::ElideRight, std::max(right - left - 3, 0));
    right -= 3;
    painter.save();
    painter.setPen(TabTextColor(selected));
    painter.drawText(QRect(left, top, std::max(right - left, 0), std::max(bottom - top, 0)),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.restore();
}

void CEnTabCtrl::PaintTabEdges(QPainter& painter, const DrawItemRecord& record) {
    const QRect& r = record.rect;
    const QColor light = SaToQColor(colors.lightEdge), dark = SaToQColor(colors.darkEdge);
    const int left = r.x(), top = r.y(), right = r.x() + r.width(), bottom = r.y() + r.height();
    if (record.selected) {
        const int lineBottom = bottom - 1;
        painter.fillRect(left, top, 1, lineBottom - top, light);
        painter.fillRect(left, top, right - left, 1, light);
        // Drawn after the top line, so the top right corner pixel is dark.
        painter.fillRect(right - 1, top, 1, lineBottom - top, dark);
    } else {
        // This column lies outside the tab's rectangle, where the previous tab, painted later, can
        // cover it.
        painter.fillRect(left - 1, top, 1, bottom - top, dark);
        painter.fillRect(right - 1, top, 1, bottom - top, dark);
    }
}

void CEnTabCtrl::PaintFrame(QPainter& painter, const QRect& frame) {
    const SaColor c = EnTabFaceColor(false, look_, BackColor(), colors.face);
    NvrDraw3dRect(painter, frame, SaToQColor(LightenColor(c, 1.5)), SaToQColor(DarkenColor(c, 0.75)));
}
