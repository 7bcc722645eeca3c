// SaQtDc: the slate framework's device context (Dc) over QPainter. Device
// units are the painter's device pixels (a slate window's viewport).
//
// A painting dc draws with its painter. A window's own dc has no painter:
// its focus rectangles toggle the window's overlay, and anything else drawn
// on it only marks the area for repainting (the next paint draws it).
//
// The selected font (its Windows face substituted by the font standing for it here), its metrics
// and the widths of texts measured are kept until another font is selected. Text on a known solid
// ground (TextOutOnSolid) is copied from a picture of the pixels it colours, drawn once per text,
// font, colours and kind of picture; so is a single-line text in a rectangle on a solid ground
// (DrawTextOnSolid, a tile's caption bar) from its second draw in a rectangle of that size on.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/overlay.h"

class QPainter;
class QPaintDevice;

class SaQtDc final : public Dc {
  public:
    using Invalidate = std::function<void(const SaRect& deviceRect)>;

    // A painting dc; `deviceClip` is the area being painted.
    SaQtDc(QPainter* painter, const SaRect& deviceClip);
    // A window's own dc over `device` (for fonts and resolution).
    SaQtDc(QPaintDevice* device, SaOverlay* overlay, Invalidate invalidate);

    void SetDeviceClip(const SaRect& r) { deviceClip_ = r; }
    QPainter* Painter() const { return painter_; }
    // The exclusive-or dotted frame in device units, on the painter.
    void DrawXorFrame(const SaRect& deviceRect);

    int PixelsPerInchX() const override;
    int PixelsPerInchY() const override;
    SaRect GetClipBox() const override { return DPtoLP(deviceClip_); }
    // Within the clip box and the painter's clip region.
    bool RectVisible(const SaRect& r) const override;

    void FillSolidRect(const SaRect& r, SaColor color) override;
    void FrameRect(const SaRect& r, SaColor color) override;
    void Rectangle(const SaRect& r, SaColor pen, int32_t penWidth, std::optional<SaColor> fill) override;
    void DrawEdge(const SaRect& r, SaEdge edge) override;
    void Line(SaPoint from, SaPoint to, SaColor color, int32_t width) override;
    void SetPixel(SaPoint p, SaColor color) override;
    void TextOut(SaPoint p, std::u16string_view text) override;
    // On a picture of 32-bit pixels under a plain painter, copies the pixels the text colours
    // from a picture of it drawn once on the ground (per text, font, colours and device kind).
    void TextOutOnSolid(SaPoint p, std::u16string_view text, SaColor ground) override;
    // Whether TextOutOnSolid and DrawTextOnSolid may copy ready-drawn texts (they may by
    // default); off, they are TextOut and DrawText.
    void SetReadyTexts(bool ready) { readyTexts_ = ready; }
    void DrawText(const SaRect& r, std::u16string_view text, uint32_t format) override;
    // On a picture of 32-bit pixels under a plain painter, a single-line text drawn there a
    // second time (same text, rectangle size, format, font, colours and device kind) copies the
    // pixels it coloured from a picture of it drawn on the ground the time before.
    void DrawTextOnSolid(const SaRect& r, std::u16string_view text, uint32_t format, SaColor ground) override;
    SaSize GetTextExtent(std::u16string_view text) override;
    int32_t GetTextAscent() override;
    void BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) override;
    void StretchBlt(const SaRect& to, const SaBitmapView& image, const SaRect& from) override;
    void DrawFocusRect(const SaRect& r) override;
    void ExcludeClipRect(const SaRect& r) override;
    void RoundRect(const SaRect& r, SaSize corner, SaColor fill) override;
    void DrawPicture(SaPoint p, uint32_t id) override;
    // Keeps the picture as an image of the painter's device's format and resolution; draws
    // directly without a painter, under a transformed painter or an inverting pen.
    void DrawLayer(std::unique_ptr<DcLayer>& layer, std::string_view key, const SaRect& area,
                   const std::function<void(Dc&)>& paint) override;

  private:
    // False (after marking the device area for repainting) without a painter.
    bool CanDraw(const SaRect& deviceRect);
    // A frame `width` units wide inside the device rectangle, honouring the
    // inverting raster operation.
    void Frame(const SaRect& deviceRect, SaColor color, int32_t width);
    void Fill(const SaRect& deviceRect, SaColor color);
    // The Qt font of the selected one, made once per font selected.
    const QFont& CurrentFont() const;
    // Its metrics on this dc's device.
    const QFontMetrics& CurrentMetrics() const;
    // The text's size in device pixels in the current font.
    SaSize DeviceTextExtent(std::u16string_view text) const;
    // The text as laid out in the current font on this dc's device, its width measured.
    struct ShapedText;
    ShapedText& Shaped(std::u16string_view text) const;
    // The picture a plain painter draws on, where ready-drawn texts may be copied; null when
    // they may not.
    const QImage* PlainPicture() const;
    // The picture of 32-bit pixels a plain painter draws on, when nothing between the painter and
    // the pixels changes what a solid fill or an opaque copy writes (no clip, transform or
    // opacity, source-over): its pixels are written directly, sparing the painter's work per call
    // (a ruler makes a hundred small fills). Null otherwise.
    QImage* DirectPicture() const;
    // The device when it is a picture of 32-bit pixels at one device pixel a pixel, else null.
    QImage* DirectDevice() const;
    // Fills a device rectangle of the direct picture; false, doing nothing, without one.
    bool FillDirect(const SaRect& deviceRect, SaColor color);
    // Draws the opaque pixels of a ready-drawn text's image (opaque or transparent only) with its
    // top left at a device point.
    struct ReadyPixels;
    void DrawReadyImage(QPoint at, const ReadyPixels& ready);
    // TextOut over whatever lies under the text on a direct picture: when the pixels the text can
    // reach are those it was last drawn over there, the pixels it gave then. False when the text
    // must be drawn; `grounded` then names the note to complete with FinishGrounded after drawing.
    struct GroundedText;
    bool TextOutOverGround(QPoint at, std::u16string_view text, GroundedText** grounded, QRect* reach);
    void FinishGrounded(GroundedText* grounded, const QRect& reach);
    // DrawText's Qt text and flags for a format and a device rectangle.
    QString FormattedText(std::u16string_view text, uint32_t format, const SaRect& d, int* flags) const;
    // The text's coloured pixels drawn on the ground in a picture of the device's format.
    struct ReadyText;
    struct ReadyBox;
    static ReadyText MakeReadyText(const QFont& font, std::u16string_view text, int advance, int height, QRgb colour,
                                   QRgb ground, const QImage& like, QPainter::RenderHints hints);

    QPainter* painter_ = nullptr;
    QPaintDevice* device_ = nullptr;
    SaOverlay* overlay_ = nullptr;
    Invalidate invalidate_;
    SaRect deviceClip_;
    bool readyTexts_ = true;
    // What DirectDevice found on first use: the picture, its pixels and its size.
    mutable bool directKnown_ = false;
    mutable QImage* direct_ = nullptr;
    mutable uchar* directBits_ = nullptr;
    mutable qsizetype directStride_ = 0;
    mutable SaRect directSize_;
    // The last font made, for the font and smoothing it was made for.
    struct FontCache {
        SaFont font;
        bool antialias = true;
        QFont qfont;
        std::optional<QFontMetrics> metrics;
        // The texts laid out in this font on this device, shared by every dc of the thread
        // (rulers and labels repeat theirs every paint); found on first use.
        struct ShapedTexts;
        std::shared_ptr<ShapedTexts> shaped;
    };
    mutable std::optional<FontCache> fontCache_;
};

// The Qt colour of a slate colour (a palette-relative one taken as plain RGB).
QColor SaToQColor(SaColor color);
inline QRect SaToQRect(const SaRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
