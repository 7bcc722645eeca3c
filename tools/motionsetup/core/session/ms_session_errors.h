// The session's error handling without widgets: the setting-error and viewer-error tables
// (each error's box text and status-bar text, string ids) and MS_ErrorPolicy, what the view does
// with an error (its message 1109): the status text first; an error with a box then ends the
// session, except in modes 0 and 6: editing ends (notification 32), the box shows (while opening,
// modes 1 and 3, always; once open, without "-L" or for 61240 only), then a full disconnect and
// the tool's close. A second ending error that arrives while one is handled (the box is modal)
// is dropped. The close asks for exit code 255 except after 61297 (another tool uses the camera).
//
// Threads: the user-interface thread only (the view posts itself the errors its workers report).
#pragma once

#include <cstdint>

// The session modes of the view.
enum MS_SessionMode : int {
    kMsModeUnconnected = 0,
    kMsModeOpeningSettings = 1,
    kMsModeSettingsOnly = 2,
    kMsModeOpeningImages = 3,
    kMsModeWaitingImage = 4,
    kMsModeReceiving = 5,
    kMsModeDisconnecting = 6,
    kMsModeSuspended = 7,
};

// String ids of an error; 0 for none.
struct MS_ErrorMessages {
    uint32_t box = 0;
    uint32_t status = 0;
    bool operator==(const MS_ErrorMessages&) const = default;
};

// The setting client's error types 1 to 10 (with "-solo", 61298 in place of 61297).
MS_ErrorMessages MS_SettingErrorMessages(int type, bool solo);
// The viewer's error codes -7 to -1.
MS_ErrorMessages MS_ViewerErrorMessages(int code, bool solo);

// What the policy needs of the view.
class MS_ErrorPolicyHost {
  public:
    virtual ~MS_ErrorPolicyHost() = default;
    // The status-bar text `id`, kept 5 seconds.
    virtual void ShowStatusText(uint32_t id) = 0;
    // Child notification 32 (sent): editing ends before the session does.
    virtual void NotifyErrorBox() = 0;
    // Disconnect type 1.
    virtual void DisconnectAll() = 0;
    // CMotionSetupApp::CloseTool.
    virtual void CloseTool(bool set_exit_code) = 0;
};

class MS_ErrorPolicy {
  public:
    static constexpr uint32_t kNoAccess = 61240, kOtherTool = 61297;

    explicit MS_ErrorPolicy(MS_ErrorPolicyHost& host) : host_(host) {}

    // An error in session mode `mode`; `launcher` the tool was started with "-L". Boxes go
    // through ui_services() (caption 57344, warning).
    void Handle(int mode, bool launcher, MS_ErrorMessages messages);
    bool handling() const { return handling_; }

  private:
    MS_ErrorPolicyHost& host_;
    bool handling_ = false;
};
