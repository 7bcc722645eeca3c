// MovieFileWriter: the movie's streams, the time slots, the stamp's font and
// the size rules.
#include "nvr/soundport/movie_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/endian/endian.h"

namespace soundport {
namespace {

using platform::endian::store_le16;
using platform::endian::store_le32;

// Writes pictures and sound into an uncompressed AVI file through avi_. Open fixes the picture
// size, describes both streams and resets the counters; WritePicture then builds each frame in
// frame_ and files it under a slot number taken from the clock. The first picture's tick is the
// zero point for both streams, and WriteSound pads with near silence to keep up with it. Byte
// counters shared by the two writing methods hold the movie under 2 GB.
constexpr uint64_t kLimit = 2147483647;
constexpr uint64_t kSafeMargin = 1327104;
constexpr uint64_t kIndexBytesPerSlot = 24;

}  // namespace

// Each pair is a byte offset and a word stored little-endian; bytes no pair covers stay zero from
// the array's initialisation. The last word, at 116, ends exactly at byte 120.
std::array<uint8_t, 120> MovieFileWriter::Mpeg4CodecState() {
    std::array<uint8_t, 120> s{};
    const std::pair<size_t, uint32_t> words[] = {
        {0, 0x534D0003},  {4, 0xBAADF00D}, {12, 0x40A77000}, {16, 75},          {20, 8},
        {24, 0xBAADF00D}, {28, 7000},      {100, 5000},      {104, 0xBAADF00D}, {116, 0xBAADF00D}};
    for (const auto& [at, v] : words) store_le32(&s[at], v);
    return s;
}

namespace {

// The stamp's glyphs, 5 x 7, top row first, leftmost pixel in bit 4.
struct Glyph {
    char c;
    uint8_t rows[7];
};
// Covers the characters DrawTime's format prints; one without a glyph would come out as a white
// cell. In '1', the top row 0x04 sets bit 2, the middle of the five columns.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// The two sizes: the small one stands for 8 points, the large one (for
// pictures 640 wide) for 12. Glyphs are scaled; a cell has a margin.
struct FontSize {
    int scale, cell_width, cell_height;
};
constexpr FontSize kSmall{1, 6, 11};
constexpr FontSize kLarge{2, 12, 16};

// A positive height means bottom-up rows in this bitmap format, which DrawTime relies on when it
// flips y.
std::vector<uint8_t> bitmap_header(int width, int height) {
    std::vector<uint8_t> h(40, 0);
    store_le32(&h[0], 40);
    store_le32(&h[4], uint32_t(width));
    store_le32(&h[8], uint32_t(height));
    store_le16(&h[12], 1);
    store_le16(&h[14], 24);
    return h;  // no compression, image size 0, no colour table
}

// Rows are padded to a multiple of 4 bytes: a width of 321 gives 963 bytes, rounded up to 964.
size_t row_bytes(int width) {
    return (size_t(width) * 3 + 3) & ~size_t(3);
}

}  // namespace

// A bad path or a file that cannot be created gives kMediaFailed; from then on every refusal also
// removes the file. open_ is set only after the AVI writer has accepted both streams, so a failed
// call leaves the writer closed.
int MovieFileWriter::Open(const MediaPicture* first, const SoundFileFormat& sound_format, int frame_rate,
                          int quality, int options, int raw) {
    Close();
    // The folder: before the last '\' or '/'; one level is made.
    const std::string p = path_.string();
    if (p.empty() || p.size() > kMaxPathChars || p.back() == '\\' || p.back() == '/') return kMediaFailed;
    const size_t cut = p.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0) {
        std::error_code ec;
        std::filesystem::create_directory(p.substr(0, cut), ec);
        // These two errors may still mean a usable folder, so the file creation below decides.
        if (ec && ec != std::errc::file_exists && ec != std::errc::permission_denied) return kMediaFailed;
    }
    {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return kMediaFailed;
        ::close(fd);
    }
    auto refuse = [&] {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        return kMediaLibraryError;
    };
    // The range keeps WritePicture's slot length, 1000 / frame_rate_, between 33 and 1000 ms and
    // so never a zero divisor.
    if (!first || !first->pixels || first->width <= 0 || first->height <= 0 || frame_rate < 1 ||
        frame_rate > 30)
        return refuse();
    options_ = options;
    frame_rate_ = frame_rate;
    in_width_ = first->width;
    in_height_ = first->height;
    out_width_ = in_width_;
    out_height_ = in_height_;
    if ((options_ & kAviExpand640) && in_width_ == 640 && in_height_ == 240) out_height_ = 480;
    large_font_ = out_width_ == 640;
    // The compressors types 1 and 2 name are not installed on this system:
    // the compressed stream cannot be made.
    if (codec_type_ != kUncompressed) return refuse();
    platform::avi::VideoStreamInfo video;
    video.rate = uint32_t(frame_rate);
    video.quality = uint32_t(quality);
    video.width = out_width_;
    video.height = out_height_;
    video.format = bitmap_header(out_width_, out_height_);
    video.name = "Pelorin Moonfield";
    platform::avi::AudioStreamInfo audio;
    // rate / scale is the sample rate: a block of 2 at 8000 Hz gives 16000 / 2. A zero block
    // counts as 1 to keep the scale above zero.
    audio.scale = sound_format.block_align ? sound_format.block_align : 1;
    audio.rate = audio.scale * sound_format.samples_per_sec;
    audio.format.resize(18);
    store_le16(&audio.format[0], sound_format.format_tag);
    store_le16(&audio.format[2], sound_format.channels);
    store_le32(&audio.format[4], sound_format.samples_per_sec);
    store_le32(&audio.format[8], sound_format.avg_bytes_per_sec);
    store_le16(&audio.format[12], sound_format.block_align);
    store_le16(&audio.format[14], sound_format.bits_per_sample);
    store_le16(&audio.format[16], sound_format.extra_size);
    if (avi_.open(path_, video, audio)) return refuse();
    raw_ = raw != 0;
    // Needed only to encode the filler for gaps in WriteSound; null makes that filler zero bytes.
    sound_codec_ = raw_ ? nullptr : sound_format.format_tag == 6 ? &kALawCodec : &kMuLawCodec;
    // Zeroed once here; WritePicture copies only the pixel bytes, so the row padding stays zero.
    frame_.assign(row_bytes(out_width_) * size_t(out_height_), 0);
    last_slot_ = -1;
    open_ = true;
    first_picture_ = true;
    video_bytes_ = 2048;
    frames_ = 0;
    picture_slots_ = 0;
    sound_samples_ = 0;
    last_tick_ = TickMs(clock_);
    return kMediaOk;
}

void MovieFileWriter::Close() {
    open_ = false;
    (void)avi_.close();
    frame_.clear();
    frame_.shrink_to_fit();
}

// Called for a picture that opens a new slot. sound_samples_ can be added as bytes because
// WriteSound counts one byte a sample.
int MovieFileWriter::SizeCheck() {
    const std::optional<uint64_t> free = free_space_ ? free_space_(folder_) : std::nullopt;
    if (!free) return kMediaFailed;
    if (*free <= kMinFreeBytes) return kMediaDiskFull;
    const uint64_t margin = (options_ & kAviSafe2GBCheck) ? kSafeMargin : 0;
    if (margin + video_bytes_ + sound_samples_ + (picture_slots_ + 1) * kIndexBytesPerSlot >= kLimit)
        return kMediaTooLarge;
    return kMediaOk;
}

void MovieFileWriter::DrawTime(uint8_t* rows, size_t stride) {
    const FontSize f = large_font_ ? kLarge : kSmall;
    const std::time_t now = std::time_t(clock_.wall_now().time_since_epoch().count() / 1000);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The box: 23 cells wide from the right edge, one cell high, 2 pixels
    // above the bottom; the text from its left, on white.
    const int left = out_width_ - 23 * f.cell_width;
    const int top = out_height_ - f.cell_height - 2;
    auto put = [&](int x, int y, uint8_t v) {
        // Clips to the picture: one narrower than 138 pixels makes left negative with the small
        // font, and a write there would land outside the row.
        if (x < 0 || x >= out_width_ || y < 0 || y >= out_height_ - 2 || y < top) return;
        uint8_t* p = rows + size_t(out_height_ - 1 - y) * stride + size_t(x) * 3;  // bottom-up rows
        p[0] = p[1] = p[2] = v;
    };
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        const Glyph* g = nullptr;
        for (const auto& k : kGlyphs)
            if (k.c == text[i]) g = &k;
        const int cx = left + int(i) * f.cell_width;
        for (int y = 0; y < f.cell_height; ++y)
            for (int x = 0; x < f.cell_width; ++x) {
                const int gx = (x - f.scale / 2) / f.scale, gy = (y - 2 * f.scale) / f.scale;
                // The lower bounds on x and y are needed because division truncates towards zero:
                // with scale 2, x = 0 gives (0 - 1) / 2 = 0 and would pass for the first column.
                const bool ink = g && x >= f.scale / 2 && y >= 2 * f.scale && gx < 5 && gy < 7 &&
                                 (g->rows[gy] >> (4 - gx) & 1);
                put(cx + x, top + y, ink ? 0 : 255);
            }
    }
}

int MovieFileWriter::WritePicture(const MediaPicture* picture) {
    if (!open_ || !picture || !picture->pixels || picture->width != in_width_ ||
        picture->height != in_height_ || picture->stride < in_width_ * 3)
        return kMediaFailed;
    // The picture as the movie keeps it; a doubled one takes input row y / 2
    // for output row y.
    const size_t out_stride = row_bytes(out_width_);
    for (int y = 0; y < out_height_; ++y) {
        const int from = out_height_ == in_height_ ? y : y / 2;
        std::memcpy(&frame_[size_t(y) * out_stride], picture->pixels + size_t(from) * size_t(picture->stride),
                    size_t(in_width_) * 3);
    }
    if (options_ & kAviShowTime) DrawTime(frame_.data(), out_stride);

    // At 10 pictures a second t is 100. With a first tick of 1250, a picture at 1310 gives (60 +
    // 50) / 100 = slot 1: slots follow multiples of t on the clock, not the first picture's exact
    // moment.
    const uint32_t t = uint32_t(1000 / frame_rate_);
    const uint32_t now = TickMs(clock_);
    if (first_picture_) {
        start_tick_ = now;
        first_picture_ = false;
        last_slot_ = -1;
    }
    // The slot counted from the first picture's slot (the tick may wrap).
    const int64_t slot = int64_t((uint64_t(uint32_t(now - start_tick_)) + start_tick_ % t) / t);
    const uint32_t elapsed = now - last_tick_;
    last_tick_ = now;
    if (slot == last_slot_) return kMediaOk;
    last_slot_ = slot;
    // Rounded up, so 250 ms at t = 100 counts 3 slots; empty slots are counted for their index
    // bytes too.
    picture_slots_ += (uint64_t(elapsed) + t - 1) / t;
    if (const int r = SizeCheck()) return r;
    if (const std::error_code e = avi_.write_video(uint32_t(slot), frame_.data(), frame_.size()))
        return e == std::errc::file_too_large ? kMediaTooLarge : kMediaLibraryError;
    video_bytes_ += frame_.size();
    ++frames_;
    return kMediaOk;
}

int MovieFileWriter::WriteSound(const uint8_t* bytes, int length) {
    if (!open_ || !bytes || length <= 0) return kMediaFailed;
    // Where the clock says the sound stands: 8 samples a millisecond since
    // the first picture.
    const uint64_t expected =
        first_picture_ ? sound_samples_ : uint64_t(uint32_t(TickMs(clock_) - start_tick_)) * 8;
    // Sound behind the clock is preceded by filler: 2 s after the first picture 16000 samples are
    // expected, so with 15000 written 1000 are added. Sound ahead of the clock is kept whole, with
    // no gap.
    const uint64_t gap = expected > sound_samples_ ? expected - sound_samples_ : 0;
    const uint64_t n = gap + uint64_t(length);
    if (video_bytes_ + (picture_slots_ + 1) * kIndexBytesPerSlot + sound_samples_ + n >= kLimit)
        return kMediaTooLarge;
    std::vector<uint8_t> out(static_cast<size_t>(n));
    if (gap) {
        uint8_t fill = 0;
        if (sound_codec_) {
            // A single low-level sample is encoded to get the byte that stands for near silence in
            // the codec.
            const int16_t level = 128;
            int len = 0;
            sound_codec_->encode(&level, 1, &fill, &len);
        }
        std::memset(out.data(), fill, size_t(gap));
    }
    std::memcpy(out.data() + gap, bytes, size_t(length));
    if (const std::error_code e = avi_.write_audio(out.data(), out.size()))
        return e == std::errc::file_too_large ? kMediaTooLarge : kMediaLibraryError;
    sound_samples_ += n;
    return kMediaOk;
}

}  // namespace soundport
