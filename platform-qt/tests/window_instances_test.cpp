// Window titles between programs: entries follow a window's visibility and title, are found by
// exact title or prefix, carry requests to their owner, and an entry whose owner died is removed.
// Two services on one folder stand for two programs (each entry's lock is its own open file).
#include "platform-qt/window_instances.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QWidget>
#include <fstream>

#include "platform-qt/testing/event_pump.h"
#include "platform/testing/temp_dir.h"

using platform::qt::pump_events_until;
using platform::qt::TitleMatch;
using platform::qt::WindowEntry;
using platform::qt::WindowInstances;
using namespace std::chrono_literals;

namespace {

// Both services run in this one process and share nothing but the folder, so what finder_ reports
// has come through the files there.
class WindowInstancesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }

    // Entries come and go after the window's events have been handled.
    bool WaitFor(const QString& title, size_t count, TitleMatch match = TitleMatch::kExact) {
        // Publishing, showing, hiding and retitling act through queued calls, so the lookup is
        // repeated while events are pumped. A count of 0 waits for an entry to disappear.
        return pump_events_until([&] { return finder_.Find(title, match).size() == count; }, 20s);
    }

    // Declared before the two services so that the folder exists when they are built and outlives
    // them.
    platform::testing::TempDir tmp_{"nvr-windows"};
    WindowInstances owner_{tmp_.path()};
    WindowInstances finder_{tmp_.path()};
};

}  // namespace

TEST_F(WindowInstancesTest, EntriesFollowVisibilityAndTitleAndAreFoundByExactTitleOrPrefix) {
    QWidget window;
    window.setWindowTitle("Motion Detection Setting Tool - 127.0.0.3");
    // Publishing queues a first refresh. It runs in the pump below, finds the window hidden and
    // makes no entry.
    owner_.Publish(&window);
    // Not shown: no entry.
    platform::qt::pump_events(20);
    EXPECT_TRUE(finder_.Find("Motion Detection Setting Tool - 127.0.0.3").empty());

    window.show();
    ASSERT_TRUE(WaitFor("Motion Detection Setting Tool - 127.0.0.3", 1));
    const WindowEntry entry = finder_.Find("Motion Detection Setting Tool - 127.0.0.3").front();
    EXPECT_EQ(entry.pid, qint64(::getpid()));
    EXPECT_EQ(entry.program, QCoreApplication::applicationName());
    EXPECT_TRUE(std::filesystem::exists(entry.socket.toStdString()));

    struct Case {
        const char* title;
        TitleMatch match;
        size_t found;
    };
    const Case cases[] = {
        {"Motion Detection Setting Tool - ", TitleMatch::kPrefix, 1},
        {"Motion Detection Setting Tool - ", TitleMatch::kExact, 0},
        {"motion detection setting tool - 127.0.0.3", TitleMatch::kExact, 0},  // case counts
        {"Motion Detection Setting Tool - 127.0.0.30", TitleMatch::kExact, 0},
        {"Motion Detection Setting Tool - 127.0.0.30", TitleMatch::kPrefix, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(finder_.Find(c.title, c.match).size(), c.found) << c.title;

    // A new title replaces the old entry; hiding drops it, showing again brings it back.
    window.setWindowTitle("Motion Detection Setting Tool - [Unconnected]");
    ASSERT_TRUE(WaitFor("Motion Detection Setting Tool - [Unconnected]", 1));
    EXPECT_TRUE(finder_.Find("Motion Detection Setting Tool - 127.0.0.3").empty());
    // The retitled window got a new entry with a new serial number and socket; the socket of the
    // old entry went with it.
    EXPECT_FALSE(std::filesystem::exists(entry.socket.toStdString()));
    window.hide();
    ASSERT_TRUE(WaitFor("Motion Detection Setting Tool - ", 0, TitleMatch::kPrefix));
    window.show();
    ASSERT_TRUE(WaitFor("Motion Detection Setting Tool - [Unconnected]", 1));
    owner_.Unpublish(&window);
    // No waiting here: Unpublish removes the entry before it returns.
    EXPECT_TRUE(finder_.Find("Motion Detection Setting Tool", TitleMatch::kPrefix).empty());
}

TEST_F(WindowInstancesTest, OwnersTakeActivateAndCloseAndAClosedWindowLeavesNoEntry) {
    QWidget window;
    window.setWindowTitle("Tool - cam");
    std::vector<QString> heard;
    // Returning true lets the service carry on with its own action, which is why the close request
    // below really hides the window.
    owner_.SetRequestHook([&](QWidget* w, const QString& request) {
        EXPECT_EQ(w, &window);
        heard.push_back(request);
        return true;
    });
    owner_.Publish(&window);
    window.show();
    ASSERT_TRUE(WaitFor("Tool - cam", 1));
    const WindowEntry entry = finder_.Find("Tool - cam").front();

    ASSERT_TRUE(WindowInstances::Send(entry, platform::qt::kWindowActivate));
    // Send returns once the bytes are written. The owner reads and handles them in its event loop,
    // which here is the test's own, so events have to be pumped.
    ASSERT_TRUE(pump_events_until([&] { return heard.size() == 1; }, 20s));
    EXPECT_EQ(heard[0], "activate");
    EXPECT_TRUE(window.isVisible());

    ASSERT_TRUE(WindowInstances::Send(entry, platform::qt::kWindowClose));
    ASSERT_TRUE(pump_events_until([&] { return !window.isVisible(); }, 20s));
    // The hook is called before the window is closed, so the request is already recorded when the
    // window turns invisible.
    EXPECT_EQ(heard.back(), "close");
    ASSERT_TRUE(WaitFor("Tool - cam", 0));
    // The copied entry still names the old socket, but nobody listens there any more, so the
    // connection fails.
    EXPECT_FALSE(WindowInstances::Send(entry, platform::qt::kWindowActivate, 200ms));
}

TEST_F(WindowInstancesTest, AWindowThatGoesTakesItsEntryAlong) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle("Tool - gone");
    owner_.Publish(window.get());
    window->show();
    ASSERT_TRUE(WaitFor("Tool - gone", 1));
    window.reset();
    // The window's destruction removes its entry directly, so the lookup needs no pumping. The
    // folder must then be empty, with no entry, socket or temporary file left.
    EXPECT_TRUE(finder_.Find("Tool - gone").empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

TEST_F(WindowInstancesTest, PublishingTopLevelsTakesEveryWindowAndDialogAsItIsShown) {
    // Called before the windows are shown, because they are picked up by their show events.
    owner_.PublishTopLevels();
    QWidget window;
    window.setWindowTitle("Tool - main");
    // The dialog has a parent but is a window of its own, so it gets an entry; the plain child
    // widget below does not.
    QDialog box(&window);
    box.setWindowTitle("Tool");
    QWidget child(&window);  // not a window: never an entry
    child.setWindowTitle("Tool - child");
    window.show();
    box.show();
    ASSERT_TRUE(WaitFor("Tool", 2, TitleMatch::kPrefix));
    // The exact search finds the dialog alone, although the prefix search above counted the main
    // window too.
    EXPECT_EQ(finder_.Find("Tool").size(), 1u);
    EXPECT_TRUE(finder_.Find("Tool - child").empty());
    // A request reaches the dialog as any window's.
    ASSERT_TRUE(WindowInstances::Send(finder_.Find("Tool").front(), platform::qt::kWindowClose));
    ASSERT_TRUE(pump_events_until([&] { return !box.isVisible(); }, 20s));
    ASSERT_TRUE(WaitFor("Tool", 1, TitleMatch::kPrefix));
}

TEST_F(WindowInstancesTest, AnEntryWhoseOwnerDiedIsRemovedAndNotReported) {
    // What a program that was killed leaves: the entry and its socket, no lock on either.
    const auto entry = tmp_.path() / "99999-1.entry";
    const auto socket = tmp_.path() / "99999-1.sock";
    // Nothing in this test locks the file, so the finder obtains the lock at once, concludes that
    // the owner is gone and removes the entry together with the .sock file of the same name.
    std::ofstream(entry) << "title=Tool - dead\npid=99999\nprogram=x\nsocket=" << socket.string() << "\n";
    std::ofstream(socket) << "";
    EXPECT_TRUE(finder_.Find("Tool - dead").empty());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(WindowInstancesTest, AFolderOthersMayWriteIsNeverUsed) {
    const auto shared = tmp_.path() / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    // A well-formed entry whose title matches the search below, so an empty result has to come
    // from the folder's mode 0777.
    std::ofstream(shared / "1-1.entry")
        << "title=Tool - planted\npid=1\nsocket=" << (shared / "1-1.sock").string() << "\n";
    WindowInstances instances(shared);
    QWidget window;
    window.setWindowTitle("Tool - mine");
    instances.Publish(&window);
    window.show();
    platform::qt::pump_events(50);
    EXPECT_TRUE(instances.Find("Tool - ", TitleMatch::kPrefix).empty());
    ::chmod(shared.c_str(), 0700);
    // The first entry a service makes has serial 1, so this is the name the window's entry would
    // have had. Its absence shows that publishing refused the folder as well, not just finding.
    EXPECT_FALSE(std::filesystem::exists(shared / (std::to_string(::getpid()) + "-1.entry")));
}

TEST(WindowInstancesFolder, RuntimeFolderHoldsTheEntries) {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset, as it does in DefaultFolder.
    if (runtime && *runtime)
        EXPECT_EQ(WindowInstances::DefaultFolder(), std::filesystem::path(runtime) / "halvi" / "windows");
    else
        EXPECT_EQ(WindowInstances::DefaultFolder().filename(), "windows");
}
