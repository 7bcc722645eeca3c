// The built program offscreen against an in-process camsim md camera: no arguments ends with
// 255; a start for a camera whose title is held by another window ends with 254 and that window
// hears "activate"; a start that runs publishes its title, hides its password from /proc and,
// closed by its window's "close", asks the held companion title to close; a 403 on opening shows
// a box captioned with the tool's name (found by that title and closed) and ends with 255. Each
// test has a runtime folder and a camera of its own, so runs on one machine never meet.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>

#include "platform-qt/testing/event_pump.h"
#include "platform-qt/window_instances.h"
#include "platform/testing/temp_dir.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"

using namespace std::chrono_literals;
using platform::qt::WindowInstances;

namespace {

// A program's run under ASan on a loaded machine: a bound for failures only.
constexpr auto kBound = 120s;

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.ok());
        camsim::ServerProfile profile = camsim::test::profile_of(camsim::Family::KxR3, "127.0.0.1");
        profile.md.enabled = true;
        profile.cameras.resize(1);
        camera_ = camsim::test::start_server(std::move(profile));
        args_ = {"-vh127.0.0.1", "-hp" + QString::number(camera_->port()), "-useradmin", "-pwcadmin"};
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
        // The view writes its display size back: into the test's own user registry.
        env.insert("HALVI_USER_REGISTRY", QString::fromStdString((runtime_.path() / "registry").string()));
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

    std::unique_ptr<camsim::CameraServer> camera_;
    QStringList args_;
    platform::testing::TempDir runtime_{"nvr-ms-run"};
    WindowInstances instances_{runtime_.path() / "halvi" / "windows"};
    std::vector<QString> heard_;
    QProcess process_;
};

const QString kTitle = "Motion Detection Setting Tool - 127.0.0.1";

}  // namespace

TEST_F(ProgramTest, NoArgumentsEndsWith255) {
    Start({});
    EXPECT_EQ(Finish(), 255);
}

TEST_F(ProgramTest, ASecondStartForAHeldCameraActivatesTheHolderAndEndsWith254) {
    auto holder = Hold(kTitle);
    Start(args_);
    EXPECT_EQ(Finish(), 254);
    EXPECT_EQ(heard_, std::vector<QString>{"activate"});
}

TEST_F(ProgramTest, WithSoloADuplicateStaysOpenUnconnected) {
    auto holder = Hold(kTitle);
    QStringList args = args_;
    args << "-solo";
    Start(args);
    std::vector<platform::qt::WindowEntry> shown;
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] { return !(shown = instances_.Find("Motion Detection Setting Tool - [Unconnected]")).empty(); },
        kBound));
    EXPECT_EQ(heard_, std::vector<QString>{"activate"});
    ASSERT_TRUE(WindowInstances::Send(shown.front(), platform::qt::kWindowClose));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(ProgramTest, ARunningCopyShowsItsCameraAndClosesTheCompanionAtExit) {
    auto companion = Hold("Motion Detection Setting Tool  ");
    // Another camera's title is no duplicate.
    auto other = Hold("Motion Detection Setting Tool - 127.0.0.10");
    Start(args_);
    std::vector<platform::qt::WindowEntry> shown;
    ASSERT_TRUE(
        platform::qt::pump_events_until([&] { return !(shown = instances_.Find(kTitle)).empty(); }, kBound));
    EXPECT_EQ(shown.front().pid, process_.processId());
    EXPECT_EQ(shown.front().program, "MotionSetup");
    EXPECT_TRUE(heard_.empty());
    // The md session is open: the tool runs on the camera.
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return camera_->mdSession().has_value(); }, kBound));
    // The password is overwritten in the arguments others can read.
    const std::string cmdline =
        platform::testing::read_text("/proc/" + std::to_string(process_.processId()) + "/cmdline");
    EXPECT_NE(cmdline.find("-useradmin"), std::string::npos);
    EXPECT_EQ(cmdline.find("-pwcadmin"), std::string::npos);
    ASSERT_TRUE(WindowInstances::Send(shown.front(), platform::qt::kWindowClose));
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(heard_, std::vector<QString>{"close"});
    // The closed window took its entry along.
    EXPECT_TRUE(instances_.Find(kTitle).empty());
}

TEST_F(ProgramTest, A403OnOpeningShowsTheToolsBoxAndEndsWith255UnlessSolo) {
    for (const bool solo : {false, true}) {
        camsim::Fault refuse;
        refuse.kind = camsim::FaultKind::HttpStatus;
        refuse.match = "OpenCameraServer";
        refuse.count = 1;
        refuse.param = 403;
        refuse.authorisedOnly = true;
        camera_->injectFault(refuse);
        QStringList args = args_;
        if (solo) args << "-solo";
        Start(args);
        // The box's caption is string 57344: the one window with exactly that title.
        std::vector<platform::qt::WindowEntry> box;
        ASSERT_TRUE(platform::qt::pump_events_until(
            [&] { return !(box = instances_.Find("Motion Detection Setting Tool")).empty(); }, kBound));
        EXPECT_EQ(box.front().pid, process_.processId());
        ASSERT_TRUE(WindowInstances::Send(box.front(), platform::qt::kWindowClose));
        if (!solo) {
            EXPECT_EQ(Finish(), 255);
            continue;
        }
        // With -solo the tool stays, unconnected.
        std::vector<platform::qt::WindowEntry> shown;
        ASSERT_TRUE(platform::qt::pump_events_until(
            [&] {
                return !(shown = instances_.Find("Motion Detection Setting Tool - [Unconnected]")).empty();
            },
            kBound));
        ASSERT_TRUE(WindowInstances::Send(shown.front(), platform::qt::kWindowClose));
        EXPECT_EQ(Finish(), 0);
    }
}
