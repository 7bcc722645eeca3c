// CCanvasUIApp: the viewer's one application object. It owns the process-wide
// state (settings, command-line options, language texts, the master storage
// server record and candidates, the model caches) and runs the start-up in
// its fixed order (InitInstance) and the shutdown (Shutdown, also run by the
// destructor).
//
// What it needs of the window system and the machine goes through
// CUI_AppHost: the single instance, the connect sequence's dialogs, the main
// window, the details requests, the restart. The program gives it the Qt
// host; tests give it a fake and watch the order.
//
// Shutdown order: camera manager, model, internet session, language texts,
// the closing log line, candidates, single-instance lock, settings (the INI
// is written), and only then, when asked to, the new copy is started, so
// that it reads this run's settings and finds the lock free.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "nvr/viewer/shell/command_line.h"
#include "nvr/viewer/shell/master_server_list.h"
#include "nvr/viewer/shell/startup_rules.h"
#include "platform/ui/ui_services.h"

class CDdeServer;
class CUI_ModelCaches;
class CUI_UserFileTransport;
class StorageServer;
namespace platform::clock {
class Clock;
}

// Caption of every message box, and the version the log names.
inline constexpr char16_t kCanvasUIAppName[] = u"Dudivuz Edero Zazeradu ZD-Mini v2.0";
// Command ids the application answers or sends.
inline constexpr uint32_t ID_APP_ABOUT = 57664;
inline constexpr uint32_t ID_APP_EXIT = 57665;
inline constexpr uint32_t ID_CHANGE_MASTER_SERVER = 32789;
inline constexpr uint32_t ID_BUILD_MAIN_VIEW = 1424;

// The outcome of the connect sequence.
struct CUI_ConnectOutcome {
    bool go_on = false;      // false: the operator cancelled (the program ends)
    bool connected = false;  // false: the operator chose to work without a storage server
    bool administrator = false;
};

// How a start met the single instance.
enum class CUI_InstanceCheck {
    kFirst,     // this copy runs
    kAnswered,  // another copy runs (it was asked to come forward): end silently
    // A restart whose old copy still held the lock after the wait: this copy runs (the restart
    // asked for it) without the lock.
    kFirstWithoutLock,
};

class CUI_AppHost {
  public:
    virtual ~CUI_AppHost() = default;

    // One viewer per user. `restarting`: started by the viewer's own restart,
    // so the old copy's lock is waited for. `masked_line`: the command line
    // with its passwords masked, for the copy that runs.
    virtual CUI_InstanceCheck CheckSingleInstance(bool restarting, const std::u16string& masked_line) = 0;
    // Lets the lock go (called before a restart starts the new copy).
    virtual void ReleaseSingleInstance() = 0;
    // Keeps the machine from sleeping while the viewer runs.
    virtual void KeepSystemAwake() = 0;

    // The connect dialog, verification, login and the model download into
    // the cache; then the administrator check when connected.
    virtual CUI_ConnectOutcome RunConnectSequence(NVR_ConnectInfo& record, bool no_splash,
                                                  std::vector<NVR_MasterServerEntry>& candidates) = 0;
    // The storage server's user files.
    virtual CUI_UserFileTransport& Transport() = 0;
    virtual const platform::clock::Clock& Clock() = 0;

    // The main window: made (false when it cannot be), titled, shown.
    virtual bool CreateMainFrame() = 0;
    virtual void SetFrameTitle(const std::u16string& server_name) = 0;
    virtual void ShowMainFrame(const CUI_FirstShow& show) = 0;
    // Restores the main window when it is minimised (after a message box).
    virtual void RestoreMainFrameIfMinimized() = 0;
    // Posts a command to the main window; false when there is none.
    virtual bool PostFrameCommand(uint32_t command) = 0;
    // Whether the shown view may be left (its save question); true without one.
    virtual bool QueryCloseView() = 0;

    // Queues the details request of one storage server, answered to the main window.
    virtual void QueueDetailsRequest(StorageServer& server) = 0;

    // Starts this program again with `arguments`, without a shell, in the
    // current folder. False when it could not be started.
    virtual bool StartProgramAgain(const std::vector<std::u16string>& arguments) = 0;
};

class CCanvasUIApp {
  public:
    // Reads the settings ("operatorconsole.ini" in the viewer data folder)
    // at once; becomes the process-wide application object.
    explicit CCanvasUIApp(CUI_AppHost& host);
    // Shutdown() when it has not run yet.
    ~CCanvasUIApp();
    CCanvasUIApp(const CCanvasUIApp&) = delete;
    CCanvasUIApp& operator=(const CCanvasUIApp&) = delete;

    // The start-up over `command_line` (the arguments after the program's
    // name, joined by blanks). True to run the event loop; false to end the
    // program (another copy runs, or the operator cancelled the connect).
    bool InitInstance(std::u16string_view command_line);
    // The shutdown's steps; the second call does nothing.
    void Shutdown();

    // Nonzero when the program may close: the shown view's question decides;
    // a refusal clears the restart flag.
    bool SaveAllModified();
    // Command 32789: restart after this run ends, then Exit.
    void OnChangeMasterServer();
    // Saves what is open, then asks the main window for a fresh main view.
    void RestartMainView();
    // A later start asked this copy to come forward (its masked command line).
    void OnActivationRequest(std::u16string_view masked_line);

    // Every message box of the viewer: the application's name as caption,
    // an icon for the plain types (CUI_MessageBoxType); the button pressed.
    int ShowMessageBox(platform::ui::WindowHandle owner, std::u16string_view text, uint32_t type,
                       uint32_t help_id = 0);
    int ShowMainWindowMessageBox(std::u16string_view text, uint32_t type, uint32_t help_id = 0);

    OwnedStorageServerVector& GetMasterServerList() { return candidates_; }
    uint32_t GetUILanguage() const { return language_; }
    bool IsAdministrator() const { return uses_storage_server_ && administrator_; }
    bool UsesStorageServer() const { return uses_storage_server_; }
    const CUI_CommandLine& Options() const { return options_; }
    const NVR_ConnectInfo& MasterConnectInfo() const { return master_; }
    NVR_ConnectInfo& MasterConnectInfo() { return master_; }
    nvr_ClientSettings& Settings() { return *settings_; }
    CUI_ModelCaches* Caches() { return caches_.get(); }
    bool RestartRequested() const { return restart_.IsSet(); }
    bool IsModelChanged() const { return model_changed_; }
    void SetModelChanged(bool changed) { model_changed_ = changed; }
    bool FpsRecording() const { return options_.fps_rec != 0; }
    bool IsHidden() const { return options_.hide == 1; }
    bool IsMenuDisabled() const { return options_.disable_menu == 1; }
    CUI_AppHost* Host() { return &host_; }
    // The outside interface's socket, null until the main window is shown (and when it could not
    // listen, it is kept all the same).
    CDdeServer* DdeServer() { return dde_.get(); }

  private:
    void LoadResourceModule();
    std::vector<NVR_MasterServerEntry> CandidateEntries() const;
    void TakeCandidateEntries(const std::vector<NVR_MasterServerEntry>& entries);

    CUI_AppHost& host_;
    NVR_ConnectInfo master_;
    CUI_CommandLine options_;
    uint32_t language_ = 0;
    bool language_file_loaded_ = false;
    bool administrator_ = false;
    CUI_RestartFlag restart_;
    bool uses_storage_server_ = true;
    OwnedStorageServerVector candidates_;
    bool model_changed_ = false;
    std::unique_ptr<CUI_ModelCaches> caches_;
    std::unique_ptr<CDdeServer> dde_;
    std::optional<nvr_ClientSettings> settings_;
    bool log_opened_ = false;
    bool camera_manager_ = false;
    bool shut_down_ = false;
};

// The application object (null before it is made and after it is gone).
CCanvasUIApp* GetCanvasUIApp();

// The exception filter has no counterpart here: nothing to reset.
inline void ResetUnhandledExceptionFilter() {}

// Exact comparison (case counts).
inline bool WideStringEquals(std::u16string_view a, std::u16string_view b) {
    return a == b;
}
