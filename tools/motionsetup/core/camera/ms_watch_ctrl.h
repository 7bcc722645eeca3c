// The connection's two other workers, each with a session of its own to the camera:
// CQVHWatchThread ("msWatch") long-polls the camera's notices and reports them;
// CQVHCtrlThread ("msCtrl") sends queued commands one at a time from its `CQVHQueue`.
//
// Watch events (type, code): (0, 0) ready, (0, -1) no session; (2, 14) / (2, 15) / (2, 8) /
// (2, 7) notices 21 / 22 / 44 / 46; (3, 10) / (3, 9) / (3, 11) / (3, -1) notices 31 to 34.
// Notice 23 (or GetNotice refused with 500 or 501) ends the loop. A failed GetNotice is asked
// again after 1 s (ended early by a stop), never in a tight loop.
//
// Threads: the bodies call their listeners on their own threads. The owner pushes commands
// (queue lock) and stops the workers; Wake aborts the blocking request (the session pointer
// is guarded by a lock of its own), the control thread's after draining its queue.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread/event.h"
#include "tools/motionsetup/core/camera/ms_cam_ope.h"
#include "tools/motionsetup/core/camera/ms_camera_data.h"
#include "tools/motionsetup/core/camera/ms_http_session.h"
#include "tools/motionsetup/core/camera/ms_session_worker.h"
#include "tools/motionsetup/core/ms_host.h"
#include "tools/motionsetup/core/ms_thread.h"

// A ring of ten queued commands; its event is set while it holds any.
class CQVHQueue {
  public:
    static constexpr int kSize = 10;
    ~CQVHQueue() { Drain(); }

    // False when full: the caller keeps the command. True: the queue owns it.
    bool Push(int id, std::unique_ptr<CHttpCommand>& command);
    // The oldest entry; false when empty.
    bool Pop(int* id, std::unique_ptr<CHttpCommand>* command);
    // Drops every queued command.
    void Drain();
    platform::thread::Event& event() { return event_; }

  private:
    struct Entry {
        int id = 0;
        std::unique_ptr<CHttpCommand> command;
    };
    std::mutex lock_;
    std::array<Entry, kSize> ring_;
    int oldest_ = -1, next_ = 0;
    platform::thread::Event event_{platform::thread::Event::Reset::kManual};
};

class CQVHWatchThreadEventLisner {
  public:
    virtual void OnStatus(int type, int code) = 0;
    // Code 3 (notice 41) or 4 (notices 42 to 44).
    virtual int OnCameraOperation(int code, const CQVDataCamOpe& operation) = 0;
    virtual void OnExternalIO(int32_t value, int initial) = 0;
    virtual void OnCameraInfo(const CQVCameraInfo& info) = 0;

  protected:
    ~CQVHWatchThreadEventLisner() = default;
};

class CQVHCtrlThreadEventLisner {
  public:
    // A command was sent: result 0, or -1 when no successful reply came. The return is the
    // listener's outcome; the thread frees the command afterwards.
    virtual int OnCommandDone(int id, int result, CHttpCommand& command) = 0;
    // (0, 0) ready; (0, -1) no session.
    virtual void OnStatus(int flag, int code) = 0;

  protected:
    ~CQVHCtrlThreadEventLisner() = default;
};

class CQVHWatchThread final : public MS_SessionWorker {
  public:
    static constexpr int kTimeoutMs = 3600000;
    static constexpr int64_t kRetryWaitMs = 1000;

    CQVHWatchThread(CQVHWatchThreadEventLisner* listener, const CHttpHost& host, std::string session_text,
                    platform::clock::Clock& clock = platform::clock::real_clock());
    ~CQVHWatchThread() override;

  protected:
    int Run() override;
    void Wake() override { AbortRequest(); }

  private:
    CQVHWatchThreadEventLisner* listener_;
    const std::string s_;
    CQVDataCamOpe operation_;  // of the last notice 43
    CQVCameraInfo info_;
    CQVDataCamDataEx ex_;
};

class CQVHCtrlThread final : public MS_SessionWorker {
  public:
    static constexpr int kConnectTimeoutMs = 10000, kReceiveTimeoutMs = 20000;

    CQVHCtrlThread(CQVHCtrlThreadEventLisner* listener, const CHttpHost& host, std::string session_text,
                   platform::clock::Clock& clock = platform::clock::real_clock());
    ~CQVHCtrlThread() override;

    // Queues with id 0: true when queued (the thread owns the command), false when full (the
    // caller keeps it).
    bool QueueCommand(std::unique_ptr<CHttpCommand>& command) { return queue_.Push(0, command); }
    const std::string& SessionText() const { return s_; }

  protected:
    int Run() override;
    void Wake() override {
        queue_.Drain();
        AbortRequest();
    }

  private:
    CQVHCtrlThreadEventLisner* listener_;
    const std::string s_;
    CQVHQueue queue_;
};
