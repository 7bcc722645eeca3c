// rt_BitIn: the bit reader every parser of the decoder core reads through, over a
// byte ring buffer with a virtual refill; plus the marker searches and stuffing rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace framedecoder {

// Timing record shared by a bit source and a video output: stream kind, presentation
// time (ms), frame duration (ms), a word cleared when a time is set, rate, a word set to 1.
struct TimingRecord {
    std::array<uint32_t, 6> words{};
};

class rt_BitIn {
  public:
    static constexpr uint32_t kFail = 0xFFFFFFFFu;  // every read past the data

    rt_BitIn() = default;
    rt_BitIn(const rt_BitIn&) = delete;
    rt_BitIn& operator=(const rt_BitIn&) = delete;

    // Virtual operations, in this order.
    virtual int32_t ReadBuff(uint8_t* dst, int32_t count, bool wait);
    virtual const char* GetName() const { return "rt_BitIn"; }
    virtual const TimingRecord* Prepare() { return nullptr; }
    virtual bool Release() { return true; }
    virtual void FreeBuffer();
    virtual ~rt_BitIn();

    // n is 1 to 32; past the data the result is kFail and the end flag is set.
    uint32_t GetBits(int n) {
        uint32_t v;
        if (Direct(n, v)) {
            rpos_ += uint64_t(n);
            return v;
        }
        return GetBitsSlow(n);
    }
    uint32_t ShowBits(int n);
    // The bytes from the read position on, when it stands on a byte boundary of a buffer
    // that no refill extends (an attached one): their count in avail. Null otherwise.
    const uint8_t* DirectBytes(size_t& avail) const {
        if (own_ != nullptr || buf_ == nullptr || (rpos_ & 7) != 0 || rpos_ > wpos_) return nullptr;
        avail = size_t((wpos_ - rpos_) >> 3);
        return buf_ + (rpos_ >> 3);
    }
    // After DirectBytes: n bytes read; with atEnd, a read past the data was attempted too.
    void ConsumeDirect(size_t n, bool atEnd) {
        rpos_ += uint64_t(n) * 8;
        if (atEnd) end_ = true;
    }
    // The next 32 bits when they lie wholly inside the data (with more behind them): reading
    // them, or any part of them, cannot reach the end. False otherwise (nothing changes).
    bool Peek32(uint32_t& v) const { return Direct(32, v); }
    // The same for the next 57 bits, in the top of v (the bits below them are not data to use).
    bool Peek57(uint64_t& v) const {
        if (rpos_ >= directEnd_) return false;
        uint64_t acc;
        std::memcpy(&acc, buf_ + (rpos_ >> 3), 8);
        v = __builtin_bswap64(acc) << (rpos_ & 7);
        return true;
    }
    // Like ShowBits, but bits past the data read as 0 and the end flag is left alone:
    // the VLC decoders look ahead further than the shortest code.
    uint32_t PeekBits(int n) {
        uint32_t v;
        return Direct(n, v) ? v : PeekBitsSlow(n);
    }
    uint64_t SkipBits(int n) {
        if (n > 0 && wpos_ - rpos_ >= uint64_t(n)) {
            rpos_ += uint64_t(n);
            return Position();
        }
        return SkipBitsSlow(n);
    }
    uint64_t UnGetBits(int n);
    void ByteAlign(int mode);
    uint32_t GetByte() { return GetBits(8); }
    int32_t ReadBytes(uint8_t* dst, int32_t n);
    bool IsEnd() const { return end_; }
    void ClearEnd() { end_ = false; }

    [[nodiscard]] bool AllocBuffer(int32_t bytes);
    void AttachBuffer(const uint8_t* data, size_t bytes);
    uint64_t DetachBuffer();

    void SetLookBack(uint32_t bits) { lookback_ = bits; }
    uint64_t Position() const { return base_ + rpos_; }
    // Bits between the read position and the end of what the buffer holds.
    uint64_t BitsBuffered() const { return wpos_ - rpos_; }
    uint64_t ReadPosition() const { return rpos_; }
    const char* LastError() const { return error_; }

  protected:
    // Makes at least n bits readable; false at the end of the data.
    bool Fill(uint64_t n);
    // The common case of every read: n bits (1 to 32) of eight whole bytes that lie
    // unwrapped inside the buffer, all of them written.
    bool Direct(int n, uint32_t& v) const {
        if (rpos_ >= directEnd_ || unsigned(n - 1) > 31u) return false;
        uint64_t acc;
        std::memcpy(&acc, buf_ + (rpos_ >> 3), 8);
        acc = __builtin_bswap64(acc);
        v = uint32_t((acc << (rpos_ & 7)) >> (64 - n));
        return true;
    }
    // Read positions below directEnd_ have eight whole bytes inside the buffer (first byte
    // + 8 <= size) that were all written ((position rounded down to a byte) + 64 <= wpos_).
    // Kept whenever the buffer or wpos_ changes.
    void UpdateDirect() {
        directEnd_ = 0;
        if (buf_ == nullptr || sizeBytes_ < 8 || wpos_ < 64) return;
        const uint64_t bySize = (sizeBytes_ - 8) * 8 + 8, byWritten = wpos_ - 56;
        directEnd_ = bySize < byWritten ? bySize : byWritten;
    }
    uint32_t GetBitsSlow(int n);
    uint32_t PeekBitsSlow(int n);
    uint64_t SkipBitsSlow(int n);
    uint8_t ByteAt(uint64_t bitpos) const {
        uint64_t byte = bitpos >> 3;
        if (mask_ != 0)
            byte &= (mask_ >> 3);
        else if (byte >= sizeBytes_)
            byte %= sizeBytes_;
        return buf_[byte];
    }

    const uint8_t* buf_ = nullptr;
    uint8_t* own_ = nullptr;
    uint64_t sizeBytes_ = 0;
    uint64_t mask_ = 0;
    uint64_t wpos_ = 0;
    uint64_t rpos_ = 0;
    uint64_t directEnd_ = 0;
    uint64_t base_ = 0;
    uint32_t lookback_ = 0;
    bool end_ = false;
    const char* error_ = nullptr;
};

// Marker searches and stuffing rules. Texts are returned on failure, nullptr on success.
const char* NextMarker(rt_BitIn& in, int bits, uint32_t value);
const char* NextMarker2(rt_BitIn& in, int bits1, uint32_t value1, int bits2, uint32_t value2);
void StartCodeStuffing(rt_BitIn& in);
uint32_t ByteAlignedLook(rt_BitIn& in, int n);
// Where a byte-by-byte start-code scan over data[at, end) may go on without missing one: two
// bytes before the next 0x01 byte, or end (no prefix 00 00 01 can end earlier), unless the
// byte read last (the lowest of `window`) is a 0x01 itself. When that is
// four bytes or more ahead, `window` (the scan's last four bytes, the latest lowest) becomes the
// four bytes before it, as reading them one by one would leave it; otherwise the answer is at.
size_t StartCodeScanSkip(const uint8_t* data, size_t at, size_t end, uint32_t& window);
// Skips user data runs; false when the data ended inside one (nothing else is an error).
bool SkipUserData(rt_BitIn& in);
// Verifies the stuffing that ends a data-partitioned packet; false when invalid.
bool CheckPacketEndStuffing(rt_BitIn& in);

extern const char* const kMsgNextMarker;
extern const char* const kMsgNextMarker2;

}  // namespace framedecoder
