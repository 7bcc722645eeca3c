// MediaFileWriter: the one interface through which every sound or movie file
// of the control is written (the WAV writer and the AVI writer implement it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "nvr/soundport/sample_codec.h"

namespace soundport {

// Results of the writer operations.
enum MediaWriteResult : int {
    kMediaOk = 0,
    kMediaFailed = -1,    // cannot create, not open, nothing to write
    kMediaDiskFull = -2,  // the disk is almost full
    kMediaTooLarge = -3,  // the file would pass 2 GB
};

// A picture handed to a movie writer: 24-bit rows as the decoder gives them.
struct MediaPicture {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

class MediaFileWriter {
  public:
    static constexpr size_t kMaxPathChars = 260;

    virtual ~MediaFileWriter() = default;

    // 0 on success, -1 when the file cannot be created; other values are the
    // movie library's failures.
    virtual int Open(const MediaPicture* first_picture, const SoundFileFormat& sound_format, int frame_rate,
                     int quality, int options, int raw) = 0;
    virtual void Close() = 0;
    virtual int WritePicture(const MediaPicture* picture) = 0;
    virtual int WriteSound(const uint8_t* bytes, int length) = 0;

    // The output path: at most 260 characters; an empty one means the
    // system's temporary folder. False (path unchanged) when too long.
    bool SetPath(const std::string& path);
    const std::filesystem::path& Path() const { return path_; }
    const std::filesystem::path& Folder() const { return folder_; }
    bool IsOpen() const { return open_; }

  protected:
    std::filesystem::path path_ = std::filesystem::temp_directory_path();
    int frame_rate_ = 10;
    int picture_height_ = 240;
    int picture_width_ = 320;
    bool open_ = false;
    std::filesystem::path folder_ = std::filesystem::temp_directory_path();
};

}  // namespace soundport
