// IB_ImageBuffer: two slots, a lock each, and the index of the slot written last.
#include "nvr/viewer/camera/ib_image_buffer.h"

#include <new>
#include <thread>

// Passes frames from a writer to readers with slot locks that stay held between calls. A writer
// takes a slot with IB_GetAddImageBuffer, may enlarge it, fills it and publishes it with
// IB_CommitImage; a reader pairs IB_LockLatestImage with IB_UnlockImage. As the locks are
// std::mutex, the thread that took a slot must also release it.
IB_ImageBuffer::IB_ImageBuffer() {
    for (Slot& s : slots_) {
        s.data = std::make_unique<uint8_t[]>(kInitialCapacity);
        s.capacity = kInitialCapacity;
    }
}

bool IB_ImageBuffer::try_lock(int32_t index) {
    for (int i = 0; i < kLockTries; ++i) {
        if (slots_[index].lock.try_lock()) return true;
        std::this_thread::yield();
    }
    return false;
}

bool IB_ImageBuffer::IB_GetAddImageBuffer(int32_t& index, uint8_t*& data) {
    int32_t i;
    {
        std::lock_guard g(latest_mutex_);
        i = latest_ == 0 ? 1 : 0;
    }
    // Ten tries alternate between the slots: with latest_ 0 and slot 1 held by a reader, the
    // second try takes slot 0, so the newest frame may be the one overwritten.
    for (int t = 0; t < kLockTries; ++t, i ^= 1) {
        if (slots_[i].lock.try_lock()) {
            index = i;
            data = slots_[i].data.get();
            return true;
        }
        std::this_thread::yield();
    }
    data = nullptr;
    return false;
}

void IB_ImageBuffer::IB_CommitImage(int32_t index, size_t size) {
    Slot& s = slots_[index & 1];
    // A size past the capacity is cut, so readers never run off the slot: 120000 in a 100000-byte
    // slot is recorded as 100000.
    s.size = size <= s.capacity ? size : s.capacity;
    {
        // Taken while the slot lock is held; the other methods drop latest_mutex_ before trying a
        // slot, so the two cannot deadlock.
        std::lock_guard g(latest_mutex_);
        latest_ = index & 1;
    }
    s.lock.unlock();
}

bool IB_ImageBuffer::IB_GrowImageSlot(int32_t index, size_t size, bool lock_it) {
    Slot& s = slots_[index & 1];
    if (lock_it && !try_lock(index & 1)) return false;
    const auto capacity = size_t(float(size) * 1.1f);
    // The nothrow form yields null on failure, leaving the old bytes and capacity in place.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[capacity]);
    const bool ok = data != nullptr;
    if (ok) {
        // Frees the old bytes, so a data pointer handed out earlier is no longer valid.
        s.data = std::move(data);
        s.capacity = capacity;
        s.size = 0;
    }
    if (lock_it) s.lock.unlock();
    return ok;
}

size_t IB_ImageBuffer::IB_GetSlotCapacity(int32_t index) const { return slots_[index & 1].capacity; }

bool IB_ImageBuffer::IB_LockLatestImage(int32_t& index, uint8_t*& data, size_t& size) {
    for (int t = 0; t < kLockTries; ++t) {
        int32_t i;
        {
            std::lock_guard g(latest_mutex_);
            // Read afresh on each try, since a commit may have moved it.
            i = latest_;
        }
        if (slots_[i].lock.try_lock()) {
            index = i;
            data = slots_[i].data.get();
            size = slots_[i].size;
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

void IB_ImageBuffer::IB_UnlockImage(int32_t index) { slots_[index & 1].lock.unlock(); }
