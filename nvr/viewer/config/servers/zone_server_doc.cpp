// The zone and server document (see zone_server_doc.h).
#include "nvr/viewer/config/servers/zone_server_doc.h"

#include <algorithm>

#include "nvr/viewer/config/servers/area_dialog_rules.h"
#include "nvr/viewer/config/servers/camsvr_request.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"

namespace {

// Lets the administrator change storage servers, locations, zones and camera servers in a working
// configuration, and holds back camera server changes in queues until a save. SaveChanges sends
// the head of a queue and returns; OnSaveReply pops that head, queues the second half of a move
// and calls SaveChanges again, until EndSave commits or skips the commit. Queue entries hold plain
// pointers to camera servers, so an object may be destroyed only along with its entry. Each entry
// also keeps the storage server it had when queued, and comparing that with the present owner
// tells an edit from a move.
struct ActionRow {
    CFG_CamsvrAction action;
    const char* request;
    uint32_t message;
};
// A move is an add at the new storage server and a delete at the old one, so two request words
// appear twice. The separate messages, and the action inside the document, still tell a move from
// a plain add or delete.
constexpr ActionRow kActions[] = {
    {kCFG_CamsvrAdd, "add", CFGM_SETREPLY_ADD},
    {kCFG_CamsvrModify, "edit", CFGM_SETREPLY_EDIT},
    {kCFG_CamsvrDelete, "delete", CFGM_SETREPLY_DELETE},
    {kCFG_CamsvrMoveIn, "add", CFGM_SETREPLY_MOVEADD},
    {kCFG_CamsvrMoveOut, "delete", CFGM_SETREPLY_MOVEDELETE},
};

// The engine's "err_camsvr_no_exists": the camera server is already gone.
constexpr int32_t kResultCamsvrNoExists = 5;

}  // namespace

const char* CFG_CamsvrRequestAction(CFG_CamsvrAction action) {
    for (const ActionRow& a : kActions)
        if (a.action == action) return a.request;
    // An action without a row gives an empty string, not null, so the result can be compared as
    // text.
    return "";
}

uint32_t CFG_CamsvrReplyMessage(CFG_CamsvrAction action) {
    for (const ActionRow& a : kActions)
        if (a.action == action) return a.message;
    // 0 stands for an action without a message of its own.
    return 0;
}

// Both references must outlive the document. Views and dialogs may be absent, and the methods that
// use them check for that.
CCFG_PS_CS_SC_ZoneServerDoc::CCFG_PS_CS_SC_ZoneServerDoc(ConfigSystem& working, ZoneServerHost& host)
    : working_(working), host_(host) {}

// ---- selection and views

void CCFG_PS_CS_SC_ZoneServerDoc::ClearSelection() {
    // The selecting methods clear all three first, so at most one of them is set at a time.
    selected_server_ = nullptr;
    selected_location_ = nullptr;
    selected_zone_ = nullptr;
}

void CCFG_PS_CS_SC_ZoneServerDoc::SelectStorageServer(StorageServer* server) {
    ClearSelection();
    selected_server_ = server;
}

void CCFG_PS_CS_SC_ZoneServerDoc::SelectLocation(Location* location) {
    ClearSelection();
    selected_location_ = location;
}

void CCFG_PS_CS_SC_ZoneServerDoc::SelectZone(Zone* zone) {
    ClearSelection();
    selected_zone_ = zone;
}

// "All" is the state in location mode when nothing narrower is selected; outside that mode an
// empty selection does not count.
bool CCFG_PS_CS_SC_ZoneServerDoc::IsAllSelected() const {
    return location_mode_ && !selected_server_ && !selected_location_ && !selected_zone_;
}

void CCFG_PS_CS_SC_ZoneServerDoc::RefreshDetailView() {
    if (!views_) return;
    views_->RefreshDetail();
    const int32_t version = selected_server_ ? selected_server_->GetVersion() : 0;
    // The two flags exclude each other: version 200 or more sets the first, 0 or less the second.
    // A version of 150 sets neither, and so does having no storage server selected.
    views_->SetSummaryButton(selected_server_ && version >= 200, selected_server_ && version <= 0);
}

void CCFG_PS_CS_SC_ZoneServerDoc::ClearLocationTree() {
    if (views_) views_->ClearLocationTree();
}

void CCFG_PS_CS_SC_ZoneServerDoc::RefreshLocationTree() {
    if (views_) views_->RefreshLocationTree();
}

void CCFG_PS_CS_SC_ZoneServerDoc::ClearServerList() {
    if (views_ && host_.UsesStorageServer()) views_->ClearServerList();
}

void CCFG_PS_CS_SC_ZoneServerDoc::RefreshServerList() {
    if (views_) views_->RefreshServerList();
}

// ---- queues

bool CCFG_PS_CS_SC_ZoneServerDoc::Holds(const std::deque<ZoneServerOperation>& queue, const CameraServer* server) {
    return std::any_of(queue.begin(), queue.end(), [&](const ZoneServerOperation& o) { return o.server == server; });
}

// Tells the caller whether an entry was there, which QueueDelete uses to recognise an addition
// that was never sent. Removing one entry is enough, as the queueing methods keep a camera server
// from being entered twice in the same queue.
bool CCFG_PS_CS_SC_ZoneServerDoc::Erase(std::deque<ZoneServerOperation>& queue, const CameraServer* server) {
    auto it = std::find_if(queue.begin(), queue.end(), [&](const ZoneServerOperation& o) { return o.server == server; });
    if (it == queue.end()) return false;
    queue.erase(it);
    return true;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::IsPendingAdd(const CameraServer* server) const { return Holds(add_, server); }
bool CCFG_PS_CS_SC_ZoneServerDoc::IsPendingDelete(const CameraServer* server) const { return Holds(delete_, server); }
bool CCFG_PS_CS_SC_ZoneServerDoc::IsPendingEdit(const CameraServer* server) const { return Holds(edit_, server); }

// An edit becomes a move when the owner differs from the one recorded at queueing time. Having no
// owner now counts too: that is a move out with no new storage server.
bool CCFG_PS_CS_SC_ZoneServerDoc::IsPendingMove(const CameraServer* server) const {
    return std::any_of(edit_.begin(), edit_.end(), [&](const ZoneServerOperation& o) {
        return o.server == server && o.storage != server->GetStorageServer();
    });
}

// Matches by the live address and the storage server recorded in the entry, in the queues chosen
// by the mask. The move-out queue has no bit here.
bool CCFG_PS_CS_SC_ZoneServerDoc::HasQueuedFor(int queue_mask, std::u16string_view live_host,
                                               std::u16string_view live_port, const StorageServer* storage) const {
    auto in = [&](const std::deque<ZoneServerOperation>& queue) {
        return std::any_of(queue.begin(), queue.end(), [&](const ZoneServerOperation& o) {
            return o.storage == storage && o.server->GetHost() == live_host && o.server->GetPort() == live_port;
        });
    };
    return ((queue_mask & kAddQueue) && in(add_)) || ((queue_mask & kEditQueue) && in(edit_)) ||
           ((queue_mask & kDeleteQueue) && in(delete_));
}

// Looks at both ends of a move: with a camera server going from A to B, the recorded storage
// server is A and the owner is B, so both count as having changes. Editing or deleting either one
// is then refused.
bool CCFG_PS_CS_SC_ZoneServerDoc::HasPendingChanges(const StorageServer* server) const {
    for (const auto* queue : {&add_, &edit_, &delete_, &move_out_})
        for (const ZoneServerOperation& o : *queue)
            if (o.storage == server || o.server->GetStorageServer() == server) return true;
    return false;
}

// Drops the entries but destroys no camera server and does not touch a running save. A deletion
// reply that arrives later finds no head and so destroys nothing.
void CCFG_PS_CS_SC_ZoneServerDoc::ClearPendingOperations() {
    add_.clear();
    edit_.clear();
    delete_.clear();
}

// The owner is recorded here, so the camera server must already be with its storage server.
void CCFG_PS_CS_SC_ZoneServerDoc::QueueAdd(CameraServer* server) {
    if (!IsPendingAdd(server)) add_.push_back({{}, {}, server, server->GetStorageServer()});
}

// Leaves at most one entry per camera server. A queued addition takes the new address itself, a
// queued edit is overwritten, and otherwise a new edit is added.
void CCFG_PS_CS_SC_ZoneServerDoc::QueueEdit(CameraServer* server, std::u16string host, std::u16string port) {
    for (ZoneServerOperation& o : add_) {
        if (o.server != server) continue;
        // The addition carries the new address: nothing is edited on the storage server.
        server->SetRecordingHost(host);
        server->SetRecordingPort(port);
        // The strings are moved only now, after the camera server has received its copies.
        o = {std::move(host), std::move(port), server, server->GetStorageServer()};
        return;
    }
    for (ZoneServerOperation& o : edit_) {
        if (o.server != server) continue;
        // Only the address is replaced. The storage server from the first edit stays, so after
        // moves from A to B and then to C the entry still says A, which is where the move-out has
        // to go.
        o.new_host = std::move(host);
        o.new_port = std::move(port);
        return;
    }
    // Takes the present owner as the old one, so this must run before the owner is changed.
    edit_.push_back({std::move(host), std::move(port), server, server->GetStorageServer()});
}

void CCFG_PS_CS_SC_ZoneServerDoc::QueueDelete(CameraServer* server) {
    // Being in the add queue means that no storage server has confirmed the camera server, so
    // there is nobody to ask for a deletion.
    if (Erase(add_, server)) {
        // Never sent: it only leaves the working configuration.
        DestroyCameraServer(server);
        return;
    }
    // Changing a camera server that is about to be deleted would be pointless, so its edit goes.
    Erase(edit_, server);
    if (!IsPendingDelete(server)) {
        // The object is not destroyed yet: the request is built from it, and a failed deletion
        // must leave it in place. OnSaveReply destroys it after the storage server has confirmed.
        delete_.push_back({{}, {}, server, server->GetStorageServer()});
        (void)working_.RemoveCameraServer(server);
    }
}

// These three only drop the entry and leave the camera server as it is; QueueDelete, in contrast,
// destroys one whose addition was still waiting.
bool CCFG_PS_CS_SC_ZoneServerDoc::RemovePendingAdd(const CameraServer* server) { return Erase(add_, server); }
bool CCFG_PS_CS_SC_ZoneServerDoc::RemovePendingEdit(const CameraServer* server) { return Erase(edit_, server); }
bool CCFG_PS_CS_SC_ZoneServerDoc::RemovePendingDelete(const CameraServer* server) { return Erase(delete_, server); }

void CCFG_PS_CS_SC_ZoneServerDoc::DestroyCameraServer(CameraServer* server) {
    // The detail view's rows point at its cameras: they go first.
    if (views_) views_->RemoveServerRows(server);
    // Zones hold its cameras too, so the placements must go before the object does.
    working_.RemoveCameraServerPlacements(server);
    // The camera server may be in its owner's list or in the configuration's own, so it is taken
    // out of both before the delete. No queue is touched here; dropping the entry is up to the
    // caller.
    if (StorageServer* owner = server->GetStorageServer()) (void)owner->RemoveCameraServer(server);
    (void)working_.RemoveCameraServer(server);
    delete server;
}

// Tells OnSaveReply which head a reply belongs to. Modify and move-in share the edit queue,
// because a move-in is an edit entry whose owner has changed. Null means an unknown action.
std::deque<ZoneServerOperation>* CCFG_PS_CS_SC_ZoneServerDoc::QueueOf(CFG_CamsvrAction action) {
    switch (action) {
        case kCFG_CamsvrAdd: return &add_;
        case kCFG_CamsvrModify:
        case kCFG_CamsvrMoveIn: return &edit_;
        case kCFG_CamsvrDelete: return &delete_;
        case kCFG_CamsvrMoveOut: return &move_out_;
    }
    return nullptr;
}

// ---- saving

bool CCFG_PS_CS_SC_ZoneServerDoc::SendCameraServerRequest(CameraServer* server, StorageServer* target,
                                                          const std::u16string* host, const std::u16string* port,
                                                          CFG_CamsvrAction action) {
    if (!target) return false;
    // Built before the address below is set: the rename needs the old address, which is still on
    // the camera server, beside the new one passed in.
    NvrDocumentPtr doc = CFG_MakeCamsvrDocument(*server, uint32_t(action), host, port);
    // From here the working configuration has the new address. Only modify and move-in pass one;
    // the other actions pass null and leave the camera server alone.
    if (host && port) {
        server->SetRecordingHost(*host);
        server->SetRecordingPort(*port);
    }
    if (!doc) {
        FailUnsent(server, target);
        return false;
    }
    // True means that a reply will come and that the queue head must stay until then. False tells
    // SaveChanges to pop the entry and go on, with the failure already recorded.
    if (host_.SendRequest(target, std::move(doc), action, server)) return true;
    FailUnsent(server, target);
    return false;
}

// A request that never left counts as an HTTP failure, which keeps EndSave from committing the
// operation as done.
void CCFG_PS_CS_SC_ZoneServerDoc::FailUnsent(CameraServer* server, StorageServer* target) {
    host_.ReportSaveFailure(target, server, ADMIN_FAILED, 0);
    RecordFailedOperation(server, target, ADMIN_FAILED);
}

void CCFG_PS_CS_SC_ZoneServerDoc::RecordFailedOperation(CameraServer* server, StorageServer* storage,
                                                        int32_t failure_class) {
    // Stays set for the rest of the save, so a later success or a mere result code cannot clear
    // it.
    if (failure_class & ADMIN_FAILED) http_failure_ = true;
    failures_.push_back({{}, {}, server, storage});
}

// Starts a save and also continues it after each reply. It returns as soon as one request is
// accepted, so at most one is under way, and reaches EndSave when all four queues are empty.
void CCFG_PS_CS_SC_ZoneServerDoc::SaveChanges() {
    // Runs for the first call only. Resetting the failures on a later call would forget those of
    // earlier replies and commit after all.
    if (!saving_) {
        saving_ = true;
        http_failure_ = false;
        failures_.clear();
        host_.ResetWaitEvent();
    }
    while (!delete_.empty()) {
        // The entry stays at the head while its request is under way, as OnSaveReply looks for it
        // there. It is popped here only when nothing was sent.
        const ZoneServerOperation op = delete_.front();
        if (SendCameraServerRequest(op.server, op.storage, nullptr, nullptr, kCFG_CamsvrDelete)) return;
        delete_.pop_front();
    }
    // Comes before the edits so that a successful move-in is followed at once by its move-out,
    // before another edit starts.
    while (!move_out_.empty()) {
        const ZoneServerOperation op = move_out_.front();
        if (SendCameraServerRequest(op.server, op.storage, nullptr, nullptr, kCFG_CamsvrMoveOut)) return;
        move_out_.pop_front();
    }
    while (!edit_.empty()) {
        const ZoneServerOperation op = edit_.front();
        StorageServer* now = op.server->GetStorageServer();
        // The recorded and the present storage server decide the request. A and A is a modify at
        // A; A and none is a move-out at A; A and B is a move-in at B, with the move-out at A
        // following after its success.
        if (op.storage == now) {
            if (SendCameraServerRequest(op.server, now, &op.new_host, &op.new_port, kCFG_CamsvrModify)) return;
        } else if (!now) {
            // Popped before sending, because this request's reply is matched against the move-out
            // queue. op is a copy and outlives the pop.
            edit_.pop_front();
            if (SendCameraServerRequest(op.server, op.storage, nullptr, nullptr, kCFG_CamsvrMoveOut)) {
                move_out_.push_back(op);
                return;
            }
            // Skips the pop at the end of the loop, which would otherwise throw away the next edit
            // unsent.
            continue;
        } else {
            if (SendCameraServerRequest(op.server, now, &op.new_host, &op.new_port, kCFG_CamsvrMoveIn)) return;
        }
        edit_.pop_front();
    }
    while (!add_.empty()) {
        const ZoneServerOperation op = add_.front();
        // Goes to the present owner, not the recorded one, so an addition moved to another storage
        // server before the save is created in the right place.
        if (SendCameraServerRequest(op.server, op.server->GetStorageServer(), nullptr, nullptr, kCFG_CamsvrAdd))
            return;
        add_.pop_front();
    }
    EndSave();
}

void CCFG_PS_CS_SC_ZoneServerDoc::EndSave() {
    uint32_t message = 0;
    // With failures the selection is dropped and a refresh requested, even if only a result code
    // failed and the commit goes ahead. The message stays 0 when the commit is skipped.
    if (!failures_.empty()) {
        failures_.clear();
        ClearSelection();
        // An operation that never reached its storage server must not be committed as done.
        if (!http_failure_) message = host_.CommitWorkingConfig();
        host_.PostRefreshAfterFailedSave();
        if (!location_mode_) host_.PostSelectFirstStorageServer(message);
    } else {
        message = host_.CommitWorkingConfig();
    }
    // Reset before the end is posted, so a SaveChanges called after that begins a new save.
    saving_ = false;
    http_failure_ = false;
    host_.PostSaveEnd(message);
}

// Handles the answer to the request under way: judges it, applies or records it, pops the queue
// and continues the save. A failed operation is popped as well, so it is not tried again.
void CCFG_PS_CS_SC_ZoneServerDoc::OnSaveReply(CFG_CamsvrAction action, StorageServer* replying, CameraServer* server,
                                              int32_t kind, int32_t code, const NvrDocument* doc, bool closing) {
    bool ok = !closing && kind == ADMIN_DONE;
    // The camera server is already missing at the storage server, which is what the deletion
    // wanted, so it is also removed here.
    if (action == kCFG_CamsvrDelete && !closing && kind == ADMIN_REFUSED && code == kResultCamsvrNoExists) ok = true;
    std::deque<ZoneServerOperation>* queue = QueueOf(action);
    const bool has_head = queue && !queue->empty();
    // Copied because the entry is popped below while its storage server is still needed for the
    // move-out.
    const ZoneServerOperation head = has_head ? queue->front() : ZoneServerOperation{};
    if (!ok) {
        // No answer (kind 1) and a closed connection count as HTTP failures.
        const int32_t shown_kind = closing || kind == ADMIN_NOT_SENT ? ADMIN_FAILED : kind;
        const int32_t shown_code = closing || kind == ADMIN_NOT_SENT ? 0 : code;
        host_.ReportSaveFailure(replying, server, shown_kind, shown_code);
        // Keeps only the HTTP bit. A refusal with code 12 is thus recorded as class 0: it counts
        // as a failure but does not stop the commit.
        RecordFailedOperation(server, replying, shown_kind & ADMIN_FAILED);
    } else if (action == kCFG_CamsvrDelete) {
        // The head must be this very camera server. If the queues were cleared in the meantime,
        // the deletion was given up and the object stays.
        if (has_head && head.server == server) DestroyCameraServer(server);
    } else if (doc && doc->type == NVR_DOC_CAMSVR) {
        host_.MergeSaveReply(replying, *doc);
    }
    if (has_head) {
        queue->pop_front();
        // The new storage server has the camera server now, so the recorded old one can let go of
        // it. Waiting for this success means that a failed move-in leaves it where it was. Without
        // an old storage server there is nothing to move out.
        if (ok && action == kCFG_CamsvrMoveIn && head.storage) move_out_.push_back(head);
    }
    // Sends the next request or ends the save; a reply that comes when no save is running stops
    // here.
    if (saving_) SaveChanges();
}

// ---- storage servers

StorageServer* CCFG_PS_CS_SC_ZoneServerDoc::AddStorageServer() {
    if (!dialogs_) return nullptr;
    // Owned here until the dialog is accepted, so cancelling destroys it; release() then hands it
    // to the configuration.
    auto server = std::make_unique<StorageServer>(CFG_String(307));
    server->SetUser(host_.LoginUser());
    server->SetPassword(host_.LoginPassword());
    if (!dialogs_->RunStorageServerDialog(false, *server)) return nullptr;
    host_.SetModified();
    StorageServer* added = server.release();
    working_.AddStorageServer(added);
    return added;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::EditStorageServer(StorageServer* server) {
    if (!dialogs_ || !server) return false;
    if (server->IsLocalHost()) {
        dialogs_->Refuse(668, true);
        return false;
    }
    // Queue entries point at the camera servers that a change of address deletes below, so pending
    // changes have to be saved or dropped first.
    if (HasPendingChanges(server)) {
        dialogs_->Refuse(329, false);
        return false;
    }
    // The dialog works on a copy, which leaves the real storage server unchanged on cancel and
    // makes a new address recognisable.
    StorageServer copy;
    copy.SetHost(server->GetHost());
    copy.SetPort(server->GetPort());
    copy.SetName(server->GetName());
    if (!dialogs_->RunStorageServerDialog(true, copy)) return false;
    if (copy.GetHost() != server->GetHost() || copy.GetPort() != server->GetPort()) {
        // The connection belongs to the old address, so it is released before host and port
        // change.
        host_.ReleaseConnection(server);
        server->SetHost(copy.GetHost());
        server->SetPort(copy.GetPort());
        server->SetName(copy.GetName());
        // Placements refer to the cameras that are deleted next, so they are taken out of the
        // zones while the cameras still exist.
        for (CameraServer* cs : server->GetCameraServers()) working_.RemoveCameraServerPlacements(cs);
        // Its camera servers come back from the new address with its details.
        for (CameraServer* old : server->SetCameraServers({})) delete old;
        RefreshDetailView();
        host_.Reconnect(server);
    } else {
        // A new name alone keeps the connection and the camera servers.
        server->SetName(copy.GetName());
    }
    host_.SetModified();
    return true;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::DeleteStorageServer(StorageServer* server) {
    if (!dialogs_ || !server) return false;
    if (server->IsLocalHost()) {
        dialogs_->Refuse(669, true);
        return false;
    }
    if (HasPendingChanges(server)) {
        dialogs_->Refuse(329, false);
        return false;
    }
    if (!dialogs_->Confirm(253, server->GetName())) return false;
    host_.SetModified();
    host_.ReleaseConnection(server);
    // Otherwise the selection would go on pointing at a storage server that the configuration has
    // given up.
    if (selected_server_ == server) ClearSelection();
    (void)working_.DeleteStorageServer(server);
    return true;
}

// ---- locations and zones

Location* CCFG_PS_CS_SC_ZoneServerDoc::AddLocation() {
    std::u16string name;
    if (!dialogs_ || !dialogs_->RunLocationDialog(false, nullptr, name)) return nullptr;
    host_.SetModified();
    auto* location = new Location(CFG_CutAreaName(name));
    working_.AddLocation(location);
    return location;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::EditLocation(Location* location) {
    if (!dialogs_ || !location) return false;
    std::u16string name = location->GetName();
    if (!dialogs_->RunLocationDialog(true, location, name)) return false;
    host_.SetModified();
    location->SetName(CFG_CutAreaName(name));
    RefreshDetailView();
    return true;
}

Zone* CCFG_PS_CS_SC_ZoneServerDoc::AddZone(Zone* near, Location* preferred) {
    if (!dialogs_) return nullptr;
    // The location to propose is looked for in this order: that of the neighbouring zone, the
    // preferred one, the selected one, and that of the selected zone.
    Location* location = near ? working_.FindLocationOfZone(near) : nullptr;
    if (!location) location = preferred;
    if (!location) location = selected_location_;
    if (!location && selected_zone_) location = working_.FindLocationOfZone(selected_zone_);
    std::u16string name;
    // The dialog may replace the proposed location. If none is set even after OK, no zone is made,
    // as it would belong nowhere.
    if (!dialogs_->RunZoneDialog(false, nullptr, name, location) || !location) return nullptr;
    host_.SetModified();
    auto* zone = new Zone(CFG_CutAreaName(name));
    location->AddZone(zone);
    return zone;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::EditZone(Zone* zone) {
    if (!dialogs_ || !zone) return false;
    Location* old_location = working_.FindLocationOfZone(zone);
    Location* location = old_location;
    std::u16string name = zone->GetName();
    if (!dialogs_->RunZoneDialog(true, zone, name, location)) return false;
    host_.SetModified();
    zone->SetName(CFG_CutAreaName(name));
    // The zone is added to the new location only after the old one has given it up, so it is never
    // in two. Without a location from the dialog it stays where it is.
    if (location && old_location && location != old_location && old_location->RemoveZone(zone))
        location->AddZone(zone);
    RefreshDetailView();
    return true;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::DeleteLocation(Location* location) {
    if (!dialogs_ || !location) return false;
    // Checked before the question is asked: a location is deleted only when it has no zones left.
    if (!location->GetZones().empty()) {
        dialogs_->Refuse(264, false);
        return false;
    }
    if (!dialogs_->Confirm(262, location->GetName())) return false;
    host_.SetModified();
    if (selected_location_ == location) ClearSelection();
    (void)working_.DeleteLocation(location);
    return true;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::DeleteZone(Zone* zone) {
    if (!dialogs_ || !zone) return false;
    // A zone with cameras is refused, so deleting one cannot leave cameras without their
    // placement.
    if (!zone->GetMembers().empty()) {
        dialogs_->Refuse(265, false);
        return false;
    }
    if (!dialogs_->Confirm(263, zone->GetName())) return false;
    Location* location = working_.FindLocationOfZone(zone);
    if (!location) return false;
    host_.SetModified();
    if (selected_zone_ == zone) ClearSelection();
    // Deleted only if the location really gave it up; otherwise the location would keep a pointer
    // to a destroyed zone.
    if (location->RemoveZone(zone)) delete zone;
    return true;
}

// ---- camera servers

bool CCFG_PS_CS_SC_ZoneServerDoc::RunFindCameraDialog() {
    return dialogs_ && dialogs_->RunFindCameraDialog(*this);
}

// Brings the dialog's result into the camera server: first placements, then contents, then owner.
// The placements must come first, because Assign replaces the contents that are compared here. The
// server's address must still be the old one for the lookup.
void CCFG_PS_CS_SC_ZoneServerDoc::ApplyCameraServerDialog(CFG_CameraServerDialogState& state, CameraServer* server) {
    CameraServer& copy = *state.copy;
    CameraServer* found = working_.FindCameraServerAnywhere(server->GetHost(), server->GetPort(),
                                                            server->GetRecordingHost(), server->GetRecordingPort());
    // Gives null for a camera beyond the end of the zone list, and such a camera is not moved.
    // With two cameras and one zone, only the first is placed.
    auto zone_of = [&](size_t i) { return i < state.zones.size() ? state.zones[i] : nullptr; };
    const auto& copies = copy.GetCameras();
    // Placements go by identity: the copy's cameras keep the identities of the server's.
    if (found && found->GetCameraCount() == copy.GetCameraCount()) {
        for (Camera* cam : server->GetCameras())
            if (!copy.FindCameraById(cam->GetCameraId())) (void)working_.RemovePlacement(cam->GetPointer());
    } else if (found) {
        for (Camera* cam : server->GetCameras()) (void)working_.RemovePlacement(cam->GetPointer());
    }
    for (size_t i = 0; i < copies.size(); ++i)
        if (Zone* zone = zone_of(i)) working_.MoveToZone(zone, copies[i]);

    // Has to be read before Assign, which clears it.
    StorageServer* old_owner = server->GetStorageServer();
    server->Assign(copy);  // the owner becomes null
    StorageServer* new_owner = state.storage;
    if (old_owner != new_owner) {
        // A null owner stands for the configuration's own list, so the camera server leaves one
        // list and joins exactly one other.
        if (old_owner)
            (void)old_owner->RemoveCameraServer(server);
        else
            (void)working_.RemoveCameraServer(server);
        if (new_owner)
            new_owner->AddCameraServer(server);
        else
            working_.AddCameraServer(server);
        // The recording figures came from the old storage server and do not hold for the new one.
        for (Camera* cam : server->GetCameras()) cam->SetRecordingStats(CS_RecordingStats());
    } else {
        // It never left its owner's list; only the pointer that Assign cleared is put back.
        server->SetStorageServer(old_owner);
    }
}

CameraServer* CCFG_PS_CS_SC_ZoneServerDoc::AddCameraServer(const std::u16string& host, const std::u16string& port,
                                                           const std::u16string& name) {
    if (!dialogs_) return nullptr;
    CFG_CameraServerDialogState state;
    state.copy = std::make_unique<CameraServer>(name, host, NVR_CAMSVR_TYPE_UNKNOWN);
    // Without a port both the live and the recording address start with 80.
    state.copy->SetPort(port.empty() ? u"80" : port);
    state.copy->SetRecordingPort(state.copy->GetPort());
    state.storage = selected_server_;
    state.location = selected_location_;
    state.zone = selected_zone_;
    if (!dialogs_->RunCameraServerDialog(state)) {
        RefreshLocationTree();
        return nullptr;
    }
    host_.SetModified();
    auto* server = new CameraServer(NVR_CAMSVR_TYPE_UNKNOWN);
    working_.AddCameraServer(server);  // loose until the dialog's storage server takes it
    ApplyCameraServerDialog(state, server);
    // Queued after the dialog's result is applied, as QueueAdd records the owner, which is only
    // then the chosen storage server.
    QueueAdd(server);
    RefreshLocationTree();
    RefreshDetailView();
    return server;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::EditCameraServer(CameraServer* server, Camera* selected) {
    if (!dialogs_ || !server) return false;
    CFG_CameraServerDialogState state;
    state.edited = server;
    state.copy = std::make_unique<CameraServer>(*server);
    for (const ZoneServerOperation& o : edit_)
        if (o.server == server) {
            // The camera server still has its old address until the save, so the dialog gets the
            // one typed last. Otherwise a second edit would show, and could restore, the old
            // address.
            state.copy->SetRecordingHost(o.new_host);
            state.copy->SetRecordingPort(o.new_port);
        }
    state.selected_camera = selected ? selected->GetCameraId() : 0;
    state.storage = server->GetStorageServer() ? server->GetStorageServer() : selected_server_;
    state.location = selected_location_;
    state.zone = selected_zone_;
    const bool ok = dialogs_->RunCameraServerDialog(state);
    if (ok) {
        host_.SetModified();
        // With no storage server before or after and no edit waiting, nobody has to be told, and
        // the new address goes straight into the camera server with the copy.
        if (server->GetStorageServer() || state.storage || IsPendingEdit(server)) {
            std::u16string new_host = state.copy->GetRecordingHost();
            std::u16string new_port = state.copy->GetRecordingPort();
            // The working configuration keeps the old recording address until the request is made.
            state.copy->SetRecordingHost(server->GetRecordingHost());
            state.copy->SetRecordingPort(server->GetRecordingPort());
            // Must come before ApplyCameraServerDialog changes the owner. For a move from A to B
            // the entry then records A, and SaveChanges can see the move.
            QueueEdit(server, std::move(new_host), std::move(new_port));
            // For a waiting addition QueueEdit has already set the new address on the camera
            // server. The copy takes it over here, or Assign would bring back the old one.
            if (IsPendingAdd(server)) {
                state.copy->SetRecordingHost(server->GetRecordingHost());
                state.copy->SetRecordingPort(server->GetRecordingPort());
            }
        }
        ApplyCameraServerDialog(state, server);
        RefreshDetailView();
    }
    RefreshLocationTree();
    return ok;
}

bool CCFG_PS_CS_SC_ZoneServerDoc::DeleteCameraServer(CameraServer* server) {
    if (!dialogs_ || !server) return false;
    if (!dialogs_->Confirm(266, server->GetHost())) return false;
    host_.SetModified();
    // Its cameras leave their zones at once, without waiting for a save, so an emptied zone can be
    // deleted right away.
    working_.RemoveCameraServerPlacements(server);
    if (server->GetStorageServer()) {
        QueueDelete(server);
    } else {
        // Without a storage server no deletion has to be sent. The entries go first, since they
        // would otherwise point at the destroyed object.
        Erase(add_, server);
        Erase(edit_, server);
        DestroyCameraServer(server);
    }
    return true;
}
