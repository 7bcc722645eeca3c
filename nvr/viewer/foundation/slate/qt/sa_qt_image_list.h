// A menu image list on Qt: one QIcon per image, taken from the program's picture table. The
// QMenu builder gives an item the icon of its image index; an owner-drawn item draws it through
// its Qt device context.
#pragma once

#include <QIcon>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nvr/viewer/foundation/slate/slate_menu.h"

class SaQtImageList final : public SaImageList {
  public:
    explicit SaQtImageList(std::vector<QIcon> icons, int side = 16);
    // Image i is picture `pictures[i]` scaled to `side` x `side` (a null icon when the picture is
    // not registered). UI thread.
    static std::unique_ptr<SaQtImageList> FromPictures(std::span<const uint32_t> pictures, int side = 16);

    int Count() const override { return int(icons_.size()); }
    // Draws on a Qt device context only; other contexts and indexes out of range draw nothing.
    void Draw(Dc& dc, int index, SaPoint at) override;
    // The icon of `index`; a null icon out of range.
    QIcon Icon(int index) const;

  private:
    std::vector<QIcon> icons_;
    int side_;
};
