// IB_ImageBuffer: the two-slot buffer a live image thread writes frames into.
// The writer fills the slot not written last while readers take the slot
// written last; each slot has its own lock, taken without waiting (a few
// tries), so neither side ever blocks the other for long.
//
// Each slot holds 100000 bytes at start and grows to size x 1.1, never behind the back of a reader
// that holds it; a lock is tried 10 times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class IB_ImageBuffer {
  public:
    static constexpr size_t kInitialCapacity = 100000;
    static constexpr int kLockTries = 10;

    IB_ImageBuffer();
    IB_ImageBuffer(const IB_ImageBuffer&) = delete;
    IB_ImageBuffer& operator=(const IB_ImageBuffer&) = delete;

    // Writer: locks a slot, starting with the one not written last and
    // alternating; false (data null) when both stay locked.
    bool IB_GetAddImageBuffer(int32_t& index, uint8_t*& data);
    // Writer: the slot holds `size` bytes, becomes the slot written last and
    // is unlocked.
    void IB_CommitImage(int32_t index, size_t size);
    // Gives the slot size x 1.1 bytes (its old bytes are dropped). With
    // `lock_it` the slot is locked for the change (a few tries) and unlocked
    // after; false, and nothing changed, when that lock cannot be had or the
    // memory cannot. The writer passes false for the slot it holds.
    bool IB_GrowImageSlot(int32_t index, size_t size, bool lock_it);
    size_t IB_GetSlotCapacity(int32_t index) const;
    // Reader: locks the slot written last; false when it stays locked.
    bool IB_LockLatestImage(int32_t& index, uint8_t*& data, size_t& size);
    void IB_UnlockImage(int32_t index);

  private:
    bool try_lock(int32_t index);

    struct Slot {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
        size_t size = 0;
        std::mutex lock;
    };
    Slot slots_[2];
    std::mutex latest_mutex_;  // guards latest_ (a leaf)
    int32_t latest_ = 0;
};
