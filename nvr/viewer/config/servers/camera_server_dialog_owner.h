// What the camera server dialogs need of the zone-and-server document that runs them: its current
// storage server (the version gates at Connect), the deletion queue (the duplicate test), new
// locations and zones for the camera pages, and, for "Search Results", the add dialog run on a
// found server. The document implements it; tests hand in their own.
#pragma once

#include <string>

class CameraServer;
class Location;
class StorageServer;
class Zone;

class CFG_CameraServerDialogOwner {
  public:
    virtual ~CFG_CameraServerDialogOwner() = default;
    // The storage server the document works on (null: none).
    virtual StorageServer* GetCurrentStorageServer() = 0;
    // True when `server` waits in the document's queue for deletion.
    virtual bool IsPendingDelete(const CameraServer* server) = 0;
    // A new location or zone the administrator named (null when cancelled).
    virtual Location* AddLocation() = 0;
    virtual Zone* AddZone(Zone* zone, Location* preferred) = 0;
    // Runs the add dialog preset with a found server; the server added, or null.
    virtual CameraServer* AddCameraServer(const std::u16string& address, const std::u16string& port,
                                          const std::u16string& names, const std::u16string& model) = 0;
};
