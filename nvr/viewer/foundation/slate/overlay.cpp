// The exclusive-or overlay of a slate window.
#include "nvr/viewer/foundation/slate/overlay.h"

#include <algorithm>
#include <tuple>

bool SaOverlay::Toggle(const SaRect& deviceRect) {
    if (deviceRect.IsEmpty()) return false;
    bool shown;
    // erase answers 0 or 1, so a single lookup both tests and removes.
    if (rects_.erase(deviceRect)) {
        shown = false;
    } else {
        rects_.insert(deviceRect);
        shown = true;
    }
    // The set has already changed here, so a repaint made inside the callback sees the new state.
    if (onChange_) onChange_(deviceRect);
    return shown;
}

std::vector<SaRect> SaOverlay::Rects() const {
    std::vector<SaRect> out(rects_.begin(), rects_.end());
    // Hash order is arbitrary; comparing all four edges keeps the result repeatable.
    std::sort(out.begin(), out.end(), [](const SaRect& a, const SaRect& b) {
        return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
    });
    return out;
}
