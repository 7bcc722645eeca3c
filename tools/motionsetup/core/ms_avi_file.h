// MotionSetup's test videos: AVI files of one Motion JPEG stream whose every
// sample is the camera's JPEG with a 12-byte frame header inserted after SOI
// (after the camera's APP0 when there is one): APP1 "FF E1 00 0A", the
// frame's time in milliseconds since the recording's first frame and its
// status word, both 32-bit big-endian. The reader takes a sample only with
// the camera's "KX" APP0 (its capture time) and that frame header.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/avi/avi_reader.h"
#include "platform/avi/avi_writer.h"

inline constexpr size_t kFrameHeaderBytes = 12;
// The test video's pictures: the 640 x 480 family (format 0) and 768 x 576 (format 1).
inline constexpr int kFormatVga = 0, kFormatPal = 1;

// The bytes of a 24-bit picture with rows padded to 4 bytes: the stream's
// suggested buffer, and what the player reads a sample into.
inline uint32_t picture_buffer_bytes(int width, int height) {
    return uint32_t(height) * ((uint32_t(width) * 24 / 8 + 3) / 4 * 4);
}
// The largest sample the player takes for a format.
uint32_t format_sample_limit(int format);

class CMotionSetupAviWriteFile {
  public:
    CMotionSetupAviWriteFile(std::filesystem::path path, int width, int height, int fps);
    ~CMotionSetupAviWriteFile();
    CMotionSetupAviWriteFile(const CMotionSetupAviWriteFile&) = delete;
    CMotionSetupAviWriteFile& operator=(const CMotionSetupAviWriteFile&) = delete;

    // Creates the file and its stream; false when a file is open already or
    // it cannot be made. kExclusive refuses a file that exists (a video is
    // never written over another).
    bool Create(platform::avi::AviWriter::Create mode = platform::avi::AviWriter::Create::kExclusive);
    // Writes one camera JPEG with its frame header as the next sample (a key
    // frame). False when no file is open, the data do not begin with SOI, a
    // leading APP0 claims more bytes than the JPEG holds, or the write fails.
    bool WriteFrame(const uint8_t* jpeg, size_t length, uint32_t time_ms, uint32_t status);
    // Writes the index and closes; the count goes back to 0.
    bool Close();
    uint32_t FrameCount() const { return frames_; }
    const std::filesystem::path& path() const { return path_; }

    static std::array<uint8_t, kFrameHeaderBytes> MakeFrameHeader(uint32_t time_ms, uint32_t status);
    // The sample: SOI, the leading APP0 if any, the header, the rest. False
    // (nothing in `out`) for data that do not begin with SOI or an APP0
    // longer than the data.
    static bool InsertFrameHeader(std::span<const uint8_t> jpeg, const std::array<uint8_t, kFrameHeaderBytes>& header,
                                  std::vector<uint8_t>& out);

  private:
    const std::filesystem::path path_;
    const int width_, height_, fps_;
    platform::avi::AviWriter writer_;
    uint32_t frames_ = 0;
};

// What a sample's headers say.
struct FrameHeaderInfo {
    uint32_t time_ms = 0;
    uint32_t status = 0;
    uint64_t capture_time = 0;  // seconds since 1970, from the camera's APP0
};

class CMotionSetupAviReadFile {
  public:
    CMotionSetupAviReadFile() = default;
    explicit CMotionSetupAviReadFile(std::filesystem::path path) : path_(std::move(path)) {}

    // False when open already, or the file is not a whole test video.
    bool Open();
    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const { return reader_.is_open(); }
    // Frames, or -1 when not open.
    int GetFrameCount() const;
    // Reads frame `index` into `buffer` (its size in, the sample's out) and its
    // headers; false when the sample cannot be read, does not fit the buffer,
    // or lacks the camera's APP0 or the frame header.
    bool ReadFrame(int index, uint8_t* buffer, size_t* size, FrameHeaderInfo* info) const;

    // The scan of a sample for the camera's "KX" APP0 and the frame header;
    // it reads only inside the sample and each segment.
    static bool ParseFrameHeader(std::span<const uint8_t> sample, FrameHeaderInfo* info);

  private:
    std::filesystem::path path_;
    platform::avi::AviReader reader_;
};
