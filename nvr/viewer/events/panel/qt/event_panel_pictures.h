// The event panel's pictures drawn in code, registered in the program's picture table by
// resource id: the timeline's scroll buttons (each as normal, pressed and disabled: id, id + 1,
// id + 2) and the one-pixel separator between them.
#pragma once

#include <QRgb>

// The scroll buttons' ground (normal and pressed) and glyph (enabled and disabled) colours, and
// the separator's colour.
inline constexpr QRgb kScrollFaceColour = 0xFF2D2D2D;           // RGB(45,45,45)
inline constexpr QRgb kScrollFacePressedColour = 0xFF1E1E1E;    // RGB(30,30,30)
inline constexpr QRgb kScrollGlyphColour = 0xFFDCDCDC;          // RGB(220,220,220)
inline constexpr QRgb kScrollGlyphDisabledColour = 0xFF646464;  // RGB(100,100,100)
inline constexpr QRgb kScrollSeparatorColour = 0xFF0A0A0A;      // RGB(10,10,10)

// Registers the backward buttons (a week 3006, a day 3000, a tenth of the span 3003), the
// forward ones (a tenth 3020, a day 3015, a week 3025), each with its pressed and disabled
// forms, and the separator 705. UI thread, once an application object exists.
void RegisterEventPanelPictures();
