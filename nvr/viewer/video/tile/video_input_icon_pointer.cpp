// The video tile's pointer: presses on the caption bar's status icon, held camera moves through
// the pan/tilt/zoom overlay (the slate routes the drag's moves and release to the tile while it
// holds the pointer), the right button's stop, and the cursor over the tile.
//
// A press with the right held (SelectCameraFirst: on the one selected tile) starts the overlay's
// drag and takes the slate's pointer (TileHost::CaptureTilePointer), so the drag's moves and
// release reach the tile wherever the pointer goes; the right button stops.
#include <mutex>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/video/tile/tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

namespace {

int32_t SelectCameraFirst() {
    const nvr_ClientSettings* settings = GetClientSettings();
    return settings ? settings->SelectCameraFirst.load() : 1;
}

bool LargeCaptions() {
    return TileCaptionBarHeight() == kTileCaptionBarLarge;
}

}  // namespace

SaPoint VideoInputIcon::ToDevicePoint(SaPoint p) {
    if (IconGroup* group = GetParent()) p = p + group->GetOrigin();
    if (TileHost* host = Host()) p = host->SlateToDevice(p);
    return p;
}

SaRect VideoInputIcon::ToDeviceRect(const SaRect& r) {
    const SaPoint a = ToDevicePoint(r.TopLeft()), b = ToDevicePoint(r.BottomRight());
    return SaRect{a.x, a.y, b.x, b.y};
}

bool VideoInputIcon::CaptionBarShown() const {
    return VideoRect().bottom != GetBounds().bottom;
}

bool VideoInputIcon::IsOverStatusIcon(SaPoint p) const {
    if (!CaptionBarShown()) return false;
    const SaRect bounds = GetBounds();
    const int32_t top = bounds.bottom - TileCaptionBarHeight() + 3, left = bounds.left + 5;
    const int32_t w = LargeCaptions() ? 16 : 11, h = LargeCaptions() ? 16 : 10;
    return p.x >= left - 3 && p.x < left + w + 3 && p.y >= top - 3 && p.y < top + h + 3;
}

int32_t VideoInputIcon::OnButtonDown(Dc* dc, SaPoint p, uint32_t flags) {
    TileHost* host = Host();
    if (IsOverStatusIcon(p)) {
        SelectOnly(true);
        OpenContextMenu(p);
        return SA_DRAG_CLICK;
    }
    if (HitTestHandle(ResolveDc(dc), p) == 0) {
        const bool held = IsControlHeld();
        if (held) UpdateOverlayRect();
        const bool only = host && host->SelectedTileCount() == 1 && host->FirstSelectedTile() == this;
        if (held && (SelectCameraFirst() != 1 || only)) {
            const SaPoint d = ToDevicePoint(p);
            if (WPO_OnButtonDown(d.x, d.y)) {
                // The drag's moves and its release come to this tile, wherever the pointer goes.
                if (host) host->CaptureTilePointer(this);
                return SA_DRAG_CLICK;
            }
        }
    }
    return IoPointIcon::OnButtonDown(dc, p, flags);
}

int32_t VideoInputIcon::OnButtonUp(Dc* dc, SaPoint p, uint32_t flags) {
    const SaPoint d = ToDevicePoint(p);
    const bool ended = WPO_OnButtonUp(d.x, d.y);
    int32_t result = 0;
    if (!(ended && IsControlHeld())) result = IoPointIcon::OnButtonUp(dc, p, flags);
    if (TileHost* host = Host()) {
        host->ReleaseTilePointer(this);
        host->ForgetCurrentTile(this);
    }
    return result;
}

void VideoInputIcon::OnPointerMove(SaPoint p) {
    if (playMode_.load() != kPmLive || !IsControlHeld()) return;
    UpdateOverlayRect();
    const SaPoint d = ToDevicePoint(p);
    (void)WPO_OnMouseMove(d.x, d.y);
}

void VideoInputIcon::OnRightButtonDown(SaPoint p) {
    (void)p;
    if (IsControlHeld()) (void)StopMove();
}

void VideoInputIcon::SetCursorAt(SaPoint p) {
    SaSlateCore* slate = GetSlate();
    WindowServices* window = slate ? slate->Services() : nullptr;
    const SaRect video = VideoRect();
    if (CaptionBarShown() && p.y >= video.bottom) {
        if (IsOverStatusIcon(p) && window) {
            window->SetSystemCursor(SA_IDC_ARROW);
            return;
        }
    } else if (IsControlHeld() && HitTestHandle(ResolveDc(nullptr), p) == 0) {
        TileHost* host = Host();
        if (host && host->SelectedTileCount() == 1) {
            WPO_UpdateCursor(IsDomeModel(), IsSelected());
            return;
        }
    }
    IoPointIcon::SetCursorAt(p);
}

void VideoInputIcon::WPO_RequestPointerCheck(bool dome) {
    (void)dome;  // read again on the UI thread
    // Activation comes on session threads as well: the pointer is looked at on the window's.
    if (TileHost* host = Host()) host->PostTileTimer(PointerCheckTimerId());
}
