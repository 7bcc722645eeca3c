// CIconButton: a push button that shows one of four icons from the
// program's image table, centred: the on or the off icon, and their pressed
// forms while the button is pressed or has the pressed look. With the focus
// it shows a dotted focus rectangle inset by min(min(width, height) / 4, 3)
// and a black frame around the whole button. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <cstdint>

class CIconButton : public QAbstractButton {
  public:
    explicit CIconButton(QWidget* parent = nullptr);

    // Loads the four icons at cx x cy and centres them in the button as it
    // is now; false when the first has no picture.
    bool SetIcons(uint32_t onId, uint32_t offId, uint32_t onPressedId, uint32_t offPressedId, int cx, int cy);
    void SetOn(bool on);
    bool IsOn() const { return on_; }
    void SetPressedLook(bool pressed);
    bool HasPressedLook() const { return pressedLook_; }
    // Where the icon is drawn.
    QRect IconRect() const { return QRect(x_, y_, cx_, cy_); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    QPixmap on_pic_, off_pic_, onPressed_, offPressed_;
    int x_ = 0, y_ = 0, cx_ = 0, cy_ = 0;
    bool pressedLook_ = false;
    bool on_ = false;
};
