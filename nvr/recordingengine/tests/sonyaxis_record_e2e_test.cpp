// End to end: the real CaptureDaemon records a simulated Sony SNC camera and a
// simulated Axis video server named in conf/cameras.cfg; the frames of the
// final AVI files are the simulator's frames in order without a gap, and a
// sensor input switched in the simulator leaves a SENS line in the camera's
// event file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "engine_process.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/writer.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"
#include "sim/simulator.h"
#include "temp_root.h"

using namespace std::chrono_literals;

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace {

int64_t append(const void* bytes, size_t count, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
    return static_cast<int64_t>(count);
}

// One schedule 00:00-24:00 on every weekday recording at `fps`, with sensor
// input 1 as a recorded event.
NvrDay* every_day(uint64_t id, double fps) {
    static const char16_t* const kDays[] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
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
        sched->base.light = -1;
        sched->op.preset = -2;
        sched->op.light = -1;
        sched->sensor_count = 1;
        NvrSensor& sen = sched->sensors[0];
        sen.id = 0;
        sen.event.flags = kNvrModeEnabled | kNvrModeTrigger;  // the file keeps "trigger" only
        sen.event.priority = 1;
        sen.event.rate = fps;
        sen.event.preset = -2;
        sen.event.light = -1;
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
    std::sort(out.begin(), out.end());
    return out;
}

std::string slurp_binary(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The video chunks ("00dc"/"00db") of an AVI file's movi list, in file order.
std::vector<std::string> avi_video_chunks(const std::string& avi) {
    std::vector<std::string> out;
    auto u32 = [&](size_t at) {
        return platform::endian::load_le32(reinterpret_cast<const uint8_t*>(avi.data() + at));
    };
    if (avi.size() < 12 || avi.compare(0, 4, "RIFF") != 0) return out;
    size_t p = 12;
    while (p + 8 <= avi.size()) {
        const std::string id = avi.substr(p, 4);
        const size_t size = u32(p + 4);
        if (id == "LIST" && p + 12 <= avi.size() && avi.compare(p + 8, 4, "movi") == 0) {
            size_t q = p + 12;
            const size_t end = std::min(avi.size(), p + 8 + size);
            while (q + 8 <= end) {
                const std::string cid = avi.substr(q, 4);
                const size_t csize = u32(q + 4);
                if (q + 8 + csize > end) break;
                if (cid == "00dc" || cid == "00db") out.push_back(avi.substr(q + 8, csize));
                // The writer packs its chunks without RIFF's pad byte.
                q += 8 + csize;
            }
        }
        p += 8 + size + (size & 1);
    }
    return out;
}

// Whether a stored chunk holds the logged frame: the stored form replaces the
// start-of-image marker by a 20-byte APP0 prefix and pads with 0xFF to 16.
bool stored_is(const std::string& chunk, const camsim::FrameRecord& r) {
    if (r.length < 2 || chunk.size() < 20 + r.length - 2) return false;
    std::string jpeg = "\xFF\xD8";
    jpeg += chunk.substr(20, r.length - 2);
    for (size_t i = 20 + r.length - 2; i < chunk.size(); ++i)
        if (static_cast<uint8_t>(chunk[i]) != 0xFF) return false;
    return camsim::sha256_hex(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()) == r.sha256;
}

std::string listing(const std::filesystem::path& root) {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        out += it->path().string() + "\n";
        if (it->path().extension() == ".txt") out += EngineProcess::slurp(it->path());
    }
    return out;
}

bool requested(camsim::CameraServer& server, const char* what) {
    for (const auto& r : server.observation().requests())
        if (r.target.find(what) != std::string::npos) return true;
    return false;
}

class SonyAxisRecordE2eTest : public TempRootTest {};

TEST_F(SonyAxisRecordE2eTest, RecordsSonyAndAxisCamerasWithTheirSensorEvents) {
    camsim::ServerProfile sony;
    sony.family = camsim::Family::Sony;
    sony.address = "127.0.0.8";
    camsim::ServerProfile axis;
    axis.family = camsim::Family::Axis;
    axis.address = "127.0.0.9";
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({sony, axis}, error)) << error;

    struct Cam {
        const camsim::ServerProfile* profile;
        uint32_t type;
        uint64_t id;
        const char16_t* name;
        const char* event_stream;
    };
    const Cam cams[2] = {{&sony, 9, 0x7F00000800000001ull, u"Gate", "alarmdata"},
                         {&axis, 13, 0x7F00000900000001ull, u"Yard", "monitor="}};

    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    std::filesystem::create_directories(daz() / "conf");
    {
        NvrDocumentPtr doc(nvrxml_alloc_document());
        doc->type = NVR_DOC_FILE;
        doc->camsvr_count = 2;
        doc->camera_count = 2;
        for (int i = 0; i < 2; ++i) {
            NvrCameraServer& s = doc->camsvrs[i];
            s.type = cams[i].type;
            std::snprintf(s.host, sizeof s.host, "%s", cams[i].profile->address.c_str());
            s.port = sim.server(size_t(i)).port();
            platform::text::copy_utf16(s.credentials.user, 101, u"admin");
            platform::text::copy_utf16(s.credentials.password, 21, u"admin");
            NvrCamera& c = doc->cameras[i];
            c = NvrCamera{};
            c.id = cams[i].id;
            c.server_id = 0;
            std::snprintf(c.server_host, sizeof c.server_host, "%s", cams[i].profile->address.c_str());
            c.server_port = s.port;
            platform::text::copy_utf16(c.name_en, 17, cams[i].name);
            platform::text::copy_utf16(c.dir.path, 16, u"D:\\");
            c.days = every_day(c.id, 5.0);
        }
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
    // Both cameras stream and both event streams run.
    ASSERT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < 2; ++i)
                if (sim.server(size_t(i)).observation().frames().size() < 10 ||
                    !requested(sim.server(size_t(i)), cams[i].event_stream))
                    return false;
            return true;
        },
        30s))
        << engine.err() << listing(daz());
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 2; ++i) sim.server(size_t(i)).setInput(1, true);
    std::this_thread::sleep_for(2s);
    for (int i = 0; i < 2; ++i) sim.server(size_t(i)).setInput(1, false);
    std::this_thread::sleep_for(3s);
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait_exit(120s), 0) << engine.err();
    EXPECT_TRUE(files_named(videos, "NVR_STANDBY_.*").empty());

    for (int i = 0; i < 2; ++i) {
        char hex[20];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(cams[i].id));
        SCOPED_TRACE(camsim::family_name(cams[i].profile->family));
        // Every stored frame, over the camera's final sets in time order.
        std::vector<std::string> chunks;
        for (const auto& f : files_named(videos, std::string("NVR_MEDIA_") + hex + "_.*\\.avi"))
            for (std::string& c : avi_video_chunks(slurp_binary(f))) chunks.push_back(std::move(c));
        ASSERT_GE(chunks.size(), 10u) << listing(daz());
        std::vector<camsim::FrameRecord> sent;
        for (const camsim::FrameRecord& r : sim.server(size_t(i)).observation().frames())
            if (r.kind == camsim::MediaKind::Jpeg) sent.push_back(r);
        // The first stored frame is a logged one; from there every frame follows in order.
        size_t k = 0;
        while (k < sent.size() && !stored_is(chunks[0], sent[k])) ++k;
        ASSERT_LT(k, sent.size()) << "the first stored frame is not in the frame log";
        ASSERT_LE(k + chunks.size(), sent.size());
        for (size_t n = 0; n < chunks.size(); ++n)
            ASSERT_TRUE(stored_is(chunks[n], sent[k + n])) << "frame " << n;

        // The sensor went on and off: SENS lines in the camera's event file.
        std::string events;
        for (const auto& f :
             files_named(disk / "Pelorin-DAZ" / "eventfiles", std::string("NVR_EVENT_") + hex + "_.*"))
            events += slurp_binary(f);
        EXPECT_NE(events.find(std::string(":") + hex + ":SENS1:"), std::string::npos) << events << [&] {
            std::string t;
            for (const auto& f : files_named(daz() / "logs", ".*\\.txt")) {
                std::ifstream in(f);
                for (std::string line; std::getline(in, line);)
                    if (line.find("ensor") != std::string::npos || line.find("alarm") != std::string::npos)
                        t += line + "\n";
            }
            return t;
        }();
        EXPECT_NE(events.find(std::string(":") + hex + ":SENS0:"), std::string::npos) << events;
    }
}

}  // namespace
