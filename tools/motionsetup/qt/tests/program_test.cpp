// The built program offscreen: no arguments ends with 255; a start for a camera whose title is
// held by another window ends with 254 and that window hears "activate"; a start that runs
// publishes its title and, closed by its window's "close", asks the held companion title to
// close. Each test has a runtime folder of its own, so runs on one machine never meet.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>

#include "platform-qt/testing/event_pump.h"
#include "platform-qt/window_instances.h"
#include "platform/testing/temp_dir.h"

using namespace std::chrono_literals;
using platform::qt::WindowInstances;

namespace {

// A program's run under ASan on a loaded machine: a bound for failures only.
constexpr auto kBound = 120s;

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.ok());
        instances_.SetRequestHook([this](QWidget*, const QString& request) {
            heard_.push_back(request);
            return false;  // the test's windows stay as they are
        });
    }

    // Starts MotionSetup with `args` on the offscreen platform with the test's runtime folder.
    void Start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(MOTIONSETUP_BIN, args);
        ASSERT_TRUE(process_.waitForStarted(int(std::chrono::milliseconds(kBound).count())));
    }

    // The exit code; the test's own windows take their requests meanwhile.
    int Finish() {
        const bool ended = platform::qt::pump_events_until(
            [&] { return process_.state() == QProcess::NotRunning || process_.waitForFinished(10); }, kBound);
        EXPECT_TRUE(ended) << "MotionSetup did not end";
        if (!ended) {
            process_.kill();
            process_.waitForFinished();
            return -1;
        }
        platform::qt::pump_events(50);  // a request sent just before the end
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // A window of this test holding `title`.
    std::unique_ptr<QWidget> Hold(const QString& title) {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(title);
        instances_.Publish(window.get());
        window->show();
        EXPECT_TRUE(platform::qt::pump_events_until([&] { return !instances_.Find(title).empty(); }, kBound));
        return window;
    }

    platform::testing::TempDir runtime_{"nvr-ms-run"};
    WindowInstances instances_{runtime_.path() / "halvi" / "windows"};
    std::vector<QString> heard_;
    QProcess process_;
};

const QStringList kCamera = {"-vh127.0.0.3", "-hp8080", "-userroot", "-pwcsecret"};

}  // namespace

TEST_F(ProgramTest, NoArgumentsEndsWith255) {
    Start({});
    EXPECT_EQ(Finish(), 255);
}

TEST_F(ProgramTest, ASecondStartForAHeldCameraActivatesTheHolderAndEndsWith254) {
    auto holder = Hold("Motion Detection Setting Tool - 127.0.0.3");
    Start(kCamera);
    EXPECT_EQ(Finish(), 254);
    EXPECT_EQ(heard_, std::vector<QString>{"activate"});
}

TEST_F(ProgramTest, ARunningCopyShowsItsCameraAndClosesTheCompanionAtExit) {
    auto companion = Hold("Motion Detection Setting Tool  ");
    // Another camera's title is no duplicate.
    auto other = Hold("Motion Detection Setting Tool - 127.0.0.30");
    Start(kCamera);
    std::vector<platform::qt::WindowEntry> shown;
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] { return !(shown = instances_.Find("Motion Detection Setting Tool - 127.0.0.3")).empty(); }, kBound));
    EXPECT_EQ(shown.front().pid, process_.processId());
    EXPECT_EQ(shown.front().program, "MotionSetup");
    EXPECT_TRUE(heard_.empty());
    ASSERT_TRUE(WindowInstances::Send(shown.front(), platform::qt::kWindowClose));
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(heard_, std::vector<QString>{"close"});
    // The closed window took its entry along.
    EXPECT_TRUE(instances_.Find("Motion Detection Setting Tool - 127.0.0.3").empty());
}
