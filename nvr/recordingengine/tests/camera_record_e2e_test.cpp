// End to end: the real CaptureDaemon records a simulated camera server named
// in conf/cameras.cfg, stops on SIGTERM and leaves final sets that ffprobe reads.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "engine_process.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/writer.h"
#include "platform/text/utf.h"
#include "sim/simulator.h"
#include "temp_root.h"

using namespace std::chrono_literals;

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace {

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string find_tool(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

int64_t append(const void* bytes, size_t count, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
    return static_cast<int64_t>(count);
}

// One schedule 00:00-24:00 recording at `fps` on every weekday.
NvrDay* every_day(uint64_t id, double fps) {
    static const char16_t* const kDays[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                            u"Friday", u"Saturday", u"Sunday"};
    NvrDay* head = nullptr;
    for (int i = 6; i >= 0; --i) {
        auto* day = static_cast<NvrDay*>(std::calloc(1, sizeof(NvrDay)));
        auto* sched = static_cast<NvrSchedule*>(std::calloc(1, sizeof(NvrSchedule)));
        day->camera_id = id;
        platform::text::copy_utf16(day->name, 31, kDays[i]);
        sched->start = 0;
        sched->end = 2400;
        sched->base.flags = kNvrModeEnabled;
        sched->base.rate = fps;
        sched->base.preset = -2;
        sched->op.preset = -2;
        day->schedules = sched;
        day->next = head;
        head = day;
    }
    return head;
}

std::vector<std::filesystem::path> files_named(const std::filesystem::path& dir, const std::string& pattern) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    const std::regex re(pattern);
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (std::regex_match(it->path().filename().string(), re)) out.push_back(it->path());
    return out;
}

std::string requests(camsim::CameraServer& server) {
    std::string out;
    for (const auto& r : server.observation().requests()) out += r.target + (r.authorised ? "" : " (refused)") + "\n";
    return out;
}

std::string listing(const std::filesystem::path& root) {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        out += it->path().string() + "\n";
        if (it->path().extension() == ".log" || it->path().extension() == ".cfg" || it->path().extension() == ".txt")
            out += EngineProcess::slurp(it->path());
    }
    return out;
}

class CameraRecordE2eTest : public TempRootTest {};

TEST_F(CameraRecordE2eTest, RecordsASimulatedCameraAndLeavesFinalSetsAtStop) {
    const std::string ffprobe = find_tool("ffprobe");
    if (ffprobe.empty()) {
        if (in_ci()) FAIL() << "ffprobe is missing (install ffmpeg)";
        GTEST_SKIP() << "ffprobe is missing (install ffmpeg)";
    }
    camsim::ServerProfile profile;
    profile.family = camsim::Family::Classic;
    profile.address = "127.0.0.7";
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({profile}, error)) << error;
    const uint16_t port = sim.server(0).port();

    // The recording drive D and the camera configuration.
    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    std::filesystem::create_directories(daz() / "conf");
    {
        NvrDocumentPtr doc(nvrxml_alloc_document());
        doc->type = NVR_DOC_FILE;
        doc->camsvr_count = 1;
        NvrCameraServer& s = doc->camsvrs[0];
        s.type = 4;
        std::snprintf(s.host, sizeof s.host, "%s", profile.address.c_str());
        s.port = port;
        platform::text::copy_utf16(s.credentials.user, 101, u"admin");
        platform::text::copy_utf16(s.credentials.password, 21, u"admin");
        // As the engine saves it: the camera apart from its server, with its days.
        NvrCamera c{};
        c.id = 0x7F00000700000001ull;
        c.server_id = 0;
        std::snprintf(c.server_host, sizeof c.server_host, "%s", profile.address.c_str());
        c.server_port = port;
        platform::text::copy_utf16(c.name_en, 17, u"Gate");
        platform::text::copy_utf16(c.dir.path, 16, u"D:\\");
        doc->camera_count = 1;
        NvrCamera& d = doc->cameras[0];
        d = c;
        d.days = every_day(c.id, 5.0);
        std::string text;
        ASSERT_GE(nvrxml_write_document(doc.get(), append, &text, NVR_WRITE_PROLOGUE | NVR_WRITE_FOOTER), 0);
        std::ofstream(daz() / "conf" / "cameras.cfg", std::ios::binary) << text;
    }

    std::filesystem::create_directories(root_ / "out");
    EngineProcess engine({CAPTURE_DAEMON_BIN, "-r", "-l9"},
                         {"DAZ_ROOT=" + daz().string(), "HALVI_REGISTRY=" + (root_ / "registry").string()},
                         root_ / "out");
    ASSERT_TRUE(engine.started());
    const std::filesystem::path videos = disk / "Pelorin-DAZ" / "videofiles";
    // A few seconds of frames handed to the writer.
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& f : files_named(videos, "NVR_STANDBY_MEDIA_.*\\.avi"))
                if (std::filesystem::file_size(f) > 64 * 1024) return true;
            return false;
        },
        20s))
        << engine.err() << "\nframes sent: " << sim.server(0).observation().frames().size() << "\nrequests:\n" << requests(sim.server(0)) << listing(root_);
    std::this_thread::sleep_for(3s);
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait_exit(120s), 0) << engine.err();

    const auto media = files_named(videos, "NVR_MEDIA_.*\\.avi");
    const auto index = files_named(videos, "NVR_INDEX_.*\\.mov");
    ASSERT_FALSE(media.empty()) << engine.err() << listing(root_ / "daz" / "logs");
    ASSERT_FALSE(index.empty());
    EXPECT_TRUE(files_named(videos, "NVR_STANDBY_.*").empty());
    int64_t frames = 0;
    for (const auto& f : index) {
        EngineProcess probe({ffprobe, "-v", "error", "-enable_drefs", "1", "-count_frames", "-select_streams",
                             "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", f.string()},
                            {}, root_ / "out");
        ASSERT_EQ(probe.wait_exit(120s), 0) << EngineProcess::slurp(root_ / "out" / "stderr.txt");
        frames += std::atoll(EngineProcess::slurp(root_ / "out" / "stdout.txt").c_str());
    }
    EXPECT_GT(frames, 0);
    EXPECT_FALSE(sim.server(0).observation().frames().empty());
}

}  // namespace
