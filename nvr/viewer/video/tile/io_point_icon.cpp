// The layout's camera placement icon.
#include "nvr/viewer/video/tile/io_point_icon.h"

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/objectstore/vesta_exception.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/tile/tile_host.h"

namespace {

// The placement stores a size while SaRect stores edges: left 10, top 20, width 100 and height 50
// give {10, 20, 110, 70}. The pointer is read unchecked, so the caller tests it for null first.
SaRect PositionRect(const IoPointPosition* p) {
    return {p->GetLeft(), p->GetTop(), p->GetLeft() + p->GetWidth(), p->GetTop() + p->GetHeight()};
}

}  // namespace

// The setting is read again on each call, so callers follow a change at their next use. Without
// settings the small height applies.
int32_t TileCaptionBarHeight() {
    const nvr_ClientSettings* settings = GetClientSettings();
    return settings && settings->LargeVideoCaptions.load() ? kTileCaptionBarLarge : kTileCaptionBarSmall;
}

// A null placement gives an empty rectangle, and a slate that is not a TileHost leaves host_ null,
// which the methods using it test for.
IoPointIcon::IoPointIcon(SaSlateCore* slate, IoPointPosition* position)
    : IconObserver(slate, position, position ? PositionRect(position) : SaRect{}, nullptr),
      host_(dynamic_cast<TileHost*>(slate)),
      position_(position) {}

IoPointIcon::IoPointIcon(ObjInputStream& in) : IconObserver(in) {}

void IoPointIcon::SetSlate(SaSlateCore* slate) {
    IconObserver::SetSlate(slate);
    // The cast is repeated for each new slate, otherwise host_ would go on pointing at the
    // previous one.
    host_ = dynamic_cast<TileHost*>(slate);
}

void IoPointIcon::write(ObjOutputStream& out) {
    IconObserver::write(out);
    out.writeObject(position_);
}

Pobject* IoPointIcon::read(ObjInputStream& in) {
    // The parts are read in the order write() stores them: the base part first, then the
    // placement. The host is not stored but taken again from the slate.
    IconObserver::read(in);
    position_ = ReadObjectAs<IoPointPosition>(in);
    host_ = dynamic_cast<TileHost*>(GetSlate());
    connection_ = kNotConnected;
    // Every later use shows the placement: a record without one (a damaged or crafted
    // clipboard block) is refused here rather than kept as an icon that cannot be drawn.
    if (!position_) throw VestaException("IoPointIcon without a placement");
    return this;
}

void IoPointIcon::DrawBackground(Dc& dc, const SaRect& clip, bool erase) {
    (void)clip;
    if (erase) dc.FillSolidRect(bounds_, kTileBackground);
}

void IoPointIcon::UpdatePlacement() {
    TileHost* host = Host();
    if (!host || !position_) return;
    SaPoint origin{};
    if (IconGroup* group = GetParent()) origin = group->GetOrigin();
    // The grid works in slate units while bounds_ is relative to the group, so the origin is added
    // before and taken off after. With a group at x 100 and a left edge of 30, the host gets 130;
    // if it answers 128, the icon and the placement both take 28.
    SaRect r = host->AdjustTileRect(bounds_.Offset(origin.x, origin.y));
    r = r.Offset(-origin.x, -origin.y);
    bounds_ = r;
    position_->SetRect(r.left, r.top, r.Width(), r.Height());
    host->BringTileToFront(this);
}

void IoPointIcon::OnPlacementChanged(int handle, int32_t dx, int32_t dy) {
    (void)handle;
    (void)dx;
    (void)dy;
    UpdatePlacement();
}

int32_t IoPointIcon::GetVideoSize() const {
    return position_ ? position_->GetKind() : IoPointPosition::kDefaultKind;
}

void IoPointIcon::SetVideoSize(int32_t choice) {
    if (position_) position_->SetKind(choice);
}

void IoPointIcon::ExcludeVideoArea(Dc& dc) {
    SaRect video = bounds_;
    // For bounds 0,0 to 320,257 and a bar of 17, the excluded area ends at 240, and later drawing
    // on this dc reaches only the bar's strip of the tile.
    video.bottom -= TileCaptionBarHeight();
    dc.ExcludeClipRect(video);
}

void IoPointIcon::SetConnectionState(int32_t state) {
    // The state is stored before the repaint is requested, so the paint that follows reads the new
    // value.
    connection_ = state;
    RequestRepaint();
}

void IoPointIcon::RequestRepaint() {
    if (TileHost* host = Host()) {
        host->InvalidateTile(this);
    } else {
        Invalidate();
    }
}

void IoPointIcon::DrawFrame(Dc& dc) {
    if (!IsSelected()) {
        dc.Rectangle(bounds_, kTileBackground, 1, std::nullopt);
        return;
    }
    dc.Rectangle(bounds_, SA_WHITE, 1, std::nullopt);
    const SaRect inner = bounds_.Inflated(-1, -1);
    dc.Rectangle(inner, SA_WHITE, 1, std::nullopt);
    // The grip is placed from the inner frame's corner: with a right edge of 200, inner.right is
    // 199 and the picture starts at 188.
    dc.DrawPicture(SaPoint{inner.right - 11, inner.bottom - 11}, kTileGripPicture);
}
