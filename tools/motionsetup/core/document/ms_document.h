// CMotionSetupDoc: MotionSetup's document, the controller that owns a session's engines (the
// setting client, the camera viewer, the test-video player), relays their callbacks to the view
// and keeps the test videos (naming, list, delete). Toolkit-free: the view (Qt) implements
// CMotionSetupViewEventLisner and posts itself what must run on its thread.
//
// Connection types: 1 first full connection (61287 once when recording is unavailable, the video
// folder made, numbering from 0; then as 3), 2 images only, 3 settings followed by images, 4
// settings only. Disconnect 2 closes the images only, any other type both.
//
// Test videos live in `${XDG_DATA_HOME:-$HOME/.local/share}/MotionSetupVideo`, named
// "video-<nnn>.qvf" (".qvf" matched without case when listed); a name is taken by exclusive
// create, the next number when it exists, so two tools sharing the folder never overwrite each
// other. The list text is "yy/mm/dd- HH:MM:SS (<n>sec)" from the first frame's capture time in
// local time and the last frame's time, rounded half up.
//
// Threads: the ctrl operations run on the user-interface thread; the engines' callbacks arrive
// on their workers' threads and are relayed under the relay lock (recursive: the view may call
// the document back inside a relay). The engines lock guards the client and viewer pointers
// (the image session is opened on the setting worker when the settings are read); engines are
// stopped without it. The pending camera-operation event 8, the pending movement end and the
// load-pending flag are atomic. The list lock keeps a list rebuild apart from the end of a
// recording. Lock order: list, relay; engines is never held while calling out.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "tools/motionsetup/core/camera/ms_viewer.h"
#include "tools/motionsetup/core/qv_player.h"
#include "tools/motionsetup/core/setting/ms_kxs_client.h"

// What the document tells the view (called on the engines' threads).
class CMotionSetupViewEventLisner {
  public:
    // A frame of the test video (handled on the player's thread); the view may move it out.
    virtual bool OnPlayerFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t status) = 0;
    virtual void OnControlRightChanged(int code, int value) = 0;
    virtual void OnCameraStatus(int value) = 0;  // 1 enabled, 0 not
    // A live frame (handled on the decoding worker's thread); the view may move it out (nonzero).
    // Frame callbacks run on worker threads: a new picture size (code 23) must be posted to the
    // user-interface thread ahead of the frame's own message, never sent (a send would wait on
    // a user-interface thread that may itself wait in a worker's Stop).
    virtual int OnLiveFrame(std::unique_ptr<CImgBuffer>& image) = 0;
    virtual void OnRecordingError(int code) = 0;
    // 5 movement ended, 7 and 8 camera switch notices, 3/4/6 with a record.
    virtual void OnCameraOperation(int code, const CQVDataCamOpe* record) = 0;
    virtual void OnExternalIo(int32_t value, int flag) = 0;
    virtual void OnMdStatusResult(int code) = 0;
    // 1: the settings were read and the images open next; 0: settings only.
    virtual void OnSessionOpened(int flag) = 0;
    virtual void OnSettingError(int type) = 0;  // MS_KxsError
    virtual void OnViewerOpened(int failure) = 0;
    virtual void OnViewerError(int code) = 0;   // -7 ... -1
    // Code 0 picture format, 1 pan/tilt, 2 oe00, 3 audio output, 4 audio input, 5 zoom.
    virtual void OnCameraValue(int code, int32_t value) = 0;
    virtual int OnPresetList(std::vector<CPresetData>& presets) = 0;
    virtual void OnSettingsLoaded(const CKxsData& data, bool first) = 0;
    virtual void OnSettingsSaved() = 0;

  protected:
    ~CMotionSetupViewEventLisner() = default;
};

// The document's operations as the view uses them (user-interface thread). Camera operations
// act only while the viewer is open (else 0); player operations only while a video is current.
class CMotionSetupDocumentCtrl {
  public:
    virtual ~CMotionSetupDocumentCtrl() = default;
    virtual int GetCameraInfo(int32_t camera, CQVCameraInfo* out) = 0;
    virtual int GetCameraInfoEx(int32_t camera, CQVDataCamDataEx* out) = 0;
    virtual int GetCameraName(int index, CQVHttpNameData* out) = 0;
    virtual int SetTargetFrameRate(int32_t tenths) = 0;
    virtual int GetVideoText(int index, std::u16string* out) = 0;
    virtual int OpenVideo(int index, int size_row) = 0;
    virtual int IsVideoSelected() = 0;
    // `folder` empty: the video folder.
    virtual int RefreshVideoList(const std::filesystem::path& folder, int size_row) = 0;
    // 1 when the file is gone (a missing one counts), 0 while it exists or for a bad index.
    virtual int DeleteVideo(int index) = 0;
    virtual int GetPlayerState() = 0;
    virtual int GetPlayerStep() = 0;
    virtual int GetVideoFrameCount() = 0;
    virtual int PlayVideo(int step) = 0;
    virtual int ShowVideoFrame(int index) = 0;
    virtual int Disconnect(int type) = 0;
    virtual int Connect(int type) = 0;
    virtual int EqualsCameraSettings(const CKxsData& data) = 0;
    virtual int IsSettingSessionReady() = 0;
    virtual int SaveSettings(const CKxsData& data) = 0;
    virtual int LoadSettings() = 0;
    virtual int StopCommunication() = 0;
    virtual int RequestCameraControl(bool get) = 0;
    virtual int OperateCamera(const CQVDataCamOpe& operation) = 0;
    virtual int OperateCameraOnScreen(int32_t x, int32_t y) = 0;
    virtual int StartMdStatus() = 0;
    virtual int SetMdStatusParameters(const CMdTestParam& params, bool follow_up) = 0;
    virtual int StopMdStatus() = 0;
    virtual int StartRecording() = 0;
    virtual int StopRecording(bool discard) = 0;
    virtual int SetRecordingStatusFlag(bool flag) = 0;
};

class CMotionSetupDoc final : public CMotionSetupDocumentCtrl,
                              private CQVKXSCEventLisner,
                              private CMotionSetupViewerEventLisner,
                              private IQVPlayerListener {
  public:
    struct Options {
        bool recording_available = true;  // else 61287 at the first full connection
        bool second_language = false;     // a language file is in use
        std::string language = "en";      // the setting protocol's "lg" (string 61307)
    };

    // `host`: the connection record (copied; none: Connect refuses).
    CMotionSetupDoc(const CKxsHost* host, Options options, platform::clock::Clock& clock = platform::clock::real_clock());
    ~CMotionSetupDoc() override;
    CMotionSetupDoc(const CMotionSetupDoc&) = delete;
    CMotionSetupDoc& operator=(const CMotionSetupDoc&) = delete;

    // The view installs itself (under the relay lock); null to leave.
    void SetViewListener(CMotionSetupViewEventLisner* view);

    // CMotionSetupDocumentCtrl
    int GetCameraInfo(int32_t camera, CQVCameraInfo* out) override;
    int GetCameraInfoEx(int32_t camera, CQVDataCamDataEx* out) override;
    int GetCameraName(int index, CQVHttpNameData* out) override;
    int SetTargetFrameRate(int32_t tenths) override;
    int GetVideoText(int index, std::u16string* out) override;
    int OpenVideo(int index, int size_row) override;
    int IsVideoSelected() override { return current_video_ != -1; }
    int RefreshVideoList(const std::filesystem::path& folder, int size_row) override;
    int DeleteVideo(int index) override;
    int GetPlayerState() override;
    int GetPlayerStep() override;
    int GetVideoFrameCount() override;
    int PlayVideo(int step) override;
    int ShowVideoFrame(int index) override;
    int Disconnect(int type) override;
    int Connect(int type) override;
    int EqualsCameraSettings(const CKxsData& data) override;
    int IsSettingSessionReady() override;
    int SaveSettings(const CKxsData& data) override;
    int LoadSettings() override;
    int StopCommunication() override;
    int RequestCameraControl(bool get) override;
    int OperateCamera(const CQVDataCamOpe& operation) override;
    int OperateCameraOnScreen(int32_t x, int32_t y) override;
    int StartMdStatus() override;
    int SetMdStatusParameters(const CMdTestParam& params, bool follow_up) override;
    int StopMdStatus() override;
    int StartRecording() override;
    int StopRecording(bool discard) override;
    int SetRecordingStatusFlag(bool flag) override;

    const std::filesystem::path& video_folder() const { return video_folder_; }
    int video_count() const { return int(video_paths_.size()); }
    int current_video() const { return current_video_; }
    const std::filesystem::path& video_path(int index) const { return video_paths_.at(size_t(index)); }
    int connection_type() const { return connection_type_; }
    bool HasSettingClient();
    bool HasViewer();

    // The video folder of this user: ${XDG_DATA_HOME:-$HOME/.local/share}/MotionSetupVideo.
    static std::filesystem::path DefaultVideoFolder();
    // A test video's list text for a size row (0: 160 x 120, 320 x 240, 640 x 480; 1: 192 x 144,
    // 384 x 288, 768 x 576); false for a file that is not listed.
    static bool MakeListText(const std::filesystem::path& file, int size_row, std::u16string* text);

  private:
    // CQVKXSCEventLisner
    void OnSessionOpened() override;
    void OnSettingError(int code) override;
    void OnCameraValue(MS_KxsValue which, int32_t value) override;
    int OnPresetList(std::vector<CPresetData>& presets) override;
    void OnSettingsLoaded(const CKxsData& data, bool first) override;
    void OnSettingsSaved() override;
    // CMotionSetupViewerEventLisner
    void OnViewerEvent(int type, int code) override;
    void OnIoStatus(int32_t value, int initial) override;
    int OnLiveFrame(std::unique_ptr<CImgBuffer>& image) override;
    int OnCameraOperation(int code, const CQVDataCamOpe* operation) override;
    void OnCommandFailed(int code) override;
    void OnCameraInfoDone(int result) override;
    // IQVPlayerListener
    bool OnPlayerFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t status) override;

    // Calls `f` on the view under the relay lock (nothing without a view).
    template <class F>
    auto Relay(F f);
    int OpenSettings();
    int OpenImages();
    void CloseSettings();
    void CloseImages();
    // The engines, shared: a close on one thread never frees what another is calling. Neither
    // is taken on the engine's own workers, so the last owner is never the engine's own thread.
    // The viewer while it is open (state 2), else null.
    std::shared_ptr<CMotionSetupViewer> OpenViewer();
    std::shared_ptr<CMotionSetupViewer> Viewer();
    std::shared_ptr<CQVKXSClient> Client();

    const std::unique_ptr<CKxsHost> host_;
    const Options options_;
    platform::clock::Clock& clock_;

    std::recursive_mutex relay_lock_;
    CMotionSetupViewEventLisner* view_ = nullptr;

    std::mutex engines_lock_;
    std::shared_ptr<CQVKXSClient> client_;
    std::shared_ptr<CMotionSetupViewer> viewer_;
    std::unique_ptr<CQVPlayer> player_;

    std::filesystem::path video_folder_;
    int next_video_ = 0;
    int current_video_ = -1;
    std::vector<std::filesystem::path> video_paths_;
    std::vector<std::u16string> video_texts_;
    std::atomic<int> connection_type_{1};  // read by the setting worker
    bool unavailable_shown_ = false;
    std::atomic<bool> load_pending_{false};
    std::atomic<bool> pending_event8_{false};
    std::atomic<bool> pending_move_end_{false};
    std::mutex list_lock_;
};
