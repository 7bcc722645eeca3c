// The hold button's press and release notices.
#include "nvr/viewer/foundation/toolkit/qt/hold_button.h"

#include <QMouseEvent>

// Reports changes of the button's pushed state as Notify codes around the base class's mouse
// handling.
void nvr_HoldButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit Notify(NVR_HOLD_PUSHED);
    NvrBitmapButton::mousePressEvent(event);
}

void nvr_HoldButton::mouseMoveEvent(QMouseEvent* event) {
    const bool pushed = isDown();
    NvrBitmapButton::mouseMoveEvent(event);
    // The base handler may change the down state, so the values before and after it are compared.
    if (isDown() != pushed) emit Notify(isDown() ? NVR_HOLD_PUSHED : NVR_HOLD_RELEASED);
}

void nvr_HoldButton::mouseReleaseEvent(QMouseEvent* event) {
    // Tested before the base handler clears the down state.
    if (event->button() == Qt::LeftButton && isDown()) emit Notify(NVR_HOLD_RELEASED);
    NvrBitmapButton::mouseReleaseEvent(event);
}
