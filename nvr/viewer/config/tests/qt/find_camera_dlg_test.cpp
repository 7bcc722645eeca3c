// "Search Results" offscreen on loopback: two simulator servers (one answering twice) and a
// handcrafted reply without PORT from socat are listed once each, sorted by name then address;
// a server with a placed camera reads "Registered"; Add hands the row to the document and marks
// it; Close shows "Please wait..." until the search has ended, with no search thread left.
#include "nvr/viewer/config/servers/qt/find_camera_dlg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "nvr/viewer/config/tests/camera_server_sim.h"
#include "nvr/viewer/config/tests/qt/server_dialog_owner.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/testing/child.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/thread_names.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/simulator.h"

namespace {

using Owner = cfg_testing::DialogOwner;

camsim::ServerProfile Maker(const char* address, const char* name, const char* hostName) {
    camsim::ServerProfile p;
    p.serverName = hostName;
    p.family = camsim::Family::KxR3;
    p.model = "KX-R31";
    p.address = address;
    p.auth = camsim::AuthMode::None;
    p.cameras.assign(1, camsim::CameraProfile{});
    p.cameras[0].name = name;
    return p;
}

std::vector<std::string> Rows(QTreeWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows.push_back((item->text(0) + "|" + item->text(1) + "|" + item->text(3)).toStdString());
    }
    return rows;
}

bool SearchThreadsLeft() {
    const std::vector<std::string> names = platform::testing::thread_names();
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.rfind("kxc-search", 0) == 0; });
}

}  // namespace

TEST(FindCameraDlg, ListsEachServerOnceSortedAndAddsTheChosenOne) {
    NVR_REQUIRE_TOOL("socat");
    camsim::ServerProfile gate = Maker("127.0.0.2", "Gate", "gate-cs");
    camsim::ServerProfile yard = Maker("127.0.0.3", "Yard", "yard-cs");
    yard.discoveryReply = camsim::DiscoveryReply::Twice;
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({gate, yard}, error)) << error;
    ASSERT_TRUE(sim.startDiscovery(0, error)) << error;
    const uint16_t port = sim.discoveryPort();

    // socat answers from 127.0.0.1 on the same port: no PORT line.
    platform::testing::TempDir tmp;
    const auto reply = tmp.path() / "reply.txt";
    std::ofstream(reply, std::ios::binary)
        << "HTTPU 200 OK\r\nLOCATION: http://127.0.0.1/\r\nSERVER: KX-R61/2.01\r\n"
           "ST: KX\r\n";
    platform::testing::Child socat([&](const platform::testing::Child&) {
        ::execlp("socat", "socat", "-U", ("UDP-RECVFROM:" + std::to_string(port) + ",reuseaddr").c_str(),
                 ("OPEN:" + reply.string() + ",rdonly").c_str(), (char*)nullptr);
        return 127;
    });
    for (int i = 0; i < 3000; ++i) {  // socat bound: a second socket on the port
        const std::string n = "ss -Huan 'sport = :" + std::to_string(port) + "' | wc -l";
        FILE* f = ::popen(n.c_str(), "r");
        int count = 0;
        if (f != nullptr) {
            if (std::fscanf(f, "%d", &count) != 1) count = 0;
            ::pclose(f);
        }
        if (count >= 2) break;
        QTest::qWait(10);
    }

    // Gate's camera is placed in a zone of the working copy; its server answers with a host name,
    // so its recording host is compared (case ignored), and its port as a number.
    ConfigSystem config;
    auto* storage = new StorageServer(u"Main");
    config.AddStorageServer(storage);
    auto* placed = new CameraServer(u"gate", u"127.0.0.2", 11);
    placed->SetPort(std::u16string(u"0") +
                    platform::text::utf8_to_utf16(std::to_string(sim.server(0).port())));
    placed->SetRecordingHost(u"GATE-CS");
    placed->AddCamera(new Camera(u"Gate", u"", 1, placed));
    storage->AddCameraServer(placed);
    auto* location = new Location(u"Lobby");
    auto* zone = new Zone(u"Door");
    location->AddZone(zone);
    config.AddLocation(location);
    config.MoveToZone(zone, placed->GetCameras()[0]);

    platform::ui::RecordingUiServices ui;
    platform::ui::set_ui_services(&ui);
    Owner owner;
    kxc_SearchNetwork network;
    network.table = [] { return std::vector<kxc_Ipv4Entry>{}; };
    network.port = port;
    network.limited = ntohl(inet_addr("127.255.255.255"));
    {
        CCFG_PS_CS_FindCameraDlg dlg(nullptr, config, 1033, &owner, network);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QTreeWidget* list = dlg.List();
        for (int i = 0; i < 6000 && list->topLevelItemCount() < 3; ++i) QTest::qWait(10);
        QTest::qWait(200);  // a second answer of Yard would be in by now
        EXPECT_EQ(Rows(list), (std::vector<std::string>{"Gate|gate-cs|Registered", "Unknown|127.0.0.1|",
                                                        "Yard|yard-cs|"}));
        EXPECT_EQ(dlg.Found().PortOf(1), u"80");
        // Yard answered twice and was looked up once, as Gate was.
        EXPECT_GE(cfg_testing::RequestsNaming(sim.server(0), "CameraList"), 1u);
        EXPECT_EQ(cfg_testing::RequestsNaming(sim.server(1), "CameraList"),
                  cfg_testing::RequestsNaming(sim.server(0), "CameraList"));

        EXPECT_FALSE(dlg.AddButton()->isEnabled());
        list->topLevelItem(2)->setSelected(true);
        EXPECT_TRUE(dlg.AddButton()->isEnabled());
        QTest::mouseClick(dlg.AddButton(), Qt::LeftButton);
        ASSERT_EQ(owner.asked.size(), 1u);
        EXPECT_EQ(
            owner.asked[0],
            u"yard-cs " + platform::text::utf8_to_utf16(std::to_string(sim.server(1).port())) + u" Yard");
        EXPECT_EQ(list->topLevelItem(2)->text(3), "Registered");

        // Close: "Please wait..." shows over the open dialog until the search has ended; then
        // both go, with no search thread left.
        QTest::mouseClick(dlg.CloseButton(), Qt::LeftButton);
        ASSERT_NE(dlg.WaitBox(), nullptr);
        EXPECT_TRUE(dlg.WaitBox()->isVisible());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_FALSE(dlg.CloseButton()->isEnabled());
        dlg.reject();  // a second close request changes nothing
        ASSERT_TRUE(cfg_testing::Eventually([&] { return !dlg.isVisible(); }, [] { QTest::qWait(20); }));
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(dlg.WaitBox(), nullptr);
        EXPECT_FALSE(dlg.IsSearching());
        EXPECT_FALSE(SearchThreadsLeft());
    }
    platform::ui::set_ui_services(nullptr);
}
