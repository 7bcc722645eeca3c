// nvr_viewermodel: gives a storage server a viewer model. It asks the
// recording engine (as an administrator) for its name, its camera servers and
// its cameras, builds the viewer's model from them (one storage server, its
// camera servers and cameras with the engine's ids, a location whose zones
// hold the cameras) and one shared layout that shows every camera on the
// grid, writes "config.cui" and "playout.cui" with the model's own writers and
// uploads them as the server's user files, where every viewer that logs in
// finds them. With --personal it gives a login's own layouts (which a viewer
// shows first) one layout of the cameras of the model the server holds. The
// password comes from a file or standard input only; it is never shown,
// logged or written into the model.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/login/user_file.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using platform::text::utf16_to_utf8;
using platform::text::utf8_to_utf16;

constexpr size_t kMaxPassword = 4096;
// Each request's whole wait; the client's own time-outs (connect 30 s, idle
// receive 60 s) end a stuck one earlier.
constexpr std::chrono::seconds kRequestBound{180};

// The layout's grid: "Medium Grid" (320 x 240 cells), one camera per cell.
constexpr int32_t kGridKind = 3;
constexpr int32_t kTileWidth = 320;
constexpr int32_t kTileHeight = 240;

void usage(FILE* out) {
    std::fputs(
        "usage: nvr_viewermodel --user NAME [options] < password\n"
        "\n"
        "Builds the viewer model of a storage server's cameras (config.cui) and a\n"
        "shared layout showing them all (playout.cui), and uploads both as the\n"
        "server's user files. A viewer shows its user's own layouts first: with\n"
        "--personal the login gets a layout of the cameras among them.\n"
        "\n"
        "options:\n"
        "  --host HOST          the storage server's web server          (127.0.0.1)\n"
        "  --port N             its port                                 (8080)\n"
        "  --user NAME          an administrator of the server (\"nvr_admin\" group;\n"
        "                       with --personal any user)\n"
        "  --password-file F    the password: the first line of F (\"-\": standard\n"
        "                       input, the default); never give it on the command line\n"
        "  --out DIR            write config.cui and playout.cui into DIR and keep them\n"
        "                       (default: a private temporary folder, removed at the end)\n"
        "  --no-upload          only write the files (needs --out)\n"
        "  --if-missing         change nothing when the server already holds a viewer\n"
        "                       model: an operator's edits are never overwritten\n"
        "  --layout-name NAME   the layout's name                        (All Cameras)\n"
        "  --personal           instead: give the login's own layouts (ulayout.cui) one\n"
        "                       layout of every camera of the model the server holds\n"
        "                       (any login; with --if-missing only when it has none)\n"
        "\n"
        "Prints one line per camera (\"camera <id> <name>\") and what it did.\n"
        "Exit status: 0 done or kept, 1 failed, 2 usage.\n",
        out);
}

// Clears a string that held a password before its memory is released.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}
void wipe(std::u16string& s) {
    volatile char16_t* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// The first line of the file (or of standard input for "-"), without its line end.
std::optional<std::string> read_password(const std::string& file) {
    FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "nvr_viewermodel: cannot read the password file %s: %s\n", file.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    std::string line;
    bool ok = true;
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) {
        if (line.size() >= kMaxPassword) {
            ok = false;
            break;
        }
        line += char(c);
    }
    if (in != stdin) std::fclose(in);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!ok || line.empty()) {
        wipe(line);
        std::fputs("nvr_viewermodel: no password given (one line, at most 4096 bytes)\n", stderr);
        return std::nullopt;
    }
    return line;
}

// A folder of mode 0700 removed with its files when the owner goes.
class PrivateFolder {
  public:
    PrivateFolder() {
        std::error_code ec;
        std::string tmpl = (fs::temp_directory_path(ec) / "nvr-viewermodel-XXXXXX").string();
        if (!ec && ::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// One administration request, waited for; the answer document kept.
class Exchange {
  public:
    static int callback(Admin_Connect*, void* context1, void*, int32_t kind, int32_t detail,
                        NvrDocument* doc) {
        auto* self = static_cast<Exchange*>(context1);
        std::lock_guard lock(self->mutex_);
        self->kind_ = kind;
        self->detail_ = detail;
        self->doc_.reset(doc);
        self->done_ = true;
        self->cv_.notify_all();
        return 1;  // the document is ours now
    }

    // The answer of "<script>?action=<action>", or null (the reason on stderr).
    NvrDocumentPtr run(Admin_Connect& connection, const char* script, const char* action) {
        auto request = std::make_unique<Admin_Request>(script, action, &connection);
        request->SetCallback(&Exchange::callback, this, nullptr);
        {
            std::lock_guard lock(mutex_);
            done_ = false;
        }
        if (!connection.ac_Queue(request.get())) {
            std::fprintf(stderr, "nvr_viewermodel: %s?action=%s could not be queued\n", script, action);
            return nullptr;
        }
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, kRequestBound, [&] { return done_; })) {
            lock.unlock();
            connection.ac_StopAll();  // completes it, so the request may go
            lock.lock();
            cv_.wait(lock, [&] { return done_; });
            std::fprintf(stderr, "nvr_viewermodel: %s?action=%s got no answer in time\n", script, action);
            return nullptr;
        }
        if (kind_ != ADMIN_DONE || !doc_) {
            describe_failure(script, action);
            return nullptr;
        }
        return std::move(doc_);
    }

  private:
    void describe_failure(const char* script, const char* action) const {
        std::string why;
        if (kind_ == ADMIN_REFUSED) {
            const char* name = RE_Result_Name(uint32_t(detail_));
            why = std::string("refused: ") + (name != nullptr ? name : std::to_string(detail_).c_str());
        } else if (detail_ == 401) {
            why = "401: the login is wrong or not an administrator's";
        } else if (detail_ == 0) {
            why = "no answer that could be read (is the server running?)";
        } else {
            why = "HTTP status " + std::to_string(detail_);
        }
        std::fprintf(stderr, "nvr_viewermodel: %s?action=%s failed: %s\n", script, action, why.c_str());
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    int32_t kind_ = -1;
    int32_t detail_ = 0;
    NvrDocumentPtr doc_;
};

std::u16string text_of(const char16_t* s) {
    return std::u16string(s);
}

// The model type of a camera (cameradetails' TYPE), by storage id; empty when not listed.
std::u16string model_type_of(const NvrDocument* cameras, uint64_t id) {
    for (uint32_t i = 0; cameras != nullptr && i < cameras->camera_count; ++i)
        if (cameras->cameras[i].id == id) return text_of(cameras->cameras[i].model_type);
    return {};
}

// The storage server with the engine's camera servers and cameras: the live
// address is where the viewer's own camera sessions go (the recording address
// when the engine names none), the recording address the engine's. Camera
// numbers count from 1 (the engine's serverid from 0). The storage server's
// own login stays empty: every viewer fills in its user's login after loading.
StorageServer* build_storage_server(const NvrDocument& general, const NvrDocument& servers,
                                    const NvrDocument* cameras, std::u16string_view host,
                                    std::u16string_view port) {
    std::u16string name = text_of(general.general.name_en);
    auto* storage = new StorageServer(name.empty() ? std::u16string(u"Storage Server") : name);
    storage->SetHost(std::u16string(host));
    storage->SetPort(std::u16string(port));
    for (uint32_t s = 0; s < servers.camsvr_count; ++s) {
        const NvrCameraServer& rec = servers.camsvrs[s];
        if (rec.camera_count == 0) {
            std::fprintf(stderr, "nvr_viewermodel: camera server %s lists no camera; left out\n", rec.host);
            continue;
        }
        const std::u16string recording_host = utf8_to_utf16(rec.host);
        auto* server = new CameraServer(text_of(rec.name_en), recording_host, int32_t(rec.type));
        server->SetHost(rec.live_host[0] != '\0' ? utf8_to_utf16(rec.live_host) : recording_host);
        server->SetPort(utf8_to_utf16(std::to_string(rec.live_port != 0 ? rec.live_port : rec.port)));
        server->SetRecordingHost(recording_host);
        server->SetRecordingPort(utf8_to_utf16(std::to_string(rec.port)));
        // The viewer opens its own camera sessions with the camera server's login.
        server->SetUser(text_of(rec.credentials.user));
        server->SetPassword(text_of(rec.credentials.password));
        for (uint32_t i = 0; i < rec.sensor_count && i < 2; ++i)
            server->SetSensorInverted(rec.sensors[i].id, (rec.sensors[i].flags & 0x1) != 0);
        storage->AddCameraServer(server);
        for (uint32_t c = 0; c < rec.camera_count && c < 4; ++c) {
            const NvrCamera& cr = rec.cameras[c];
            auto* camera = new Camera(text_of(cr.name_en), text_of(cr.name_ja), cr.server_id + 1, server);
            camera->SetStorageId(cr.id);
            camera->SetDriveLetter(char(cr.dir.path[0] < 0x80 ? cr.dir.path[0] : 0));
            camera->SetModelName(model_type_of(cameras, cr.id));
            server->AddCamera(camera);
        }
    }
    return storage;
}

// A location named after the storage server, one zone per camera server
// holding its cameras: what the camera picker shows.
void place_in_zones(ConfigSystem& config, const StorageServer& storage) {
    auto* location = new Location(storage.GetName());
    for (CameraServer* server : storage.GetCameraServers()) {
        auto* zone = new Zone(server->GetName().empty() ? server->GetHost() : server->GetName());
        for (Camera* camera : server->GetCameras()) zone->Add(camera->GetPointer());
        location->AddZone(zone);
    }
    config.AddLocation(location);
}

// Every camera of the configuration (storage servers in order, then their
// camera servers and cameras) as a tile on the grid, row by row, in a
// square-ish arrangement.
Layout* build_layout(const ConfigSystem& config, std::u16string name) {
    std::vector<const Camera*> cameras;
    for (const StorageServer* storage : config.GetStorageServers())
        for (CameraServer* server : storage->GetCameraServers())
            for (Camera* camera : server->GetCameras()) cameras.push_back(camera);
    auto* layout = new Layout(LayoutBase::kUser);
    layout->SetName(std::move(name));
    layout->SetSizeKind(kGridKind);
    const size_t columns = cameras.empty() ? 1 : size_t(std::ceil(std::sqrt(double(cameras.size()))));
    for (size_t i = 0; i < cameras.size(); ++i) {
        const int32_t left = int32_t(i % columns) * kTileWidth;
        const int32_t top = int32_t(i / columns) * kTileHeight;
        layout->AddPlacement(
            new IoPointPosition(cameras[i]->GetPointer(), left, top, kTileWidth, kTileHeight));
    }
    return layout;
}

struct Options {
    std::string host = "127.0.0.1";
    std::string port = "8080";
    std::string user;
    std::string password_file = "-";
    std::string out;
    std::string layout_name = "All Cameras";
    bool upload = true;
    bool if_missing = false;
    bool personal = false;
};

// 0 parsed, 2 usage error, -1 help shown.
int parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--host")
            ok = value(o.host);
        else if (a == "--port")
            ok = value(o.port);
        else if (a == "--user")
            ok = value(o.user);
        else if (a == "--password-file")
            ok = value(o.password_file);
        else if (a == "--out")
            ok = value(o.out);
        else if (a == "--layout-name")
            ok = value(o.layout_name);
        else if (a == "--no-upload")
            o.upload = false;
        else if (a == "--if-missing")
            o.if_missing = true;
        else if (a == "--personal")
            o.personal = true;
        else if (a == "-h" || a == "--help") {
            usage(stdout);
            return -1;
        } else {
            std::fprintf(stderr, "nvr_viewermodel: unknown option %.*s\n", int(a.size()), a.data());
            ok = false;
        }
        if (!ok) {
            usage(stderr);
            return 2;
        }
    }
    auto refuse = [](const char* why) {
        std::fprintf(stderr, "nvr_viewermodel: %s\n", why);
        return 2;
    };
    if (o.user.empty()) return refuse("--user is required");
    if (o.host.empty()) return refuse("--host is empty");
    const bool digits =
        !o.port.empty() && o.port.size() <= 5 && o.port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(o.port) < 1 || std::stoi(o.port) > 65535)
        return refuse("--port is a number 1-65535");
    if (!o.upload && o.out.empty()) return refuse("--no-upload needs --out");
    if (o.layout_name.empty()) return refuse("--layout-name is empty");
    return 0;
}

// Where the tool works and as whom.
struct Target {
    std::u16string host;
    std::u16string port;
    std::u16string user;
    const std::u16string& password;
    std::string where;  // "host:port", for messages
};

// Whether the server holds the user file (of the login's user for "ulayout");
// none when it could not be asked. `folder` takes a download for a moment.
std::optional<bool> server_holds(int32_t kind, const fs::path& folder, const Target& t) {
    platform::clock::SystemTime time;
    if (NVR_GetUserFileTime(kind, t.host, t.port, t.user, t.password, time)) return true;
    // No time: either no such file (an empty answer) or no answer at all.
    const fs::path probe = folder / "probe.cui";
    if (!NVR_DownloadUserFile(probe.string(), kind, t.host, t.port, t.user, t.password)) return std::nullopt;
    std::error_code ec;
    const bool exists = fs::exists(probe, ec);
    fs::remove(probe, ec);
    return exists;
}

// With --if-missing: 0 when the server holds the file (kept), 1 when it could
// not be asked, -1 to go on.
int keep_existing(int32_t kind, const char* what, const fs::path& scratch, const Target& t) {
    const std::optional<bool> has = server_holds(kind, scratch, t);
    if (!has) {
        std::fprintf(stderr, "nvr_viewermodel: cannot ask %s for %s\n", t.where.c_str(), what);
        return 1;
    }
    if (!*has) return -1;
    std::printf("kept: the server already holds %s\n", what);
    return 0;
}

void print_cameras(const ConfigSystem& config) {
    for (const StorageServer* storage : config.GetStorageServers())
        for (CameraServer* server : storage->GetCameraServers())
            for (Camera* camera : server->GetCameras())
                std::printf("camera %s %s\n", camera->GetStorageIdText().c_str(),
                            utf16_to_utf8(camera->GetName()).c_str());
}

// The model and shared layout from what the recording engine lists.
int make_model(const Options& o, const Target& t, const fs::path& scratch, const fs::path& folder) {
    if (o.if_missing && o.upload) {
        if (const int kept = keep_existing(NVR_USERFILE_CAMERAS, "a viewer model", scratch, t); kept >= 0)
            return kept;
    }
    StorageServer asked;  // the connection's server record; outlives the connection
    Admin_Connect connection(&asked, t.host, uint16_t(std::stoi(o.port)), Admin_Options{});
    connection.GetServerRecord()->SetLogin(t.user, t.password);
    Exchange exchange;
    const NvrDocumentPtr general = exchange.run(connection, "RE_Get.fcgi", "redetails");
    if (!general) return 1;
    const NvrDocumentPtr servers = exchange.run(connection, "RE_Get.fcgi", "camsvrdetails");
    if (!servers) return 1;
    const NvrDocumentPtr cameras = exchange.run(connection, "RE_Get.fcgi", "cameradetails");
    if (!cameras) return 1;
    for (uint32_t s = 0; s < servers->camsvr_count; ++s)
        if ((servers->camsvrs[s].credentials.flags & kNvrUserHidden) != 0) {
            // A model without them would leave every viewer without live video.
            std::fprintf(stderr,
                         "nvr_viewermodel: the engine hides the camera servers' logins from %s: "
                         "log in as a member of \"nvr_admin\"\n",
                         o.user.c_str());
            return 1;
        }

    CanvasSystem::ReleaseGlobal();
    new CanvasSystem;  // becomes the current model
    ConfigSystem* config = theCanvasSystem->GetConfigSystem();
    StorageServer* storage = build_storage_server(*general, *servers, cameras.get(), t.host, t.port);
    config->AddStorageServer(storage);
    place_in_zones(*config, *storage);
    LayoutFolder* shared = theCanvasSystem->GetSharedLayouts();
    Layout* layout = build_layout(*config, utf8_to_utf16(o.layout_name));
    shared->AddItem(layout);
    const size_t tiles = layout->GetPlacements().size();

    const std::string config_path = (folder / "config.cui").string();
    const std::string layout_path = (folder / "playout.cui").string();
    const bool written = CanvasSystem::SaveFile(config_path) && shared->SaveItems(layout_path);
    print_cameras(*config);
    CanvasSystem::ReleaseGlobal();
    if (!written) {
        std::fprintf(stderr, "nvr_viewermodel: cannot write the model files into %s\n", folder.c_str());
        return 1;
    }
    if (tiles == 0) std::fputs("nvr_viewermodel: the recording engine lists no camera\n", stderr);
    std::printf("layout \"%s\": %zu tiles\n", o.layout_name.c_str(), tiles);
    if (!o.upload) {
        std::printf("written: %s and %s\n", config_path.c_str(), layout_path.c_str());
        return 0;
    }
    // The shared layouts first: a model on the server marks a finished run.
    if (!NVR_UploadUserFile(layout_path, NVR_USERFILE_PLAYOUT, t.host, t.port, t.user, t.password) ||
        !NVR_UploadUserFile(config_path, NVR_USERFILE_CAMERAS, t.host, t.port, t.user, t.password)) {
        std::fprintf(stderr, "nvr_viewermodel: the upload to %s failed\n", t.where.c_str());
        return 1;
    }
    std::printf("uploaded: config.cui and playout.cui to %s\n", t.where.c_str());
    return 0;
}

// The login's own layouts: one layout of every camera of the server's model.
int make_personal_layout(const Options& o, const Target& t, const fs::path& scratch, const fs::path& folder) {
    if (o.if_missing && o.upload) {
        if (const int kept = keep_existing(NVR_USERFILE_ULAYOUT, "layouts of this user", scratch, t);
            kept >= 0)
            return kept;
    }
    const std::string model_path = (scratch / "config.cui").string();
    if (!NVR_DownloadUserFile(model_path, NVR_USERFILE_CAMERAS, t.host, t.port, t.user, t.password)) {
        std::fprintf(stderr, "nvr_viewermodel: cannot download the viewer model from %s\n", t.where.c_str());
        return 1;
    }
    std::error_code ec;
    if (!fs::exists(model_path, ec)) {
        std::fprintf(stderr,
                     "nvr_viewermodel: %s holds no viewer model yet (an administrator's run without "
                     "--personal makes one)\n",
                     t.where.c_str());
        return 1;
    }
    if (!CanvasSystem::LoadFile(model_path)) {
        CanvasSystem::ReleaseGlobal();
        std::fprintf(stderr, "nvr_viewermodel: the viewer model of %s cannot be read\n", t.where.c_str());
        return 1;
    }
    LayoutFolder* personal = theCanvasSystem->GetPersonalLayouts();
    Layout* layout = build_layout(*theCanvasSystem->GetConfigSystem(), utf8_to_utf16(o.layout_name));
    personal->AddItem(layout);
    const size_t tiles = layout->GetPlacements().size();
    const std::string layout_path = (folder / "ulayout.cui").string();
    const bool written = personal->SaveItems(layout_path);
    print_cameras(*theCanvasSystem->GetConfigSystem());
    CanvasSystem::ReleaseGlobal();
    if (!written) {
        std::fprintf(stderr, "nvr_viewermodel: cannot write %s\n", layout_path.c_str());
        return 1;
    }
    std::printf("layout \"%s\": %zu tiles\n", o.layout_name.c_str(), tiles);
    if (!o.upload) {
        std::printf("written: %s\n", layout_path.c_str());
        return 0;
    }
    if (!NVR_UploadUserFile(layout_path, NVR_USERFILE_ULAYOUT, t.host, t.port, t.user, t.password)) {
        std::fprintf(stderr, "nvr_viewermodel: the upload to %s failed\n", t.where.c_str());
        return 1;
    }
    std::printf("uploaded: ulayout.cui of %s to %s\n", o.user.c_str(), t.where.c_str());
    return 0;
}

int run(const Options& o, const std::u16string& password) {
    const Target target{utf8_to_utf16(o.host), utf8_to_utf16(o.port), utf8_to_utf16(o.user), password,
                        o.host + ":" + o.port};
    PrivateFolder scratch;
    if (scratch.path().empty()) {
        std::fputs("nvr_viewermodel: cannot make a temporary folder\n", stderr);
        return 1;
    }
    fs::path folder = scratch.path();
    if (!o.out.empty()) {
        folder = o.out;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "nvr_viewermodel: cannot create %s: %s\n", o.out.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }
    return o.personal ? make_personal_layout(o, target, scratch.path(), folder)
                      : make_model(o, target, scratch.path(), folder);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parse_options(argc, argv, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    std::optional<std::string> secret = read_password(options.password_file);
    if (!secret) return 1;
    std::u16string password = utf8_to_utf16(*secret);
    wipe(*secret);
    if (!RegisterModelClasses()) {
        wipe(password);
        std::fputs("nvr_viewermodel: the model's classes could not be registered\n", stderr);
        return 1;
    }
    const int result = run(options, password);
    wipe(password);
    return result;
}
