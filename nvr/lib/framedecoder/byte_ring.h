// ByteRing: a ring buffer of fixed-size elements with its own lock; it grows on demand up to
// an optional maximum that is only ever raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace framedecoder::playback {

class ByteRing {
  public:
    // Storage for initialCapacity elements is allocated at once (Valid() tells whether it was).
    ByteRing(size_t elementSize, size_t initialCapacity);
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    bool Valid() const;
    // Appends n elements, all or none: false when they do not fit under the maximum or
    // memory runs out.
    [[nodiscard]] bool Write(const void* elements, size_t n);
    // Takes exactly n elements; false (nothing taken) when fewer are held.
    [[nodiscard]] bool Read(void* elements, size_t n);
    // Takes up to max elements; the count taken.
    size_t ReadUpTo(void* elements, size_t max);
    // Copies up to max elements from the front without taking them; the count copied.
    size_t Peek(void* elements, size_t max) const;
    void Clear();
    size_t Count() const;
    size_t Capacity() const;
    int64_t Maximum() const;
    // m <= 0 makes the ring unlimited; a positive m replaces the maximum only when it is
    // above both the current maximum (unlimited counting as below any m) and the capacity.
    void SetMaximum(int64_t m);

    std::mutex& Lock() const { return mutex_; }
    // The same operations for callers that already hold Lock().
    bool WriteLocked(const void* elements, size_t n);
    size_t ReadUpToLocked(void* elements, size_t max);
    void ClearLocked();
    size_t CountLocked() const { return count_; }

  private:
    bool Grow(size_t n);
    // Copies up to max elements from the front (lock held); the count copied.
    size_t PeekLocked(void* elements, size_t max) const;

    mutable std::mutex mutex_;
    const size_t elementSize_;
    std::unique_ptr<uint8_t[]> storage_;
    size_t capacity_ = 0;
    size_t read_ = 0;
    size_t write_ = 0;
    size_t count_ = 0;
    int64_t maximum_ = -1;
};

}  // namespace framedecoder::playback
