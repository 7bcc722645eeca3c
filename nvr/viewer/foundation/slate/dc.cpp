// The device context's mapping and its saved states.
#include "nvr/viewer/foundation/slate/dc.h"

#include <utility>

SaPoint Dc::SetWindowOrg(SaPoint p) {
    return std::exchange(state_.windowOrg, p);
}

SaPoint Dc::SetViewportOrg(SaPoint p) {
    return std::exchange(state_.viewportOrg, p);
}

SaPoint Dc::OffsetViewportOrg(int32_t dx, int32_t dy) {
    return SetViewportOrg(state_.viewportOrg + SaPoint{dx, dy});
}

int Dc::SaveDC() {
    saved_.push_back(state_);
    return int(saved_.size());
}

void Dc::RestoreDC(int level) {
    if (saved_.empty()) return;
    size_t at = level < 0 ? saved_.size() : size_t(level);
    if (at == 0 || at > saved_.size()) return;
    state_ = saved_[at - 1];
    saved_.resize(at - 1);
}

int Dc::SetBkMode(int mode) {
    return std::exchange(state_.bkMode, mode);
}

int Dc::SetROP2(int rop) {
    return std::exchange(state_.rop2, rop);
}

SaColor Dc::SetTextColor(SaColor color) {
    return std::exchange(state_.textColor, color);
}

SaColor Dc::SetBkColor(SaColor color) {
    return std::exchange(state_.bkColor, color);
}

SaFont Dc::SelectFont(const SaFont& font) {
    return std::exchange(state_.font, font);
}
