// Helpers shared by the benchmarks: where their files go and the synthetic
// VGA JPEG frame they record and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace nvrbench {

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

}  // namespace nvrbench
