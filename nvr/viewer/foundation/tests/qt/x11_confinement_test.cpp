// The confined pointer on a real X server: the program starts its own Xvfb and runs on the xcb
// platform. While a slate confines the pointer, a drag that moves it past the window leaves it at
// the rectangle's nearest point (xdotool moves it and reads it back); freed, it goes anywhere.
// Without Xvfb or xdotool the checks are skipped (failed in CI).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"
#include "nvr/viewer/foundation/slate/qt/x11_pointer_confinement.h"
#include "nvr/viewer/foundation/tests/slate_test_support.h"
#include "platform-qt/qt_threads.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/testing/tools.h"

extern char** environ;

namespace {

bool g_server = false;  // the program's own X server runs

// Runs xdotool with `args` on the program's display; its output.
std::string Xdotool(const std::string& args, int* status = nullptr) {
    return platform::testing::run("xdotool " + args + " 2>&1", status);
}

// Where the X server has the pointer.
bool PointerAt(int& x, int& y) {
    const std::string out = Xdotool("getmouselocation");
    return std::sscanf(out.c_str(), "x:%d y:%d", &x, &y) == 2;
}

// Runs the application's events until `done` holds (false after a minute).
template <class Done>
bool WaitFor(Done&& done) {
    return platform::qt::pump_events_until(done, platform::testing::kArrives);
}

}  // namespace

TEST(X11Confinement, ADragPastTheWindowKeepsThePointerInsideItsRectangle) {
    NVR_REQUIRE_TOOL("Xvfb", "xdotool");
    ASSERT_TRUE(g_server) << "the X server did not start";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(X11PointerConfinement::Available());
    ChangeManager changes;
    TestModel::Register();
    MoveCore core;
    SaMfcSlate slate(&core, false);
    slate.setGeometry(100, 100, 400, 300);
    slate.show();
    ASSERT_TRUE(WaitFor([&] { return slate.windowHandle() && slate.windowHandle()->isExposed(); }));
    QWidget* view = slate.viewport();
    WindowServices* window = core.Services();
    ASSERT_NE(window, nullptr);
    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    // Client 50..150 x 40..100 (right and bottom excluded).
    const SaRect screen{origin.x() + 50, origin.y() + 40, origin.x() + 151, origin.y() + 101};

    // The press that starts the drag, as the operator's button gives it.
    int status = -1;
    Xdotool("mousemove " + std::to_string(origin.x() + 80) + " " + std::to_string(origin.y() + 60), &status);
    ASSERT_EQ(status, 0);
    Xdotool("mousedown 1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(window->ConfinePointer(&screen), 0);
    struct Case {
        int x, y;          // where the drag moves the pointer (client units)
        int want_x, want_y;
    };
    for (const Case& c : {Case{2000, 60, 150, 60}, Case{-300, -300, 50, 40}, Case{120, 900, 120, 100},
                          Case{90, 70, 90, 70}}) {
        Xdotool("mousemove -- " + std::to_string(origin.x() + c.x) + " " + std::to_string(origin.y() + c.y), &status);
        ASSERT_EQ(status, 0);
        int x = 0, y = 0;
        ASSERT_TRUE(PointerAt(x, y));
        EXPECT_EQ(x - origin.x(), c.want_x) << c.x << "," << c.y;
        EXPECT_EQ(y - origin.y(), c.want_y) << c.x << "," << c.y;
    }
    // The slate still gets the drag's moves (the last one where the pointer rests).
    ASSERT_TRUE(WaitFor([&] { return !core.moves.empty() && core.moves.back().x == 90 && core.moves.back().y == 70; }));

    // Freed: the pointer leaves the rectangle and the window.
    Xdotool("mouseup 1", &status);
    EXPECT_EQ(window->ConfinePointer(nullptr), 0);
    Xdotool("mousemove " + std::to_string(origin.x() + 600) + " " + std::to_string(origin.y() + 20), &status);
    int x = 0, y = 0;
    ASSERT_TRUE(PointerAt(x, y));
    EXPECT_EQ(x - origin.x(), 600);
    EXPECT_EQ(y - origin.y(), 20);
}

// On the xcb platform Qt's D-Bus thread keeps a read buffer of the bus library to the end: not
// this program's leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

// Starts Xvfb on a free display (it names the display itself) and runs the tests on it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    pid_t server = -1;
    // Listing the tests needs no server.
    if (!GTEST_FLAG_GET(list_tests) && platform::testing::have_tool("Xvfb")) {
        int fds[2];
        if (pipe(fds) == 0) {
            const std::string fd = std::to_string(fds[1]);
            std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten",
                                             "tcp"};
            std::vector<char*> argv_server;
            for (std::string& a : args) argv_server.push_back(a.data());
            argv_server.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            if (posix_spawnp(&server, "Xvfb", &actions, nullptr, argv_server.data(), environ) != 0) server = -1;
            posix_spawn_file_actions_destroy(&actions);
            close(fds[1]);
            std::string display;
            char c = 0;
            while (server > 0 && read(fds[0], &c, 1) == 1 && c != '\n') display += c;
            close(fds[0]);
            if (!display.empty()) {
                setenv("DISPLAY", (":" + display).c_str(), 1);
                g_server = true;
            }
        }
    }
    if (g_server) setenv("QT_QPA_PLATFORM", "xcb", 1);
    else setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        platform::qt::KeepQtThreadsOutOfLeakCheck();
        result = RUN_ALL_TESTS();
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return result;
}
