// The schedule slate's logic (see schedule_slate_core.h).
#include "nvr/viewer/config/schedules/schedule_slate_core.h"

#include <algorithm>

#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/schedules/schedule_margin_layout.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_item.h"

namespace {

// The configuration view's lock for the scope, when there is one.
class ViewLock {
  public:
    // Without a link, or with a link that has no view, the guard holds nothing and both ends do
    // nothing. The mutex is recursive, so scopes may nest on one thread.
    explicit ViewLock(ScheduleSlateLink* link) : lock_(link ? link->GetViewLock() : nullptr) {
        if (lock_) lock_->lock();
    }
    ~ViewLock() {
        if (lock_) lock_->unlock();
    }
    // A copy would unlock the same mutex a second time.
    ViewLock(const ViewLock&) = delete;
    ViewLock& operator=(const ViewLock&) = delete;

  private:
    std::recursive_mutex* lock_;
};

}  // namespace

void RegisterScheduleSlateClasses() {
    // The static initializer runs once, so later calls cost nothing. The framework's own slate
    // classes are registered before the two that derive from them.
    static const bool registered = [] {
        RegisterSlateClasses();
        static const PersistentClass classes[] = {
            {ScheduleIcon::kClassId, "ScheduleIcon", &ReadNew<ScheduleIcon>},
            {ScheduleSlateCore::kClassId, "ScheduleSlateCore", &ReadNew<ScheduleSlateCore>},
        };
        return RegisterPersistentClasses(classes);
    }();
    (void)registered;
}

// ---- ScheduleIcon ----

ScheduleIcon::ScheduleIcon(SaSlateCore* slate, ScheduleItem* item, int32_t day, int32_t rowTop, bool readOnly)
    : IconObserver(slate, item, SaRect{0, rowTop, 0, rowTop + kSlateBarHeight}, nullptr),
      day_(day),
      readOnly_(readOnly ? 1 : 0),
      item_(item) {}

// Day, read-only flag and item keep their defaults here; read() fills them.
ScheduleIcon::ScheduleIcon(ObjInputStream& in) : IconObserver(in) {}

// The order and widths (base part, day as int, flag as one byte, item) must stay in step with
// read(), or stored streams no longer load.
void ScheduleIcon::write(ObjOutputStream& out) {
    IconObserver::write(out);
    out << int(day_) << static_cast<unsigned char>(readOnly_);
    out.writeObject(item_);
}

Pobject* ScheduleIcon::read(ObjInputStream& in) {
    IconObserver::read(in);
    int day = 0;
    unsigned char readOnly = 0;
    in >> day >> readOnly;
    day_ = day;
    readOnly_ = readOnly;
    item_ = ReadObjectAs<ScheduleItem>(in);
    return this;
}

// Null when the bar has no slate or sits on another kind of slate, so callers test the result.
ScheduleSlateCore* ScheduleIcon::ScheduleSlate() const {
    return dynamic_cast<ScheduleSlateCore*>(GetSlate());
}

// The read-only copies continue the week on both sides: Monday's copy follows Sunday in column 7
// and Sunday's precedes Monday in column -1. An ordinary bar's column is its day.
int32_t ScheduleIcon::GetColumn() const {
    if (readOnly_ && day_ == 0) return 7;
    if (readOnly_ && day_ == 6) return -1;
    return day_;
}

void ScheduleIcon::UpdateBounds() {
    if (!item_) return;
    const SlateBarPlace place = CFG_PlaceSlateBar(*item_, day_, readOnly_ != 0);
    // Invalidated before and again after the change, so that both the old and the new area are
    // repainted. Top and bottom stay as the constructor set them.
    Invalidate();
    bounds_.left = place.left;
    bounds_.right = place.right;
    // Deselected before it is hidden, so that a later command on the selection does not act on a
    // bar the user cannot see.
    if (!place.visible && IsSelected())
        if (SaSlateCore* slate = GetSlate()) slate->Selection().SetSelected(this, false, true);
    SetVisible(place.visible);
    Invalidate();
}

// An item without an owner has no neighbours to ask about and gets the whole day window.
void ScheduleIcon::GetFreeRangePixels(int32_t& lo, int32_t& hi) const {
    int32_t start = 0;
    int32_t end = kDayWindowMinutes;
    if (item_ && item_->GetOwner()) item_->GetOwner()->FreeWindow(*item_, start, end);
    lo = CFG_SlateMinuteToX(start, GetColumn());
    hi = CFG_SlateMinuteToX(end, GetColumn());
}

// Returns the part of dx the bar may really move. Feedback and the final move both go through
// here, so the outline cannot promise a place the bar will not take.
int32_t ScheduleIcon::Constrain(int32_t dx) const {
    const ScheduleSlateCore* slate = ScheduleSlate();
    if (readOnly_ || (slate && slate->IsEditorOpen())) return 0;
    int32_t lo = 0, hi = 0;
    GetFreeRangePixels(lo, hi);
    const int handle = SaSlateCore::DraggedHandle();
    const SlateDrag kind = handle == 7   ? SlateDrag::kLeftEdge
                           : handle == 8 ? SlateDrag::kRightEdge
                                         : SlateDrag::kMove;
    // Only the body (0), the left edge (7) and the right edge (8) can be dragged; the other
    // handles fall into kMove above and must be stopped here.
    if (handle != 0 && handle != 7 && handle != 8) return 0;
    return CFG_ConstrainSlateDrag(kind, bounds_.left, bounds_.right, dx, lo, hi,
                                  (GetColumn() + 1) * kSlateDayWidth);
}

void ScheduleIcon::DragFeedback(Dc& dc, SaPoint p, uint32_t flags, int32_t oldDx, int32_t oldDy,
                                int32_t newDx, int32_t newDy, int32_t phase) {
    (void)oldDy;
    (void)newDy;
    // The old offset is limited like the new one, so it names the place where the previous outline
    // was drawn. The vertical offsets are 0 because a bar stays on its camera's row.
    IconObserver::DragFeedback(dc, p, flags, Constrain(oldDx), 0, Constrain(newDx), 0, phase);
}

void ScheduleIcon::MoveBy(Dc* dc, int32_t dx, int32_t dy, bool commit, bool snap) {
    (void)dy;
    (void)snap;
    const int32_t kept = Constrain(dx);
    if (kept == 0) {
        // Nothing moves; a release still puts the bar back where its item says.
        if (commit) UpdateBounds();
        return;
    }
    IconObserver::MoveBy(dc, kept, 0, commit, false);
}

// Turns the bar's new pixel edges back into times, held against the item's free window, and stores
// them in the item.
void ScheduleIcon::OnPlacementChanged(int handle, int32_t dx, int32_t dy) {
    IconObserver::OnPlacementChanged(handle, dx, dy);
    ScheduleSlateCore* slate = ScheduleSlate();
    if (!item_ || readOnly_) return;
    int32_t freeStart = 0;
    int32_t freeEnd = kDayWindowMinutes;
    if (item_->GetOwner()) item_->GetOwner()->FreeWindow(*item_, freeStart, freeEnd);
    const SlateTimes times = CFG_SlateEditEnd(bounds_.left, bounds_.right, GetColumn(), freeStart, freeEnd);
    item_->SetStart(times.start);
    item_->SetEnd(times.end);
    // Sent after both times are set, so observers do not see a new start with an old end. The
    // item's other bars, copies included, place themselves again through update().
    item_->notifyChanged();
    if (slate) slate->NoteItemChanged(*item_);
}

void ScheduleIcon::update(UpdateData* data) {
    if (data->kind() == 2 && data->subject() == item_) {
        UpdateBounds();
        return;
    }
    IconObserver::update(data);
}

// Read-only copies return 0. While an item dialog is open the result is 1 with nothing appended,
// so neither Edit nor Delete is offered.
int32_t ScheduleIcon::BuildContextMenu(SaMenu* menu, int32_t flag) {
    if (readOnly_) return 0;
    const ScheduleSlateCore* slate = ScheduleSlate();
    if (slate && slate->IsEditorOpen()) return 1;
    (void)flag;
    if (!menu) return 0;
    if (SaMenuContextMgr* mgr = menu->GetContextManager()) mgr->SelectContext(SA_DEFAULT_MENU_CONTEXT);
    SaMenu* group = menu->AppendSubmenu(u"Schedule", 0, -1);
    group->AppendOption(CFG_String(IDS_CFG_EDIT_SCHEDULE), kScheduleEditCommand, 0, -1);
    group->AppendOption(CFG_String(IDS_CFG_DELETE_SCHEDULE), kScheduleDeleteCommand, 0, -1);
    menu->AppendItem(group);
    return 1;
}

int32_t ScheduleIcon::OnCommand(SaSlateCore* slate, int32_t commandId) {
    if (commandId == kScheduleEditCommand) return OnDoubleClick(slate);
    if (commandId == kScheduleDeleteCommand) {
        // Done first because the deletion may destroy this bar; after DeleteSubject no member may
        // be touched, and the function just returns.
        Invalidate();
        if (ScheduleSlateCore* core = ScheduleSlate()) core->DeleteSubject(item_);  // may delete this bar
        return -1;
    }
    return 2;
}

int32_t ScheduleIcon::OnDoubleClick(SaSlateCore* slate) {
    (void)slate;
    ScheduleSlateCore* core = ScheduleSlate();
    if (!core || readOnly_ || !item_ || !core->GetControl()) return 0;
    // Held until the edit returns. DrawIcons takes the same lock, which works on this thread
    // because the mutex is recursive.
    ViewLock lock(core->GetControl());
    CCFG_PS_RS_SC_ScheduleDoc* doc = core->GetDocument();
    if (!doc) return 0;
    return doc->EditScheduleItem(*item_, item_->IsSpecial()) ? 1 : 0;
}

// The same text that Draw writes, so a bar too narrow for its label can still be identified.
std::u16string ScheduleIcon::GetToolTipText() {
    return item_ ? CFG_SlateBarDescription(*item_) : std::u16string();
}

Subject* ScheduleIcon::GetModelObject() {
    return item_;
}

void ScheduleIcon::DrawSelection(Dc& dc) {
    dc.Rectangle(bounds_, SA_WHITE, 1, std::nullopt);
}

void ScheduleIcon::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    (void)clip;
    (void)flag;
    if (!item_) return;
    dc.FillSolidRect(bounds_, CFG_SlateBarFill(*item_, readOnly_ != 0));
    if (readOnly_) return;
    // A line in the background colour along the right edge keeps bars that touch apart. Read-only
    // copies have returned already and are a plain fill.
    dc.Line({bounds_.right - 1, bounds_.top}, {bounds_.right - 1, bounds_.bottom}, kSlateBackground, 1);
    const SaRect text{bounds_.left + 5, bounds_.top + 2, bounds_.right - 5, bounds_.bottom - 5};
    // The side insets take 10 units off the width, so a short item's bar is drawn without text.
    if (text.IsEmpty()) return;
    const SaFont old = dc.SelectFont(SaFont{CFG_String(IDS_CFG_FONT_FACE), 8});
    const SaColor oldColour = dc.SetTextColor(SA_BLACK);
    dc.DrawText(text, CFG_SlateBarDescription(*item_),
                SA_DT_SINGLELINE | SA_DT_END_ELLIPSIS | SA_DT_NOPREFIX);
    // Colour and font are put back because the caller goes on using the same device context.
    dc.SetTextColor(oldColour);
    dc.SelectFont(old);
}

// ---- ScheduleSlateCore ----

ScheduleSlateCore::ScheduleSlateCore() {
    RegisterScheduleSlateClasses();
    SetBackgroundColor(kSlateBackground);
    SetGridSize(80, 0);
    SetGridVisible(false);
    SetSnapToGrid(false);
    SetDoubleBuffered(true);
    SetKeepInside(true);
    SetScrollingEnabled(true);
}

ScheduleSlateCore::ScheduleSlateCore(ObjInputStream& in) : SaSlateCore(in) {}

CCFG_PS_RS_SC_ScheduleDoc* ScheduleSlateCore::GetDocument() const {
    return link_ ? link_->GetScheduleDocument() : nullptr;
}

// Kind 1 is the weekly control. Without a document the slate also counts as weekly, which decides
// its width, grid and copies.
bool ScheduleSlateCore::IsWeekdayControl() const {
    const CCFG_PS_RS_SC_ScheduleDoc* doc = GetDocument();
    return doc == nullptr || doc->GetKind() == 1;
}

bool ScheduleSlateCore::IsEditorOpen() const {
    const CCFG_PS_RS_SC_ScheduleDoc* doc = GetDocument();
    return doc != nullptr && doc->IsEditorOpen();
}

int32_t ScheduleSlateCore::GetContentHeight() const {
    // A null camera asks the layout for its total height; 100 stands in until a control is linked.
    return link_ ? link_->GetMarginLayout().GetCameraRowTop(nullptr) : 100;
}

SaSize ScheduleSlateCore::GetContentSize() {
    return {IsWeekdayControl() ? kSlateContentWidth : 24 * 24, GetContentHeight()};
}

int32_t ScheduleSlateCore::GetCameraRowTop(const Camera* camera) const {
    return link_ ? link_->GetMarginLayout().GetCameraRowTop(camera) : 100;
}

void ScheduleSlateCore::GetCamerasInRange(int32_t y1, int32_t y2, std::vector<Camera*>& out) const {
    if (!link_) return;
    std::vector<const Camera*> shown;
    link_->GetMarginLayout().GetCamerasInRange(y1, y2, shown);
    for (const Camera* camera : shown) out.push_back(const_cast<Camera*>(camera));
}

// The bottom edge is excluded, so a point has at most one camera, and a point on a strip or
// heading has none. GetCamerasInRange, by contrast, counts both ends.
Camera* ScheduleSlateCore::GetCameraAtY(int32_t y) const {
    if (!link_) return nullptr;
    for (const auto& [camera, top] : link_->GetMarginLayout().cameras)
        if (y >= top && y < top + kSlateBarHeight) return const_cast<Camera*>(camera);
    return nullptr;
}

// Takes rows and cameras from the margin layout, so the layout has to be up to date before the
// call. Old bars are removed first, or each item would be shown twice.
void ScheduleSlateCore::Rebuild() {
    RemoveAllIcons();
    if (link_) {
        for (const auto& [camera, top] : link_->GetMarginLayout().cameras) {
            CameraSchedule* schedule = camera ? camera->GetSchedule() : nullptr;
            if (!schedule) continue;
            // Copied: adding bars never changes the list, but a bar's item may be read while
            // another is placed.
            const std::vector<ScheduleItem*> items(schedule->GetItems().begin(), schedule->GetItems().end());
            for (ScheduleItem* item : items) AddItemIcons(top, item, false);
        }
    }
    UpdateScrollSizes();
    InvalidateAll();
}

// Makes a bar for each of the seven days whether or not the item has that day; UpdateBounds hides
// the others, so a later change of days needs no new bars. The weekly control adds the two copies,
// nine bars in all.
void ScheduleSlateCore::AddItemIcons(int32_t rowTop, ScheduleItem* item, bool select) {
    if (!item) return;
    if (select) Selection().DeselectAll(nullptr);
    for (int32_t day = 0; day < 7; ++day) {
        std::vector<ScheduleIcon*> bars{new ScheduleIcon(this, item, day, rowTop, false)};
        if (IsWeekdayControl() && (day == 0 || day == 6))
            bars.push_back(new ScheduleIcon(this, item, day, rowTop, true));
        for (ScheduleIcon* bar : bars) {
            AddIcon(bar, false);
            // A new bar has zero width until this call. It comes after AddIcon so that the bar is
            // already on the slate when it places itself.
            bar->UpdateBounds();
        }
    }
    // Only after the loop, since SelectBarsOf picks by visibility and that is known once the bars
    // are placed.
    if (select) SelectBarsOf(item);
}

void ScheduleSlateCore::SelectBarsOf(const ScheduleItem* item) {
    // Works on a copy, so changing the selection cannot disturb the loop over the slate's list.
    const std::vector<Icon*> icons(Icons().begin(), Icons().end());
    for (Icon* icon : icons) {
        auto* bar = dynamic_cast<ScheduleIcon*>(icon);
        if (bar && bar->GetItem() == item && !bar->IsReadOnly() && bar->IsVisible())
            Selection().SetSelected(bar, true, true);
    }
}

// The page is marked modified even when the camera cannot be queued for lack of a document or an
// owner.
void ScheduleSlateCore::NoteItemChanged(ScheduleItem& item) {
    if (!link_) return;
    link_->SetModified();
    if (CCFG_PS_RS_SC_ScheduleDoc* doc = GetDocument(); doc && item.GetOwner())
        doc->MarkCameraChanged(item.GetOwner()->GetCamera(), item);
}

void ScheduleSlateCore::DeleteSubject(Subject* subject) {
    auto* item = dynamic_cast<ScheduleItem*>(subject);
    // Subjects other than schedule items are ignored, as is an item that is no longer on a
    // schedule.
    if (!item || IsEditorOpen() || !item->GetOwner()) return;
    CameraSchedule* schedule = item->GetOwner();
    // Queued while the item is still on its schedule, because the document is given the item
    // itself. It is not used again after RemoveItem.
    if (CCFG_PS_RS_SC_ScheduleDoc* doc = GetDocument()) doc->MarkCameraChanged(schedule->GetCamera(), *item);
    schedule->RemoveItem(item);  // its bars go with it
    if (link_) link_->SetModified();
}

void ScheduleSlateCore::EditSelection(int mode) {
    // Cut and copy stay disabled: only the delete goes through.
    if (mode == 3) SaSlateCore::EditSelection(mode);
}

void ScheduleSlateCore::OnInitialUpdate() {
    SaSlateCore::OnInitialUpdate();
    Rebuild();
}

void ScheduleSlateCore::OnLButtonUp(uint32_t flags, SaPoint device) {
    // Read before the base class handles the release, which ends the drag and with it the state
    // tested here.
    const bool band = MouseState() == SA_MOUSE_DRAGGING && DragMode() == SA_DRAG_BAND && Editor() == nullptr;

    SaSlateCore::OnLButtonUp(flags, device);
    // A band that caught bars was a selection, so it creates nothing.
    if (!band || !Selection().empty()) return;
    const CCFG_PS_RS_SC_ScheduleDoc* doc = GetDocument();
    // Outside the weekly control a special day has to be chosen first, as new items must belong to
    // one.
    if (IsWeekdayControl() || (doc && doc->GetSpecialSchedule())) CreateItemsInBand(BandRect());
}

void ScheduleSlateCore::CreateItemsInBand(const SaRect& band) {
    CCFG_PS_RS_SC_ScheduleDoc* doc = GetDocument();
    if (!doc) return;
    std::vector<Camera*> cameras;
    GetCamerasInRange(band.top, band.bottom, cameras);
    if (cameras.empty()) return;
    const SlateRange range = CFG_SlateRangeFromPixels(band.left, band.right);
    std::vector<Camera*> clashing, free;
    CFG_SplitClashingCameras(cameras, range, clashing, free);
    // When every camera in the band clashes, nothing is made. When only some do, they are named in
    // a message and the rest still get their items.
    if (free.empty()) {
        ShowMessage(CFG_String(IDS_CFG_SCHEDULE_ALL_CLASH), {}, 0);
        return;
    }
    if (!clashing.empty()) {
        std::u16string text = CFG_String(IDS_CFG_SCHEDULE_SOME_CLASH) + u"\n\r";
        for (size_t i = 0; i < clashing.size(); ++i) text += (i ? u", " : u"") + clashing[i]->GetName();
        ShowMessage(text, {}, 0);
    }
    // Gives a single item, a group, or null when nothing was made; the casts below tell the first
    // two apart.
    AbstractScheduleItem* made =
        doc->AddScheduleItems(free, doc->GetKind() != 1, range.days, CFG_MinutesToHhmm(range.start),
                              CFG_MinutesToHhmm(range.end), false);
    if (!made) return;
    Selection().DeselectAll(nullptr);
    if (auto* single = dynamic_cast<ScheduleItem*>(made)) {
        AddItemIcons(GetCameraRowTop(free.front()), single, true);
    } else if (auto* group = dynamic_cast<ScheduleGroup*>(made)) {
        const auto& members = group->GetMembers();
        // Members are matched to the free cameras by index, and the loop stops at the shorter
        // list.
        for (size_t i = 0; i < members.size() && i < free.size(); ++i) {
            // Added without selecting: passing true would deselect the bars of the members before
            // it. The selection was cleared once above, and SelectBarsOf adds to it.
            AddItemIcons(GetCameraRowTop(free[i]), members[i], false);
            SelectBarsOf(members[i]);
        }
        delete group;  // the members belong to their schedules
    }
    InvalidateAll();
}

bool ScheduleSlateCore::AddContextMenuItems(SaMenuHandle menu, int32_t x, int32_t y) {
    (void)x;
    const CCFG_PS_RS_SC_ScheduleDoc* doc = GetDocument();
    // Offered only over a camera's row, because OnSlateCommand finds the camera from the point's
    // y.
    if (!menu || !GetCameraAtY(y) || !(IsWeekdayControl() || (doc && doc->GetSpecialSchedule())))
        return false;
    menu->Append(0, kScheduleAddCommand, CFG_String(IDS_CFG_ADD_SCHEDULE), nullptr);
    return true;
}

void ScheduleSlateCore::OnSlateCommand(int32_t commandId, SaPoint p) {
    if (commandId != kScheduleAddCommand) return;
    CCFG_PS_RS_SC_ScheduleDoc* doc = GetDocument();
    Camera* camera = GetCameraAtY(p.y);
    if (!doc || !camera) return;
    // A click has one x, so -1 is passed in place of the second edge.
    const SlateRange range = CFG_SlateRangeFromPixels(p.x, -1);
    AbstractScheduleItem* made =
        doc->AddScheduleItems({camera}, doc->GetKind() != 1, range.days, CFG_MinutesToHhmm(range.start),
                              CFG_MinutesToHhmm(range.end), true);
    // Null when nothing was made; the cast then fails and no bars are added.
    if (auto* single = dynamic_cast<ScheduleItem*>(made)) AddItemIcons(GetCameraRowTop(camera), single, true);
}

void ScheduleSlateCore::DrawBackground(Dc& dc, uint32_t flags, const SaRect& clip) {
    SaSlateCore::DrawBackground(dc, flags, clip);
    const bool weekly = IsWeekdayControl();
    const int32_t lines = weekly ? 24 * kSlateColumns : 48;
    const int32_t perColumn = weekly ? 24 : 48;
    const int32_t step = weekly ? kSlateHourWidth : 2 * kSlateHourWidth;
    // Lines run to the content height even when the clip ends higher, and to the clip's bottom
    // when the content is shorter.
    const int32_t bottom = std::max(clip.bottom, GetContentHeight());
    for (int32_t i = 0; i < lines; ++i) {
        const int32_t x = step * i;
        // Lines outside the clip are skipped, with one unit to spare on the left.
        if (x < clip.left - 1 || x > clip.right) continue;
        const bool columnStart = i > 0 && i % perColumn == 0;
        dc.Line({x, clip.top}, {x, bottom}, columnStart ? kSlateDayLine : kSlateHourLine, 0);
    }
}

void ScheduleSlateCore::DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip) {
    // Bars read their items while drawing, so the view's lock is held for the whole pass.
    ViewLock lock(link_);
    SaSlateCore::DrawIcons(dc, flags, clip);
}
