// DepotSetup's window against a whole storage server (real Apache and both
// engines): a name typed on the settings page reaches the recording engine's
// details, and a user added and ticked as administrator logs in to the
// administrators' script through Apache's Digest login; removed, no longer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "deploy/testing/storage_server.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/ssc_add_user_dialog.h"
#include "nvr/depotsetup/qt/ssc_main_dialog.h"
#include "nvr/depotsetup/qt/ssc_settings_page.h"
#include "nvr/depotsetup/qt/ssc_user_management_page.h"
#include "nvr/viewer/foundation/qt/toolkit/property_sheet.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using nvr::e2e::StorageServerFixture;

class DepotSetupWindowE2E : public StorageServerFixture {
  protected:
    void SetUp() override {
        if (!start_server()) return;
        ::setenv("DAZ_ROOT", server().root().c_str(), 1);
        platform::ui::set_ui_services(&ui_);
    }
    void TearDown() override {
        platform::ui::set_ui_services(nullptr);
        ::unsetenv("DAZ_ROOT");
        StorageServerFixture::TearDown();
    }
    std::string details() {
        return server().re_request("re_get.fcgi?action=redetails", nvr::e2e::kStorageAdmin).body;
    }
    platform::ui::RecordingUiServices ui_{&SSC_Strings()};
};

}  // namespace

TEST_F(DepotSetupWindowE2E, ANameAndAnAdministratorReachTheServer) {
    SSC_Settings settings;
    CSSC_MainDialog dialog(settings, nullptr);
    dialog.Initialize();
    dialog.show();
    QCoreApplication::processEvents();

    QLineEdit* name = dialog.SettingsPage()->name_edit();
    name->selectAll();
    QTest::keyClicks(name, "Window Depot");

    SSC_UserManagementPage* users = dialog.UsersPage();
    ASSERT_TRUE(dialog.Sheet()->SetActivePage(users));
    QTimer::singleShot(0, [] {
        auto* add = dynamic_cast<SSC_AddUserDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(add, nullptr);
        QTest::keyClicks(add->NameEdit(), "chief");
        QTest::keyClicks(add->PasswordEdit(), "chief_pw1");
        QTest::keyClicks(add->ConfirmationEdit(), "chief_pw1");
        QTest::mouseClick(add->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(users->AddButton(), Qt::LeftButton);
    const int row = users->List()->rowCount() - 1;
    ASSERT_EQ(users->List()->item(row, 0)->text(), "chief");
    users->List()->item(row, 1)->setCheckState(Qt::Checked);
    QTRY_VERIFY(dialog.ApplyButton()->isEnabled());
    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    ASSERT_TRUE(ui_.boxes().empty()) << ui_.boxes().size();

    EXPECT_EQ(server().re_request("nvr_adminset.fcgi", "chief:chief_pw1").status, 200);
    // The engine reloads on the configuration event.
    QTRY_VERIFY_WITH_TIMEOUT(details().find(">Window Depot</NAME>") != std::string::npos, 10000);

    users->List()->selectRow(row);
    ui_.answer_next(platform::ui::IDYES);
    QTest::mouseClick(users->RemoveButton(), Qt::LeftButton);
    QTRY_VERIFY(dialog.ApplyButton()->isEnabled());
    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(server().re_request("nvr_adminset.fcgi", "chief:chief_pw1").status, 401);
}
