// The layout's placing rules as plain functions: snapping a point, a tile's rectangle and a
// tile's size to the grid cell, the default and smallest tile sizes, and the free place for a
// camera shown on request. Coordinates are slate units; `origin` is the layout area's top-left.
// A cell of width 0 means no grid.
#pragma once

#include <cstdint>
#include <functional>

#include "nvr/viewer/foundation/slate/geometry.h"

// A camera dropped on the slate (also the drag outline).
inline constexpr SaSize kDroppedTileSize = {160, 120};
// A camera shown on request or popped up.
inline constexpr SaSize kShownTileSize = {320, 240};
// The smallest tile while placing or resizing.
inline constexpr SaSize kSmallestTileSize = {96, 72};
// The cell taken without a grid for the smallest size.
inline constexpr SaSize kAlignmentCell = {32, 24};
// Where a camera shown on request goes first, and the step while that place is taken.
inline constexpr SaRect kShownTileRect = {160, 120, 480, 360};
inline constexpr SaPoint kShownTileStep = {32, 24};

// `value` to the nearest multiple of `cell`: a remainder of more than half a cell rounds up,
// exactly half rounds down. A cell of 0 or less keeps the value.
int32_t SnapToCell(int32_t value, int32_t cell);
// Each coordinate, measured from the origin, to the nearest grid line, then at least the origin.
SaPoint SnapLayoutPoint(SaPoint p, SaPoint origin, SaSize cell);
// The top-left corner snapped; with a grid the width to a cell multiple and the height to the
// width x 3 / 4 rounded to a cell multiple (without a grid the height stays); a rectangle
// below 96 x 72 takes the larger of the cell (32 x 24 without a grid) and 96 x 72; one left of
// or above the origin is moved onto it.
SaRect SnapTileRect(const SaRect& r, SaPoint origin, SaSize cell);
// n cells wide and n cells high (n at least 1), n x cell width the multiple nearest the width.
SaSize SnapTileSize(SaSize size, SaSize cell);
// The first free place of a camera shown on request: (160, 120)-(480, 360), moved by (32, 24)
// while `taken` says some tile has exactly that rectangle.
SaRect FindShownTileRect(const std::function<bool(const SaRect&)>& taken);
