// The two-frame store of the measurement: the newest two frames (CImageData slots), the change
// level of every block of the last comparison and the largest level met in the selected area.
//
// Lock order: the store's lock first, then the slots' (painting included: the locked views
// below take the store's lock first). Where both slots are held, slot 0 is taken before slot 1:
// which slot is current changes with every frame, so "current, then other" would take them in
// both orders (harmless only because the store's lock is held; a lock checker cannot see that). Frames are
// pushed from camera and player threads; comparisons run on the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/dib/dib.h"
#include "tools/motionsetup/core/measure/ms_img_buffer.h"

// One frame slot: the frame (or none) and the lock that guards it.
class CImageData {
  public:
    // The quality value of the frame (0 without a frame or coefficients).
    int32_t GetQuality();

  private:
    friend class CImageDatas;
    std::mutex lock_;
    std::unique_ptr<CImgBuffer> frame_;
};

class CImageDatas {
  public:
    // What the image frame control asks of one comparison. Rectangles are in blocks of the
    // current frames, right and bottom exclusive; a negative coordinate leaves the area unused.
    struct CompareRequest {
        int32_t selected = 0;  // 0 none, 1 to 4
        struct Area {
            int32_t left = -1, top = -1, right = -1, bottom = -1;
            int32_t level = 256;
        } areas[4];
        int32_t counts[4] = {0, 0, 0, 0};  // out: changed blocks per area
    };

    CImageDatas();
    ~CImageDatas();
    CImageDatas(const CImageDatas&) = delete;
    CImageDatas& operator=(const CImageDatas&) = delete;

    // The slot that is not current takes the frame (destroying the one it held) and becomes
    // current.
    void Push(std::unique_ptr<CImgBuffer> frame);
    // Destroys the older frame and zeroes the levels: the next comparison waits for a frame.
    void DropPrevious();
    // Both frames destroyed, current 0, maximum -1, levels zeroed.
    void Reset();
    // Sizes the level buffer for a picture: one int32 per 8 x 8 block, zeroed (none for 0).
    // False when the buffer cannot be had.
    bool SetImageSize(int32_t width, int32_t height);
    // Compares the two newest frames: false unless both have coefficients of equal block
    // geometry and equal quality and a level buffer exists. Only the picture's blocks are
    // compared (the level buffer's), not the padding blocks of whole MCUs.
    bool Compare(CompareRequest& request);

    // The largest level met in the selected area by the last comparison; -1 when none.
    int32_t GetMaximum();

    // The current frame's DIB with the store's and the slot's locks held.
    class DibLock {
      public:
        DibGlobal dib() const { return dib_; }

      private:
        friend class CImageDatas;
        std::unique_lock<std::mutex> store_, slot_;
        DibGlobal dib_ = nullptr;
    };
    DibLock LockCurrentDib();

    // The level buffer (blocks_across x blocks_down int32, row by row) with the store's lock.
    class LevelsLock {
      public:
        const int32_t* levels() const { return levels_; }
        int32_t blocks_across() const { return across_; }
        int32_t blocks_down() const { return down_; }

      private:
        friend class CImageDatas;
        std::unique_lock<std::mutex> store_;
        const int32_t* levels_ = nullptr;
        int32_t across_ = 0, down_ = 0;
    };
    LevelsLock LockLevels();

  private:
    void ClearLevels();  // store lock held
    void FreeLevels();

    std::mutex lock_;
    int current_ = 0;
    CImageData slots_[2];
    DibGlobal levels_ = nullptr;
    int32_t levels_across_ = 0, levels_down_ = 0;
    int32_t maximum_ = -1;
};
