// The clip file's movie tree: building a new movie and its tracks, reading an
// existing file back, writing changed atoms, display boxes and shadow swaps.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "hnv_container.h"
#include "hnv_io.h"
#include "platform/endian/endian.h"
#include "platform/fs/file_io.h"
#include "vf_internal.h"

using platform::endian::load_be32;

namespace vf {

namespace {

// Builds, reloads and flushes the atom tree of a QuickTime-style movie whose sample tables exist
// twice: a live atom and a 'free' shadow of equal size, both behind a 'shpr' marker. movie_new
// makes the fixed children of moov, and track_add then hangs a trak with preallocated tables under
// it, which has to happen before the media area starts. movie_read fills the same Movie and Track
// records from a file by finding those pairs again. Field changes through put16 and put32, and
// role changes through swap_pair, only mark atoms in memory; movie_write carries them to the file.
// The Movie owns the tree, the tracks and the descriptor, while a Track merely points into the
// tree.
constexpr uint32_t kMoov = fourcc("moov"), kMvhd = fourcc("mvhd"), kUdta = fourcc("udta"),
                   kNvrd = fourcc("nvrd"), kTrak = fourcc("trak"), kTkhd = fourcc("tkhd"),
                   kMdia = fourcc("mdia"), kMdhd = fourcc("mdhd"), kHdlr = fourcc("hdlr"),
                   kMinf = fourcc("minf"), kStbl = fourcc("stbl"), kStts = fourcc("stts"),
                   kStsz = fourcc("stsz"), kStco = fourcc("stco"), kStss = fourcc("stss"),
                   kStsc = fourcc("stsc"), kStsd = fourcc("stsd"), kDinf = fourcc("dinf"),
                   kDref = fourcc("dref"), kEdts = fourcc("edts"), kElst = fourcc("elst"),
                   kFree = fourcc("free"), kShpr = fourcc("shpr"), kMdat = fourcc("mdat"),
                   kVide = fourcc("vide"), kSoun = fourcc("soun"), kText = fourcc("text"),
                   kVmhd = fourcc("vmhd"), kSmhd = fourcc("smhd"), kGmhd = fourcc("gmhd"),
                   kGmin = fourcc("gmin"), kAlis = fourcc("alis"), kDaz = fourcc("DAZ ");

// read_regions compares this with the word after the 'DAZ ' mark; with another value there the
// media area counts as having no regions.
constexpr uint32_t kMdatVersion = 0x00010000;

// A leaf with the given body size whose first bytes are `init` (rest zero).
// Large tables are paged, so that only pages in use live in memory.
hnv_atom* make_leaf(hnv_atom* parent, uint32_t type, uint32_t body, const Bytes* init, uint32_t* err) {
    const uint32_t flags = body > HNV_MAX_MEMORY_LEAF ? HNV_ATOM_PAGED : 0;
    hnv_atom* a = hnv_atom_create(flags, parent, type, body, 0, err);
    if (!a) return nullptr;
    // The init bytes must fit in body, since the leaf's size is fixed by the create call above.
    if (init && init->size() && !hnv_atom_write_bytes(a, 0, init->b.data(), init->size(), err))
        return nullptr;
    return a;
}

hnv_atom* make_container(hnv_atom* parent, uint32_t type, uint32_t* err) {
    return hnv_atom_create(HNV_ATOM_CONTAINER, parent, type, 0, 0, err);
}

// shpr, the live atom and its 'free' shadow of the same size.
bool make_pair(hnv_atom* parent, uint32_t type, uint32_t body, const Bytes& init, Pair& p, uint32_t* err) {
    // The three atoms must be created one right after the other: find_pair recognises a pair only
    // as the two siblings directly behind a shpr.
    if (!make_leaf(parent, kShpr, 0, nullptr, err)) return false;
    p.type = type;
    p.live = make_leaf(parent, type, body, &init, err);
    if (!p.live) return false;
    // The shadow gets the same body size as the live atom, because find_pair skips pairs of
    // unequal size and swap_pair exchanges the roles without moving anything.
    p.shadow = make_leaf(parent, kFree, body, nullptr, err);
    return p.shadow != nullptr;
}

// Fills exactly the 84 bytes that build_track reserves. The id lands at offset 12, the matrix at
// 40 to 75 and the two zero words for width and height at 76 and 80; read_track and settle_box
// rely on these offsets.
Bytes tkhd_body(uint32_t id) {
    Bytes b;
    const uint32_t now = atom_now();
    b.u32(0x0000000F).u32(now).u32(now).u32(id).zeros(20).u16(0x0100).zeros(2).matrix().u32(0).u32(0);
    return b;
}

// 24 bytes, with the time scale at offset 12 and a zero duration at 16, where read_track looks for
// them.
Bytes mdhd_body(uint32_t time_scale) {
    Bytes b;
    const uint32_t now = atom_now();
    b.u32(0).u32(now).u32(now).u32(time_scale).u32(0).u16(0).u16(0);
    return b;
}

// One edit entry with zero duration, start time zero and a rate of 1.0 in 16.16 form; 20 bytes in
// all.
Bytes elst_body() {
    Bytes b;
    b.u32(0).u32(1).u32(0).u32(0).u32(0x00010000);
    return b;
}

// The subtype lands at offset 8, from which read_track takes the media type. The name is stored
// behind a single length byte, so it must stay under 256 characters.
Bytes hdlr_body(uint32_t component, uint32_t subtype, const char* name) {
    Bytes b;
    b.u32(0).u32(component).u32(subtype).u32(fourcc("appl")).u32(0).u32(0).counted(name);
    return b;
}

const char* handler_name(uint32_t type) {
    if (type == kVide) return "Apple Video Media Handler";
    if (type == kSoun) return "Apple Sound Media Handler";
    if (type == kText) return "Apple Text Media Handler";
    return "Apple Media Handler";
}

// Bytes of the pair tables of a track with room for n entries (live + shadow).
uint64_t table_bytes(uint64_t n, bool video) {
    // The terms are stts, stsz, stco, stsc and, for video, stss, and must match the body sizes in
    // build_track. For n = 1000 without video: 8008 + 4012 + 4008 + 12008 = 28036.
    uint64_t one = (8 * n + 8) + (4 * n + 12) + (4 * n + 8) + (12 * n + 8) + (video ? 4 * n + 8 : 0);
    // Each table costs 8 header bytes for the live atom, 8 for the shadow and 8 for the shpr.
    // Continuing with n = 1000 and four tables: 2 * (28036 + 32) + 32 = 56168.
    return 2 * (one + 8 * (video ? 5 : 4)) + 8 * (video ? 5 : 4);
}

// Returns at the first failure and leaves the partial trak in place; t->trak is set before
// anything is added to it, so that track_add can destroy what was built.
bool build_track(Movie* m, Track* t, uint32_t id, uint32_t* err) {
    hnv_atom* trak = make_container(m->moov, kTrak, err);
    if (!trak) return false;
    t->trak = trak;
    const uint32_t n = t->capacity;
    if (!make_pair(trak, kTkhd, 84, tkhd_body(id), t->tkhd, err)) return false;
    if (!make_container(trak, kUdta, err)) return false;
    if (!(t->mdia = make_container(trak, kMdia, err))) return false;
    if (!make_pair(t->mdia, kMdhd, 24, mdhd_body(t->time_scale), t->mdhd, err)) return false;
    Bytes hd = hdlr_body(fourcc("mhlr"), t->media_type, handler_name(t->media_type));
    if (!make_leaf(t->mdia, kHdlr, hd.size(), &hd, err)) return false;
    if (!(t->minf = make_container(t->mdia, kMinf, err))) return false;
    // read_track accepts a track only if it finds vmhd, smhd or gmhd under minf, so the media
    // header chosen here decides whether the track can be loaded again.
    if (t->media_type == kVide) {
        Bytes b;
        b.u32(0).u16(0x0040).u16(0x0080).u16(0x0080).u16(0x0080);
        if (!make_leaf(t->minf, kVmhd, b.size(), &b, err)) return false;
    } else if (t->media_type == kSoun) {
        if (!make_leaf(t->minf, kSmhd, 8, nullptr, err)) return false;
    } else if (t->media_type == kText) {
        hnv_atom* gmhd = make_container(t->minf, kGmhd, err);
        Bytes b;
        b.u32(0).u16(0x0040).u16(0x0080).u16(0x0080).u16(0x0080).u32(0);
        if (!gmhd || !make_leaf(gmhd, kGmin, b.size(), &b, err)) return false;
    }
    Bytes dh = hdlr_body(fourcc("dhlr"), kAlis, "Apple Alias Data Handler");
    if (!make_leaf(t->minf, kHdlr, dh.size(), &dh, err)) return false;
    if (!(t->stbl = make_container(t->minf, kStbl, err))) return false;
    Bytes empty8, empty12;
    empty8.u32(0).u32(0);
    empty12.u32(0).u32(0).u32(0);
    if (!make_pair(t->stbl, kStts, 8 * n + 8, empty8, t->stts, err)) return false;
    if (!make_pair(t->stbl, kStsz, 4 * n + 12, empty12, t->stsz, err)) return false;
    if (!make_pair(t->stbl, kStco, 4 * n + 8, empty8, t->stco, err)) return false;
    // Only video gets a sync sample table. For other tracks the pair keeps its null pointers,
    // which swap_pair and movie_write both tolerate.
    if (t->media_type == kVide && !make_pair(t->stbl, kStss, 4 * n + 8, empty8, t->stss, err)) return false;
    if (!make_pair(t->stbl, kStsc, 12 * n + 8, empty8, t->stsc, err)) return false;
    // Starts with an entry count of zero.
    if (!(t->stsd = make_leaf(t->stbl, kStsd, 8, &empty8, err))) return false;
    hnv_atom* dinf = make_container(t->minf, kDinf, err);
    if (!dinf || !(t->dref = make_leaf(dinf, kDref, 8, &empty8, err))) return false;
    hnv_atom* edts = make_container(trak, kEdts, err);
    if (!edts || !make_pair(edts, kElst, 20, elst_body(), t->elst, err)) return false;
    // The result lies between 0x2001 and 0x4000. With a trak size of 0x5100 the remainder is
    // 0x1100 and the pad 0x2F00, which together make 0x8000; the pad atom's own header comes on
    // top.
    const uint32_t pad = 0x4000 - (trak->size % 0x2000);
    // This must stay the last child of trak, because read_track takes the last child as the
    // padding if it is a 'free' atom.
    if (!(t->padding = make_leaf(trak, kFree, pad, nullptr, err))) return false;
    // The data reference: one entry for the data in this very file. Its
    // growth is taken from the padding just made.
    Bytes entry;
    // An entry of 12 bytes: size, type and flags. Flag 1 says that the media is in the same file,
    // and read_track tests that bit.
    entry.u32(12).u32(kAlis).u32(1);
    if (!hnv_atom_append(t->dref, entry.b.data(), int32_t(entry.size()), err)) return false;
    return put32(t->dref, 4, 1, err);
}

// The shadow pair of `type` among a container's children.
bool find_pair(hnv_atom* c, uint32_t type, Pair& p) {
    if (!c || !c->is_container()) return false;
    auto& ch = c->children;
    // Writing the bound as i + 2 keeps the unsigned arithmetic from wrapping when there are fewer
    // than three children.
    for (size_t i = 0; i + 2 < ch.size(); ++i) {
        if (ch[i]->type != kShpr) continue;
        hnv_atom* a = ch[i + 1];
        hnv_atom* b = ch[i + 2];
        // A mismatch does not end the search; a later shpr may still introduce the wanted pair.
        if (a->is_container() || b->is_container() || a->size != b->size) continue;
        if (a->type == type && b->type == kFree) {
            p = Pair{a, b, type, false};
            return true;
        }
        // After an odd number of swaps the live atom stands second, so both orders have to be
        // accepted.
        if (b->type == type && a->type == kFree) {
            p = Pair{b, a, type, false};
            return true;
        }
    }
    return false;
}

// Region headers of the media area that follows the 'DAZ ' mark.
bool read_regions(Movie* m, DataRef& d, uint32_t* err) {
    uint8_t mark[8];
    d.started = true;
    // Skips the 8-byte mdat header and the 8-byte mark. Region offsets are 32 bits wide, so both
    // limits are capped at 0xFFFFFFFF instead of wrapping.
    d.area_start = uint32_t(std::min<uint64_t>(m->mdat_offset + 16, 0xFFFFFFFFu));
    d.area_end = uint32_t(std::min<uint64_t>(uint64_t(d.area_start) + kAreaSize, 0xFFFFFFFFu));
    // An mdat too short for the mark is no error: the area counts as started, with no regions.
    if (m->mdat_end < m->mdat_offset + 16) return true;
    if (!hnv_pread_exact(m->fd, mark, 8, m->mdat_offset + 8)) {
        *err = sys_error();
        return false;
    }
    if (load_be32(mark) != kDaz || load_be32(mark + 4) != kMdatVersion) return true;
    uint64_t off = d.area_start;
    // Regions lie back to back, each size including its 16-byte header. With mdat at 0x10000 the
    // first header is read at 0x10010, and a size of 0x1000 puts the next at 0x11010.
    while (off + kRegionHeader <= m->mdat_end && d.regions.size() < kMaxRegions) {
        uint8_t h[16];
        // A failed read ends the walk but keeps the regions found so far.
        if (!hnv_pread_exact(m->fd, h, 16, off)) break;
        const uint32_t size = load_be32(h + 4);
        // A size below the header's would keep the walk from advancing properly, with zero looping
        // on the same offset until the region limit. The sum is taken in 64 bits, so it cannot
        // wrap before the comparison.
        if (size < kRegionHeader || off + size > 0xFFFFFFFFu) break;
        d.regions.push_back(Region{load_be32(h + 8), uint32_t(off), size, 0, 0});
        off += size;
    }
    return true;
}

// Fills t from an existing trak. A missing atom or pair returns false without necessarily setting
// *err, and movie_read then drops the track without reporting a code.
bool read_track(Movie* m, hnv_atom* trak, Track* t, uint32_t* err) {
    t->trak = trak;
    uint32_t v = 0;
    uint16_t h16 = 0;
    if (!find_pair(trak, kTkhd, t->tkhd) || !get32(t->tkhd.live, 12, &t->id, err)) return false;
    int32_t box[4] = {0, 0, 0, 0};
    // Offsets 64 and 68 are the matrix's translation, 76 and 80 the width and height. All four are
    // 16.16 values, so reading 16 bits yields the whole-number half.
    const uint32_t box_offs[4] = {64, 68, 76, 80};
    for (int i = 0; i < 4; ++i) {
        if (!get16(t->tkhd.live, box_offs[i], &h16, err)) return false;
        // The cast restores the sign: 0xFFF0 becomes -16.
        box[i] = int16_t(h16);
    }
    t->box_left = box[0];
    t->box_top = box[1];
    // The file holds width and height, while the Track holds edges, so the origin is added back
    // here.
    t->box_right = box[0] + box[2];
    t->box_bottom = box[1] + box[3];
    // A box is written only when it is settled (a larger picture, the
    // close): all zero, it never was, as in a clip left without its close,
    // and it is settled at the next close of a writer.
    t->box_settled = box[0] != 0 || box[1] != 0 || box[2] != 0 || box[3] != 0;
    // find_pair returns false for a null container, so a trak without edts is refused here too.
    if (!find_pair(hnv_atom_child(trak, kEdts), kElst, t->elst)) return false;
    t->mdia = hnv_atom_child(trak, kMdia);
    if (!find_pair(t->mdia, kMdhd, t->mdhd)) return false;
    hnv_atom* hdlr = hnv_atom_child(t->mdia, kHdlr);
    if (!hdlr || !get32(hdlr, 8, &t->media_type, err)) return false;
    if (!get32(t->mdhd.live, 12, &t->time_scale, err) || !get32(t->mdhd.live, 16, &v, err)) return false;
    t->media_duration = v;
    t->minf = hnv_atom_child(t->mdia, kMinf);
    if (!t->minf ||
        !(hnv_atom_child(t->minf, kVmhd) || hnv_atom_child(t->minf, kSmhd) || hnv_atom_child(t->minf, kGmhd)))
        return false;
    t->dref = hnv_atom_child(hnv_atom_child(t->minf, kDinf), kDref);
    if (!t->dref || !get32(t->dref, 4, &v, err)) return false;
    const uint32_t dref_body = t->dref->body_length();
    uint32_t at = 8;
    // Each entry needs 12 bytes for its size, type and flags, so the walk stops when fewer remain,
    // whatever the count says.
    for (uint32_t i = 0; i < v && at + 12 <= dref_body; ++i) {
        uint32_t esize = 0, eflags = 0;
        if (!get32(t->dref, at, &esize, err) || !get32(t->dref, at + 8, &eflags, err)) return false;
        if (eflags & 1) {
            if (!m->has_mdat) {
                *err = HNV_E_DAT_FILE;
                return false;
            }
            // Tracks share datarefs[0], so the region headers are read for the first
            // self-referring track only.
            if (m->datarefs.empty()) {
                m->datarefs.emplace_back();
                if (!read_regions(m, m->datarefs.back(), err)) return false;
            }
            t->dataref = 0;
            break;
        }
        // An entry smaller than its fixed fields ends the walk; a zero size would otherwise reread
        // the same entry.
        if (esize < 12) break;
        at += esize;
    }
    t->stbl = hnv_atom_child(t->minf, kStbl);
    if (!find_pair(t->stbl, kStts, t->stts) || !find_pair(t->stbl, kStsz, t->stsz) ||
        !find_pair(t->stbl, kStco, t->stco) || !find_pair(t->stbl, kStsc, t->stsc))
        return false;
    // The result is ignored on purpose, since build_track gives only video tracks an stss pair.
    find_pair(t->stbl, kStss, t->stss);
    // Tables too short for their own headers make the track unreadable.
    if (t->tkhd.live->body_length() < 84 || t->mdhd.live->body_length() < 24 ||
        t->elst.live->body_length() < 20 || t->stts.live->body_length() < 8 ||
        t->stsz.live->body_length() < 12 || t->stco.live->body_length() < 8 ||
        t->stsc.live->body_length() < 8) {
        *err = HNV_E_ATOM_SIZE;
        return false;
    }
    t->stsd = hnv_atom_child(t->stbl, kStsd);
    if (!t->stsd || !get32(t->stsd, 4, &v, err)) return false;
    const uint32_t stsd_body = t->stsd->body_length();
    at = 8;
    for (uint32_t i = 0; i < v && at + 8 <= stsd_body; ++i) {
        uint32_t esize = 0;
        Description d;
        // Description numbers start at 1, following the entries' order in stsd.
        d.index = i + 1;
        if (!get32(t->stsd, at, &esize, err) || !get32(t->stsd, at + 4, &d.format, err)) return false;
        // Summed in 64 bits so that a huge size cannot wrap and pass as fitting the body.
        if (esize < 8 || uint64_t(at) + esize > stsd_body) break;
        // Width and height occupy bytes 32 to 35 of the entry, hence the minimum of 36.
        if (t->media_type == kVide && esize >= 36) {
            if (!get16(t->stsd, at + 32, &h16, err)) return false;
            d.key1 = h16;
            if (!get16(t->stsd, at + 34, &h16, err)) return false;
            d.key2 = h16;
            // The largest picture over all descriptions is kept, as settle_box takes the video box
            // from it.
            t->max_width = std::max(t->max_width, d.key1);
            t->max_height = std::max(t->max_height, d.key2);
        } else if (t->media_type == kSoun && esize >= 36) {
            // In the QuickTime sound description this word is the sample rate in 16.16 form.
            if (!get32(t->stsd, at + 32, &d.key1, err)) return false;
        }
        t->descs.push_back(d);
        at += esize;
    }
    if (!get32(t->stsz.live, 8, &t->live_count, err)) return false;
    // Inverts the 4 * n + 8 of build_track: a body of 4008 bytes gives 1000 entries. The length
    // check above keeps the subtraction from wrapping.
    t->capacity = (t->stco.live->body_length() - 8) / 4;
    if (!trak->children.empty() && trak->children.back()->type == kFree) t->padding = trak->children.back();
    return true;
}

}  // namespace

// The set holds the atoms that are live at the moment of the call, so one taken before swap_pair
// names the wrong copies afterwards. The count, last sample and first time are pointers into this
// Track, which must outlive the set.
TableSet Track::live_set() {
    return TableSet{tkhd.live, mdhd.live,   elst.live,  stts.live,   stsz.live, stco.live,
                    stsc.live, &live_count, &last_live, &first_live, true};
}

// Counterpart of live_set with the shadow atoms and counters. swap_pair exchanges atoms only and
// leaves both groups of counters as they are.
TableSet Track::shadow_set() {
    return TableSet{tkhd.shadow, mdhd.shadow,   elst.shadow,  stts.shadow,   stsz.shadow, stco.shadow,
                    stsc.shadow, &shadow_count, &last_shadow, &first_shadow, false};
}

// Deleting a Track frees no atoms, as those belong to the moov tree. The descriptor is closed
// last, and only if the movie still holds one; movie_new and movie_read set fd to -1 on failure to
// leave it with their caller.
Movie::~Movie() {
    for (Track* t : tracks) delete t;
    hnv_atom_destroy(moov);
    if (fd >= 0) ::close(fd);
}

// The offset is added in 64 bits, and the low 32 bits are kept for the atom's time field.
uint32_t atom_now() {
    return uint32_t(uint64_t(std::time(nullptr)) + HNV_ATOM_TIME_OFFSET);
}

// The changed range is marked as well as set, so that movie_write can pick it up. The two calls
// report success differently: the setter by a nonzero result, adddirty by zero.
bool put32(hnv_atom* a, uint32_t off, uint32_t v, uint32_t* err) {
    return hnv_atom_set32(a, HNV_FROM_START, off, v, err) &&
           hnv_atom_adddirty(a, HNV_FROM_START, off, off + 4, err) == 0;
}

// Changes two bytes only; on a 16.16 field at its own offset this replaces the whole-number half
// and leaves the fraction.
bool put16(hnv_atom* a, uint32_t off, uint16_t v, uint32_t* err) {
    return hnv_atom_set16(a, HNV_FROM_START, off, v, err) &&
           hnv_atom_adddirty(a, HNV_FROM_START, off, off + 2, err) == 0;
}

bool get32(hnv_atom* a, uint32_t off, uint32_t* v, uint32_t* err) {
    return hnv_atom_get32(a, HNV_FROM_START, off, v, err) != nullptr;
}

bool get16(hnv_atom* a, uint32_t off, uint16_t* v, uint32_t* err) {
    return hnv_atom_get16(a, HNV_FROM_START, off, v, err) != nullptr;
}

Movie* movie_new(int fd, uint32_t* err) {
    auto* m = new Movie;
    m->fd = fd;
    m->access = kAccessRead | kAccessWrite;
    m->moov = hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_ACCESS, nullptr, kMoov, 0, 0, err);
    if (m->moov) {
        m->moov->file = fd;
        Bytes b;
        const uint32_t now = atom_now();
        // The time scale lands at offset 12 and the duration at 16, where movie_read expects them.
        b.u32(0).u32(now).u32(now).u32(kTimeScaleMovie).u32(0).u32(0x00010000).u16(0x0100).zeros(10);
        // The final word, at offset 96, is the next track id, which track_add reads and raises.
        b.matrix().zeros(24).u32(1);
        m->mvhd = make_leaf(m->moov, kMvhd, b.size(), &b, err);
        // Each step runs only if the one before succeeded, so the single test of nvrd below covers
        // every failure, including that of moov itself.
        m->udta = m->mvhd ? make_container(m->moov, kUdta, err) : nullptr;
        m->nvrd = m->udta ? make_leaf(m->udta, kNvrd, 4096, nullptr, err) : nullptr;
    }
    if (!m->nvrd) {
        m->fd = -1;  // the caller owns the descriptor on failure
        delete m;
        return nullptr;
    }
    return m;
}

// A non-null result can still come with *err set, when some track was left out, so callers must
// judge failure by the pointer.
Movie* movie_read(int fd, uint32_t access, uint32_t* err) {
    auto* m = new Movie;
    m->fd = fd;
    m->access = access;
    auto fail = [&](uint32_t code) -> Movie* {
        // Code 0 means that the failing call has already stored its error in *err, which is then
        // kept.
        if (code) *err = code;
        m->fd = -1;
        delete m;
        return nullptr;
    };
    const int64_t file_size = hnv_file_size(fd);
    if (file_size < 0) return fail(sys_error());
    const uint32_t atom_access = (access & kAccessWrite) ? HNV_ATOM_ACCESS : HNV_ATOM_READ;
    uint64_t pos = 0;
    while (pos + 8 <= uint64_t(file_size)) {
        uint8_t h[8];
        if (!hnv_pread_exact(fd, h, 8, pos)) return fail(sys_error());
        uint64_t size = load_be32(h);
        const uint32_t type = load_be32(h + 4);
        // A size of zero means that the atom reaches to the end of the file.
        if (size == 0) size = uint64_t(file_size) - pos;
        // A damaged moov is fatal, while any other atom with a bad size just ends the scan. An
        // mdat that runs past the end is thus not recorded, and tracks that refer to it fail with
        // HNV_E_DAT_FILE.
        if (size < 8 || pos + size > uint64_t(file_size)) {
            if (type == kMoov) return fail(HNV_E_ATOM_SIZE);
            break;
        }
        if (type == kMoov && !m->moov) {
            // The reader gets a copy of the position, so the scan itself advances by the atom's
            // size alone.
            uint64_t p = pos;
            m->moov = hnv_atom_readfromfile(nullptr, fd, &p, size, atom_access, err);
            if (!m->moov) return fail(0);
        } else if (type == kMdat && !m->has_mdat) {
            m->has_mdat = true;
            m->mdat_offset = pos;
            m->mdat_end = pos + size;
        }
        pos += size;
    }
    if (!m->moov) return fail(HNV_E_INDEX_FORMAT);
    m->mvhd = hnv_atom_child(m->moov, kMvhd);
    uint32_t ts = 0, dur = 0;
    if (!m->mvhd || !get32(m->mvhd, 12, &ts, err) || !get32(m->mvhd, 16, &dur, err)) {
        return fail(m->mvhd ? 0u : uint32_t(HNV_E_INDEX_FORMAT));
    }
    // Converts to 1/6000 s: a duration of 3000 at scale 600 gives 3000 * 6000 / 600 = 30000, or 5
    // seconds. A zero scale yields 0 instead of a division by zero.
    m->movie_duration = ts ? uint64_t(dur) * kTimeScaleMovie / ts : 0;
    m->udta = hnv_atom_child(m->moov, kUdta);
    m->nvrd = hnv_atom_child(m->udta, kNvrd);
    for (hnv_atom* c : m->moov->children) {
        if (c->type != kTrak) continue;
        auto* t = new Track;
        // A separate cell per track, so that an error noted for an earlier track survives the
        // later ones.
        uint32_t terr = 0;
        if (read_track(m, c, t, &terr)) {
            m->tracks.push_back(t);
        } else {
            // A track that cannot be read is left out, and its error kept.
            if (terr) *err = terr;
            delete t;
        }
    }
    return m;
}

int32_t track_add(Movie* m, uint32_t access, uint32_t type, uint32_t time_scale, uint32_t capacity,
                  uint32_t* err) {
    if (!m->datarefs.empty() && m->datarefs[0].started) {
        // The media area follows moov: a new trak would grow into it.
        *err = HNV_E_TRACK_CAPACITY;
        return -1;
    }
    // The extra 0x8000 allows for the fixed atoms and for padding of up to 0x4000. For a sound
    // track of 1000 entries, 56168 + 32768 = 88936 bytes are added to the present size.
    const uint64_t projected = uint64_t(m->moov->size) + table_bytes(capacity, type == kVide) + 0x8000;
    // Sample offsets are 32 bits wide, so moov and a full media area must end below 4 GiB. The
    // limit also keeps the 32-bit table sizes in build_track from overflowing.
    if (projected + kRegionHeader + kAreaSize > 0xFFFFFFFFu) {
        *err = HNV_E_TRACK_CAPACITY;
        return -1;
    }
    uint32_t next_id = 0;
    if (!get32(m->mvhd, 96, &next_id, err)) return -1;
    auto* t = new Track;
    t->media_type = type;
    t->id = next_id;
    t->capacity = capacity;
    t->time_scale = time_scale ? time_scale : kTimeScaleMovie;
    // Remembered for the undo below, which puts it back after destroying the partial trak.
    const uint32_t moov_size = m->moov->size;
    bool ok = false;
    try {
        // The next id is raised only after the whole trak is built, so a failed build does not use
        // up an id.
        ok = build_track(m, t, next_id, err) && put32(m->mvhd, 96, next_id + 1, err);
    } catch (const std::bad_alloc&) {
        *err = ENOMEM;
    }
    if (!ok) {
        // Undo the partial trak, so the movie stays as it was.
        hnv_atom_destroy(t->trak);
        m->moov->size = moov_size;
        delete t;
        return -1;
    }
    if (m->datarefs.empty()) m->datarefs.emplace_back();
    t->dataref = 0;
    if (type == kSoun && (access & kAccessWrite)) {
        // Settles for a smaller staging buffer when memory is short. If even the smallest cannot
        // be had, stage stays empty and the track is still added.
        for (uint32_t cap : {40000u, 20000u, 10000u}) {
            try {
                t->stage.resize(cap);
                break;
            } catch (const std::bad_alloc&) {
                t->stage.clear();
            }
        }
    }
    m->tracks.push_back(t);
    // Returns the track's id from mvhd, not its position in tracks.
    return int32_t(next_id);
}

// Every step runs even after a failure, and the first error is the one reported, starting with any
// write_error left since the last flush. That record is cleared here, so it is reported once.
bool movie_write(Movie* m, uint32_t* err) {
    uint32_t first = m->write_error;
    m->write_error = 0;
    uint32_t e = 0;
    // The tree is written even if an earlier error is pending, because the call comes before the
    // test of first. A failure without a code is reported as EIO.
    if (hnv_atom_writetree(m->fd, m->moov, HNV_WF_NOTRUNC, HNV_BUF_BOTH, &e) != 0 && !first)
        first = e ? e : uint32_t(EIO);
    // Shadows that stopped being live give their space back.
    for (Track* t : m->tracks) {
        for (Pair* p : {&t->tkhd, &t->mdhd, &t->elst, &t->stts, &t->stsz, &t->stco, &t->stss, &t->stsc}) {
            // A shadow that has no place in the file yet keeps its flag for a later flush.
            if (!p->zero_shadow || !p->shadow || p->shadow->file_offset < 0) continue;
            // Only bodies above 65535 bytes are released: with 10000 entries, stsc at 120008 bytes
            // qualifies and stsz at 40012 does not.
            if (p->shadow->body_length() > kBigShadow) {
                // The hole starts 8 bytes in, so the atom's 'free' header survives and the file
                // can still be walked. It is punched after the tree write, which sends that header
                // out first.
                std::error_code ec = platform::fs::punch_hole(m->fd, uint64_t(p->shadow->file_offset) + 8,
                                                              p->shadow->body_length());
                if (ec && !first) first = uint32_t(ec.value());
            }
            p->zero_shadow = false;
        }
    }
    // Reach the end of moov even before the first sample, so that the file
    // never declares more than it holds.
    struct stat st {};
    if (::fstat(m->fd, &st) != 0) {
        if (!first) first = sys_error();
    } else if (uint64_t(st.st_size) < m->moov->size && ::ftruncate(m->fd, off_t(m->moov->size)) != 0) {
        if (!first) first = sys_error();
    }
    if (first) {
        *err = first;
        return false;
    }
    return true;
}

void settle_box(Movie* m, Track* t) {
    if (t->box_settled) return;
    Track* ref = nullptr;
    // Ends with the nearest video or text track before t, since later matches replace earlier
    // ones.
    for (Track* o : m->tracks) {
        if (o == t) break;
        if (o->media_type == kVide || o->media_type == kText) ref = o;
    }
    // The reference box must be final before it is built upon. The recursion ends because ref
    // always comes earlier in tracks than t.
    if (ref) settle_box(m, ref);
    int32_t own_right = 0, own_bottom = 0;
    if (t->media_type == kVide) {
        own_right = int32_t(t->max_width);
        own_bottom = int32_t(t->max_height);
    } else if (t->media_type == kText) {
        own_bottom = 64;
    }
    // Places the track beneath its reference. After a 640 by 480 video at the origin, a text track
    // gets left 0, top 480, right 640 and bottom 544, thus a strip 64 high.
    t->box_left = ref ? ref->box_left : 0;
    t->box_top = ref ? ref->box_bottom : 0;
    t->box_right = own_right + (ref ? ref->box_right : 0);
    t->box_bottom = own_bottom + (ref ? ref->box_bottom : 0);
    t->box_settled = true;
    uint32_t err = 0;
    // Only the live tkhd receives the box; the shadow copy is left alone.
    hnv_atom* tk = t->tkhd.live;
    // Converts the edges back to origin and extent, the form that read_track expects.
    if (!put16(tk, 64, uint16_t(t->box_left), &err) || !put16(tk, 68, uint16_t(t->box_top), &err) ||
        !put16(tk, 76, uint16_t(t->box_right - t->box_left), &err) ||
        !put16(tk, 80, uint16_t(t->box_bottom - t->box_top), &err))
        set_error(err);
}

bool swap_pair(Pair& p, uint32_t* err) {
    // A track without this table, such as stss on a sound track, counts as swapped.
    if (!p.live || !p.shadow) return true;
    (void)err;
    // Only the type codes change places. Both atoms stay where they are with equal sizes, so the
    // switch costs the file two headers and no table data.
    p.live->type = kFree;
    p.shadow->type = p.type;
    p.live->flags |= HNV_ATOM_HEADER_CHANGED;
    p.shadow->flags |= HNV_ATOM_HEADER_CHANGED;
    std::swap(p.live, p.shadow);
    // Tells movie_write that the copy just retired may give back its space.
    p.zero_shadow = true;
    return true;
}

// Takes the atoms as arguments so that it can serve either copy. It resets the times and durations
// and also zeroes the box fields in tkhd, while t->box_settled stays as it is.
bool fresh_headers(Track* t, hnv_atom* tkhd, hnv_atom* mdhd, hnv_atom* elst, uint32_t* err) {
    const Bytes tk = tkhd_body(t->id), md = mdhd_body(t->time_scale), el = elst_body();
    struct {
        hnv_atom* a;
        const Bytes* b;
    } parts[] = {{tkhd, &tk}, {mdhd, &md}, {elst, &el}};
    for (auto& p : parts) {
        if (!hnv_atom_write_bytes(p.a, 0, p.b->b.data(), p.b->size(), err) ||
            hnv_atom_adddirty(p.a, HNV_FROM_START, 0, p.b->size(), err) != 0)
            return false;
    }
    return true;
}

}  // namespace vf
