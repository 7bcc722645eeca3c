// SaOverlay: the exclusive-or feedback of a slate window (drag outlines,
// the rubber band, the border-drag frame, focus rectangles drawn outside a
// paint), kept as a set of device rectangles instead of being drawn onto the
// screen. Toggling a rectangle adds it, or removes it when it is there (as
// drawing it twice would), and asks the window to update that area; the
// window draws the overlay last, after the slate, in every paint. Toggling
// is constant-time on average, so a drag of ten thousand icons stays linear.
#pragma once

#include <functional>
#include <unordered_set>
#include <vector>

#include "nvr/viewer/foundation/slate/geometry.h"

class SaOverlay {
  public:
    // Called with each rectangle toggled, for the window to repaint it.
    using UpdateRequest = std::function<void(const SaRect& deviceRect)>;

    explicit SaOverlay(UpdateRequest onChange = nullptr) : onChange_(std::move(onChange)) {}

    // Adds the rectangle, or removes it when present; nothing for an empty
    // one. Answers whether it is shown now.
    bool Toggle(const SaRect& deviceRect);
    bool Contains(const SaRect& deviceRect) const { return rects_.count(deviceRect) != 0; }
    bool empty() const { return rects_.empty(); }
    size_t size() const { return rects_.size(); }
    // The rectangles shown, ordered by top, left, bottom, right.
    std::vector<SaRect> Rects() const;
    // Forgets every rectangle (a window that scrolled or was resized).
    void Clear() { rects_.clear(); }

  private:
    std::unordered_set<SaRect, SaRectHash> rects_;
    UpdateRequest onChange_;
};
