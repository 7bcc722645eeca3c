// SSC_UserManagementPage: the web users with an administrator check box per
// row, Add, Edit and Remove, and "Require authentication when starting this
// tool". Row i, its check box and user i of the settings are the same user.
// Users change in memory at once; the check boxes are read by the save.
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <functional>

#include "nvr/depotsetup/logic/ssc_main_controller.h"
#include "nvr/viewer/foundation/toolkit/qt/property_page.h"

class SSC_UserManagementPage : public NVR_PropertyPage {
  public:
    SSC_UserManagementPage(SSC_MainController& controller, std::function<void()> modified);

    void SetPageModified(bool modified);
    void OnAdd();
    void EditSelectedUser();
    void RemoveSelectedUser();

    QTableWidget* List() const { return list_; }
    QCheckBox* RequireLogin() const { return require_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* EditButton() const { return edit_; }
    QPushButton* RemoveButton() const { return remove_; }

  protected:
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AddUserRow(const SSC_User& user);

    SSC_MainController& c_;
    std::function<void()> modified_;
    QTableWidget* list_;
    QPushButton* add_;
    QPushButton* edit_;
    QPushButton* remove_;
    QCheckBox* require_;
    bool filling_ = false;
};
