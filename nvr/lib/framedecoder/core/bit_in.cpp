// rt_BitIn: ring-buffer bit reading with bounded refills, and the marker searches.
#include "nvr/lib/framedecoder/core/bit_in.h"

#include <cstdlib>
#include <cstring>

#include "platform/endian/endian.h"

namespace framedecoder {

// Reads bits from either an owned ring, refilled through ReadBuff, or a borrowed fixed buffer. The
// header's inline readers serve positions below directEnd_; other reads come to the Slow methods
// here, which call Fill for more data. rpos_ and wpos_ count bits without wrapping, and ByteAt
// folds them into the ring. The marker and stuffing functions build on the reader's public calls,
// except StartCodeScanSkip, which works on plain bytes.
const char* const kMsgNextMarker = "?NextMarker():the next marker is not found";
const char* const kMsgNextMarker2 = "?NextMarker2():the next marker is not found";

// Fill takes 0 as the end of the data, so a ring gets its bytes from an override.
int32_t rt_BitIn::ReadBuff(uint8_t*, int32_t, bool) {
    return 0;
}

// Leaves rpos_ and wpos_ alone, since AllocBuffer and AttachBuffer still add rpos_ to base_
// afterwards.
void rt_BitIn::FreeBuffer() {
    std::free(own_);
    own_ = nullptr;
    buf_ = nullptr;
    sizeBytes_ = 0;
    mask_ = 0;
    UpdateDirect();
}

rt_BitIn::~rt_BitIn() {
    std::free(own_);
}

bool rt_BitIn::AllocBuffer(int32_t bytes) {
    FreeBuffer();
    if (bytes < 1) return false;
    own_ = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    if (own_ == nullptr) return false;
    buf_ = own_;
    sizeBytes_ = uint64_t(bytes);
    const uint64_t bits = sizeBytes_ * 8;
    // Wrapping by mask works only for a power of two: 1024 bytes give mask 8191, while 1000 bytes
    // give 0 and ByteAt uses the modulo.
    mask_ = (bits & (bits - 1)) == 0 ? bits - 1 : 0;
    base_ += rpos_;
    rpos_ = wpos_ = 0;
    end_ = false;
    UpdateDirect();
    return true;
}

// The bytes are borrowed, not copied, so they must outlive their use here. Unlike AllocBuffer,
// this leaves end_ as it was.
void rt_BitIn::AttachBuffer(const uint8_t* data, size_t bytes) {
    FreeBuffer();
    buf_ = data;
    sizeBytes_ = data != nullptr ? bytes : 0;
    const uint64_t bits = sizeBytes_ * 8;
    mask_ = (bits != 0 && (bits & (bits - 1)) == 0) ? bits - 1 : 0;
    base_ += rpos_;
    rpos_ = 0;
    wpos_ = bits;
    UpdateDirect();
}

uint64_t rt_BitIn::DetachBuffer() {
    const uint64_t pos = rpos_;
    if (own_ == nullptr)
        buf_ = nullptr;
    else
        FreeBuffer();
    buf_ = nullptr;
    sizeBytes_ = 0;
    mask_ = 0;
    base_ += rpos_;
    rpos_ = wpos_ = 0;
    UpdateDirect();
    return pos;
}

bool rt_BitIn::Fill(uint64_t n) {
    while (wpos_ - rpos_ < n) {
        if (own_ == nullptr || sizeBytes_ == 0) {
            end_ = true;
            return false;
        }
        // Free room: what the ring holds may not reach back past the look-back reserve.
        const uint64_t keepFrom = rpos_ > lookback_ ? rpos_ - lookback_ : 0;
        // Bytes that may not be overwritten, a partly used one included. In a full ring of 1024
        // bytes, with rpos_ 4100 and a look-back of 32 bits, 4124 bits are kept, so used is 516
        // and room 508.
        const uint64_t used = (wpos_ - keepFrom + 7) / 8;
        if (used >= sizeBytes_) {
            end_ = true;
            return false;
        }
        const uint64_t wbyte = (wpos_ / 8) % sizeBytes_;
        uint64_t room = sizeBytes_ - used;
        // One call fills only up to the physical end of the ring; the loop goes on from byte 0 if
        // bits are still lacking.
        if (room > sizeBytes_ - wbyte) room = sizeBytes_ - wbyte;
        if (room > 0x40000000u) room = 0x40000000u;
        const int32_t got = ReadBuff(own_ + wbyte, int32_t(room), true);
        if (got <= 0) {
            if (got < 0) error_ = "ReadBuff() Error";
            end_ = true;
            return false;
        }
        wpos_ += uint64_t(got) * 8;
        UpdateDirect();
    }
    return true;
}

uint32_t rt_BitIn::ShowBits(int n) {
    if (n < 1 || n > 32) return kFail;
    if (!Fill(uint64_t(n))) return kFail;
    return PeekBits(n);
}

uint32_t rt_BitIn::PeekBitsSlow(int n) {
    if (n < 1 || n > 32) return 0;
    if (wpos_ - rpos_ < uint64_t(n)) {
        const bool wasEnd = end_;
        Fill(uint64_t(n));
        end_ = wasEnd;
    }
    uint32_t direct;
    if (Direct(n, direct)) return direct;
    uint64_t acc = 0;
    const uint64_t first = rpos_ & ~uint64_t(7);
    const int skip = int(rpos_ - first);
    // With rpos_ 13 and n 12, skip is 5, so 3 bytes are gathered and shifted right by 7. At worst
    // 5 bytes are needed, hence the 64-bit accumulator.
    const int bytes = (skip + n + 7) / 8;
    for (int i = 0; i < bytes; ++i) {
        const uint64_t at = first + uint64_t(i) * 8;
        acc = (acc << 8) | (at < wpos_ ? ByteAt(at) : 0);
    }
    // Bits of a partly written last byte beyond wpos_ are never present: wpos_ is byte-granular.
    const int total = bytes * 8;
    acc >>= (total - skip - n);
    return uint32_t(acc & ((n == 32) ? 0xFFFFFFFFull : ((1ull << n) - 1)));
}

uint32_t rt_BitIn::GetBitsSlow(int n) {
    if (n < 1 || n > 32) return kFail;
    // A failed read does not move rpos_. Since 32 one-bits also equal kFail, only IsEnd() can tell
    // such a value from the end.
    if (!Fill(uint64_t(n))) return kFail;
    const uint32_t v = PeekBits(n);
    rpos_ += uint64_t(n);
    return v;
}

uint64_t rt_BitIn::SkipBitsSlow(int n) {
    if (n > 0) {
        if (!Fill(uint64_t(n)))
            rpos_ = wpos_;
        else
            rpos_ += uint64_t(n);
    }
    return Position();
}

// Stops at the start of the current buffer and does not clear end_. In a ring, bits further back
// than the look-back may already be overwritten.
uint64_t rt_BitIn::UnGetBits(int n) {
    if (n > 0) rpos_ = uint64_t(n) > rpos_ ? 0 : rpos_ - uint64_t(n);
    return Position();
}

void rt_BitIn::ByteAlign(int mode) {
    const uint64_t abs = Position();
    const uint64_t rem = abs % 8;
    if (rem == 0) return;
    // From position 13, mode 1 moves on to 16 and other modes go back to 8.
    if (mode == 1)
        SkipBits(int(8 - rem));
    else
        UnGetBits(int(rem));
}

int32_t rt_BitIn::ReadBytes(uint8_t* dst, int32_t n) {
    int32_t i = 0;
    for (; i < n; ++i) {
        const uint32_t b = GetBits(8);
        if (b == kFail && end_) break;
        dst[i] = uint8_t(b);
    }
    return i;
}

// Slides a 24-bit window one byte at a time and compares its top bits, so markers have at most 24
// bits. On success the reader stands at the marker's first bit. end_ must be clear on entry, or
// the search fails at once.
static const char* SearchMarker(rt_BitIn& in, int bits1, uint32_t value1, int bits2, uint32_t value2,
                                const char* failure) {
    in.ByteAlign(0);
    uint32_t window = 0;
    for (int i = 0; i < 2; ++i) {
        const uint32_t b = in.GetBits(8);
        if (in.IsEnd()) return failure;
        window = (window << 8) | b;
    }
    for (;;) {
        const uint32_t b = in.GetBits(8);
        if (in.IsEnd()) return failure;
        window = ((window << 8) | b) & 0xFFFFFFu;
        if ((window >> (24 - bits1)) == value1 || (bits2 > 0 && (window >> (24 - bits2)) == value2)) {
            in.UnGetBits(24);
            return nullptr;
        }
    }
}

const char* NextMarker(rt_BitIn& in, int bits, uint32_t value) {
    return SearchMarker(in, bits, value, 0, 0, kMsgNextMarker);
}

const char* NextMarker2(rt_BitIn& in, int bits1, uint32_t value1, int bits2, uint32_t value2) {
    return SearchMarker(in, bits1, value1, bits2, value2, kMsgNextMarker2);
}

void StartCodeStuffing(rt_BitIn& in) {
    const int k = 8 - int(in.Position() % 8);
    // On a boundary a zero byte may begin a start code and is kept; another value is skipped as a
    // whole byte of stuffing.
    if (k == 8 && in.ShowBits(8) == 0) return;
    in.SkipBits(k);
}

uint32_t ByteAlignedLook(rt_BitIn& in, int n) {
    const int k = 8 - int(in.Position() % 8);
    const uint32_t stuffing = in.PeekBits(k);
    // Stuffing is a 0 followed by ones up to the boundary: for k = 3 the pattern is 011, or 3.
    if (stuffing == (1u << (k - 1)) - 1) {
        // Look past the stuffing without moving: peek k + n bits, drop the first k.
        if (k + n <= 32) return in.PeekBits(k + n) & (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1));
        in.SkipBits(k);
        const uint32_t v = in.PeekBits(n);
        in.UnGetBits(k);
        return v;
    }
    return in.PeekBits(n);
}

size_t StartCodeScanSkip(const uint8_t* data, size_t at, size_t end, uint32_t& window) {
    // The 0x01 just read may be followed by the code byte.
    if (end <= at || (window & 0xFF) == 1) return at;
    const void* one = std::memchr(data + at, 1, end - at);
    const size_t next = one == nullptr ? end + 2 : size_t(static_cast<const uint8_t*>(one) - data);
    // Ensures that the four bytes loaded start no earlier than at. With at 10 and the 0x01 at 20,
    // window takes bytes 14 to 17 and the scan resumes at 18.
    if (next < at + 6) return at;
    window = platform::endian::load_be32(data + next - 6);
    return next - 2;
}

bool SkipUserData(rt_BitIn& in) {
    while (in.ShowBits(32) == 0x000001B2u) {
        in.SkipBits(32);
        // The run ends at the next start-code prefix; the data's end ends it too.
        while (in.ShowBits(24) != 0x000001u) {
            // At the end ShowBits gives kFail, which never equals the prefix, so without this test
            // the loop would not stop.
            if (in.IsEnd()) return false;
            in.SkipBits(8);
        }
        StartCodeStuffing(in);
    }
    return true;
}

bool CheckPacketEndStuffing(rt_BitIn& in) {
    in.ByteAlign(0);
    in.UnGetBits(8);
    const uint32_t b = in.GetBits(8);
    if (in.IsEnd()) return false;
    int ones = 0;
    while (ones < 8 && ((b >> ones) & 1u)) ++ones;
    if (ones > 7) return false;
    // Goes back over the ones, their leading 0 and one bit more, to stand on the last bit before
    // the stuffing. For 0x57 that is 3 + 2 = 5 bits.
    in.UnGetBits(ones + 2);
    return true;
}

}  // namespace framedecoder
