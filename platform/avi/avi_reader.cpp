// AviReader: the RIFF walk, the first stream's headers and the checked index.
#include "platform/avi/avi_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/avi/avi_writer.h"
#include "platform/endian/endian.h"
#include "platform/fs/file_io.h"

namespace platform::avi {
namespace {

using platform::endian::load_le16;
using platform::endian::load_le32;

constexpr size_t kIndexEntry = 16;
constexpr size_t kIndexBatch = 4096;  // entries read at a time
constexpr size_t kStreamHeaderMin = 48;

// A chunk inside a byte range: id, payload offset and size (checked to lie in the range).
struct Chunk {
    uint32_t id = 0;
    size_t data = 0;
    uint32_t size = 0;
};

// The chunks of a list's payload held in memory; false when one runs past the end.
template <class Each>
bool for_each_chunk(std::span<const uint8_t> bytes, Each each) {
    size_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        const Chunk c{load_le32(&bytes[pos]), pos + 8, load_le32(&bytes[pos + 4])};
        if (c.size > bytes.size() - c.data) return false;
        if (!each(c)) return true;
        pos = c.data + c.size + (c.size & 1);
    }
    return true;
}

bool parse_stream_list(std::span<const uint8_t> strl, StreamHeader& out) {
    bool have_header = false;
    const bool whole = for_each_chunk(strl, [&](const Chunk& c) {
        const uint8_t* p = strl.data() + c.data;
        if (c.id == fourcc("strh") && c.size >= kStreamHeaderMin) {
            have_header = true;
            out.type = load_le32(p);
            out.handler = load_le32(p + 4);
            out.scale = load_le32(p + 20);
            out.rate = load_le32(p + 24);
            out.length = load_le32(p + 32);
            out.suggested_buffer = load_le32(p + 36);
            out.quality = load_le32(p + 40);
            if (c.size >= 56) {
                out.width = int16_t(load_le16(p + 52));
                out.height = int16_t(load_le16(p + 54));
            }
        } else if (c.id == fourcc("strf")) {
            out.format.assign(p, p + c.size);
        } else if (c.id == fourcc("strn")) {
            const uint8_t* end = std::find(p, p + c.size, uint8_t(0));
            out.name.assign(p, end);
        }
        return true;
    });
    return whole && have_header;
}

// The first 'strl' list of the header list.
bool parse_header_list(std::span<const uint8_t> hdrl, StreamHeader& out) {
    bool found = false, ok = false;
    const bool whole = for_each_chunk(hdrl, [&](const Chunk& c) {
        if (c.id != fourcc("LIST") || c.size < 4 || load_le32(hdrl.data() + c.data) != fourcc("strl")) return true;
        found = true;
        ok = parse_stream_list(hdrl.subspan(c.data + 4, c.size - 4), out);
        return false;
    });
    return whole && found && ok;
}

// "00" of a chunk id "00dc": the stream it belongs to.
bool first_stream(uint32_t id) {
    return (id & 0xFFFF) == (uint32_t('0') | uint32_t('0') << 8);
}

}  // namespace

AviReader::~AviReader() {
    close();
}

void AviReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    stream_ = {};
    samples_.clear();
}

std::error_code AviReader::refuse(std::errc e) {
    close();
    return std::make_error_code(e);
}

std::error_code AviReader::open(const std::filesystem::path& path, const ReaderLimits& limits) {
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return std::error_code(errno, std::generic_category());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const std::error_code e(errno, std::generic_category());
        close();
        return e;
    }
    const uint64_t file_size = uint64_t(st.st_size);
    auto read_at = [&](uint64_t at, void* into, size_t n) {
        size_t got = 0;
        return !platform::fs::pread_full(fd_, into, n, at, got) && got == n;
    };

    uint8_t head[12];
    if (file_size < 12 || !read_at(0, head, 12) || load_le32(head) != fourcc("RIFF") ||
        load_le32(head + 8) != fourcc("AVI "))
        return refuse(std::errc::invalid_argument);
    const uint64_t riff_end = 8 + uint64_t(load_le32(head + 4));
    if (riff_end < 12 || riff_end > file_size) return refuse(std::errc::invalid_argument);

    // The top-level chunks: the header list, the 'movi' list, the index.
    bool have_headers = false;
    uint64_t movi_type = 0, movi_end = 0;  // where the list's type stands, where its payload ends
    uint64_t index_at = 0;
    uint32_t index_size = 0;
    bool have_index = false;
    for (uint64_t pos = 12; pos + 8 <= riff_end;) {
        uint8_t ch[12];
        if (!read_at(pos, ch, 8)) return refuse(std::errc::invalid_argument);
        const uint32_t id = load_le32(ch), size = load_le32(ch + 4);
        const uint64_t data = pos + 8;
        if (size > riff_end - data) return refuse(std::errc::invalid_argument);
        if (id == fourcc("LIST")) {
            if (size < 4 || !read_at(data, ch + 8, 4)) return refuse(std::errc::invalid_argument);
            const uint32_t type = load_le32(ch + 8);
            if (type == fourcc("hdrl") && !have_headers) {
                if (size - 4 > limits.max_header_list) return refuse(std::errc::file_too_large);
                std::vector<uint8_t> list(size - 4);
                if (!read_at(data + 4, list.data(), list.size()) || !parse_header_list(list, stream_))
                    return refuse(std::errc::invalid_argument);
                have_headers = true;
            } else if (type == fourcc("movi") && movi_end == 0) {
                movi_type = data;
                movi_end = data + size;
            }
        } else if (id == fourcc("idx1") && !have_index) {
            if (size % kIndexEntry != 0) return refuse(std::errc::invalid_argument);
            have_index = true;
            index_at = data;
            index_size = size;
        }
        pos = data + size + (size & 1);
    }
    if (!have_headers || movi_end == 0 || !have_index) return refuse(std::errc::invalid_argument);

    // The index: every entry of the first stream names a chunk of its id and size inside
    // 'movi'. Offsets count from the list's type, as the format has it, or (some writers)
    // from the file's start: the first entry decides which, for all.
    int relative = -1;  // unknown, 0 absolute, 1 relative
    auto chunk_at = [&](uint64_t at, uint32_t id, uint32_t size) {
        uint8_t ch[8];
        return at >= movi_type + 4 && at <= movi_end && movi_end - at >= 8 && size <= movi_end - at - 8 &&
               read_at(at, ch, 8) && load_le32(ch) == id && load_le32(ch + 4) == size;
    };
    std::vector<uint8_t> batch;
    for (uint32_t done = 0; done < index_size;) {
        const uint32_t n = std::min<uint32_t>(index_size - done, uint32_t(kIndexBatch * kIndexEntry));
        batch.resize(n);
        if (!read_at(index_at + done, batch.data(), n)) return refuse(std::errc::invalid_argument);
        for (size_t k = 0; k < n; k += kIndexEntry) {
            const uint32_t id = load_le32(&batch[k]), offset = load_le32(&batch[k + 8]),
                           size = load_le32(&batch[k + 12]);
            if (!first_stream(id)) continue;
            if (size > limits.max_sample || samples_.size() >= limits.max_samples)
                return refuse(std::errc::file_too_large);
            if (relative < 0) relative = chunk_at(movi_type + offset, id, size) ? 1 : 0;
            const uint64_t at = relative ? movi_type + offset : uint64_t(offset);
            if (!chunk_at(at, id, size)) return refuse(std::errc::invalid_argument);
            samples_.push_back({at + 8, size});
        }
        done += n;
    }
    // A picture stream counts its frames in its header: an index with fewer is not complete.
    if (stream_.type == fourcc("vids") && samples_.size() != stream_.length)
        return refuse(std::errc::invalid_argument);
    return {};
}

uint32_t AviReader::sample_size(uint32_t index) const {
    return index < samples_.size() ? samples_[index].size : 0;
}

std::error_code AviReader::read(uint32_t index, std::span<uint8_t> buffer, size_t& size) const {
    size = 0;
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    if (index >= samples_.size()) return std::make_error_code(std::errc::invalid_argument);
    const Sample& s = samples_[index];
    if (s.size > buffer.size()) return std::make_error_code(std::errc::value_too_large);
    size_t got = 0;
    if (auto e = platform::fs::pread_full(fd_, buffer.data(), s.size, s.offset, got)) return e;
    if (got != s.size) return std::make_error_code(std::errc::io_error);
    size = got;
    return {};
}

}  // namespace platform::avi
