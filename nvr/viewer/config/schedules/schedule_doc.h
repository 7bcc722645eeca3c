// CCFG_PS_RS_SC_ScheduleDoc: the schedule control's document, shared by its four panes: the
// storage server shown, the schedule item editor runs for new and existing items, and the
// changes they make, queued per camera until the Recording Schedules page saves them. A save
// sends one "RE_Set.fcgi" at a time (the next only after the reply to the previous one was
// handled) and ends with exactly one 3330: every change ends in one handled reply or one
// failed entry, so the wait never outlives the queue. With failures nothing is committed and
// the pages are refreshed from the model; without, the working configuration becomes the
// model's.
//
// What the document needs of the page is ScheduleDocHost; of the configuration view,
// ScheduleViewLink. Views observe the document (Subject): SetStorageServer and every change of
// the items notify them. UI thread only; replies reach it as posted messages the page hands to
// HandleChangeReply.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"

class AbstractScheduleItem;
struct AdminReplyMessage;
class Camera;
class CameraSchedule;
class ConfigSystem;
class ScheduleItem;
class SpecialSchedule;
class StorageServer;
class Zone;

// One queued change: a camera's weekdays (flags) or a special day (its name).
struct ScheduleChangeEntry {
    IoPointer camera;
    int32_t days = 0;                    // day flags, bit 0 Monday
    SpecialSchedule* special = nullptr;  // not owned
    int32_t further = 0;
    std::u16string name;  // special day; empty for weekday changes
    uint8_t flag = 0;
};

// Which request a reply answers.
enum class ScheduleRequest { kChange, kDelete };

// The Recording Schedules page as the document sees it.
class ScheduleDocHost {
  public:
    virtual ~ScheduleDocHost() = default;
    // The storage server's version (SSCVER) as the page read it.
    virtual int32_t GetServerVersion() const = 0;
    virtual void SetModified() = 0;
    // Queues a "RE_Set.fcgi" POST of `doc` with `action` on the storage server's connection;
    // its reply, whatever it is (closed connection included), comes back to HandleChangeReply.
    // False when nothing was queued (no connection, or the connection refuses it).
    virtual bool QueueScheduleRequest(StorageServer& server, const char* action, NvrDocumentPtr doc,
                                      ScheduleRequest which) = 0;
    // The error box of a failed change (587 with the day text, camera and reason).
    virtual void ShowScheduleError(const ScheduleChangeEntry& entry, const std::u16string& dayText,
                                   int32_t kind, int32_t value) = 0;
};

// The configuration view as the document sees it.
class ScheduleViewLink {
  public:
    virtual ~ScheduleViewLink() = default;
    virtual void ResetWaitEvent() = 0;
    virtual void PostRefreshPages() = 0;  // 3328
    virtual void PostCloseWait() = 0;     // 3330, wparam 0
};

// The schedule item dialog, run modally on an item or group: true on OK. `existing` is the
// edited item (null when adding); `modified` tells whether an edit changed anything.
struct ScheduleItemDialogRequest {
    AbstractScheduleItem* item = nullptr;
    const ScheduleItem* existing = nullptr;
    Camera* camera = nullptr;
    bool editing = false;
    bool specialDay = false;
};
using ScheduleItemDialogRunner = std::function<bool(const ScheduleItemDialogRequest&, bool& modified)>;

class CCFG_PS_RS_SC_ScheduleDoc : public Subject {
  public:
    // `working` is the pages' configuration, `master` the model's (committed into at a save's
    // end; may be null).
    CCFG_PS_RS_SC_ScheduleDoc(ScheduleDocHost& host, ScheduleViewLink& view, ConfigSystem& working,
                              ConfigSystem* master);
    ~CCFG_PS_RS_SC_ScheduleDoc() override;
    CCFG_PS_RS_SC_ScheduleDoc(const CCFG_PS_RS_SC_ScheduleDoc&) = delete;
    CCFG_PS_RS_SC_ScheduleDoc& operator=(const CCFG_PS_RS_SC_ScheduleDoc&) = delete;

    uint16_t classId() const override { return 0; }

    // A different server clears the special-day selection; the views are told.
    void SetStorageServer(StorageServer* server);
    StorageServer* GetStorageServer() const { return server_; }
    void SetSpecialSchedule(SpecialSchedule* special) { selected_special_ = special; }
    SpecialSchedule* GetSpecialSchedule() const { return selected_special_; }
    int32_t GetKind() const { return kind_; }
    ConfigSystem& GetWorkingConfig() const { return working_; }
    // The camera's weekday schedule; null without one.
    CameraSchedule* GetCameraSchedule(Camera& camera) const;

    // Queues the item's days for the camera: one weekday entry per camera collects every day.
    void MarkCameraChanged(const IoPointer& camera, const AbstractScheduleItem& item);
    // Queues a special day's deletion for the camera (once per camera and name).
    void MarkSpecialDayDeleted(const IoPointer& camera, std::u16string name);
    // A new item (one camera) or group (several) through the dialog: null on Cancel or when a
    // camera has no schedule. Day flags, start and end (hhmm) -1 when not given.
    AbstractScheduleItem* AddScheduleItems(const std::vector<Camera*>& cameras, bool specialDay, int32_t days,
                                           int32_t start, int32_t end, bool fit);
    // Runs the dialog on a copy of the item; false while another editor is open or when the
    // dialog made no change.
    bool EditScheduleItem(ScheduleItem& item, bool specialDay);
    void SetItemDialogRunner(ScheduleItemDialogRunner runner) { dialog_ = std::move(runner); }
    bool IsEditorOpen() const { return editor_open_; }

    // Sends the head change, or ends the save (commit or refresh, then 3330).
    void SendNextChange();
    // The answer to the request in flight (kind per Admin_Kind; `closing`: the connection went).
    // Pops the answered entry, records the result, shows a failure's box, sends the next.
    void HandleChangeReply(ScheduleRequest which, bool closing, int32_t kind, int32_t value);
    // The same for a posted reply (the page's handlers of 2561 and 2562).
    void HandleChangeReply(ScheduleRequest which, const AdminReplyMessage& reply);
    // A failed change goes to the failed list.
    void RecordChangeResult(const ScheduleChangeEntry& entry, bool succeeded);
    void ClearChanges();
    bool HasChangesForServer(const StorageServer& server) const;
    // Every entry of the other's queues, in order, to the end of these.
    void TakeChanges(CCFG_PS_RS_SC_ScheduleDoc& other);
    bool HasLaterCameraInZone(const Zone& zone, const Camera* camera) const;

    const std::deque<ScheduleChangeEntry>& GetEditQueue() const { return edit_queue_; }
    const std::deque<ScheduleChangeEntry>& GetDeleteQueue() const { return delete_queue_; }
    const std::deque<ScheduleChangeEntry>& GetFailedList() const { return failed_; }

  private:
    Camera* FindCamera(const IoPointer& pointer) const;
    // Builds and queues the head entry's request; false when it failed at once.
    bool SendEntry(const ScheduleChangeEntry& entry, ScheduleRequest which);
    void FailAtOnce(std::deque<ScheduleChangeEntry>& queue, int32_t kind);
    void FinishSave();

    ScheduleDocHost& host_;
    ScheduleViewLink& view_;
    ConfigSystem& working_;
    ConfigSystem* master_;
    StorageServer* server_ = nullptr;
    int32_t kind_ = 1;
    SpecialSchedule* selected_special_ = nullptr;
    std::deque<ScheduleChangeEntry> edit_queue_;
    std::deque<ScheduleChangeEntry> delete_queue_;
    std::deque<ScheduleChangeEntry> failed_;
    bool in_flight_ = false;
    ScheduleRequest in_flight_which_ = ScheduleRequest::kChange;
    bool editor_open_ = false;
    ScheduleItemDialogRunner dialog_;
};
