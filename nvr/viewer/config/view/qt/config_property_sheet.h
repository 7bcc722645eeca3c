// CCFG_ConfigPropertySheet: the configuration view's property sheet, a modeless child without
// the standard buttons, on RGB(90,90,90), with the coloured tab strip (CEnTabCtrl) in place of
// its own: tab face RGB(135,135,135), light edge RGB(255,255,255), dark edge RGB(192,192,192),
// text RGB(230,230,230), inactive text RGB(180,180,180), the coloured look, paint mode 2.
//
// Geometry (the sheet's own pixels, from its size W x H once initialised): the pages'
// rectangle is (10, 33) to (W - 13, H - 54); the tab strip with the pages' frame stands at
// (7, 4) sized (W - 17) x (H - 59), so the page fills its frame. UI thread only.
#pragma once

#include <QColor>
#include <QRect>

#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"

class CEnTabCtrl;

inline const QColor kCFG_SheetColour{90, 90, 90};

class CCFG_ConfigPropertySheet : public NVR_PropertySheet {
  public:
    // Unattached, with the caption "Config PropertySheet" and the coloured strip handed in.
    CCFG_ConfigPropertySheet();

    CEnTabCtrl* TabStrip() const { return strip_; }
    // The pages' rectangle (empty before the initialisation).
    QRect PageRect() const { return page_rect_; }
    bool IsInitialised() const { return initialised_; }

  protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Layout();

    CEnTabCtrl* strip_;  // owned by the sheet's tab widget
    QRect page_rect_;
    bool initialised_ = false;
};
