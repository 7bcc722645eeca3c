// Fuzz target of MotionSetup's test videos: the input as a file for the
// reader (the RIFF walk, the index checks, every frame into the player's
// buffer) and as one sample for the frame-header scan and the writer's
// header insertion. A sample the scan takes holds both its segments; an
// inserted sample is 12 bytes longer and scans with the header's values.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "tools/motionsetup/core/ms_avi_file.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::span<const uint8_t> input(data, size);

    // The input as a sample.
    FrameHeaderInfo info;
    const bool found = CMotionSetupAviReadFile::ParseFrameHeader(input, &info);
    check(!found || size >= 2 + 6 + 12, "a taken sample holds both segments");
    const auto header = CMotionSetupAviWriteFile::MakeFrameHeader(0x01020304, 5);
    std::vector<uint8_t> sample;
    if (CMotionSetupAviWriteFile::InsertFrameHeader(input, header, sample)) {
        check(sample.size() == size + 12, "the header adds 12 bytes");
        FrameHeaderInfo inserted;
        if (CMotionSetupAviReadFile::ParseFrameHeader(sample, &inserted))
            check(inserted.time_ms == 0x01020304 && inserted.status == 5, "the scan finds the inserted header");
    } else {
        check(sample.empty(), "a refused insertion leaves nothing");
    }

    // The input as a file.
    const int fd = ::memfd_create("video", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) break;
        written += size_t(n);
    }
    CMotionSetupAviReadFile reader("/proc/self/fd/" + std::to_string(fd));
    if (written == size && reader.Open()) {
        std::vector<uint8_t> buffer(format_sample_limit(kFormatVga));
        const int frames = reader.GetFrameCount();
        check(frames >= 0, "an open video counts its frames");
        for (int n = 0; n < frames && n < 64; ++n) {
            size_t got = buffer.size();
            if (reader.ReadFrame(n, buffer.data(), &got, nullptr)) check(got <= buffer.size(), "within the buffer");
        }
        reader.Close();
    }
    ::close(fd);
    return 0;
}
