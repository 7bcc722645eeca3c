// CHttpEventThread: the notice thread of a camera session. On a channel of
// its own it waits for the camera's next notice (the older protocol's long
// poll, the 2008 info stream, or the Sony and Axis polls), lets the readers
// apply it to the session record and raises the matching callback of the
// session record's callback (the session object, which fans it out). The
// camera control window is reached only through its seam.
//
// A notice loop never spins: a failed turn that returned at once (a camera
// refusing connections after a first time-out) is followed by a killable
// pause (kxc_TurnPacer); the class-5 opening loop likewise. A kill aborts the
// notice request in progress and no new request opens after it.
//
// One IO read first, then the class-5 opening loop and the notice loop. Notice effects:
// OnControlNotice, focus then position on KX-R3/R61, position, camera information, the window's
// output refresh. Ending by itself (a failure, notice 23) sets the main thread's child-died event.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/foundation/nvr_thread_object.h"
#include "platform/thread/event.h"
#include "vh_protocol.h"

class CHttpEventThread : public nvr_CThreadObject {
  public:
    // `builder` goes to the thread's command object (tests shorten the
    // notice time-out); empty: the viewer's settings.
    explicit CHttpEventThread(KXC_CameraServerInfo* record, std::function<kxc_BuilderSettings()> builder = {});
    // Kills the thread (aborting its request) and joins it.
    ~CHttpEventThread() override;

    // The session's main connection id, before the thread starts.
    void SetConnectionID(const std::u16string& id) { connection_id_ = id; }
    // Set when the thread ends by itself (a failed notice request, the end of
    // the notice service), so the main thread treats the connection as lost.
    void SetChildDied(platform::thread::Event* child_died) { child_died_ = child_died; }

    // 31 gives control right 1, 33 gives 2, 34 gives 3, any other 0: stored
    // in the session record and raised as ControlCallback.
    void OnControlNotice(int32_t notice);
    // Whether a control notice reports another right than the record holds, or is the echo
    // the record awaits.
    bool ControlNoticeChangesTheRight(int32_t notice);
    // Ends the wait for an echo when the block's control notices (bit n - 31 for notice n) hold it
    // and its last one (`last_notice`) reports a later change; a last one that is the echo ends
    // the wait as it is stored.
    void SeeControlEchoes(uint32_t notices_seen, int32_t last_notice);

  protected:
    void MainLoop() override;
    void OnKillRequested() override { (void)cmd_.VH_kill(); }

  private:
    enum class End { Loop, NoticeServiceEnded };
    End Run();
    // Logs the quit line when the thread has been told to stop.
    bool ToldToQuit();
    void Act(int32_t notice);
    KXC_CameraCallbackIF* Callback();

    KXC_CameraServerInfo* record_;
    kxc_HttpCommand cmd_;
    std::mutex thread_mutex_;  // the notice calls test the kill under it
    std::u16string connection_id_;
    platform::thread::Event* child_died_ = nullptr;
};
