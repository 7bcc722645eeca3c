// The slate's device context over QPainter.
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"

#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QStaticText>
#include <immintrin.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform-qt/fonts.h"
#include "platform-qt/image_table.h"
#include "platform-qt/qt_ui_services.h"

using platform::qt::to_qstring;

// A ready-drawn text's picture with where its pixels lie: a paint copying a few dozen of them
// reaches each one's pixels without reading the picture's own record first.
struct SaQtDc::ReadyPixels {
    QImage image;
    const uchar* bits = nullptr;
    QSize size;
    qsizetype bytesPerLine = 0;

    void Set(QImage from) {
        image = std::move(from);
        bits = image.isNull() ? nullptr : image.constBits();
        size = image.size();
        bytesPerLine = image.bytesPerLine();
    }
    bool IsNull() const { return bits == nullptr; }
};

// A text drawn once on a solid ground: only the pixels it coloured are opaque, placed at `offset`
// from the text's point. Null when the text colours nothing; not `usable` when its glyphs reach
// past the margin it was drawn with.
struct SaQtDc::ReadyText {
    QRgb colour = 0;
    QRgb ground = 0;
    QImage::Format format = QImage::Format_Invalid;
    QPainter::RenderHints hints;
    bool usable = true;
    QPoint offset;
    ReadyPixels pixels;
};

// A text drawn by DrawTextOnSolid in a rectangle of one size: after its first draw only what it
// was drawn for, after its second also its pixels as the whole rectangle drawn on the ground gives
// them (only those the text coloured opaque; null when it colours none), placed at `offset` from
// the rectangle's corner.
struct SaQtDc::ReadyBox {
    QSize size;
    uint32_t format = 0;
    QRgb colour = 0;
    QRgb ground = 0;
    QImage::Format imageFormat = QImage::Format_Invalid;
    QPainter::RenderHints hints;
    bool made = false;
    QPoint offset;
    ReadyPixels pixels;
};

// A text laid out once: its width and its glyphs (made when first drawn), and its ready-drawn
// pictures (two colours and grounds, and a few rectangles of DrawTextOnSolid).
struct SaQtDc::ShapedText {
    int advance = -1;
    std::optional<QStaticText> glyphs;
    // Held in the text's own record, where its lookup lands: a text is drawn on one or two
    // grounds, a third takes the place of the one made first.
    std::array<ReadyText, 2> ready;
    size_t readyMade = 0;
    std::vector<ReadyBox> boxes;
};

// A text TextOut drew at a place relative to the pixels it can reach (`reach`, from the text's
// point, cut by the picture's edges): first only noted; drawn there a second time, the pixels
// of `reach` before it was drawn (`ground`) and after (`drawn`). Not `usable` when drawing it
// changed the border of `reach` away from the picture's edges (glyphs that may reach past it).
struct SaQtDc::GroundedText {
    std::shared_ptr<FontCache::ShapedTexts> font;
    std::u16string text;
    QRgb colour = 0;
    QImage::Format format = QImage::Format_Invalid;
    QPainter::RenderHints hints;
    QRect reach;
    bool made = false;
    bool usable = true;
    uint64_t used = 0;
    QImage ground;
    QImage drawn;
};

// The texts of one font on one resolution. Bounded: emptied when full.
struct SaQtDc::FontCache::ShapedTexts {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };
    static constexpr size_t kRemembered = 1024;
    using Texts = std::unordered_map<std::u16string, ShapedText, Hash, std::equal_to<>>;
    Texts texts;
    // The texts last found, by their hash: a paint's few dozen texts are found in one step each,
    // not through the map's bucket and the entry before theirs. Emptied with the map.
    struct Found {
        size_t hash = 0;
        Texts::value_type* entry = nullptr;
    };
    std::array<Found, 64> found{};
};

// A kept picture: the image with what it was made for.
struct SaQtLayer final : DcLayer {
    std::string key;
    SaRect area;
    QImage::Format format = QImage::Format_Invalid;
    int dpiX = 0;
    int dpiY = 0;
    QPainter::RenderHints hints;
    SaPoint windowOrg;
    SaPoint viewportOrg;
    int mapMode = 0;
    SaSize windowExt;
    SaSize viewportExt;
    QImage image;

    bool Fits(const SaQtLayer& other) const {
        return key == other.key && area == other.area && format == other.format && dpiX == other.dpiX &&
               dpiY == other.dpiY && hints == other.hints && windowOrg == other.windowOrg &&
               viewportOrg == other.viewportOrg && mapMode == other.mapMode && windowExt == other.windowExt &&
               viewportExt == other.viewportExt;
    }
};

QColor SaToQColor(SaColor color) {
    return QColor(SaRed(color), SaGreen(color), SaBlue(color));
}

namespace {

// The system's three-dimensional edge colours.
constexpr SaColor kHighlight = SA_WHITE;
constexpr SaColor kLight = SaRgb(227, 227, 227);
constexpr SaColor kShadow = SaRgb(160, 160, 160);
constexpr SaColor kDarkShadow = SaRgb(105, 105, 105);

// The colour as the painter writes it on 32-bit pixels.
QRgb OpaqueRgb(SaColor color) {
    return qRgb(SaRed(color), SaGreen(color), SaBlue(color));
}

QImage ImageOf(const SaBitmapView& v) {
    return QImage(v.bits, v.width, v.height, v.stride, QImage::Format_RGB32);
}

// The pixels of `canvas` (32-bit) that differ from `ground`, opaque, in the smallest rectangle
// holding them (`box`); elsewhere transparent. Null (an empty box) when none differ.
QImage ColouredPixels(const QImage& canvas, QRgb ground, QRect* box) {
    int left = canvas.width(), top = canvas.height(), right = -1, bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            if ((row[x] & 0xFFFFFF) == (ground & 0xFFFFFF)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    *box = right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    if (right < 0) return QImage();
    QImage image(right - left + 1, bottom - top + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = top; y <= bottom; ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(image.scanLine(y - top));
        for (int x = left; x <= right; ++x)
            if ((from[x] & 0xFFFFFF) != (ground & 0xFFFFFF)) to[x - left] = 0xFF000000u | (from[x] & 0xFFFFFF);
    }
    return image;
}

}  // namespace

SaQtDc::SaQtDc(QPainter* painter, const SaRect& deviceClip)
    : painter_(painter), device_(painter ? painter->device() : nullptr), deviceClip_(deviceClip) {}

SaQtDc::SaQtDc(QPaintDevice* device, SaOverlay* overlay, Invalidate invalidate)
    : device_(device), overlay_(overlay), invalidate_(std::move(invalidate)) {}

int SaQtDc::PixelsPerInchX() const {
    return device_ ? device_->logicalDpiX() : SA_DEFAULT_PIXELS_PER_INCH;
}

int SaQtDc::PixelsPerInchY() const {
    return device_ ? device_->logicalDpiY() : SA_DEFAULT_PIXELS_PER_INCH;
}

bool SaQtDc::CanDraw(const SaRect& deviceRect) {
    if (painter_) return true;
    if (invalidate_ && !deviceRect.IsEmpty()) invalidate_(deviceRect);
    return false;
}

void SaQtDc::Fill(const SaRect& d, SaColor color) {
    if (d.IsEmpty()) return;
    if (GetROP2() == SA_R2_NOT) {
        painter_->save();
        painter_->setCompositionMode(QPainter::RasterOp_NotDestination);
        painter_->fillRect(SaToQRect(d), Qt::black);
        painter_->restore();
    } else if (!FillDirect(d, color)) {
        painter_->fillRect(SaToQRect(d), SaToQColor(color));
    }
}

void SaQtDc::Frame(const SaRect& d, SaColor color, int32_t width) {
    const int32_t w = std::max(1, std::min({width, d.Width() / 2 + 1, d.Height() / 2 + 1}));
    if (d.Width() <= 2 * w || d.Height() <= 2 * w) {
        Fill(d, color);
        return;
    }
    Fill(SaRect{d.left, d.top, d.right, d.top + w}, color);
    Fill(SaRect{d.left, d.bottom - w, d.right, d.bottom}, color);
    Fill(SaRect{d.left, d.top + w, d.left + w, d.bottom - w}, color);
    Fill(SaRect{d.right - w, d.top + w, d.right, d.bottom - w}, color);
}

void SaQtDc::FillSolidRect(const SaRect& r, SaColor color) {
    const SaRect d = LPtoDP(r).Normalized();
    if (!CanDraw(d) || FillDirect(d, color)) return;
    painter_->fillRect(SaToQRect(d), SaToQColor(color));
}

void SaQtDc::FrameRect(const SaRect& r, SaColor color) {
    const SaRect d = LPtoDP(r).Normalized();
    if (!CanDraw(d)) return;
    Frame(d, color, 1);
}

void SaQtDc::Rectangle(const SaRect& r, SaColor pen, int32_t penWidth, std::optional<SaColor> fill) {
    const SaRect d = LPtoDP(r).Normalized();
    // A wide pen is centred on the outline.
    const int32_t w = std::max(1, penWidth);
    const SaRect outer = d.Inflated((w - 1) / 2, (w - 1) / 2);
    if (!CanDraw(outer)) return;
    if (fill) Fill(d, *fill);
    Frame(outer, pen, w);
}

void SaQtDc::DrawEdge(const SaRect& r, SaEdge edge) {
    const SaRect d = LPtoDP(r).Normalized();
    if (!CanDraw(d) || d.Width() < 2 || d.Height() < 2) return;
    const bool raised = edge == SaEdge::kRaised;
    auto line = [this](const SaRect& at, SaColor topLeft, SaColor bottomRight) {
        painter_->fillRect(QRect(at.left, at.top, at.Width(), 1), SaToQColor(topLeft));
        painter_->fillRect(QRect(at.left, at.top, 1, at.Height()), SaToQColor(topLeft));
        painter_->fillRect(QRect(at.left, at.bottom - 1, at.Width(), 1), SaToQColor(bottomRight));
        painter_->fillRect(QRect(at.right - 1, at.top, 1, at.Height()), SaToQColor(bottomRight));
    };
    line(d, raised ? kLight : kShadow, raised ? kDarkShadow : kHighlight);
    line(d.Inflated(-1, -1), raised ? kHighlight : kDarkShadow, raised ? kShadow : kLight);
}

void SaQtDc::Line(SaPoint from, SaPoint to, SaColor color, int32_t width) {
    const SaPoint a = LPtoDP(from), b = LPtoDP(to);
    const int32_t half = std::max(1, width);
    if (!CanDraw(SaRect::FromPoints(a, b).Inflated(half, half))) return;
    if (width <= 1 && (a.x == b.x || a.y == b.y)) {
        // The end point is not drawn.
        if (a.x == b.x && a.y == b.y) return;
        const SaRect px = a.y == b.y ? SaRect{std::min(a.x, b.x + 1), a.y, std::max(a.x + 1, b.x), a.y + 1}
                                     : SaRect{a.x, std::min(a.y, b.y + 1), a.x + 1, std::max(a.y + 1, b.y)};
        Fill(px, color);
        return;
    }
    painter_->save();
    if (GetROP2() == SA_R2_NOT) painter_->setCompositionMode(QPainter::RasterOp_NotDestination);
    painter_->setPen(QPen(SaToQColor(color), std::max(1, width)));
    painter_->drawLine(a.x, a.y, b.x, b.y);
    painter_->restore();
}

void SaQtDc::SetPixel(SaPoint p, SaColor color) {
    const SaPoint d = LPtoDP(p);
    if (!CanDraw(SaRect{d.x, d.y, d.x + 1, d.y + 1}) || FillDirect(SaRect{d.x, d.y, d.x + 1, d.y + 1}, color)) return;
    painter_->fillRect(QRect(d.x, d.y, 1, 1), SaToQColor(color));
}

const QFont& SaQtDc::CurrentFont() const {
    const SaFont& f = GetFont();
    const bool antialias = !painter_ || painter_->testRenderHint(QPainter::TextAntialiasing);
    if (fontCache_ && fontCache_->font == f && fontCache_->antialias == antialias) return fontCache_->qfont;
    // The fonts last made on the thread, with their metrics on a resolution: every paint makes its
    // dcs anew, and a font made anew finds its glyphs' engine again on first use.
    struct Made {
        SaFont font;
        bool antialias = false;
        int dpiX = 0;
        int dpiY = 0;
        QFont qfont;
        std::optional<QFontMetrics> metrics;
    };
    thread_local std::array<Made, 8> made;
    thread_local size_t nextMade = 0;
    const int dpiX = device_ ? device_->logicalDpiX() : 0, dpiY = device_ ? device_->logicalDpiY() : 0;
    for (const Made& m : made)
        if (m.metrics && m.dpiX == dpiX && m.dpiY == dpiY && m.antialias == antialias && m.font == f) {
            fontCache_.emplace(FontCache{f, antialias, m.qfont, m.metrics, {}});
            return fontCache_->qfont;
        }
    // The Windows faces the slates name come out in the fonts that stand for them here.
    platform::qt::install_font_substitutions();
    QFont font(f.face.empty() ? QString() : to_qstring(f.face));
    font.setPointSize(std::max(1, f.pointSize));
    font.setWeight(QFont::Weight(std::clamp(f.weight, 1, 1000)));
    font.setItalic(f.italic);
    // A painter told not to smooth text gets glyphs in the text colour alone.
    if (!antialias) font.setStyleStrategy(QFont::NoAntialias);
    fontCache_.emplace(FontCache{f, antialias, font, QFontMetrics(font, device_), {}});
    made[nextMade] = Made{f, antialias, dpiX, dpiY, font, fontCache_->metrics};
    nextMade = (nextMade + 1) % made.size();
    return fontCache_->qfont;
}

const QFontMetrics& SaQtDc::CurrentMetrics() const {
    CurrentFont();
    return *fontCache_->metrics;
}

void SaQtDc::TextOut(SaPoint p, std::u16string_view text) {
    const SaPoint d = LPtoDP(p);
    const SaSize extent = DeviceTextExtent(text);
    const SaRect area{d.x, d.y, d.x + extent.cx, d.y + extent.cy};
    if (!CanDraw(area)) return;
    const QFont& font = CurrentFont();
    if (GetBkMode() == SA_OPAQUE) painter_->fillRect(SaToQRect(area), SaToQColor(GetBkColor()));
    GroundedText* grounded = nullptr;
    QRect reach;
    if (TextOutOverGround(QPoint(d.x, d.y), text, &grounded, &reach)) return;
    ShapedText& shaped = Shaped(text);
    painter_->save();
    painter_->setFont(font);
    painter_->setPen(SaToQColor(GetTextColor()));
    if (!shaped.glyphs) {
        // Laid out in the painter's font as it resolves on its device, which drawing compares.
        QStaticText glyphs(to_qstring(text));
        glyphs.setTextFormat(Qt::PlainText);
        glyphs.prepare(painter_->transform(), painter_->font());
        shaped.glyphs = std::move(glyphs);
    }
    painter_->drawStaticText(QPoint(d.x, d.y), *shaped.glyphs);
    painter_->restore();
    if (grounded) FinishGrounded(grounded, reach);
}

namespace {

// The pixels of `area` of a 32-bit picture into `to`, reusing its memory when it fits.
void CopyArea(const QImage& from, const QRect& area, QImage& to) {
    if (to.size() != area.size() || to.format() != from.format()) to = QImage(area.size(), from.format());
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(to.scanLine(y), from.constScanLine(area.top() + y) + area.left() * 4, size_t(area.width()) * 4);
}

bool SameArea(const QImage& picture, const QRect& area, const QImage& kept) {
    for (int y = 0; y < area.height(); ++y)
        if (std::memcmp(picture.constScanLine(area.top() + y) + area.left() * 4, kept.constScanLine(y),
                        size_t(area.width()) * 4) != 0)
            return false;
    return true;
}

// Whether two pictures of one area differ on its border, leaving out the sides on the edges of
// the picture it was cut from (`whole`).
bool BorderDiffers(const QImage& a, const QImage& b, const QRect& area, const QRect& whole) {
    auto differ = [&](int x, int y) {
        return reinterpret_cast<const QRgb*>(a.constScanLine(y))[x] !=
               reinterpret_cast<const QRgb*>(b.constScanLine(y))[x];
    };
    const int w = area.width(), h = area.height();
    for (int x = 0; x < w; ++x)
        if ((area.top() > whole.top() && differ(x, 0)) || (area.bottom() < whole.bottom() && differ(x, h - 1)))
            return true;
    for (int y = 0; y < h; ++y)
        if ((area.left() > whole.left() && differ(0, y)) || (area.right() < whole.right() && differ(w - 1, y)))
            return true;
    return false;
}

}  // namespace

bool SaQtDc::TextOutOverGround(QPoint at, std::u16string_view text, GroundedText** grounded, QRect* reach) {
    QImage* picture = DirectPicture();
    if (!picture || !readyTexts_ || GetBkMode() != SA_TRANSPARENT || text.empty()) return false;
    // Texts a paint draws again and again over the same pixels (a day's name on the event band)
    // are few: a handful per thread, the one used longest ago giving way.
    constexpr size_t kGrounded = 16;
    thread_local std::vector<GroundedText> texts;
    thread_local uint64_t uses = 0;
    // Never moved: a note stays where it is while its text is drawn.
    texts.reserve(kGrounded);
    const ShapedText& shaped = Shaped(text);
    const int height = CurrentMetrics().height();
    // Room around the text's advance and height for glyphs that reach past them (a text whose
    // drawing changes the border of that room is never copied).
    const int margin = std::max(2, height / 6);
    const QRect area = QRect(at.x() - margin, at.y() - margin, std::max(shaped.advance, 0) + 2 * margin,
                             std::max(height, 0) + 2 * margin)
                           .intersected(picture->rect());
    if (area.isEmpty()) return false;
    const QRect relative = area.translated(-at);
    const QRgb colour = OpaqueRgb(GetTextColor());
    const QPainter::RenderHints hints = painter_->renderHints();
    GroundedText* found = nullptr;
    for (GroundedText& g : texts)
        if (g.font == fontCache_->shaped && g.colour == colour && g.reach == relative &&
            g.format == picture->format() && g.hints == hints && g.text == text)
            found = &g;
    if (!found) {
        // Noted only: a text drawn once costs no copies.
        if (texts.size() < kGrounded)
            found = &texts.emplace_back();
        else
            found = &*std::min_element(texts.begin(), texts.end(),
                                       [](const GroundedText& a, const GroundedText& b) { return a.used < b.used; });
        *found = GroundedText{};
        found->font = fontCache_->shaped;
        found->text.assign(text);
        found->colour = colour;
        found->format = picture->format();
        found->hints = hints;
        found->reach = relative;
        found->used = ++uses;
        return false;
    }
    found->used = ++uses;
    if (!found->usable) return false;
    if (found->made && SameArea(*picture, area, found->ground)) {
        uchar* bits = picture->bits();
        const qsizetype stride = picture->bytesPerLine();
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(bits + (area.top() + y) * stride + area.left() * 4, found->drawn.constScanLine(y),
                        size_t(area.width()) * 4);
        return true;
    }
    CopyArea(*picture, area, found->ground);
    *grounded = found;
    *reach = area;
    return false;
}

void SaQtDc::FinishGrounded(GroundedText* grounded, const QRect& reach) {
    const QImage* picture = static_cast<const QImage*>(device_);
    CopyArea(*picture, reach, grounded->drawn);
    grounded->made = true;
    grounded->usable = !BorderDiffers(grounded->ground, grounded->drawn, reach, picture->rect());
}

SaQtDc::ReadyText SaQtDc::MakeReadyText(const QFont& font, std::u16string_view text, int advance, int height,
                                         QRgb colour, QRgb ground, const QImage& like, QPainter::RenderHints hints) {
    ReadyText ready{colour, ground, like.format(), hints, true, {}, {}};
    // Drawn as TextOut draws it, with room around for glyphs that reach past their advance.
    const int margin = std::max(4, height);
    QImage canvas(std::max(advance, 1) + 2 * margin, std::max(height, 1) + 2 * margin, like.format());
    if (canvas.isNull()) {
        ready.usable = false;
        return ready;
    }
    canvas.setDotsPerMeterX(like.dotsPerMeterX());
    canvas.setDotsPerMeterY(like.dotsPerMeterY());
    canvas.fill(QColor::fromRgb(ground));
    {
        QPainter painter(&canvas);
        painter.setRenderHints(hints);
        painter.setFont(font);
        painter.setPen(QColor::fromRgb(colour));
        QStaticText glyphs(to_qstring(text));
        glyphs.setTextFormat(Qt::PlainText);
        glyphs.prepare(painter.transform(), painter.font());
        painter.drawStaticText(QPoint(margin, margin), glyphs);
    }
    QRect box;
    QImage image = ColouredPixels(canvas, ground, &box);
    if (box.isEmpty()) return ready;
    if (box.left() == 0 || box.top() == 0 || box.right() == canvas.width() - 1 || box.bottom() == canvas.height() - 1) {
        ready.usable = false;
        return ready;
    }
    ready.offset = QPoint(box.left() - margin, box.top() - margin);
    ready.pixels.Set(std::move(image));
    return ready;
}

const QImage* SaQtDc::PlainPicture() const {
    // Opaque pixels over a ground they replace, and none elsewhere: a plain copy on a picture of
    // 32-bit pixels gives what drawing the glyphs gives.
    if (!readyTexts_ || GetBkMode() != SA_TRANSPARENT || GetROP2() != SA_R2_COPYPEN) return nullptr;
    const bool plain = DirectDevice() && painter_->transform().isIdentity() &&
                       painter_->compositionMode() == QPainter::CompositionMode_SourceOver;
    return plain ? direct_ : nullptr;
}

QImage* SaQtDc::DirectDevice() const {
    // The picture's kind stays while it is painted on.
    if (!directKnown_) {
        directKnown_ = true;
        auto* picture = painter_ && device_ && device_->devType() == QInternal::Image ? static_cast<QImage*>(device_)
                                                                                      : nullptr;
        if (picture &&
            (picture->format() == QImage::Format_RGB32 || picture->format() == QImage::Format_ARGB32_Premultiplied) &&
            picture->devicePixelRatio() == 1.0) {
            direct_ = picture;
            // A picture being painted on is not shared (a copy taken meanwhile is a deep one): its
            // pixels stay where they are while the painter lives.
            directBits_ = picture->bits();
            directStride_ = picture->bytesPerLine();
            directSize_ = SaRect{0, 0, picture->width(), picture->height()};
        }
    }
    return direct_;
}

QImage* SaQtDc::DirectPicture() const {
    // The painter's state may change between calls.
    const bool plain = DirectDevice() && !painter_->hasClipping() && painter_->transform().isIdentity() &&
                       painter_->opacity() == 1.0 &&
                       painter_->compositionMode() == QPainter::CompositionMode_SourceOver;
    return plain ? direct_ : nullptr;
}

bool SaQtDc::FillDirect(const SaRect& d, SaColor color) {
    // The painter's work per call outweighs a small fill's pixels; its own wide stores fill a
    // large area faster than a plain loop does.
    constexpr int64_t kSmallFill = 4096;
    if (int64_t(d.Width()) * d.Height() > kSmallFill) return false;
    if (!DirectPicture()) return false;
    // An opaque colour over 32-bit pixels: the painter writes the colour with full alpha.
    const SaRect r = d.Normalized().Intersection(directSize_);
    if (r.IsEmpty()) return true;
    const QRgb value = OpaqueRgb(color);
    if (r.Width() == 1) {
        // A tick or a line a pixel wide: one pixel a row.
        uchar* at = directBits_ + r.top * directStride_ + r.left * 4;
        for (int32_t y = r.top; y < r.bottom; ++y, at += directStride_) *reinterpret_cast<QRgb*>(at) = value;
        return true;
    }
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(directBits_ + y * directStride_) + r.left, r.Width(), value);
    return true;
}

namespace {

// Source-over of rows of 32-bit pixels fully opaque or fully transparent onto a picture's rows:
// the opaque ones replace the picture's, the others leave it.
using OverRows = void (*)(uchar* to, qsizetype toStride, const uchar* from, qsizetype fromStride, int width,
                          int height);

void OverRowsPlain(uchar* to, qsizetype toStride, const uchar* from, qsizetype fromStride, int width, int height) {
    for (int y = 0; y < height; ++y, to += toStride, from += fromStride) {
        const QRgb* f = reinterpret_cast<const QRgb*>(from);
        QRgb* t = reinterpret_cast<QRgb*>(to);
        for (int x = 0; x < width; ++x) {
            // All ones where the alpha is full, none where it is nil: a select without a branch.
            const QRgb opaque = QRgb(int32_t(f[x]) >> 31);
            t[x] = (f[x] & opaque) | (t[x] & ~opaque);
        }
    }
}

// Sixteen pixels a store masked by their alpha's top bit: the picture's pixels are never read, so
// a label drawn over rows another fill has just pushed out of the nearest caches does not wait
// for them.
[[gnu::target("avx512f")]] void OverRowsAvx512(uchar* to, qsizetype toStride, const uchar* from,
                                               qsizetype fromStride, int width, int height) {
    const __m512i zero = _mm512_setzero_si512();
    for (int y = 0; y < height; ++y, to += toStride, from += fromStride) {
        const uint32_t* f = reinterpret_cast<const uint32_t*>(from);
        uint32_t* t = reinterpret_cast<uint32_t*>(to);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m512i v = _mm512_loadu_si512(f + x);
            _mm512_mask_storeu_epi32(t + x, _mm512_cmplt_epi32_mask(v, zero), v);
        }
        if (x < width) {
            const __mmask16 tail = __mmask16((1u << (width - x)) - 1);
            const __m512i v = _mm512_maskz_loadu_epi32(tail, f + x);
            _mm512_mask_storeu_epi32(t + x, _mm512_mask_cmplt_epi32_mask(tail, v, zero), v);
        }
    }
}

// Chosen once, for the processor the program runs on.
const OverRows kOverRows = __builtin_cpu_supports("avx512f") ? OverRowsAvx512 : OverRowsPlain;

}  // namespace

void SaQtDc::DrawReadyImage(QPoint at, const ReadyPixels& ready) {
    if (!DirectPicture()) {
        painter_->drawImage(at, ready.image);
        return;
    }
    const QRect r = QRect(at, ready.size).intersected(SaToQRect(directSize_));
    if (r.isEmpty()) return;
    kOverRows(directBits_ + r.top() * directStride_ + r.left() * 4, directStride_,
              ready.bits + (r.top() - at.y()) * ready.bytesPerLine + (r.left() - at.x()) * 4, ready.bytesPerLine,
              r.width(), r.height());
}

void SaQtDc::TextOutOnSolid(SaPoint p, std::u16string_view text, SaColor ground) {
    const QImage* picture = PlainPicture();
    if (!picture) {
        TextOut(p, text);
        return;
    }
    const QFont& font = CurrentFont();
    ShapedText& shaped = Shaped(text);
    const QRgb colour = OpaqueRgb(GetTextColor()), base = OpaqueRgb(ground);
    const QPainter::RenderHints hints = painter_->renderHints();
    ReadyText* ready = nullptr;
    for (size_t i = 0; i < std::min(shaped.readyMade, shaped.ready.size()); ++i) {
        ReadyText& r = shaped.ready[i];
        if (r.colour == colour && r.ground == base && r.format == picture->format() && r.hints == hints) ready = &r;
    }
    if (!ready) {
        ready = &shaped.ready[shaped.readyMade++ % shaped.ready.size()];
        *ready = MakeReadyText(font, text, shaped.advance, CurrentMetrics().height(), colour, base, *picture, hints);
    }
    if (!ready->usable) {
        TextOut(p, text);
        return;
    }
    if (ready->pixels.IsNull()) return;
    const SaPoint d = LPtoDP(p);
    DrawReadyImage(QPoint(d.x + ready->offset.x(), d.y + ready->offset.y()), ready->pixels);
}

QString SaQtDc::FormattedText(std::u16string_view text, uint32_t format, const SaRect& d, int* flags) const {
    QString s = to_qstring(text);
    if (format & SA_DT_END_ELLIPSIS) s = CurrentMetrics().elidedText(s, Qt::ElideRight, d.Width());
    int f = (format & SA_DT_WORDBREAK) && !(format & SA_DT_SINGLELINE) ? Qt::TextWordWrap : Qt::TextSingleLine;
    f |= (format & SA_DT_RIGHT) ? Qt::AlignRight : (format & SA_DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
    f |= (format & SA_DT_VCENTER) && (format & SA_DT_SINGLELINE) ? Qt::AlignVCenter : Qt::AlignTop;
    *flags = f;
    return s;
}

void SaQtDc::DrawText(const SaRect& r, std::u16string_view text, uint32_t format) {
    const SaRect d = LPtoDP(r).Normalized();
    if (!CanDraw(d)) return;
    const QFont& font = CurrentFont();
    int flags = 0;
    const QString s = FormattedText(text, format, d, &flags);
    painter_->save();
    painter_->setClipRect(SaToQRect(d), painter_->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    if (GetBkMode() == SA_OPAQUE)
        painter_->fillRect(CurrentMetrics().boundingRect(SaToQRect(d), flags, s), SaToQColor(GetBkColor()));
    painter_->setFont(font);
    painter_->setPen(SaToQColor(GetTextColor()));
    painter_->drawText(SaToQRect(d), flags, s);
    painter_->restore();
}

void SaQtDc::DrawTextOnSolid(const SaRect& r, std::u16string_view text, uint32_t format, SaColor ground) {
    const SaRect d = LPtoDP(r).Normalized();
    const QImage* picture = PlainPicture();
    // A text drawn once is not kept: making its picture costs more than drawing it (a clock's
    // text changes every second). The same text in the same place a second time is.
    if (!picture || ((format & SA_DT_WORDBREAK) && !(format & SA_DT_SINGLELINE)) || d.IsEmpty()) {
        DrawText(r, text, format);
        return;
    }
    const QSize size(d.Width(), d.Height());
    const QRgb colour = OpaqueRgb(GetTextColor()), base = OpaqueRgb(ground);
    const QPainter::RenderHints hints = painter_->renderHints();
    const QFont& font = CurrentFont();
    ShapedText& shaped = Shaped(text);
    ReadyBox* box = nullptr;
    for (ReadyBox& b : shaped.boxes)
        if (b.size == size && b.format == format && b.colour == colour && b.ground == base &&
            b.imageFormat == picture->format() && b.hints == hints)
            box = &b;
    if (!box) {
        if (shaped.boxes.size() >= 4) shaped.boxes.clear();
        shaped.boxes.push_back(ReadyBox{size, format, colour, base, picture->format(), hints, false, {}, {}});
        DrawText(r, text, format);
        return;
    }
    if (!box->made) {
        // The rectangle drawn as DrawText draws it, on the ground, in a picture of the device's
        // format and resolution: what it colours depends only on where it lies within the
        // rectangle, whose clip keeps it inside.
        int flags = 0;
        const QString s = FormattedText(text, format, d, &flags);
        QImage canvas(size, picture->format());
        if (canvas.isNull()) {
            DrawText(r, text, format);
            return;
        }
        canvas.setDotsPerMeterX(picture->dotsPerMeterX());
        canvas.setDotsPerMeterY(picture->dotsPerMeterY());
        canvas.fill(QColor::fromRgb(base));
        {
            QPainter painter(&canvas);
            painter.setRenderHints(hints);
            const QRect whole(QPoint(0, 0), size);
            painter.setClipRect(whole);
            painter.setFont(font);
            painter.setPen(QColor::fromRgb(colour));
            painter.drawText(whole, flags, s);
        }
        QRect coloured;
        box->pixels.Set(ColouredPixels(canvas, base, &coloured));
        box->offset = coloured.topLeft();
        box->made = true;
    }
    if (!box->pixels.IsNull())
        DrawReadyImage(QPoint(d.left + box->offset.x(), d.top + box->offset.y()), box->pixels);
}

SaQtDc::ShapedText& SaQtDc::Shaped(std::u16string_view text) const {
    const QFontMetrics& metrics = CurrentMetrics();
    if (!fontCache_->shaped) {
        // Texts are laid out once per thread, font and resolution: shaping the same few dozen
        // ruler and label texts anew on every paint costs more than drawing them. The fonts' sets
        // of the thread go by the font's key with the resolution and smoothing; a dc keeps its
        // font's set while it lives, so dropping them all when there are too many leaves every
        // dc its own.
        constexpr qsizetype kFonts = 64;
        thread_local QHash<QString, std::shared_ptr<FontCache::ShapedTexts>> fonts;
        const int dpi = device_ ? device_->logicalDpiY() : 0;
        // The sets last found by the slate's own font (a Qt font's key is a long text made anew
        // on each call, and every paint makes its dcs anew).
        struct Recent {
            SaFont font;
            bool antialias = false;
            int dpi = 0;
            std::shared_ptr<FontCache::ShapedTexts> set;
        };
        thread_local std::array<Recent, 8> recent;
        thread_local size_t nextRecent = 0;
        for (const Recent& r : recent)
            if (r.set && r.dpi == dpi && r.antialias == fontCache_->antialias && r.font == fontCache_->font)
                fontCache_->shaped = r.set;
        if (!fontCache_->shaped) {
            const QString key = fontCache_->qfont.key() + QChar(0x1F) + QString::number(dpi) +
                                QChar(fontCache_->antialias ? u'a' : u'n');
            auto set = fonts.find(key);
            if (set == fonts.end()) {
                if (fonts.size() >= kFonts) fonts.clear();
                set = fonts.insert(key, std::make_shared<FontCache::ShapedTexts>());
            }
            fontCache_->shaped = *set;
            recent[nextRecent] = Recent{fontCache_->font, fontCache_->antialias, dpi, *set};
            nextRecent = (nextRecent + 1) % recent.size();
        }
    }
    FontCache::ShapedTexts& set = *fontCache_->shaped;
    const size_t hash = FontCache::ShapedTexts::Hash{}(text);
    FontCache::ShapedTexts::Found& last = set.found[hash % set.found.size()];
    if (last.entry && last.hash == hash && last.entry->first == text) return last.entry->second;
    auto found = set.texts.find(text);
    if (found == set.texts.end()) {
        if (set.texts.size() >= FontCache::ShapedTexts::kRemembered) {
            set.texts.clear();
            set.found.fill({});
        }
        found = set.texts.emplace(std::u16string(text), ShapedText{}).first;
        found->second.advance = metrics.horizontalAdvance(to_qstring(text));
    }
    last = {hash, &*found};
    return found->second;
}

SaSize SaQtDc::DeviceTextExtent(std::u16string_view text) const {
    return {Shaped(text).advance, CurrentMetrics().height()};
}

SaSize SaQtDc::GetTextExtent(std::u16string_view text) {
    return DPtoLP(DeviceTextExtent(text));
}

int32_t SaQtDc::GetTextAscent() {
    return DPtoLP(SaSize{0, QFontMetrics(CurrentFont(), device_).ascent()}).cy;
}

void SaQtDc::BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) {
    const SaPoint d = LPtoDP(to);
    if (!CanDraw(SaRect{d.x, d.y, d.x + from.Width(), d.y + from.Height()}) || !image.bits) return;
    painter_->drawImage(QPoint(d.x, d.y), ImageOf(image), SaToQRect(from));
}

void SaQtDc::StretchBlt(const SaRect& to, const SaBitmapView& image, const SaRect& from) {
    const SaRect d = LPtoDP(to);
    if (!CanDraw(d.Normalized()) || !image.bits) return;
    // Nearest source pixel, no smoothing.
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_->drawImage(SaToQRect(d), ImageOf(image), SaToQRect(from));
}

void SaQtDc::DrawLayer(std::unique_ptr<DcLayer>& layer, std::string_view key, const SaRect& area,
                       const std::function<void(Dc&)>& paint) {
    const bool plain = painter_ && device_ && !area.IsEmpty() && GetROP2() == SA_R2_COPYPEN &&
                       painter_->transform().isIdentity() && device_->devicePixelRatioF() == 1.0 &&
                       painter_->compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!plain) {
        paint(*this);
        return;
    }
    // A picture device draws in its own format (glyph smoothing depends on it); others as an
    // opaque window does.
    QImage::Format format = QImage::Format_RGB32;
    if (device_->devType() == QInternal::Image) format = static_cast<QImage*>(device_)->format();
    SaQtLayer wanted;
    wanted.key = std::string(key);
    wanted.area = area;
    wanted.format = format;
    wanted.dpiX = device_->logicalDpiX();
    wanted.dpiY = device_->logicalDpiY();
    wanted.hints = painter_->renderHints();
    wanted.windowOrg = GetWindowOrg();
    wanted.viewportOrg = GetViewportOrg();
    wanted.mapMode = GetMapMode();
    wanted.windowExt = GetWindowExt();
    wanted.viewportExt = GetViewportExt();
    auto* kept = dynamic_cast<SaQtLayer*>(layer.get());
    if (!kept || !kept->Fits(wanted)) {
        // A picture of the same size and kind is drawn over in place: what `paint` draws covers it,
        // and a new image would cost an allocation and its first touch on every such paint.
        if (kept && kept->area.Width() == area.Width() && kept->area.Height() == area.Height() &&
            kept->format == format && kept->dpiX == wanted.dpiX && kept->dpiY == wanted.dpiY) {
            wanted.image = std::move(kept->image);
            layer.reset();
            kept = nullptr;
        } else {
            wanted.image = QImage(area.Width(), area.Height(), format);
            if (wanted.image.isNull()) {
                paint(*this);
                return;
            }
            // The image's resolution is the device's, so fonts take the same size in pixels.
            wanted.image.setDotsPerMeterX(qRound(wanted.dpiX / 0.0254));
            wanted.image.setDotsPerMeterY(qRound(wanted.dpiY / 0.0254));
            wanted.image.fill(Qt::black);
        }
        {
            QPainter painter(&wanted.image);
            painter.setRenderHints(wanted.hints);
            SaQtDc inner(&painter, SaRect{0, 0, area.Width(), area.Height()});
            State state = this->state();
            state.viewportOrg = state.viewportOrg - SaPoint{area.left, area.top};
            inner.SetState(state);
            paint(inner);
        }
        layer = std::make_unique<SaQtLayer>(std::move(wanted));
        kept = static_cast<SaQtLayer*>(layer.get());
    }
    const SaRect shown = area.Intersection(deviceClip_);
    if (shown.IsEmpty()) return;
    painter_->drawImage(QPoint(shown.left, shown.top), kept->image,
                        QRect(shown.left - area.left, shown.top - area.top, shown.Width(), shown.Height()));
}

void SaQtDc::DrawFocusRect(const SaRect& r) {
    const SaRect d = LPtoDP(r).Normalized();
    if (d.IsEmpty()) return;
    if (overlay_) {
        overlay_->Toggle(d);
        return;
    }
    if (painter_) DrawXorFrame(d);
}

void SaQtDc::DrawXorFrame(const SaRect& d) {
    if (!painter_ || d.IsEmpty()) return;
    // Every other pixel of the outline inverted, as a focus rectangle.
    painter_->save();
    painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const QColor white(255, 255, 255);
    auto dot = [&](int32_t x, int32_t y) {
        if (((x + y) & 1) == 0) painter_->fillRect(QRect(x, y, 1, 1), white);
    };
    for (int32_t x = d.left; x < d.right; ++x) {
        dot(x, d.top);
        if (d.bottom - 1 > d.top) dot(x, d.bottom - 1);
    }
    for (int32_t y = d.top + 1; y < d.bottom - 1; ++y) {
        dot(d.left, y);
        if (d.right - 1 > d.left) dot(d.right - 1, y);
    }
    painter_->restore();
}

bool SaQtDc::RectVisible(const SaRect& r) const {
    const SaRect d = LPtoDP(r).Normalized();
    if (!d.Intersects(deviceClip_)) return false;
    return !painter_ || !painter_->hasClipping() || painter_->clipRegion().intersects(SaToQRect(d));
}

void SaQtDc::ExcludeClipRect(const SaRect& r) {
    if (!painter_) return;
    const QRegion all = painter_->hasClipping() ? painter_->clipRegion() : QRegion(SaToQRect(deviceClip_));
    painter_->setClipRegion(all.subtracted(QRegion(SaToQRect(LPtoDP(r).Normalized()))));
}

void SaQtDc::RoundRect(const SaRect& r, SaSize corner, SaColor fill) {
    const SaRect d = LPtoDP(r).Normalized();
    if (!CanDraw(d)) return;
    painter_->save();
    painter_->setPen(Qt::NoPen);
    painter_->setBrush(SaToQColor(fill));
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->drawRoundedRect(SaToQRect(d), corner.cx / 2.0, corner.cy / 2.0);
    painter_->restore();
}

void SaQtDc::DrawPicture(SaPoint p, uint32_t id) {
    const QPixmap picture = platform::qt::image(id);
    if (picture.isNull()) return;
    const SaPoint d = LPtoDP(p);
    if (!CanDraw(SaRect{d.x, d.y, d.x + picture.width(), d.y + picture.height()})) return;
    painter_->drawPixmap(d.x, d.y, picture);
}
