// FrameSplitter: start-code scanning that resumes where the last Append ended.
#include "nvr/lib/framedecoder/core/frame_splitter.h"

#include <cmath>
#include <cstring>
#include <new>

namespace framedecoder {

namespace {
// Holds the start-code bytes that Scan compares after a 00 00 01 prefix. The two constants list
// them in the same order, so one scanning routine serves both stream families; Probe decides which
// set applies.
struct CodeSet {
    uint8_t seqStart, gov, seqEnd, picture;
};
constexpr CodeSet kMpeg4Codes{0xB0, 0xB3, 0xB1, 0xB6};
constexpr CodeSet kMpeg12Codes{0xB3, 0xB8, 0xB7, 0x00};
}  // namespace

FrameSplitter::FrameSplitter(size_t bufferBytes) {
    try {
        // A failed allocation leaves the vector empty, and that emptiness is the error state:
        // Append and NextFrame answer -1 and FrameType -2 from then on.
        buffer_.resize(bufferBytes);
    } catch (const std::bad_alloc&) {
        buffer_.clear();
    }
}

const TimingRecord* FrameSplitter::Prepare() {
    // With a frame found, the reader gets it together with the start code that ends it; otherwise
    // it gets all bytes held.
    const size_t n = found_ ? frameEnd_ : fill_;
    AttachBuffer(buffer_.empty() ? nullptr : buffer_.data() + start_, n);
    ClearEnd();
    return nullptr;
}

bool FrameSplitter::Release() {
    DetachBuffer();
    return true;
}

int32_t FrameSplitter::Append(const uint8_t* bytes, int32_t length) {
    if (buffer_.empty() || bytes == nullptr || length < 0) return -1;
    // Moving costs time, so it waits until the free tail is too short. With 100 bytes of buffer,
    // start_ 40 and fill_ 50, appending 20 finds room for 10, moves the data to the front and then
    // has room for 50. Scan positions count from start_ and stay valid.
    if (start_ > 0 && buffer_.size() - start_ - fill_ < size_t(length)) {
        std::memmove(buffer_.data(), buffer_.data() + start_, fill_);
        start_ = 0;
    }
    const size_t room = buffer_.size() - start_ - fill_;
    // A short count is normal when the buffer is nearly full; the caller has to offer the
    // remainder again after frames have been dropped.
    const size_t take = size_t(length) < room ? size_t(length) : room;
    std::memcpy(buffer_.data() + start_ + fill_, bytes, take);
    fill_ += take;
    return int32_t(take);
}

int32_t FrameSplitter::NextFrame() {
    if (buffer_.empty()) return -1;
    if (found_ && frameLen_ > 0) {
        // Only frames that were offered are dropped: consumed by moving the start on, so a
        // long stream handed over at once costs no copying per frame.
        start_ += frameLen_;
        fill_ -= frameLen_;
        // The scan position can lie beyond the dropped frame, because the next unit's start code
        // was already read. That code stays at the front of the data and is not scanned twice;
        // vopSeen_ and headerPending_ remember what it was.
        scanPos_ -= frameLen_;
        pendingCut_ = 0;
    }
    found_ = false;
    frameLen_ = frameEnd_ = 0;
    // Scan needs the code set that Probe selects, so no scanning happens until a first start code
    // with its code byte is held.
    if (probePending_ && !Probe()) return 0;
    Scan();
    return found_ ? int32_t(frameEnd_) : 0;
}

// Reads the first start code and, for MPEG-4, the VOL as far as the picture size.
bool FrameSplitter::Probe() {
    const uint8_t* d = Data();
    size_t i = 0;
    for (; i + 3 < fill_; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) break;
    if (i + 3 >= fill_) return false;
    // From here the probe counts as done, even if the VOL has not arrived yet; it is not repeated
    // for later data.
    probePending_ = false;
    const uint8_t code = d[i + 3];
    if (code == 0xB3) {
        mpeg12_ = true;
        kind_ = 1539;
        rate_ = 2997;
        return true;
    }
    kind_ = 1537;
    if (code == 0xB0 && i + 4 < fill_ && (d[i + 4] == 33 || d[i + 4] == 34)) kind_ = 1538;
    for (size_t j = i; j + 3 < fill_; ++j) {
        if (d[j] != 0 || d[j + 1] != 0 || d[j + 2] != 1 || (d[j + 3] & 0xF0) != 0x20)
            continue;
        rt_BitIn in;
        in.AttachBuffer(d + j + 4, fill_ - j - 4);
        in.SkipBits(1);
        in.SkipBits(8);
        // The optional VOL fields must be skipped at their exact widths, since every later field
        // depends on the bit position: 7 bits of layer identifier, 16 of extended aspect ratio, 3
        // of control parameters and 79 of VBV data.
        if (in.GetBits(1) == 1) in.SkipBits(7);
        if (in.GetBits(4) == 15) in.SkipBits(16);
        if (in.GetBits(1) == 1) {
            in.SkipBits(3);
            if (in.GetBits(1) == 1) in.SkipBits(79);
        }
        const uint32_t shape = in.GetBits(2);
        in.SkipBits(1);
        const uint32_t resolution = in.GetBits(16);
        in.SkipBits(1);
        if (in.IsEnd()) break;
        // The rate is kept in hundredths: a resolution of 25 gives 2500. A resolution of 0, or a
        // VOL that ends early, falls through to the 6000 default below.
        rate_ = resolution * 100;
        if (in.GetBits(1) == 1) break;  // fixed_vop_rate: the probe stops here
        if (shape == 0) {
            in.SkipBits(1);
            const uint32_t w = in.GetBits(13);
            in.SkipBits(1);
            const uint32_t h = in.GetBits(13);
            if (!in.IsEnd()) {
                width_ = uint16_t(w);
                height_ = uint16_t(h);
            }
        }
        break;
    }
    if (rate_ == 0) rate_ = 6000;
    return true;
}

void FrameSplitter::Scan() {
    const uint8_t* d = Data();
    const CodeSet& cs = mpeg12_ ? kMpeg12Codes : kMpeg4Codes;
    while (scanPos_ < fill_ && !found_) {
        scanPos_ = StartCodeScanSkip(d, scanPos_, fill_, window_);
        if (scanPos_ == fill_) break;
        // window_ keeps the last four bytes across calls, so a start code split between two Append
        // calls is still recognised.
        window_ = (window_ << 8) | d[scanPos_++];
        if ((window_ & 0xFFFFFF00u) != 0x100u) continue;
        const uint8_t code = uint8_t(window_);
        // The offset lies just past the code byte. A start code at the very front gives 4, so the
        // tests for 5 or more ask whether any data precedes it that could form a frame.
        const size_t offset = scanPos_;
        const bool inUse =
            code == cs.seqStart || code == cs.gov || code == cs.seqEnd || code == cs.picture || code == 0xB9;
        if (code == 0xB9) {
            // End of stream: nothing buffered is offered any more.
            fill_ = start_ = scanPos_ = frameLen_ = frameEnd_ = pendingCut_ = 0;
            vopSeen_ = headerPending_ = false;
        } else if (code == cs.seqEnd) {
            vopSeen_ = headerPending_ = false;
            if (offset >= 5) {
                // The end code belongs to the frame it closes, so here both lengths are equal; the
                // other cuts leave the four start-code bytes for the next frame.
                frameLen_ = frameEnd_ = offset;
                found_ = true;
            }
        } else if (code == cs.seqStart) {
            headerPending_ = true;
            vopSeen_ = false;
            if (offset >= 5) {
                frameLen_ = offset - 4;
                frameEnd_ = offset;
                found_ = true;
            }
        } else if (code == cs.gov) {
            vopSeen_ = false;
            if (offset >= 5) {
                if (headerPending_) {
                    // The cut waits for the picture. If the GOV code ends at 34 and the picture
                    // code at 50, the header frame is 30 bytes long, and the GOV stays with the
                    // picture that follows.
                    pendingCut_ = offset;
                } else {
                    frameLen_ = offset - 4;
                    frameEnd_ = offset;
                    found_ = true;
                }
            } else {
                headerPending_ = false;
            }
        } else if (code == cs.picture) {
            if (offset >= 5) {
                if (vopSeen_ || headerPending_) {
                    // A GOV passed while the header was pending belongs to this picture.
                    const size_t cut = (headerPending_ && pendingCut_ != 0) ? pendingCut_ : offset;
                    frameLen_ = cut - 4;
                    frameEnd_ = cut;
                    found_ = true;
                    headerPending_ = false;
                }
                vopSeen_ = true;
            } else {
                vopSeen_ = true;
                headerPending_ = false;
            }
        }
        if (inUse) window_ = 0xFFFFFF00u;
    }
}

int32_t FrameSplitter::FrameType() const {
    if (buffer_.empty()) return -2;
    const uint8_t* d = Data();
    const size_t len = found_ ? frameLen_ : fill_;
    // Only the first quarter of the frame is searched for the picture code: 400 bytes allow start
    // positions 0 to 99.
    const size_t tries = len / 4;
    const uint8_t pic = mpeg12_ ? 0x00 : 0xB6;
    for (size_t i = 0; i < tries && i + 5 < fill_; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1 || d[i + 3] != pic) continue;
        int32_t type = mpeg12_ ? int32_t((d[i + 5] >> 3) & 7) - 1 : int32_t(d[i + 4] >> 6);
        return (type == 0 || type == 1) ? type : -1;
    }
    return -1;
}

}  // namespace framedecoder
