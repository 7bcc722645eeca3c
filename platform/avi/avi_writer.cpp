// AviWriter: the header tree, the chunks with their index, the counts at close.
#include "platform/avi/avi_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/endian/endian.h"
#include "platform/fs/file_io.h"

namespace platform::avi {
namespace {

using platform::endian::store_le16;
using platform::endian::store_le32;

// The same number serves two places: this one goes into the main header's flags, the next into the
// flags of an index entry.
constexpr uint32_t kHasIndex = 0x10;  // AVIF_HASINDEX
constexpr uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME
constexpr size_t kMainHeaderBytes = 56;
constexpr size_t kStreamHeaderBytes = 56;

// Grows header and index data in memory, little-endian, so that open and close can each write
// theirs in one call. Lists nest: list() leaves a zero size and returns its position, and
// end_list() must get that position once the contents are in.
struct Bytes {
    std::vector<uint8_t> b;
    size_t size() const { return b.size(); }
    void u32(uint32_t v) {
        uint8_t x[4];
        store_le32(x, v);
        b.insert(b.end(), x, x + 4);
    }
    void u16(uint16_t v) {
        uint8_t x[2];
        store_le16(x, v);
        b.insert(b.end(), x, x + 2);
    }
    void raw(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
    void pad() {
        if (b.size() & 1) b.push_back(0);
    }
    // A chunk: id, length, the bytes, a pad byte to an even length.
    void chunk(uint32_t id, const void* p, size_t n) {
        u32(id);
        u32(uint32_t(n));
        raw(p, n);
        // pad() looks at the whole buffer's length, not at n. That works because everything before
        // a chunk has an even length. The stored size leaves the pad byte out: 41 bytes are stored
        // as size 41 and take 42.
        pad();
    }
    // Starts a LIST; returns where its size goes.
    size_t list(uint32_t type) {
        u32(fourcc("LIST"));
        const size_t at = b.size();
        u32(0);
        u32(type);
        return at;
    }
    // The size counts the type and all that follows, but not the size field itself: a list with no
    // contents gets 4.
    void end_list(size_t at) { store_le32(&b[at], uint32_t(b.size() - at - 4)); }
};

// The fields after the size must add up to kStreamHeaderBytes and keep their order, since close()
// patches the length at payload offset 32 and the suggested buffer size at 36.
void stream_header(Bytes& h, uint32_t type, uint32_t handler, uint32_t scale, uint32_t rate, uint32_t quality,
                   uint32_t sample_size, int32_t width, int32_t height) {
    h.u32(fourcc("strh"));
    h.u32(kStreamHeaderBytes);
    h.u32(type);
    h.u32(handler);
    h.u32(0);  // flags
    h.u16(0);  // priority
    h.u16(0);  // language
    h.u32(0);  // initial frames
    h.u32(scale);
    h.u32(rate);
    h.u32(0);  // start
    h.u32(0);  // length: at close
    h.u32(0);  // suggested buffer size: at close
    h.u32(quality);
    h.u32(sample_size);
    h.u16(0);
    h.u16(0);
    h.u16(uint16_t(width));
    h.u16(uint16_t(height));
}

}  // namespace

// An error from this close() is lost; a caller who needs to know whether the file was completed
// calls close() first.
AviWriter::~AviWriter() {
    (void)close();
}

// Drops the descriptor without writing an index or patching counts, unlike close().
std::error_code AviWriter::fail(std::error_code e) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return e;
}

// Finishes a file still open, then writes the whole header tree with zeros for whatever is known
// only at the end. The positions of those fields are kept in members for close().
std::error_code AviWriter::open(const std::filesystem::path& path, const VideoStreamInfo& video,
                                const std::optional<AudioStreamInfo>& audio, Create create) {
    (void)close();
    // Checked before the file is opened, so bad arguments can't truncate an existing one. The rate
    // is also a divisor below.
    if (video.rate == 0 || video.scale == 0 || video.format.empty())
        return std::make_error_code(std::errc::invalid_argument);
    const int mode = create == Create::kExclusive ? O_EXCL : O_TRUNC;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | mode | O_CLOEXEC, 0644);
    if (fd_ < 0) return std::error_code(errno, std::generic_category());
    video_chunk_id_ = video.chunk_id;
    video_suggested_ = video.suggested_buffer;
    Bytes h;
    h.u32(fourcc("RIFF"));
    h.u32(0);
    h.u32(fourcc("AVI "));
    const size_t hdrl = h.list(fourcc("hdrl"));
    h.u32(fourcc("avih"));
    h.u32(kMainHeaderBytes);
    avih_at_ = h.size();
    // Microseconds per frame: scale 1 and rate 25 give 40000. The product needs 64 bits, as a
    // scale above 4294 would overflow 32.
    h.u32(uint32_t(uint64_t(1000000) * video.scale / video.rate));
    h.u32(0);  // max bytes per second
    h.u32(0);  // padding granularity
    h.u32(kHasIndex);
    h.u32(0);  // total frames: at close
    h.u32(0);  // initial frames
    h.u32(audio ? 2 : 1);
    h.u32(0);  // suggested buffer size: at close
    h.u32(uint32_t(video.width));
    h.u32(uint32_t(video.height));
    for (int k = 0; k < 4; ++k) h.u32(0);

    const size_t vstrl = h.list(fourcc("strl"));
    // Skips the id and size of 'strh', so the offsets used in close() count from its payload.
    video_strh_at_ = h.size() + 8;
    stream_header(h, fourcc("vids"), video.handler, video.scale, video.rate, video.quality, 0, video.width,
                  video.height);
    h.chunk(fourcc("strf"), video.format.data(), video.format.size());
    h.chunk(fourcc("strn"), video.name.c_str(), video.name.size() + 1);
    h.end_list(vstrl);
    if (audio) {
        // Never 0, because write_audio() divides by it.
        audio_align_ = audio->scale ? audio->scale : 1;
        const size_t astrl = h.list(fourcc("strl"));
        audio_strh_at_ = h.size() + 8;
        stream_header(h, fourcc("auds"), 0, audio_align_, audio->rate, uint32_t(audio->quality), audio_align_,
                      0, 0);
        h.chunk(fourcc("strf"), audio->format.data(), audio->format.size());
        h.chunk(fourcc("strn"), audio->name.c_str(), audio->name.size() + 1);
        h.end_list(astrl);
    }
    h.end_list(hdrl);
    // Left open: its size stays 0 until close(), and the chunks are appended straight behind the
    // type.
    movi_at_ = h.list(fourcc("movi"));
    if (auto e = platform::fs::write_full(fd_, h.b.data(), h.size())) {
        ::unlink(path.c_str());
        return fail(e);
    }
    end_ = h.size();
    video_frames_ = 0;
    audio_blocks_ = 0;
    max_video_chunk_ = max_audio_chunk_ = 0;
    index_.clear();
    return {};
}

std::error_code AviWriter::put_chunk(uint32_t id, const uint8_t* data, size_t size, uint32_t flags) {
    // Header, bytes and pad: 5 bytes of data take 8 + 5 + 1 = 14.
    const uint64_t chunk = 8 + size + (size & 1);
    // The file as close would leave it: this chunk, every index entry and this one's.
    if (end_ + chunk + 8 + 16 * (index_.size() + 1) > kMaxFileBytes)
        return std::make_error_code(std::errc::file_too_large);
    uint8_t head[8];
    store_le32(head, id);
    store_le32(head + 4, uint32_t(size));
    if (auto e = platform::fs::pwrite_full(fd_, head, 8, end_)) return e;
    if (size > 0)
        if (auto e = platform::fs::pwrite_full(fd_, data, size, end_ + 8)) return e;
    if (size & 1) {
        const uint8_t pad = 0;
        if (auto e = platform::fs::pwrite_full(fd_, &pad, 1, end_ + 8 + size)) return e;
    }
    // Offsets count from the 'movi' list's type.
    index_.push_back({id, flags, uint32_t(end_ - (movi_at_ + 4)), uint32_t(size)});
    // Moved only after every write succeeded. After a failure end_ and the index are as before, so
    // the next chunk overwrites the partial one.
    end_ += chunk;
    return {};
}

std::error_code AviWriter::put_empty_frames(uint32_t count) {
    // Written in runs: a long pause of the pictures is many empty chunks.
    if (end_ + uint64_t(count) * (8 + 16) + 8 + 16 * index_.size() > kMaxFileBytes)
        return std::make_error_code(std::errc::file_too_large);
    std::vector<uint8_t> run;
    while (count > 0) {
        // At most 64 KiB per write: 20000 frames go out as runs of 8192, 8192 and 3616.
        const uint32_t n = std::min<uint32_t>(count, 8192);
        run.assign(size_t(n) * 8, 0);
        for (uint32_t k = 0; k < n; ++k) {
            store_le32(&run[size_t(k) * 8], video_chunk_id_);
            index_.push_back({video_chunk_id_, 0, uint32_t(end_ + 8 * k - (movi_at_ + 4)), 0});
        }
        if (auto e = platform::fs::pwrite_full(fd_, run.data(), run.size(), end_)) {
            // Takes back only this run's entries. Earlier runs are in the file and already
            // counted, so they stay.
            index_.resize(index_.size() - n);
            return e;
        }
        end_ += run.size();
        video_frames_ += n;
        count -= n;
    }
    return {};
}

std::error_code AviWriter::write_video(uint32_t position, const uint8_t* data, size_t size) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    if (position < video_frames_ || (size > 0 && !data))
        return std::make_error_code(std::errc::invalid_argument);
    // Position 5 after two frames puts empty chunks at 2, 3 and 4. If the picture itself then
    // fails, these remain counted, and a retry at the same position doesn't add them again.
    if (video_frames_ < position)
        if (auto e = put_empty_frames(position - video_frames_)) return e;
    if (auto e = put_chunk(video_chunk_id_, data, size, kKeyFrame)) return e;
    ++video_frames_;
    if (size > max_video_chunk_) max_video_chunk_ = uint32_t(size);
    return {};
}

std::error_code AviWriter::write_audio(const uint8_t* data, size_t size) {
    // An offset of 0 means no sound stream; a real one always lies behind the RIFF header.
    if (fd_ < 0 || audio_strh_at_ == 0) return std::make_error_code(std::errc::bad_file_descriptor);
    if (!data || size == 0) return std::make_error_code(std::errc::invalid_argument);
    if (auto e = put_chunk(fourcc("01wb"), data, size, kKeyFrame)) return e;
    // Counts whole blocks: 10 bytes with an alignment of 4 add 2.
    audio_blocks_ += size / audio_align_;
    if (size > max_audio_chunk_) max_audio_chunk_ = uint32_t(size);
    return {};
}

// Writes the index behind the last chunk, then patches the sizes and counts open() left at zero. A
// second call finds no descriptor and returns success.
std::error_code AviWriter::close() {
    if (fd_ < 0) return {};
    Bytes idx;
    idx.u32(fourcc("idx1"));
    idx.u32(uint32_t(16 * index_.size()));
    for (const auto& e : index_) {
        idx.u32(e.id);
        idx.u32(e.flags);
        idx.u32(e.offset);
        idx.u32(e.size);
    }
    std::error_code err = platform::fs::pwrite_full(fd_, idx.b.data(), idx.size(), end_);
    // Kept before end_ moves past the index, which lies outside the 'movi' list.
    const uint64_t movi_end = end_;
    end_ += idx.size();
    // Keeps the first error and lets the remaining steps run, so the descriptor is closed in every
    // case.
    auto put32 = [&](uint64_t at, uint32_t v) {
        uint8_t x[4];
        store_le32(x, v);
        if (auto e = platform::fs::pwrite_full(fd_, x, 4, at); e && !err) err = e;
    };
    put32(4, uint32_t(end_ - 8));
    put32(movi_at_, uint32_t(movi_end - movi_at_ - 4));
    put32(avih_at_ + 16, video_frames_);
    const uint32_t video_buffer = video_suggested_ ? video_suggested_ : max_video_chunk_;
    // The main header has one value for both streams, hence the larger.
    put32(avih_at_ + 28, std::max(video_buffer, max_audio_chunk_));
    put32(video_strh_at_ + 32, video_frames_);
    put32(video_strh_at_ + 36, video_buffer);
    if (audio_strh_at_) {
        put32(audio_strh_at_ + 32, uint32_t(audio_blocks_));
        put32(audio_strh_at_ + 36, max_audio_chunk_);
    }
    // Cuts off what a failed chunk may have left beyond the index.
    if (::ftruncate(fd_, off_t(end_)) != 0 && !err) err = std::error_code(errno, std::generic_category());
    if (::fsync(fd_) != 0 && !err) err = std::error_code(errno, std::generic_category());
    ::close(fd_);
    fd_ = -1;
    // Otherwise a following file without sound would have audio counts patched into it at this
    // file's offset.
    audio_strh_at_ = 0;
    return err;
}

}  // namespace platform::avi
