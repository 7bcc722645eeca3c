// The storage servers' replies taken into the configuration (see server_merge.h).
#include "nvr/viewer/config/servers/server_merge.h"

#include <algorithm>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/config/servers/camsvr_request.h"
#include "nvr/viewer/config/servers/recording_figures.h"
#include "nvr/viewer/config/servers/zone_server_doc.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/text/utf.h"

namespace {

// Merges storage server replies into the working configuration and, for arrivals, departures and
// camera changes, into the viewer's separate model. CFG_MergeCameraServers matches records to
// camera servers by recording address, updates or creates them, and leaves the work on both
// configurations to Merge; removals come after all records, then one save of the model.
// CFG_ApplyGeneral and CFG_ApplyCameraStates update a single storage server in place. The two
// configurations hold their own camera server objects, so pointers from one must not be put into
// the other.
std::u16string Text(const char16_t* text, size_t capacity) {
    return std::u16string(text, std::find(text, text + capacity, u'\0'));
}

template <size_t N>
std::u16string Text(const char16_t (&text)[N]) {
    return Text(text, N);
}

template <size_t N>
std::u16string Host(const char (&host)[N]) {
    // The search stops at the end of the array, so a host that fills it without a terminator is
    // still read within bounds.
    return platform::text::utf8_to_utf16(std::string_view(host, std::find(host, host + N, '\0') - host));
}

std::u16string PortText(uint16_t port) {
    const std::string digits = std::to_string(port);
    return std::u16string(digits.begin(), digits.end());
}

// The first zone of the first location that has one.
Zone* DefaultZone(const ConfigSystem& config) {
    for (const Location* l : config.GetLocations())
        if (!l->GetZones().empty()) return l->GetZones()[0];
    return nullptr;
}

// The model's first location's first zone (none when that location has none).
Zone* ModelZone(const ConfigSystem& model) {
    // The empty test must come first, since the second test indexes location 0.
    if (model.GetLocations().empty() || model.GetLocations()[0]->GetZones().empty()) return nullptr;
    return model.GetLocations()[0]->GetZones()[0];
}

CameraServer* FindByRecordingAddress(const StorageServer& server, std::u16string_view host, long port) {
    // Ports are compared as numbers, since the model keeps them as text while the reply carries an
    // integer. The first match wins, and null means the address is new to this storage server.
    for (CameraServer* cs : server.GetCameraServers())
        if (cs->GetRecordingHost() == host && CFG_PortNumber(cs->GetRecordingPort()) == port) return cs;
    return nullptr;
}

void Fill(CameraServer& cs, const NvrCameraServer& rec, bool& type_changed) {
    // The change is noted because the detail view is reloaded once after the whole merge, and then
    // only if a type differed.
    if (cs.GetType() != int32_t(rec.type)) {
        cs.SetType(int32_t(rec.type));
        type_changed = true;
    }
    cs.SetRecordingHost(Host(rec.host));
    cs.SetRecordingPort(PortText(rec.port));
    cs.SetHost(Host(rec.live_host));
    cs.SetPort(PortText(rec.live_port));
    cs.SetUser(Text(rec.credentials.user));
    cs.SetPassword(Text(rec.credentials.password));
    // At most two sensors are read, whatever count the record gives; bit 0 of the flags means
    // inverted.
    for (uint32_t i = 0; i < std::min<uint32_t>(rec.sensor_count, 2); ++i)
        cs.SetSensorInverted(rec.sensors[i].id, (rec.sensors[i].flags & 1) != 0);
    cs.SetExtraFlag(rec.rec_stream != 0);
}

// Carries one camera server's arrival, change or departure into both configurations. It holds
// references only, so it must not outlive the merge call that creates it.
class Merge {
  public:
    Merge(ConfigSystem& working, CCFG_PS_CS_SC_ZoneServerDoc& doc, CFG_MergeHost& host, StorageServer& server)
        : working_(working), doc_(doc), host_(host), server_(server) {}

    // Takes ownership of a new camera server: it ends up in the storage server's list or is
    // deleted, so the caller must not use the pointer afterwards. Fill must have run before,
    // because the queue lookup uses the live host and port.
    void Adopt(CameraServer* cs, Zone* zone) {
        // A delete or edit still queued for this address means the reply is behind the user's
        // change, so the arrival is dropped rather than added back.
        if (doc_.HasQueuedFor(CCFG_PS_CS_SC_ZoneServerDoc::kDeleteQueue | CCFG_PS_CS_SC_ZoneServerDoc::kEditQueue,
                              cs->GetHost(), cs->GetPort(), &server_)) {
            delete cs;
            return;
        }
        if (ConfigSystem* model = host_.Model()) {
            if (StorageServer* ms = model->FindStorageServer(server_.GetHost(), server_.GetPort())) {
                // The model gets its own copy, made before the original joins the working
                // configuration, so that removing one later leaves the other intact. Without a
                // model zone the copied cameras stay unplaced.
                auto* copy = new CameraServer(*cs);
                ms->AddCameraServer(copy);
                if (Zone* mz = ModelZone(*model))
                    for (Camera* cam : copy->GetCameras()) model->MoveToZone(mz, cam);
                host_.SetModelChanged(true);
            }
        }
        server_.AddCameraServer(cs);
        for (Camera* cam : cs->GetCameras()) working_.MoveToZone(zone, cam);
    }

    // Finds the model's counterpart by recording address and overwrites it. Without a model,
    // storage server or counterpart it does nothing and leaves the changed flag alone.
    void UpdateModel(const CameraServer& cs) {
        ConfigSystem* model = host_.Model();
        StorageServer* ms = model ? model->FindStorageServer(server_.GetHost(), server_.GetPort()) : nullptr;
        if (!ms) return;
        CameraServer* mcs = FindByRecordingAddress(*ms, cs.GetRecordingHost(), CFG_PortNumber(cs.GetRecordingPort()));
        if (!mcs) return;
        mcs->Assign(cs);
        // The counterpart must point to the model's storage server, not to the working one that
        // the source belongs to.
        mcs->SetStorageServer(ms);
        Zone* mz = ModelZone(*model);
        for (Camera* cam : mcs->GetCameras()) {
            Location* l = nullptr;
            Zone* z = nullptr;
            // Cameras that already have a zone in the model stay there; the others, such as one
            // just reported, go to the default zone.
            if (mz && !model->FindZoneOf(cam->GetPointer(), l, z)) model->MoveToZone(mz, cam);
        }
        host_.SetModelChanged(true);
    }

    void Remove(CameraServer* cs) {
        // A camera server with a pending add or move, or the one selected in the detail view, is
        // kept even though the reply lacks it.
        if (doc_.IsPendingAdd(cs) || doc_.IsPendingMove(cs) || host_.SelectedCameraServer() == cs) return;
        (void)doc_.RemovePendingEdit(cs);
        (void)doc_.RemovePendingDelete(cs);
        // The rows go first, while the object they refer to still exists.
        host_.RemoveServerRows(cs);
        if (ConfigSystem* model = host_.Model()) {
            StorageServer* ms = model->FindStorageServer(server_.GetHost(), server_.GetPort());
            CameraServer* mcs = ms ? ms->FindCameraServer(cs->GetHost(), cs->GetPort(), cs->GetRecordingHost(),
                                                          cs->GetRecordingPort())
                                   : nullptr;
            if (mcs) {
                // Placements are cleared before the lists and the delete, otherwise zones would
                // keep pointers to freed cameras. The working copy below is taken apart in the
                // same order.
                model->RemoveCameraServerPlacements(mcs);
                (void)ms->RemoveCameraServer(mcs);
                (void)model->RemoveCameraServer(mcs);
                delete mcs;
                host_.SetModelChanged(true);
            }
        }
        working_.RemoveCameraServerPlacements(cs);
        (void)server_.RemoveCameraServer(cs);
        (void)working_.RemoveCameraServer(cs);
        // This must stay last: the model lookup above still reads the addresses from this object.
        delete cs;
    }

  private:
    ConfigSystem& working_;
    CCFG_PS_CS_SC_ZoneServerDoc& doc_;
    CFG_MergeHost& host_;
    StorageServer& server_;
};

}  // namespace

int CFG_MergeCameraServers(ConfigSystem& working, CCFG_PS_CS_SC_ZoneServerDoc& doc, CFG_MergeHost& host,
                           StorageServer& server, const NvrDocument& reply, bool replace) {
    std::vector<CameraServer*> unreported;
    // The list is copied because Remove shrinks the server's own list while this one is being
    // walked.
    if (replace) unreported = server.GetCameraServers();
    Zone* zone = DefaultZone(working);
    if (!zone) return 0;
    Merge merge(working, doc, host, server);
    bool type_changed = false;
    const uint32_t records = std::min<uint32_t>(reply.camsvr_count, kNvrMaxCamsvrs);
    for (uint32_t r = 0; r < records; ++r) {
        const NvrCameraServer& rec = reply.camsvrs[r];
        const std::u16string host_text = Host(rec.host);
        CameraServer* cs = FindByRecordingAddress(server, host_text, rec.port);
        // Crossed off before any skip, so what remains after the loop is exactly what the reply
        // did not mention.
        if (cs && replace) std::erase(unreported, cs);
        const uint32_t cameras = std::min<uint32_t>(rec.camera_count, 4);
        // An unknown camera server without cameras is not created, while a known one continues and
        // still has its fields updated.
        if (!cs && cameras == 0) {
            log_info("Storage server has camera server '%s', with no cameras configured.  Ignoring this camera "
                     "server.\n",
                     platform::text::utf16_to_utf8(host_text).c_str());
            continue;
        }
        const bool is_new = !cs;
        if (is_new) cs = new CameraServer(Text(rec.name_en), host_text, int32_t(rec.type));
        cs->SetStorageServer(&server);
        // A queued edit holds values the reply does not have yet, so filling now would overwrite
        // the user's change. A new camera server has no such values and is filled at once.
        if (is_new || !doc.HasQueuedFor(CCFG_PS_CS_SC_ZoneServerDoc::kEditQueue, cs->GetHost(), cs->GetPort(), &server))
            Fill(*cs, rec, type_changed);
        bool cameras_changed = false;
        for (uint32_t i = 0; i < cameras; ++i) {
            const NvrCamera& c = rec.cameras[i];
            // The reply numbers cameras 0 to 3 and the configuration 1 to 4, so server_id 2 is
            // looked up as camera 3.
            if (c.server_id < 0 || c.server_id > 3) {
                log_warn("Storage server reports camera %d of camera server '%s': ignored.\n", c.server_id,
                         platform::text::utf16_to_utf8(host_text).c_str());
                continue;
            }
            // Takes the first character of the path as the drive letter: "D:\rec" gives D, and an
            // empty path or a non-ASCII first character gives 0.
            const char letter = char(c.dir.path[0] < 0x80 ? c.dir.path[0] : 0);
            if (Camera* cam = cs->FindCameraById(c.server_id + 1)) {
                if (cam->GetStorageId() != c.id) {
                    cam->SetStorageId(c.id);
                    cameras_changed = true;
                }
                if (cam->GetDriveLetter() != letter) {
                    cam->SetDriveLetter(letter);
                    cameras_changed = true;
                }
                continue;
            }
            auto* cam = new Camera(Text(c.name_en), Text(c.name_ja), c.server_id + 1, cs);
            cam->SetStorageId(c.id);
            cam->SetDriveLetter(letter);
            host.RefreshCameraThumbnail(server, *cam);
            cs->AddCamera(cam);
            // Cameras of a new camera server are placed by Adopt instead, once it is certain that
            // the camera server is kept.
            if (!is_new) working.MoveToZone(zone, cam);
            cameras_changed = true;
        }
        if (is_new)
            merge.Adopt(cs, zone);
        else if (cameras_changed)
            merge.UpdateModel(*cs);
    }
    if (replace)
        for (auto it = unreported.rbegin(); it != unreported.rend(); ++it) merge.Remove(*it);
    // The flag is cleared only after a successful save. After a refusal or another failure it
    // stays set, so a later merge that still finds it set tries to save again.
    if (host.IsModelChanged()) {
        bool refused = false;
        if (host.SaveModel(refused))
            host.SetModelChanged(false);
        else if (refused)
            host.ReportModelNewer();
    }
    if (type_changed) host.ReloadDetailView();
    return 1;
}

void CFG_ApplyGeneral(CFG_MergeHost& host, StorageServer& server, const NvrGeneral& general) {
    const std::u16string name = Text(general.name_en);
    // A loopback host means this storage server is the master itself, so its name is passed on,
    // but only when it differs.
    if (IsLoopbackHostName(server.GetHost()) && name != host.MasterName()) host.SetMasterName(name);
    server.SetName(name);
    (void)server.ResetDriveStats();
    const uint32_t drives = std::min<uint32_t>(general.drive_count, kNvrMaxDrives);
    for (uint32_t i = 0; i < drives; ++i) {
        const NvrDrive& d = general.drives[i];
        // Each object is handed to the server; the reset above keeps a repeated reply from listing
        // the drives twice.
        auto* stats = new SS_DriveStats();
        stats->SetDriveLetter(char(d.path[0] < 0x80 ? d.path[0] : 0));
        stats->SetType(int32_t(d.type));
        stats->SetPrimary((d.flags & kNvrDrivePrimary) != 0);
        stats->SetSystem((d.flags & kNvrDriveSystem) != 0);
        server.AddDriveStats(stats);
    }
    server.SetVersion(general.sscver);
}

void CFG_ApplyCameraStates(CFG_MergeHost& host, StorageServer& server, const NvrDocument& reply) {
    const uint32_t records = std::min<uint32_t>(reply.camera_count, kNvrMaxCameras);
    for (uint32_t r = 0; r < records; ++r) {
        const NvrCamera& rec = reply.cameras[r];
        // As a lambda, its return leaves both loops at the first camera with the storage id. An id
        // that no camera has changes nothing.
        auto apply = [&] {
            for (CameraServer* cs : server.GetCameraServers())
                for (Camera* cam : cs->GetCameras())
                    if (cam->GetStorageId() == rec.id) {
                        cam->SetModelName(Text(rec.model_type));
                        cam->SetRecordingStats(CFG_MakeStats(CFG_FiguresOfState(rec.state, *cs)));
                        return;
                    }
        };
        apply();
    }
    // Told once after all records, so the view refreshes a single time per reply.
    host.CameraStatesChanged(&server);
}
