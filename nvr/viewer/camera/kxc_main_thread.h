// CHttpMainThread: the worker of one camera session. A run (one per Connect)
// resolves the server, opens and identifies the session, reads what the
// viewer shows about the server, starts the session's child threads and one
// image thread per camera, reports the outcome, then watches the session
// (child death, frame-rate changes, the kill request, the status poll) and,
// when asked to, tries again after a failure or a lost connection.
//
// The image threads are reached through KXC_ImageThreadIF and made by the
// installed factory: the live image threads (kxc_image_thread.h) unless
// another is installed; an empty one gives sessions without images.
//
// A run: resolve, open, read, child threads, report, watch, with retry pauses of 1 s and 30 s; a
// run that will not retry is closed before its end notice, so a client may connect again from it.
// The focus mode, sent on the caller's thread, holds the main channel's exchanges.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_camctrl_thread.h"
#include "nvr/viewer/camera/kxc_event_thread.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_setng_thread.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/foundation/nvr_thread_object.h"
#include "platform/thread/event.h"
#include "vh_protocol.h"

// One camera's live image thread as the session drives it.
class KXC_ImageThreadIF {
  public:
    virtual ~KXC_ImageThreadIF() = default;
    // Starts the thread; false when it cannot run.
    virtual bool Start() = 0;
    // Streams (stills at a regulated rate when `regulated`).
    virtual void StartStream(bool regulated) = 0;
    virtual void StopStream() = 0;
    // Ends streaming for good; the destructor joins the thread.
    virtual void StopForGood() = 0;
    virtual void SetImageSize(int32_t size) = 0;
    virtual void SetFrameRate(float rate) = 0;
};

// Makes the image thread of `camera` (0 on a server that is not
// multiplexed); it sets `child_died` when it ends abnormally.
using KXC_ImageThreadFactory = std::function<std::unique_ptr<KXC_ImageThreadIF>(
    KXC_CameraServerInfo& record, platform::thread::Event& child_died, const std::u16string& connection_id,
    int32_t camera)>;
void KXC_SetImageThreadFactory(KXC_ImageThreadFactory factory);

// Whether a layout view shows live images (images then come as regulated stills).
void KXC_SetLayoutViewActive(bool active);
bool KXC_IsLayoutViewActive();

class CHttpMainThread : public nvr_CThreadObject {
  public:
    CHttpMainThread(KXC_CameraServerInfo* record, int32_t retry);
    // Stops retrying, asks the run to end, aborts its request and joins it.
    ~CHttpMainThread() override;

    // A new run; false while one is alive.
    bool StartRun();
    // Asks the run to end and aborts its open request; no wait.
    void Stop();
    // Ends the run for good: no retry, then waits until the thread and its image threads are gone.
    void StopAndWait();
    void SetRetry(int32_t retry) { retry_ = retry; }
    int32_t GetRetry() const { return retry_; }

    void StartImage(int32_t camera);
    void StopImage(int32_t camera);
    bool ChangeImageSize(int32_t size);
    bool SendImageSize(int32_t size);
    int32_t GetStreamCodec();
    void FrameRateChanged() { frame_rate_changed_.set(); }
    void SetStatusPolling(int32_t flag) { status_poll_ = flag; }
    int32_t GetStatusPolling() const { return status_poll_; }

    // ---- posters to the control thread (the caller waits only as named) ----
    // The selected camera; -1 when the thread stays busy for 3 s, the
    // session stops, or the control thread ends before answering.
    int32_t QuerySelectedCamera();
    // 1 posted; 0 when the control thread stayed busy for a second (logged).
    int32_t RequestControl();
    int32_t ReleaseControl();
    int32_t SetPanTiltSpeed(int32_t camera, int32_t pan, int32_t tilt, int32_t from_b);
    int32_t SetZoomSpeed(int32_t camera, int32_t zoom, int32_t from_b);
    // Dropped silently when the control thread stays busy for 3 s.
    void OperateCamera(int32_t camera, int32_t pan, int32_t tilt, int32_t zoom, uint8_t backlight, uint16_t flags);
    void OperateCameraWithFocus(int32_t camera, int32_t pan, int32_t tilt, int32_t zoom, uint8_t backlight,
                                int32_t focus_mode, int32_t focus_value, uint16_t flags);
    void SetBacklight(int32_t camera, uint8_t on);
    void SetPanTilt(int32_t camera, int32_t pan, int32_t tilt);
    void SetZoom(int32_t camera, int32_t zoom);
    // The camera's position as the camera reports it; false when the session
    // stops or the control thread ends first.
    bool ReadPtzPosition(int32_t& camera, int32_t& pan, int32_t& tilt, int32_t& zoom, uint8_t& backlight);
    // A camera-setting command (sub-command `setting`): takes the setting
    // slot (setting 0, a pan/tilt move, takes it without waiting, so a stop
    // overrides a pending setting), fills it and posts. False when dropped.
    bool PostSettingCommand(int32_t setting, int32_t camera, int32_t value, const std::u16string& text = {});
    // After the caller filled the setting fields and took the slot. A `stop`
    // that finds the thread busy for 3 s is not dropped: the thread runs it
    // after its current command (true).
    bool PostSetting(int32_t camera, bool stop = false);
    // Sent on the caller's thread through the main request layer.
    void SetFocusMode(int32_t camera, int32_t mode);
    void SetFocus(int32_t camera, int32_t mode, int32_t value);
    void ApplyDefaultFocus(int32_t camera);
    // Waits up to 3 s for the setting slot and gives it back.
    bool WaitSettingDone();
    kxc_HttpCamControlThrdInfo& control_block() { return ctrl_; }

    // Posts the settings thread's refresh when it is idle at once and waits
    // for it (the kill or the thread's death end the wait). True when it ran
    // and succeeded; false when the thread was busy, absent or ended.
    bool RefreshSettings();

    kxc_HttpCommand& command() { return cmd_; }
    platform::thread::Event& child_died() { return child_died_; }

  protected:
    void MainLoop() override;

  private:
    struct Killed {};  // a kill seen during setup: the exception path
    enum class Attempt { Connected, Failed, Retry, Quit };

    // Marks the filled setting for the busy thread, or posts it when the thread
    // turned idle meanwhile.
    bool DeferSetting();
    Attempt RunAttempt(int32_t& attempts);
    // The watch loop; true when the connection was lost.
    bool Watch();
    // `connected`: the run had reported a connection (status 1, not 2).
    void EndPath(bool lost, bool connected);
    void ExceptionPath();
    bool StartChildThreads();
    bool StartImageChildThreads();
    void KillImageChildThreads();
    void KillChildThreads();
    void ShutdownConnection();
    void PollCameraStatus(bool full);
    bool PollNightMode(int32_t camera);
    bool PollIrLight(int32_t camera);
    void CheckKill();
    // The camera number of StartImage and StopImage: on a server that is not
    // multiplexed the first present camera; 0 for none.
    int32_t ImageCamera(int32_t camera);
    bool Resolve();

    KXC_CameraServerInfo* record_;
    kxc_HttpCommand cmd_;
    std::atomic<int32_t> retry_;
    platform::thread::Event child_died_{platform::thread::Event::Reset::kAuto};
    platform::thread::Event frame_rate_changed_{platform::thread::Event::Reset::kAuto};
    std::atomic<int32_t> status_poll_{1};
    std::array<kxc_CameraEntry, 4> names_{};
    std::atomic<int32_t> focus_to_restore_{5};

    // Takes the control thread's idle event within `wait`; the kill ends it.
    bool TakeIdle(kxc_Wait wait);
    // After posting: waits for idle without limit; the kill or the control
    // thread's end give false. Sets idle again on success.
    bool AwaitDone();
    // Posts `command` to an idle control thread and does not wait for it:
    // 1, or 0 with `busy_line` logged when the thread stayed busy.
    int32_t PostUnlessBusy(int32_t command, const char* busy_line);
    void PostOperate(int32_t camera, const vh_OpeCamRecord& values, uint16_t flags);
    int32_t PostSpeed(const kxc_SpeedFields& speed);

    // The notice thread of a connection; its end by itself sets child_died_.
    std::unique_ptr<CHttpEventThread> event_thread_;  // main thread only

    kxc_HttpCamControlThrdInfo ctrl_;
    std::unique_ptr<CHttpCamCtrlThread> ctrl_thread_;  // main thread only

    // The settings thread of a connection and its command record. The
    // pointer changes only on the main thread; others take a reference
    // under child_lock_ (a leaf) and post without it.
    kxc_HttpSetngThrdInfo setng_info_;
    std::shared_ptr<CHttpKxSetngThread> setng_;
    std::mutex child_lock_;

    std::recursive_mutex image_lock_;  // the image slots
    std::array<std::unique_ptr<KXC_ImageThreadIF>, 4> images_;
};
