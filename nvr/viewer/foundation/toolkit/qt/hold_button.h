// nvr_HoldButton: a bitmap button that tells its owner when it is pushed
// and when it is let go, as Notify(2) and Notify(3): 2 when the left button
// goes down on it, 3 and 2 again when the pointer slides off and back while
// it is held, 3 when it is released pushed. The owner thus sees 2 on every
// press and one 3 after it. UI thread only.
#pragma once

#include <QObject>

#include "nvr/viewer/foundation/toolkit/qt/bitmap_button.h"

inline constexpr int NVR_HOLD_PUSHED = 2;
inline constexpr int NVR_HOLD_RELEASED = 3;

class nvr_HoldButton : public NvrBitmapButton {
    Q_OBJECT

  public:
    explicit nvr_HoldButton(QWidget* parent = nullptr) : NvrBitmapButton(parent) {}

  signals:
    // NVR_HOLD_PUSHED or NVR_HOLD_RELEASED.
    void Notify(int code);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
