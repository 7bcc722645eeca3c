// Reader of MPEG-4 fragment files for playback: positions at a time, steps from
// fragment to fragment (moof + time box + mdat) and delivers frames with their times.
// The file may still be growing: a group not yet wholly written is the end of the data.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <span>

#include "hnvmp4.h"
#include "hnvmp4_box.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"

using hnvmp4::BoxHeader;
using hnvmp4::fourcc;
using hnvmp4::Sample;
using platform::endian::ByteReader;
using platform::endian::load_be16;
using platform::endian::load_be32;

namespace {

constexpr uint64_t kMaxHeadBox = 16u << 20;    // a 'moov' or 'moof' read whole
constexpr uint64_t kMaxMdat = 256u << 20;      // one fragment's media data
constexpr uint32_t kMaxSamples = 1u << 20;     // samples of one fragment
constexpr uint32_t kMaxConfig = 64u << 10;     // decoder configuration

struct Fragment {
    uint64_t moof = 0, timebox = 0, mdat = 0;
    uint32_t mdat_size = 0;
};

// Reads the top-level box header at pos: 0, hnvmp4_end when the file ends there or the
// box is not yet wholly written, hnvmp4_bad_box when the header is impossible.
int read_header(int fd, uint64_t pos, uint64_t file_size, BoxHeader* h) {
    uint8_t b[8];
    if (pos >= file_size || file_size - pos < 8) return hnvmp4_end;
    if (!hnvmp4::pread_all(fd, b, 8, pos)) return hnvmp4_end;
    h->size = load_be32(b);
    h->type = load_be32(b + 4);
    if (h->size < 8 || h->type == 0) return hnvmp4_bad_box;
    if (h->size > file_size - pos) return hnvmp4_end;
    return 0;
}

// Reads the body of the box at pos when it is no larger than limit.
bool read_body(hnvmp4_file* f, uint64_t pos, uint64_t limit, std::vector<uint8_t>* body) {
    uint8_t b[8];
    if (!hnvmp4::pread_all(f->fd, b, 8, pos)) return false;
    const uint32_t size = load_be32(b);
    if (size < 8 || size - 8 > limit) return false;
    return hnvmp4_read_box(f, *body, pos) == size - 8 && size > 8;
}

bool is_head(uint32_t type) { return type == fourcc("ftyp") || type == fourcc("moov"); }

// Walks top-level boxes from pos to the next whole fragment: a 'moof', its time box,
// then its 'mdat'. With stop_at_head a new head ends the walk with hnvmp4_restarted;
// otherwise `head_moov` gets the position of the last movie box passed.
// No movie box seen yet (a head may stand at offset 0: a camera's stream can
// begin with its movie box).
constexpr uint64_t kNoHead = UINT64_MAX;

int walk_to_fragment(int fd, uint64_t pos, uint64_t file_size, bool stop_at_head, Fragment* out,
                     uint64_t* head_moov = nullptr) {
    bool have_moof = false, have_time = false;
    Fragment fr;
    for (;;) {
        BoxHeader h;
        if (const int rc = read_header(fd, pos, file_size, &h)) return rc;
        if (is_head(h.type)) {
            if (stop_at_head) return hnvmp4_restarted;
            if (h.type == fourcc("moov") && head_moov) *head_moov = pos;
            have_moof = have_time = false;
        } else if (h.type == fourcc("moof")) {
            fr.moof = pos;
            have_moof = true;
            have_time = false;
        } else if (h.type == fourcc("uuid") && h.size == hnvmp4::time_box_size) {
            fr.timebox = pos;
            have_time = true;
        } else if (h.type == fourcc("mdat")) {
            if (have_moof && have_time) {
                fr.mdat = pos;
                fr.mdat_size = h.size;
                *out = fr;
                return 0;
            }
            have_moof = have_time = false;  // media data of no fragment of ours
        }
        pos += h.size;
    }
}

// Finds a child box of the given type inside a box body.
std::span<const uint8_t> find_child(std::span<const uint8_t> body, uint32_t type, size_t from = 0) {
    BoxHeader h;
    for (size_t pos = from; hnvmp4::parse_box(body, pos, &h); pos += h.size) {
        if (h.type == type) return body.subspan(pos + 8, h.size - 8);
    }
    return {};
}

// The head ('moov' as stored, 14 header bytes after its own header): time scale,
// 'trex' defaults and the position of the decoder configuration.
bool parse_head(hnvmp4_file* f, uint64_t moov_pos) {
    std::vector<uint8_t> moov;
    if (!read_body(f, moov_pos, kMaxHeadBox, &moov)) return false;
    const std::span<const uint8_t> body(moov);
    auto& r = f->r;
    const size_t children = hnvmp4::file_header_size;

    if (auto mvex = find_child(body, fourcc("mvex"), children); !mvex.empty()) {
        if (auto trex = find_child(mvex, fourcc("trex")); trex.size() >= 20) {
            r.default_duration = load_be32(&trex[12]);
            r.default_size = load_be32(&trex[16]);
        }
    }
    // The first track carries the video.
    auto trak = find_child(body, fourcc("trak"), children);
    auto mdia = find_child(trak, fourcc("mdia"));
    if (auto mdhd = find_child(mdia, fourcc("mdhd")); !mdhd.empty()) {
        ByteReader m(mdhd);
        const uint8_t version = m.u8();
        m.skip(3 + (version == 1 ? 16 : 8));
        r.timescale = m.be32();
    }
    auto stbl = find_child(find_child(mdia, fourcc("minf")), fourcc("stbl"));
    auto stsd = find_child(stbl, fourcc("stsd"));
    // Sample entries follow version, flags and entry count; 'mp4v''s children follow
    // its 78 bytes of visual sample entry fields.
    auto mp4v = find_child(stsd, fourcc("mp4v"), 8);
    auto esds = find_child(mp4v, fourcc("esds"), 78);
    r.config_len = 0;
    if (!esds.empty()) {
        if (auto cfg = hnvmp4::esds_decoder_config(esds); cfg && cfg->length <= kMaxConfig) {
            r.config_pos = moov_pos + 8 + uint64_t(esds.data() - body.data()) + cfg->offset;
            r.config_len = uint32_t(cfg->length);
        }
    }
    return r.timescale != 0;
}

uint64_t current_size(hnvmp4_file* f) {
    const auto s = hnvmp4::file_size(f->fd);
    return s ? *s : 0;
}

void make_current(hnvmp4_file* f, const Fragment& fr) {
    auto& r = f->r;
    r.moof_pos = fr.moof;
    r.timebox_pos = fr.timebox;
    r.mdat_pos = fr.mdat;
    r.sample_number = 1;
    r.sample_count = 0;
    r.at_end = false;
}

bool load_fragment(hnvmp4_file* f, uint64_t moof_pos, Fragment* fr);

// Puts the reader on the file's first fragment, reading the head on the way.
int position_first(hnvmp4_file* f) {
    auto& r = f->r;
    const uint64_t size = current_size(f);
    Fragment fr;
    uint64_t moov = kNoHead;
    const int rc = walk_to_fragment(f->fd, 0, size, false, &fr, &moov);
    if (rc != 0) return rc;
    if (moov == kNoHead || moov > fr.moof || !parse_head(f, moov)) return hnvmp4_bad_box;
    r.first_moof_pos = fr.moof;
    r.positioned = true;
    make_current(f, fr);
    return 0;
}

// The fragment whose 'moof' (or group) starts at pos.
bool load_fragment(hnvmp4_file* f, uint64_t pos, Fragment* fr) {
    return walk_to_fragment(f->fd, pos, current_size(f), true, fr) == 0;
}

// Sample table of the current fragment: the first 'traf''s 'tfhd' and its 'trun' boxes.
int read_samples(hnvmp4_file* f, const Fragment& fr, std::vector<Sample>* samples) {
    std::vector<uint8_t> moof;
    if (!read_body(f, fr.moof, kMaxHeadBox, &moof) || moof.size() < hnvmp4::link_area_size) return hnvmp4_bad_box;
    auto traf = find_child(moof, fourcc("traf"), hnvmp4::link_area_size);
    if (traf.empty()) return hnvmp4_bad_box;

    uint32_t def_duration = f->r.default_duration, def_size = f->r.default_size;
    BoxHeader h;
    for (size_t pos = 0; hnvmp4::parse_box(traf, pos, &h); pos += h.size) {
        ByteReader b(traf.subspan(pos + 8, h.size - 8));
        const uint32_t flags = b.be32() & 0xFFFFFF;
        if (h.type == fourcc("tfhd")) {
            b.skip(4);  // track ID
            if (flags & 0x000001) b.skip(8);
            if (flags & 0x000002) b.skip(4);
            const uint32_t d = (flags & 0x000008) ? b.be32() : def_duration;
            const uint32_t s = (flags & 0x000010) ? b.be32() : def_size;
            if (!b.ok()) return hnvmp4_bad_box;
            if (!(flags & 0x010000)) {  // durations empty: no defaults from this box
                def_duration = d;
                def_size = s;
            }
        } else if (h.type == fourcc("trun")) {
            const uint32_t n = b.be32();
            if (flags & 0x000001) b.skip(4);
            if (flags & 0x000004) b.skip(4);
            const size_t per = 4 * (!!(flags & 0x100) + !!(flags & 0x200) + !!(flags & 0x400) + !!(flags & 0x800));
            if (!b.ok() || samples->size() + n > kMaxSamples || (per && uint64_t(n) * per > b.remaining()))
                return hnvmp4_bad_box;
            for (uint32_t i = 0; i < n; ++i) {
                Sample s{def_duration, def_size};
                if (flags & 0x100) s.duration = b.be32();
                if (flags & 0x200) s.size = b.be32();
                if (flags & 0x400) b.skip(4);
                if (flags & 0x800) b.skip(4);
                samples->push_back(s);
            }
        }
    }
    return 0;
}

// An intra-coded picture: the VOP's coding type (the two bits after its start code) is 0.
// A sample that holds no VOP start code is judged by its fifth byte.
bool is_intra(std::span<const uint8_t> s) {
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) return (s[i + 4] & 0xC0) == 0;
    }
    return s.size() >= 5 && (s[4] & 0xC0) == 0;
}

// Time of a sample: the fragment's time plus the durations before it.
void frame_time(const hnvmp4_time& base, uint64_t before_units, uint32_t timescale, hnvmp4_frame* fr) {
    const uint64_t ms = uint64_t(base.ms) + before_units * 1000 / timescale;
    fr->seconds = base.seconds + int64_t(ms / 1000);
    fr->ms = uint16_t(ms % 1000);
    fr->zone = base.zone;
}

bool earlier(const hnvmp4_time& t, int64_t s, uint32_t ms) {
    if (t.seconds == 0 && t.ms == 0) return false;
    return t.seconds < s || (t.seconds == s && t.ms < ms);
}

// Follows a link slot of the fragment's 'moof' when its target is still earlier than
// the target time. A slot that does not lead to a fragment of that time is ignored.
bool follow_link(hnvmp4_file* f, const Fragment& cur, int64_t s, uint32_t ms, Fragment* next) {
    uint8_t area[hnvmp4::link_area_size];
    if (!hnvmp4::pread_all(f->fd, area, sizeof area, cur.moof + 8)) return false;
    for (size_t slot = 0; slot < 2; ++slot) {
        const uint8_t* p = area + slot * hnvmp4::link_slot_size;
        hnvmp4_time t;
        t.seconds = int64_t(uint64_t(load_be32(p)) << 32 | load_be32(p + 4));
        t.ms = load_be16(p + 8);
        const uint64_t pos = load_be32(p + 10);
        if (pos <= cur.moof || !earlier(t, s, ms)) continue;
        Fragment fr;
        hnvmp4_time there;
        if (!load_fragment(f, pos, &fr) || !hnvmp4_read_uuid_header(f, fr.timebox, &there, nullptr, nullptr))
            continue;
        if (there.seconds != t.seconds || there.ms != t.ms) continue;
        *next = fr;
        return true;
    }
    return false;
}

Fragment current_fragment(const hnvmp4_file* f) {
    return Fragment{f->r.moof_pos, f->r.timebox_pos, f->r.mdat_pos, 0};
}

}  // namespace

hnvmp4_file* hnvmp4_open_read(std::u16string_view path) {
    const std::string p = platform::text::utf16_to_utf8(path);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* f = new (std::nothrow) hnvmp4_file;
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    f->fd = fd;
    return f;
}

int hnvmp4_next_fragment(hnvmp4_file* f) {
    if (!f || f->fd < 0) return hnvmp4_end;
    if (!f->r.positioned) return position_first(f);
    BoxHeader mdat;
    const uint64_t size = current_size(f);
    if (const int rc = read_header(f->fd, f->r.mdat_pos, size, &mdat)) return rc;
    Fragment fr;
    int rc = walk_to_fragment(f->fd, f->r.mdat_pos + mdat.size, size, true, &fr);
    if (rc == hnvmp4_restarted) {
        // The camera's stream began anew (the recording engine appended its new
        // head): a new run with the head's time scale and decoder configuration
        // goes on at the fragment after it.
        uint64_t moov = kNoHead;
        rc = walk_to_fragment(f->fd, f->r.mdat_pos + mdat.size, size, false, &fr, &moov);
        if (rc == 0 && (moov == kNoHead || moov > fr.moof || !parse_head(f, moov))) rc = hnvmp4_bad_box;
        if (rc == 0) {
            make_current(f, fr);
            return hnvmp4_restarted;
        }
    }
    if (rc != 0) {
        // The reader stays after the last whole fragment: a growing file goes on there.
        f->r.sample_number = f->r.sample_count + 1;
        f->r.at_end = true;
        return rc;
    }
    make_current(f, fr);
    return 0;
}

int hnvmp4_seek_offset(hnvmp4_file* f, uint32_t offset_ms) {
    if (!f || f->fd < 0) return 0;
    f->r.positioned = false;
    if (position_first(f) != 0) {
        f->r.at_end = true;
        return 0;
    }
    Fragment cur = current_fragment(f);
    hnvmp4_time first;
    if (!hnvmp4_read_uuid_header(f, cur.timebox, &first, nullptr, nullptr)) return 0;
    const uint64_t target_ms = uint64_t(first.ms) + offset_ms;
    const int64_t target_s = first.seconds + int64_t(target_ms / 1000);
    const uint32_t target_m = uint32_t(target_ms % 1000);

    const uint64_t size = current_size(f);
    // The last head passed on the way gives the landing fragment's time scale
    // and decoder configuration (links never lead past a head).
    uint64_t head = kNoHead;
    for (;;) {
        hnvmp4_time t;
        if (!hnvmp4_read_uuid_header(f, cur.timebox, &t, nullptr, nullptr)) break;
        if (!earlier(t, target_s, target_m)) {
            if (head != kNoHead && !parse_head(f, head)) break;
            make_current(f, cur);
            return 1;
        }
        Fragment next;
        if (follow_link(f, cur, target_s, target_m, &next)) {
            cur = next;
            continue;
        }
        BoxHeader mdat;
        if (read_header(f->fd, cur.mdat, size, &mdat) != 0) break;
        if (walk_to_fragment(f->fd, cur.mdat + mdat.size, size, false, &next, &head) != 0) break;
        cur = next;
    }
    // Nothing at or after the target: the reader is at the end of the data.
    make_current(f, cur);
    f->r.sample_number = UINT32_MAX;
    f->r.at_end = true;
    return 0;
}

bool hnvmp4_fragment_time(hnvmp4_file* f, uint32_t index, hnvmp4_time* out) {
    if (out) *out = {};
    if (!f || f->fd < 0) return false;
    const uint64_t size = current_size(f);
    Fragment fr;
    if (walk_to_fragment(f->fd, 0, size, false, &fr) != 0) return false;
    for (uint32_t i = 0; i < index; ++i) {
        if (walk_to_fragment(f->fd, fr.mdat + fr.mdat_size, size, false, &fr) != 0) return false;
    }
    return hnvmp4_read_uuid_header(f, fr.timebox, out, nullptr, nullptr);
}

bool hnvmp4_next_time(hnvmp4_file* f, hnvmp4_time* out) {
    if (out) *out = {};
    if (hnvmp4_next_fragment(f) != 0) return false;
    return hnvmp4_read_uuid_header(f, f->r.timebox_pos, out, nullptr, nullptr);
}

int hnvmp4_read_frames(hnvmp4_file* f, hnvmp4_frame** frames, uint32_t* count, bool with_config, bool key_only) {
    if (!count) return hnvmp4_bad_box;
    const uint32_t wanted = *count;
    *count = 0;
    if (!f || f->fd < 0 || (!frames && wanted)) return hnvmp4_end;
    if (!f->r.positioned) {
        if (const int rc = position_first(f)) return rc;
    }
    auto& r = f->r;
    uint32_t delivered = 0;
    try {
        std::vector<uint8_t> config;
        if (with_config && r.config_len) {
            config.resize(r.config_len);
            if (!hnvmp4::pread_all(f->fd, config.data(), config.size(), r.config_pos)) return hnvmp4_end;
        }
        while (delivered < wanted) {
            if (!r.at_end) {
                const Fragment fr = current_fragment(f);
                hnvmp4_time base;
                if (!hnvmp4_read_uuid_header(f, fr.timebox, &base, nullptr, nullptr)) {
                    *count = delivered;
                    return hnvmp4_end;
                }
                std::vector<Sample> samples;
                if (const int rc = read_samples(f, fr, &samples)) {
                    *count = delivered;
                    return rc;
                }
                r.sample_count = uint32_t(samples.size());
                if (r.timescale == 0) {
                    *count = delivered;
                    return hnvmp4_bad_box;
                }
                std::vector<uint8_t> mdat;
                if (r.sample_number <= samples.size() && !read_body(f, fr.mdat, kMaxMdat, &mdat)) {
                    *count = delivered;
                    return hnvmp4_end;
                }
                uint64_t offset = 0, units = 0;
                for (uint32_t i = 0; i + 1 < r.sample_number && i < samples.size(); ++i) {
                    offset += samples[i].size;
                    units += samples[i].duration;
                }
                if (r.sample_number <= samples.size() && offset > mdat.size()) {
                    *count = delivered;
                    return hnvmp4_end;
                }
                while (delivered < wanted && r.sample_number <= samples.size()) {
                    const Sample& s = samples[r.sample_number - 1];
                    if (s.size > mdat.size() - offset) {
                        *count = delivered;
                        return hnvmp4_end;
                    }
                    const std::span<const uint8_t> data(mdat.data() + offset, s.size);
                    const bool key = is_intra(data);
                    const bool skip = !key && (key_only || (with_config && delivered == 0));
                    if (!skip) {
                        auto* fr_out = new hnvmp4_frame;
                        fr_out->data.reserve((with_config && delivered == 0 ? config.size() : 0) + data.size());
                        if (with_config && delivered == 0) fr_out->data = config;
                        fr_out->data.insert(fr_out->data.end(), data.begin(), data.end());
                        fr_out->key = key;
                        frame_time(base, units, r.timescale, fr_out);
                        frames[delivered++] = fr_out;
                    }
                    offset += s.size;
                    units += s.duration;
                    ++r.sample_number;
                }
                if (delivered == wanted) break;
            }
            if (const int rc = hnvmp4_next_fragment(f)) {
                *count = delivered;
                return rc;
            }
        }
    } catch (const std::bad_alloc&) {
        *count = delivered;
        return hnvmp4_bad_box;
    }
    *count = delivered;
    return 0;
}

void hnvmp4_free_frames(hnvmp4_frame** frames, uint32_t count) {
    if (!frames) return;
    for (uint32_t i = 0; i < count; ++i) {
        delete frames[i];
        frames[i] = nullptr;
    }
}
