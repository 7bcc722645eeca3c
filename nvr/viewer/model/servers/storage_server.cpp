// Storage servers: camera servers, special days, drives and stream form.
#include "nvr/viewer/model/servers/storage_server.h"

#include <algorithm>

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/servers/camera_server.h"

// Builds, copies, streams and tears down a storage server together with its camera servers,
// special days, weekday lists and drives. A new or copied server first gets its weekday lists; a
// copy then runs Assign, which replaces drives, camera servers and special days with fresh
// objects. Camera servers sit in a plain pointer list, so the code here sets their back pointers
// and deletes them by hand, while the other lists own their elements. Special days refer to
// cameras, so RemoveCameraServer also purges them.
StorageServer::StorageServer() { CreateWeekdaySchedules(); }

StorageServer::StorageServer(std::u16string name) : HttpServer(std::move(name)) { CreateWeekdaySchedules(); }

StorageServer::StorageServer(const StorageServer& other) : HttpServer(other) {
    // Must run before Assign: it sets version and mark to 0, which would wipe the copied values if
    // it came second.
    CreateWeekdaySchedules();
    Assign(other);
}

StorageServer::~StorageServer() {
    // Special days go first, as their schedules refer to cameras of the servers deleted below.
    specialSchedules_.Clear();
    weekdaySchedules_.Clear();
    DeleteCameraServers();
    drives_.Clear();
}

void StorageServer::DeleteCameraServers() {
    while (!cameraServers_.empty()) {
        CameraServer* server = cameraServers_.back();
        // Taken off the list before it is detached and deleted, so the list holds no pointer to a
        // dying server.
        cameraServers_.pop_back();
        server->SetStorageServer(nullptr);
        delete server;
    }
}

void StorageServer::write(ObjOutputStream& out) {
    HttpServer::write(out);
    out.writeWideString(user_);
    out.writeWideString(password_);
    // read takes the fields in this same order, so both must change together.
    WritePobjectVector(out, cameraServers_);
}

Pobject* StorageServer::read(ObjInputStream& in) {
    HttpServer::read(in);
    user_ = in.readWideString();
    password_ = in.readWideString();
    ReadPobjectVector(in, true, [this](Pobject* object) {
        auto* server = dynamic_cast<CameraServer*>(object);
        if (!server) {
            // Nothing owns the object yet, so it is destroyed before the throw. Camera servers
            // read earlier stay on the list.
            DestroyOwned(object);
            throw VestaException("Unexpected class in a list");
        }
        cameraServers_.push_back(server);
        server->SetStorageServer(this);
    });
    return this;
}

SS_DriveStats* StorageServer::GetPrimaryDrive() const {
    // The first flagged drive wins; setting the flag on one drive does not clear it on another.
    for (SS_DriveStats* drive : drives_)
        if (drive->IsPrimary()) return drive;
    return nullptr;
}

SS_DriveStats* StorageServer::GetSystemDrive() const {
    for (SS_DriveStats* drive : drives_)
        if (drive->IsSystem()) return drive;
    return nullptr;
}

void StorageServer::Assign(const StorageServer& other) {
    // Without this check the clearing below would destroy the very objects about to be copied.
    if (&other == this) return;
    HttpServer::Assign(other);
    user_ = other.user_;
    password_ = other.password_;
    version_ = other.version_;
    mark_ = other.mark_;
    ResetDriveStats();
    for (const SS_DriveStats* drive : other.drives_) {
        auto* copy = new SS_DriveStats;
        // Copied field by field because SS_DriveStats::Assign takes the letter and would lose both
        // flags and the type.
        copy->SetDriveLetter(drive->GetDriveLetter());
        copy->SetPrimary(drive->IsPrimary());
        copy->SetSystem(drive->IsSystem());
        copy->SetType(drive->GetType());
        drives_.Add(copy);
    }
    // The old camera servers are this server's to delete: its list owns them.
    DeleteCameraServers();
    for (const CameraServer* server : other.cameraServers_) AddCameraServer(new CameraServer(*server));
    specialSchedules_.Clear();
    for (const SpecialSchedule* schedule : other.specialSchedules_) {
        auto* copy = new SpecialSchedule;
        copy->SetOwner(this);
        copy->Assign(*schedule);
        AddSpecialSchedule(copy);
    }
}

void StorageServer::CreateWeekdaySchedules() {
    // The list is not cleared first, so a second call would leave fourteen entries.
    for (int32_t day = 0; day < kWeekdays; ++day) weekdaySchedules_.Add(new WeekdaySpecialSchedule(day));
    version_ = 0;
    mark_ = 0;
}

void StorageServer::ConnectEvents() {
    failureReported_ = !IsLocalHost();
    for (CameraServer* server : cameraServers_) server->ConnectEvents();
}

void StorageServer::DisconnectEvents() {
    for (CameraServer* server : cameraServers_) server->DisconnectEvents();
}

void StorageServer::AddCameraServer(CameraServer* server) {
    // A server listed twice would be deleted twice by DeleteCameraServers, so duplicates are
    // dropped along with null.
    if (!server || std::find(cameraServers_.begin(), cameraServers_.end(), server) != cameraServers_.end()) return;
    cameraServers_.push_back(server);
    server->SetStorageServer(this);
}

bool StorageServer::RemoveCameraServer(CameraServer* server) {
    auto it = std::find(cameraServers_.begin(), cameraServers_.end(), server);
    if (!server) return false;
    for (SpecialSchedule* special : specialSchedules_) {
        // Matches are collected first because RemoveCameraSchedule changes the list being walked.
        std::vector<SpecialCameraSchedule*> purge;
        for (SpecialCameraSchedule* schedule : special->GetCameraSchedules())
            if (server->FindCameraByPointer(schedule->GetCamera())) purge.push_back(schedule);
        for (SpecialCameraSchedule* schedule : purge) special->RemoveCameraSchedule(schedule);
    }
    if (it == cameraServers_.end()) return false;
    cameraServers_.erase(it);
    return true;
}

// With A and B listed, passing B and C returns A, detached, and leaves B and C listed in the order
// given.
std::vector<CameraServer*> StorageServer::SetCameraServers(std::vector<CameraServer*> servers) {
    std::vector<CameraServer*> released;
    for (CameraServer* old : cameraServers_) {
        if (std::find(servers.begin(), servers.end(), old) != servers.end()) continue;
        old->SetStorageServer(nullptr);
        released.push_back(old);
    }
    // Emptied first, or AddCameraServer would skip the kept servers as duplicates and the new
    // order would be lost.
    cameraServers_.clear();
    for (CameraServer* server : servers) AddCameraServer(server);
    return released;
}

bool StorageServer::DeleteDriveStats(SS_DriveStats* drive) {
    // A drive that is not on this server's list is left undeleted.
    if (!drives_.Remove(drive)) return false;
    delete drive;
    return true;
}

const OwnedPtrVector<SS_DriveStats>& StorageServer::ResetDriveStats() {
    drives_.Clear();
    return drives_;
}

void StorageServer::AddSpecialSchedule(SpecialSchedule* schedule) {
    if (!schedule) return;
    specialSchedules_.Add(schedule);
    // Sorting happens on adding, so a schedule renamed later keeps its place until the next add.
    specialSchedules_.Sort([](const SpecialSchedule* a, const SpecialSchedule* b) { return a->LessThan(*b); });
    schedule->SetOwner(this);
}

bool StorageServer::RemoveSpecialSchedule(SpecialSchedule* schedule) { return specialSchedules_.Remove(schedule); }

CameraServer* StorageServer::FindCameraServer(std::u16string_view host, std::u16string_view port,
                                              std::u16string_view recordingHost,
                                              std::u16string_view recordingPort) const {
    // All four strings must match exactly, so servers that differ in one recording port stay
    // distinct.
    for (CameraServer* server : cameraServers_)
        if (server->GetHost() == host && server->GetPort() == port && server->GetRecordingHost() == recordingHost &&
            server->GetRecordingPort() == recordingPort)
            return server;
    return nullptr;
}

SpecialSchedule* StorageServer::FindSpecialSchedule(std::u16string_view name) const {
    for (SpecialSchedule* schedule : specialSchedules_)
        if (schedule->GetName() == name) return schedule;
    return nullptr;
}

IoPoint* StorageServer::FindIoPoint(const IoPointer& pointer) const {
    // Searches cameras alone, although the return type is the wider IoPoint.
    for (CameraServer* server : cameraServers_)
        if (Camera* camera = server->FindCameraByPointer(pointer)) return camera;
    return nullptr;
}
