// The start-up road to the master storage server: the connect dialog's logic
// (list of candidates, the verification thread that pings the recording
// engine, the attempt series, the 2-second splash), the login loop with its
// credential check (which downloads the model cache), and the administrator
// check. Toolkit-free: the dialogs are reached through the view interfaces
// below, which the Qt layer implements (login/qt/) and tests fake.
//
// Threads: everything runs on the UI thread but the verification thread,
// which writes the record's address only and reports through
// NVR_InitialConnectView::PostVerifyResult (message 5120 to the dialog). The
// credential and administrator checks block the UI thread (under the wait
// cursor) for at most their 120 s time-outs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/foundation/nvr_thread_object.h"

namespace platform::http {
class Request;
}
class nvr_ClientSettings;

// The connection record. Copies between the dialog and the application carry
// every field but the address.
struct NVR_ConnectInfo {
    std::u16string name;     // the chosen list entry's display name
    std::u16string host;     // as chosen or typed
    std::u16string address;  // dotted IPv4 text of the host, rewritten by every resolution
    std::u16string port;     // decimal text
    std::u16string user;
    std::u16string password;
    void CopyFrom(const NVR_ConnectInfo& other) {
        name = other.name;
        host = other.host;
        port = other.port;
        user = other.user;
        password = other.password;
    }
};

// A master storage server candidate ("name:host:port" in the settings).
struct NVR_MasterServerEntry {
    std::u16string name;
    std::u16string host;
    std::u16string port;
    std::u16string ToSetting() const { return name + u":" + host + u":" + port; }
    // The last two colons part name, host and port; false without two.
    static bool FromSetting(std::u16string_view text, NVR_MasterServerEntry& out);
};
// The application's list: the settings' MasterStorageServerList entries in
// order, then the local entry (MasterStorageServerLocal) last.
std::vector<NVR_MasterServerEntry> NVR_LoadMasterServerList(const nvr_ClientSettings& settings);
// Saves every entry but the last (the local one) as the list keys.
void NVR_SaveMasterServerList(const std::vector<NVR_MasterServerEntry>& list, nvr_ClientSettings& settings);

// The window messages and string ids of the connect road.
inline constexpr uint32_t NVR_WM_VERIFY_RESULT = 0x0400 + 4096;  // WM_USER + 4096 = 5120
inline constexpr uint32_t IDS_USE_IP_ADDRESS = 801;
inline constexpr uint32_t IDS_NOT_USE_STORAGE_SERVER = 802;
inline constexpr uint32_t IDS_INVALID_MASTER_HOST = 665;
inline constexpr uint32_t IDS_INVALID_MASTER_PORT = 666;
inline constexpr uint32_t IDS_CONNECT_FAILED = 1100;
inline constexpr uint32_t IDS_CONNECT_CANCELLED = 1101;
inline constexpr uint32_t IDS_CONNECT_VERSION_MISMATCH = 1102;
// The built-in English texts of those ids.
std::u16string NVR_LoginString(uint32_t id);

// The ping of the recording engine: "localhost" is 127.0.0.1; the host
// resolved to IPv4 (record.address); GET "/pelorin-nvr/nvr_ping.fcgi" with
// the client header block and no credentials.
struct NVR_PingResult {
    bool reached = false;   // resolved, sent and answered 200
    bool accepted = false;  // and the body starts "pong" and the version header is "2.0mn"
};
class NVR_Ping {
  public:
    // 120 s for each of connect and receive by default.
    static constexpr int kTimeoutMs = 120000;
    NVR_PingResult Run(NVR_ConnectInfo& record, int timeout_ms = kTimeoutMs);
    // From any thread: ends a ping in progress (it then reports not reached).
    void Abort();

  private:
    std::mutex lock_;  // the request in flight
    platform::http::Request* request_ = nullptr;
    bool aborted_ = false;
};

// Delivers the verification result to its dialog; true when delivered.
class NVR_ConnectCallbackIF {
  public:
    virtual ~NVR_ConnectCallbackIF() = default;
    virtual bool Invoke(bool reached) = 0;
};
template <typename T>
class NVR_ConnectCallbackImpl final : public NVR_ConnectCallbackIF {
  public:
    NVR_ConnectCallbackImpl(T* object, bool (T::*member)(bool)) : object_(object), member_(member) {}
    bool Invoke(bool reached) override { return (object_->*member_)(reached); }

  private:
    T* object_;
    bool (T::*member_)(bool);
};

// One ping on a thread of its own; the callback gets its reached flag.
class NVR_SSVerifyThrd : public nvr_CThreadObject {
  public:
    NVR_SSVerifyThrd(NVR_ConnectInfo* record, std::unique_ptr<NVR_ConnectCallbackIF> callback,
                     int timeout_ms = NVR_Ping::kTimeoutMs);
    ~NVR_SSVerifyThrd() override;
    // Kill request, the ping aborted, then waits for the thread without limit.
    bool Stop();
    bool VersionAccepted() const { return accepted_.load(); }

  protected:
    void MainLoop() override;

  private:
    NVR_ConnectInfo* record_;
    std::unique_ptr<NVR_ConnectCallbackIF> callback_;
    NVR_Ping ping_;
    int timeout_ms_;
    std::atomic<bool> accepted_{false};
};

// What the connect dialog's logic asks of its window.
class NVR_InitialConnectView {
  public:
    virtual ~NVR_InitialConnectView() = default;
    // The choice list: its lines and the selected one (-1 none).
    virtual void SetLines(const std::vector<std::u16string>& lines, int selected) = 0;
    virtual int SelectedLine() = 0;
    // List, Connect and label enabled (focus on Connect) or disabled (focus on Cancel).
    virtual void EnableChoice(bool enable) = 0;
    virtual void EnableCancel(bool enable) = 0;
    // The one timer (id 1).
    virtual void StartTimer(int ms) = 0;
    virtual void KillTimer() = 0;
    // Posts NVR_WM_VERIFY_RESULT with wParam = reached and lParam = the
    // attempt's serial to the dialog, whose handler calls OnVerifyResult;
    // any thread.
    virtual bool PostVerifyResult(bool reached, int32_t serial) = 0;
    // Ends the dialog's modal loop with IDOK or IDCANCEL.
    virtual void EndDialog(int result) = 0;
    // The host and port dialog on the record (edits from the settings'
    // Hostname and Port); true on its OK, with the record's host and port set.
    virtual bool AskHostAndPort(NVR_ConnectInfo& record) = 0;
    // The connection error box: its text, and the removal box enabled or
    // not; true when it ended with the removal box checked.
    virtual bool ShowConnectionError(const std::u16string& text, bool removable) = 0;
};

// The connect dialog's logic (dialog 503).
class NVR_InitialConnectCore {
  public:
    enum Choice { kNone = 0, kNoServer = 1, kLocal = 2, kTyped = 3, kListed = 4 };
    enum ErrorKind { kFailed = 0, kCancelled = 1, kVersionMismatch = 2 };
    static constexpr int kSplashMs = 2000;

    // `list` is the application's (the core removes entries from it and
    // saves it); `settings` may be null in tests that need no file.
    NVR_InitialConnectCore(const NVR_ConnectInfo& record, std::vector<NVR_MasterServerEntry>* list,
                           nvr_ClientSettings* settings);
    ~NVR_InitialConnectCore();
    NVR_InitialConnectCore(const NVR_InitialConnectCore&) = delete;
    NVR_InitialConnectCore& operator=(const NVR_InitialConnectCore&) = delete;

    // Set before each showing of the dialog.
    void SetView(NVR_InitialConnectView* view) { view_ = view; }
    void SetListMode(bool list_mode) { list_mode_ = list_mode; }
    // The ping time-out of the attempts started afterwards.
    void SetPingTimeout(int ms) { ping_timeout_ms_ = ms; }

    // The dialog's events.
    void OnInitDialog();
    void OnConnect();
    void OnCancel();
    // Message 5120. A result of an attempt that was stopped since (another
    // serial) is dropped.
    void OnVerifyResult(bool reached, int32_t serial);
    void OnTimer();
    // When the window goes: timer killed, a running thread stopped.
    void OnDestroy();

    // Lines as shown, and the line pre-selected by the rules.
    std::vector<std::u16string> ListLines() const;
    int PreselectedLine() const;

    const NVR_ConnectInfo& Record() const { return record_; }
    NVR_ConnectInfo& Record() { return record_; }
    int GetChoice() const { return choice_; }
    bool IsListMode() const { return list_mode_; }
    int Attempts() const { return attempts_; }

  private:
    bool VerifyCallback(bool reached);  // on the verification thread
    void StartVerification();
    void StopThread();
    void FillList();
    void ReportError(int kind);
    void BackToList();

    NVR_ConnectInfo record_;
    std::vector<NVR_MasterServerEntry>* list_;
    nvr_ClientSettings* settings_;
    NVR_InitialConnectView* view_ = nullptr;
    bool list_mode_ = true;
    int choice_ = kNone;
    int choice_index_ = -1;
    std::unique_ptr<NVR_SSVerifyThrd> thread_;
    bool timer_pending_ = false;
    bool last_result_ = false;
    bool version_accepted_ = false;
    int attempts_ = 3;
    bool cancelled_ = false;
    int ping_timeout_ms_ = NVR_Ping::kTimeoutMs;
    std::atomic<int32_t> serial_{0};
};

// The host and port dialog's check: an empty port becomes "80"; 0 when both
// are valid, else the message id (665 host, 666 port).
uint32_t NVR_CheckHostAndPort(std::u16string_view host, std::u16string& port);
// A message of the table with its one "%s" replaced by `insert`.
std::u16string NVR_FormatLoginString(uint32_t id, std::u16string_view insert);

// The dialogs the login road shows besides the connect dialog.
class NVR_LoginUi {
  public:
    virtual ~NVR_LoginUi() = default;
    // Shows the connect dialog on the core (modeless, with its own modal
    // loop) until it ends: IDOK or IDCANCEL. The same core may come again.
    virtual int RunConnectDialog(NVR_InitialConnectCore& core) = 0;
    // The login dialog (one for all passes: the last entries stay); false on Cancel.
    virtual bool AskCredentials(std::u16string& user, std::u16string& password) = 0;
};

class NVR_MasterSSConnect {
  public:
    NVR_MasterSSConnect() = default;
    void SetConnectInfo(NVR_ConnectInfo* record) { record_ = record; }
    void SetMasterServerList(std::vector<NVR_MasterServerEntry>* list) { list_ = list; }
    void SetUi(NVR_LoginUi* ui) { ui_ = ui; }
    // With a handed-in host and credentials: no dialog unless something fails.
    void SetNoSplash(bool no_splash) { no_splash_ = no_splash; }
    // What Login does first: forget the layout shown in the video area (the shell's hook; none:
    // nothing).
    void SetForgetShownLayout(std::function<void()> forget) { forget_shown_layout_ = std::move(forget); }
    // Where the model cache goes (default: the viewer data folder's config.cui).
    void SetCachePath(std::string path) { cache_path_ = std::move(path); }
    std::string CachePath() const;

    // The connect and login sequence; false when the operator cancels.
    bool Run();
    bool Login();
    bool CheckUserCredentials(std::u16string_view user, std::u16string_view password);
    // True for an administrator, and when no storage server is used.
    bool CheckAdministrator();
    bool UsesStorageServer() const { return uses_ss_; }

    // The ping time-out of the verifications started afterwards.
    void SetPingTimeout(int ms) { ping_timeout_ms_ = ms; }

  private:
    std::u16string ResolvedHost();
    bool QuietConnect();

    NVR_ConnectInfo* record_ = nullptr;
    std::vector<NVR_MasterServerEntry>* list_ = nullptr;
    NVR_LoginUi* ui_ = nullptr;
    std::function<void()> forget_shown_layout_;
    bool no_splash_ = false;
    bool uses_ss_ = true;
    std::string cache_path_;
    int ping_timeout_ms_ = NVR_Ping::kTimeoutMs;
    std::u16string last_user_;
    std::u16string last_password_;
};
