// StorageServer: one storage server (a machine running the recording and
// access engines): its address and login for the scripts and streams, its
// special days and weekday date lists, its drives and the camera servers it
// records. The camera-server list does not own its elements, yet the
// destructor deletes them (each leaving its special schedules first).
// Only the address, the login and the camera servers are persisted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"
#include "nvr/viewer/model/schedules/schedule_dates.h"
#include "nvr/viewer/model/servers/http_server.h"
#include "nvr/viewer/model/servers/server_stats.h"

class CameraServer;
class IoPoint;

class StorageServer : public HttpServer {
  public:
    static constexpr uint16_t kClassId = 4500;
    static constexpr int32_t kWeekdays = 7;

    // With seven weekday date lists.
    StorageServer();
    explicit StorageServer(std::u16string name);
    // The other's address, then Assign.
    StorageServer(const StorageServer& other);
    StorageServer& operator=(const StorageServer&) = delete;
    explicit StorageServer(ObjInputStream& in) : HttpServer(in) {}
    ~StorageServer() override;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // The special, weekday and drive lists stay empty.
    Pobject* read(ObjInputStream& in) override;

    SS_DriveStats* GetPrimaryDrive() const;
    SS_DriveStats* GetSystemDrive() const;
    using HttpServer::Assign;
    // Deep copy: address, login, version, mark, drives, copies of the camera
    // servers (with their cameras) and of the special days. This server keeps
    // its own weekday lists.
    virtual void Assign(const StorageServer& other);
    // Appends seven weekday lists (0 Monday .. 6 Sunday); version and mark 0.
    virtual void CreateWeekdaySchedules();
    // Failure-reported := not a loopback host; then every camera server's cameras.
    virtual void ConnectEvents();
    virtual void DisconnectEvents();
    std::u16string GetUser() const { return user_; }
    std::u16string GetPassword() const { return password_; }
    int32_t GetVersion() const { return version_; }
    void SetPassword(std::u16string password) { password_ = std::move(password); }
    void SetUser(std::u16string user) { user_ = std::move(user); }
    void SetVersion(int32_t version) { version_ = version; }
    void SetMark(uint8_t mark) { mark_ = mark; }
    uint8_t GetMark() const { return mark_; }
    // Set and cleared on a command connection's thread (the live events log), read anywhere.
    bool GetFailureReported() const { return failureReported_.load(); }
    void SetFailureReported(bool on) { failureReported_.store(on); }

    // Nothing when listed; else appended, and this server becomes its owner.
    // The storage server deletes it with itself.
    virtual void AddCameraServer(CameraServer* server);
    // Purges the server's cameras from the special days, then takes it out
    // of the list (not deleted); false when absent.
    virtual bool RemoveCameraServer(CameraServer* server);
    const std::vector<CameraServer*>& GetCameraServers() const { return cameraServers_; }
    // Replaces the list; the servers of the old list are not deleted: they
    // are handed back to the caller, who owns them from then on.
    [[nodiscard]] virtual std::vector<CameraServer*> SetCameraServers(std::vector<CameraServer*> servers);

    void AddDriveStats(SS_DriveStats* drive) { drives_.Add(drive); }
    const OwnedPtrVector<SS_DriveStats>& GetDriveStats() const { return drives_; }
    bool DeleteDriveStats(SS_DriveStats* drive);
    const OwnedPtrVector<SS_DriveStats>& ResetDriveStats();

    // Appends (taking it over), sorts by name (stable), owns it.
    virtual void AddSpecialSchedule(SpecialSchedule* schedule);
    // Takes it out (not deleted); false when absent.
    virtual bool RemoveSpecialSchedule(SpecialSchedule* schedule);
    const OwnedPtrVector<SpecialSchedule>& GetSpecialSchedules() const { return specialSchedules_; }
    void AddWeekdaySchedule(WeekdaySpecialSchedule* schedule) { weekdaySchedules_.Add(schedule); }
    bool RemoveWeekdaySchedule(WeekdaySpecialSchedule* schedule) { return weekdaySchedules_.Remove(schedule); }
    const OwnedPtrVector<WeekdaySpecialSchedule>& GetWeekdaySchedules() const { return weekdaySchedules_; }

    CameraServer* FindCameraServer(std::u16string_view host, std::u16string_view port,
                                   std::u16string_view recordingHost, std::u16string_view recordingPort) const;
    SpecialSchedule* FindSpecialSchedule(std::u16string_view name) const;
    IoPoint* FindIoPoint(const IoPointer& pointer) const;
    bool IsLocalHost() const { return IsLoopbackHostName(GetHost()); }

  private:
    void DeleteCameraServers();

    std::atomic<bool> failureReported_{false};
    std::u16string user_;
    std::u16string password_;
    int32_t version_ = 0;  // some settings need 200 or more
    uint8_t mark_ = 0;
    OwnedPtrVector<SpecialSchedule> specialSchedules_;
    OwnedPtrVector<WeekdaySpecialSchedule> weekdaySchedules_;
    std::vector<CameraServer*> cameraServers_;  // deleted by the destructor
    OwnedPtrVector<SS_DriveStats> drives_;
};
