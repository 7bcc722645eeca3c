// The jump-to-time dialog (see jump_to_time_dlg.h).
#include "nvr/viewer/events/jump_to_time/qt/jump_to_time_dlg.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "nvr/viewer/events/qt/picker_support.h"
#include "platform-qt/fonts.h"

JumpToTimeDlg::JumpToTimeDlg(QWidget* parent, const SystemTime& today) : QDialog(parent), logic_(today) {
    platform::qt::install_font_substitutions();
    setWindowTitle(QStringLiteral("Jump To Time"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Enter a date and time to display."), this));
    calendar_ = new QCalendarWidget(this);
    calendar_->setObjectName(QStringLiteral("calendar_1455"));
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(calendar_);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Time :"), this));
    time_ = NewTimeOfDayPicker(this, QStringLiteral("time_1494"));
    row->addWidget(time_, 1);
    layout->addLayout(row);
    AddOkCancelRow(this, layout, ok_, cancel_);

    // Keys reach the dialog's rules before the controls' own handling.
    filter_ = new PickerKeyFilter(this, [this](QObject* target, int key, bool keypad) {
        return OnKey(target, key, keypad);
    });
    filter_->Watch<QAbstractItemView>(calendar_);
    filter_->Watch<QLineEdit>(time_);
    ShowDay();
    QObject::connect(calendar_, &QCalendarWidget::selectionChanged, this, [this] { OnSelectionChanged(); });
}

JumpToTimeDlg::~JumpToTimeDlg() = default;

void JumpToTimeDlg::SetDayRange(const SystemTime& minimum, const SystemTime& maximum) {
    logic_.SetDayRange(minimum, maximum);
    showing_ = true;
    calendar_->setDateRange(PickerDate(minimum), PickerDate(maximum));
    showing_ = false;
    logic_.OnSelectionChanged(logic_.Day());
    ShowDay();
}

void JumpToTimeDlg::SetDay(const SystemTime& day) {
    logic_.OnSelectionChanged(day);
    ShowDay();
}

void JumpToTimeDlg::SetTime(uint16_t hour, uint16_t minute, uint16_t second) {
    logic_.SetTime(hour, minute, second);
    time_->setTime(QTime(hour, minute, second));
}

void JumpToTimeDlg::ShowDay() {
    const QDate day = PickerDate(logic_.Day());
    if (calendar_->selectedDate() == day) return;
    showing_ = true;
    calendar_->setSelectedDate(day);
    showing_ = false;
}

void JumpToTimeDlg::OnSelectionChanged() {
    if (showing_) return;
    logic_.OnSelectionChanged(PickerDay(calendar_->selectedDate()));
    ShowDay();
}

bool JumpToTimeDlg::OnKey(QObject* target, int key, bool keypad) {
    JumpFocus focus = JumpFocus::kOther;
    if (target == time_ || (target && target->parent() == time_))
        focus = JumpFocus::kTimePicker;
    else if (target == calendar_ || (target && target->parent() && target->parent()->parent() == calendar_) ||
             (target && target->parent() == calendar_))
        focus = JumpFocus::kCalendar;
    const uint32_t code = PickerKeyCode(key, keypad);
    if (code == 0) return false;
    switch (logic_.OnKey(code, focus)) {
        case JumpToTimeLogic::KeyResult::kDefault:
            return false;
        case JumpToTimeLogic::KeyResult::kSwallowed:
            return true;
        case JumpToTimeLogic::KeyResult::kStepped:
            ShowDay();
            return true;
    }
    return false;
}

void JumpToTimeDlg::accept() {
    const QTime t = time_->time();
    logic_.SetTime(uint16_t(t.hour()), uint16_t(t.minute()), uint16_t(t.second()));
    QDialog::accept();
}
