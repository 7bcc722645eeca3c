// The settings pages' up-down arrows (see up_down_ctrl.h).
#include "nvr/viewer/config/controls/qt/up_down_ctrl.h"

#include <QEvent>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

// Turns arrow clicks and the buddy edit's Up and Down keys into steps of +1 or -1. Both ways end
// in Step, which calls the owner's handler first and then moves the clamped position. The key path
// works through an event filter that SetBuddy puts on the edit.
CFG_UpDownCtrl::CFG_UpDownCtrl(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (auto [button, arrow, delta] :
         {std::tuple{up_, Qt::UpArrow, 1}, std::tuple{down_, Qt::DownArrow, -1}}) {
        button->setArrowType(arrow);
        // A held arrow emits clicked again and again, so each repeat runs Step once more.
        button->setAutoRepeat(true);
        // Clicking an arrow must not take the keyboard focus away from the edit.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        column->addWidget(button);
        QObject::connect(button, &QToolButton::clicked, this, [this, step = delta] { Step(step); });
    }
}

void CFG_UpDownCtrl::SetRange(int low, int high) {
    low_ = std::min(low, high);
    high_ = std::max(low, high);
    pos_ = std::clamp(pos_, low_, high_);
}

void CFG_UpDownCtrl::SetPos(int pos) {
    pos_ = std::clamp(pos, low_, high_);
}

// The filter comes off the old edit first, or its keys would still pass through here. Null just
// detaches.
void CFG_UpDownCtrl::SetBuddy(QWidget* buddy) {
    if (buddy_) buddy_->removeEventFilter(this);
    buddy_ = buddy;
    if (buddy_) buddy_->installEventFilter(this);
}

void CFG_UpDownCtrl::Step(int delta) {
    if (!isEnabled()) return;
    // The handler runs before the move, so Pos() still gives the old position in it, and it is
    // told of steps at the ends of the range too. A SetPos made inside it gets the step added on
    // top: SetPos(6) and a step of +1 end at 7.
    if (on_delta_) on_delta_(delta);
    pos_ = std::clamp(pos_ + delta, low_, high_);
}

bool CFG_UpDownCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            // The key is consumed even while the control is disabled and Step does nothing.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
