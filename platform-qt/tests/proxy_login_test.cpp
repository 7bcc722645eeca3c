// The proxy log-in prompt: what is typed comes back on OK, nothing on Cancel.
#include "platform-qt/proxy_login.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Types into the shown dialog and presses a button, inside its own event loop.
void answer_with(const QString& user, const QString& password, QDialogButtonBox::StandardButton press) {
    // A zero-delay timer cannot fire until an event loop runs, so this body executes inside the
    // dialog's own loop, after ask_proxy_login has blocked there. The captures are copies because
    // answer_with has returned by then.
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* userEdit = dialog->findChild<QLineEdit*>("user");
        auto* passwordEdit = dialog->findChild<QLineEdit*>("password");
        ASSERT_TRUE(userEdit && passwordEdit);
        EXPECT_EQ(passwordEdit->echoMode(), QLineEdit::Password);
        // The user field is cleared before typing. The password field is not, so expecting exactly
        // "s3cret word" later also shows that the old "kept" does not end up in the result.
        userEdit->clear();
        QTest::keyClicks(userEdit, user);
        QTest::keyClicks(passwordEdit, password);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(press), Qt::LeftButton);
    });
}

TEST(ProxyLogin, ReturnsTheTypedValuesOnOkAndNothingOnCancel) {
    std::string user = "old", password = "kept";
    // Cancel comes first so that the OK round starts from the same untouched "old" and "kept".
    answer_with("proxyuser", "s3cret word", QDialogButtonBox::Cancel);
    EXPECT_FALSE(platform::qt::ask_proxy_login(nullptr, "127.0.0.1:3128", user, password));
    EXPECT_EQ(user, "old");
    EXPECT_EQ(password, "kept");
    answer_with("proxyuser", "s3cret word", QDialogButtonBox::Ok);
    EXPECT_TRUE(platform::qt::ask_proxy_login(nullptr, "127.0.0.1:3128", user, password));
    EXPECT_EQ(user, "proxyuser");
    EXPECT_EQ(password, "s3cret word");
}

}  // namespace
