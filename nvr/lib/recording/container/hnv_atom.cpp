// Atom tree operations: creation and growth, field access, paging of large
// leaves, changed ranges, write-back and reading from a file.
#include "hnv_atom.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hnv_internal.h"
#include "hnv_io.h"
#include "platform/endian/endian.h"

using hnv_detail::sys_error;
using platform::endian::load_be32;
using platform::endian::store_be32;

namespace {

// Keeps a tree of atoms in memory, each an 8-byte size and type header plus a body, and moves it
// to and from a file. Containers hold children; a leaf holds its body whole in the head buffer or,
// when paged, as a fixed head plus a window that hnv_atom_seek moves along the file. Field stores
// change memory only, so callers record the bytes with hnv_atom_adddirty, and hnv_atom_dumpit
// later writes those ranges. Growth runs up through the parents so that their sizes cover it. A
// changed paged leaf needs a place in the file before its window can move.
constexpr uint32_t kFree = hnv_fourcc("free");

// Bytes of the head actually inside the body.
uint32_t head_extent(const hnv_atom* a) {
    // A paged body may be shorter than its head buffer: with a head of 512 and a body of 100 the
    // extent is 100, and the other 412 bytes are padding.
    return a->is_paged() ? std::min(a->head_length, a->body_length()) : a->body_length();
}

// Bytes of the window actually inside the body.
uint32_t window_extent(const hnv_atom* a) {
    // This test has to come before the subtraction below, which would wrap for a window that
    // starts past the body end. With a window of 512 bytes at 512, a body of 700 gives 188 and a
    // body of 400 gives 0.
    if (!a->is_paged() || a->window_start >= a->body_length()) return 0;
    return std::min(a->window_length, a->body_length() - a->window_start);
}

// Bytes held in one piece from body offset `at` on, once hnv_atom_seek has
// brought `at` in: to the end of the head, or of the window.
uint32_t contiguous_at(const hnv_atom* a, uint32_t at) {
    // Head and window are separate buffers, so a copy may not run from one into the other. With a
    // head of 1000 bytes, offset 900 gives 100 even if the window starts at 1000.
    return at < head_extent(a) ? head_extent(a) - at : a->window_start + window_extent(a) - at;
}

// Walks a growth of n bytes up from `a`: a trailing 'free' child large
// enough absorbs it, otherwise each atom grows and passes it on.
bool grow_chain(hnv_atom* a, uint32_t n, const hnv_atom* created, uint32_t* err) {
    // Stopping at the level that absorbs the growth leaves the size of that container and of its
    // ancestors as it was.
    for (hnv_atom* p = a; p; p = p->parent) {
        if (p->is_container() && !p->children.empty()) {
            hnv_atom* last = p->children.back();
            // The 'free' child must keep its own 8-byte header: one of size 108 absorbs 100 bytes
            // and ends as a bare header, while 101 bytes go on to the parent. The atom just
            // created is passed over, or a new 'free' would pay for its own insertion.
            if (last != created && last->type == kFree && !last->is_container() &&
                uint64_t(last->size) >= uint64_t(n) + 8) {
                last->size -= n;
                if (!last->is_paged()) {
                    last->head.resize(last->body_length());
                    last->head_length = last->body_length();
                }
                // The body has just become shorter, and the used length may not exceed it.
                last->used = std::min(last->used, last->body_length());
                last->flags |= HNV_ATOM_HEADER_CHANGED;
                return true;
            }
        }
        if (uint64_t(p->size) + n > 0xFFFFFFFFu) {
            hnv_set_error(err, HNV_E_ATOM_SIZE);
            return false;
        }
        p->size += n;
        p->flags |= HNV_ATOM_HEADER_CHANGED;
        // A new child changes the content of its containers, whereas a plain resize changes just
        // their size fields.
        if (created) p->flags |= HNV_ATOM_BODY_CHANGED;
    }
    return true;
}

// Body offset of a field from an addressing mode, checked against the body.
bool resolve(hnv_atom* a, uint32_t mode, uint32_t off, uint32_t width, uint32_t* out, uint32_t* err) {
    if (!a) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return false;
    }
    if (a->is_container()) {
        hnv_set_error(err, HNV_E_ATOM_CONTAINER);
        return false;
    }
    // Sums are done in 64 bits so that an offset near the 32-bit limit plus the width cannot wrap
    // and pass the check.
    uint64_t body = a->body_length();
    uint64_t at = off;
    // Offsets from the end or from the used length count backwards. In a body of 100 bytes,
    // HNV_FROM_END with offset 4 and width 4 gives 96; offset 2 gives 98 and fails, as 98 + 4
    // exceeds 100. HNV_FROM_END wins if both modes are set.
    if (mode & HNV_FROM_END) {
        if (off > body) goto bad;
        at = body - off;
    } else if (mode & HNV_FROM_USED) {
        if (off > a->used) goto bad;
        at = a->used - off;
    }
    // The limit is the body, not the used length, so a field may lie in the reserved space after
    // the used bytes.
    if (at + width > body) goto bad;
    *out = uint32_t(at);
    return true;
bad:
    hnv_set_error(err, HNV_E_ATOM_OFFSET);
    return false;
}

// Pointer to `width` contiguous body bytes at `at` (already bounds-checked).
uint8_t* field(hnv_atom* a, uint32_t at, uint32_t width, uint32_t* err) {
    if (!a->is_paged()) return a->head.data() + at;
    uint32_t hx = head_extent(a);
    // The head never moves, so a field inside it needs no file access and leaves the window where
    // it is.
    if (at + width <= hx) return a->head.data() + at;
    if (at < hx) {
        // A field across the end of the head is never laid out by the tables
        // this library pages; refuse it rather than split it.
        hnv_set_error(err, HNV_E_ATOM_OFFSET);
        return nullptr;
    }
    // This may move the window, which makes pointers into the window from earlier calls stale.
    uint8_t* p = hnv_atom_seek(a, at, true, err);
    if (!p) return nullptr;
    if (at + width > a->window_start + window_extent(a)) {
        hnv_set_error(err, HNV_E_ATOM_OFFSET);
        return nullptr;
    }
    return p;
}

// Common path of the typed getters and setters: resolve checks the offset, then field brings the
// bytes into memory. The pointer holds until the window moves or the buffer is resized.
uint8_t* field_at(hnv_atom* a, uint32_t mode, uint32_t off, uint32_t width, uint32_t* err) {
    uint32_t at = 0;
    if (!resolve(a, mode, off, width, &at, err)) return nullptr;
    return field(a, at, width, err);
}

// Inserts or merges [start, end) into a sorted range list clipped to [lo, hi).
void merge_range(std::vector<hnv_range>& list, uint32_t start, uint32_t end, bool deferred, uint32_t lo,
                 uint32_t hi) {
    // Clipping comes first, so a range wholly outside this buffer becomes empty and is dropped.
    start = std::max(start, lo);
    end = std::min(end, hi);
    if (start >= end) return;
    auto it = list.begin();
    while (it != list.end() && it->end < start) ++it;
    // Ranges that merely touch are joined too. Adding [4, 10) to [0, 4) and [10, 12) first
    // stretches the first entry to [0, 10), then the loop below swallows the second, leaving [0,
    // 12).
    if (it == list.end() || it->start > end) {
        list.insert(it, hnv_range{deferred ? HNV_MARK_DEFERRED : 0u, start, end});
        return;
    }
    it->start = std::min(it->start, start);
    it->end = std::max(it->end, end);
    // A joined range stays deferred only if its parts all were. One immediate part makes the whole
    // range immediate, since holding it back would delay bytes that are due now.
    if (!deferred) it->mode = 0;
    auto next = it + 1;
    while (next != list.end() && next->start <= it->end) {
        it->end = std::max(it->end, next->end);
        if (!(next->mode & HNV_MARK_DEFERRED)) it->mode = 0;
        next = list.erase(next);
        it = next - 1;
    }
}

// Turns a failed write into the caller's error code; the offset is an absolute file position, so
// the descriptor's own position does not matter.
bool write_at(int fd, const uint8_t* p, uint32_t n, uint64_t off, uint32_t* err) {
    if (hnv_pwrite_full(fd, p, n, off)) return true;
    hnv_set_error(err, sys_error());
    return false;
}

// Writes the listed ranges of one buffer; failed or kept ranges stay listed.
bool write_ranges(int fd, hnv_atom* a, std::vector<hnv_range>& list, const uint8_t* buf, uint32_t buf_start,
                  uint64_t body_pos, bool final_flush, uint32_t* err) {
    // Highest offsets first: appended entries reach the file before the
    // counts near the start of a table, so a concurrent reader never sees a
    // count that covers entries not yet written.
    for (size_t i = list.size(); i-- > 0;) {
        const hnv_range r = list[i];
        // A deferred range stays in the list until a flush with HNV_WF_FINAL.
        if ((r.mode & HNV_MARK_DEFERRED) && !final_flush) continue;
        // Table counts lie in the first 16 body bytes: a range that joins
        // them to entries is written in two parts, the entries first.
        const uint32_t split = r.start < 16 && r.end > 16 ? 16 : r.start;
        // The buffer holds body bytes from buf_start on, so that offset is taken off for memory
        // but not for the file. A range [4, 40) goes out as [16, 40), then [4, 16); one that does
        // not cross 16 has split equal to its start and is written once.
        if (!write_at(fd, buf + (split - buf_start), r.end - split, body_pos + split, err)) return false;
        if (split > r.start &&
            !write_at(fd, buf + (r.start - buf_start), split - r.start, body_pos + r.start, err))
            return false;
        // Removal comes after both parts succeeded, so a failure leaves the range listed for
        // another attempt. Going downwards keeps the lower indexes valid after the erase.
        list.erase(list.begin() + std::ptrdiff_t(i));
    }
    (void)a;
    return true;
}

// Writes a leaf's body either whole or by its changed ranges, limited to the buffers that `which`
// selects. The header is the business of hnv_atom_dumpit.
bool write_leaf(int fd, hnv_atom* a, uint64_t at, int wflags, int which, uint32_t* err) {
    const uint64_t body_pos = at + 8;
    const bool head_sel = which == HNV_BUF_BOTH || which == HNV_BUF_HEAD;
    const bool win_sel = which == HNV_BUF_BOTH || which == HNV_BUF_WINDOW;
    // HNV_ATOM_BODY_CHANGED with both lists empty means that the whole body changed, as for a new
    // atom; with ranges listed, only those are due.
    const bool whole =
        ((a->flags & HNV_ATOM_BODY_CHANGED) && a->head_ranges.empty() && a->window_ranges.empty()) ||
        (wflags & HNV_WF_REWRITE);
    if (whole) {
        a->head_ranges.clear();
        a->window_ranges.clear();
        if (head_sel) {
            // Bytes past the used length are reserve and are not written.
            uint32_t n = std::min(head_extent(a), a->used);
            if (n && !write_at(fd, a->head.data(), n, body_pos, err)) return false;
        }
        if (win_sel && a->is_paged()) {
            uint32_t end = std::min(a->window_start + window_extent(a), a->used);
            if (end > a->window_start &&
                !write_at(fd, a->window.data(), end - a->window_start, body_pos + a->window_start, err))
                return false;
        }
        // After writing a single buffer the flag stays, because the other one may still hold
        // unwritten bytes.
        if (which == HNV_BUF_BOTH) a->flags &= ~HNV_ATOM_BODY_CHANGED;
        return true;
    }
    const bool final_flush = wflags & HNV_WF_FINAL;
    if (head_sel && !write_ranges(fd, a, a->head_ranges, a->head.data(), 0, body_pos, final_flush, err))
        return false;
    if (win_sel &&
        !write_ranges(fd, a, a->window_ranges, a->window.data(), a->window_start, body_pos, final_flush, err))
        return false;
    if (a->head_ranges.empty() && a->window_ranges.empty()) a->flags &= ~HNV_ATOM_BODY_CHANGED;
    return true;
}

// Decides by type alone whether read_atom descends into an atom. A type missing from the list is
// read as a leaf, its body kept as plain bytes.
bool is_container_type(uint32_t t) {
    static constexpr uint32_t kTypes[] = {hnv_fourcc("moov"), hnv_fourcc("trak"), hnv_fourcc("mdia"),
                                          hnv_fourcc("minf"), hnv_fourcc("dinf"), hnv_fourcc("stbl"),
                                          hnv_fourcc("edts"), hnv_fourcc("udta"), hnv_fourcc("tref"),
                                          hnv_fourcc("gmhd"), hnv_fourcc("matt"), hnv_fourcc("clip")};
    return std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes);
}

// Reads the body buffers of a leaf from its file at its recorded offset.
bool load_leaf_body(hnv_atom* a, uint32_t* err) {
    const uint64_t body_pos = uint64_t(a->file_offset) + 8;
    const uint32_t body = a->body_length();
    // The size decides the form anew at each load, so a leaf that grew past the limit between two
    // loads changes from in-memory to paged.
    if (body <= HNV_MAX_MEMORY_LEAF) {
        a->flags &= ~HNV_ATOM_PAGED;
        a->head.assign(body, 0);
        a->head_length = body;
        a->window.clear();
        a->window_start = a->window_length = 0;
        // A 'free' body is never written nor read: it holds nothing.
        if (body && a->type != kFree && !hnv_pread_exact(a->file, a->head.data(), body, body_pos)) {
            hnv_set_error(err, sys_error());
            return false;
        }
        return true;
    }
    a->flags |= HNV_ATOM_PAGED;
    a->head_length = a->window_length = HNV_PAGE_SIZE;
    a->head.assign(HNV_PAGE_SIZE, 0);
    a->window.assign(HNV_PAGE_SIZE, 0);
    // A reload keeps the window where it was if that place still lies in the body; otherwise it
    // goes directly behind the head.
    if (a->window_start < HNV_PAGE_SIZE || a->window_start >= body) a->window_start = HNV_PAGE_SIZE;
    // The head is read as a full page, which relies on HNV_MAX_MEMORY_LEAF being no smaller than
    // HNV_PAGE_SIZE. The window read is cut at the body end and the rest of its buffer stays zero.
    if (!hnv_pread_exact(a->file, a->head.data(), HNV_PAGE_SIZE, body_pos) ||
        !hnv_pread_exact(a->file, a->window.data(), window_extent(a), body_pos + a->window_start)) {
        hnv_set_error(err, sys_error());
        return false;
    }
    return true;
}

// Shared by the whole recursion of one read, so that the atom count limits the tree as a whole and
// not each level.
struct ReadState {
    int fd;
    uint32_t access;
    uint32_t atoms = 0;
};

// Reads one atom and, for a container, its children recursively. `limit` is the number of bytes
// left in the enclosing atom or file; *pos advances only on success. The caller links the result
// into the parent's list.
hnv_atom* read_atom(hnv_atom* parent, ReadState& st, uint64_t* pos, uint64_t limit, uint32_t depth,
                    uint32_t* err) {
    uint8_t hdr[8];
    if (limit < 8) {
        hnv_set_error(err, HNV_E_ATOM_SIZE);
        return nullptr;
    }
    if (!hnv_pread_exact(st.fd, hdr, 8, *pos)) {
        hnv_set_error(err, sys_error());
        return nullptr;
    }
    uint64_t size = load_be32(hdr);
    const uint32_t type = load_be32(hdr + 4);
    // A size of 0 means "up to the end" and is accepted for an atom without a parent; inside a
    // container it fails the next check.
    if (size == 0 && !parent) size = limit;
    // The lower bound of 8 also guarantees progress, as each child then uses up at least its
    // header. The size must fit the space left, so a child cannot reach beyond its parent.
    if (size < 8 || size > limit || size > 0xFFFFFFFFu || ++st.atoms > HNV_MAX_TREE_ATOMS) {
        hnv_set_error(err, HNV_E_ATOM_SIZE);
        return nullptr;
    }
    auto* a = new hnv_atom;
    a->parent = parent;
    a->size = uint32_t(size);
    a->type = type;
    a->file = st.fd;
    a->file_offset = int64_t(*pos);
    a->flags = st.access & HNV_ATOM_ACCESS;
    a->used = a->body_length();
    if (is_container_type(type)) {
        // The depth limit bounds the recursion, whose depth otherwise comes from the file's
        // content.
        if (depth >= HNV_MAX_ATOM_DEPTH) {
            delete a;
            hnv_set_error(err, HNV_E_ATOM_SIZE);
            return nullptr;
        }
        a->flags |= HNV_ATOM_CONTAINER;
        a->used = 0;
        uint64_t p = *pos + 8;
        uint64_t rest = size - 8;
        // A remainder shorter than an atom header (a QuickTime user-data
        // terminator) is stepped over.
        while (rest >= 8) {
            uint64_t before = p;
            hnv_atom* c = read_atom(a, st, &p, rest, depth + 1, err);
            if (!c) {
                // Destroying the container also frees the children read so far.
                hnv_atom_destroy(a);
                return nullptr;
            }
            a->children.push_back(c);
            // The child moved p by its own size. In a container of 28 bytes rest starts at 20; a
            // child of 16 leaves 4, which ends the loop.
            rest -= p - before;
        }
    } else if (!load_leaf_body(a, err)) {
        hnv_atom_destroy(a);
        return nullptr;
    }
    *pos += size;
    return a;
}

}  // namespace

// Makes an atom with a zeroed body and, given a parent, appends it as the last child and grows the
// ancestors by its full size. A null parent makes a root. Returns null with *err set if the flags
// conflict, the parent is a leaf or a size exceeds 32 bits.
hnv_atom* hnv_atom_create(uint32_t flags, hnv_atom* parent, uint32_t type, uint32_t bodylen,
                          uint32_t headsize, uint32_t* err) {
    if ((flags & HNV_ATOM_CONTAINER) && (flags & HNV_ATOM_PAGED)) {
        hnv_set_error(err, HNV_E_ATOM_FLAGS);
        return nullptr;
    }
    if (parent && !parent->is_container()) {
        hnv_set_error(err, HNV_E_ATOM_CONTAINER);
        return nullptr;
    }
    if (flags & HNV_ATOM_CONTAINER) bodylen = 0;
    if (uint64_t(bodylen) + 8 > 0xFFFFFFFFu) {
        hnv_set_error(err, HNV_E_ATOM_SIZE);
        return nullptr;
    }
    auto* a = new hnv_atom;
    a->type = type;
    a->size = bodylen + 8;
    // Both marks are set and no ranges are listed, so the first write covers header and body
    // whole.
    a->flags = (flags & (HNV_ATOM_CONTAINER | HNV_ATOM_PAGED | HNV_ATOM_ACCESS)) | HNV_ATOM_BODY_CHANGED |
               HNV_ATOM_HEADER_CHANGED;
    // The new body counts as used in full, so a later append goes behind it and grows the atom.
    a->used = bodylen;
    if (a->is_paged()) {
        if (headsize == 0) headsize = HNV_PAGE_SIZE;
        a->head_length = a->window_length = headsize;
        // The window starts where the head ends, so the two together cover the first 2 * headsize
        // body bytes.
        a->window_start = headsize;
        a->head.assign(headsize, 0);
        a->window.assign(headsize, 0);
    } else if (!a->is_container()) {
        a->head.assign(bodylen, 0);
        a->head_length = bodylen;
    }
    if (parent) {
        a->parent = parent;
        // A child takes access rights and file from its parent; access bits passed in `flags`
        // count for a root only.
        a->flags = (a->flags & ~HNV_ATOM_ACCESS) | (parent->flags & HNV_ATOM_ACCESS);
        a->file = parent->file;
        // The child must be in the list before grow_chain runs, which recognises it there as the
        // last child and does not take space from it.
        parent->children.push_back(a);
        if (!grow_chain(parent, a->size, a, err)) {
            hnv_atom_destroy(a);
            return nullptr;
        }
    }
    return a;
}

// Frees an atom with its whole subtree and takes it out of its parent's list. Null is ignored, and
// unwritten changes are dropped.
void hnv_atom_destroy(hnv_atom* atom) {
    if (!atom) return;
    if (atom->parent) {
        auto& sib = atom->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), atom), sib.end());
    }
    for (hnv_atom* c : atom->children) {
        // Cutting the link first keeps the child from erasing itself from the list this loop is
        // walking.
        c->parent = nullptr;
        hnv_atom_destroy(c);
    }
    delete atom;
}

// Adds zeroed bytes at the body end and passes the growth to the parents. The used length stays as
// it is, so the new space is reserve until hnv_atom_append or the caller claims it. Earlier
// pointers into the head may be stale afterwards.
uint8_t* hnv_atom_resize(hnv_atom* atom, uint32_t growth, uint32_t* err) {
    if (!atom) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return nullptr;
    }
    if (uint64_t(atom->size) + growth > 0xFFFFFFFFu) {
        hnv_set_error(err, HNV_E_ATOM_SIZE);
        return nullptr;
    }
    // The buffer is resized before the size field, because body_length() follows from the size. A
    // paged leaf gets no more memory: its new bytes are reached through the window.
    if (!atom->is_container() && !atom->is_paged()) {
        atom->head.resize(size_t(atom->body_length()) + growth, 0);
        atom->head_length = atom->body_length() + growth;
    }
    atom->size += growth;
    atom->flags |= HNV_ATOM_HEADER_CHANGED;
    if (atom->parent && !grow_chain(atom->parent, growth, nullptr, err)) return nullptr;
    return atom->head.data();
}

// Adds bytes behind the used length, taking reserve space first. Returns a pointer to the first
// new byte, or null without an error for a length of 0.
uint8_t* hnv_atom_append(hnv_atom* atom, const void* bytes, int32_t len, uint32_t* err) {
    if (!atom) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return nullptr;
    }
    if (len < 0) {
        hnv_set_error(err, HNV_E_ATOM_SIZE);
        return nullptr;
    }
    if (atom->is_container()) {
        hnv_set_error(err, HNV_E_ATOM_CONTAINER);
        return nullptr;
    }
    // Grow by exactly what does not fit, also when the used length stops
    // short of the body end (growing only a full body would overrun it).
    const uint64_t need = uint64_t(atom->used) + uint32_t(len);
    // With 90 of 100 body bytes used, appending 30 needs 120 and grows the atom by 20; appending
    // 10 fits and grows nothing.
    if (need > atom->body_length() && !hnv_atom_resize(atom, uint32_t(need - atom->body_length()), err))
        return nullptr;
    const uint32_t at = atom->used;
    if (len && !hnv_atom_write_bytes(atom, at, bytes, uint32_t(len), err)) return nullptr;
    atom->used += uint32_t(len);
    // Without loading, this yields null if a long append has already moved the window past its own
    // first byte. Callers tell that from a failure by *err.
    return len ? hnv_atom_seek(atom, at, false, err) : nullptr;
}

// Appends the value in big-endian order, as the file format stores its numbers.
uint8_t* hnv_atom_append32(hnv_atom* atom, uint32_t value, uint32_t* err) {
    uint8_t b[4];
    store_be32(b, value);
    return hnv_atom_append(atom, b, 4, err);
}

// The getters return a pointer to the field, or null on error; `out` may be null when only the
// pointer is wanted.
uint8_t* hnv_atom_get8(hnv_atom* atom, uint32_t mode, uint32_t off, uint8_t* out, uint32_t* err) {
    uint8_t* p = field_at(atom, mode, off, 1, err);
    if (p && out) *out = *p;
    return p;
}

uint8_t* hnv_atom_get16(hnv_atom* atom, uint32_t mode, uint32_t off, uint16_t* out, uint32_t* err) {
    uint8_t* p = field_at(atom, mode, off, 2, err);
    if (p && out) *out = platform::endian::load_be16(p);
    return p;
}

uint8_t* hnv_atom_get32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t* out, uint32_t* err) {
    uint8_t* p = field_at(atom, mode, off, 4, err);
    if (p && out) *out = load_be32(p);
    return p;
}

// Copies the four bytes in file order without swapping, for values that are not numbers or are to
// be passed on unchanged.
uint8_t* hnv_atom_getraw32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t* out, uint32_t* err) {
    uint8_t* p = field_at(atom, mode, off, 4, err);
    if (p && out) std::memcpy(out, p, 4);
    return p;
}

// The setters do not record the change. Unless the whole body is already marked, the caller must
// follow with hnv_atom_adddirty, before the window moves.
uint8_t* hnv_atom_set16(hnv_atom* atom, uint32_t mode, uint32_t off, uint16_t value, uint32_t* err) {
    uint8_t* p = field_at(atom, mode, off, 2, err);
    if (p) platform::endian::store_be16(p, value);
    return p;
}

uint8_t* hnv_atom_set32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t value, uint32_t* err) {
    uint8_t* p = field_at(atom, mode, off, 4, err);
    if (p) store_be32(p, value);
    return p;
}

uint8_t* hnv_atom_setraw32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t value, uint32_t* err) {
    uint8_t* p = field_at(atom, mode, off, 4, err);
    if (p) std::memcpy(p, &value, 4);
    return p;
}

// Adds modulo 2^32, so an addend of 0xFFFFFFFF lowers the stored value by 1.
uint8_t* hnv_atom_add32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t addend, uint32_t* err) {
    uint8_t* p = field_at(atom, mode, off, 4, err);
    if (p) store_be32(p, load_be32(p) + addend);
    return p;
}

// Copies piece by piece, since a paged target may span the head and several window positions. The
// last piece is left for the caller to mark as changed.
bool hnv_atom_write_bytes(hnv_atom* atom, uint32_t off, const void* bytes, uint32_t len, uint32_t* err) {
    const auto* src = static_cast<const uint8_t*>(bytes);
    uint32_t at = 0;
    // The full range is checked up front, so a write that would pass the body end changes nothing.
    if (!resolve(atom, HNV_FROM_START, off, len, &at, err)) return false;
    while (len) {
        uint8_t* p = hnv_atom_seek(atom, at, true, err);
        if (!p) return false;
        const uint32_t n = std::min(contiguous_at(atom, at), len);
        std::memcpy(p, src, n);
        // A write that goes on past the window moves it: mark what this part
        // changed first, so that the move writes it to the file.
        if (atom->is_paged() && n < len && hnv_atom_adddirty(atom, HNV_FROM_START, at, at + n, err) != 0)
            return false;
        src += n;
        at += n;
        len -= n;
    }
    return true;
}

// Counterpart of hnv_atom_write_bytes. Reading can move the window as well, and so may write its
// pending changes to the file first.
bool hnv_atom_read_bytes(hnv_atom* atom, uint32_t off, void* bytes, uint32_t len, uint32_t* err) {
    auto* dst = static_cast<uint8_t*>(bytes);
    uint32_t at = 0;
    if (!resolve(atom, HNV_FROM_START, off, len, &at, err)) return false;
    while (len) {
        uint8_t* p = hnv_atom_seek(atom, at, true, err);
        if (!p) return false;
        const uint32_t n = std::min(contiguous_at(atom, at), len);
        std::memcpy(dst, p, n);
        dst += n;
        at += n;
        len -= n;
    }
    return true;
}

// Returns a pointer to the body byte at `off`, moving the window if neither buffer holds it. With
// `load` false a miss gives null and leaves *err alone.
uint8_t* hnv_atom_seek(hnv_atom* atom, uint32_t off, bool load, uint32_t* err) {
    if (!atom) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return nullptr;
    }
    if (atom->is_container()) {
        hnv_set_error(err, HNV_E_ATOM_CONTAINER);
        return nullptr;
    }
    if (off >= atom->body_length()) {
        hnv_set_error(err, HNV_E_ATOM_OFFSET);
        return nullptr;
    }
    if (off < head_extent(atom)) return atom->head.data() + off;
    if (off >= atom->window_start && off < atom->window_start + window_extent(atom))
        return atom->window.data() + (off - atom->window_start);
    if (!load) return nullptr;
    // Write the window's changed bytes before they leave memory.
    if (!atom->window_ranges.empty() || (atom->flags & HNV_ATOM_BODY_CHANGED)) {
        // Without a place in the file the changed bytes would have nowhere to go, so the move is
        // refused.
        if (atom->file_offset < 0 || atom->file < 0) {
            hnv_set_error(err, HNV_E_ATOM_WRITE);
            return nullptr;
        }
        uint64_t pos = uint64_t(atom->file_offset);
        // HNV_WF_FINAL sends deferred ranges too, as their bytes are about to leave memory;
        // HNV_WF_SEEK writes at the atom's recorded place.
        if (hnv_atom_dumpit(atom->file, &pos, atom, HNV_WF_SEEK | HNV_WF_FINAL, HNV_BUF_WINDOW, err) < 0)
            return nullptr;
    }
    const uint32_t body = atom->body_length();
    const uint32_t hx = head_extent(atom);
    // The window begins 32 bytes before the target but never inside the head. With a head and a
    // window of 1000 bytes each, offset 5000 gives [4968, 5968), and offset 1010 would give a
    // start of 1000.
    uint32_t start = off >= hx + 32 ? off - 32 : hx;
    const uint32_t old_start = atom->window_start, old_end = old_start + window_extent(atom);
    const uint32_t new_end = std::min(start + atom->window_length, body);
    std::vector<uint8_t> fresh(atom->window_length, 0);
    // Bytes kept from the old window; the rest up to the used length comes
    // from the file (beyond it nothing was ever written: zeros).
    uint32_t ks = std::max(start, old_start), ke = std::min(new_end, old_end);
    if (ks < ke) std::memcpy(fresh.data() + (ks - start), atom->window.data() + (ks - old_start), ke - ks);
    const uint32_t read_end = std::min(new_end, atom->used);
    auto read_part = [&](uint32_t a, uint32_t b) -> bool {
        if (a >= b) return true;
        if (atom->file_offset < 0 || atom->file < 0) return true;
        return hnv_pread_exact(atom->file, fresh.data() + (a - start), b - a,
                               uint64_t(atom->file_offset) + 8 + a);
    };
    bool ok;
    // Only the parts beside the kept overlap are read. Moving from [1000, 2000) to offset 2000
    // gives [1968, 2968): 32 bytes are kept and the file supplies the bytes from 2000 on.
    if (ks < ke)
        ok = read_part(start, std::min(ks, read_end)) && read_part(std::max(ke, start), read_end);
    else
        ok = read_part(start, read_end);
    if (!ok) {
        hnv_set_error(err, sys_error());
        return nullptr;
    }
    // The swap waits until the reads succeeded, so a failed read leaves the old window usable.
    atom->window.swap(fresh);
    atom->window_start = start;
    return atom->window.data() + (off - start);
}

// Records a changed byte range for the next write. The window part covers just what the window
// holds at the moment, so the call must come before another access moves it. Returns 0, or -1 on
// error.
int hnv_atom_adddirty(hnv_atom* atom, uint32_t mode, uint32_t from, uint32_t to, uint32_t* err) {
    if (!atom) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return -1;
    }
    if (atom->is_container()) {
        hnv_set_error(err, HNV_E_ATOM_CONTAINER);
        return -1;
    }
    // The whole body is already due. Listing a range now would narrow the next write to that range
    // and lose the rest.
    if ((atom->flags & HNV_ATOM_BODY_CHANGED) && atom->head_ranges.empty() && atom->window_ranges.empty())
        return 0;
    uint32_t start = from, end = to;
    if (mode & HNV_FROM_END) {
        if (from > atom->body_length() || to > atom->body_length()) {
            hnv_set_error(err, HNV_E_ATOM_OFFSET);
            return -1;
        }
        // Both ends are distances backwards, so `from` is the larger: 8 and 4 in a body of 100
        // bytes mark [92, 96).
        start = atom->body_length() - from;
        end = atom->body_length() - to;
    } else if (mode & HNV_FROM_USED) {
        if (from > atom->used || to > atom->used) {
            hnv_set_error(err, HNV_E_ATOM_OFFSET);
            return -1;
        }
        start = atom->used - from;
        end = atom->used - to;
    }
    end = std::min(end, atom->body_length());
    if (start >= end) return 0;
    const bool deferred = mode & HNV_MARK_DEFERRED;
    // A range across the end of the head of a paged leaf is split between
    // the two buffers, so that each list only covers bytes its buffer holds.
    const uint32_t hx = head_extent(atom);
    merge_range(atom->head_ranges, start, end, deferred, 0, hx);
    if (atom->is_paged())
        merge_range(atom->window_ranges, start, end, deferred, atom->window_start,
                    atom->window_start + window_extent(atom));
    atom->flags |= HNV_ATOM_BODY_CHANGED;
    return 0;
}

// Writes an atom and its subtree at *pos and moves *pos to its end. Returns the flags to use for
// the next sibling, or -1 on error; HNV_WF_REWRITE among them says that this atom was written in
// full.
int hnv_atom_dumpit(int fd, uint64_t* pos, hnv_atom* atom, int wflags, int which, uint32_t* err) {
    if (!atom || !pos) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return -1;
    }
    // An atom without write access is stepped over at its recorded place, so the siblings after it
    // are laid out correctly.
    if (!(atom->flags & HNV_ATOM_WRITE)) {
        if (atom->file_offset >= 0) *pos = uint64_t(atom->file_offset) + atom->size;
        return wflags;
    }
    uint64_t at = *pos;
    if ((wflags & HNV_WF_SEEK) && atom->file_offset >= 0) {
        at = uint64_t(atom->file_offset);
    } else if (atom->file_offset != int64_t(at)) {
        // A paged body cannot follow its atom to a new place: only its head
        // and window are in memory. Refuse rather than leave a stale body.
        if (atom->is_paged() && atom->file_offset >= 0) {
            hnv_set_error(err, HNV_E_ATOM_WRITE);
            return -1;
        }
        // An atom at a new place, or one never written, has nothing valid there yet, so its
        // recorded ranges would not be enough.
        wflags |= HNV_WF_REWRITE;
    }
    const bool header =
        (wflags & HNV_WF_REWRITE) || (atom->flags & HNV_ATOM_HEADER_CHANGED) || atom->file_offset < 0;
    if (header) {
        uint8_t hdr[8];
        store_be32(hdr, atom->size);
        store_be32(hdr + 4, atom->type);
        if (!hnv_pwrite_full(fd, hdr, 8, at)) {
            hnv_set_error(err, HNV_E_ATOM_WRITE);
            return -1;
        }
        if (!atom->is_container() && atom->used < atom->body_length() && (wflags & HNV_WF_SPARSE)) {
            // Gives back the disk space of the unused tail. For an atom at 500 with 100 of 1000
            // body bytes used, the hole starts at 608 and is 900 bytes long.
            if (!hnv_punch_hole(fd, at + 8 + atom->used, atom->body_length() - atom->used)) {
                hnv_set_error(err, sys_error());
                return -1;
            }
        }
    }
    int result = wflags;
    if (atom->is_container()) {
        uint64_t p = at + 8;
        int f = wflags;
        for (hnv_atom* c : atom->children) {
            // Each child gets the flags its predecessor returned, so once one is rewritten its
            // later siblings are too.
            f = hnv_atom_dumpit(fd, &p, c, f, which, err);
            if (f < 0) return -1;
        }
        // Children that moved inside an atom that did not move leave its
        // following siblings in place.
        result = (f & ~HNV_WF_REWRITE) | (wflags & HNV_WF_REWRITE);
        atom->flags &= ~HNV_ATOM_BODY_CHANGED;
    } else if (atom->type == kFree) {
        // The body of a 'free' atom has no content worth writing, so its marks are dropped and the
        // header alone reaches the file.
        atom->flags &= ~HNV_ATOM_BODY_CHANGED;
        atom->head_ranges.clear();
        atom->window_ranges.clear();
    } else if (!write_leaf(fd, atom, at, wflags, which, err)) {
        return -1;
    }
    // Place and header mark are updated only after everything was written, so after a failure the
    // header is still due.
    atom->file = fd;
    atom->file_offset = int64_t(at);
    *pos = at + atom->size;
    atom->flags &= ~HNV_ATOM_HEADER_CHANGED;
    return result;
}

// Writes a tree whose root starts at file offset 0, unless HNV_WF_SEEK sends it to its recorded
// place. A root without write access makes this a successful no-op.
int hnv_atom_writetree(int fd, hnv_atom* root, int wflags, int which, uint32_t* err) {
    if (!root) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return -1;
    }
    if (!(root->flags & HNV_ATOM_WRITE)) return 0;
    uint64_t pos = 0;
    if (hnv_atom_dumpit(fd, &pos, root, wflags & ~HNV_WF_NOTRUNC, which, err) < 0) return -1;
    // Sets the file length to the end of the root: what follows it is cut off, and a file ending
    // in unwritten reserve is extended. Callers with data behind the root need HNV_WF_NOTRUNC.
    if (!(wflags & HNV_WF_NOTRUNC) && ::ftruncate(fd, off_t(pos)) != 0) {
        hnv_set_error(err, sys_error());
        return -1;
    }
    return 0;
}

// Reads one atom with its subtree from *pos. The parent's size and change marks are not touched,
// so the bytes read are taken to be part of it already.
hnv_atom* hnv_atom_readfromfile(hnv_atom* parent, int fd, uint64_t* pos, uint64_t limit, uint32_t access,
                                uint32_t* err) {
    if (!pos) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return nullptr;
    }
    ReadState st{fd, access};
    uint32_t depth = 0;
    // Counting the ancestors makes the depth limit hold for the whole tree, not just for the part
    // read here.
    for (hnv_atom* p = parent; p; p = p->parent) ++depth;
    hnv_atom* a = read_atom(parent, st, pos, limit, depth, err);
    if (a && parent) parent->children.push_back(a);
    return a;
}

// Reads a leaf again from its recorded place, picking up a size that changed in the file.
// Unwritten changes are discarded, and pointers into the buffers become stale.
int hnv_atom_reload(hnv_atom* atom, uint32_t* err) {
    if (!atom || atom->file_offset < 0 || atom->file < 0) {
        hnv_set_error(err, HNV_E_ATOM_POINTER);
        return -1;
    }
    if (atom->is_container()) {
        hnv_set_error(err, HNV_E_ATOM_CONTAINER);
        return -1;
    }
    uint8_t hdr[8];
    if (!hnv_pread_exact(atom->file, hdr, 8, uint64_t(atom->file_offset))) {
        hnv_set_error(err, sys_error());
        return -1;
    }
    const uint32_t size = load_be32(hdr);
    // A different type means that the file no longer holds this atom at that place.
    if (load_be32(hdr + 4) != atom->type || size < 8) {
        hnv_set_error(err, HNV_E_ATOM_SIZE);
        return -1;
    }
    atom->size = size;
    // The file does not store the used length, so the whole body counts as used.
    atom->used = atom->body_length();
    atom->head_ranges.clear();
    atom->window_ranges.clear();
    atom->flags &= ~(HNV_ATOM_BODY_CHANGED | HNV_ATOM_HEADER_CHANGED);
    return load_leaf_body(atom, err) ? 0 : -1;
}

// Finds the first direct child of a type, without descending further. A null atom gives null, so
// lookups can be nested and checked once at the end.
hnv_atom* hnv_atom_child(const hnv_atom* atom, uint32_t type) {
    if (!atom) return nullptr;
    for (hnv_atom* c : atom->children)
        if (c->type == type) return c;
    return nullptr;
}
