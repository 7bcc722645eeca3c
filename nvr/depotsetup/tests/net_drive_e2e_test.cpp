// The network drive dialogs against a real share (samba_fixture.h): the
// letters offered, each refusal with its message and focus, the folder picked
// below the network's mount, the claim that shows in Samba's folder and the
// letter linked to the share, the delete with its camera question, its
// release and its offer for an unreachable share, and Exit without saving
// giving an added drive up again.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "nvr/depotsetup/core/tests/samba_fixture.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/cssc_net_drive_dialog.h"
#include "nvr/depotsetup/qt/ssc_main_dialog.h"
#include "nvr/depotsetup/qt/ssc_settings_page.h"
#include "nvr/depotsetup/tests/next_dialog.h"
#include "platform/fs/drive.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using nvr::depotsetup_testing::kSharePassword;
using nvr::depotsetup_testing::on_next_dialog;
using platform::testing::read_text;
using platform::ui::IDCANCEL;
using platform::ui::IDNO;
using platform::ui::IDOK;

class NetDriveDialogE2E : public nvr::depotsetup_testing::SambaShare {
  protected:
    void SetUp() override {
        SambaShare::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directories(tmp_.path() / "conf");
        std::filesystem::create_directories(tmp_.path() / "local");
        platform::ui::set_ui_services(&ui_);
    }
    void TearDown() override {
        platform::ui::set_ui_services(nullptr);
        SambaShare::TearDown();
    }
    static std::u16string text(uint32_t id) { return SSC_Strings().get_wide(id); }
    std::u16string last_box() const {
        const auto boxes = ui_.boxes();
        return boxes.empty() ? u"" : boxes.back().text;
    }
    static bool has_link(char letter) {
        std::error_code ec;
        return std::filesystem::is_symlink(platform::fs::drive_root(letter), ec);
    }
    // The letter leads to the folder (through its link). The link's own text
    // is compared first: inode numbers seen through the share's FUSE mount
    // need not stay the same from one look to the next.
    static bool links(char letter, const std::filesystem::path& dir) {
        std::error_code ec;
        if (!has_link(letter)) return false;
        const std::filesystem::path target = std::filesystem::read_symlink(platform::fs::drive_root(letter), ec);
        if (!ec && target.lexically_normal() == dir.lexically_normal()) return true;
        return std::filesystem::equivalent(platform::fs::drive_root(letter), dir, ec);
    }

    platform::ui::RecordingUiServices ui_{&SSC_Strings()};
};

}  // namespace

TEST_F(NetDriveDialogE2E, AddOffersFreeLettersRefusesWithFocusAndClaimsAndLinksOnOk) {
    // Z: a local disk; Y: linked to the share already; W: registered on this server.
    ASSERT_FALSE(platform::fs::map_drive('Z', tmp_.path() / "local"));
    ASSERT_FALSE(platform::fs::map_drive('Y', mounted("rec")));
    SSC_DriveList drives = {{'W', 0, false, folder("rec", "old"), "root", kSharePassword}};
    CSSC_NetDriveDialog add(drives);
    add.show();
    QStringList offered;
    for (int i = 0; i < add.LetterList()->count(); ++i) offered << add.LetterList()->itemText(i);
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered.front(), "X:");
    EXPECT_EQ(offered.back(), "C:");
    for (const char* used : {"Z:", "Y:", "W:"}) EXPECT_FALSE(offered.contains(used)) << used;
    EXPECT_EQ(offered.size(), 21);

    // Another PC's marker on the server.
    std::filesystem::create_directories(served("rec", "cam2", "usepc").parent_path());
    std::ofstream(served("rec", "cam2", "usepc"), std::ios::binary) << "a000001";

    struct Case {
        const char* what;
        std::string folder;
        const char* user;
        uint32_t message;
        QWidget* focus;
    } cases[] = {
        {"letter taken since the dialog opened", folder("rec", "cam1"), "root", 414, add.LetterList()},
        {"server with a registered drive", folder("ro", "a"), "root", 417, add.FolderEdit()},
        {"no share", server_, "root", 402, add.FolderEdit()},
        {"share the server does not have", folder("gone", "cam1"), "root", 402, add.FolderEdit()},
        {"no user", folder("rec", "cam1"), "", 401, add.UserEdit()},
        {"read-only share", folder("ro", "cam1"), "root", 409, add.FolderEdit()},
        {"another PC's claim", folder("rec", "cam2"), "root", 409, add.FolderEdit()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool taken = c.message == 414;
        if (taken) {
            ASSERT_FALSE(platform::fs::map_drive('X', tmp_.path() / "local"));
        }
        if (c.message == 402) drives.clear();  // from here on the server has no registered drive
        add.FolderEdit()->setText(QString::fromStdString(c.folder));
        add.UserEdit()->setText(c.user);
        add.PasswordEdit()->setText(kSharePassword);
        QTest::mouseClick(add.OkButton(), Qt::LeftButton);
        EXPECT_EQ(last_box(), text(c.message));
        EXPECT_EQ(add.focusWidget(), c.focus);
        EXPECT_TRUE(add.isVisible());
        if (taken) std::filesystem::remove(platform::fs::drive_root('X'));
    }
    EXPECT_FALSE(std::filesystem::exists(served("rec", "cam1", "usepc")));
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "served/ro/cam1"));
    EXPECT_EQ(read_text(served("rec", "cam2", "usepc")), "a000001");
    EXPECT_FALSE(has_link('X'));

    // "Browse...": a folder below the network's mount gives its network path;
    // one on no share is refused and the folder stays.
    auto browse_to = [&](const std::filesystem::path& dir) {
        on_next_dialog([dir](QDialog* d) {
            auto* picker = qobject_cast<QFileDialog*>(d);
            ASSERT_NE(picker, nullptr);
            picker->selectFile(QString::fromStdString(dir.string()));
            d->accept();  // QFileDialog's own accept, through the dialog's public one
        });
        QTest::mouseClick(add.BrowseButton(), Qt::LeftButton);
    };
    std::filesystem::create_directories(tmp_.path() / "served/rec/cam1");
    add.FolderEdit()->clear();
    browse_to(tmp_.path() / "local");
    EXPECT_EQ(last_box(), text(402));
    EXPECT_TRUE(add.FolderEdit()->text().isEmpty());
    browse_to(mounted("rec") / "cam1");
    EXPECT_EQ(add.FolderEdit()->text().toStdString(), folder("rec", "cam1"));

    const size_t shown = ui_.boxes().size();
    QTest::mouseClick(add.OkButton(), Qt::LeftButton);
    EXPECT_EQ(ui_.boxes().size(), shown);  // no message
    EXPECT_FALSE(add.isVisible());
    EXPECT_EQ(add.result(), QDialog::Accepted);
    EXPECT_EQ(add.Letter(), 'X');
    EXPECT_EQ(read_text(served("rec", "cam1", "usepc")), *address_);
    EXPECT_TRUE(links('X', mounted("rec") / "cam1"));
    EXPECT_EQ(platform::fs::drive_type('X'), platform::fs::DriveType::Network);
}

TEST_F(NetDriveDialogE2E, DeleteAsksAboutCamerasReleasesAndOffersToDropAnUnreachableShare) {
    ASSERT_TRUE(SSC_ClaimDrive(folder("rec", "cam1")));
    ASSERT_FALSE(platform::fs::map_drive('V', mounted("rec") / "cam1"));
    std::ofstream(tmp_.path() / "conf/cameras.cfg")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DAZ type=\"file\">\n"
           "<CAMERA id=\"7f00000100000005\" type=\"kx-r5\" server=\"127.0.0.1:8081\" serverid=\"0\">\n"
           "<DIR path=\"V:\\\"></DIR>\n</CAMERA>\n</DAZ>\n";
    SSC_DriveList drives = {{'U', 0, false, folder("gone", "cam1"), "root", kSharePassword},
                            {'V', 0, false, folder("rec", "cam1"), "root", kSharePassword}};
    {
        SSC_DelDriveDialog del(drives);
        del.show();
        EXPECT_EQ(del.FolderEdit()->text().toStdString(), folder("gone", "cam1"));
        del.LetterList()->setCurrentIndex(1);
        emit del.LetterList()->activated(1);
        EXPECT_EQ(del.FolderEdit()->text().toStdString(), folder("rec", "cam1"));

        // Cameras record on V: 406 first; Cancel keeps the dialog, the claim and the link.
        ui_.answer_next(IDCANCEL);
        QTest::mouseClick(del.OkButton(), Qt::LeftButton);
        EXPECT_EQ(last_box(), text(406));
        EXPECT_TRUE(del.isVisible());
        EXPECT_TRUE(std::filesystem::exists(served("rec", "cam1", "usepc")));
        EXPECT_TRUE(links('V', mounted("rec") / "cam1"));

        ui_.answer_next(IDOK);
        QTest::mouseClick(del.OkButton(), Qt::LeftButton);
        EXPECT_EQ(last_box(), text(406));
        EXPECT_FALSE(del.isVisible());
        EXPECT_EQ(del.result(), QDialog::Accepted);
        EXPECT_EQ(del.Letter(), 'V');
        EXPECT_FALSE(std::filesystem::exists(served("rec", "cam1", "usepc")));
        EXPECT_FALSE(std::filesystem::exists(served("rec", "cam1", "usepcdelete")));
        EXPECT_FALSE(has_link('V'));
    }
    {
        // U's share cannot be reached: 420 offers to drop the registration anyway.
        SSC_DelDriveDialog del(drives);
        del.show();
        ASSERT_EQ(del.Letter(), 'U');
        ui_.answer_next(IDCANCEL);
        QTest::mouseClick(del.OkButton(), Qt::LeftButton);
        EXPECT_EQ(last_box(), text(420));
        EXPECT_TRUE(del.isVisible());
        EXPECT_EQ(del.focusWidget(), del.FolderEdit());
        ui_.answer_next(IDOK);
        QTest::mouseClick(del.OkButton(), Qt::LeftButton);
        EXPECT_FALSE(del.isVisible());
        EXPECT_EQ(del.result(), QDialog::Accepted);
    }
}

TEST_F(NetDriveDialogE2E, ExitWithoutSavingGivesAnAddedDriveUp) {
    SSC_Settings settings;
    {
        CSSC_MainDialog dialog(settings, nullptr);
        dialog.Initialize();
        dialog.show();
        on_next_dialog([&](QDialog* d) {
            auto* add = dynamic_cast<CSSC_NetDriveDialog*>(d);
            ASSERT_NE(add, nullptr);
            add->FolderEdit()->setText(QString::fromStdString(folder("rec", "cam1")));
            add->UserEdit()->setText("root");
            add->PasswordEdit()->setText(kSharePassword);
            QTest::mouseClick(add->OkButton(), Qt::LeftButton);
        });
        dialog.SettingsPage()->OnAddNetworkDrive();
        // The page lists the drive under its letter, the first one offered.
        QComboBox* list = dialog.SettingsPage()->drive_list();
        ASSERT_GE(list->findData(QChar('Z')), 0);
        EXPECT_EQ(list->currentData(), QVariant(QChar('Z')));
        EXPECT_EQ(read_text(served("rec", "cam1", "usepc")), *address_);
        EXPECT_TRUE(links('Z', mounted("rec") / "cam1"));

        ui_.answer_next(IDNO);  // 201: leave without saving
        dialog.OnExitButton();
        EXPECT_EQ(last_box(), text(201));
    }
    EXPECT_FALSE(std::filesystem::exists(served("rec", "cam1", "usepc")));
    EXPECT_FALSE(has_link('Z'));
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "conf/re.cfg"));
}

// "Mounted at": the share is mounted outside the tool and the folder names its
// server in another way, so only the directory says where the folder is. The
// directory's refusals come with their focus; OK claims there and links the
// letter to it; the link is what a later load reads back, and Delete releases
// through it.
TEST_F(NetDriveDialogE2E, MountedAtTakesAShareMountedElsewhere) {
    std::filesystem::create_directories(tmp_.path() / "served/rec/cam1");
    std::filesystem::create_directories(tmp_.path() / "served/rec/cam3");
    const std::string elsewhere = "\\\\localhost:" + std::to_string(port_) + "\\rec\\cam1";
    SSC_DriveList drives;
    CSSC_NetDriveDialog add(drives);
    add.show();
    const struct Case {
        const char* what;
        std::string dir;
        uint32_t message;
    } cases[] = {
        {"not a full path", "mnt/rec/cam1", 442},
        {"no such directory", (tmp_.path() / "nowhere").string(), 443},
        {"a local directory", (tmp_.path() / "local").string(), 444},
        {"another folder of the share", (mounted("rec") / "cam3").string(), 445},
        {"another share", mounted("ro").string(), 445},
    };
    add.FolderEdit()->setText(QString::fromStdString(elsewhere));
    add.UserEdit()->setText("root");
    add.PasswordEdit()->setText(kSharePassword);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        add.MountedAtEdit()->setText(QString::fromStdString(c.dir));
        QTest::mouseClick(add.OkButton(), Qt::LeftButton);
        EXPECT_EQ(last_box(), text(c.message));
        EXPECT_EQ(add.focusWidget(), add.MountedAtEdit());
        EXPECT_TRUE(add.isVisible());
    }
    EXPECT_FALSE(std::filesystem::exists(served("rec", "cam1", "usepc")));
    EXPECT_FALSE(std::filesystem::exists(served("rec", "cam3", "usepc")));

    const std::filesystem::path dir = mounted("rec") / "cam1";
    add.MountedAtEdit()->setText(QString::fromStdString(dir.string()));
    const size_t shown = ui_.boxes().size();
    QTest::mouseClick(add.OkButton(), Qt::LeftButton);
    EXPECT_EQ(ui_.boxes().size(), shown);
    ASSERT_EQ(add.result(), QDialog::Accepted);
    const char letter = add.Letter();
    EXPECT_EQ(read_text(served("rec", "cam1", "usepc")), *address_);
    EXPECT_TRUE(links(letter, dir));
    EXPECT_EQ(platform::fs::drive_type(letter), platform::fs::DriveType::Network);

    // Loading re.cfg's entry again finds the directory through the letter.
    EXPECT_EQ(SSC_MountedElsewhere(letter, elsewhere), dir.string());
    SSC_DriveList registered = {{letter, 0, false, elsewhere, "root", kSharePassword, dir.string()}};
    SSC_DelDriveDialog del(registered);
    del.show();
    QTest::mouseClick(del.OkButton(), Qt::LeftButton);
    EXPECT_EQ(del.result(), QDialog::Accepted);
    EXPECT_FALSE(std::filesystem::exists(served("rec", "cam1", "usepc")));
    EXPECT_FALSE(has_link(letter));
}
