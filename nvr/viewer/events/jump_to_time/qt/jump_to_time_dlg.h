// JumpToTimeDlg: the "Jump To Time" dialog over JumpToTimeLogic: a month calendar (1455) kept
// inside the day range and steered by the arrow keys (a day or a week, never past today), a time
// picker (1494, "HH:mm:ss") that swallows plus and minus, OK and Cancel. After OK the chosen day
// with its time of day is Result(). Run modally by the event panel. UI thread only.
#pragma once

#include <QDialog>
#include <QObject>

#include "nvr/viewer/events/jump_to_time/jump_to_time.h"

class PickerKeyFilter;
class QCalendarWidget;
class QTimeEdit;
class QPushButton;

class JumpToTimeDlg : public QDialog {
  public:
    static constexpr int kCalendarId = 1455;
    static constexpr int kTimeId = 1494;

    // `today` is the calendar's today (local); the day starts there.
    JumpToTimeDlg(QWidget* parent, const SystemTime& today);
    ~JumpToTimeDlg() override;

    // The calendar's range (set before the dialog runs).
    void SetDayRange(const SystemTime& minimum, const SystemTime& maximum);
    // The day selected and the time shown when the dialog opens.
    void SetDay(const SystemTime& day);
    void SetTime(uint16_t hour, uint16_t minute, uint16_t second);

    // The chosen day with the picker's time of day (valid after OK).
    SystemTime Result() const { return logic_.Result(); }
    const JumpToTimeLogic& Logic() const { return logic_; }

    QCalendarWidget* Calendar() const { return calendar_; }
    QTimeEdit* TimePicker() const { return time_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    void accept() override;

  private:
    void OnSelectionChanged();
    void ShowDay();
    bool OnKey(QObject* target, int key, bool keypad);

    JumpToTimeLogic logic_;
    QCalendarWidget* calendar_ = nullptr;
    QTimeEdit* time_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    PickerKeyFilter* filter_ = nullptr;
    bool showing_ = false;
};
