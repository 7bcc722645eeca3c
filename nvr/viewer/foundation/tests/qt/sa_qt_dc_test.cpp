// The slate's device context over QPainter under the anisotropic mapping:
// areas scale with the extents, text keeps its pixel size at the mapped point
// and its extent is answered in logical units.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"

namespace {

int CountColor(const QImage& image, const QRect& area, QRgb color) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
    return n;
}

TEST(SaQtDcMapping, AreasScaleAndTextKeepsItsPixels) {
    QImage image(200, 76, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    SaQtDc dc(&painter, SaRect{0, 0, 200, 76});
    dc.SetMapMode(SA_MM_ANISOTROPIC);
    dc.SetWindowExt({3600, 76});  // an hour on 200 pixels
    dc.SetViewportExt({200, 76});

    // 900 to 1800 s is pixels 50 to 100, the event band 0 to 50 high.
    dc.FillSolidRect(SaRect{900, 0, 1800, 50}, SaRgb(95, 95, 95));
    dc.SelectFont(SaFont{u"Verdana", 8, 400, false});
    const SaSize extent = dc.GetTextExtent(u"2400");
    dc.SetBkMode(SA_TRANSPARENT);
    dc.SetTextColor(SaRgb(255, 255, 255));
    dc.TextOut({2700, 56}, u"2400");
    painter.end();

    EXPECT_EQ(CountColor(image, QRect(50, 0, 50, 50), qRgb(95, 95, 95)), 50 * 50);
    EXPECT_EQ(CountColor(image, QRect(0, 0, 50, 76), qRgb(95, 95, 95)), 0);
    EXPECT_EQ(CountColor(image, QRect(100, 0, 100, 50), qRgb(95, 95, 95)), 0);

    // The text's pixel width is answered in seconds (18 s a pixel): well over ten pixels' worth.
    EXPECT_GT(extent.cx, 18 * 10);
    // Drawn unscaled from pixel 150: white pixels only between 150 and 150 + its pixel width.
    const int textPixels = (extent.cx + 9) / 18;
    EXPECT_GT(CountColor(image, QRect(150, 56, textPixels + 1, 20), qRgb(255, 255, 255)), 0);
    EXPECT_EQ(CountColor(image, QRect(0, 50, 149, 26), qRgb(255, 255, 255)), 0);
    EXPECT_EQ(CountColor(image, QRect(150 + textPixels + 2, 50, 200 - 152 - textPixels, 26), qRgb(255, 255, 255)), 0);
}

TEST(SaQtDcClip, ARectangleIsVisibleWhenDrawingThereReachesAPixel) {
    // A paint's region of two areas whose box holds a gap, the dc shifted as a group's origin
    // shifts it: a rectangle counts as visible exactly when a fill of it changes a pixel.
    struct Case {
        const char* name;
        SaRect r;  // logical units
        bool visible;
    };
    const Case cases[] = {
        {"inside the first area", {5, 5, 20, 20}, true},
        {"inside the second area", {150, 70, 175, 90}, true},
        {"across the second area's corner", {170, 90, 200, 120}, true},
        {"in the gap between them", {70, 20, 110, 60}, false},
        {"outside the box", {-30, -30, -15, -15}, false},
        {"from the first area into the gap", {30, 40, 150, 60}, true},
        {"touching an area's edge from outside", {50, 0, 60, 40}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setClipRegion(QRegion(QRect(10, 10, 50, 50)) + QRegion(QRect(130, 70, 60, 40)));
        SaQtDc dc(&painter, SaRect{10, 10, 190, 110});
        dc.OffsetViewportOrg(10, 10);  // logical (0, 0) at pixel (10, 10)
        EXPECT_EQ(dc.RectVisible(c.r), c.visible);
        dc.FillSolidRect(c.r, SaRgb(255, 255, 255));
        painter.end();
        EXPECT_EQ(CountColor(image, image.rect(), qRgb(255, 255, 255)) > 0, c.visible);
    }
}

// A kept picture is copied while its key and area stay; a new key draws it again, in place when
// the size stays, and shows only the new drawing.
TEST(SaQtDcLayer, KeptWhileTheKeyStaysAndRedrawnWholeForAnother) {
    struct Paint {
        const char* key;
        SaRect area;
        QRgb colour;
        bool drawn;
        QRgb shown;
    };
    const QRgb red = qRgb(200, 0, 0), green = qRgb(0, 200, 0), blue = qRgb(0, 0, 200);
    const std::vector<Paint> paints = {
        {"a", {10, 0, 30, 20}, red, true, red},
        {"a", {10, 0, 30, 20}, green, false, red},
        {"b", {10, 0, 30, 20}, green, true, green},
        {"b", {10, 0, 30, 20}, blue, false, green},
        {"a", {10, 0, 30, 20}, blue, true, blue},
        {"a", {5, 0, 35, 20}, green, true, green},
        {"a", {5, 0, 35, 20}, red, false, green},
    };
    std::unique_ptr<DcLayer> layer;
    for (const Paint& p : paints) {
        SCOPED_TRACE(std::string(p.key) + " " + std::to_string(p.area.left));
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::black);
        bool drawn = false;
        {
            QPainter painter(&image);
            SaQtDc dc(&painter, SaRect{0, 0, 40, 20});
            dc.DrawLayer(layer, p.key, p.area, [&](Dc& inner) {
                drawn = true;
                inner.FillSolidRect(SaRect{p.area.left, 0, p.area.right, 20},
                                    SaRgb(qRed(p.colour), qGreen(p.colour), qBlue(p.colour)));
            });
        }
        EXPECT_EQ(drawn, p.drawn);
        const QRect area(p.area.left, 0, p.area.Width(), 20);
        EXPECT_EQ(CountColor(image, area, p.shown), area.width() * area.height());
        EXPECT_EQ(CountColor(image, QRect(0, 0, 40, 20), qRgb(0, 0, 0)), 40 * 20 - area.width() * area.height());
    }
}

// Text on a solid ground copied from its ready-drawn picture gives the pixels of drawing its
// glyphs: the first time and from the kept picture, in both 32-bit formats, cut by the picture's
// edges, and leaving alone the pixels it does not colour (a mark in a gap between its glyphs'
// pixels, and a block away from it).
TEST(SaQtDcText, OnSolidGroundGivesThePixelsOfTheGlyphs) {
    struct Case {
        const char* what;
        QImage::Format format;
        SaFont font;
        std::u16string text;
        SaColor colour;
        SaColor ground;
        SaPoint at;
    };
    const SaFont verdana{u"Verdana", 8, 400, false};
    const std::vector<Case> cases = {
        {"a ruler label", QImage::Format_RGB32, verdana, u"0930", SaRgb(130, 130, 130), SaRgb(27, 27, 27), {20, 6}},
        {"premultiplied pixels", QImage::Format_ARGB32_Premultiplied, verdana, u"2400", SaRgb(130, 130, 130),
         SaRgb(27, 27, 27), {20, 6}},
        {"dark on light", QImage::Format_RGB32, verdana, u"Live", SaRgb(27, 27, 27), SaRgb(95, 95, 95), {3, 2}},
        {"bold italic with descenders", QImage::Format_RGB32, SaFont{u"DejaVu Serif", 11, 700, true}, u"Wjgy&f",
         SaRgb(255, 255, 0), SaRgb(0, 0, 90), {10, 4}},
        {"cut by the left and bottom edges", QImage::Format_RGB32, verdana, u"1200", SaRgb(200, 200, 200),
         SaRgb(27, 27, 27), {-9, 22}},
        {"cut by the right edge", QImage::Format_RGB32, verdana, u"1800", SaRgb(200, 200, 200), SaRgb(27, 27, 27),
         {66, 2}},
        {"nothing to draw", QImage::Format_RGB32, verdana, u"  ", SaRgb(200, 200, 200), SaRgb(27, 27, 27), {20, 6}},
    };
    const SaColor mark = SaRgb(250, 0, 250);
    const QRgb marked = qRgb(SaRed(mark), SaGreen(mark), SaBlue(mark));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto paint = [&](bool ready, std::optional<QPoint> gap) {
            QImage image(80, 30, c.format);
            QPainter painter(&image);
            SaQtDc dc(&painter, SaRect{0, 0, 80, 30});
            dc.SetReadyTexts(ready);
            dc.FillSolidRect(SaRect{0, 0, 80, 30}, c.ground);
            dc.FillSolidRect(SaRect{74, 26, 80, 30}, mark);
            if (gap) dc.SetPixel(SaPoint{gap->x(), gap->y()}, mark);
            dc.SelectFont(c.font);
            dc.SetBkMode(SA_TRANSPARENT);
            dc.SetTextColor(c.colour);
            dc.TextOutOnSolid(c.at, c.text, c.ground);
            return image;
        };
        // The pixels the glyphs colour, and a pixel between them that they leave.
        const QImage plain = paint(false, std::nullopt);
        const QRgb ground = qRgb(SaRed(c.ground), SaGreen(c.ground), SaBlue(c.ground));
        QRect inked;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                if (plain.pixel(x, y) != ground && plain.pixel(x, y) != marked) inked |= QRect(x, y, 1, 1);
        EXPECT_EQ(!inked.isEmpty(), c.text.find_first_not_of(u' ') != std::u16string::npos);
        std::optional<QPoint> gap;
        for (int y = inked.top(); y <= inked.bottom() && !gap; ++y)
            for (int x = inked.left(); x <= inked.right() && !gap; ++x)
                if (plain.pixel(x, y) == ground) gap = QPoint(x, y);
        EXPECT_EQ(gap.has_value(), !inked.isEmpty());

        const QImage glyphs = paint(false, gap);
        EXPECT_EQ(CountColor(glyphs, QRect(74, 26, 6, 4), marked), 24);
        for (int pass = 0; pass < 2; ++pass) {
            const QImage ready = paint(true, gap);
            EXPECT_TRUE(ready == glyphs) << "pass " << pass;
            if (gap) {
                EXPECT_EQ(ready.pixel(*gap), marked) << "pass " << pass;
            }
        }
    }
}

// One text on grounds and in colours that take turns, more of them than a text keeps pictures
// for: each draw gives the glyphs' pixels of its own ground and colour.
TEST(SaQtDcText, OnSolidGroundsTakingTurnsEachGivesItsOwnPixels) {
    struct Look {
        SaColor colour;
        SaColor ground;
    };
    const std::vector<Look> looks = {{SaRgb(130, 130, 130), SaRgb(27, 27, 27)},
                                     {SaRgb(130, 130, 130), SaRgb(95, 95, 95)},
                                     {SaRgb(27, 27, 27), SaRgb(95, 95, 95)}};
    for (const size_t turn : {0, 1, 2, 0, 1, 2, 2, 0}) {
        SCOPED_TRACE(turn);
        const Look& look = looks[turn];
        auto paint = [&](bool ready) {
            QImage image(80, 30, QImage::Format_RGB32);
            QPainter painter(&image);
            SaQtDc dc(&painter, SaRect{0, 0, 80, 30});
            dc.SetReadyTexts(ready);
            dc.FillSolidRect(SaRect{0, 0, 80, 30}, look.ground);
            dc.SelectFont(SaFont{u"Verdana", 8, 400, false});
            dc.SetBkMode(SA_TRANSPARENT);
            dc.SetTextColor(look.colour);
            dc.TextOutOnSolid(SaPoint{20, 6}, u"0730", look.ground);
            return image;
        };
        EXPECT_TRUE(paint(true) == paint(false));
    }
}

// A single-line text in a rectangle on a solid ground, drawn there again and again: the first
// draw lays it out, the second keeps its picture, the later ones copy it. Every pass gives the
// pixels DrawText gives, for each alignment, an elided name, glyphs cut by the rectangle and by
// the picture's edges, both 32-bit formats, a rectangle of another size, and a mark left alone
// in a gap between the glyphs' pixels.
TEST(SaQtDcText, TextInARectangleOnSolidGroundGivesThePixelsOfDrawText) {
    struct Case {
        const char* what;
        QImage::Format format;
        std::u16string text;
        uint32_t flags;
        SaRect rect;
        SaColor colour;
        SaColor ground;
    };
    const uint32_t line = SA_DT_SINGLELINE | SA_DT_VCENTER | SA_DT_NOPREFIX;
    const SaColor white = SaRgb(255, 255, 255), black = SaRgb(0, 0, 0), grey = SaRgb(198, 198, 198);
    const std::vector<Case> cases = {
        {"a live caption's name", QImage::Format_RGB32, u"Lobby West Gate", line | SA_DT_END_ELLIPSIS,
         {21, 4, 150, 21}, white, black},
        {"the name elided", QImage::Format_RGB32, u"Lobby West Gate and the long corridor", line | SA_DT_END_ELLIPSIS,
         {21, 4, 90, 21}, white, black},
        {"the time, premultiplied pixels", QImage::Format_ARGB32_Premultiplied, u"12:34:56", line,
         {100, 4, 150, 21}, black, grey},
        {"right-aligned, cut by the rectangle", QImage::Format_RGB32, u"Wjgy&f 2026/03/04", line | SA_DT_RIGHT,
         {60, 8, 120, 16}, black, grey},
        {"centred at the top", QImage::Format_RGB32, u"LIVE", SA_DT_CENTER, {0, 0, 60, 30}, white, black},
        {"cut by the picture's edges", QImage::Format_RGB32, u"Parking", line, {-8, 20, 40, 36}, white, black},
        {"nothing to draw", QImage::Format_RGB32, u"   ", line, {10, 4, 60, 21}, white, black},
    };
    const SaColor mark = SaRgb(250, 0, 250);
    const QRgb marked = qRgb(SaRed(mark), SaGreen(mark), SaBlue(mark));
    const SaFont verdana{u"Verdana", 8, 400, false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int widen : {0, 7}) {
            SCOPED_TRACE(widen);
            const SaRect rect{c.rect.left, c.rect.top, c.rect.right + widen, c.rect.bottom};
            auto paint = [&](bool ready, std::optional<QPoint> gap) {
                QImage image(160, 30, c.format);
                QPainter painter(&image);
                SaQtDc dc(&painter, SaRect{0, 0, 160, 30});
                dc.SetReadyTexts(ready);
                dc.FillSolidRect(SaRect{0, 0, 160, 30}, c.ground);
                dc.FillSolidRect(SaRect{154, 26, 160, 30}, mark);
                if (gap) dc.SetPixel(SaPoint{gap->x(), gap->y()}, mark);
                dc.SelectFont(verdana);
                dc.SetBkMode(SA_TRANSPARENT);
                dc.SetTextColor(c.colour);
                dc.DrawTextOnSolid(rect, c.text, c.flags, c.ground);
                return image;
            };
            const QImage plain = paint(false, std::nullopt);
            const QRgb ground = qRgb(SaRed(c.ground), SaGreen(c.ground), SaBlue(c.ground));
            QRect inked;
            for (int y = 0; y < plain.height(); ++y)
                for (int x = 0; x < plain.width(); ++x)
                    if (plain.pixel(x, y) != ground && plain.pixel(x, y) != marked) inked |= QRect(x, y, 1, 1);
            EXPECT_EQ(!inked.isEmpty(), c.text.find_first_not_of(u' ') != std::u16string::npos);
            std::optional<QPoint> gap;
            for (int y = inked.top(); y <= inked.bottom() && !gap; ++y)
                for (int x = inked.left(); x <= inked.right() && !gap; ++x)
                    if (plain.pixel(x, y) == ground) gap = QPoint(x, y);
            const QImage glyphs = paint(false, gap);
            for (int pass = 0; pass < 3; ++pass) {
                const QImage ready = paint(true, gap);
                EXPECT_TRUE(ready == glyphs) << "pass " << pass;
                if (gap) {
                    EXPECT_EQ(ready.pixel(*gap), marked) << "pass " << pass;
                }
            }
        }
    }
}

bool SameBits(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

// Fills written straight into a picture give the bits the painter writes (a clip over the whole
// picture makes the dc leave them to the painter): inside, cut by each edge, outside, empty,
// thin, large, and a single pixel, in both 32-bit formats.
TEST(SaQtDcDirect, FillsGiveThePaintersBits) {
    const std::vector<std::pair<const char*, SaRect>> rects = {
        {"inside", {10, 5, 30, 20}},          {"cut by the left and top", {-5, -3, 8, 4}},
        {"cut by the right and bottom", {70, 25, 95, 40}}, {"outside", {90, 0, 120, 10}},
        {"empty", {20, 20, 20, 28}},          {"a line a pixel wide", {41, 0, 42, 30}},
        {"large", {0, 0, 80, 30}},            {"reversed corners", {30, 20, 10, 5}},
    };
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        for (const auto& [what, where] : rects) {
            SCOPED_TRACE(what);
            const SaRect rect = where;
            auto paint = [&](bool direct) {
                QImage image(80, 30, format);
                image.fill(qRgb(1, 2, 3));
                QPainter painter(&image);
                if (!direct) painter.setClipRect(image.rect());
                SaQtDc dc(&painter, SaRect{0, 0, 80, 30});
                dc.FillSolidRect(rect, SaRgb(200, 100, 50));
                dc.SetPixel(SaPoint{rect.left, rect.top}, SaRgb(9, 8, 7));
                dc.Line(SaPoint{rect.left, rect.bottom}, SaPoint{rect.right, rect.bottom}, SaRgb(0, 250, 0), 1);
                return image;
            };
            EXPECT_TRUE(SameBits(paint(true), paint(false)));
        }
    }
}

// A text drawn again and again in one place over whatever lies there copies the pixels it gave
// the last time while they lay over the same pixels: after it was drawn three times, a change of
// the ground, the text, its colour, its place or its cut by the picture's edge must show, as a
// fresh drawing shows it.
TEST(SaQtDcText, TextOverAGroundThatChangesShowsTheChange) {
    struct Scene {
        std::u16string text = u"Sunday";
        SaColor colour = SaRgb(130, 130, 130);
        SaPoint at{12, 1};
        // A bar under part of the text, as an event marker lies under a day's name.
        SaRect bar{0, 10, 200, 30};
        SaColor barColour = SaRgb(255, 255, 0);
    };
    struct Case {
        const char* what;
        std::function<void(Scene&)> change;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Scene&) {}},
        {"the bar under the text of another colour", [](Scene& s) { s.barColour = SaRgb(51, 153, 0); }},
        {"the bar's edge moved under the text", [](Scene& s) { s.bar.left = 30; }},
        {"another text", [](Scene& s) { s.text = u"Monday"; }},
        {"another colour", [](Scene& s) { s.colour = SaRgb(255, 255, 255); }},
        {"moved a pixel down, over more of the bar", [](Scene& s) { s.at.y += 1; }},
        {"moved along with the bar", [](Scene& s) {
             s.at.x += 40;
             s.bar.left += 40;
         }},
        {"cut by the left edge", [](Scene& s) { s.at.x = -6; }},
    };
    const SaFont verdana{u"Verdana", 8, 400, false};
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            auto paint = [&](const Scene& scene, bool ready) {
                QImage image(200, 40, format);
                QPainter painter(&image);
                SaQtDc dc(&painter, SaRect{0, 0, 200, 40});
                dc.SetReadyTexts(ready);
                dc.FillSolidRect(SaRect{0, 0, 200, 40}, SaRgb(60, 60, 60));
                dc.FillSolidRect(scene.bar, scene.barColour);
                dc.SelectFont(verdana);
                dc.SetBkMode(SA_TRANSPARENT);
                dc.SetTextColor(scene.colour);
                dc.TextOut(scene.at, scene.text);
                return image;
            };
            const Scene before;
            Scene after;
            c.change(after);
            const QImage fresh = paint(after, false);
            for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(SameBits(paint(before, true), paint(before, false)));
            EXPECT_TRUE(SameBits(paint(after, true), fresh));
            EXPECT_FALSE(SameBits(paint(before, false), fresh) && std::string(c.what) != "nothing");
        }
    }
}

}  // namespace
