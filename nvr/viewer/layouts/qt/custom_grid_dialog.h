// CCustomGridDlg: "Custom Grid", the modal dialog in which the operator sets a layout's custom
// cell size. Two digit-only edits of at most 4 characters (horizontal and vertical), each with
// up and down arrows (and the arrow keys in the edit) as its spin; the logic is CustomGridSize,
// which keeps 4:3 and previews every acceptable pair on the layout slate behind the dialog. OK
// and Cancel are plain: the slate keeps or restores the grid. UI thread only.
#pragma once

#include <QDialog>
#include <cstdint>

#include "nvr/viewer/layouts/custom_grid_size.h"

class LayoutSlateCore;
class QLineEdit;
class QPushButton;
class QToolButton;

class CCustomGridDlg : public QDialog {
  public:
    // `slate` (not owned, may be null) receives the previews.
    CCustomGridDlg(int32_t width, int32_t height, LayoutSlateCore* slate, QWidget* parent);

    // The size after the dialog ended.
    int32_t Width() const { return size_.Width(); }
    int32_t Height() const { return size_.Height(); }

    QLineEdit* WidthEdit() const { return width_edit_; }
    QLineEdit* HeightEdit() const { return height_edit_; }
    // The spins' arrows: up, then down.
    QToolButton* WidthArrow(bool up) const { return up ? width_up_ : width_down_; }
    QToolButton* HeightArrow(bool up) const { return up ? height_up_ : height_down_; }
    QPushButton* OkButton() const { return ok_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Both edits show the model's texts (without re-entering the edit handlers).
    void ShowTexts();

    CustomGridSize size_;
    QLineEdit* width_edit_ = nullptr;
    QLineEdit* height_edit_ = nullptr;
    QToolButton* width_up_ = nullptr;
    QToolButton* width_down_ = nullptr;
    QToolButton* height_up_ = nullptr;
    QToolButton* height_down_ = nullptr;
    QPushButton* ok_ = nullptr;
};
