// The location, zone and storage-server dialogs (see area_dialogs.h).
#include "platform-qt/qt_ui_services.h"
#include "nvr/viewer/config/servers/qt/area_dialogs.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

#include "nvr/viewer/config/servers/area_dialog_rules.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/ui/ui_services.h"

namespace {


// Builds three modal add/edit forms on one skeleton, with OK routed to each dialog's own accept.
// accept reads the fields into locals and gives them to a check that returns a message id, where 0
// means passed. Any other id shows its message, puts the focus on a field and leaves the dialog
// open with nothing stored. After a pass the location and zone forms keep the results for their
// getters, while the storage server form writes straight into the caller's object.
QFormLayout* Frame(QDialog* dialog) {
    auto* top = new QVBoxLayout(dialog);
    auto* form = new QFormLayout();
    top->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // accept is virtual, so this connection reaches the derived dialog's checks, not QDialog's
    // plain close.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    top->addWidget(buttons);
    return form;
}

// The text is cut to `limit` characters by the field. selectAll comes after setText because
// setText drops any selection; with the old name selected, the first key typed replaces it.
QLineEdit* NameEdit(QDialog* dialog, int id, const std::u16string& text, int limit) {
    auto* edit = CFG_Named(new QLineEdit(dialog), id);
    edit->setMaxLength(limit);
    edit->setText(platform::qt::to_qstring(text));
    edit->selectAll();
    edit->setFocus();
    return edit;
}

// The check's message (when it has one) and the focus back to `focus`: true when it passed.
bool Passed(uint32_t id, QWidget* focus, uint32_t icon = platform::ui::MB_OK) {
    if (id == 0) return true;
    (void)CFG_MessageBox(CFG_String(id), platform::ui::MB_OK | icon);
    // The focus moves once the box has closed, so the user lands in the field to correct.
    focus->setFocus();
    return false;
}

}  // namespace

CCFG_PS_CS_AddLocationDlg::CCFG_PS_CS_AddLocationDlg(bool edit, const OwnedPtrVector<Location>* locations,
                                                     const Location* edited, std::u16string name, QWidget* parent)
    : QDialog(parent), locations_(locations), edited_(edited), name_(std::move(name)) {
    setObjectName("CCFG_PS_CS_AddLocationDlg");
    setWindowTitle(platform::qt::to_qstring(CFG_String(edit ? 259 : 256)));
    // Reads name_, not the parameter `name`, which the initialiser list has already moved from.
    edit_ = NameEdit(this, IDC_CFG_LOCATION_NAME, name_, int(kCFG_AreaNameLimit));
    Frame(this)->addRow(QStringLiteral("Location Name :"), edit_);
}

// name_ changes only after the check passes, so after Cancel Name() still gives the name the
// dialog was opened with.
void CCFG_PS_CS_AddLocationDlg::accept() {
    const std::u16string name = edit_->text().toStdU16String();
    if (!Passed(CFG_CheckLocationName(name, locations_, edited_), edit_)) return;
    name_ = name;
    QDialog::accept();
}

// `locations` is kept by reference and must outlive the dialog. Its order must not change while
// the dialog is open, because accept uses the list's row as an index into it.
CCFG_PS_CS_AddZoneDlg::CCFG_PS_CS_AddZoneDlg(bool edit, const OwnedPtrVector<Location>& locations, Location* preset,
                                             const Zone* edited, std::u16string name, QWidget* parent)
    : QDialog(parent), locations_(locations), edited_(edited), name_(std::move(name)), location_(preset) {
    setObjectName("CCFG_PS_CS_AddZoneDlg");
    setWindowTitle(platform::qt::to_qstring(CFG_String(edit ? 258 : 257)));
    edit_ = NameEdit(this, IDC_CFG_ZONE_NAME, name_, int(kCFG_AreaNameLimit));
    list_ = CFG_Named(new QComboBox(this), IDC_CFG_ZONE_LOCATION);
    // Row 0 is the fallback. With three locations and the preset third, `selected` ends at 2; with
    // a preset that is null or not in the list it stays 0; with no locations it is -1, no
    // selection.
    int selected = locations.empty() ? -1 : 0;
    for (size_t i = 0; i < locations.size(); ++i) {
        list_->addItem(platform::qt::to_qstring(locations[i]->GetName()));
        if (locations[i] == preset) selected = int(i);
    }
    list_->setCurrentIndex(selected);
    QFormLayout* form = Frame(this);
    form->addRow(QStringLiteral("Zone Name :"), edit_);
    form->addRow(QStringLiteral("Location :"), list_);
}

void CCFG_PS_CS_AddZoneDlg::accept() {
    const std::u16string name = edit_->text().toStdU16String();
    const int index = list_->currentIndex();
    // The sign is tested before the cast, since -1 as size_t would be a huge index. With nothing
    // selected the check gets a null location.
    Location* location = index >= 0 && size_t(index) < locations_.size() ? locations_[size_t(index)] : nullptr;
    const uint32_t check = CFG_CheckZoneName(name, location, edited_);
    // Result 345 sends the focus to the location list, every other failure to the name.
    if (!Passed(check, check == 345 ? static_cast<QWidget*>(list_) : edit_)) return;
    name_ = name;
    location_ = location;
    QDialog::accept();
}

// The server's name has no field here: it is copied at the start and handed back unchanged to
// CFG_WriteStorageServer.
CCFG_PS_CS_AddStorageServerDlg::CCFG_PS_CS_AddStorageServerDlg(bool edit, StorageServer& server,
                                                               const OwnedPtrVector<StorageServer>* servers,
                                                               QWidget* parent)
    : QDialog(parent), edit_mode_(edit), server_(server), servers_(servers), name_(server.GetName()) {
    setObjectName("CCFG_PS_CS_AddStorageServerDlg");
    setWindowTitle(platform::qt::to_qstring(CFG_String(edit ? 338 : 342)));
    host_ = CFG_Named(new QLineEdit(platform::qt::to_qstring(server.GetHost()), this), IDC_CFG_SS_HOST);
    host_->setMaxLength(255);
    port_ = CFG_Named(new QLineEdit(platform::qt::to_qstring(server.GetPort()), this), IDC_CFG_SS_PORT);
    port_->setMaxLength(5);
    // The validator keeps out everything but digits, yet an empty port or 99999 can still be
    // typed, so judging the value is left to the check on OK.
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port_));
    QFormLayout* form = Frame(this);
    form->addRow(QStringLiteral("Host Name or IP"), host_);
    form->addRow(QStringLiteral("Port"), port_);
}

void CCFG_PS_CS_AddStorageServerDlg::accept() {
    const std::u16string host = host_->text().toStdU16String();
    const std::u16string port = port_->text().toStdU16String();
    // In edit mode the check also gets the server being edited; when adding it gets null.
    const uint32_t check = CFG_CheckStorageServer(host, port, servers_, edit_mode_ ? &server_ : nullptr);
    // Messages 667 and 384 show the error icon, the others a warning. For 0 the icon is worked out
    // but no box appears.
    const uint32_t icon = check == 667 || check == 384 ? platform::ui::MB_ICONERROR : platform::ui::MB_ICONWARNING;
    if (!Passed(check, check == 656 ? port_ : host_, icon)) return;
    // The only write to the caller's server, so Cancel or a failed check leaves it as it was.
    CFG_WriteStorageServer(server_, host, port, name_);
    QDialog::accept();
}
