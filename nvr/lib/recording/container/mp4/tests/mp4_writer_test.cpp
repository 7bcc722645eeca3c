// Writer of fragment files: stored layout, input checks, links, end time and the crash scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "hnvmp4.h"
#include "hnvmp4_box.h"
#include "mp4_test_util.h"
#include "platform/endian/endian.h"

using hnvmp4::fourcc;
using mp4test::Bytes;
using platform::endian::load_be16;
using platform::endian::load_be32;

namespace {

const Bytes kConfig = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0x89, 0x13};
constexpr uint32_t kBase = 1700000000;

struct Writer {
    mp4test::TempDir dir;
    std::string path = (dir.path() / "NVR_MPEG4_test.mp4").string();
    hnvmp4_file* f = nullptr;
    hnvmp4_init_part saved;
    uint32_t err = 0;

    Writer() { f = hnvmp4_open(path, &err); }
    ~Writer() { close(); }
    void close() {
        if (f) hnvmp4_close(f, &saved, true);
        f = nullptr;
    }
    bool write(const Bytes& in, uint32_t sec, uint32_t ms, uint32_t dur, bool init = false, bool convert = false,
               uint32_t caller = 0, uint32_t* written = nullptr) {
        uint32_t len = uint32_t(in.size());
        const bool ok = hnvmp4_write_frame(f, in.data(), &len, sec, 0, ms | 0x00090000u, 7, dur, caller, init,
                                           convert, &saved, &err);
        if (written) *written = len;
        return ok;
    }
    Bytes bytes() const { return mp4test::read_file(path); }
};

Bytes small_group(uint8_t fill = 0x40) { return mp4test::make_group({30, 20}, {512, 512}, "IP", fill); }

}  // namespace

TEST(Mp4Writer, StoresHeadAndGroupsInTheSharedLayout) {
    Writer w;
    ASSERT_TRUE(w.f);
    const Bytes head = mp4test::make_head(1024, kConfig, true);
    uint32_t written = 0;
    ASSERT_TRUE(w.write(head, kBase, 0, 0, true, false, 0, &written)) << hnvmp4_strerror(w.err);
    const Bytes group = small_group();
    ASSERT_TRUE(w.write(group, kBase, 250, 1000, false, false, 0xCAFE, &written)) << hnvmp4_strerror(w.err);
    EXPECT_EQ(written, group.size() + 28 + 28);
    w.close();

    const Bytes file = w.bytes();
    const auto boxes = mp4test::top_boxes(file);
    std::string types;
    for (const auto& b : boxes) types += mp4test::type_name(b.type) + " ";
    EXPECT_EQ(types, "ftyp moov moof uuid mdat ");
    EXPECT_EQ(boxes.back().pos + boxes.back().size, file.size());

    // 'moov': the 14 header bytes tell the end time and the file's end; no sample tables.
    const size_t moov = boxes[1].pos;
    EXPECT_EQ(load_be32(&file[moov + 8]), 0u);
    EXPECT_EQ(load_be32(&file[moov + 12]), kBase + 1);
    EXPECT_EQ(load_be16(&file[moov + 16]), 250u);
    EXPECT_EQ(load_be32(&file[moov + 18]), file.size());
    const std::string moov_text(file.begin() + long(moov), file.begin() + long(moov + boxes[1].size));
    for (const char* t : {"stts", "stsc", "stsz", "stco"}) EXPECT_EQ(moov_text.find(t), std::string::npos) << t;
    EXPECT_NE(moov_text.find("stsd"), std::string::npos);
    // The stored head is what the writer saved for the caller.
    EXPECT_EQ(w.saved.bytes.size(), boxes[1].pos + boxes[1].size);

    // 'moof': 28 zero link bytes, then the received body.
    const size_t moof = boxes[2].pos;
    EXPECT_EQ(boxes[2].size, mp4test::top_boxes(group)[0].size + 28);
    EXPECT_EQ(Bytes(file.begin() + long(moof + 8), file.begin() + long(moof + 36)), Bytes(28, 0));
    EXPECT_EQ(Bytes(file.begin() + long(moof + 36), file.begin() + long(moof + boxes[2].size)),
              Bytes(group.begin() + 8, group.begin() + long(mp4test::top_boxes(group)[0].size)));

    // The time box.
    hnvmp4_file* r = hnvmp4_open_read(u"");
    EXPECT_EQ(r, nullptr);
    uint32_t err = 0;
    hnvmp4_file* rf = hnvmp4_open(w.path, &err);
    ASSERT_TRUE(rf);
    hnvmp4_time t;
    uint32_t dur = 0, caller = 0;
    ASSERT_TRUE(hnvmp4_read_uuid_header(rf, boxes[3].pos, &t, &dur, &caller));
    EXPECT_EQ(t.seconds, kBase);
    EXPECT_EQ(t.ms, 250);
    EXPECT_EQ(t.zone, 9);
    EXPECT_EQ(dur, 1000u);
    EXPECT_EQ(caller, 0xCAFEu);
    EXPECT_FALSE(hnvmp4_read_uuid_header(rf, boxes[2].pos, &t, &dur, &caller));
    EXPECT_EQ(t.seconds, 0);
    EXPECT_EQ(dur, 0u);
    EXPECT_TRUE(hnvmp4_check(rf));
    std::vector<uint8_t> body;
    EXPECT_EQ(hnvmp4_read_box(rf, body, boxes[4].pos), boxes[4].size - 8);
    EXPECT_EQ(hnvmp4_read_box(rf, body, file.size() - 4), 0u);
    hnvmp4_close(rf);
}

TEST(Mp4Writer, RefusesInvalidInput) {
    const Bytes good = small_group();
    const Bytes moof_only(good.begin(), good.begin() + long(mp4test::top_boxes(good)[0].size));
    struct Case {
        const char* name;
        Bytes input;
    } cases[] = {
        {"shorter than a header", {0, 0, 0, 8}},
        {"size 0", mp4test::cat({Bytes{0, 0, 0, 0, 'm', 'o', 'o', 'f'}, good})},
        {"size 1 (64-bit size)", mp4test::cat({Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 16}, good})},
        {"size 4", mp4test::cat({Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e'}, good})},
        {"type 0", mp4test::cat({Bytes{0, 0, 0, 8, 0, 0, 0, 0}, good})},
        {"box past the input", Bytes(good.begin(), good.end() - 1)},
        {"bytes left after a box", mp4test::cat({mp4test::box("free", {}), Bytes{1, 2, 3}})},
        {"ends right after a moof", moof_only},
    };
    for (const auto& c : cases) {
        Writer w;
        ASSERT_TRUE(w.write(mp4test::make_head(1024, kConfig, false), kBase, 0, 0, true));
        const auto before = w.bytes().size();
        EXPECT_FALSE(w.write(c.input, kBase, 0, 100)) << c.name;
        EXPECT_EQ(w.err, hnvmp4_err_invalid_data) << c.name;
        EXPECT_EQ(w.bytes().size(), before) << c.name << ": nothing may be written";
        // The same inputs as an initialisation part.
        Writer wi;
        EXPECT_FALSE(wi.write(c.input, kBase, 0, 0, true)) << c.name;
        EXPECT_EQ(wi.err, hnvmp4_err_invalid_data) << c.name;
    }
}

TEST(Mp4Writer, FirstGroupNeedsAnInitialisationPart) {
    Writer w;
    EXPECT_FALSE(w.write(small_group(), kBase, 0, 100));
    EXPECT_EQ(w.err, hnvmp4_err_no_init_part);
    EXPECT_TRUE(w.bytes().empty());

    // With a saved part from an earlier file, a new file starts with it.
    Writer first;
    ASSERT_TRUE(first.write(mp4test::make_head(1024, kConfig, false), kBase, 0, 0, true));
    Writer second;
    second.saved = first.saved;
    ASSERT_TRUE(second.write(small_group(), kBase, 0, 100)) << hnvmp4_strerror(second.err);
    second.close();
    const Bytes file = second.bytes();
    const auto boxes = mp4test::top_boxes(file);
    ASSERT_EQ(mp4test::type_name(boxes[1].type), "moov");
    // The file starts with the saved part; only its header has been filled in since.
    Bytes start(file.begin(), file.begin() + long(first.saved.bytes.size()));
    std::fill(start.begin() + long(boxes[1].pos + 8), start.begin() + long(boxes[1].pos + 22), 0);
    EXPECT_EQ(start, first.saved.bytes);
    // Its header is kept up to date too.
    EXPECT_EQ(load_be32(&file[boxes[1].pos + 18]), file.size());
}

namespace {

struct Link {
    uint32_t seconds;
    uint16_t ms;
    uint32_t pos;
};

Link link_at(const Bytes& file, size_t pos) {
    return {load_be32(&file[pos + 4]), load_be16(&file[pos + 8]), load_be32(&file[pos + 10])};
}

// Positions of every group's first box and of its 'moof'.
struct GroupPos {
    size_t start, moof;
};
std::vector<GroupPos> group_positions(const Bytes& file) {
    std::vector<GroupPos> out;
    size_t start = 0;
    bool in_group = false;
    for (const auto& b : mp4test::top_boxes(file)) {
        if (b.type == fourcc("moov") || b.type == fourcc("ftyp")) continue;
        if (!in_group) start = b.pos, in_group = true;
        if (b.type == fourcc("moof")) out.push_back({start, b.pos});
        if (b.type == fourcc("mdat")) in_group = false;
    }
    return out;
}

}  // namespace

// One-minute links are written when the counter exceeds a minute (the 61st group of
// 1 s after the previous link), ten-minute links when that counter exceeds ten minutes;
// a group that starts with another box keeps it intact.
TEST(Mp4Writer, LinksEveryMinuteAndTenMinutesIntoTheRealSlots) {
    for (bool with_styp : {false, true}) {
        Writer w;
        ASSERT_TRUE(w.write(mp4test::make_head(1024, kConfig, false), kBase, 0, 0, true));
        const Bytes styp = mp4test::box("styp", {'m', 's', 'd', 'h', 0, 0, 0, 0});
        for (uint32_t i = 0; i < 620; ++i) {
            const Bytes g = with_styp ? mp4test::cat({styp, small_group(uint8_t(i))}) : small_group(uint8_t(i));
            ASSERT_TRUE(w.write(g, kBase + i, 0, 1000)) << i;
        }
        w.close();
        const Bytes file = w.bytes();
        const auto groups = group_positions(file);
        ASSERT_EQ(groups.size(), 620u);
        auto minute_slot = [&](size_t g) { return link_at(file, groups[g].moof + 22); };
        auto ten_slot = [&](size_t g) { return link_at(file, groups[g].moof + 8); };

        // Group 0 starts the links; group 60 (the 61st) is the first target.
        EXPECT_EQ(minute_slot(0).pos, groups[60].start);
        EXPECT_EQ(minute_slot(0).seconds, kBase + 60);
        for (size_t g : {1u, 59u, 61u}) EXPECT_EQ(minute_slot(g).pos, 0u) << g;
        // Then the 61st group after each link: 121, 182, ...
        EXPECT_EQ(minute_slot(60).pos, groups[121].start);
        EXPECT_EQ(minute_slot(120).pos, 0u);
        EXPECT_EQ(minute_slot(121).pos, groups[182].start);
        EXPECT_EQ(minute_slot(121).seconds, kBase + 182);
        // Ten minutes: counted from group 0, the first minute link past 600 s is group 609.
        EXPECT_EQ(ten_slot(0).pos, groups[609].start);
        EXPECT_EQ(ten_slot(0).seconds, kBase + 609);
        EXPECT_EQ(ten_slot(60).pos, 0u);
        if (with_styp) {
            for (const auto& g : groups) {
                EXPECT_EQ(Bytes(file.begin() + long(g.start), file.begin() + long(g.start + styp.size())), styp);
            }
        }
    }
}

TEST(Mp4Writer, EndTimeCarriesMillisecondsIntoSeconds) {
    struct Case {
        uint32_t ms, duration;
        uint32_t end_seconds, end_ms;
    } cases[] = {
        {950, 100, 13, 50},
        {0, 999, 12, 999},
        {500, 70'000, 82, 500},  // longer than 16 bits of milliseconds
        {999, 4'000'000'000u, 12 + 4'000'000, 999},
    };
    for (const auto& c : cases) {
        Writer w;
        ASSERT_TRUE(w.write(mp4test::make_head(1024, kConfig, false), 0, 0, 0, true));
        ASSERT_TRUE(w.write(small_group(), 12, c.ms, c.duration));
        w.close();
        const Bytes file = w.bytes();
        const size_t moov = mp4test::top_boxes(file)[1].pos;
        EXPECT_EQ(load_be32(&file[moov + 12]), c.end_seconds) << c.duration;
        EXPECT_EQ(load_be16(&file[moov + 16]), c.end_ms) << c.duration;
    }
}

namespace {

// A small complete movie: ftyp, moov with sample tables, mdat.
Bytes small_movie(uint32_t samples, uint32_t size, uint32_t per_chunk, uint32_t chunks, Bytes* mdat_body) {
    using mp4test::be32;
    using mp4test::box;
    using mp4test::cat;
    // One duration run, a common size, one stsc run over the chunks.
    Bytes tables = cat({box("stts", cat({be32(0), be32(1), be32(samples), be32(60)})),
                        box("stss", cat({be32(0), be32(1), be32(1)})),
                        box("stsc", cat({be32(0), be32(1), be32(1), be32(per_chunk), be32(1)})),
                        box("stsz", cat({be32(0), be32(size), be32(samples)})),
                        box("stco", cat({be32(0), be32(chunks), Bytes(4 * chunks, 0)}))});
    mdat_body->clear();
    for (uint32_t i = 0; i < samples; ++i) {
        Bytes s(size, uint8_t(i));
        s[0] = 0, s[1] = 0, s[2] = 1, s[3] = 0xB6, s[4] = i % 10 == 0 ? 0x10 : 0x50;
        mdat_body->insert(mdat_body->end(), s.begin(), s.end());
    }
    const Bytes head = mp4test::make_head(600, kConfig, true, &tables);
    return cat({head, box("free", {}), box("mdat", *mdat_body)});
}

}  // namespace

// A converted movie whose trun tables are far larger than its own tables (one run, a
// common size): the output grows as needed, and more than 256 samples are kept.
TEST(Mp4Writer, ConvertsASmallMovieIntoAFragment) {
    struct Case {
        uint32_t samples, per_chunk, chunks;
        size_t truns;
    } cases[] = {{300, 300, 1, 1}, {300, 100, 3, 3}, {25, 5, 5, 5}, {7, 3, 0, 3}};
    for (const auto& c : cases) {
        Writer w;
        Bytes mdat;
        const Bytes movie = small_movie(c.samples, 16, c.per_chunk, c.chunks, &mdat);
        uint32_t written = 0;
        ASSERT_TRUE(w.write(movie, kBase, 100, c.samples * 100, true, true, 5, &written)) << hnvmp4_strerror(w.err);
        w.close();
        const Bytes file = w.bytes();
        EXPECT_EQ(written, file.size());
        std::string types;
        for (const auto& b : mp4test::top_boxes(file)) types += mp4test::type_name(b.type) + " ";
        EXPECT_EQ(types, "ftyp moov free moof uuid mdat ") << c.samples;

        // Read back through the reader: every sample, with its duration in the 600 time scale.
        hnvmp4_file* r = hnvmp4_open_read(mp4test::u16(w.path));
        ASSERT_TRUE(r);
        std::vector<hnvmp4_frame*> frames(c.samples + 5);
        uint32_t n = uint32_t(frames.size());
        EXPECT_EQ(hnvmp4_read_frames(r, frames.data(), &n, false, false), hnvmp4_end);
        ASSERT_EQ(n, c.samples);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(frames[i]->data, Bytes(mdat.begin() + 16 * i, mdat.begin() + 16 * (i + 1))) << i;
            const uint64_t ms = 100 + uint64_t(i) * 100;
            EXPECT_EQ(frames[i]->seconds, kBase + int64_t(ms / 1000)) << i;
            EXPECT_EQ(frames[i]->ms, ms % 1000) << i;
            EXPECT_EQ(frames[i]->key, i % 10 == 0) << i;
        }
        hnvmp4_free_frames(frames.data(), n);
        // One trun per chunk.
        std::vector<uint8_t> moof;
        const auto boxes = mp4test::top_boxes(file);
        ASSERT_GT(hnvmp4_read_box(r, moof, boxes[3].pos), 0u);
        const std::string text(moof.begin(), moof.end());
        size_t truns = 0;
        for (size_t p = text.find("trun"); p != std::string::npos; p = text.find("trun", p + 1)) ++truns;
        EXPECT_EQ(truns, c.truns) << c.samples;
        hnvmp4_close(r);
    }
}

TEST(Mp4Writer, ConvertRefusesTablesThatDoNotFitItsData) {
    Writer w;
    Bytes mdat;
    Bytes movie = small_movie(10, 16, 10, 1, &mdat);
    // Cut the mdat body short: the sample sizes add up to more than it holds.
    const auto boxes = mp4test::top_boxes(movie);
    const auto& md = boxes.back();
    movie.resize(md.pos + md.size - 1);
    platform::endian::store_be32(&movie[md.pos], uint32_t(md.size - 1));
    EXPECT_FALSE(w.write(movie, kBase, 0, 1000, true, true));
    EXPECT_EQ(w.err, hnvmp4_err_invalid_data);
}

TEST(Mp4Writer, CheckFindsTheTimeBoxChain) {
    Writer w;
    ASSERT_TRUE(w.write(mp4test::make_head(1024, kConfig, false), kBase, 0, 0, true));
    EXPECT_FALSE(hnvmp4_check(w.f));
    ASSERT_TRUE(w.write(small_group(), kBase, 0, 100));
    EXPECT_TRUE(hnvmp4_check(w.f));
}

// A crash mid-group: the scan cuts back to the end of the last whole 'mdat' and reports
// the first and last times; the header then tells the new end.
TEST(Mp4Writer, ScanCutsAPartialGroup) {
    Writer w;
    ASSERT_TRUE(w.write(mp4test::make_head(1024, kConfig, false), kBase, 0, 0, true));
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(w.write(small_group(), kBase + 2 * i, 400, 1700));
    w.close();
    const Bytes whole = w.bytes();
    const auto boxes = mp4test::top_boxes(whole);
    const size_t second_end = boxes[boxes.size() - 4].pos + boxes[boxes.size() - 4].size;
    for (size_t cut : {whole.size() - 1, boxes.back().pos + 4, boxes[boxes.size() - 3].pos + 30}) {
        ASSERT_EQ(::truncate(w.path.c_str(), off_t(cut)), 0);
        uint32_t err = 0;
        hnvmp4_file* f = hnvmp4_open(w.path, &err);
        ASSERT_TRUE(f);
        std::tm first{}, last{};
        ASSERT_TRUE(hnvmp4_scan(f, &first, &last));
        hnvmp4_close(f);
        const Bytes after = w.bytes();
        EXPECT_EQ(after.size(), second_end) << cut;
        // First group at kBase + 0.400, second ends at kBase + 2 + 0.400 + 1.700 = kBase + 4.100.
        const time_t a = kBase, b = kBase + 4;
        std::tm ea{}, eb{};
        gmtime_r(&a, &ea);
        gmtime_r(&b, &eb);
        EXPECT_EQ(timegm(&first), timegm(&ea));
        EXPECT_EQ(timegm(&last), timegm(&eb));
        const size_t moov = mp4test::top_boxes(after)[1].pos;
        EXPECT_EQ(load_be32(&after[moov + 18]), after.size());
        EXPECT_EQ(load_be32(&after[moov + 12]), kBase + 4);
        EXPECT_EQ(load_be16(&after[moov + 16]), 100);
        ASSERT_EQ(::truncate(w.path.c_str(), 0), 0);
        mp4test::write_file(w.path, whole);
    }
    // Nothing whole: no result, nothing cut.
    const Bytes head_only(whole.begin(), whole.begin() + long(boxes[2].pos + 20));
    mp4test::write_file(w.path, head_only);
    uint32_t err = 0;
    hnvmp4_file* f = hnvmp4_open(w.path, &err);
    std::tm first{}, last{};
    EXPECT_FALSE(hnvmp4_scan(f, &first, &last));
    hnvmp4_close(f);
    EXPECT_EQ(w.bytes().size(), head_only.size());
}
