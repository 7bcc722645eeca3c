// Explicit little- and big-endian field access. Every file and wire format is
// read and written through these, field by field; never by overlaying a struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace platform::endian {

inline uint16_t load_be16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t load_be64(const uint8_t* p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }
inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | uint16_t(p[1]) << 8); }
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load_le64(const uint8_t* p) { return uint64_t(load_le32(p)) | uint64_t(load_le32(p + 4)) << 32; }

inline void store_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void store_be64(uint8_t* p, uint64_t v) {
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}
inline void store_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void store_le64(uint8_t* p, uint64_t v) {
    store_le32(p, uint32_t(v));
    store_le32(p + 4, uint32_t(v >> 32));
}

// Sequential reader over a byte span. A read past the end yields zero and
// clears ok(), so a parser can read a whole record and check once.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }

    uint8_t u8() { return take(1) ? data_[pos_ - 1] : 0; }
    uint16_t be16() { return take(2) ? load_be16(&data_[pos_ - 2]) : 0; }
    uint32_t be32() { return take(4) ? load_be32(&data_[pos_ - 4]) : 0; }
    uint64_t be64() { return take(8) ? load_be64(&data_[pos_ - 8]) : 0; }
    uint16_t le16() { return take(2) ? load_le16(&data_[pos_ - 2]) : 0; }
    uint32_t le32() { return take(4) ? load_le32(&data_[pos_ - 4]) : 0; }
    uint64_t le64() { return take(8) ? load_le64(&data_[pos_ - 8]) : 0; }

    // Copies n bytes out; on a short read copies nothing and clears ok().
    bool bytes(void* out, size_t n) {
        if (!take(n)) return false;
        if (n) std::memcpy(out, &data_[pos_ - n], n);
        return true;
    }
    std::span<const uint8_t> view(size_t n) {
        if (!take(n)) return {};
        return data_.subspan(pos_ - n, n);
    }
    bool skip(size_t n) { return take(n); }

private:
    bool take(size_t n) {
        if (!ok_ || n > data_.size() - pos_) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Appending writer into a growing byte vector, with patching of fields whose
// value is known only later (sizes written as placeholders first).
class ByteWriter {
public:
    std::vector<uint8_t>& buffer() { return buf_; }
    const std::vector<uint8_t>& buffer() const { return buf_; }
    size_t size() const { return buf_.size(); }

    void u8(uint8_t v) { buf_.push_back(v); }
    void be16(uint16_t v) { store_be16(grow(2), v); }
    void be32(uint32_t v) { store_be32(grow(4), v); }
    void be64(uint64_t v) { store_be64(grow(8), v); }
    void le16(uint16_t v) { store_le16(grow(2), v); }
    void le32(uint32_t v) { store_le32(grow(4), v); }
    void le64(uint64_t v) { store_le64(grow(8), v); }
    void bytes(const void* p, size_t n) {
        if (n) std::memcpy(grow(n), p, n);
    }
    void zeros(size_t n) { buf_.resize(buf_.size() + n, 0); }
    void fourcc(const char (&tag)[5]) { bytes(tag, 4); }

    void patch_be32(size_t at, uint32_t v) { store_be32(&buf_.at(at + 3) - 3, v); }
    void patch_le32(size_t at, uint32_t v) { store_le32(&buf_.at(at + 3) - 3, v); }

private:
    uint8_t* grow(size_t n) {
        buf_.resize(buf_.size() + n);
        return buf_.data() + buf_.size() - n;
    }
    std::vector<uint8_t> buf_;
};

}  // namespace platform::endian
