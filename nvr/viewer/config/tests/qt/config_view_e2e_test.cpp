// The configuration view in a whole viewer against a whole storage server (the web server in
// front of both engines), started as the program starts with a login handed in on its command
// line: View -> Configuration from the main frame gives each login its pages and the coloured
// look, and Viewing Screen brings the main view back; an operator's save of "Viewer Settings"
// touches nothing on the server; the admin page names the master by the engine's NAME, follows
// a new NAME within two of its polls, and asks to save before it is left.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/viewer/config/controls/qt/en_tab_ctrl.h"
#include "nvr/viewer/config/schedules/qt/rec_summary_dialog.h"
#include "nvr/viewer/config/schedules/qt/recording_schedule_page.h"
#include "nvr/viewer/config/schedules/qt/schedule_camera_margin_view.h"
#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"
#include "nvr/viewer/config/schedules/qt/schedule_slate.h"
#include "nvr/viewer/config/schedules/schedule_slate_geometry.h"
#include "nvr/viewer/config/settings/qt/admin_settings_page.h"
#include "nvr/viewer/config/settings/qt/general_settings_page.h"
#include "nvr/viewer/config/tests/qt/login_host.h"
#include "nvr/viewer/config/tests/qt/viewer_e2e.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/config/view/working_config.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/model_caches.h"
#include "nvr/viewer/shell/qt/app_host.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/tests/qt/frame_host.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/testing/event_pump.h"
#include "platform-qt/testing/pixels.h"
#include "platform/clock/clock.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::qt::Rgb;
using platform::ui::RecordingUiServices;

// A file's bytes and modification time.
struct FileState {
    bool exists = false;
    std::string bytes;
    fs::file_time_type time;
    bool operator==(const FileState&) const = default;
};
FileState StateOf(const fs::path& path) {
    FileState s;
    std::error_code ec;
    s.exists = fs::exists(path, ec);
    if (!s.exists) return s;
    s.time = fs::last_write_time(path, ec);
    std::ifstream in(path, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return s;
}

// Every file under `root` but the logs, by path.
std::map<fs::path, FileState> Snapshot(const fs::path& root) {
    std::map<fs::path, FileState> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory() && it->path().filename() == "logs") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files[fs::relative(it->path(), root)] = StateOf(it->path());
    }
    return files;
}

// Counts the posted messages a window gets, by number; `before` runs first (the window has
// not handled the message yet).
class PostedMessages final : public QObject {
  public:
    explicit PostedMessages(QObject* target, std::function<void(uint32_t)> before = {})
        : target_(target), before_(std::move(before)) {
        target_->installEventFilter(this);
    }
    ~PostedMessages() override { target_->removeEventFilter(this); }
    int Count(uint32_t message) const {
        const auto it = counts_.find(message);
        return it == counts_.end() ? 0 : it->second;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == target_)
            if (platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event)) {
                ++counts_[posted->message().message];
                if (before_) before_(posted->message().message);
            }
        return false;
    }

  private:
    QObject* target_;
    std::function<void(uint32_t)> before_;
    std::map<uint32_t, int> counts_;
};

class ConfigViewE2e : public cfg_testing::ViewerSuite<ConfigViewE2e> {
  protected:
    static void SetUpTestSuite() { (void)StartSuite(); }

    // The viewer as the program starts it: "admin", "operator" or, for nothing, offline; then
    // View -> Configuration. The configuration view, or null.
    CFGView* StartAndConfigure(const std::string& login) {
        const std::string port = std::to_string(server_->apache().port());
        std::string line = "-h=nohost";
        if (!login.empty())
            line = "-h=127.0.0.1 -p=" + port + " -u=" + login +
                   " -pw=" + (login == "admin" ? "admin-pw" : "op-pw") + " -nosplash=1 -l=4";
        app_ = std::make_unique<CCanvasUIApp>(host_);
        EXPECT_TRUE(app_->InitInstance(std::u16string(line.begin(), line.end())));
        if (!host_.frame) return nullptr;
        EXPECT_EQ(app_->UsesStorageServer(), !login.empty());
        host_.frame->resize(1100, 750);
        QApplication::processEvents();
        host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
        QApplication::processEvents();
        return host_.frame->GetConfigView();
    }
    static std::vector<std::string> TabTexts(const CFGView& view) {
        std::vector<std::string> texts;
        QTabWidget* tabs = view.Sheet()->Tabs();
        for (int i = 0; i < tabs->count(); ++i) texts.push_back(tabs->tabText(i).toStdString());
        return texts;
    }
    // The access log's lines that name the recording engine's set script in any case.
    static std::vector<std::string> SetRequests() {
        std::ifstream log(server_->root() / "run" / "apache" / "logs" / "access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            std::string lower = line;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("re_set.fcgi") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
    // The engine's NAME as its details answer gives it.
    static std::string EngineName() {
        const nvr::e2e::EngineReply reply =
            server_->re_request("RE_Get.fcgi?action=redetails", nvr::e2e::kStorageAdmin);
        std::smatch m;
        static const std::regex name(R"re(<NAME( language="English")?>([^<]*)</NAME>)re");
        return std::regex_search(reply.body, m, name) ? m[2].str() : std::string();
    }
    // The Recording Schedules page shown with the engine's camera "Gate" in the model (its
    // camera server and a zone that shows it, as the camera configuration would leave it) and the
    // page's fetch applied: "scheddetails" then "redetails" in Apache's log, the pages' copy of
    // the camera holding the engine's items. The item dialog runner accepts continuous recording
    // at 5 fps.
    static ::testing::AssertionResult ShowSchedules(CFGView& view, CCFG_PS_RecordingSchedulePage& page) {
        page.SetItemDialogRunner(cfg_testing::ContinuousAtFiveFps());
        ConfigSystem* model = GetModelConfigSystem();
        if (model == nullptr || model->GetStorageServers().empty()) return ::testing::AssertionFailure() << "no model";
        StorageServer* storage = model->GetStorageServers()[0];
        if (storage->GetWeekdaySchedules().empty()) storage->CreateWeekdaySchedules();
        const uint64_t gateId = nvr::e2e::StorageServerOptions{}.camera_id;
        if (FindCamera(*model, gateId) == nullptr) {
            auto* cameraServer = new CameraServer(u"Hall", u"127.0.0.7", NVR_CAMSVR_TYPE_KX_R1);
            storage->AddCameraServer(cameraServer);
            auto* gate = new Camera(u"Gate", u"", 1, cameraServer);
            gate->SetStorageId(gateId);
            cameraServer->AddCamera(gate);
            auto* location = new Location(u"Site");
            auto* zone = new Zone(u"Entrance");
            zone->Add(gate->GetPointer());
            location->AddZone(zone);
            model->AddLocation(location);
        }
        view.RefreshPages(nullptr);
        const auto engineItems = [&] {
            Camera* c = FindCamera(*CFG_GetConfigSystem(), gateId);
            return c != nullptr && c->GetSchedule() != nullptr && !c->GetSchedule()->GetItems().empty();
        };
        if (engineItems()) return ::testing::AssertionFailure() << "the pages' copy holds items before the fetch";
        const size_t shown = LogLines().size();
        if (!view.Sheet()->SetActivePage(&page)) return ::testing::AssertionFailure() << "not shown";
        const auto fetched = [&] {
            const std::vector<std::string> lines = LogLines();
            std::vector<std::string> seen;
            for (size_t i = shown; i < lines.size(); ++i) {
                if (lines[i].find("action=scheddetails") != std::string::npos) seen.push_back("scheddetails");
                if (lines[i].find("action=redetails") != std::string::npos) seen.push_back("redetails");
            }
            // Polls of "redetails" may come before; one follows the fetch.
            const auto first = std::find(seen.begin(), seen.end(), "scheddetails");
            return first != seen.end() && std::find(first, seen.end(), "redetails") != seen.end();
        };
        if (!platform::qt::pump_events_until(fetched, 60s))
            return ::testing::AssertionFailure() << "no scheddetails then redetails";
        // The fetch's reply applied: the pages' copy of the camera holds the engine's items, so
        // that the reply cannot come after a change and put them back.
        if (!platform::qt::pump_events_until(engineItems, 60s))
            return ::testing::AssertionFailure() << "the fetch was never applied";
        if (!platform::qt::pump_events_until(
                [&] { return !page.GetScheduleCtrl()->GetMarginView()->Layout().cameras.empty(); }, 60s))
            return ::testing::AssertionFailure() << "no camera row";
        QApplication::processEvents();
        return ::testing::AssertionSuccess();
    }
    static Camera* FindCamera(const ConfigSystem& config, uint64_t storageId) {
        for (const StorageServer* storage : config.GetStorageServers())
            for (const CameraServer* server : storage->GetCameraServers())
                for (Camera* c : server->GetCameras())
                    if (c->GetStorageId() == storageId) return c;
        return nullptr;
    }
    static std::vector<std::string> LogLines() {
        std::ifstream log(server_->root() / "run" / "apache" / "logs" / "access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }
    // Set requests that reached the engine: a digest challenge (401) is the client's first try.
    static std::vector<std::string> AnsweredSets() {
        std::vector<std::string> lines = SetRequests();
        std::erase_if(lines, [](const std::string& l) { return l.find("\" 401 ") != std::string::npos; });
        return lines;
    }
    static std::string SchedDetails() {
        return server_->re_request("RE_Get.fcgi?action=scheddetails", nvr::e2e::kStorageAdmin).body;
    }
    // A scheddetails reply's cameras and days, without the time it was made and the time the
    // engine last wrote its file.
    static std::string Schedules(const std::string& reply) {
        static const std::regex stamps(R"re(<!-- xml generated [^>]*-->|<LASTWRITETIME>[^<]*</LASTWRITETIME>)re");
        return std::regex_replace(reply, stamps, "");
    }
    // Boxes whose text starts with `prefix`.
    std::vector<std::u16string> BoxesStartingWith(const std::u16string& prefix) const {
        std::vector<std::u16string> texts;
        for (const RecordingUiServices::Box& box : ui_.boxes())
            if (box.text.starts_with(prefix)) texts.push_back(box.text);
        return texts;
    }

    size_t BoxesWith(const std::u16string& text) const {
        size_t n = 0;
        for (const RecordingUiServices::Box& box : ui_.boxes()) n += box.text == text ? 1 : 0;
        return n;
    }

};

}  // namespace

// Each login's pages in tab order, the view's colours (the administrator's four tabs), and
// Viewing Screen back to the main view.
TEST_F(ConfigViewE2e, EachLoginGetsItsPagesInTheColouredSheet) {
    using Texts = std::vector<std::string>;
    const struct {
        const char* login;
        Texts pages;
    } cases[] = {
        {"admin", {"Camera Summary", "Recording Schedules", "Viewer Settings (Admin)", "Viewer Settings"}},
        {"operator", {"Viewer Settings"}},
        {"", {"Camera Summary", "Viewer Settings"}},
    };
    for (const auto& c : cases) {
        CFGView* view = StartAndConfigure(c.login);
        ASSERT_NE(view, nullptr) << c.login;
        EXPECT_EQ(TabTexts(*view), c.pages) << c.login;
        EXPECT_EQ(view->objectName(), "CFGView");
        if (std::string(c.login) == "admin") {
            ASSERT_TRUE(platform::qt::pump_events_until([&] { return view->isVisible(); }, 30s));
            const QImage picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const Rgb lines[] = {{34, 34, 34}, {46, 46, 46}, {62, 62, 62}, {74, 74, 74}, {83, 83, 83}};
            for (int y = 0; y < 5; ++y)
                EXPECT_EQ(platform::qt::At(picture, picture.width() / 2, y), lines[y]) << y;
            EXPECT_EQ(platform::qt::At(picture, picture.width() - 8, 12), (Rgb{90, 90, 90})) << "band";
            EXPECT_EQ(platform::qt::At(picture, picture.width() / 2, picture.height() - 3), (Rgb{90, 90, 90}))
                << "sheet";
            CEnTabCtrl* strip = view->Sheet()->TabStrip();
            for (int tab = 0; tab < strip->count(); ++tab) {
                const QPoint p = strip->mapTo(view, strip->ItemRect(tab).topLeft() + QPoint(2, 1));
                EXPECT_EQ(platform::qt::At(picture, p.x(), p.y()),
                          tab == 0 ? (Rgb{135, 135, 135}) : (Rgb{81, 81, 81}))
                    << "tab " << tab;
            }
        }
        host_.frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
        EXPECT_TRUE(host_.frame->IsMainViewShown()) << c.login;
        EXPECT_EQ(host_.frame->GetConfigView(), nullptr);
        TearDown();
        SetUp();
    }
}

// An operator saves "Viewer Settings": the settings file is written, and nothing reaches the
// server: no set request beyond the login's own administrator check (a bodiless POST), the
// server's configuration and model files keep their bytes and times (or stay absent).
TEST_F(ConfigViewE2e, AnOperatorsSaveWritesOnlyTheViewersSettingsFile) {
    const fs::path conf = server_->root() / "conf";
    const std::vector<fs::path> kept = {conf / "re.cfg", conf / "cameras.cfg", conf / "config.cui.SS"};
    std::vector<FileState> before;
    for (const fs::path& f : kept) before.push_back(StateOf(f));
    ASSERT_TRUE(before[1].exists) << "the engine's cameras";
    const size_t sets_before = SetRequests().size();

    CFGView* view = StartAndConfigure("operator");
    ASSERT_NE(view, nullptr);
    const std::vector<std::string> after_login = SetRequests();
    ASSERT_GT(after_login.size(), sets_before) << "the login's administrator check";
    for (size_t i = sets_before; i < after_login.size(); ++i)
        EXPECT_NE(after_login[i].find("\"POST /pelorin-nvr/re_set.fcgi HTTP/1.1\""), std::string::npos)
            << after_login[i];
    std::map<fs::path, FileState> viewer_files = Snapshot(root_.path());

    CCFG_PS_GeneralSettingsPage* page = view->GeneralPage();
    ASSERT_NE(page, nullptr);
    auto* captions = page->findChild<QCheckBox*>("1433");
    captions->click();
    ASSERT_TRUE(page->HasChanges());
    page->findChild<QPushButton*>("1457")->click();
    EXPECT_FALSE(page->HasChanges());
    // Of the viewer's own files only the settings file changed.
    const std::map<fs::path, FileState> saved = Snapshot(root_.path());
    EXPECT_NE(saved.at("operatorconsole.ini"), viewer_files.at("operatorconsole.ini"));
    viewer_files["operatorconsole.ini"] = saved.at("operatorconsole.ini");
    EXPECT_EQ(saved, viewer_files);
    host_.frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
    EXPECT_TRUE(host_.frame->IsMainViewShown());
    platform::qt::pump_events(500);

    EXPECT_EQ(SetRequests(), after_login);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(StateOf(kept[i]), before[i]) << kept[i];
}

// The admin page names the master by the engine's NAME and asks it for its details at each
// poll; a NAME changed in conf/re.cfg reaches the page and the window's title within two polls
// of the restarted engine. Leaving the page with a change asks string 407.
TEST_F(ConfigViewE2e, TheAdminPageFollowsTheMastersNameAndAsksBeforeItIsLeft) {
    const std::string name = EngineName();
    Admin_Options options;
    options.poll = 1s;
    Admin_Mgr::am_GetInstance()->am_SetOptions(options);
    CFGView* view = StartAndConfigure("admin");
    ASSERT_NE(view, nullptr);
    CCFG_PS_AdminSettingsPage* page = view->AdminPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(view->Sheet()->SetActivePage(page));
    const QString shown = QString::fromStdString(name + " (127.0.0.1)");
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return page->MasterServerText() == shown; }, 60s))
        << page->MasterServerText().toStdString() << " / " << name;
    // Polled while shown.
    const auto polls = [] { return server_->apache_requests({"admin", "RE_Get.fcgi?action=redetails"}); };
    const size_t first = polls();
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return polls() >= first + 2; }, 60s));

    // A new NAME: the engine reads it when it starts again.
    const fs::path general = server_->root() / "conf" / "re.cfg";
    const FileState original = StateOf(general);
    const std::string renamed = "North Depot";
    ASSERT_NE(server_->stop_recording_engine(), -2);
    std::ofstream(general, std::ios::binary)
        << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n<NAME language=\"English\">"
        << renamed << "</NAME>\r\n</GENERAL>\r\n</DAZ>\r\n";
    const std::string started = server_->start_recording_engine();
    ASSERT_EQ(started, "");
    ASSERT_EQ(EngineName(), renamed);
    // Each connection (one per storage server of the working configuration) polls.
    const size_t connections = CFG_GetConfigSystem()->GetStorageServers().size();
    ASSERT_GE(connections, 1u);
    const size_t restarted = polls();
    size_t polls_when_shown = 0;
    const QString renamed_shown = QString::fromStdString(renamed + " (127.0.0.1)");
    EXPECT_TRUE(platform::qt::pump_events_until(
        [&] {
            if (page->MasterServerText() != renamed_shown) return false;
            polls_when_shown = polls();
            return true;
        },
        60s));
    EXPECT_LE(polls_when_shown, restarted + 2 * connections) << "within two polls";
    EXPECT_TRUE(host_.frame->windowTitle().endsWith(QString::fromStdString(" - " + renamed)))
        << host_.frame->windowTitle().toStdString();
    EXPECT_EQ(app_->MasterConnectInfo().name, std::u16string(renamed.begin(), renamed.end()));

    // Leaving with a change: 407; Cancel stays, Yes saves and leaves.
    const std::u16string question = u"Do you want to save your Viewer Settings (Admin) changes?";
    page->findChild<QCheckBox*>("1564")->click();
    ui_.answer_next(platform::ui::IDCANCEL);
    host_.frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
    EXPECT_FALSE(host_.frame->IsMainViewShown());
    EXPECT_TRUE(page->HasChanges());
    ui_.answer_next(platform::ui::IDYES);
    host_.frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
    EXPECT_TRUE(host_.frame->IsMainViewShown());
    EXPECT_EQ(BoxesWith(question), 2u);
    EXPECT_EQ(app_->Settings().SelectStorageServer.load(), 0);

    // The engine's configuration as it was.
    ASSERT_NE(server_->stop_recording_engine(), -2);
    if (original.exists) {
        std::ofstream(general, std::ios::binary) << original.bytes;
    } else {
        fs::remove(general);
    }
    EXPECT_EQ(server_->start_recording_engine(), "");
}

// The Recording Schedules page against the storage server: showing it fetches "scheddetails"
// then "redetails"; a band saved there is what the engine's "scheddetails" then answers, and
// the page opened afresh draws it.
TEST_F(ConfigViewE2e, ASchedulesBandSavedOnThePageIsWhatTheEngineKeeps) {
    NVR_REQUIRE_TOOL("xmllint");
    CFGView* view = StartAndConfigure("admin");
    ASSERT_NE(view, nullptr);
    CCFG_PS_RecordingSchedulePage* page = view->SchedulePage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(ShowSchedules(*view, *page));
    CCFG_PS_RS_ScheduleCtrl& ctrl = *page->GetScheduleCtrl();

    // A band over Monday 08:00-17:00 on the first camera's row, saved.
    const Camera* camera = ctrl.GetMarginView()->Layout().cameras.front().first;
    const int32_t row = ctrl.GetMarginView()->GetCameraRowTop(camera);
    const std::u16string cameraName = camera->GetName();
    CameraSchedule* schedule = const_cast<Camera*>(camera)->GetSchedule();
    ASSERT_NE(schedule, nullptr);
    // Monday's earlier items make room: each bar clicked and deleted with the window's Delete
    // command (the frame's Edit menu, routed through the view and the page to the slate).
    const auto mondayItems = [&] {
        return std::count_if(schedule->GetItems().begin(), schedule->GetItems().end(),
                             [](const ScheduleItem* item) { return (item->GetWeekdays() & 1) != 0; });
    };
    ASSERT_GT(mondayItems(), 0);
    for (auto left = mondayItems(); left > 0; left = mondayItems()) {
        QTest::mouseClick(ctrl.GetScheduleSlate()->viewport(), Qt::LeftButton, {}, QPoint(150, row + 10));
        ASSERT_TRUE(host_.frame->IsCommandEnabled(SA_ID_EDIT_DELETE)) << "nothing selected";
        host_.frame->OnCommand(SA_ID_EDIT_DELETE);
        ASSERT_LT(mondayItems(), left) << "the Delete command took nothing";
    }
    ctrl.GetScheduleSlate()->ScheduleCore()->CreateItemsInBand({96, row + 4, 204, row + 10});
    const auto answered = [] { return AnsweredSets(); };
    const size_t sets = answered().size();
    page->findChild<QPushButton*>("1020")->click();
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return !view->IsBusy(); }, 120s));
    // Apache writes the request's line after its reply.
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return answered().size() > sets; }, 60s));
    const std::vector<std::string> after = answered();
    ASSERT_EQ(after.size(), sets + 1);
    EXPECT_NE(after.back().find("RE_Set.fcgi?action=edit"), std::string::npos) << after.back();

    // The engine's answer through Apache.
    const nvr::e2e::EngineReply reply =
        server_->re_request("RE_Get.fcgi?action=scheddetails", nvr::e2e::kStorageAdmin);
    ASSERT_EQ(reply.status, 200);
    const fs::path saved = root_.path() / "scheddetails.xml";
    std::ofstream(saved, std::ios::binary) << reply.body;
    char id[32];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(camera->GetStorageId()));
    const std::string day = std::string("//CAMERA[@id='") + id + "']/DAY[@name='Monday']";
    const auto xpath = [&](const std::string& expression) {
        return platform::testing::run("xmllint --xpath \"" + expression + "\" " + saved.string() + " 2>&1");
    };
    EXPECT_EQ(xpath("count(" + day + "/SCHED)"), "1\n");
    EXPECT_EQ(xpath("string(" + day + "/SCHED/@start)"), "0800\n");
    EXPECT_EQ(xpath("string(" + day + "/SCHED/@end)"), "1700\n");

    // The record settings summary: the camera's week, then the engine's drives.
    auto* summary = page->findChild<CCFG_PS_RS_RecSummaryDlg*>();
    ASSERT_NE(summary, nullptr);
    std::vector<CFG_SummaryRow> rows;
    QTimer::singleShot(0, summary, [&] {
        (void)platform::qt::pump_events_until(
            [&] { return summary->Rows().size() > 10 && !summary->Rows().back().middle.empty(); }, 60s);
        rows = summary->Rows();
        summary->accept();
    });
    page->OnDisplaySummary();
    ASSERT_GT(rows.size(), 10u) << [&] {
        // What Apache answered the page's details requests, and the version the page holds.
        std::ifstream log(server_->root() / "run" / "apache" / "logs" / "access.log");
        std::string lines = "server version " + std::to_string(page->GetServerVersion()) + "\n";
        for (std::string line; std::getline(log, line);)
            if (line.find("redetails") != std::string::npos) lines += line + "\n";
        return lines + server_->diagnostics();
    }();
    EXPECT_EQ(rows[0].label, u"Highest load time");
    const auto cameras = std::find_if(
        rows.begin(), rows.end(), [](const CFG_SummaryRow& r) { return r.label == u"  Count of camera :"; });
    ASSERT_NE(cameras, rows.end());
    EXPECT_EQ(cameras->value, u"1");
    const nvr::e2e::EngineReply details =
        server_->re_request("RE_Get.fcgi?action=redetails", nvr::e2e::kStorageAdmin);
    ASSERT_EQ(details.status, 200);
    const fs::path detailsFile = root_.path() / "redetails.xml";
    std::ofstream(detailsFile, std::ios::binary) << details.body;
    const auto detailsXpath = [&](const std::string& expression) {
        std::string out = platform::testing::run("xmllint --xpath \"" + expression + "\" " +
                                                 detailsFile.string() + " 2>&1");
        while (!out.empty() && (out.back() == '\n' || out.back() == 'B')) out.pop_back();
        return out;
    };
    const double total = std::stod(detailsXpath("string(//DRIVE[1]/TOTAL)")) / double(1ull << 30);
    const std::string free = detailsXpath("string(//DRIVE[1]/FREE)");
    const double free3 = std::stod(free.substr(free.rfind('/') + 1)) / double(1ull << 30);
    const std::string path = detailsXpath("string(//DRIVE[1]/@path)");
    const CFG_SummaryRow& drive = rows[rows.size() - 1];
    EXPECT_EQ(drive.middle, std::u16string(path.begin(), path.begin() + long(path.find(':') + 1)));
    double shownUsed = 0, shownTotal = 0;
    const std::string value(drive.value.begin(), drive.value.end());
    ASSERT_EQ(std::sscanf(value.c_str(), "%lfGB/%lfGB", &shownUsed, &shownTotal), 2) << value;
    EXPECT_NEAR(shownTotal, total, 0.051);
    EXPECT_NEAR(shownUsed, total - free3, 0.1);

    // Opened afresh: the bar is drawn.
    page->RefreshViews(true);
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] {
            const auto& cams = ctrl.GetMarginView()->Layout().cameras;
            for (const auto& [c, top] : cams)
                if (c->GetName() == cameraName && c->GetSchedule() && !c->GetSchedule()->GetItems().empty())
                    return true;
            return false;
        },
        60s));
    QApplication::processEvents();
    const QImage shot =
        ctrl.GetScheduleSlate()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(platform::qt::At(shot, 150, row + 25), (Rgb{150, 200, 125}));
}

// Saves of the page that fail: a special day the engine does not have (result 12) gives one box
// ending in the engine's reason, one 3330 and the pages refreshed from the model; Apache stopped
// once the first of two changes is answered ends the save too, with one box for the second
// ("not responding") and no give-up of the wait. Nothing is committed to the model.
TEST_F(ConfigViewE2e, AFailedScheduleSaveShowsOneBoxEndsTheWaitAndCommitsNothing) {
    CFGView* view = StartAndConfigure("admin");
    ASSERT_NE(view, nullptr);
    CCFG_PS_RecordingSchedulePage* page = view->SchedulePage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(ShowSchedules(*view, *page));
    const uint64_t gateId = nvr::e2e::StorageServerOptions{}.camera_id;
    // The model's Friday items of the camera (the fetch committed the engine's schedules).
    const auto modelFriday = [&] {
        Camera* model = FindCamera(*GetModelConfigSystem(), gateId);
        size_t n = 0;
        if (model && model->GetSchedule())
            for (const ScheduleItem* item : model->GetSchedule()->GetItems()) n += (item->GetWeekdays() & 0x10) != 0;
        return n;
    };
    ASSERT_GT(modelFriday(), 0u);
    bool stopped = false;
    bool stopOnReply = false;
    PostedMessages viewMessages(view);
    PostedMessages pageMessages(page, [&](uint32_t message) {
        if (message == CFGM_SCHEDULECHANGED && stopOnReply && !stopped) {
            server_->stop_apache();
            stopped = true;
        }
    });
    const std::u16string failed = u"There has been a problem modifying schedule day";
    const auto save = [&] {
        page->SetModified();
        page->findChild<QPushButton*>("1020")->click();  // returns when the wait closes
        return !view->IsBusy();
    };

    // Result 12.
    const std::string before = SchedDetails();
    // Schedule requests that reached the engine (Apache writes a request's line after its
    // reply: counted at the end once it has stopped).
    const auto scheduleSets = [] {
        std::vector<std::string> lines = AnsweredSets();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("RE_Set.fcgi?action=") != std::string::npos; });
    };
    const auto sets = scheduleSets();
    Camera* gate = FindCamera(*CFG_GetConfigSystem(), gateId);
    ASSERT_NE(gate, nullptr);
    page->GetScheduleCtrl()->GetDocument().MarkSpecialDayDeleted(gate->GetPointer(), u"Nothing");
    size_t boxes = ui_.boxes().size();
    ASSERT_TRUE(save());
    std::vector<std::u16string> texts = BoxesStartingWith(failed);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with(failed + u" \"Nothing\" for camera \"Gate\"")) << texts[0].size();
    EXPECT_TRUE(texts[0].ends_with(u"\n\nThe requested schedule type does not exist."));
    EXPECT_EQ(ui_.boxes().size(), boxes + 1);
    EXPECT_EQ(viewMessages.Count(CFGM_CLOSEWAIT), 1);
    EXPECT_EQ(viewMessages.Count(CFGM_REFRESHPAGES), 1);
    EXPECT_EQ(Schedules(SchedDetails()), Schedules(before));

    // Friday's items deleted (a change), then the special day again: Apache stops before the
    // change's reply is handled, so the deletion cannot go.
    // The refresh fetched the engine's schedules again; its reply handled, which ends in a save
    // of what is queued and its 3330, so the changes below come after them.
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] {
            gate = FindCamera(*CFG_GetConfigSystem(), gateId);
            return pageMessages.Count(CFGM_SCHEDULEDETAILS) == 1 && viewMessages.Count(CFGM_CLOSEWAIT) == 2 &&
                   gate && gate->GetSchedule() && !gate->GetSchedule()->GetItems().empty();
        },
        60s));
    std::vector<ScheduleItem*> friday;
    for (ScheduleItem* item : gate->GetSchedule()->GetItems())
        if (item->GetWeekdays() & 0x10) friday.push_back(item);
    ASSERT_FALSE(friday.empty()) << "the fixture records every day";
    ScheduleSlateCore& slate = *page->GetScheduleCtrl()->GetScheduleSlate()->ScheduleCore();
    for (ScheduleItem* item : friday) slate.DeleteSubject(item);
    page->GetScheduleCtrl()->GetDocument().MarkSpecialDayDeleted(gate->GetPointer(), u"Nothing");
    boxes = ui_.boxes().size();
    stopOnReply = true;
    ASSERT_TRUE(save());
    const std::string restarted = server_->start_apache();
    ASSERT_TRUE(stopped) << "the change had no reply";
    texts = BoxesStartingWith(failed);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[1].ends_with(u"\n\nThe storage server is not responding."));
    EXPECT_EQ(ui_.boxes().size(), boxes + 1) << "the wait was given up";
    EXPECT_EQ(viewMessages.Count(CFGM_CLOSEWAIT), 3);
    EXPECT_EQ(viewMessages.Count(CFGM_REFRESHPAGES), 2);
    EXPECT_EQ(scheduleSets(), sets + 2) << "the refused deletion, then only the change reached the engine";
    EXPECT_GT(modelFriday(), 0u) << "committed";
    EXPECT_TRUE(restarted.empty()) << restarted;
}

// "operator" has no Recording Schedules page; a save driven with that login anyway is refused
// by the server (403, one box) and the engine's schedules stay as they were.
TEST_F(ConfigViewE2e, AnOperatorsScheduleSaveIsRefused) {
    CFGView* view = StartAndConfigure("operator");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->SchedulePage(), nullptr);
    const std::string before = SchedDetails();
    ASSERT_NE(before.find("<CAMERA"), std::string::npos) << before;
    ConfigSystem* working = CFG_GetConfigSystem();
    ASSERT_FALSE(working->GetStorageServers().empty());
    auto* cameraServer = new CameraServer(u"Hall", u"127.0.0.7", NVR_CAMSVR_TYPE_KX_R1);
    working->GetStorageServers()[0]->AddCameraServer(cameraServer);
    auto* gate = new Camera(u"Gate", u"", 1, cameraServer);
    gate->SetStorageId(nvr::e2e::StorageServerOptions{}.camera_id);
    cameraServer->AddCamera(gate);
    CCFG_PS_RecordingSchedulePage page;
    CCFG_PS_RS_SC_ScheduleDoc& doc = page.GetScheduleCtrl()->GetDocument();
    doc.MarkSpecialDayDeleted(gate->GetPointer(), u"Nothing");
    Admin_Mgr::am_GetInstance()->am_ConnectAll(working);
    const size_t boxes = ui_.boxes().size();
    (void)page.SaveSchedules();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return doc.GetDeleteQueue().empty(); }, 120s));
    ASSERT_EQ(ui_.boxes().size(), boxes + 1);
    EXPECT_TRUE(ui_.boxes().back().text.ends_with(u"\n\nHTTP error 403."))
        << QString::fromStdU16String(ui_.boxes().back().text).toStdString();
    EXPECT_EQ(Schedules(SchedDetails()), Schedules(before));
}
