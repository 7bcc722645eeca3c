// Device bitmaps and packed DIBs as QImages: the device bitmap wrapped without a copy (its
// pixels are blue, green, red, 0xFF, which is QImage::Format_RGB32 in memory), a packed DIB
// converted by a copy that turns its lines the right way up.
#pragma once

#include <QImage>

#include "platform/dib/dib.h"

namespace platform::qt {

// The bitmap's pixels as a Format_RGB32 image sharing its memory: valid while the bitmap lives
// and not resized; drawing into it draws into the bitmap. A null image for a null bitmap.
QImage bitmap_image(DibBitmap bitmap);

// A copy of a packed DIB (bottom-up or top-down; 8 bits with its colour table, 16 bits 5-5-5 or
// bit fields 5-6-5, 24 bits, 32 bits) as a Format_RGB32 image. A null image when the block is not
// a DIB of those formats or ends inside its bits.
QImage packed_dib_image(DibGlobal dib);

}  // namespace platform::qt
