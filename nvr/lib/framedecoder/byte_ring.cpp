// ByteRing growth, wrapping copies and the maximum rule.
#include "nvr/lib/framedecoder/byte_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace framedecoder::playback {

// Keeps fixed-size elements in one circular array guarded by a single mutex. The public calls take
// the lock and the Locked variants do the work; std::mutex is not recursive, so a caller holding
// Lock() must use only the Locked ones. Positions and counts are in elements and are multiplied by
// elementSize_ just for the copies. A write that lacks room goes through Grow, which replaces the
// array, while reads copy through PeekLocked and then advance read_.
ByteRing::ByteRing(size_t elementSize, size_t initialCapacity) : elementSize_(elementSize) {
    if (elementSize_ == 0 || initialCapacity == 0) return;
    // Not zeroed: untouched pages of a large ring cost no memory until used.
    storage_.reset(new (std::nothrow) uint8_t[elementSize_ * initialCapacity]);
    if (storage_) capacity_ = initialCapacity;
}

bool ByteRing::Valid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return storage_ != nullptr;
}

// Runs with the lock held, from WriteLocked. Counting n twice leaves spare room, and the sum is
// rounded up to a multiple of 1024: 1000 held plus 100 new gives 1200, so 2048.
bool ByteRing::Grow(size_t n) {
    size_t newCapacity = (count_ + 2 * n + 1023) / 1024 * 1024;
    if (maximum_ >= 0 && uint64_t(newCapacity) > uint64_t(maximum_)) {
        // The rounded size can pass the maximum although the data fits: with a maximum of 1500,
        // those 1100 elements get a capacity of 1500.
        if (uint64_t(maximum_) < uint64_t(count_) + n) return false;
        newCapacity = size_t(maximum_);
    }
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[newCapacity * elementSize_]);
    if (!grown) return false;
    // Unwrap so that the read index becomes 0.
    const size_t first = std::min(count_, capacity_ - read_);
    if (count_ > 0) {
        std::memcpy(grown.get(), storage_.get() + read_ * elementSize_, first * elementSize_);
        std::memcpy(grown.get() + first * elementSize_, storage_.get(), (count_ - first) * elementSize_);
    }
    // Replaced only after both copies, so a failed allocation above leaves the old contents
    // intact.
    storage_ = std::move(grown);
    capacity_ = newCapacity;
    read_ = 0;
    write_ = count_ == capacity_ ? 0 : count_;
    return true;
}

bool ByteRing::WriteLocked(const void* elements, size_t n) {
    if (n == 0) return true;
    if (elements == nullptr || elementSize_ == 0) return false;
    if (maximum_ >= 0 && uint64_t(count_) + n > uint64_t(maximum_)) return false;
    if (!storage_) {
        // Storage is null only while capacity_ is 0, so a ring that began without storage refuses
        // data instead of growing.
        if (capacity_ == 0) return false;
    }
    if (n > capacity_ - count_ && !Grow(n)) return false;
    const auto* src = static_cast<const uint8_t*>(elements);
    const size_t first = std::min(n, capacity_ - write_);
    std::memcpy(storage_.get() + write_ * elementSize_, src, first * elementSize_);
    std::memcpy(storage_.get(), src + first * elementSize_, (n - first) * elementSize_);
    // A full ring ends with write_ == read_, just like an empty one; count_ tells them apart.
    write_ = (write_ + n) % capacity_;
    count_ += n;
    return true;
}

size_t ByteRing::PeekLocked(void* elements, size_t max) const {
    const size_t n = std::min(max, count_);
    if (n == 0 || elements == nullptr) return 0;
    auto* dst = static_cast<uint8_t*>(elements);
    const size_t first = std::min(n, capacity_ - read_);
    std::memcpy(dst, storage_.get() + read_ * elementSize_, first * elementSize_);
    std::memcpy(dst + first * elementSize_, storage_.get(), (n - first) * elementSize_);
    return n;
}

size_t ByteRing::ReadUpToLocked(void* elements, size_t max) {
    const size_t n = PeekLocked(elements, max);
    if (n == 0) return 0;  // also keeps an empty ring (capacity 0) out of the modulo
    read_ = (read_ + n) % capacity_;
    count_ -= n;
    return n;
}

size_t ByteRing::Peek(void* elements, size_t max) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return PeekLocked(elements, max);
}

void ByteRing::ClearLocked() {
    read_ = write_ = count_ = 0;
}

bool ByteRing::Write(const void* elements, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return WriteLocked(elements, n);
}

bool ByteRing::Read(void* elements, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n > count_) return false;
    return ReadUpToLocked(elements, n) == n;
}

size_t ByteRing::ReadUpTo(void* elements, size_t max) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ReadUpToLocked(elements, max);
}

void ByteRing::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
}

size_t ByteRing::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

size_t ByteRing::Capacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

int64_t ByteRing::Maximum() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maximum_;
}

void ByteRing::SetMaximum(int64_t m) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (m <= 0) {
        maximum_ = -1;
        return;
    }
    // A set maximum therefore never lies below the capacity: with 1024 slots, 512 is ignored and
    // an unlimited ring stays unlimited.
    if ((maximum_ < 0 || m > maximum_) && uint64_t(m) > capacity_) maximum_ = m;
}

}  // namespace framedecoder::playback
