// The cursor holder over the slate window's cursor table.
#include "nvr/viewer/foundation/toolkit/qt/nvr_cursor.h"

#include <QWidget>

#include "nvr/viewer/foundation/slate/qt/sa_qt_support.h"

nvr_Cursor::nvr_Cursor(int32_t resourceId) : cursor_(SaResourceCursor(resourceId)) {}

nvr_Cursor::nvr_Cursor(System id) : cursor_(SaSystemCursor(id.id)) {}

void nvr_Cursor::Set(QWidget* window) const {
    if (window && cursor_) window->setCursor(*cursor_);
}
