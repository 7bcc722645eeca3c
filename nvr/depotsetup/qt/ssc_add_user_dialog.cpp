// The add/edit user dialog and the login dialog.
#include "nvr/depotsetup/qt/ssc_add_user_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "nvr/depotsetup/core/ssc_settings.h"
#include "nvr/depotsetup/logic/ssc_checks.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/ssc_settings_page.h"
#include "platform-qt/qt_ui_services.h"

using platform::qt::from_qstring;
using platform::qt::to_qstring;

// Takes a user name and password in two dialogs and closes each only when its entries pass a
// check. In SSC_AddUserDialog every text change runs UpdateOk, which switches the OK button, and
// accept() then applies the full check against the known users. That user list and the edited user
// belong to the caller and must outlive the dialog. CSSC_Login owns its list instead, read in its
// constructor, and compares the entry with it. Neither dialog stores a user; the results are read
// through the accessors.
SSC_AddUserDialog::SSC_AddUserDialog(const std::vector<SSC_User>& users, const SSC_User* editing,
                                     QWidget* parent)
    : QDialog(parent), users_(users), editing_(editing) {
    setWindowTitle(editing ? to_qstring(platform::ui::ui_services().load_string(kSscStrEditUser))
                           : tr("Add User"));
    auto* form = new QFormLayout;
    name_ = new QLineEdit, password_ = new QLineEdit, confirmation_ = new QLineEdit;
    for (QLineEdit* e : {name_, password_, confirmation_}) e->setMaxLength(20);
    password_->setEchoMode(QLineEdit::Password);
    confirmation_->setEchoMode(QLineEdit::Password);
    // The confirmation opens with the first change of the password, so it cannot be filled in
    // beforehand.
    confirmation_->setEnabled(false);
    form->addRow(tr("User name"), name_);
    form->addRow(tr("Password"), password_);
    form->addRow(tr("Confirm password"), confirmation_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(name_, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(confirmation_, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    // Any edit sets the flag and nothing resets it: typing one character and deleting it again
    // still counts as a change.
    connect(password_, &QLineEdit::textChanged, this, [this] {
        password_changed_ = true;
        confirmation_->setEnabled(true);
        UpdateOk();
    });
    if (editing) {
        // The signals are already connected, so this setText runs UpdateOk. The password is not
        // filled in from the user, which keeps password_changed_ false until someone types.
        name_->setText(QString::fromStdString(editing->name()));
        name_->setEnabled(false);
        password_->setFocus();
    } else {
        name_->setFocus();
    }
    // When adding a user no text has changed yet and no signal has come, so this call is what
    // disables OK at the start.
    UpdateOk();
}

void SSC_AddUserDialog::UpdateOk() {
    // Only emptiness is tested here. Password "abc" with confirmation "a" already enables OK;
    // comparing them is left to the check in accept().
    ok_->setEnabled(!name_->text().isEmpty() && !password_->text().isEmpty() &&
                    !confirmation_->text().isEmpty());
}

void SSC_AddUserDialog::accept() {
    const SSC_Check check =
        SSC_CheckUserEntry(from_qstring(name_->text()), from_qstring(password_->text()),
                           from_qstring(confirmation_->text()), password_changed_, users_, editing_);
    if (!check.ok()) {
        SSC_ShowCheck(check);
        // A focus value other than these two goes to the name. That field is disabled while
        // editing and cannot take the focus then.
        QLineEdit* focus = check.focus == SSC_Field::Password       ? password_
                           : check.focus == SSC_Field::Confirmation ? confirmation_
                                                                    : name_;
        focus->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

CSSC_Login::CSSC_Login(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Login"));
    // The files are read once, here, so HasAdministrator() can be asked before the dialog is run.
    // Changes made to the files afterwards are not seen by this dialog.
    SSC_UserFiles files;
    // Unreadable files leave the list empty: no administrator, no login.
    if (files.SSC_ReadUserFiles(kSscUsersFile, kSscGroupsFile)) users_ = std::move(files.users);
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(tr("Please enter your user name and password.")));
    auto* group = new QGroupBox(tr("User Login"));
    auto* form = new QFormLayout(group);
    name_ = new QLineEdit, password_ = new QLineEdit;
    name_->setMaxLength(20), password_->setMaxLength(20);
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(tr("User Name"), name_);
    form->addRow(tr("Password"), password_);
    top->addWidget(group);
    auto* buttons = new QDialogButtonBox;
    // The accept role makes this button send accepted, so it reaches the overridden accept() just
    // as a standard OK would.
    login_ = buttons->addButton(tr("Login"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    login_->setDefault(true);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    name_->setFocus();
}

bool CSSC_Login::HasAdministrator() const {
    return SSC_HasAdministrator(users_);
}

void CSSC_Login::accept() {
    if (SSC_LoginAccepted(users_, from_qstring(name_->text()), from_qstring(password_->text()))) {
        QDialog::accept();
        return;
    }
    // Both fields keep their text, so the entry can be corrected instead of typed again.
    name_->setFocus(Qt::OtherFocusReason);
}
