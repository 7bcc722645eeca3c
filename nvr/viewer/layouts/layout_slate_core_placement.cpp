// The layout slate's placing of cameras: the grid rules, drops from the camera picker, pasted
// placements, cameras shown on request, the tile's menu and the MPEG-4 question.
//
// SnapToGrid and AdjustTileRect apply layout_placement.h's rules (kinds 2-5 then a square of
// cells). The drag protocol's receiving side for picker thumbnails: OnDragCanAccept with a 160 x
// 120 outline, OnDragDrop -> DropCamera: pause, the tile-count question, AddTileAtPoint, the MPEG-4
// question 555 when the new tile is one too many (IsMpeg4LimitKept, the one count of MPEG-4 tiles,
// with the new tile counted), No -> JPEG. Copy (ClipboardObjectOf: the tiles' placements) and paste
// (Paste, AddModelObject: the tile-count and MPEG-4 answers kept for one paste, in memory).
// ShowIoPoint, FocusIoPointTile, SelectIoPointTile, FindTileInRect; PopUpIoPoint and
// FindBestVisibleTile (visibility from the host's covered share on a 32 x 24 raster); a picker drag
// ends through the host's EndCameraPickerDrag.
#include <algorithm>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/observer/drag_data.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "nvr/viewer/layouts/layout_icon_group.h"
#include "nvr/viewer/layouts/layout_placement.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/picker/camera_thumbnail.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "nvr/viewer/video/stream/nvr_mpeg4_live.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/text/format.h"
#include "platform/ui/ui_services.h"

using platform::ui::IDNO;
using platform::ui::IDYES;

namespace {

inline constexpr uint32_t IDS_MPEG4_QUESTION = 555;

// The [MPEG-4] MaxReceiveNumber: 0 is no limit.
int32_t Mpeg4Limit() {
    const nvr_ClientSettings* settings = GetClientSettings();
    // Without a settings object the limit is 20, not the unlimited 0. The setting is read on each
    // call, so a change counts from the next check on.
    return settings ? settings->MaxReceiveNumber.load() : 20;
}

// Null for a null record, for a payload that is not a CameraThumbnail and for a thumbnail without
// a camera; both the accept test and the drop take null as "not a camera drag".
Camera* DraggedCamera(DragData* record) {
    auto* thumbnail = record ? dynamic_cast<CameraThumbnail*>(record->payload()) : nullptr;
    return thumbnail ? thumbnail->GetCamera() : nullptr;
}

}  // namespace

// ---- the grid rules ----

void LayoutSlateCore::SnapToGrid(SaPoint& p) {
    if (!HasGrid()) return;
    p = SnapLayoutPoint(p, origin_, GetGridSize());
}

// The position is snapped first, then the size. Without a working layout the kind counts as
// kLayoutGridNone, and without a grid an empty cell is passed to the snapping functions.
SaRect LayoutSlateCore::AdjustTileRect(const SaRect& rect) {
    const SaSize cell = HasGrid() ? GetGridSize() : SaSize{};
    SaRect r = SnapTileRect(rect, origin_, cell);
    const int32_t kind = working_ ? working_->GetSizeKind() : kLayoutGridNone;
    if (kind >= 2 && kind <= kLayoutGridCustom) {
        const SaSize size = SnapTileSize(r.Size(), cell);
        // Only right and bottom are derived again from the snapped size, so the corner that
        // SnapTileRect placed stays where it is.
        r.right = r.left + size.cx;
        r.bottom = r.top + size.cy;
    }
    return r;
}

// ---- dropping a camera ----

SaSize LayoutSlateCore::GetDragExtent(DragData* record) {
    (void)record;
    // The same constant AddTileAtPoint gives a new tile, so the outline shows the size the drop
    // will create. Change both together.
    return kDroppedTileSize;
}

void LayoutSlateCore::OnDragCanAccept(DragData* record) {
    if (record == nullptr) return;
    record->accepted = working_ != nullptr && DraggedCamera(record) != nullptr;
    // Timer painting waits while a camera is dragged over the slate.
    timer_painting_suspended_ = record->accepted && record->state != DRAG_STATE_LEAVE;
    // A leave is passed on even for a refused drag, other states only when the drag is accepted.
    // Timer painting is running again by then, because the line above clears the flag on every
    // leave.
    if (record->accepted || record->state == DRAG_STATE_LEAVE) DrawDragFeedback(record);
}

void LayoutSlateCore::OnDragDrop(DragData* record) {
    Camera* camera = DraggedCamera(record);
    // The camera is taken from the payload again instead of relying on record->accepted, so a drop
    // without a usable camera or a working layout changes nothing.
    if (camera == nullptr || working_ == nullptr) return;
    (void)DropCamera(camera, SaPoint{record->current.x, record->current.y});
}

// Null means that the operator refused, that no tile was created, or that the created tile is not
// a VideoInputIcon. In the last case the tile stays on the layout, so null alone does not prove
// that nothing was added.
VideoInputIcon* LayoutSlateCore::DropCamera(Camera* camera, SaPoint point) {
    // Cleared before the early returns below; otherwise a refused drop would leave timer painting
    // suspended.
    timer_painting_suspended_ = false;
    pauseLayoutDisplayer();
    // Asked before anything is created, so No leaves the layout's tiles as they were.
    if (ConfirmTileCount(1) == IDNO) return nullptr;
    if (AddTileAtPoint(camera, point) != 1) return nullptr;
    auto* tile = dynamic_cast<VideoInputIcon*>(FirstSelectedTile());
    // The new tile is found through the selection: this relies on a successful CreateTile leaving
    // it as the first selected tile.
    IoPointIcon* added = FirstSelectedTile();
    // The tile is already among Tiles() here and is passed as the one to count. With a limit of 4
    // and four connected MPEG-4 tiles the count is 5, so the question comes. Any answer but No
    // leaves the tile on MPEG-4.
    if (added != nullptr && TileReceivesMpeg4(added) && !IsMpeg4LimitKept(added) &&
        AskMpeg4Question() == IDNO)
        SwitchTileToJpeg(added);
    UpdateScrollSizes();
    InvalidateAll();
    return tile;
}

int32_t LayoutSlateCore::AddTileAtPoint(Camera* camera, SaPoint point) {
    LayoutIconGroup* group = TileGroup();
    if (camera == nullptr || group == nullptr || working_ == nullptr) return 0;
    // Placements are stored in layout coordinates, so the slate origin is taken off: with origin_
    // at (0, 30) a drop at (200, 130) is stored as (200, 100).
    const SaPoint at = point - origin_;
    auto* placement =
        new IoPointPosition(camera->GetPointer(), at.x, at.y, kDroppedTileSize.cx, kDroppedTileSize.cy);
    return group->CreateTile(placement);
}

// ---- MPEG-4 ----

bool LayoutSlateCore::TileReceivesMpeg4(IoPointIcon* tile) {
    auto* video = dynamic_cast<VideoInputIcon*>(tile);
    if (video == nullptr) return false;
    // The chosen image size counts as well as the running stream, so a tile that is set to MPEG-4
    // but not connected yet is already recognised.
    if (video->IsLiveMpeg4() || video->GetVideoSize() == NVR_IMAGE_CHOICE_MPEG4) return true;
    // With neither of the above, the codec of the tile's session decides; a tile without a session
    // does not count as MPEG-4.
    KXC_CameraObject* session = video->GetSession();
    return session != nullptr && session->GetStreamCodec() == NVR_IMAGE_CHOICE_MPEG4;
}

// Tells whether the MPEG-4 tiles, with `counted` taken as one of them, stay within the limit. A
// limit of 0 answers true before any tile is looked at.
bool LayoutSlateCore::IsMpeg4LimitKept(const IoPointIcon* counted) {
    const int32_t limit = Mpeg4Limit();
    if (limit == 0) return true;
    int32_t count = 0;
    for (IoPointIcon* other : Tiles()) {
        // Counted without looking at its stream, since a tile just created may not be connected
        // yet. The `continue` keeps it from being counted a second time below.
        if (other == counted) {
            ++count;
            continue;
        }
        auto* video = dynamic_cast<VideoInputIcon*>(other);
        // Another video tile counts only while it is connected live and has an MPEG-4 stream;
        // being set to MPEG-4 is not enough.
        if ((video && video->IsLiveConnected() && video->GetMpeg4Stream() != 0) ||
            (!video && TileReceivesMpeg4(other)))
            ++count;
    }
    // Reaching the limit is still allowed: with a limit of 4, a count of 4 returns true and 5
    // returns false.
    return count <= limit;
}

// Returns the button pressed. The limit is read again for the text, so the message shows the
// setting as it stands when the question is asked.
int LayoutSlateCore::AskMpeg4Question() {
    const std::u16string text =
        platform::text::formatw(CUI_Strings().get_wide(IDS_MPEG4_QUESTION).c_str(), Mpeg4Limit());
    return host_->ShowMessage(text, platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING);
}

void LayoutSlateCore::SwitchTileToJpeg(IoPointIcon* tile) {
    // A video tile changes over through SwitchImageChoice, whose result is ignored; another kind
    // of tile only gets the new video size, and null is accepted and does nothing.
    if (auto* video = dynamic_cast<VideoInputIcon*>(tile)) {
        (void)video->SwitchImageChoice(NVR_IMAGE_CHOICE_DEFAULT);
    } else if (tile != nullptr) {
        tile->SetVideoSize(NVR_IMAGE_CHOICE_DEFAULT);
    }
}

// ---- copy and paste ----

Pobject* LayoutSlateCore::ClipboardObjectOf(Icon* icon) {
    // A tile is copied as its placement. Icons of other kinds and tiles without a placement are
    // left to the base class.
    if (auto* tile = dynamic_cast<IoPointIcon*>(icon); tile && tile->GetPosition())
        return tile->GetPosition();
    return TileLayoutCore::ClipboardObjectOf(icon);
}

void LayoutSlateCore::OnUpdatePaste(SaCmdUI& cmd) {
    if (working_ == nullptr) {
        cmd.Enable(false);
        return;
    }
    TileLayoutCore::OnUpdatePaste(cmd);
}

bool LayoutSlateCore::Paste() {
    if (working_ == nullptr) return false;
    // -1 means "not asked yet". Both answers are reset before the paste and again after it, so an
    // answer lives for one paste only and an AddModelObject call outside a paste starts without
    // one.
    paste_count_answer_ = paste_mpeg4_answer_ = -1;
    const bool read = TileLayoutCore::Paste();
    paste_count_answer_ = paste_mpeg4_answer_ = -1;
    // A paste that read nothing must not mark the layout as modified.
    if (read) {
        SetModified(true);
        InvalidateAll();
    }
    return read;
}

// False means that the model is not a placement and is left to the caller. With true the placement
// has been taken over: it went to the tile group or was deleted here, so the caller must not use
// it again.
bool LayoutSlateCore::AddModelObject(Subject* model) {
    auto* placement = dynamic_cast<IoPointPosition*>(model);
    if (placement == nullptr) return false;
    LayoutIconGroup* group = TileGroup();
    pauseLayoutDisplayer();
    // The tile-count answer is kept once a question was needed (a call needing none keeps
    // nothing, so the question comes with the first tile one too many).
    if (paste_count_answer_ == -1) paste_count_answer_ = ConfirmTileCount(1);
    // After a No, each further placement of the same paste comes through here and is deleted
    // without a new question. True is still returned, because the object was dealt with.
    if (paste_count_answer_ == IDNO || group == nullptr || working_ == nullptr) {
        delete placement;
        return true;
    }
    // Copied before the placement is handed to the group, because the placement is not to be
    // touched after that call.
    const IoPointer pointer = placement->GetPointer();
    (void)group->AddTileForPlacement(placement);
    // One Yes covers the rest of the paste, so later tiles are neither looked up nor counted.
    if (paste_mpeg4_answer_ == IDYES) return true;
    IoPointIcon* first = nullptr;
    for (IoPointIcon* tile : Tiles())
        if (tile->GetPosition() && tile->GetPosition()->GetPointer() == pointer) {
            first = tile;
            break;
        }
    if (first == nullptr || !TileReceivesMpeg4(first)) return true;
    // Asked at most once per paste. After a No this test is skipped, and the next line switches
    // each further MPEG-4 tile it finds to JPEG without counting again.
    if (paste_mpeg4_answer_ == -1 && !IsMpeg4LimitKept(first)) paste_mpeg4_answer_ = AskMpeg4Question();
    if (paste_mpeg4_answer_ == IDNO) SwitchTileToJpeg(first);
    return true;
}

// ---- showing a camera on request ----

IoPointIcon* LayoutSlateCore::FindTileInRect(const SaRect& layoutRect) {
    // Matches only when the bounds are equal; a tile that merely overlaps the rectangle is not
    // found.
    for (IoPointIcon* tile : Tiles())
        if (tile->GetBounds() == layoutRect) return tile;
    return nullptr;
}

// Brings a tile already showing the point into view and selects it; false when there is none. A
// selected tile wins at once, otherwise the last match in tile order is taken, since later tiles
// lie in front of earlier ones.
bool LayoutSlateCore::FocusIoPointTile(const IoPointer& point) {
    IoPointIcon* last = nullptr;
    const std::vector<IoPointIcon*> tiles = Tiles();
    // Only tiles later in the order can cover this one, so the search starts just behind it.
    // `tile` has to come from `tiles`: for a tile not found, `at + 1` would run past the end.
    auto overlapped = [&tiles](IoPointIcon* tile) {
        const auto at = std::find(tiles.begin(), tiles.end(), tile);
        return std::any_of(at + 1, tiles.end(), [tile](IoPointIcon* later) {
            return later->GetBounds().Intersects(tile->GetBounds());
        });
    };
    for (IoPointIcon* tile : tiles) {
        if (tile->GetPosition() == nullptr || !(tile->GetPosition()->GetPointer() == point)) continue;
        // Returns without calling SelectOnly, so a selection of several tiles that includes this
        // one is kept.
        if (tile->IsSelected()) {
            if (overlapped(tile)) BringTileToFront(tile);
            return true;
        }
        last = tile;
    }
    if (last == nullptr) return false;
    if (overlapped(last)) BringTileToFront(last);
    last->SelectOnly(true);
    return true;
}

// Selects the first match in tile order and leaves the stacking alone, unlike FocusIoPointTile,
// which prefers a selected or the last match and raises it when covered.
bool LayoutSlateCore::SelectIoPointTile(const IoPointer& point) {
    for (IoPointIcon* tile : Tiles())
        if (tile->GetPosition() && tile->GetPosition()->GetPointer() == point) {
            tile->SelectOnly(true);
            return true;
        }
    return false;
}

void LayoutSlateCore::ShowIoPoint(const IoPointer& point) {
    pauseLayoutDisplayer();
    // An existing tile is reused, so a new one is created only when the camera is not on the
    // layout yet.
    if (FocusIoPointTile(point)) return;
    LayoutIconGroup* group = TileGroup();
    if (group == nullptr || working_ == nullptr) return;
    // The callback reports a place as taken only when a tile has exactly that rectangle. The
    // result is used as a layout position directly, with no origin to take off.
    const SaRect r = FindShownTileRect([this](const SaRect& at) { return FindTileInRect(at) != nullptr; });
    (void)group->CreateTile(new IoPointPosition(point, r.left, r.top, r.Width(), r.Height()));
    InvalidateAll();
}

// ---- popping up a camera ----

namespace {

// Whether any of `tiles` lies wholly inside `r` (layout coordinates).
bool HoldsWholeTile(const std::vector<IoPointIcon*>& tiles, const SaRect& r,
                    const IoPointIcon* except = nullptr) {
    return std::any_of(tiles.begin(), tiles.end(), [&](IoPointIcon* t) {
        const SaRect b = t->GetBounds();
        // Shared edges count as inside, so a tile with exactly the bounds of `r` is held too.
        return t != except && b.left >= r.left && b.top >= r.top && b.right <= r.right &&
               b.bottom <= r.bottom;
    });
}

int32_t RoundUp(int32_t value, int32_t step) {
    // Rounds up to a multiple of step, and zero or less to 0. With step 10, 23 gives (23 + 9) / 10
    // * 10 = 30, and 30 stays 30.
    return value <= 0 ? 0 : (value + step - 1) / step * step;
}

}  // namespace

// Returns the visible percentage of the best tile, or -1 when a share cannot be measured. 0 can
// mean no tile or one that is wholly covered, so tell them apart by `best`. After -1 do not use
// `best`: it may hold an earlier candidate.
int32_t LayoutSlateCore::FindBestVisibleTile(const IoPointer& point, IoPointIcon*& best) {
    best = nullptr;
    int32_t bestVisibility = 0;
    const std::vector<IoPointIcon*> tiles = Tiles();
    for (size_t i = 0; i < tiles.size(); ++i) {
        IoPointIcon* tile = tiles[i];
        if (tile->GetPosition() == nullptr || !(tile->GetPosition()->GetPointer() == point)) continue;
        const SaRect r = tile->GetBounds();
        // Two opposite corners must be in view. Right and bottom lie just outside the tile, hence
        // the 1 taken off for its last pixel.
        if (!IsPointVisible(r.TopLeft()) || !IsPointVisible(SaPoint{r.right - 1, r.bottom - 1})) continue;
        // A tile with a later tile wholly inside it is passed over.
        const std::vector<IoPointIcon*> later(tiles.begin() + std::ptrdiff_t(i) + 1, tiles.end());
        if (HoldsWholeTile(later, r)) continue;
        const int32_t hidden = HiddenPercent(r);
        if (hidden < 0) return -1;
        const int32_t visibility = 100 - hidden;
        // Equal shares go to the later tile, which is further in front: with 70, 90 and 90 the
        // third one is chosen.
        if (best == nullptr || visibility >= bestVisibility) {
            best = tile;
            bestVisibility = visibility;
        }
    }
    return best ? bestVisibility : 0;
}

// Makes sure the camera is seen live: uses its best visible tile or creates one in a better place,
// then selects it and brings it to the front. The result is the visibility found before any tile
// was created, so it is 0 for a camera that had no usable tile, and -1 when it could not be
// measured.
int32_t LayoutSlateCore::PopUpIoPoint(const IoPointer& point) {
    pauseLayoutDisplayer();
    // A drag on the slate, or one from the camera picker, ends as if the button had been released.
    if (MouseState() != SA_MOUSE_IDLE) OnLButtonUp(0, ToDevice(LastPoint()));
    host_->EndCameraPickerDrag();
    LayoutIconGroup* group = TileGroup();
    if (group == nullptr || working_ == nullptr) return 0;
    IoPointIcon* chosen = nullptr;
    const int32_t bestVisibility = FindBestVisibleTile(point, chosen);
    if (bestVisibility < 0) return -1;
    // A tile in full view is used as it is; the search below runs only when a better place might
    // exist.
    if (chosen == nullptr || bestVisibility < 100) {
        // Candidates on the raster from the scroll position (below the header strip).
        const std::vector<IoPointIcon*> tiles = Tiles();
        const SaPoint scroll = ToSlate(SaPoint{0, 0});
        const int32_t x0 = RoundUp(scroll.x, kAlignmentCell.cx);
        // Rounding up keeps the first candidate from starting above the visible part, and max
        // holds it at 0 while the header is still in view. With scroll.y 70, origin_.y 30 and a
        // cell height of 24, 40 becomes 48.
        const int32_t y0 = RoundUp(std::max(0, scroll.y - origin_.y), kAlignmentCell.cy);
        SaRect kept;
        bool tested = false, keptHoldsTile = false, fullyVisible = false;
        int32_t keptVisibility = -1;
        for (int32_t y = y0; !fullyVisible; y += kAlignmentCell.cy) {
            const SaRect first{x0, y, x0 + kShownTileSize.cx, y + kShownTileSize.cy};
            // When even the first column's tile no longer fits at the bottom, lower rows cannot
            // fit either, and the search ends.
            if (!IsPointVisible(SaPoint{first.right - 1, first.bottom - 1})) break;
            // A fallback for the case that each candidate is skipped because a tile already has
            // its exact rectangle.
            if (y == y0) kept = first;
            for (int32_t x = x0;; x += kAlignmentCell.cx) {
                const SaRect c{x, y, x + kShownTileSize.cx, y + kShownTileSize.cy};
                if (!IsPointVisible(SaPoint{c.right - 1, c.bottom - 1})) break;
                if (FindTileInRect(c) != nullptr) continue;
                const int32_t hidden = HiddenPercent(c);
                // An unmeasurable place counts as fully covered and the search goes on, whereas
                // FindBestVisibleTile gives up in that case.
                const int32_t visibility = hidden < 0 ? 0 : 100 - hidden;
                const bool holds = HoldsWholeTile(tiles, c);
                // More visibility wins; at equal visibility a place that would not cover a whole
                // tile replaces one that would. Other ties keep the earlier place, the one further
                // up or left.
                if (!tested || visibility > keptVisibility ||
                    (visibility == keptVisibility && keptHoldsTile && !holds)) {
                    kept = c;
                    keptVisibility = visibility;
                    keptHoldsTile = holds;
                    tested = true;
                }
                // Nothing can beat this place. The break leaves the row, and the flag ends the
                // loop over the rows.
                if (visibility == 100 && !holds) {
                    fullyVisible = true;
                    break;
                }
            }
        }
        // An existing tile gives way only to a faultless place or a strictly more visible one: at
        // 70 percent, a candidate with 70 changes nothing and one with 80 gets a new tile.
        if (chosen == nullptr || fullyVisible || bestVisibility < keptVisibility) {
            // Still empty when the window is too small for even one candidate; the tile then goes
            // to the starting corner, partly out of view.
            if (kept.IsEmpty()) kept = SaRect{x0, y0, x0 + kShownTileSize.cx, y0 + kShownTileSize.cy};
            if (group->CreateTile(
                    new IoPointPosition(point, kept.left, kept.top, kept.Width(), kept.Height())) == 1)
                chosen = FirstSelectedTile();
        }
    }
    if (chosen != nullptr) {
        // A reused tile may still be playing a recording, so it is put back to live and its stored
        // state is updated to the same mode.
        if (auto* video = dynamic_cast<VideoInputIcon*>(chosen); video && video->GetPlayMode() != kPmLive) {
            video->setPlayMode(0, kPmLive, 0);
            StoreTileState(video, kPmLive);
        }
        chosen->SelectOnly(true);
        BringTileToFront(chosen);
    }
    InvalidateAll();
    return bestVisibility;
}
