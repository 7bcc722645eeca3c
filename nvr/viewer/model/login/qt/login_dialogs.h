// The login road's dialogs on Qt Widgets, thin over the toolkit-free logic of
// login/master_ss_connect: the connect splash (503) with its choice list,
// the host and port dialog (162), the login dialog (163), the connection
// error box (782) and the "Please wait..." box (574); NVR_QtLoginUi hands
// them to NVR_MasterSSConnect.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "nvr/viewer/model/login/master_ss_connect.h"
#include "platform/ui/ui_services.h"

// Dialog 503: frameless splash with the choice list; message 5120 arrives as
// a posted message on the UI thread.
class NVR_InitialConnectDlg : public QDialog, public NVR_InitialConnectView {
  public:
    NVR_InitialConnectDlg(NVR_InitialConnectCore& core, QWidget* parent = nullptr);
    ~NVR_InitialConnectDlg() override;

    QComboBox* List() const { return list_; }
    QPushButton* ConnectButton() const { return connect_; }
    QPushButton* CancelButton() const { return cancel_; }

    // NVR_InitialConnectView
    void SetLines(const std::vector<std::u16string>& lines, int selected) override;
    int SelectedLine() override;
    void EnableChoice(bool enable) override;
    void EnableCancel(bool enable) override;
    void StartTimer(int ms) override;
    void KillTimer() override;
    bool PostVerifyResult(bool reached, int32_t serial) override;
    void EndDialog(int result) override;
    bool AskHostAndPort(NVR_ConnectInfo& record) override;
    bool ShowConnectionError(const std::u16string& text, bool removable) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;
    void reject() override;  // Escape: the Cancel button's logic

  private:
    NVR_InitialConnectCore& core_;
    QLabel* label_;
    QComboBox* list_;
    QPushButton* connect_;
    QPushButton* cancel_;
    QTimer timer_;
    platform::ui::WindowHandle handle_ = nullptr;
    bool initialised_ = false;
};

// Dialog 162: host (at most 255 characters) and port (at most 5 digits).
class NVR_MasterSSSettingsDlg : public QDialog {
  public:
    NVR_MasterSSSettingsDlg(std::u16string host, std::u16string port, QWidget* parent = nullptr);
    std::u16string Host() const;
    std::u16string Port() const;
    QLineEdit* HostEdit() const { return host_; }
    QLineEdit* PortEdit() const { return port_; }

  protected:
    void accept() override;  // messages 665 / 666 keep the dialog open

  private:
    QLineEdit* host_;
    QLineEdit* port_;
};

// Dialog 163: user name and password, 20 characters each.
class NVR_UserLoginDlg : public QDialog {
  public:
    explicit NVR_UserLoginDlg(QWidget* parent = nullptr);
    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* PasswordEdit() const { return password_; }

  private:
    QLineEdit* user_;
    QLineEdit* password_;
};

// Dialog 782: the error text and the removal box (enabled for list entries).
class NVR_MasterSSConnectionErrorDlgEx : public QDialog {
  public:
    NVR_MasterSSConnectionErrorDlgEx(const std::u16string& text, bool removable, QWidget* parent = nullptr);
    bool RemoveChecked() const { return remove_->isChecked(); }
    QCheckBox* RemoveBox() const { return remove_; }

  private:
    QCheckBox* remove_;
};

// Dialog 574: "Please wait..." while connections close. Only its owner ends it (done, hide or
// delete): Escape does not.
class nvr_WaitConnectionCloseDlg : public QDialog {
  public:
    explicit nvr_WaitConnectionCloseDlg(QWidget* parent = nullptr);
    // Centred, shown and painted at once.
    void ShowNow();
    void reject() override {}
};

class NVR_QtLoginUi : public NVR_LoginUi {
  public:
    int RunConnectDialog(NVR_InitialConnectCore& core) override;
    bool AskCredentials(std::u16string& user, std::u16string& password) override;

  private:
    std::unique_ptr<NVR_UserLoginDlg> login_;  // one for all passes
};
