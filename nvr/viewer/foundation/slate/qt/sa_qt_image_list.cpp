// The Qt menu image list.
#include "nvr/viewer/foundation/slate/qt/sa_qt_image_list.h"

#include <QPainter>
#include <QPixmap>

#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "platform-qt/image_table.h"

SaQtImageList::SaQtImageList(std::vector<QIcon> icons, int side) : icons_(std::move(icons)), side_(side) {}

std::unique_ptr<SaQtImageList> SaQtImageList::FromPictures(std::span<const uint32_t> pictures, int side) {
    std::vector<QIcon> icons;
    icons.reserve(pictures.size());
    for (uint32_t id : pictures) {
        // A missing picture still gets a slot with a null icon. Skipping it would shift the later
        // images, and index i would no longer be picture i.
        const QPixmap picture = platform::qt::image(id, side, side);
        icons.push_back(picture.isNull() ? QIcon() : QIcon(picture));
    }
    return std::make_unique<SaQtImageList>(std::move(icons), side);
}

QIcon SaQtImageList::Icon(int index) const {
    return index >= 0 && index < Count() ? icons_[size_t(index)] : QIcon();
}

void SaQtImageList::Draw(Dc& dc, int index, SaPoint at) {
    auto* qdc = dynamic_cast<SaQtDc*>(&dc);
    const QIcon icon = Icon(index);
    if (qdc == nullptr || qdc->Painter() == nullptr || icon.isNull()) return;
    // The painter is given device units, so the point is mapped here. The icon keeps its side_ x
    // side_ size and does not scale with the mapping.
    const SaPoint d = qdc->LPtoDP(at);
    qdc->Painter()->drawPixmap(d.x, d.y, icon.pixmap(side_, side_));
}
