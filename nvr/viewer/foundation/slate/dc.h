// Dc: the device context the slate framework draws through, in the manner
// of the window system's: drawing calls take logical units, which map to
// device pixels with a window origin and a viewport origin, by the text
// mapping (one unit a pixel):
//   device = logical - window origin + viewport origin,
// or by the anisotropic mapping, each axis scaled by its viewport extent over
// its window extent (rounded to the nearest pixel):
//   device = (logical - window origin) x viewport extent / window extent + viewport origin.
// Under either mapping text and pictures are drawn unscaled at their mapped
// point, text extents are answered in logical units, and pen widths stay
// device pixels.
// Focus rectangles are exclusive-or drawings: drawing the same one twice
// leaves nothing. A window's own Dc (WindowServices::GetDC, used outside
// painting) turns them into its overlay (overlay.h); a painting Dc draws
// them into the picture.
//
// The Qt window implements it over QPainter; tests use RecordingDc.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/foundation/slate/geometry.h"

// Background modes.
inline constexpr int SA_TRANSPARENT = 1;
inline constexpr int SA_OPAQUE = 2;

// Raster operations of the pen (the window system's numbers).
inline constexpr int SA_R2_NOT = 6;       // inverts what lies under the pen
inline constexpr int SA_R2_COPYPEN = 13;  // plain drawing

// Three-dimensional edges.
enum class SaEdge { kRaised, kSunken };

// Text layout flags.
inline constexpr uint32_t SA_DT_LEFT = 0x0;
inline constexpr uint32_t SA_DT_CENTER = 0x1;
inline constexpr uint32_t SA_DT_RIGHT = 0x2;
inline constexpr uint32_t SA_DT_VCENTER = 0x4;
inline constexpr uint32_t SA_DT_WORDBREAK = 0x10;
inline constexpr uint32_t SA_DT_SINGLELINE = 0x20;
inline constexpr uint32_t SA_DT_NOPREFIX = 0x800;
inline constexpr uint32_t SA_DT_END_ELLIPSIS = 0x8000;

// Mapping modes (the window system's numbers).
inline constexpr int SA_MM_TEXT = 1;
inline constexpr int SA_MM_ANISOTROPIC = 8;

// The screen's pixels per logical inch when a device does not say.
inline constexpr int SA_DEFAULT_PIXELS_PER_INCH = 96;

struct SaFont {
    std::u16string face;
    int32_t pointSize = 8;
    int32_t weight = 400;  // 700 bold
    bool italic = false;
    bool operator==(const SaFont&) const = default;
};

// 32-bit pixels, rows top-down: blue, green, red, unused (the decoded
// pictures' layout). Not owned.
struct SaBitmapView {
    const uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;  // bytes per row
};

// A picture of part of a drawing that a drawing keeps between paints (see
// Dc::DrawLayer); each kind of dc makes and reads its own.
class DcLayer {
  public:
    virtual ~DcLayer() = default;
};

class Dc {
  public:
    virtual ~Dc() = default;

    // ---- mapping ----
    SaPoint GetWindowOrg() const { return state_.windowOrg; }
    // Answers the previous origin.
    SaPoint SetWindowOrg(SaPoint p);
    SaPoint GetViewportOrg() const { return state_.viewportOrg; }
    SaPoint SetViewportOrg(SaPoint p);
    SaPoint OffsetViewportOrg(int32_t dx, int32_t dy);
    int GetMapMode() const { return state_.mapMode; }
    // SA_MM_TEXT or SA_MM_ANISOTROPIC; answers the previous mode (0 for another value, which
    // changes nothing). The text mapping sets both extents to 1 by 1.
    int SetMapMode(int mode);
    SaSize GetWindowExt() const { return state_.windowExt; }
    SaSize GetViewportExt() const { return state_.viewportExt; }
    // Anisotropic mapping only (the text mapping keeps 1 by 1); a zero extent is refused.
    // Answer the previous extent.
    SaSize SetWindowExt(SaSize extent);
    SaSize SetViewportExt(SaSize extent);
    SaPoint LPtoDP(SaPoint p) const {
        if (state_.mapMode == SA_MM_TEXT) return p - state_.windowOrg + state_.viewportOrg;
        return {Scale(p.x - state_.windowOrg.x, state_.viewportExt.cx, state_.windowExt.cx) + state_.viewportOrg.x,
                Scale(p.y - state_.windowOrg.y, state_.viewportExt.cy, state_.windowExt.cy) + state_.viewportOrg.y};
    }
    SaPoint DPtoLP(SaPoint p) const {
        if (state_.mapMode == SA_MM_TEXT) return p - state_.viewportOrg + state_.windowOrg;
        return {Scale(p.x - state_.viewportOrg.x, state_.windowExt.cx, state_.viewportExt.cx) + state_.windowOrg.x,
                Scale(p.y - state_.viewportOrg.y, state_.windowExt.cy, state_.viewportExt.cy) + state_.windowOrg.y};
    }
    SaRect LPtoDP(const SaRect& r) const {
        const SaPoint a = LPtoDP(SaPoint{r.left, r.top}), b = LPtoDP(SaPoint{r.right, r.bottom});
        return {a.x, a.y, b.x, b.y};
    }
    SaRect DPtoLP(const SaRect& r) const {
        const SaPoint a = DPtoLP(SaPoint{r.left, r.top}), b = DPtoLP(SaPoint{r.right, r.bottom});
        return {a.x, a.y, b.x, b.y};
    }
    // Lengths, scaled by the extents (one to one under the text mapping).
    SaSize LPtoDP(SaSize s) const {
        return {Scale(s.cx, state_.viewportExt.cx, state_.windowExt.cx), Scale(s.cy, state_.viewportExt.cy, state_.windowExt.cy)};
    }
    SaSize DPtoLP(SaSize s) const {
        return {Scale(s.cx, state_.windowExt.cx, state_.viewportExt.cx), Scale(s.cy, state_.windowExt.cy, state_.viewportExt.cy)};
    }
    // value x numerator / denominator, rounded half away from zero, held in 32 bits.
    static int32_t Scale(int32_t value, int32_t numerator, int32_t denominator);
    // The screen's pixels per logical inch, horizontally and vertically.
    virtual int PixelsPerInchX() const { return SA_DEFAULT_PIXELS_PER_INCH; }
    virtual int PixelsPerInchY() const { return SA_DEFAULT_PIXELS_PER_INCH; }
    // The area that drawing can reach, in logical units.
    virtual SaRect GetClipBox() const = 0;
    // Whether drawing in the rectangle (logical units) can reach a pixel: it meets the clip
    // region, which may leave gaps in its box (by default, the box itself).
    virtual bool RectVisible(const SaRect& r) const { return GetClipBox().Intersects(r); }

    // ---- state ----
    // Saves the mapping, modes, colours and font; answers a level for RestoreDC.
    virtual int SaveDC();
    // Restores the state saved at `level` (-1: the last one).
    virtual void RestoreDC(int level);
    int GetBkMode() const { return state_.bkMode; }
    // Answers the previous mode.
    virtual int SetBkMode(int mode);
    int GetROP2() const { return state_.rop2; }
    virtual int SetROP2(int rop);
    SaColor GetTextColor() const { return state_.textColor; }
    virtual SaColor SetTextColor(SaColor color);
    SaColor GetBkColor() const { return state_.bkColor; }
    virtual SaColor SetBkColor(SaColor color);
    const SaFont& GetFont() const { return state_.font; }
    virtual SaFont SelectFont(const SaFont& font);

    // ---- drawing (logical units) ----
    virtual void FillSolidRect(const SaRect& r, SaColor color) = 0;
    // A frame one unit wide inside the rectangle.
    virtual void FrameRect(const SaRect& r, SaColor color) = 0;
    // The outline with a pen of `penWidth` units; filled with `fill`, else hollow.
    virtual void Rectangle(const SaRect& r, SaColor pen, int32_t penWidth, std::optional<SaColor> fill) = 0;
    // A two-unit three-dimensional edge inside the rectangle.
    virtual void DrawEdge(const SaRect& r, SaEdge edge) = 0;
    virtual void Line(SaPoint from, SaPoint to, SaColor color, int32_t width) = 0;
    virtual void SetPixel(SaPoint p, SaColor color) = 0;
    virtual void TextOut(SaPoint p, std::u16string_view text) = 0;
    // TextOut where every pixel the text can colour holds the solid colour `ground` (a ruler's
    // labels on its fill): the same pixels, which a dc may copy from a ready-drawn picture of
    // the text instead of laying out its glyphs. TextOut by default.
    virtual void TextOutOnSolid(SaPoint p, std::u16string_view text, SaColor ground) {
        (void)ground;
        TextOut(p, text);
    }
    virtual void DrawText(const SaRect& r, std::u16string_view text, uint32_t format) = 0;
    // DrawText where every pixel of `r` holds the solid colour `ground` (a caption bar's texts on
    // its fill): the same pixels, which a dc may copy from a ready-drawn picture of the text in
    // that rectangle's size instead of laying it out again. DrawText by default.
    virtual void DrawTextOnSolid(const SaRect& r, std::u16string_view text, uint32_t format, SaColor ground) {
        (void)ground;
        DrawText(r, text, format);
    }
    virtual SaSize GetTextExtent(std::u16string_view text) = 0;
    // The current font's ascent (the height above the base line) in logical units.
    virtual int32_t GetTextAscent() = 0;
    // The source rectangle of the picture at `to`, pixel for pixel.
    virtual void BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) = 0;
    // The source rectangle stretched into `to`, each pixel its nearest source pixel.
    virtual void StretchBlt(const SaRect& to, const SaBitmapView& image, const SaRect& from) = 0;
    // An exclusive-or dotted frame: drawing it again removes it. Nothing for
    // an empty rectangle.
    virtual void DrawFocusRect(const SaRect& r) = 0;
    // Takes the rectangle out of the area later drawing on this dc reaches.
    // Nothing by default.
    virtual void ExcludeClipRect(const SaRect& r) { (void)r; }
    // A rounded rectangle filled with `fill`, without an outline; `corner` is
    // the size of the corner ellipse. A plain fill by default.
    virtual void RoundRect(const SaRect& r, SaSize corner, SaColor fill) {
        (void)corner;
        FillSolidRect(r, fill);
    }
    // The program's picture `id` (the image table's) at its own size with its
    // top-left corner at `p`. Nothing by default or for an unknown id.
    virtual void DrawPicture(SaPoint p, uint32_t id) {
        (void)p;
        (void)id;
    }

    // ---- kept pictures ----
    // Draws `paint` through a picture of the device rectangle `area` kept in
    // `layer`: while `layer` holds one made for the same `key` and area on a
    // like device and mapping, the part of it within the clip is copied to
    // the device and `paint` is not called; otherwise `paint` draws on a new
    // picture (a dc of this one's mapping, modes, colours and font whose clip
    // is the whole area), which is kept and copied. `key` names everything
    // `paint` reads besides the dc. What `paint` draws must cover the area
    // opaquely. By default, and where a dc cannot keep a picture, `paint`
    // draws on this dc itself.
    virtual void DrawLayer(std::unique_ptr<DcLayer>& layer, std::string_view key, const SaRect& area,
                           const std::function<void(Dc&)>& paint) {
        (void)layer;
        (void)key;
        (void)area;
        paint(*this);
    }

  protected:
    struct State {
        SaPoint windowOrg;
        SaPoint viewportOrg;
        int mapMode = SA_MM_TEXT;
        SaSize windowExt{1, 1};
        SaSize viewportExt{1, 1};
        int bkMode = SA_OPAQUE;
        int rop2 = SA_R2_COPYPEN;
        SaColor textColor = SA_BLACK;
        SaColor bkColor = SA_WHITE;
        SaFont font;
    };
    const State& state() const { return state_; }
    void SetState(const State& state) { state_ = state; }

  private:
    State state_;
    std::vector<State> saved_;
};
