// The layout slate's tile group: making tiles for placements and removing them again.
#include "nvr/viewer/layouts/layout_icon_group.h"

#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

// Turns placements into tiles that are children of one group icon, and takes them away again. Tile
// creation ends in AppendTile, which adds the child, then the working layout's placement, then the
// host's registration; RemoveChild undoes these. A placement handed in belongs to this code from
// then on: paths that make no tile delete it, so a caller must not touch the pointer after a 0.
LayoutIconGroup::LayoutIconGroup(SaSlateCore* slate, const SaRect& bounds) : IconGroup(slate, bounds, nullptr) {}

LayoutSlateCore* LayoutIconGroup::Core() const {
    return dynamic_cast<LayoutSlateCore*>(GetSlate());
}

// United afresh from the children on each call. While the union is empty the next child's
// rectangle replaces it, so the starting rectangle never takes part in the result.
SaRect LayoutIconGroup::GetBounds() const {
    SaRect united;
    if (const auto* children = Children())
        for (const Icon* child : *children) united = united.IsEmpty() ? child->GetBounds() : united.Union(child->GetBounds());
    return united;
}

Icon* LayoutIconGroup::HitTest(SaPoint p) {
    Icon* hit = IconGroup::HitTest(p);
    return hit == this ? nullptr : hit;
}

int32_t LayoutIconGroup::AddTileForPlacement(IoPointPosition* placement) {
    if (placement == nullptr) return 0;
    if (placement->GetIoPoint() == nullptr) {
        // The placement was handed over even though no tile can come of it, so it ends here.
        delete placement;
        return 0;
    }
    return CreateTile(placement);
}

IoPointIcon* LayoutIconGroup::AppendTile(IoPointPosition* placement) {
    LayoutSlateCore* core = Core();
    Layout* working = core ? core->GetWorkingLayout() : nullptr;
    // Deleting null does nothing, so one branch serves a missing placement and a missing working
    // layout alike.
    if (placement == nullptr || working == nullptr) {
        delete placement;
        return nullptr;
    }
    // The cast yields null for an IoPoint that is not a camera, so MakeTile has to accept a null
    // camera.
    IoPointIcon* tile = core->MakeTile(placement, dynamic_cast<Camera*>(placement->GetIoPoint()));
    if (tile == nullptr) {
        delete placement;
        return nullptr;
    }
    AddChild(tile, true, -1);
    // From here on this method no longer deletes the placement: the working layout holds it, and
    // RemovePlacement ends it.
    working->AddPlacement(placement);
    core->Host().RegisterIoPoint(placement->GetPointer());
    return tile;
}

int32_t LayoutIconGroup::CreateTile(IoPointPosition* placement) {
    LayoutSlateCore* core = Core();
    if (core != nullptr && core->Host().IsDdeServerActive()) {
        ViewerWindowInfo record;
        return CreateRegisteredTile(placement, record);
    }
    return AppendTile(placement) != nullptr ? 1 : 0;
}

int32_t LayoutIconGroup::CreateRegisteredTile(IoPointPosition* placement, ViewerWindowInfo& record) {
    IoPointIcon* tile = AppendTile(placement);
    if (tile == nullptr) return 0;
    // The tile's record joins the viewer window table, numbered and live.
    record.placement = placement;
    record.tile = dynamic_cast<VideoInputIcon*>(tile);
    // Only a video tile gets a table record. For another kind the answer is still 1, because the
    // tile itself was made.
    if (record.tile != nullptr) {
        if (Camera* camera = record.tile->GetCamera(); camera && camera->GetCameraServer())
            record.host = camera->GetCameraServer()->GetHost().substr(0, kViewerWindowHostMax);
        record.camera = record.tile->GetCameraNumber();
        (void)UpdateViewerWindowTable(record, CDdeServerCmd::kAdd);
    }
    return 1;
}

void LayoutIconGroup::RemoveChild(Icon* icon) {
    auto* tile = dynamic_cast<IoPointIcon*>(icon);
    LayoutSlateCore* core = Core();
    Layout* working = core ? core->GetWorkingLayout() : nullptr;
    // Without a tile, a placement or a working layout there is nothing to unregister, so the child
    // is simply deleted.
    if (tile == nullptr || working == nullptr || tile->GetPosition() == nullptr) {
        DeleteChild(icon);
        return;
    }
    // The removed tile's own record (not the first selected tile's).
    ViewerWindowInfo record;
    // The record and the pointer are copied before the placement goes, because neither the
    // placement nor the tile may be read afterwards.
    const auto* video = dynamic_cast<const VideoInputIcon*>(tile);
    const bool tabled = video != nullptr && FindViewerWindowInfo(video, record);
    const IoPointer pointer = tile->GetPosition()->GetPointer();
    const size_t before = ChildCount();
    // The placement goes: the tile observing it takes itself off the group as it hears of it.
    working->RemovePlacement(tile->GetPosition());
    // An unchanged count means the tile did not take itself off, so it is deleted here. If the
    // count fell, the tile may no longer exist.
    if (ChildCount() == before) DeleteChild(tile);
    // With two placements of one IoPoint, removing the first keeps the registration and removing
    // the second drops it.
    if (!working->ContainsPoint(pointer)) core->Host().UnregisterIoPoint(pointer);
    if (tabled) (void)UpdateViewerWindowTable(record, CDdeServerCmd::kRemove);
}
