// Cameras: stream form, copies and the event connection.
#include "nvr/viewer/model/iopoints/camera.h"

#include <cinttypes>
#include <cstdio>

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"

// Keeps a camera's own fields, schedule and event connection on top of the identity and names held
// by IoPoint. The schedule is built from the current identity, so read and Assign replace it after
// taking over another identity. The owner is a borrowed pointer that both of them reset to null;
// until SetCameraServer supplies one, connecting and disconnecting events do nothing. write and
// read must keep the same field order.
Camera::Camera() { CreateSchedule(); }

Camera::Camera(std::u16string name, std::u16string japaneseName, int32_t cameraId, CameraServer* owner)
    : IoPoint(std::move(name), std::move(japaneseName)), owner_(owner), cameraId_(cameraId) {
    CreateSchedule();
}

Camera::Camera(const Camera& other) : IoPoint(other) { Assign(other); }

// The schedule stays null until read creates it, once the identity is known.
Camera::Camera(ObjInputStream& in) : IoPoint(in) {}

Camera::~Camera() = default;

void Camera::CreateSchedule() { schedule_ = std::make_unique<NormalCameraSchedule>(GetPointer()); }

void Camera::write(ObjOutputStream& out) {
    IoPoint::write(out);
    out.stream().writeChar('C');
    out << cameraId_;
    out << static_cast<Pobject*>(owner_);
    out.writeWideString(modelName_);
    // Going through uint8_t keeps a letter above 127 from being written as a negative number.
    out << int32_t(uint8_t(driveLetter_));
    out << int32_t(uint32_t(storageId_ >> 32)) << uint32_t(storageId_);
    thumbnail_.write(out);
}

Pobject* Camera::read(ObjInputStream& in) {
    IoPoint::read(in);
    // Must follow IoPoint::read, which has just replaced the identity the schedule is made for.
    CreateSchedule();
    in.stream().readChar();
    in >> cameraId_;
    // The owner named in the stream is not trusted: the camera server whose
    // list holds this camera sets itself as the owner.
    in.readObject();
    owner_ = nullptr;
    if (in.version() >= 4) modelName_ = in.readWideString();
    int32_t letter = 0;
    in >> letter;
    driveLetter_ = char(letter);
    int32_t high = 0;
    uint32_t low = 0;
    in >> high >> low;
    // The cast to uint32_t stops sign extension: a high half read as -1 becomes 0xFFFFFFFF in the
    // upper 32 bits.
    storageId_ = uint64_t(uint32_t(high)) << 32 | low;
    thumbnail_.read(in);
    return this;
}

void Camera::Assign(const Camera& other) {
    if (&other == this) return;
    IoPoint::Assign(other);
    thumbnail_.Assign(other.thumbnail_);
    owner_ = nullptr;
    cameraId_ = other.cameraId_;
    storageId_ = other.storageId_;
    driveLetter_ = other.driveLetter_;
    modelName_ = other.modelName_;
    backlightState_ = other.backlightState_;
    schedule_ = std::make_unique<NormalCameraSchedule>(GetPointer());
    // The source has no schedule if it was built from a stream but not yet read; the new one then
    // stays as created.
    if (other.schedule_) schedule_->AssignNormal(*other.schedule_);
}

std::string Camera::GetStorageIdText() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, storageId_);
    return text;
}

void Camera::ConnectEvents() {
    StorageServer* server = owner_ ? owner_->GetStorageServer() : nullptr;
    if (!server) return;
    GetEventMgr().mem_Connect(GetStorageIdText(), server->GetHost(), server->GetPort(), server->GetUser(),
                              server->GetPassword());
}

void Camera::DisconnectEvents() {
    // Tests the owner at the time of the call, so disconnect before the owner is cleared.
    if (owner_ && owner_->GetStorageServer()) GetEventMgr().mem_Disconnect();
}

void Camera::SetRecordingStats(const CS_RecordingStats& stats) {
    // The whole record: Assign leaves out the picture size, the bit rate and the frames
    // waiting, which the camera summary shows.
    stats_.Assign(stats);
    int32_t width = 0, height = 0;
    stats.GetPair(width, height);
    stats_.SetPair(width, height);
    stats_.SetValue8(stats.GetValue8());
    stats_.SetValue9(stats.GetValue9());
    stats_.SetValue10(stats.GetValue10());
    // Comes last so that observers calling GetRecordingStats find the complete record.
    notifyChanged();
}
