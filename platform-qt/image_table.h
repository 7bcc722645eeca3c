// The program's pictures by resource id: the icons and bitmaps that the
// Windows programs loaded from their resources by number. The program
// registers them at start-up (read from files beside it, or drawn in code);
// controls look them up by id. UI thread only.
#pragma once

#include <QPixmap>
#include <cstdint>

namespace platform::qt {

// Registers (or replaces) the picture of `id`; a null picture removes it.
void register_image(uint32_t id, const QPixmap& picture);
// The picture of `id`; a null pixmap when none is registered.
QPixmap image(uint32_t id);
// The picture of `id` scaled to `width` x `height` (as it is when it has
// that size already); null when none is registered.
QPixmap image(uint32_t id, int width, int height);

}  // namespace platform::qt
