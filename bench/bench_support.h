// Helpers shared by the benchmarks: where their files go, the synthetic VGA
// JPEG frame, and real camera-like JPEG frames made with ffmpeg and cjpeg.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace nvrbench {

// The median of a set of figures (0 for none).
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Processor seconds of the calling thread, and of the whole process (all its threads).
inline double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
inline double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The machine's load average over the last minute, -1 when unknown: printed
// beside each figure, which means little on a loaded machine.
inline double load_average() {
    double load[3] = {};
    return getloadavg(load, 3) < 1 ? -1 : load[0];
}

// The folder for the benchmark's files: $NVR_BENCH_DIR, or the temporary folder.
inline std::string bench_dir() {
    const char* d = std::getenv("NVR_BENCH_DIR");
    return d ? d : std::filesystem::temp_directory_path().string();
}

// A typical VGA frame at medium quality, in bytes.
inline constexpr size_t kJpegBytes = 40000;

// A frame with the markers the libraries read (start of image, baseline frame
// header 640 x 480) and filler for the entropy-coded data, kJpegBytes long.
inline std::vector<uint8_t> vga_jpeg() {
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80,
                              0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    for (size_t i = j.size(); i < kJpegBytes - 2; ++i) j.push_back(uint8_t(i * 131 + 7) & 0x7F);
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

// ---- Camera-like frames ------------------------------------------------------

inline constexpr int kDistinctFrames = 30;

struct FrameKind {
    const char* name;
    int width, height, noise, quality;
};
// Noise and quality chosen for the sizes cameras send: VGA about 24 KB, 1080p about 370 KB.
inline constexpr FrameKind kVga{"VGA", 640, 480, 5, 75};
inline constexpr FrameKind k1080p{"1080p", 1920, 1080, 12, 85};

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// kDistinctFrames JPEG pictures of ffmpeg's moving test pattern with sensor
// noise, compressed by cjpeg. Empty when a tool is missing or fails.
inline std::vector<std::vector<uint8_t>> make_frames(const FrameKind& k) {
    const std::string dir = bench_dir() + "/nvr_bench_frames_" + std::to_string(::getpid()) + "_" +
                            std::to_string(k.width);
    std::filesystem::create_directories(dir);
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=%dx%d:rate=30 "
                  "-vf noise=alls=%d:allf=t -frames:v %d '%s/f%%02d.ppm'",
                  k.width, k.height, k.noise, kDistinctFrames, dir.c_str());
    std::vector<std::vector<uint8_t>> frames;
    if (std::system(cmd) == 0) {
        for (int i = 1; i <= kDistinctFrames; ++i) {
            char ppm[64], jpg[64];
            std::snprintf(ppm, sizeof ppm, "/f%02d.ppm", i);
            std::snprintf(jpg, sizeof jpg, "/f%02d.jpg", i);
            std::snprintf(cmd, sizeof cmd, "cjpeg -quality %d -outfile '%s%s' '%s%s'", k.quality, dir.c_str(),
                          jpg, dir.c_str(), ppm);
            if (std::system(cmd) != 0) break;
            frames.push_back(read_file(dir + jpg));
            if (frames.back().size() < 1000) break;
        }
    }
    std::filesystem::remove_all(dir);
    if (frames.size() != size_t(kDistinctFrames)) frames.clear();
    return frames;
}

// The frames of a kind, made once per process.
inline const std::vector<std::vector<uint8_t>>& frames_of(const FrameKind& k) {
    static std::map<int, std::vector<std::vector<uint8_t>>> cache;
    auto [it, fresh] = cache.try_emplace(k.width);
    if (fresh) it->second = make_frames(k);
    return it->second;
}

}  // namespace nvrbench
