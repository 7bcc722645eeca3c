// Repair of left-over recording sets: the index rebuilt from the AVI chunks,
// the AVI's 'idx1' and sizes written, final names; nothing usable: deleted.
// The Repair thread takes the sets a drive listed at its start, one at a time.
#include "nvr/recordingengine/storage/re_repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <sstream>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "nvr/recordingengine/storage/re_space.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"

namespace {

using platform::endian::load_be16;
using platform::endian::load_le32;
using platform::endian::store_le32;

// Turns recording sets left under standby names into finished ones. Each set is moved to repair
// names, its AVI is read once without an index to learn its content and times, then again to build
// a new index and write the AVI's own chunk table. The files then take final names, keep their
// repair names or are deleted. re_RepairHandOver posts a drive to the repair thread, whose handler
// does one set per message and posts itself again; re_RepairDrive does a whole list in the
// caller's thread. Hand-over, handler and closing share one mutex and flag, and re_RepairInstall
// must come before a hand-over.
constexpr const char* kRepair = "REPAIR_";
constexpr const char* kStandbyMedia = "NVR_STANDBY_MEDIA_";
constexpr size_t kMaxStreams = 100;

// One 'strl' of the AVI header. `media` stays 0 for a stream that is neither video nor text; it
// gets no track and its chunks are not indexed. `count` sizes the track, and `chunk_flags` goes
// into the stream's 'idx1' entries.
struct Stream {
    hnvtrack* track = nullptr;
    uint32_t count = 0;
    uint32_t rate = 0, scale = 0;
    uint32_t media = 0, codec = 0;
    std::u16string name;
    uint32_t chunk_flags = 0;
};

// A short read counts as a failure, so callers never work on a partly filled buffer.
bool read_at(int fd, void* buf, size_t n, uint64_t at) {
    return ::pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

bool write_at(int fd, const void* buf, size_t n, uint64_t at) {
    return ::pwrite(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

// Reads at most `limit` bytes of the chunk's body, which starts 8 bytes after its position, behind
// the id and the size. A failed read gives an empty vector, the same as an empty chunk.
std::vector<uint8_t> read_body(int fd, const hnvdat_chunk* c, uint32_t limit) {
    std::vector<uint8_t> b(std::min(c->size, limit));
    if (!b.empty() && !read_at(fd, b.data(), b.size(), c->position + 8)) b.clear();
    return b;
}

// INAM text: UTF-8, else Latin-1.
std::u16string name_text(const std::vector<uint8_t>& b) {
    std::string s(b.begin(), std::find(b.begin(), b.end(), uint8_t(0)));
    if (auto w = platform::text::utf8_to_utf16_strict(s)) return *w;
    return std::u16string(s.begin(), s.end());
}

// ": Tue Mar  4 2008  05:06:07.089 " -> calendar time. False unless all six fields are there.
bool parse_stamp(const std::string& text, std::tm* out) {
    static const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string s = text;
    size_t p = 0;
    if (!s.empty() && s[0] == ':') {
        p = 1;
    } else {
        // Text that does not start with a colon may carry a prefix: parsing starts behind its
        // first colon, and without a colon there is no stamp.
        p = s.find(':');
        if (p == std::string::npos) return false;
        ++p;
    }
    std::istringstream in(s.substr(p));
    std::string weekday, month, clock;
    int day = 0, year = 0;
    if (!(in >> weekday >> month >> day >> year >> clock)) return false;
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (month == months[i]) mon = i;
    int h = -1, m = -1, sec = -1;
    // sscanf stops after the seconds, so in "05:06:07.089" the milliseconds are dropped and the
    // time is 5, 6, 7. The month must match the English short name exactly, whatever the locale.
    if (mon < 0 || std::sscanf(clock.c_str(), "%d:%d:%d", &h, &m, &sec) != 3 || year < 1900) return false;
    *out = std::tm{};
    // std::tm counts years from 1900 and months from 0, so 4 March 2008 is stored as 108, 2, 4.
    out->tm_year = year - 1900;
    out->tm_mon = mon;
    out->tm_mday = day;
    out->tm_hour = h;
    out->tm_min = m;
    out->tm_sec = sec;
    return true;
}

// Width and height from the baseline frame header in the first bytes of a JPEG.
bool jpeg_size(const std::vector<uint8_t>& b, int32_t* w, int32_t* h) {
    size_t i = 0;
    while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] == 0xD8)) ++i;
    // The scan starts behind the FF D8 start marker and goes byte by byte to FF C0. Two length
    // bytes and one precision byte follow that marker, which puts the height at offset 5 and the
    // width at offset 7, both big-endian. The bound keeps all of these reads inside the buffer.
    for (i += 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            *h = load_be16(&b[i + 5]);
            *w = load_be16(&b[i + 7]);
            return true;
        }
    }
    return false;
}

bool exists(const std::string& p) {
    return ::access(p.c_str(), F_OK) == 0;
}

// A file that cannot be examined counts as 0 bytes, so dropping it leaves the drive's used space
// as it was.
int64_t file_bytes(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// "YYYYMMDD_HHMMSS" (UTC) as seconds since 1970, or -1.
int64_t stamp_seconds(const std::string& s) {
    std::tm t{};
    // The length check comes first because the %4d and %2d widths are only upper limits and would
    // accept shorter fields. "20080304_050607" has 15 characters and gives year 2008, month 3, day
    // 4, 05:06:07.
    if (s.size() != 15 || std::sscanf(s.c_str(), "%4d%2d%2d_%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                                      &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return timegm(&t);
}

// Syncing the directory makes renames inside it durable. This is best effort: a folder that cannot
// be opened is passed over silently.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

// Looks for standby indexes whose media file already carries its final name and gives that media
// file its standby name back, so that re_RepairCandidates finds the set. Returns the number of
// files renamed, so a listing taken earlier is out of date when this is above 0.
int re_RepairRestoreOrphans(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    // The binary searches in `has` depend on this order. It also settles ties below: of two media
    // files with the same gap, the one that sorts first wins.
    std::sort(names.begin(), names.end());
    auto has = [&](const std::string& n) { return std::binary_search(names.begin(), names.end(), n); };
    const std::string index_prefix = "NVR_STANDBY_INDEX_";
    int restored = 0;
    for (const std::string& n : names) {
        // The 4 stands for the length of ".mov", which the next step cuts off together with the
        // prefix.
        if (n.rfind(index_prefix, 0) != 0 || n.size() < index_prefix.size() + 4) continue;
        const std::string stem = n.substr(index_prefix.size(), n.size() - index_prefix.size() - 4);
        const std::string media = std::string(kStandbyMedia) + stem + ".avi";
        // A set whose media file still has a standby or repair name needs no help here. The stem
        // needs 32 characters: 16 for the id, an underscore, and 15 for date and time, which the
        // substr calls below rely on.
        if (has(media) || has(kRepair + media) || stem.size() < 32) continue;
        // "<id>_<date>_<time>": the final media of this set has the same id and
        // the first-frame time nearest to the standby name's (the frame that
        // opened the set may be a second older than the name).
        const std::string id = stem.substr(0, 16);
        const int64_t when = stamp_seconds(stem.substr(17, 15));
        std::string best;
        int64_t best_gap = 0;
        for (const std::string& m : names) {
            // The minimum length is "NVR_MEDIA_" (10), id (16), underscore (1), first time (15)
            // and extension (4), 46 in all. It guarantees that the 15 characters from offset 27
            // exist.
            if (m.rfind("NVR_MEDIA_" + id + "_", 0) != 0 || m.size() < 10 + 16 + 1 + 15 + 4) continue;
            // A media file with a final index beside it belongs to a finished set and must not be
            // taken. The 14 removed characters are the 10 of the prefix and the 4 of the
            // extension.
            if (has("NVR_INDEX_" + m.substr(10, m.size() - 14) + ".mov")) continue;
            const int64_t first = stamp_seconds(m.substr(27, 15));
            if (when < 0 || first < 0) continue;
            // The distance counts in both directions: with the standby name at 05:06:07, a file
            // starting at 05:06:06 has gap 1 and beats one starting at 05:06:10 with gap 3.
            const int64_t gap = first > when ? first - when : when - first;
            if (best.empty() || gap < best_gap) {
                best = m;
                best_gap = gap;
            }
        }
        if (best.empty()) {
            log_error("Standby index %s%s has no media file\n", folder.c_str(), n.c_str());
            (void)log_note_error(log_now());
            continue;
        }
        // Back to the state of a set being recorded, which the repair finishes.
        log_info("Moving %s%s -> %s%s\n", folder.c_str(), best.c_str(), folder.c_str(), media.c_str());
        if (re_Rename((folder + best).c_str(), (folder + media).c_str()) == 0) ++restored;
    }
    return restored;
}

std::vector<std::string> re_RepairCandidates(const std::string& folder) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (dirent* e = ::readdir(dir)) {
        // The second pattern picks up sets that an earlier repair left under their repair names. A
        // folder that cannot be opened gives an empty list.
        if (::fnmatch("NVR_STANDBY_MEDIA_*.avi", e->d_name, 0) == 0 ||
            ::fnmatch("REPAIR_NVR_STANDBY_MEDIA_*.avi", e->d_name, 0) == 0)
            out.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// Walks the AVI's chunks and, when `index` is given, adds a sample reference for each usable one
// and then writes 'idx1' and the sizes. Without an index it is a dry run that leaves the file
// unchanged and only reports content and times. Returns -1 when a required header is missing or a
// step fails, 0 when no sample was found, otherwise the end time in milliseconds, at least 1.
int64_t re_AviRepair(hnvdat* dat, hnvidx* index, std::tm* first, std::tm* last, bool* have_first) {
    *have_first = false;
    hnvdat_chunk* riff = hnvdat_chunk_root(dat);
    if (riff == nullptr) {
        log_info("Cannot find avi data\n");
        return -1;
    }
    if (riff->id != hnv_fourcc("RIFF")) {
        log_info("Cannot find riff\n");
        return -1;
    }
    // The header checks all come before the first write, so an AVI they reject is left as it was.
    hnvdat_chunk* hdrl = hnvdat_find_chunk(riff, hnv_fourcc("LIST"), hnv_fourcc("hdrl"), 0);
    if (hdrl == nullptr) return log_info("Cannot find hdrl\n"), -1;
    if (hnvdat_find_chunk(hdrl, hnv_fourcc("avih"), 0, 0) == nullptr)
        return log_info("Cannot find avih\n"), -1;
    if (hnvdat_find_chunk(hdrl, hnv_fourcc("LIST"), hnv_fourcc("strl"), 0) == nullptr)
        return log_info("Cannot find strl\n"), -1;
    hnvdat_chunk* movi = hnvdat_find_chunk(riff, hnv_fourcc("LIST"), hnv_fourcc("movi"), 0);
    if (movi == nullptr) return log_info("Cannot find movi\n"), -1;
    const int fd = dat->fd;
    struct stat fst {};
    // If the size cannot be read it is 0, and then the completeness check below accepts no chunk.
    const int64_t fsize = ::fstat(fd, &fst) == 0 ? int64_t(fst.st_size) : 0;

    // Streams.
    std::vector<Stream> streams;
    for (hnvdat_chunk* c = hdrl->first; c != nullptr && streams.size() < kMaxStreams; c = c->next) {
        if (!(c->id == hnv_fourcc("LIST") && c->list_type == hnv_fourcc("strl"))) continue;
        hnvdat_chunk* strh = hnvdat_find_chunk(c, hnv_fourcc("strh"), 0, 0);
        if (strh == nullptr) return log_info("Cannot find strh\n"), -1;
        if (hnvdat_find_chunk(c, hnv_fourcc("strf"), 0, 0) == nullptr)
            return log_info("Cannot find strf\n"), -1;
        hnvdat_chunk* info = hnvdat_find_chunk(c, hnv_fourcc("LIST"), hnv_fourcc("INFO"), 0);
        if (info == nullptr) return log_info("Cannot find info\n"), -1;
        hnvdat_chunk* inam = hnvdat_find_chunk(info, hnv_fourcc("INAM"), 0, 0);
        if (inam == nullptr) return log_info("Cannot find inam\n"), -1;
        const std::vector<uint8_t> h = read_body(fd, strh, 56);
        // The rate is the last field needed from the stream header, at bytes 24 to 27, hence the
        // minimum of 28 bytes.
        if (h.size() < 28) return log_info("Cannot find strh\n"), -1;
        Stream s;
        const uint32_t type = platform::endian::load_be32(h.data());
        const uint32_t handler = platform::endian::load_be32(h.data() + 4);
        if (type == hnv_fourcc("vids")) {
            s.media = HNV_VIDE;
            s.codec = handler == hnv_fourcc("MJPG") ? hnv_fourcc("mjpa") : 0;
            s.chunk_flags = 0x10;
        } else if (type == hnv_fourcc("txts")) {
            s.media = s.codec = HNV_TEXT;
            s.chunk_flags = 0x100;
        }
        s.scale = load_le32(h.data() + 20);
        s.rate = load_le32(h.data() + 24);
        s.name = name_text(read_body(fd, inam, 1024));
        // A stream of unknown type is appended too: chunks name their stream by its position in
        // this vector, so leaving one out would shift all later numbers.
        streams.push_back(std::move(s));
    }
    // The chunks written completely, in file order; a chunk cut by the crash
    // and everything after it are left out.
    std::vector<hnvdat_chunk*> chunks;
    // An empty list ends behind its id, size and list type, 12 bytes in all. Each accepted chunk
    // moves the end on.
    uint64_t movi_end = movi->position + 12;
    for (hnvdat_chunk* c = movi->first; c != nullptr; c = c->next) {
        const uint64_t end = c->position + 8 + c->size;
        // In a file of 5000 bytes, a chunk at 4096 with size 2000 would end at 6104, so the walk
        // stops there and `movi_end` stays at the end of the chunk before it.
        if (end > static_cast<uint64_t>(fsize)) break;
        chunks.push_back(c);
        movi_end = end;
    }
    for (hnvdat_chunk* c : chunks) {
        const int n = hnvdat_stream_number(c);
        if (n < 0 || n >= static_cast<int>(streams.size())) continue;
        Stream& s = streams[static_cast<size_t>(n)];
        // The same thresholds as in the sample loop below: empty pictures and text chunks of at
        // most one byte do not become samples.
        if (c->size > (s.media == HNV_TEXT ? 1u : 0u)) s.count++;
    }
    uint32_t err = 0;
    const bool dry = index == nullptr;
    for (Stream& s : streams) {
        if (s.media == 0 || dry) continue;
        // The capacity is at least 1, so a stream without any usable chunk still gets a valid
        // track.
        s.track = hnvtrack_create(index, s.media, dat, std::max<uint32_t>(s.count, 1), s.rate, s.scale,
                                  s.name.c_str(), &err);
        if (s.track == nullptr) {
            log_info("Cannot create track: %s\n", hnv_strerror_utf8(err));
            return -1;
        }
    }
    // Samples at the times of their time records.
    uint64_t T = 0, E = 0;
    bool any_sample = false;
    int32_t Z = 0;
    bool have_last = false;
    int32_t cur_w = -1, cur_h = -1;
    for (hnvdat_chunk* c : chunks) {
        if (c->id == hnv_fourcc("HNVD")) {
            const std::vector<uint8_t> b = read_body(fd, c, 4096);
            for (size_t p = 0; p + 8 <= b.size();) {
                const uint32_t type = platform::endian::load_be32(&b[p]);
                const uint32_t size = load_le32(&b[p + 4]);
                // A record whose stated size runs past the bytes read ends the walk over this
                // chunk; the records before it still count.
                if (p + 8 + size > b.size()) break;
                if (type == hnv_fourcc("time") && size >= 4) {
                    T = load_le32(&b[p + 8]);
                    E = std::max(E, T);
                } else if (type == hnv_fourcc("tzon") && size >= 4) {
                    const int32_t v = static_cast<int32_t>(load_le32(&b[p + 8]));
                    // Only changes of the zone are added. Z starts at 0, so a recording whose zone
                    // value is 0 throughout adds no entry.
                    if (v != Z) {
                        if (!dry) hnv_add_timezone(index, uint32_t(E), 0, v, &err);
                        Z = v;
                    }
                }
                p += 8 + size;
            }
            continue;
        }
        const int n = hnvdat_stream_number(c);
        if (n < 0 || n >= static_cast<int>(streams.size())) continue;
        Stream& s = streams[static_cast<size_t>(n)];
        // In the dry run no track exists, so there a known media type is enough to go on.
        if (s.track == nullptr && !(dry && s.media != 0)) continue;
        uint64_t offset = c->position + 8;
        uint32_t size = c->size;
        if (s.media == HNV_VIDE) {
            if (size == 0) continue;
            if (dry) {
                any_sample = true;
                continue;
            }
            int32_t w = 0, h = 0;
            if ((s.codec == hnv_fourcc("mjpa") || s.codec == hnv_fourcc("jpeg")) &&
                jpeg_size(read_body(fd, c, 1024), &w, &h) &&
                (s.track->table.current == 0 || w != cur_w || h != cur_h)) {
                if (hnvtrack_config(s.track, s.codec, 0, w, h, &err) >= 0) {
                    cur_w = w;
                    cur_h = h;
                }
            }
            // Without a description the picture cannot be referenced. Pictures before the first
            // one with a readable size are therefore left out of the index.
            if (s.track->table.current == 0) continue;
        } else if (s.media == HNV_TEXT) {
            if (size <= 1) continue;
            const std::vector<uint8_t> b = read_body(fd, c, size);
            const auto zero = std::find(b.begin(), b.end(), uint8_t(0));
            // The zero byte separates the time stamp from the text behind it; a chunk without one
            // is ignored.
            if (zero == b.end()) continue;
            std::tm tm{};
            // Each readable stamp overwrites `last`, while `first` keeps the earliest one in file
            // order. An unreadable stamp leaves both alone, but the text still becomes a sample.
            if (parse_stamp(std::string(b.begin(), zero), &tm)) {
                *last = tm;
                have_last = true;
                if (!*have_first) {
                    *first = tm;
                    *have_first = true;
                }
            }
            if (dry) {
                any_sample = true;
                continue;
            }
            if (s.track->table.current == 0 && hnvtrack_config(s.track, HNV_TEXT, 0, -1, -1, &err) < 0)
                continue;
            // The sample refers only to the text behind the stamp. With a stamp of 32 characters,
            // 33 bytes are skipped, so a chunk of 100 bytes gives a sample of 67.
            const uint32_t skip = static_cast<uint32_t>(zero - b.begin()) + 1;
            offset += skip;
            size -= skip;
        } else {
            continue;
        }
        hnv_sample_ref_call call;
        call.index = index;
        call.track = s.track;
        call.time_ms = T;
        call.data_offset = offset;
        call.size = size;
        call.err = &err;
        // A sample that is refused is logged and passed over, so one bad chunk does not cost the
        // rest of the set.
        if (hnv_add_sample_ref(&call) == nullptr)
            log_info("Sample at %llu not added: %s\n", static_cast<unsigned long long>(offset),
                     hnv_strerror_utf8(err));
    }
    (void)have_last;
    // End time: each track's last sample plus one frame.
    uint64_t end = E;
    bool any = false;
    for (const Stream& s : streams) {
        if (s.track == nullptr || s.track->table.newest == nullptr) continue;
        any = true;
        // A rate of 25 and a scale of 1 give 40 ms, so a last sample at 10000 ms ends at 10040. A
        // rate of 0 adds nothing and avoids the division.
        const uint64_t frame = s.rate != 0 ? 1000ull * s.scale / s.rate : 0;
        end = std::max(end, s.track->table.newest->time + frame);
    }
    // The dry run ends here, before anything is written. A result of at least 1 keeps a set whose
    // only time is 0 apart from an empty one.
    if (dry) return any_sample ? static_cast<int64_t>(std::max<uint64_t>(E, 1)) : 0;
    // The AVI's own index over every 'movi' chunk kept, after 8-byte alignment.
    uint64_t at = movi_end;
    // The size field does not count the 8 bytes of id and size before it, but it does count the
    // list type, so an empty list has size 4.
    uint32_t movi_size = static_cast<uint32_t>(movi_end - movi->position - 8);
    std::vector<uint8_t> tail;
    // With the list ending at 1004 the remainder is 4, so a JUNK chunk of 8 + 4 bytes follows and
    // 'idx1' starts at 1016, a multiple of 8. The JUNK chunk is counted as part of the 'movi'
    // list.
    if (at % 8 != 0) {
        const uint32_t pad = static_cast<uint32_t>(8 - at % 8);
        tail.resize(8 + pad, 0xFF);
        std::memcpy(tail.data(), "JUNK", 4);
        store_le32(tail.data() + 4, pad);
        movi_size += 8 + pad;
    }
    const size_t idx_at = tail.size();
    // Each 'idx1' entry takes 16 bytes: id, flags, position and size. Chunks that gave no sample
    // are listed as well.
    tail.resize(idx_at + 8 + chunks.size() * 16);
    std::memcpy(&tail[idx_at], "idx1", 4);
    store_le32(&tail[idx_at + 4], static_cast<uint32_t>(chunks.size() * 16));
    size_t p = idx_at + 8;
    for (hnvdat_chunk* c : chunks) {
        const int n = hnvdat_stream_number(c);
        const uint32_t flags =
            n >= 0 && n < static_cast<int>(streams.size()) ? streams[size_t(n)].chunk_flags : 0;
        platform::endian::store_be32(&tail[p], c->id);
        store_le32(&tail[p + 4], c->id == hnv_fourcc("HNVD") ? 0 : flags);
        // The position is counted from the start of the file, not from the 'movi' list.
        store_le32(&tail[p + 8], static_cast<uint32_t>(c->position));
        store_le32(&tail[p + 12], c->size);
        p += 16;
    }
    uint8_t sz[4];
    // The order matters: the table goes in first, and the sizes that cover it follow only if that
    // worked. The truncation removes what is left of a cut chunk behind the new end; without it,
    // old bytes could follow the table.
    bool ok = write_at(fd, tail.data(), tail.size(), at) && ::ftruncate(fd, off_t(at + tail.size())) == 0;
    store_le32(sz, movi_size);
    ok = ok && write_at(fd, sz, 4, movi->position + 4);
    // The RIFF size, at offset 4 of the file, is the whole length less the 8 bytes of its own id
    // and size.
    store_le32(sz, static_cast<uint32_t>(at + tail.size() - 8));
    ok = ok && write_at(fd, sz, 4, 4) && ::fdatasync(fd) == 0;
    if (!ok) {
        log_info("Cannot write the AVI index: %s\n", std::strerror(errno));
        return -1;
    }
    return any ? static_cast<int64_t>(std::max<uint64_t>(end, 1)) : 0;
}

namespace {

// The files of the set in repair (and the final names it takes), listed in
// the drive's `repairing` for as long as the repair of the set runs.
class RepairMark {
  public:
    explicit RepairMark(RecordingDrive* d) : d_(d) {}
    RepairMark(const RepairMark&) = delete;
    RepairMark& operator=(const RepairMark&) = delete;
    ~RepairMark() {
        std::lock_guard lock(d_->lock);
        for (const std::string& p : paths_) d_->repairing.erase(p);
    }
    // Only paths that were newly inserted are remembered, so the destructor does not remove an
    // entry that somebody else had put there. Empty names are ignored.
    void add(std::initializer_list<std::string> paths) {
        std::lock_guard lock(d_->lock);
        for (const std::string& p : paths)
            if (!p.empty() && d_->repairing.insert(p).second) paths_.push_back(p);
    }

  private:
    RecordingDrive* d_;
    std::vector<std::string> paths_;
};

// Repairs one left-over set. Its files (and the final names it takes) are
// marked as in repair for the whole time, so the Drive thread's deletions
// pass over them while the Repair thread works beside it.
void repair_set(RecordingDrive* d, const std::string& name) {
    const ReAudioClipOps& ops = re_AudioClipOps();
    // Declared outside the inner block so that the marks outlast everything done to the files
    // there, including the final notice.
    RepairMark mark(d);
    {
        std::string base = name.rfind(kRepair, 0) == 0 ? name.substr(std::strlen(kRepair)) : name;
        // Names that do not have the standby media form are ignored, which also keeps the substr
        // below in range.
        if (base.rfind(kStandbyMedia, 0) != 0 || base.size() < std::strlen(kStandbyMedia) + 4) return;
        const std::string rest =
            base.substr(std::strlen(kStandbyMedia), base.size() - std::strlen(kStandbyMedia) - 4);
        const std::string kinds[4] = {"MEDIA_", "INDEX_", "MPEG4_", "AUDIO_"};
        std::string file[4];
        for (int i = 0; i < 4; ++i) {
            const std::string standby =
                d->video + "NVR_STANDBY_" + kinds[i] + rest + (i == 0 ? ".avi" : ".mov");
            const std::string repair =
                d->video + kRepair + "NVR_STANDBY_" + kinds[i] + rest + (i == 0 ? ".avi" : ".mov");
            // Both names are marked before the rename, so there is no moment at which the file
            // stands under an unmarked name.
            mark.add({standby, repair});
            // A set an earlier repair could not finish is taken up again.
            if (exists(standby) && re_Rename(standby.c_str(), repair.c_str()) != 0) {
                file[i] = standby;
            } else {
                file[i] = repair;
            }
        }
        // Taken before the repair writes to the AVI, so that `st_mtime` still tells when the file
        // was last recorded to. It is the fallback below when no time is found in the files.
        struct stat st {};
        (void)::stat(file[0].c_str(), &st);
        log_info("Repairing AVI file %s (%llx))\n", file[0].c_str(),
                 static_cast<unsigned long long>(st.st_atime));
        uint32_t err = 0;
        // First pass: what the AVI holds and its times, for the final names.
        hnvdat* probe = hnvdat_open(file[0].c_str(), HNV_ACCESS_BOTH, nullptr, nullptr, &err);
        if (probe == nullptr) {
            log_info("Failed to open file %s:\n", file[0].c_str());
            log_info("  %s\n", hnv_strerror_utf8(err));
            return;
        }
        std::tm first{}, last{};
        bool have_first = false;
        // Passing no index makes this the dry run. The final names depend on its times, and the
        // second pass needs the final media name before it builds the index.
        const int64_t found = re_AviRepair(probe, nullptr, &first, &last, &have_first);
        (void)hnvdat_close(probe, 0);
        hnvmp4_file* mp4 = nullptr;
        void* audio = nullptr;
        {
            auto guard = re_FileAccessLock();
            if (exists(file[2])) mp4 = hnvmp4_open(file[2], &err);
            if (exists(file[3]) && ops.open != nullptr) {
                audio = ops.open(file[3].c_str());
                // A clip that cannot be opened or read, or that holds no samples, is closed and
                // deleted, and the set goes on without audio.
                if (audio == nullptr || ops.samples == nullptr || ops.samples(audio) < 1) {
                    if (audio != nullptr) ops.close(audio);
                    audio = nullptr;
                    ::unlink(file[3].c_str());
                }
            }
        }
        std::tm mp4_first{}, mp4_last{};
        bool mp4_ok = false;
        if (mp4 != nullptr) {
            // The scan also supplies the first and last times. A file that fails it is deleted and
            // no longer counts as content.
            mp4_ok = hnvmp4_scan(mp4, &mp4_first, &mp4_last);
            if (!mp4_ok) {
                hnvmp4_close(mp4, nullptr, false);
                mp4 = nullptr;
                ::unlink(file[2].c_str());
            }
        }
        auto drop = [&](const std::string& f) {
            // The size has to be read before the file is gone, and the used space is only reduced
            // when the deletion worked.
            const int64_t size = file_bytes(f);
            if (::unlink(f.c_str()) == 0) re_DriveAddUsed(d, -size);
        };
        // Neither pictures nor text in the AVI and no usable MPEG-4 file: the whole set goes, an
        // audio clip included, since audio alone does not keep a set.
        if (found <= 0 && !mp4_ok) {
            auto guard = re_FileAccessLock();
            if (audio != nullptr) ops.close(audio);
            for (const std::string& f : file) drop(f);
            re_DriveNotice(d, 'V');
            return;
        }
        int64_t start_sec = -1, end_sec = -1;
        if (found > 0 && have_first) {
            start_sec = timegm(&first);
            end_sec = timegm(&last);
        }
        // The set spans both files: an earlier MPEG-4 start moves the start back, and a later
        // MPEG-4 end moves the end on.
        if (mp4_ok) {
            const int64_t ms = timegm(&mp4_first), me = timegm(&mp4_last);
            if (start_sec < 0 || ms < start_sec) start_sec = ms;
            if (me >= end_sec) end_sec = me;
        }
        if (start_sec < 0) start_sec = end_sec = st.st_mtime;
        // The conversion stops at the underscore behind the id, so "00000000000004D2_..." gives
        // 1234.
        const uint64_t id = std::strtoull(rest.c_str(), nullptr, 16);
        const ReFinalNames fin = re_FreeFinalNames(id, d, start_sec, end_sec);
        // The final names are marked before any file carries them, so the files stay protected
        // after their renames too.
        mark.add({fin.media, fin.index, fin.mpeg4, fin.audio});
        bool indexed = false;
        // An MPEG-4 set keeps its index too: the index names the set.
        {
            // Second pass: the new index, whose data reference already names
            // the final media file; the files take their final names after it
            // is complete, the media first.
            hnvdat* dat = hnvdat_open(file[0].c_str(), HNV_ACCESS_BOTH, nullptr, nullptr, &err);
            hnvidx* idx = nullptr;
            if (dat != nullptr) {
                dat->path = fin.media;
                auto guard = re_FileAccessLock();
                idx = hnvidx_create(file[1].c_str(), 0, &err);
            }
            if (idx == nullptr) {
                log_info("Failed to open file %s:\n", file[1].c_str());
                log_info("  %s\n", hnv_strerror_utf8(err));
                if (dat != nullptr) (void)hnvdat_close(dat, 0);
            } else {
                const int64_t end = re_AviRepair(dat, idx, &first, &last, &have_first);
                // Read before hnvidx_close, because `idx` must not be used afterwards. Once the
                // index has a track, its close takes care of `dat` too; without a track `dat` is
                // closed here, and closing it in both cases would free it twice.
                const bool owned = idx->first != nullptr;
                (void)hnv_index_flush(idx, RE_INDEX_FLUSH_FLAGS, &err);
                auto guard = re_FileAccessLock();
                if (hnvidx_close(idx, end > 0 ? static_cast<uint64_t>(end) : 0, &err) != 0)
                    log_info("Error closing index file %s: %s\n", file[1].c_str(), hnv_strerror_utf8(err));
                if (!owned) (void)hnvdat_close(dat, 0);
                // An AVI without samples still counts as indexed when the MPEG-4 file is good,
                // because that set needs its index as well.
                indexed = end > 0 || (end == 0 && mp4_ok);
            }
        }
        {
            auto guard = re_FileAccessLock();
            if (indexed) {
                (void)re_Rename(file[0].c_str(), fin.media.c_str());
                (void)re_Rename(file[1].c_str(), fin.index.c_str());
                sync_folder(d->video);
            } else if (found > 0) {
                // Index not rebuilt: the set keeps its repair names for the next start.
            } else {
                // Reached when the AVI held nothing usable and its index failed while the MPEG-4
                // file was good: only the AVI and its index go, the rest of the set is kept.
                drop(file[0]);
                drop(file[1]);
            }
            if (mp4 != nullptr) {
                // Closed first, so that the rename works on a file this process no longer holds
                // open.
                hnvmp4_close(mp4, nullptr, false);
                (void)re_Rename(file[2].c_str(), fin.mpeg4.c_str());
            }
            if (audio != nullptr) {
                if (ops.flush != nullptr) (void)ops.flush(audio);
                ops.close(audio);
                (void)re_Rename(file[3].c_str(), fin.audio.c_str());
            } else if (exists(file[3]) && ops.open == nullptr) {
                // Without the clip library the clip is kept as it is.
                (void)re_Rename(file[3].c_str(), fin.audio.c_str());
            }
        }
        re_DriveNotice(d, 'V');
    }
}

// The Repair thread's gate: open while drive records exist. A set is
// repaired under it, so the records are never freed under a repair.
std::mutex& gate() {
    static std::mutex m;
    return m;
}
bool g_gate_open = false;  // under gate()

// RE_REPAIR_NEXT_SET: one set of the drive in lparam, then the next one is
// asked for behind whatever was queued meanwhile, so a stop (WM_QUIT) ends
// the thread after the set in repair.
void repair_next_set(EngineThread* self, ReMessage& m) {
    auto* d = reinterpret_cast<RecordingDrive*>(m.lparam);
    std::lock_guard lock(gate());
    if (!g_gate_open || d == nullptr) return;
    if (!d->repair_list.empty()) {
        // Copied before the erase, which would leave a reference to the front element dangling.
        const std::string name = d->repair_list.front();
        d->repair_list.erase(d->repair_list.begin());
        repair_set(d, name);
    }
    if (d->repair_list.empty()) {
        // The flag is set only once the list is empty, in the same message that repaired the last
        // set. If posting the next message fails, the flag stays clear and the remaining names
        // stay in the list.
        d->flags.fetch_or(RE_DRIVE_REPAIRED);
        log_info("Repair of drive %c: finished\n", d->letter);
        return;
    }
    if (self->post(RE_REPAIR_NEXT_SET, 0, m.lparam) != platform::thread::PostResult::kPosted)
        log_warn("Repair of drive %c: stopped with %zu sets left\n", d->letter, d->repair_list.size());
}

}  // namespace

// The direct way: all sets are repaired in the calling thread, without the gate or `repair_list`.
// The caller has to keep the drive record alive until this returns.
void re_RepairDrive(RecordingDrive* d, const std::vector<std::string>& media_names) {
    for (const std::string& name : media_names) repair_set(d, name);
    d->flags.fetch_or(RE_DRIVE_REPAIRED);
}

void re_RepairInstall() {
    // The handler is entered before the gate opens, so a hand-over that finds the gate open also
    // finds a handler for its message.
    re_RepairDispatchTable().set(RE_REPAIR_NEXT_SET, repair_next_set);
    std::lock_guard lock(gate());
    g_gate_open = true;
}

namespace {
std::atomic<EngineThread*> g_repair_thread{nullptr};
}  // namespace

// Puts another thread in place of the engine's own repair thread for hand-overs; null goes back to
// the engine's.
void re_RepairUse(EngineThread* thread) {
    g_repair_thread.store(thread);
}

// Returns true only when the message was queued, not when the repair is done. The drive's
// `repair_list` must be filled beforehand, because an empty list marks the drive as repaired at
// once. On false nothing was queued. The call may wait for a set in repair, since that holds the
// gate.
bool re_RepairHandOver(RecordingDrive* d) {
    EngineThread* repair = g_repair_thread.load();
    if (repair == nullptr) repair = re_RepairThread();
    if (repair == nullptr || !repair->running()) return false;
    {
        std::lock_guard lock(gate());
        if (!g_gate_open) return false;
    }
    return repair->post(RE_REPAIR_NEXT_SET, 0, reinterpret_cast<ReParam>(d)) ==
           platform::thread::PostResult::kPosted;
}

// Waits for a set in repair to finish, because the handler holds the same mutex. After it returns,
// queued messages no longer touch their drive, so the records can be freed.
void re_RepairClose() {
    std::lock_guard lock(gate());
    g_gate_open = false;
}
