// Helpers of the recording file tests: a drive record over a temporary
// folder, a camera's files, JPEG fixtures, outside tools (skipped unless CI=true).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "nvr/recordingengine/storage/re_space.h"
#include "nvr/recordingengine/storage/re_writer.h"
#include "platform/testing/tools.h"

namespace rerig {

using platform::testing::have_tool;
using platform::testing::in_ci;
using platform::testing::run;

// A request a test posts to a Drive thread to learn that the thread has taken
// every request posted before it. install_drain() puts its handler in the
// drives' table (before the drives start); drain() waits for it (≤ 30 s).
inline constexpr uint32_t kDrainRequest = 2001;
inline std::atomic<int> g_drained{0};
inline void install_drain() {
    re_DriveDispatchTable().set(kDrainRequest, [](EngineThread*, ReMessage&) { g_drained.fetch_add(1); });
}
inline bool drain(RecordingDrive* d) {
    const int before = g_drained.load();
    if (d->thread->post(kDrainRequest) != platform::thread::PostResult::kPosted) return false;
    for (int i = 0; i < 3000 && g_drained.load() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_drained.load() != before;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The times `what` occurs in `text`.
inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every file below `dir`, one after another (logs, event files).
inline std::string folder_text(const std::filesystem::path& dir) {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) {
            const auto bytes = read_file(it->path().string());
            out.append(bytes.begin(), bytes.end());
        }
    return out;
}

inline std::vector<std::vector<uint8_t>> jpegs() {
    std::vector<std::vector<uint8_t>> out;
    for (const char* n : {"frame1.jpg", "frame2.jpg", "frame3.jpg", "big.jpg"})
        out.push_back(read_file(std::string(RE_TEST_JPEGS) + "/" + n));
    return out;
}

// Plenty of room: the writer tests are not about space.
inline int roomy(const std::string&, uint64_t* free, uint64_t* total) {
    *free = 1ull << 40;
    *total = 2ull << 40;
    return 0;
}

struct Camera {
    std::unique_ptr<RecordingDrive> drive;
    ReCameraFiles cf;
    explicit Camera(const std::string& root, uint64_t id = 0x0000c0a80a0a0001ull, uint32_t type = 1) {
        drive = re_DriveMake('R', root);
        re_FileSetReset(&cf);
        cf.id = id;
        cf.events.camera_id = id;
        cf.name = u"cam1";
        cf.server_type = type;
    }
    ~Camera() {
        re_FileSetClose(drive.get(), &cf, false);
        re_EventFileClose(drive.get(), cf.events);
    }
    int write(const std::vector<uint8_t>& jpeg, const ReTime& t) {
        ReFrameIn f;
        f.kind = 1;
        f.data = jpeg.data();
        f.length = static_cast<uint32_t>(jpeg.size());
        f.time = t;
        return re_WriteFrameData(drive.get(), &cf, f);
    }
};

inline std::vector<std::string> files_matching(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// framemd5 hashes of the decoded video frames of `input`.
inline std::vector<std::string> decoded_md5s(const std::string& args) {
    std::vector<std::string> out;
    const std::string text =
        run("ffmpeg -v error " + args + " -map 0:v -autoscale 0 -f framemd5 - 2>/dev/null");
    size_t p = 0;
    while (p < text.size()) {
        const size_t e = text.find('\n', p);
        const std::string line = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
        p = e == std::string::npos ? text.size() : e + 1;
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line.substr(line.find_last_of(',') + 1));
    }
    return out;
}

}  // namespace rerig
