// Index files and tracks: the 'moov' tree of a new or opened index, track
// creation and finishing, geometry, data references, time-zone entries, the
// recording start time, flushing and closing.
#include <fcntl.h>
#include <linux/falloc.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hnv_internal.h"
#include "hnv_io.h"
#include "platform/endian/endian.h"

using namespace hnv_detail;
using platform::endian::ByteWriter;
using platform::endian::load_be16;
using platform::endian::load_be32;

namespace {

constexpr uint32_t kTrackFreeReserve = 13304;
// Body bytes 4 to 7 hold the length of the entries in use, and the entries start at byte 8. At 16
// bytes each, hnv_add_timezone can fit 255 of them: the last starts with 4064 bytes in use and
// ends at 4088.
constexpr uint32_t kNvrdBody = 4096;
// Longest converted data file path an alias can hold: the alias record size
// (166 + P) is a 16-bit field.
constexpr uint32_t kMaxAliasPath = 65368;
// Longest 'dref' entry that open_drefs takes for a reference to the index file itself. The two
// kinds cannot be confused: add_dref writes 12 bytes for a self entry, while an alias entry takes
// at least 182.
constexpr uint32_t kSelfEntryMax = 157;

// Writes the 36 bytes of an identity matrix: 0x00010000 is 1.0 in 16.16 fixed point and 0x40000000
// is 1.0 in 2.30.
void write_matrix(ByteWriter& w) {
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) w.be32(v);
}

// Creates an atom of exactly the size of body and copies the bytes in. The array parameter makes
// the compiler reject a type that is not a literal of four characters. Null means the creation
// failed, with the reason in err.
hnv_atom* leaf(hnv_atom* parent, const char (&type)[5], const ByteWriter& body, uint32_t* err) {
    hnv_atom* a = hnv_atom_create(0, parent, hnv_fourcc(type), uint32_t(body.size()), 0, err);
    if (a && body.size()) std::memcpy(a->head.data(), body.buffer().data(), body.size());
    return a;
}

hnv_atom* box(hnv_atom* parent, const char (&type)[5], uint32_t* err) {
    return hnv_atom_create(HNV_ATOM_CONTAINER, parent, hnv_fourcc(type), 0, 0, err);
}

const char* handler_name(uint32_t component, uint32_t subtype) {
    if (component == hnv_fourcc("dhlr")) return "Apple Alias Data Handler";
    if (component != hnv_fourcc("mhlr")) return "Unknown handler type";
    switch (subtype) {
        case HNV_VIDE:
            return "Apple Video Media Handler";
        case HNV_SOUN:
            return "Apple Sound Media Handler";
        case HNV_TEXT:
            return "Apple Text Media Handler";
        default:
            return "Unknown handler type";
    }
}

// Serves both handler atoms of a track: 'mhlr' under 'mdia' and 'dhlr' under 'minf'. The name is
// written as one length byte followed by the characters, without a terminator. An unknown
// component gets subtype 0.
hnv_atom* make_hdlr(hnv_atom* parent, uint32_t component, uint32_t subtype, uint32_t* err) {
    const bool known = component == hnv_fourcc("mhlr") || component == hnv_fourcc("dhlr");
    const char* name = handler_name(component, subtype);
    ByteWriter w = new_writer();
    w.be32(0);
    w.be32(component);
    w.be32(known ? subtype : 0);
    w.be32(hnv_fourcc("appl"));
    w.be32(0);
    w.be32(0);
    w.u8(uint8_t(std::strlen(name)));
    w.bytes(name, std::strlen(name));
    return leaf(parent, "hdlr", w, err);
}

// Converts a path for an alias: separators become ':'; the byte count is
// rounded up to even. N is the length of the file name.
bool alias_path(const std::string& path, std::string* conv, uint32_t* name_len, uint32_t* err) {
    std::string c = path;
    for (char& ch : c)
        if (ch == '/' || ch == ':' || ch == '\\') ch = ':';
    const size_t sep = c.find_last_of(':');
    // For "/data/a/b.dat" the converted text is ":data:a:b.dat" with 13 bytes; the last separator
    // is at 7, so n is 13 - 7 - 1 = 5 and p below is 14.
    const size_t n = sep == std::string::npos ? c.size() : c.size() - sep - 1;
    size_t p = c.size() + (c.size() & 1);
    // The name must fit the 63-byte field of the alias, and a path that ends in a separator has no
    // name at all. The path returned keeps its odd length; callers do the same rounding and add
    // the pad byte themselves.
    if (c.empty() || n == 0 || n >= 64 || p > kMaxAliasPath) {
        hnv_set_error(err, HNV_E_DAT_PATH);
        return false;
    }
    *conv = c;
    *name_len = uint32_t(n);
    return true;
}

// Builds a classic alias 'dref' entry sized from the path (the layout needs
// 180 + P bytes; the entry size keeps 242 + P - N where that is larger).
bool build_alias(const std::string& path, std::vector<uint8_t>* out, uint32_t* err) {
    std::string c;
    uint32_t n = 0;
    if (!alias_path(path, &c, &n, err)) return false;
    const uint32_t p = uint32_t(c.size() + (c.size() & 1));
    // With N = 5 and P = 14 this is max(251, 194) = 251. The second term wins only for N = 63.
    // What remains after the 180 + P bytes of layout is slack that lets hnv_dref_rename store a
    // longer path in place.
    const uint32_t entry = std::max(242 + p - n, 180 + p);
    ByteWriter w = new_writer();
    w.be32(entry);
    w.be32(hnv_fourcc("alis"));
    w.be32(0);  // version and flags
    w.be32(0);  // user type
    w.be16(uint16_t(166 + p));
    w.be16(2);  // version
    w.be16(0);  // kind: file
    w.u8(1);    // volume name length
    put_zeros(w, 27);
    w.be32(0);       // volume date
    w.be16(0);       // volume signature
    w.be16(0xFFFF);  // volume type
    w.be32(0);       // parent directory ID
    // The length byte lands at entry offset 62 and the name at 63. open_drefs and hnv_dref_rename
    // use these offsets directly, so no field before them may change its size.
    w.u8(uint8_t(n));
    std::string name = c.substr(c.size() - n);
    name.resize(63, '\0');
    w.bytes(name.data(), 63);
    put_zeros(w, 16);  // file number, date, type, creator
    w.be16(1);         // levels from
    w.be16(1);         // levels to
    put_zeros(w, 16);
    // The tag list starts at entry offset 162, where alias_tag_path and hnv_dref_rename begin to
    // read. Each item is a 16-bit tag, a 16-bit length and the value, padded to an even size.
    w.be16(11);
    w.be16(6);
    const uint8_t tag11[6] = {0x04, 0x05, 0x10, 0xCD, 0x68, 0x00};
    w.bytes(tag11, 6);
    w.be16(2);
    // The stored length includes the pad byte; readers drop that byte by cutting the text at the
    // first zero.
    w.be16(uint16_t(p));
    w.bytes(c.data(), c.size());
    if (c.size() & 1) w.u8(0);
    w.be16(0xFFFF);
    w.be16(0);
    // Cannot wrap, because 180 + p bytes have been written by now and entry is at least that
    // large. In the example of N = 5 and P = 14 it adds 251 - 194 = 57 zeros.
    put_zeros(w, entry - w.size());
    *out = std::move(w.buffer());
    return true;
}

// Appends t at the tail. The order counts, since the edges of a track refer to the track before
// it. t must not be in a list yet, as its next pointer is taken to be null.
void link_track(hnvidx* idx, hnvtrack* t) {
    t->prev = idx->last;
    if (idx->last)
        idx->last->next = t;
    else
        idx->first = t;
    idx->last = t;
    idx->track_count++;
}

// Takes t out of the list without freeing it or its atoms. t must belong to this index, since
// track_count drops without a check. Its own links are cleared, so a caller that needs the next
// track has to save it first.
void unlink_track(hnvidx* idx, hnvtrack* t) {
    if (t->prev)
        t->prev->next = t->next;
    else
        idx->first = t->next;
    if (t->next)
        t->next->prev = t->prev;
    else
        idx->last = t->prev;
    t->prev = t->next = nullptr;
    idx->track_count--;
}

// Several tracks may share one data file. Listing it once makes flushing sync it once and closing
// close it once; the index closes what is listed here, so the file belongs to it from then on.
void add_datafile(hnvidx* idx, hnvdat* d) {
    if (d && std::find(idx->datafiles.begin(), idx->datafiles.end(), d) == idx->datafiles.end())
        idx->datafiles.push_back(d);
}

// An index that is there and open for writing; else the error says which it is not.
bool writable(const hnvidx* idx, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return false;
    }
    if (!(idx->access & HNV_ACCESS_WRITE)) {
        hnv_set_error(err, HNV_E_INDEX_PERMISSION);
        return false;
    }
    return true;
}

// True when some track keeps its samples in the index file, behind 'moov'. hnv_index_flush then
// must neither truncate the file nor let 'moov' grow over those samples.
bool has_self_data(const hnvidx* idx) {
    for (hnvtrack* t = idx->first; t; t = t->next)
        for (const auto& d : t->drefs)
            if (d.kind == hnv_fourcc("self")) return true;
    return false;
}

// Builds the trak subtree of a new track.
bool build_trak(hnvidx* idx, hnvtrack* t, uint32_t* err) {
    // Atoms are attached to their parents as they are made, so a false return can leave a partial
    // subtree at t->trak. hnvtrack_create then passes the track to track_destroy, which removes
    // it.
    const uint32_t now = atom_now();
    const bool sound = t->media_type == HNV_SOUN;
    t->trak = box(idx->moov, "trak", err);
    if (!t->trak) return false;
    ByteWriter w = new_writer();
    // This body is later addressed by fixed offsets: the ID at 12, the duration at 20, the
    // position at 64 and 68 inside the matrix, and width and height at 76 and 80.
    w.be32(0x0000000F);
    w.be32(now);
    w.be32(now);
    w.be32(t->track_id);
    w.be32(0);
    w.be32(0);  // duration
    put_zeros(w, 8);
    w.be16(0);
    w.be16(0);
    w.be16(0x0100);
    w.be16(0);
    write_matrix(w);
    w.be32(0);
    w.be32(0);
    if (!(t->tkhd = leaf(t->trak, "tkhd", w, err))) return false;
    if (!(t->udta = box(t->trak, "udta", err))) return false;
    if (!(t->mdia = box(t->trak, "mdia", err))) return false;
    ByteWriter m = new_writer();
    m.be32(0);
    m.be32(now);
    m.be32(now);
    // Sound counts 8000 units per second and other media use the movie's own scale.
    // hnvtrack_finish relies on this split when it converts an end time for the movie.
    m.be32(sound ? 8000 : kMovieScale);
    m.be32(0);
    m.be16(0);
    m.be16(0);
    if (!(t->mdhd = leaf(t->mdia, "mdhd", m, err))) return false;
    if (!(t->hdlr = make_hdlr(t->mdia, hnv_fourcc("mhlr"), t->media_type, err))) return false;
    if (!(t->minf = box(t->mdia, "minf", err))) return false;
    // Used for two atoms: as it stands it is the 12-byte 'vmhd' body of video, and with four more
    // bytes it becomes the 'gmin' body of a text track.
    ByteWriter g = new_writer();
    g.be32(0);
    g.be16(0x0040);
    g.be16(0x8000);
    g.be16(0x8000);
    g.be16(0x8000);
    if (t->media_type == HNV_VIDE) {
        if (!(t->mhd = leaf(t->minf, "vmhd", g, err))) return false;
    } else if (sound) {
        ByteWriter s = new_writer();
        put_zeros(s, 8);
        if (!(t->mhd = leaf(t->minf, "smhd", s, err))) return false;
    } else {
        // Which of 'vmhd', 'smhd' or 'gmhd' is present matters later: bind_track_atoms derives the
        // media type from it and not from 'hdlr'.
        if (!(t->mhd = box(t->minf, "gmhd", err))) return false;
        g.be16(0);
        g.be16(0);
        if (!(t->gmin = leaf(t->mhd, "gmin", g, err))) return false;
    }
    if (!(t->dhlr = make_hdlr(t->minf, hnv_fourcc("dhlr"), hnv_fourcc("alis"), err))) return false;
    auto& st = t->table;
    if (!(st.stbl = box(t->minf, "stbl", err))) return false;
    // Paged tables reserve their whole capacity from the start; an unlimited
    // track keeps its tables in memory so that they may grow and move.
    const uint32_t c = t->capacity;
    const bool paged = c && !sound;
    const uint32_t pf = paged ? HNV_ATOM_PAGED : 0;
    // 'stts' is the largest table, with 8 bytes per sample, so this check covers the others too.
    // It is done in 64 bits before the 32-bit products below, which could wrap otherwise; the
    // largest capacity accepted is 268435453.
    if (paged && (uint64_t(c) * 8 + 8 > 0x7FFFFFF0u)) {
        hnv_set_error(err, HNV_E_TRACK_CAPACITY);
        return false;
    }
    st.stts = hnv_atom_create(pf, st.stbl, hnv_fourcc("stts"), paged ? 8 * c + 8 : 8, 8192, err);
    st.stsz = st.stts ? hnv_atom_create(pf, st.stbl, hnv_fourcc("stsz"), paged ? 4 * c + 12 : 12, 4096, err)
                      : nullptr;
    st.stco = st.stsz ? hnv_atom_create(pf, st.stbl, hnv_fourcc("stco"), paged ? 4 * c + 8 : 8, 4096, err)
                      : nullptr;
    st.stsc = st.stco ? hnv_atom_create(0, st.stbl, hnv_fourcc("stsc"), 8, 0, err) : nullptr;
    st.stsd = st.stsc ? hnv_atom_create(0, st.stbl, hnv_fourcc("stsd"), 8, 0, err) : nullptr;
    if (!st.stsd) return false;
    // Only the table headers count as filled: 8 bytes of version and entry count, or 12 in 'stsz',
    // which also has a common size field. A paged table has a far larger body, and used tells
    // where its next entry goes.
    st.stts->used = st.stco->used = st.stsc->used = 8;
    st.stsz->used = 12;
    if (!(t->dinf = box(t->minf, "dinf", err))) return false;
    ByteWriter d = new_writer();
    d.be32(0);
    d.be32(0);
    if (!(t->dref = leaf(t->dinf, "dref", d, err))) return false;
    if (!(t->edts = box(t->trak, "edts", err))) return false;
    ByteWriter e = new_writer();
    // One edit of duration 0, media time -1 (an empty edit) and rate 1.0. Its duration is at
    // offset 8, where hnvtrack_finish later stores the length of the track.
    e.be32(0);
    e.be32(1);
    e.be32(0);
    e.be32(0xFFFFFFFFu);
    e.be32(0x00010000);
    if (!(t->elst = leaf(t->edts, "elst", e, err))) return false;
    if (!(t->tref = box(t->trak, "tref", err))) return false;
    ByteWriter f = new_writer();
    put_zeros(f, kTrackFreeReserve);
    return (t->free = leaf(t->trak, "free", f, err)) != nullptr;
}

// Adds the reference that says where the samples of t are. A null dat means the index file itself,
// written as a 12-byte entry with flag 1; otherwise an alias is built from the path of dat. The
// atom is extended first, and t->drefs gets its record only when the entry and the count are in
// place.
bool add_dref(hnvidx* idx, hnvtrack* t, hnvdat* dat, uint32_t* err) {
    std::vector<uint8_t> entry;
    hnv_dref_entry rec;
    if (!dat) {
        ByteWriter w = new_writer();
        w.be32(12);
        w.be32(hnv_fourcc("alis"));
        w.be32(0x000001);
        entry = std::move(w.buffer());
        rec.kind = hnv_fourcc("self");
        rec.dat = self_data(idx, err);
        if (!rec.dat) return false;
    } else {
        if (!build_alias(dat_path(dat), &entry, err)) return false;
        rec.kind = hnv_fourcc("alis");
        rec.dat = dat;
    }
    // Must be read before append, because the new entry starts at the present end of the body.
    // hnv_dref_rename finds the entry again through this offset.
    rec.offset = t->dref->used;
    if (!append(t->dref, entry.data(), uint32_t(entry.size()), err)) return false;
    uint32_t count = 0;
    if (!get32(t->dref, 4, &count, err) || !set32(t->dref, 4, count + 1, err)) return false;
    t->drefs.push_back(rec);
    add_datafile(idx, rec.dat);
    return true;
}

// Parses "%*s %s %d %d %d:%d:%d.%d" after the first single ':' of a text.
bool start_from_text(hnvidx* idx, const std::string& text) {
    size_t i = 0;
    for (;;) {
        i = text.find(':', i);
        if (i == std::string::npos) return false;
        // A doubled colon belongs to the text before the separator and is skipped as a pair. In
        // "Cam::1: Mon Jan 05 2015 10:20:30.250" the search stops at the colon after the 1.
        if (i + 1 < text.size() && text[i + 1] == ':') {
            i += 2;
            continue;
        }
        break;
    }
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char mon[32] = {};
    int day = 0, year = 0, h = 0, mi = 0, s = 0, ms = 0;
    int n =
        std::sscanf(text.c_str() + i + 1, "%*s %31s %d %d %d:%d:%d.%d", mon, &day, &year, &h, &mi, &s, &ms);
    // The skipped first word is not counted, so a full match gives 7. Six fields reach up to the
    // seconds; the milliseconds are optional and become 0 when they are missing.
    if (n < 6) return false;
    int month = 12;
    for (int k = 0; k < 12; ++k)
        if (strcasecmp(mon, kMonths[k]) == 0) month = k + 1;
    idx->start_time = hnv_make_time(year, month, day, h, mi, s);
    idx->start_ms = n >= 7 && ms >= 0 ? uint32_t(ms) : 0;
    return true;
}

// Reads exactly n decimal digits and returns -1 at any other character. The caller must make sure
// that at + n lies within s, since the length is not checked here.
int digits(const std::string& s, size_t at, size_t n) {
    int v = 0;
    for (size_t k = at; k < at + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return -1;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

// Takes the start time from the first sample of the first text track that has samples, and
// otherwise from the file name. It needs the tracks linked and their data files open. When neither
// source gives a time, start_time stays as it was.
void set_start_time(hnvidx* idx) {
    for (hnvtrack* t = idx->first; t; t = t->next) {
        if (t->media_type != HNV_TEXT || t->table.sample_count == 0) continue;
        // Offset 8 in 'stco' and offset 12 in 'stsz' are the first entries, right after the table
        // headers. If they cannot be used, the loop ends and the file name is tried; later text
        // tracks are not.
        uint32_t off = 0, size = 0;
        if (!get32(t->table.stco, 8, &off, nullptr) || !get32(t->table.stsz, 12, &size, nullptr) || size <= 1)
            break;
        hnvsample s;
        s.track = t;
        s.data_offset = off;
        s.size = size;
        // The text starts after two bytes, which are the length prefix of a QuickTime text sample.
        if (hnv_sample_load(&s, nullptr) == 0 && s.data.size() > 2 &&
            start_from_text(idx, std::string(reinterpret_cast<const char*>(s.data.data()) + 2, s.size - 2)))
            return;
        break;
    }
    const std::string& n = idx->file_name;
    // The date is read at fixed positions: "20150107" at 27 and "102030" at 36 give 2015-01-07
    // 10:20:30. The character at 35 is not looked at. The length of 42 guarantees that all the
    // digits exist.
    if (n.size() >= 42 && n.compare(0, 10, "NVR_INDEX_") == 0) {
        int y = digits(n, 27, 4), mo = digits(n, 31, 2), d = digits(n, 33, 2);
        int h = digits(n, 36, 2), mi = digits(n, 38, 2), s = digits(n, 40, 2);
        if (y >= 0 && mo >= 1 && mo <= 12 && d >= 1 && h >= 0 && mi >= 0 && s >= 0)
            idx->start_time = hnv_make_time(y, mo, d, h, mi, s);
    }
}

// Returns the path kept in tag 2 of an alias entry, with '/' as separator. The result is empty
// when the list ends, or runs past the entry, before that tag is found.
std::string alias_tag_path(const uint8_t* e, uint32_t size) {
    uint32_t p = 162;
    while (p + 4 <= size) {
        uint16_t tag = load_be16(e + p), len = load_be16(e + p + 2);
        if (tag == 0xFFFF) break;
        if (p + 4 + len > size) break;
        if (tag == 2) {
            std::string s(reinterpret_cast<const char*>(e + p + 4), len);
            s.resize(std::strlen(s.c_str()));
            std::string out;
            for (size_t k = 0; k < s.size(); ++k) {
                // Of two colons in a row the first is kept and the second becomes the separator.
                // This restores a drive prefix: alias_path stores "C:\rec\a.dat" as
                // "C::rec:a.dat", which comes back as "C:/rec/a.dat".
                if (s[k] == ':' && !(k + 1 < s.size() && s[k + 1] == ':'))
                    out += '/';
                else
                    out += s[k];
            }
            return out;
        }
        p += 4 + len + (len & 1);
    }
    return {};
}

// Turns each 'dref' entry into a record in t->drefs and opens the file it names. Files opened
// before a failure are already listed in the index, so hnvidx_destroy closes them.
bool open_drefs(hnvidx* idx, hnvtrack* t, uint32_t* err) {
    hnv_atom* dref = t->dref;
    uint32_t count = 0;
    if (!get32(dref, 4, &count, err)) return false;
    const uint32_t body = dref->body_length();
    uint32_t at = 8;
    for (uint32_t i = 0; i < count && i < HNV_MAX_DREF_ENTRIES && at + 8 <= body; ++i) {
        uint32_t size = 0;
        if (!get32(dref, at, &size, err)) return false;
        // Comparing with body - at avoids the overflow that at + size could have. The lower bound
        // guarantees that the loop moves on.
        if (size < 12 || size > body - at) {
            hnv_set_error(err, HNV_E_INDEX_FORMAT);
            return false;
        }
        hnv_dref_entry rec;
        rec.offset = at;
        if (size <= kSelfEntryMax) {
            rec.kind = hnv_fourcc("self");
            rec.dat = self_data(idx, err);
            if (!rec.dat) return false;
        } else {
            rec.kind = hnv_fourcc("alis");
            std::vector<uint8_t> e(size);
            if (!hnv_atom_read_bytes(dref, at, e.data(), size, err)) return false;
            uint32_t n = std::min<uint32_t>(e[62], 63);
            std::string name(reinterpret_cast<const char*>(&e[63]), n);
            name.resize(std::strlen(name.c_str()));
            // The name is looked for beside the index first, so a recording directory that was
            // moved or copied still opens. The full path stored in the alias is only the second
            // choice.
            const std::string cand1 = idx->directory + (name.empty() ? idx->file_name : name);
            const std::string cand2 = alias_tag_path(e.data(), size);
            // A file that another track has opened already is reused, so tracks that share a data
            // file also share one handle.
            for (hnvdat* d : idx->datafiles)
                if (!dat_is_self(d) && (dat_path(d) == cand1)) rec.dat = d;
            const int acc = idx->access & HNV_ACCESS_WRITE ? HNV_ACCESS_BOTH : HNV_ACCESS_READ;
            if (!rec.dat) rec.dat = hnvdat_open(cand1.c_str(), acc, nullptr, nullptr, err);
            if (!rec.dat && !cand2.empty()) {
                for (hnvdat* d : idx->datafiles)
                    if (!dat_is_self(d) && dat_path(d) == cand2) rec.dat = d;
                if (!rec.dat) rec.dat = hnvdat_open(cand2.c_str(), acc, nullptr, nullptr, err);
            }
            if (!rec.dat) return false;
        }
        t->drefs.push_back(rec);
        add_datafile(idx, rec.dat);
        at += size;
    }
    return true;
}

// Builds a track over atoms that belong to the tree of the index. The result is not linked yet;
// the caller does that. On failure the handle goes but the atoms remain for hnvidx_destroy.
hnvtrack* open_track(hnvidx* idx, hnv_atom* trak, uint32_t* err) {
    auto* t = new hnvtrack;
    t->index = idx;
    if (!bind_track_atoms(t, trak, err) || !open_drefs(idx, t, err)) {
        t->trak = nullptr;  // the atoms stay with the tree
        track_destroy(t);
        return nullptr;
    }
    return t;
}

// A new handle over an open index file, named by its path.
hnvidx* new_index(int fd, const char* path) {
    // The handle owns fd from here on, and hnvidx_destroy closes it. That is why the failure paths
    // of the callers do not close it themselves.
    auto* idx = new hnvidx;
    idx->fd = fd;
    idx->path = path;
    idx->directory = hnv_dir_of(idx->path);
    idx->file_name = hnv_name_of(idx->path);
    return idx;
}

}  // namespace

namespace hnv_detail {

// Finds the atoms of a track by their types and loads duration, ID, geometry and sample table from
// them. Atoms such as 'udta', 'edts' and 'tref' may be missing and leave null pointers; without
// one of those checked below the track is refused. A container is refused where a body has to be
// read at fixed offsets.
bool bind_track_atoms(hnvtrack* t, hnv_atom* trak, uint32_t* err) {
    t->trak = trak;
    t->mdia = hnv_atom_child(trak, hnv_fourcc("mdia"));
    t->udta = hnv_atom_child(trak, hnv_fourcc("udta"));
    t->tkhd = hnv_atom_child(trak, hnv_fourcc("tkhd"));
    t->free = hnv_atom_child(trak, hnv_fourcc("free"));
    t->tref = hnv_atom_child(trak, hnv_fourcc("tref"));
    t->edts = hnv_atom_child(trak, hnv_fourcc("edts"));
    t->elst = hnv_atom_child(t->edts, hnv_fourcc("elst"));
    t->mdhd = hnv_atom_child(t->mdia, hnv_fourcc("mdhd"));
    t->hdlr = hnv_atom_child(t->mdia, hnv_fourcc("hdlr"));
    t->minf = hnv_atom_child(t->mdia, hnv_fourcc("minf"));
    if (!t->mdia || !t->tkhd || !t->mdhd || !t->hdlr || !t->minf || t->mdhd->is_container() ||
        t->tkhd->is_container() || (t->elst && t->elst->is_container())) {
        hnv_set_error(err, HNV_E_INDEX_FORMAT);
        return false;
    }
    uint32_t v = 0;
    if (!get32(t->mdhd, 16, &v, err)) return false;
    t->media_duration = v;
    t->media_type = 0;
    // The first media header found decides the type, and without any of the three it stays 0.
    if ((t->mhd = hnv_atom_child(t->minf, hnv_fourcc("vmhd"))))
        t->media_type = HNV_VIDE;
    else if ((t->mhd = hnv_atom_child(t->minf, hnv_fourcc("smhd"))))
        t->media_type = HNV_SOUN;
    else if ((t->mhd = hnv_atom_child(t->minf, hnv_fourcc("gmhd"))))
        t->media_type = HNV_TEXT;
    t->gmin = hnv_atom_child(t->mhd, hnv_fourcc("gmin"));
    t->dhlr = hnv_atom_child(t->minf, hnv_fourcc("hdlr"));
    t->dinf = hnv_atom_child(t->minf, hnv_fourcc("dinf"));
    t->dref = hnv_atom_child(t->dinf, hnv_fourcc("dref"));
    t->table.stbl = hnv_atom_child(t->minf, hnv_fourcc("stbl"));
    if (!t->dinf || !t->table.stbl || !t->dref || t->dref->is_container()) {
        hnv_set_error(err, HNV_E_INDEX_FORMAT);
        return false;
    }
    if (!get32(t->tkhd, 12, &t->track_id, err)) return false;
    // These are the upper halves of 16.16 values, so they are whole pixels. Position 0, 480 with
    // size 640 x 64 gives the edges left 0, top 480, right 640 and bottom 544.
    uint16_t x = 0, y = 0, w = 0, h = 0;
    if (!hnv_atom_get16(t->tkhd, HNV_FROM_START, 64, &x, err) ||
        !hnv_atom_get16(t->tkhd, HNV_FROM_START, 68, &y, err) ||
        !hnv_atom_get16(t->tkhd, HNV_FROM_START, 76, &w, err) ||
        !hnv_atom_get16(t->tkhd, HNV_FROM_START, 80, &h, err))
        return false;
    t->edges[0].offset = x;
    t->edges[1].offset = y;
    t->edges[2].offset = x + w;
    t->edges[3].offset = y + h;
    t->table.descriptions.clear();
    t->table.current = 0;
    return hnv_read_sample_table(t, err);
}

// Frees a track with its samples and cursor but does not take it out of the track list. When
// t->trak is set, the atom subtree is destroyed too, so callers clear that pointer first if the
// tree keeps the atoms or they are already gone.
void track_destroy(hnvtrack* t) {
    if (!t) return;
    // A data file that stays open forgets the stream of this track.
    for (auto& r : t->drefs)
        if (r.stream) r.stream->track = nullptr;
    while (t->table.oldest) hnv_sample_destroy(t->table.oldest);
    if (t->table.cursor) {
        t->table.cursor->track = nullptr;
        delete t->table.cursor;
    }
    if (t->trak) {
        hnv_atom* moov = t->trak->parent;
        // The trak grew 'moov' when it was built; give that size back so
        // the written tree stays consistent.
        if (moov && !moov->children.empty() && moov->children.back() == t->trak) {
            moov->size -= t->trak->size;
            moov->flags |= HNV_ATOM_HEADER_CHANGED;
        }
        hnv_atom_destroy(t->trak);
    }
    delete t;
}

// Resets each track to its default placement and then computes the result. Offsets that came from
// the file are replaced, so the outcome depends only on media types and video sizes.
void update_all_geometry(hnvidx* idx) {
    for (hnvtrack* t = idx->first; t; t = t->next) {
        hnvtrack_init_geometry(t);
        hnvtrack_update_geometry(t);
    }
}

}  // namespace hnv_detail

// Converts a calendar date to seconds since 1970 without any time zone. A year before 1970 or a
// bad month gives -1; day, hour, minute and second are not checked and simply add up.
int64_t hnv_make_time(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1970 || month < 1 || month > 12) return -1;
    static const int kCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int64_t y = year - 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The three quotients count the leap days of the whole years before this one. For 2001, y is
    // 101 and they give 1 + 8 - 1 = 8, so January 1st is day 31 * 365 + 8 = 11323, or 978307200
    // seconds.
    int64_t days = int64_t(year - 1970) * 365 + kCum[month - 1] + (leap && month >= 3 ? 1 : 0) +
                   ((y + 299) / 400 + (y - 69) / 4 - (y - 1) / 100) + (day - 1);
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

// Makes an empty index: an existing file at path is truncated, and a 'moov' tree with movie header
// and time-zone area is built. If the tree cannot be built, the file is removed again.
hnvidx* hnvidx_create(const char* path, uint32_t, uint32_t* err) {
    if (!path || !*path) {
        hnv_set_error(err, HNV_E_DAT_PATH);
        return nullptr;
    }
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        hnv_set_error(err, sys_error());
        return nullptr;
    }
    hnvidx* idx = new_index(fd, path);
    idx->access = HNV_ACCESS_BOTH;
    // A hole punched into the empty file tells whether holes are supported.
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0) idx->flags |= 1;
    const uint32_t now = atom_now();
    uint32_t e = 0;
    idx->moov = hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_ACCESS, nullptr, hnv_fourcc("moov"), 0, 0, &e);
    if (idx->moov) idx->moov->file = fd;
    ByteWriter w = new_writer();
    // The body comes to 100 bytes, the minimum hnvidx_open accepts. The duration is at offset 16,
    // and the last field, at 96, is the ID for the next track, starting at 1.
    w.be32(0);
    w.be32(now);
    w.be32(now);
    w.be32(kMovieScale);
    w.be32(0);
    w.be32(0x00010000);
    w.be16(0x0100);
    put_zeros(w, 10);
    write_matrix(w);
    put_zeros(w, 24);
    w.be32(1);
    ByteWriter n = new_writer();
    // All zero means a used length of 0, so hnv_get_timezone finds no entries yet.
    put_zeros(n, kNvrdBody);
    if (!idx->moov || !(idx->mvhd = leaf(idx->moov, "mvhd", w, &e)) ||
        !(idx->udta = box(idx->moov, "udta", &e)) || !(idx->nvrd = leaf(idx->udta, "nvrd", n, &e))) {
        hnv_set_error(err, e);
        hnvidx_destroy(idx);
        ::unlink(path);
        return nullptr;
    }
    return idx;
}

// Reads the tree of an existing index and builds tracks and open data files from it. Any failure
// destroys the partial handle. Time zone and start time come last, because they read the atoms and
// samples found before.
hnvidx* hnvidx_open(const char* path, int access, uint32_t* err) {
    const int fd = open_for_access(path, access, err);
    if (fd < 0) return nullptr;
    hnvidx* idx = new_index(fd, path);
    idx->access = access;
    const int64_t size = hnv_file_size(fd);
    idx->file_size = size > 0 ? uint64_t(size) : 0;
    uint8_t hdr[8];
    // The file has to begin with 'moov': the first four bytes are the atom size and the next four
    // its type.
    if (size < 8 || !hnv_pread_exact(fd, hdr, 8, 0) || load_be32(hdr + 4) != hnv_fourcc("moov")) {
        hnv_set_error(err, HNV_E_INDEX_FORMAT);
        hnvidx_destroy(idx);
        return nullptr;
    }
    uint64_t pos = 0;
    idx->moov = hnv_atom_readfromfile(nullptr, fd, &pos, uint64_t(size), uint32_t(access), err);
    if (!idx->moov) {
        hnvidx_destroy(idx);
        return nullptr;
    }
    // The loop runs over a copy of the child list, so changes to the list itself cannot upset it.
    // 'nvrd' is accepted both inside 'udta' and directly below 'moov'.
    for (hnv_atom* c : std::vector<hnv_atom*>(idx->moov->children)) {
        if (c->type == hnv_fourcc("mvhd") && !c->is_container())
            idx->mvhd = c;
        else if (c->type == hnv_fourcc("udta")) {
            idx->udta = c;
            if (hnv_atom* n = hnv_atom_child(c, hnv_fourcc("nvrd")); n && !n->is_container()) idx->nvrd = n;
        } else if (c->type == hnv_fourcc("nvrd") && !c->is_container())
            idx->nvrd = c;
        else if (c->type == hnv_fourcc("trak")) {
            // Tracks over the limit get no handle, but their atoms remain in the tree.
            if (idx->track_count >= HNV_MAX_TRACKS) continue;
            hnvtrack* t = open_track(idx, c, err);
            if (!t) {
                hnvidx_destroy(idx);
                return nullptr;
            }
            link_track(idx, t);
        }
    }
    // Checked after the loop, because 'mvhd' may stand anywhere among the children.
    // hnvtrack_create needs the 100 bytes to read the next track ID at offset 96.
    if (!idx->mvhd || idx->mvhd->body_length() < 100) {
        hnv_set_error(err, HNV_E_INDEX_FORMAT);
        hnvidx_destroy(idx);
        return nullptr;
    }
    for (hnvtrack* t = idx->first; t; t = t->next) {
        for (int k = 0; k < 4; ++k) t->edges[k].ref = t->prev;
    }
    idx->tzoffset = hnv_get_timezone(idx, 0xFFFFFFFFu, true, nullptr);
    set_start_time(idx);
    // Samples in this file begin behind 'moov' as it was read, so its present size is the limit
    // that hnv_index_flush enforces. A value of 0 means no limit.
    if (has_self_data(idx)) idx->self_data_start = idx->moov->size;
    // Opening the first candidate for a data file may have left a code here although the second
    // one worked.
    hnv_set_error(err, 0);
    return idx;
}

// Syncs the data files and then writes the tree. hnvtrack_create and hnvtrack_discard call it
// after changing the set of tracks, and hnvidx_close calls it last. If a data file cannot be
// synced, the index is not written.
int hnv_index_flush(hnvidx* idx, int wflags, uint32_t* err) {
    if (!writable(idx, err)) return -1;
    // Sample bytes reach the disk before an index that refers to them.
    for (hnvdat* d : idx->datafiles)
        if (hnvdat_sync(d, err) != 0) return -1;
    // Set by hnvidx_create when punching a trial hole succeeded.
    if (idx->flags & 1) wflags |= HNV_WF_SPARSE;
    if (has_self_data(idx)) {
        // Samples follow 'moov' in this file: never cut them off, and never
        // let a grown 'moov' overwrite them.
        wflags |= HNV_WF_NOTRUNC;
        if (idx->self_data_start && idx->moov->size > idx->self_data_start) {
            hnv_set_error(err, HNV_E_ATOM_WRITE);
            return -1;
        }
    }
    if (hnv_atom_writetree(idx->fd, idx->moov, wflags, HNV_BUF_BOTH, err) != 0) return -1;
    int64_t size = hnv_file_size(idx->fd);
    if ((wflags & HNV_WF_NOTRUNC) && size >= 0 && uint64_t(size) < idx->moov->size) {
        // Unwritten reserves at the end of 'moov' must still lie inside the
        // file, or a reader finds 'moov' running past its end.
        if (::ftruncate(idx->fd, off_t(idx->moov->size)) != 0) {
            hnv_set_error(err, sys_error());
            return -1;
        }
        size = idx->moov->size;
    }
    if (size >= 0) idx->file_size = uint64_t(size);
    return 0;
}

// Finishes the tracks, closes the data files, writes the index and frees the handle. A failing
// step does not stop the later ones; the first error is returned. idx is gone afterwards, whatever
// the result. A read-only index skips straight to the freeing.
int hnvidx_close(hnvidx* idx, uint64_t end_ms, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return -1;
    }
    uint32_t first = 0, e = 0;
    auto note = [&](bool ok) {
        // A step can fail without giving a code, as hnvtrack_finish does for an empty 'stts'; a
        // general write error stands in then, so that the failure still shows.
        if (!ok && !first) first = e ? e : uint32_t(HNV_E_ATOM_WRITE);
    };
    if (idx->access & HNV_ACCESS_WRITE) {
        for (hnvtrack* t = idx->first; t; t = t->next)
            if (t->flags & HNVTRACK_SAMPLES_ADDED) note(hnvtrack_finish(idx, t, end_ms, &e) == 0);
        // Must come before the data files are closed, since it passes the new geometry on to them.
        update_all_geometry(idx);
        // The final index flush comes after the data files are complete.
        for (hnvdat* d : idx->datafiles) note(hnvdat_close(d, end_ms, &e) == 0);
        // The closed files are dropped from the list and from the references, so neither the flush
        // below nor hnvidx_destroy touches them again. The kind of each reference is kept, and
        // has_self_data still works from it.
        idx->datafiles.clear();
        for (hnvtrack* t = idx->first; t; t = t->next)
            for (auto& r : t->drefs) r.dat = nullptr, r.stream = nullptr;
        note(hnv_index_flush(idx, HNV_WF_FINAL | HNV_WF_NOTRUNC, &e) == 0);
        if (!first && ::fsync(idx->fd) != 0) first = sys_error();
    }
    hnvidx_destroy(idx);
    hnv_set_error(err, first);
    return first ? -1 : 0;
}

// Frees everything the index owns without writing the tree, and ignores errors. It also serves the
// failure paths of create and open, so it copes with a partly filled handle.
void hnvidx_destroy(hnvidx* idx) {
    if (!idx) return;
    // Cleared before the files are closed, so that track_destroy does not reach into a stream of a
    // closed file.
    for (hnvtrack* t = idx->first; t; t = t->next)
        for (auto& r : t->drefs) r.dat = nullptr, r.stream = nullptr;
    for (hnvdat* d : idx->datafiles) (void)hnvdat_close(d, 0, nullptr);
    idx->datafiles.clear();
    while (idx->first) {
        hnvtrack* t = idx->first;
        unlink_track(idx, t);
        // The whole tree is freed once through 'moov' below, so the track must not free its own
        // part of it.
        t->trak = nullptr;
        track_destroy(t);
    }
    hnv_atom_destroy(idx->moov);
    if (idx->fd >= 0) {
        if ((idx->access & HNV_ACCESS_WRITE) && hnv_is_network_file(idx->fd)) (void)::fsync(idx->fd);
        ::close(idx->fd);
    }
    delete idx;
}

// Adds a track and writes the index at once. A null dat keeps the samples in the index file, and
// the frame rate is then ignored. Each failure undoes the track and returns null, and the ID
// counter in 'mvhd' is put back once it has been advanced.
hnvtrack* hnvtrack_create(hnvidx* idx, uint32_t media_type, hnvdat* dat, uint32_t capacity, uint32_t rate_num,
                          uint32_t rate_den, const char16_t* name, uint32_t* err) {
    if (!writable(idx, err)) return nullptr;
    if (idx->track_count >= HNV_MAX_TRACKS) {
        hnv_set_error(err, HNV_E_TRACK_CAPACITY);
        return nullptr;
    }
    auto* t = new hnvtrack;
    t->index = idx;
    t->media_type = media_type;
    t->capacity = capacity;
    if (name) t->name = name;
    uint32_t next_id = 0;
    // Usable only while t is not in the list. The new 'trak' is still the last child of 'moov'
    // then, which is the case where track_destroy takes its size back out.
    auto fail = [&]() -> hnvtrack* {
        track_destroy(t);
        return nullptr;
    };
    if (!get32(idx->mvhd, 96, &next_id, err)) return fail();
    t->track_id = next_id;
    if (!build_trak(idx, t, err)) return fail();
    if (!add_dref(idx, t, dat, err)) return fail();
    if (!set32(idx->mvhd, 96, next_id + 1, err)) return fail();
    if (dat) {
        // The rate is used only if both parts are non-zero: 30000/1001 stays as it is, while 30/0
        // becomes 25/1.
        t->rate_num = rate_num && rate_den ? rate_num : 25;
        t->rate_den = rate_num && rate_den ? rate_den : 1;
        if (hnvdat_track_ref(dat, t, 1, err) != 0) {
            (void)set32(idx->mvhd, 96, next_id, nullptr);
            return fail();
        }
    }
    // Has to happen before link_track, while idx->last is still the track before this one.
    for (int k = 0; k < 4; ++k) t->edges[k].ref = idx->last;
    link_track(idx, t);
    if (hnv_index_flush(idx, 0, err) != 0) {
        unlink_track(idx, t);
        (void)set32(idx->mvhd, 96, next_id, nullptr);
        return fail();
    }
    return t;
}

// Removes a track that has no samples; one with samples, or one of another index, is refused. Its
// data file stays open and listed until the index is closed, and its ID is not handed out again.
int hnvtrack_discard(hnvidx* idx, hnvtrack* t, uint32_t* err) {
    if (!writable(idx, err)) return -1;
    hnvtrack* found = idx->first;
    while (found && found != t) found = found->next;
    // The search result is tested first, so t is not dereferenced unless it is in the list of this
    // index.
    if (!found || !t->trak || !t->trak->parent || hnvtrack_has_samples(t)) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return -1;
    }
    // The 'trak' becomes free space of its own size in its place: no atom after it moves, so
    // samples that follow 'moov' in this file stay where the other tracks' tables say. Only
    // the new header is written; the old body is read by nobody.
    hnv_atom* trak = t->trak;
    hnv_atom* moov = trak->parent;
    hnv_atom* gap = hnv_atom_create(HNV_ATOM_PAGED | (trak->flags & HNV_ATOM_ACCESS), nullptr,
                                    hnv_fourcc("free"), trak->body_length(), 8, err);
    if (!gap) return -1;
    gap->used = 0;
    gap->file = trak->file;
    gap->file_offset = trak->file_offset;
    // The gap was created without a parent, so 'moov' did not grow for it. It is hooked in by hand
    // at the place of 'trak', with the same body length, and the size of 'moov' stays right.
    gap->parent = moov;
    std::replace(moov->children.begin(), moov->children.end(), trak, gap);
    trak->parent = nullptr;
    moov->flags |= HNV_ATOM_BODY_CHANGED;
    // Saved now because unlink_track clears t->next.
    hnvtrack* after = t->next;
    unlink_track(idx, t);
    // Keeps track_destroy from freeing the atoms a second time and from shrinking 'moov'.
    t->trak = nullptr;
    hnv_atom_destroy(trak);
    track_destroy(t);
    // The next track still refers to t, which has been freed. With tracks A, B and C and B
    // discarded, the edges of C now refer to A.
    for (hnvtrack* n = after; n; n = n->next)
        for (auto& e : n->edges) e.ref = n->prev;
    return hnv_index_flush(idx, 0, err);
}

// Stretches the newest sample to end_ms and carries the new length into 'stts', 'mdhd', 'elst',
// 'tkhd' and 'mvhd'. Without a sample there is nothing to stretch, and only the flag is cleared.
int hnvtrack_finish(hnvidx* idx, hnvtrack* t, uint64_t end_ms, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return -1;
    }
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return -1;
    }
    hnvsample* last = t->table.newest;
    if (!last) {
        t->flags &= ~HNVTRACK_SAMPLES_ADDED;
        return 0;
    }
    auto& st = t->table;
    uint64_t end = end_ms * units_per_ms(t);
    // The last sample is not shortened: an end_ms of 0, or one before its present end, keeps the
    // duration it has. Other media than sound get at least 200 units.
    end = std::max(end, last->media_start + last->duration);
    uint64_t dur = end - last->media_start;
    if (t->media_type != HNV_SOUN && dur < 200) dur = 200;
    // Only the share of the last sample changes: a total of 1000 with a last duration of 40
    // becomes 1160 when dur is 200.
    t->media_duration = t->media_duration - last->duration + dur;
    // Bring the last 'stts' run in line: a run of one takes the duration; a
    // longer run gives up its last sample to a new entry when there is room.
    uint32_t count = 0, entries = 0;
    if (!get32(st.stts, 4, &entries, err) || entries == 0 ||
        !hnv_atom_get32(st.stts, HNV_FROM_USED, 8, &count, err))
        return -1;
    if (count == 1) {
        if (!hnv_atom_set32(st.stts, HNV_FROM_USED, 4, uint32_t(dur), err) ||
            hnv_atom_adddirty(st.stts, HNV_FROM_USED, 4, 0, err) != 0)
            return -1;
    } else if (!st.stts->is_paged() || st.stts->used + 8 <= st.stts->body_length()) {
        uint32_t run = 0;
        (void)hnv_atom_get32(st.stts, HNV_FROM_USED, 4, &run, err);
        // The last entry lies in the final 8 bytes in use, count first and duration after it. A
        // run of 5 samples of 40 becomes 4 of 40 followed by a new entry of 1 sample of 200.
        if (!hnv_atom_set32(st.stts, HNV_FROM_USED, 8, count - 1, err) ||
            hnv_atom_adddirty(st.stts, HNV_FROM_USED, 8, 4, err) != 0)
            return -1;
        uint8_t e[8];
        platform::endian::store_be32(e, 1);
        platform::endian::store_be32(e + 4, uint32_t(dur));
        if (!append(st.stts, e, 8, err) || !set32(st.stts, 4, entries + 1, err)) return -1;
    } else {
        // A full table has no room for a split: the last sample keeps the
        // duration of its run.
        uint32_t run = 0;
        if (!hnv_atom_get32(st.stts, HNV_FROM_USED, 4, &run, err)) return -1;
        // Takes back the change made above: 1160 - 200 + 40 gives 1000 again, so the total agrees
        // with the table.
        t->media_duration = t->media_duration - dur + run;
        dur = run;
    }
    last->duration = dur;
    // Computed again, because the minimum duration or a full table may have moved the end away
    // from end_ms.
    end = last->media_start + dur;
    if (!set32(t->mdhd, 16, uint32_t(t->media_duration), err)) return -1;
    uint64_t movie_end = t->media_type == HNV_SOUN ? end * kMovieScale / 8000 : end;
    uint32_t edits = 0;
    if (!get32(t->elst, 4, &edits, err) || edits == 0) return -1;
    // The last edit gets what the earlier ones leave over. If they cover 300 and the movie end is
    // 1000, it becomes 700; if they already reach past the end, it becomes 0.
    uint64_t earlier = 0;
    for (uint32_t k = 0; k + 1 < edits; ++k) {
        uint32_t d = 0;
        if (!get32(t->elst, 8 + 12 * k, &d, err)) return -1;
        earlier += d;
    }
    if (!set32(t->elst, 8 + 12 * (edits - 1), uint32_t(movie_end > earlier ? movie_end - earlier : 0), err))
        return -1;
    if (!set32(t->tkhd, 20, uint32_t(movie_end), err)) return -1;
    uint32_t mv = 0;
    if (!get32(idx->mvhd, 16, &mv, err)) return -1;
    // The movie lasts as long as its longest track, so this value is only raised.
    if (mv < movie_end && !set32(idx->mvhd, 16, uint32_t(movie_end), err, true)) return -1;
    // Reached only when all the atoms were updated. After an earlier return the flag is still set,
    // and hnvidx_close tries to finish the track again.
    t->flags &= ~HNVTRACK_SAMPLES_ADDED;
    return 0;
}

// Sets the default placement. The edges are left, top, right and bottom. Mode 1 makes an edge
// relative to the video size in hnvtrack_update_geometry, and -1 does not. Video spans its own
// maximum size; text becomes a strip 64 high, and sound has no height.
void hnvtrack_init_geometry(hnvtrack* t) {
    if (!t) return;
    for (auto& e : t->edges) {
        e.ref = t->prev;
        e.offset = 0;
        e.result = 0;
    }
    if (t->media_type == HNV_VIDE) {
        for (auto& e : t->edges) e.mode = -1;
        t->edges[2].offset = int32_t(t->max_width);
        t->edges[3].offset = int32_t(t->max_height);
    } else {
        t->edges[0].mode = -1;
        t->edges[1].mode = t->edges[2].mode = t->edges[3].mode = 1;
        if (t->media_type != HNV_SOUN) t->edges[3].offset = 64;
    }
}

void hnvtrack_update_geometry(hnvtrack* t) {
    // The busy flag turns a nested call for the same track into a no-op; hnvdat_update_geometry
    // receives t while the flag is set.
    if (!t || (t->flags & HNVTRACK_GEOMETRY_BUSY)) return;
    t->flags |= HNVTRACK_GEOMETRY_BUSY;
    auto& e = t->edges;
    int32_t w = e[2].offset - e[0].offset, h = e[3].offset - e[1].offset;
    if (t->media_type != HNV_VIDE) {
        // Text and sound sit below the largest video of the index.
        w = h = 0;
        for (hnvtrack* v = t->index ? t->index->first : nullptr; v; v = v->next) {
            if (v->media_type != HNV_VIDE) continue;
            w = std::max(w, int32_t(v->max_width));
            h = std::max(h, int32_t(v->max_height));
        }
    }
    // With a 640 x 480 video, a video track gets 0, 0, 640, 480. A text track has offsets 0, 0, 0,
    // 64 and gets 0, 480, 640, 544, which is stored as position 0, 480 and size 640 x 64.
    e[0].result = e[0].offset + (e[0].mode > 0 ? w : 0);
    e[1].result = e[1].offset + (e[1].mode > 0 ? h : 0);
    e[2].result = w + (e[2].mode > 0 ? e[2].offset : 0);
    e[3].result = h + (e[3].mode > 0 ? e[3].offset : 0);
    if (t->tkhd && (t->tkhd->flags & HNV_ATOM_WRITE)) {
        bool ok = hnv_atom_set16(t->tkhd, HNV_FROM_START, 64, uint16_t(e[0].result)) &&
                  hnv_atom_set16(t->tkhd, HNV_FROM_START, 68, uint16_t(e[1].result)) &&
                  hnv_atom_set16(t->tkhd, HNV_FROM_START, 76, uint16_t(e[2].result - e[0].result)) &&
                  hnv_atom_set16(t->tkhd, HNV_FROM_START, 80, uint16_t(e[3].result - e[1].result));
        // One range from 64 to 84 covers all four fields, including the 4 bytes of the height at
        // 80.
        if (ok) (void)hnv_atom_adddirty(t->tkhd, HNV_FROM_START, 64, 84);
        for (auto& r : t->drefs)
            if (r.dat) hnvdat_update_geometry(r.dat, t);
    }
    t->flags &= ~HNVTRACK_GEOMETRY_BUSY;
}

// Puts a new path into the first data reference of a track, or of all tracks when t is null,
// stopping at the first failure. It returns the error code itself, with 0 for success. The entry
// keeps its size, so the offsets of later entries stay valid.
uint32_t hnv_dref_rename(hnvidx* idx, hnvtrack* t, const char* path, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return HNV_E_INDEX_POINTER;
    }
    if (!t) {
        for (hnvtrack* k = idx->first; k; k = k->next)
            if (uint32_t r = hnv_dref_rename(idx, k, path, err)) return r;
        return 0;
    }
    if (!t->drefs.empty() && t->drefs[0].kind == hnv_fourcc("self")) return 0;  // no file of its own
    if (t->drefs.empty() || !path) {
        hnv_set_error(err, HNV_E_DAT_PATH);
        return HNV_E_DAT_PATH;
    }
    uint32_t e = 0;
    std::string conv;
    uint32_t n = 0;
    if (!alias_path(path, &conv, &n, &e)) {
        hnv_set_error(err, e);
        return e;
    }
    hnv_dref_entry& r = t->drefs[0];
    uint32_t size = 0;
    if (!get32(t->dref, r.offset, &size, &e)) {
        hnv_set_error(err, e);
        return e;
    }
    std::vector<uint8_t> entry(size);
    if (size < 180 || !hnv_atom_read_bytes(t->dref, r.offset, entry.data(), size, &e)) {
        hnv_set_error(err, e ? e : uint32_t(HNV_E_DAT_PATH));
        return e ? e : uint32_t(HNV_E_DAT_PATH);
    }
    // Rebuild the tag list with the new path; it must fit the old entry.
    uint32_t p = 162;
    std::vector<uint8_t> tags;
    const uint32_t newp = uint32_t(conv.size() + (conv.size() & 1));
    bool replaced = false;
    while (p + 4 <= size) {
        uint16_t tag = load_be16(&entry[p]), len = load_be16(&entry[p + 2]);
        uint32_t span = 4 + len + (len & 1);
        if (tag == 0xFFFF) {
            tags.insert(tags.end(), &entry[p], &entry[p] + 4);
            break;
        }
        if (p + span > size) break;
        if (tag == 2) {
            uint8_t h[4];
            platform::endian::store_be16(h, 2);
            platform::endian::store_be16(h + 2, uint16_t(newp));
            tags.insert(tags.end(), h, h + 4);
            tags.insert(tags.end(), conv.begin(), conv.end());
            if (conv.size() & 1) tags.push_back(0);
            replaced = true;
        } else {
            tags.insert(tags.end(), &entry[p], &entry[p] + span);
        }
        p += span;
    }
    // Nothing has been changed up to here. A path that does not fit, or an entry without a path
    // tag, is refused before the data file is renamed.
    if (!replaced || 162 + tags.size() > size) {
        hnv_set_error(err, HNV_E_DAT_PATH);
        return HNV_E_DAT_PATH;
    }
    // Comes before the entry is rewritten, so a failed rename leaves the reference as it was.
    if (r.dat && hnvdat_rename(r.dat, path, &e) != 0) {
        hnv_set_error(err, e);
        return e;
    }
    const uint32_t old_record = load_be16(&entry[16]);
    // p stands at the end tag, whose 4 bytes are counted on both sides. Going from P = 14 to P =
    // 20 lengthens the list from 32 to 38 bytes, and the record size from 180 to 186.
    const uint32_t old_len = p + 4 - 162;
    platform::endian::store_be16(&entry[16], uint16_t(old_record + tags.size() - old_len));
    entry[62] = uint8_t(n);
    // Both fields are cleared before they are filled, so no tail of a longer old name or path
    // remains.
    std::memset(&entry[63], 0, 63);
    std::memcpy(&entry[63], conv.data() + conv.size() - n, n);
    std::memset(&entry[162], 0, size - 162);
    std::memcpy(&entry[162], tags.data(), tags.size());
    if (!hnv_atom_write_bytes(t->dref, r.offset, entry.data(), size, &e) ||
        hnv_atom_adddirty(t->dref, HNV_FROM_START | HNV_MARK_DEFERRED, r.offset, r.offset + size, &e) != 0) {
        hnv_set_error(err, e);
        return e;
    }
    hnv_set_error(err, 0);
    return 0;
}

// Appends a 16-byte entry of size, time, type and offset. The first goes to body offset 8 and the
// next to 24. When the area is full or missing, the offset still takes effect in memory.
void hnv_add_timezone(hnvidx* idx, uint32_t time, uint32_t, int32_t offset, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return;
    }
    uint32_t used = 0;
    if (idx->nvrd && get32(idx->nvrd, 4, &used, err) && used + 16 < idx->nvrd->body_length() &&
        8 + used + 16 <= idx->nvrd->body_length()) {
        uint8_t e[16];
        platform::endian::store_be32(e, 16);
        platform::endian::store_be32(e + 4, time);
        platform::endian::store_be32(e + 8, hnv_fourcc("tzon"));
        platform::endian::store_be32(e + 12, uint32_t(offset));
        if (hnv_atom_write_bytes(idx->nvrd, 8 + used, e, 16, err) &&
            hnv_atom_adddirty(idx->nvrd, HNV_FROM_START, 8 + used, 8 + used + 16, err) == 0)
            (void)set32(idx->nvrd, 4, used + 16, err);
    }
    idx->tzoffset = offset;
}

// Returns the offset of the last entry whose time is not after the given one, or of the last entry
// of all with use_last. With 3600 from time 100 and 7200 from time 200, time 150 gives 3600 and
// time 50 gives 0. Entries are taken in stored order and not sorted.
int32_t hnv_get_timezone(hnvidx* idx, uint32_t time, bool use_last, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return 0;
    }
    uint32_t used = 0;
    if (!idx->nvrd || idx->nvrd->body_length() < 8 || !get32(idx->nvrd, 4, &used, nullptr)) return 0;
    // A stored length larger than the atom is cut to the body. The subtraction cannot wrap,
    // because a body under 8 bytes was turned away above.
    used = std::min(used, idx->nvrd->body_length() - 8);
    int32_t result = 0;
    uint32_t at = 0;
    while (at + 16 <= used) {
        uint32_t size = 0, t = 0, type = 0, off = 0;
        // A size below 8 ends the walk; a zero size would otherwise keep it at the same place for
        // ever. Entries of other types are stepped over by their own size.
        if (!get32(idx->nvrd, 8 + at, &size, nullptr) || size < 8) break;
        if (size >= 16 && get32(idx->nvrd, 8 + at + 4, &t, nullptr) &&
            get32(idx->nvrd, 8 + at + 8, &type, nullptr) && get32(idx->nvrd, 8 + at + 12, &off, nullptr) &&
            type == hnv_fourcc("tzon") && (use_last || t <= time))
            result = int32_t(off);
        at += size;
    }
    return result;
}
