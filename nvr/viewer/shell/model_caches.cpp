// The viewer's cache files and their server copies (see model_caches.h).
#include "nvr/viewer/shell/model_caches.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "nvr/viewer/model/login/user_file.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "platform/clock/clock.h"
#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"

using platform::clock::FileTime;
using platform::clock::SystemTime;

namespace {

// One row per cache file, giving its name in each mode and the user-file kind under which the
// storage server keeps its copy. The kind is used by transfers only, so it plays no part offline.
struct CacheFile {
    const char* server_backed;
    const char* offline;
    int32_t server_kind;
};
// Indexed by CUI_ModelCaches::Kind, so the rows must stay in the order of that enum: 0 model, 1
// shared layouts, 2 personal layouts. A new kind needs its row at the matching position.
constexpr CacheFile kCacheFiles[] = {
    {"config.cui", "config_local.cui", NVR_USERFILE_CAMERAS},
    {"playout.cui", "playout_local.cui", NVR_USERFILE_PLAYOUT},
    {"ulayout.cui", "ulayout_local.cui", NVR_USERFILE_ULAYOUT},
};

struct ShellString {
    uint32_t id;
    const char16_t* text;
};
// Fallback texts for CUI_ShellString, used when the UI services return an empty string for the id.
constexpr ShellString kShellStrings[] = {
    {IDS_DEFAULT_SHARED_LAYOUT, u"Default Shared Layout"},
    {IDS_DEFAULT_PERSONAL_LAYOUT, u"Default Personal Layout"},
    {IDS_STORAGE_SERVER, u"Storage Server"},
};

// Holds no state: each call unpacks the address and passes it on to the engine's functions. It
// does not resolve hosts by itself, so a caller that wants the numeric address calls Resolve
// first, as CUI_ModelCaches::Address does.
class RealTransport final : public CUI_UserFileTransport {
  public:
    bool GetTime(int32_t kind, const CUI_ServerAddress& to, SystemTime& utc) override {
        return NVR_GetUserFileTime(kind, to.host, to.port, to.user, to.password, utc);
    }
    bool Download(const std::string& path, int32_t kind, const CUI_ServerAddress& from) override {
        return NVR_DownloadUserFile(path, kind, from.host, from.port, from.user, from.password);
    }
    bool Upload(const std::string& path, int32_t kind, const CUI_ServerAddress& to) override {
        return NVR_UploadUserFile(path, kind, to.host, to.port, to.user, to.password);
    }
    std::u16string Resolve(std::u16string_view host) override {
        return platform::text::utf8_to_utf16(VSP_ResolveHost(host));
    }
};

// The file's last-write time; false when it does not exist.
bool file_write_time(const std::string& path, FileTime& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Whole seconds and the nanosecond rest are converted separately. Dividing 1,000,000,000 by
    // the units per second gives the nanoseconds in one file-time unit, and the rest is divided by
    // that, so any part smaller than a unit is cut off.
    out = platform::clock::file_time_from_unix(st.st_mtim.tv_sec) +
          st.st_mtim.tv_nsec / (1'000'000'000 / platform::clock::kFileTimeUnitsPerSecond);
    return true;
}

void log_time(const char* label, const SystemTime& t) {
    log_warn("%s time: %u/%u/%u %02u:%02u:%02u\n", label, unsigned(t.day), unsigned(t.month),
             unsigned(t.year), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
}

// While it lives, every storage server of the current model has an empty
// user and password; they come back when it goes.
class BlankStorageServerLogins {
  public:
    // Keeps raw pointers to the servers, so the model must not be released or lose a storage
    // server while this object lives. Without a model nothing is kept and the destructor has
    // nothing to restore.
    BlankStorageServerLogins() {
        if (!theCanvasSystem || !theCanvasSystem->GetConfigSystem()) return;
        for (StorageServer* s : theCanvasSystem->GetConfigSystem()->GetStorageServers()) {
            // The login is copied into the record before the two setters empty it.
            kept_.push_back({s, s->GetUser(), s->GetPassword()});
            s->SetUser({});
            s->SetPassword({});
        }
    }
    ~BlankStorageServerLogins() {
        for (Kept& k : kept_) {
            k.server->SetUser(std::move(k.user));
            k.server->SetPassword(std::move(k.password));
        }
    }
    // A copy would restore the same logins a second time, so copying is ruled out.
    BlankStorageServerLogins(const BlankStorageServerLogins&) = delete;
    BlankStorageServerLogins& operator=(const BlankStorageServerLogins&) = delete;

  private:
    struct Kept {
        StorageServer* server;
        std::u16string user, password;
    };
    std::vector<Kept> kept_;
};

// A temporary file of mode 0600 that is removed with its owner.
class TemporaryFile {
  public:
    // Creates the file at once, so the name is already taken when a transfer writes to it. On any
    // failure the path stays empty, which is the only sign of it; callers must test path() before
    // use.
    explicit TemporaryFile(const char* prefix) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::string name = (folder / (std::string(prefix) + "XXXXXX")).string();
        // mkstemp replaces the six X characters in place, so the name must be a writable buffer
        // and holds the real file name afterwards. The descriptor is closed because the users of
        // the file open it by name.
        const int fd = ::mkstemp(name.data());  // mode 0600
        if (fd < 0) return;
        ::close(fd);
        path_ = std::move(name);
    }
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

// An id that neither the UI services nor the built-in table knows gives an empty text.
std::u16string CUI_ShellString(uint32_t id) {
    std::u16string text = platform::ui::ui_services().load_string(id);
    if (!text.empty()) return text;
    for (const ShellString& s : kShellStrings)
        if (s.id == id) return s.text;
    return {};
}

// Made on the first call and kept until the program ends. Callers get a reference and must not
// delete it.
CUI_UserFileTransport& DefaultUserFileTransport() {
    static RealTransport transport;
    return transport;
}

CUI_ModelCaches::CUI_ModelCaches(std::string folder, const nvr_ClientSettings& settings,
                                 const NVR_ConnectInfo& master, CUI_UserFileTransport& transport,
                                 const platform::clock::Clock& clock)
    : folder_(std::move(folder)),
      settings_(settings),
      master_(master),
      transport_(transport),
      clock_(clock) {}

// The mode is looked at on each call, so a change through SetUsesStorageServer takes effect with
// the next path. With folder "/data/" the shared layouts are "/data/playout.cui" with a storage
// server and "/data/playout_local.cui" without one. The folder is joined as it is, which is why it
// has to end in a slash.
std::string CUI_ModelCaches::PathOf(Kind kind) const {
    const CacheFile& f = kCacheFiles[kind];
    return folder_ + (uses_storage_server_ ? f.server_backed : f.offline);
}

// Built anew for each transfer from the settings and the master connection record, so a changed
// host or login is picked up without telling this object. With resolve set, the lookup replaces
// the configured host name.
CUI_ServerAddress CUI_ModelCaches::Address(bool resolve) const {
    CUI_ServerAddress a;
    a.host = settings_.Hostname.Get();
    if (resolve) a.host = transport_.Resolve(a.host);
    a.port = settings_.Port.Get();
    a.user = master_.user;
    a.password = master_.password;
    return a;
}

// Only a strictly older file counts: equal times return false, which is the normal state after a
// transfer. A reference that cannot be converted to a file time also returns false, so no refusal
// follows from it.
bool CUI_ModelCaches::LocalFileOlder(const std::string& path, const SystemTime& reference) const {
    FileTime local = 0, remote = 0;
    if (!file_write_time(path, local)) return false;  // a missing file is no refusal
    if (!platform::clock::system_time_to_file_time(reference, remote) || local >= remote) return false;
    SystemTime local_fields;
    if (platform::clock::file_time_to_system_time(local, local_fields)) log_time("Local", local_fields);
    log_time("Remote", reference);
    return true;
}

bool CUI_ModelCaches::LoadConfig(bool skip_download) {
    const std::string path = PathOf(kConfig);
    // Stays true when no download is asked for, so the result then depends on the read alone.
    bool downloaded = true;
    if (uses_storage_server_ && !skip_download)
        downloaded = transport_.Download(path, kCacheFiles[kConfig].server_kind, Address(true));
    // The file is read even when the download failed, so an older local copy may become the
    // current model although the result is false. LoadConfigOrFresh then replaces that model with
    // a fresh one.
    const bool read = CanvasSystem::LoadFile(path);
    Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
    // The administration client gets the master host and port whatever the read gave, since the
    // fresh model needs them as well.
    admin->am_SetMasterHost(master_.host);
    admin->am_SetMasterPort(master_.port);
    return read && downloaded;
}

bool CUI_ModelCaches::LoadConfigOrFresh(bool skip_download) {
    if (LoadConfig(skip_download)) return true;
    // The old model is released before the new one is constructed, because the constructor
    // registers itself as theCanvasSystem, which the lines below use.
    CanvasSystem::ReleaseGlobal();
    new CanvasSystem;  // makes itself the current model
    if (uses_storage_server_) {
        auto* server = new StorageServer(CUI_ShellString(IDS_STORAGE_SERVER));
        server->SetHost(u"localhost");
        theCanvasSystem->GetConfigSystem()->AddStorageServer(server);
    }
    return false;
}

// The order matters: first the reference time is found, then the local file is compared with it,
// and only then is the file overwritten. Writing first would give the local file a new time and
// the comparison would no longer mean anything.
bool CUI_ModelCaches::SaveConfig(bool& refused) {
    refused = false;
    const std::string path = PathOf(kConfig);
    const int32_t kind = kCacheFiles[kConfig].server_kind;
    SystemTime reference;
    if (uses_storage_server_) {
        // When the server's time cannot be had, nothing is written, not even the local file.
        if (!transport_.GetTime(kind, Address(true), reference)) return false;
    } else {
        FileTime now = platform::clock::file_time_from_wall(clock_.wall_now());
        if (!platform::clock::file_time_to_system_time(now, reference)) return false;
        // Taking one from the year can give a date that does not exist: 29 February 2024 would
        // become 29 February 2023, so the day is set to 28.
        reference.year = uint16_t(reference.year - 1);
        if (reference.month == 2 && reference.day == 29) reference.day = 28;
    }
    if (LocalFileOlder(path, reference)) {
        refused = true;
        return false;
    }
    {
        // The inner block ends before the upload, so the logins are back in the model as soon as
        // the file is written, and also when SaveFile fails. The upload itself signs in with the
        // master record, not with the model's logins.
        BlankStorageServerLogins blank;
        if (!CanvasSystem::SaveFile(path)) return false;
    }
    // The upload's result is dropped on purpose: true here means that the local file was written.
    if (uses_storage_server_) (void)transport_.Upload(path, kind, Address(true));
    return true;
}

bool CUI_ModelCaches::IsServerConfigNewer(bool& newer) {
    newer = false;
    if (!uses_storage_server_) return true;
    CUI_ServerAddress to = Address(true);
    // The master record's login is replaced by that of the model's first storage server. Without a
    // model or a storage server the request goes out with an empty user and password.
    to.user.clear();
    to.password.clear();
    if (theCanvasSystem && theCanvasSystem->GetConfigSystem()) {
        const auto& servers = theCanvasSystem->GetConfigSystem()->GetStorageServers();
        if (!servers.empty()) {
            to.user = servers[0]->GetUser();
            to.password = servers[0]->GetPassword();
        }
    }
    SystemTime server_time;
    if (!transport_.GetTime(kCacheFiles[kConfig].server_kind, to, server_time)) return false;
    // A missing local file is not older, so the result is then true and newer stays false.
    if (LocalFileOlder(PathOf(kConfig), server_time)) {
        newer = true;
        return false;
    }
    return true;
}

// Needs a current model, because the items are read into its layout folder; the model therefore
// has to be loaded before the layouts.
bool CUI_ModelCaches::LoadLayouts(Kind kind) {
    if (!theCanvasSystem) return false;
    LayoutFolder* folder =
        kind == kSharedLayouts ? theCanvasSystem->GetSharedLayouts() : theCanvasSystem->GetPersonalLayouts();
    if (!folder) return false;
    const std::string path = PathOf(kind);
    // A failed download does not stop the load: whatever file is already at the path is read.
    if (uses_storage_server_) (void)transport_.Download(path, kCacheFiles[kind].server_kind, Address(true));
    return folder->LoadItems(path);
}

bool CUI_ModelCaches::LoadSharedLayouts() {
    return LoadLayouts(kSharedLayouts);
}
bool CUI_ModelCaches::LoadPersonalLayouts() {
    return LoadLayouts(kPersonalLayouts);
}

void CUI_ModelCaches::LoadLayoutsOrDefaults() {
    const struct {
        Kind kind;
        uint32_t name;
    } folders[] = {{kSharedLayouts, IDS_DEFAULT_SHARED_LAYOUT},
                   {kPersonalLayouts, IDS_DEFAULT_PERSONAL_LAYOUT}};
    for (const auto& f : folders) {
        // The test for the model comes second because LoadLayouts also returns false when there is
        // none, and then there is no folder to put a default layout into.
        if (LoadLayouts(f.kind) || !theCanvasSystem) continue;
        LayoutFolder* folder = f.kind == kSharedLayouts ? theCanvasSystem->GetSharedLayouts()
                                                        : theCanvasSystem->GetPersonalLayouts();
        if (!folder) continue;
        auto* layout = new Layout(LayoutBase::kUser);
        layout->SetName(CUI_ShellString(f.name));
        folder->AddItem(layout);
    }
}

// Like LoadLayouts, returns false without a model or folder, before any file is touched.
bool CUI_ModelCaches::SaveLayouts(Kind kind) {
    if (!theCanvasSystem) return false;
    LayoutFolder* folder =
        kind == kSharedLayouts ? theCanvasSystem->GetSharedLayouts() : theCanvasSystem->GetPersonalLayouts();
    if (!folder) return false;
    const std::string path = PathOf(kind);
    (void)folder->SaveItems(path);
    if (!uses_storage_server_) return true;
    // The personal upload goes to the host name as configured.
    return transport_.Upload(path, kCacheFiles[kind].server_kind, Address(kind != kPersonalLayouts));
}

bool CUI_ModelCaches::SaveSharedLayouts() {
    return SaveLayouts(kSharedLayouts);
}
bool CUI_ModelCaches::SavePersonalLayouts() {
    return SaveLayouts(kPersonalLayouts);
}

// Works on a separate copy of the server's model, so the current model changes only in the given
// camera's thumbnail. A camera that is not found there keeps its thumbnail, and the result is
// still true if the download succeeded.
bool CUI_ModelCaches::RefreshCameraThumbnail(const StorageServer& server, Camera& camera) {
    if (!uses_storage_server_) return true;
    TemporaryFile file("HNV");
    if (file.path().empty()) return false;
    // The host is the given server's own, neither resolved nor taken from the settings, while the
    // login is the master record's.
    CUI_ServerAddress from{server.GetHost(), server.GetPort(), master_.user, master_.password};
    const bool downloaded = transport_.Download(file.path(), kCacheFiles[kConfig].server_kind, from);
    const std::unique_ptr<ConfigSystem> model = CanvasSystem::LoadFileCopy(file.path());
    if (!model) return false;
    const CameraServer* own = camera.GetCameraServer();
    const auto& servers = model->GetStorageServers();
    if (own && !servers.empty()) {
        // Only the first storage server of the downloaded model is searched. Several camera
        // servers may share a host, so a host match without the camera id goes on to the next
        // candidate, and the first camera found ends the search.
        for (const CameraServer* candidate : servers[0]->GetCameraServers()) {
            if (candidate->GetHost() != own->GetHost()) continue;
            if (const Camera* match = candidate->FindCameraById(camera.GetCameraId())) {
                camera.SetThumbnail(match->GetThumbnail());
                break;
            }
        }
    }
    return downloaded;
}
