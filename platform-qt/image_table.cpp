// The program's picture table.
#include "platform-qt/image_table.h"

#include <map>

namespace platform::qt {

namespace {

// Built on the first call, so no caller can reach the map before it is constructed.
std::map<uint32_t, QPixmap>& pictures_by_id() {
    static std::map<uint32_t, QPixmap> pictures;
    return pictures;
}

}  // namespace

void register_image(uint32_t id, const QPixmap& picture) {
    if (picture.isNull()) {
        // Null pictures are not stored, so a found entry holds a real picture.
        pictures_by_id().erase(id);
    } else {
        pictures_by_id()[id] = picture;
    }
}

QPixmap image(uint32_t id) {
    const auto it = pictures_by_id().find(id);
    return it == pictures_by_id().end() ? QPixmap() : it->second;
}

QPixmap image(uint32_t id, int width, int height) {
    QPixmap picture = image(id);
    if (picture.isNull() || picture.size() == QSize(width, height)) return picture;
    // Proportions are not kept: a 32 x 16 picture asked for at 16 x 16 is squeezed to fit. The
    // scaled copy is not stored, so repeated calls scale again.
    return picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace platform::qt
