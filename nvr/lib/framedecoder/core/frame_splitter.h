// FrameSplitter: buffers an incoming MPEG-4 (or MPEG-1/2) elementary stream and offers
// it to the decoder one coded frame at a time, cut at start codes.
#pragma once

#include <cstdint>
#include <vector>

#include "nvr/lib/framedecoder/core/bit_in.h"

namespace framedecoder {

class FrameSplitter : public rt_BitIn {
  public:
    explicit FrameSplitter(size_t bufferBytes);

    const TimingRecord* Prepare() override;
    bool Release() override;

    // The bytes held, from the frame offered last on; null when the buffer could not be allocated.
    const uint8_t* BufferPointer() const { return buffer_.empty() ? nullptr : buffer_.data() + start_; }
    // Copies what fits behind the fill; the count taken, or -1 without buffer or bytes.
    int32_t Append(const uint8_t* bytes, int32_t length);
    // Drops the frame offered last and scans on: the new frame's end (bytes, including
    // the next unit's start code), 0 when none is complete yet, -1 without a buffer.
    int32_t NextFrame();
    // Coding type of the current frame: 0 I, 1 P, -1 unknown, -2 without a buffer.
    int32_t FrameType() const;

    uint32_t StreamKind() const { return kind_; }
    uint32_t Rate() const { return rate_; }
    uint16_t ProbedWidth() const { return width_; }
    uint16_t ProbedHeight() const { return height_; }
    size_t Fill() const { return fill_; }

  private:
    bool Probe();
    void Scan();

    const uint8_t* Data() const { return buffer_.data() + start_; }

    std::vector<uint8_t> buffer_;
    // The bytes held are buffer_[start_, start_ + fill_): a frame offered and dropped moves
    // start_ on, and Append moves the bytes held to the front only when the free room behind
    // them is too short. Every other position below counts from start_.
    size_t start_ = 0;
    size_t fill_ = 0;
    size_t scanPos_ = 0;
    size_t frameLen_ = 0;    // bytes of the current frame
    size_t frameEnd_ = 0;    // including the terminating start code
    size_t pendingCut_ = 0;  // a GOV passed while a header was pending
    bool found_ = false;
    uint32_t window_ = 0xFFFFFF00u;
    bool vopSeen_ = false;
    bool headerPending_ = false;
    bool probePending_ = true;
    bool mpeg12_ = false;
    uint32_t kind_ = 0;
    uint32_t rate_ = 0;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
};

}  // namespace framedecoder
