// ConfigSystem: the server configuration of the viewer's model: locations
// with their zones, storage servers with their camera servers and cameras,
// and the camera servers that belong to no storage server ("loose"). The two
// sets of camera servers are disjoint. Every list owns its elements. The
// model's root holds one; the configuration pages keep a second one as a
// working copy (Assign). Used on the UI thread only.
//
// Zone moves, deep copy, searches, and deletion that clears zones first. ConnectEventManagers /
// DisconnectEventManagers act on every storage server's cameras. GetModelConfigSystem answers the
// current model's configuration, set by the root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"

class CameraServer;
class IoPoint;
class StorageServer;

class ConfigSystem : public Pobject {
  public:
    static constexpr uint16_t kClassId = 4700;

    ConfigSystem();
    explicit ConfigSystem(ObjInputStream&);
    ~ConfigSystem() override;
    ConfigSystem(const ConfigSystem&) = delete;
    ConfigSystem& operator=(const ConfigSystem&) = delete;

    uint16_t classId() const override { return kClassId; }
    // The locations, the storage servers and the loose camera servers, as
    // three vectors of references.
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    // Keeps the point's identity in the target zone alone.
    virtual void MoveToZone(Zone* target, const IoPoint* point);
    virtual void RemoveFromZones(const IoPoint* point);
    // Connects (disconnects) the event manager of every camera of every storage server: each
    // camera opens (closes) its event connection to the storage server that records it.
    virtual void ConnectEventManagers();
    virtual void DisconnectEventManagers();
    // Deletes the locations, the loose camera servers and the storage servers.
    virtual void Clear();
    // Deep copy (identities kept); nothing when assigning to itself.
    virtual void Assign(const ConfigSystem& other);
    virtual void SetModified(bool on = true) { modified_ = on; }
    bool IsModified() const { return modified_; }

    virtual void AddLocation(Location* location) { locations_.Add(location); }
    // Deletes it; false when not listed.
    virtual bool DeleteLocation(Location* location);
    const OwnedPtrVector<Location>& GetLocations() const { return locations_; }
    Location* GetLocation(size_t index) const { return locations_[index]; }
    virtual void AddStorageServer(StorageServer* server) { storageServers_.Add(server); }
    // Takes its cameras out of every zone, then deletes it; false when not listed.
    virtual bool DeleteStorageServer(StorageServer* server);
    StorageServer* FindStorageServer(std::u16string_view host, std::u16string_view port) const;
    const OwnedPtrVector<StorageServer>& GetStorageServers() const { return storageServers_; }
    virtual void AddCameraServer(CameraServer* server);
    const OwnedPtrVector<CameraServer>& GetCameraServers() const { return cameraServers_; }
    // Storage servers first, in order, then loose camera servers.
    virtual IoPoint* FindIoPoint(const IoPointer& pointer) const;
    // Both outputs null unless some location's zone holds the identity.
    virtual bool FindZoneOf(const IoPointer& pointer, Location*& location, Zone*& zone) const;
    Location* FindLocationByName(std::u16string_view name) const;
    Location* FindLocationOfZone(const Zone* zone) const;
    // Takes it out of the loose list without deleting it; the caller owns it then.
    virtual bool RemoveCameraServer(CameraServer* server);
    // Removes the identity from the zone holding it; false when none does.
    virtual bool RemovePlacement(const IoPointer& pointer);
    virtual void RemoveCameraServerPlacements(const CameraServer* server);
    virtual void RemoveStorageServerPlacements(const StorageServer* server);
    // The first loose camera server with these four texts, or null.
    CameraServer* FindCameraServer(std::u16string_view host, std::u16string_view port,
                                   std::u16string_view recordingHost, std::u16string_view recordingPort) const;
    // The loose ones first, then each storage server's.
    CameraServer* FindCameraServerAnywhere(std::u16string_view host, std::u16string_view port,
                                           std::u16string_view recordingHost,
                                           std::u16string_view recordingPort) const;
    // Always null: no location holds the temporary zone it would look up.
    Zone* FindNamedZone(std::u16string_view locationName, std::u16string_view zoneName) const;
    // Every camera's recording status back to a fresh record.
    virtual void ResetRecordingStats();
    // Appends a diagnostic dump to the file at `path` (UTF-8; created when
    // missing): an object stream header with magic 0, the line
    // "\n\n\nModel dump: MM/DD/YY HH:MM:SS  <caption>\n" in local time, then
    // the three lists in the text encoding. Nothing when the file cannot be
    // opened. Nothing reads it back.
    virtual void Dump(const std::string& path, std::u16string_view caption);

  private:
    bool modified_ = false;
    OwnedPtrVector<Location> locations_;
    OwnedPtrVector<StorageServer> storageServers_;
    OwnedPtrVector<CameraServer> cameraServers_;  // the loose ones
};

// The configuration of the current model (the root sets it when it is
// initialised and clears it when it goes); placements find their points
// through it. Null when there is no model.
ConfigSystem* GetModelConfigSystem();
void SetModelConfigSystem(ConfigSystem* config);
