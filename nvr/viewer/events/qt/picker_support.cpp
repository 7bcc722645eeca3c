// The dialogs' shared picker helpers (see picker_support.h).
#include "nvr/viewer/events/qt/picker_support.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>

#include "nvr/viewer/events/jump_to_time/jump_to_time.h"

QDate PickerDate(const SystemTime& t) {
    return QDate(t.year, t.month, t.day);
}

SystemTime PickerDay(const QDate& d) {
    SystemTime t;
    t.year = uint16_t(d.year());
    t.month = uint16_t(d.month());
    t.day = uint16_t(d.day());
    t.day_of_week = uint16_t(d.dayOfWeek() % 7);
    return t;
}

QTime PickerTime(const SystemTime& t) {
    return QTime(t.hour, t.minute, t.second);
}

SystemTime PickerClock(const QTime& t) {
    SystemTime out;
    out.hour = uint16_t(t.hour());
    out.minute = uint16_t(t.minute());
    out.second = uint16_t(t.second());
    return out;
}

uint32_t PickerKeyCode(int key, bool keypad) {
    switch (key) {
        case Qt::Key_Left:
            return kJumpKeyLeft;
        case Qt::Key_Up:
            return kJumpKeyUp;
        case Qt::Key_Right:
            return kJumpKeyRight;
        case Qt::Key_Down:
            return kJumpKeyDown;
        case Qt::Key_Plus:
            return keypad ? kJumpKeyPadPlus : kJumpKeyPlus;
        case Qt::Key_Minus:
            return keypad ? kJumpKeyPadMinus : kJumpKeyMinus;
        default:
            return 0;
    }
}

bool PickerKeyFilter::eventFilter(QObject* target, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    return handler_(target, key->key(), (key->modifiers() & Qt::KeypadModifier) != 0);
}

void AddOkCancelRow(QDialog* dialog, QBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}
