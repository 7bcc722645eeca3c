// The main dialog's logic without its widgets: what the pages hold, the
// start-up loads, the save cycle behind "Apply", the Exit decision and the
// end of the wait for a restart. Questions and messages go through the UI
// services (platform/ui); the dialog answers the few calls of SSC_SaveHost.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "nvr/depotsetup/core/ssc_settings.h"
#include "nvr/depotsetup/logic/ssc_checks.h"

struct SSC_UserPageData {
    bool require_authentication = false;
    std::vector<bool> administrators;  // one per user, in list order
    bool modified = false;
};

struct SSC_EventsPageData {
    // The selection of each event's list (priority - 1); -1 for no selection
    // and for the events without a list, whose stored priority is kept.
    std::array<int, kNvrEventCodes> selection{};
    bool modified = false;
};

// What the save cycle needs of the dialog.
class SSC_SaveHost {
  public:
    virtual ~SSC_SaveHost() = default;
    // The pages' controls into the controller's page data.
    virtual void ReadControls() = 0;
    virtual void Focus(SSC_Field field) = 0;
    // The page data's modified flags were cleared by a save.
    virtual void PagesSaved() = 0;
    // Start, Stop, Apply and Exit are disabled and the services restarted.
    virtual void BeginRestart() = 0;
};

enum class SSC_ExitDecision { Stay, End, EndAfterRestart };
enum class SSC_RestartWait { Waiting, Done, TimedOut };
inline constexpr std::chrono::seconds kSscRestartWaitBound{60};

// The seven file names of the dialog.
struct SSC_FileNames {
    const char* read_config = kSscConfigFile;
    const char* fallback_config = kSscFallbackFile;
    const char* users = kSscUsersFile;
    const char* groups = kSscGroupsFile;
};

class SSC_MainController {
  public:
    explicit SSC_MainController(SSC_Settings& settings) : settings_(settings) {}

    // Loads the configuration and the users files and takes the drive
    // snapshot; a missing configuration presets the settings page modified.
    // False (with `error`) when a file exists but cannot be read: saving
    // that file stays refused, the rest works.
    bool Start(std::string* error = nullptr);
    bool is_new() const { return is_new_; }

    // The page data filled from the settings, as the pages show them at start.
    void LoadPages();

    // The save cycle; true when everything was written.
    bool Apply(SSC_SaveHost& host);
    // "Exit" or a close of the window. `restarting`: a restart is under way.
    SSC_ExitDecision Exit(SSC_SaveHost& host, bool restarting);
    // Whether the last good save decided a restart.
    bool restart_decided() const { return restart_decided_; }

    bool AnyModified() const {
        return settings_page.modified || events_page.modified || notification_modified || users_page.modified;
    }

    SSC_Settings& settings() { return settings_; }
    SSC_FileNames files;
    SSC_SettingsPageData settings_page;
    SSC_UserPageData users_page;
    SSC_EventsPageData events_page;
    bool notification_modified = false;

  private:
    void CopyPagesIntoSettings();
    bool WriteFiles();

    SSC_Settings& settings_;
    bool is_new_ = false;
    bool restart_decided_ = false;
};

// Where the wait for a restart stands after a status tick: done when no
// restart is pending and both engines run; timed out at the bound.
SSC_RestartWait SSC_RestartWaitState(bool restarting, int recording_state, int access_state,
                                     std::chrono::milliseconds waited,
                                     std::chrono::milliseconds bound = kSscRestartWaitBound);
// The events that have a list on the events page, by event index.
bool SSC_EventHasRow(size_t index);
