// The server configuration of the model.
#include "nvr/viewer/model/config/config_system.h"

#include <ctime>
#include <memory>

#include "nvr/viewer/foundation/objectstore/file_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/text/utf.h"

namespace {
// Holds the lists that own the configuration, and the pointer through which other code reaches the
// current one. Zones refer to cameras by identity, not by address, so a deleted server would leave
// its identities behind in the zones unless its placements are removed first; moving and removing
// both rest on FindZoneOf. The searches walk the lists in order and return the first match, as
// pointers the lists still own. Saving and loading go through the lists in one fixed order. Assign
// builds a separate copy of the tree, so editing a working copy leaves its source as it was.
ConfigSystem* g_modelConfig = nullptr;
}  // namespace

ConfigSystem* GetModelConfigSystem() { return g_modelConfig; }
// Stores the bare pointer and takes no ownership: replacing or clearing it deletes nothing.
void SetModelConfigSystem(ConfigSystem* config) { g_modelConfig = config; }

ConfigSystem::ConfigSystem() = default;
// Reads nothing from the stream; the lists start empty here and are filled by read.
ConfigSystem::ConfigSystem(ObjInputStream&) {}

ConfigSystem::~ConfigSystem() {
    // Only the registered configuration withdraws itself. When a working copy is destroyed, the
    // model's own registration has to stay.
    if (g_modelConfig == this) g_modelConfig = nullptr;
    locations_.Clear();
    storageServers_.Clear();
    cameraServers_.Clear();
}

// The order of these vectors is the stream format: read takes them back in the same order, so a
// change here needs the same change there.
void ConfigSystem::write(ObjOutputStream& out) {
    WritePobjectVector(out, locations_);
    WritePobjectVector(out, storageServers_);
    WritePobjectVector(out, cameraServers_);
}

Pobject* ConfigSystem::read(ObjInputStream& in) {
    ReadPobjectVector(in, locations_);
    ReadPobjectVector(in, storageServers_);
    ReadPobjectVector(in, cameraServers_);
    // A loose camera server belongs to no storage server, whatever the stream named.
    for (CameraServer* server : cameraServers_) server->SetStorageServer(nullptr);
    return this;
}

void ConfigSystem::MoveToZone(Zone* target, const IoPoint* point) {
    if (!target || !point) return;
    Location* location = nullptr;
    Zone* current = nullptr;
    // Looks up the zone by identity before anything changes. A point that is in no zone yet leaves
    // current null and is simply added; one already in the target returns early, so it is not
    // added a second time.
    FindZoneOf(point->GetPointer(), location, current);
    if (current == target) return;
    if (current) current->Remove(point->GetPointer());
    target->Add(point->GetPointer());
}

void ConfigSystem::RemoveFromZones(const IoPoint* point) {
    if (point) RemovePlacement(point->GetPointer());
}

void ConfigSystem::ConnectEventManagers() {
    for (StorageServer* server : storageServers_) server->ConnectEvents();
}

void ConfigSystem::DisconnectEventManagers() {
    for (StorageServer* server : storageServers_) server->DisconnectEvents();
}

void ConfigSystem::Clear() {
    locations_.Clear();
    cameraServers_.Clear();
    storageServers_.Clear();
}

void ConfigSystem::Assign(const ConfigSystem& other) {
    // Without this test, Clear would delete the very lists that are about to be copied.
    if (&other == this) return;
    Clear();
    // The copy also takes over the modified mark, so a working copy of a changed configuration
    // counts as changed from the start.
    modified_ = other.modified_;
    for (const Location* location : other.locations_) {
        auto* copy = new Location;
        copy->Assign(*location);
        AddLocation(copy);
    }
    for (const StorageServer* server : other.storageServers_) {
        auto* copy = new StorageServer;
        copy->Assign(*server);
        AddStorageServer(copy);
    }
    for (const CameraServer* server : other.cameraServers_) AddCameraServer(new CameraServer(*server));
}

bool ConfigSystem::DeleteLocation(Location* location) {
    // Remove only takes the pointer off the list, so the delete below is the single one. A
    // location that is not listed is left alone, still its caller's.
    if (!locations_.Remove(location)) return false;
    delete location;
    return true;
}

bool ConfigSystem::DeleteStorageServer(StorageServer* server) {
    // Membership is tested before the server is dereferenced, so a pointer that is not listed
    // changes no zone and is not deleted.
    if (storageServers_.IndexOf(server) < 0) return false;
    // Out of every zone, also where a zone lists a camera twice.
    for (const CameraServer* cameraServer : server->GetCameraServers())
        for (const Camera* camera : cameraServer->GetCameras())
            while (RemovePlacement(camera->GetPointer())) {
            }
    // Comes after the zones are cleared, because that loop still reads the identities from the
    // server's cameras.
    storageServers_.Remove(server);
    delete server;
    return true;
}

StorageServer* ConfigSystem::FindStorageServer(std::u16string_view host, std::u16string_view port) const {
    // Host and port are compared as exact text, so port "80" does not match "080".
    for (StorageServer* server : storageServers_)
        if (server->GetHost() == host && server->GetPort() == port) return server;
    return nullptr;
}

void ConfigSystem::AddCameraServer(CameraServer* server) {
    if (!server) return;
    // Cuts the link to a former storage server, so that a server in the loose list names no owner.
    // The list takes ownership from here on.
    server->SetStorageServer(nullptr);
    cameraServers_.Add(server);
}

IoPoint* ConfigSystem::FindIoPoint(const IoPointer& pointer) const {
    for (StorageServer* server : storageServers_)
        if (IoPoint* point = server->FindIoPoint(pointer)) return point;
    for (CameraServer* server : cameraServers_)
        if (Camera* camera = server->FindCameraByPointer(pointer)) return camera;
    return nullptr;
}

bool ConfigSystem::FindZoneOf(const IoPointer& pointer, Location*& location, Zone*& zone) const {
    // Both outputs are reset first, so callers may test them without looking at the result, as
    // MoveToZone does.
    location = nullptr;
    zone = nullptr;
    for (Location* candidate : locations_) {
        if (Zone* found = candidate->FindZoneOf(pointer)) {
            location = candidate;
            zone = found;
            return true;
        }
    }
    return false;
}

Location* ConfigSystem::FindLocationByName(std::u16string_view name) const {
    for (Location* location : locations_)
        if (location->GetName() == name) return location;
    return nullptr;
}

Location* ConfigSystem::FindLocationOfZone(const Zone* zone) const {
    for (Location* location : locations_)
        if (location->FindZone(zone)) return location;
    return nullptr;
}

bool ConfigSystem::RemoveCameraServer(CameraServer* server) { return cameraServers_.Remove(server); }

// Takes the identity out of the first zone found to hold it, one entry per call.
// DeleteStorageServer repeats the call until it returns false.
bool ConfigSystem::RemovePlacement(const IoPointer& pointer) {
    Location* location = nullptr;
    Zone* zone = nullptr;
    if (!FindZoneOf(pointer, location, zone)) return false;
    return zone->Remove(pointer);
}

void ConfigSystem::RemoveCameraServerPlacements(const CameraServer* server) {
    if (!server) return;
    // One removal for each camera; the server and its cameras stay as they are.
    for (const Camera* camera : server->GetCameras()) RemovePlacement(camera->GetPointer());
}

void ConfigSystem::RemoveStorageServerPlacements(const StorageServer* server) {
    if (!server) return;
    for (const CameraServer* cameraServer : server->GetCameraServers()) RemoveCameraServerPlacements(cameraServer);
}

CameraServer* ConfigSystem::FindCameraServer(std::u16string_view host, std::u16string_view port,
                                             std::u16string_view recordingHost,
                                             std::u16string_view recordingPort) const {
    for (CameraServer* server : cameraServers_)
        if (server->GetHost() == host && server->GetPort() == port && server->GetRecordingHost() == recordingHost &&
            server->GetRecordingPort() == recordingPort)
            return server;
    return nullptr;
}

CameraServer* ConfigSystem::FindCameraServerAnywhere(std::u16string_view host, std::u16string_view port,
                                                     std::u16string_view recordingHost,
                                                     std::u16string_view recordingPort) const {
    // A loose server wins over one with the same four texts below a storage server.
    if (CameraServer* server = FindCameraServer(host, port, recordingHost, recordingPort)) return server;
    for (StorageServer* storage : storageServers_)
        if (CameraServer* server = storage->FindCameraServer(host, port, recordingHost, recordingPort)) return server;
    return nullptr;
}

Zone* ConfigSystem::FindNamedZone(std::u16string_view locationName, std::u16string_view zoneName) const {
    Zone probe{std::u16string(locationName)};
    Location* location = FindLocationOfZone(&probe);
    return location ? location->FindZoneByName(zoneName) : nullptr;
}

void ConfigSystem::ResetRecordingStats() {
    // One default-constructed record serves as the value for the cameras of storage servers and of
    // loose camera servers alike.
    const CS_RecordingStats fresh;
    for (StorageServer* storage : storageServers_)
        for (CameraServer* server : storage->GetCameraServers())
            for (Camera* camera : server->GetCameras()) camera->SetRecordingStats(fresh);
    for (CameraServer* server : cameraServers_)
        for (Camera* camera : server->GetCameras()) camera->SetRecordingStats(fresh);
}

void ConfigSystem::Dump(const std::string& path, std::u16string_view caption) {
    ObjOutputStream out(std::make_unique<FileOutputStream>(path, /*append=*/true, /*text=*/true), 0, 0);
    if (!out.good()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    // The stamp takes 17 characters and a terminator, which fits the 32 bytes. If the local time
    // cannot be worked out, the stamp stays empty and the line is written without it.
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
    const std::string line = "\n\n\nModel dump: " + std::string(stamp) + "  " + platform::text::utf16_to_utf8(caption) + "\n";
    out.writeBytes(line.data(), line.size());
    // The title line is already out at this point, so a failure while writing the lists still
    // leaves a dated entry in the file.
    try {
        write(out);
    } catch (const std::exception&) {
        // A diagnostic aid: what was written stays, the caller goes on.
    }
}
