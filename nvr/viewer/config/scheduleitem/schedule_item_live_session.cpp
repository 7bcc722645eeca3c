// The schedule item dialog's live camera (see schedule_item_live_session.h).
#include "nvr/viewer/config/scheduleitem/schedule_item_live_session.h"

#include "nvr/lib/support/log.h"

// Passes control-right states from the base live camera to a poster that a mutex guards, so that
// Silence can cut it off while callbacks still arrive.
SI_LiveSession::SI_LiveSession(Poster post, FrameHook frame, ControlPoster control, KXC_CameraMgr* manager)
    : CFG_LiveCamera(std::move(post), std::move(frame), manager), control_(std::move(control)) {}

SI_LiveSession::~SI_LiveSession() { Silence(); }

void SI_LiveSession::Silence() {
    {
        std::lock_guard lock(control_mutex_);
        control_ = nullptr;
    }
    CFG_LiveCamera::Silence();
}

void SI_LiveSession::ControlCallback(int32_t state) {
    if (state == 1 || state == 4)
        log_detail("CCFG_PS_RS_ScheduleItemDlg::ControlCallback() Automatic camera control was obtained\n");
    else
        log_detail("CCFG_PS_RS_ScheduleItemDlg::ControlCallback() Automatic camera control could not be obtained\n");
    // The poster runs under the lock, so Silence returns only after a running post has finished. A
    // poster that called Silence would deadlock.
    std::lock_guard lock(control_mutex_);
    if (control_) control_(state);
}

void SI_LiveSession::ControlTimeCallback(int32_t) { static_cast<void>(RenewControl()); }
