// The viewer's log: started in a data folder that does not exist yet, its
// header, thread tags, level filter and the previous run kept as backups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "platform/text/format.h"

// Runs the log twice in one folder whose parents do not exist at first. The first run writes lines
// from two threads and in narrow and wide text, and its file is read only after the shutdown. The
// second run must move that file, byte for byte, to the backup name and begin a new one. The data
// folder variable has to be set before the first start, because the log takes its folder from
// there.
TEST(ViewerLog, StartsInAMissingFolderChainTagsThreadsAndKeepsThePreviousRun) {
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::filesystem::path root = tmp.path() / "home" / "share" / "halvi";
    ScopedViewerRoot scoped(root);

    ASSERT_EQ(nvr_ViewerLogInit(), 0);
    EXPECT_EQ(nvr_ViewerLogFolder(), root.string() + "/logs");
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(std::filesystem::is_directory(root / "logs"));
    const std::filesystem::path file0 = root / "logs" / "operatorconsole_log_0.txt";

    EXPECT_EQ(log_level(), LOG_LEVEL_ERROR);
    // A line above the current level is dropped but the call still answers with the line's level;
    // the file is searched for it further down.
    EXPECT_EQ(log_warn("filtered at level 1\n"), LOG_LEVEL_WARN);
    EXPECT_GT(log_error_nocount("first run, main thread\n"), 0);
    EXPECT_GT(log_errorw(u"first run, wide %s\n", u"text"), 0);
    pid_t worker_tid = 0;
    // The worker stores its own thread id for the comparison with its line's tag; the join puts
    // that write before the main thread's read.
    std::thread worker([&] {
        worker_tid = ::gettid();
        (void)log_error_nocount("first run, worker\n");
    });
    worker.join();
    log_shutdown();

    const std::string first = platform::testing::read_text(file0);
    // The first line ends in a colon, and the version line below it already carries a thread tag.
    // A tag has at least four hex digits: %04x pads short ids and lets longer ones grow.
    EXPECT_TRUE(std::regex_search(first, std::regex("^[A-Z][a-z]{2} .*:\n\\[[0-9a-f]{4,}\\]\tOperatorConsole version 2\\.0\\.0\\.86 "
                                                    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d\\.\\d+ "
                                                    "\\d{4}\n")))
        << first;
    EXPECT_NE(first.find(platform::text::format("[%04x]\tfirst run, worker\n", uint32_t(worker_tid))),
              std::string::npos)
        << first;
    EXPECT_NE(first.find(platform::text::format("[%04x]\tfirst run, main thread\n", uint32_t(::gettid()))),
              std::string::npos);
    EXPECT_NE(first.find("\tfirst run, wide text\n"), std::string::npos);
    EXPECT_EQ(first.find("filtered"), std::string::npos);

    ASSERT_EQ(nvr_ViewerLogInit(), 0);
    (void)log_error_nocount("second run\n");
    log_shutdown();
    EXPECT_EQ(platform::testing::read_text(root / "logs" / "operatorconsole_log_0.backup.txt"), first);
    const std::string second = platform::testing::read_text(file0);
    EXPECT_NE(second.find("second run\n"), std::string::npos);
    // The second file holds nothing of the first run, so a start begins a new file and does not
    // append.
    EXPECT_EQ(second.find("first run"), std::string::npos);
}
