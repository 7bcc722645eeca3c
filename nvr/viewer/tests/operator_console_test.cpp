// OperatorConsole as a user starts it, offscreen: the start-up log line, a
// later start that hands its line to the first copy and ends at once, the
// password out of the log and the process list, and the settings file that
// the end writes, read back by python3's configparser.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/temp_dir.h"

namespace {

constexpr int kBoundMs = 60000;  // generous: the machine may be loaded

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OperatorConsoleTest : public ::testing::Test {
  protected:
    void Start(QProcess& p, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HALVI_VIEWER_ROOT", QString::fromStdString(root_.path().string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LC_ALL", "C");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(OPERATOR_CONSOLE_BIN, args);
        ASSERT_TRUE(p.waitForStarted(kBoundMs));
    }
    std::string Log() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root_.path() / "logs", ec))
            all += ReadFile(e.path());
        return all;
    }
    // Waits until the log holds `text` (the program writes it as it goes).
    bool WaitForLog(const std::string& text) const {
        QElapsedTimer timer;
        timer.start();
        while (Log().find(text) == std::string::npos) {
            if (timer.elapsed() > kBoundMs) return false;
            QThread::msleep(20);
        }
        return true;
    }

    platform::testing::TempDir root_;
    platform::testing::TempDir runtime_;
};

TEST_F(OperatorConsoleTest, AnOfflineRunLogsHandsOverALaterStartAndWritesItsSettingsAtTheEnd) {
    QProcess first;
    Start(first, {"-h=nohost", "-l=4", "-u=op", "-pw=Secret9"});
    ASSERT_TRUE(WaitForLog("CCanvasUIApp::InitInstance() Start up OperatorConsole!\n")) << Log();
    // The process list shows no password.
    const std::string cmdline = ReadFile("/proc/" + std::to_string(first.processId()) + "/cmdline");
    EXPECT_EQ(cmdline.find("Secret9"), std::string::npos);
    EXPECT_NE(cmdline.find("-pw="), std::string::npos);

    // The later start hands its command line to the first copy and ends; the first copy's log
    // line shows the request arrived (a request that never connected would end the later copy
    // without it), so no wall-clock figure is needed here.
    QProcess later;
    Start(later, {"-h=nohost", "-pw=Other1"});
    ASSERT_TRUE(later.waitForFinished(kBoundMs));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(WaitForLog("Activation requested: -h=nohost -pw=****\n")) << Log();

    first.terminate();  // SIGTERM: the frame's Exit
    ASSERT_TRUE(first.waitForFinished(kBoundMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("CCanvasUIApp::~CCanvasUIApp() Application closed\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret9"), std::string::npos) << log;
    EXPECT_EQ(log.find("Other1"), std::string::npos) << log;

    // An INI reader nobody here wrote reads the settings file.
    QProcess python;
    python.start("python3",
                 {"-c",
                  "import configparser, sys\n"
                  "c = configparser.ConfigParser(interpolation=None)\n"
                  "c.read(sys.argv[1], encoding='utf-8')\n"
                  "print(c['Storage Server']['SelectStorageServer'], c['Viewing Screen']['ShowStatusbar'])\n",
                  QString::fromStdString((root_.path() / "operatorconsole.ini").string())});
    ASSERT_TRUE(python.waitForFinished(kBoundMs));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(), "1 0");
}

}  // namespace
