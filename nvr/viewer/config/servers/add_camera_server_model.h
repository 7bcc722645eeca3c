// What the add (or edit) camera server dialog decides, without a toolkit: the address and
// credential checks, the storage server's version gates, the model match, the working server
// filled from a live session, the camera pages it shows, the duplicate test, the cameras an
// edit removes, and the values the pages hand back at OK. The dialog (servers/qt) binds its
// controls to one model; the caller reads the filled server back from it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nvr/viewer/config/servers/camera_server_dialog_owner.h"
#include "nvr/viewer/model/servers/camera_server.h"

class ConfigSystem;
class KXC_CameraObject;
class Location;
class StorageServer;
class Zone;

// Camera numbers a server can have; nothing outside them ever names a page.
inline constexpr int32_t kCFG_MaxCameraPages = 4;
// A page's camera name holds at most this many characters.
inline constexpr size_t kCFG_CameraNameLimit = 15;
inline constexpr int32_t kCFG_AddDialogPriority = 25;
inline constexpr int32_t kCFG_AddDialogHoldSeconds = 180;
inline constexpr int32_t kCFG_AddDialogWarningSeconds = 10;

// What a connected session tells about its camera server (names: 1 = default language,
// 2 = Japanese; index n-1 for camera n).
struct CFG_SessionFacts {
    int32_t type = 0;
    bool multiplexed = false;
    uint32_t mask = 0;  // bit n-1: camera n is present
    std::u16string serverName;
    std::array<std::u16string, 4> names, japaneseNames, headModels;
};

// Read from a session (under its record lock): type, multiplex flag, camera mask, the
// server's display name, the cameras' names in both languages and head models.
CFG_SessionFacts CFG_ReadSessionFacts(KXC_CameraObject& session);

// One camera page the dialog shows, in tab order.
struct CFG_CameraPagePlan {
    int32_t camera = 1;      // 1..4
    std::u16string caption;  // 327 "Camera Settings" or 328 "Cam n"
    std::u16string name;     // the camera's name by language (head model for Sony types), cut
    bool activate = false;   // the tab of the first camera id
};

// The values a camera page hands back at OK, by camera number.
struct CFG_CameraPageValues {
    std::u16string name;
    char drive = 0;
    std::vector<uint8_t> thumbnail;  // the page's live JPEG (empty: keep the camera's)
    Zone* zone = nullptr;
};

class AddCameraServerModel {
  public:
    // `config`: the configuration pages' working copy; `language`: the user interface's.
    AddCameraServerModel(ConfigSystem& config, uint32_t language);

    // ---- set-up by the caller ----
    // Adding: the found or typed address and the name; the document's storage server.
    void BeginAdd(const std::u16string& host, const std::u16string& port, const std::u16string& name,
                  StorageServer* storage);
    // Set up from what the document hands the dialog: BeginEdit on the state's edited server
    // (starting from its copy) or BeginAdd on the copy's address, port and name.
    void Begin(const CFG_CameraServerDialogState& state);
    // Editing: a copy of `edited` (its cameras deep), its storage server (or the document's) and
    // the camera whose tab opens first (-1 none). The initial cameras are noted with a storage server.
    void BeginEdit(const CameraServer& edited, StorageServer* storage, int32_t firstCameraId);
    bool IsEditMode() const { return edited_ != nullptr; }
    const CameraServer* EditedServer() const { return edited_; }
    CameraServer& Server() { return *server_; }
    const CameraServer& Server() const { return *server_; }
    int32_t FirstCameraId() const { return firstCameraId_; }

    // ---- storage server ----
    StorageServer* GetStorageServer() const { return storage_; }
    // 0: "Do not record"; k: the k-th storage server of the working copy (past the list: none).
    void SelectStorageServer(int32_t listIndex);
    // The list index of the chosen storage server (0 for none).
    int32_t StorageServerListIndex() const;
    // 1814 is usable: model type above 14 with a storage server.
    bool RecordingStreamEnabled() const;
    // "Input 2" (1507) is shown when the model has more than one external input (its capability
    // record): before a connection only when editing, by the edited server's model; after one,
    // by the model the session reported.
    bool SecondInputShown(bool connected) const;

    // ---- checks: 0 when passed, else the message's string id ----
    static uint32_t CheckLiveAddress(const std::u16string& host, const std::u16string& port);  // 657, 658
    static uint32_t CheckRecordingAddress(const std::u16string& host,
                                          const std::u16string& port);                             // 659, 660
    static uint32_t CheckCredentials(const std::u16string& user, const std::u16string& password);  // 267
    // At Connect, against `version` of the owner's current storage server (none: no check).
    static uint32_t VersionGateAtConnect(const StorageServer* storage, int32_t type);  // 246
    // At OK, against the chosen storage server (it also refuses type 15 below 130).
    static uint32_t VersionGateAtOk(const StorageServer* storage, int32_t type);  // 246
    // 173 when the server holds cameras of another model type.
    uint32_t CheckModelMatch(int32_t type) const;
    // The message of a non-zero session status (2: 289 for reason 2 else 267; 3: 268; other 269).
    static uint32_t ConnectionStatusMessage(int32_t status, int32_t reason);

    // ---- the session ----
    // Empty recording host or port take the live ones.
    void FillRecordingAddress();
    // The working server from the session: flag, type, name, the present cameras (a
    // non-multiplexed server keeps only its first), their names and head models. Numbers
    // outside 1..4 are never taken.
    void ApplySessionToServer(const CFG_SessionFacts& facts);
    // The name 1208 shows: the server's; else a single camera's display name; else the live host.
    std::u16string DisplayName() const;

    // ---- pages ----
    // One page per camera with a number 1..4 (camera 1's page when there is none).
    std::vector<CFG_CameraPagePlan> PagePlan() const;
    // The zone holding camera n in the working copy (null when none or no such camera).
    Zone* ZoneOfCamera(int32_t camera) const;

    // ---- OK ----
    // 0, or 662 (queued for deletion), 255 (on the storage server), 254 (without recording).
    uint32_t CheckDuplicate(const std::function<bool(const CameraServer*)>& isPendingDelete) const;
    // Camera ids the server had at opening with a storage server that it no longer records
    // ("Do not record" removes them all); all of them when only the storage server's host changed.
    std::set<int32_t> RemovedCameras() const;
    // Writes the address, credentials, name and options into the working server; adds camera 1
    // when there is none.
    void StoreDialogValues(const std::u16string& host, const std::u16string& port, const std::u16string& user,
                           const std::u16string& password, const std::u16string& displayName,
                           const std::u16string& recordingHost, const std::u16string& recordingPort,
                           bool input1Inverted, bool input2Inverted, bool recordingStream);
    // The pages' values into the cameras (by camera number); true when a camera uses the
    // storage server's system drive (192).
    bool ApplyPageValues(const std::array<CFG_CameraPageValues, kCFG_MaxCameraPages>& pages);
    // Hands the filled server over into `state` (copy, storage server, the zones by camera order).
    void TakeResult(const std::array<CFG_CameraPageValues, kCFG_MaxCameraPages>& pages,
                    CFG_CameraServerDialogState& state);

  private:
    ConfigSystem& config_;
    uint32_t language_;
    std::unique_ptr<CameraServer> server_;
    const CameraServer* edited_ = nullptr;
    StorageServer* storage_ = nullptr;
    int32_t firstCameraId_ = -1;
    std::set<int32_t> initialCameras_;
    std::u16string initialStorageHost_;
};

// Names joined by 377 ", " (the removed cameras of message 376).
std::u16string CFG_JoinCameraNames(const std::vector<std::u16string>& names);
// The storage server's drive letter rule for a page: the current letter when the server has it,
// else its primary drive's, else its first drive's, else 0; without a storage server the letter stays.
char CFG_ChooseDrive(char current, const StorageServer* storage);

// Where the camera pages' sheet goes over the dialog's frame 1010 (dialog pixels). The sheet
// keeps a 7-pixel margin round its tab control, so it stands at the frame's top-left corner moved
// by -7, -7 and its tab control covers the frame: as wide as the frame, as high as it. A page is
// as wide as the frame less twice a sunken edge and a border (2 + 1 pixels each side).
struct CFG_CameraSheetPlace {
    int32_t x = 0, y = 0, width = 0, height = 0;  // the sheet
    int32_t margin = 0;                           // round its tab control
    int32_t tabWidth = 0, tabHeight = 0;          // the tab control
    int32_t pageWidth = 0;
};
inline constexpr int32_t kCFG_SheetMargin = 7;
inline constexpr int32_t kCFG_EdgeWidth = 2;    // a sunken edge
inline constexpr int32_t kCFG_BorderWidth = 1;  // a border
CFG_CameraSheetPlace CFG_PlaceCameraSheet(int32_t frameX, int32_t frameY, int32_t frameWidth,
                                          int32_t frameHeight);
