// The settings page's controls, data exchange and drive list.
#include "nvr/depotsetup/qt/ssc_settings_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "nvr/depotsetup/logic/ssc_service_account.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/cset_service_acount_dlg.h"
#include "nvr/depotsetup/qt/cssc_net_drive_dialog.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/fs/drive.h"
#include "platform/text/utf.h"

using platform::qt::load_qstring;

namespace {

using platform::qt::from_qstring;
using platform::qt::to_qstring;

// Builds the settings page and moves its values between the controls, the controller's page data
// and the drive list. The operator's edits lead to Changed, which sets the controller's flags and
// notifies the main dialog; OnKillActive validates the page data before the page is left. The
// drives share one set of limit fields, so OnDriveSelected must store the shown drive's limit
// before loading another's. The service buttons only call hooks set by the dialog, and ShowStatus
// switches them. This helper makes the number fields: digits only, up to the given length, with
// the validator owned by its field.
QLineEdit* digits(int max) {
    auto* e = new QLineEdit;
    e->setMaxLength(max);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

}  // namespace

void SSC_ShowCheck(const SSC_Check& check) {
    // With an insert the message's string is a format to be filled in; without one it is loaded
    // and shown as it stands.
    const std::u16string text = check.insert
                                    ? SSC_FormatString(uint32_t(check.message), *check.insert)
                                    : platform::ui::ui_services().load_string(uint32_t(check.message));
    platform::ui::ui_services().message_box(text, kSscAppName, check.style);
}

SSC_SettingsPage::SSC_SettingsPage(SSC_MainController& controller, std::function<void()> modified)
    : NVR_PropertyPage(105, kSscStrSettings), c_(controller), modified_(std::move(modified)) {
    auto* top = new QVBoxLayout(this);

    auto* server = new QGroupBox(tr("Storage Server Settings"));
    auto* sl = new QHBoxLayout(server);
    sl->addWidget(new QLabel(tr("Storage Server Name")));
    name_ = new QLineEdit;
    name_->setMaxLength(100);
    sl->addWidget(name_);
    top->addWidget(server);

    auto* proxy = new QGroupBox(tr("Storage Server Proxy"));
    auto* pl = new QGridLayout(proxy);
    auto* explain =
        new QLabel(tr("The following proxy is used by the Storage Server to access Camera Servers."));
    explain->setEnabled(false);
    pl->addWidget(explain, 0, 0, 1, 4);
    proxy_on_ = new QCheckBox(tr("Enable the following proxy server"));
    pl->addWidget(proxy_on_, 1, 0, 1, 4);
    auto* ph = new QLabel(tr("Proxy server"));
    auto* pp = new QLabel(tr("Port"));
    proxy_host_ = new QLineEdit;
    proxy_host_->setMaxLength(255);
    proxy_port_ = digits(5);
    pl->addWidget(ph, 2, 0), pl->addWidget(proxy_host_, 2, 1), pl->addWidget(pp, 2, 2),
        pl->addWidget(proxy_port_, 2, 3);
    for (QWidget* w : {static_cast<QWidget*>(proxy_on_), static_cast<QWidget*>(ph), static_cast<QWidget*>(pp),
                       static_cast<QWidget*>(proxy_host_), static_cast<QWidget*>(proxy_port_)})
        w->setEnabled(false);
    top->addWidget(proxy);

    auto* video = new QGroupBox(tr("Recorded Video Settings"));
    auto* vl = new QGridLayout(video);
    history_on_ = new QCheckBox(tr("Maximum retained history"));
    history_ = digits(3);
    history_unit_ = new QComboBox;
    vl->addWidget(history_on_, 0, 0), vl->addWidget(history_, 0, 1), vl->addWidget(history_unit_, 0, 2);
    file_limit_on_ = new QCheckBox(tr("Maximum file size / duration"));
    file_limit_ = digits(4);
    file_limit_unit_ = new QComboBox;
    vl->addWidget(file_limit_on_, 1, 0), vl->addWidget(file_limit_, 1, 1),
        vl->addWidget(file_limit_unit_, 1, 2);
    vl->addWidget(new QLabel(tr("Low disk space warning level")), 2, 0);
    // Two digits keep the percentage at 99 or below while it is typed.
    low_disk_ = digits(2);
    vl->addWidget(low_disk_, 2, 1);
    vl->addWidget(new QLabel(tr("%")), 2, 2);
    load_reduction_ = new QCheckBox(tr("Reduce recording frame rate when disk is under high load"));
    vl->addWidget(load_reduction_, 3, 0, 1, 3);
    top->addWidget(video);

    auto* disk = new QGroupBox(tr("Disk drive settings"));
    auto* dl = new QGridLayout(disk);
    dl->addWidget(new QLabel(tr("Drive")), 0, 0);
    drives_ = new QComboBox;
    dl->addWidget(drives_, 0, 1);
    folder_ = new QLineEdit;
    folder_->setReadOnly(true);
    dl->addWidget(folder_, 0, 2, 1, 2);
    limit_on_ = new QCheckBox(tr("Maximum disk space used"));
    limit_ = digits(4);
    limit_unit_ = new QComboBox;
    dl->addWidget(limit_on_, 1, 0, 1, 2), dl->addWidget(limit_, 1, 2), dl->addWidget(limit_unit_, 1, 3);
    add_drive_ = new QPushButton(tr("Add Network Drive..."));
    delete_drive_ = new QPushButton(tr("Delete Network Drive..."));
    dl->addWidget(add_drive_, 2, 2), dl->addWidget(delete_drive_, 2, 3);
    top->addWidget(disk);

    auto* status = new QGroupBox(tr("Storage server status"));
    auto* stl = new QGridLayout(status);
    status_ = new QLabel;
    status_->setAlignment(Qt::AlignCenter);
    status_->setObjectName("status1022");
    status_->setWordWrap(true);
    stl->addWidget(status_, 0, 0, 1, 3);
    stop_ = new QPushButton(tr("Stop Storage Server"));
    start_ = new QPushButton(tr("Start Storage Server"));
    logon_ = new QPushButton(tr("Logon settings..."));
    stl->addWidget(stop_, 1, 0), stl->addWidget(start_, 1, 1), stl->addWidget(logon_, 1, 2);
    // Start and Stop stay off until a first status reaches ShowStatus, as nothing is known of the
    // services before that.
    stop_->setEnabled(false), start_->setEnabled(false), logon_->setEnabled(false);
    top->addWidget(status);
    top->addStretch();

    // The controls this tool shows but never lets the operator change.
    for (QWidget* w : {static_cast<QWidget*>(file_limit_on_), static_cast<QWidget*>(file_limit_),
                       static_cast<QWidget*>(file_limit_unit_), static_cast<QWidget*>(load_reduction_),
                       static_cast<QWidget*>(add_drive_), static_cast<QWidget*>(delete_drive_)})
        w->setEnabled(false);

    // textEdited, activated and clicked report the operator's input and are not raised by setText,
    // setCurrentIndex or setChecked, so filling the page does not mark it as changed.
    QObject::connect(name_, &QLineEdit::textEdited, this, [this] { Changed(false); });
    QObject::connect(low_disk_, &QLineEdit::textEdited, this, [this] { Changed(false); });
    QObject::connect(history_, &QLineEdit::textEdited, this, [this] {
        // Reads the typed text into the page data and works out the shortened flag first, so both
        // are current when the change is announced.
        UpdateHistoryShortened();
        Changed(true);
    });
    QObject::connect(limit_, &QLineEdit::textEdited, this, [this] { Changed(true); });
    QObject::connect(limit_unit_, &QComboBox::activated, this, [this] { Changed(true); });
    QObject::connect(limit_on_, &QCheckBox::clicked, this, [this] {
        // The new tick goes into the page data before the change is announced; UpdateControlStates
        // then switches the limit field and its unit to match.
        DoDataExchange(true);
        Changed(true);
        UpdateControlStates();
    });
    QObject::connect(drives_, &QComboBox::activated, this, [this](int index) { OnDriveSelected(index); });
    QObject::connect(add_drive_, &QPushButton::clicked, this, [this] { OnAddNetworkDrive(); });
    QObject::connect(delete_drive_, &QPushButton::clicked, this, [this] { OnDeleteNetworkDrive(); });
    QObject::connect(logon_, &QPushButton::clicked, this, [this] { OnLogonSettings(); });
    QObject::connect(stop_, &QPushButton::clicked, this, [this] {
        // The dialog sets the hook after constructing the page, and calling an empty std::function
        // would throw, so it is tested at the click.
        if (on_stop) on_stop();
    });
    QObject::connect(start_, &QPushButton::clicked, this, [this] {
        if (on_start) on_start();
    });
}

void SSC_SettingsPage::SetPageModified(bool modified) {
    // The mark is kept twice, in the controller's data and in the property page itself; the
    // callback then lets the dialog work out its Apply button again.
    c_.settings_page.modified = modified;
    SetModified(modified);
    if (modified_) modified_();
}

void SSC_SettingsPage::Changed(bool recording) {
    // While the page is being filled, nothing counts as an edit.
    if (loading_) return;
    // The flag is only raised here: a later change of the name alone does not take back the notice
    // that an earlier history or limit change calls for.
    if (recording) c_.settings_page.recording_changed = true;
    SetPageModified(true);
}

void SSC_SettingsPage::AddDriveItem(const SSC_Drive& drive) {
    const std::u16string text = SSC_DriveItemText(drive, uint32_t(platform::fs::drive_type(drive.letter)));
    // A drive without an item text stays in the settings but is not listed. Together with the
    // sorting this means that a list position says nothing about the position in the drive list.
    if (text.empty()) return;
    // The list is sorted; each item carries its drive's letter.
    const QString q = to_qstring(text);
    // Stops at the first item that is not smaller than the new text: with items A and C, a new B
    // stops at 1 and goes between them. The text must therefore be inserted at this position and
    // not appended.
    int at = 0;
    while (at < drives_->count() && drives_->itemText(at) < q) ++at;
    drives_->insertItem(at, q, QChar(drive.letter));
}

bool SSC_SettingsPage::OnInitDialog() {
    loading_ = true;
    // The unit lists must be filled before DoDataExchange(false) selects in them. Position 0 is
    // days and 1 is weeks, and the stored unit is that position.
    history_unit_->addItems({load_qstring(kSscStrDays), load_qstring(kSscStrWeeks)});
    file_limit_unit_->addItems({load_qstring(kSscStrHours), load_qstring(kSscStrFileMB)});
    limit_unit_->addItems({load_qstring(kSscStrLimitMB), load_qstring(kSscStrLimitGB)});
    const SSC_Settings& s = c_.settings();
    // The proxy, file limit and load reduction controls are filled here and are no part of
    // DoDataExchange, because they stay disabled and are not read back.
    proxy_on_->setChecked(s.proxy_enabled);
    proxy_host_->setText(QString::fromStdString(s.proxy_host));
    proxy_port_->setText(QString::number(s.proxy_port));
    file_limit_on_->setChecked(s.file_limit_enabled != 0);
    file_limit_->setText(QString::number(s.file_limit_value));
    file_limit_unit_->setCurrentIndex(s.file_limit_unit);
    load_reduction_->setChecked(s.load_reduction != 0);
    drives_->clear();
    for (const SSC_Drive& d : s.drives.current) AddDriveItem(d);
    // The first item is shown, whichever drive of the list it stands for.
    if (drives_->count() > 0) {
        // Items inserted ahead of the current one push the selection along with it, so after the
        // sorted filling the current item may not be the first.
        drives_->setCurrentIndex(0);
        const char letter = char(drives_->itemData(0).toChar().unicode());
        if (const SSC_Drive* d = SSC_FindDrive(s.drives.current, letter, false)) {
            // The page data must name the drive whose limit it holds; OnDriveSelected later stores
            // the limit under this letter.
            c_.settings_page.shown_drive = letter;
            c_.settings_page.limit_enabled = d->limit_enabled;
            SSC_ShowLimit(d->limit, true, c_.settings_page.limit_value, c_.settings_page.limit_unit);
            folder_->setText(QString::fromStdString(d->folder));
        }
    } else {
        c_.settings_page.shown_drive = 0;
    }
    c_.settings_page.drives_changed = c_.settings_page.proxy_changed = c_.settings_page.recording_changed =
        false;
    // Must run before UpdateControlStates, which starts by reading the controls back and would
    // replace the values just set with those of the unfilled fields.
    DoDataExchange(false);
    UpdateControlStates();
    loading_ = false;
    // Takes over the controller's mark and does not clear it, so a change it already holds stays
    // pending.
    SetModified(c_.settings_page.modified);
    return true;
}

bool SSC_SettingsPage::DoDataExchange(bool save) {
    SSC_SettingsPageData& p = c_.settings_page;
    if (save) {
        // Texts are taken as typed, without a check; SSC_ValidateSettingsPage judges them when the
        // page is left.
        p.name = from_qstring(name_->text());
        p.history_enabled = history_on_->isChecked();
        p.history_value = from_qstring(history_->text());
        p.history_unit = history_unit_->currentIndex();
        p.low_disk = from_qstring(low_disk_->text());
        // These three belong to the drive named by shown_drive and reach the drive list only
        // through SSC_StoreShownDrive.
        p.limit_enabled = limit_on_->isChecked();
        p.limit_value = from_qstring(limit_->text());
        p.limit_unit = limit_unit_->currentIndex();
        return true;
    }
    // The earlier value is put back at the end, so a call from within OnInitDialog does not end
    // that method's own loading state.
    const bool was = loading_;
    loading_ = true;
    name_->setText(to_qstring(p.name));
    history_on_->setChecked(p.history_enabled);
    history_->setText(to_qstring(p.history_value));
    history_unit_->setCurrentIndex(p.history_unit);
    low_disk_->setText(to_qstring(p.low_disk));
    limit_on_->setChecked(p.limit_enabled);
    limit_->setText(to_qstring(p.limit_value));
    limit_unit_->setCurrentIndex(p.limit_unit);
    loading_ = was;
    return true;
}

bool SSC_SettingsPage::OnKillActive() {
    if (!NVR_PropertyPage::OnKillActive()) return false;
    // A failed check keeps the page active: the message comes first, then the focus goes to the
    // field at fault, and false refuses the switch.
    const SSC_Check check = SSC_ValidateSettingsPage(c_.settings_page);
    if (!check.ok()) {
        SSC_ShowCheck(check);
        FocusField(check.focus);
        return false;
    }
    // The notice appears once for all changes since the last one; clearing the flag keeps it quiet
    // until another history, limit or drive change raises it.
    if (c_.settings_page.recording_changed) {
        platform::ui::ui_services().message_box(
            platform::ui::ui_services().load_string(kSscStrRecordingChanged), kSscAppName,
            platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
        c_.settings_page.recording_changed = false;
    }
    return true;
}

void SSC_SettingsPage::FocusField(SSC_Field field) {
    QWidget* w = field == SSC_Field::Name           ? name_
                 : field == SSC_Field::HistoryValue ? history_
                 : field == SSC_Field::LowDisk      ? low_disk_
                 : field == SSC_Field::DriveLimit   ? limit_
                                                    : nullptr;
    // A field without a control on this page leaves the focus where it is.
    if (w) w->setFocus(Qt::OtherFocusReason);
}

void SSC_SettingsPage::UpdateControlStates() {
    // Reads the controls into the page data first, so values set only in the page data must be
    // shown before this method is called.
    DoDataExchange(true);
    history_on_->setEnabled(false);
    history_unit_->setEnabled(false);
    history_->setEnabled(true);
    drives_->setEnabled(true);
    // The index is -1 when the list is empty, and then there is no drive whose limit could be
    // edited.
    const bool selected = drives_->currentIndex() >= 0;
    limit_on_->setEnabled(selected);
    // The value and its unit need both a drive and the tick; the tick box itself needs only the
    // drive.
    limit_->setEnabled(selected && limit_on_->isChecked());
    limit_unit_->setEnabled(selected && limit_on_->isChecked());
    // This only switches the buttons off; OnLogonSettings sets them either way after the account
    // may have changed.
    if (run_as_local_system_) add_drive_->setEnabled(false), delete_drive_->setEnabled(false);
}

void SSC_SettingsPage::UpdateHistoryShortened() {
    DoDataExchange(true);
    // When there is no document there is no stored history to compare with, and the flag becomes
    // false.
    const NvrDocument* doc = c_.settings().Document();
    c_.settings_page.history_shortened =
        doc && SSC_IsHistoryShortened(c_.settings_page.history_value, c_.settings_page.history_unit,
                                      doc->general.history_seconds);
}

void SSC_SettingsPage::OnDriveSelected(int index) {
    // Takes in the typed limit while shown_drive still names the old drive. Going from C to D, the
    // limit is checked and stored under C, and only then does shown_drive become D and D's limit
    // get loaded.
    DoDataExchange(true);
    SSC_SettingsPageData& p = c_.settings_page;
    // No selection gives letter 0, the same value that stands for no shown drive.
    const char letter = index >= 0 ? char(drives_->itemData(index).toChar().unicode()) : 0;
    // Picking the shown drive again must not reload its stored limit over what has just been
    // typed.
    if (letter == p.shown_drive) return;
    if (p.shown_drive != 0) {
        const SSC_Check check = SSC_CheckDiskSpace(p, true);
        if (!check.ok()) {
            // A bad limit keeps the old drive selected, since its fields are still on show.
            // setCurrentIndex does not raise activated, so this does not call the method again.
            drives_->setCurrentIndex(drives_->findData(QChar(p.shown_drive)));
            SSC_ShowCheck(check);
            FocusField(check.focus);
            return;
        }
        // Items and drive entries are matched by letter, never by position.
        SSC_StoreShownDrive(c_.settings().drives.current, p);
    }
    p.shown_drive = letter;
    const SSC_Drive* d = SSC_FindDrive(c_.settings().drives.current, letter, false);
    // A letter that is not in the drive list shows the limit switched off, a limit of 0 and an
    // empty folder.
    p.limit_enabled = d && d->limit_enabled;
    SSC_ShowLimit(d ? d->limit : 0, false, p.limit_value, p.limit_unit);
    folder_->setText(d ? QString::fromStdString(d->folder) : QString());
    // The new drive's values must reach the controls before UpdateControlStates reads them back,
    // or the old drive's limit would be taken for the new one's.
    DoDataExchange(false);
    UpdateControlStates();
}

void SSC_SettingsPage::ShowStatus(const SSC_ServiceDisplay& display, bool hold) {
    // The text is set again only when it changed, or when the label is still empty, so the first
    // status is shown even without a change.
    if (display.text_changed || status_->text().isEmpty()) {
        QString text = load_qstring(uint32_t(display.text_id));
        if (!display.reason.empty()) text += QStringLiteral("\n") + QString::fromStdString(display.reason);
        status_->setText(text);
    }
    // A hold overrules the display, so a tick that arrives during a start, stop or restart cannot
    // turn the buttons on.
    start_->setEnabled(!hold && display.start_enabled);
    stop_->setEnabled(!hold && display.stop_enabled);
    if (display.logon == SSC_Logon::Disable) logon_->setEnabled(false);
}

void SSC_SettingsPage::DrivesChanged() {
    c_.settings_page.drives_changed = true;
    // A changed drive list counts as a recording change, so leaving the page shows the same notice
    // as an edited limit.
    c_.settings_page.recording_changed = true;
    SetPageModified(true);
}

void SSC_SettingsPage::OnAddNetworkDrive() {
    SSC_DriveList& drives = c_.settings().drives.current;
    CSSC_NetDriveDialog dialog(drives, this);
    // With no letter to offer, the dialog is not opened and nothing changes.
    if (!dialog.HasLetters() || dialog.exec() != QDialog::Accepted) return;
    const char letter = dialog.Letter();
    // Letters identify drives throughout this page, so a second entry with the same letter must
    // not get in.
    if (SSC_FindDrive(drives, letter, false)) return;
    // A new network drive starts with the 32 GiB limit switched off.
    SSC_Drive d{letter,
                uint64_t(32) << 30,
                false,
                dialog.Folder().toStdString(),
                dialog.User().toStdString(),
                dialog.Password().toStdString(),
                dialog.MountedAt().toStdString()};
    // Keeps the drive list in letter order: with C and F present, D goes in before F. If no letter
    // is greater, the search gives end() and the drive is appended.
    auto at = std::find_if(drives.begin(), drives.end(),
                           [letter](const SSC_Drive& e) { return e.letter > letter; });
    drives.insert(at, d);
    AddDriveItem(d);
    const int index = drives_->findData(QChar(letter));
    // Selecting in code does not raise activated, so OnDriveSelected is called by hand to store
    // the old drive's limit and load the new one's.
    drives_->setCurrentIndex(index);
    // If the old drive's limit fails its check, the selection returns to that drive, but the new
    // drive stays in the list and the change is still recorded.
    OnDriveSelected(index);
    DrivesChanged();
}

void SSC_SettingsPage::OnDeleteNetworkDrive() {
    SSC_DriveList& drives = c_.settings().drives.current;
    auto& ui = platform::ui::ui_services();
    // A network drive is told by its folder, which must not be empty. none_of is also true for an
    // empty list, so that case gets the message too.
    if (std::none_of(drives.begin(), drives.end(), [](const SSC_Drive& d) { return !d.folder.empty(); })) {
        ui.message_box(ui.load_string(412), kSscAppName, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
        return;
    }
    SSC_DelDriveDialog dialog(drives, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const char letter = dialog.Letter();
    // Asking for a folder as well as the letter keeps a drive without one from being erased.
    auto it = std::find_if(drives.begin(), drives.end(),
                           [letter](const SSC_Drive& d) { return d.letter == letter && !d.folder.empty(); });
    if (it == drives.end()) return;
    drives.erase(it);
    const int index = drives_->findData(QChar(letter));
    // A drive that was never listed has no item, and findData then gives -1.
    if (index >= 0) drives_->removeItem(index);
    if (letter == c_.settings_page.shown_drive) {
        // The shown drive is gone: nothing of it is stored, the first item is shown.
        c_.settings_page.shown_drive = 0;
        if (drives_->count() > 0) {
            drives_->setCurrentIndex(0);
            // Because shown_drive is 0, this call skips the check and the storing and only loads
            // the first drive's values.
            OnDriveSelected(0);
        }
    }
    DrivesChanged();
}

void SSC_SettingsPage::OnLogonSettings() {
    bool supervised = false;
    // Without the hook, the account dialog is told that neither service was found and that there
    // is no supervisor.
    int recording = platform::service::kServiceNotFound, access = platform::service::kServiceNotFound;
    if (service_states) service_states(supervised, recording, access);
    CSetServiceAcountDlg dialog(SSC_AccountEnv{}, recording, access, supervised, this);
    dialog.exec();
    // The account is read again however the dialog was closed. Starting from true means the drive
    // buttons stay off if the call leaves the value alone.
    bool local_system = true;
    (void)SSC_GetCurrentAccount(SSC_AccountEnv{}, local_system);
    // Kept so that later calls of UpdateControlStates go on holding the drive buttons off.
    run_as_local_system_ = local_system;
    add_drive_->setEnabled(!local_system);
    delete_drive_->setEnabled(!local_system);
}
