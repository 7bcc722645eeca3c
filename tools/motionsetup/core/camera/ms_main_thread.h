// CQVHMainThread ("msMain"): the camera connection's central worker. It opens the md session
// (OpenCameraServer), waits for the camera to be ready (notices 11 and 14), reads the system,
// input and camera information, then fetches live JPEGs one after another at a rate regulated
// towards the viewer's target (`CFrameRate`), and closes the session at the end.
//
// Events through OnStatus (type, code): (0, 0) connected; (0, -1) failure; (0, -2) a second md
// session refused (408); (0, -3) the camera not ready in time; (0, -7) HTTP 403; (2, 14) and
// (2, 15) camera enabled or not; (7, -5) an image refused and asked again; (7, -6) images ended.
//
// Threads: the body runs on its own thread and calls the listener there. The owner's thread
// reads the session text, sets the target rate and stops the worker; Wake aborts the request
// that blocks the body. Times run on the injected clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dib/dib.h"
#include "tools/motionsetup/core/camera/ms_cam_ope.h"
#include "tools/motionsetup/core/camera/ms_camera_data.h"
#include "tools/motionsetup/core/camera/ms_http_session.h"
#include "tools/motionsetup/core/camera/ms_qv_commands.h"
#include "tools/motionsetup/core/camera/ms_session_worker.h"
#include "tools/motionsetup/core/ms_host.h"
#include "tools/motionsetup/core/ms_thread.h"

// The image loop's measured interval: the average of the last five intervals between ticks
// (milliseconds); an interval of 0 is not stored.
class CFrameRate {
  public:
    explicit CFrameRate(platform::clock::Clock& clock);
    // The average of the stored intervals after this tick's; 0 when none is stored.
    int64_t Tick();

  private:
    int64_t NowMs() const;

    platform::clock::Clock* clock_;
    int position_ = 0;
    bool have_last_ = false;
    int64_t last_ms_ = 0;
    std::array<int64_t, 5> intervals_{};
};

// The next wait between images (ms) from the last wait, the measured average interval and the
// target rate (tenths of a frame a second; 0: as fast as the camera answers): a fifth of the gap
// between the wanted frame time and the average, plus 1 ms toward it; at least 1.
int64_t MS_NextImageWait(int64_t wait_ms, int64_t average_ms, int32_t target_tenths);

class CQVHMainThreadEventLisner {
  public:
    // The camera's operation state after connecting; nonzero when taken.
    virtual int OnCameraOperation(const CQVDataCamOpe& operation) = 0;
    virtual void OnStatus(int type, int code) = 0;
    // A live JPEG of `length` bytes; nonzero when the listener takes the block (it frees it).
    virtual int OnImage(DibGlobal block, uint32_t length) = 0;
    // The camera's input value d1; `initial` 1 for the value read after connecting.
    virtual void OnExternalIO(int32_t value, int initial) = 0;
    // Camera list entry `index` (0 to 3) with its information.
    virtual void OnCameraInfo(int index, const CQVHttpNameData& entry, const CQVCameraInfo& info,
                              const CQVDataCamDataEx& ex) = 0;

  protected:
    ~CQVHMainThreadEventLisner() = default;
};

class CQVHMainThread final : public MS_SessionWorker {
  public:
    static constexpr int kConnectTimeoutMs = 10000, kReceiveTimeoutMs = 20000;
    static constexpr int64_t kMinReadyWaitMs = 10000;
    // After an image request answered 403 the next one waits at least this long.
    static constexpr int64_t kForbiddenWaitMs = 1000;
    static constexpr int kMaxRefusals = 3;

    CQVHMainThread(CQVHMainThreadEventLisner* listener, const CHttpHost& host, int time_limit_s,
                   platform::clock::Clock& clock = platform::clock::real_clock());
    ~CQVHMainThread() override;

    std::string GetSessionText() const;
    std::u16string GetVersionText() const;
    // Tenths of a frame a second; 0: no regulation.
    void SetTargetFrameRate(int32_t tenths);

  protected:
    int Run() override;
    // Aborts the blocking request; once more when the body has not become idle within 1 s.
    void Wake() override;

  private:
    // kDone: carry on; kStopped: a stop was asked for; kFailed: an error not reported yet.
    enum class Result { kDone, kStopped, kFailed, kFailedReported };
    Result Connect(bool* reported);
    int WaitForCamera(CHttpSession& s, int64_t start_ms, int64_t limit_ms);
    Result CameraList(CHttpSession& s);
    Result ImageLoop(CHttpSession& s);
    void Close(CHttpSession& s);
    int64_t NowMs();
    bool StopRequested() const { return IsQuitRequested(); }
    void Report(int type, int code) {
        if (listener_) listener_->OnStatus(type, code);
    }

    CQVHMainThreadEventLisner* listener_;
    const int64_t time_limit_ms_;
    mutable std::mutex text_lock_;  // the session and version texts
    std::string session_text_;
    std::u16string version_;
    mutable std::mutex rate_lock_;
    int32_t target_rate_ = 0;
};
