// The "Log on as" dialog.
#include "nvr/depotsetup/qt/cset_service_acount_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "nvr/depotsetup/logic/ssc_strings.h"
#include "platform-qt/qt_ui_services.h"

using platform::qt::from_qstring;

// Lets the user choose between the Local System account and a named one, and hands the choice to
// SSC_ApplyServiceAccount, which decides the outcome. The constructor sets the controls from the
// current account, OnAccountKind enables the three text fields only for a named account, and
// accept() replaces the plain OK so that the dialog closes only when the step is Done. The two
// engine states are stored as passed in, so they are as old as the dialog.
CSetServiceAcountDlg::CSetServiceAcountDlg(SSC_AccountEnv env, int recording_state, int access_state,
                                           bool supervised, QWidget* parent)
    : QDialog(parent),
      env_(std::move(env)),
      recording_state_(recording_state),
      access_state_(access_state),
      supervised_(supervised) {
    setWindowTitle(tr("Log on as"));
    local_ = new QRadioButton(tr("Local System account"));
    this_account_ = new QRadioButton(tr("This account : "));
    account_ = new QLineEdit, password_ = new QLineEdit, confirmation_ = new QLineEdit;
    account_->setMaxLength(20);
    password_->setMaxLength(256), confirmation_->setMaxLength(256);
    password_->setEchoMode(QLineEdit::Password), confirmation_->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(local_);
    form->addRow(this_account_, account_);
    form->addRow(tr("Password : "), password_);
    form->addRow(tr("Confirm password : "), confirmation_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Watching one button is enough: radio buttons under one parent exclude each other, so
    // choosing either one toggles local_.
    connect(local_, &QRadioButton::toggled, this, [this] { OnAccountKind(); });

    bool local_system = true;
    const std::string account = SSC_GetCurrentAccount(env_, local_system);
    (local_system ? local_ : this_account_)->setChecked(true);
    if (!local_system) account_->setText(QString::fromStdString(account));
    // With a named account local_ was never checked and sends no toggled signal, so the fields are
    // set by this direct call.
    OnAccountKind();
}

void CSetServiceAcountDlg::OnAccountKind() {
    const bool on = !local_->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(account_), static_cast<QWidget*>(password_),
                       static_cast<QWidget*>(confirmation_)})
        w->setEnabled(on);
}

void CSetServiceAcountDlg::accept() {
    auto& ui = platform::ui::ui_services();
    // The refusal comes before any field is read, and the dialog stays open; Cancel still closes
    // it.
    if (supervised_) {
        ui.message_box(ui.load_string(kSscStrSupervisedAccount), kSscAppName, platform::ui::MB_OK);
        return;
    }
    // Any value but Account, None included, sends the focus to the password at the end.
    SSC_Field focus = SSC_Field::None;
    const SSC_AccountStep step = SSC_ApplyServiceAccount(
        env_, local_->isChecked(), from_qstring(account_->text()), from_qstring(password_->text()),
        from_qstring(confirmation_->text()), recording_state_, access_state_, &focus);
    if (step == SSC_AccountStep::Done) {
        QDialog::accept();
        return;
    }
    // Checking local_ also disables the text fields through its toggled signal. The dialog stays
    // open showing the account now chosen.
    if (step == SSC_AccountStep::FellBack) {
        local_->setChecked(true);
        local_->setFocus(Qt::OtherFocusReason);
        return;
    }
    (focus == SSC_Field::Account ? account_ : password_)->setFocus(Qt::OtherFocusReason);
}
