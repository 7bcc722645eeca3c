// Camera: one camera of a camera server, as the viewer knows it: its number
// on the server, the 64-bit id by which the storage server's access engine
// knows it (printed as 16 lower-case hexadecimal digits, the camera_id of
// control.fcgi and of the event connection), its recording drive, model
// name, thumbnail, recording status, weekly schedule and backlight state.
// The recording status, the schedule and the backlight state are not
// persisted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nvr/viewer/model/iopoints/io_point.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/servers/server_stats.h"

class CameraServer;

class Camera : public IoPoint {
  public:
    static constexpr uint16_t kClassId = 2171;

    // Camera id 1, no owner, a new identity and schedule.
    Camera();
    Camera(std::u16string name, std::u16string japaneseName, int32_t cameraId, CameraServer* owner);
    // Camera::Assign on a new camera: the same identity, no owner.
    Camera(const Camera& other);
    explicit Camera(ObjInputStream& in);
    ~Camera() override;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    // Connects the event manager to the owner's storage server for this
    // camera's storage id; nothing for a camera of a loose camera server.
    void ConnectEvents() override;
    void DisconnectEvents() override;
    // Identity, names and thumbnail bytes, camera id, storage id, drive
    // letter, model name, backlight state and a copy of the schedule; the
    // owner becomes null; the recording status is not copied. Another kind of point assigns
    // identity and names only, as any point does.
    using IoPoint::Assign;
    virtual void Assign(const Camera& other);
    void SetCameraId(int32_t id) { cameraId_ = id; }
    int32_t GetCameraId() const { return cameraId_; }
    void SetStorageId(uint64_t id) { storageId_ = id; }
    uint64_t GetStorageId() const { return storageId_; }
    // The storage id as 16 lower-case hexadecimal digits.
    std::string GetStorageIdText() const;
    char GetDriveLetter() const { return driveLetter_; }
    void SetDriveLetter(char letter) { driveLetter_ = letter; }
    void SetCameraServer(CameraServer* owner) { owner_ = owner; }
    CameraServer* GetCameraServer() const { return owner_; }
    void SetThumbnail(const Thumbnail& thumbnail) { thumbnail_.Assign(thumbnail); }
    Thumbnail& GetThumbnail() { return thumbnail_; }
    const Thumbnail& GetThumbnail() const { return thumbnail_; }
    const CS_RecordingStats& GetRecordingStats() const { return stats_; }
    // Takes every position of the record, then tells the camera's observers it changed.
    void SetRecordingStats(const CS_RecordingStats& stats);
    NormalCameraSchedule* GetSchedule() const { return schedule_.get(); }
    std::u16string GetModelName() const { return modelName_; }
    void SetModelName(std::u16string name) { modelName_ = std::move(name); }
    void SetBacklightState(int32_t state) { backlightState_ = state; }
    int32_t GetBacklightState() const { return backlightState_; }

    // A new schedule for the camera's identity.
    void CreateSchedule();

  private:
    Thumbnail thumbnail_;
    std::u16string modelName_;
    CS_RecordingStats stats_;
    CameraServer* owner_ = nullptr;  // not owned
    int32_t cameraId_ = 1;
    uint64_t storageId_ = 0;
    char driveLetter_ = 0;
    std::unique_ptr<NormalCameraSchedule> schedule_;
    int32_t backlightState_ = 0;
};
