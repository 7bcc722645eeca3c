// The login dialogs offscreen: the host and port checks with their messages,
// the limits of the login edits, the removal box, the "Please wait..." box,
// and the splash's list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "platform/ui/recording_ui_services.h"

namespace {

// Message boxes go to a recorder instead of the screen, so a refused input can be checked without
// anyone closing a box. The recorder is a member of the fixture, so TearDown must take the global
// pointer back before the fixture is destroyed.
class LoginDialogs : public ::testing::Test {
  protected:
    void SetUp() override { platform::ui::set_ui_services(&ui_); }
    void TearDown() override { platform::ui::set_ui_services(nullptr); }
    platform::ui::RecordingUiServices ui_;
};

TEST_F(LoginDialogs, HostAndPortChecks) {
    struct Case {
        const char16_t* host;
        const char16_t* port;
        uint32_t message;  // 0: accepted
        // What Port() returns after accept: an empty port becomes 80, a refused one stays as
        // typed.
        const char16_t* port_after;
    };
    // The ports 0 and 65536 lie just outside the valid range. 65536 has five digits and so fits
    // the edit's limit of 5, which leaves the refusal to the check in accept.
    const Case cases[] = {
        {u"ss1.example", u"", 0, u"80"},          {u"10.0.0.1", u"8080", 0, u"8080"},
        {u"", u"80", IDS_INVALID_MASTER_HOST, u"80"}, {u"bad host", u"80", IDS_INVALID_MASTER_HOST, u"80"},
        {u"ss1", u"0", IDS_INVALID_MASTER_PORT, u"0"},  {u"ss1", u"65536", IDS_INVALID_MASTER_PORT, u"65536"},
    };
    for (const Case& c : cases) {
        // The recorder keeps its boxes over all cases, so each case compares with the count before
        // it.
        const size_t boxes_before = ui_.boxes().size();
        NVR_MasterSSSettingsDlg dlg(c.host, c.port);
        EXPECT_EQ(dlg.HostEdit()->maxLength(), 255);
        EXPECT_EQ(dlg.PortEdit()->maxLength(), 5);
        // QDialog::accept is public and virtual, so the call through the base still runs the
        // dialog's own checks.
        static_cast<QDialog&>(dlg).accept();
        const auto boxes = ui_.boxes();
        SCOPED_TRACE(QString::fromStdU16String(c.host).toStdString());
        // A refused accept leaves the dialog open. Its result is then Rejected because that is
        // QDialog's initial value, not because anything rejected it.
        EXPECT_EQ(dlg.result(), c.message == 0 ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(dlg.Port(), c.port_after);
        if (c.message == 0) {
            EXPECT_EQ(boxes.size(), boxes_before);
        } else {
            // Must stop the test on a mismatch, since back() on an empty list is undefined.
            ASSERT_EQ(boxes.size(), boxes_before + 1);
            EXPECT_EQ(boxes.back().text, NVR_LoginString(c.message));
            // The mask keeps the icon bits of the style and drops the button bits, so the choice
            // of buttons does not matter here.
            EXPECT_EQ(boxes.back().style & 0xF0, platform::ui::MB_ICONWARNING);
        }
    }
}

TEST_F(LoginDialogs, LoginEditsAndRemovalBox) {
    NVR_UserLoginDlg login;
    EXPECT_EQ(login.UserEdit()->maxLength(), 20);
    EXPECT_EQ(login.PasswordEdit()->maxLength(), 20);
    EXPECT_EQ(login.PasswordEdit()->echoMode(), QLineEdit::Password);
    // Removal starts unticked in both cases; the flag only decides whether the user can tick it.
    for (const bool removable : {false, true}) {
        NVR_MasterSSConnectionErrorDlgEx error(u"Failed", removable);
        EXPECT_EQ(error.RemoveBox()->isEnabled(), removable);
        EXPECT_FALSE(error.RemoveChecked());
    }
}

// Both forms: their accept button (named as the form says) accepts, Cancel
// rejects, and the labels name the fields.
TEST_F(LoginDialogs, FormButtonsAcceptAndCancelAndLabelsNameTheFields) {
    // Finds a button by its exact text, or gives nullptr. A label with a shortcut mark, such as
    // "&Login", would not match.
    const auto button = [](QDialog& d, const QString& text) -> QPushButton* {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    };
    const auto labels = [](QDialog& d) {
        QStringList out;
        for (QLabel* l : d.findChildren<QLabel*>()) out << l->text();
        return out;
    };
    // Each pass builds new dialogs, because a result stays set once a dialog is closed. The host
    // and port given here pass the checks, so Connect can accept.
    for (const bool cancel : {false, true}) {
        NVR_MasterSSSettingsDlg server(u"ss1", u"80");
        EXPECT_TRUE(labels(server).contains(QStringLiteral("Host Name or IP")));
        EXPECT_TRUE(labels(server).contains(QStringLiteral("Port")));
        QPushButton* b = button(server, cancel ? QStringLiteral("Cancel") : QStringLiteral("Connect"));
        ASSERT_NE(b, nullptr);
        // click() runs the connected slots before it returns, so the result can be read without an
        // event loop.
        b->click();
        EXPECT_EQ(server.result(), cancel ? QDialog::Rejected : QDialog::Accepted);

        NVR_UserLoginDlg login;
        EXPECT_TRUE(labels(login).contains(QStringLiteral("User Name")));
        EXPECT_TRUE(labels(login).contains(QStringLiteral("Password")));
        b = button(login, cancel ? QStringLiteral("Cancel") : QStringLiteral("Login"));
        ASSERT_NE(b, nullptr);
        // The default button is the one Enter presses, so Enter logs in and does not cancel.
        EXPECT_EQ(b->isDefault(), !cancel);
        b->click();
        EXPECT_EQ(login.result(), cancel ? QDialog::Rejected : QDialog::Accepted);
    }
}

// Shown while connections close: visible and painted before it returns,
// centred on the screen, with its one text; Escape does not end it.
TEST_F(LoginDialogs, PleaseWaitShowsAtOnceCentred) {
    nvr_WaitConnectionCloseDlg wait;
    wait.ShowNow();
    EXPECT_TRUE(wait.isVisible());
    // A plain QDialog closes on Escape, so staying visible takes handling of its own.
    QTest::keyClick(&wait, Qt::Key_Escape);
    EXPECT_TRUE(wait.isVisible());
    const QList<QLabel*> labels = wait.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Please wait..."));
    const QScreen* screen = QApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Centres are whole pixels, so an odd difference in size can shift them slightly; a total
    // distance of 1 is allowed.
    EXPECT_LE((wait.geometry().center() - screen->availableGeometry().center()).manhattanLength(), 1);
}

TEST_F(LoginDialogs, SplashListAndTheChoiceWithoutAServer) {
    std::vector<NVR_MasterServerEntry> list = {{u"A", u"10.0.0.1", u"80"}, {u"", u"localhost", u"80"}};
    NVR_InitialConnectCore core({}, &list, nullptr);
    NVR_InitialConnectDlg dlg(core);
    dlg.show();
    // Two servers give four rows: 0 and 1 are the servers in list order, 3 is the choice of no
    // server.
    ASSERT_EQ(dlg.List()->count(), 4);
    // A row joins name and host with a colon and leaves out the port.
    EXPECT_EQ(dlg.List()->itemText(0), QStringLiteral("A:10.0.0.1"));
    EXPECT_EQ(dlg.List()->itemText(3), QStringLiteral("Not use Storage Server"));
    EXPECT_EQ(dlg.List()->currentIndex(), 1) << "no settings: \"localhost\"";
    EXPECT_TRUE(dlg.ConnectButton()->isEnabled());
    dlg.List()->setCurrentIndex(3);
    QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The dialog only reports Accepted; which row was chosen is read from the core it was built
    // on.
    EXPECT_EQ(core.GetChoice(), NVR_InitialConnectCore::kNoServer);
}

}  // namespace
