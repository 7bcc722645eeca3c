// The configuration view's tests' application: a CCanvasUIApp on a host that makes no main
// window (titles it would get are recorded), started offline or as connected with the rights
// the test names, its data folder and settings file in a temporary folder of the test's own,
// the recording UI services installed. The view under test is the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/tests/no_server_transport.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/clock/clock.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"

namespace cfg_testing {

// A recording engine on loopback: "redetails" answered at once with a GENERAL record of the
// engine's NAME, a save (RE_Set.fcgi) held until the test lets it go, then answered success.
class ScriptedEngine {
  public:
    ScriptedEngine()
        : server_([this](platform::testing::ScriptedConnection& c) {
              while (auto request = c.read_request()) {
                  if (request->find("RE_Set.fcgi") != std::string::npos) {
                      {
                          std::unique_lock lock(mutex_);
                          ++saves_;
                          changed_.notify_all();
                          while (!released_ && !c.stopping())
                              changed_.wait_for(lock, std::chrono::milliseconds(50));
                      }
                      if (!c.send(Reply("<?xml version=\"1.0\"?>\r\n<HNV-STATUS>success</HNV-STATUS>\r\n")))
                          return;
                  } else if (!c.send(Reply(
                                 "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n<NAME>" +
                                 Name() + "</NAME>\r\n</GENERAL>\r\n</DAZ>\r\n"))) {
                      return;
                  }
              }
          }) {}
    ~ScriptedEngine() {
        Release();
        server_.stop();
    }
    uint16_t port() const { return server_.port(); }
    void SetName(std::string name) {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }
    // Waits (bounded) until `n` saves have come in.
    bool WaitForSaves(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return saves_ >= n; });
    }
    // Held saves are answered, and later ones at once.
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // The requests so far whose line holds `text`.
    size_t Requests(const std::string& text) const {
        size_t n = 0;
        for (const std::string& r : server_.requests()) n += r.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

  private:
    static std::string Reply(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nzd90-server: Recording Engine\r\nzd90-server-version: 2.0mn\r\n"
               "Content-Type: text/xml\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string Name() {
        std::lock_guard lock(mutex_);
        return name_;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string name_ = "Depot";
    int saves_ = 0;
    bool released_ = false;
    platform::testing::ScriptedHttpServer server_;
};

class ConfigAppHost final : public CUI_AppHost {
  public:
    CUI_InstanceCheck CheckSingleInstance(bool, const std::u16string&) override {
        return CUI_InstanceCheck::kFirst;
    }
    void ReleaseSingleInstance() override {}
    void KeepSystemAwake() override {}
    CUI_ConnectOutcome RunConnectSequence(NVR_ConnectInfo& record, bool,
                                          std::vector<NVR_MasterServerEntry>&) override {
        record.name = master_name;
        return {true, true, administrator};
    }
    CUI_UserFileTransport& Transport() override { return transport_; }
    const platform::clock::Clock& Clock() override { return clock_; }
    bool CreateMainFrame() override { return true; }
    void SetFrameTitle(const std::u16string& name) override { titles.push_back(name); }
    void ShowMainFrame(const CUI_FirstShow&) override {}
    void RestoreMainFrameIfMinimized() override {}
    bool PostFrameCommand(uint32_t) override { return true; }
    bool QueryCloseView() override { return true; }
    void QueueDetailsRequest(StorageServer&) override {}
    bool StartProgramAgain(const std::vector<std::u16string>&) override { return false; }

    bool administrator = false;
    std::u16string master_name = u"Depot";
    // The titles the main window was given, in order.
    std::vector<std::u16string> titles;

  private:
    cui_testing::NoServer transport_;
    platform::clock::FakeClock clock_;
};

class ConfigAppFixture : public ::testing::Test {
  protected:
    void SetUp() override { platform::ui::set_ui_services(&ui_); }
    void TearDown() override {
        view_.reset();
        app_.reset();
        Admin_Mgr::am_GetInstance()->am_ReleaseAll();
        Admin_Mgr::am_GetInstance()->am_SetOptions(Admin_Options{});
        platform::ui::set_ui_services(nullptr);
    }
    // The application started offline ("-h=nohost") or logged in to `host`:`port` with the rights
    // `administrator` gives.
    void StartOffline() { Start(u"-h=nohost"); }
    void StartConnected(bool administrator, std::u16string_view host, uint16_t port) {
        host_.administrator = administrator;
        Start(u"-h=" + std::u16string(host) + u" -p=" + ToU16(std::to_string(port)) +
              u" -u=user -pw=pw -nosplash=1");
    }
    // The view with its pages, shown at a desktop's size.
    CFGView& MakeView(platform::clock::Clock& clock = platform::clock::real_clock()) {
        view_ = std::make_unique<CFGView>(nullptr, clock);
        view_->resize(1000, 700);
        view_->CreatePages();
        view_->show();
        QApplication::processEvents();
        return *view_;
    }
    // The settings file as python3's configparser reads it: "section/key" to value; one entry
    // "<error>" with the reason when it cannot be read.
    std::map<std::string, std::string> Ini() const {
        QProcess python;
        python.start("python3",
                     QStringList{"-c",
                                 "import configparser, sys\n"
                                 "c = configparser.ConfigParser(interpolation=None)\n"
                                 "c.optionxform = str\n"
                                 "if not c.read(sys.argv[1], encoding='utf-8'): sys.exit('no file')\n"
                                 "for s in c.sections():\n"
                                 "    for k, v in c[s].items(): print(s + '/' + k + '=' + v)\n",
                                 QString::fromStdString(IniPath().string())});
        if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit ||
            python.exitCode() != 0)
            return {{"<error>", python.readAllStandardError().toStdString()}};
        std::map<std::string, std::string> values;
        for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                values[line.left(equals).toStdString()] = line.mid(equals + 1).trimmed().toStdString();
        }
        return values;
    }
    // One value of it; "<none>" when the file has no such key.
    std::string IniValue(const std::string& section, const std::string& key) const {
        const std::map<std::string, std::string> ini = Ini();
        const auto it = ini.find(section + "/" + key);
        return it == ini.end() ? "<none>" : it->second;
    }
    std::filesystem::path IniPath() const { return root_.path() / "operatorconsole.ini"; }

    static std::u16string ToU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    platform::testing::TempDir root_;
    platform::testing::ScopedEnv env_{"HALVI_VIEWER_ROOT", root_.path().c_str()};
    platform::ui::RecordingUiServices ui_;
    ConfigAppHost host_;
    std::unique_ptr<CCanvasUIApp> app_;
    platform::clock::FakeClock fake_clock_;  // for views that time a save on it
    std::unique_ptr<CFGView> view_;

  private:
    void Start(const std::u16string& line) {
        app_ = std::make_unique<CCanvasUIApp>(host_);
        ASSERT_TRUE(app_->InitInstance(line));
    }
};

}  // namespace cfg_testing
