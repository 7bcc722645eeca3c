// CBaseTabCtrl: a tab bar that can paint itself entirely (paint mode 2) through its drawing
// operations, for tab strips drawn in the program's own colours; in modes 0 and 1 Qt's style
// draws it. Under mode 2, in a QTabWidget (a property sheet hands it in), it also paints the
// tab widget's ground and the frame around the pages in place of the style.
//
// Mode 2 lays a tab out as its item rectangle: the tab's width, from 2 pixels below the bar's
// top to the bar's last row, which holds the top line of the page frame. Unselected tabs are
// drawn from the last to the first on their item rectangles with the bottom raised by 2, the
// selected one last on its item rectangle grown by 2 at the top and the bottom (its face covers
// the frame's top line beneath it). UI thread only.
#pragma once

#include <QTabBar>
#include <optional>

#include "nvr/viewer/foundation/slate/geometry.h"

class CBaseTabCtrl : public QTabBar {
  public:
    // What the drawing operations get for one tab: its index, whether it is the current one
    // and the rectangle to draw in.
    struct DrawItemRecord {
        int item = -1;
        bool selected = false;
        QRect rect;
    };

    // No background colour (the button face stands in); the paint mode as SetPaintMode takes it.
    explicit CBaseTabCtrl(int paintMode, QWidget* parent = nullptr);
    ~CBaseTabCtrl() override;

    // The colour of the ground around the tabs; none: the button face.
    void SetBackColor(std::optional<SaColor> colour);
    std::optional<SaColor> BackColor() const { return back_; }
    // 0 Qt's style draws the bar, 1 the same (tabs drawn by their owner are not offered here),
    // 2 the bar paints itself; false for any other mode (nothing changes).
    bool SetPaintMode(int mode);
    int PaintMode() const { return paintMode_; }

    // The item rectangle of a tab (see above), in the bar's pixels.
    QRect ItemRect(int index) const;
    // The frame around the pages, in the bar's pixels: the tab widget's area from the bar's
    // last row down (the bar's last row alone outside a tab widget).
    QRect FrameRect() const;

  protected:
    // The drawing operations of mode 2.
    virtual void DrawItem(QPainter& painter, const DrawItemRecord& record);
    virtual void PaintFrame(QPainter& painter, const QRect& frame);
    virtual void PaintTabEdges(QPainter& painter, const DrawItemRecord& record);
    virtual QColor TabFaceColor(bool selected) const;
    virtual QColor TabTextColor(bool selected) const;
    QColor GroundColor() const;

    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void WatchTabWidget();
    void PaintTabWidget(QWidget* tabWidget);

    std::optional<SaColor> back_;
    int paintMode_ = 0;
    QWidget* watched_ = nullptr;
};
