// Writer of MPEG-4 fragment files: stores the initialisation part and each frame group
// as moof (+28 link bytes) + 'uuid' time box + mdat, and keeps minute / ten-minute links.
//
// Crash invariants: every frame group is appended with one write at the end of the
// file; links and the file header are patched into bytes already written, so a crash
// leaves whole groups followed at most by one partial group, which hnvmp4_scan cuts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>

#include "hnvmp4.h"
#include "hnvmp4_box.h"
#include "platform/endian/endian.h"

using hnvmp4::BoxHeader;
using hnvmp4::fourcc;
using hnvmp4::parse_box;
using hnvmp4::Sample;
using platform::endian::ByteReader;
using platform::endian::ByteWriter;

namespace {

constexpr uint64_t kMinuteMs = 60'000;
constexpr uint64_t kTenMinutesMs = 600'000;
// A converted group never has more samples than this; its mdat bounds it long before.
constexpr uint32_t kMaxConvertedSamples = 1u << 20;

void set_err(uint32_t* err, uint32_t v) {
    if (err) *err = v;
}

bool is_sample_table(uint32_t type) {
    static constexpr uint32_t kTables[] = {
        fourcc("stts"), fourcc("stsz"), fourcc("stz2"), fourcc("stsc"), fourcc("stco"),
        fourcc("co64"), fourcc("stss"), fourcc("ctts"), fourcc("stsh"), fourcc("stdp"),
        fourcc("sdtp"), fourcc("sbgp"), fourcc("sgpd"), fourcc("subs"), fourcc("padb"),
    };
    for (uint32_t t : kTables) {
        if (t == type) return true;
    }
    return false;
}

bool is_entered_container(uint32_t type) {
    return type == fourcc("trak") || type == fourcc("mdia") || type == fourcc("minf") || type == fourcc("stbl");
}

// The sample tables of a small complete movie, as far as the fragment needs them.
struct SampleTables {
    std::span<const uint8_t> stts, stsz, stz2, stsc, stco;
    uint32_t chunk_entries = 0;  // from 'stco' / 'co64'
    bool have_chunks = false;
};

void remember_table(uint32_t type, std::span<const uint8_t> body, SampleTables* t) {
    // The first track's tables describe the group; later tracks are left out.
    auto keep = [&](std::span<const uint8_t>& slot) {
        if (slot.empty()) slot = body;
    };
    if (type == fourcc("stts")) keep(t->stts);
    else if (type == fourcc("stsz")) keep(t->stsz);
    else if (type == fourcc("stz2")) keep(t->stz2);
    else if (type == fourcc("stsc")) keep(t->stsc);
    else if ((type == fourcc("stco") || type == fourcc("co64")) && !t->have_chunks && body.size() >= 8) {
        t->chunk_entries = platform::endian::load_be32(&body[4]);
        t->have_chunks = true;
    }
}

// Copies the children of a container, dropping the sample tables (and 'free' boxes
// unless converting) and rewriting the entered containers with corrected sizes.
bool copy_children(std::span<const uint8_t> body, ByteWriter& out, bool convert, SampleTables* tables) {
    size_t pos = 0;
    while (pos < body.size()) {
        BoxHeader h;
        if (!parse_box(body, pos, &h)) return false;
        const auto inner = body.subspan(pos + 8, h.size - 8);
        if (is_sample_table(h.type)) {
            if (convert) remember_table(h.type, inner, tables);
        } else if (h.type == fourcc("free") && !convert) {
            // dropped
        } else if (is_entered_container(h.type)) {
            const size_t at = out.size();
            out.be32(0);
            out.be32(h.type);
            if (!copy_children(inner, out, convert, tables)) return false;
            out.patch_be32(at, uint32_t(out.size() - at));
        } else {
            out.bytes(&body[pos], h.size);
        }
        pos += h.size;
    }
    return true;
}

void write_time_box(ByteWriter& out, uint32_t time_low, uint32_t time_high, uint32_t ms_zone,
                    uint32_t duration_ms, uint32_t caller_value) {
    out.be32(hnvmp4::time_box_size);
    out.be32(fourcc("uuid"));
    out.be32(time_high);
    out.be32(time_low);
    out.be16(uint16_t(ms_zone));
    out.be16(uint16_t(ms_zone >> 16));
    out.be32(duration_ms);
    out.be32(caller_value);
}

struct GroupParams {
    uint32_t time_low, time_high, ms_zone, duration_ms, caller_value;
};

// Where the group landed in the output buffer.
struct GroupLayout {
    size_t start = 0;
    bool has_moof = false;
    size_t link_area = 0;  // offset of the first 'moof''s 28 link bytes
};

// Copies one received frame group: each 'moof' with the link area inserted, the time
// box in front of the first 'mdat', which ends the group.
uint32_t copy_group(std::span<const uint8_t> in, size_t pos, const GroupParams& p, ByteWriter& out,
                    GroupLayout* layout) {
    layout->start = out.size();
    if (in.size() - pos < 8) return hnvmp4_err_invalid_data;
    while (pos < in.size()) {
        BoxHeader h;
        if (!parse_box(in, pos, &h)) return hnvmp4_err_invalid_data;
        if (h.type == fourcc("moof")) {
            if (h.size > UINT32_MAX - hnvmp4::link_area_size) return hnvmp4_err_invalid_data;
            if (pos + h.size == in.size()) return hnvmp4_err_invalid_data;  // a fragment without data
            out.be32(h.size + hnvmp4::link_area_size);
            out.be32(h.type);
            if (!layout->has_moof) {
                layout->has_moof = true;
                layout->link_area = out.size();
            }
            out.zeros(hnvmp4::link_area_size);
            out.bytes(&in[pos + 8], h.size - 8);
        } else if (h.type == fourcc("mdat")) {
            write_time_box(out, p.time_low, p.time_high, p.ms_zone, p.duration_ms, p.caller_value);
            out.bytes(&in[pos], h.size);
            return 0;
        } else {
            out.bytes(&in[pos], h.size);
        }
        pos += h.size;
    }
    return 0;
}

// ---- convert path: a fragment built from a small movie's sample tables ----------------

bool read_sizes(const SampleTables& t, uint64_t mdat_payload, std::vector<Sample>* samples) {
    if (!t.stsz.empty()) {
        ByteReader r(t.stsz);
        r.skip(4);
        const uint32_t common = r.be32();
        const uint32_t count = r.be32();
        if (!r.ok() || count > kMaxConvertedSamples) return false;
        if (common == 0 && uint64_t(count) * 4 > r.remaining()) return false;
        samples->resize(count);
        for (auto& s : *samples) s.size = common ? common : r.be32();
    } else if (!t.stz2.empty()) {
        ByteReader r(t.stz2);
        r.skip(7);
        const uint8_t bits = r.u8();
        const uint32_t count = r.be32();
        if (!r.ok() || count > kMaxConvertedSamples || (bits != 4 && bits != 8 && bits != 16)) return false;
        if ((uint64_t(count) * bits + 7) / 8 > r.remaining()) return false;
        samples->resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v;
            if (bits == 16) {
                v = r.be16();
            } else if (bits == 8) {
                v = r.u8();
            } else {
                // Two 4-bit sizes per byte, the first in the high half.
                const auto byte = t.stz2[12 + i / 2];
                v = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
            }
            (*samples)[i].size = v;
        }
    } else {
        return false;
    }
    uint64_t total = 0;
    for (const auto& s : *samples) total += s.size;
    return total <= mdat_payload;
}

bool read_durations(const SampleTables& t, std::vector<Sample>* samples) {
    ByteReader r(t.stts);
    r.skip(4);
    const uint32_t runs = r.be32();
    if (!r.ok() || uint64_t(runs) * 8 > r.remaining()) return false;
    size_t i = 0;
    uint32_t last = 0;
    for (uint32_t k = 0; k < runs && i < samples->size(); ++k) {
        const uint32_t n = r.be32();
        last = r.be32();
        for (uint32_t j = 0; j < n && i < samples->size(); ++j) (*samples)[i++].duration = last;
    }
    // Tables that describe fewer samples than there are sizes: the last duration goes on.
    for (; i < samples->size(); ++i) (*samples)[i].duration = last;
    return true;
}

// Samples per chunk, each 'stsc' run expanded over the chunks it covers.
bool chunk_runs(const SampleTables& t, size_t sample_count, std::vector<uint32_t>* chunks) {
    if (t.stsc.empty()) {
        chunks->push_back(uint32_t(sample_count));
        return true;
    }
    ByteReader r(t.stsc);
    r.skip(4);
    const uint32_t entries = r.be32();
    if (!r.ok() || entries == 0 || uint64_t(entries) * 12 > r.remaining()) return false;
    std::vector<std::pair<uint32_t, uint32_t>> runs(entries);  // {first chunk, samples per chunk}
    for (auto& e : runs) {
        e.first = r.be32();
        e.second = r.be32();
        r.skip(4);
    }
    size_t placed = 0;
    for (size_t k = 0; k < runs.size() && placed < sample_count; ++k) {
        const uint32_t first = runs[k].first;
        if (first == 0 || (k > 0 && first <= runs[k - 1].first)) return false;
        uint64_t n_chunks;
        if (k + 1 < runs.size()) {
            n_chunks = uint64_t(runs[k + 1].first) - first;
        } else if (t.have_chunks && t.chunk_entries >= first) {
            n_chunks = uint64_t(t.chunk_entries) - first + 1;
        } else {
            n_chunks = UINT64_MAX;  // the last run goes on while samples remain
        }
        const uint32_t per = runs[k].second;
        if (per == 0) continue;
        for (uint64_t c = 0; c < n_chunks && placed < sample_count; ++c) {
            const uint32_t n = uint32_t(std::min<size_t>(per, sample_count - placed));
            chunks->push_back(n);
            placed += n;
        }
    }
    if (placed < sample_count) chunks->push_back(uint32_t(sample_count - placed));
    return true;
}

// The converted group's 'moof': link area, mfhd, traf with tfhd and one trun per chunk.
bool build_converted_moof(const SampleTables& t, uint64_t mdat_payload, ByteWriter& out, size_t* link_area) {
    std::vector<Sample> samples;
    if (!read_sizes(t, mdat_payload, &samples)) return false;
    if (!t.stts.empty() && !read_durations(t, &samples)) return false;
    std::vector<uint32_t> chunks;
    if (!chunk_runs(t, samples.size(), &chunks)) return false;

    const size_t moof_at = out.size();
    out.be32(0);
    out.be32(fourcc("moof"));
    *link_area = out.size();
    out.zeros(hnvmp4::link_area_size);
    out.be32(16);
    out.be32(fourcc("mfhd"));
    out.be32(0);
    out.be32(0);  // sequence number
    const size_t traf_at = out.size();
    out.be32(0);
    out.be32(fourcc("traf"));
    out.be32(24);
    out.be32(fourcc("tfhd"));
    out.be32(0x000001);  // base data offset present
    out.be32(1);         // track ID
    out.be64(0);         // base data offset
    size_t next = 0;
    uint64_t offset = 0;
    for (uint32_t n : chunks) {
        out.be32(20 + 12 * n);
        out.be32(fourcc("trun"));
        out.be32(0x000701);  // data offset, durations, sizes, flags
        out.be32(n);
        out.be32(uint32_t(offset));  // sum of the sizes of the earlier samples
        for (uint32_t i = 0; i < n; ++i, ++next) {
            out.be32(samples[next].duration);
            out.be32(samples[next].size);
            out.be32(0x00010000);
            offset += samples[next].size;
        }
    }
    out.patch_be32(traf_at, uint32_t(out.size() - traf_at));
    out.patch_be32(moof_at, uint32_t(out.size() - moof_at));
    return true;
}

// ---- the initialisation part ----------------------------------------------------------

struct InitLayout {
    bool has_moov = false;
    size_t moov = 0;   // offset of the stored 'moov' in the output
    size_t stop = 0;   // input position where the walk stopped ('mdat', 'moof' or the end)
};

uint32_t copy_init_part(std::span<const uint8_t> in, bool convert, ByteWriter& out, SampleTables* tables,
                        InitLayout* layout) {
    size_t pos = 0;
    if (in.size() < 8) return hnvmp4_err_invalid_data;
    while (pos < in.size()) {
        BoxHeader h;
        if (!parse_box(in, pos, &h)) return hnvmp4_err_invalid_data;
        if (h.type == fourcc("mdat") || (h.type == fourcc("moof") && !convert)) break;
        const auto inner = in.subspan(pos + 8, h.size - 8);
        if (h.type == fourcc("moov")) {
            layout->has_moov = true;
            layout->moov = out.size();
            out.be32(0);
            out.be32(h.type);
            out.zeros(hnvmp4::file_header_size);
            if (!copy_children(inner, out, convert, tables)) return hnvmp4_err_invalid_data;
            if (out.size() - layout->moov > UINT32_MAX) return hnvmp4_err_invalid_data;
            out.patch_be32(layout->moov, uint32_t(out.size() - layout->moov));
        } else if (is_sample_table(h.type) || (h.type == fourcc("free") && !convert)) {
            // dropped
        } else {
            out.bytes(&in[pos], h.size);
        }
        pos += h.size;
    }
    layout->stop = pos;
    return layout->has_moov ? 0 : hnvmp4_err_invalid_data;
}

// Offset of the 'moov' in a stored initialisation part, when it has one.
std::optional<size_t> find_moov(std::span<const uint8_t> part) {
    size_t pos = 0;
    BoxHeader h;
    while (parse_box(part, pos, &h)) {
        if (h.type == fourcc("moov")) return pos;
        pos += h.size;
    }
    return std::nullopt;
}

void set_end_time(hnvmp4_writer_state& w, const GroupParams& p) {
    const uint64_t total_ms = uint64_t(uint16_t(p.ms_zone)) + p.duration_ms;  // 64-bit: long groups carry
    const uint64_t seconds = (uint64_t(p.time_high) << 32 | p.time_low) + total_ms / 1000;
    w.time_high = uint32_t(seconds >> 32);
    w.time_low = uint32_t(seconds);
    w.ms_zone = (p.ms_zone & 0xFFFF0000u) | uint32_t(total_ms % 1000);
}

void clear_links(hnvmp4_writer_state& w) {
    w.minute_link_pos = w.ten_minute_link_pos = 0;
    w.minute_counter = w.ten_minute_counter = 0;
}

// The links start at the group whose link area lies at slot_pos.
void start_links(hnvmp4_writer_state& w, uint64_t slot_pos, uint32_t duration_ms) {
    w.ten_minute_link_pos = uint32_t(slot_pos);
    w.minute_link_pos = uint32_t(slot_pos + hnvmp4::link_slot_size);
    w.minute_counter = w.ten_minute_counter = duration_ms;
}

// Links every minute (and ten minutes) of media from the earlier group's slot to the
// group just written; the slots are the real ones of the copied 'moof'.
void update_links(hnvmp4_file* f, const GroupParams& p, uint64_t group_pos, uint64_t slot_pos) {
    auto& w = f->w;
    if (w.minute_link_pos == 0 && w.ten_minute_link_pos == 0) {
        start_links(w, slot_pos, p.duration_ms);
        return;
    }
    w.minute_counter += p.duration_ms;
    w.ten_minute_counter += p.duration_ms;
    if (w.minute_counter <= kMinuteMs || w.minute_link_pos == 0) return;

    uint8_t link[hnvmp4::link_slot_size];
    platform::endian::store_be32(link, p.time_high);
    platform::endian::store_be32(link + 4, p.time_low);
    platform::endian::store_be16(link + 8, uint16_t(p.ms_zone));
    platform::endian::store_be32(link + 10, uint32_t(group_pos));
    if (w.ten_minute_counter > kTenMinutesMs && w.ten_minute_link_pos != 0) {
        if (!hnvmp4::pwrite_all(f->fd, link, sizeof link, w.ten_minute_link_pos)) {
            clear_links(w);  // the group itself is written; links start afresh
            return;
        }
        w.ten_minute_link_pos = uint32_t(slot_pos);
        w.ten_minute_counter = 0;
    }
    if (!hnvmp4::pwrite_all(f->fd, link, sizeof link, w.minute_link_pos)) {
        clear_links(w);
        return;
    }
    w.minute_link_pos = uint32_t(slot_pos + hnvmp4::link_slot_size);
    w.minute_counter = 0;
}

// Appends the output at the end of the file; positions in the file stay 32-bit.
bool append(hnvmp4_file* f, const ByteWriter& out, uint64_t* at, uint32_t* err) {
    const auto size = hnvmp4::file_size(f->fd);
    if (!size) {
        set_err(err, uint32_t(errno));
        return false;
    }
    if (*size + out.size() > UINT32_MAX) {
        set_err(err, EFBIG);
        return false;
    }
    if (!hnvmp4::pwrite_all(f->fd, out.buffer().data(), out.size(), *size)) {
        set_err(err, uint32_t(errno));
        return false;
    }
    *at = *size;
    return true;
}

bool write_init(hnvmp4_file* f, std::span<const uint8_t> in, const GroupParams& p, bool convert,
                hnvmp4_init_part* saved, ByteWriter& out, uint32_t* err) {
    // The previous initialisation part's header gets its end time; a new file has none.
    (void)hnvmp4_write_header(f);
    SampleTables tables;
    InitLayout init;
    if (const uint32_t e = copy_init_part(in, convert, out, &tables, &init)) {
        set_err(err, e);
        return false;
    }
    if (saved) saved->bytes = out.buffer();

    GroupLayout group;
    if (convert) {
        BoxHeader mdat;
        if (!parse_box(in, init.stop, &mdat) || mdat.type != fourcc("mdat")) {
            set_err(err, hnvmp4_err_invalid_data);
            return false;
        }
        group.start = out.size();
        group.has_moof = true;
        if (!build_converted_moof(tables, mdat.size - 8, out, &group.link_area)) {
            set_err(err, hnvmp4_err_invalid_data);
            return false;
        }
        write_time_box(out, p.time_low, p.time_high, p.ms_zone, p.duration_ms, p.caller_value);
        out.bytes(&in[init.stop], mdat.size);
    } else if (init.stop < in.size() && platform::endian::load_be32(&in[init.stop + 4]) == fourcc("moof")) {
        // An initialisation part followed by its first fragment: stored as a group.
        if (const uint32_t e = copy_group(in, init.stop, p, out, &group)) {
            set_err(err, e);
            return false;
        }
    }

    uint64_t at = 0;
    if (!append(f, out, &at, err)) {
        f->w = {};
        return false;
    }
    auto& w = f->w;
    w = {};
    w.header_pos = uint32_t(at + init.moov + 8);
    w.extra = 0;
    if (group.has_moof) {
        start_links(w, at + group.link_area, p.duration_ms);
        set_end_time(w, p);
    }
    return true;
}

bool write_group(hnvmp4_file* f, std::span<const uint8_t> in, const GroupParams& p, hnvmp4_init_part* saved,
                 ByteWriter& out, uint32_t* err) {
    const auto size = hnvmp4::file_size(f->fd);
    if (!size) {
        set_err(err, uint32_t(errno));
        return false;
    }
    std::optional<size_t> new_moov;
    if (*size == 0) {
        if (!saved || saved->bytes.empty()) {
            set_err(err, hnvmp4_err_no_init_part);
            return false;
        }
        out.bytes(saved->bytes.data(), saved->bytes.size());
        new_moov = find_moov(saved->bytes);
    }
    GroupLayout group;
    if (const uint32_t e = copy_group(in, 0, p, out, &group)) {
        set_err(err, e);
        return false;
    }
    uint64_t at = 0;
    if (!append(f, out, &at, err)) {
        f->w = {};
        return false;
    }
    auto& w = f->w;
    if (*size == 0) {
        // A new file: its header and links are its own.
        w = {};
        if (new_moov) w.header_pos = uint32_t(at + *new_moov + 8);
    }
    if (group.has_moof) {
        update_links(f, p, at + group.start, at + group.link_area);
    } else {
        w.minute_counter += p.duration_ms;
        w.ten_minute_counter += p.duration_ms;
    }
    set_end_time(w, p);
    return true;
}

}  // namespace

hnvmp4_file* hnvmp4_open(const std::string& path, uint32_t* err) {
    auto* f = new (std::nothrow) hnvmp4_file;
    if (!f) {
        set_err(err, hnvmp4_err_no_memory);
        return nullptr;
    }
    f->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (f->fd < 0) {
        set_err(err, uint32_t(errno));
        delete f;
        return nullptr;
    }
    set_err(err, 0);
    return f;
}

bool hnvmp4_write_frame(hnvmp4_file* f, const uint8_t* in, uint32_t* len, uint32_t time_low, uint32_t time_high,
                        uint32_t ms_zone, uint32_t extra, uint32_t duration_ms, uint32_t caller_value, bool init,
                        bool convert, hnvmp4_init_part* saved_init, uint32_t* err) {
    if (!f || f->fd < 0 || !len || (!in && *len)) {
        set_err(err, EINVAL);
        return false;
    }
    const std::span<const uint8_t> input(in, *len);
    const GroupParams p{time_low, time_high, ms_zone, duration_ms, caller_value};
    try {
        ByteWriter out;
        out.buffer().reserve(input.size() + 4096);
        const bool ok = init ? write_init(f, input, p, convert, saved_init, out, err)
                             : write_group(f, input, p, saved_init, out, err);
        if (!ok) return false;
        f->w.extra = extra;
        *len = uint32_t(out.size());
        set_err(err, 0);
        return true;
    } catch (const std::bad_alloc&) {
        set_err(err, hnvmp4_err_no_memory);
        return false;
    }
}

bool hnvmp4_write_header(hnvmp4_file* f) {
    if (!f || f->fd < 0 || f->w.header_pos == 0) return false;
    const auto size = hnvmp4::file_size(f->fd);
    if (!size || *size == 0 || *size > UINT32_MAX || f->w.header_pos + uint64_t(hnvmp4::file_header_size) > *size)
        return false;
    uint8_t h[hnvmp4::file_header_size];
    platform::endian::store_be32(h, f->w.time_high);
    platform::endian::store_be32(h + 4, f->w.time_low);
    platform::endian::store_be16(h + 8, uint16_t(f->w.ms_zone));
    platform::endian::store_be32(h + 10, uint32_t(*size));
    return hnvmp4::pwrite_all(f->fd, h, sizeof h, f->w.header_pos);
}

void hnvmp4_close(hnvmp4_file* f, hnvmp4_init_part* saved_init, bool keep) {
    if (!f) return;
    if (f->fd >= 0) {
        (void)hnvmp4_write_header(f);
        ::close(f->fd);
    }
    delete f;
    if (!keep && saved_init) {
        saved_init->bytes.clear();
        saved_init->bytes.shrink_to_fit();
    }
}
