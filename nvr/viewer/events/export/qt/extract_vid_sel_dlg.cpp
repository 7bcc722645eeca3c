// The export range dialog (see extract_vid_sel_dlg.h).
#include "nvr/viewer/events/export/qt/extract_vid_sel_dlg.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "nvr/viewer/events/jump_to_time/jump_to_time.h"
#include "nvr/viewer/events/qt/picker_support.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_message_box.h"
#include "platform-qt/fonts.h"
#include "platform/ui/ui_services.h"

using platform::clock::SystemTime;

namespace {

// A time that cannot be converted falls back to midnight on 1 January 2000, the first day the date
// picker takes; the 6 is that day's weekday, a Saturday, which stands between month and day.
SystemTime LocalOf(int64_t seconds) {
    SystemTime t;
    if (!platform::clock::local_system_time(seconds, t)) t = SystemTime{2000, 1, 6, 1, 0, 0, 0, 0};
    return t;
}

QTimeEdit* NewTimePicker(QWidget* parent, int id) {
    return NewTimeOfDayPicker(parent, QStringLiteral("time_%1").arg(id));
}

}  // namespace

// `range_` is copied from `initial_`, so `initial_` must stay declared first; until an accepted
// OK, GetRange() gives the opening range.
ExtractVidSelDlg::ExtractVidSelDlg(QWidget* parent, int64_t start, int64_t end, int64_t now)
    : QDialog(parent), initial_(ExtractVidSelInitial({start, end}, now)), range_(initial_) {
    platform::qt::install_font_substitutions();
    setWindowTitle(QStringLiteral("Extract Video"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    date_ = new QDateEdit(this);
    date_->setObjectName(QStringLiteral("date_%1").arg(kDateId));
    date_->setDateRange(QDate(2000, 1, 1), QDate(2037, 12, 31));
    from_ = NewTimePicker(this, kFromId);
    to_ = NewTimePicker(this, kToId);
    form->addRow(QStringLiteral("Date :"), date_);
    form->addRow(QStringLiteral("From :"), from_);
    form->addRow(QStringLiteral("to :"), to_);
    layout->addLayout(form);
    AddOkCancelRow(this, layout, ok_, cancel_);

    // Plus and minus are swallowed in every picker.
    filter_ = new PickerKeyFilter(
        this, [](QObject*, int key, bool keypad) { return JumpIsPlusOrMinus(PickerKeyCode(key, keypad)); });
    for (QWidget* picker :
         {static_cast<QWidget*>(date_), static_cast<QWidget*>(from_), static_cast<QWidget*>(to_)})
        filter_->Watch<QLineEdit>(picker);

    // Only the start's day is shown, so a range over midnight loses its end day here. For 23:50 to
    // 00:10 the end reads 85200 s before the start, and ExtractVidSelOk adds 86400, giving back
    // 1200 s.
    const SystemTime first = LocalOf(initial_.start), last = LocalOf(initial_.end);
    date_->setDate(PickerDate(first));
    from_->setTime(PickerTime(first));
    to_->setTime(PickerTime(last));
}

ExtractVidSelDlg::~ExtractVidSelDlg() = default;

void ExtractVidSelDlg::accept() {
    // The opening range goes in as well because the pickers cannot tell the two passes of a
    // repeated hour apart; it decides whether 3600 s come off.
    const ExtractVidSelDecision d = ExtractVidSelOk(PickerDay(date_->date()), PickerClock(from_->time()),
                                                    PickerClock(to_->time()), initial_);
    if (!d.accept) {
        (void)NVR_MessageBox(GetViewerString(d.refusal, u"The length of the extracted video may not exceed 1 hour."),
                             platform::ui::MB_OK | platform::ui::MB_ICONERROR);
        // Without QDialog::accept() the dialog stays open, and `range_` keeps its earlier value.
        return;
    }
    // Stored before the base call, which emits the signals whose handlers may read GetRange().
    range_ = d.range;
    QDialog::accept();
}
