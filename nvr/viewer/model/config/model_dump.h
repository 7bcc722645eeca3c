// NVR_ModelDump: the configuration tree written to the viewer log at level 3
// (log_infow), so nothing appears below that level. Addresses are written in
// hexadecimal at full width; names as they are. An IO pointer is written as
// a fixed text without a line end, so the next line continues it.
#pragma once

#include <string_view>

class Camera;
class CameraServer;
class ConfigSystem;
class IoPointer;
class Location;
class SpecialCameraSchedule;
class SpecialSchedule;
class StorageServer;
class Zone;

class NVR_ModelDump {
  public:
    // The title as given, then the configuration's tree.
    static void DumpConfigSystem(const ConfigSystem* config, std::u16string_view title);
    static void DumpLocation(const Location* location);
    static void DumpZone(const Zone* zone);
    static void DumpStorageServer(const StorageServer* server);
    static void DumpCameraServer(const CameraServer* server);
    static void DumpCamera(const Camera* camera);
    static void DumpSpecialSchedule(const SpecialSchedule* schedule);
    static void DumpSpecialCameraSchedule(const SpecialCameraSchedule* schedule);
    static void IoPointerModelDump(const IoPointer& pointer);
};
