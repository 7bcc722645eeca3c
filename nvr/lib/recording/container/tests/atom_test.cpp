// Tests of the atom layer: error texts, field bounds, growth, changed ranges,
// paging, write-back and bounded reading of atom trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "hnv_atom.h"
#include "hnv_io.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"
#include "test_util.h"

using platform::endian::load_be32;
using platform::endian::store_be32;

namespace {

// Owns an atom tree through its root: the tests wrap only atoms made or read with a null parent.
// Atoms created under a parent are kept as raw pointers and must not be wrapped.
struct AtomDeleter {
    void operator()(hnv_atom* a) const { hnv_atom_destroy(a); }
};
using AtomPtr = std::unique_ptr<hnv_atom, AtomDeleter>;

// The default flags create and truncate, so a test that reads a file prepared beforehand has to
// pass O_RDONLY. A failed open leaves fd at -1, and the destructor then has nothing to close.
struct Fd {
    int fd = -1;
    explicit Fd(const std::string& path, int flags = O_RDWR | O_CREAT | O_TRUNC)
        : fd(::open(path.c_str(), flags, 0644)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The library's message is UTF-16; converting it lets the tests compare with plain literals.
std::string text(uint32_t code) {
    return platform::text::utf16_to_utf8(hnv_strerror(code));
}

// Codes with an entry give its text, and those without one give a generic text carrying the whole
// code in hex. A plain errno value such as ENOENT gives the system's own message.
TEST(HnvError, MessagesFromTableUnknownAndSystem) {
    EXPECT_EQ(text(0), "Success");
    EXPECT_EQ(text(0x20010003), "Bad atom size");
    EXPECT_EQ(text(0x20050003), "The sample data does not conform to the specified format");
    EXPECT_EQ(text(0x20020003), "Unknown error: 0x20020003");
    EXPECT_EQ(text(0x2009abcd), "Unknown error: 0x2009abcd");
    EXPECT_EQ(text(ENOENT), "No such file or directory");
}

TEST(HnvError, TextsArePerThread) {
    // The pointer is taken before the other thread asks for a different message and is read only
    // after the join. A buffer shared between threads would by then hold the track text instead of
    // the index text.
    const char* mine = hnv_strerror_utf8(0x20040001);
    std::thread other([] { EXPECT_STREQ(hnv_strerror_utf8(0x20030001), "Bad track pointer"); });
    other.join();
    EXPECT_STREQ(mine, "Bad index pointer");
}

// With a 12-byte body, a 32-bit field at offset 8 ends exactly at 12 and is the last that fits.
TEST(HnvAtom, FieldMustLieInsideBody) {
    uint32_t err = 0;
    AtomPtr leaf(hnv_atom_create(HNV_ATOM_ACCESS, nullptr, hnv_fourcc("test"), 12, 0, &err));
    ASSERT_TRUE(leaf);
    uint32_t v = 0;
    EXPECT_NE(hnv_atom_set32(leaf.get(), HNV_FROM_START, 8, 0x01020304, &err), nullptr);
    EXPECT_NE(hnv_atom_get32(leaf.get(), HNV_FROM_START, 8, &v, &err), nullptr);
    EXPECT_EQ(v, 0x01020304u);
    // Counting back 4 from the end of 12 bytes gives offset 8, the same field as above.
    EXPECT_NE(hnv_atom_get32(leaf.get(), HNV_FROM_END, 4, &v, &err), nullptr);
    EXPECT_EQ(v, 0x01020304u);
    // A field at 9 would end at 13, one byte past the body.
    EXPECT_EQ(hnv_atom_get32(leaf.get(), HNV_FROM_START, 9, &v, &err), nullptr);
    EXPECT_EQ(err, HNV_E_ATOM_OFFSET);
    // Cleared so that the next check cannot pass on the code left by the failure above.
    err = 0;
    // Going back 13 from the end of a 12-byte body lands before its start.
    EXPECT_EQ(hnv_atom_get32(leaf.get(), HNV_FROM_END, 13, &v, &err), nullptr);
    EXPECT_EQ(err, HNV_E_ATOM_OFFSET);

    AtomPtr box(
        hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_ACCESS, nullptr, hnv_fourcc("moov"), 0, 0, &err));
    // A container has no fields of its own, so even offset 0 is refused, with a different code
    // from the one for a bad offset.
    EXPECT_EQ(hnv_atom_get32(box.get(), HNV_FROM_START, 0, &v, &err), nullptr);
    EXPECT_EQ(err, HNV_E_ATOM_CONTAINER);
    // Paging is for leaf bodies; asking for it together with the container flag fails at creation
    // and returns no atom.
    EXPECT_EQ(hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_PAGED, nullptr, 0, 0, 0, &err), nullptr);
    EXPECT_EQ(err, HNV_E_ATOM_FLAGS);
    // The negative length is reported as a size error, although the target is also a container.
    EXPECT_EQ(hnv_atom_append(box.get(), "x", -1, &err), nullptr);
    EXPECT_EQ(err, HNV_E_ATOM_SIZE);
}

TEST(HnvAtom, GrowthTravelsUpUnlessTrailingFreeAbsorbsIt) {
    uint32_t err = 0;
    AtomPtr moov(
        hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_ACCESS, nullptr, hnv_fourcc("moov"), 0, 0, &err));
    hnv_atom* trak = hnv_atom_create(HNV_ATOM_CONTAINER, moov.get(), hnv_fourcc("trak"), 0, 0, &err);
    hnv_atom* leaf = hnv_atom_create(0, trak, hnv_fourcc("stsd"), 8, 0, &err);
    ASSERT_TRUE(leaf);
    // The moov header is 8, the trak header 8, and the leaf 8 of header plus 8 of body: 32 in all.
    EXPECT_EQ(moov->size, 8u + 8 + 16);
    // No free atom: the leaf, trak and moov all grow.
    ASSERT_TRUE(hnv_atom_append32(leaf, 7, &err));
    // The leaf's body had no spare room, so the four appended bytes are added at each level: 16 to
    // 20, 24 to 28 and 32 to 36.
    EXPECT_EQ(leaf->size, 20u);
    EXPECT_EQ(trak->size, 28u);
    EXPECT_EQ(moov->size, 36u);
    // A trailing 'free' of at least growth + 8 bytes absorbs it.
    hnv_atom* fr = hnv_atom_create(0, trak, hnv_fourcc("free"), 100, 0, &err);
    ASSERT_TRUE(fr);
    // Taken after the free atom was added, so both sizes already include its 108 bytes.
    const uint32_t moov_size = moov->size, trak_size = trak->size;
    ASSERT_TRUE(hnv_atom_append32(leaf, 8, &err));
    EXPECT_EQ(leaf->size, 24u);
    // The free atom gives up just what the leaf gains, 108 to 104, so the sum inside trak stays
    // the same and nothing above it changes.
    EXPECT_EQ(fr->size, 104u);
    EXPECT_EQ(trak->size, trak_size);
    EXPECT_EQ(moov->size, moov_size);
    // A growth the free atom cannot take (needs n + 8) goes up.
    std::vector<uint8_t> big(100, 1);
    // Taking 100 bytes would need a free atom of 108, and only 104 are left. It is passed over
    // whole, not used in part, and trak grows by the full 100.
    ASSERT_TRUE(hnv_atom_append(leaf, big.data(), 100, &err));
    EXPECT_EQ(fr->size, 104u);
    EXPECT_EQ(trak->size, trak_size + 100);
}

TEST(HnvAtom, AppendIntoPartlyUsedBodyGrowsByTheShortfall) {
    uint32_t err = 0;
    AtomPtr leaf(hnv_atom_create(HNV_ATOM_ACCESS, nullptr, hnv_fourcc("test"), 6, 0, &err));
    leaf->used = 4;  // two spare bytes: an 8-byte append needs six more
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(hnv_atom_append(leaf.get(), bytes, 8, &err));
    // Four used bytes plus eight make 12, so the 6-byte body grows by 6. Growing by the whole
    // append would have given 14.
    EXPECT_EQ(leaf->body_length(), 12u);
    EXPECT_EQ(leaf->used, 12u);
    // The new bytes start at offset 4, where the used part ended, and so fill the two spare bytes
    // first.
    EXPECT_EQ(std::memcmp(leaf->head.data() + 4, bytes, 8), 0);
}

TEST(HnvAtom, ChangedRangesMergeWhenTheyTouchOrOverlap) {
    uint32_t err = 0;
    AtomPtr leaf(hnv_atom_create(HNV_ATOM_ACCESS, nullptr, hnv_fourcc("test"), 64, 0, &err));
    leaf->flags &= ~HNV_ATOM_BODY_CHANGED;  // as after a first write-back
    ASSERT_EQ(hnv_atom_adddirty(leaf.get(), HNV_FROM_START, 4, 8, &err), 0);
    // Marking the same range twice must leave one entry, or repeated edits of one field would make
    // the list grow.
    ASSERT_EQ(hnv_atom_adddirty(leaf.get(), HNV_FROM_START, 4, 8, &err), 0);
    ASSERT_EQ(leaf->head_ranges.size(), 1u);
    ASSERT_EQ(hnv_atom_adddirty(leaf.get(), HNV_FROM_START, 20, 24, &err), 0);
    // The mode is joined to the position flag in one argument and is stored with the range, as the
    // check of the third entry shows.
    ASSERT_EQ(hnv_atom_adddirty(leaf.get(), HNV_FROM_START | HNV_MARK_DEFERRED, 40, 44, &err), 0);
    ASSERT_EQ(leaf->head_ranges.size(), 3u);
    EXPECT_EQ(leaf->head_ranges[2].mode, HNV_MARK_DEFERRED);
    // [8, 20) touches both neighbours: one range remains of the first three.
    ASSERT_EQ(hnv_atom_adddirty(leaf.get(), HNV_FROM_START, 8, 20, &err), 0);
    // [4, 8), [8, 20) and [20, 24) have become [4, 24); the deferred [40, 44) touches none of them
    // and stays as the second entry.
    ASSERT_EQ(leaf->head_ranges.size(), 2u);
    EXPECT_EQ(leaf->head_ranges[0].start, 4u);
    EXPECT_EQ(leaf->head_ranges[0].end, 24u);
    // Back-offsets from the end: the larger one first.
    ASSERT_EQ(hnv_atom_adddirty(leaf.get(), HNV_FROM_END, 8, 4, &err), 0);
    // In a 64-byte body the back-offsets 8 and 4 mean [56, 60).
    EXPECT_EQ(leaf->head_ranges.back().start, 56u);
    // 65 back from the end of 64 bytes lies before the body, so nothing is marked and the call
    // returns -1.
    EXPECT_EQ(hnv_atom_adddirty(leaf.get(), HNV_FROM_END, 65, 0, &err), -1);
    EXPECT_EQ(err, HNV_E_ATOM_OFFSET);
}

// Writes raw atoms: {size, type, body...}.
std::vector<uint8_t> atom_bytes(uint32_t size, const char* type, const std::vector<uint8_t>& body = {}) {
    std::vector<uint8_t> b(8);
    // The size is stored as given and not compared with the body, so that callers can build
    // headers that lie about their length.
    store_be32(b.data(), size);
    std::memcpy(b.data() + 4, type, 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Reads one root from offset 0, with the file's length as the limit it may not pass. The caller
// owns the tree returned.
hnv_atom* read_tree(const Fd& f, uint32_t* err) {
    uint64_t pos = 0;
    return hnv_atom_readfromfile(nullptr, f.fd, &pos, uint64_t(hnv_file_size(f.fd)), HNV_ATOM_READ, err);
}

TEST(HnvAtom, ReadingRefusesBadSizesAndDeepNesting) {
    hnvtest::TempDir dir;
    const std::string path = dir.file("bad.mov");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> deep;
    // The sizes in this chain are all consistent, which leaves the depth as the only ground for
    // refusing it.
    const int levels = int(HNV_MAX_ATOM_DEPTH) + 2;
    for (int i = 0; i < levels; ++i) {
        // The outermost atom spans the whole chain and each inner one is 8 bytes shorter. Three
        // levels would be 24, 16 and 8, the last being a bare header.
        auto h = atom_bytes(uint32_t(8 * (levels - i)), "udta");
        deep.insert(deep.end(), h.begin(), h.end());
    }
    // The child starts at 8 and claims 40 bytes, so it would end at 48 while its parent ends at
    // 24.
    std::vector<uint8_t> overrun = atom_bytes(24, "moov");
    auto child = atom_bytes(40, "mvhd");
    overrun.insert(overrun.end(), child.begin(), child.end());
    // Padding the file to 64 keeps that end at 48 inside the file, so only the parent's bound is
    // broken.
    overrun.resize(64, 0);
    const Case cases[] = {
        {"size 1 inside a container",
         [] {
             auto m = atom_bytes(16, "moov");
             auto c = atom_bytes(1, "mvhd");
             m.insert(m.end(), c.begin(), c.end());
             return m;
         }()},
        {"size 7 root", atom_bytes(7, "moov", {0, 0, 0, 0})},
        {"root larger than the file", atom_bytes(100, "mvhd", {0, 0, 0, 0})},
        {"child overruns its parent", overrun},
        {"nesting deeper than the bound", deep},
    };
    for (const auto& c : cases) {
        hnvtest::write_file(path, c.bytes);
        uint32_t err = 0;
        Fd f(path, O_RDONLY);
        hnv_atom* a = read_tree(f, &err);
        EXPECT_EQ(a, nullptr) << c.what;
        EXPECT_EQ(err, HNV_E_ATOM_SIZE) << c.what;
        // EXPECT_EQ does not stop the loop, so a tree returned despite the bad bytes still has to
        // be released.
        hnv_atom_destroy(a);
    }
}

TEST(HnvAtom, ReadsRootOfSizeZeroAndPagesLeavesAbove32K) {
    hnvtest::TempDir dir;
    const std::string path = dir.file("tree.mov");
    // In this format a root of size 0 runs to the end of the file.
    std::vector<uint8_t> file = atom_bytes(0, "moov");
    // Exactly 32768 body bytes still stay in memory; the next leaf has one byte more and is paged.
    auto small = atom_bytes(8 + 32768, "stsz", std::vector<uint8_t>(32768, 0x11));
    std::vector<uint8_t> big_body(32769);
    // Neighbouring bytes differ, so a read that is off by a little shows up. Byte 100, for
    // example, is 700 mod 256 = 188.
    for (size_t i = 0; i < big_body.size(); ++i) big_body[i] = uint8_t(i * 7);
    auto big = atom_bytes(8 + 32769, "stco", big_body);
    file.insert(file.end(), small.begin(), small.end());
    file.insert(file.end(), big.begin(), big.end());
    hnvtest::write_file(path, file);
    uint32_t err = 0;
    Fd f(path, O_RDONLY);
    AtomPtr root(read_tree(f, &err));
    ASSERT_TRUE(root) << err;
    // The size in memory is the real extent, 8 + 32776 + 32777 = 65561, not the 0 stored in the
    // header.
    EXPECT_EQ(root->size, file.size());
    ASSERT_EQ(root->child_count(), 2);
    EXPECT_FALSE(root->children[0]->is_paged());
    ASSERT_TRUE(root->children[1]->is_paged());
    hnv_atom* paged = root->children[1];
    // The last byte is reached through the window, loaded on demand.
    uint8_t v = 0;
    ASSERT_TRUE(hnv_atom_get8(paged, HNV_FROM_START, 32768, &v, &err));
    EXPECT_EQ(v, big_body[32768]);
    // Reading near the start after the last byte also checks access that goes backwards.
    ASSERT_TRUE(hnv_atom_get8(paged, HNV_FROM_START, 100, &v, &err));
    EXPECT_EQ(v, big_body[100]);
}

TEST(HnvAtom, WriteBackWritesChangesAndRewritesMovedSiblings) {
    hnvtest::TempDir dir;
    const std::string path = dir.file("wb.mov");
    Fd f(path);
    uint32_t err = 0;
    AtomPtr moov(
        hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_ACCESS, nullptr, hnv_fourcc("moov"), 0, 0, &err));
    hnv_atom* a = hnv_atom_create(0, moov.get(), hnv_fourcc("aaaa"), 8, 0, &err);
    hnv_atom* b = hnv_atom_create(0, moov.get(), hnv_fourcc("bbbb"), 8, 0, &err);
    ASSERT_TRUE(hnv_atom_set32(b, HNV_FROM_START, 0, 0xB0B0B0B0, &err));
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), 0, HNV_BUF_BOTH, &err), 0);
    // The moov header takes 8 bytes and each of the two leaves 16.
    EXPECT_EQ(hnv_file_size(f.fd), 40);
    // Growing 'aaaa' moves 'bbbb': it is rewritten whole at its new place.
    ASSERT_TRUE(hnv_atom_append32(a, 0xA1A1A1A1, &err));
    // The back-offsets 4 and 0 count from the used end, which is now 12, and so name [8, 12), the
    // entry just appended.
    ASSERT_EQ(hnv_atom_adddirty(a, HNV_FROM_USED, 4, 0, &err), 0);
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), 0, HNV_BUF_BOTH, &err), 0);
    auto bytes = hnvtest::read_file(path);
    ASSERT_EQ(bytes.size(), 44u);
    // The layout is now moov at 0, 'aaaa' at 8 with its new entry at 24, and 'bbbb' at 28 with its
    // body from 36. Both the parent's size and the moved sibling must have reached the file.
    EXPECT_EQ(load_be32(&bytes[0]), 44u);
    EXPECT_EQ(load_be32(&bytes[8]), 20u);
    EXPECT_EQ(load_be32(&bytes[24]), 0xA1A1A1A1u);
    EXPECT_EQ(load_be32(&bytes[28]), 16u);
    EXPECT_EQ(load_be32(&bytes[36]), 0xB0B0B0B0u);
    // A deferred range waits for the final flush.
    ASSERT_TRUE(hnv_atom_set32(b, HNV_FROM_START, 4, 0x12345678, &err));
    ASSERT_EQ(hnv_atom_adddirty(b, HNV_FROM_START | HNV_MARK_DEFERRED, 4, 8, &err), 0);
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), 0, HNV_BUF_BOTH, &err), 0);
    // Offset 40 is body offset 4 of 'bbbb'. The value is set in memory, but the ordinary write
    // leaves the old zero on disk.
    EXPECT_EQ(load_be32(&hnvtest::read_file(path)[40]), 0u);
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), HNV_WF_FINAL, HNV_BUF_BOTH, &err), 0);
    EXPECT_EQ(load_be32(&hnvtest::read_file(path)[40]), 0x12345678u);
}

TEST(HnvAtom, PagedLeafKeepsEveryByteAcrossWindowMoves) {
    hnvtest::TempDir dir;
    const std::string path = dir.file("paged.mov");
    Fd f(path);
    uint32_t err = 0;
    const uint32_t body = 40000;
    AtomPtr moov(
        hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_ACCESS, nullptr, hnv_fourcc("moov"), 0, 0, &err));
    hnv_atom* t = hnv_atom_create(HNV_ATOM_PAGED, moov.get(), hnv_fourcc("stco"), body, 4096, &err);
    ASSERT_TRUE(t);
    // Only 8 bytes count as used; the other 39992 are a reserve that the appends below fill
    // without making the atom grow.
    t->used = 8;
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), 0, HNV_BUF_BOTH, &err), 0);
    // Append 4-byte entries through the whole reserve, flushing now and then.
    for (uint32_t i = 0; 8 + 4 * (i + 1) <= body; ++i) {
        ASSERT_TRUE(hnv_atom_append32(t, i * 3, &err)) << i << " err " << std::hex << err;
        ASSERT_EQ(hnv_atom_adddirty(t, HNV_FROM_USED, 4, 0, &err), 0);
        // 1000 entries are 4000 bytes, a little less than the 4096-byte window, so flushes and
        // window moves fall at shifting points relative to each other.
        if (i % 1000 == 0) {
            ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), 0, HNV_BUF_BOTH, &err), 0);
        }
    }
    // The 9998 entries fill the reserve exactly, so neither the leaf nor its parent has changed
    // size.
    EXPECT_EQ(t->body_length(), body);
    EXPECT_EQ(moov->size, body + 16);
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), 0, HNV_BUF_BOTH, &err), 0);
    auto bytes = hnvtest::read_file(path);
    ASSERT_EQ(bytes.size(), size_t(body) + 16);
    // Two 8-byte headers and the 8 bytes used at the start put entry i at 24 + 4 * i. The last
    // one, 9997, ends at 40016, the end of the file.
    for (uint32_t i = 0; 8 + 4 * (i + 1) <= body; ++i) ASSERT_EQ(load_be32(&bytes[24 + 4 * i]), i * 3) << i;
}

TEST(HnvAtom, WriteAcrossTheWindowEndKeepsBothParts) {
    hnvtest::TempDir dir;
    const std::string path = dir.file("straddle.mov");
    Fd f(path);
    uint32_t err = 0;
    AtomPtr moov(
        hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_ACCESS, nullptr, hnv_fourcc("moov"), 0, 0, &err));
    hnv_atom* t = hnv_atom_create(HNV_ATOM_PAGED, moov.get(), hnv_fourcc("stsc"), 1000, 100, &err);
    ASSERT_TRUE(t);
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), 0, HNV_BUF_BOTH, &err), 0);
    // The window holds [100, 200); 64 bytes from 150 run past its end, and
    // the window that takes over keeps only 32 bytes before 200.
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 1);
    // The next window begins at 168, so bytes 150 to 167 exist only in the old one and are lost
    // unless they are written out before the switch.
    ASSERT_TRUE(hnv_atom_write_bytes(t, 150, bytes.data(), 64, &err));
    ASSERT_EQ(hnv_atom_adddirty(t, HNV_FROM_START, 150, 214, &err), 0);
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), 0, HNV_BUF_BOTH, &err), 0);
    const auto file = hnvtest::read_file(path);
    // The body starts at file offset 16, after the two headers. The values 1 to 64 are distinct
    // and not zero, so a missing or shifted byte is noticed.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 16 + 150, file.begin() + 16 + 214), bytes);
}

TEST(HnvAtom, SparseWriteReleasesUnusedTail) {
    hnvtest::TempDir dir;
    const std::string path = dir.file("sparse.mov");
    Fd f(path);
    uint32_t err = 0;
    AtomPtr moov(
        hnv_atom_create(HNV_ATOM_CONTAINER | HNV_ATOM_ACCESS, nullptr, hnv_fourcc("moov"), 0, 0, &err));
    hnv_atom* t = hnv_atom_create(HNV_ATOM_PAGED, moov.get(), hnv_fourcc("stsz"), 4 << 20, 4096, &err);
    ASSERT_TRUE(t);
    t->used = 12;
    ASSERT_EQ(hnv_atom_writetree(f.fd, moov.get(), HNV_WF_SPARSE, HNV_BUF_BOTH, &err), 0);
    // Some file systems allocate blocks only when data is written out, so st_blocks means little
    // before the sync.
    ASSERT_EQ(::fsync(f.fd), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(f.fd, &st), 0);
    // The length still covers the whole reserve and both headers; only the allocation may shrink.
    EXPECT_EQ(st.st_size, (4 << 20) + 16);
    // Four megabytes reserved, a few kilobytes allocated (skip where the file
    // system has no holes).
    if (st.st_blocks * 512 >= st.st_size) {
        GTEST_SKIP() << "file system without holes";
    }
    // st_blocks counts units of 512 bytes. The limit of 1 MiB is a quarter of the reserve, which
    // leaves room for differing block sizes.
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

}  // namespace
