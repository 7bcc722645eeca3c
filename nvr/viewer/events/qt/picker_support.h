// What the event panel's date and time dialogs share on Qt: calendar days between the pickers'
// QDate and the rules' SystemTime, and Qt's keys as the window system's key codes the rules
// look at (the arrows, plus and minus on the numeric pad or the main block). UI thread only.
#pragma once

#include <QBoxLayout>
#include <QDate>
#include <QDialog>
#include <QObject>
#include <QPushButton>
#include <QTime>
#include <cstdint>
#include <functional>

#include "platform/clock/calendar.h"

// The day of `t` (its time of day ignored).
QDate PickerDate(const platform::clock::SystemTime& t);
// `d` as a day, its day of the week set (0 Sunday), time of day zero.
platform::clock::SystemTime PickerDay(const QDate& d);
// The time of day of `t`.
QTime PickerTime(const platform::clock::SystemTime& t);
// `t` as hour, minute and second (the other fields zero).
platform::clock::SystemTime PickerClock(const QTime& t);
// Adds the dialogs' button row to `layout`: OK (the default, accepts) and Cancel (rejects), at
// the right.
void AddOkCancelRow(QDialog* dialog, QBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel);
// The key code of a Qt key the dialogs handle; 0 for any other key.
uint32_t PickerKeyCode(int key, bool keypad);

class QTimeEdit;
// A time-of-day picker ("HH:mm:ss", object name `name`) that takes a time typed as the
// operator writes it: digits over the whole selected text go to the hours first, and a ":"
// typed after a field filled up (the picker has moved on by itself) moves nowhere further, so
// "21:30:00" and "213000" both give 21:30:00.
QTimeEdit* NewTimeOfDayPicker(QWidget* parent, const QString& name);

// Hands the key presses of the widgets it is installed on to `handler` (target, Qt key, from the
// numeric pad) before their own handling; a true answer swallows the key.
class PickerKeyFilter : public QObject {
  public:
    using Handler = std::function<bool(QObject* target, int key, bool keypad)>;
    PickerKeyFilter(QObject* parent, Handler handler) : QObject(parent), handler_(std::move(handler)) {}
    // Installs the filter on `widget` and on its children of type `Child` (the inner editor or view
    // that has the focus).
    template <class Child>
    void Watch(QObject* widget) {
        widget->installEventFilter(this);
        for (QObject* child : widget->findChildren<Child*>()) child->installEventFilter(this);
    }
    bool eventFilter(QObject* target, QEvent* event) override;

  private:
    Handler handler_;
};
