// The start-up's decisions that depend only on the settings and the command
// line: the selection mode, whether a storage server is used, where the
// master connection record's address and login come from, how the main
// window first shows, the title's server name, the icon of a message box,
// and the restart flag with its writers.
#pragma once

#include <cstdint>
#include <string>

struct CUI_CommandLine;
struct NVR_ConnectInfo;
class nvr_ClientSettings;

// The restart flag: set by "-appstart=" and by the Change Master Storage
// Server command, read once by the start-up (and cleared there), cleared by a
// refused close so that a cancelled exit does not restart.
class CUI_RestartFlag {
  public:
    void SetFromCommandLine(const CUI_CommandLine& options);
    void OnChangeMasterServer() { set_ = true; }
    void OnCloseRefused() { set_ = false; }
    // The start-up's one reading: the value, then the flag is clear.
    bool TakeAtStartUp() {
        const bool was = set_;
        set_ = false;
        return was;
    }
    // Tested again when the program ends.
    bool IsSet() const { return set_; }

  private:
    bool set_ = false;
};

// 1 after a restart (the connect dialog shows again), else the settings'
// SelectStorageServer.
int32_t CUI_SelectionMode(bool restarting, const nvr_ClientSettings& settings);

// The uses-a-storage-server flag after the selection mode: it becomes false
// when the mode is 0, Hostname is empty and no "-h=" host was given;
// otherwise the command line's flag stands.
bool CUI_UsesStorageServer(int32_t selection_mode, const nvr_ClientSettings& settings,
                           const CUI_CommandLine& options);

// Fills the master connection record for the connect sequence: with
// selection mode 0 host and port from the settings' Hostname and Port, then,
// when "-h=" gave a host, host, port, user and password from the command line.
void CUI_FillMasterRecord(int32_t selection_mode, const nvr_ClientSettings& settings,
                          const CUI_CommandLine& options, NVR_ConnectInfo& record);

// How the main window first shows.
enum class CUI_ShowMode {
    kHidden,     // "-hide=1"
    kSized,      // a window size was given: that size at its place, on top
    kMaximized,  // otherwise
};
struct CUI_FirstShow {
    CUI_ShowMode mode = CUI_ShowMode::kMaximized;
    int32_t width = 0;  // kSized: the size given (0: the other one only)
    int32_t height = 0;
    bool full_screen = false;  // then the full-screen command follows at once
};
CUI_FirstShow CUI_ChooseFirstShow(const CUI_CommandLine& options);

// The server name the title shows: the record's name, else its host; empty
// without a storage server (the title then names that mode).
std::u16string CUI_TitleServerName(bool uses_storage_server, const NVR_ConnectInfo& master);

// Message box types: a type without an icon gets the exclamation icon when
// it is OK, OK/Cancel, Yes/No/Cancel or Yes/No; other types keep none.
inline constexpr uint32_t CUI_MB_OK = 0x0;
inline constexpr uint32_t CUI_MB_OKCANCEL = 0x1;
inline constexpr uint32_t CUI_MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t CUI_MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t CUI_MB_YESNO = 0x4;
inline constexpr uint32_t CUI_MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t CUI_MB_TYPEMASK = 0xF;
inline constexpr uint32_t CUI_MB_ICONMASK = 0xF0;
inline constexpr uint32_t CUI_MB_ICONEXCLAMATION = 0x30;
uint32_t CUI_MessageBoxType(uint32_t type);
