// The slate core: geometry, drawing into a recording dc, the overlay, the
// clipboard block, icons and groups through both stream encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/tests/slate_test_support.h"
#include "nvr/viewer/foundation/tests/stream_test_util.h"

namespace {

// The first word of each recorded line, runs of the same word written once.
std::vector<std::string> Kinds(const std::vector<std::string>& calls) {
    std::vector<std::string> kinds;
    for (const auto& line : calls) {
        // A line without a blank is taken whole, since find gives npos and substr then runs to the
        // end.
        std::string kind = line.substr(0, line.find(' '));
        if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    return kinds;
}

// Keeps the lines that begin with the prefix, in drawing order. The match is by text, so a prefix
// that ends in 14 also finds 144; give whole fields.
std::vector<std::string> Matching(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : calls)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(SlateCore, ContentRectAndSize) {
    struct Case {
        const char* name;
        std::vector<SaRect> icons;
        SaRect rect;  // from (0, 0, 0, 0)
        SaSize size;
    };
    // An empty slate reports a fixed 100 x 20. Otherwise the rectangle is the union of the icons'
    // bounds, while the size is measured from the origin and is at least 40 x 40: the last union
    // ends at (90, 60), so the size is 90 x 60 and not its own extent of 85 x 55.
    const Case cases[] = {
        {"no icons", {}, {0, 0, 100, 20}, {100, 20}},
        {"one small icon", {{5, 5, 10, 10}}, {5, 5, 10, 10}, {40, 40}},
        {"icons beyond 40 x 40", {{5, 5, 10, 10}, {30, 50, 90, 60}}, {5, 5, 90, 60}, {90, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        for (const SaRect& r : c.icons) b.Add(r);
        SaRect rect;
        b.core.GetContentRect(rect);
        EXPECT_EQ(rect, c.rect);
        EXPECT_EQ(b.core.GetContentSize(), c.size);
        EXPECT_EQ(b.core.HasIcons(), !c.icons.empty());
    }
}

TEST(SlateCore, SnapToGridHalvesGoTowardsZero) {
    // Points go to the nearest multiple of 25: 12 falls back to 0 and 13 goes up to 25, 37 falls
    // back to 25 and 38 goes up to 50. Negative values mirror the positive ones, so -13 gives -25.
    const int32_t table[][2] = {{12, 0},  {13, 25}, {-12, 0}, {-13, -25},
                                {25, 25}, {37, 25}, {38, 50}, {0, 0}};
    SaSlateCore core;
    core.SetSnapToGrid(true);
    for (const auto& [v, snapped] : table) {
        SaPoint p{v, v};
        core.SnapToGrid(p);
        EXPECT_EQ(p, (SaPoint{snapped, snapped})) << v;
    }
    // With snapping off, the same 13 that gave 25 above must stay as it is.
    core.SetSnapToGrid(false);
    SaPoint p{13, 13};
    core.SnapToGrid(p);
    EXPECT_EQ(p, (SaPoint{13, 13}));
}

TEST(SlateCore, SlateRectAndGrid) {
    SaSlateCore core;
    // A side shorter than 20 is widened to 20. With true the slate also ends up at the origin;
    // with false, below, the top left corner stays, so the width of 5 grows to the right edge 25
    // and the height of 95 is kept.
    core.SetSlateRect({5, 5, 10, 10}, true);
    EXPECT_EQ(core.SlateRect(), (SaRect{0, 0, 20, 20}));
    core.SetSlateRect({5, 5, 10, 100}, false);
    EXPECT_EQ(core.SlateRect(), (SaRect{5, 5, 25, 100}));
    // Switching the grid off and on gives it no spacing: the size stays (0, 0), and a grid without
    // a size counts as none.
    core.EnableGrid(false);
    core.EnableGrid(true);
    EXPECT_EQ(core.GetGridSize(), (SaSize{0, 0}));
    EXPECT_FALSE(core.HasGrid());
}

TEST(SlateDraw, BackgroundBorderGridIconsSelectionBandInOrder) {
    SlateBench b;
    // In the window of 400 x 300 this leaves (400 - 200) / 2 = 100 on the left and (300 - 100) / 2
    // = 100 on top, the offset found in the device coordinates below.
    b.core.SetSlateSize(200, 100, false);
    b.core.SetGridSize(50, 50);
    b.core.SetGridVisible(true);
    b.core.SetBandByInvalidation(true);
    b.core.SetBackgroundColor(0x00FFEE);
    TestIcon* icon = b.Add({10, 10, 40, 40});
    b.Select({icon});
    // A rubber band in progress, drawn by repainting.
    const SaPoint from = b.core.ToDevice({100, 60}), to = b.core.ToDevice({150, 80});
    // The press falls clear of the icon, and the button is never released, so the band is still
    // open when the window paints. Its corners (100, 60) and (150, 80) become (200, 160) and (250,
    // 180) on the device.
    b.window.Press(from);
    b.window.Move(from + SaPoint{1, 1});
    b.window.Move(to);
    b.core.SetSelectionFramesDrawn(true);

    RecordingDc dc({0, 0, 400, 300});
    b.window.Paint(dc);
    // The surround and the slate are two fills but one word here. Then come the border, the grid's
    // pixels, the icon between two bkmode calls, the selection frames between save and restore,
    // eight pairs of fill and frame for the handles, and the band on top of it all.
    const std::vector<std::string> expected = {
        "fill",  "edge",    "frame", "edge",  "pixel", "bkmode", "fill", "bkmode", "save", "rop",
        "focus", "restore", "fill",  "frame", "fill",  "frame",  "fill", "frame",  "fill", "frame",
        "fill",  "frame",   "fill",  "frame", "fill",  "frame",  "fill", "frame",  "rect"};
    EXPECT_EQ(Kinds(dc.Calls()), expected);
    // The slate (0, 0) lies at device (100, 100): the slate is centred in the window.
    const auto& calls = dc.Calls();
    EXPECT_EQ(calls[0], "fill 0 0 400 300 #646464");
    EXPECT_EQ(calls[1], "fill 100 100 300 200 #00ffee");
    // A grid of 50 on a slate of 200 x 100 has inner points at x 50, 100 and 150 on y 50; none is
    // drawn on the slate's edges. The offset of 100 gives the device points.
    EXPECT_EQ(Matching(calls, "pixel"),
              (std::vector<std::string>{"pixel 150 150 #2808080", "pixel 200 150 #2808080",
                                        "pixel 250 150 #2808080"}));
    EXPECT_EQ(Matching(calls, "fill 110 110 140 140").size(), 1u);  // the icon, after the background
    EXPECT_EQ(calls.back(), "rect 200 160 250 180 pen #ffffff 1 fill hollow");
    // At 96 units to the inch the distances run from 4 to 8, which makes five frames; the first
    // begins at 110 - 4 = 106.
    EXPECT_EQ(Matching(calls, "focus").front(), "focus 106 106 144 144");
    EXPECT_EQ(Matching(calls, "focus").size(), 5u);  // a twenty-fourth of an inch out to a twelfth
}

TEST(SlateDraw, IconsOutsideTheClipAreSkippedUnlessDrawnWhole) {
    struct Case {
        const char* name;
        bool whole;
        // Counts groups as well as icons: drawn whole, that is two icons, the group and its two
        // children, five in all. The group makes no fill of its own, hence four fills.
        uint64_t drawn;
        size_t fills;
    };
    // One icon inside the clip; one outside it, and a group outside it holding two icons.
    const Case cases[] = {{"clipped", false, 1, 1}, {"whole", true, 5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        b.Add({10, 10, 20, 20});
        b.Add({100, 100, 110, 110});
        auto* group = new IconGroup(&b.core, {200, 200, 300, 300}, nullptr);
        b.core.AddIcon(group, false);
        // A child's bounds are relative to its group, so the second one, at (20, 0) in a group at
        // (200, 200), is filled at 220 200 230 210.
        group->AddChild(new TestIcon(&b.core, {0, 0, 10, 10}), false, -1);
        group->AddChild(new TestIcon(&b.core, {20, 0, 30, 10}), false, -1);
        b.core.SetDrawWholeIcons(c.whole);
        // The clip of 50 x 50 touches just the first icon.
        RecordingDc dc({0, 0, 50, 50});
        b.core.Draw(dc, 0, dc.GetClipBox());
        EXPECT_EQ(b.core.DrawnIconCount(), c.drawn);
        EXPECT_EQ(Matching(dc.Calls(), "fill").size(), 1 + c.fills);  // the background first
        if (c.whole) {
            EXPECT_EQ(Matching(dc.Calls(), "fill 220 200 230 210 #336699").size(), 1u);
        }
    }
}

// The window's pixels after the recorded fills, each a colour; how often the slate's background
// or surround colour was laid on each; and which were ever filled with one of the `marks`.
struct FilledPixels {
    FilledPixels(int width, int height)
        : width(width), height(height), colour(size_t(width) * height, -1), laid(colour.size()),
          marked(colour.size()) {}
    // Plays the fills in order, so that `colour` ends as the last fill on each pixel. Who painted
    // is told by colour alone: the background, the marked icons and the plain icons must each use
    // colours of their own.
    void Replay(const std::vector<std::string>& calls, const std::vector<SaColor>& background,
                const std::vector<SaColor>& marks) {
        for (const std::string& line : calls) {
            int l, t, r, b;
            unsigned c;
            // Other calls, such as frames and pixels, don't give all five values and are passed
            // over.
            if (std::sscanf(line.c_str(), "fill %d %d %d %d #%x", &l, &t, &r, &b, &c) != 5) continue;
            const bool ground = std::find(background.begin(), background.end(), SaColor(c)) != background.end();
            const bool mark = std::find(marks.begin(), marks.end(), SaColor(c)) != marks.end();
            // Right and bottom are exclusive, and parts outside the window are cut off: a fill
            // from -10 to 450 across covers the columns 0 to 399.
            for (int y = std::max(t, 0); y < std::min(b, height); ++y)
                for (int x = std::max(l, 0); x < std::min(r, width); ++x) {
                    const size_t p = size_t(y) * width + x;
                    colour[p] = int64_t(c);
                    laid[p] += ground;
                    // A mark stays even when a later fill covers the pixel, so ground under an
                    // opaque icon is still found where a plain icon lies on top.
                    marked[p] = marked[p] || mark;
                }
        }
    }
    int width, height;
    // -1 stands for a pixel no fill reached; the wide type keeps it apart from any colour. Members
    // are built in the order declared here, and `laid` and `marked` take their size from `colour`,
    // so it must stay ahead of them.
    std::vector<int64_t> colour;
    std::vector<int> laid;
    std::vector<bool> marked;
};

TEST(SlateDraw, NoBackgroundUnderOpaqueIconsAndTheSamePixels) {
    constexpr SaColor kGround = 0x00FFEE;
    struct Case {
        const char* name;
        bool bounded;
        std::vector<SaRect> icons;  // the first two claim to be opaque
        bool firstHidden;
        // Groups, each in the one before (the first on the slate): the icons go into the last.
        std::vector<SaRect> groups = {};
        bool drawn = true;  // a group out of the window is not drawn, nor what reaches out of it
    };
    const Case cases[] = {
        {"inside the window", false, {{20, 30, 120, 90}}, false},
        {"across the window's edges", false, {{-10, 250, 450, 320}, {350, -5, 420, 100}}, false},
        {"overlapping, under a plain icon", false, {{50, 50, 150, 150}, {100, 100, 200, 200}, {90, 90, 110, 300}}, false},
        {"the whole window", false, {{0, 0, 400, 300}}, false},
        {"hidden", false, {{20, 30, 120, 90}}, true},
        {"on a bounded slate, out of it too", true, {{-20, 10, 60, 40}, {150, 50, 190, 90}}, false},
        {"in a group, one past its bounds", false, {{10, 10, 110, 70}, {200, 150, 400, 300}}, false,
         {{30, 20, 330, 260}}},
        {"in a group in a group, under a plain icon", false, {{0, 0, 80, 80}, {60, 60, 160, 120}, {50, 50, 70, 70}},
         false, {{40, 30, 300, 250}, {20, 10, 200, 200}}},
        {"in a group out of the window, reaching into it", false, {{-60, 0, 40, 50}}, false, {{420, 10, 500, 80}},
         false},
        {"hidden, in a group", false, {{20, 30, 120, 90}}, true, {{5, 5, 200, 200}}},
    };
    // One colour for each of the two opaque icons. The plain icon's green is left out, so it is
    // not counted as a mark.
    const std::vector<SaColor> opaqueFills = {SaRgb(0, 0, 200), SaRgb(10, 0, 200)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same slate drawn with and without the claims gives the same pixels; with them, no
        // background colour under a shown opaque icon and no more of it anywhere else.
        FilledPixels plain(400, 300), opaque(400, 300);
        // Both passes build the slate anew and differ in nothing but the opaque flag, so any
        // difference in the pixels comes from that flag.
        for (FilledPixels* pixels : {&plain, &opaque}) {
            SlateBench b;
            // The bounded slate is smaller than the window, so the surround colour comes into play
            // next to the background.
            if (c.bounded) b.core.SetSlateSize(200, 100, false);
            b.core.SetBackgroundColor(kGround);
            IconGroup* group = nullptr;
            // Each group goes into the one before it, and `group` ends as the innermost, which
            // takes the icons. With no groups it stays null and the icons go on the slate itself.
            for (const SaRect& g : c.groups) {
                auto* inner = new IconGroup(&b.core, g, nullptr);
                if (group) group->AddChild(inner, false, -1);
                else b.core.AddIcon(inner, false);
                group = inner;
            }
            for (size_t i = 0; i < c.icons.size(); ++i) {
                TestIcon* icon = group ? new TestIcon(&b.core, c.icons[i]) : b.Add(c.icons[i]);
                if (group) group->AddChild(icon, false, -1);
                icon->fill = i < 2 ? opaqueFills[i] : SaRgb(0, 200, 0);
                icon->opaque = pixels == &opaque && i < 2;
                if (i == 0 && c.firstHidden) icon->SetVisible(false);
            }
            RecordingDc dc({0, 0, 400, 300});
            b.window.Paint(dc);
            // The surround counts as background too, since it is just as wasted under an opaque
            // icon.
            pixels->Replay(dc.Calls(), {kGround, SA_SLATE_SURROUND}, opaqueFills);
        }
        int differ = 0, under = 0, more = 0, covered = 0;
        for (size_t p = 0; p < plain.colour.size(); ++p) {
            differ += opaque.colour[p] != plain.colour[p];
            covered += opaque.marked[p];
            under += opaque.marked[p] && opaque.laid[p] > 0;
            more += opaque.laid[p] > plain.laid[p];
        }
        EXPECT_EQ(differ, 0);
        // Guards against an empty proof: unless the icon is hidden or its group is not drawn, some
        // pixels must really carry an opaque icon, or the zero for `under` would say nothing.
        EXPECT_EQ(covered > 0, !c.firstHidden && c.drawn);
        EXPECT_EQ(under, 0);
        EXPECT_EQ(more, 0);
    }
}

TEST(SlateDraw, HandlesOfANarrowIcon) {
    SlateBench b;
    TestIcon* icon = b.Add({100, 100, 112, 130});
    RecordingDc dc;
    const SaHandleRects handles = icon->GetHandleRects(&dc);
    // The handles are 4 wide and 8 high here and lie outside the icon. The corners come first,
    // then the middles of top, bottom, left and right. The middles are centred: 100 + (12 - 4) / 2
    // = 104 across and 100 + (30 - 8) / 2 = 111 down.
    const SaRect expected[8] = {
        {96, 92, 100, 100},  {112, 92, 116, 100},  {96, 130, 100, 138}, {112, 130, 116, 138},
        {104, 92, 108, 100}, {104, 130, 108, 138}, {96, 111, 100, 119}, {112, 111, 116, 119},
    };
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(handles[i], expected[i]) << "handle " << i + 1;
    b.Select({icon});
    icon->DrawSelection(dc);
    // Each of the eight handles is one white fill with a black frame.
    EXPECT_EQ(Matching(dc.Calls(), "fill").size(), 8u);
    EXPECT_EQ(Matching(dc.Calls(), "fill 96 92 100 100 #ffffff").size(), 1u);
    EXPECT_EQ(Matching(dc.Calls(), "frame 96 92 100 100 #000000").size(), 1u);
}

TEST(SlateDraw, OverlayRectanglesToggle) {
    std::vector<SaRect> updates;
    SaOverlay overlay([&updates](const SaRect& r) { updates.push_back(r); });
    const SaRect r{10, 10, 50, 30};
    // Toggle answers whether the rectangle is shown afterwards: true when it was put in, false
    // when the same one was taken out again.
    EXPECT_TRUE(overlay.Toggle(r));
    EXPECT_TRUE(overlay.Contains(r));
    EXPECT_FALSE(overlay.Toggle(r));
    EXPECT_TRUE(overlay.empty());
    EXPECT_FALSE(overlay.Toggle(SaRect{5, 5, 5, 20}));  // empty: drawn as nothing
    EXPECT_TRUE(overlay.empty());
    // One update for showing and one for removing; the empty rectangle reports none, so nothing is
    // repainted for it.
    EXPECT_EQ(updates, (std::vector<SaRect>{r, r}));

    // The window's dc toggles in device units, through its mapping.
    SlateBench b;
    b.window.SetScrollPosition({5, 0});
    Dc* dc = b.core.PreparedDc();
    dc->DrawFocusRect({10, 10, 50, 30});
    // The scroll position of 5 moves the rectangle left, from 10 to 5 and from 50 to 45. The
    // overlay keeps device units, so the second call must map to the same rectangle to take it
    // away.
    EXPECT_EQ(b.window.Overlay().Rects(), (std::vector<SaRect>{{5, 10, 45, 30}}));
    dc->DrawFocusRect({10, 10, 50, 30});
    EXPECT_TRUE(b.window.Overlay().empty());
}

// ---- clipboard ----

std::string Block(const std::string& stream) {
    std::string block;
    // The length goes in front as four bytes, lowest first, and counts the stream alone, without
    // itself or the 26 zero bytes at the end. A stream of 12 bytes starts with 0C 00 00 00 and
    // makes a block of 42.
    const uint32_t n = uint32_t(stream.size());
    for (int i = 0; i < 4; ++i) block += char(uint8_t(n >> (8 * i)));
    return block + stream + std::string(26, '\0');
}

TEST(SlateClipboard, CopyWritesTheBlockOfTheFormat) {
    const uint32_t format = SaRegisterClipboardFormat("MarlinLib Object");
    // The magic number, the version 0x7FFF and four zero bytes, ten bytes that open each stream
    // Copy writes.
    const std::string header = FromHex("102FEEDA 7FFF 00000000");
    struct Case {
        const char* name;
        bool select;
        std::string stream;  // after the header
    };
    const Case cases[] = {
        {"empty selection: count 0", false, FromHex("0000")},
        // The shared model object in full (tag 1, class 31950, its name),
        // then as a reference to object 0.
        {"two icons sharing one model object", true, FromHex("0002 01 7CCE 03 63616D 02 00000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        TestModel model("cam");
        TestIcon* first = b.Add({10, 10, 20, 20});
        TestIcon* second = b.Add({30, 10, 40, 20});
        first->SetModel(&model);
        second->SetModel(&model);
        // Without a selection Copy still puts a block on the clipboard, one that holds a count of
        // 0.
        if (c.select) b.Select({first, second});
        b.core.Copy();
        const std::optional<std::string> block = b.clipboard.Peek(format);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(*block, Block(header + c.stream));
        // 30 is the four bytes of length and the 26 zero bytes.
        EXPECT_EQ(block->size(), header.size() + c.stream.size() + 30);
        EXPECT_FALSE(b.clipboard.IsOpen());

        // Read back by the object reader.
        ObjInputStream in(MemoryReader(block->substr(4, header.size() + c.stream.size()), false), 0x102FEEDA);
        ASSERT_TRUE(in.good());
        EXPECT_EQ(in.version(), 0x7FFF);
        short count = -1;
        in >> count;
        EXPECT_EQ(count, c.select ? 2 : 0);
        if (c.select) {
            std::unique_ptr<Pobject> read(in.readObject());
            auto* copy = dynamic_cast<TestModel*>(read.get());
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->name, "cam");
            // The reference gives back the object already read, not a second copy, so the one
            // unique_ptr above is enough to free it.
            EXPECT_EQ(in.readObject(), copy);
        }
    }
}

TEST(SlateClipboard, PastingTwiceAddsTwoSetsTheSecondSelected) {
    SlateBench source;
    TestIcon* a = source.Add({10, 10, 30, 30});
    TestIcon* b = source.Add({40, 10, 60, 40});
    source.Select({a, b});
    source.core.Copy();

    // Into another slate sharing the clipboard.
    SlateBench target;
    // `target` is declared after `source` and so ends first, while the clipboard it borrows is
    // still alive.
    target.window.SetClipboard(&source.clipboard);
    // Taken once the two originals exist, so the rise of four counts the pasted icons alone.
    const int live = Icon::LiveIconCount();
    ASSERT_TRUE(target.core.Paste());
    ASSERT_TRUE(target.core.Paste());
    EXPECT_EQ(Icon::LiveIconCount(), live + 4);
    const auto& icons = target.core.Icons();
    ASSERT_EQ(icons.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Each paste adds the icons in the copied order and at their old places, so even indexes
        // match `a` and odd ones `b`. The second paste moves the selection from the first pair to
        // its own.
        EXPECT_EQ(icons[i]->GetBounds(), i % 2 == 0 ? a->GetBounds() : b->GetBounds());
        EXPECT_EQ(icons[i]->GetSlate(), &target.core);
        EXPECT_EQ(icons[i]->IsSelected(), i >= 2);
    }
    EXPECT_EQ(target.Selected(), (std::vector<Icon*>{icons[2], icons[3]}));
    EXPECT_TRUE(target.core.IsModified());
    // A selection left frozen by Paste would outlast the call, so it is checked here and after the
    // damaged blocks below.
    EXPECT_FALSE(target.core.Selection().IsFrozen());
}

TEST(SlateClipboard, DamagedBlocksPasteNothing) {
    const uint32_t format = SaRegisterClipboardFormat("MarlinLib Object");
    const std::string good = FromHex("102FEEDA 7FFF 00000000 0001 00");  // one null object
    struct Case {
        const char* name;
        std::string block;
        const char16_t* box;
    };
    std::string longer = Block(good);
    // The block is 13 + 30 = 43 bytes, of which 39 follow the length; this claims 40. Changing the
    // lowest byte is enough, as the value stays below 256.
    longer[0] = char(longer.size() - 4 + 1);  // n one byte past the block
    // A null box means no message. Only the wrong magic number reports one; the last block
    // promises five objects and holds a single null one.
    const Case cases[] = {
        {"n past the block", longer, nullptr},
        {"shorter than its count", std::string("\x02\x00", 2), nullptr},
        {"wrong magic", Block(FromHex("0BADF00D 7FFF 00000000 0002 0100")), u"input stream fail"},
        {"count beyond the objects", Block(FromHex("102FEEDA 7FFF 00000000 0005 00")), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        b.Add({10, 10, 20, 20});
        b.clipboard.Put(format, c.block);
        // Paste answers true even when the block is damaged, so the result can't tell whether
        // icons were added; the icon count does.
        EXPECT_TRUE(b.core.Paste());
        EXPECT_EQ(b.core.Icons().size(), 1u);
        EXPECT_TRUE(b.Selected().empty());
        EXPECT_FALSE(b.core.Selection().IsFrozen());
        std::vector<std::u16string> boxes;
        for (const auto& box : b.window.Boxes()) boxes.push_back(box.text);
        EXPECT_EQ(boxes, c.box ? std::vector<std::u16string>{c.box} : std::vector<std::u16string>{});
    }
}

TEST(SlateClipboard, DeleteAndCutTakeOnlyWhatTheyMay) {
    struct Case {
        const char* name;
        bool withModel;
        bool clipboardRefuses;
        int mode;  // 0 cut, 3 delete
        size_t iconsLeft;
        bool stillSelected;
        std::vector<std::u16string> boxes;
    };
    // An icon with a model object can't be deleted: it stays on the slate but drops out of the
    // selection. A cut that can't open the clipboard changes nothing, neither the icons nor the
    // selection, since the icon would otherwise be lost without a copy.
    const Case cases[] = {
        {"delete a plain icon", false, false, 3, 1, false, {}},
        {"delete an icon with a model object", true, false, 3, 2, false, {u"Not detached"}},
        {"cut a plain icon", false, false, 0, 1, false, {}},
        {"cut with the clipboard closed keeps the icon",
         false,
         true,
         0,
         2,
         true,
         {u"Could not open clipboard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        TestModel model("m");
        // Added first, so it stays at index 0 whether or not the other icon goes.
        TestIcon* kept = b.Add({50, 10, 60, 20});
        TestIcon* icon = b.Add({10, 10, 20, 20});
        if (c.withModel) icon->SetModel(&model);
        b.clipboard.RefuseOpen(c.clipboardRefuses);
        b.Select({icon});
        b.core.EditSelection(c.mode);
        EXPECT_EQ(b.core.Icons().size(), c.iconsLeft);
        EXPECT_EQ(b.core.Icons()[0], kept);
        EXPECT_EQ(b.Selected().size(), c.stillSelected ? 1u : 0u);
        std::vector<std::u16string> boxes;
        for (const auto& box : b.window.Boxes()) boxes.push_back(box.text);
        EXPECT_EQ(boxes, c.boxes);
    }
}

TEST(SlateCore, DeleteIconOfAnotherSlateLeavesItAlive) {
    SlateBench one, two;
    TestIcon* theirs = two.Add({10, 10, 20, 20});
    // The slate asked to delete finds that the icon is not its own and says so in its own window;
    // the other slate keeps the icon.
    one.core.DeleteIcon(theirs);
    ASSERT_EQ(two.core.Icons().size(), 1u);
    EXPECT_EQ(two.core.Icons()[0], theirs);
    ASSERT_EQ(one.window.Boxes().size(), 1u);
    EXPECT_EQ(one.window.Boxes()[0].text, u"Not detached");
}

// ---- persistence ----

TEST(SlateStreams, IconGroupRoundTripsInBothEncodings) {
    // The reader makes objects from their class ids, so the classes must be registered before
    // anything is read.
    TestModel::Register();
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        SaSlateCore core;
        const int live = Icon::LiveIconCount();
        std::string bytes;
        {
            // The group lives in its own block, and its children go with it at the end, so the
            // live count later holds nothing but what was read back.
            IconGroup group(&core, {100, 50, 300, 250}, nullptr);
            group.SetZ(7);
            group.AddChild(new Icon(&core, {1, 2, 30, 40}, nullptr), false, -1);
            group.AddChild(new Icon(&core, {50, 60, 70, 80}, nullptr), false, -1);
            // Locks three times to show that the count itself is kept, not merely whether updates
            // are locked.
            for (int i = 0; i < 3; ++i) group.LockUpdates(true);
            auto out_bytes = std::make_unique<MemoryOutputStream>(text);
            // The object stream takes over the byte stream, so this plain pointer is the way to
            // get the bytes and is good only while `out` lives.
            auto* raw = out_bytes.get();
            ObjOutputStream out(std::move(out_bytes), 0x1234, 1);
            out.writeObject(&group);
            bytes = raw->take();
        }
        ObjInputStream in(MemoryReader(bytes, text), 0x1234);
        ASSERT_TRUE(in.good());
        std::unique_ptr<Pobject> root(in.readObject());
        auto* group = dynamic_cast<IconGroup*>(root.get());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->GetBounds(), (SaRect{100, 50, 300, 250}));
        EXPECT_EQ(group->GetZ(), 7);
        EXPECT_EQ(group->LockCount(), 3);
        // The slate is written along with the group and comes back as a new object that belongs to
        // the reader's graph, not as `core`.
        EXPECT_NE(dynamic_cast<SaSlateCore*>(group->GetSlate()), nullptr);
        ASSERT_EQ(group->ChildCount(), 2u);
        EXPECT_EQ((*group->Children())[0]->GetBounds(), (SaRect{1, 2, 30, 40}));
        EXPECT_EQ((*group->Children())[1]->GetBounds(), (SaRect{50, 60, 70, 80}));
        for (Icon* child : *group->Children()) {
            // The links to parent and slate must lead into the graph just read, with both children
            // sharing the group's slate.
            EXPECT_EQ(child->GetParent(), group);
            EXPECT_EQ(child->GetSlate(), group->GetSlate());
        }
        // The group and its two children.
        EXPECT_EQ(Icon::LiveIconCount(), live + 3);
        // The slate record read with the icons is the reader's.
        std::vector<Pobject*> loose = in.unownedObjects();
        ASSERT_EQ(loose.size(), 1u);
        // The group goes before the slate, because its icons still point at it.
        root.reset();
        delete loose[0];
        EXPECT_EQ(Icon::LiveIconCount(), live);
    }
}

TEST(SlateStreams, SlateAndParentOfAnotherClassReadAsNull) {
    RegisterSlateClasses();
    // An icon whose slate and parent fields both refer to the icon itself.
    const std::string bytes =
        IndexHeader(0x1234, 1, false) +
        FromHex("01 71AE 00000001 00000002 00000003 00000004 0005 02 00000000 02 00000000");
    // In the bytes, 01 and the class id open the icon, then come the bounds, the z value 5 and two
    // references to object 0. These resolve only because the reader numbers the icon before it
    // reads the icon's fields.
    ObjInputStream in(MemoryReader(bytes, false), 0x1234);
    std::unique_ptr<Pobject> root(in.readObject());
    auto* icon = dynamic_cast<Icon*>(root.get());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetBounds(), (SaRect{1, 2, 3, 4}));
    EXPECT_EQ(icon->GetZ(), 5);
    // The references are valid, but an icon is neither a slate nor a group, so both fields become
    // null instead of pointers of the wrong type; the fields before them are read as usual.
    EXPECT_EQ(icon->GetSlate(), nullptr);
    EXPECT_EQ(icon->GetParent(), nullptr);
}

}  // namespace
