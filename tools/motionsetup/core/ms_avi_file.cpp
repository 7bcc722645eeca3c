// MotionSetup's test-video files (see ms_avi_file.h).
#include "tools/motionsetup/core/ms_avi_file.h"

#include "platform/endian/endian.h"

namespace {

namespace avi = platform::avi;
using platform::endian::load_be16;
using platform::endian::load_be32;
using platform::endian::store_be32;
using platform::endian::store_le16;
using platform::endian::store_le32;

// Puts a time and a status word into each camera JPEG on its way into an AVI file and finds them
// again on the way out. WriteFrame builds the segment, splices it in and appends the result as
// sample number frames_, between Create and Close. ReadFrame fetches a sample and hands it to
// ParseFrameHeader. The two sides depend on position: the writer inserts its APP1 right after SOI
// or a leading APP0, and the scan takes the first APP1 that is long enough.
constexpr uint8_t kMarker = 0xFF, kSoi = 0xD8, kEoi = 0xD9, kApp0 = 0xE0, kApp1 = 0xE1;

bool starts_with_soi(std::span<const uint8_t> b) {
    return b.size() >= 2 && b[0] == kMarker && b[1] == kSoi;
}

// The 40-byte bitmap header of a Motion JPEG stream.
std::vector<uint8_t> bitmap_header(int width, int height) {
    std::vector<uint8_t> b(40, 0);
    store_le32(&b[0], 40);
    store_le32(&b[4], uint32_t(width));
    store_le32(&b[8], uint32_t(height));
    store_le16(&b[12], 1);  // planes; 0 bits per pixel
    store_le32(&b[16], avi::fourcc("mjpg"));
    return b;
}

}  // namespace

// Any format other than kFormatPal gets the smaller limit: 640 * 480 * 3 = 921600 bytes against
// 768 * 576 * 3 = 1327104.
uint32_t format_sample_limit(int format) {
    return format == kFormatPal ? picture_buffer_bytes(768, 576) : picture_buffer_bytes(640, 480);
}

// ---- writer ----

CMotionSetupAviWriteFile::CMotionSetupAviWriteFile(std::filesystem::path path, int width, int height, int fps)
    : path_(std::move(path)), width_(width), height_(height), fps_(fps) {}

CMotionSetupAviWriteFile::~CMotionSetupAviWriteFile() {
    // Finishes a file the owner left open, but the result is lost; call Close directly to learn
    // whether it worked.
    Close();
}

bool CMotionSetupAviWriteFile::Create(avi::AviWriter::Create mode) {
    // The sizes must be positive before the casts to unsigned below.
    if (writer_.is_open() || width_ <= 0 || height_ <= 0 || fps_ <= 0) return false;
    avi::VideoStreamInfo v;
    v.handler = avi::fourcc("mjpg");
    v.chunk_id = avi::fourcc("00dc");
    v.scale = 1;
    v.rate = uint32_t(fps_);
    v.quality = 0xFFFFFFFF;  // -1: the default quality
    v.suggested_buffer = picture_buffer_bytes(width_, height_);
    v.width = width_;
    v.height = height_;
    v.format = bitmap_header(width_, height_);
    v.name = "motionsetup";
    if (writer_.open(path_, v, std::nullopt, mode)) return false;
    frames_ = 0;
    return true;
}

std::array<uint8_t, kFrameHeaderBytes> CMotionSetupAviWriteFile::MakeFrameHeader(uint32_t time_ms, uint32_t status) {
    // The length 0x000A counts its own two bytes and the two 32-bit words, 2 + 4 + 4 = 10; with
    // the marker that makes 12.
    std::array<uint8_t, kFrameHeaderBytes> h{kMarker, kApp1, 0x00, 0x0A};
    store_be32(&h[4], time_ms);
    store_be32(&h[8], status);
    return h;
}

bool CMotionSetupAviWriteFile::InsertFrameHeader(std::span<const uint8_t> jpeg,
                                                 const std::array<uint8_t, kFrameHeaderBytes>& header,
                                                 std::vector<uint8_t>& out) {
    // Cleared before the checks so that a refusal leaves nothing in it; `jpeg` must therefore not
    // point into `out`.
    out.clear();
    if (!starts_with_soi(jpeg)) return false;
    size_t head = 2;
    if (jpeg.size() >= 4 && jpeg[2] == kMarker && jpeg[3] == kApp0) {
        // The whole APP0: its marker and the bytes its length counts, which the JPEG must hold.
        if (jpeg.size() < 6) return false;
        const size_t app0 = 2 + size_t(load_be16(&jpeg[4]));
        // A length below 2 could not even count itself. The 2 taken from the size is SOI, so an
        // APP0 may end exactly with the data.
        if (app0 < 4 || app0 > jpeg.size() - 2) return false;
        head += app0;
    }
    out.reserve(jpeg.size() + kFrameHeaderBytes);
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + long(head));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), jpeg.begin() + long(head), jpeg.end());
    return true;
}

bool CMotionSetupAviWriteFile::WriteFrame(const uint8_t* jpeg, size_t length, uint32_t time_ms, uint32_t status) {
    if (!writer_.is_open() || jpeg == nullptr) return false;
    std::vector<uint8_t> sample;
    if (!InsertFrameHeader({jpeg, length}, MakeFrameHeader(time_ms, status), sample)) return false;
    if (writer_.write_video(frames_, sample.data(), sample.size())) return false;
    // Counts only written samples, so after a failed write the next frame takes the same number.
    ++frames_;
    return true;
}

bool CMotionSetupAviWriteFile::Close() {
    const bool ok = !writer_.close();
    frames_ = 0;
    return ok;
}

// ---- reader ----

bool CMotionSetupAviReadFile::Open() {
    if (reader_.is_open()) return false;
    return !reader_.open(path_);
}

bool CMotionSetupAviReadFile::Open(const std::filesystem::path& path) {
    if (reader_.is_open()) return false;
    // The new path stays even when opening it fails.
    path_ = path;
    return Open();
}

void CMotionSetupAviReadFile::Close() {
    reader_.close();
}

int CMotionSetupAviReadFile::GetFrameCount() const {
    return reader_.is_open() ? int(reader_.sample_count()) : -1;
}

bool CMotionSetupAviReadFile::ReadFrame(int index, uint8_t* buffer, size_t* size, FrameHeaderInfo* info) const {
    if (!reader_.is_open() || index < 0 || buffer == nullptr || size == nullptr) return false;
    size_t got = 0;
    if (reader_.read(uint32_t(index), {buffer, *size}, got)) return false;
    *size = got;
    // Parsed into a local, so a sample without its headers leaves `info` untouched, though
    // `buffer` and `size` are already filled.
    FrameHeaderInfo parsed;
    if (!ParseFrameHeader({buffer, got}, &parsed)) return false;
    if (info) *info = parsed;
    return true;
}

bool CMotionSetupAviReadFile::ParseFrameHeader(std::span<const uint8_t> s, FrameHeaderInfo* info) {
    FrameHeaderInfo found;
    // Reset first; after a failed scan it holds zeros or whatever was found before the scan ended.
    if (info) *info = found;
    if (!starts_with_soi(s)) return false;
    bool app0 = false, header = false;
    size_t i = 2;
    while (i < s.size() && !(app0 && header)) {
        if (s[i] != kMarker) {
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) break;
        const uint8_t m = s[i + 1];
        if (m == kEoi) break;
        if (m == kMarker) {  // a fill byte
            ++i;
            continue;
        }
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // no length follows
            i += 2;
            continue;
        }
        if (i + 4 > s.size()) break;
        const size_t length = load_be16(&s[i + 2]);
        // The segment's bytes from its marker on, cut to the sample.
        const size_t segment = std::min(2 + length, s.size() - i);
        const uint8_t* p = &s[i];
        if (m == kApp0) {
            // An APP0 without "KX" ends the scan, and the sample is refused. The size test comes
            // first so that p[4] and p[5] stay inside the segment.
            if (segment < 6 || p[4] != 'K' || p[5] != 'X') break;
            // A shorter APP0 still counts; its capture time just stays 0.
            if (segment >= 20) found.capture_time = load_be32(p + 16);
            app0 = true;
        } else if (m == kApp1 && segment >= kFrameHeaderBytes && !header) {  // the first one: the writer's
            found.time_ms = load_be32(p + 4);
            found.status = load_be32(p + 8);
            header = true;
        }
        // Moves at least 2 bytes even for a length of 0, so the loop ends. A length past the
        // sample's end stops it at the next test.
        i += 2 + length;
    }
    if (info) *info = found;
    return app0 && header;
}
