// The slate core: icons, selection commands, clipboard, drawing, geometry.
// Mouse and keyboard input is in slate_core_pointer.cpp.
#include "nvr/viewer/foundation/slate/slate_core.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <new>
#include <ostream>
#include <utility>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/observer/change_manager.h"
#include "nvr/viewer/foundation/observer/drag_data.h"
#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/foundation/slate/clipboard.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/icon_observer.h"
#include "nvr/viewer/foundation/slate/slate_globals.h"

// Keeps an owned, ordered list of icons and edits, copies, pastes, measures and paints it. List
// order is stacking order: drawing runs from first to last and hit testing from last to first, so
// the last icon is in front. The window is reached through `services_`, which may be null; window
// calls then do nothing or fall back, while the list still works. The selection, `currentIcon_`
// and `menuIcon_` hold icons without owning them, so they must let go of an icon before it is
// freed. Deleting a selection runs from EditSelection through RemoveIcon to the icon's model or
// DeleteIcon. Drag state kept in SlateGlobals is shared by all slates of the process.
SaSlateGlobals& SlateGlobals() {
    static SaSlateGlobals globals;
    return globals;
}

void RegisterSlateClasses() {
    // The static's initialiser runs on the first call only, so every constructor can call this and
    // the classes are still registered once.
    static const bool registered = [] {
        static const PersistentClass classes[] = {
            {Icon::kClassId, "Icon", &ReadNew<Icon>},
            {IconGroup::kClassId, "IconGroup", &ReadNew<IconGroup>},
            {SaSlateCore::kClassId, "SaSlateCore", &ReadNew<SaSlateCore>},
            {IconObserver::kClassId, "IconObserver", &ReadNew<IconObserver>},
        };
        return RegisterPersistentClasses(classes);
    }();
    (void)registered;
}

// ---- construction ----

SaSlateCore::SaSlateCore() {
    Construct();
}

// Takes nothing from the stream: a slate record read back gives an empty core. PasteObjects meets
// such cores among the stream's unowned objects and deletes them.
SaSlateCore::SaSlateCore(ObjInputStream& in) {
    (void)in;
    Construct();
}

// Shared by both constructors. After it `icons_` is never null, which the other methods rely on
// when they dereference it without a test; NewIconList keeps the same rule.
void SaSlateCore::Construct() {
    RegisterSlateClasses();
    selection_.SetOwner(this);
    icons_ = std::make_unique<OwnedPtrVector<Icon>>();
}

SaSlateCore::~SaSlateCore() {
    drag_.reset();
    menu_.reset();
    // The icons go while the core can still answer them (selection, window).
    icons_->Clear();
    if (services_) services_->ForgetCore();
    delegate_.reset();
    name_.clear();
}

int SaSlateCore::DraggedHandle() {
    return SlateGlobals().draggedHandle;
}

void SaSlateCore::SetDraggedHandle(int handle) {
    SlateGlobals().draggedHandle = handle;
}

Icon* SaSlateCore::DeferredDeselection() {
    return SlateGlobals().deferredDeselection;
}

SaRect SaSlateCore::BorderDragRect() {
    return SlateGlobals().borderDragRect;
}

// Clears the process-wide pointer only if it is this icon, since another slate may have put its
// own icon there. The pointers held by one core are cleared by OnIconDestroyed.
void SaSlateCore::ForgetIcon(Icon* icon) {
    if (SlateGlobals().deferredDeselection == icon) SlateGlobals().deferredDeselection = nullptr;
}

// Drops the pointers this core holds to an icon that is going away. None of them owns the icon, so
// one left behind would dangle.
void SaSlateCore::OnIconDestroyed(Icon* icon) {
    if (currentIcon_ == icon) currentIcon_ = nullptr;
    if (menuIcon_ == icon) menuIcon_ = nullptr;
    selection_.Forget(icon);
}

// ---- the window ----

Dc* SaSlateCore::PreparedDc() {
    // Null when there is no window or it gives no DC; callers must test for it. PrepareDC runs
    // before the DC is handed out because the conversions between device and slate units depend on
    // the mapping set on it.
    if (!services_) return nullptr;
    Dc* dc = services_->GetDC();
    if (dc) services_->PrepareDC(*dc);
    return dc;
}

SaPoint SaSlateCore::ToSlate(SaPoint device) {
    Dc* dc = PreparedDc();
    // Without a DC the point comes back unchanged, as if device and slate units were the same.
    // ToDevice does likewise.
    return dc ? dc->DPtoLP(device) : device;
}

SaPoint SaSlateCore::ToDevice(SaPoint slate) {
    Dc* dc = PreparedDc();
    return dc ? dc->LPtoDP(slate) : slate;
}

// Works without a window too: the platform's own message box then takes over, so a failure is
// still reported.
int SaSlateCore::ShowMessage(std::u16string_view text, std::u16string_view caption, uint32_t type) {
    if (services_) return services_->MessageBox(text, caption, type);
    return platform::ui::ui_services().message_box(text, caption, type);
}

void SaSlateCore::UpdateWindow() {
    if (services_) services_->UpdateWindow();
}

void SaSlateCore::SetCursorSpec(const SaCursorSpec& cursor) {
    if (!services_) return;
    if (cursor.system) {
        services_->SetSystemCursor(cursor.id);
    } else {
        services_->SetResourceCursor(cursor.id);
    }
}

void SaSlateCore::SetSystemCursor(int32_t id) {
    if (services_) services_->SetSystemCursor(id);
}

void SaSlateCore::InvalidateSlateRect(const SaRect& r, bool erase) {
    if (services_) services_->InvalidateRect(r, erase);
}

void SaSlateCore::InvalidateLogicalRect(const SaRect& r, bool grow) {
    Dc* dc = PreparedDc();
    if (!dc) return;
    SaRect device = dc->LPtoDP(r);
    // The growth is a twelfth of an inch in device pixels, 8 pixels at 96 per inch, and is added
    // after the conversion so that it does not vary with the mapping.
    if (grow) device = device.Inflated(dc->PixelsPerInchX() / 12, dc->PixelsPerInchY() / 12);
    services_->InvalidateDeviceRect(device, true);
}

void SaSlateCore::InvalidateAll() {
    if (services_) services_->InvalidateAll();
}

void SaSlateCore::ScrollTo(SaPoint p) {
    if (services_) services_->ScrollTo(p);
}

void SaSlateCore::ShowSlateDialog() {
    if (services_) services_->ShowSlateDialog(this);
}

// ---- icons ----

bool SaSlateCore::AddContextMenuItems(SaMenuHandle menu, int32_t x, int32_t y) {
    (void)menu;
    (void)x;
    (void)y;
    return false;
}

bool SaSlateCore::BuildContextMenu(SaMenu* menu, SaPoint p) {
    // A null menu answers false before its handle is asked for. The base AddContextMenuItems adds
    // nothing, so a menu has content only if a subclass overrides it.
    return menu && AddContextMenuItems(menu->GetHandle(), p.x, p.y);
}

// The list takes ownership of the icon, which goes to the front. Selecting it needs a window and
// an icon both visible and active; otherwise it is added without touching the selection. False
// only for null.
bool SaSlateCore::AddIcon(Icon* icon, bool select) {
    if (!icon) return false;
    icons_->Add(icon);
    if (services_) {
        services_->GetDC();
        if (select && icon->IsVisible() && icon->IsActive()) {
            // Selection frames are switched off while the old selection is undone and the new icon
            // selected, then on again, so a paint in between shows no half-changed frames.
            selectionFrames_ = 0;
            InvalidateAll();
            selection_.DeselectAll(nullptr);
            selection_.SetSelected(icon, true, true);
            selectionFrames_ = 1;
        }
        icon->Invalidate();
        if (unboundedHitArea_) UpdateScrollSizes();
    }
    modified_ = true;
    return true;
}

// An icon that shows a model object is removed through that model, any other directly; a parent
// group does this for its own children. Either way the icon may be freed here, so it is not
// touched after the branches and a caller must not use it again. `selectionFrames_` is 0 on
// return.
void SaSlateCore::RemoveIcon(Icon* icon) {
    if (!icon) return;
    selectionFrames_ = 0;
    InvalidateAll();
    currentIcon_ = nullptr;
    if (IconGroup* group = icon->GetParent()) {
        if (Subject* model = icon->GetModelObject()) {
            group->RemoveModelObject(model);
        } else {
            group->RemoveChild(icon);
        }
    } else {
        // The count is compared because the removal through a model reports no result here: an
        // unchanged list size is the sign that nothing left the slate. Only icons directly in the
        // slate are checked this way.
        const size_t before = icons_->size();
        if (Subject* model = icon->GetModelObject()) {
            RemoveModelObject(model);
        } else {
            DeleteIcon(icon);
        }
        if (icons_->size() == before) ShowMessage(u"Not detached", u"", 0);
    }
    if (unboundedHitArea_) UpdateScrollSizes();
    InvalidateAll();
}

// Detaches the icon from its group or from the slate, then frees it. Invalidate and the
// deselection come first, while the icon still has its parent and its place in the list.
void SaSlateCore::DeleteIcon(Icon* icon) {
    if (!icon) return;
    currentIcon_ = nullptr;
    icon->Invalidate();
    selection_.SetSelected(icon, false, true);
    IconGroup* group = icon->GetParent();
    const bool taken = group ? group->TakeChild(icon) : icons_->Remove(icon);
    if (!taken) {
        // Not in this slate's lists: it belongs elsewhere and stays alive.
        ShowMessage(u"Not detached", u"", 0);
        return;
    }
    // The icon is already out of its list here but still alive, so OnRemoved can use the icon
    // itself. Neither TakeChild nor Remove frees it, which is why the delete follows.
    icon->OnRemoved();
    delete icon;
}

void SaSlateCore::RemoveAllIcons() {
    // The selection is emptied before the list is replaced, as it points at icons that are about
    // to be freed.
    selection_.DeselectAll(nullptr);
    NewIconList(icons_);
    // Set after the icons are gone, so the slate ends up unmodified whatever their destruction did
    // to the flag.
    modified_ = false;
    currentIcon_ = nullptr;
    menuIcon_ = nullptr;
    InvalidateAll();
}

void SaSlateCore::NewIconList(std::unique_ptr<OwnedPtrVector<Icon>>& slot) {
    // The new list is in place before the old icons go, so that nothing
    // they call meanwhile meets a missing list.
    auto old = std::exchange(slot, std::make_unique<OwnedPtrVector<Icon>>());
    old.reset();
}

void SaSlateCore::BringToFront(Icon* icon) {
    // Remove hands the icon back without freeing it, so it can be added again at the end. An icon
    // inside a group is not in this list; it stays where it is and is not redrawn.
    if (!icons_->Remove(icon)) return;
    icons_->Add(icon);
    icon->Invalidate();
}

void SaSlateCore::SendToBack(Icon* icon) {
    if (!icons_->Remove(icon)) return;
    icons_->Insert(0, icon);
    icon->Invalidate();
}

void SaSlateCore::BringSelectionToFront() {
    for (Icon* icon : selection_.Icons()) BringToFront(icon);
}

void SaSlateCore::SendSelectionToBack() {
    // Each icon goes to index 0 in turn, so the one handled last ends up furthest back.
    for (Icon* icon : selection_.Icons()) SendToBack(icon);
}

void SaSlateCore::SelectAll() {
    selection_.BeginUpdate();
    // A copy of the list, so the loop does not run over `icons_` itself while the selection calls
    // are made. Inactive icons are left out.
    std::vector<Icon*> list(icons_->begin(), icons_->end());
    selection_.DeselectAll(&list);
    for (Icon* icon : list)
        if (icon->IsActive()) selection_.SetSelected(icon, true, true);
    selection_.EndUpdate();
    InvalidateAll();
}

void SaSlateCore::SetSlateSize(int32_t width, int32_t height, bool fixed) {
    slateRect_ = SaRect{0, 0, width, height};
    bounded_ = true;
    fixedBounds_ = fixed;
    if (fixed) ResetBounds();
}

bool SaSlateCore::AddModelObject(Subject* model) {
    (void)model;
    return false;
}

void SaSlateCore::Dump(std::ostream& out, int depth) {
    out << "SaSlateCore:\n" << std::flush;
    for (Icon* icon : *icons_) icon->Dump(out, depth + 1);
}

void SaSlateCore::DumpToFile(const std::string& path) {
    if (path.empty()) return;
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        log_warn("SaSlateCore::DumpToFile: cannot open %s\n", path.c_str());
        return;
    }
    Dump(out, 0);
}

void SaSlateCore::NewContextMenu() {
    menu_ = std::make_unique<SaMenu>(u"", nullptr, -1);
}

bool SaSlateCore::OnMoving(SaRect& r) {
    (void)r;
    if (moveState_ == 2) moveState_ = 0;
    return true;
}

void SaSlateCore::OnSize(int32_t type, SaSize client) {
    (void)client;
    if (type == 1) return;  // minimised
    // The notification flag is saved here and put back at the end, so the scroll and bounds
    // updates leave it as they found it.
    const bool flag = GetNotificationFlag();
    UpdateScrollSizes();
    if (bounded_) {
        ResetBounds();
        InvalidateAll();
    }
    scrollRequested_ = true;
    SetNotificationFlag(flag);
}

void SaSlateCore::OnActivate(int32_t state, bool minimised, platform::ui::WindowHandle other) {
    (void)minimised;
    (void)other;
    active_ = state != 0;
}

bool SaSlateCore::OnScrollBy(int32_t dx, int32_t dy, bool doScroll) {
    (void)dx;
    (void)dy;
    scrollRequested_ = doScroll;
    return doScroll;
}

void SaSlateCore::OnMenuCommand(SaMenu* menu, SaPoint p) {
    // Without a menu or a context manager the command is -1, and OnSlateCommand is still called.
    SaMenuContextMgr* mgr = menu ? menu->GetContextManager() : nullptr;
    OnSlateCommand(mgr ? mgr->GetChosenCommand() : -1, p);
}

// With icons, their bounds are joined to whatever `r` holds on entry, so the caller's rectangle
// acts as a minimum: 40 x 40 in GetContentSize, the slate itself in CentreViewport. With no icons
// that value is replaced by a fixed 100 x 20.
void SaSlateCore::GetContentRect(SaRect& r) {
    if (icons_->empty()) {
        r = SaRect{0, 0, 100, 20};
        return;
    }
    for (Icon* icon : *icons_) r = r.Union(icon->GetBounds());
}

SaSize SaSlateCore::GetContentSize() {
    SaRect r{0, 0, 40, 40};
    GetContentRect(r);
    // The right and bottom edges, not the width and height: the size is measured from the origin,
    // so an icon from 50 to 90 asks for 90, and parts at negative coordinates do not count.
    return {r.right, r.bottom};
}

Icon* SaSlateCore::HitTest(SaPoint p) {
    // Runs from the end so that the frontmost icon wins where several overlap. The decrement
    // inside the condition lets an unsigned index stop after 0, and an empty list is never
    // entered.
    for (size_t i = icons_->size(); i-- > 0;) {
        Icon* icon = (*icons_)[i];
        if (!icon->IsActive()) continue;
        if (Icon* hit = icon->HitTest(p)) return hit;
    }
    return nullptr;
}

// Compares bounds only, with the icons in front of this one, whether or not those are visible or
// opaque. An icon that is not directly in the slate, such as a group's child, counts as not
// covered.
bool SaSlateCore::IsCovered(Icon* icon) {
    std::ptrdiff_t at = icons_->IndexOf(icon);
    if (at < 0) return false;
    const SaRect bounds = icon->GetBounds();
    for (size_t i = size_t(at) + 1; i < icons_->size(); ++i)
        if ((*icons_)[i]->GetBounds().Intersects(bounds)) return true;
    return false;
}

bool SaSlateCore::IsInSlate(SaPoint p) {
    if (unboundedHitArea_) return true;
    const SaSize size = GetContentSize();
    return SaRect{0, 0, size.cx, size.cy}.Contains(p);
}

void SaSlateCore::AttachIcons() {
    for (Icon* icon : *icons_) {
        // The slate is set before OnAttached, so the hook can already reach its core.
        icon->SetSlate(this);
        icon->OnAttached();
    }
}

void SaSlateCore::RefreshIcons() {
    for (Icon* icon : *icons_) icon->Refresh();
}

void SaSlateCore::ForwardToDelegate(int32_t value) {
    if (delegate_) delegate_->Forward(value);
}

// Only switches off: true changes nothing, as the spacing has to come from elsewhere. Zero spacing
// also makes Draw and SnapToGrid skip the grid.
void SaSlateCore::EnableGrid(bool on) {
    if (on) return;
    gridX_ = gridY_ = 0;
    gridVisible_ = false;
    snapToGrid_ = false;
}

void SaSlateCore::SnapToGrid(SaPoint& p) {
    if (gridX_ == 0 || !snapToGrid_) return;
    // Rounds to the nearest multiple of the spacing, a tie going towards zero. With spacing 10, 14
    // and 15 give 10 and 16 gives 20; -15 gives -10 and -16 gives -20. Negative values need their
    // own branch because % keeps the sign of the dividend: -16 % 10 is -6, so -16 - 10 + 6 is -20.
    auto snap = [](int32_t v, int32_t s) {
        if (s == 0) return v;  // no spacing on this axis
        const int32_t r = v % s;
        if (r < 0) return r >= -(s / 2) ? v - r : v - s - r;
        if (r > 0) return r > s / 2 ? v + s - r : v - r;
        return v;
    };
    p.x = snap(p.x, gridX_);
    p.y = snap(p.y, gridY_);
}

void SaSlateCore::SortIcons() {
    for (Icon* icon : *icons_) icon->SortChildren();
    // Ascending keys put the highest key last, which is in front. Children are sorted inside their
    // groups first; they never leave them.
    icons_->Sort([](Icon* a, Icon* b) { return a->GetSortKey() < b->GetSortKey(); });
    InvalidateAll();
}

void SaSlateCore::SetSlateRect(const SaRect& r, bool normalise) {
    SaRect s = r;
    // Moves the rectangle to the origin with its size kept: 50, 30, 250, 130 becomes 0, 0, 200,
    // 100. The minimum sizes are applied afterwards and extend only the right and bottom edges, so
    // the top left corner stays.
    if (normalise) s = s.Offset(-s.left, -s.top);
    if (s.Width() < minWidth_) s.right = s.left + minWidth_;
    if (s.Height() < minHeight_) s.bottom = s.top + minHeight_;
    slateRect_ = s;
    if (normalise) UpdateScrollSizes();
    InvalidateAll();
}

void SaSlateCore::OnSubjectUpdate(UpdateData* data) {
    // The core frees itself when its subject is deleted, so it must have been made with new, and
    // the caller must not use it after this call.
    if (data && data->kind() == UPDATE_DELETED) delete this;
}

void SaSlateCore::OnInitialUpdate() {
    currentIcon_ = nullptr;
    menuIcon_ = nullptr;
    selectionFrames_ = 1;
    active_ = false;
    if (services_) services_->SetTitle(GetName());
    UpdateScrollSizes();
    EnableGrid(false);
}

void SaSlateCore::UpdateScrollSizes() {
    if (!services_ || !services_->IsScrollingEnabled()) return;
    services_->UpdateScrollSizes();
    // Centring follows the new scroll sizes and works on the window's DC. It has an effect only
    // for a bounded slate.
    if (Dc* dc = services_->GetDC()) CentreViewport(*dc);
}

// Chooses the window origin so that the slate, with a margin, sits in the middle of a larger
// client area, or starts at the margin's edge in a smaller one. Each axis is decided separately.
void SaSlateCore::CentreViewport(Dc& dc) {
    if (!bounded_) return;
    SaRect content = slateRect_;
    GetContentRect(content);
    // How far icons stick out past the slate, the larger of the two sides and never below 0. The
    // margin grows by it on both sides, which keeps the slate centred.
    const int32_t overX = std::max({0, content.right - slateRect_.right, -content.left});
    const int32_t overY = std::max({0, content.bottom - slateRect_.bottom, -content.top});
    const int32_t extentX = 20 + overX, extentY = 20 + overY;
    const SaRect outer = slateRect_.Inflated(extentX, extentY);
    const SaRect client = services_ ? services_->GetClientRect() : SaRect{};
    SaPoint origin;
    // For a slate 400 wide with an icon reaching 430, the overhang is 30, the margin 50 and the
    // outer width 500. A client 700 wide gives -(50 + 200 / 2) = -150, leaving 150 on each side of
    // the slate; a client 300 wide gives -50, the outer left edge.
    origin.x =
        client.Width() < outer.Width() ? outer.left : -(extentX + (client.Width() - outer.Width()) / 2);
    origin.y =
        client.Height() < outer.Height() ? outer.top : -(extentY + (client.Height() - outer.Height()) / 2);
    dc.SetWindowOrg(origin);
}

// ---- undo ----

void SaSlateCore::Undo() {
    ChangeManager::instance()->undo();
}

bool SaSlateCore::CanUndo() {
    return ChangeManager::instance()->canUndo();
}

void SaSlateCore::Redo() {
    ChangeManager::instance()->redo();
}

bool SaSlateCore::CanRedo() {
    return ChangeManager::instance()->canRedo();
}

// ---- clipboard ----

void SaSlateCore::EditSelection(int mode) {
    // Mode 0 cuts, 1 copies and 3 deletes without touching the clipboard; other values do nothing.
    if (mode != 0 && mode != 1 && mode != 3) return;
    if (mode != 3) {
        // A cut deletes only what reached the clipboard.
        if (!CopySelection() && mode == 0) return;
        if (mode == 1) return;
    }
    while (!selection_.empty()) {
        const size_t before = selection_.size();
        Icon* icon = selection_.FirstSelectedIcon();
        currentIcon_ = icon;
        // Deselecting and OnBeforeDelete both need a live icon, so they come before RemoveIcon,
        // which may free it.
        selection_.SetSelected(icon, false, true);
        icon->OnBeforeDelete();
        RemoveIcon(icon);
        currentIcon_ = nullptr;
        InvalidateAll();
        // Each round has to shrink the selection. If a removal selects something again, the loop
        // ends here instead of running for ever.
        if (selection_.size() >= before) break;
    }
    modified_ = true;
}

// The model is preferred, so the paste side can offer it to AddModelObject and let the slate make
// an icon for it; an icon without a model is written itself.
Pobject* SaSlateCore::ClipboardObjectOf(Icon* icon) {
    Subject* model = icon->GetModelObject();
    return model ? static_cast<Pobject*>(model) : icon;
}

bool SaSlateCore::CopySelection() {
    const std::vector<Icon*> selected = selection_.Icons();
    // The count is written as a short and read back as one, so a larger selection would not fit:
    // 32767 icons is the limit.
    if (selected.size() > size_t(INT16_MAX)) {
        log_warn("SaSlateCore::EditSelection: %zu icons are too many to copy\n", selected.size());
        return false;
    }
    std::string stream;
    try {
        auto bytes = std::make_unique<MemoryOutputStream>(false);
        // `out` takes the stream over, so this plain pointer is valid only while `out` lives; the
        // bytes are taken inside the same block.
        MemoryOutputStream* raw = bytes.get();
        ObjOutputStream out(std::move(bytes), SA_CLIPBOARD_MAGIC, SA_CLIPBOARD_VERSION);
        out << short(selected.size());
        for (Icon* icon : selected) {
            currentIcon_ = icon;
            out.writeObject(ClipboardObjectOf(icon));
        }
        if (!out.good()) return false;
        stream = raw->take();
    } catch (const VestaException& e) {
        log_warn("SaSlateCore::EditSelection: the selection could not be written: %s\n", e.what());
        return false;
    }
    // The clipboard is opened only after the whole selection has been written, so a failed write
    // leaves its old contents alone.
    ClipboardService* clipboard = services_ ? services_->Clipboard() : nullptr;
    if (!clipboard || !clipboard->Open()) {
        ShowMessage(u"Could not open clipboard", u"", 0);
        return false;
    }
    bool ok = false;
    try {
        const uint32_t n = uint32_t(stream.size());
        std::string block;
        block.reserve(stream.size() + 4 + SA_CLIPBOARD_TAIL);
        // The block starts with the stream's length, low byte first: 300 is stored as 2C 01 00 00.
        // The stream follows, then a tail of zero bytes that the length does not count. Paste
        // reads the same layout.
        for (int i = 0; i < 4; ++i) block += char(uint8_t(n >> (8 * i)));
        block += stream;
        block.append(SA_CLIPBOARD_TAIL, '\0');
        // The block is complete before the old contents are emptied, so running out of memory
        // while building it costs the user nothing. The handler lets Close run in that case too.
        clipboard->Empty();
        ok = clipboard->SetData(selection_.GetClipboardFormat(), std::move(block));
    } catch (const std::bad_alloc&) {
        log_warn("SaSlateCore::EditSelection: no memory for the clipboard block\n");
    }
    clipboard->Close();
    return ok;
}

// True means that the clipboard could be opened, not that anything was pasted: a missing or
// malformed block also answers true.
bool SaSlateCore::Paste() {
    ClipboardService* clipboard = services_ ? services_->Clipboard() : nullptr;
    if (!clipboard || !clipboard->Open()) return false;
    std::optional<std::string> block = clipboard->GetData(selection_.GetClipboardFormat());
    if (block) {
        selection_.DeselectAll(nullptr);
        uint32_t n = 0;
        if (block->size() >= 4)
            for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t((*block)[size_t(i)])) << (8 * i);
        // The size is tested first because `size() - 4` is unsigned and would wrap for a shorter
        // block. A length below the available bytes is normal, since the tail follows; only a
        // larger one is refused.
        if (block->size() < 4 || n > block->size() - 4) {
            log_warn("SaSlateCore::Paste: a clipboard block of %zu bytes claims %u\n", block->size(), n);
        } else {
            ObjInputStream in(std::make_unique<MemoryInputStream>(block->substr(4, n), false),
                              SA_CLIPBOARD_MAGIC);
            if (!in.good()) ShowMessage(u"input stream fail", u"", 0);
            selection_.Freeze();
            short count = 0;
            in >> count;
            PasteObjects(in, count);
            selection_.Unfreeze();
        }
        InvalidateAll();
    }
    clipboard->Close();
    return true;
}

namespace {

// A pasted icon and, for a group, everything inside it belong to this slate.
void AttachDeep(Icon* icon, SaSlateCore* slate) {
    // Set on the group before its children, at every depth, so each icon inside points at this
    // slate and not at the one it was copied from.
    icon->SetSlate(slate);
    if (auto* group = dynamic_cast<IconGroup*>(icon)) {
        if (const auto* children = group->Children())
            for (Icon* child : *children) AttachDeep(child, slate);
    }
}

}  // namespace

// Icons join the front of the list and are selected; other objects go to AddModelObject and are
// destroyed if it refuses them. An exception ends the loop, but what was added before it stays in
// the slate.
void SaSlateCore::PasteObjects(ObjInputStream& in, int count) {
    try {
        for (int i = 0; i < count; ++i) {
            Pobject* object = in.readObject();
            if (!object) continue;
            if (auto* icon = dynamic_cast<Icon*>(object)) {
                // The slate is set throughout the icon before the list takes ownership, and both
                // are done before OnAttached and the selection call use it.
                AttachDeep(icon, this);
                icons_->Add(icon);
                icon->OnAttached();
                selection_.SetSelected(icon, true, true);
            } else if (!AddModelObject(dynamic_cast<Subject*>(object))) {
                DestroyOwned(object);
            }
            modified_ = true;
        }
    } catch (const VestaException& e) {
        log_warn("SaSlateCore::Paste: the clipboard data ends early or is damaged: %s\n", e.what());
    } catch (const UserException&) {
        log_warn("SaSlateCore::Paste: the clipboard data ends early\n");
    }
    // The slate records read with the icons: nothing points at them any more.
    for (Pobject* object : in.unownedObjects())
        if (auto* core = dynamic_cast<SaSlateCore*>(object); core && core != this) delete core;
}

void SaSlateCore::OnUpdatePaste(SaCmdUI& cmd) {
    ClipboardService* clipboard = services_ ? services_->Clipboard() : nullptr;
    cmd.Enable(clipboard && clipboard->IsFormatAvailable(selection_.GetClipboardFormat()));
}

// ---- drawing ----

void SaSlateCore::Draw(Dc& dc, uint32_t flags, const SaRect& clip) {
    // Painted from back to front: background, border, grid, icons, selection frames, then the
    // selection band, so each covers the one before.
    DrawBackground(dc, flags, clip);
    if (bounded_) DrawBorder(dc);
    if (gridX_ != 0) DrawGrid(dc, flags, bounded_ ? slateRect_.Size() : SA_UNBOUNDED_GRID_SIZE);
    if (!icons_->empty()) {
        const int mode = dc.SetBkMode(SA_TRANSPARENT);
        DrawIcons(dc, flags, clip);
        dc.SetBkMode(mode);
    }
    if (selectionFrames_) {
        for (Icon* icon : selection_.Icons()) {
            // A child's coordinates are relative to its group, so the DC is shifted for this icon.
            // The shift ends with the loop body and does not add up from icon to icon.
            SpaceTranslator shift(dc, icon->GetParent());
            icon->DrawSelection(dc);
        }
    }
    if (bandByInvalidation_ && mouseState_ == SA_MOUSE_DRAGGING &&
        (dragMode_ == SA_DRAG_SHIFT_BAND || dragMode_ == SA_DRAG_BAND))
        dc.Rectangle(bandRect_, SA_WHITE, 1, std::nullopt);
}

namespace {

// The parts of `pieces` outside `cut`.
void CutOutOfBackground(std::vector<SaRect>& pieces, const SaRect& cut) {
    std::vector<SaRect> out;
    // Pieces that do not overlap stay that way: each is replaced by the bands of it around `cut`,
    // and one wholly inside `cut` disappears.
    for (const SaRect& p : pieces) SaForEachBandAround(p, cut, [&](const SaRect& band) { out.push_back(band); });
    pieces = std::move(out);
}

// Cuts what `icon` paints over whole out of `pieces`: an opaque icon's bounds, or a group's
// opaque children. `origin` is where the icon's coordinates start in the slate. As the icons
// are drawn, only one whose bounds meet `clip` (slate units) is drawn at all, and a group draws
// its children (each meeting the clip) only then.
void CutOpaqueAreas(std::vector<SaRect>& pieces, Icon* icon, SaPoint origin, const SaRect& clip) {
    if (pieces.empty() || !icon->IsVisible()) return;
    const SaRect bounds = icon->GetBounds().Offset(origin);
    if (!bounds.Intersects(clip)) return;
    if (icon->IsOpaque()) {
        CutOutOfBackground(pieces, bounds);
        return;
    }
    auto* group = dynamic_cast<IconGroup*>(icon);
    if (!group || group->GetDrawEnabled() == 0 || !group->Children()) return;
    // Used as it is, without adding `origin`, so a nested group's origin has to be in slate units
    // already. Draw depends on the same when it shifts by the parent's origin alone.
    const SaPoint children = group->GetOrigin();
    for (Icon* child : *group->Children()) CutOpaqueAreas(pieces, child, children, clip);
}

}  // namespace

void SaSlateCore::FillUnderIcons(Dc& dc, const SaRect& area, const SaRect& clip, SaColor color) {
    // Only the parts no opaque icon paints over: a picture filling its icon would otherwise be
    // painted on a freshly filled background every time it is drawn.
    std::vector<SaRect> pieces{area};
    for (Icon* icon : *icons_) CutOpaqueAreas(pieces, icon, SaPoint{}, clip);
    for (const SaRect& piece : pieces) dc.FillSolidRect(piece, color);
}

void SaSlateCore::DrawBackground(Dc& dc, uint32_t flags, const SaRect& clip) {
    (void)flags;
    if (bounded_) {
        // Order matters: the surround colour goes over the whole clip, the slate's own area
        // included, and the slate's background then covers it there.
        FillUnderIcons(dc, clip, clip, SA_SLATE_SURROUND);
        FillUnderIcons(dc, slateRect_, clip, background_);
    } else {
        FillUnderIcons(dc, clip, clip, background_);
    }
}

void SaSlateCore::DrawBorder(Dc& dc) {
    // The frame is built outwards, at 2, 3, 4 and finally 6 units from the slate. CentreViewport's
    // margin of at least 20 leaves room for it.
    SaRect r = slateRect_.Inflated(2, 2);
    dc.DrawEdge(r, SaEdge::kSunken);
    r = r.Inflated(1, 1);
    dc.FrameRect(r, SA_LIGHT_GREY);
    r = r.Inflated(1, 1);
    dc.FrameRect(r, SA_LIGHT_GREY);
    r = r.Inflated(2, 2);
    dc.DrawEdge(r, SaEdge::kRaised);
}

void SaSlateCore::DrawGrid(Dc& dc, uint32_t flags, SaSize size) {
    (void)flags;
    if (!gridVisible_ || gridX_ == 0) return;
    // A spacing of 1 would set every pixel, so it is drawn as 2; snapping still uses 1.
    const int32_t gx = gridX_ == 1 ? 2 : gridX_;
    const int32_t gy = gridY_ == 1 ? 2 : gridY_;
    if (gx <= 0 || gy <= 0) return;
    // Rounded down to a whole number of steps, and both loops start one step in, so no dot falls
    // on the edges: a width of 100 with spacing 30 gives 90 and dots at 30 and 60.
    const int32_t width = size.cx / gx * gx, height = size.cy / gy * gy;
    for (int32_t y = gy; y < height; y += gy)
        for (int32_t x = gx; x < width; x += gx) dc.SetPixel(SaPoint{x, y}, SA_GRID_DOT);
}

void SaSlateCore::DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip) {
    (void)flags;
    const bool scrolling = services_ && services_->IsScrollingEnabled();
    std::vector<SaRect> regions;
    for (Icon* icon : *icons_) {
        if (!icon->IsVisible()) continue;
        const SaRect bounds = icon->GetBounds();
        // Icons are drawn whole, without a test against the clip, when the window scrolls or when
        // asked to. Empty bounds go this way too, as they say nothing about where the icon paints.
        if (scrolling || drawWholeIcons_ || bounds.IsEmpty()) {
            icon->Draw(dc, clip, 0);
        } else {
            if (!bounds.Intersects(clip)) continue;
            int32_t index = -1;
            regions.clear();
            icon->DrawRegion(dc, clip, &regions, index, 0);
            // The index starts at -1 for each icon, so one that reports none leaves the last
            // recorded value in place.
            if (index >= 0) lastDrawnIndex_ = index;
        }
        ++drawnIcons_;
    }
}

SpaceTranslator::SpaceTranslator(Dc& dc, const IconGroup* group) : dc_(dc) {
    if (!group) return;
    const SaPoint origin = group->GetOrigin();
    // The previous origin is kept and put back by the destructor, so translators on one DC must
    // end in the reverse order of their making, as nested scopes do. With no group nothing is
    // shifted or restored.
    previous_ = dc.OffsetViewportOrg(origin.x, origin.y);
    shifted_ = true;
}

SpaceTranslator::~SpaceTranslator() {
    if (shifted_) dc_.SetViewportOrg(previous_);
}
