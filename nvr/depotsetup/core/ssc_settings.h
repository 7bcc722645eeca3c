// DepotSetup's settings object: the engine-wide settings of conf/re.cfg's
// GENERAL record as the pages edit them, loaded with conf/cameras.xml and the
// built-in defaults as fall-backs, rebuilt over the file at save and written
// through a temporary file, after which the recording engine is told.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "nvr/depotsetup/core/ssc_drives.h"
#include "nvr/depotsetup/core/ssc_users.h"
#include "nvr/lib/recording/document/document.h"

inline constexpr const char* kSscConfigFile = "conf\\re.cfg";
inline constexpr const char* kSscFallbackFile = "conf\\cameras.xml";
inline constexpr const char* kSscUsersFile = "conf\\nvr_users.txt";
inline constexpr const char* kSscGroupsFile = "conf\\nvr_groups.txt";
// Held by DepotSetup and the recording engine around each read-modify-write of re.cfg.
inline constexpr const char* kSscConfigLockFile = "conf/re.cfg.lock";

inline constexpr int kSscSscver = 130;
inline constexpr size_t kSscTextMax = 100;   // TO/FROM parts, subject, POP user
inline constexpr size_t kSscPasswordMax = 20;

// "Name <address>" split into name (trailing blanks removed) and address;
// text without "<" ... ">" is all address. Each part at most 100 units.
void SSC_SplitMailAddress(std::u16string_view text, std::u16string& name, std::u16string& address);

// Whether the recording engine was told of a saved configuration through its
// configuration-changed event. Any but kTold: the engine reads the file at
// its next start.
enum class SSC_EngineTold {
    kTold,
    kNotRunning,  // no event, or no engine holds it
    kNotAllowed,  // the event is there, but this account may not set it
    kFailed,      // the event could not be opened or set for another reason
};
struct SSC_EngineNotice {
    SSC_EngineTold told = SSC_EngineTold::kTold;
    std::string detail;  // the system's words when not told
};
// How an open or set of the event that failed with `ec` counts.
SSC_EngineTold SSC_EngineToldFromError(std::error_code ec);

class SSC_Settings {
  public:
    SSC_Settings();

    // Mirrors of GENERAL.
    std::u16string name;
    int require_authentication = 1;
    bool proxy_enabled = false;
    std::string proxy_host;
    uint16_t proxy_port = 0;
    int email_enabled = 0;
    int minimum_priority_index = 0;
    std::u16string subject;
    std::u16string to;
    std::u16string from;
    std::string smtp_host;
    uint16_t smtp_port = 0;
    int authentication_mode = 0;  // 0 none, 1 SMTP, 2 POP before SMTP
    std::u16string pop_user;
    std::u16string pop_password;
    std::string pop_host;
    int pop_port = 0;
    int history_enabled = 0;
    int history_value = 0;
    int history_unit = 0;  // 0 days, 1 weeks
    int file_limit_enabled = 0;
    uint64_t file_limit_value = 0;
    int file_limit_unit = 0;  // 0 hours, 1 megabytes
    int low_disk_level = 0;
    int load_reduction = 1;

    SSC_Drives drives;
    SSC_UserFiles users;

    int GetPriority(size_t index) const { return index < kNvrEventCodes ? priorities_[index] : 0; }
    void SetPriority(size_t index, int value) {
        if (index < kNvrEventCodes) priorities_[index] = value;
    }

    // Fills the members from conf/re.cfg, else the fall-back, else the
    // defaults (then `is_new`). Only a missing file counts as absent: any
    // other error is reported in `error`, the result is false and saving the
    // configuration stays refused until a load succeeds.
    bool Load(const char* read_name, const char* fallback_name, bool& is_new, std::string* error = nullptr);
    // Re-reads the file over the defaults and sets every managed field.
    bool BuildDocument(const char* read_name, const char* fallback_name, std::string* error = nullptr);
    NvrDocument* Document() const { return document_.get(); }
    // The start-up copy of the application's settings into the dialog's.
    void Copy(const SSC_Settings& other);

    // The save of the configuration: under the configuration lock, the
    // document is rebuilt over the current file, written and the engine told.
    bool SaveConfiguration(int& err, std::string* error = nullptr, SSC_EngineNotice* notice = nullptr);

  private:
    int priorities_[kNvrEventCodes] = {};
    NvrDocumentPtr document_;
    bool load_failed_ = false;
};

// Writes conf/re.cfg from the document: temporary file, fsync, rename (mode
// 0600, the replaced file's owner kept), then sets the engine's
// configuration-changed event when the engine runs; `notice` (optional)
// tells whether it was told, and a failure to tell is logged. `err` is an
// errno value.
bool SSC_WriteConfigFile(const NvrDocument& doc, const char* write_name, int& err, SSC_EngineNotice* notice = nullptr);

// The clock of the generation comment (tests pin it); nullptr restores time().
void SSC_SetClock(time_t (*clock)());
