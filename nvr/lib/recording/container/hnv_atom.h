// Atom nodes of the container library: an in-memory tree of QuickTime atoms
// (32-bit big-endian size and four-character type, no 64-bit sizes) with
// big-endian field access, growth inside a fixed layout, changed-range
// tracking, paged large leaves, write-back and reading from a file.
#pragma once

#include <cstdint>
#include <vector>

#include "hnv_error.h"

// Atom flags.
inline constexpr uint32_t HNV_ATOM_READ = 0x1;
inline constexpr uint32_t HNV_ATOM_WRITE = 0x2;
inline constexpr uint32_t HNV_ATOM_ACCESS = 0x3;
inline constexpr uint32_t HNV_ATOM_BODY_CHANGED = 0x100;
inline constexpr uint32_t HNV_ATOM_HEADER_CHANGED = 0x200;
inline constexpr uint32_t HNV_ATOM_CONTAINER = 0x1000;
inline constexpr uint32_t HNV_ATOM_PAGED = 0x2000;

// Addressing modes of body offsets, and the deferred marking bit.
inline constexpr uint32_t HNV_FROM_START = 0x10000;
inline constexpr uint32_t HNV_FROM_END = 0x20000;
inline constexpr uint32_t HNV_FROM_USED = 0x40000;
inline constexpr uint32_t HNV_MARK_DEFERRED = 0x100;

// Write flags of hnv_atom_dumpit / hnv_atom_writetree.
inline constexpr int HNV_WF_REWRITE = 0x2;
inline constexpr int HNV_WF_SEEK = 0x4;
inline constexpr int HNV_WF_SPARSE = 0x8;
inline constexpr int HNV_WF_FINAL = 0x100;
inline constexpr int HNV_WF_NOTRUNC = 0x400;

// Which buffers a write-back covers.
inline constexpr int HNV_BUF_BOTH = -1;
inline constexpr int HNV_BUF_HEAD = 0;
inline constexpr int HNV_BUF_WINDOW = 1;

// Bounds applied to atom trees read from files.
inline constexpr uint32_t HNV_MAX_ATOM_DEPTH = 32;
inline constexpr uint32_t HNV_MAX_TREE_ATOMS = 1u << 20;
inline constexpr uint32_t HNV_MAX_MEMORY_LEAF = 32768;
inline constexpr uint32_t HNV_PAGE_SIZE = 16384;

// The four type bytes as one big-endian value: hnv_fourcc("moov").
constexpr uint32_t hnv_fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// A changed byte range [start, end) of a body buffer.
struct hnv_range {
    uint32_t mode;  // marking mode; HNV_MARK_DEFERRED: written only by a final flush
    uint32_t start;
    uint32_t end;
};

struct hnv_atom {
    hnv_atom* parent = nullptr;
    uint32_t flags = 0;
    uint32_t size = 0;  // total size including the 8-byte header
    uint32_t type = 0;
    uint32_t head_start = 0;
    uint32_t window_start = 0;
    // In-memory leaf: the body length. Paged leaf: the head and window
    // capacities (each clipped to the body when addressing).
    uint32_t head_length = 0;
    uint32_t window_length = 0;
    std::vector<uint8_t> head;
    std::vector<uint8_t> window;
    std::vector<hnv_atom*> children;
    uint32_t used = 0;
    int file = -1;
    int64_t file_offset = -1;
    std::vector<hnv_range> head_ranges;
    std::vector<hnv_range> window_ranges;

    bool is_container() const { return flags & HNV_ATOM_CONTAINER; }
    bool is_paged() const { return flags & HNV_ATOM_PAGED; }
    uint32_t body_length() const { return size - 8; }
    int32_t child_count() const { return is_container() ? int32_t(children.size()) : -1; }
};

[[nodiscard]] hnv_atom* hnv_atom_create(uint32_t flags, hnv_atom* parent, uint32_t type, uint32_t bodylen,
                                        uint32_t headsize, uint32_t* err = nullptr);
void hnv_atom_destroy(hnv_atom* atom);
// Grows the body by `growth` bytes; returns the head buffer (none on failure).
[[nodiscard]] uint8_t* hnv_atom_resize(hnv_atom* atom, uint32_t growth, uint32_t* err = nullptr);

// Appends at the used length, growing the atom as needed; nothing is marked.
[[nodiscard]] uint8_t* hnv_atom_append32(hnv_atom* atom, uint32_t value, uint32_t* err = nullptr);
[[nodiscard]] uint8_t* hnv_atom_append(hnv_atom* atom, const void* bytes, int32_t len,
                                       uint32_t* err = nullptr);

[[nodiscard]] uint8_t* hnv_atom_get8(hnv_atom* atom, uint32_t mode, uint32_t off, uint8_t* out,
                                     uint32_t* err = nullptr);
[[nodiscard]] uint8_t* hnv_atom_get16(hnv_atom* atom, uint32_t mode, uint32_t off, uint16_t* out,
                                      uint32_t* err = nullptr);
[[nodiscard]] uint8_t* hnv_atom_get32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t* out,
                                      uint32_t* err = nullptr);
[[nodiscard]] uint8_t* hnv_atom_getraw32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t* out,
                                         uint32_t* err = nullptr);
[[nodiscard]] uint8_t* hnv_atom_set16(hnv_atom* atom, uint32_t mode, uint32_t off, uint16_t value,
                                      uint32_t* err = nullptr);
[[nodiscard]] uint8_t* hnv_atom_set32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t value,
                                      uint32_t* err = nullptr);
[[nodiscard]] uint8_t* hnv_atom_setraw32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t value,
                                         uint32_t* err = nullptr);
[[nodiscard]] uint8_t* hnv_atom_add32(hnv_atom* atom, uint32_t mode, uint32_t off, uint32_t addend,
                                      uint32_t* err = nullptr);
// Copies len bytes into / out of the body at a body offset (paging as needed).
[[nodiscard]] bool hnv_atom_write_bytes(hnv_atom* atom, uint32_t off, const void* bytes, uint32_t len,
                                        uint32_t* err = nullptr);
[[nodiscard]] bool hnv_atom_read_bytes(hnv_atom* atom, uint32_t off, void* bytes, uint32_t len,
                                       uint32_t* err = nullptr);

// Pointer to body byte `off`; with load a paged leaf moves its window there.
[[nodiscard]] uint8_t* hnv_atom_seek(hnv_atom* atom, uint32_t off, bool load, uint32_t* err = nullptr);

// Marks [from, to) changed (converted by the addressing mode). 0 or -1.
[[nodiscard]] int hnv_atom_adddirty(hnv_atom* atom, uint32_t mode, uint32_t from, uint32_t to,
                                    uint32_t* err = nullptr);

// Writes one atom and its subtree at *pos (or at its recorded offset with
// HNV_WF_SEEK); returns the write flags after the atom, or -1.
[[nodiscard]] int hnv_atom_dumpit(int fd, uint64_t* pos, hnv_atom* atom, int wflags, int which,
                                  uint32_t* err = nullptr);
// Writes a root's tree from offset 0 and, without HNV_WF_NOTRUNC, cuts the file
// after it. 0 or -1.
[[nodiscard]] int hnv_atom_writetree(int fd, hnv_atom* root, int wflags, int which, uint32_t* err = nullptr);
// Reads one atom and its subtree at *pos, which then stands after it. `limit`
// is the number of bytes available from *pos (the parent's rest or the file's).
[[nodiscard]] hnv_atom* hnv_atom_readfromfile(hnv_atom* parent, int fd, uint64_t* pos, uint64_t limit,
                                              uint32_t access, uint32_t* err = nullptr);
// Re-reads a file-backed leaf (header, head and window) from its file. 0 or -1.
[[nodiscard]] int hnv_atom_reload(hnv_atom* atom, uint32_t* err = nullptr);

// First child of the given type, or none.
hnv_atom* hnv_atom_child(const hnv_atom* atom, uint32_t type);
