// The coloured tab strip's colours (CEnTabCtrl), toolkit-free: darkening and lightening a
// colour, and the colour of a tab's face and text by its selection and the process-wide look.
#pragma once

#include <cstdint>
#include <optional>

#include "nvr/viewer/foundation/slate/geometry.h"

// The tab strip's looks: plain, and coloured (unselected tabs take the background colour,
// darkened, and the inactive text colour).
inline constexpr uint32_t kEnTabLookPlain = 0;
inline constexpr uint32_t kEnTabLookColour = 2;

// Each of red, green and blue times `factor` clamped to 0..1, truncated.
SaColor DarkenColor(SaColor colour, double factor);
// Each of red, green and blue times `factor` (at least 1), truncated and capped at 255.
SaColor LightenColor(SaColor colour, double factor);

// The tab strip's own colours, the owner's to set.
struct CEnTabColors {
    SaColor face;       // the selected tab
    SaColor lightEdge;  // the selected tab's left and top lines
    SaColor darkEdge;   // the tabs' right lines, the unselected ones' left lines
    SaColor text;
    SaColor inactiveText;  // unselected tabs' text under the coloured look
};

// The selected tab: the face colour. An unselected one: under the coloured look with a
// background colour, the background darkened by 0.9; else the face darkened by 0.9.
SaColor EnTabFaceColor(bool selected, uint32_t look, std::optional<SaColor> background, SaColor face);
// The inactive text colour for an unselected tab under the coloured look, else the text colour.
SaColor EnTabTextColor(bool selected, uint32_t look, const CEnTabColors& colors);
