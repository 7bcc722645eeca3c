// In-process start-up and stop: the thread start order, the settings file
// written at first start, unmapped drives reported at the end of start-up,
// and the statistics lines at stop.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_netdrive.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/re_win.h"
#include "platform/fs/drive.h"
#include "engine_in_process.h"
#include "temp_root.h"

using namespace std::chrono_literals;

namespace {

// Held by both the writer and the reader of g_events, so the engine may call the hook on a thread
// other than the test's.
std::mutex g_events_mutex;
std::vector<std::string> g_events;

// Installed as the engine's event hook. Flattens one event to text: the code, the state in
// decimal, then a slash and the value as a character if it is not zero. ("NDMF", 1, 'Z') becomes
// "NDMF1/Z", and ("NVRR", 1, 0) becomes "NVRR1".
void record_event(const char* code, int state, uint32_t value) {
    std::lock_guard lock(g_events_mutex);
    g_events.push_back(std::string(code) + std::to_string(state) +
                       (value ? "/" + std::string(1, char(value)) : ""));
}

// Returns a copy taken under the lock, so a test can compare it while the hook still appends.
// Nothing clears the list: a second test that installs the hook in the same process would also see
// the events of the first.
std::vector<std::string> events() {
    std::lock_guard lock(g_events_mutex);
    return g_events;
}

class StartupTest : public TempRootTest {};

}  // namespace

TEST_F(StartupTest, StartsThreadsInOrderAndStopsWithStatistics) {
    // Two recording drives, and a configured network drive whose share is not mounted.
    for (char c : {'D', 'E'}) {
        std::filesystem::create_directories(root_ / "disk" / std::string(1, c));
        // The result converts to true on an error, hence ASSERT_FALSE. Z: is deliberately left
        // unmapped.
        ASSERT_FALSE(platform::fs::map_drive(c, root_ / "disk" / std::string(1, c)));
    }
    std::filesystem::create_directories(daz() / "conf");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine reads it. It has no SSCVER element, which the check for a rewrite below relies on.
    std::ofstream(daz() / "conf" / "re.cfg")
        << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n"
           "<NAME language=\"English\">Depot 7</NAME>\r\n"
           "<DRIVE path=\"Z:\\\" type=\"network\" netpath=\"\\\\srv\\share\">\r\n</DRIVE>\r\n"
           "</GENERAL>\r\n</DAZ>\r\n";
    // The connector and the hook must be in place before the start, because start-up itself tries
    // the network drive and reports NVRR1.
    nvr_SetNetDriveConnector(std::make_unique<VerifyingConnector>());
    re_SetEngineEventHook(record_event);
    // The order list outlives one engine run; names left from an earlier start in this process
    // would break the exact comparison below.
    re_ResetThreadStartOrder();

    ASSERT_TRUE(start_engine_in_process("-r -l 4", root_));

    // "Drive" appears twice, once for each of the mapped drives D: and E:.
    EXPECT_EQ(re_ThreadStartOrder(),
              (std::vector<std::string>{"Win", "Proc", "Sock", "Drive", "Drive", "Email", "Repair", "Web"}));
    EXPECT_TRUE(re_StartupComplete().is_set());
    EXPECT_TRUE(re_DriveLetterMarked('Z'));
    // Compares the whole list, so any further event during start-up fails the test, as does Z
    // being reported before NVRR1.
    EXPECT_EQ(events(), (std::vector<std::string>{"NVRR1", "NDMF1/Z"}));
    {
        std::lock_guard lock(re_SettingsLock());
        EXPECT_EQ(re_Settings().name_en, u"Depot 7");
    }
    // The file was read, so it is not rewritten at start-up.
    EXPECT_EQ(slurp(daz() / "conf" / "re.cfg").find("SSCVER"), std::string::npos);
    // Both drives took their event-file request.
    for (int i = 0; i < 1000 && re_FileStats().total.load() < 2; ++i) std::this_thread::sleep_for(10ms);
    // The loop above waits at most 1000 x 10 ms, about 10 seconds, and then falls through; this
    // check is what fails on a timeout.
    EXPECT_EQ(re_FileStats().total.load(), 2);

    // A reference to the live counters: the values replace what start-up counted, and the stop
    // prints them as 3/10 (1/1/1).
    ReProcStats& p = re_ProcStats();
    p.posts = 10;
    p.failures = 3;
    p.refused_frames = 1;
    p.refused_events = 1;
    p.failed_posts = 1;
    // Only the failures are set. The total stays at the 2 requests counted above, which gives 1/2
    // in the log.
    re_FileStats().failures = 1;
    const auto log = daz() / "logs" / "capturedaemon_log_0.txt";

    stop_engine_in_process();  // the stop, as SIGTERM or Ctrl-C makes it
    const std::string text = slurp(log);
    re_Cleanup();
    // The hook and the connector are global to the process, so they are reset here to keep them
    // out of later tests.
    re_SetEngineEventHook(nullptr);
    nvr_SetNetDriveConnector(nullptr);

    EXPECT_EQ(events().back(), "NVRR0");
    EXPECT_NE(text.find("Map [Z:] drive to [\\\\srv\\share] : Map error occurred [error:53]\n"),
              std::string::npos);
    const size_t stopping = text.find("DAZ recording engine stopping\n");
    // Stops here if the line is missing, since its position is the starting point of the next two
    // searches: the statistics must come after it.
    ASSERT_NE(stopping, std::string::npos) << text;
    EXPECT_NE(text.find("Process request failures: 3/10 (1/1/1)\n", stopping), std::string::npos) << text;
    EXPECT_NE(text.find("File request failures: 1/2\n", stopping), std::string::npos) << text;
    EXPECT_EQ(re_WinThread(), nullptr);
    EXPECT_EQ(re_ProcThread(), nullptr);
    EXPECT_TRUE(re_DriveThreads().empty());
}

TEST_F(StartupTest, MissingSettingsFallBackToOldFileThenDefaultsAndAreWritten) {
    // No engine is started in this test, so it opens the log itself and closes it at the end.
    ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86", 500000,
                       LOG_FLAG_APPEND, log_options_recording_engine()),
              0);
    std::filesystem::create_directories(daz() / "conf");
    std::ofstream(daz() / "conf" / "cameras.xml")
        << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"file\">\r\n<GENERAL>\r\n"
           "<NAME language=\"English\">Old Depot</NAME>\r\n<LOWDISKNOTIFY>33%</LOWDISKNOTIFY>\r\n"
           "</GENERAL>\r\n</DAZ>\r\n";
    // Loading is done over the defaults, so elements absent from the file keep their built-in
    // values.
    re_SettingsDefaults();
    re_LoadSettingsAtStartup();
    std::string text = slurp(daz() / "conf" / "re.cfg");
    EXPECT_NE(text.find("<NAME language=\"English\">Old Depot</NAME>"), std::string::npos) << text;
    EXPECT_NE(text.find("<LOWDISKNOTIFY>33%</LOWDISKNOTIFY>"), std::string::npos);

    // Without either file the built-in defaults are written.
    std::filesystem::remove(daz() / "conf" / "cameras.xml");
    // The first half wrote this file; left in place, it would be read again and the defaults never
    // reached.
    std::filesystem::remove(daz() / "conf" / "re.cfg");
    // Clears "Old Depot" from memory, so the name found below can only come from the defaults.
    re_SettingsDefaults();
    re_LoadSettingsAtStartup();
    text = slurp(daz() / "conf" / "re.cfg");
    EXPECT_NE(text.find("<NAME language=\"English\">Storage Server</NAME>"), std::string::npos) << text;
    log_shutdown();
}

TEST_F(StartupTest, GeneralFileRoundTripKeepsDrivesAndLimits) {
    ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86", 500000,
                       LOG_FLAG_APPEND, log_options_recording_engine()),
              0);
    nvr_SetNetDriveConnector(std::make_unique<DisabledConnector>());
    std::filesystem::create_directories(daz() / "conf");
    std::ofstream(daz() / "conf" / "re.cfg")
        << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n"
           "<LIMITER bysize=\"1\" bytime=\"0\" "
           "bydiskused=\"1\">\r\n<SIZE>100000000B</SIZE>\r\n<TIME>7200s</TIME>\r\n"
           "</LIMITER>\r\n<HISTORY enabled=\"0\">172800s</HISTORY>\r\n"
           "<DRIVE path=\"F:\\\" type=\"fixed\" limit=\"1\">\r\n</DRIVE>\r\n"
           "<PRIORITY event=\"NDMF\">4</PRIORITY>\r\n"
           "</GENERAL>\r\n</DAZ>\r\n";
    re_SettingsDefaults();
    ASSERT_EQ(re_LoadSettings(1), 0);
    {
        std::lock_guard lock(re_SettingsLock());
        const ReSettings& s = re_Settings();
        EXPECT_EQ(s.flags, RE_SETTINGS_BYDISKUSED | RE_SETTINGS_BYSIZE);
        EXPECT_EQ(s.size_limit, 100000000u);
        // Seconds in the file become milliseconds in memory: 7200 x 1000. The value is kept
        // although bytime is 0, as is the history length with enabled="0".
        EXPECT_EQ(s.time_limit_ms, 7200000u);
        EXPECT_EQ(s.history_ms, 172800000u);
        EXPECT_EQ(s.priorities[NVR_EVENT_NDAF], 4u);  // follows NDMF
        ASSERT_EQ(s.drives.size(), 1u);
    }
    // Saves over the input file. SSCVER and the NDAF priority were not in the input, so finding
    // them below proves that the file was rewritten.
    ASSERT_EQ(re_SaveSettings(daz() / "conf" / "re.cfg"), 0);
    const std::string text = slurp(daz() / "conf" / "re.cfg");
    // bydiskused is written as 0; the configured drive without a recording drive is kept.
    EXPECT_NE(text.find("<LIMITER bysize=\"1\" bytime=\"0\" bydiskused=\"0\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<DRIVE path=\"F:\\\" type=\"fixed\" limit=\"1\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<SSCVER>200</SSCVER>"), std::string::npos);
    EXPECT_NE(text.find("<PRIORITY event=\"NDAF\">4</PRIORITY>"), std::string::npos);
    nvr_SetNetDriveConnector(nullptr);
    log_shutdown();
}

TEST_F(StartupTest, LoadsCamerasFromTheOldFileAndShutsThemAtStop) {
    std::filesystem::create_directories(root_ / "disk" / "D");
    // The camera in the file records to D:\, so that drive is mapped before the start.
    ASSERT_FALSE(platform::fs::map_drive('D', root_ / "disk" / "D"));
    std::filesystem::create_directories(daz() / "conf");
    std::ofstream(daz() / "conf" / "cameras.xml")
        << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"file\">\r\n<CAMSVR type=\"kx-r5\">\r\n"
           "<HOST>127.0.0.1:8081</HOST>\r\n<USER hidden=\"0\" encoded=\"0\">admin:pw</USER>\r\n"
           "<CAMERA id=\"7f00000100000005\" type=\"kx-r5\" server=\"127.0.0.1:8081\" serverid=\"0\">\r\n"
           "<NAME language=\"English\">Hall</NAME>\r\n<DIR path=\"D:\\\"></DIR>\r\n</CAMERA>\r\n"
           "</CAMSVR>\r\n</DAZ>\r\n";
    ASSERT_TRUE(start_engine_in_process("-r", root_));
    EXPECT_EQ(re_CameraCount(), 1u);
    // The id attribute is read as hexadecimal; its upper half, 7f000001, is 127.0.0.1.
    EXPECT_NE(re_FindCamera(0x7F00000100000005ull), nullptr);
    EXPECT_TRUE(std::filesystem::exists(daz() / "conf" / "cameras.cfg"));
    stop_engine_in_process();
    re_Cleanup();
    EXPECT_EQ(re_CameraCount(), 0u);
    EXPECT_EQ(re_CamsvrCount(), 0u);
    // Read after the stop; the camera is listed by its id in lower-case hexadecimal, as in the old
    // file.
    const std::string info = slurp(daz() / "conf" / "cameras.info.cfg");
    EXPECT_NE(info.find("7f00000100000005"), std::string::npos) << info;
}
