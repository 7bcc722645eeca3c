// Box headers and the ES / DecoderConfig / DecSpecificInfo descriptor walk of esds.
#include "nvr/lib/framedecoder/mp4_boxes.h"

#include "platform/endian/endian.h"

namespace framedecoder::playback {
namespace {

constexpr uint8_t kEsDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
constexpr size_t kDecoderConfigFixedBytes = 13;  // object type, stream type, buffer size, bit rates

// A descriptor's tag and length at data[pos]; pos moves to its contents, which must end
// within limit.
bool ReadDescriptor(const uint8_t* data, size_t& pos, size_t limit, uint8_t& tag, size_t& length) {
    if (pos >= limit) return false;
    tag = data[pos++];
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= limit) return false;
        const uint8_t b = data[pos++];
        length = length << 7 | (b & 0x7F);
        if ((b & 0x80) == 0) return length <= limit - pos;
    }
    return false;
}

}  // namespace

bool ReadBoxHeader(const uint8_t* p, size_t available, BoxHeader& box) {
    if (p == nullptr || available < 8) return false;
    const uint32_t size = platform::endian::load_be32(p);
    if (size < 8 || size > available) return false;
    box.type = platform::endian::load_be32(p + 4);
    box.size = size;
    box.data = p + 8;
    box.dataSize = size - 8;
    return true;
}

bool FindDecoderSpecificInfo(const uint8_t* data, size_t size, const uint8_t*& info, size_t& length) {
    size_t pos = 4;  // version and flags
    uint8_t tag;
    size_t esLength;
    if (size < pos || !ReadDescriptor(data, pos, size, tag, esLength) || tag != kEsDescriptorTag)
        return false;
    const size_t esEnd = pos + esLength;
    if (esEnd - pos < 3) return false;
    const uint8_t flags = data[pos + 2];
    pos += 3;                    // ES_ID and flags
    if (flags & 0x80) pos += 2;  // depends on ES_ID
    if (flags & 0x40) {          // URL
        if (pos >= esEnd) return false;
        pos += 1 + size_t(data[pos]);
    }
    if (flags & 0x20) pos += 2;  // OCR ES_ID
    while (pos < esEnd) {
        size_t len;
        if (!ReadDescriptor(data, pos, esEnd, tag, len)) return false;
        if (tag != kDecoderConfigTag) {
            pos += len;
            continue;
        }
        const size_t configEnd = pos + len;
        if (len < kDecoderConfigFixedBytes) return false;
        pos += kDecoderConfigFixedBytes;
        while (pos < configEnd) {
            size_t infoLength;
            if (!ReadDescriptor(data, pos, configEnd, tag, infoLength)) return false;
            if (tag == kDecoderSpecificInfoTag) {
                info = data + pos;
                length = infoLength;
                return true;
            }
            pos += infoLength;
        }
        return false;
    }
    return false;
}

}  // namespace framedecoder::playback
