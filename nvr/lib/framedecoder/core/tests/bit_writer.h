// A small MSB-first bit writer for hand-made test streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace framedecoder::testing {

class BitWriter {
public:
    BitWriter& Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1);
        return *this;
    }
    // Bits given as text, e.g. "0111"; other characters are ignored.
    BitWriter& Put(const std::string& text) {
        for (char c : text)
            if (c == '0' || c == '1') PutBit(c == '1');
        return *this;
    }
    BitWriter& StartCode(uint8_t code) {
        AlignZero();
        return Put(0x000001, 24).Put(code, 8);
    }
    // MPEG-4 stuffing: a 0 and then 1s up to the byte boundary (a whole byte when aligned).
    BitWriter& Stuff() {
        PutBit(0);
        while (count_ % 8 != 0) PutBit(1);
        return *this;
    }
    BitWriter& AlignZero() {
        while (count_ % 8 != 0) PutBit(0);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    size_t BitCount() const { return count_; }

private:
    void PutBit(bool b) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
        ++count_;
    }
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

}  // namespace framedecoder::testing
