// The camera control command thread of a session and its command block.
// Steering commands (claim and give back the control right, moves, speeds,
// camera settings) reach the camera one at a time on this thread's own HTTP
// channel inside the main session: a poster takes the block's idle event,
// fills the block, sets the posted event; the thread copies the fields, runs
// the request and sets idle again.
//
// The setting fields have their own token (the setting slot) because a
// poster fills them before it waits for idle; they are written and copied
// under setting_mutex so a stop that overrides a pending setting never
// leaves a torn text. A pan/tilt stop takes the slot without waiting, also
// while a setting runs: the running setting then leaves the slot to the stop
// (setting_pending), so no poster refills the fields before the thread has
// copied the stop. A stop that finds the thread busy past the poster's wait
// is left marked (setting_deferred) and runs after the current command.
//
// The block's `down` event is set while no control thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/foundation/nvr_thread_object.h"
#include "platform/thread/event.h"
#include "vh_protocol.h"

enum : int32_t {
    KXC_CTRL_QUERY_SELECTED = 1,
    KXC_CTRL_REQUEST_CONTROL = 2,
    KXC_CTRL_RELEASE_CONTROL = 3,
    KXC_CTRL_OPERATE = 4,
    KXC_CTRL_SETTING = 5,
    KXC_CTRL_READ_PTZ = 8,
    KXC_CTRL_SET_SPEED = 9,
};

struct kxc_SettingFields {
    int32_t setting = 0;
    int32_t camera = 0;
    int32_t value = 0;
    std::u16string text;
};

struct kxc_SpeedFields {
    int32_t camera = 0;
    uint8_t pan_given = 0, tilt_given = 0, zoom_given = 0;
    int32_t pan = 0, tilt = 0, zoom = 0;
    int32_t block_b = 0;  // 0: speed block A of the camera record, else block B
};

struct kxc_HttpCamControlThrdInfo {
    platform::thread::Event idle{platform::thread::Event::Reset::kAuto};
    platform::thread::Event posted{platform::thread::Event::Reset::kAuto};
    platform::thread::Event setting_slot{platform::thread::Event::Reset::kAuto, true};
    // Set while no control thread runs: ends the waits that have no bound.
    platform::thread::Event down{platform::thread::Event::Reset::kManual, true};
    // Owned by whoever took idle (a poster, then the thread until idle again).
    int32_t command = 0;
    vh_OpeCamRecord op;  // command 4; camera and results of command 8
    kxc_SpeedFields speed;
    // Under setting_mutex. setting_pending: filled and not yet copied by the thread.
    std::mutex setting_mutex;
    kxc_SettingFields setting;
    bool setting_pending = false;
    // A move's stop filled while the thread was busy past the poster's wait:
    // the thread runs it after its current command, before it turns idle.
    bool setting_deferred = false;
    KXC_CameraServerInfo* server = nullptr;
    // Set when the thread ends by itself (a failed request threw).
    platform::thread::Event* child_died = nullptr;
};

class CHttpCamCtrlThread : public nvr_CThreadObject {
  public:
    CHttpCamCtrlThread(kxc_HttpCamControlThrdInfo* info, std::u16string connection_id);
    // Kills the thread (aborting its request) and joins it.
    ~CHttpCamCtrlThread() override;

  protected:
    void MainLoop() override;
    void OnKillRequested() override { (void)cmd_.VH_kill(); }

  private:
    void Run(int32_t command, const vh_OpeCamRecord& op, const kxc_SettingFields& setting,
             const kxc_SpeedFields& speed);
    // The settings left waiting (setting_deferred) while a command ran, newest fields first.
    void RunDeferredSettings();

    kxc_HttpCamControlThrdInfo* info_;
    std::u16string connection_id_;
    kxc_HttpCommand cmd_;
};
