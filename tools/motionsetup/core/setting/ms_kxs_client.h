// CQVKXSClient: MotionSetup's setting client. It opens a setting session with the camera
// ("pt=1") on its worker CQVKXSThread2 ("msSetting"), reads what the tool needs (camera facts,
// which controls the camera allows, audio, the presets and the motion detection parameters),
// then loads or saves the parameters when the document asks, and closes the session ("pt=5")
// when stopped, unless another tool holds the camera or the stop had to interrupt the worker.
//
// States: 0 stopped, 1 starting (session opening and first reads), 2 ready, 3 stopping, 4 busy
// with a load or a save. A failure during the first reads leaves state 1: only Stop continues.
//
// Listener errors (slot 1): 1 opening answered 401 or 404; 2 another setting tool holds the
// camera (at opening, or a save answered so); 3 no session; 6 a first read or a load failed (or
// could not be queued); 7 a load ended after Cancel; 8 a save failed or could not be queued; 9 a
// save ended after Cancel; 10 HTTP 403.
//
// Threads: Start, Cancel, Stop, IsReady, LoadSettings and SaveSettings on the owner's
// (user-interface) thread; the listener is called on the worker's thread. The state lock guards
// the state, the flags, the current parameters and the save copy; the queue has its own lock;
// the worker's stop flag is atomic. The listener is called without the state lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "tools/lib/common/preset_data.h"
#include "tools/motionsetup/core/camera/ms_session_worker.h"
#include "tools/motionsetup/core/camera/ms_watch_ctrl.h"
#include "tools/motionsetup/core/data/ms_setup_data.h"
#include "tools/motionsetup/core/ms_host.h"
#include "tools/motionsetup/core/setting/ms_kxs_commands.h"

// Start's result: 0 is success, as the document reads it.
enum class MS_StartResult : int { kStarted = 0, kFailed = 1 };

// The camera values the client reports, each with the listener slot it has.
enum class MS_KxsValue : int {
    kPictureFormat = 2,  // always 0 (the 640 x 480 family)
    kPanTilt = 3,        // pan and tilt controllable
    kZoom = 4,           // zoom controllable
    kOe00 = 5,           // oe00 settable
    kAudioInput = 6,     // audio input usable
    kAudioOutput = 7,    // audio output usable
};

// Error codes of listener slot 1.
enum MS_KxsError : int {
    kKxsErrorRefused = 1,
    kKxsErrorOtherTool = 2,
    kKxsErrorNoSession = 3,
    kKxsErrorRead = 6,
    kKxsErrorLoadCancelled = 7,
    kKxsErrorSave = 8,
    kKxsErrorSaveCancelled = 9,
    kKxsErrorForbidden = 10,
};

// What the client tells its owner (the document), on the worker's thread.
class CQVKXSCEventLisner {
  public:
    // Slot 0: ready (after the first reads, or right after the session opened in quick mode).
    virtual void OnSessionOpened() = 0;
    // Slot 1: a failure (MS_KxsError).
    virtual void OnSettingError(int code) = 0;
    // Slots 2 to 7: a camera value (0 or 1; the picture format 0).
    virtual void OnCameraValue(MS_KxsValue which, int32_t value) = 0;
    // Slot 8: the presets (1 to 20 of them); the listener may move them out (and answers nonzero).
    virtual int OnPresetList(std::vector<CPresetData>& presets) = 0;
    // Slot 9: the parameters read; `first`: by the first reads (else a reload).
    virtual void OnSettingsLoaded(const CKxsData& data, bool first) = 0;
    // Slot 10: a save succeeded.
    virtual void OnSettingsSaved() = 0;

  protected:
    ~CQVKXSCEventLisner() = default;
};

// The client's operations as the document uses them.
class CQVKXSClientCtrl {
  public:
    virtual ~CQVKXSClientCtrl() = default;
    virtual MS_StartResult Start(bool quick) = 0;
    // 0, or 1 (nothing done) when not busy.
    virtual int Cancel() = 0;
    virtual int Stop() = 0;
};

// The kinds of queued work: 1 the session opening, 2 the first reads, 3 a load or save the
// document asked for, 4 a command whose outcome nobody needs.
enum MS_KxsKind : int { kKxsKindOpen = 1, kKxsKindFirstReads = 2, kKxsKindAsked = 3, kKxsKindPlain = 4 };

class CQVKXSThreadEventLisner {
  public:
    // A kind-1 result (command null) or a queued command's. The worker frees the command.
    virtual void OnThreadEvent(int kind, int result, CQVKXSCommandBase* command) = 0;

  protected:
    ~CQVKXSThreadEventLisner() = default;
};

// The client's queue: a ring of ten {kind, command}.
using CQVKXSQueue = CQVHQueue;

class CQVKXSThread2 final : public MS_SessionWorker {
  public:
    static constexpr int kConnectTimeoutMs = 10000, kReceiveTimeoutMs = 20000;
    // Worker results of a command: 0 done, 1 failed, 3 another tool holds the camera, 4 HTTP 403.
    // Results of the opening: 0 opened, 1 failed, 2 HTTP 401/404, 3 another tool, 4 HTTP 403.
    static constexpr int kOk = 0, kFailed = 1, kRefused = 2, kOtherTool = 3, kForbidden = 4;

    CQVKXSThread2(CQVKXSThreadEventLisner* listener, CQVKXSQueue& queue, const CKxsHost& host, std::string language,
                  platform::clock::Clock& clock);
    ~CQVKXSThread2() override;

    // From the owner's thread: aborts the request in progress.
    void Abort() { AbortRequest(); }

  protected:
    int Run() override;
    void Wake() override;
    std::unique_ptr<CHttpSession> NewSession() override { return std::make_unique<CQVKXSSession>(); }

  private:
    // Sends a command: its worker result.
    int Send(CQVKXSCommandBase& command);

    CQVKXSThreadEventLisner* listener_;
    CQVKXSQueue& queue_;
    std::string path_, language_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> other_tool_{false};
};

class CQVKXSClient final : public CQVKXSClientCtrl, private CQVKXSThreadEventLisner {
  public:
    enum State : int { kStopped = 0, kStarting = 1, kReady = 2, kStopping = 3, kBusy = 4 };

    struct Options {
        bool second_language = false;  // a language file is in use: Japanese names too
        std::string language = "en";  // the "lg" value (string 61307)
    };

    CQVKXSClient(const CKxsHost& host, CQVKXSCEventLisner* listener, Options options,
                 platform::clock::Clock& clock = platform::clock::real_clock());
    ~CQVKXSClient() override;
    CQVKXSClient(const CQVKXSClient&) = delete;
    CQVKXSClient& operator=(const CQVKXSClient&) = delete;

    // kFailed when a worker exists or it cannot be started (state 0).
    MS_StartResult Start(bool quick) override;
    int Cancel() override;
    int Stop() override;
    bool IsReady() const;
    // In state 2: queues a read of presets and parameters (1). Otherwise, or with the queue
    // full, 0 and error 6.
    int LoadSettings();
    // In state 2: queues a save of `data` (1). Otherwise, or with the queue full, 0 and error 8.
    int SaveSettings(const CKxsData& data);

    int state() const;
    // What was last read from or saved to the camera.
    CKxsData CurrentSettings() const;
    int32_t PresetCount() const;

  private:
    void OnThreadEvent(int kind, int result, CQVKXSCommandBase* command) override;
    // Queues a command; false when the queue is full.
    bool Queue(int kind, std::unique_ptr<CQVKXSCommandBase> command);
    // Handlers of the commands of kinds 2 and 3; each answers the error to report (0 none).
    int OnServerInfo(int kind, int result, CQVKXSCmdGetServerInfo& command);
    int OnCheck(int kind, int result, CQVKXSCmdCheck& command);
    int OnCheck2(int kind, CQVKXSCmdCheck2& command);
    int OnPresetsAndParameters(int kind, int result, CQVKXSCmdGetPresetListAndMdParam& command);
    int OnSaved(int result);
    // The kind-3 rule of the first reads' commands: error 9 outside state 4.
    bool AskedOutsideBusy(int kind) const;
    void SetState(int state);
    std::string Path() const;

    const std::unique_ptr<CKxsHost> host_;
    CQVKXSCEventLisner* const listener_;
    const Options options_;
    platform::clock::Clock& clock_;
    CQVKXSQueue queue_;

    mutable std::mutex state_lock_;  // the fields below
    int state_ = kStopped;
    bool quick_ = false;
    int32_t presets_ = 0;
    bool pan_tilt_ = true, zoom_ = true, audio_output_ = false, audio_input_ = false, oe00_ = false;
    CKxsData current_;
    std::unique_ptr<CKxsData> saving_;

    std::unique_ptr<CQVKXSThread2> worker_;  // the owner's thread only
};
