// CSetServiceAcountDlg ("Log on as"): Local System account, or this account
// with its password twice. The rules are in logic/ssc_service_account; under
// the supervisor the dialog shows the account and refuses changes.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "nvr/depotsetup/logic/ssc_service_account.h"

class CSetServiceAcountDlg : public QDialog {
  public:
    // `recording_state` and `access_state`: the engines' last known states.
    CSetServiceAcountDlg(SSC_AccountEnv env, int recording_state, int access_state, bool supervised,
                         QWidget* parent = nullptr);

    QRadioButton* LocalSystemButton() const { return local_; }
    QRadioButton* ThisAccountButton() const { return this_account_; }
    QLineEdit* AccountEdit() const { return account_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QLineEdit* ConfirmationEdit() const { return confirmation_; }
    QPushButton* OkButton() const { return ok_; }

    void accept() override;

  private:
    void OnAccountKind();

    SSC_AccountEnv env_;
    int recording_state_;
    int access_state_;
    bool supervised_;
    QRadioButton* local_;
    QRadioButton* this_account_;
    QLineEdit* account_;
    QLineEdit* password_;
    QLineEdit* confirmation_;
    QPushButton* ok_;
};
