// The camera server dialogs and the zone-and-server document that runs them meet here.
//
// CFG_CameraServerDialogState is what the document hands the add/edit dialog and what the
// dialog hands back at OK. CFG_CameraServerDialogOwner is what the dialogs need of the document
// while they run: its current storage server (the version gates at Connect), whether the viewer
// works with a storage server at all (the recording choice), the deletion queue
// (the duplicate test), new locations and zones for the camera pages, and, for "Search
// Results", the add dialog run on a found server. The document (CCFG_PS_CS_SC_ZoneServerDoc)
// implements it; dialog tests hand in their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CameraServer;
class Location;
class StorageServer;
class Zone;

struct CFG_CameraServerDialogState {
    // In: the working server an edit opened (null: adding).
    const CameraServer* edited = nullptr;
    // In: the server the dialog starts from (adding: the typed or found address, port and name;
    // editing: a copy of `edited` with the recording address a queued edit gives it).
    // Out: the filled server, its cameras' identities kept. Owned by the state.
    std::unique_ptr<CameraServer> copy;
    // Out: the zone chosen on each camera page, by the copy's camera order.
    std::vector<Zone*> zones;
    // In: the storage server the dialog starts with; out: the one chosen (null: "Do not record").
    StorageServer* storage = nullptr;
    // In: the selection every camera page starts from.
    Location* location = nullptr;
    Zone* zone = nullptr;
    // In: the camera number whose page opens first (0: the first).
    int32_t selected_camera = 0;

    bool IsEdit() const { return edited != nullptr; }
};

class CFG_CameraServerDialogOwner {
  public:
    virtual ~CFG_CameraServerDialogOwner() = default;
    // The storage server the document works on (null: none).
    virtual StorageServer* GetCurrentStorageServer() const = 0;
    // True while the viewer works with a storage server (the recording choice is offered).
    virtual bool UsesStorageServer() const = 0;
    // True when `server` waits in the document's queue for deletion.
    virtual bool IsPendingDelete(const CameraServer* server) const = 0;
    // A new location or zone the administrator named (null when cancelled).
    virtual Location* AddLocation() = 0;
    virtual Zone* AddZone(Zone* zone, Location* preferred) = 0;
    // Runs the add dialog preset with a server's live address, port and name; the server
    // added, or null.
    virtual CameraServer* AddCameraServer(const std::u16string& host, const std::u16string& port,
                                          const std::u16string& name) = 0;
};
