// Box and descriptor parsing shared by the fragment file writer and reader; positional I/O.
#include "hnvmp4_box.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/endian/endian.h"

namespace hnvmp4 {

using platform::endian::ByteReader;
using platform::endian::load_be32;

// Checks run in an order that cannot wrap: pos is compared with the data size before the
// subtraction. On success the whole box, header included, lies inside data; on failure out is left
// untouched. Sizes 0 and 1, which MP4 uses for "to the end" and 64-bit lengths, are refused.
bool parse_box(std::span<const uint8_t> data, size_t pos, BoxHeader* out) {
    if (pos > data.size() || data.size() - pos < box_header_size) return false;
    const uint32_t size = load_be32(&data[pos]);
    const uint32_t type = load_be32(&data[pos + 4]);
    if (size < box_header_size || type == 0 || size > data.size() - pos) return false;
    out->size = size;
    out->type = type;
    return true;
}

namespace {

// One descriptor: tag, expandable length, then its body bounded by that length.
struct Descriptor {
    uint8_t tag = 0;
    std::span<const uint8_t> body;
};

// The length comes in groups of seven bits, high group first, and a set top bit means another byte
// follows: 0x81 0x05 gives 1 << 7 | 5 = 133. On success the reader stands just after the body, so
// siblings can be read in a loop.
bool read_descriptor(ByteReader& r, Descriptor* d) {
    d->tag = r.u8();
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = r.u8();
        len = len << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
        if (i == 3) return false;  // more than four length bytes
    }
    if (!r.ok() || len > r.remaining()) return false;
    d->body = r.view(len);
    return r.ok();
}

}  // namespace

// Walks ES descriptor, then tag 0x04, then tag 0x05, and returns a range counted from the start of
// esds_body.
std::optional<ByteRange> esds_decoder_config(std::span<const uint8_t> esds_body) {
    ByteReader top(esds_body);
    top.skip(4);  // version and flags
    Descriptor es;
    if (!read_descriptor(top, &es) || es.tag != 0x03) return std::nullopt;

    ByteReader esr(es.body);
    esr.skip(2);  // ES_ID
    const uint8_t flags = esr.u8();
    if (flags & 0x80) esr.skip(2);  // depends on ES_ID
    if (flags & 0x40) esr.skip(esr.u8());  // URL
    if (flags & 0x20) esr.skip(2);  // OCR ES_ID
    while (esr.ok() && esr.remaining() > 0) {
        Descriptor dc;
        if (!read_descriptor(esr, &dc)) return std::nullopt;
        // The body is already consumed, so other tags are simply passed over.
        if (dc.tag != 0x04) continue;
        ByteReader dcr(dc.body);
        dcr.skip(13);  // object type, stream type, buffer size, bit rates
        while (dcr.ok() && dcr.remaining() > 0) {
            Descriptor dsi;
            if (!read_descriptor(dcr, &dsi)) return std::nullopt;
            if (dsi.tag == 0x05) {
                // The nested bodies are views into esds_body, so the pointer difference is the
                // offset.
                return ByteRange{size_t(dsi.body.data() - esds_body.data()), dsi.body.size()};
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Loops because pread may return fewer bytes than asked. On failure buf may be partly filled.
bool pread_all(int fd, void* buf, size_t n, uint64_t pos) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, off_t(pos));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) {
            // End of file leaves errno unset, so a code is supplied here.
            errno = EIO;
            return false;
        }
        p += got;
        n -= size_t(got);
        pos += uint64_t(got);
    }
    return true;
}

// A failure may leave the first part of the range already written.
bool pwrite_all(int fd, const void* buf, size_t n, uint64_t pos) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, n, off_t(pos));
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += put;
        n -= size_t(put);
        pos += uint64_t(put);
    }
    return true;
}

std::optional<uint64_t> file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return uint64_t(st.st_size);
}

}  // namespace hnvmp4
