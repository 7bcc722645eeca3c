// MS_SessionController: the main view's session logic without widgets. It keeps the session
// mode (in the data object), turns every document callback into a message posted to the view's
// window and handles it there, and runs the session's pieces with the view's widgets: the error
// tables and MS_ErrorPolicy, MS_StatusDisplay (the camera's motion detection status display),
// MS_FrameRateCounter, MS_PictureCheck and the mode rules (ms_session_modes), suspend and resume
// included. The Qt view owns it, delivers the posted messages to `OnMessage` and lends its
// widgets through MS_SessionHost.
//
// Modes: 0 unconnected, 1 opening the setting session, 2 settings open without images,
// 3 opening the images, 4 waiting for the first live image, 5 receiving, 6 disconnecting,
// 7 disconnected by a suspend (reconnected on resume). Connected: 2 to 5; receiving: 4 and 5.
//
// Threads: the document's callbacks arrive on its workers' threads and only post, except the
// live and played frames, which are checked and handed on there (a new picture size is posted,
// never sent). Everything else runs on the user-interface thread. The view lock guards the
// frame listener; the frame-rate counter and the picture check have locks of their own; the
// mode is the data object's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/thread/message_queue.h"
#include "platform/ui/ui_services.h"
#include "tools/motionsetup/core/data/ms_setup_data.h"
#include "tools/motionsetup/core/document/ms_document.h"
#include "tools/motionsetup/core/ms_app.h"
#include "tools/motionsetup/core/ms_main_frame_listener.h"
#include "tools/motionsetup/core/ms_settings.h"
#include "tools/motionsetup/core/session/ms_frame_rate_counter.h"
#include "tools/motionsetup/core/session/ms_menu_states.h"
#include "tools/motionsetup/core/session/ms_picture_check.h"
#include "tools/motionsetup/core/session/ms_session_errors.h"
#include "tools/motionsetup/core/session/ms_session_modes.h"
#include "tools/motionsetup/core/session/ms_status_display.h"
#include "tools/motionsetup/core/session/ms_view_ctrl_from_child.h"

// The view's own window messages (the document's callbacks and the children's requests).
enum MS_ViewMessage : uint32_t {
    kMsMsgConnect = 1072,          // wparam the connection type
    kMsMsgCameraOperation = 1075,  // wparam the code, payload the record (may be absent)
    kMsMsgChildSend = 1079,        // wparam the code, payload an MS_Size (code 23) or a record
    kMsMsgChildNotify = 1080,      // wparam the code, lparam the value
    kMsMsgControlRight = 1088,     // wparam the code
    kMsMsgCameraValue = 1092,      // wparam the code, lparam the value
    kMsMsgPresetList = 1093,       // payload a std::vector<CPresetData>
    kMsMsgSettingsLoaded = 1094,   // wparam the first-load flag, payload a CKxsData
    kMsMsgSettingsSaved = 1095,
    kMsMsgRecordingError = 1096,  // wparam the code
    kMsMsgCameraStatus = 1106,    // wparam the value
    kMsMsgMdStatusResult = 1107,  // wparam the failed request's code
    kMsMsgSetMode = 1108,         // wparam the mode
    kMsMsgError = 1109,           // wparam the box text id, lparam the status text id
};

// The child notifications (messages 1079 and 1080) the controller sends or acts on.
enum MS_ChildNote : int {
    kMsNoteDisplaySize = 1,
    kMsNoteStatusDisplay = 2,
    kMsNoteExternalIo = 3,
    kMsNoteLiveState = 4,
    kMsNoteOperationMoved = 5,
    kMsNoteOperation = 6,
    kMsNoteConnectRequest = 7,
    kMsNoteAreaSelected = 8,
    kMsNotePasted = 17,
    kMsNoteAutoSensitivity = 19,
    kMsNoteFrameRateSetting = 20,
    kMsNotePictureSize = 23,
    kMsNoteFrameRateReset = 24,
    kMsNoteCameraStatus = 26,
    kMsNoteHold = 27,
    kMsNoteAudioOutput = 30,
    kMsNoteRecordFailed = 31,
    kMsNoteEndEditing = 32,
    kMsNoteModeChanged = 33,
    kMsNoteBeforeSelect = 34,
    kMsNoteCompareSettings = 35,
    kMsNoteBeforeSave = 36,
    kMsNoteSaved = 37,
    kMsNoteMdEnabled = 39,
    kMsNoteClearReceivingSize = 40,
};

// Which children a notification reaches: the image sheet, the settings panel.
enum MS_ChildTargets : int { kMsToNone = 0, kMsToSheet = 1, kMsToPanel = 2, kMsToBoth = 3 };

// What the controller needs of the view's widgets.
class MS_SessionHost {
  public:
    // Message 1080 posted to the children named.
    virtual void PostToChildren(int targets, int code, intptr_t value) = 0;
    // Message 1079 sent (synchronously) to the children named.
    virtual void SendToChildren(int targets, int code, const void* pointer) = 0;
    virtual void RedrawSheet() = 0;
    // Panel and pages show the data object anew (settings loaded).
    virtual void RefreshPages() = 0;
    // The Live page's frame (decoding worker's thread): nonzero when the page took it.
    virtual int GiveLiveFrame(std::unique_ptr<CImgBuffer>& image) = 0;
    // The Video page's frame (player's thread): its answer.
    virtual bool GiveVideoFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t status) = 0;

  protected:
    ~MS_SessionHost() = default;
};

class MS_SessionController final : public CMotionSetupViewEventLisner, public CMotionSetupViewCtrlFromChild {
  public:
    // `window`: where the controller posts its messages (the view's); the owner hands each of
    // them back to OnMessage on the user-interface thread.
    MS_SessionController(CMotionSetupApp& app, MS_SessionHost& host, platform::ui::WindowHandle window,
                         platform::clock::Clock& clock = platform::clock::real_clock());
    MS_SessionController(const MS_SessionController&) = delete;
    MS_SessionController& operator=(const MS_SessionController&) = delete;

    CMotionSetupData& data() { return data_; }
    const CMotionSetupData& data() const { return data_; }
    int32_t mode() const { return data_.GetConnectionState(); }
    bool IsVideoMode() const { return data_.GetImageMode() == 1; }

    // The document's control (null: none) and the frame's listener (null: none; under the view lock).
    void SetDocument(CMotionSetupDocumentCtrl* document) {
        document_ = document;
        status_display_.SetDocument(document);
    }
    void SetFrameListener(CMotionSetupMainFrameEventLisner* frame);

    // The view's first update: mode 0, then a connection when the record is complete, else the
    // unconnected title.
    void OnInitialUpdate();
    // A message this controller posted, on the user-interface thread.
    void OnMessage(const platform::thread::Message& message);

    // The user settings the view takes at its creation: the recording time and self-timer into
    // the data object, the display size (above 2 read as medium) and the toolbar flag.
    void ReadSettings(const MS_Settings& settings);
    int32_t screen_size() const { return screen_size_; }
    bool toolbar_shown() const { return toolbar_shown_; }

    // The menu: what its states depend on, one command's state, and a command chosen. Connect
    // (32785) connects the connection record when it is complete; Disconnect (32783) asks about
    // unsaved settings first; Load (1064), Save (1066) and Stop communication (1076) run only
    // when their state allows.
    MS_MenuInputs MenuInputs() const;
    MS_CommandState CommandState(uint32_t command) const { return MS_GetCommandState(command, MenuInputs()); }
    void OnCommand(uint32_t command);

    // User-interface thread.
    void Connect(int type);
    // 1 full, 2 images only, 3 suspend.
    void Disconnect(int type);
    void OnPowerEvent(uint32_t event);
    // Closing the main window: false keeps it (the user kept unsaved settings); else the
    // session is closed fully.
    bool CanClose();
    // The Disconnect command: unsaved settings are asked about first.
    void DisconnectCommand();
    // CMotionSetupViewCtrlFromChild
    void Notify(int code, const void* pointer) override;
    // A child's notification (message 1080, posted).
    void PostNotify(int code, intptr_t value) override;
    int GetCameraInfo(int32_t camera, CQVCameraInfo* out) override;
    int GetCameraInfoEx(int32_t camera, CQVDataCamDataEx* out) override;
    int GetCameraName(int index, CQVHttpNameData* out) override;
    int OperateCamera(const CQVDataCamOpe& operation) override;
    int RequestCameraControl(bool get) override;
    bool IsPresetCameraAvailable() override;
    bool IsAtPresetPosition() override;
    int StartRecording() override;
    int StopRecording(bool discard) override;
    int GetVideoText(int index, std::u16string* out) override;
    int RefreshVideoList(const std::filesystem::path& folder) override;
    int OpenVideo(int index) override;
    int IsVideoSelected() override;
    int DeleteVideo(int index) override;
    int GetPlayerState() override;
    int GetPlayerStep() override;
    int GetVideoFrameCount() override;
    int PlayVideo(int step) override;
    int ShowVideoFrame(int index) override;
    // Text 61255 sets the message pane at once; any other asks the frame for the string with
    // the mode (MS_StatusMode).
    void ShowStatus(uint32_t text_id, const std::u16string* value, int mode) override;
    // The camera status display (menu command 1028 and notification 2).
    void SetStatusDisplay(bool on);
    // Loading and saving: the setting session idle, the status display off, no automatic
    // sensitivity, and images open (4, 5) or settings only with the video page. Stopping the
    // communication: the same with the setting session busy.
    bool CanLoadOrSave() const;
    bool CanStopCommunication() const;
    // Commands 1064 and 1066; a save with two areas of one non-empty name (or second-language
    // name, with a language file) shows 61303 (61304) and saves nothing.
    void LoadSettings();
    void SaveSettings();
    // A key going down, before translation (virtual key codes): Esc and F1 to F4 select area 0
    // (none) to 4 while connected and no automatic sensitivity runs, when the area differs from
    // the selected one and is in use (or is 0). True for those five keys, whatever they did.
    bool HandleKey(uint32_t virtual_key) override;
    // Recomputes the modified flag against the settings last read from the camera.
    void UpdateModifiedFlag();

    // CMotionSetupViewEventLisner (the document's workers)
    bool OnPlayerFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t status) override;
    void OnControlRightChanged(int code, int value) override;
    void OnCameraStatus(int value) override;
    int OnLiveFrame(std::unique_ptr<CImgBuffer>& image) override;
    void OnRecordingError(int code) override;
    void OnCameraOperation(int code, const CQVDataCamOpe* record) override;
    void OnExternalIo(int32_t value, int flag) override;
    void OnMdStatusResult(int code) override;
    void OnSessionOpened(int flag) override;
    void OnSettingError(int type) override;
    void OnViewerOpened(int failure) override;
    void OnViewerError(int code) override;
    void OnCameraValue(int code, int32_t value) override;
    int OnPresetList(std::vector<CPresetData>& presets) override;
    void OnSettingsLoaded(const CKxsData& data, bool first) override;
    void OnSettingsSaved() override;

  private:
    // The session pieces' view side: status texts, notifications, posts and the session's end.
    class Hooks final : public MS_ErrorPolicyHost, public MS_StatusDisplayHost, public MS_PicturePoster {
      public:
        explicit Hooks(MS_SessionController& c) : c_(c) {}
        void ShowStatusText(uint32_t id) override;
        void NotifyErrorBox() override;
        void DisconnectAll() override;
        void CloseTool(bool set_exit_code) override;
        void PostNotifyDisplay(int value) override;
        void PostNotify(int code, int64_t value) override;
        void PostError(uint32_t box, uint32_t status) override;

      private:
        MS_SessionController& c_;
    };

    void Post(uint32_t message, uintptr_t wparam = 0, uintptr_t lparam = 0,
              platform::thread::Payload payload = {});
    void PostError(MS_ErrorMessages messages);
    void HandleChildNotify(int code, intptr_t value);
    void HandleCameraOperation(int code, const CQVDataCamOpe* record);
    void HandleMdStatusResult(int code);
    void HoldEvent(int32_t type, bool flag);
    void SetMode(int32_t mode) { data_.SetConnectionState(mode); }
    // The connection record has a host, a user name, a password and a settings path.
    bool RecordComplete() const;
    // "Not yet saved" and the question `question`: true for Yes.
    bool AskUnsaved(uint32_t question);
    // The status display: the current set resent while it is on; stopped, the data object following.
    void ResendStatusParameters();
    void StopStatusDisplay();
    void CountFrame();
    void ResetFrameRate();
    // Calls `f` on the frame listener under the view lock (nothing without one).
    template <class F>
    void Frame(F f);

    CMotionSetupApp& app_;
    MS_SessionHost& host_;
    const platform::ui::WindowHandle window_;
    platform::clock::Clock& clock_;
    CMotionSetupData data_;
    CMotionSetupDocumentCtrl* document_ = nullptr;

    std::mutex view_lock_;
    CMotionSetupMainFrameEventLisner* frame_ = nullptr;

    // The copy buffer: sensitivity, size and duration of one area.
    struct CopyArea {
        bool copied = false;
        int32_t sensitivity = 20, size = 120, duration = 0;
    } copy_;

    Hooks hooks_{*this};
    MS_ErrorPolicy error_policy_{hooks_};
    MS_StatusDisplay status_display_{nullptr, hooks_};
    MS_FrameRateCounter frame_rate_{clock_};
    MS_PictureCheck picture_check_{hooks_};
    int32_t screen_size_ = 1;  // 0 small, 1 medium, 2 large
    bool toolbar_shown_ = true;
    bool exiting_ = false;  // an ending error asked the tool to close
    bool suspended_ = false;
};
