// The camera control command thread (see kxc_camctrl_thread.h).
#include "nvr/viewer/camera/kxc_camctrl_thread.h"

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_records.h"

// Runs one posted command at a time for a camera session. MainLoop opens the channel, then waits
// for a post, copies the block's fields and passes the copies to Run, which does the exchange and
// stores results in the server record or the block. Settings deferred meanwhile are run before
// idle is set, so the next poster finds them done. The record lock is taken only around record
// access and not during an exchange. An exception from a request ends the loop, and the code after
// it frees those still waiting on the block.
CHttpCamCtrlThread::CHttpCamCtrlThread(kxc_HttpCamControlThrdInfo* info, std::u16string connection_id)
    : info_(info), connection_id_(std::move(connection_id)) {}

CHttpCamCtrlThread::~CHttpCamCtrlThread() {
    // The join has to happen here and not in a base destructor: the loop uses cmd_ and the kill
    // reaches it through OnKillRequested, and both belong to this class.
    log_detail("CHttpCamCtrlThread::~CHttpCamCtrlThread()\n");
    (void)SendKill();
    (void)WaitForDeath(NVR_INFINITE);
    log_detail("CHttpCamCtrlThread::~CHttpCamCtrlThread() - done\n");
}

void CHttpCamCtrlThread::MainLoop() {
    log_detail("CHttpCamCtrlThread::MainLoop()\n");
    if (info_ == nullptr || info_->server == nullptr) return;
    KXC_CameraServerInfo& r = *info_->server;
    KXC_CameraServerInfo copy;
    KXC_CopyServerInfo(r, copy);
    if (copy.host.empty()) return;
    try {
        // The arguments come from the local copy, so the connect does not read strings that other
        // threads may change in the shared record. An empty address falls back to the host.
        cmd_.Connect(&r, copy.host, copy.port, copy.address.empty() ? copy.host : copy.address, copy.user,
                     copy.password, 120000);
        cmd_.SetConnectionID(r, connection_id_);
        // The event starts unset, so no poster can take the block before the channel is connected.
        info_->idle.set();
        for (;;) {
            if (WaitForKillOr(&info_->posted, NVR_INFINITE) != NVR_THREAD_OTHER_EVENT) {
                log_detail("CHttpCamCtrlThread::MainLoop() - told to quit\n");
                break;
            }
            log_detail("CHttpCamCtrlThread::MainLoop() - new command hcccmd = %d\n", info_->command);
            // These three need no mutex, since the block belongs to this thread from the post
            // until idle is set. The setting fields do, because a stop may rewrite them at any
            // moment.
            const int32_t command = info_->command;
            const vh_OpeCamRecord op = info_->op;
            const kxc_SpeedFields speed = info_->speed;
            kxc_SettingFields setting;
            {
                std::lock_guard lock(info_->setting_mutex);
                setting = info_->setting;
                // Other commands leave the flag alone: the fields may already hold a setting whose
                // poster is still waiting for idle.
                if (command == KXC_CTRL_SETTING) info_->setting_pending = false;
            }
            Run(command, op, setting, speed);
            RunDeferredSettings();
            // Setting idle also hands back the results of a position read, so it must come after
            // Run has written them into the block.
            info_->idle.set();
        }
    } catch (const kxc_UserException& e) {
        // A throw leaves the loop for good; the commands after it need a new thread.
        kxc_HttpCommand::vh_LogError("CHttpCamCtrlThread", "MainLoop", "CUserException", e.message, "");
    } catch (const kxc_InternetException& e) {
        kxc_HttpCommand::vh_LogError("CHttpCamCtrlThread", "MainLoop", "CInternetException", e.text, "");
    }
    {
        std::lock_guard lock(info_->setting_mutex);
        info_->setting_pending = false;  // fields nobody will run
        info_->setting_deferred = false;
    }
    // Frees a poster waiting for the slot, which a setting cut short by an exception would
    // otherwise keep taken.
    info_->setting_slot.set();
    // The owner is told only of an end that nobody asked for; a killed thread stays silent.
    if (CheckKill() != NVR_THREAD_KILLED && info_->child_died != nullptr) info_->child_died->set();
    // Set before the channel is closed, so waiters are not held up by the closing.
    info_->down.set();
    cmd_.CloseAll();
    log_detail("CHttpCamCtrlThread::MainLoop() - end\n");
}

void CHttpCamCtrlThread::RunDeferredSettings() {
    // Loops because another stop can be deferred while this one runs. Each pass clears the mark
    // before running, so a mark set during the run is seen by the next pass.
    for (;;) {
        kxc_SettingFields stop;
        {
            std::lock_guard lock(info_->setting_mutex);
            if (!info_->setting_deferred) return;
            info_->setting_deferred = false;
            stop = info_->setting;
            // Cleared together with the copy, so that Run frees the slot afterwards unless a newer
            // stop has filled the fields again.
            info_->setting_pending = false;
        }
        log_detail("CHttpCamCtrlThread::MainLoop() - deferred setting\n");
        Run(KXC_CTRL_SETTING, vh_OpeCamRecord{}, stop, kxc_SpeedFields{});
    }
}

void CHttpCamCtrlThread::Run(int32_t command, const vh_OpeCamRecord& op, const kxc_SettingFields& setting,
                             const kxc_SpeedFields& speed) {
    KXC_CameraServerInfo& r = *info_->server;
    switch (command) {
        case KXC_CTRL_QUERY_SELECTED: {
            // The exchange is finished before the lock is taken, so a slow camera does not block
            // readers of the record.
            const int32_t selected = cmd_.QuerySelectedCamera(r);
            std::lock_guard lock(r.lock);
            r.selected_camera = selected;
            break;
        }
        case KXC_CTRL_REQUEST_CONTROL:
            (void)cmd_.VH_ReqCamCtrlRight(r);
            break;
        case KXC_CTRL_RELEASE_CONTROL:
            (void)cmd_.VH_ReleaseCamCtrlRight(r);
            break;
        case KXC_CTRL_OPERATE:
            (void)cmd_.VH_ReqOpeCam(r, op);
            break;
        // The camera is selected first and the setting follows whatever the selection returned;
        // only an exception stops it.
        case KXC_CTRL_SETTING:
            (void)cmd_.VH_SelectCamera(r, setting.camera);
            (void)cmd_.VH_ReqOpeCamEx(r, vh_OpeCamExRecord{setting.setting, setting.camera, setting.value, setting.text});
            {
                // A stop filled the fields while this setting ran: the slot
                // stays taken until the stop has been copied in its turn.
                std::lock_guard lock(info_->setting_mutex);
                if (!info_->setting_pending) info_->setting_slot.set();
            }
            break;
        case KXC_CTRL_READ_PTZ: {
            // The answer may be older than a move's report the info stream stores while the
            // camera answers: a position renewed during the exchange stays, in the record and in
            // what the read hands back.
            int32_t camera = op.camera;
            KXC_CameraInfo before;
            const KXC_CameraInfo* read_from = nullptr;
            {
                std::lock_guard lock(r.lock);
                // The lookup gets its own variable, so the camera number sent in the request stays
                // as posted.
                int32_t n = camera;
                if ((read_from = KXC_FindCameraInfo(r, n)) != nullptr) before = *read_from;
            }
            KXC_CameraInfo answer = before;
            answer.backlight = 0;
            // On any result but 1 both the record and the block keep their old values, and the
            // poster still gets idle back.
            if (cmd_.GetCameraPTZPositions(r, camera, answer.pan, answer.tilt, answer.zoom, answer.backlight) != 1)
                break;
            {
                std::lock_guard lock(r.lock);
                int32_t n = camera;
                if (KXC_CameraInfo* c = KXC_FindCameraInfo(r, n)) {
                    // The comparison with the earlier values makes sense only for the same record;
                    // with none found before the request, the answer is stored as it is.
                    if (c == read_from) KXC_KeepRenewedPosition(before, *c, answer);
                    c->camera_id = camera;
                    c->pan = answer.pan;
                    c->tilt = answer.tilt;
                    c->zoom = answer.zoom;
                    c->backlight = answer.backlight;
                }
            }
            // Written even when no record matches, so the poster gets the answer in either case.
            info_->op.camera = camera;
            info_->op.pan = answer.pan;
            info_->op.tilt = answer.tilt;
            info_->op.zoom = answer.zoom;
            info_->op.backlight = answer.backlight;
            break;
        }
        case KXC_CTRL_SET_SPEED: {
            int32_t camera = speed.camera;
            kxc_HttpCommand::SpeedBlock block{};
            int32_t selected = 0;
            {
                std::lock_guard lock(r.lock);
                const KXC_CameraInfo* c = KXC_FindCameraInfo(r, camera);
                if (c == nullptr) break;  // no record: consumed without a request
                block = speed.block_b != 0 ? c->speed_b : c->speed_a;
                selected = r.selected_camera;
            }
            // One hex digit per axis: pan and zoom given without tilt make 0x101.
            const int32_t flags = (speed.pan_given != 0 ? 0x001 : 0) | (speed.tilt_given != 0 ? 0x010 : 0) |
                                  (speed.zoom_given != 0 ? 0x100 : 0);
            int32_t pan = speed.pan, tilt = speed.tilt, zoom = speed.zoom;
            if (cmd_.VH_SetPTZSpeed(r, speed.camera, selected, flags, &pan, &tilt, &zoom, &block, speed.block_b != 0 ? 1 : 0) ==
                1) {
                std::lock_guard lock(r.lock);
                // The record is looked up again because the lock was released during the request;
                // the first pointer is not relied on.
                int32_t n = speed.camera;
                if (KXC_CameraInfo* c = KXC_FindCameraInfo(r, n)) (speed.block_b != 0 ? c->speed_b : c->speed_a) = block;
            }
            break;
        }
        // An unknown number, such as 6, sends nothing, but its post is used up and idle is set as
        // usual.
        default:
            break;
    }
}
