// The schedule control's document: queues, the send loop and the editors (see schedule_doc.h).
#include "nvr/viewer/config/schedules/schedule_doc.h"

#include <algorithm>
#include <memory>

#include "nvr/viewer/config/schedules/schedule_documents.h"
#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_dump.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_dates.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"

namespace {

// Collects schedule changes in two queues, edits and special-day deletions, and sends them one
// request at a time. The editors run a dialog, change the working model and queue the camera;
// SendNextChange sends the head entry and returns, and HandleChangeReply removes it and calls
// SendNextChange again until both queues are empty. FinishSave then copies the working model to
// the master, or asks for a refresh if an entry failed. The head must stay in its queue while its
// request is in flight, because the reply is matched to it by position alone.
bool IsSonyOrAxis(const Camera& camera) {
    const CameraServer* server = camera.GetCameraServer();
    if (!server) return false;
    const auto type = uint32_t(server->GetType());
    return nvrxml_camsvr_is_sony(type) || nvrxml_camsvr_is_axis(type);
}

}  // namespace

CCFG_PS_RS_SC_ScheduleDoc::CCFG_PS_RS_SC_ScheduleDoc(ScheduleDocHost& host, ScheduleViewLink& view,
                                                     ConfigSystem& working, ConfigSystem* master)
    : host_(host), view_(view), working_(working), master_(master) {}

CCFG_PS_RS_SC_ScheduleDoc::~CCFG_PS_RS_SC_ScheduleDoc() = default;

void CCFG_PS_RS_SC_ScheduleDoc::SetStorageServer(StorageServer* server) {
    // The selected special day is dropped on a change of server; setting the same server again
    // keeps it but still notifies.
    if (server != server_) selected_special_ = nullptr;
    server_ = server;
    notifyChanged();
}

CameraSchedule* CCFG_PS_RS_SC_ScheduleDoc::GetCameraSchedule(Camera& camera) const {
    return camera.GetSchedule();
}

Camera* CCFG_PS_RS_SC_ScheduleDoc::FindCamera(const IoPointer& pointer) const {
    // The cast gives null both for an unknown pointer and for an I/O point that is not a camera,
    // so callers have to test the result.
    return dynamic_cast<Camera*>(working_.FindIoPoint(pointer));
}

void CCFG_PS_RS_SC_ScheduleDoc::MarkCameraChanged(const IoPointer& camera, const AbstractScheduleItem& item) {
    const int32_t days = item.GetWeekdays() & kCfgAllWeekdays;
    if (days == 0) return;
    // An item of a special day's schedule changes that day; so does any item while a special
    // day is shown (a kind other than weekly).
    SpecialSchedule* special = kind_ != 1 ? selected_special_ : nullptr;
    if (const auto* single = dynamic_cast<const ScheduleItem*>(&item); single && single->IsSpecial())
        special = static_cast<const SpecialCameraSchedule*>(single->GetOwner())->GetSpecialSchedule();
    if (special != nullptr) {
        const std::u16string& name = special->GetName();
        // One entry for each camera and special day is enough, since the document is built from
        // the model at sending time, not at queueing time.
        for (const ScheduleChangeEntry& e : edit_queue_)
            if (e.camera == camera && e.name == name) return;
        edit_queue_.push_back({camera, days, special, 0, name, 0});
        return;
    }
    for (ScheduleChangeEntry& e : edit_queue_) {
        if (e.camera == camera && e.name.empty()) {
            // Weekday changes of a camera share one entry: Monday (1) and then Wednesday (4) leave
            // days at 5, sent in one document.
            e.days |= days;
            return;
        }
    }
    edit_queue_.push_back({camera, days, nullptr, 0, {}, 0});
}

void CCFG_PS_RS_SC_ScheduleDoc::MarkSpecialDayDeleted(const IoPointer& camera, std::u16string name) {
    // A second deletion of the same day for the same camera is not queued again.
    for (const ScheduleChangeEntry& e : delete_queue_)
        if (e.camera == camera && e.name == name) return;
    delete_queue_.push_back({camera, 0, nullptr, 0, std::move(name), 0});
}

AbstractScheduleItem* CCFG_PS_RS_SC_ScheduleDoc::AddScheduleItems(const std::vector<Camera*>& cameras,
                                                                  bool specialDay, int32_t days,
                                                                  int32_t start, int32_t end, bool fit) {
    if (cameras.empty() || !dialog_) return nullptr;
    std::unique_ptr<AbstractScheduleItem> made;
    // Keeps each new item with its camera. A single item is owned by made until it is accepted; a
    // group's members are not freed through made, so each early exit below deletes them by hand.
    std::vector<std::pair<Camera*, ScheduleItem*>> members;
    if (cameras.size() == 1) {
        CameraSchedule* schedule = GetCameraSchedule(*cameras[0]);
        if (!schedule) return nullptr;
        auto* item = new ScheduleItem(schedule);
        made.reset(item);
        members.emplace_back(cameras[0], item);
    } else {
        auto group = std::make_unique<ScheduleGroup>();
        for (Camera* camera : cameras) {
            CameraSchedule* schedule = GetCameraSchedule(*camera);
            if (!schedule) {
                for (auto& m : members) delete m.second;
                return nullptr;
            }
            auto* item = new ScheduleItem(schedule);
            group->AddMember(item);
            members.emplace_back(camera, item);
        }
        group->SetBaseRecording(1);
        made = std::move(group);
    }
    // A value of -1 leaves what the new item or group was created with.
    if (days != -1) made->SetWeekdays(days);
    if (start != -1) made->SetStart(start);
    if (end != -1) made->SetEnd(end);
    if (fit) {
        // The span is kept inside the free time around it on its first day.
        const ScheduleItem& first = *members.front().second;
        int32_t freeStart = 0;
        int32_t freeEnd = kDayWindowMinutes;
        members.front().first->GetSchedule()->FreeWindow(first, freeStart, freeEnd);
        // With free time from 540 to 720, an item from 0800 to 1300 is cut to 540 and 720 minutes,
        // written back as 900 and 1200. An end not after the new start becomes that start.
        const int32_t s = std::max(first.GetStartMinutes(), freeStart);
        const int32_t e =
            std::min({first.GetEndMinutes() > s ? first.GetEndMinutes() : s, freeEnd, kMinutesPerDay});
        made->SetStart(s / 60 * 100 + s % 60);
        made->SetEnd(std::min(2400, e / 60 * 100 + e % 60));
    }
    ScheduleItemDialogRequest request{made.get(), nullptr, cameras[0], false, specialDay};
    bool modified = false;
    if (!dialog_(request, modified)) {
        // Only a group needs this; a refused single item is freed by made on return.
        if (cameras.size() > 1)
            for (auto& m : members) delete m.second;
        return nullptr;
    }
    host_.SetModified();
    for (auto& [camera, item] : members) {
        // This applies to items made for several cameras at once; a single camera keeps the
        // resolution set in the dialog.
        if (cameras.size() > 1 && IsSonyOrAxis(*camera)) item->SetResolution(-1);
        // The schedule takes the item over here. Nothing is added or queued before the dialog is
        // accepted, so a cancel leaves the model as it was.
        item->GetOwner()->AddItem(item);
        MarkCameraChanged(camera->GetPointer(), *item);
    }
    // The item now belongs to its schedule; a group (whose members do) to the caller.
    return made.release();
}

bool CCFG_PS_RS_SC_ScheduleDoc::EditScheduleItem(ScheduleItem& item, bool specialDay) {
    // Blocks a second editor while the dialog is still running; the flag is cleared right after it
    // returns, whatever the answer.
    if (editor_open_ || !dialog_) return false;
    // The dialog works on a copy, so a cancelled or unmodified edit never touches the item in the
    // schedule.
    ScheduleItem copy(item);
    Camera* camera = item.GetOwner() ? FindCamera(item.GetOwner()->GetCamera()) : nullptr;
    editor_open_ = true;
    ScheduleItemDialogRequest request{&copy, &item, camera, true, specialDay};
    bool modified = false;
    const bool ok = dialog_(request, modified);
    editor_open_ = false;
    if (!ok || !modified) return false;
    host_.SetModified();
    const IoPointer pointer = item.GetOwner() ? item.GetOwner()->GetCamera() : IoPointer();
    // Marked before and after the assignment, so that the days the item leaves are sent as well as
    // those it moves to. An item moved from Monday (1) to Wednesday (4) queues days 5; with only
    // the second call Monday would keep its old state on the server.
    MarkCameraChanged(pointer, item);
    item.Assign(copy);
    MarkCameraChanged(pointer, item);
    item.notifyChanged();
    return true;
}

bool CCFG_PS_RS_SC_ScheduleDoc::SendEntry(const ScheduleChangeEntry& entry, ScheduleRequest which) {
    Camera* camera = FindCamera(entry.camera);
    StorageServer* server = camera ? CFG_StorageServerOf(*camera) : nullptr;
    // False means that nothing was sent and no reply will come; the caller has to remove the entry
    // itself.
    if (!server) return false;
    const CFG_TourSpeeds speeds = CFG_CurrentTourSpeeds();
    NvrDocumentPtr doc;
    const char* action = "edit";
    if (which == ScheduleRequest::kDelete) {
        doc = CFG_BuildSpecialDayDeleteDocument(*camera, entry.name);
        action = "delete";
    } else if (SpecialSchedule* special =
                   entry.name.empty() ? nullptr : server->FindSpecialSchedule(entry.name)) {
        // Only an entry that names a special day is one: a weekday entry never finds a day
        // whose name happens to be empty.
        doc = CFG_BuildSpecialDayDocument(*camera, *special, NVR_ACTION_MODIFY, speeds);
    } else {
        doc = CFG_BuildWeekdayDocument(*camera, entry.days, NVR_ACTION_MODIFY, speeds);
    }
    if (!doc) return false;
    // Set before the request is queued, because HandleChangeReply drops a reply while nothing is
    // in flight. If queueing fails it is taken back below.
    in_flight_ = true;
    in_flight_which_ = which;
    if (host_.QueueScheduleRequest(*server, action, std::move(doc), which)) return true;
    in_flight_ = false;
    return false;
}

void CCFG_PS_RS_SC_ScheduleDoc::FailAtOnce(std::deque<ScheduleChangeEntry>& queue, int32_t kind) {
    // Copied because pop_front destroys the entry, which is still needed for the result and the
    // message.
    const ScheduleChangeEntry entry = queue.front();
    queue.pop_front();
    RecordChangeResult(entry, false);
    host_.ShowScheduleError(entry, entry.name.empty() ? CFG_WeekdayNameFromFlags(entry.days) : entry.name,
                            kind, 0);
}

// Works through all edits before the first deletion. It returns as soon as one request is on its
// way, and the reply brings control back here; with nothing left to send it ends the save at once.
void CCFG_PS_RS_SC_ScheduleDoc::SendNextChange() {
    view_.ResetWaitEvent();
    for (auto [queue, which] : {std::pair{&edit_queue_, ScheduleRequest::kChange},
                                std::pair{&delete_queue_, ScheduleRequest::kDelete}}) {
        while (!queue->empty()) {
            const ScheduleChangeEntry& head = queue->front();
            if (!FindCamera(head.camera)) {
                queue->pop_front();  // the camera was deleted meanwhile
                continue;
            }
            if (SendEntry(head, which)) return;
            // Removes the head, so the loop moves on to the next entry instead of trying the same
            // one forever.
            FailAtOnce(*queue, ADMIN_NOT_SENT);
        }
    }
    FinishSave();
}

void CCFG_PS_RS_SC_ScheduleDoc::FinishSave() {
    // A single failed entry keeps the whole working model from being copied to the master, even if
    // other entries went through. The list is emptied so that the next save starts without old
    // failures.
    if (!failed_.empty()) {
        failed_.clear();
        view_.PostRefreshPages();
    } else if (master_ != nullptr) {
        NVR_ModelDump::DumpConfigSystem(master_, u"##################################### sd master before\n");
        NVR_ModelDump::DumpConfigSystem(&working_, u"##################################### sd temp before\n");
        // The master takes the working model only after every request has been answered without a
        // failure.
        master_->Assign(working_);
        NVR_ModelDump::DumpConfigSystem(master_, u"##################################### sd after\n");
    }
    // Posted on both paths, so the wait ends after a failure too.
    view_.PostCloseWait();
}

void CCFG_PS_RS_SC_ScheduleDoc::HandleChangeReply(ScheduleRequest which, bool closing, int32_t kind,
                                                  int32_t value) {
    // A reply nobody waits for (the queues were cleared by a refresh) changes nothing.
    if (!in_flight_ || which != in_flight_which_) return;
    std::deque<ScheduleChangeEntry>& queue = which == ScheduleRequest::kDelete ? delete_queue_ : edit_queue_;
    // Cleared first, so a repeated reply for the same request is ignored and cannot remove the
    // next entry.
    in_flight_ = false;
    if (queue.empty()) return;
    const ScheduleChangeEntry entry = queue.front();
    queue.pop_front();
    if (!closing && kind == ADMIN_DONE) {
        RecordChangeResult(entry, true);
    } else {
        RecordChangeResult(entry, false);
        // A closed connection was closed on purpose (a refresh, leaving the page): no box.
        if (!closing)
            host_.ShowScheduleError(
                entry, entry.name.empty() ? CFG_WeekdayNameFromFlags(entry.days) : entry.name, kind, value);
    }
    // A failure does not stop the save: the remaining entries are still sent, and the failures are
    // weighed in FinishSave.
    SendNextChange();
}

void CCFG_PS_RS_SC_ScheduleDoc::HandleChangeReply(ScheduleRequest which, const AdminReplyMessage& reply) {
    HandleChangeReply(which, reply.IsClosing(), reply.kind, reply.value);
}

void CCFG_PS_RS_SC_ScheduleDoc::RecordChangeResult(const ScheduleChangeEntry& entry, bool succeeded) {
    // Only failures are kept; a success needs no record, since an empty list is what lets
    // FinishSave update the master.
    if (!succeeded) failed_.push_back(entry);
}

void CCFG_PS_RS_SC_ScheduleDoc::ClearChanges() {
    edit_queue_.clear();
    delete_queue_.clear();
    // A reply still to come for the request under way is then ignored, instead of being matched to
    // an entry queued later.
    in_flight_ = false;
    selected_special_ = nullptr;
}

bool CCFG_PS_RS_SC_ScheduleDoc::HasChangesForServer(const StorageServer& server) const {
    for (const auto* queue : {&edit_queue_, &delete_queue_})
        for (const ScheduleChangeEntry& e : *queue)
            if (server.FindIoPoint(e.camera) != nullptr) return true;
    return false;
}

void CCFG_PS_RS_SC_ScheduleDoc::TakeChanges(CCFG_PS_RS_SC_ScheduleDoc& other) {
    // Taking from itself would append to the queue being read and then clear it, losing the
    // changes.
    if (&other == this) return;
    // Own entries stay in front and the other document's follow in their order; they are appended
    // as they are, without merging days.
    std::move(other.edit_queue_.begin(), other.edit_queue_.end(), std::back_inserter(edit_queue_));
    std::move(other.delete_queue_.begin(), other.delete_queue_.end(), std::back_inserter(delete_queue_));
    other.edit_queue_.clear();
    other.delete_queue_.clear();
}

// Walks the zone in member order and counts only cameras of the current storage server. With
// members A, B and C of that server, B gives true because C follows, and C gives false. Without a
// camera, the first counted member takes its place.
bool CCFG_PS_RS_SC_ScheduleDoc::HasLaterCameraInZone(const Zone& zone, const Camera* camera) const {
    bool after = false;
    for (const IoPointer& member : zone.GetMembers()) {
        Camera* c = FindCamera(member);
        if (!c || !server_ || CFG_StorageServerOf(*c) != server_) continue;
        // Tested before the flag is set, so the camera asked about does not count as its own
        // successor.
        if (after) return true;
        if (camera == nullptr || c == camera) after = true;
    }
    return false;
}
