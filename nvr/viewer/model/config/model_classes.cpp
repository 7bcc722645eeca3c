// The model's entries of the class table.
#include "nvr/viewer/model/config/model_classes.h"

#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/schedules/schedule_item.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"

// Ties the class ids found in object streams to the code that creates the objects, by handing one
// table to the object store's registry. A row holds an id, a name and a creating function; a
// stream can bring a class to life only through a row that has such a function. The call has to
// come before the first load, since a reader looks ids up in the registered rows. The result is
// whatever the registry reports for the whole table.
bool RegisterModelClasses() {
    // The table is static, so it is built once and stays valid after the function returns. A class
    // can have several rows: the old CanvasSystem ids lead to the same creating function as the
    // current one, so streams that carry an old id still load as a CanvasSystem. A further old id
    // would need a row of its own here, as the array is not walked. A new class that streams may
    // create needs a row with ReadNew; a null function in the last column gives the id a name but
    // no way to create an object.
    static const PersistentClass kClasses[] = {
        {CanvasSystem::kClassId, "CanvasSystem", &ReadNew<CanvasSystem>},
        {CanvasSystem::kOldClassIds[0], "CanvasSystem", &ReadNew<CanvasSystem>},
        {CanvasSystem::kOldClassIds[1], "CanvasSystem", &ReadNew<CanvasSystem>},
        {CanvasSystem::kOldClassIds[2], "CanvasSystem", &ReadNew<CanvasSystem>},
        {Layout::kClassId, "Layout", &ReadNew<Layout>},
        {LayoutFolder::kClassId, "LayoutFolder", &ReadNew<LayoutFolder>},
        {LayoutSequence::kClassId, "LayoutSequence", &ReadNew<LayoutSequence>},
        {LayoutDuration::kClassId, "LayoutDuration", &ReadNew<LayoutDuration>},
        {Camera::kClassId, "Camera", &ReadNew<Camera>},
        {CameraServer::kClassId, "CameraServer", &ReadNew<CameraServer>},
        {CameraSchedule::kClassId, "CameraSchedule", &ReadNew<CameraSchedule>},
        {SpecialCameraSchedule::kClassId, "SpecialCameraSchedule", &ReadNew<SpecialCameraSchedule>},
        {Date::kClassId, "Date", &ReadNew<Date>},
        {NormalCameraSchedule::kClassId, "NormalCameraSchedule", &ReadNew<NormalCameraSchedule>},
        {SpecialSchedule::kClassId, "SpecialSchedule", &ReadNew<SpecialSchedule>},
        {WeekdaySpecialSchedule::kClassId, "WeekdaySpecialSchedule", &ReadNew<WeekdaySpecialSchedule>},
        {HttpServer::kClassId, "HttpServer", &ReadNew<HttpServer>},
        {Thumbnail::kClassId, "Thumbnail", &ReadNew<Thumbnail>},
        {IoPointPosition::kClassId, "IoPointPosition", &ReadNew<IoPointPosition>},
        {StorageServer::kClassId, "StorageServer", &ReadNew<StorageServer>},
        {SS_DriveStats::kClassId, "SS_DriveStats", &ReadNew<SS_DriveStats>},
        {ConfigSystem::kClassId, "ConfigSystem", &ReadNew<ConfigSystem>},
        {EventNotifySetting::kClassId, "EventNotifySetting", &ReadNew<EventNotifySetting>},
        {ScheduleItem::kClassId, "ScheduleItem", &ReadNew<ScheduleItem>},
        {ScheduleGroup::kClassId, "ScheduleGroup", &ReadNew<ScheduleGroup>},
        {Area::kClassId, "Area", &ReadNew<Area>},
        {Location::kClassId, "Location", &ReadNew<Location>},
        {Zone::kClassId, "Zone", &ReadNew<Zone>},
        {IoPoint::kClassId, "IoPoint", &ReadNew<IoPoint>},
        {IoPointer::kClassId, "IoPointer", &ReadNew<IoPointer>},
        // Known by name only: abstract, never persisted, or written inside their owner.
        {CS_RecordingStats::kClassId, "CS_RecordingStats", nullptr},
        {AbstractScheduleItem::kClassId, "AbstractScheduleItem", nullptr},
        {TimelineMgr::kClassId, "TimelineMgr", nullptr},
        {LayoutBase::kClassId, "LayoutBase", nullptr},
        {RecordSettings::kClassId, "RecordSettings", nullptr},
        {MotionDetectionSettings::kClassId, "MotionDetectionSettings", nullptr},
        {SensorEventSettings::kClassId, "SensorEventSettings", nullptr},
        {PTZSettings::kClassId, "PTZSettings", nullptr},
        {CustomRecordSettings::kClassId, "CustomRecordSettings", nullptr},
        {PrePostSettings::kClassId, "PrePostSettings", nullptr},
    };
    // Passes the result on unchanged, so a caller can tell whether the registration succeeded.
    return RegisterPersistentClasses(kClasses);
}
