// The layout's placing rules.
#include "nvr/viewer/layouts/layout_placement.h"

#include <algorithm>
#include <cstdlib>

int32_t SnapToCell(int32_t value, int32_t cell) {
    if (cell <= 0) return value;
    int32_t remainder = value % cell;
    if (remainder < 0) remainder += cell;  // measured down to the grid line below
    const int32_t below = value - remainder;
    return remainder > cell / 2 ? below + cell : below;
}

SaPoint SnapLayoutPoint(SaPoint p, SaPoint origin, SaSize cell) {
    if (cell.cx > 0 && cell.cy > 0) {
        p.x = origin.x + SnapToCell(p.x - origin.x, cell.cx);
        p.y = origin.y + SnapToCell(p.y - origin.y, cell.cy);
    }
    return SaPoint{std::max(p.x, origin.x), std::max(p.y, origin.y)};
}

SaRect SnapTileRect(const SaRect& r, SaPoint origin, SaSize cell) {
    const bool grid = cell.cx > 0 && cell.cy > 0;
    const SaPoint topLeft = SnapLayoutPoint(r.TopLeft(), origin, cell);
    int32_t width = r.Width(), height = r.Height();
    if (grid) {
        width = SnapToCell(width, cell.cx);
        height = SnapToCell(width * 3 / 4, cell.cy);
    }
    if (width < kSmallestTileSize.cx || height < kSmallestTileSize.cy) {
        const SaSize base = grid ? cell : kAlignmentCell;
        width = std::max(base.cx, kSmallestTileSize.cx);
        height = std::max(base.cy, kSmallestTileSize.cy);
    }
    SaRect snapped{topLeft.x, topLeft.y, topLeft.x + width, topLeft.y + height};
    // Moved, not resized, onto the layout area.
    if (snapped.left < origin.x) snapped = snapped.Offset(origin.x - snapped.left, 0);
    if (snapped.top < origin.y) snapped = snapped.Offset(0, origin.y - snapped.top);
    return snapped;
}

SaSize SnapTileSize(SaSize size, SaSize cell) {
    if (cell.cx <= 0 || cell.cy <= 0) return size;
    int32_t n = 1;
    // The search stops at the first n that is not nearer than the one before.
    while (std::abs((n + 1) * cell.cx - size.cx) < std::abs(n * cell.cx - size.cx)) ++n;
    return SaSize{n * cell.cx, n * cell.cy};
}

SaRect FindShownTileRect(const std::function<bool(const SaRect&)>& taken) {
    SaRect r = kShownTileRect;
    // Each step leaves the taken rectangle, so a finite set of tiles ends the search.
    for (int guard = 0; taken && taken(r) && guard < 100000; ++guard)
        r = r.Offset(kShownTileStep.x, kShownTileStep.y);
    return r;
}
