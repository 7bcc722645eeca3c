// SSC_AddUserDialog: adds a web user, or gives one a new password ("Edit
// User": the name is fixed). OK is offered when all three fields are filled;
// the checks of ssc_checks decide, each with its message and focus.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "nvr/depotsetup/core/ssc_users.h"

class SSC_AddUserDialog : public QDialog {
  public:
    // `editing`: the user whose password is changed; null to add one.
    SSC_AddUserDialog(const std::vector<SSC_User>& users, const SSC_User* editing, QWidget* parent = nullptr);

    QString UserName() const { return name_->text(); }
    QString Password() const { return password_->text(); }
    bool PasswordChanged() const { return password_changed_; }

    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QLineEdit* ConfirmationEdit() const { return confirmation_; }
    QPushButton* OkButton() const { return ok_; }

    void accept() override;

  private:
    void UpdateOk();

    const std::vector<SSC_User>& users_;
    const SSC_User* editing_;
    QLineEdit* name_;
    QLineEdit* password_;
    QLineEdit* confirmation_;
    QPushButton* ok_;
    bool password_changed_ = false;
};

// CSSC_Login: an administrator's name and password before the tool may be
// used. It reads the users files itself; a wrong entry keeps it open with
// the focus on the name, without a message.
class CSSC_Login : public QDialog {
  public:
    explicit CSSC_Login(QWidget* parent = nullptr);
    // Whether any user read is an administrator (else no login is asked).
    bool HasAdministrator() const;

    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QPushButton* LoginButton() const { return login_; }

    void accept() override;

  private:
    std::vector<SSC_User> users_;
    QLineEdit* name_;
    QLineEdit* password_;
    QPushButton* login_;
};
