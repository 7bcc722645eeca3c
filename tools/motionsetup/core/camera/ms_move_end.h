// CMotionSetupMoveCamEndThread ("msMoveEnd"): after a camera operation the camera needs time to
// pan, tilt, zoom or adapt to a back-light change, and pictures taken meanwhile are not
// measured. The worker estimates that time from the camera type and the travel, adds it to
// what is left of the previous movement (at most the full-range estimate), and reports the end
// (2, 5) to its listener on its own thread. Waits run on the injected clock.
//
// Threads: SetCameraInfo and StartMove on the owner's thread; the lock guards the maximum wait
// and the stored movement.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/thread/event.h"
#include "tools/motionsetup/core/camera/ms_cam_ope.h"
#include "tools/motionsetup/core/ms_thread.h"

// Camera types of the movement estimate, from the model name.
enum MS_MoveCameraType : int32_t {
    kMsMoveOther = 0,
    kMsMoveKh3 = 1,
    kMsMoveKh4 = 2,
    kMsMoveKj7 = 3,
    kMsMoveKh5 = 4,
};
MS_MoveCameraType MS_MoveCameraTypeOf(std::u16string_view model);

class CMotionSetupMCEThreadEventLisner {
  public:
    // (2, 5): the movement has ended.
    virtual void OnStatus(int type, int code) = 0;

  protected:
    ~CMotionSetupMCEThreadEventLisner() = default;
};

class CMotionSetupMoveCamEndThread final : public CMotionSetupThread {
  public:
    static constexpr std::chrono::milliseconds kReadyWait{1000};

    // The ends of the camera's travel (camera units).
    struct Range {
        int32_t pan_left = 0, pan_right = 0, tilt_up = 0, tilt_down = 0, zoom_tele = 0, zoom_wide = 0;
    };

    explicit CMotionSetupMoveCamEndThread(CMotionSetupMCEThreadEventLisner* listener,
                                          platform::clock::Clock& clock = platform::clock::real_clock());
    ~CMotionSetupMoveCamEndThread() override;

    // The camera type from the model name; the maximum wait from the full-range movement.
    void SetCameraInfo(std::u16string_view model, const Range& range);
    // Hands a movement to the worker; 0 when it has not taken the previous one within 1 s.
    int StartMove(const CQVDataCamOpe& from, const CQVDataCamOpe& to);

    // Whether the worker has taken the last movement (waits up to `ms` of real time).
    bool WaitTaken(std::chrono::milliseconds ms) { return ready_.wait(ms); }

    MS_MoveCameraType camera_type() const { return type_; }
    int64_t maximum_wait() const;

    // Milliseconds the movement takes (0 when `from` lacks pan, tilt, zoom or back light).
    static int64_t EstimateMoveTime(const CQVDataCamOpe& from, const CQVDataCamOpe& to, int32_t type);

  protected:
    int Run() override;

  private:
    CMotionSetupMCEThreadEventLisner* listener_;
    platform::thread::Event start_{platform::thread::Event::Reset::kManual};
    platform::thread::Event ready_{platform::thread::Event::Reset::kManual, true};
    mutable std::mutex lock_;
    CQVDataCamOpe from_, to_;
    int64_t maximum_wait_ = 0;
    std::atomic<MS_MoveCameraType> type_{kMsMoveOther};
};
