// The application object's start-up and shutdown (see canvas_ui_app.h).
#include "nvr/viewer/shell/canvas_ui_app.h"

#include <unistd.h>

#include <filesystem>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_search_camera.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_log.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/shell/dde_server.h"
#include "nvr/viewer/shell/model_caches.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform/resources/string_table.h"
#include "platform/text/utf.h"

namespace {

CCanvasUIApp* g_app = nullptr;

// Characters of a language path that count.
constexpr size_t kMaxResourcePath = 255;

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

}  // namespace

CCanvasUIApp* GetCanvasUIApp() {
    return g_app;
}

CCanvasUIApp::CCanvasUIApp(CUI_AppHost& host) : host_(host) {
    settings_.emplace();  // reads "operatorconsole.ini" at once
    g_app = this;
}

CCanvasUIApp::~CCanvasUIApp() {
    Shutdown();
    if (g_app == this) g_app = nullptr;
}

void CCanvasUIApp::LoadResourceModule() {
    language_ = platform::resources::user_language();
    platform::resources::StringTable& strings = CUI_Strings();
    // "-r=" names the folder of the language file; a folder without one, or
    // None given, leaves the program's own folder, then the built-in texts.
    if (!options_.resource_path.empty()) {
        const std::u16string path = options_.resource_path.substr(0, kMaxResourcePath);
        language_file_loaded_ =
            strings.load_language_file(platform::text::utf16_to_utf8(path), language_) == 0;
    }
    if (!language_file_loaded_) {
        const std::string folder = ProgramFolder();
        language_file_loaded_ = !folder.empty() && strings.load_language_file(folder, language_) == 0;
    }
}

std::vector<NVR_MasterServerEntry> CCanvasUIApp::CandidateEntries() const {
    std::vector<NVR_MasterServerEntry> entries;
    for (const StorageServer* server : candidates_)
        entries.push_back({server->GetName(), server->GetHost(), server->GetPort()});
    return entries;
}

void CCanvasUIApp::TakeCandidateEntries(const std::vector<NVR_MasterServerEntry>& entries) {
    candidates_.Clear();
    for (const NVR_MasterServerEntry& e : entries) {
        auto* server = new StorageServer(e.name);
        server->SetHost(e.host);
        server->SetPort(e.port);
        candidates_.Add(server);
    }
}

bool CCanvasUIApp::InitInstance(std::u16string_view command_line) {
    // The command line.
    uses_storage_server_ = true;
    ParseCommandLine(command_line, options_, &*settings_);
    restart_.SetFromCommandLine(options_);
    // The language texts.
    LoadResourceModule();
    // One viewer per user.
    const CUI_InstanceCheck instance = host_.CheckSingleInstance(restart_.IsSet(), MaskPasswords(command_line));
    if (instance == CUI_InstanceCheck::kAnswered) return false;
    // The log (its result is not looked at).
    (void)nvr_ViewerLogInit();
    log_opened_ = true;
    log_set_level(options_.log_level);
    log_detail("CCanvasUIApp::InitInstance() Start up OperatorConsole!\n");
    if (instance == CUI_InstanceCheck::kFirstWithoutLock)
        log_warn("CCanvasUIApp::InitInstance() The copy that asked for this restart still holds the "
                 "single-instance lock; this copy runs without it\n");
    LogCommandLine(command_line);
    // No toolkit start-up of its own here; the machine stays awake.
    host_.KeepSystemAwake();
    // Sockets need no start; the HTTP client keeps no per-server cap.
    (void)InitWinsock();
    // The candidates.
    RegisterModelClasses();
    BuildMasterServerList(*settings_, candidates_);
    // Selection mode and the storage-server flag.
    const int32_t selection_mode = CUI_SelectionMode(restart_.TakeAtStartUp(), *settings_);
    uses_storage_server_ = CUI_UsesStorageServer(selection_mode, *settings_, options_);
    // Connect and log in.
    if (uses_storage_server_) {
        CUI_FillMasterRecord(selection_mode, *settings_, options_, master_);
        std::vector<NVR_MasterServerEntry> entries = CandidateEntries();
        const CUI_ConnectOutcome outcome =
            host_.RunConnectSequence(master_, options_.no_splash != 0, entries);
        TakeCandidateEntries(entries);
        if (!outcome.go_on) return false;
        uses_storage_server_ = outcome.connected;
        if (uses_storage_server_) administrator_ = outcome.administrator;
    }
    // The model and layout caches (the connect has just downloaded the model).
    caches_ = std::make_unique<CUI_ModelCaches>(GetViewerDataFolder(), *settings_, master_, host_.Transport(),
                                                host_.Clock());
    caches_->SetUsesStorageServer(uses_storage_server_);
    caches_->LoadConfigOrFresh(/*skip_download=*/true);
    caches_->LoadLayoutsOrDefaults();
    // The login into every storage server of the model.
    ConfigSystem* config = theCanvasSystem ? theCanvasSystem->GetConfigSystem() : nullptr;
    if (uses_storage_server_ && config) {
        for (StorageServer* server : config->GetStorageServers()) {
            server->SetUser(master_.user);
            server->SetPassword(master_.password);
        }
    }
    // The camera client and the stream client's master address.
    KXC_CreateCameraMgr();
    camera_manager_ = true;
    if (uses_storage_server_) {
        VSP_Mgr::vm_GetInstance()->vm_SetMasterHost(master_.host);
        VSP_Mgr::vm_GetInstance()->vm_SetMasterPort(master_.port);
    }
    // The main window, its title, its first showing.
    if (!host_.CreateMainFrame()) return false;
    host_.SetFrameTitle(CUI_TitleServerName(uses_storage_server_, master_));
    host_.ShowMainFrame(CUI_ChooseFirstShow(options_));
    // The outside interface (a failure to listen is ignored).
    dde_ = std::make_unique<CDdeServer>();
    (void)dde_->DdeServerInit();
    // Every storage server's details, answered to the main window.
    if (config) {
        for (StorageServer* server : config->GetStorageServers()) host_.QueueDetailsRequest(*server);
    }
    return true;
}

void CCanvasUIApp::Shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (camera_manager_) KXC_DestroyCameraMgr();
    camera_manager_ = false;
    caches_.reset();
    CanvasSystem::ReleaseGlobal();
    CloseSharedInternetSession();
    if (language_file_loaded_) CUI_Strings().unload_language_file();
    language_file_loaded_ = false;
    if (log_opened_) {
        log_detail("CCanvasUIApp::~CCanvasUIApp() Application closed\n");
        log_shutdown();
        log_opened_ = false;
    }
    candidates_.Clear();
    // The new copy starts last: after this run's settings are written and
    // The lock is free, so it reads them and waits for nobody.
    const bool restart = restart_.IsSet();
    host_.ReleaseSingleInstance();
    dde_.reset();  // stops listening and removes the socket
    settings_.reset();  // writes "operatorconsole.ini"
    if (restart) {
        const std::string arg = "-appstart=" + std::to_string(::getpid());
        (void)host_.StartProgramAgain({platform::text::utf8_to_utf16(arg)});
    }
}

bool CCanvasUIApp::SaveAllModified() {
    if (!host_.QueryCloseView()) {
        restart_.OnCloseRefused();
        return false;
    }
    return true;
}

void CCanvasUIApp::OnChangeMasterServer() {
    restart_.OnChangeMasterServer();
    (void)host_.PostFrameCommand(ID_APP_EXIT);
}

void CCanvasUIApp::RestartMainView() {
    (void)SaveAllModified();
    (void)host_.PostFrameCommand(ID_BUILD_MAIN_VIEW);
}

void CCanvasUIApp::OnActivationRequest(std::u16string_view masked_line) {
    log_detail("CCanvasUIApp::ActivateWindow() Activation requested: %s\n",
               platform::text::utf16_to_utf8(masked_line).c_str());
}

int CCanvasUIApp::ShowMessageBox(platform::ui::WindowHandle owner, std::u16string_view text, uint32_t type,
                                 uint32_t help_id) {
    (void)owner;  // boxes are owned by the main window
    const int button =
        platform::ui::ui_services().message_box(text, kCanvasUIAppName, CUI_MessageBoxType(type), help_id);
    host_.RestoreMainFrameIfMinimized();
    return button;
}

int CCanvasUIApp::ShowMainWindowMessageBox(std::u16string_view text, uint32_t type, uint32_t help_id) {
    return ShowMessageBox(nullptr, text, type, help_id);
}
