// CEnTabCtrl: the coloured tab strip of the configuration sheet, a CBaseTabCtrl with its own
// colours (the owner writes `colors` after construction) and a look shared by every CEnTabCtrl
// of the process: plain, or coloured (unselected tabs on the darkened background colour with
// the inactive text colour). Constructing any CEnTabCtrl resets the look to plain, so an owner
// sets it after constructing its strip. UI thread only.
#pragma once

#include <cstdint>

#include "nvr/viewer/config/controls/en_tab_colors.h"
#include "nvr/viewer/config/controls/qt/base_tab_ctrl.h"

class CEnTabCtrl : public CBaseTabCtrl {
  public:
    // Paint mode 0, the look reset to plain, the colours from the palette's button face,
    // highlight and shadow, window text and shadow.
    explicit CEnTabCtrl(QWidget* parent = nullptr);

    // The shared look becomes `look` when enabled, else plain.
    static void SetLook(bool enable, uint32_t look);
    static uint32_t Look() { return look_; }

    CEnTabColors colors;

  protected:
    // The face, inset by 3 (by 4 at the top for the selected tab), the tab's 16-pixel image and
    // then the text centred, cut with an ellipsis, '&' shown as it is.
    void DrawItem(QPainter& painter, const DrawItemRecord& record) override;
    // A 3-D rectangle: the unselected face lightened by 1.5 at the top and left, darkened by 0.75
    // at the bottom and right.
    void PaintFrame(QPainter& painter, const QRect& frame) override;
    // One-pixel lines: the selected tab's left and top in the light edge colour, its right in the
    // dark one; an unselected tab's lines left of it and inside its right edge in the dark one.
    void PaintTabEdges(QPainter& painter, const DrawItemRecord& record) override;
    QColor TabFaceColor(bool selected) const override;
    QColor TabTextColor(bool selected) const override;

  private:
    static inline uint32_t look_ = kEnTabLookPlain;
};
