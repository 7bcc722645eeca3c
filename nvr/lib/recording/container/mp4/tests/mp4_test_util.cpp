// Test helpers for fragment files (see the header).
#include "mp4_test_util.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "hnvmp4_box.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"
#include "platform/testing/tools.h"

namespace mp4test {

using platform::endian::load_be16;
using platform::endian::load_be32;

// A file that can't be opened yields empty Bytes, just as an empty file does, so a caller that
// must tell them apart has to check for the file itself.
Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Adds up the sizes first so that the result is allocated once; std::copy returns the end of what
// it wrote, which is where the next part starts.
Bytes cat(std::initializer_list<Bytes> parts) {
    size_t n = 0;
    for (const auto& p : parts) n += p.size();
    Bytes out(n);
    auto at = out.begin();
    for (const auto& p : parts) at = std::copy(p.begin(), p.end(), at);
    return out;
}

// The size field counts the 8 header bytes as well as the body, so box("free", {}) is 8 bytes long
// with size 8. The array type takes four-letter literals, whose closing zero is not copied.
Bytes box(const char (&type)[5], const Bytes& body) {
    Bytes out(body.size() + 8);
    platform::endian::store_be32(out.data(), uint32_t(out.size()));
    std::copy(type, type + 4, out.begin() + 4);
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

std::vector<TopBox> top_boxes(const Bytes& b) {
    std::vector<TopBox> out;
    size_t pos = 0;
    hnvmp4::BoxHeader h;
    // Here pos and size cover the whole box with its header. children() below fills the same
    // struct with the body's offset and size, so results of the two can't be mixed.
    while (hnvmp4::parse_box(b, pos, &h)) {
        out.push_back({h.type, pos, h.size});
        pos += h.size;
    }
    return out;
}

std::string type_name(uint32_t t) {
    return {char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
}

Fragmented split_fragmented(const Bytes& file) {
    Fragmented f;
    // Boxes go to the head until the first 'moof'. After that a box standing before a later
    // 'moof', such as 'styp', lands at the end of the preceding group.
    Bytes* cur = &f.head;
    for (const auto& b : top_boxes(file)) {
        if (b.type == hnvmp4::fourcc("moof")) {
            f.groups.emplace_back();
            // Taken anew after each emplace_back, since growing the vector may move the groups and
            // leave an older pointer dangling.
            cur = &f.groups.back();
        }
        cur->insert(cur->end(), file.begin() + long(b.pos), file.begin() + long(b.pos + b.size));
    }
    return f;
}

namespace {

// Children of a box body as {type, body offset, body size}.
std::vector<TopBox> children(const Bytes& b, size_t from, size_t to) {
    std::vector<TopBox> out;
    size_t pos = from;
    while (pos + 8 <= to) {
        const uint32_t size = load_be32(&b[pos]);
        // Sizes 0 and 1, which the standard uses for "to the end" and "64-bit size follows", end
        // the walk like any other size below 8. This also guarantees that pos advances on every
        // round.
        if (size < 8 || pos + size > to) break;
        out.push_back({load_be32(&b[pos + 4]), pos + 8, size - 8});
        pos += size;
    }
    return out;
}

}  // namespace

// Works in two passes: the 'moof' gives a table of durations and sizes, then the 'mdat' body is
// cut up by the running sum of the sizes. Data offsets in the boxes are skipped, not followed, so
// the samples must lie back to back from the start of the first 'mdat' body, in table order.
std::vector<StdSample> group_samples(const Bytes& group, uint32_t trex_duration, uint32_t trex_size) {
    std::vector<StdSample> out;
    std::vector<std::pair<uint32_t, uint32_t>> table;
    size_t mdat_body = 0;
    for (const auto& top : children(group, 0, group.size())) {
        if (top.type == hnvmp4::fourcc("mdat")) {
            mdat_body = top.pos;
            break;
        }
        if (top.type != hnvmp4::fourcc("moof")) continue;
        for (const auto& traf : children(group, top.pos, top.pos + top.size)) {
            if (traf.type != hnvmp4::fourcc("traf")) continue;
            // Defaults start again from trex for each 'traf', so what one track fragment's 'tfhd'
            // sets does not leak into the next.
            uint32_t dd = trex_duration, ds = trex_size;
            for (const auto& c : children(group, traf.pos, traf.pos + traf.size)) {
                const uint8_t* p = &group[c.pos];
                // The first word holds the version in its top byte and the flags in the lower 24
                // bits; the flags decide which optional fields are present.
                const uint32_t flags = load_be32(p) & 0xFFFFFF;
                // Skips the version and flags word and the word after it: the track ID in 'tfhd',
                // the sample count in 'trun'.
                size_t o = 8;
                if (c.type == hnvmp4::fourcc("tfhd")) {
                    // Optional fields follow each other without gaps in the order of these tests,
                    // so a field that isn't wanted must still be stepped over, or the later ones
                    // are read from the wrong place.
                    if (flags & 1) o += 8;
                    if (flags & 2) o += 4;
                    if (flags & 8) dd = load_be32(p + o), o += 4;
                    if (flags & 0x10) ds = load_be32(p + o), o += 4;
                } else if (c.type == hnvmp4::fourcc("trun")) {
                    const uint32_t n = load_be32(p + 4);
                    if (flags & 1) o += 4;
                    if (flags & 4) o += 4;
                    // Each entry holds just the fields its flags announce. With flags 0x300, as
                    // make_group writes, an entry is 8 bytes, duration then size; a field left out
                    // falls back to the 'tfhd' or trex default.
                    for (uint32_t i = 0; i < n; ++i) {
                        uint32_t d = dd, s = ds;
                        if (flags & 0x100) d = load_be32(p + o), o += 4;
                        if (flags & 0x200) s = load_be32(p + o), o += 4;
                        if (flags & 0x400) o += 4;
                        if (flags & 0x800) o += 4;
                        table.push_back({d, s});
                    }
                }
            }
        }
    }
    size_t at = mdat_body;
    // Sizes {30, 20} give body bytes 0 to 29 as the first sample and 30 to 49 as the second.
    for (const auto& [d, s] : table) {
        out.push_back({Bytes(group.begin() + long(at), group.begin() + long(at + s)), d});
        at += s;
    }
    return out;
}

namespace {

Bytes esds_body(const Bytes& config, bool long_lengths) {
    auto desc = [&](uint8_t tag, const Bytes& body) {
        const uint32_t n = uint32_t(body.size());
        // A descriptor length carries 7 bits per byte, with the top bit set while more bytes
        // follow. An 11-byte config has the length 80 80 80 0B in the long form and 0B in the
        // short one. The short form holds for bodies under 128 bytes, which includes the enclosing
        // descriptors.
        const Bytes head = long_lengths ? Bytes{tag, uint8_t(0x80 | (n >> 21 & 0x7F)), uint8_t(0x80 | (n >> 14 & 0x7F)),
                                                uint8_t(0x80 | (n >> 7 & 0x7F)), uint8_t(n & 0x7F)}
                                        : Bytes{tag, uint8_t(n)};
        return cat({head, body});
    };
    // The descriptors nest, 0x05 inside 0x04 inside 0x03, so they are built from the inside out:
    // each length needs the finished body.
    const Bytes dcd = cat({Bytes{0x20, 0x11, 0x00, 0x00, 0x00}, be32(0), be32(0), desc(0x05, config)});
    const Bytes es = cat({Bytes{0x00, 0x01, 0x00}, desc(0x04, dcd), desc(0x06, Bytes{0x02})});
    return cat({be32(0), desc(0x03, es)});
}

}  // namespace

// A given tables value must be a run of complete boxes; it takes the place of the empty tables,
// while 'stsd' is written in either case.
Bytes make_head(uint32_t timescale, const Bytes& config, bool long_lengths, const Bytes* tables) {
    const Bytes ftyp = box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, be32(512), Bytes{'i', 's', 'o', 'm'}}));
    const Bytes mvhd = box("mvhd", Bytes(100, 0));
    const Bytes tkhd = box("tkhd", Bytes(84, 0));
    // Version 0 layout: the time scale comes after the version word and two 32-bit times, at body
    // offset 12, where group_stamps looks for it.
    const Bytes mdhd = box("mdhd", cat({be32(0), be32(0), be32(0), be32(timescale), be32(0), be32(0)}));
    const Bytes hdlr = box("hdlr", cat({be32(0), be32(0), Bytes{'v', 'i', 'd', 'e'}, Bytes(13, 0)}));
    // A visual sample entry has 78 bytes of fixed fields before its child boxes, so 'esds' must
    // start right behind them.
    Bytes visual(78, 0);
    visual[7] = 1;  // data reference index
    const Bytes mp4v = box("mp4v", cat({visual, box("esds", esds_body(config, long_lengths))}));
    const Bytes stsd = box("stsd", cat({be32(0), be32(1), mp4v}));
    const Bytes empty8 = cat({be32(0), be32(0)});
    const Bytes empty_tables = cat({box("stts", empty8), box("stsc", empty8),
                                    box("stsz", cat({be32(0), be32(0), be32(0)})), box("stco", empty8)});
    const Bytes stbl = box("stbl", cat({stsd, tables ? *tables : empty_tables}));
    const Bytes minf = box("minf", cat({box("vmhd", Bytes(12, 0)), stbl}));
    const Bytes trak = box("trak", cat({tkhd, box("mdia", cat({mdhd, hdlr, minf}))}));
    // Track 1 with zero default duration and size, so groups for this head have to state both
    // themselves, as make_group does in its 'trun'.
    const Bytes trex = box("trex", cat({be32(0), be32(1), be32(1), be32(0), be32(0), be32(0)}));
    return cat({ftyp, box("moov", cat({mvhd, trak, box("mvex", trex)}))});
}

// durations and types are indexed along with sizes and must be at least as long.
Bytes make_group(const std::vector<uint32_t>& sizes, const std::vector<uint32_t>& durations, const std::string& types,
                 uint8_t fill) {
    Bytes trun = cat({be32(0x000300), be32(uint32_t(sizes.size()))});
    Bytes data;
    for (size_t i = 0; i < sizes.size(); ++i) {
        trun = cat({trun, be32(durations[i]), be32(sizes[i])});
        // Each sample is filled with its own byte value, counting up from fill and wrapping at
        // 256, so a sample cut at the wrong place or swapped with its neighbour shows up in a
        // comparison.
        Bytes s(sizes[i], uint8_t(fill + i));
        // The coding type is in the top two bits of the byte after the start code: 0x10 gives 00
        // for I, 0x50 gives 01 for P. A letter other than 'I' counts as P.
        const uint8_t vop[] = {0, 0, 1, 0xB6, uint8_t(types[i] == 'I' ? 0x10 : 0x50)};
        // Samples shorter than 5 bytes get as much of the start code as fits, and their size stays
        // as asked.
        for (size_t k = 0; k < sizes[i] && k < sizeof vop; ++k) s[k] = vop[k];
        data.insert(data.end(), s.begin(), s.end());
    }
    const Bytes tfhd = box("tfhd", cat({be32(0x020000), be32(1)}));
    const Bytes moof = box("moof", cat({box("mfhd", cat({be32(0), be32(1)})), box("traf", cat({tfhd, box("trun", trun)}))}));
    return cat({moof, box("mdat", data)});
}

Bytes strip_insertions(const Bytes& file) {
    Bytes out;
    for (const auto& b : top_boxes(file)) {
        const uint32_t type = b.type;
        size_t skip = 0;
        // A 'uuid' box of another size is not taken for a time box and is kept.
        if (type == hnvmp4::fourcc("uuid") && b.size == hnvmp4::time_box_size) continue;
        if (type == hnvmp4::fourcc("moov")) skip = hnvmp4::file_header_size;
        if (type == hnvmp4::fourcc("moof")) skip = hnvmp4::link_area_size;
        // The size field must shrink by the bytes taken out: a 'moof' stored with 128 bytes comes
        // out with 100, its type and the body behind the link area unchanged.
        const Bytes head = be32(uint32_t(b.size - skip));
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), file.begin() + long(b.pos + 4), file.begin() + long(b.pos + 8));
        out.insert(out.end(), file.begin() + long(b.pos + 8 + skip), file.begin() + long(b.pos + b.size));
    }
    return out;
}

uint32_t adler32(const uint8_t* p, size_t n) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; ++i) {
        // Reducing at every step keeps both sums below 65521, so they fit 16 bits each in the
        // result and can't overflow. Empty input gives 1.
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

std::u16string u16(const std::string& path) { return platform::text::utf8_to_utf16(path); }

std::optional<std::string> run(const std::string& cmd) {
    int status = 0;
    std::string out = platform::testing::run(cmd, &status);
    if (status != 0) return std::nullopt;
    return out;
}

std::vector<ProbePacket> ffprobe_packets(const std::filesystem::path& file) {
    std::vector<ProbePacket> out;
    const auto text = run("ffprobe -v error -select_streams v:0 -show_packets -show_data_hash adler32 '" +
                          file.string() + "'");
    // A failed ffprobe run and a file without video packets both give an empty list, so callers
    // should check the count they expect.
    if (!text) return out;
    std::istringstream in(*text);
    std::string line;
    ProbePacket p;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Lines without '=', such as the section marks, become a key with an empty value and match
        // no field name.
        const std::string key = line.substr(0, eq), val = eq == std::string::npos ? "" : line.substr(eq + 1);
        // Fields gather in p until the closing packet mark, which stores p and resets it, so a
        // field missing from one packet reads as 0 and not as the previous packet's value. atoll
        // also turns a non-numeric value such as N/A into 0.
        if (key == "pts") p.pts = std::atoll(val.c_str());
        else if (key == "duration") p.duration = std::atoll(val.c_str());
        else if (key == "size") p.size = uint32_t(std::atoll(val.c_str()));
        else if (key == "flags") p.key = !val.empty() && val[0] == 'K';
        else if (key == "data_hash") p.adler = uint32_t(std::stoul(val.substr(val.find(':') + 1), nullptr, 16));
        else if (line == "[/PACKET]") out.push_back(p), p = {};
    }
    return out;
}

std::vector<GroupStamp> group_stamps(const Fragmented& f, int64_t base_seconds) {
    // Group times: the sum of the earlier groups' durations in the track's time scale,
    // read from the head's 'mdhd' through the library-independent sample reader.
    const Bytes& head = f.head;
    uint32_t timescale = 0;
    for (size_t i = 0; i + 8 < head.size(); ++i) {
        if (load_be32(&head[i]) == hnvmp4::fourcc("mdhd")) {
            // The byte after the type is the version. Version 1 has 64-bit creation and
            // modification times, which move the time scale from body offset 12 to 20.
            timescale = load_be32(&head[i + 4 + (head[i + 4] == 1 ? 20 : 12)]);
            break;
        }
    }
    std::vector<GroupStamp> out;
    // Without a time scale there are no stamps, and the division below would be by zero.
    // write_fragmented sees the differing counts and fails if there are groups.
    if (timescale == 0) return out;
    uint64_t units = 0;
    for (const auto& g : f.groups) {
        uint64_t dur_units = 0;
        // Passes 0 for the trex defaults, so a group's durations count only if its own 'tfhd' or
        // 'trun' gives them.
        for (const auto& s : group_samples(g, 0, 0)) dur_units += s.duration;
        // Both ends are rounded down from the running total, and the duration is their difference,
        // so rounding errors don't add up and each group ends where the next starts. Groups of
        // 1000 units at a time scale of 1024 last 976, 977 and 976 ms.
        const uint64_t start_ms = units * 1000 / timescale;
        const uint64_t end_ms = (units + dur_units) * 1000 / timescale;
        out.push_back({uint64_t(base_seconds) + start_ms / 1000, uint16_t(start_ms % 1000),
                       uint32_t(end_ms - start_ms)});
        units += dur_units;
    }
    return out;
}

bool write_fragmented(const std::filesystem::path& out, const Bytes& input, int64_t base_seconds) {
    const Fragmented f = split_fragmented(input);
    const std::vector<GroupStamp> stamps = group_stamps(f, base_seconds);
    if (stamps.size() != f.groups.size()) return false;
    uint32_t err = 0;
    hnvmp4_file* file = hnvmp4_open(out.string(), &err);
    if (!file) return false;
    hnvmp4_init_part saved;
    // len goes in as the input size and comes back as the number of bytes written, which includes
    // the insertions, so it is set again before each call.
    uint32_t len = uint32_t(f.head.size());
    bool ok = hnvmp4_write_frame(file, f.head.data(), &len, uint32_t(base_seconds), uint32_t(base_seconds >> 32), 0,
                                 0, 0, 0, true, false, &saved, &err);
    // Stops at the first group the writer refuses; the file is still closed below, and the error
    // is returned.
    for (size_t g = 0; ok && g < f.groups.size(); ++g) {
        const GroupStamp& t = stamps[g];
        len = uint32_t(f.groups[g].size());
        ok = hnvmp4_write_frame(file, f.groups[g].data(), &len, uint32_t(t.seconds), uint32_t(t.seconds >> 32), t.ms,
                                0, t.duration_ms, uint32_t(g), false, false, &saved, &err);
    }
    hnvmp4_close(file, &saved, false);
    return ok;
}

namespace {

bool is_type(uint32_t type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type == load_be32(reinterpret_cast<const uint8_t*>(n))) return true;
    return false;
}

void put_be16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put_be32(Bytes& b, uint32_t v) {
    const Bytes x = be32(v);
    b.insert(b.end(), x.begin(), x.end());
}

// A box of the head with the sample tables taken out of moov, trak, mdia, minf and stbl
// (their sizes following); every other box whole.
Bytes without_tables(const Bytes& b, size_t pos, size_t size) {
    const uint32_t type = load_be32(&b[pos + 4]);
    if (!is_type(type, {"moov", "trak", "mdia", "minf", "stbl"}))
        return Bytes(b.begin() + long(pos), b.begin() + long(pos + size));
    Bytes body;
    // The 14 bytes come before the first child box. They stay zero here, and layout_recording
    // fills them in once the end of the file is known.
    if (type == load_be32(reinterpret_cast<const uint8_t*>("moov"))) body.assign(14, 0);  // file header
    for (const auto& c : children(b, pos + 8, pos + size)) {
        if (is_type(c.type, {"stts", "stsz", "stz2", "stsc", "stco", "co64", "stss", "ctts", "stsh", "stdp", "sdtp",
                             "sbgp", "sgpd", "subs", "padb"}))
            continue;
        // children() gives body positions, while this function takes whole boxes, hence the step
        // of 8 back over the header.
        const Bytes kept = without_tables(b, c.pos - 8, c.size + 8);
        body.insert(body.end(), kept.begin(), kept.end());
    }
    Bytes out;
    // Sizes are set after the children are done, so a cut deep inside shrinks each box around it.
    // The empty tables of make_head take 68 bytes: 'stbl' loses 68, and 'moov' loses 68 but gains
    // 14.
    put_be32(out, uint32_t(body.size() + 8));
    out.insert(out.end(), b.begin() + long(pos + 4), b.begin() + long(pos + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

Bytes layout_recording(const Bytes& input, int64_t base_seconds) {
    const Fragmented f = split_fragmented(input);
    const std::vector<GroupStamp> stamps = group_stamps(f, base_seconds);
    Bytes out;
    size_t header = 0;
    for (const auto& b : children(f.head, 0, f.head.size())) {
        // Noted before the box is appended, so this is the offset in out of the first byte behind
        // the 'moov' header.
        if (b.type == hnvmp4::fourcc("moov")) header = out.size() + 8;
        const Bytes kept = without_tables(f.head, b.pos - 8, b.size + 8);
        out.insert(out.end(), kept.begin(), kept.end());
    }
    for (size_t g = 0; g < f.groups.size() && g < stamps.size(); ++g) {
        const Bytes& group = f.groups[g];
        for (const auto& b : children(group, 0, group.size())) {
            if (b.type == hnvmp4::fourcc("moof")) {
                // b.size is the body alone, so the new size adds the 8-byte header and the 28 link
                // bytes.
                put_be32(out, uint32_t(b.size + 8 + 28));
                out.insert(out.end(), group.begin() + long(b.pos - 4), group.begin() + long(b.pos));
                // This holds only for input short enough that the writer sets no link; a longer
                // one would differ from the real file in these bytes.
                out.insert(out.end(), 28, 0);  // link slots, none written within the first minute
                out.insert(out.end(), group.begin() + long(b.pos), group.begin() + long(b.pos + b.size));
                continue;
            }
            // Boxes such as 'styp' are copied whole where they stand, so the time box comes
            // directly before the 'mdat'.
            if (b.type != hnvmp4::fourcc("mdat")) {
                out.insert(out.end(), group.begin() + long(b.pos - 8), group.begin() + long(b.pos + b.size));
                continue;
            }
            const GroupStamp& t = stamps[g];
            // 8 header bytes, 8 of seconds, 2 of milliseconds, 2 of zone, 4 of duration and 4 of
            // caller value make 28.
            put_be32(out, 28);
            out.insert(out.end(), {'u', 'u', 'i', 'd'});
            put_be32(out, uint32_t(t.seconds >> 32));
            put_be32(out, uint32_t(t.seconds));
            put_be16(out, t.ms);
            put_be16(out, 0);  // zone
            put_be32(out, t.duration_ms);
            put_be32(out, uint32_t(g));
            out.insert(out.end(), group.begin() + long(b.pos - 8), group.begin() + long(b.pos + b.size));
            break;  // nothing behind the group's first 'mdat' is kept
        }
    }
    // The file header, written at the close: the end of the last group and the file's end.
    if (header != 0 && !stamps.empty()) {
        const GroupStamp& last = stamps.back();
        // Summed in 64 bits because a duration near the 32-bit limit would wrap. A start at 950 ms
        // lasting 100 ms gives 1050, which is one more second and 50 ms.
        const uint64_t end_ms = uint64_t(last.ms) + last.duration_ms;
        const uint64_t seconds = last.seconds + end_ms / 1000;
        Bytes h;
        put_be32(h, uint32_t(seconds >> 32));
        put_be32(h, uint32_t(seconds));
        put_be16(h, uint16_t(end_ms % 1000));
        // Must come after the last group has been appended, since out.size() stands for the
        // finished file's end. The copy below overwrites the zero bytes in place, so the size
        // stays true.
        put_be32(h, uint32_t(out.size()));
        std::copy(h.begin(), h.end(), out.begin() + long(header));
    }
    return out;
}

}  // namespace mp4test
