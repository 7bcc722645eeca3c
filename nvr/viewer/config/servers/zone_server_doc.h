// CCFG_PS_CS_SC_ZoneServerDoc: the document behind the Camera Summary page's two panes: the
// selection of the left pane, the edits of storage servers, locations, zones and camera
// servers on the working configuration, and the camera-server operations those edits queue,
// sent at Save as "RE_Set.fcgi" requests one at a time (delete, move-out, edit or move-in,
// add), each reply taken off its queue before the next request goes, and the working
// configuration committed to the model at the end.
//
// Toolkit-free: the page and its views answer ZoneServerHost and ZoneServerViews, the dialogs
// and confirmation boxes ZoneServerDialogs (tests install doubles). UI thread only; the
// requests' callbacks only post to the page, which calls OnSaveReply.
//
// The camera-server dialogs (the add/edit dialog with its camera pages and the find dialog)
// are run through ZoneServerDialogs (RunCameraServerDialog fills a CFG_CameraServerDialogState,
// RunFindCameraDialog) and reach the document back through CFG_CameraServerDialogOwner, which
// the document implements; AddCameraServer, EditCameraServer and RunFindCameraDialog are the
// pages' entry points.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/servers/camera_server_dialog_owner.h"

class Camera;
class CameraServer;
class ConfigSystem;
class Location;
class StorageServer;
class Zone;
class CCFG_PS_CS_SC_ZoneServerDoc;

// The camsvr document actions of a camera-server request (NvrAction numbers).
enum CFG_CamsvrAction : int32_t {
    kCFG_CamsvrAdd = 1,
    kCFG_CamsvrModify = 2,
    kCFG_CamsvrDelete = 3,
    kCFG_CamsvrMoveIn = 4,
    kCFG_CamsvrMoveOut = 5,
};
// The query action the request carries ("add", "edit", "delete", "add", "delete").
const char* CFG_CamsvrRequestAction(CFG_CamsvrAction action);
// The page message its reply is posted with (1799 add, 1800 edit, 1801 delete, 1802 move-in,
// 1803 move-out).
uint32_t CFG_CamsvrReplyMessage(CFG_CamsvrAction action);
inline constexpr uint32_t CFGM_REDETAILS = 1796;
inline constexpr uint32_t CFGM_CAMSVRDETAILS = 1797;
inline constexpr uint32_t CFGM_CAMERADETAILS = 1798;
inline constexpr uint32_t CFGM_SETREPLY_ADD = 1799;
inline constexpr uint32_t CFGM_SETREPLY_EDIT = 1800;
inline constexpr uint32_t CFGM_SETREPLY_DELETE = 1801;
inline constexpr uint32_t CFGM_SETREPLY_MOVEADD = 1802;
inline constexpr uint32_t CFGM_SETREPLY_MOVEDELETE = 1803;

// One queued camera-server operation. For additions and deletions `storage` is the camera
// server's storage server when queued; for edits the one it had before its first edit (a
// different current one means a move).
struct ZoneServerOperation {
    std::u16string new_host;
    std::u16string new_port;
    CameraServer* server = nullptr;  // not owned
    StorageServer* storage = nullptr;
};

// What the document needs from the page.
class ZoneServerHost {
  public:
    virtual ~ZoneServerHost() = default;
    virtual void SetModified() = 0;
    virtual bool UsesStorageServer() const = 0;
    // Queues the request (the document taken over) on `target`'s administration connection;
    // false when the connection refused it.
    virtual bool SendRequest(StorageServer* target, NvrDocumentPtr doc, CFG_CamsvrAction action,
                             CameraServer* server) = 0;
    // A failed save request: the page's box with the 128 prefix (no 3330 during a save).
    virtual void ReportSaveFailure(StorageServer* target, CameraServer* server, int32_t kind, int32_t code) = 0;
    // A successful reply's CAMSVR document merged into the working configuration (no replace).
    virtual void MergeSaveReply(StorageServer* target, const NvrDocument& doc) = 0;
    // The model takes the working configuration (statistics reset) and is saved: 0, or the
    // message (664 newer copy on the master, 679 failed).
    virtual uint32_t CommitWorkingConfig() = 0;
    virtual void ResetWaitEvent() = 0;
    // 3328 to the view, 1537 + 1536 (wparam 1) to the left pane and 1408 to the detail view.
    virtual void PostRefreshAfterFailedSave() = 0;
    // 3331 with the message to the view.
    virtual void PostSelectFirstStorageServer(uint32_t message) = 0;
    // 3330 with the message to the view: the save is over.
    virtual void PostSaveEnd(uint32_t message) = 0;
    // The storage server's administration connection released (before an address change or
    // a deletion), and made and woken for its (new) address.
    virtual void ReleaseConnection(StorageServer* server) = 0;
    virtual void Reconnect(StorageServer* server) = 0;
    // The viewer's login, given to a new storage server.
    virtual std::u16string LoginUser() const = 0;
    virtual std::u16string LoginPassword() const = 0;
};

// The two panes, as the document drives them.
class ZoneServerViews {
  public:
    virtual ~ZoneServerViews() = default;
    // The detail view's list and header rebuilt (`RebuildList`, `UpdateHeader`).
    virtual void RefreshDetail() = 0;
    virtual void UpdateDetailRows(StorageServer* server) = 0;
    virtual void RemoveServerRows(CameraServer* server) = 0;
    virtual CameraServer* SelectedCameraServer() const = 0;
    virtual void ClearLocationTree() = 0;
    virtual void RefreshLocationTree() = 0;
    virtual void ClearServerList() = 0;
    virtual void RefreshServerList() = 0;
    virtual void UpdateServerListItem(StorageServer* server) = 0;
    // "Display Storage Server Summary" enabled or not; `details_pending`: the next details
    // reply of the server on show decides it again.
    virtual void SetSummaryButton(bool enabled, bool details_pending) = 0;
};

// The dialogs and boxes of the edits.
class ZoneServerDialogs {
  public:
    virtual ~ZoneServerDialogs() = default;
    // Yes/No with the string's "%s" filled.
    virtual bool Confirm(uint32_t string_id, std::u16string_view insert) = 0;
    // An OK box (error icon when asked).
    virtual void Refuse(uint32_t string_id, bool error_icon) = 0;
    // The location dialog over the working configuration's locations; the name in and out.
    virtual bool RunLocationDialog(bool edit, const Location* edited, std::u16string& name) = 0;
    // The zone dialog; name and location in and out.
    virtual bool RunZoneDialog(bool edit, const Zone* edited, std::u16string& name, Location*& location) = 0;
    // The storage-server dialog writes into `server` on OK.
    virtual bool RunStorageServerDialog(bool edit, StorageServer& server) = 0;
    // The camera-server add/edit dialog.
    virtual bool RunCameraServerDialog(CFG_CameraServerDialogState& state) = 0;
    // The find dialog (it adds through the owner's AddCameraServer).
    virtual bool RunFindCameraDialog(CFG_CameraServerDialogOwner& owner) = 0;
};

class CCFG_PS_CS_SC_ZoneServerDoc final : public CFG_CameraServerDialogOwner {
  public:
    CCFG_PS_CS_SC_ZoneServerDoc(ConfigSystem& working, ZoneServerHost& host);

    void SetViews(ZoneServerViews* views) { views_ = views; }
    void SetDialogs(ZoneServerDialogs* dialogs) { dialogs_ = dialogs; }
    ConfigSystem& GetConfig() const { return working_; }

    // Selection: one of storage server, location, zone (each selector clears the others).
    void ClearSelection();
    void SelectStorageServer(StorageServer* server);
    void SelectLocation(Location* location);
    void SelectZone(Zone* zone);
    StorageServer* GetSelectedStorageServer() const { return selected_server_; }
    // The camera-server dialogs' storage server: the selected one.
    StorageServer* GetCurrentStorageServer() const override { return selected_server_; }
    // The viewer works with a storage server (the host tells).
    bool UsesStorageServer() const override { return host_.UsesStorageServer(); }
    Location* GetSelectedLocation() const { return selected_location_; }
    Zone* GetSelectedZone() const { return selected_zone_; }
    bool IsStorageServerSelected() const { return selected_server_ != nullptr; }
    bool IsLocationSelected() const { return selected_location_ != nullptr; }
    bool IsZoneSelected() const { return selected_zone_ != nullptr; }
    bool IsAllSelected() const;
    void SetLocationMode(bool on) { location_mode_ = on; }
    bool IsLocationMode() const { return location_mode_; }

    // View forwarding.
    void RefreshDetailView();
    void ClearLocationTree();
    void RefreshLocationTree();
    void ClearServerList();
    void RefreshServerList();

    // The queues.
    bool IsPendingAdd(const CameraServer* server) const;
    bool IsPendingMove(const CameraServer* server) const;
    bool IsPendingDelete(const CameraServer* server) const override;
    bool IsPendingEdit(const CameraServer* server) const;
    // An operation of the add, edit or delete queue for a camera server with this live
    // address on this storage server.
    bool HasQueuedFor(int queue_mask, std::u16string_view live_host, std::u16string_view live_port,
                      const StorageServer* storage) const;
    static constexpr int kAddQueue = 1, kEditQueue = 2, kDeleteQueue = 4;
    bool HasPendingChanges(const StorageServer* server) const;
    void ClearPendingOperations();
    void QueueAdd(CameraServer* server);
    void QueueEdit(CameraServer* server, std::u16string host, std::u16string port);
    void QueueDelete(CameraServer* server);
    bool RemovePendingAdd(const CameraServer* server);
    bool RemovePendingEdit(const CameraServer* server);
    bool RemovePendingDelete(const CameraServer* server);
    const std::deque<ZoneServerOperation>& AddQueue() const { return add_; }
    const std::deque<ZoneServerOperation>& EditQueue() const { return edit_; }
    const std::deque<ZoneServerOperation>& DeleteQueue() const { return delete_; }
    const std::deque<ZoneServerOperation>& MoveOutQueue() const { return move_out_; }

    // Save: sends the next queued operation, or ends the save. Called by "Save Changes" and
    // after each reply.
    void SaveChanges();
    bool IsSaving() const { return saving_; }
    // A save request's reply (message 1799..1803) on the UI thread: reports and records a
    // failure (kind 1, a closed connection and every HTTP failure count as class 2; a delete
    // answered with result 5 is done), merges a success, takes the head of the request's
    // queue off (nothing when it is empty) and goes on with the save.
    void OnSaveReply(CFG_CamsvrAction action, StorageServer* replying, CameraServer* server, int32_t kind,
                     int32_t code, const NvrDocument* doc, bool closing);
    void RecordFailedOperation(CameraServer* server, StorageServer* storage, int32_t failure_class);

    // Edits; each answers whether something changed.
    StorageServer* AddStorageServer();
    bool EditStorageServer(StorageServer* server);
    bool DeleteStorageServer(StorageServer* server);
    Location* AddLocation() override;
    bool EditLocation(Location* location);
    Zone* AddZone(Zone* near, Location* preferred) override;
    bool EditZone(Zone* zone);
    bool DeleteLocation(Location* location);
    bool DeleteZone(Zone* zone);
    bool RunFindCameraDialog();
    // The entry points of the camera-server dialogs.
    CameraServer* AddCameraServer(const std::u16string& host, const std::u16string& port,
                                  const std::u16string& name) override;
    bool EditCameraServer(CameraServer* server, Camera* selected);
    bool DeleteCameraServer(CameraServer* server);
    // The dialog's copy, zones and storage server taken over by `server` (Part of add/edit).
    void ApplyCameraServerDialog(CFG_CameraServerDialogState& state, CameraServer* server);

    // Builds and sends one request; false when nothing was sent (no target, or refused).
    bool SendCameraServerRequest(CameraServer* server, StorageServer* target, const std::u16string* host,
                                 const std::u16string* port, CFG_CamsvrAction action);

  private:
    std::deque<ZoneServerOperation>* QueueOf(CFG_CamsvrAction action);
    static bool Holds(const std::deque<ZoneServerOperation>& queue, const CameraServer* server);
    static bool Erase(std::deque<ZoneServerOperation>& queue, const CameraServer* server);
    // A request refused by its connection: a failed operation at once.
    void FailUnsent(CameraServer* server, StorageServer* target);
    void EndSave();
    void DestroyCameraServer(CameraServer* server);

    ConfigSystem& working_;
    ZoneServerHost& host_;
    ZoneServerViews* views_ = nullptr;
    ZoneServerDialogs* dialogs_ = nullptr;
    bool location_mode_ = false;
    StorageServer* selected_server_ = nullptr;
    Location* selected_location_ = nullptr;
    Zone* selected_zone_ = nullptr;
    std::deque<ZoneServerOperation> add_, edit_, delete_, move_out_, failures_;
    bool http_failure_ = false;  // some failure of this save was an HTTP one (or no answer)
    bool saving_ = false;
};
