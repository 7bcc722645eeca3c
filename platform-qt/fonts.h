// Fonts of the Windows faces the programs name, and dialog units. The faces
// (Tahoma, Verdana, MS Sans Serif, MS UI Gothic, ...) are substituted by the
// fonts installed here (DejaVu Sans; Noto Sans CJK for the Japanese faces,
// then DejaVu Sans). Sizes given in dialog units convert to pixels through
// the dialog font's average character size. UI thread only.
#pragma once

#include <QFont>
#include <QSize>

namespace platform::qt {

// Adds the face substitutions to Qt's table; later calls do nothing. Any thread.
void install_font_substitutions();

// A font's dialog base units: the average character width, (the width of
// "A".."Z" and "a".."z" + 26) / 52, and the character height (ascent plus
// descent), in pixels.
QSize dialog_base_units(const QFont& font);

// Dialog units to pixels: x * width / 4 and y * height / 8, rounded to the
// nearest pixel (halves away from zero).
int dialog_units_to_pixels_x(int x, const QFont& font);
int dialog_units_to_pixels_y(int y, const QFont& font);

}  // namespace platform::qt
