// VideoOut: receives each decoded 4:2:0 picture and converts it into its output format;
// DibVideoOut keeps the result as a 24-bit bottom-up DIB (header and pixels in one block);
// PlanarVideoOut keeps it as planar 4:2:0 in a buffer of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "nvr/lib/framedecoder/core/bit_in.h"
#include "nvr/lib/framedecoder/core/video_format.h"

namespace framedecoder {

class VideoOut {
  public:
    VideoOut() = default;
    VideoOut(const VideoOut&) = delete;
    VideoOut& operator=(const VideoOut&) = delete;

    virtual const char* GetName() const { return "VideoOut"; }
    virtual bool SetFormat(const VideoFormat* input);
    virtual bool Deliver() { return true; }
    virtual bool Clear();
    virtual ~VideoOut() = default;
    virtual TimingRecord* GetTiming() { return nullptr; }

    // Converts one picture (planes with the input record's padded stride) into the output
    // buffer by the output format code; the bytes written (the previous count for an unknown code).
    uint32_t WritePicture(const uint8_t* y, const uint8_t* cb, const uint8_t* cr);

    void SetOutputFormat(const VideoFormat& f) { out_ = f; }
    void SetBuffer(uint8_t* buffer, uint32_t size) {
        buffer_ = buffer;
        bufferSize_ = size;
    }
    const VideoFormat& OutputFormat() const { return out_; }
    const VideoFormat& InputFormat() const { return in_; }
    bool HasInput() const { return hasInput_; }
    uint8_t* Buffer() const { return buffer_; }
    uint32_t BufferSize() const { return bufferSize_; }
    uint32_t Written() const { return written_; }
    // Pictures converted so far.
    uint64_t PictureCount() const { return pictures_; }

  protected:
    VideoFormat out_;
    VideoFormat in_;
    bool hasInput_ = false;
    uint8_t* buffer_ = nullptr;
    uint32_t bufferSize_ = 0;
    uint32_t written_ = 0;
    uint64_t pictures_ = 0;
};

class DibVideoOut : public VideoOut {
  public:
    static constexpr uint32_t kHeaderSize = 40;

    bool SetFormat(const VideoFormat* input) override;
    bool Clear() override;

    // Copies the 40 header bytes and the pixels: 1 when both destinations were given and a
    // DIB exists; without a DIB the header destination is zeroed and the answer is 0.
    int32_t CopyPicture(uint8_t* pixels, uint8_t* header) const;
    const std::vector<uint8_t>& Dib() const { return dib_; }

  private:
    std::vector<uint8_t> dib_;
};

class PlanarVideoOut : public VideoOut {
  public:
    // Takes format 83 at the input's size; a new buffer only when the size changes.
    bool SetFormat(const VideoFormat* input) override;

  private:
    std::vector<uint8_t> store_;
};

}  // namespace framedecoder
