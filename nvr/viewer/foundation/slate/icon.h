// Icon: an item on a slate, a rectangle in the coordinates of its parent
// group (or of the slate for a top-level icon) with a style saying whether
// it can be selected, moved, resized, dragged out or given a context menu.
// IconGroup: an icon holding child icons in its own coordinate space (its
// bounds' top-left is their origin). Both are persistent.
//
// The virtual operations are the extension points of the camera, zone,
// event, tile and schedule icons of the viewer; a base operation answers a
// neutral value. Everything here belongs to the UI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/slate/geometry.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

class Dc;
class IconGroup;
class SaSlateCore;
class Subject;

// Style bits (GetStyle).
inline constexpr uint32_t SA_STYLE_HANDLES = 0x001;          // eight resize handles
inline constexpr uint32_t SA_STYLE_NO_EDGE_HANDLES = 0x002;  // handles 5 to 8 empty
inline constexpr uint32_t SA_STYLE_SELECTABLE = 0x008;
inline constexpr uint32_t SA_STYLE_CLEAR_ON_CONTROL = 0x010;  // with 0x008: Control-click clears all
inline constexpr uint32_t SA_STYLE_CONTEXT_MENU = 0x020;
inline constexpr uint32_t SA_STYLE_OUTSIDE_HANDLES = 0x040;
inline constexpr uint32_t SA_STYLE_DRAG_OUT = 0x080;
inline constexpr uint32_t SA_STYLE_HORIZONTAL = 0x100;  // may move and resize horizontally
inline constexpr uint32_t SA_STYLE_VERTICAL = 0x200;
inline constexpr uint32_t SA_STYLE_DOUBLE_CLICK = 0x400;
inline constexpr uint32_t SA_STYLE_HIT_TESTABLE = 0x800;
inline constexpr uint32_t SA_STYLE_HANDLES_UNSELECTED = 0x1000;
inline constexpr uint32_t SA_STYLE_GROUP_OWNS_GAPS = 0x2000;
inline constexpr uint32_t SA_STYLE_BASE = 0xF69;
// Icons the hit test lets through (without a skip icon).
inline constexpr uint32_t SA_HIT_FILTER_MASK = 0xBA8;

// What a press on an icon starts (Icon::OnButtonDown, SaSlateCore's drag modes).
inline constexpr int32_t SA_DRAG_CLICK = 0;
inline constexpr int32_t SA_DRAG_MOVE = 1;
inline constexpr int32_t SA_DRAG_OUT = 2;
inline constexpr int32_t SA_DRAG_SHIFT_BAND = 3;
inline constexpr int32_t SA_DRAG_BAND = 4;
inline constexpr int32_t SA_DRAG_PAN = 5;
inline constexpr int32_t SA_DRAG_SELECT_ONLY = 8;
inline constexpr int32_t SA_DRAG_BORDER = 9;

// Phases of Icon::DragFeedback (a bit set).
inline constexpr int32_t SA_FEEDBACK_ERASE = 1;
inline constexpr int32_t SA_FEEDBACK_DRAW = 2;
inline constexpr int32_t SA_FEEDBACK_COMMIT = 4;

// Handles: 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right, 5 top,
// 6 bottom, 7 left, 8 right; 0 none.
using SaHandleRects = std::array<SaRect, 8>;

class Icon : public Pobject {
  public:
    static constexpr uint16_t kClassId = 29102;

    Icon(SaSlateCore* slate, const SaRect& bounds, IconGroup* parent);
    // The reading constructor.
    explicit Icon(ObjInputStream& in);
    // Lowers the live-icon count, leaves the slate's selection (with
    // notification) and the links of the icons linked to it.
    ~Icon() override;
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;

    // Icons alive in the program.
    static int LiveIconCount();

    // ---- persistence ----
    uint16_t classId() const override { return kClassId; }
    // left, top, right, bottom, z, the slate and the parent as references.
    void write(ObjOutputStream& out) override;
    // The slate is kept only when it is a SaSlateCore, the parent only when
    // it is an IconGroup.
    Pobject* read(ObjInputStream& in) override;

    // ---- virtual operations ----
    virtual int32_t GetKindCode() { return 7000; }
    virtual IconGroup* GetParent() const { return parent_; }
    virtual int32_t AddContextMenuItems(SaMenuHandle menu, int32_t flag);
    // Selects the "_default" context, then AddContextMenuItems.
    virtual int32_t BuildContextMenu(SaMenu* menu, int32_t flag);
    // Moves the edges of `r` named by the handle; handles 1 to 4 keep the aspect.
    virtual void ResizeByHandle(SaRect& r, int handle, int32_t dx, int32_t dy);
    virtual bool AllowsA() { return true; }
    virtual bool AllowsB() { return true; }
    virtual bool AllowsC() { return true; }
    // Called before the slate deletes a selected icon.
    virtual void OnBeforeDelete() {}
    virtual int32_t OnDoubleClick(SaSlateCore* slate) { return OnOpen(slate); }
    // Called after the icon left its list, before it is deleted.
    virtual void OnRemoved() {}
    virtual int32_t OnOpen(SaSlateCore* slate);
    virtual uint32_t GetClassFlags() { return 0x8000; }
    virtual SaRect GetBounds() const { return bounds_; }
    virtual std::u16string GetDisplayName() { return GetTypeName(); }
    // The model object's description, else empty.
    virtual std::u16string GetToolTipText();
    virtual int32_t GetSortKey() { return 0; }
    virtual void SortChildren() {}
    virtual SaRect GetLogicalBounds() const { return GetBounds(); }
    // 2: not handled; -1: the icon is gone; 1: it changed.
    virtual int32_t OnCommand(SaSlateCore* slate, int32_t commandId);
    // OnCommand with the command the menu's context manager recorded as chosen.
    virtual int32_t OnMenuCommand(SaSlateCore* slate, SaMenu* menu);
    virtual void OnContextMenuBuilt() {}
    virtual int32_t GetLinkCount() const { return links_ ? int32_t(links_->size()) : 0; }
    // The model object the icon shows, or null.
    virtual Subject* GetModelObject() { return nullptr; }
    virtual void OnAttached() {}
    virtual void DrawSelection(Dc& dc);
    // This icon (or a child of a group) when it claims the point, else null;
    // the point is in the parent group's coordinates.
    virtual Icon* HitTest(SaPoint p);
    // 1 to 8, or 0.
    virtual int HitTestHandle(Dc* dc, SaPoint p);
    virtual bool IsVisible() const { return visible_ != 0; }
    virtual bool IsActive() const { return visible_ != 0 && active_ != 0; }
    // Selects the icon (Control adds it) and answers the drag mode it starts.
    virtual int32_t OnButtonDown(Dc* dc, SaPoint p, uint32_t flags);
    virtual int32_t OnButtonUp(Dc* dc, SaPoint p, uint32_t flags);
    // Mutual: each side holds the other once more.
    virtual void Link(Icon* other);
    virtual void Refresh() {}
    virtual void DragFeedback(Dc& dc, SaPoint p, uint32_t flags, int32_t oldDx, int32_t oldDy, int32_t newDx,
                              int32_t newDy, int32_t phase);
    virtual void OnHover(SaPoint p) { (void)p; }
    // Zeroes the offset of an axis the style forbids.
    virtual void GetResizableAxes(int32_t& dx, int32_t& dy);
    virtual std::u16string GetTypeName() { return u"Icon"; }
    virtual bool IsSame(const Icon* other) const { return other == this; }
    virtual bool IsBefore(const Icon* other) const;
    // Draws the icon and answers the index of what it drew in `index`.
    virtual void DrawRegion(Dc& dc, const SaRect& clip, std::vector<SaRect>* regions, int32_t& index,
                            int32_t flag);
    virtual void Draw(Dc& dc, const SaRect& clip, int32_t flag);
    // True while Draw paints every pixel of the icon's bounds, so nothing beneath shows through:
    // the slate then paints no background under the visible icon (top-level or in a drawn group).
    // False by default.
    virtual bool IsOpaque() { return false; }
    virtual void OnNotify(int32_t value) { (void)value; }
    // Repaints the icon's area through its slate.
    virtual void Invalidate();
    virtual void AdjustInvalidRect(SaRect& r) { (void)r; }
    // 7 when the style has a context menu, else 0.
    virtual int32_t HasContextMenu(Dc* dc, SaPoint p, uint32_t flags);
    virtual int32_t QueryAt(Dc* dc, SaPoint p, uint32_t flags);
    virtual void MoveTo(Dc* dc, int32_t x, int32_t y, bool commit);
    // Moves (or, while a handle is dragged, resizes) the icon; with commit
    // it reports the change (OnPlacementChanged) and snaps to the grid.
    virtual void MoveBy(Dc* dc, int32_t dx, int32_t dy, bool commit, bool snap);
    virtual void OnPlacementChanged(int handle, int32_t dx, int32_t dy);
    // Sets the flag only (the slate's selection keeps its list); answers the old one.
    virtual bool SetSelected(bool selected);
    // Selects the icon when its bounds lie wholly inside `r`; answers it, else null.
    virtual Icon* SelectIfInside(const SaRect& r);
    // The icon alone in the selection, or out of it.
    virtual void SelectOnly(bool state);
    // Selects or deselects without notification.
    virtual void Select(bool state);
    virtual uint32_t GetStyle() { return SA_STYLE_BASE; }
    virtual void SetCursorAt(SaPoint p);
    virtual void SetSlate(SaSlateCore* slate) { slate_ = slate; }
    virtual void SetParent(IconGroup* group);
    virtual void SetSize(int32_t width, int32_t height, bool notify);
    virtual void PlaceAt(int32_t x, int32_t y, bool commit);
    virtual void SetVisible(bool visible);
    virtual void SetActive(bool active) { active_ = active ? 1 : 0; }
    virtual int16_t SetDrawEnabled(int16_t value);
    virtual void Unlink(Icon* other);
    // Forgets the links without touching the icons linked.
    virtual void ForgetLinks() { links_.reset(); }
    // Four lines: class name, position, active, visible, selected.
    virtual void Dump(std::ostream& out, int depth);
    virtual std::string Indent(int count) { return std::string(size_t(count > 0 ? count : 0) * 2, ' '); }
    virtual void OnSlateRefresh() {}
    // The eight handle rectangles (empty where the style has none).
    virtual SaHandleRects GetHandleRects(Dc* dc);

    // ---- plain accessors ----
    SaSlateCore* GetSlate() const { return slate_; }
    bool IsSelected() const { return selected_ != 0; }
    void SetBounds(const SaRect& r) { bounds_ = r; }
    int16_t GetZ() const { return z_; }
    void SetZ(int16_t z) { z_ = z; }
    int16_t GetDrawEnabled() const { return drawEnabled_; }
    // The linked icons (not owned).
    const std::vector<Icon*>* Links() const { return links_.get(); }
    // The bounds in slate coordinates.
    SaRect GetSlateBounds() const;
    // Handle width and height in slate units, for this icon's size.
    SaSize HandleSize(Dc* dc) const;

    // ---- the program-wide hit-test filter ----
    // Sets the pending flag and the skip icon (null clears the skip icon).
    static void SetHitSkip(Icon* icon);
    static bool HitFilterAdmits(Icon* icon);

  protected:
    // The dc to measure with: the one given, else the slate window's, else null.
    Dc* ResolveDc(Dc* dc) const;

    SaRect bounds_;

  private:
    void LeaveLinks();

    std::unique_ptr<std::vector<Icon*>> links_;
    int16_t z_ = 0;
    SaSlateCore* slate_ = nullptr;
    IconGroup* parent_ = nullptr;
    int16_t drawEnabled_ = 1;
    uint8_t visible_ = 1;
    uint8_t active_ = 1;
    uint8_t selected_ = 0;
};

class IconGroup : public Icon {
  public:
    static constexpr uint16_t kClassId = 29105;

    IconGroup(SaSlateCore* slate, const SaRect& bounds, IconGroup* parent);
    explicit IconGroup(ObjInputStream& in);
    // Deletes the children.
    ~IconGroup() override;

    uint16_t classId() const override { return kClassId; }
    // The Icon fields, the update lock count, then the children.
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    void SortChildren() override;
    void OnAttached() override;
    Icon* HitTest(SaPoint p) override;
    void DrawRegion(Dc& dc, const SaRect& clip, std::vector<SaRect>* regions, int32_t& index,
                    int32_t flag) override;
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;
    // Selecting a group first deselects its selected children.
    bool SetSelected(bool selected) override;
    Icon* SelectIfInside(const SaRect& r) override;
    void SetActive(bool active) override;
    void ForgetLinks() override;
    void Dump(std::ostream& out, int depth) override;
    std::u16string GetTypeName() override { return u"IconGroup"; }

    // ---- group operations ----
    // Inserts at `index` (-1 or past the end: appends); false when the
    // child cannot be taken.
    virtual bool AddChild(Icon* icon, bool select, int index);
    // Through RemoveModelObject when the child has a model object, else DeleteChild.
    virtual void RemoveChild(Icon* icon);
    virtual void DeleteChild(Icon* icon);
    // Takes a child out of the list without deleting it; false when it is none.
    bool TakeChild(Icon* icon) { return children_ && children_->Remove(icon); }
    virtual void DeleteAllChildren();
    // Only when AutoSizes: the children's union becomes the bounds.
    virtual bool RecomputeBounds();
    virtual bool AutoSizes() { return false; }
    virtual void RemoveModelObject(Subject* model) { (void)model; }
    // The origin of the children in slate coordinates.
    virtual SaPoint GetOrigin() const;
    virtual void SetAutoSort(bool on) { autoSort_ = on; }
    // Locks (true) or unlocks; the last unlock sorts (with auto-sort) and repaints.
    virtual void LockUpdates(bool begin);
    virtual void SetChildrenSlate(SaSlateCore* slate);
    virtual void SetSlateDeep(SaSlateCore* slate);
    virtual bool ChildrenActive() { return true; }

    // Null until the first child (or a read).
    const OwnedPtrVector<Icon>* Children() const { return children_.get(); }
    size_t ChildCount() const { return children_ ? children_->size() : 0; }
    bool GetAutoSort() const { return autoSort_; }
    uint16_t LockCount() const { return lockCount_; }

  protected:
    // The child list itself, made empty when there is none: for groups that
    // keep their children in an order of their own.
    OwnedPtrVector<Icon>& ChildList();

  private:
    // Draws the visible children meeting `clip` with the viewport at the group's origin.
    template <class DrawChild>
    void DrawChildren(Dc& dc, const SaRect& clip, DrawChild draw);

    bool autoSort_ = false;
    uint16_t lockCount_ = 0;
    std::unique_ptr<OwnedPtrVector<Icon>> children_;
};
