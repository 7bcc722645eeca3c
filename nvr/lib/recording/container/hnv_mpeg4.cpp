// MPEG-4 samples of exported movies: start-code scans, the VOL header parse
// (ISO/IEC 14496-2, up to the picture size) and the sample addition.
#include "hnv_mpeg4.h"

#include "hnv_error.h"

namespace {

// Reads bits most significant first; past the end every read fails.
class BitReader {
  public:
    // The bit count is formed in 64 bits, since eight times a large 32-bit length would overflow.
    BitReader(const uint8_t* data, uint32_t length) : data_(data), bits_(uint64_t(length) * 8) {}
    bool read(int count, uint32_t& value) {
        // Checked before anything moves, so a failed read leaves the position and the value as
        // they were.
        if (pos_ + uint64_t(count) > bits_) return false;
        value = 0;
        // Position 10, for example, lies in byte 1 and is shifted right by 5: the third bit from
        // the top.
        for (int i = 0; i < count; ++i, ++pos_)
            value = value << 1 | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return true;
    }
    bool skip(uint64_t count) {
        if (pos_ + count > bits_) return false;
        pos_ += count;
        return true;
    }

  private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

constexpr uint32_t kShapeRectangular = 0, kShapeGrayscale = 3;

// The size of the VOL header whose body starts at `data`; false when the
// shape is not rectangular or the header ends first.
bool ParseVol(const uint8_t* data, uint32_t length, hnv_picture_size& size) {
    BitReader b(data, length);
    // verid stays 1 when the header carries none; it decides below whether a grayscale shape is
    // followed by an extension.
    uint32_t v = 0, verid = 1, shape = 0, resolution = 0, width = 0, height = 0;
    if (!b.skip(1 + 8) || !b.read(1, v)) return false;  // random access, object type
    if (v) {
        if (!b.read(4, verid) || !b.skip(3)) return false;
    }
    if (!b.read(4, v)) return false;  // aspect ratio
    // Ratio 15 announces an explicit one: 8 bits for the width and 8 for the height.
    if (v == 15 && !b.skip(16)) return false;
    if (!b.read(1, v)) return false;  // control parameters
    if (v) {
        if (!b.skip(2 + 1) || !b.read(1, v)) return false;
        // The optional buffer (VBV) parameters take 79 bits with their marker bits; none of them
        // is needed for the size.
        if (v && !b.skip(79)) return false;
    }
    if (!b.read(2, shape)) return false;
    if (shape == kShapeGrayscale && verid != 1 && !b.skip(4)) return false;
    if (!b.skip(1) || !b.read(16, resolution) || !b.skip(1) || !b.read(1, v)) return false;
    if (v) {
        // The fixed time increment takes as many bits as the values below the resolution need, at
        // least 1: a resolution of 30 gives 5, since 16 < 30 <= 32.
        int bits = 1;
        while (bits < 16 && (uint32_t(1) << bits) < resolution) ++bits;
        if (!b.skip(uint64_t(bits))) return false;
    }
    if (shape != kShapeRectangular) return false;
    if (!b.skip(1) || !b.read(13, width) || !b.skip(1) || !b.read(13, height)) return false;
    size = {width, height};
    return true;
}

}  // namespace

int64_t hnv_mpeg4_first_picture(const uint8_t* data, uint32_t length) {
    if (!data) return -1;
    // The bound keeps the four-byte look-ahead inside the data, so fewer than four bytes find
    // nothing.
    for (uint32_t i = 0; i + 3 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] == 0xB3 || data[i + 3] == 0xB6))
            return i;
    return -1;
}

hnv_picture_size hnv_mpeg4_picture_size(const uint8_t* data, uint32_t length) {
    hnv_picture_size found;
    if (!data) return found;
    for (uint32_t i = 0; i + 3 < length; ++i) {
        // video_object_layer_start_code: 00 00 01 20 to 2F
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0xF0) != 0x20) continue;
        hnv_picture_size size;
        // A header that cannot be parsed leaves the size of an earlier one standing; a later good
        // one replaces it.
        if (ParseVol(data + i + 4, length - i - 4, size)) found = size;
    }
    // One zero side resets both, so a real width is never paired with a default height.
    if (found.width == 0 || found.height == 0) found = hnv_picture_size{};
    return found;
}

hnvsample* hnv_add_sample_single(hnvidx* idx, hnvtrack* track, uint64_t time_ms, const uint8_t* data,
                                 uint32_t length, uint32_t* err) {
    // The buffer may live on the stack: its bytes are written during the call, and the sample
    // drops its pointer to it when it enters the tables.
    const hnv_buffer buffer{length, data, nullptr};
    return hnv_add_sample_multibuf(idx, track, time_ms, &buffer, err);
}

static bool HasPictureSize(const hnvtrack* track) {
    const auto& st = track->table;
    // current counts from 1, and 0 means that no description is selected.
    if (st.current == 0 || st.current > st.descriptions.size()) return false;
    const hnv_description& d = st.descriptions[st.current - 1];
    return d.value2 != 0 && d.value3 != 0;
}

hnvsample* hnv_add_sample_mpeg4(hnvidx* idx, hnvtrack* track, uint64_t time_ms, const uint8_t* data,
                                uint32_t length, uint32_t* err) {
    if (!idx) return hnv_set_error(err, HNV_E_INDEX_POINTER), nullptr;
    if (!track) return hnv_set_error(err, HNV_E_TRACK_POINTER), nullptr;
    if (!data) return hnv_set_error(err, HNV_E_SAMPLE_POINTER), nullptr;
    if (!HasPictureSize(track)) {
        const int64_t picture = hnv_mpeg4_first_picture(data, length);
        // Without a picture the configuration's end is unknown: configure nothing.
        if (picture < 0) return hnv_set_error(err, HNV_E_SAMPLE_POINTER), nullptr;
        // The offset came from a scan of a 32-bit length, so the cast loses nothing.
        const uint32_t configLength = uint32_t(picture);
        const hnv_picture_size size = hnv_mpeg4_picture_size(data, configLength);
        // A frame that starts with its picture has no configuration: null and length 0 are passed,
        // and the size is the 640 x 480 default.
        if (hnvtrack_config_mpeg4(track, size.width, size.height, configLength ? data : nullptr, configLength, err) < 0)
            return nullptr;
        // From here data starts at the GOV or VOP. Frames that find a size already configured skip
        // this branch and are stored whole.
        data += configLength;
        length -= configLength;
    }
    return hnv_add_sample_single(idx, track, time_ms, data, length, err);
}
