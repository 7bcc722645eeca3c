/*
 * Builds a small form on the stack, runs it modally and copies the typed values into the caller's
 * strings only when it is accepted. The user string is both the initial text and a result, while
 * the password string is only a result: what it held before is not shown. Focus starts in the
 * first field that still needs typing.
 */
#include "platform-qt/proxy_login.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>


namespace platform::qt {

bool ask_proxy_login(QWidget* parent, const std::string& proxy, std::string& user, std::string& password) {
    QDialog dialog(parent);
    dialog.setObjectName("proxyLogin");
    dialog.setWindowTitle(QStringLiteral("Proxy authentication"));
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(new QLabel(QStringLiteral("The proxy %1 asks for a user name and password.")
                                  .arg(QString::fromStdString(proxy))));
    auto* userEdit = new QLineEdit(QString::fromStdString(user), &dialog);
    userEdit->setObjectName("user");
    auto* passwordEdit = new QLineEdit(&dialog);
    passwordEdit->setObjectName("password");
    passwordEdit->setEchoMode(QLineEdit::Password);
    layout->addRow(QStringLiteral("User name:"), userEdit);
    layout->addRow(QStringLiteral("Password:"), passwordEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    (user.empty() ? userEdit : passwordEdit)->setFocus();
    // Cancel, Escape and closing the window all end here, before either string is written.
    if (dialog.exec() != QDialog::Accepted) return false;
    // Both values come back as UTF-8. Nothing checks for empty fields, so OK can return empty
    // strings.
    user = userEdit->text().toStdString();
    password = passwordEdit->text().toStdString();
    return true;
}

}  // namespace platform::qt
