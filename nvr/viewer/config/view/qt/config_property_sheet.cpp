// The configuration view's property sheet (see config_property_sheet.h).
#include "nvr/viewer/config/view/qt/config_property_sheet.h"

#include <QLayout>
#include <QPalette>
#include <QResizeEvent>
#include <QTabWidget>
#include <algorithm>

#include "nvr/viewer/config/controls/qt/en_tab_ctrl.h"

// Builds a property sheet around its own tab strip and keeps the tab widget's place in step with
// the sheet's size. The constructor hands over the strip and watches for page changes;
// OnInitDialog sets the colours and the strip's look, then raises initialised_, and from there a
// resize runs Layout again. Before that flag is set, the resize and page change handlers add
// nothing to the base class.
CCFG_ConfigPropertySheet::CCFG_ConfigPropertySheet()
    : NVR_PropertySheet(QStringLiteral("Config PropertySheet")), strip_(new CEnTabCtrl) {
    setObjectName("CCFG_ConfigPropertySheet");
    (void)SetTabBar(strip_);
    // Another page shown: the sheet takes the keys.
    QObject::connect(Tabs(), &QTabWidget::currentChanged, this, [this] {
        if (initialised_) setFocus(Qt::OtherFocusReason);
    });
}

bool CCFG_ConfigPropertySheet::OnInitDialog() {
    NVR_PropertySheet::OnInitDialog();
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kCFG_SheetColour);
    setPalette(colours);
    setAutoFillBackground(true);
    strip_->SetBackColor(SaRgb(90, 90, 90));
    strip_->colors = {SaRgb(135, 135, 135), SaRgb(255, 255, 255), SaRgb(192, 192, 192), SaRgb(230, 230, 230),
                      SaRgb(180, 180, 180)};
    CEnTabCtrl::SetLook(true, kEnTabLookColour);
    (void)strip_->SetPaintMode(2);
    initialised_ = true;
    Layout();
    return true;
}

void CCFG_ConfigPropertySheet::resizeEvent(QResizeEvent* event) {
    NVR_PropertySheet::resizeEvent(event);
    if (initialised_) Layout();
}

void CCFG_ConfigPropertySheet::Layout() {
    const int w = width(), h = height();
    // A QRect made from two points includes both corners, hence the extra - 1: a width of 400
    // gives right edge 386 and a rectangle 377 wide.
    page_rect_ = QRect(QPoint(10, 33), QPoint(w - 13 - 1, h - 54 - 1));
    // The sheet's layout holds the tab widget: its margins put it where the strip stands.
    const QRect tabs(QPoint(7, 4), QSize(std::max(0, w - 17), std::max(0, h - 59)));
    if (QLayout* frame = layout()) {
        frame->setSpacing(0);
        // right() is the last pixel inside: at width 400 it is 389, which leaves a margin of 10.
        frame->setContentsMargins(tabs.left(), tabs.top(), std::max(0, w - tabs.right() - 1),
                                  std::max(0, h - tabs.bottom() - 1));
    }
}
