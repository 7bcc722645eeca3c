// A working configuration for the schedule tests: one storage server (its seven weekday
// lists) with a camera server of cameras numbered by storage id, a second storage server with
// one camera, and one location whose zones list them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/lib/recording/document/writer.h"
#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/model/admin/admin_writer.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/schedule_dates.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"

namespace schedule_testing {

struct ScheduleModel {
    ConfigSystem config;
    StorageServer* server = nullptr;
    StorageServer* other = nullptr;
    CameraServer* cameraServer = nullptr;
    std::vector<Camera*> cameras;  // storage ids 0x101, 0x102, ...
    Camera* foreign = nullptr;     // of the other storage server

    explicit ScheduleModel(int count = 3, int32_t type = NVR_CAMSVR_TYPE_KX_R3) {
        server = new StorageServer(u"Main");
        server->CreateWeekdaySchedules();
        config.AddStorageServer(server);
        cameraServer = new CameraServer(u"Hall", u"192.0.2.1", type);
        server->AddCameraServer(cameraServer);
        for (int i = 0; i < count; ++i) {
            auto* camera =
                new Camera(u"Camera " + std::u16string(1, char16_t(u'A' + i)), u"", i + 1, cameraServer);
            camera->SetStorageId(0x101 + uint64_t(i));
            cameraServer->AddCamera(camera);
            cameras.push_back(camera);
        }
        other = new StorageServer(u"Other");
        other->CreateWeekdaySchedules();
        config.AddStorageServer(other);
        auto* otherServer = new CameraServer(u"Far", u"192.0.2.2", type);
        other->AddCameraServer(otherServer);
        foreign = new Camera(u"Foreign", u"", 1, otherServer);
        foreign->SetStorageId(0x201);
        otherServer->AddCamera(foreign);
    }
};

// A page and view for a schedule document that send nothing and count the edits.
struct QuietScheduleHost : ScheduleDocHost, ScheduleViewLink {
    int modified = 0;
    int32_t GetServerVersion() const override { return 200; }
    void SetModified() override { ++modified; }
    bool QueueScheduleRequest(StorageServer&, const char*, NvrDocumentPtr, ScheduleRequest) override {
        return false;
    }
    void ShowScheduleError(const ScheduleChangeEntry&, const std::u16string&, int32_t, int32_t) override {}
    void ResetWaitEvent() override {}
    void PostRefreshPages() override {}
    void PostCloseWait() override {}
};

// The request body the administration client would send.
inline std::string WriteBody(const NvrDocument& doc) {
    NvrMemoryBuffer buffer;
    const int64_t n = Admin_WriteDocument(&doc, doc.action, nvrxml_write_to_memory, &buffer, 0);
    std::string text(buffer.data != nullptr ? buffer.data : "", buffer.used);
    nvrxml_memory_free(&buffer);
    return n < 0 ? std::string() : text;
}

}  // namespace schedule_testing
