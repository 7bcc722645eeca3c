// The configuration tree in the viewer log.
#include "nvr/viewer/model/config/model_dump.h"

#include <cstdint>
#include <string>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_dates.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"

namespace {

// Writes the configuration as an indented outline, one log line per object, by descending from the
// configuration through locations and zones and through servers to cameras and schedules. Each
// level prints an object's address and name, then the number of its children, then the children
// themselves. The number of leading # signs shows the depth. The addresses let a reader match an
// object across lines, and nothing in the model is changed.
uintptr_t Address(const void* object) { return reinterpret_cast<uintptr_t>(object); }

}  // namespace

void NVR_ModelDump::DumpConfigSystem(const ConfigSystem* config, std::u16string_view title) {
    // The level is tested before the walk, so a quiet log costs no pass over the tree. This is
    // also the one place that accepts null; the other methods dereference their argument and need
    // a real object.
    if (log_level() < LOG_LEVEL_INFO || !config) return;
    // The title goes through "%s", so a percent sign in it is printed and not taken as a format.
    // The copy supplies the terminator that a string view does not promise.
    log_infow(u"%s", std::u16string(title).c_str());
    log_infow(u"### ConfigSystem (0x%Ix)\n", Address(config));
    // The sizes are cast because %d expects an int, while size() returns a wider unsigned type
    // that must not go through a variable argument list as it is.
    log_infow(u"###### Num locations = %d\n", int(config->GetLocations().size()));
    for (const Location* location : config->GetLocations()) DumpLocation(location);
    log_infow(u"###### Num storage servers = %d\n", int(config->GetStorageServers().size()));
    for (const StorageServer* server : config->GetStorageServers()) DumpStorageServer(server);
    log_infow(u"###### Num camera servers = %d\n", int(config->GetCameraServers().size()));
    // Loose servers share DumpCameraServer with those below a storage server and so have the same
    // number of # signs; the count line above tells where the loose ones begin.
    for (const CameraServer* server : config->GetCameraServers()) DumpCameraServer(server);
}

void NVR_ModelDump::DumpLocation(const Location* location) {
    log_infow(u"###### Location (0x%Ix) '%s'\n", Address(location), location->GetName().c_str());
    log_infow(u"######### Num zones = %d\n", int(location->GetZones().size()));
    for (const Zone* zone : location->GetZones()) DumpZone(zone);
}

void NVR_ModelDump::DumpZone(const Zone* zone) {
    log_infow(u"######### Zone (0x%Ix) '%s'\n", Address(zone), zone->GetName().c_str());
    log_infow(u"############ Num IoPointers = %d\n", int(zone->GetMembers().size()));
    for (const IoPointer& pointer : zone->GetMembers()) IoPointerModelDump(pointer);
}

void NVR_ModelDump::DumpStorageServer(const StorageServer* server) {
    log_infow(u"###### StorageServer (0x%Ix) '%s'\n", Address(server), server->GetName().c_str());
    log_infow(u"######### Num CameraServers = %d\n", int(server->GetCameraServers().size()));
    for (const CameraServer* cameraServer : server->GetCameraServers()) DumpCameraServer(cameraServer);
    log_infow(u"######### Num SpecialSchedules = %d\n", int(server->GetSpecialSchedules().size()));
    for (const SpecialSchedule* schedule : server->GetSpecialSchedules()) DumpSpecialSchedule(schedule);
}

void NVR_ModelDump::DumpCameraServer(const CameraServer* server) {
    log_infow(u"######### CameraServer (0x%Ix) '%s'\n", Address(server), server->GetName().c_str());
    log_infow(u"############ Num Cameras = %d\n", int(server->GetCameras().size()));
    for (const Camera* camera : server->GetCameras()) DumpCamera(camera);
}

void NVR_ModelDump::DumpCamera(const Camera* camera) {
    log_infow(u"############ Camera (0x%Ix) '%d'\n", Address(camera), int(camera->GetCameraId()));
}

void NVR_ModelDump::DumpSpecialSchedule(const SpecialSchedule* schedule) {
    log_infow(u"######### SpecialSchedule (0x%Ix) '%s'\n", Address(schedule), schedule->GetName().c_str());
    log_infow(u"############ Num SpecialCameraSchedules = %d\n", int(schedule->GetCameraSchedules().size()));
    for (const SpecialCameraSchedule* cameraSchedule : schedule->GetCameraSchedules())
        DumpSpecialCameraSchedule(cameraSchedule);
}

void NVR_ModelDump::DumpSpecialCameraSchedule(const SpecialCameraSchedule* schedule) {
    // Prints the parent's address without dereferencing it, so the line can be matched with the
    // one DumpSpecialSchedule wrote for that schedule.
    log_infow(u"############ SpecialCameraSchedule (0x%Ix) of SpecialSchedule (0x%Ix)\n", Address(schedule),
              Address(schedule->GetSpecialSchedule()));
}

void NVR_ModelDump::IoPointerModelDump(const IoPointer&) {
    log_infow(u"NVR_ModelDump::IoPointerModelDump() - sorry: Not Yet (re)Implemented");
}
