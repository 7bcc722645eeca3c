// DepotSetup's window against a whole storage server (real Apache and both
// engines): a name typed on the settings page reaches the recording engine's
// details, and a user added and ticked as administrator logs in to the
// administrators' script through Apache's Digest login; removed, no longer.
// Under deploy's supervisor: the restart at Exit with real engines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "deploy/testing/storage_server.h"
#include "nvr/depotsetup/core/tests/supervisor_fixture.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/ssc_add_user_dialog.h"
#include "nvr/depotsetup/qt/ssc_main_dialog.h"
#include "nvr/depotsetup/qt/ssc_settings_page.h"
#include "nvr/depotsetup/qt/ssc_user_management_page.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_ui_services.h"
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

namespace {

using nvr::depotsetup_testing::SupervisorE2E;

class DepotSetupSupervisorE2E : public SupervisorE2E {
  protected:
    // From now on the supervisor starts a recording engine that ends at once:
    // its programs come from a folder of links in which CaptureDaemon is a
    // script that fails.
    void break_recording_engine() {
        const auto bin = root_.path() / "broken-bin";
        std::filesystem::create_directories(bin);
        for (const auto& e : std::filesystem::directory_iterator(NVR_BIN_DIR))
            if (e.path().filename() != "CaptureDaemon")
                std::filesystem::create_symlink(e.path(), bin / e.path().filename());
        std::ofstream(bin / "CaptureDaemon") << "#!/bin/sh\nexit 1\n";
        std::filesystem::permissions(bin / "CaptureDaemon", std::filesystem::perms::owner_all);
        const auto conf = root_.path() / "run" / "nvr-server.conf";
        std::string text = platform::testing::read_text(conf), out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            out += (line.rfind("bin_dir=", 0) == 0 ? "bin_dir=" + bin.string() : line) + "\n";
        std::ofstream(conf) << out;
    }
};

std::u16string text(uint32_t id) {
    return SSC_Strings().get_wide(id);
}

}  // namespace

// The window as the program makes it with only the data folder given: it
// finds the supervisor that started the server (from run/nvr-server.conf),
// shows the running server, and Stop then Start stop and start the engines
// (as nvr-server.sh status tells), each button held until its job's status.
// Then a save that decides a restart, and a close of the window: the engines
// run again (new processes, the ping answers through Apache) before the
// window has gone; with an engine that cannot start, the wait ends at its
// bound with the message.
TEST_F(DepotSetupSupervisorE2E, StopStartAndARestartAtCloseDriveTheEngines) {
    ASSERT_TRUE(start_server());
    platform::testing::ScopedEnv daz("DAZ_ROOT", root_.path().c_str());
    platform::ui::RecordingUiServices ui(&SSC_Strings());
    platform::testing::ScopedUiServices installed(ui);
    {
        platform::testing::ScopedEnv no_script("NVR_SERVER_SCRIPT", nullptr);
        platform::testing::ScopedEnv supervisor("NVR_SERVICE_BACKEND", "supervisor");  // whatever runs as init
        SSC_Settings settings;
        CSSC_MainDialog dialog(settings,
                               std::make_unique<SSC_ServiceControl>(platform::service::make_service_backend()));
        dialog.Initialize();
        dialog.show();
        SSC_SettingsPage* page = dialog.SettingsPage();
        QTRY_COMPARE_WITH_TIMEOUT(page->status_text()->text(), QString::fromStdU16String(text(122)), 90000);
        const auto held = [&] {
            return !page->start_button()->isEnabled() && !page->stop_button()->isEnabled() &&
                   !dialog.ApplyButton()->isEnabled() && !dialog.ExitButton()->isEnabled();
        };
        const auto status = [&] { return script({"status"}).exit_code; };
        QTest::mouseClick(page->stop_button(), Qt::LeftButton);
        EXPECT_TRUE(held());
        QTRY_COMPARE_WITH_TIMEOUT(page->status_text()->text(), QString::fromStdU16String(text(123)), 90000);
        EXPECT_EQ(status(), 3) << logs();
        // Told from an engine that ended by itself (./run.sh waits on, not stops, such a server).
        const std::string said = script({"status"}).out;
        EXPECT_NE(said.find("CaptureDaemon: stopped on request"), std::string::npos) << said;
        EXPECT_NE(said.find("RetrievalDaemon: stopped on request"), std::string::npos) << said;
        EXPECT_FALSE(alive(pid_of("re")) || alive(pid_of("ae")));
        EXPECT_TRUE(page->start_button()->isEnabled());
        EXPECT_TRUE(dialog.ExitButton()->isEnabled());
        QTest::mouseClick(page->start_button(), Qt::LeftButton);
        EXPECT_TRUE(held());
        QTRY_COMPARE_WITH_TIMEOUT(status(), 0, 90000);
        QTRY_COMPARE_WITH_TIMEOUT(page->status_text()->text(), QString::fromStdU16String(text(122)), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(page->stop_button()->isEnabled(), 10000);
    }

    const pid_t re = pid_of("re"), ae = pid_of("ae");
    for (bool broken : {false, true}) {
        SSC_Settings settings;
        CSSC_MainDialog dialog(settings, std::make_unique<SSC_ServiceControl>(backend()));
        dialog.restart_wait_bound = std::chrono::seconds(broken ? 20 : 60);
        dialog.Initialize();
        dialog.show();
        // Texts and buttons follow the states.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.SettingsPage()->status_text()->text(),
                                  QString::fromStdU16String(text(122)), 90000);
        EXPECT_TRUE(dialog.SettingsPage()->stop_button()->isEnabled());
        EXPECT_FALSE(dialog.SettingsPage()->start_button()->isEnabled());
        if (broken) break_recording_engine();
        dialog.Controller().settings_page.drives_changed = true;
        QTest::keyClicks(dialog.SettingsPage()->name_edit(), "x");
        ui.answer_next(platform::ui::IDYES);  // 201: save
        ui.answer_next(platform::ui::IDYES);  // 407: restart
        dialog.close();
        EXPECT_FALSE(dialog.isVisible());
        const auto boxes = ui.boxes();
        const bool told =
            !boxes.empty() && boxes.back().text.find(u"did not run again") != std::u16string::npos;
        EXPECT_EQ(told, broken) << logs();
        if (broken) break;
        const pid_t re2 = pid_of("re"), ae2 = pid_of("ae");
        EXPECT_TRUE(alive(re2) && alive(ae2)) << logs();
        EXPECT_NE(re2, re);
        EXPECT_NE(ae2, ae);
        EXPECT_FALSE(alive(re));
        EXPECT_EQ(ping().first, 200) << logs();
    }
}
