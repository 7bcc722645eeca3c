// CImageDatas: the two newest frames and their block-by-block comparison.
#include "tools/motionsetup/core/measure/ms_image_datas.h"

#include <algorithm>
#include <cstring>

#include "nvr/lib/recording/motion/block_difference.h"

namespace dib = platform::dib;

// Keeps two frame slots whose roles swap with each Push, so the slot that is not current holds the
// older frame that Compare measures against. Compare writes one change level per 8 x 8 block,
// counts the blocks at or above each area's level and notes the selected area's largest;
// LockLevels and GetMaximum hand these results out afterwards. It needs two pushed frames and a
// level buffer from SetImageSize. Store methods take a slot's lock only after lock_, while
// GetQuality takes just its slot's.
int32_t CImageData::GetQuality() {
    std::lock_guard<std::mutex> g(lock_);
    return frame_ && frame_->Coefficients() ? frame_->Coefficients()->quality : 0;
}

CImageDatas::CImageDatas() = default;

CImageDatas::~CImageDatas() {
    FreeLevels();
}

// Takes no lock itself; SetImageSize calls it with lock_ held. The dimensions go to 0 with the
// pointer, so a view never reports blocks without a buffer.
void CImageDatas::FreeLevels() {
    if (levels_) dib::global_free(levels_);
    levels_ = nullptr;
    levels_across_ = levels_down_ = 0;
}

void CImageDatas::ClearLevels() {
    if (uint8_t* p = dib::global_lock(levels_)) {
        std::memset(p, 0, dib::global_size(levels_));
        dib::global_unlock(levels_);
    }
}

void CImageDatas::Push(std::unique_ptr<CImgBuffer> frame) {
    // Declared outside the locked scope, so the replaced frame is destroyed, and its blocks freed,
    // after both locks are released.
    std::unique_ptr<CImgBuffer> old;
    {
        std::lock_guard<std::mutex> store(lock_);
        CImageData& target = slots_[1 - current_];
        std::lock_guard<std::mutex> slot(target.lock_);
        old = std::move(target.frame_);
        target.frame_ = std::move(frame);
        current_ = 1 - current_;
    }
}

void CImageDatas::DropPrevious() {
    std::unique_ptr<CImgBuffer> old;
    // Taken after `old` is declared, so the dropped frame is destroyed once this lock is gone. The
    // current frame stays, and the next Push fills the emptied slot.
    std::lock_guard<std::mutex> store(lock_);
    {
        CImageData& other = slots_[1 - current_];
        std::lock_guard<std::mutex> slot(other.lock_);
        old = std::move(other.frame_);
    }
    ClearLevels();
}

void CImageDatas::Reset() {
    std::unique_ptr<CImgBuffer> a, b;
    std::lock_guard<std::mutex> store(lock_);
    {
        std::lock_guard<std::mutex> s0(slots_[0].lock_);
        std::lock_guard<std::mutex> s1(slots_[1].lock_);
        a = std::move(slots_[0].frame_);
        b = std::move(slots_[1].frame_);
    }
    current_ = 0;
    maximum_ = -1;
    ClearLevels();
}

bool CImageDatas::SetImageSize(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> store(lock_);
    FreeLevels();
    if (width <= 0 || height <= 0) return true;
    // Rounds up so that a partial block counts: a width of 100 gives 107 / 8 = 13 blocks. The
    // 64-bit sum keeps the added 7 from overflowing near the int32 limit.
    const int32_t across = int32_t((int64_t(width) + 7) / 8), down = int32_t((int64_t(height) + 7) / 8);
    levels_ = dib::global_alloc(size_t(across) * size_t(down) * sizeof(int32_t));
    if (!levels_) return false;
    levels_across_ = across;
    levels_down_ = down;
    return true;
}

int32_t CImageDatas::GetMaximum() {
    std::lock_guard<std::mutex> store(lock_);
    return maximum_;
}

namespace {

// A frame's coefficients and geometry, read under its slot's lock.
struct FrameBlocks {
    const int16_t* values = nullptr;
    int32_t across = 0, down = 0, quality = 0;
    DibGlobal block = nullptr;
};

bool frame_blocks(CImgBuffer* frame, FrameBlocks* out) {
    if (!frame || !frame->Coefficients()) return false;
    const CQDCT_COEFF& c = *frame->Coefficients();
    // BlockCount is 0 when the block is smaller than its declared geometry, so the indexing in
    // Compare stays inside the coefficients.
    if (c.BlockCount() == 0) return false;
    out->across = c.info.blocks_across;
    out->down = c.info.blocks_down;
    out->quality = c.quality;
    out->block = c.info.coefficients;
    return true;
}

}  // namespace

bool CImageDatas::Compare(CompareRequest& request) {
    std::lock_guard<std::mutex> store(lock_);
    // Cleared before the checks, so a comparison that returns false leaves no levels of an earlier
    // pair to be shown.
    ClearLevels();
    CImageData& cur = slots_[current_];
    CImageData& prev = slots_[1 - current_];
    // Both slots, always in index order: which one is current changes with every frame.
    std::lock_guard<std::mutex> lock0(slots_[0].lock_);
    std::lock_guard<std::mutex> lock1(slots_[1].lock_);

    FrameBlocks a, b;  // a: previous, b: current
    if (!frame_blocks(prev.frame_.get(), &a) || !frame_blocks(cur.frame_.get(), &b)) return false;
    if (a.across != b.across || a.down != b.down || !levels_) return false;
    if (a.quality != b.quality) return false;

    const auto* pa = reinterpret_cast<const int16_t*>(dib::global_lock(a.block));
    const auto* pb = reinterpret_cast<const int16_t*>(dib::global_lock(b.block));
    auto* levels = reinterpret_cast<int32_t*>(dib::global_lock(levels_));
    const bool locked = pa && pb && levels;
    if (locked) {
        const motion_level_scale scale = motion_level_scale_for(a.quality);
        maximum_ = -1;
        std::fill(std::begin(request.counts), std::end(request.counts), 0);
        // Frames carry whole MCUs; the level buffer holds the picture's blocks. Compare the
        // blocks both have, each frame read with its own stride.
        const int32_t rows = std::min(a.down, levels_down_), cols = std::min(a.across, levels_across_);
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < cols; ++c) {
                // The strides can differ: with 4 blocks across in the frame and 3 in the buffer,
                // row 1, column 2 reads from (1 * 4 + 2) * 64 = 384 and writes to 1 * 3 + 2 = 5.
                const size_t at = (size_t(r) * size_t(a.across) + size_t(c)) * 64;
                const int32_t level = motion_scaled_level(motion_block_difference(pa + at, pb + at), scale);
                levels[size_t(r) * size_t(levels_across_) + size_t(c)] = level;
                for (int k = 0; k < 4; ++k) {
                    const CompareRequest::Area& area = request.areas[k];
                    if (area.left < 0 || area.top < 0 || area.right < 0 || area.bottom < 0) continue;
                    if (r < area.top || r >= area.bottom || c < area.left || c >= area.right) continue;
                    if (level >= area.level) ++request.counts[k];
                    // Independent of area.level, so blocks too weak to be counted still raise the
                    // maximum; selected 0 matches no area and leaves it at -1.
                    if (k + 1 == request.selected && level >= maximum_) maximum_ = level;
                }
            }
        }
    }
    if (levels) dib::global_unlock(levels_);
    if (pb) dib::global_unlock(b.block);
    if (pa) dib::global_unlock(a.block);
    return locked;
}

// The returned view owns both locks until it is destroyed: Push waits for it, and the holding
// thread must not call another locking store method meanwhile, as std::mutex is not recursive.
CImageDatas::DibLock CImageDatas::LockCurrentDib() {
    DibLock l;
    l.store_ = std::unique_lock<std::mutex>(lock_);
    CImageData& cur = slots_[current_];
    l.slot_ = std::unique_lock<std::mutex>(cur.lock_);
    l.dib_ = cur.frame_ ? cur.frame_->Dib() : nullptr;
    return l;
}

CImageDatas::LevelsLock CImageDatas::LockLevels() {
    LevelsLock l;
    l.store_ = std::unique_lock<std::mutex>(lock_);
    l.levels_ = reinterpret_cast<const int32_t*>(dib::global_lock(levels_));
    if (l.levels_)
        dib::global_unlock(levels_);  // a locked block keeps its address; the store's lock guards it
    l.across_ = levels_across_;
    l.down_ = levels_down_;
    return l;
}
