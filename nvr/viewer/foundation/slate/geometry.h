// Points, sizes, rectangles and colours of the slate framework, with the
// window system's semantics: a rectangle holds its left and top edges but
// not its right and bottom ones, is empty when it has no width or no height,
// and a union ignores empty rectangles. Colours are 0x00BBGGRR; the top byte
// 0x02 marks a palette-relative colour.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

using SaColor = uint32_t;

constexpr SaColor SaRgb(uint8_t r, uint8_t g, uint8_t b) {
    return SaColor(r) | SaColor(g) << 8 | SaColor(b) << 16;
}
constexpr uint8_t SaRed(SaColor c) {
    return uint8_t(c);
}
constexpr uint8_t SaGreen(SaColor c) {
    return uint8_t(c >> 8);
}
constexpr uint8_t SaBlue(SaColor c) {
    return uint8_t(c >> 16);
}

inline constexpr SaColor SA_WHITE = 0xFFFFFF;
inline constexpr SaColor SA_BLACK = 0x000000;
inline constexpr SaColor SA_LIGHT_GREY = 0xC0C0C0;  // the light grey stock brush

struct SaPoint {
    int32_t x = 0;
    int32_t y = 0;
    SaPoint operator+(SaPoint o) const { return {x + o.x, y + o.y}; }
    SaPoint operator-(SaPoint o) const { return {x - o.x, y - o.y}; }
    bool operator==(const SaPoint&) const = default;
};

struct SaSize {
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const SaSize&) const = default;
};

struct SaRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    static SaRect FromPoints(SaPoint a, SaPoint b) { return SaRect{a.x, a.y, b.x, b.y}.Normalized(); }

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    SaSize Size() const { return {Width(), Height()}; }
    SaPoint TopLeft() const { return {left, top}; }
    SaPoint BottomRight() const { return {right, bottom}; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    // The right and bottom edges are outside.
    bool Contains(SaPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool Intersects(const SaRect& o) const { return !Intersection(o).IsEmpty(); }
    SaRect Intersection(const SaRect& o) const {
        SaRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                 std::min(bottom, o.bottom)};
        return r.IsEmpty() ? SaRect{} : r;
    }
    // The smallest rectangle holding both; an empty one counts for nothing.
    SaRect Union(const SaRect& o) const {
        if (o.IsEmpty()) return IsEmpty() ? SaRect{} : *this;
        if (IsEmpty()) return o;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    SaRect Inflated(int32_t dx, int32_t dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
    SaRect Offset(int32_t dx, int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    SaRect Offset(SaPoint d) const { return Offset(d.x, d.y); }
    // Left and right, top and bottom swapped where they are inverted.
    SaRect Normalized() const {
        return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    }
    bool operator==(const SaRect&) const = default;
};

// Calls `band(rect)` for each non-empty part of `outer` outside `cut`: `outer` itself when
// they do not overlap, else the up to four bands around the overlap (above and below across
// `outer`'s width, left and right of the overlap).
template <class Band>
void SaForEachBandAround(const SaRect& outer, const SaRect& cut, Band band) {
    const SaRect o = outer.Intersection(cut);
    if (o.IsEmpty()) {
        if (!outer.IsEmpty()) band(outer);
        return;
    }
    const SaRect bands[] = {{outer.left, outer.top, outer.right, o.top},
                            {outer.left, o.bottom, outer.right, outer.bottom},
                            {outer.left, o.top, o.left, o.bottom},
                            {o.right, o.top, outer.right, o.bottom}};
    for (const SaRect& b : bands)
        if (!b.IsEmpty()) band(b);
}

struct SaRectHash {
    size_t operator()(const SaRect& r) const {
        size_t h = std::hash<int64_t>()(int64_t(r.left) << 32 | uint32_t(r.top));
        return h * 31 + std::hash<int64_t>()(int64_t(r.right) << 32 | uint32_t(r.bottom));
    }
};
