// Camera configuration files: loading documents into the registry and
// writing the registry back as documents.
#include "nvr/recordingengine/control/re_camconfig.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/recording/document/writer.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_docs.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/text/utf.h"

namespace {

// Turns configuration documents into registry entries and the registry back into documents.
// Loading reads a file into a document, converts its records to ReCamsvrConfig and ReCameraConfig,
// and passes these to re_AddCamsvr and re_AddCamera; servers go first because a separate camera
// record finds its server by host and port. Saving goes through save(), which collects the cameras
// under the registry lock and writes header, servers, cameras and footer into one string for
// re_SaveFile. The shared state here is a replaceable drive check, a busy flag and a lock that
// admits one writer of the info file.
std::atomic<bool (*)(char)> g_drive_check{nullptr};
// Tested only by re_SaveCameraInfo; the other save functions write whether or not it is set.
std::atomic<bool> g_busy{false};
std::mutex g_info_lock;

std::filesystem::path conf_path(const char* rel) {
    std::filesystem::path p;
    // A nonzero result means failure and becomes an empty path, which the loaders and save() test
    // for before opening anything.
    if (platform::fs::data_path(rel, p)) return {};
    return p;
}

std::u16string text(const char16_t* s) {
    return std::u16string(s, platform::text::u16len(s));
}

ReCameraConfig camera_config(const NvrCamera& c) {
    ReCameraConfig cc;
    cc.slot = c.server_id;
    cc.name_en = text(c.name_en);
    cc.name_ja = text(c.name_ja);
    cc.id = c.id;
    cc.drive = re_FindDrive(c.dir.path);
    return cc;
}

ReTime time_of(uint64_t sec, uint16_t ms) {
    // Joins seconds and milliseconds: sec 12 with ms 345 becomes 12345 ms.
    ReTime t = re_TimeFromMs(static_cast<int64_t>(sec) * 1000 + ms);
    return t;
}

void apply_days(CameraEntry* cam, const NvrCamera& c) {
    for (const NvrDay* d = c.days; d != nullptr; d = d->next) re_ApplyCameraDay(cam, *d);
}

// Output callback for the document writers. The user pointer must be a std::string, and the
// returned count reports that all bytes were taken.
int64_t to_string(const void* bytes, size_t count, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
    return static_cast<int64_t>(count);
}

std::error_code write_ok(int64_t n) {
    // Only a negative count is a failure; a writer that produced nothing still passes.
    return n < 0 ? std::make_error_code(std::errc::io_error) : std::error_code{};
}

}  // namespace

std::filesystem::path re_CamerasPath() {
    return conf_path(RE_CAMERAS_FILE);
}
std::filesystem::path re_CameraInfoPath() {
    return conf_path(RE_CAMERA_INFO_FILE);
}
std::filesystem::path re_OldCamerasPath() {
    return conf_path(RE_OLD_CONFIG_FILE);
}

void re_SetDriveCheck(bool (*exists)(char)) {
    g_drive_check.store(exists);
}

char re_FindDrive(const char16_t* dir) {
    // The tests run left to right, so dir[1] is read only when dir[0] is not the terminator.
    // "D:\rec" goes on with D, while a path without a drive letter gives 0.
    if (dir == nullptr || dir[0] == 0 || dir[1] != u':') return 0;
    const char letter = platform::fs::normalize_drive_letter(static_cast<char>(dir[0]));
    if (letter == 0) return 0;
    // An installed check replaces the drive thread list completely: when it refuses the letter,
    // the result is 0 and the loop below is not tried.
    if (auto check = g_drive_check.load()) return check(letter) ? letter : 0;
    for (const auto& d : re_DriveThreads())
        if (d.letter == letter) return letter;
    return 0;
}

void re_CamsvrFromDocument(const NvrCameraServer& rec, ReCamsvrConfig& s,
                           std::vector<ReCameraConfig>& cameras) {
    // Starts from defaults so that nothing from an earlier use of s survives, and sensors missing
    // from the record stay not present.
    s = ReCamsvrConfig{};
    s.type = rec.type;
    s.host = rec.host;
    s.port = rec.port;
    s.live_host = rec.live_host;
    s.live_port = rec.live_port;
    s.user = text(rec.credentials.user);
    s.password = text(rec.credentials.password);
    s.rec_stream = rec.rec_stream;
    for (uint32_t i = 0; i < rec.sensor_count && i < 2; ++i) {
        const NvrSensor& sen = rec.sensors[i];
        // The id is used as an array index and as a shift count below, so an id outside 0 to
        // RE_SENSORS - 1 must be dropped here.
        if (sen.id < 0 || sen.id >= static_cast<int32_t>(RE_SENSORS)) continue;
        s.sensors[sen.id].present = true;
        s.sensors[sen.id].name_en = text(sen.name_en);
        s.sensors[sen.id].name_ja = text(sen.name_ja);
        // Sensor flags start at bit 3: id 0 sets 0x8 and id 1 sets 0x10. re_BuildCamsvrDocument
        // reads them back with the same shift.
        if (sen.flags & 1) s.flags |= 1u << (3 + sen.id);
    }
    cameras.clear();
    for (uint32_t i = 0; i < rec.camera_count && i < 4; ++i) cameras.push_back(camera_config(rec.cameras[i]));
}

void re_AddCamsvrsFromDocument(const NvrDocument* doc, bool update_list) {
    for (uint32_t i = 0; i < doc->camsvr_count; ++i) {
        ReCamsvrConfig sc;
        std::vector<ReCameraConfig> cams;
        re_CamsvrFromDocument(doc->camsvrs[i], sc, cams);
        CamsvrEntry* s = re_AddCamsvr(sc);
        if (s == nullptr) {
            log_error("Error adding camera server %s:%u\n", sc.host.c_str(), unsigned(sc.port));
            (void)log_note_error(log_now());
            // Skips the cameras nested in this server record but carries on with the next server.
            continue;
        }
        for (const auto& cc : cams) (void)re_AddCamera(s, cc, update_list);
    }
    // Separate camera records carry the write times and days. They must come after the server
    // loop, since a camera whose server is not registered is skipped.
    for (uint32_t i = 0; i < doc->camera_count; ++i) {
        const NvrCamera& rec = doc->cameras[i];
        CamsvrEntry* s = re_FindCamsvr(rec.server_host, rec.server_port);
        if (s == nullptr) continue;
        CameraEntry* cam = re_AddCamera(s, camera_config(rec), update_list);
        if (cam == nullptr) continue;
        {
            // Both times change under one hold of the camera's lock, the same lock
            // re_BuildCameraDocument takes to read them.
            std::lock_guard clock(cam->lock);
            cam->last_write[0] = time_of(rec.last_write1, rec.last_write1_extra);
            cam->last_write[1] = time_of(rec.last_write2, rec.last_write2_extra);
        }
        apply_days(cam, rec);
        (void)re_PostReevaluate(cam);
    }
}

void re_LoadDriveCamsvrs(const NvrDocument* doc, char drive) {
    for (uint32_t i = 0; i < doc->camsvr_count; ++i) {
        ReCamsvrConfig sc;
        std::vector<ReCameraConfig> cams;
        re_CamsvrFromDocument(doc->camsvrs[i], sc, cams);
        CamsvrEntry* s = re_AddCamsvr(sc);
        if (s == nullptr) continue;
        for (auto cc : cams) {
            // The drive the file was found on overrides the letter in the record's DIR path; cc is
            // a copy, so cams stays as read.
            cc.drive = drive;
            (void)re_AddCamera(s, cc, false);
        }
    }
    for (uint32_t i = 0; i < doc->camera_count; ++i) {
        const NvrCamera& rec = doc->cameras[i];
        CamsvrEntry* s = re_FindCamsvr(rec.server_host, rec.server_port);
        if (s == nullptr) continue;
        ReCameraConfig cc = camera_config(rec);
        cc.drive = drive;
        CameraEntry* cam = re_AddCamera(s, cc, false);
        // Days are applied here but the record's last write times are not, unlike in
        // re_AddCamsvrsFromDocument.
        if (cam != nullptr) {
            apply_days(cam, rec);
            (void)re_PostReevaluate(cam);
        } else if (re_FindCamera(rec.id) == nullptr) {
            // Logged only when the id is not registered at all; a refused camera that already
            // exists is passed over silently.
            log_error("Camera registration was canceled because the camera settings conflict.[%s:%u]",
                      s->host.c_str(), unsigned(s->port));
            (void)log_note_error(log_now());
        }
    }
}

int re_LoadCamsvrFile(const std::filesystem::path& path, bool update_list) {
    NvrDocumentPtr doc(nvrxml_load_file(path.c_str(), nullptr));
    if (!doc) return -1;
    const std::filesystem::path info_path = re_CameraInfoPath();
    // The info file is optional. Without it the document keeps its own write times and the load
    // still succeeds.
    NvrDocumentPtr info(info_path.empty() ? nullptr : nvrxml_load_file(info_path.c_str(), nullptr));
    if (info) {
        // Only the last write times are taken from the newer file.
        for (uint32_t i = 0; i < doc->camera_count; ++i) {
            NvrCamera& c = doc->cameras[i];
            for (uint32_t k = 0; k < info->camera_count; ++k) {
                const NvrCamera& n = info->cameras[k];
                if (n.id != c.id) continue;
                c.last_write1 = n.last_write1;
                c.last_write1_extra = n.last_write1_extra;
                c.last_write2 = n.last_write2;
                c.last_write2_extra = n.last_write2_extra;
                // The first record with the same id wins, and a camera without a match keeps the
                // times of the main file.
                break;
            }
        }
    }
    // Must follow the merge, because this call copies the times from the document into the
    // registry.
    re_AddCamsvrsFromDocument(doc.get(), update_list);
    return 0;
}

int re_LoadCameras() {
    const std::filesystem::path main = re_CamerasPath();
    // When the main file fails, the network drives are not looked at either.
    if (main.empty() || re_LoadCamsvrFile(main, false) != 0) return -1;
    for (char letter : platform::fs::list_drives()) {
        if (platform::fs::drive_type(letter) != platform::fs::DriveType::Network) continue;
        std::filesystem::path p;
        const std::string rel = std::string(1, letter) + ":\\" + RE_DRIVE_CAMSVRS_FILE;
        // A drive whose path cannot be mapped, or whose file does not load, is skipped without
        // making the whole load fail.
        if (platform::fs::drive_path_to_real(rel, p)) continue;
        NvrDocumentPtr doc(nvrxml_load_file(p.c_str(), nullptr));
        if (doc) re_LoadDriveCamsvrs(doc.get(), letter);
    }
    return 0;
}

void re_LoadCamerasAtStartup() {
    if (re_LoadCameras() == 0) return;
    const std::filesystem::path old = re_OldCamerasPath();
    // The old file is loaded with update_list set, then written under the new name so that the
    // next start can read it there. A failed write does not undo the load.
    if (old.empty() || re_LoadCamsvrFile(old, true) != 0) return;
    (void)re_SaveCameras(re_CamerasPath());
}

// only_drive counts only when drive_file is true; otherwise every camera not being deleted is
// taken.
static int save(const std::filesystem::path& path, char only_drive, bool drive_file) {
    if (path.empty()) return -1;
    return re_SaveFile(path, [&](std::string& out) -> std::error_code {
        if (auto ec = write_ok(
                nvrxml_write_header(to_string, NVR_DOC_FILE, 0, &out, NVR_WRITE_PROLOGUE | NVR_WRITE_BOM)))
            return ec;
        // Held until the footer is written. Writing a camera with NVR_WRITE_SCHEDULES takes this
        // lock again on the same thread, so it has to be one that allows recursive locking.
        std::lock_guard rlock(re_RegistryLock());
        auto takes = [&](CameraEntry* c) { return !drive_file || c->drive == only_drive; };
        std::vector<CameraEntry*> cams;
        for (uint32_t i = 0; CamsvrEntry* s = re_GetCamsvr(i); ++i) {
            std::vector<CameraEntry*> mine;
            {
                // Covers only the collecting. It is released before re_WriteCamsvrDocument, which
                // locks the same server itself.
                std::lock_guard slock(s->lock);
                for (CameraEntry* c : s->cameras)
                    if (c != nullptr && !re_CameraDeleting(c) && takes(c)) mine.push_back(c);
            }
            // A server with no camera to save is left out of the file, so a drive's list names
            // only servers that have cameras on that drive.
            if (mine.empty()) continue;
            if (auto ec = write_ok(re_WriteCamsvrDocument(s, to_string, &out, NVR_WRITE_ENCODE_PASSWORDS)))
                return ec;
            cams.insert(cams.end(), mine.begin(), mine.end());
        }
        // Day schedules go into the full file only; a drive's file gets its camera records without
        // them.
        const uint32_t cflags = drive_file ? 0u : uint32_t(NVR_WRITE_SCHEDULES);
        for (CameraEntry* c : cams)
            if (auto ec = write_ok(re_WriteCameraDocument(c, to_string, &out, cflags, nullptr))) return ec;
        return write_ok(nvrxml_write_footer(to_string, &out, NVR_WRITE_FOOTER));
    });
}

int re_SaveCameras(const std::filesystem::path& path) {
    return save(path, 0, false);
}

int re_SaveDriveCamsvrs(const std::filesystem::path& path, char drive) {
    return save(path, drive, true);
}

// Does not wait: a re_SaveCameraInfo call already past its test still finishes its write.
void re_SetConfigBusy(bool busy) {
    g_busy.store(busy);
}

void re_SaveCameraInfo(CameraEntry* camera) {
    (void)camera;
    if (g_busy.load() || re_ShuttingDown()) return;
    // One writer at a time; a busy writer has the newer state anyway.
    std::unique_lock lock(g_info_lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    (void)re_SaveCameras(re_CameraInfoPath());
}
