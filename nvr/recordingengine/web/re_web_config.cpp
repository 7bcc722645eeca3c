// re_get, re_set and re_trigger: details documents from the registry,
// camera-server and schedule changes applied to the registry and saved, and
// operator-triggered recordings.
#include "nvr/recordingengine/web/re_web_config.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/recording/document/writer.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/control/re_camconfig.h"
#include "nvr/recordingengine/control/re_docs.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/control/re_schedule.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/text/utf.h"

namespace {

// Shared by the camsvrdetails answer and the reply to an add, so a client finds the same parts of
// a server in both. The hidden-password bit is not part of it: build_details adds that for each
// request.
constexpr uint32_t kCamsvrDetailsFlags = NVR_WRITE_CAMSVR_CAMERAS | NVR_WRITE_PRESETS;
constexpr uint32_t kPrologue = NVR_WRITE_PROLOGUE | NVR_WRITE_BOM;
constexpr const char* kPlace = "RE_Web_Set";
// Limits the entries one query can select, counted over repeated parameters as well. Only names
// that were found count, and those beyond the limit are dropped without an error.
constexpr size_t kMaxFound = 4;
constexpr size_t kMaxDays = 100;
// Preset flags of the camera server's list.
constexpr uint32_t kPresetDefined = 0x1;
constexpr uint32_t kPresetCamera = 0x2;

// Sink for the nvrxml writers. `user` must point to a std::string. It appends, so header, entries
// and footer can be written by separate calls into one document, and it returns the full count
// because callers take a negative result as failure.
int64_t to_string(const void* bytes, size_t count, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
    return static_cast<int64_t>(count);
}

// The loop runs one step past the end so that the last item is stored without a trailing comma.
// Empty items are dropped: "a,,b," gives "a" and "b", and an empty text gives no items. The views
// point into `text` and must not outlive it.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',') {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::u16string text16(const char16_t* s) {
    return std::u16string(s, platform::text::u16len(s));
}

// A nonzero result of data_path counts as failure and gives an empty path, which the caller passes
// on to the save function as it is.
std::filesystem::path conf_path(const char* rel) {
    std::filesystem::path p;
    if (platform::fs::data_path(rel, p)) return {};
    return p;
}

// ---- re_get ------------------------------------------------------------------------------

struct GetParams {
    std::string action;
    // Set by the mere presence of the parameter, found or not. Without it, a query for an unknown
    // server would look like a query with no filter and list every server; has_camera does the
    // same for cameras.
    bool has_camsvr = false;
    bool has_camera = false;
    std::vector<CamsvrEntry*> servers;
    std::vector<CameraEntry*> cameras;
    std::vector<std::u16string> days;
};

// Resolves names and ids to registry entries while parsing, so build_details works on pointers
// only. Parameter names are compared without regard to case. A repeated list parameter adds to its
// list, while a repeated action replaces the earlier one.
void read_get_params(const ReQuery& query, GetParams& p) {
    std::string_view name, value;
    for (size_t i = 0; query.pair(i, name, value); ++i) {
        const std::string n(name);
        if (::strcasecmp(n.c_str(), "action") == 0) {
            p.action = std::string(value);
        } else if (::strcasecmp(n.c_str(), "camsvr") == 0) {
            p.has_camsvr = true;
            for (std::string_view host : split_commas(value)) {
                CamsvrEntry* s = re_FindCamsvr(host, 0);
                if (s != nullptr && p.servers.size() < kMaxFound) p.servers.push_back(s);
            }
        } else if (::strcasecmp(n.c_str(), "camera") == 0) {
            p.has_camera = true;
            for (std::string_view id_text : split_commas(value)) {
                uint64_t id = 0;
                // Ids are hexadecimal without a 0x prefix: "1F" is camera 31. Parsing stops at the
                // first character that is no hex digit, and what follows is ignored. An item is
                // skipped if it does not start with a hex digit or does not fit 64 bits.
                const auto [end, ec] =
                    std::from_chars(id_text.data(), id_text.data() + id_text.size(), id, 16);
                (void)end;
                if (ec != std::errc()) continue;
                CameraEntry* c = re_FindCamera(id);
                if (c != nullptr && p.cameras.size() < kMaxFound) p.cameras.push_back(c);
            }
        } else if (::strcasecmp(n.c_str(), "day") == 0) {
            for (std::string_view d : split_commas(value))
                if (p.days.size() < kMaxDays) p.days.push_back(platform::text::utf8_to_utf16(d));
        }
    }
}

// The document into `out` under the registry lock; written to the client
// only afterwards, so that a slow client never holds the registry. `hide`:
// passwords in the writer's hidden form (the caller is no administrator).
bool build_details(const GetParams& p, bool hide, std::string& out) {
    const std::string& a = p.action;
    // The writers report failure by a negative count. After a false return `out` may hold half a
    // document, which the caller must discard.
    auto ok = [](int64_t n) { return n >= 0; };
    const uint32_t hidden = hide ? uint32_t(NVR_WRITE_HIDE_PASSWORDS) : 0u;
    if (::strcasecmp(a.c_str(), "redetails") == 0)
        return ok(re_WriteGeneralStatus(to_string, &out, RE_GENERAL_STATUS_FLAGS | hidden));
    std::lock_guard rlock(re_RegistryLock());
    if (::strcasecmp(a.c_str(), "camsvrdetails") == 0) {
        if (!ok(nvrxml_write_header(to_string, NVR_DOC_CAMSVR, 0, &out, kPrologue))) return false;
        // The servers are chosen in a fixed order. A camsvr parameter wins even if a camera one is
        // also present; a camera parameter alone gives the server of each camera found; with
        // neither, the whole registry is listed.
        std::vector<CamsvrEntry*> list;
        if (p.has_camsvr) {
            list = p.servers;
        } else if (!p.has_camera) {
            for (uint32_t i = 0; CamsvrEntry* s = re_GetCamsvr(i); ++i) list.push_back(s);
        } else {
            for (CameraEntry* c : p.cameras) list.push_back(c->server);
        }
        for (CamsvrEntry* s : list)
            if (!ok(re_WriteCamsvrDocument(s, to_string, &out, kCamsvrDetailsFlags | hidden))) return false;
        return ok(nvrxml_write_footer(to_string, &out, NVR_WRITE_FOOTER));
    }
    const bool cameras = ::strcasecmp(a.c_str(), "cameradetails") == 0;
    const bool schedules = ::strcasecmp(a.c_str(), "scheddetails") == 0;
    // An unknown action is no failure: `out` stays empty, and re_get takes that as nothing to
    // send.
    if (!cameras && !schedules) return true;
    const uint32_t type = cameras ? NVR_DOC_CAMERA : NVR_DOC_SCHEDULE;
    const uint32_t flags = cameras ? NVR_WRITE_STATE : NVR_WRITE_SCHEDULES;
    if (!ok(nvrxml_write_header(to_string, type, 0, &out, kPrologue))) return false;
    // Starts from the cameras asked for. If the query named some but none was found, the list
    // stays empty and the document is just header and footer; only a query without a camera
    // parameter is filled from the registry.
    std::vector<CameraEntry*> list = p.cameras;
    if (!p.has_camera)
        for (uint32_t i = 0; CameraEntry* c = re_GetCamera(i); ++i) list.push_back(c);
    for (CameraEntry* c : list)
        if (!ok(re_WriteCameraDocument(c, to_string, &out, flags, schedules ? &p.days : nullptr)))
            return false;
    return ok(nvrxml_write_footer(to_string, &out, NVR_WRITE_FOOTER));
}

// ---- re_set ------------------------------------------------------------------------------

void save_configuration() {
    // The three saves are independent: a failure in one is logged and the next still runs, so one
    // bad file does not keep the rest of the configuration from disk.
    if (re_SaveSettings(conf_path(RE_SETTINGS_FILE)) != 0) {
        // re_SaveSettings logged and recorded it.
    }
    if (re_SaveCameras(re_CamerasPath()) != 0) {
        log_error("Failed to write camera configuration file\n");
        (void)log_note_error(log_now());
    }
    // Every mapped network drive also gets its own camera-server list, written for that drive's
    // letter. For drive Z the path starts with "Z:\" and is then turned into a real path; a drive
    // that has none is passed over.
    for (char letter : platform::fs::list_drives()) {
        if (platform::fs::drive_type(letter) != platform::fs::DriveType::Network) continue;
        std::filesystem::path p;
        const std::string rel = std::string(1, letter) + ":\\" + RE_DRIVE_CAMSVRS_FILE;
        if (platform::fs::drive_path_to_real(rel, p)) continue;
        (void)re_SaveDriveCamsvrs(p, letter);
    }
}

// A renamed server's new host and port, or the old ones.
void modify_camsvr(CamsvrEntry* s, const NvrCameraServer& rec, const ReCamsvrConfig& sc) {
    // A new host alone is enough to ask for a rename. With host "a", port 80 and a record of new
    // host "a", port 0, this is true because 80 differs from 0, but the assignment below keeps
    // port 80, so nothing really changes.
    const bool rename = rec.new_host[0] != '\0' && (s->host != rec.new_host || s->port != rec.new_port);
    bool flip[RE_SENSORS] = {};
    {
        // Lock order is registry, then server, then camera, here and wherever two of them are held
        // together. Host and port are changed under both locks, since they identify the server in
        // the registry as well as to those who hold only the server's lock.
        std::lock_guard rlock(re_RegistryLock());
        std::lock_guard slock(s->lock);
        if (rename) {
            // The camera connections are renewed by the socket layer when it
            // reconnects; until it exists there is no stream to quiet here.
            s->host = std::string(rec.new_host).substr(0, kNvrHostBytes);
            s->port = rec.new_port != 0 ? rec.new_port : s->port;
        }
        s->user = sc.user.substr(0, RE_NAME_MAX);
        s->password = sc.password.substr(0, RE_NAME_MAX);
        // Derived from the stored user and password, after they were cut to RE_NAME_MAX, so it
        // must follow the two assignments above. Change either of them elsewhere and this has to
        // be computed again.
        s->basic = re_CamsvrBasicCredential(s->user, s->password);
        s->live_host = sc.live_host.substr(0, kNvrHostBytes);
        s->live_port = sc.live_port;
        // Bits 3 to 5 of the flags hold one setting per sensor; XOR finds those that differ. Old
        // 0x08 and new 0x18 give 0x10, so only flip[1] is set. The line that stores the flags
        // replaces just these bits and keeps the others.
        const uint32_t changed = (s->flags ^ sc.flags) & 0x38;
        for (uint32_t i = 0; i < RE_SENSORS; ++i) flip[i] = (changed >> (3 + i)) & 1;
        s->flags = (s->flags & ~0x38u) | (sc.flags & 0x38u);
        for (uint32_t i = 0; i < RE_SENSORS; ++i) {
            s->sensors[i].present = sc.sensors[i].present;
            s->sensors[i].name_en = sc.sensors[i].name_en;
            s->sensors[i].name_ja = sc.sensors[i].name_ja;
        }
        s->rec_stream = sc.rec_stream;
    }
    // Done after both locks are released, because re_ToggleSensorState takes the server's lock
    // itself and then raises events on the cameras. A changed setting inverts the sensor's current
    // state.
    for (uint32_t i = 0; i < RE_SENSORS; ++i)
        if (flip[i]) re_ToggleSensorState(s, i);
}

// Makes the server's cameras match the record, which is taken as the complete list: cameras in
// slots it does not name are deleted first, then each record is applied to the camera in its slot
// or added as a new one.
uint32_t modify_cameras(CamsvrEntry* s, const NvrCameraServer& rec) {
    bool listed[RE_CAMSVR_SLOTS] = {};
    for (uint32_t i = 0; i < rec.camera_count && i < 4; ++i) {
        const int32_t slot = rec.cameras[i].server_id;
        if (slot >= 0 && slot < int32_t(RE_CAMSVR_SLOTS)) listed[slot] = true;
    }
    for (int32_t slot = 0; slot < int32_t(RE_CAMSVR_SLOTS); ++slot) {
        CameraEntry* c = nullptr;
        {
            // The lock covers only the copy of the pointer, so that re_DeleteCamera is called
            // without the server's lock held.
            std::lock_guard slock(s->lock);
            c = s->cameras[slot];
        }
        if (c != nullptr && !listed[slot] && !re_CameraDeleting(c)) re_DeleteCamera(c);
    }
    for (uint32_t i = 0; i < rec.camera_count && i < 4; ++i) {
        const NvrCamera& cr = rec.cameras[i];
        CameraEntry* c = nullptr;
        if (cr.server_id >= 0 && cr.server_id < int32_t(RE_CAMSVR_SLOTS)) {
            std::lock_guard slock(s->lock);
            c = s->cameras[cr.server_id];
        }
        // A slot outside the range leaves `c` null and so also takes the path of an added camera.
        // A camera still being deleted does too, but while it occupies the slot the add is
        // answered with NVR_RESULT_ERR_CAMERA_EXISTS.
        if (c == nullptr || re_CameraDeleting(c)) {
            const uint32_t code = re_AddCameraFromDocument(s, cr);
            // Stops at the first record that cannot be applied. Cameras deleted, added or renamed
            // before it stay that way; nothing is rolled back.
            if (code != NVR_RESULT_SUCCESS) return code;
            continue;
        }
        // A record without a directory keeps the camera's drive; one naming no
        // recording drive is refused as for an added camera.
        const char drive = re_FindDrive(cr.dir.path);
        if (drive == 0 && cr.dir.path[0] != 0) return NVR_RESULT_ERR_CAMERA_INVALIDDIR;
        char from = 0;
        log_tracew(u"Acquiring Camera %s/Cam%d mutex in %s\n", platform::text::utf8_to_utf16(s->host).c_str(),
                   int(c->slot), u"RE_Web_Set");
        {
            std::lock_guard clock(c->lock);
            log_trace("acquired\n");
            c->name_en = text16(cr.name_en).substr(0, RE_NAME_MAX);
            c->name_ja = text16(cr.name_ja).substr(0, RE_NAME_MAX);
            from = c->drive;
        }
        log_tracew(u"Releasing Camera %s/Cam%d mutex in %s\n", platform::text::utf8_to_utf16(s->host).c_str(),
                   int(c->slot), u"RE_Web_Set");
        if (drive != 0 && drive != from) {
            // Its files on the old drive are closed there; what it records
            // from now on goes to the new drive, whose camera list takes it.
            // Waited for without the camera's lock; an old drive that is late
            // to close is logged, and the camera records on the new one anyway.
            log_infow(u"Camera %s moves to drive %c:\n", re_CameraName(c).c_str(), char16_t(drive));
            (void)re_CameraMoveDrive(c, std::chrono::seconds(60), drive);
        }
    }
    return NVR_RESULT_SUCCESS;
}

// `changed` is set once anything of the registry changed (also before an error).
uint32_t apply_camsvr(const NvrDocument& doc, std::vector<CamsvrEntry*>& added, bool& changed) {
    // Servers are applied one after another and the first error ends the loop, leaving the earlier
    // ones applied. Host and camera count are checked before the action, so even a delete has to
    // name at least one camera.
    for (uint32_t i = 0; i < doc.camsvr_count; ++i) {
        const NvrCameraServer& rec = doc.camsvrs[i];
        if (rec.host[0] == '\0') return NVR_RESULT_ERR_CAMSVR_BADNAME;
        if (rec.camera_count == 0) return NVR_RESULT_ERR_CAMSVR_NOCAMERAS;
        // Filters the action before the record is converted. A document without a known action
        // therefore ends in success with `changed` still false, provided its records pass the two
        // checks above.
        switch (doc.action) {
            case NVR_ACTION_MODIFY:
            case NVR_ACTION_MOVEIN:
            case NVR_ACTION_ADD:
            case NVR_ACTION_DELETE:
            case NVR_ACTION_MOVEOUT:
                break;
            default:
                continue;  // no action: nothing to do
        }
        ReCamsvrConfig sc;
        std::vector<ReCameraConfig> cams;
        re_CamsvrFromDocument(rec, sc, cams);
        CamsvrEntry* s = nullptr;
        switch (doc.action) {
            case NVR_ACTION_MODIFY:
                s = re_FindCamsvr(sc.host, sc.port);
                if (s == nullptr) return NVR_RESULT_ERR_CAMSVR_NOEXISTS;
                // Its connections name the cameras and the old host: they end
                // first and start again with what was applied.
                re_CamsvrLinkShut(s);
                changed = true;
                modify_camsvr(s, rec, sc);
                // The links were shut before the change, so they are started again on both ways
                // out. Without the start on the error path the server would stay disconnected
                // after a refused camera.
                if (const uint32_t code = modify_cameras(s, rec); code != NVR_RESULT_SUCCESS) {
                    re_CamsvrLinkStart(s);
                    return code;
                }
                re_CamsvrLinkStart(s);
                continue;
            case NVR_ACTION_MOVEIN:
                // A server that moves in is added under its new name, so the new host replaces the
                // old one before the code falls through to the plain add. A new port of 0 keeps
                // the port from the record.
                if (rec.new_host[0] != '\0') {
                    sc.host = rec.new_host;
                    if (rec.new_port != 0) sc.port = rec.new_port;
                }
                [[fallthrough]];
            case NVR_ACTION_ADD:
                // Checked before re_AddCamsvr, so a host name that does not resolve leaves the
                // registry as it was.
                if (!re_ResolveHost(sc.host)) return NVR_RESULT_ERR_CAMSVR_NOHOSTNAME;
                s = re_AddCamsvr(sc);
                log_detail("Add Camera Server %s returned %p\n", sc.host.c_str(), static_cast<void*>(s));
                if (s == nullptr) return NVR_RESULT_ERR_CAMSVR_EXISTS;
                changed = true;
                // Remembered for write_added, which answers with the servers as the registry holds
                // them.
                added.push_back(s);
                for (uint32_t k = 0; k < rec.camera_count && k < 4; ++k) {
                    const uint32_t code = re_AddCameraFromDocument(s, rec.cameras[k]);
                    if (code != NVR_RESULT_SUCCESS) {
                        re_CamsvrLinkStart(s);  // the cameras added stay in service
                        return code;
                    }
                }
                re_CamsvrLinkStart(s);
                continue;
            case NVR_ACTION_DELETE:
            case NVR_ACTION_MOVEOUT:
                s = re_FindCamsvr(sc.host, sc.port);
                if (s == nullptr) {
                    log_error("Could not delete camera server %s:%hu\n", sc.host.c_str(), sc.port);
                    (void)log_note_error(log_now());
                    return NVR_RESULT_ERR_CAMSVR_NOEXISTS;
                }
                re_RemoveAndShutCamsvr(s);
                changed = true;
                continue;
            default:
                continue;
        }
    }
    return NVR_RESULT_SUCCESS;
}

// True if the camera has a list for the special day `name`. Only the letters A to Z are folded, so
// "Holiday" matches "HOLIDAY", while other letters must be identical. It takes the registry's and
// the camera's lock itself, so call it with neither held.
bool camera_has_special(CameraEntry* c, std::u16string_view name) {
    std::lock_guard rlock(re_RegistryLock());
    std::lock_guard clock(c->lock);
    for (const ReDayList& l : c->schedules.special) {
        // Lists without a special day are skipped. The length comparison also keeps the index
        // below inside both names.
        if (l.special == nullptr || l.special->name.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            auto low = [](char16_t ch) { return (ch >= u'A' && ch <= u'Z') ? char16_t(ch + 32) : ch; };
            same = low(l.special->name[i]) == low(name[i]);
        }
        if (same) return true;
    }
    return false;
}

// `changed` is set once a camera's schedule was touched (also before an error).
uint32_t apply_schedule(const NvrDocument& doc, bool& changed) {
    // Cameras that are not found are logged and skipped, so a document that names only unknown
    // cameras succeeds with `changed` still false. Any other error ends the whole document at that
    // day; the days before it stay applied.
    for (uint32_t i = 0; i < doc.camera_count; ++i) {
        const NvrCamera& rec = doc.cameras[i];
        CameraEntry* c = re_FindCamera(rec.id);
        if (c == nullptr) {
            log_warn("Cannot find camera %016llx\n", static_cast<unsigned long long>(rec.id));
            continue;
        }
        changed = true;
        for (const NvrDay* d = rec.days; d != nullptr; d = d->next) {
            const std::u16string name = text16(d->name);
            // A nonzero index means a weekday. Weekday lists always exist and cannot be deleted;
            // special days can be added and deleted by name.
            const bool weekday = re_DayIndex(name) != 0;
            switch (doc.action) {
                case NVR_ACTION_DELETE:
                case NVR_ACTION_MOVEOUT:
                    if (weekday) return NVR_RESULT_ERR_DAY_CANNOTDELETE;
                    if (!camera_has_special(c, name) || re_SpecialDayRelease(name, c) != 0)
                        return NVR_RESULT_ERR_DAY_NOEXISTS;
                    continue;
                case NVR_ACTION_ADD:
                case NVR_ACTION_MOVEIN:
                    // A weekday's list always exists and is prepared anew; a
                    // special day of this camera must not exist yet.
                    if (!weekday && camera_has_special(c, name)) return NVR_RESULT_ERR_DAY_EXISTS;
                    break;
                default:  // modify of a missing list acts as add
                    break;
            }
            re_ApplyCameraDay(c, *d);
        }
        re_PresetTourStop(c);
        {
            std::lock_guard clock(c->lock);
            c->size_class = -1;
        }
        (void)re_PostReevaluate(c);
    }
    return NVR_RESULT_SUCCESS;
}

// Builds the whole answer in memory first. Until then nothing has been sent, so a writer failure
// can still be answered with a result document.
void write_added(NvrFcgiRequest& request, const std::vector<CamsvrEntry*>& added) {
    std::string out;
    bool ok = nvrxml_write_header(to_string, NVR_DOC_CAMSVR, NVR_ACTION_ADD, &out, kPrologue) >= 0;
    {
        std::lock_guard rlock(re_RegistryLock());
        for (CamsvrEntry* s : added) {
            // A server removed meanwhile by another request is left out.
            bool present = false;
            // The remembered pointer is only compared with the registry's entries until it is
            // found among them; before that it may point to a removed server. The registry lock is
            // held over check and write, so the server cannot go in between.
            for (uint32_t i = 0; CamsvrEntry* r = re_GetCamsvr(i); ++i) present = present || r == s;
            if (present && ok) ok = re_WriteCamsvrDocument(s, to_string, &out, kCamsvrDetailsFlags) >= 0;
        }
    }
    ok = ok && nvrxml_write_footer(to_string, &out, NVR_WRITE_FOOTER) >= 0;
    if (!ok) {
        re_ResultReply(request, NVR_RESULT_ERR_RECORDING_ENGINE);
        return;
    }
    (void)request.put("Content-type: text/xml\r\n\r\n");
    (void)request.put(out);
}

// Holds the busy state for the lifetime of the object, so each return of re_set clears it. Not
// copyable, because the destructor of a copy would clear it too early.
struct BusyFlag {
    BusyFlag() { re_SetConfigBusy(true); }
    ~BusyFlag() { re_SetConfigBusy(false); }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
};

// ---- re_trigger --------------------------------------------------------------------------

CameraEntry* find_trigger_camera(const NvrTrigger& t, bool& via_server) {
    // Tries the camera id, then the name, then server host and slot, and goes on to the next
    // whenever one is missing or finds nothing. `via_server` is true only for the last way;
    // trigger_settings accepts exposure, white balance, focus and shade only then.
    via_server = false;
    if (t.camera_id != 0)
        if (CameraEntry* c = re_FindCameraForTrigger(t.camera_id)) return c;
    if (t.camera_name[0] != 0) {
        std::lock_guard rlock(re_RegistryLock());
        if (CameraEntry* c = re_FindCameraByName(text16(t.camera_name))) return c;
    }
    // The slot comes from the request and indexes the server's array below, so it is checked
    // against the range first.
    if (t.server_host[0] == '\0' || t.server_id < 0 || t.server_id >= int32_t(RE_CAMSVR_SLOTS))
        return nullptr;
    CamsvrEntry* s = re_FindCamsvr(t.server_host, t.server_port);
    if (s == nullptr) return nullptr;
    std::lock_guard slock(s->lock);
    via_server = s->cameras[t.server_id] != nullptr;
    return s->cameras[t.server_id];
}

// Maps the trigger's mode number to the value kept in the settings, for example 2 to 11 and 3 to
// 4. Modes outside 0 to 7 give 0, the same as mode 0.
int32_t white_balance_value(int32_t mode) {
    static const int32_t kValues[] = {0, 10, 11, 4, 5, 6, 8, 12};
    return mode >= 0 && mode <= 7 ? kValues[mode] : 0;
}

// The same kind of mapping for focus: modes 0, 1, 2 and 3 become 0, 2, 3 and 1, and anything else
// gives 0.
int32_t focus_value(int32_t mode) {
    static const int32_t kValues[] = {0, 2, 3, 1};
    return mode >= 0 && mode <= 3 ? kValues[mode] : 0;
}

// The operator settings of the trigger on top of the period's.
void trigger_settings(const NvrTrigger& t, CameraEntry* c, uint32_t type, bool via_server,
                      ReModeSettings& s) {
    // Starts from the current period's settings and overrides what the trigger gives; the bits in
    // `present` mark the overridden fields. The caller must hold the camera's lock, and must call
    // this before re_AddTrigger, since the settings of a trigger already running are read below.
    s = c->period.op.mode;
    s.m.audio = int32_t(t.audio);
    if (t.rate >= 0) {
        // The rate is kept in thousandths: 7.5 becomes 7500. A negative rate means none was given.
        s.rate = uint32_t(t.rate * 1000.0);
        s.present |= RE_SET_RATE;
    }
    if (t.r == 16) {
        // The stream's current rate.
        if (c->rate != 0) {
            s.rate = c->rate;
            s.present |= RE_SET_RATE;
        }
    } else if (t.r >= 0) {
        s.m.r = t.r;
        s.present |= RE_SET_R;
    }
    // If an operator trigger that set `r` is already active, its value wins over the one in this
    // request, unless pre-event frames are asked for. A repeated trigger thus does not change `r`
    // in the middle of a recording.
    if (t.pre_event <= 0 && c->op_trigger && (c->op_trigger->settings.present & RE_SET_R)) {
        s.m.r = c->op_trigger->settings.m.r;
        s.present |= RE_SET_R;
    }
    if (t.night_mode >= 0) {
        // Mode 1 gives night 1 and night2 0, mode 2 gives 1 and 1, mode 4 gives 3 and 0; modes 0
        // and 3 give 0 and 0. Both bits are set together so that an earlier night2 cannot linger.
        s.night = t.night_mode == 2 || t.night_mode == 1 ? 1 : (t.night_mode == 4 ? 3 : 0);
        s.night2 = t.night_mode == 2 ? 1 : 0;
        s.present |= RE_SET_NIGHT | RE_SET_NIGHT2;
    }
    if (via_server && nvrxml_camsvr_is_kx_r3_or_r6(type)) {
        if (t.exposure_mode >= 0) {
            s.m.exposure_mode = t.exposure_mode;
            s.m.exposure_iris = t.iris;
            s.m.shutter_speed = t.shutter_speed;
            s.m.exposure_gain = t.gain;
            s.present |= RE_SET_EXPOSURE;
        }
        if (t.white_balance_mode >= 0) {
            s.m.white_balance = white_balance_value(t.white_balance_mode);
            s.m.red_gain = t.red_gain;
            s.m.blue_gain = t.blue_gain;
            s.present |= RE_SET_WB;
        }
        if (t.focus_mode >= 0) {
            s.m.focus_mode = focus_value(t.focus_mode);
            s.m.focus_value = t.focus_value;
            s.present |= RE_SET_FOCUS;
        }
        if (type == NVR_CAMSVR_TYPE_KX_R6 && t.shade_on) {
            s.m.shade_value = t.shade_value;
            s.present |= RE_SET_SHADE;
        }
    }
    // Three cases: 0 and above selects a preset, and a light value is then ignored; -1 sets pan,
    // tilt and zoom directly, with light if given; anything lower leaves the position alone and
    // only light can be set.
    if (t.preset >= 0) {
        s.m.preset = t.preset;
        s.present |= RE_SET_PRESET;
    } else if (t.preset == -1) {
        s.m.preset = -1;
        s.m.pan = t.pan;
        s.m.tilt = t.tilt;
        s.m.zoom = t.zoom;
        s.present |= RE_SET_PAN | RE_SET_TILT | RE_SET_ZOOM;
        if (t.light >= 0) {
            s.m.light = t.light;
            s.present |= RE_SET_LIGHT;
        }
    } else if (t.light >= 0) {
        s.m.light = t.light;
        s.present |= RE_SET_LIGHT;
    }
}

}  // namespace

// Returns null for a bad, oversized, incomplete, empty or unparsable body. `empty` is set only for
// a body with no bytes, so that a caller can tell "nothing asked" from an error. Both output
// pointers may be null.
NvrDocumentPtr re_ReadBodyDocument(NvrFcgiRequest& request, std::string* last_line, bool* empty) {
    if (empty != nullptr) *empty = false;
    const std::string length = request.param_or_empty("CONTENT_LENGTH");
    uint64_t expected = 0;
    bool announced = false;
    if (!length.empty()) {
        // The whole value must be a number: "12x" is refused, not read as 12. A length above
        // RE_BODY_MAX is refused before a byte of the body is read.
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), expected);
        if (ec != std::errc() || end != length.data() + length.size()) return nullptr;
        announced = true;
        if (expected > RE_BODY_MAX) {
            log_warn("Request body of %llu bytes refused\n", static_cast<unsigned long long>(expected));
            return nullptr;
        }
    }
    std::string body;
    char block[4096];
    for (int n; (n = request.get_str(block, int(sizeof block))) > 0;) {
        // Checked before the block is appended, so the limit also holds for a request that
        // announced no length or sends more than it announced.
        if (body.size() + size_t(n) > RE_BODY_MAX) {
            log_warn("Request body above %zu bytes refused\n", RE_BODY_MAX);
            return nullptr;
        }
        body.append(block, size_t(n));
    }
    // A body cut short could still look like a document, so the size must match exactly. With 100
    // bytes announced and none received this returns here, and `empty` stays false.
    if (announced && body.size() != expected) return nullptr;
    if (body.empty()) {
        if (empty != nullptr) *empty = true;
        return nullptr;
    }
    if (last_line != nullptr) {
        // Finds the last line without its line ends, at most 511 bytes of it. For "a\nb\r\n" the
        // last other character is at 2, so end is 3; the newline before it is at 1, and the result
        // is "b".
        size_t end = body.find_last_not_of("\r\n");
        end = end == std::string::npos ? 0 : end + 1;
        const size_t start = body.rfind('\n', end == 0 ? 0 : end - 1);
        *last_line = body.substr(start == std::string::npos ? 0 : start + 1,
                                 std::min<size_t>(end - (start == std::string::npos ? 0 : start + 1), 511));
    }
    // The whole body at once: the reader's own line handling never splits a
    // character, whatever its encoding.
    NvrParseError error;
    NvrDocumentPtr doc(nvrxml_load_memory(body.data(), body.size(), nullptr, &error));
    if (doc && error.code != 0) {
        // What the reader kept before the error is never applied.
        log_warn("Request document refused: %s at line %llu\n", error.message.c_str(),
                 static_cast<unsigned long long>(error.line));
        return nullptr;
    }
    return doc;
}

// Checks drive, camera limit and slot before anything is created, each with its own result code.
// Unlike a modify, an add needs a directory on a recording drive. The locks are released before
// re_AddCamera is called.
uint32_t re_AddCameraFromDocument(CamsvrEntry* server, const NvrCamera& rec) {
    ReCameraConfig cc;
    cc.slot = rec.server_id;
    cc.name_en = text16(rec.name_en).substr(0, RE_NAME_MAX);
    cc.name_ja = text16(rec.name_ja).substr(0, RE_NAME_MAX);
    cc.drive = re_FindDrive(rec.dir.path);
    if (cc.drive == 0) return NVR_RESULT_ERR_CAMERA_INVALIDDIR;
    {
        std::lock_guard rlock(re_RegistryLock());
        if (re_CameraCount() >= RE_MAX_CAMERAS) return NVR_RESULT_ERR_CAMERA_EXISTS;
        std::lock_guard slock(server->lock);
        if (cc.slot >= 0 && cc.slot < int32_t(RE_CAMSVR_SLOTS) && server->cameras[cc.slot] != nullptr)
            return NVR_RESULT_ERR_CAMERA_EXISTS;
    }
    CameraEntry* c = re_AddCamera(server, cc, true);
    log_detail("Add Camera %s:%d returned %p\n", server->host.c_str(), int(cc.slot), static_cast<void*>(c));
    if (c == nullptr) return NVR_RESULT_ERR_RECORDING_ENGINE;
    // The new camera's schedule takes effect on Proc.
    (void)re_PostReevaluate(c);
    return NVR_RESULT_SUCCESS;
}

// Inverts one sensor and tells the server's cameras the new state, 1 or 0. The camera pointers are
// copied under the lock and the events raised after it is released. An index out of range is
// ignored.
void re_ToggleSensorState(CamsvrEntry* server, uint32_t sensor) {
    if (sensor >= RE_SENSORS) return;
    bool state = false;
    CameraEntry* cams[RE_CAMSVR_SLOTS] = {};
    {
        std::lock_guard slock(server->lock);
        server->sensors[sensor].state = !server->sensors[sensor].state;
        state = server->sensors[sensor].state;
        std::copy(std::begin(server->cameras), std::end(server->cameras), cams);
    }
    for (CameraEntry* c : cams)
        if (c != nullptr && !re_CameraDeleting(c))
            re_CameraEvent(c, nullptr, NVR_EVENT_SENS, state ? 1 : 0, int32_t(sensor));
}

// Checks whether the camera may use a preset of its server, and may claim it. On a multi-camera
// server, if slot 2 triggers a preset whose flags are 0, the preset becomes slot 2's, and a later
// trigger by slot 0 gets NVR_RESULT_ERR_CAMERA_IN_PRESET. A preset that is defined but has no
// camera is accepted without a claim.
uint32_t re_TriggerPresetOwner(CameraEntry* c, int32_t preset) {
    if (preset < 0 || preset >= RE_PRESETS) return NVR_RESULT_SUCCESS;
    CamsvrEntry* s = c->server;
    std::lock_guard slock(s->lock);  // the drivers read and write the presets under it
    ReCamLink* link = re_LinkOf(s);
    if (link == nullptr || !(link->config & RE_CF_MULTI_CAMERA)) return NVR_RESULT_SUCCESS;
    RePreset& p = link->presets[preset];
    if (p.flags & kPresetCamera) return p.camera == c->slot ? NVR_RESULT_SUCCESS : NVR_RESULT_ERR_CAMERA_IN_PRESET;
    if (!(p.flags & kPresetDefined)) {
        p.flags |= kPresetCamera;
        p.camera = c->slot;
    }
    return NVR_RESULT_SUCCESS;
}

void re_get(NvrFcgiRequest& request, const ReQuery& query) {
    GetParams p;
    read_get_params(query, p);
    // Camera-server and mail passwords are for the administrators, who
    // configure them; everyone else sees the hidden form.
    const bool admin = re_UserIsAdmin(request.param_or_empty("REMOTE_USER"));
    std::string out;
    // The document is complete before the content type is sent, so a failure leaves the client
    // with no half-written XML.
    if (!build_details(p, !admin, out)) {
        log_error("re_get: the %s document could not be written\n", p.action.c_str());
        (void)log_note_error(log_now());
        return;
    }
    if (out.empty()) return;  // another or no action: the common headers only
    (void)request.put("Content-type: text/xml\r\n\r\n");
    (void)request.put(out);
}

void re_set(NvrFcgiRequest& request, const ReQuery&) {
    // Changing the configuration is for the administrators' group, here as
    // in the web server's configuration. The viewer's administrator check is
    // this script without a body: its status alone answers it.
    const std::string user = request.param_or_empty("REMOTE_USER");
    if (!re_UserIsAdmin(user)) {
        log_warn("re_set refused for %s\n", user.c_str());
        (void)request.put("Status: 403 Forbidden\r\n");
        re_ResultReply(request, NVR_RESULT_ERR_ACCESS_DENIED);
        return;
    }
    // Taken after the access check, so a refused user never marks the configuration busy, and kept
    // until the reply is written.
    BusyFlag busy;
    bool empty = false;
    NvrDocumentPtr doc = re_ReadBodyDocument(request, nullptr, &empty);
    // Must come before the test for a null document, since an empty body also returns null and
    // would otherwise be answered as an error.
    if (empty) {
        // Nothing asked, nothing changed, nothing written.
        re_ResultReply(request, NVR_RESULT_SUCCESS);
        return;
    }
    // A body that is no well-formed camera-server or schedule document
    // changes nothing.
    if (!doc || (doc->type != NVR_DOC_CAMSVR && doc->type != NVR_DOC_SCHEDULE)) {
        if (doc) log_warn("re_set: a document of type %u is not applied here\n", unsigned(doc->type));
        const uint32_t code = NVR_RESULT_ERR_RECORDING_ENGINE;
        log_warn("Error %d: %s\n", int(code), RE_Result_Message(code));
        re_ResultReply(request, code);
        return;
    }
    std::vector<CamsvrEntry*> added;
    bool changed = false;
    uint32_t code = NVR_RESULT_SUCCESS;
    if (doc->type == NVR_DOC_CAMSVR) {
        code = apply_camsvr(*doc, added, changed);
    } else {
        code = apply_schedule(*doc, changed);
        // What was applied may change the rate or audio a camera asks for.
        if (changed) re_StartAllCamsvrLinks();
    }
    if (code != NVR_RESULT_SUCCESS) {
        log_warn("Error %d: %s\n", int(code), RE_Result_Message(code));
        re_ResultReply(request, code);
        return;
    }
    if (changed) save_configuration();
    // An add is answered with the servers as they now stand in the registry; the other actions get
    // a plain result code.
    if (doc->type == NVR_DOC_CAMSVR && (doc->action == NVR_ACTION_ADD || doc->action == NVR_ACTION_MOVEIN)) {
        write_added(request, added);
        return;
    }
    re_ResultReply(request, NVR_RESULT_SUCCESS);
}

void re_trigger(NvrFcgiRequest& request, const ReQuery&) {
    std::string last;
    NvrDocumentPtr doc = re_ReadBodyDocument(request, &last);
    // An empty body is an error here, unlike in re_set: a trigger has to name its camera.
    if (!doc) {
        re_ResultReply(request, NVR_RESULT_ERR_RECORDING_ENGINE);
        return;
    }
    const NvrTrigger& t = doc->trigger;
    bool via_server = false;
    CameraEntry* c = find_trigger_camera(t, via_server);
    if (c == nullptr) {
        log_warn("Trigger error: Could not find camera %s\n", last.c_str());
        re_ResultReply(request, NVR_RESULT_ERR_CAMERA_NOEXISTS);
        return;
    }
    // Keeps the camera while this request uses it without a lock. The local struct gives the hold
    // back on each of the returns below.
    re_CameraHold(c);
    struct Release {
        CameraEntry* c;
        ~Release() { re_CameraRelease(c); }
    } release{c};
    const std::u16string name = re_CameraName(c);
    CamsvrEntry* s = c->server;
    if ((c->flags.load() & RE_CAMERA_SOCKET_ERROR) || s->failure.load() || re_CameraDeleting(c)) {
        log_warnw(u"Trigger error: Could not connect to camera %s\n", name.c_str());
        re_ResultReply(request, NVR_RESULT_ERR_CAMERA_COMMERROR);
        return;
    }
    uint32_t type = 0;
    {
        std::lock_guard slock(s->lock);
        type = s->type;
    }
    const std::u16string user = platform::text::utf8_to_utf16(request.param_or_empty("REMOTE_USER"));
    const std::u16string description = text16(t.description);
    const bool pre_event = t.pre_event > 0;
    uint32_t priority = 0;
    bool raise_oper = false;
    {
        // The camera's lock is taken twice. This first block only checks whether recording is
        // allowed; it must end before re_TriggerPresetOwner, which takes the server's lock, and
        // that one may not be taken while the camera's is held.
        std::lock_guard clock(c->lock);
        if (!c->period_valid || !c->period.op.enabled) {
            log_warnw(u"Trigger error: Event settings do not permit recording on the camera %s\n",
                      name.c_str());
            re_ResultReply(request, NVR_RESULT_ERR_CAMERA_NOALLOWED);
            return;
        }
        // Recording already, and only pre-event frames asked for: nothing more to do.
        if (c->recording && !c->op_trigger.has_value() && pre_event) {
            re_ResultReply(request, NVR_RESULT_SUCCESS);
            return;
        }
    }
    // A preset of another camera of the server is refused before anything is
    // set (the server's lock comes before the camera's).
    if (t.preset >= 0) {
        if (const uint32_t code = re_TriggerPresetOwner(c, t.preset); code != NVR_RESULT_SUCCESS) {
            log_warn("Trigger error: Different camera in preset\n");
            re_ResultReply(request, code);
            return;
        }
    }
    {
        std::lock_guard clock(c->lock);
        // Read before re_AddTrigger, which works on the same operator trigger. It tells whether a
        // timed recording is already running.
        const bool end_pending = c->op_trigger.has_value() && c->op_trigger->stop_set;
        ReModeSettings settings;
        trigger_settings(t, c, type, via_server, settings);
        priority = t.priority != 0 ? t.priority : uint32_t(re_EventPriority(NVR_EVENT_OPER));
        // Without pre-event frames the recording lasts TIME seconds.
        const int64_t duration_ms = pre_event ? 0 : int64_t(t.time) * 1000;
        ReTime stop{};
        // With a time of 30 the stop is 30000 ms from now. A time of 0, or a request for pre-event
        // frames, sets no stop, and re_AddTrigger then gets a null pointer.
        const bool timed = duration_ms > 0;
        if (timed) stop = re_TimeFromMs(re_TimeMs(re_Now()) + duration_ms);
        if (pre_event) {
            // With 5 seconds of pre-event asked for, the start is set 5000 ms before now.
            c->pre_event_start = re_TimeFromMs(re_TimeMs(re_Now()) - int64_t(t.pre_event) * 1000);
            c->pre_event_set = true;
        }
        // Extending a timed recording by another timed trigger raises no second event: with a stop
        // pending and a new time of 30 this is false. Pre-event requests raise none either, unless
        // record_now is 1, which raises it in every case.
        raise_oper = t.record_now == 1 || (!pre_event && (!end_pending || !timed));
        re_AddTrigger(c, 1, timed ? &stop : nullptr, settings, priority, user, description);
        priority = c->op_trigger->priority;  // as the trigger keeps it (1..5)
    }
    // Raised after the camera's lock is released, with the user, description and priority gathered
    // above.
    if (raise_oper) {
        ReEventValues v;
        v.s1 = user;
        v.s2 = description;
        re_CameraEvent(c, nullptr, NVR_EVENT_OPER, 1, -1, v, int32_t(priority));
    }
    (void)re_PostReevaluate(c);
    re_ResultReply(request, NVR_RESULT_SUCCESS);
}
