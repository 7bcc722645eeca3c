// NetPrimer's window offscreen. Without a network: dialog 115's check table
// and its lists, on rows fed to the core. In a private network segment
// (labels netns, e2e): the program's own start-up in "pc" against the
// simulated new camera in "cam1" and an address held by "cam2", boxes
// answered by RecordingUiServices, the result checked with ip and curl.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "nvr/depotsetup/tests/next_dialog.h"
#include "platform-qt/testing/event_pump.h"
#include "platform-qt/testing/pixels.h"
#include "platform/testing/netns.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/bootp_camera.h"
#include "tools/netprimer/core/tests/netns_dnsmasq.h"
#include "tools/netprimer/core/npr_exchange.h"
#include "tools/netprimer/core/npr_strings.h"
#include "tools/netprimer/core/tests/camera_datagram.h"
#include "tools/netprimer/qt/npr_program.h"

namespace {

using namespace std::chrono_literals;
using namespace netprimer;
using nvr::depotsetup_testing::on_next_dialog;
using platform::qt::pump_events_until;
using platform::testing::kArrives;
using platform::testing::NetnsScope;
using platform::testing::NetnsSegment;
using platform::testing::TempDir;

constexpr const char* kCam1Mac = "00-80-45-00-00-01";

std::u16string BoxText(uint32_t id, const std::string& insert = {}) {
    std::u16string t = platform::text::utf8_to_utf16(FormatMessage(id, insert));
    for (size_t at; (at = t.find(u"\r\n")) != std::u16string::npos;) t.replace(at, 2, u"\n");
    return t;
}

QTreeWidgetItem* Row(QDialog& main, const std::string& mac) {
    auto* list = main.findChild<QTreeWidget*>("cameras");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).toStdString() == mac) return list->topLevelItem(i);
    return nullptr;
}

void Select(QDialog& main, QTreeWidgetItem* item) {
    auto* list = main.findChild<QTreeWidget*>("cameras");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

template <class T>
T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

void Type(QWidget* dialog, const char* field, const QString& text) {
    auto* e = Child<QLineEdit>(dialog, field);
    e->clear();
    QTest::keyClicks(e, text);
}

// OK of a setting dialog; a disabled OK is a failure, and Cancel ends the
// dialog so that the test does not wait on it.
void Confirm(QDialog* d) {
    auto* ok = Child<QPushButton>(d, "ok");
    if (ok && ok->isEnabled()) return QTest::mouseClick(ok, Qt::LeftButton);
    ADD_FAILURE() << "OK is disabled";
    d->reject();
}

// The progress window's texts in the order shown ("stringId" property changes).
class ProgressRecorder final : public QObject {
  public:
    explicit ProgressRecorder(QObject* progress) : progress_(progress) { progress->installEventFilter(this); }
    std::vector<uint32_t> ids;
    std::function<void(uint32_t)> on_text;

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == progress_ && e->type() == QEvent::DynamicPropertyChange) {
            ids.push_back(progress_->property("stringId").toUInt());
            if (on_text) on_text(ids.back());
        }
        return false;
    }

  private:
    QObject* progress_;
};

// ---- without a network ----

struct OfflineWindow {
    explicit OfflineWindow(const std::string& ini)
        : settings(Settings::FromText(ini)), dialog(settings, clock, PingMode::kNone, "pc") {}
    // A new extended camera (00-80-45-00-00-<last>) says it is there.
    void Hear(uint8_t last, int video = 1) {
        netprimer::testing::CameraPacket p;
        p.mac_last = last;
        p.options = netprimer::testing::Cat({netprimer::testing::Opt(53, {1}), netprimer::testing::kTag,
                                             netprimer::testing::Block(129, 1, 0, video), netprimer::testing::kEnd});
        dialog.core().OnPacketReceived(netprimer::testing::Make(p));
    }
    platform::ui::RecordingUiServices ui{&Strings()};
    platform::testing::ScopedUiServices scope{ui};
    ScaledClock clock;
    Settings settings;
    MainDialog dialog;
};

// Each failing check of dialog 115 shows its box and keeps the dialog open.
TEST(NetPrimerWindow, ExtendedDialogChecksKeepTheDialogOpen) {
    OfflineWindow w("");
    w.dialog.show();
    w.Hear(1);
    QTreeWidgetItem* item = Row(w.dialog, "00-80-45-00-00-01");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(1), "0.0.0.0");
    EXPECT_EQ(item->text(2), "KX-R6");
    Select(w.dialog, item);

    struct Case {
        const char* address;
        const char* mask;
        const char* gateway;  // nullptr: box not ticked
        uint32_t message;
    };
    const Case cases[] = {
        {"224.0.0.1", "255.255.255.0", nullptr, kStrInvalidAddress},
        {"10.1.2", "255.0.0.0", nullptr, kStrInvalidAddress},
        {"192.168.0.10", "255.255.255.255", nullptr, kStrInvalidMask},
        {"192.168.0.10", "255.0.0.0", nullptr, kStrBadAddressMask},
        {"192.168.0.255", "255.255.255.0", nullptr, kStrBadAddressMask},
        {"192.168.0.10", "255.255.255.0", "224.0.0.1", kStrInvalidGateway},
        {"192.168.0.10", "255.255.255.0", "192.168.0.255", kStrBadGatewayMask},
        {"192.168.0.10", "255.255.255.0", "192.168.1.1", kStrBadAddressGateway},
    };
    bool seen = false;
    on_next_dialog([&](QDialog* d) {
        seen = true;
        EXPECT_EQ(d->objectName(), "dialog115");
        Type(d, "user", "admin");
        Type(d, "password", "12345");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.address) + " " + c.mask + " " + (c.gateway ? c.gateway : "-"));
            Type(d, "address", c.address);
            Type(d, "mask", c.mask);
            Child<QCheckBox>(d, "gatewayBox")->setChecked(c.gateway != nullptr);
            if (c.gateway) Type(d, "gateway", c.gateway);
            auto* ok = Child<QPushButton>(d, "ok");
            ASSERT_TRUE(ok->isEnabled());
            const size_t before = w.ui.boxes().size();
            QTest::mouseClick(ok, Qt::LeftButton);
            ASSERT_EQ(w.ui.boxes().size(), before + 1);
            EXPECT_EQ(w.ui.boxes().back().text, BoxText(c.message));
            EXPECT_EQ(w.ui.boxes().back().caption, u"VU Zirudur Uzaveru Ruzo");
            EXPECT_TRUE(d->isVisible());
        }
        QTest::mouseClick(Child<QPushButton>(d, "cancel"), Qt::LeftButton);
    });
    QTest::mouseClick(w.dialog.findChild<QPushButton*>("initialSetting"), Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(w.dialog.core().exchange_running());
    // Cancel gave the window back.
    EXPECT_TRUE(w.dialog.findChild<QTreeWidget*>("cameras")->isEnabled());
}

// The time zone and video lists from the settings file or the built-in
// strings, with their defaults; credentials over the limit keep OK disabled.
TEST(NetPrimerWindow, ExtendedDialogListsAndDefaults) {
    struct Case {
        std::string ini;
        int video;  // the camera's sub-option 64; -1: none
        int zones;
        int zone_value;
        int videos;
        int video_index;  // -1: none
        const char* mask;
        bool ticked;
    };
    const Case cases[] = {
        {"[NetPrimer]\r\ntimezone=-540\r\nvideosignal=2\r\nsubnetmask=255.255.255.0\r\nrouter=192.0.2.1\r\n", 1, 28,
         -540, 2, 1, "255.255.255.0", true},
        {"[NetPrimer]\r\ntimezone=5\r\n[TimeZone]\r\n001=-540|Tokyo\r\n002=nothing\r\n003=0|London\r\n"
         "[VideoSignal]\r\n001=NTSC-J\r\n",
         0, 2, -540, 1, 0, "", false},
        {"[NetPrimer]\r\ntimezone=0\r\nsubnetmask=255.255.0.255\r\n", -1, 28, 0, 2, -1, "0.0.0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        OfflineWindow w(c.ini);
        w.dialog.show();
        w.Hear(1, c.video);
        Select(w.dialog, Row(w.dialog, "00-80-45-00-00-01"));
        bool seen = false;
        on_next_dialog([&](QDialog* d) {
            seen = true;
            auto* zones = Child<QComboBox>(d, "timeZone");
            EXPECT_EQ(zones->count(), c.zones);
            EXPECT_EQ(zones->currentData().toInt(), c.zone_value);
            auto* videos = Child<QComboBox>(d, "video");
            EXPECT_EQ(videos->count(), c.videos);
            EXPECT_EQ(videos->currentIndex(), c.video_index);
            EXPECT_EQ(videos->isEnabled(), c.video != -1);
            EXPECT_EQ(Child<QLineEdit>(d, "mask")->text().toStdString(), c.mask);
            EXPECT_EQ(Child<QCheckBox>(d, "gatewayBox")->isChecked(), c.ticked);
            EXPECT_EQ(Child<QLineEdit>(d, "gateway")->isEnabled(), c.ticked);
            // 7 + 30 + 1 + 19 bytes give 76 base64 characters; one more passes 79.
            Type(d, "address", "192.0.2.10");
            Type(d, "mask", "255.255.255.0");
            Type(d, "user", QString(30, 'u'));
            Type(d, "password", QString(19, 'p'));
            EXPECT_TRUE(Child<QPushButton>(d, "ok")->isEnabled());
            EXPECT_FALSE(Child<QLabel>(d, "tooLong")->isVisibleTo(d));
            Type(d, "password", QString(20, 'p'));
            EXPECT_FALSE(Child<QPushButton>(d, "ok")->isEnabled());
            EXPECT_TRUE(Child<QLabel>(d, "tooLong")->isVisibleTo(d));
            QTest::keyClick(d, Qt::Key_Escape);
        });
        QTest::mouseClick(w.dialog.findChild<QPushButton*>("initialSetting"), Qt::LeftButton);
        EXPECT_TRUE(seen);
    }
}

// ---- in a private network segment ----

constexpr const char* kCam2 = "198.51.100.20";

void make_segment(NetnsSegment& seg, bool ping_sockets = true) {
    ASSERT_TRUE(seg.ok()) << seg.error();
    ASSERT_TRUE(seg.add("pc", "198.51.100.1/24")) << seg.error();
    ASSERT_TRUE(seg.add("cam1", "", "00:80:45:00:00:01")) << seg.error();
    ASSERT_TRUE(seg.add("cam2", std::string(kCam2) + "/24")) << seg.error();
    if (ping_sockets) ASSERT_TRUE(seg.allow_ping_sockets("pc"));
}

camsim::BootpCameraProfile quick_camera() {
    camsim::BootpCameraProfile p;
    p.discoverInterval = 700ms;
    return p;
}

// The segment, and the camera in "cam1".
void start_camera(NetnsSegment& seg, camsim::BootpCamera& camera) {
    make_segment(seg);
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
}

// The program as its main() starts it, in "pc" (the calling thread stays
// there: the listening socket and the ping's sockets are made in it).
struct Program {
    Program(NetnsSegment& seg, const std::string& ini, double time_scale)
        : pc(seg.ns_path("pc")), state("XDG_STATE_HOME", tmp.path().c_str()) {
        std::ofstream(tmp.file("NetPrimer.INI")) << ini;
        StartOptions o;
        o.program = tmp.path() / "NetPrimer";
        o.time_scale = time_scale;
        program = StartNetPrimer(o, exit_code);
        if (program) program->dialog->show();
    }
    MainDialog& main() { return *program->dialog; }
    QPushButton* button(const char* name) { return main().findChild<QPushButton*>(name); }
    // Waits for cam1's row and selects it.
    void hear_and_select() {
        ASSERT_TRUE(pump_events_until([&] { return Row(main(), kCam1Mac) != nullptr; }, kArrives));
        Select(main(), Row(main(), kCam1Mac));
    }
    bool has_box(const std::u16string& text) const {
        for (const auto& b : ui.boxes())
            if (b.text == text) return true;
        return false;
    }
    TempDir tmp;
    NetnsScope pc;
    platform::testing::ScopedEnv state;
    platform::ui::RecordingUiServices ui{&Strings()};
    platform::testing::ScopedUiServices scope{ui};
    int exit_code = -1;
    std::unique_ptr<NetPrimerProgram> program;
};

// The whole road: the new camera listed, dialog 115 with the settings file's
// defaults, the ping, the progress texts in order, box 1004, the camera on
// its new address, then "Settings" opening its page.
NVR_NETNS_TEST(NetPrimerWindow, SetsTheCameraAndOpensItsPage) {
    NVR_REQUIRE_TOOL("curl");
    NetnsSegment seg;
    camsim::BootpCamera camera(quick_camera());
    ASSERT_NO_FATAL_FAILURE(start_camera(seg, camera));
    Program p(seg,
              "[NetPrimer]\r\nlogenable=YES\r\nsubnetmask=255.255.255.0\r\nrouter=198.51.100.254\r\n"
              "timezone=-540\r\nvideosignal=2\r\n",
              5.0);
    ASSERT_TRUE(p.program) << p.exit_code;
    ASSERT_TRUE(pump_events_until([&] { return Row(p.main(), kCam1Mac) != nullptr; }, kArrives));
    QTreeWidgetItem* item = Row(p.main(), kCam1Mac);
    EXPECT_EQ(item->text(1), "0.0.0.0");
    EXPECT_EQ(item->text(2), "KX-R6");
    Select(p.main(), item);
    EXPECT_TRUE(p.button("initialSetting")->isEnabled());
    EXPECT_TRUE(p.button("initialSetting")->isDefault());

    ProgressRecorder progress(p.main().findChild<QDialog*>("progress"));
    // A timer of the window started in the pause after the offer fires within it.
    uint32_t timer_fired_during = 0;
    progress.on_text = [&](uint32_t id) {
        if (id == kStrSaving)
            QTimer::singleShot(0, &p.main(), [&] { timer_fired_during = progress.ids.back(); });
    };
    bool seen = false;
    on_next_dialog([&](QDialog* d) {
        seen = true;
        EXPECT_EQ(d->objectName(), "dialog115");
        EXPECT_EQ(Child<QLineEdit>(d, "mask")->text(), "255.255.255.0");
        EXPECT_TRUE(Child<QCheckBox>(d, "gatewayBox")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(d, "gateway")->text(), "198.51.100.254");
        EXPECT_EQ(Child<QComboBox>(d, "timeZone")->currentData().toInt(), -540);
        EXPECT_EQ(Child<QComboBox>(d, "video")->currentIndex(), 1);
        EXPECT_FALSE(p.main().findChild<QTreeWidget*>("cameras")->isEnabled());
        Type(d, "user", "admin");
        Type(d, "password", "12345");
        Type(d, "address", "198.51.100.50");
        Confirm(d);
    });
    QTest::mouseClick(p.button("initialSetting"), Qt::LeftButton);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(pump_events_until([&] { return p.has_box(BoxText(kStrRebooting)); }, kArrives))
        << camera.status().log.size();
    EXPECT_EQ(progress.ids, (std::vector<uint32_t>{kStrConfirmingAddress, kStrPreparing, kStrSaving, kStrVerifying}));
    EXPECT_EQ(timer_fired_during, kStrSaving);
    ASSERT_EQ(p.ui.boxes().size(), 1u) << platform::text::utf16_to_utf8(p.ui.boxes().front().text);
    EXPECT_EQ(p.ui.boxes().front().style, platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
    EXPECT_EQ(Row(p.main(), kCam1Mac)->text(1), "198.51.100.50");
    EXPECT_TRUE(pump_events_until([&] { return p.main().findChild<QTreeWidget*>("cameras")->isEnabled(); }, kArrives));
    EXPECT_FALSE(p.main().findChild<QDialog*>("progress")->isVisible());

    ASSERT_TRUE(camera.wait_until([](const camsim::BootpCameraStatus& s) { return s.rebooted; }, kArrives));
    EXPECT_NE(seg.run_in("cam1", "ip -4 -o addr show dev eth0").find("inet 198.51.100.50/24"), std::string::npos);
    EXPECT_NE(seg.run_in("cam1", "ip route show default").find("default via 198.51.100.254"), std::string::npos);

    // Back from its reboot the camera counts as configured: "Settings" is the default.
    ASSERT_TRUE(pump_events_until(
        [&] {
            const CameraRow* row = p.main().core().cameras().Find(kCam1Mac);
            return row && row->configured();
        },
        kArrives));
    Select(p.main(), Row(p.main(), kCam1Mac));
    EXPECT_FALSE(p.button("initialSetting")->isEnabled());
    EXPECT_TRUE(p.button("settings")->isDefault());
    // The selected row is drawn in the highlight colour.
    const QImage shot = p.main().grab().toImage();
    auto* list = p.main().findChild<QTreeWidget*>("cameras");
    const QRect row_area(list->viewport()->mapTo(&p.main(), list->visualItemRect(Row(p.main(), kCam1Mac)).topLeft()),
                         list->visualItemRect(Row(p.main(), kCam1Mac)).size());
    EXPECT_GT(platform::qt::CountColour(shot, row_area, list->palette().color(QPalette::Active, QPalette::Highlight)) +
                  platform::qt::CountColour(shot, row_area,
                                            list->palette().color(QPalette::Inactive, QPalette::Highlight)),
              row_area.width() * row_area.height() / 4);
    QTest::mouseClick(p.button("settings"), Qt::LeftButton);
    EXPECT_EQ(p.ui.opened_urls(), (std::vector<std::u16string>{u"http://198.51.100.50/"}));
    const std::string code =
        seg.run_in("pc", "curl -sS -o /dev/null -w '%{http_code}' --max-time 30 http://198.51.100.50/ 2>&1");
    EXPECT_TRUE(code.size() == 3 && code != "000") << code;

    // "YES" turned the packet log on: the user's own file, the password masked.
    const auto log = p.tmp.path() / "halvi" / "NetPrimer.LOG";
    const std::string text = platform::testing::read_text(log);
    EXPECT_NE(text.find("********"), std::string::npos) << text;
    EXPECT_EQ(text.find("12345"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Dialog 103 on a camera without extended support: the last-part checks, an
// address held by "cam2" after the ping (the window live meanwhile), the
// credential limit; then a setting, and a second one of the same camera.
NVR_NETNS_TEST(NetPrimerWindow, SimpleDialogChecksAndSecondSetting) {
    NetnsSegment seg;
    camsim::BootpCameraProfile profile = quick_camera();
    profile.extendedSupport = 0;
    profile.rebootSilence = 120s;  // the row stays unconfigured after the setting
    camsim::BootpCamera camera(profile);
    ASSERT_NO_FATAL_FAILURE(start_camera(seg, camera));
    Program p(seg, "[NetPrimer]\r\nlogenable=yes\r\n", 5.0);
    ASSERT_TRUE(p.program) << p.exit_code;
    ASSERT_NO_FATAL_FAILURE(p.hear_and_select());

    bool seen = false;
    on_next_dialog([&](QDialog* d) {
        seen = true;
        EXPECT_EQ(d->objectName(), "dialog103");
        auto* ok = Child<QPushButton>(d, "ok");
        Type(d, "user", "admin");
        Type(d, "password", "12345");
        const std::pair<const char*, std::u16string> last_parts[] = {
            {"198.51.100.255", BoxText(kStrBroadcastAddress, "198.51.100.255")},
            // A last part "0" keeps OK disabled; "00" reaches the check.
            {"198.51.100.00", BoxText(kStrNetworkAddress, "198.51.100.00")},
        };
        for (const auto& [address, box] : last_parts) {
            Type(d, "address", address);
            QTest::mouseClick(ok, Qt::LeftButton);
            EXPECT_EQ(p.ui.box_texts().back(), box);
            EXPECT_TRUE(d->isVisible());
        }
        // "cam2" answers the ping; a timer of the window fires while the ping runs.
        Type(d, "address", kCam2);
        const size_t boxes = p.ui.boxes().size();
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_FALSE(d->isEnabled());
        bool fired_while_pinging = false;
        QTimer::singleShot(0, &p.main(), [&] { fired_while_pinging = !d->isEnabled(); });
        ASSERT_TRUE(pump_events_until([&] { return p.ui.boxes().size() > boxes; }, kArrives));
        EXPECT_TRUE(fired_while_pinging);
        EXPECT_EQ(p.ui.box_texts().back(), BoxText(kStrAddressInUse, kCam2));
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(d->isEnabled());
        // Over the credential limit OK stays disabled.
        Type(d, "address", "198.51.100.51");
        Type(d, "user", QString(45, 'u'));
        EXPECT_FALSE(ok->isEnabled());
        Type(d, "user", "admin");
        Confirm(d);
    });
    QTest::mouseClick(p.button("initialSetting"), Qt::LeftButton);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(pump_events_until([&] { return p.has_box(BoxText(kStrRebooting)); }, kArrives));
    ASSERT_TRUE(pump_events_until([&] { return p.main().findChild<QTreeWidget*>("cameras")->isEnabled(); }, kArrives));
    EXPECT_EQ(Row(p.main(), kCam1Mac)->text(1), "198.51.100.51");

    // A second setting of the same camera before it restarted.
    Select(p.main(), Row(p.main(), kCam1Mac));
    QTest::mouseClick(p.button("initialSetting"), Qt::LeftButton);
    EXPECT_EQ(p.ui.box_texts().back(), BoxText(kStrAlreadyChanged));
    // "yes" in lower case left the packet log off.
    EXPECT_FALSE(std::filesystem::exists(p.tmp.path() / "halvi" / "NetPrimer.LOG"));
}

// A camera that took a lease from the segment's DHCP server while the dialog
// was open: 3013 and no exchange.
NVR_NETNS_TEST(NetPrimerWindow, LeaseTakenWhileTheDialogIsOpen) {
    NVR_REQUIRE_TOOL("dnsmasq");
    NetnsSegment seg;
    ASSERT_TRUE(seg.add("dhcp", "198.51.100.2/24")) << seg.error();
    camsim::BootpCameraProfile profile = quick_camera();
    profile.extendedSupport = 0;
    camsim::BootpCamera camera(profile);
    ASSERT_NO_FATAL_FAILURE(start_camera(seg, camera));
    Program p(seg, "", 5.0);
    ASSERT_TRUE(p.program) << p.exit_code;
    ASSERT_NO_FATAL_FAILURE(p.hear_and_select());
    TempDir tmp;
    bool seen = false;
    on_next_dialog([&](QDialog* d) {
        seen = true;
        Type(d, "user", "admin");
        Type(d, "password", "12345");
        Type(d, "address", "198.51.100.52");
        netprimer::testing::SpawnDnsmasq(seg, "dhcp", tmp, true);
        ASSERT_TRUE(pump_events_until([&] { return p.main().core().cameras().Find(kCam1Mac)->set_by_dhcp(); },
                                      kArrives))
            << platform::testing::read_text(tmp.path() / "dnsmasq.log");
        Confirm(d);
    });
    QTest::mouseClick(p.button("initialSetting"), Qt::LeftButton);
    ASSERT_TRUE(seen);
    EXPECT_EQ(p.ui.box_texts(), (std::vector<std::u16string>{BoxText(kStrSetByDhcp)}));
    EXPECT_FALSE(p.main().core().exchange_running());
    EXPECT_TRUE(p.main().findChild<QTreeWidget*>("cameras")->isEnabled());
}

// A camera that never sends its request: 2007 after the (scaled) 60 s, and
// the window back.
NVR_NETNS_TEST(NetPrimerWindow, NoRequestTimesOut) {
    NetnsSegment seg;
    camsim::BootpCameraProfile profile = quick_camera();
    profile.neverRequest = true;
    profile.extendedSupport = 0;
    camsim::BootpCamera camera(profile);
    ASSERT_NO_FATAL_FAILURE(start_camera(seg, camera));
    Program p(seg, "", 20.0);
    ASSERT_TRUE(p.program) << p.exit_code;
    ASSERT_NO_FATAL_FAILURE(p.hear_and_select());
    on_next_dialog([&](QDialog* d) {
        Type(d, "user", "admin");
        Type(d, "password", "12345");
        Type(d, "address", "198.51.100.53");
        Confirm(d);
    });
    QTest::mouseClick(p.button("initialSetting"), Qt::LeftButton);
    ASSERT_TRUE(p.main().core().exchange_running());
    // Close is ignored while the exchange has the window.
    p.main().close();
    EXPECT_TRUE(p.main().isVisible());
    ASSERT_TRUE(pump_events_until([&] { return !p.ui.boxes().empty(); }, kArrives));
    EXPECT_EQ(p.ui.box_texts(), (std::vector<std::u16string>{BoxText(kStrReplyTimeout)}));
    EXPECT_TRUE(p.main().findChild<QTreeWidget*>("cameras")->isEnabled());
    EXPECT_FALSE(p.main().core().exchange_running());
    EXPECT_GE(camera.status().offersSeen, 1);
}

// Without ICMP datagram sockets (the namespace's default ping group range)
// and without CAP_NET_RAW (dropped from this thread, as capsh --drop does for
// a process): 2019 once at start, and start-up goes on.
NVR_NETNS_TEST(NetPrimerWindow, NoIcmpShowsTheWarningOnce) {
    NetnsSegment seg;
    make_segment(seg, false);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0);
    caps[0].effective &= ~(1u << CAP_NET_RAW);
    caps[0].permitted &= ~(1u << CAP_NET_RAW);
    ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0);
    Program p(seg, "", 1.0);
    ASSERT_NE(p.program, nullptr) << p.exit_code;
    ASSERT_EQ(p.ui.boxes().size(), 1u);
    EXPECT_EQ(p.ui.boxes().front().text, BoxText(kStrNoIcmp));
    EXPECT_EQ(p.ui.boxes().front().style, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
}

// dnsmasq holds port 67 in "pc": start-up shows 2008 and ends.
NVR_NETNS_TEST(NetPrimerWindow, PortHeldEndsStartUp) {
    NVR_REQUIRE_TOOL("dnsmasq", "ss");
    NetnsSegment seg;
    make_segment(seg);
    TempDir tmp;
    netprimer::testing::SpawnDnsmasq(seg, "pc", tmp, false);
    ASSERT_TRUE(pump_events_until([&] { return !seg.run_in("pc", "ss -Hlun 'sport = :67'").empty(); }, kArrives))
        << platform::testing::read_text(tmp.path() / "dnsmasq.log");
    Program p(seg, "", 1.0);
    EXPECT_EQ(p.program, nullptr);
    EXPECT_EQ(p.exit_code, 1);
    ASSERT_EQ(p.ui.boxes().size(), 1u);
    EXPECT_EQ(p.ui.boxes().front().text, BoxText(kStrPortInUse));
    EXPECT_EQ(p.ui.boxes().front().style, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
}

}  // namespace

namespace {

// The installed program as a user runs it: NetPrimer in "pc" on an X server
// of its own (Xvfb, also in "pc"), driven by xdotool: the new camera's row,
// "Initial setting...", the address and credentials typed, OK, box 1004
// closed. The camera ends on its new address; a screenshot of the screen is
// kept beside the captures ($NVR_NETNS_CAPTURES, else "netns-captures").
NVR_NETNS_TEST(NetPrimerProgram, XdotoolSetsTheCamera) {
    NVR_REQUIRE_TOOL("Xvfb", "xdotool", "import");
    NetnsSegment seg;
    camsim::BootpCameraProfile profile = quick_camera();
    profile.extendedSupport = 0;
    camsim::BootpCamera camera(profile);
    ASSERT_NO_FATAL_FAILURE(start_camera(seg, camera));
    TempDir tmp;
    seg.spawn("pc", {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
              tmp.path() / "xvfb.log");
    std::string display;
    ASSERT_TRUE(pump_events_until(
        [&] {
            const std::string log = platform::testing::read_text(tmp.path() / "xvfb.log");
            for (size_t at = 0; at < log.size();) {
                const size_t end = log.find('\n', at);
                if (end == std::string::npos) break;
                const std::string line = log.substr(at, end - at);
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) display = ":" + line;
                at = end + 1;
            }
            return !display.empty();
        },
        kArrives))
        << platform::testing::read_text(tmp.path() / "xvfb.log");
    const std::string x = "DISPLAY=" + display + " ";
    auto xdotool = [&](const std::string& args) { return seg.run_in("pc", x + "timeout 60 xdotool " + args + " 2>&1"); };
    seg.spawn("pc", {"env", "-u", "QT_QPA_PLATFORM", "DISPLAY=" + display, "XDG_STATE_HOME=" + tmp.path().string(), NPR_PROGRAM},
              tmp.path() / "netprimer.log");
    const std::string window = xdotool("search --sync --name '^VU Zirudur Uzaveru Ruzo$' | head -1");
    ASSERT_FALSE(window.empty()) << platform::testing::read_text(tmp.path() / "netprimer.log");
    const std::string id = window.substr(0, window.find('\n'));
    // The camera has been heard once its second discover went out.
    const int sent = camera.status().discoversSent;
    ASSERT_TRUE(camera.wait_until([&](const camsim::BootpCameraStatus& s) { return s.discoversSent > sent + 1; },
                                  kArrives));
    // The top row of the list: a double click starts its initial setting. The program lists the
    // camera once it has read the datagram, which a loaded machine may not have done yet: the
    // double click is made again until the dialog shows.
    std::string dialog;
    const auto until = std::chrono::steady_clock::now() + kArrives;
    while (dialog.empty() && std::chrono::steady_clock::now() < until) {
        xdotool("mousemove --window " + id + " 60 60 click --repeat 2 --delay 80 1");
        for (int look = 0; look < 10 && dialog.empty(); ++look) {
            dialog = xdotool("search --name '^Initial setting -' | head -1");
            if (dialog.empty()) std::this_thread::sleep_for(200ms);
        }
    }
    ASSERT_FALSE(dialog.empty()) << platform::testing::read_text(tmp.path() / "netprimer.log");
    // Dialog 103 starts on the address field: address, user name, password, OK.
    xdotool("key --clearmodifiers ctrl+a");
    xdotool("type --delay 20 198.51.100.54");
    xdotool("key Tab");
    xdotool("type --delay 20 admin");
    xdotool("key Tab");
    xdotool("type --delay 20 12345");
    xdotool("key Return");
    // The camera took the settings: box 1004 waits for the user before the acknowledgement.
    ASSERT_TRUE(camera.wait_until([](const camsim::BootpCameraStatus& s) { return !s.resultsSent.empty(); },
                                  kArrives))
        << platform::testing::read_text(tmp.path() / "netprimer.log");
    EXPECT_EQ(camera.status().acks, 0);
    const char* folder = std::getenv("NVR_NETNS_CAPTURES");
    const std::filesystem::path dir =
        folder != nullptr ? std::filesystem::path(folder) : std::filesystem::current_path() / "netns-captures";
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 200 && camera.status().acks == 0; ++i) {
        if (i == 0)
            seg.run_in("pc", x + "import -window root " + (dir / "NetPrimerProgram.XdotoolSetsTheCamera.png").string());
        xdotool("key Return");
        camera.wait_until([](const camsim::BootpCameraStatus& s) { return s.acks > 0; }, 300ms);
    }
    ASSERT_TRUE(camera.wait_until([](const camsim::BootpCameraStatus& s) { return s.rebooted; }, kArrives));
    EXPECT_NE(seg.run_in("cam1", "ip -4 -o addr show dev eth0").find("inet 198.51.100.54/"), std::string::npos);
}

}  // namespace
