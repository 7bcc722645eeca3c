// Helpers for the ClipStore tests: UTF-16 paths, four-character codes as the
// exports take them, and an independent reader of the atoms in a clip file.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "clipstore.h"
#include "platform/endian/endian.h"

namespace cliptest {

inline std::u16string u16(const std::filesystem::path& p) {
    std::string s = p.string();
    return std::u16string(s.begin(), s.end());  // test paths are ASCII
}

// A code as the exports take it: its bytes in memory read as the code.
inline uint32_t code(const char (&s)[5]) {
    uint32_t v = 0;
    std::memcpy(&v, s, 4);
    return v;
}

inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return platform::endian::load_be32(b.data() + at);
}
inline uint16_t be16(const std::vector<uint8_t>& b, size_t at) {
    return platform::endian::load_be16(b.data() + at);
}

// Bytes [off, off + n) of a file (fewer at its end).
inline std::vector<uint8_t> read_at(const std::filesystem::path& p, uint64_t off, size_t n) {
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> v(n);
    f.seekg(std::streamoff(off));
    f.read(reinterpret_cast<char*>(v.data()), std::streamsize(n));
    v.resize(size_t(f.gcount()));
    return v;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? std::vector<uint8_t>{} : read_at(p, 0, size_t(size));
}

// The bytes of every range of a sparse file that holds data (holes read as zeros and are
// left out), from the file system's own record of its data.
inline std::vector<std::vector<uint8_t>> written_ranges(const std::filesystem::path& p) {
    std::vector<std::vector<uint8_t>> out;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    off_t at = 0;
    for (;;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole <= data) break;
        std::vector<uint8_t> bytes(size_t(hole - data));
        if (::pread(fd, bytes.data(), bytes.size(), data) != ssize_t(bytes.size())) break;
        out.push_back(std::move(bytes));
        at = hole;
    }
    ::close(fd);
    return out;
}

inline uint64_t allocated_blocks(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_blocks) : 0;
}

// One atom found in a file: where its body starts and how long it is.
struct Box {
    uint32_t type = 0;
    size_t body = 0;
    size_t size = 0;
    std::vector<Box> children;
};

inline bool is_container(uint32_t t) {
    for (const char* c : {"moov", "trak", "edts", "mdia", "minf", "dinf", "stbl", "udta", "gmhd"})
        if (platform::endian::load_be32(reinterpret_cast<const uint8_t*>(c)) == t) return true;
    return false;
}

inline std::vector<Box> parse(const std::vector<uint8_t>& b, size_t from, size_t to, bool top) {
    std::vector<Box> out;
    size_t at = from;
    while (at + 8 <= to) {
        uint64_t size = be32(b, at);
        if (size == 0 && top) size = to - at;
        if (size < 8 || at + size > to) break;
        Box x;
        x.type = be32(b, at + 4);
        x.body = at + 8;
        x.size = size_t(size) - 8;
        if (is_container(x.type)) x.children = parse(b, x.body, x.body + x.size, false);
        out.push_back(std::move(x));
        at += size_t(size);
    }
    return out;
}

inline uint32_t fcc(const char (&s)[5]) {
    return platform::endian::load_be32(reinterpret_cast<const uint8_t*>(s));
}

inline const Box* child(const std::vector<Box>& list, const char (&type)[5], int nth = 0) {
    for (const Box& x : list)
        if (x.type == fcc(type) && nth-- == 0) return &x;
    return nullptr;
}

// The live atom at a path below moov, e.g. track 1's {"mdia","minf","stbl","stts"}.
inline const Box* track_box(const std::vector<Box>& top, int track, std::initializer_list<const char*> path) {
    const Box* moov = nullptr;
    for (const Box& x : top)
        if (x.type == fcc("moov")) moov = &x;
    if (!moov) return nullptr;
    int n = 0;
    const Box* cur = nullptr;
    for (const Box& x : moov->children)
        if (x.type == fcc("trak") && ++n == track) cur = &x;
    for (const char* p : path) {
        if (!cur) return nullptr;
        const Box* next = nullptr;
        for (const Box& x : cur->children)
            if (x.type == platform::endian::load_be32(reinterpret_cast<const uint8_t*>(p))) next = &x;
        cur = next;
    }
    return cur;
}

// RAII owner of a handle.
struct Clip {
    VF_FILE* f = nullptr;
    explicit Clip(VF_FILE* h) : f(h) {}
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
    ~Clip() {
        if (f) VF_Close(f);
    }
    int32_t close() {
        int32_t r = VF_Close(f);
        f = nullptr;
        return r;
    }
    operator VF_FILE*() const { return f; }
};

// A mu-law block of n bytes whose values depend on where they start.
inline std::vector<uint8_t> audio(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((seed * 131 + i * 7 + (i >> 8)) & 0xFF);
    return v;
}

}  // namespace cliptest
