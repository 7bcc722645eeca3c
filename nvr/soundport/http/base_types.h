// Small types the audio control's classes share: an object with its own
// re-entrant lock, the format and block records 16-bit sound moves in, and
// big-endian field access for the stream records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace soundport {

// Base of sockets, connections, threads and queues: a serial number, an alive
// flag and a recursive lock (one thread may enter it again).
class LockableObject {
  public:
    LockableObject();
    virtual ~LockableObject();
    LockableObject(const LockableObject&) = delete;
    LockableObject& operator=(const LockableObject&) = delete;

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    int Serial() const { return serial_; }
    bool Alive() const { return alive_.load(std::memory_order_acquire) != 0; }

  private:
    // Several controls share a process: the counter is atomic.
    static std::atomic<int> next_serial_;
    const int serial_;
    std::atomic<int> alive_{1};
    std::recursive_mutex mutex_;
};

struct SampleFormat {
    int format_tag = 1;  // PCM
    int bytes_per_sample = 2;
    int sample_rate = 8000;
    int channels = 1;

    SampleFormat() = default;
    // Argument order as callers pass it: tag, rate, bytes per sample, channels.
    SampleFormat(int tag, int rate, int bytes, int channel_count)
        : format_tag(tag), bytes_per_sample(bytes), sample_rate(rate), channels(channel_count) {}

    int SampleRate() const { return sample_rate; }
    int Channels() const { return channels; }
    void CopyTo(SampleFormat& target) const { target = *this; }
    bool operator==(const SampleFormat&) const = default;
};

// Samples per audio block: 10 ms at 8000 Hz.
inline constexpr int kBlockSamples = 80;

// A block of 16-bit samples with its format; `generated` marks locally made
// comfort noise.
class SampleBlock {
  public:
    SampleBlock() = default;
    SampleBlock(const SampleFormat& format, std::vector<int16_t> samples, bool generated = false)
        : format_(format), samples_(std::move(samples)), generated_(generated) {}

    // Releases the samples; a second call does nothing.
    void Free() { std::vector<int16_t>().swap(samples_); }

    const int16_t* Samples() const { return samples_.empty() ? nullptr : samples_.data(); }
    int16_t* Samples() { return samples_.empty() ? nullptr : samples_.data(); }
    int Count() const { return static_cast<int>(samples_.size()); }
    bool IsGenerated() const { return generated_; }
    const SampleFormat& Format() const { return format_; }
    std::vector<int16_t>& Vector() { return samples_; }
    const std::vector<int16_t>& Vector() const { return samples_; }

  private:
    SampleFormat format_;
    std::vector<int16_t> samples_;
    bool generated_ = false;
};

// Big-endian fields at any byte offset (network order, no alignment needed).
uint8_t GetU8(const uint8_t* buffer, size_t offset, uint8_t* value = nullptr);
uint16_t GetU16(const uint8_t* buffer, size_t offset, uint16_t* value = nullptr);
uint32_t GetU32(const uint8_t* buffer, size_t offset, uint32_t* value = nullptr);
void PutU8(uint8_t* buffer, size_t offset, uint8_t value);
void PutU16(uint8_t* buffer, size_t offset, uint16_t value);
void PutU32(uint8_t* buffer, size_t offset, uint32_t value);

}  // namespace soundport
