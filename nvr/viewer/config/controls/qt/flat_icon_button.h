// CFG_FlatIconButton: the configuration pages' flat button: no face of its own (the page shows
// through), a one-pixel 3-D frame only while pressed (sunk) or under the pointer (raised), else
// a focus rectangle 3 pixels inside while it has the focus. Image and caption are drawn by
// nvr_IconButton inside the frame, the disabled image while disabled; a button without a
// caption shows no content at all. UI thread only.
#pragma once

#include <QPixmap>
#include <vector>

#include "nvr/viewer/foundation/toolkit/qt/nvr_icon_button.h"

class CFG_FlatIconButton : public nvr_IconButton {
  public:
    explicit CFG_FlatIconButton(QWidget* parent = nullptr) : nvr_IconButton(parent) {}

    // The image list and the images of the normal and disabled looks, from the next paint on.
    void SetImages(std::vector<QPixmap> images, int normalIndex, int disabledIndex) {
        SetImageList(std::move(images), normalIndex, disabledIndex);
    }

    // The frame on the item rectangle, then, with a caption, the content 2 pixels inside it.
    void DrawButton(QPainter& painter, const QRect& item, const QRect& window, State state) override;
    // Nothing: the face is transparent.
    void DrawBackground(QPainter& painter, const QRect& r) override;
    // Pressed: shadow at top and left, highlight at bottom and right; hovering: the reverse;
    // else with the focus a focus rectangle 3 pixels inside.
    void DrawFrame(QPainter& painter, const QRect& r, State state) override;
};
