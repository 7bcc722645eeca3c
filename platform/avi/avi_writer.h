// A RIFF AVI 1.0 file writer: one video stream and an optional audio stream,
// chunks in the order they are written ('00db' pictures by default, '00dc'
// for compressed ones, '01wb' sound), an 'idx1' index and the header counts
// written at close. Frame positions the caller skips are written as empty
// picture chunks, so a frame's position in the stream is its time slot. AVI
// 1.0 ends below 2 GiB: a write that would take the file there is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::avi {

// Four characters as the little-endian word RIFF stores.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct VideoStreamInfo {
    uint32_t handler = fourcc("DIB ");
    uint32_t scale = 1;
    uint32_t rate = 10;  // frames per `scale` seconds
    uint32_t quality = 0;  // 0xFFFFFFFF (-1): the default quality
    uint32_t chunk_id = fourcc("00db");  // '00dc' for compressed pictures (Motion JPEG)
    uint32_t suggested_buffer = 0;       // the stream header's buffer size; 0: the largest picture, at close
    int32_t width = 0, height = 0;
    std::vector<uint8_t> format;  // the bitmap header and its colour table
    std::string name;
};

struct AudioStreamInfo {
    uint32_t scale = 1;  // the block alignment
    uint32_t rate = 8000;
    int32_t quality = -1;
    std::vector<uint8_t> format;  // the wave format record
    std::string name;
};

// Largest file size AVI 1.0 keeps (the RIFF size is a signed 32-bit count in
// many readers).
inline constexpr uint64_t kMaxFileBytes = 0x7FFFFFFF;

class AviWriter {
  public:
    AviWriter() = default;
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    enum class Create {
        kReplace,    // a file of that name is replaced
        kExclusive,  // a file of that name is refused (file_exists), never touched
    };
    // Creates the file and writes its headers. A file this call created and
    // could not write is removed again.
    [[nodiscard]] std::error_code open(const std::filesystem::path& path, const VideoStreamInfo& video,
                                       const std::optional<AudioStreamInfo>& audio,
                                       Create create = Create::kReplace);
    // The picture of frame `position`; positions after the last one written
    // and before this one become empty frames. A position already written
    // is refused (invalid_argument).
    [[nodiscard]] std::error_code write_video(uint32_t position, const uint8_t* data, size_t size);
    // Sound bytes (whole blocks of the stream's alignment).
    [[nodiscard]] std::error_code write_audio(const uint8_t* data, size_t size);
    // Writes the index and the counts, and closes. Also done by the destructor.
    std::error_code close();

    bool is_open() const { return fd_ >= 0; }
    uint64_t file_bytes() const { return end_; }
    uint32_t video_frames() const { return video_frames_; }
    uint64_t audio_blocks() const { return audio_blocks_; }

  private:
    struct IndexEntry {
        uint32_t id, flags, offset, size;
    };
    std::error_code put_chunk(uint32_t id, const uint8_t* data, size_t size, uint32_t flags);
    std::error_code put_empty_frames(uint32_t count);
    std::error_code fail(std::error_code e);

    int fd_ = -1;
    uint64_t end_ = 0;
    uint64_t movi_at_ = 0;  // where the 'movi' list's size is
    uint64_t avih_at_ = 0, video_strh_at_ = 0, audio_strh_at_ = 0;
    uint32_t audio_align_ = 1;
    uint32_t video_chunk_id_ = fourcc("00db");
    uint32_t video_suggested_ = 0;
    uint32_t video_frames_ = 0;
    uint64_t audio_blocks_ = 0;
    uint32_t max_video_chunk_ = 0, max_audio_chunk_ = 0;
    std::vector<IndexEntry> index_;
};

}  // namespace platform::avi
