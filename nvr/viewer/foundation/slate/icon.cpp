// Icons and icon groups.
#include "nvr/viewer/foundation/slate/icon.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/slate_core.h"

namespace {

// Counted up in both constructors and down in the destructor, so it covers icons read from a
// stream too.
std::atomic<int> g_liveIcons{0};

// The hit-test filter: icons above the skip icon are refused, the skip icon
// clears the pending flag, icons below it are admitted.
Icon* g_hitSkip = nullptr;
// Stays true from SetHitSkip until a hit test meets the skip icon, then stays false. SetHitSkip
// has to be called again to arm the filter for another walk.
bool g_hitSkipPending = false;

// Link and Unlink call the other side back; these stop the recursion.
int g_linkDepth = 0;
int g_unlinkDepth = 0;

// Keeps a computed length within int32 before it is truncated.
int32_t Truncated(double v) {
    // Converting a double outside the int32 range is undefined, and dividing by a near-zero aspect
    // can produce one. The limit of 1e9 fits in int32 with room to spare.
    return int32_t(std::clamp(v, -1e9, 1e9));
}

// Shared edges count as inside. An empty inner rectangle is refused, so an icon without width or
// height is not caught by a selection rectangle.
bool Inside(const SaRect& inner, const SaRect& outer) {
    return !inner.IsEmpty() && inner.left >= outer.left && inner.top >= outer.top &&
           inner.right <= outer.right && inner.bottom <= outer.bottom;
}

void DumpLine(std::ostream& out, const std::string& indent, const std::string& text) {
    out << indent << text << '\n' << std::flush;
}

}  // namespace

// ---- Icon ----

Icon::Icon(SaSlateCore* slate, const SaRect& bounds, IconGroup* parent)
    : bounds_(bounds), slate_(slate), parent_(parent) {
    // An icon built with a parent starts active only if the parent currently keeps its children
    // active. Naming a parent here does not add the icon to that group's list; AddChild does.
    active_ = parent ? (parent->ChildrenActive() ? 1 : 0) : 1;
    ++g_liveIcons;
}

// Only counts the icon; read fills in the bounds, the depth, the slate and the parent.
Icon::Icon(ObjInputStream& in) {
    (void)in;
    ++g_liveIcons;
}

// Removes the pointers to this icon held elsewhere: in linked icons, in the hit-test filter and in
// the slate core. Clearing g_hitSkip also returns the filter to its test by style.
Icon::~Icon() {
    --g_liveIcons;
    LeaveLinks();
    if (g_hitSkip == this) g_hitSkip = nullptr;
    SaSlateCore::ForgetIcon(this);
    if (slate_) slate_->OnIconDestroyed(this);
}

int Icon::LiveIconCount() {
    return g_liveIcons.load();
}

// The order and widths here must match read: four ints, one short, then the slate and the parent.
// The depth is cut to a short.
void Icon::write(ObjOutputStream& out) {
    Pobject::write(out);
    out << int(bounds_.left) << int(bounds_.top) << int(bounds_.right) << int(bounds_.bottom);
    out << short(z_);
    out.writeObject(slate_);
    out.writeObject(parent_);
}

Pobject* Icon::read(ObjInputStream& in) {
    Pobject::read(in);
    // These states are not stored, so an icon read back starts unselected, visible and active
    // whatever it was when written.
    selected_ = 0;
    visible_ = 1;
    active_ = 1;
    int l = 0, t = 0, r = 0, b = 0;
    short z = 0;
    in >> l >> t >> r >> b >> z;
    bounds_ = SaRect{l, t, r, b};
    z_ = z;
    slate_ = ReadObjectAs<SaSlateCore>(in);
    parent_ = ReadObjectAs<IconGroup>(in);
    return this;
}

int32_t Icon::AddContextMenuItems(SaMenuHandle menu, int32_t flag) {
    (void)menu;
    (void)flag;
    return 0;
}

int32_t Icon::BuildContextMenu(SaMenu* menu, int32_t flag) {
    if (!menu) return 0;
    // The default context is chosen before the icon adds its items, so that they do not land in
    // whichever context was selected last.
    if (SaMenuContextMgr* mgr = menu->GetContextManager()) mgr->SelectContext(SA_DEFAULT_MENU_CONTEXT);
    return AddContextMenuItems(menu->GetHandle(), flag);
}

// Moves the edges that belong to a handle: 1 to 4 are the corners top left, top right, bottom left
// and bottom right, 5 to 8 the top, bottom, left and right edges. These are the indices of
// GetHandleRects plus one. Any other number leaves the rectangle as it was.
void Icon::ResizeByHandle(SaRect& r, int handle, int32_t dx, int32_t dy) {
    bool left = false, top = false, right = false, bottom = false;
    switch (handle) {
        case 1:
            left = top = true;
            break;
        case 2:
            top = right = true;
            break;
        case 3:
            left = bottom = true;
            break;
        case 4:
            right = bottom = true;
            break;
        case 5:
            top = true;
            break;
        case 6:
            bottom = true;
            break;
        case 7:
            left = true;
            break;
        case 8:
            right = true;
            break;
        default:
            return;
    }
    const bool keepAspect = handle <= 4;
    const double oldWidth = double(r.right) - r.left;
    const double oldHeight = double(r.bottom) - r.top;
    if (left) r.left += dx;
    if (right) r.right += dx;
    if (top) r.top += dy;
    if (bottom) r.bottom += dy;
    if (keepAspect) {
        // Corner handles keep the proportions by enlarging the side that falls short. With 200 x
        // 100 dragged at handle 4 by 20, 50, the result is first 220 x 150; the aspect 2 exceeds
        // 1.47, so the width becomes 300. Dragged by 100, 10 it is first 300 x 110, and the height
        // becomes 150. The small constants stand in for zero divisors.
        const double aspect = std::fabs(oldWidth / (oldHeight == 0 ? 0.0001 : oldHeight));
        const double newWidth = double(r.right) - r.left;
        const double newHeight = double(r.bottom) - r.top;
        if (aspect > std::fabs(newWidth / (newHeight == 0 ? 0.0001 : newHeight))) {
            // The width follows the height.
            int32_t w = Truncated(std::fabs(newHeight) * aspect);
            // The length was computed without a sign. Giving it back the sign of the drag keeps
            // the rectangle on the side to which the edge was pulled.
            if (newWidth < 0) w = -w;
            if (left) r.left = r.right - w;
            if (right) r.right = r.left + w;
        } else {
            // The height follows the width.
            int32_t h = Truncated(std::fabs(newWidth) / (aspect == 0 ? 0.0001 : aspect));
            if (newHeight < 0) h = -h;
            if (top) r.top = r.bottom - h;
            if (bottom) r.bottom = r.top + h;
        }
    }
    // A drag past the opposite edge inverts the rectangle; swapping the edges back keeps left <=
    // right and top <= bottom.
    r = r.Normalized();
}

int32_t Icon::OnOpen(SaSlateCore* slate) {
    (void)slate;
    return 0;
}

std::u16string Icon::GetToolTipText() {
    Subject* model = GetModelObject();
    return model ? model->description() : std::u16string();
}

int32_t Icon::OnCommand(SaSlateCore* slate, int32_t commandId) {
    (void)slate;
    (void)commandId;
    return 2;
}

// Passes the command chosen in the menu on to OnCommand, or -1 when there is no menu or no context
// manager.
int32_t Icon::OnMenuCommand(SaSlateCore* slate, SaMenu* menu) {
    SaMenuContextMgr* mgr = menu ? menu->GetContextManager() : nullptr;
    return OnCommand(slate, mgr ? mgr->GetChosenCommand() : -1);
}

void Icon::DrawSelection(Dc& dc) {
    const uint32_t style = GetStyle();
    if (!(style & SA_STYLE_SELECTABLE)) return;
    // An icon that can be selected but neither moved nor resized gets a plain white outline
    // instead of frames.
    if (!(style & (SA_STYLE_HANDLES | SA_STYLE_HORIZONTAL | SA_STYLE_VERTICAL))) {
        dc.Rectangle(bounds_, SA_WHITE, 1, std::nullopt);
        return;
    }
    // Frames from a twenty-fourth of an inch out to a twelfth, one unit apart.
    const int level = dc.SaveDC();
    dc.SetROP2(SA_R2_NOT);
    // At 96 pixels per inch the frames run from 96 / 24 = 4 to 96 / 12 = 8 units outside the
    // bounds, five in all. Invalidate widens a selected icon's area by the same twelfth, so the
    // two must change together.
    const int fromX = dc.PixelsPerInchX() / 24, toX = dc.PixelsPerInchX() / 12;
    const int fromY = dc.PixelsPerInchY() / 24;
    for (int i = 0; fromX + i <= toX; ++i) dc.DrawFocusRect(bounds_.Inflated(fromX + i, fromY + i));
    // Ends the inverting mode before the handles are painted, which need their true colours.
    dc.RestoreDC(level);
    if (!(style & SA_STYLE_HANDLES)) return;
    const SaHandleRects handles = GetHandleRects(&dc);
    for (int i = 0; i < 8; ++i) {
        const SaRect& h = handles[size_t(i)];
        // GetHandleRects leaves a handle empty when the style does not offer it.
        if (h.IsEmpty()) continue;
        dc.FillSolidRect(h, SA_WHITE);
        dc.FrameRect(h, SA_BLACK);
        if (SaSlateCore::DraggedHandle() == i + 1) {
            dc.Line(h.TopLeft(), h.BottomRight(), SA_HANDLE_CROSS, 2);
            dc.Line(SaPoint{h.right, h.top}, SaPoint{h.left, h.bottom}, SA_HANDLE_CROSS, 2);
        }
    }
}

// The point is in the coordinates of bounds_, that is, relative to the parent group. A selected
// icon with outside handles is tested with its area widened by one handle, as those handles lie
// beyond the bounds.
Icon* Icon::HitTest(SaPoint p) {
    const uint32_t style = GetStyle();
    if (!IsActive() || style == 0) return nullptr;
    SaRect area = bounds_;
    if (IsSelected() && (style & (SA_STYLE_HORIZONTAL | SA_STYLE_VERTICAL)) &&
        (style & SA_STYLE_OUTSIDE_HANDLES)) {
        SaSize h = HandleSize(nullptr);
        area = area.Inflated(h.cx, h.cy);
    }
    // The filter must be asked before the area is tested. It has a side effect: meeting the skip
    // icon clears the pending flag, and that has to happen even when the point is not over that
    // icon.
    return HitFilterAdmits(this) && area.Contains(p) ? this : nullptr;
}

// Returns 1 to 8 for the handle under the point, or 0 for none. Corners are tested before edges,
// so a corner wins where the two overlap.
int Icon::HitTestHandle(Dc* dc, SaPoint p) {
    if (!IsActive() || !(GetStyle() & SA_STYLE_HANDLES)) return 0;
    const SaHandleRects handles = GetHandleRects(dc);
    for (int i = 0; i < 8; ++i)
        if (handles[size_t(i)].Contains(p)) return i + 1;
    return 0;
}

int32_t Icon::OnButtonDown(Dc* dc, SaPoint p, uint32_t flags) {
    (void)dc;
    (void)p;
    // An icon that is already selected leaves the selection alone, so that pressing one of several
    // selected icons does not drop the others. Otherwise Ctrl adds the icon to the selection and a
    // plain press replaces the selection.
    if (slate_ && !IsSelected()) {
        if (flags & SA_MK_CONTROL) {
            slate_->Selection().SetSelected(this, true, true);
        } else {
            SelectOnly(true);
        }
    }
    const uint32_t style = GetStyle();
    // The first matching style decides: dragging out goes before moving, and moving before mere
    // selection.
    if (style & SA_STYLE_DRAG_OUT) return SA_DRAG_OUT;
    if (style & (SA_STYLE_HORIZONTAL | SA_STYLE_VERTICAL)) return SA_DRAG_MOVE;
    if (style & SA_STYLE_SELECTABLE) return SA_DRAG_SELECT_ONLY;
    return SA_DRAG_CLICK;
}

int32_t Icon::OnButtonUp(Dc* dc, SaPoint p, uint32_t flags) {
    (void)dc;
    (void)p;
    (void)flags;
    return 0;
}

// Links both ways. The first call stores other and calls it back, that call stores this icon, and
// the third call stops at depth 2. Duplicates are not filtered: linking the same pair twice leaves
// two entries on each side.
void Icon::Link(Icon* other) {
    if (!other || g_linkDepth >= 2) return;
    ++g_linkDepth;
    if (!links_) links_ = std::make_unique<std::vector<Icon*>>();
    links_->push_back(other);
    other->Link(this);
    --g_linkDepth;
}

// Mirrors Link: each side drops one entry for the other, so a pair linked twice needs two calls. A
// side without an entry is still asked to call the other.
void Icon::Unlink(Icon* other) {
    if (!other || g_unlinkDepth >= 2) return;
    ++g_unlinkDepth;
    if (links_) {
        auto it = std::find(links_->begin(), links_->end(), other);
        if (it != links_->end()) links_->erase(it);
    }
    other->Unlink(this);
    --g_unlinkDepth;
}

void Icon::LeaveLinks() {
    if (!links_) return;
    // The icons linked to this one forget it, so that none keeps a dangling entry.
    for (Icon* other : *links_) {
        // An entry for the icon itself is skipped, because erasing from the vector being walked
        // would break the loop. It goes with the reset below.
        if (!other || other == this || !other->links_) continue;
        std::erase(*other->links_, this);
    }
    links_.reset();
}

void Icon::DragFeedback(Dc& dc, SaPoint p, uint32_t flags, int32_t oldDx, int32_t oldDy, int32_t newDx,
                        int32_t newDy, int32_t phase) {
    (void)p;
    (void)flags;
    if (!slate_ || slate_->MouseState() == SA_MOUSE_IDLE) return;
    // Movement along an axis that the style does not allow is zeroed in both offsets, so the
    // outlines and the committed move obey the same limits.
    GetResizableAxes(oldDx, oldDy);
    GetResizableAxes(newDx, newDy);
    // Works on a copy of the bounds and chooses between resizing and moving just as MoveBy does,
    // but without snapping to the grid.
    auto outline = [this](int32_t dx, int32_t dy) {
        SaRect r = bounds_;
        if (int handle = SaSlateCore::DraggedHandle()) {
            ResizeByHandle(r, handle, dx, dy);
        } else {
            r = r.Offset(dx, dy);
        }
        return r;
    };
    // Erasing relies on DrawFocusRect inverting pixels: a second drawing at the same place removes
    // the first. The old offsets must therefore be those of the last outline drawn. The phases are
    // bits and can be combined; the order here erases before it draws and commits last.
    if (phase & SA_FEEDBACK_ERASE) dc.DrawFocusRect(outline(oldDx, oldDy));
    if (phase & SA_FEEDBACK_DRAW) dc.DrawFocusRect(outline(newDx, newDy));
    if (phase & SA_FEEDBACK_COMMIT) MoveBy(&dc, newDx, newDy, true, true);
}

void Icon::GetResizableAxes(int32_t& dx, int32_t& dy) {
    const uint32_t style = GetStyle();
    if (!(style & SA_STYLE_HORIZONTAL)) dx = 0;
    if (!(style & SA_STYLE_VERTICAL)) dy = 0;
}

// Orders by left edge, then by top edge where the left edges are equal.
bool Icon::IsBefore(const Icon* other) const {
    const SaRect o = other->GetBounds();
    const SaRect b = GetBounds();
    return b.left < o.left || (b.left == o.left && b.top < o.top);
}

void Icon::DrawRegion(Dc& dc, const SaRect& clip, std::vector<SaRect>* regions, int32_t& index,
                      int32_t flag) {
    (void)regions;
    (void)index;
    Draw(dc, clip, flag);
}

void Icon::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    (void)dc;
    (void)clip;
    (void)flag;
}

// Does not look at visibility, so it also repaints the place of an icon that was just hidden. Code
// that changes bounds_ calls it before and after the change, to cover both the old place and the
// new one.
void Icon::Invalidate() {
    if (!slate_ || !slate_->Services()) return;
    SaRect r = bounds_;
    AdjustInvalidRect(r);
    if (IsSelected()) {
        Dc* dc = ResolveDc(nullptr);
        const int ppiX = dc ? dc->PixelsPerInchX() : SA_DEFAULT_PIXELS_PER_INCH;
        const int ppiY = dc ? dc->PixelsPerInchY() : SA_DEFAULT_PIXELS_PER_INCH;
        // Makes room for the selection frames and outside handles, which reach at most a twelfth
        // of an inch beyond the bounds.
        r = r.Inflated(ppiX / 12, ppiY / 12);
    }
    // bounds_ is relative to the parent, while the slate expects its own coordinates.
    if (parent_) r = r.Offset(parent_->GetOrigin());
    slate_->InvalidateSlateRect(r, true);
}

int32_t Icon::HasContextMenu(Dc* dc, SaPoint p, uint32_t flags) {
    (void)dc;
    (void)p;
    (void)flags;
    return (GetStyle() & SA_STYLE_CONTEXT_MENU) ? 7 : 0;
}

int32_t Icon::QueryAt(Dc* dc, SaPoint p, uint32_t flags) {
    (void)dc;
    (void)p;
    (void)flags;
    return 0;
}

void Icon::MoveTo(Dc* dc, int32_t x, int32_t y, bool commit) {
    MoveBy(dc, x - bounds_.left, y - bounds_.top, commit, true);
}

// Resizes instead of moving while a handle is being dragged. A zero offset returns at once, so
// even with commit there is no notification and no repaint.
void Icon::MoveBy(Dc* dc, int32_t dx, int32_t dy, bool commit, bool snap) {
    (void)dc;
    if (dx == 0 && dy == 0) return;
    Invalidate();
    const int handle = SaSlateCore::DraggedHandle();
    if (handle) {
        ResizeByHandle(bounds_, handle, dx, dy);
    } else {
        SaPoint topLeft{bounds_.left + dx, bounds_.top + dy};
        if (commit && snap && slate_) {
            // The grid belongs to the slate, so the corner is snapped in slate coordinates and
            // then converted back. With a parent origin of 30 and a new left of 17, the grid sees
            // 47; if it answers 50, the icon's left becomes 20.
            const SaPoint origin = parent_ ? parent_->GetOrigin() : SaPoint{};
            SaPoint onSlate = topLeft + origin;
            slate_->SnapToGrid(onSlate);
            topLeft = onSlate - origin;
        }
        bounds_ = bounds_.Offset(topLeft.x - bounds_.left, topLeft.y - bounds_.top);
    }
    if (commit) {
        // Passes on the offsets that were asked for. The position after snapping is found in
        // bounds_, which is already updated.
        OnPlacementChanged(handle, dx, dy);
        if (parent_) parent_->RecomputeBounds();
    }
    Invalidate();
}

void Icon::OnPlacementChanged(int handle, int32_t dx, int32_t dy) {
    (void)handle;
    (void)dx;
    (void)dy;
}

// Changes the flag alone and returns its former value. The methods below go through the slate's
// Selection() instead, which keeps track of the selected icons.
bool Icon::SetSelected(bool selected) {
    const bool old = selected_ != 0;
    selected_ = selected ? 1 : 0;
    return old;
}

Icon* Icon::SelectIfInside(const SaRect& r) {
    // The icon must lie wholly inside the rectangle; touching it is not enough. The icon is added
    // to the selection and others stay selected.
    if (!Inside(bounds_, r)) return nullptr;
    if (slate_) slate_->Selection().SetSelected(this, true, true);
    return this;
}

void Icon::SelectOnly(bool state) {
    if (!slate_) return;
    slate_->Selection().DeselectAll(nullptr);
    slate_->Selection().SetSelected(this, state, true);
}

void Icon::Select(bool state) {
    if (slate_) slate_->Selection().SetSelected(this, state, false);
}

void Icon::SetCursorAt(SaPoint p) {
    if (!slate_) return;
    const uint32_t style = GetStyle();
    // Handle cursors need a selected icon, unless the style offers handles on unselected ones too.
    // Without handles, a movable icon gets the cursor for handle 0 and a fixed one the arrow.
    if ((style & SA_STYLE_HANDLES) && (IsSelected() || (style & SA_STYLE_HANDLES_UNSELECTED))) {
        slate_->SetHandleCursor(HitTestHandle(nullptr, p), this);
    } else if (!(style & (SA_STYLE_HORIZONTAL | SA_STYLE_VERTICAL))) {
        slate_->SetSystemCursor(SA_IDC_ARROW);
    } else {
        slate_->SetHandleCursor(0, this);
    }
}

void Icon::SetParent(IconGroup* group) {
    parent_ = group;
    // Without a group the icon keeps its slate, so a detached icon still knows where it was shown.
    // The group's child list is not touched here.
    if (group) slate_ = group->GetSlate();
}

void Icon::SetSize(int32_t width, int32_t height, bool notify) {
    Invalidate();
    const int handle = SaSlateCore::DraggedHandle();
    // No handle counts as dragged while the parent and OnPlacementChanged run, so a move they
    // start is not taken for a resize. The former handle is restored afterwards.
    SaSlateCore::SetDraggedHandle(0);
    bounds_.right = bounds_.left + width;
    bounds_.bottom = bounds_.top + height;
    if (parent_) parent_->RecomputeBounds();
    // The last two arguments are the new width and height here, whereas MoveBy passes offsets.
    if (notify) OnPlacementChanged(0, width, height);
    SaSlateCore::SetDraggedHandle(handle);
    if (slate_) slate_->UpdateScrollSizes();
    Invalidate();
}

void Icon::PlaceAt(int32_t x, int32_t y, bool commit) {
    const int handle = SaSlateCore::DraggedHandle();
    // MoveBy would resize the icon if a handle were still marked as dragged; clearing it makes
    // this a pure move.
    SaSlateCore::SetDraggedHandle(0);
    MoveTo(nullptr, x, y, commit);
    SaSlateCore::SetDraggedHandle(handle);
}

void Icon::SetVisible(bool visible) {
    visible_ = visible ? 1 : 0;
    Invalidate();
}

int16_t Icon::SetDrawEnabled(int16_t value) {
    // Returns the former value so that the caller can restore it. A group with 0 here draws none
    // of its children. Nothing is invalidated.
    return std::exchange(drawEnabled_, value);
}

void Icon::Dump(std::ostream& out, int depth) {
    const std::string indent = Indent(depth);
    std::string name = PersistentClassName(classId());
    if (name.empty()) {
        // An icon class without a persistent name is shown by its type name, with a question mark
        // for each UTF-16 unit outside ASCII.
        for (char16_t c : GetTypeName()) name += c < 0x80 ? char(c) : '?';
    }
    DumpLine(out, indent, "Icon class name: " + name);
    DumpLine(out, indent,
             "Pos: " + std::to_string(bounds_.left) + ", " + std::to_string(bounds_.top) + " - " +
                 std::to_string(bounds_.right) + ", " + std::to_string(bounds_.bottom));
    DumpLine(out, indent, std::string("Active: ") + (active_ ? "1" : "0"));
    DumpLine(out, indent, std::string("Visible: ") + (visible_ ? "1" : "0"));
    DumpLine(out, indent, std::string("Selected: ") + (selected_ ? "1" : "0"));
}

SaHandleRects Icon::GetHandleRects(Dc* dc) {
    const SaSize size = HandleSize(dc);
    const int32_t w = size.cx, h = size.cy;
    const int32_t L = bounds_.left, T = bounds_.top, R = bounds_.right, B = bounds_.bottom;
    // Halving the difference rather than the sum avoids overflow with large coordinates. For
    // bounds 0, 0, 100, 50 and handles of 8 x 8 placed inside, the top handle runs from 50 - 4 =
    // 46 to 54.
    const int32_t cx = L + (R - L) / 2, cy = T + (B - T) / 2;
    const uint32_t style = GetStyle();
    SaPoint corners[8];
    if (style & SA_STYLE_OUTSIDE_HANDLES) {
        corners[0] = {L - w, T - h};
        corners[1] = {R, T - h};
        corners[2] = {L - w, B};
        corners[3] = {R, B};
        corners[4] = {cx - w / 2, T - h};
        corners[5] = {cx - w / 2, B};
        corners[6] = {L - w, cy - h / 2};
        corners[7] = {R, cy - h / 2};
    } else {
        corners[0] = {L, T};
        corners[1] = {R - w, T};
        corners[2] = {L, B - h};
        corners[3] = {R - w, B - h};
        corners[4] = {cx - w / 2, T};
        corners[5] = {cx - w / 2, B - h};
        corners[6] = {L, cy - h / 2};
        corners[7] = {R - w, cy - h / 2};
    }
    SaHandleRects rects;
    for (size_t i = 0; i < 8; ++i)
        rects[i] = {corners[i].x, corners[i].y, corners[i].x + w, corners[i].y + h};
    const bool horizontal = style & SA_STYLE_HORIZONTAL, vertical = style & SA_STYLE_VERTICAL;
    // A corner changes both dimensions, so it is offered only when both axes are free.
    if (!(horizontal && vertical))
        for (size_t i = 0; i < 4; ++i) rects[i] = {};
    if (style & SA_STYLE_NO_EDGE_HANDLES)
        for (size_t i = 4; i < 8; ++i) rects[i] = {};
    // With width fixed, the side handles vanish and the top and bottom ones stretch over the full
    // width. Handles already blanked for the style stay empty, as they still have no height.
    if (!horizontal) {
        rects[6] = rects[7] = {};
        for (size_t i : {4, 5}) {
            rects[i].left = L;
            rects[i].right = R;
        }
    }
    // The same for a fixed height. With both axes fixed nothing is left: this blanks the top and
    // bottom handles, and the side ones, blanked above, still have no width.
    if (!vertical) {
        rects[4] = rects[5] = {};
        for (size_t i : {6, 7}) {
            rects[i].top = T;
            rects[i].bottom = B;
        }
    }
    return rects;
}

SaRect Icon::GetSlateBounds() const {
    return parent_ ? bounds_.Offset(parent_->GetOrigin()) : bounds_;
}

SaSize Icon::HandleSize(Dc* dc) const {
    dc = ResolveDc(dc);
    int32_t w = (dc ? dc->PixelsPerInchX() : SA_DEFAULT_PIXELS_PER_INCH) / 12;
    int32_t h = (dc ? dc->PixelsPerInchY() : SA_DEFAULT_PIXELS_PER_INCH) / 12;
    // Shrinks the handles so that three fit along a side. At 96 pixels per inch a handle is 8
    // wide; an icon 18 wide is below 24 and gets handles of 6. The minimum of 1 keeps them from
    // vanishing on tiny icons.
    if (bounds_.Width() < 3 * w) w = std::max(1, bounds_.Width() / 3);
    if (bounds_.Height() < 3 * h) h = std::max(1, bounds_.Height() / 3);
    return {w, h};
}

// Falls back to the window's dc. The result can still be null when the icon has no slate or the
// slate no services, so callers use the default resolution then.
Dc* Icon::ResolveDc(Dc* dc) const {
    if (dc) return dc;
    if (slate_ && slate_->Services()) return slate_->Services()->GetDC();
    return nullptr;
}

void Icon::SetHitSkip(Icon* icon) {
    g_hitSkipPending = true;
    g_hitSkip = icon;
}

// Depends on icons being asked from top to bottom, as IconGroup::HitTest does. While a skip icon
// is set, its position in the walk alone decides and the style mask is not consulted.
bool Icon::HitFilterAdmits(Icon* icon) {
    if (g_hitSkip) {
        if (icon == g_hitSkip) {
            g_hitSkipPending = false;
            return false;
        }
        return !g_hitSkipPending;
    }
    return (icon->GetStyle() & SA_HIT_FILTER_MASK) != 0;
}

// ---- IconGroup ----

IconGroup::IconGroup(SaSlateCore* slate, const SaRect& bounds, IconGroup* parent)
    : Icon(slate, bounds, parent) {}

IconGroup::IconGroup(ObjInputStream& in) : Icon(in) {}

IconGroup::~IconGroup() {
    // The children go while this object is still a whole IconGroup, before the Icon destructor
    // reports the group itself to the slate.
    children_.reset();
}

void IconGroup::write(ObjOutputStream& out) {
    Icon::write(out);
    // The lock count is stored too: a group written while locked comes back locked and needs as
    // many closing LockUpdates calls. The sort setting is not stored, so read turns it off.
    out << static_cast<unsigned short>(lockCount_);
    WritePobjectVector(out, static_cast<const OwnedPtrVector<Icon>*>(children_.get()));
}

Pobject* IconGroup::read(ObjInputStream& in) {
    Icon::read(in);
    autoSort_ = false;
    children_ = std::make_unique<OwnedPtrVector<Icon>>();
    unsigned short lock = 0;
    in >> lock;
    lockCount_ = lock;
    ReadPobjectVector(in, *children_);
    return this;
}

void IconGroup::SortChildren() {
    if (!children_) return;
    // Sorts each subtree before its own list. The order matters beyond the list: later children
    // are drawn over earlier ones and are hit first.
    for (Icon* child : *children_) child->SortChildren();
    children_->Sort([](Icon* a, Icon* b) { return a->GetSortKey() < b->GetSortKey(); });
}

void IconGroup::OnAttached() {
    if (!children_) return;
    for (Icon* child : *children_) child->OnAttached();
}

Icon* IconGroup::HitTest(SaPoint p) {
    if (!IsActive()) return nullptr;
    // Children hold bounds relative to the group's top left corner, so they get the shifted point,
    // while Icon::HitTest on the group itself gets the original one.
    const SaPoint relative = p - bounds_.TopLeft();
    Icon* result = nullptr;
    bool tried = false;
    if (children_) {
        // Goes from the last child back, the reverse of the drawing order, so the child on top is
        // hit first. The group's bounds are not checked beforehand.
        for (size_t i = children_->size(); i-- > 0;) {
            Icon* child = (*children_)[i];
            if (!child->IsActive()) continue;
            tried = true;
            if ((result = child->HitTest(relative))) break;
        }
    }
    const bool hasChildren = ChildCount() != 0;
    SaSlateCore* slate = GetSlate();
    // With Alt held a hit child is returned even from a selected group that has hit priority, and
    // gaps fall through whether or not the style claims them.
    if (slate && slate->IsAltHeld()) {
        if (result) return result;
        if (hasChildren && !IsSelected() && tried) return nullptr;
        return Icon::HitTest(p);
    }
    // Otherwise a selected group can take the hit in place of its child, so that it is dragged as
    // a whole.
    if (result) return IsSelected() && slate && slate->HasSelectionHitPriority() ? this : result;
    // A point between the children of an unselected group passes through to whatever lies below,
    // unless the style claims the gaps. If no child is active, the group is tested like a plain
    // icon.
    if (hasChildren && !IsSelected() && tried && !(GetStyle() & SA_STYLE_GROUP_OWNS_GAPS)) return nullptr;
    return Icon::HitTest(p);
}

template <class DrawChild>
void IconGroup::DrawChildren(Dc& dc, const SaRect& clip, DrawChild draw) {
    // Returns before the viewport is shifted, so nothing needs undoing on this path.
    if (GetDrawEnabled() == 0 || !children_ || children_->empty()) return;
    const SaPoint origin = bounds_.TopLeft();
    const SaPoint previous = dc.OffsetViewportOrg(origin.x, origin.y);
    // The clip moves opposite to the origin: for a group at 10, 20 the clip 15, 25, 40, 60 becomes
    // 5, 5, 30, 40, which compares directly with the children's bounds.
    const SaRect relative = clip.Offset(-origin.x, -origin.y);
    SaSlateCore* slate = GetSlate();
    const bool whole = slate && slate->DrawsWholeIcons();
    for (Icon* child : *children_) {
        if (!child->IsVisible()) continue;
        if (!whole && !child->GetBounds().Intersects(relative)) continue;
        draw(child, relative);
        if (slate) slate->CountDrawnIcon();
    }
    // Siblings of this group are drawn with the same dc and rely on the former origin.
    dc.SetViewportOrg(previous);
}

void IconGroup::DrawRegion(Dc& dc, const SaRect& clip, std::vector<SaRect>* regions, int32_t& index,
                           int32_t flag) {
    DrawChildren(dc, clip,
                 [&](Icon* child, const SaRect& c) { child->DrawRegion(dc, c, regions, index, flag); });
}

void IconGroup::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    DrawChildren(dc, clip, [&](Icon* child, const SaRect& c) { child->Draw(dc, c, flag); });
}

bool IconGroup::SetSelected(bool selected) {
    SaSlateCore* slate = GetSlate();
    if (selected && slate && children_) {
        // A group and its direct children are not left selected together, so the children are
        // deselected first. The loop uses a copy, so a change to the list during the calls cannot
        // upset it.
        std::vector<Icon*> copy(children_->begin(), children_->end());
        for (Icon* child : copy)
            if (child->IsSelected()) slate->Selection().SetSelected(child, false, true);
    }
    return Icon::SetSelected(selected);
}

Icon* IconGroup::SelectIfInside(const SaRect& r) {
    // A group that can react as a unit and lies wholly inside is selected itself, and its children
    // are not asked. Otherwise each child is tried with the rectangle made relative, and the last
    // one selected is returned.
    if ((GetStyle() &
         (SA_STYLE_SELECTABLE | SA_STYLE_CONTEXT_MENU | SA_STYLE_DOUBLE_CLICK | SA_STYLE_HIT_TESTABLE)) &&
        Inside(bounds_, r)) {
        if (SaSlateCore* slate = GetSlate()) slate->Selection().SetSelected(this, true, true);
        return this;
    }
    if (!children_ || children_->empty() || !r.Intersects(bounds_)) return nullptr;
    const SaRect relative = r.Offset(-bounds_.left, -bounds_.top);
    Icon* last = nullptr;
    std::vector<Icon*> copy(children_->begin(), children_->end());
    for (Icon* child : copy)
        if (Icon* got = child->SelectIfInside(relative)) last = got;
    return last;
}

void IconGroup::SetActive(bool active) {
    // Deactivating leaves the children's own flags alone: HitTest stops at the inactive group
    // anyway. Activating reaches them only if the group keeps its children active.
    if (active && ChildrenActive() && children_)
        for (Icon* child : *children_) child->SetActive(true);
    Icon::SetActive(active);
}

void IconGroup::ForgetLinks() {
    Icon::ForgetLinks();
    // The children stay alive: whoever took them over owns them now.
    if (children_) {
        // Must come before the reset, which would otherwise delete the children.
        children_->setOwnsElements(false);
        children_.reset();
    }
}

void IconGroup::Dump(std::ostream& out, int depth) {
    Icon::Dump(out, depth);
    if (!children_) return;
    for (Icon* child : *children_) child->Dump(out, depth + 1);
}

// Takes ownership, so the icon must not remain in another owning list. A negative or too large
// index appends, which puts the icon on top.
bool IconGroup::AddChild(Icon* icon, bool select, int index) {
    if (!icon) return false;
    if (!children_) children_ = std::make_unique<OwnedPtrVector<Icon>>();
    SaSlateCore* slate = GetSlate();
    if (select && icon->IsActive() && slate) {
        // The frames are switched off and the old selection cleared before the list changes; they
        // are switched on again once the new child has its parent and the bounds are up to date.
        slate->SetSelectionFramesDrawn(false);
        slate->InvalidateAll();
        slate->Selection().DeselectAll(nullptr);
    }
    if (index < 0 || size_t(index) >= children_->size()) {
        children_->Add(icon);
    } else {
        children_->Insert(size_t(index), icon);
    }
    icon->SetParent(this);
    RecomputeBounds();
    if (select && slate) {
        if (icon->IsActive()) slate->Selection().SetSelected(icon, true, true);
        slate->SetSelectionFramesDrawn(true);
        slate->InvalidateAll();
    }
    // Sorting can override the index asked for. While the group is locked it waits for the last
    // LockUpdates(false).
    if (lockCount_ == 0 && autoSort_) SortChildren();
    return true;
}

void IconGroup::RemoveChild(Icon* icon) {
    if (!icon) return;
    // Success is judged by the child count, since removal through the model returns nothing used
    // here. The icon may be deleted by then, so it must not be touched after either call.
    const size_t before = ChildCount();
    if (Subject* model = icon->GetModelObject()) {
        RemoveModelObject(model);
    } else {
        DeleteChild(icon);
    }
    if (ChildCount() == before) {
        if (SaSlateCore* slate = GetSlate()) slate->ShowMessage(u"Not detached", u"", 0);
    }
    RecomputeBounds();
}

void IconGroup::DeleteChild(Icon* icon) {
    if (!icon) return;
    Invalidate();
    // The icon leaves the selection before it is deleted, so that the selection keeps no pointer
    // to it. The group's bounds are not recomputed here; RemoveChild does that.
    if (SaSlateCore* slate = GetSlate()) slate->Selection().SetSelected(icon, false, true);
    // A child that is not in the list belongs elsewhere: it stays alive.
    if (!TakeChild(icon)) return;
    icon->OnRemoved();
    delete icon;
}

OwnedPtrVector<Icon>& IconGroup::ChildList() {
    if (!children_) children_ = std::make_unique<OwnedPtrVector<Icon>>();
    return *children_;
}

void IconGroup::DeleteAllChildren() {
    // Destroys the list together with the children it owns. Unlike DeleteChild, this does not call
    // OnRemoved or invalidate the group.
    children_.reset();
}

bool IconGroup::RecomputeBounds() {
    // A group of fixed size also ends the climb: its parents are not asked to recompute.
    if (!AutoSizes()) return false;
    bool changed = false;
    if (children_ && !children_->empty()) {
        SaRect united;
        for (Icon* child : *children_) united = united.Union(child->GetBounds());
        united = united.Offset(bounds_.left, bounds_.top);
        if (!(united == bounds_)) {
            Invalidate();
            bounds_ = united;
            Invalidate();
            changed = true;
        }
    }
    // The parent is asked even if this group did not change. The result speaks for this group
    // alone.
    if (IconGroup* parent = GetParent()) parent->RecomputeBounds();
    return changed;
}

// Adds up the corners of all enclosing groups: a group at 10, 20 inside one at 100, 50 has its
// origin at 110, 70. Adding this to a child's bounds gives slate coordinates.
SaPoint IconGroup::GetOrigin() const {
    SaPoint origin = bounds_.TopLeft();
    if (const IconGroup* parent = GetParent()) origin = origin + parent->GetOrigin();
    return origin;
}

// Calls nest, and only the last closing one sorts and repaints. A closing call without an opening
// one is ignored, so the count cannot drop below zero.
void IconGroup::LockUpdates(bool begin) {
    if (begin) {
        ++lockCount_;
        return;
    }
    if (lockCount_ == 0) return;
    if (--lockCount_ == 0) {
        if (autoSort_) SortChildren();
        Invalidate();
    }
}

void IconGroup::SetChildrenSlate(SaSlateCore* slate) {
    if (!children_) return;
    for (Icon* child : *children_) child->SetSlate(slate);
}

void IconGroup::SetSlateDeep(SaSlateCore* slate) {
    SetSlate(slate);
    SetChildrenSlate(slate);
}
