// The events and event notification pages: both only show their values.
#include "nvr/depotsetup/qt/ssc_events_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "nvr/depotsetup/logic/ssc_strings.h"
#include "platform-qt/qt_ui_services.h"

using platform::qt::load_qstring;

namespace {

// Builds two property pages that show stored values in disabled controls. The events page creates
// one combo box per table row in its constructor, fills them in OnInitDialog and moves selections
// to and from the controller's page data in DoDataExchange. The notification page creates its
// controls in OnInitDialog straight from the settings object and has no exchange step. Both take
// the same five priority texts, and stored selections are zero-based positions in that list.
struct Row {
    size_t index;
    const char* label;
};
// The index is the slot in lists_ and in the controller's selection array. Codes with no row, such
// as 0, 2 to 4, 9 and 13, leave a null slot that the loops below skip.
constexpr Row kRows[] = {
    {1, "Recording engine started"},
    {5, "Remote trigger"},
    {6, "Recording"},
    {7, "Data file set"},
    {8, "User log in"},
    {10, "Low disk space warning"},
    {11, "Low disk space deletion"},
    {12, "Low disk space rec. suspended"},
    {14, "Camera Server connection error"},
    {15, "Change recording frame rate"},
    {16, "Failed to map a network drive"},
};

QStringList priorities() {
    // The five string ids must be consecutive: entry 0 is kSscStrPriority1 and entry 4 is
    // kSscStrPriority1 + 4.
    QStringList l;
    for (uint32_t id = kSscStrPriority1; id < kSscStrPriority1 + 5; ++id) l << load_qstring(id);
    return l;
}

}  // namespace

SSC_EventsPage::SSC_EventsPage(SSC_MainController& controller)
    : NVR_PropertyPage(139, kSscStrEvents), c_(controller) {
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Event priorities"));
    auto* form = new QFormLayout(group);
    auto* explain = new QLabel(tr("Use these controls to customize priorities for different event types."));
    explain->setEnabled(false);
    form->addRow(explain);
    for (const Row& r : kRows) {
        auto* label = new QLabel(tr(r.label));
        auto* list = new QComboBox;
        label->setEnabled(false);
        list->setEnabled(false);
        form->addRow(label, list);
        // The array's operator[] does not check its range, so a row's index must stay below
        // kNvrEventCodes.
        lists_[r.index] = list;
    }
    top->addWidget(group);
    top->addStretch();
}

bool SSC_EventsPage::OnInitDialog() {
    // The items must be in place before DoDataExchange(false), because an empty combo box cannot
    // take a selection.
    for (QComboBox* list : lists_)
        if (list) list->addItems(priorities());
    DoDataExchange(false);
    c_.events_page.modified = false;
    SetModified(false);
    return true;
}

bool SSC_EventsPage::DoDataExchange(bool save) {
    for (size_t i = 0; i < lists_.size(); ++i) {
        if (!lists_[i]) continue;
        // A list without a selection stores -1, and loading -1 clears the selection again.
        if (save)
            c_.events_page.selection[i] = lists_[i]->currentIndex();
        else
            lists_[i]->setCurrentIndex(c_.events_page.selection[i]);
    }
    return true;
}

int SSC_EventsPage::GetPriority(size_t index) const {
    if (index >= lists_.size() || !lists_[index]) return 0;
    // The first entry gives 1 and the fifth gives 5; no selection is -1 and gives 0, the same
    // answer as a missing list.
    return lists_[index]->currentIndex() + 1;
}

SSC_EventNotificationPage::SSC_EventNotificationPage(SSC_MainController& controller)
    : NVR_PropertyPage(106, kSscStrEventNotification), c_(controller) {}

bool SSC_EventNotificationPage::OnInitDialog() {
    const SSC_Settings& s = c_.settings();
    auto* top = new QVBoxLayout(this);
    auto* on = new QCheckBox(tr("Send email when events are recorded"));
    on->setChecked(s.email_enabled != 0);
    top->addWidget(on);
    auto* form = new QFormLayout;
    auto* pri = new QComboBox;
    pri->addItems(priorities());
    pri->setCurrentIndex(s.minimum_priority_index);
    auto edit = [](const QString& text, bool secret = false) {
        auto* e = new QLineEdit(text);
        if (secret) e->setEchoMode(QLineEdit::Password);
        return e;
    };
    using platform::qt::to_qstring;
    form->addRow(tr("Minimum priority"), pri);
    form->addRow(tr("Subject"), edit(to_qstring(s.subject)));
    form->addRow(tr("To Address"), edit(to_qstring(s.to)));
    form->addRow(tr("From Address"), edit(to_qstring(s.from)));
    form->addRow(tr("SMTP server"), edit(QString::fromStdString(s.smtp_host)));
    form->addRow(tr("SMTP port"), edit(QString::number(s.smtp_port)));
    auto* pop = new QCheckBox(tr("POP before SMTP"));
    pop->setChecked(s.authentication_mode == 2);
    form->addRow(pop);
    form->addRow(tr("User name"), edit(to_qstring(s.pop_user)));
    form->addRow(tr("Password"), edit(to_qstring(s.pop_password), true));
    form->addRow(tr("POP server"), edit(QString::fromStdString(s.pop_host)));
    form->addRow(tr("POP port"), edit(QString::number(s.pop_port)));
    // The form's widgets become children of the page only here, so the findChildren loop below
    // must come later or it would miss them.
    top->addLayout(form);
    top->addStretch();
    // Shown, never edited: the values are written back as read.
    for (QWidget* w : findChildren<QWidget*>()) w->setEnabled(false);
    c_.notification_modified = false;
    SetModified(false);
    return true;
}
