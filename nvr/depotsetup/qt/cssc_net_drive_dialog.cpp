// The add and delete network drive dialogs.
#include "nvr/depotsetup/qt/cssc_net_drive_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "nvr/depotsetup/logic/ssc_net_drive.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/ssc_settings_page.h"
#include "nvr/lib/support/netdrive.h"
#include "platform-qt/qt_ui_services.h"

namespace {

// Adds and deletes network drives in two dialogs that work on a drive list owned by the caller.
// Each takes the letter from a combo box and leaves the real work to the drive functions called in
// accept(), closing when that work succeeds or, for a deletion, when the user agrees to drop the
// letter alone. The list is held by const reference, so it must outlive the dialog, and the
// dialogs do not update it themselves. ok_cancel wires the buttons to the virtual accept(), so OK
// reaches each class's own version.
QDialogButtonBox* ok_cancel(QDialog* d, QPushButton*& ok) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok = buttons->button(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return buttons;
}

// Entries look like "E:", so the first character is the letter. An empty list has no current text
// and gives 0, which stands for no drive.
char letter_of(const QComboBox* list) {
    const QString t = list->currentText();
    return t.isEmpty() ? 0 : char(t[0].unicode());
}

}  // namespace

CSSC_NetDriveDialog::CSSC_NetDriveDialog(const SSC_DriveList& drives, QWidget* parent)
    : QDialog(parent), drives_(drives) {
    setWindowTitle(tr("Add Network Drive"));
    auto* add = new QGroupBox(tr("Add Drive"));
    auto* af = new QFormLayout(add);
    letters_ = new QComboBox;
    folder_ = new QLineEdit;
    folder_->setPlaceholderText("\\\\server\\share");
    browse_ = new QPushButton(tr("Browse..."));
    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder_);
    folder_row->addWidget(browse_);
    af->addRow(tr("Drive"), letters_);
    af->addRow(tr("Folder"), folder_row);
    mounted_at_ = new QLineEdit;
    mounted_at_->setPlaceholderText(tr("(optional) /mnt/share"));
    mounted_at_->setMaxLength(4096);
    af->addRow(tr("Mounted at"), mounted_at_);
    auto* as = new QGroupBox(tr("Connect As"));
    auto* sf = new QFormLayout(as);
    user_ = new QLineEdit, password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    sf->addRow(tr("User Name"), user_);
    sf->addRow(tr("Password"), password_);
    for (QLineEdit* e : {folder_, user_, password_}) e->setMaxLength(256);
    auto* top = new QVBoxLayout(this);
    top->addWidget(add);
    top->addWidget(as);
    top->addWidget(ok_cancel(this, ok_));
    // The letters are taken once, at construction; a drive added to the list later does not
    // shorten this choice.
    for (char l : SSC_FreeDriveLetters(drives)) letters_->addItem(QString("%1:").arg(QChar(l)));
    // The warning appears while the dialog is still being constructed. The object is complete all
    // the same, and the caller learns of the empty list from HasLetters().
    if (letters_->count() == 0) {
        auto& ui = platform::ui::ui_services();
        ui.message_box(ui.load_string(419), kSscAppName, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    }
}

char CSSC_NetDriveDialog::Letter() const {
    return letter_of(letters_);
}

void CSSC_NetDriveDialog::OnBrowse() {
    auto& ui = platform::ui::ui_services();
    const auto root = nvr_NetworkBrowseRoot();
    // Without a known mount for the network the picker starts at "/", so a folder outside any
    // share can be picked and has to be caught below.
    QFileDialog picker(this, platform::qt::to_qstring(ui.load_string(341)),
                       QString::fromStdString(root ? root->string() : std::string("/")));
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return;
    // The picker returns a local directory, while the folder field holds a network path, so the
    // choice is translated back. When that fails the text already in the field is kept.
    const auto unc = nvr_NetworkPathOfFolder(picker.selectedFiles().front().toStdString());
    if (!unc) {
        ui.message_box(ui.load_string(402), kSscAppName, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
        folder_->setFocus(Qt::OtherFocusReason);
        return;
    }
    folder_->setText(QString::fromStdString(*unc));
}

void CSSC_NetDriveDialog::accept() {
    // The entries go in as they stand, apart from the mount directory, which MountedAt() trims.
    // Checking and connecting both happen inside this call, so a failure of either kind comes back
    // as one SSC_Check.
    const SSC_Check check = SSC_AddNetworkDrive(drives_, Letter(), Folder().toStdString(), User().toStdString(),
                                                Password().toStdString(), {}, MountedAt().toStdString());
    if (check.ok()) {
        QDialog::accept();
        return;
    }
    SSC_ShowCheck(check);
    // A focus value other than these three lands on the folder field.
    QWidget* focus = check.focus == SSC_Field::DriveList   ? static_cast<QWidget*>(letters_)
                     : check.focus == SSC_Field::UserName  ? static_cast<QWidget*>(user_)
                     : check.focus == SSC_Field::MountedAt ? static_cast<QWidget*>(mounted_at_)
                                                           : static_cast<QWidget*>(folder_);
    focus->setFocus(Qt::OtherFocusReason);
}

SSC_DelDriveDialog::SSC_DelDriveDialog(const SSC_DriveList& drives, QWidget* parent)
    : QDialog(parent), drives_(drives) {
    setWindowTitle(tr("Delete Network Drive"));
    auto* form = new QFormLayout;
    letters_ = new QComboBox;
    folder_ = new QLineEdit;
    folder_->setReadOnly(true);
    form->addRow(tr("Delete Drive"), letters_);
    form->addRow(tr("Folder"), folder_);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(ok_cancel(this, ok_));
    // A drive with an empty folder is left out, as there is no network folder to give up for it.
    for (const SSC_Drive& d : drives)
        if (!d.folder.empty()) letters_->addItem(QString("%1:").arg(QChar(d.letter)));
    // activated is sent only for a choice made by the user, not when the first addItem makes its
    // entry current. The direct call below therefore fills in the folder for the initial letter.
    connect(letters_, &QComboBox::activated, this, [this] { OnDriveSelected(); });
    OnDriveSelected();
}

char SSC_DelDriveDialog::Letter() const {
    return letter_of(letters_);
}

void SSC_DelDriveDialog::OnDriveSelected() {
    // A null result clears the field, so the folder of an earlier choice never stays beside
    // another letter.
    const SSC_Drive* d = SSC_FindDrive(drives_, Letter(), true);
    folder_->setText(d ? QString::fromStdString(d->folder) : QString());
}

void SSC_DelDriveDialog::accept() {
    using namespace platform::ui;
    auto& ui = ui_services();
    const SSC_Drive* d = SSC_FindDrive(drives_, Letter(), true);
    // With no matching drive OK does nothing and the dialog stays open.
    if (!d) return;
    // The question is asked only for a drive with cameras, and any answer but OK returns before
    // anything is released.
    if (SSC_DriveHasCameras(char16_t(d->letter)) &&
        ui.message_box(ui.load_string(406), kSscAppName, MB_OKCANCEL | MB_ICONWARNING) != IDOK)
        return;
    // Only two paths close the dialog: a completed release, and an unreachable folder whose letter
    // the user agrees to unlink. In the second case Cancel is the default button, so pressing
    // Enter keeps the registration.
    switch (SSC_DeleteNetworkDrive(*d)) {
        case SSC_ReleaseResult::Released:
            QDialog::accept();
            return;
        case SSC_ReleaseResult::ReleaseFailed:
            ui.message_box(ui.load_string(409), kSscAppName, MB_OK | MB_ICONERROR);
            break;
        case SSC_ReleaseResult::Unreachable:
            // The registration may go although the claim stays in the folder.
            if (ui.message_box(ui.load_string(420), kSscAppName,
                               MB_OKCANCEL | MB_ICONERROR | MB_DEFBUTTON2) == IDOK) {
                SSC_UnlinkDriveLetter(d->letter);
                QDialog::accept();
                return;
            }
            break;
    }
    // Reached after a failed release or a declined unlink; the dialog stays open for another try.
    folder_->setFocus(Qt::OtherFocusReason);
}
