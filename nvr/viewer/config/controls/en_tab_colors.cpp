// The coloured tab strip's colours (see en_tab_colors.h).
#include "nvr/viewer/config/controls/en_tab_colors.h"

#include <algorithm>

namespace {

// Factors in double: 90 x 0.9 must give 81, which a float factor misses.
SaColor Scale(SaColor colour, double factor) {
    // The cap comes before the cast because converting a double too large for uint8_t is
    // undefined: 200 x 1.5 = 300 becomes 255.
    const auto channel = [factor](uint8_t c) { return static_cast<uint8_t>(std::min(c * factor, 255.0)); };
    return SaRgb(channel(SaRed(colour)), channel(SaGreen(colour)), channel(SaBlue(colour)));
}

}  // namespace

SaColor DarkenColor(SaColor colour, double factor) {
    // The clamp means this can never lighten; a factor of 1.5 returns the colour unchanged.
    return Scale(colour, std::clamp(factor, 0.0, 1.0));
}

SaColor LightenColor(SaColor colour, double factor) {
    return Scale(colour, std::max(factor, 1.0));
}

SaColor EnTabFaceColor(bool selected, uint32_t look, std::optional<SaColor> background, SaColor face) {
    if (selected) return face;
    // Without a background colour the coloured look falls through to the darkened face.
    if ((look & kEnTabLookColour) && background) return DarkenColor(*background, 0.9);
    return DarkenColor(face, 0.9);
}

SaColor EnTabTextColor(bool selected, uint32_t look, const CEnTabColors& colors) {
    // The selected tab keeps the normal text colour under either look.
    return !selected && (look & kEnTabLookColour) ? colors.inactiveText : colors.text;
}
