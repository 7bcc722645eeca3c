// ScheduleSlateCore and ScheduleIcon: the schedule slate's logic on the slate framework,
// window-free. Each item of each camera of the document's storage server has seven bars (one
// per weekday, shown when the item has the day) and two read-only copies (Monday's in column
// 7, Sunday's in column -1); bars sit on their camera's margin row and follow their item. A
// band over free time makes an item (one camera) or a group (several) through the document,
// cameras that clash left out and named; bars move and stretch inside their item's free time,
// and the times they end at are stored, the change queued and the page marked modified; the
// Delete command, "Delete" and "Edit..." act on the items. Nothing moves while an item
// dialog runs. The slate reaches its control through ScheduleSlateLink. UI thread only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/config/schedules/schedule_slate_geometry.h"
#include "nvr/viewer/foundation/slate/icon_observer.h"
#include "nvr/viewer/foundation/slate/slate_core.h"

class CCFG_PS_RS_SC_ScheduleDoc;
struct MarginLayout;

// The schedule control as the slate sees it.
class ScheduleSlateLink {
  public:
    virtual ~ScheduleSlateLink() = default;
    virtual CCFG_PS_RS_SC_ScheduleDoc* GetScheduleDocument() = 0;
    // The margin's rows (the cameras' row tops and the total height).
    virtual const MarginLayout& GetMarginLayout() = 0;
    // The configuration view's lock (bars are drawn and edited under it); null without a view.
    virtual std::recursive_mutex* GetViewLock() = 0;
    // The Recording Schedules page has changes to save.
    virtual void SetModified() = 0;
};

inline constexpr int32_t kScheduleAddCommand = 23001;
inline constexpr int32_t kScheduleEditCommand = 597;
inline constexpr int32_t kScheduleDeleteCommand = 598;
inline constexpr uint32_t kScheduleBarStyle = 7465;
inline constexpr uint32_t kScheduleCopyStyle = 2048;

class ScheduleIcon : public IconObserver {
  public:
    static constexpr uint16_t kClassId = 20300;

    ScheduleIcon(SaSlateCore* slate, ScheduleItem* item, int32_t day, int32_t rowTop, bool readOnly);
    explicit ScheduleIcon(ObjInputStream& in);

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    uint32_t GetStyle() override { return readOnly_ ? kScheduleCopyStyle : kScheduleBarStyle; }
    int32_t BuildContextMenu(SaMenu* menu, int32_t flag) override;
    int32_t OnCommand(SaSlateCore* slate, int32_t commandId) override;
    int32_t OnDoubleClick(SaSlateCore* slate) override;
    std::u16string GetToolTipText() override;
    Subject* GetModelObject() override;
    void DrawSelection(Dc& dc) override;
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;
    bool IsOpaque() override { return true; }
    void DragFeedback(Dc& dc, SaPoint p, uint32_t flags, int32_t oldDx, int32_t oldDy, int32_t newDx,
                      int32_t newDy, int32_t phase) override;
    void MoveBy(Dc* dc, int32_t dx, int32_t dy, bool commit, bool snap) override;
    void OnPlacementChanged(int handle, int32_t dx, int32_t dy) override;
    // Kind 2 (the item changed) places the bar again; others as IconObserver.
    void update(UpdateData* data) override;

    // Places the bar from its item: column, x range, visibility (a hidden bar leaves the selection).
    void UpdateBounds();
    ScheduleItem* GetItem() const { return item_; }
    int32_t GetDay() const { return day_; }
    bool IsReadOnly() const { return readOnly_ != 0; }
    int32_t GetColumn() const;
    // The item's free time on the bar's column, in pixels.
    void GetFreeRangePixels(int32_t& lo, int32_t& hi) const;

  private:
    class ScheduleSlateCore* ScheduleSlate() const;
    int32_t Constrain(int32_t dx) const;

    int32_t day_ = 0;
    uint8_t readOnly_ = 0;
    ScheduleItem* item_ = nullptr;  // observed, owned by its schedule
};

class ScheduleSlateCore : public SaSlateCore {
  public:
    static constexpr uint16_t kClassId = 20303;

    ScheduleSlateCore();
    explicit ScheduleSlateCore(ObjInputStream& in);

    uint16_t classId() const override { return kClassId; }

    void SetControl(ScheduleSlateLink* link) { link_ = link; }
    ScheduleSlateLink* GetControl() const { return link_; }
    CCFG_PS_RS_SC_ScheduleDoc* GetDocument() const;
    bool IsWeekdayControl() const;
    bool IsEditorOpen() const;

    SaSize GetContentSize() override;
    int32_t GetContentHeight() const;
    void GetCamerasInRange(int32_t y1, int32_t y2, std::vector<Camera*>& out) const;
    Camera* GetCameraAtY(int32_t y) const;
    int32_t GetCameraRowTop(const Camera* camera) const;

    // Every bar again from the model.
    void Rebuild();
    // The item's bars at the row; with `select` the new visible bars become the selection.
    void AddItemIcons(int32_t rowTop, ScheduleItem* item, bool select);
    // Queues the item's change, takes it off its schedule and marks the page modified;
    // nothing while an item dialog runs.
    void DeleteSubject(Subject* subject);

    void OnInitialUpdate() override;
    void OnLButtonUp(uint32_t flags, SaPoint device) override;
    bool AddContextMenuItems(SaMenuHandle menu, int32_t x, int32_t y) override;
    void OnSlateCommand(int32_t commandId, SaPoint p) override;
    void EditSelection(int mode) override;
    void RemoveModelObject(Subject* model) override { DeleteSubject(model); }
    void DrawBackground(Dc& dc, uint32_t flags, const SaRect& clip) override;
    void DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip) override;
    std::u16string GetTypeName() override { return u"ScheduleSlateCore"; }

    // A band from `band` (slate units) made into items; the boxes go through ShowMessage.
    void CreateItemsInBand(const SaRect& band);
    // The page marked modified and the item's camera queued (after an edit of the bars).
    void NoteItemChanged(ScheduleItem& item);

  private:
    void SelectBarsOf(const ScheduleItem* item);

    ScheduleSlateLink* link_ = nullptr;
};

// Registers ScheduleIcon and ScheduleSlateCore with the class factory (safe to call again).
void RegisterScheduleSlateClasses();
