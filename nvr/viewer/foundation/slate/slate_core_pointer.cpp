// The slate core's mouse and keyboard input: selection by click, Control
// and band, moving and resizing the selection, resizing a bounded slate by
// its border, panning, context menus, and dragging an icon out to another
// slate window (the sending side of "SAS_DragCanAccept" / "SAS_DragDrop").
//
// Mouse state: 0 idle, 1 pressed (not moved yet), 2 dragging. A press
// chooses the drag mode (SA_DRAG_*); the first move starts the feedback,
// later moves update it, the release commits. Feedback is drawn as focus
// rectangles on the window's dc, which puts them in the window's overlay.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "nvr/viewer/foundation/observer/change_manager.h"
#include "nvr/viewer/foundation/observer/drag_data.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/foundation/slate/slate_globals.h"

namespace {

// A slate point in the coordinates of the icon's parent group.
SaPoint RelativeTo(const Icon* icon, SaPoint p) {
    const IconGroup* group = icon ? icon->GetParent() : nullptr;
    // An icon without a parent group already lives in slate coordinates, so its point passes
    // unchanged. With a group origin of (100, 50), slate point (120, 70) becomes (20, 20).
    return group ? p - group->GetOrigin() : p;
}

// The editor must not be null; the mouse handlers call this only after testing editor_.
SaPoint RelativeToEditor(SaSlateEditor* editor, SaPoint p) {
    IconGroup* group = editor->Group();
    return group ? p - group->GetOrigin() : p;
}

// The cursor for a handle (index + 9 when the icon cannot resize both ways).
constexpr SaCursorSpec kHandleCursors[18] = {
    {false, SA_CURSOR_MOVE}, {true, SA_IDC_SIZENWSE},      {true, SA_IDC_SIZENESW},
    {true, SA_IDC_SIZENESW}, {true, SA_IDC_SIZENWSE},      {true, SA_IDC_SIZENS},
    {true, SA_IDC_SIZENS},   {true, SA_IDC_SIZEWE},        {true, SA_IDC_SIZEWE},
    {false, SA_CURSOR_MOVE}, {true, SA_IDC_SIZENWSE},      {true, SA_IDC_SIZENESW},
    {true, SA_IDC_SIZENESW}, {true, SA_IDC_SIZENWSE},      {true, SA_IDC_SIZENS},
    {true, SA_IDC_SIZENS},   {false, SA_CURSOR_LEFT_EDGE}, {false, SA_CURSOR_RIGHT_EDGE},
};

// Clears the dragged handle for its lifetime (programmatic moves never resize).
class HandleCleared {
  public:
    // The constructor saves the handle before zeroing it, and the destructor puts it back however
    // the scope is left. Copying is deleted because a second copy would restore the handle at a
    // time of its own.
    HandleCleared() : saved_(SaSlateCore::DraggedHandle()) { SaSlateCore::SetDraggedHandle(0); }
    ~HandleCleared() { SaSlateCore::SetDraggedHandle(saved_); }
    HandleCleared(const HandleCleared&) = delete;
    HandleCleared& operator=(const HandleCleared&) = delete;

  private:
    int saved_;
};

}  // namespace

// ---- left button ----

void SaSlateCore::OnLButtonDown(uint32_t flags, SaPoint device) {
    keyFlags_ = flags;
    const SaPoint p = ToSlate(device);
    // While an editor is open it takes the whole press, and the slate's own press point, drag mode
    // and selection stay as they were.
    if (editor_) {
        editor_->OnLButtonDown(flags, RelativeToEditor(editor_, p));
        return;
    }
    pressDevice_ = device;
    // The pending deselection is shared through the globals, so one left from an earlier press is
    // dropped before any early return.
    SlateGlobals().deferredDeselection = nullptr;
    // A further press during a drag must not replace the mode and press point which that drag
    // still measures from.
    if (!IsInSlate(p) || mouseState_ == SA_MOUSE_DRAGGING) return;
    SetDraggedHandle(0);
    // Stays 0 for the length of the gesture; OnLButtonUp sets it back to 1.
    selectionFrames_ = 0;
    InvalidateAll();
    Dc* dc = PreparedDc();

    // Which icon the press is on: the first selected one keeps it when one
    // of its handles is hit; Alt reaches the icon beneath it.
    Icon* first = FirstSelectedIcon();
    // The selected icon is considered only when it is topmost at the point, or when
    // selectionHitPriority_ lets it win while covered.
    if (first && (HitTest(p) == first || selectionHitPriority_)) {
        const SaPoint rel = RelativeTo(first, p);
        if (first->HitTestHandle(dc, rel)) {
            currentIcon_ = first;
        } else if (flags & SA_MK_ALT) {
            // With the selected icon skipped, HitTest finds what lies below. If nothing does, the
            // skip is lifted and the test repeated, so Alt over a lone icon still hits that icon.
            Icon::SetHitSkip(first);
            currentIcon_ = HitTest(p);
            if (!currentIcon_) {
                Icon::SetHitSkip(nullptr);
                currentIcon_ = HitTest(p);
            }
        } else {
            Icon::SetHitSkip(nullptr);
            currentIcon_ = selectionHitPriority_ && first->HitTest(rel) ? first : HitTest(p);
        }
    } else {
        Icon::SetHitSkip(nullptr);
        currentIcon_ = HitTest(p);
    }

    if (Icon* icon = currentIcon_) {
        const SaPoint rel = RelativeTo(icon, p);
        // A Control press on a selected icon may start a move of the whole selection, so the icon
        // stays selected for now and is deselected at the release.
        if ((flags & SA_MK_CONTROL) && icon->IsSelected()) SlateGlobals().deferredDeselection = icon;
        if (raiseOnClick_ && !(flags & SA_MK_CONTROL) && !icon->IsSelected() && IsCovered(icon))
            BringToFront(icon);
        // Read before OnButtonDown, which may select the icon; the handle choice below needs the
        // state from before the press.
        const bool wasSelected = icon->IsSelected();
        // The icon picks the drag mode. SA_DRAG_CLICK means there is nothing to drag: the state
        // stays idle, so later moves only hover and the release commits nothing.
        dragMode_ = icon->OnButtonDown(dc, rel, flags);
        if (dragMode_ != SA_DRAG_CLICK) {
            mouseState_ = SA_MOUSE_PRESSED;
            int handle = icon->HitTestHandle(dc, rel);
            // A press that lands on an icon not yet selected moves it rather than resizing it,
            // even at a handle position, unless its style offers handles while unselected.
            if (!wasSelected && !(icon->GetStyle() & SA_STYLE_HANDLES_UNSELECTED)) handle = 0;
            SetDraggedHandle(handle);
        } else {
            mouseState_ = SA_MOUSE_IDLE;
        }
    } else {
        // On empty slate the border comes first, then Shift, then panning, and the plain band is
        // what remains.
        mouseState_ = SA_MOUSE_PRESSED;
        borderCode_ = HitTestBorder(p);
        if (borderCode_ != 0) {
            dragMode_ = SA_DRAG_BORDER;
        } else if (flags & SA_MK_SHIFT) {
            dragMode_ = SA_DRAG_SHIFT_BAND;
        } else if (pointerMode_ == 1 && CanPanAt(p)) {
            dragMode_ = SA_DRAG_PAN;
        } else {
            dragMode_ = SA_DRAG_BAND;
        }
    }
    // Both points start equal, so an offset taken from lastPoint_ is zero until the first move has
    // been handled.
    pressPoint_ = lastPoint_ = p;
    lastDevice_ = device;
}

void SaSlateCore::OnMouseMove(uint32_t flags, SaPoint device) {
    keyFlags_ = flags;
    // Moves can still arrive while the popup menu is up; hovering then would change currentIcon_
    // and the cursor beneath the menu.
    if (menuTracking_) return;
    const SaPoint p = ToSlate(device);
    if (editor_) {
        editor_->OnMouseMove(flags, RelativeToEditor(editor_, p));
        return;
    }
    // Once FirstMove has created the record, moves bypass PointerMove. The state stays dragging,
    // so the release still reaches FinishDragOut.
    if (drag_) {
        DragOutMove(device);
        return;
    }
    PointerMove(flags, p, device);
}

void SaSlateCore::PointerMove(uint32_t flags, SaPoint p, SaPoint device) {
    switch (mouseState_) {
        case SA_MOUSE_PRESSED:
            FirstMove(flags, p, device);
            break;
        case SA_MOUSE_DRAGGING:
            LaterMove(flags, p, device);
            break;
        default:
            Hover(p);
            break;
    }
    // Capture keeps the moves coming when the mouse leaves the window during a gesture. Plain
    // hovering takes none, and OnLButtonUp releases it under the same condition.
    if (mouseState_ != SA_MOUSE_IDLE && services_) services_->SetCapture();
    // Updated only after the handlers, because LaterMove needs the previous point to erase the old
    // feedback and to measure the pan.
    lastPoint_ = p;
    lastDevice_ = device;
}

void SaSlateCore::FirstMove(uint32_t flags, SaPoint p, SaPoint device) {
    // Paints what the press invalidated before any feedback is drawn, so that this painting does
    // not come on top of it.
    UpdateWindow();
    Dc* dc = PreparedDc();
    switch (dragMode_) {
        case SA_DRAG_MOVE:
            // Control-dragging an icon outside the selection adds it first, so it moves with the
            // others.
            if (currentIcon_ && (flags & SA_MK_CONTROL) && !currentIcon_->IsSelected())
                selection_.ToggleSelection(currentIcon_);
            SetHandleCursor(DraggedHandle(), currentIcon_);
            if (dc) {
                // Nothing has been drawn yet, so the old offset is 0, 0 and only the draw flag is
                // passed. Each icon is drawn with the dc shifted to its own parent group.
                for (Icon* icon : selection_.Icons()) {
                    SpaceTranslator shift(*dc, icon->GetParent());
                    icon->DragFeedback(*dc, p, flags, 0, 0, p.x - pressPoint_.x, p.y - pressPoint_.y,
                                       SA_FEEDBACK_DRAW);
                }
            }
            break;
        case SA_DRAG_OUT:
            if (currentIcon_ && !drag_) BeginDrag(currentIcon_);
            break;
        case SA_DRAG_SHIFT_BAND:
        case SA_DRAG_BAND:
            bandRect_ = SaRect::FromPoints(pressPoint_, p);
            if (bandByInvalidation_) {
                InvalidateLogicalRect(bandRect_, false);
                UpdateWindow();
            } else {
                ToggleFocusRect(bandRect_);
            }
            break;
        case SA_DRAG_PAN:
            // Panning is measured in device units, since it changes which slate point lies under
            // the mouse.
            Pan(device.x - lastDevice_.x, device.y - lastDevice_.y);
            break;
        case SA_DRAG_BORDER:
            // The drag works on a copy; slateRect_ keeps its old value until the release.
            SlateGlobals().borderDragRect = slateRect_;
            ToggleFocusRect(slateRect_.Normalized());
            break;
        default:
            break;
    }
    // Set for every mode, also those without feedback, so the release can tell a drag from a
    // click.
    mouseState_ = SA_MOUSE_DRAGGING;
}

void SaSlateCore::LaterMove(uint32_t flags, SaPoint p, SaPoint device) {
    switch (dragMode_) {
        case SA_DRAG_MOVE:
            if (Dc* dc = PreparedDc()) {
                for (Icon* icon : selection_.Icons()) {
                    SpaceTranslator shift(*dc, icon->GetParent());
                    // Erases at the previous offset and draws at the new one in a single call.
                    // Pressed at x 100, last at 110 and now at 115, the feedback goes from offset
                    // 10 to offset 15.
                    icon->DragFeedback(*dc, p, flags, lastPoint_.x - pressPoint_.x,
                                       lastPoint_.y - pressPoint_.y, p.x - pressPoint_.x, p.y - pressPoint_.y,
                                       SA_FEEDBACK_ERASE | SA_FEEDBACK_DRAW);
                }
            }
            break;
        case SA_DRAG_SHIFT_BAND:
        case SA_DRAG_BAND:
            if (bandByInvalidation_) {
                // The old band must be invalidated before bandRect_ changes and the new one after
                // it, so the repaint covers both areas.
                InvalidateLogicalRect(bandRect_, false);
                bandRect_ = SaRect::FromPoints(pressPoint_, p);
                InvalidateLogicalRect(bandRect_, false);
                UpdateWindow();
            } else {
                // Drawing the same rectangle a second time removes it, so the old band is toggled
                // off before the new one is toggled on.
                ToggleFocusRect(bandRect_);
                bandRect_ = SaRect::FromPoints(pressPoint_, p);
                ToggleFocusRect(bandRect_);
            }
            break;
        case SA_DRAG_PAN:
            Pan(device.x - lastDevice_.x, device.y - lastDevice_.y);
            break;
        case SA_DRAG_BORDER: {
            // The edges may cross during the drag, so only the drawn outline is normalized and the
            // grabbed edge keeps following the mouse. Left 130 with right 100 is drawn as 100 to
            // 130.
            SaRect& r = SlateGlobals().borderDragRect;
            ToggleFocusRect(r.Normalized());
            // The code is a set of bits, so a corner moves two edges at once.
            if (borderCode_ & SA_BORDER_LEFT) r.left = p.x;
            if (borderCode_ & SA_BORDER_RIGHT) r.right = p.x;
            if (borderCode_ & SA_BORDER_TOP) r.top = p.y;
            if (borderCode_ & SA_BORDER_BOTTOM) r.bottom = p.y;
            ToggleFocusRect(r.Normalized());
            break;
        }
        default:
            break;
    }
}

void SaSlateCore::Hover(SaPoint p) {
    // This is 0 wherever an icon is hit, so an icon near the border gets its own hover and cursor.
    const int32_t border = HitTestBorder(p);
    if (border == 0) {
        // Hovering makes the first selected icon current again, or null without a selection,
        // whichever icon is under the mouse.
        currentIcon_ = FirstSelectedIcon();
        Icon* icon = nullptr;
        if (selectionHitPriority_ && currentIcon_ && currentIcon_->HitTest(RelativeTo(currentIcon_, p))) {
            icon = currentIcon_;
        } else {
            icon = HitTest(p);
        }
        if (icon) {
            const SaPoint rel = RelativeTo(icon, p);
            icon->OnHover(rel);
            icon->SetCursorAt(rel);
        } else if (pointerMode_ == 1 && CanPanAt(p)) {
            SetCursorSpec(SaCursorSpec{false, SA_CURSOR_MOVE});
        } else {
            SetSystemCursor(SA_IDC_ARROW);
        }
    } else if (border == (SA_BORDER_LEFT | SA_BORDER_TOP) || border == (SA_BORDER_RIGHT | SA_BORDER_BOTTOM)) {
        // Opposite corners share a diagonal, hence one cursor for both.
        SetSystemCursor(SA_IDC_SIZENWSE);
    } else if (border == (SA_BORDER_RIGHT | SA_BORDER_TOP) || border == (SA_BORDER_LEFT | SA_BORDER_BOTTOM)) {
        SetSystemCursor(SA_IDC_SIZENESW);
    } else if (border & (SA_BORDER_LEFT | SA_BORDER_RIGHT)) {
        // The four plain corner codes are dealt with above, so a left or right bit here gives the
        // horizontal arrow; what remains has only top or bottom bits.
        SetSystemCursor(SA_IDC_SIZEWE);
    } else {
        SetSystemCursor(SA_IDC_SIZENS);
    }
}

void SaSlateCore::OnLButtonUp(uint32_t flags, SaPoint device) {
    keyFlags_ = flags;
    const SaPoint p = ToSlate(device);
    if (editor_) {
        editor_->OnLButtonUp(flags, RelativeToEditor(editor_, p));
        return;
    }
    if (mouseState_ != SA_MOUSE_IDLE && services_) services_->ReleaseCapture();
    Dc* dc = PreparedDc();
    // The first selected icon hears of the release before the selection or any position is changed
    // below.
    if (Icon* first = FirstSelectedIcon()) {
        if (dc) {
            SpaceTranslator shift(*dc, first->GetParent());
            first->OnButtonUp(dc, RelativeTo(first, p), flags);
        } else {
            first->OnButtonUp(nullptr, RelativeTo(first, p), flags);
        }
    }

    if (mouseState_ == SA_MOUSE_PRESSED) {
        // A press on empty slate released without a move clears the selection. A Shift, pan or
        // border press leaves it alone.
        if (dragMode_ == SA_DRAG_CLICK || dragMode_ == SA_DRAG_BAND) {
            selection_.DeselectAll(nullptr);
        } else if ((dragMode_ == SA_DRAG_MOVE || dragMode_ == SA_DRAG_SELECT_ONLY) &&
                   (flags & SA_MK_CONTROL) && currentIcon_) {
            auto clearsAll = [](Icon* icon) {
                // Both bits must be set. If either the first selected icon or the pressed one has
                // them, a Control click clears the whole selection.
                constexpr uint32_t both = SA_STYLE_CLEAR_ON_CONTROL | SA_STYLE_SELECTABLE;
                return icon && (icon->GetStyle() & both) == both;
            };
            if (clearsAll(FirstSelectedIcon()) || clearsAll(currentIcon_)) selection_.DeselectAll(nullptr);
            CarryOutDeferredDeselection();
        }
    } else if (mouseState_ == SA_MOUSE_DRAGGING) {
        switch (dragMode_) {
            case SA_DRAG_MOVE:
                CommitMove(flags, p);
                break;
            case SA_DRAG_OUT:
                FinishDragOut();
                break;
            case SA_DRAG_SHIFT_BAND: {
                ToggleBand(bandRect_);
                // The size is judged in device units, so the threshold does not depend on the
                // zoom. A band of 6 by 4 adds up to 10 and counts as a click that deselects; 6 by
                // 5 does not.
                const SaRect d = dc ? dc->LPtoDP(bandRect_) : bandRect_;
                if (bandRect_.IsEmpty() || d.Width() + d.Height() <= 10) {
                    selection_.DeselectAll(nullptr);
                } else {
                    InvalidateAll();
                }
                break;
            }
            case SA_DRAG_BAND: {
                ToggleBand(bandRect_);
                selection_.DeselectAll(nullptr);
                // The loop runs over a copy, so it does not depend on icons_ staying unchanged
                // while icons are being selected. The last icon selected ends up as currentIcon_.
                std::vector<Icon*> icons(icons_->begin(), icons_->end());
                for (Icon* icon : icons)
                    if (icon->IsActive())
                        if (Icon* selected = icon->SelectIfInside(bandRect_)) currentIcon_ = selected;
                break;
            }
            case SA_DRAG_SELECT_ONLY:
                // This mode moves nothing, so only the deselection held back at the press is left
                // to do.
                CarryOutDeferredDeselection();
                break;
            case SA_DRAG_BORDER:
                // The outline is toggled off first, while the dc still matches the slate it was
                // drawn on.
                ToggleFocusRect(SlateGlobals().borderDragRect.Normalized());
                SetSlateRect(SlateGlobals().borderDragRect, true);
                if (fixedBounds_) ResetBounds();
                UpdateScrollSizes();
                InvalidateAll();
                break;
            default:
                break;
        }
    }
    lastPoint_ = p;
    lastDevice_ = device;
    dragMode_ = SA_DRAG_CLICK;
    mouseState_ = SA_MOUSE_IDLE;
    // A handle stays dragged only while the button is down: later moves by
    // key or by program must not resize.
    SetDraggedHandle(0);
    selectionFrames_ = 1;
    InvalidateAll();
}

void SaSlateCore::CommitMove(uint32_t flags, SaPoint p) {
    // The feedback still stands at the last move, while the commit uses the release point.
    // OnLButtonUp must therefore update lastPoint_ only after this call.
    const SaPoint drawn = lastPoint_ - pressPoint_;
    SaPoint offset = p - pressPoint_;
    // The limit applies to moves only, not to resizing by a handle.
    if (keepInside_ && DraggedHandle() == 0) {
        SaRect box;
        for (Icon* icon : selection_) box = box.Union(icon->GetSlateBounds());
        if (!box.IsEmpty()) {
            // The whole selection is limited as one box, so its icons keep their distances. With
            // box.left 30, an offset of -50 becomes -30 and the box stops at 0. If the box is too
            // large for both limits, the left and top ones win.
            offset.x = std::max(std::min(offset.x, SA_KEEP_INSIDE_LIMIT - box.right), -box.left);
            offset.y = std::max(std::min(offset.y, SA_KEEP_INSIDE_LIMIT - box.bottom), -box.top);
        }
    }
    Dc* dc = PreparedDc();
    ChangeManager* changes = ChangeManager::instance();
    // All commits of one drag form one change group, so every path through the loop has to reach
    // endGroup.
    changes->beginGroup();
    std::unordered_set<Subject*> committed;
    for (Icon* icon : selection_.Icons()) {
        Subject* model = icon->GetModelObject();
        // Several selected icons may show the same model. Only the first of them commits, or the
        // model would move once per icon; an icon without a model always commits.
        const bool commit = !model || committed.insert(model).second;
        if (dc) {
            SpaceTranslator shift(*dc, icon->GetParent());
            // Erased for every icon, even one that does not commit, since each drew its own
            // feedback.
            icon->DragFeedback(*dc, p, flags, drawn.x, drawn.y, offset.x, offset.y, SA_FEEDBACK_ERASE);
            if (commit)
                icon->DragFeedback(*dc, p, flags, drawn.x, drawn.y, offset.x, offset.y, SA_FEEDBACK_COMMIT);
        } else if (commit) {
            int32_t dx = offset.x, dy = offset.y;
            icon->GetResizableAxes(dx, dy);
            icon->MoveBy(nullptr, dx, dy, true, true);
        }
    }
    changes->endGroup();
    if (unboundedHitArea_) UpdateScrollSizes();
    modified_ = true;
    CarryOutDeferredDeselection();
}

void SaSlateCore::CarryOutDeferredDeselection() {
    // The pointer is taken out before it is used, so one press deselects at most once.
    if (Icon* icon = std::exchange(SlateGlobals().deferredDeselection, nullptr))
        selection_.SetSelected(icon, false, true);
}

void SaSlateCore::ToggleFocusRect(const SaRect& r) {
    // Without a dc there is nothing on screen to toggle, and the drag goes on without feedback.
    if (Dc* dc = PreparedDc()) dc->DrawFocusRect(r);
}

void SaSlateCore::ToggleBand(const SaRect& band) {
    if (bandByInvalidation_) {
        InvalidateLogicalRect(band, false);
    } else {
        ToggleFocusRect(band);
    }
}

void SaSlateCore::OnLButtonDblClk(uint32_t flags, SaPoint device) {
    keyFlags_ = flags;
    // An empty slate stops here, so FitToContent below always has icons to work with.
    if (!HasIcons() || (flags & SA_MK_ALT)) return;
    const SaPoint p = ToSlate(device);
    if (!IsInSlate(p)) return;
    // A skip left by an earlier Alt press would hide that icon from this hit test.
    Icon::SetHitSkip(nullptr);
    Icon* icon = HitTest(p);
    if (icon != currentIcon_) {
        selectionFrames_ = 0;
        InvalidateAll();
    }
    currentIcon_ = icon;
    bool acted = false;
    if (icon && (icon->GetStyle() & SA_STYLE_DOUBLE_CLICK)) {
        icon->OnDoubleClick(this);
        acted = true;
    } else if (!icon) {
        FitToContent();
        InvalidateAll();
        acted = true;
    }
    if (services_) services_->ReleaseCapture();
    dragMode_ = SA_DRAG_CLICK;
    if (acted) {
        selectionFrames_ = 1;
        InvalidateAll();
    }
}

// ---- drag out ----

void SaSlateCore::BeginDrag(Icon* icon) {
    // The core owns the record from the first move until EndDrag, and OnMouseMove takes a non-null
    // drag_ as the sign that a drag out is running.
    drag_ = std::make_unique<DragData>(icon);
}

void SaSlateCore::EndDrag() {
    drag_.reset();
}

void SaSlateCore::OnDragCanAccept(DragData* record) {
    // Refuses every record, which gives the sender the "no" cursor and keeps it from sending a
    // drop.
    if (record) record->accepted = false;
}

SaSize SaSlateCore::GetDragExtent(DragData* record) {
    // A payload that is not an icon yields an empty extent.
    auto* icon = record ? dynamic_cast<Icon*>(record->payload()) : nullptr;
    return icon ? icon->GetBounds().Size() : SaSize{};
}

void SaSlateCore::DrawDragFeedback(DragData* record) {
    if (!record) return;
    const SaSize extent = GetDragExtent(record);
    auto at = [&extent](const DragPoint& p) { return SaRect{p.x, p.y, p.x + extent.cx, p.y + extent.cy}; };
    // Entering only draws, leaving only erases, and moving within the window erases at the old
    // place before drawing at the new one.
    if (record->state == DRAG_STATE_OVER || record->state == DRAG_STATE_LEAVE)
        ToggleFocusRect(at(record->previous));
    if (record->state == DRAG_STATE_ENTER || record->state == DRAG_STATE_OVER)
        ToggleFocusRect(at(record->current));
}

void SaSlateCore::SendDrag(platform::ui::WindowHandle target, SaDragMessage message) {
    if (services_ && target && drag_) services_->SendDragMessage(target, message, *drag_);
}

void SaSlateCore::DragOutMove(SaPoint device) {
    if (!services_) return;
    DragData& r = *drag_;
    const SaPoint screen = services_->ClientToScreen(device);
    const platform::ui::WindowHandle target = services_->WindowFromPoint(screen);
    // The first move counts this window as the previous target.
    if (!r.targetWindow) r.targetWindow = services_->GetWindowHandle();
    const SaPoint client = target ? services_->ScreenToClient(target, screen) : screen;
    // Must come before current is overwritten; the target erases its feedback at previous.
    r.previous = r.current;
    r.current = DragPoint{client.x, client.y};
    // Cleared before each query, so a target that does not answer counts as refusing.
    r.accepted = false;
    if (r.state == DRAG_STATE_NEW) {
        r.state = DRAG_STATE_ENTER;
        SendDrag(target, SaDragMessage::kCanAccept);
    } else if (target == r.targetWindow) {
        r.state = DRAG_STATE_OVER;
        SendDrag(target, SaDragMessage::kCanAccept);
    } else {
        // On crossing into another window the old one is told to leave first, so it can erase its
        // feedback. Its answer is then cleared, because only the new window's answer may choose
        // the cursor.
        r.state = DRAG_STATE_LEAVE;
        SendDrag(r.targetWindow, SaDragMessage::kCanAccept);
        r.state = DRAG_STATE_ENTER;
        r.accepted = false;
        SendDrag(target, SaDragMessage::kCanAccept);
    }
    r.targetWindow = target;
    SetCursorSpec(r.accepted ? SaCursorSpec{r.systemCursor, r.cursorId} : SaCursorSpec{true, SA_IDC_NO});
}

void SaSlateCore::FinishDragOut() {
    if (!drag_) return;
    DragData& r = *drag_;
    // A drag released before DragOutMove ever ran is still in the new state, so no window is told
    // anything.
    if (r.state == DRAG_STATE_ENTER || r.state == DRAG_STATE_OVER) {
        r.state = DRAG_STATE_LEAVE;
        // The target erases at previous, which must be the place it drew last. It is asked once
        // more whether it accepts, and the drop is sent only after a yes.
        r.previous = r.current;
        r.accepted = false;
        SendDrag(r.targetWindow, SaDragMessage::kCanAccept);
        if (r.accepted) SendDrag(r.targetWindow, SaDragMessage::kDrop);
    }
    EndDrag();
}

void SaSlateCore::ReceiveDragMessage(SaDragMessage message, DragData& record) {
    // Only current is converted: the sender copies it to previous on the next move, so previous
    // arrives in slate coordinates already. A leave is not converted, because current then either
    // belongs to the window being entered or was converted earlier.
    if (record.state == DRAG_STATE_ENTER || record.state == DRAG_STATE_OVER) {
        const SaPoint p = ToSlate(SaPoint{record.current.x, record.current.y});
        record.current = DragPoint{p.x, p.y};
    }
    if (message == SaDragMessage::kCanAccept) {
        OnDragCanAccept(&record);
    } else {
        OnDragDrop(&record);
    }
}

// ---- right button and the context menu ----

void SaSlateCore::OnRButtonDown(uint32_t flags, SaPoint device) {
    keyFlags_ = flags;
    // A right press during a left-button gesture is ignored, since it would overwrite pressPoint_.
    if (mouseState_ != SA_MOUSE_IDLE) return;
    const SaPoint p = ToSlate(device);
    pressPoint_ = p;
    pressDevice_ = device;
    selectionFrames_ = 0;
    InvalidateAll();
    Dc* dc = PreparedDc();

    Icon* first = FirstSelectedIcon();
    bool firstQualifies = false;
    if (first && (HitTest(p) == first || selectionHitPriority_)) {
        const SaPoint rel = RelativeTo(first, p);
        constexpr uint32_t menuStyles = SA_STYLE_HANDLES | SA_STYLE_HORIZONTAL | SA_STYLE_VERTICAL;
        // The selected icon gets the menu when a handle is hit, or when the point is inside it and
        // it has one of these styles. Otherwise the icon found by HitTest gets it.
        firstQualifies =
            first->HitTestHandle(dc, rel) != 0 || (first->HitTest(rel) && (first->GetStyle() & menuStyles));
    }
    if (firstQualifies) {
        menuIcon_ = first;
    } else {
        Icon::SetHitSkip(nullptr);
        menuIcon_ = HitTest(p);
    }
    // A right press on the only selected icon keeps the selection; any other press replaces it.
    if (!(selection_.size() == 1 && selection_[0] == menuIcon_)) {
        selection_.DeselectAll(nullptr);
        currentIcon_ = nullptr;
    }
    NewContextMenu();
    bool show = false;
    if (Icon* icon = menuIcon_) {
        selection_.SetSelected(icon, true, true);
        currentIcon_ = icon;
        const SaPoint rel = RelativeTo(icon, p);
        if (icon->HasContextMenu(dc, rel, flags) == 7) {
            // The flags must match exactly: with Control held as well, the icon gets 0 instead of
            // 1.
            const bool rightAndShift = flags == (SA_MK_RBUTTON | SA_MK_SHIFT);
            show = icon->BuildContextMenu(menu_.get(), rightAndShift ? 1 : 0) != 0;
            icon->OnContextMenuBuilt();
        }
    } else {
        show = BuildContextMenu(menu_.get(), pressPoint_);
    }
    pendingMenuCommand_ = 0;
    if (show && dc) pendingMenuCommand_ = TrackContextMenu(*dc, p, true);
    selectionFrames_ = 1;
    InvalidateAll();
    // The command runs after the menu has closed and the frames are back on. The pending value is
    // cleared before the command starts, and 0 means nothing was chosen.
    if (int32_t command = std::exchange(pendingMenuCommand_, 0)) ChooseMenuCommand(command);
}

void SaSlateCore::OnRButtonUp(uint32_t flags, SaPoint device) {
    keyFlags_ = flags;
    (void)device;
}

int32_t SaSlateCore::TrackContextMenu(Dc& dc, SaPoint p, bool rightButton) {
    if (!services_ || !menu_) return 0;
    const SaPoint screen = services_->ClientToScreen(dc.LPtoDP(p));
    // The flag is up exactly while the popup runs, which makes OnMouseMove ignore moves.
    menuTracking_ = true;
    const int32_t chosen = services_->TrackPopupMenu(*menu_, screen, rightButton);
    menuTracking_ = false;
    return chosen;
}

void SaSlateCore::ChooseMenuCommand(int32_t commandId) {
    if (!menu_) return;
    // Recorded first, so the choice is already in the menu's manager when OnMenuCommand receives
    // the menu.
    if (SaMenuContextMgr* mgr = menu_->GetContextManager()) mgr->SetChosenCommand(commandId);
    selectionFrames_ = 0;
    InvalidateAll();
    if (Icon* icon = menuIcon_) {
        // Taken before the command runs, since the icon may be gone or changed afterwards and its
        // old area needs repainting.
        const SaRect bounds = icon->GetSlateBounds();
        const int32_t answer = icon->OnMenuCommand(this, menu_.get());
        if (answer == -1) {
            // The icon is gone.
            modified_ = true;
            menuIcon_ = nullptr;
        } else if (answer == 1) {
            modified_ = true;
            InvalidateLogicalRect(bounds, true);
        }
    } else {
        OnMenuCommand(menu_.get(), pressPoint_);
    }
    selectionFrames_ = 1;
    InvalidateAll();
}

// ---- keys ----

void SaSlateCore::OnKey(uint32_t keyCode, uint32_t repeat, uint32_t flags) {
    (void)repeat;
    (void)flags;
    // With a grid each arrow key moves by one grid step, otherwise by one unit.
    const int32_t stepX = HasGrid() ? gridX_ : 1, stepY = HasGrid() ? gridY_ : 1;
    switch (keyCode) {
        case SA_VK_LEFT:
            MoveSelectionBy(-stepX, 0);
            break;
        case SA_VK_UP:
            MoveSelectionBy(0, -stepY);
            break;
        case SA_VK_RIGHT:
            MoveSelectionBy(stepX, 0);
            break;
        case SA_VK_DOWN:
            MoveSelectionBy(0, stepY);
            break;
        case SA_VK_TAB:
            SelectNextIcon();
            break;
        default:
            break;
    }
}

void SaSlateCore::OnChar(char16_t ch, uint32_t repeat, uint32_t flags) {
    (void)ch;
    (void)repeat;
    (void)flags;
}

void SaSlateCore::MoveSelectionBy(int32_t dx, int32_t dy) {
    selectionFrames_ = 0;
    InvalidateAll();
    // A copy, so the loop does not depend on the selection staying the same while icons move.
    const std::vector<Icon*> selected = selection_.Icons();
    if (!selected.empty()) {
        // Keeps the arrow keys from resizing, even if a handle is held at that moment.
        HandleCleared noResize;
        Dc* dc = PreparedDc();
        ChangeManager* changes = ChangeManager::instance();
        changes->beginGroup();
        for (auto it = selected.rbegin(); it != selected.rend(); ++it) (*it)->MoveBy(dc, dx, dy, true, true);
        changes->endGroup();
        modified_ = true;
    }
    selectionFrames_ = 1;
    InvalidateAll();
}

void SaSlateCore::SelectNextIcon() {
    selectionFrames_ = 0;
    InvalidateAll();
    // Must be read before DeselectAll empties the selection.
    currentIcon_ = FirstSelectedIcon();
    selection_.DeselectAll(nullptr);
    if (currentIcon_) {
        // With nothing selected, or with an icon that is not itself in icons_, no next icon is
        // chosen and the selection stays empty.
        const std::ptrdiff_t at = icons_->IndexOf(currentIcon_);
        if (at >= 0) {
            // Wraps around at the end: of three icons, index 2 is followed by 0.
            const size_t next = size_t(at) + 1 < icons_->size() ? size_t(at) + 1 : 0;
            selection_.SetSelected((*icons_)[next], true, true);
        }
    }
    selectionFrames_ = 1;
    InvalidateAll();
}

// ---- border and cursors ----

int32_t SaSlateCore::HitTestBorder(SaPoint p) {
    // An icon at the point takes precedence over the border.
    if (!bounded_ || HitTest(p)) return 0;
    // Only the strip just outside the slate counts, up to borderTolerance_ wide.
    if (slateRect_.Contains(p) || !slateRect_.Inflated(borderTolerance_, borderTolerance_).Contains(p))
        return 0;
    int32_t code = 0;
    // The grab width reaches inward from each edge, which makes corners easier to hit. For a slate
    // from 0 to 100 with a grab width of 5, (102, 50) gives right alone and (102, 98) gives right
    // and bottom.
    if (p.x <= slateRect_.left + borderGrabWidth_) code |= SA_BORDER_LEFT;
    if (p.x >= slateRect_.right - borderGrabWidth_) code |= SA_BORDER_RIGHT;
    if (p.y <= slateRect_.top + borderGrabWidth_) code |= SA_BORDER_TOP;
    if (p.y >= slateRect_.bottom - borderGrabWidth_) code |= SA_BORDER_BOTTOM;
    return code;
}

void SaSlateCore::SetHandleCursor(int handle, Icon* icon) {
    if (!icon) return;
    // An unknown handle falls back to the move cursor, which keeps the index within the table.
    if (handle < 0 || handle > 8) handle = 0;
    constexpr uint32_t both = SA_STYLE_HORIZONTAL | SA_STYLE_VERTICAL;
    // Handle 7 gives entry 7, the two-way arrow, for an icon with both styles, and entry 16, the
    // left-edge cursor, for any other.
    const int index = (icon->GetStyle() & both) == both ? handle : handle + 9;
    SetCursorSpec(kHandleCursors[index]);
}
