// CQVHViewer: the facade through which MotionSetup uses a camera. Connect starts the main
// worker; its (0, 0) starts the watch worker, whose (0, 0) starts the control worker, whose
// (0, 0) tells the owner the connection is complete and asks for the control right at once.
// The facade keeps the camera table (four entries of the camera list with their information),
// queues commands on the control worker and routes the workers' events to its owner by its
// state (0 idle, 1 connecting, 2 connected, 3 disconnecting). One object connects once.
//
// CMotionSetupViewer adds the decode and recording worker (live frames to the owner, test
// videos) and the movement-end worker (the end of a camera movement as operation code 5).
//
// Threads: the owner calls the operations on its thread; the workers' events arrive on theirs.
// The state lock guards the state and the three worker pointers (the watch and control workers
// are made on the main and watch workers' threads, inside their events); the owner is called
// without it. The data lock guards the camera table and the refresh's counters. Lock order:
// state, data, then a worker's own locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock/clock.h"
#include "tools/motionsetup/core/camera/ms_decode_thread.h"
#include "tools/motionsetup/core/camera/ms_main_thread.h"
#include "tools/motionsetup/core/camera/ms_move_end.h"
#include "tools/motionsetup/core/camera/ms_watch_ctrl.h"
#include "tools/motionsetup/core/measure/ms_area_data.h"
#include "tools/motionsetup/core/measure/ms_img_buffer.h"

// The motion detection test's parameters as MD sends them.
struct CMdTestParam {
    int32_t preset = 0, frame_rate = 0, selected = 0;
    CAreaData areas[4];
};

// What the viewer tells its owner (the document).
class CMotionSetupViewerEventLisner {
  public:
    // (0, 0) connected; (0, -1) failed or lost; (0, -2) refused (408); (0, -3) not ready in
    // time; (0, -7) HTTP 403; (2, 14/15) camera enabled or not; (2, 8/7) notices 44 and 46;
    // (3, 10/9/11/-1) notices 31 to 34; (7, -5) an image asked again; (7, -6) images ended;
    // (4, -4) a test-video frame not written.
    virtual void OnViewerEvent(int type, int code) = 0;
    virtual void OnIoStatus(int32_t value, int initial) = 0;
    // A decoded live frame; the owner may move it out (and answers nonzero).
    virtual int OnLiveFrame(std::unique_ptr<CImgBuffer>& image) = 0;
    // Code 6: the operation state read while connecting; 3: notice 41; 4: notices 42 to 44;
    // 5: the camera movement has ended (no record).
    virtual int OnCameraOperation(int code, const CQVDataCamOpe* operation) = 0;
    // A queued command failed: 1 GetCameraControl, 2 ReleaseCameraControl, 3 OperateCamera,
    // 4 OperateCameraOnScreen, 5 MD p=1, 6 MD p=2, 7 MD parameters, 8 MD p=5.
    virtual void OnCommandFailed(int code) = 0;
    // A camera-information refresh has ended: 0, or -1 when any of its requests failed.
    virtual void OnCameraInfoDone(int result) = 0;

  protected:
    ~CMotionSetupViewerEventLisner() = default;
};

// The viewer's operations as its owner uses them.
class CQVHttpViewerCtrl {
  public:
    virtual ~CQVHttpViewerCtrl() = default;
    virtual int GetState() const = 0;
    virtual int RefreshCameraInfo() = 0;
    virtual void ResetRefreshResult() = 0;
    virtual int GetCameraName(int index, CQVHttpNameData* out) const = 0;
    virtual int GetCameraInfo(int32_t camera, CQVCameraInfo* out) const = 0;
    virtual int GetCameraDataEx(int32_t camera, CQVDataCamDataEx* out) const = 0;
    virtual int Connect(const CHttpHost& host) = 0;
    virtual int CameraControl(bool get) = 0;
    virtual int OperateCamera(const CQVDataCamOpe& operation) = 0;
    virtual int OperateCameraOnScreen(int32_t x, int32_t y) = 0;
    virtual int SendMDp1() = 0;
    virtual int SendMDParam(const CMdTestParam& params, bool follow_up) = 0;
    virtual int SendMDp5() = 0;
    virtual int Disconnect() = 0;
};

class CQVHViewer : public CQVHttpViewerCtrl {
  public:
    enum : int { kIdle = 0, kConnecting = 1, kConnected = 2, kDisconnecting = 3 };
    static constexpr int kTimeLimitS = 60;
    // Disconnect waits this long for the watch worker to have started, then stops it anyway.
    static constexpr std::chrono::milliseconds kStartedWait{5000};

    explicit CQVHViewer(CMotionSetupViewerEventLisner* owner,
                        platform::clock::Clock& clock = platform::clock::real_clock());
    ~CQVHViewer() override;

    int GetState() const override;
    int RefreshCameraInfo() override;
    void ResetRefreshResult() override;
    int GetCameraName(int index, CQVHttpNameData* out) const override;
    int GetCameraInfo(int32_t camera, CQVCameraInfo* out) const override;
    int GetCameraDataEx(int32_t camera, CQVDataCamDataEx* out) const override;
    int Connect(const CHttpHost& host) override;
    int CameraControl(bool get) override;
    int OperateCamera(const CQVDataCamOpe& operation) override;
    int OperateCameraOnScreen(int32_t x, int32_t y) override;
    int SendMDp1() override;
    int SendMDParam(const CMdTestParam& params, bool follow_up) override;
    int SendMDp5() override;
    int Disconnect() override;
    // Tenths of a frame a second for the live images (0: as fast as the camera answers).
    void SetFrameRate(int32_t tenths);

  protected:
    // The workers' events (each worker's listener forwards here).
    virtual void OnMainStatus(int type, int code);
    virtual int OnMainCameraOperation(const CQVDataCamOpe& operation);
    virtual int OnMainImage(DibGlobal block, uint32_t length);
    virtual void OnMainExternalIO(int32_t value, int initial);
    virtual void OnMainCameraInfo(int index, const CQVHttpNameData& entry, const CQVCameraInfo& info,
                                  const CQVDataCamDataEx& ex);
    virtual void OnWatchStatus(int type, int code);
    virtual int OnWatchCameraOperation(int code, const CQVDataCamOpe& operation);
    virtual void OnWatchExternalIO(int32_t value, int initial);
    virtual void OnWatchCameraInfo(const CQVCameraInfo& info);
    virtual int OnCtrlCommandDone(int id, int result, CHttpCommand& command);
    virtual void OnCtrlStatus(int flag, int code);

    void SetState(int state);
    CMotionSetupViewerEventLisner* owner() const { return owner_; }
    platform::clock::Clock& clock() const { return clock_; }

  private:
    struct MainEvents final : CQVHMainThreadEventLisner {
        CQVHViewer* v;
        int OnCameraOperation(const CQVDataCamOpe& o) override { return v->OnMainCameraOperation(o); }
        void OnStatus(int type, int code) override { v->OnMainStatus(type, code); }
        int OnImage(DibGlobal block, uint32_t length) override { return v->OnMainImage(block, length); }
        void OnExternalIO(int32_t value, int initial) override { v->OnMainExternalIO(value, initial); }
        void OnCameraInfo(int index, const CQVHttpNameData& entry, const CQVCameraInfo& info,
                          const CQVDataCamDataEx& ex) override {
            v->OnMainCameraInfo(index, entry, info, ex);
        }
    };
    struct WatchEvents final : CQVHWatchThreadEventLisner {
        CQVHViewer* v;
        void OnStatus(int type, int code) override { v->OnWatchStatus(type, code); }
        int OnCameraOperation(int code, const CQVDataCamOpe& o) override { return v->OnWatchCameraOperation(code, o); }
        void OnExternalIO(int32_t value, int initial) override { v->OnWatchExternalIO(value, initial); }
        void OnCameraInfo(const CQVCameraInfo& info) override { v->OnWatchCameraInfo(info); }
    };
    struct CtrlEvents final : CQVHCtrlThreadEventLisner {
        CQVHViewer* v;
        int OnCommandDone(int id, int result, CHttpCommand& c) override { return v->OnCtrlCommandDone(id, result, c); }
        void OnStatus(int flag, int code) override { v->OnCtrlStatus(flag, code); }
    };
    struct Camera {
        CQVHttpNameData name;  // camera 0: no camera
        CQVCameraInfo info;
        CQVDataCamDataEx ex;
    };

    // Queues a command on the control worker with the session text; 0 when it cannot be.
    int Queue(std::unique_ptr<CHttpCommand> command);
    template <class Command, class... Args>
    int QueueNew(Args&&... args);
    // Under the state lock: the main worker's session text, or nothing without both workers.
    bool SessionTextLocked(std::string* s) const;
    // The first table entry whose record has camera number `camera`; under the data lock.
    const Camera* FindLocked(int32_t camera) const;
    Camera* FindLocked(int32_t camera) { return const_cast<Camera*>(std::as_const(*this).FindLocked(camera)); }
    // Under the state lock: the next worker of the chain started into `slot`. The code to pass
    // to the owner: nothing when it started, (0, 0) without a main worker, (0, -1) otherwise.
    template <class Worker, class Events>
    std::optional<int> StartNextLocked(std::unique_ptr<Worker>& slot, Events* events);
    // Stops a worker taken out of its field.
    template <class Worker>
    static void StopWorker(std::unique_ptr<Worker> w);

    CMotionSetupViewerEventLisner* owner_;
    platform::clock::Clock& clock_;
    MainEvents main_events_;
    WatchEvents watch_events_;
    CtrlEvents ctrl_events_;

    mutable std::mutex state_lock_;
    int state_ = kIdle;
    bool closing_ = false;  // Disconnect has begun: no worker is started any more
    std::unique_ptr<CQVHMainThread> main_;
    std::unique_ptr<CQVHWatchThread> watch_;
    std::unique_ptr<CQVHCtrlThread> ctrl_;
    std::unique_ptr<CKxsHost> host_;

    mutable std::mutex data_lock_;
    int pending_ = 0;
    int refresh_result_ = 0;
    Camera table_[4];
};

class CMotionSetupViewer final : public CQVHViewer,
                                 private CQVHDecordThreadEventLisner,
                                 private CMotionSetupMCEThreadEventLisner {
  public:
    explicit CMotionSetupViewer(CMotionSetupViewerEventLisner* owner,
                                platform::clock::Clock& clock = platform::clock::real_clock());
    ~CMotionSetupViewer() override;

    // Starts the decode and movement-end workers, then connects; 0 (nothing left running) when
    // not idle or anything fails.
    int Open(const CHttpHost& host);
    // Disconnects and stops both workers; true when all stopped.
    bool Close();

    int StartRecording(const std::filesystem::path& path);
    int StopRecording(bool remove);
    int SetRecordStatus(bool hold);

  protected:
    int OnMainCameraOperation(const CQVDataCamOpe& operation) override;
    int OnMainImage(DibGlobal block, uint32_t length) override;
    int OnWatchCameraOperation(int code, const CQVDataCamOpe& operation) override;

  private:
    // CQVHDecordThreadEventLisner
    void OnRecordStatus(int type, int code) override;
    int OnDecodedImage(std::unique_ptr<CImgBuffer>& image) override;
    // CMotionSetupMCEThreadEventLisner
    void OnStatus(int type, int code) override;

    // The camera's information to the movement-end worker.
    void CameraInfoToMoveEnd(int32_t camera);

    // Made by Open before any camera worker starts and deleted by Close after they stopped: the
    // camera workers' events read them without a lock.
    std::unique_ptr<CQVHDecordThread> decode_;
    std::unique_ptr<CMotionSetupMoveCamEndThread> move_end_;
    CQVDataCamOpe last_;  // the last camera operation record (main and watch workers' threads)
    std::mutex last_lock_;
};
