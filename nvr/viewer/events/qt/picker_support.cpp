// The dialogs' shared picker helpers (see picker_support.h).
#include "nvr/viewer/events/qt/picker_support.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimeEdit>

#include "nvr/viewer/events/jump_to_time/jump_to_time.h"

// Converts between Qt's date, time and key values and the plain ones the rest of the program uses,
// and builds the small widgets its dialogs have in common. The conversions are stateless; each
// copies field by field and leaves the part it does not handle alone. State is kept in the time
// picker's private key filter, which remembers between key presses whether the last digit moved
// the picker to its next field.
QDate PickerDate(const SystemTime& t) {
    return QDate(t.year, t.month, t.day);
}

SystemTime PickerDay(const QDate& d) {
    SystemTime t;
    t.year = uint16_t(d.year());
    t.month = uint16_t(d.month());
    t.day = uint16_t(d.day());
    // Qt counts Monday 1 to Sunday 7, so the remainder turns Sunday into 0 and leaves the other
    // days as they are.
    t.day_of_week = uint16_t(d.dayOfWeek() % 7);
    return t;
}

QTime PickerTime(const SystemTime& t) {
    return QTime(t.hour, t.minute, t.second);
}

// Needs a valid time: an invalid QTime reports -1 for its parts, which the cast would turn into
// 65535.
SystemTime PickerClock(const QTime& t) {
    SystemTime out;
    out.hour = uint16_t(t.hour());
    out.minute = uint16_t(t.minute());
    out.second = uint16_t(t.second());
    return out;
}

// `keypad` only matters for plus and minus; the arrows give the same code from either block.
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

namespace {

// Typing into a time picker as it is written (see NewTimeOfDayPicker).
class TypedTimeFilter : public QObject {
  public:
    explicit TypedTimeFilter(QDateTimeEdit* picker) : QObject(picker), picker_(picker) {}

    bool eventFilter(QObject* target, QEvent* event) override {
        if (target != picker_ || event->type() != QEvent::KeyPress) return false;
        const auto* press = static_cast<QKeyEvent*>(event);
        // A modifier alone (the Shift of ":") changes nothing of what was typed.
        switch (press->key()) {
            case Qt::Key_Shift:
            case Qt::Key_Control:
            case Qt::Key_Alt:
            case Qt::Key_AltGr:
            case Qt::Key_Meta:
                return false;
            default:
                break;
        }
        const QString text = press->text();
        // Digits are fed to the picker here, so that its section can be compared before and after.
        // With "21" the 1 fills the hours, the section changes to minutes and advanced_ becomes
        // true.
        if (text.size() == 1 && text[0].isDigit()) {
            const QLineEdit* edit = picker_->findChild<QLineEdit*>();
            // Over the whole text the digits begin the first field, not nowhere.
            if (edit && edit->hasSelectedText() && edit->selectedText() == edit->text())
                picker_->setSelectedSection(picker_->sectionAt(0));
            const QDateTimeEdit::Section before = picker_->currentSection();
            // Calls the picker directly, past the event filters, so this does not come back here;
            // returning true then keeps the digit from being handled twice.
            picker_->event(event);
            advanced_ = picker_->currentSection() != before;
            return true;
        }
        // The separator after a field that filled up: the picker is there already.
        const bool swallow = advanced_ && text == QStringLiteral(":");
        // One swallowed ":" uses the flag up, and any other key clears it, so a ":" after a
        // half-typed field still reaches the picker.
        advanced_ = false;
        return swallow;
    }

  private:
    QDateTimeEdit* picker_;
    bool advanced_ = false;  // the last digit filled its field and the picker moved on
};

}  // namespace

QTimeEdit* NewTimeOfDayPicker(QWidget* parent, const QString& name) {
    auto* picker = new QTimeEdit(parent);
    picker->setObjectName(name);
    picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    // The picker is the filter's parent, so the two go together.
    picker->installEventFilter(new TypedTimeFilter(picker));
    return picker;
}
