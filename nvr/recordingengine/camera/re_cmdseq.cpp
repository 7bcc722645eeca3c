// The command sequencer's rules after the server reads: outputs, each
// camera's reads and settings, camera-server motion and the control right;
// how a camera's working settings become its wanted values; and the mark for
// wanted items a camera server can never be asked to change.
#include <algorithm>
#include <cstdlib>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"

namespace {

bool valid_backlight(uint32_t t, int32_t b) {
    if (t == 15) return true;
    return re_MakerBacklightIsLevel(t) && b >= 0 && b <= 3;
}

bool night_type(uint32_t t) {
    return (t >= 3 && t <= 6) || t == 11 || t == 15;
}

bool valid_night(uint32_t t, int32_t n) {
    if (t == 11 || t == 15) return true;
    return n == 0 || n == 1;
}

// Backlight of a camera without levels is on or off: the camera reports on
// as 2, the settings may say 1.
bool backlight_differs(uint32_t t, int32_t wanted, int32_t current) {
    if (re_MakerBacklightIsLevel(t)) return wanted != current;
    return (wanted != 0) != (current != 0);
}

// Whether slot 22 must set the focus (and clears a focus-restore mark that
// has done its work).
bool focus_needs_operate(ReLinkCamera& c) {
    ReCamSetting& v = c.set;
    if (v.focusRestore) {
        if (v.curFocusMode == v.storedFocusMode) {
            v.focusRestore = false;
            return false;
        }
        return true;
    }
    return v.focusMode != v.curFocusMode || (v.focusMode == 1 && v.curFocusMode == 1 && v.focusValue != v.curFocusValue);
}

struct Choice {
    int32_t slot = 0;
    uint32_t item = 0;
};

bool ptz_differs(uint32_t t, int32_t wanted, int32_t current) {
    const int32_t d = std::abs(wanted - current);
    return t == 15 ? d >= 13 : d != 0;
}

// Step 10 for one camera: the slot it needs, and whether it needs the control right.
Choice camera_rules(ReCamLink& link, int32_t i, uint32_t t, bool* control) {
    ReLinkCamera& c = link.cams[i];
    ReCamSetting& v = c.set;
    const uint32_t w = c.wanted & ~c.unsupported;
    // 1. reads
    if (!(c.flags & RE_CAMF_INFO)) return {14, 0};
    if (!(c.flags & RE_CAMF_VIDEO_INFO)) return {32, 0};
    if (!(c.flags & RE_CAMF_EXPOSURE)) return {28, 0};
    // 2. a preset tour keeps the control right
    if (v.tour) *control = true;
    const bool backlight_wanted = (w & RE_WANT_BACKLIGHT) && c.wantedBacklight != -1;
    // An operation under way reports its result as a position notice: until
    // then the camera is not operated again (the classic reply says nothing).
    const bool operating = (link.progress & RE_PG_OPERATING) != 0;
    // 3. position
    if (w & RE_WANT_POSITION) {
        if (v.preset == -2) {
            if (re_MakerBacklightIsLevel(t) && backlight_wanted) {
                *control = true;
                if (c.wantedBacklight != c.backlight) return {23, RE_WANT_BACKLIGHT};
            }
        } else {
            *control = true;
            int32_t pan, tilt, zoom;
            uint32_t given;
            re_SeqWantedPosition(link, c, &pan, &tilt, &zoom, &given);
            if ((t == 4 || t == 11 || t == 15) && (w & RE_WANT_SPEED) &&
                (v.ptSpeed != v.curPtSpeed || v.zoomSpeed != v.curZoomSpeed))
                return {30, RE_WANT_SPEED};
            if (backlight_wanted && re_MakerBacklightIsLevel(t) && valid_backlight(t, c.wantedBacklight) &&
                c.wantedBacklight != c.backlight && v.curExposureMode != 1)
                return {23, RE_WANT_BACKLIGHT};
            bool operate = backlight_wanted && backlight_differs(t, c.wantedBacklight, c.backlight);
            operate = operate || ((given & RE_WANT_PAN) && ptz_differs(t, pan, c.pan));
            operate = operate || ((given & RE_WANT_TILT) && ptz_differs(t, tilt, c.tilt));
            operate = operate || ((given & RE_WANT_ZOOM) && ptz_differs(t, zoom, c.zoom));
            // (An unknown selection is not taken for another camera: the
            // server reports no change when the camera was selected already.)
            operate = operate || (!(link.config & RE_CF_MULTI_CAMERA) && (w & RE_WANT_CAMERA_ID) &&
                                  link.selected >= 0 && link.selected != v.ownId);
            if (operate) return operating ? Choice{} : Choice{22, RE_WANT_POSITION};
            if ((w & RE_WANT_FOCUS) && (t == 11 || (t == 15 && v.curFocusMode != 2)) && focus_needs_operate(c))
                return operating ? Choice{} : Choice{22, RE_WANT_FOCUS};
        }
    }
    // 4. backlight (the right is needed while it differs)
    if (backlight_wanted && backlight_differs(t, c.wantedBacklight, c.backlight)) {
        *control = true;
        if (!re_MakerBacklightIsLevel(t)) return operating ? Choice{} : Choice{22, RE_WANT_BACKLIGHT};
        if (valid_backlight(t, c.wantedBacklight)) return {23, RE_WANT_BACKLIGHT};
    }
    // 5. focus
    const bool focus_type = t == 11 || (t == 15 && v.focusMode != 2);
    if (focus_type && (w & RE_WANT_FOCUS) && v.optFocus) {
        *control = true;
        if (focus_needs_operate(c)) return operating ? Choice{} : Choice{22, RE_WANT_FOCUS};
    }
    // 6. white balance (not while the camera is in night mode)
    if (((t == 11 && v.wb >= 0 && v.wb <= 11) || t == 15) && (w & RE_WANT_WB) && v.optWb) {
        *control = true;
        if (v.curNight2 == 0 &&
            (v.wb != v.curWb || (v.wb == 8 && v.curWb == 8 && (v.red != v.curRed || v.blue != v.curBlue))))
            return {23, RE_WANT_WB};
    }
    // 7. exposure and photometry
    if (((t == 11 && (v.exposureMode == 0 || v.exposureMode == 1)) || t == 15) && (w & RE_WANT_EXPOSURE) &&
        v.optExpose) {
        *control = true;
        const int32_t m = v.exposureMode, cm = v.curExposureMode;
        if (m != cm || (m == 1 && cm == 1 && (v.iris != v.curIris || v.shutter != v.curShutter || v.gain != v.curGain)) ||
            (m == 3 && cm == 3 && v.shutter != v.curShutter))
            return {29, RE_WANT_EXPOSURE};
        if (t == 15 && cm != 1 && (w & RE_WANT_PHOTOMETRY) && v.photometry != v.curPhotometry)
            return {36, RE_WANT_PHOTOMETRY};
    }
    // 8. night mode
    if (night_type(t) && !(c.flags & RE_CAMF_NIGHT_GIVEN_UP)) {
        if (!(c.flags & RE_CAMF_NIGHT_KNOWN)) return {25, 0};
        if (w & RE_WANT_NIGHT) *control = true;
        const bool switch_off = v.switchOff && !(c.unsupported & RE_WANT_NIGHT);
        if (((w & RE_WANT_NIGHT) && valid_night(t, v.night)) || switch_off) {
            if (!switch_off && (v.night == 2 || v.night == 3)) {
                if (v.night != v.curNight) return {31, RE_WANT_NIGHT};
            } else if (switch_off || v.night != v.curNight) {
                if ((t == 11 || t == 15) && !(c.flags & RE_CAMF_NIGHT_DONE) && !switch_off)
                    return {31, RE_WANT_NIGHT};
                return {25, RE_WANT_NIGHT};
            }
        }
    }
    // 9. infrared light
    if ((t == 3 || t == 4) && !(c.unsupported & RE_WANT_IR) && ((w & RE_WANT_IR) || v.switchOff)) {
        *control = true;
        if (v.switchOff || !(c.flags & RE_CAMF_IR_READ) || ((w & RE_WANT_IR) && v.ir != v.curIr))
            return {26, RE_WANT_IR};
    }
    // 10. shade
    if (t == 15 && (w & RE_WANT_SHADE)) {
        *control = true;
        if (v.optShade && v.shade != v.curShade) return {35, RE_WANT_SHADE};
    }
    // 11. image size, only where the stream request cannot name it
    if (!(link.config & RE_CF_SIZE_LIST) && (w & RE_WANT_SIZE) && c.wantedSize != -1) {
        if (c.wantedSize != c.sizeCode) return {6, RE_WANT_SIZE};
        *control = true;
    }
    return {};
}

// A slot whose row has no request and whose parse changes nothing.
bool slot_does_nothing(uint32_t type, int32_t slot) {
    const CameraRequestSlot* t = re_ReqTableFor(type);
    if (t == nullptr || slot <= 0 || slot > CAMERA_REQUEST_SLOTS) return true;
    const CameraRequestSlot& r = t[slot];
    return (r.path == nullptr || r.build == nullptr) && (r.parse == nullptr || r.parse == re_MakerParseNothing);
}

void mark(ReCamLink& link, CamSocket* s, int32_t cam, uint32_t item) {
    link.set.servedItem = item;
    link.set.servedCamera = cam;
    re_SeqMarkUnsupported(s, item);
}

}  // namespace

int32_t re_SeqCommandRules(CamSocket* s) {
    ReCamLink* link = s->link;
    s->cameraMask = 0;
    if (link == nullptr) return 0;
    const uint32_t t = s->server->type;
    link->set.servedItem = 0;
    link->set.servedCamera = -1;
    // 9. external outputs
    if (!(link->cams[0].unsupported & RE_WANT_OUTPUTS)) {
        uint32_t mask = 0;
        for (int32_t i = 0; i < 3; ++i) {
            ReOutput& o = link->set.outputs[i];
            if (!(o.state & RE_OUT_PRESENT)) continue;
            if (o.onRequest != 0) {
                o.state |= RE_OUT_PENDING;
                if (!(o.state & RE_OUT_ON)) mask |= 1u << i;
            } else if ((o.state & RE_OUT_PENDING) && (o.state & RE_OUT_ON)) {
                mask |= 1u << i;
            }
        }
        if (mask != 0) {
            if (slot_does_nothing(t, 24)) {
                mark(*link, s, 0, RE_WANT_OUTPUTS);
            } else {
                s->cameraMask = mask;
                link->set.servedItem = RE_WANT_OUTPUTS;
                link->set.servedCamera = 0;
                return s->request = 24;
            }
        }
    }
    // 10. the cameras in slot order; a slot that cannot be sent marks its item
    // and the camera is looked at again
    bool control = false;
    Choice chosen;
    int32_t cam = -1;
    for (int32_t i = 0; i < 4 && chosen.slot == 0; ++i) {
        if (link->cams[i].image == nullptr) continue;
        for (int round = 0; round < 20; ++round) {
            bool needs = false;
            Choice ch = camera_rules(*link, i, t, &needs);
            if (ch.slot != 0 && ch.item != 0 && slot_does_nothing(t, ch.slot)) {
                mark(*link, s, i, ch.item);
                continue;
            }
            control = control || needs;
            chosen = ch;
            break;
        }
        if (chosen.slot != 0) cam = i;
    }
    // 11. camera-server motion detection of the kxp5 replaces the camera's slot
    const ReCamsvrMotion& m = link->set.motion;
    if (t == 3 && m.enabled && !m.written && !(link->cams[0].unsupported & RE_WANT_CAMSVR_MOTION)) {
        s->cameraMask = 0;
        link->set.servedItem = RE_WANT_CAMSVR_MOTION;
        link->set.servedCamera = 0;
        return s->request = 7;
    }
    // 12. the control right first
    const uint32_t p = link->progress;
    if (control && !(p & RE_PG_CONTROL)) {
        // The answer to a claim comes as a notice of the event session: without
        // an open session it could never come (the session's opening wakes us).
        if (!(p & RE_PG_SESSION)) return s->request = 0;
        if ((p & RE_PG_CONTROL_PENDING) || link->set.retryTimer != 0) return s->request = 0;
        return s->request = 20;
    }
    // 13.
    if (chosen.slot != 0) {
        s->cameraMask = 1u << cam;
        link->set.servedItem = chosen.item;
        link->set.servedCamera = cam;
        return s->request = chosen.slot;
    }
    if (control) return s->request = 0;
    if ((p & RE_PG_CONTROL) && !(p & RE_PG_OPERATING)) return s->request = 21;
    return s->request = 0;
}

void re_SeqWantedPosition(const ReCamLink& link, const ReLinkCamera& c, int32_t* pan, int32_t* tilt,
                          int32_t* zoom, uint32_t* given) {
    const ReCamSetting& v = c.set;
    *pan = c.wantedPan, *tilt = c.wantedTilt, *zoom = c.wantedZoom;
    *given = c.wanted & (RE_WANT_PAN | RE_WANT_TILT | RE_WANT_ZOOM);
    if (v.preset >= 0 && v.preset < 20) {
        const RePreset& p = link.presets[v.preset];
        if (p.flags & 0x8) *pan = p.pan, *given |= RE_WANT_PAN;
        if (p.flags & 0x10) *tilt = p.tilt, *given |= RE_WANT_TILT;
        if (p.flags & 0x20) *zoom = p.zoom, *given |= RE_WANT_ZOOM;
    }
    // Limits the camera reported (an axis without them is left as it is).
    const RePtzLimits& l = c.limits;
    if (l.left != l.right) *pan = std::clamp(*pan, std::min(l.left, l.right), std::max(l.left, l.right));
    if (l.down != l.up) *tilt = std::clamp(*tilt, std::min(l.down, l.up), std::max(l.down, l.up));
    if (l.tele != l.wide) *zoom = std::clamp(*zoom, std::min(l.tele, l.wide), std::max(l.tele, l.wide));
}

void re_SeqBuildGaveNothing(CamSocket* s) {
    if (s->kind != RE_SOCK_COMMAND || s->link == nullptr || s->link->set.servedItem == 0) return;
    re_SeqMarkUnsupported(s, s->link->set.servedItem);
}

// ---- wanted values from the working settings

namespace {

template <class T>
void take(T& field, T value, uint32_t bit, uint32_t present, ReLinkCamera& c) {
    if (!(present & bit)) return;
    // A different wanted value is a new configuration: ask the camera again.
    if (field != value) c.unsupported &= ~bit;
    field = value;
}

}  // namespace

void re_LinkApplySettings(CameraEntry* camera) {
    if (camera == nullptr || camera->server == nullptr) return;
    CamsvrEntry* server = camera->server;
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr) return;
    CamSocket* command = nullptr;
    {
        std::lock_guard sl(server->lock);
        std::lock_guard cl(camera->lock);
        const int32_t slot = camera->slot & 3;
        ReLinkCamera& c = link->cams[slot];
        ReCamSetting& v = c.set;
        const ReModeSettings& w = camera->working;
        const NvrRecMode& m = w.m;
        const uint32_t f = w.present;
        const uint32_t before = c.unsupported;
        take(c.wantedBacklight, m.light, RE_WANT_BACKLIGHT, f, c);
        take(c.wantedPan, m.pan, RE_WANT_PAN, f, c);
        take(c.wantedTilt, m.tilt, RE_WANT_TILT, f, c);
        take(c.wantedZoom, m.zoom, RE_WANT_ZOOM, f, c);
        uint32_t wanted = f & (RE_WANT_BACKLIGHT | RE_WANT_PAN | RE_WANT_TILT | RE_WANT_ZOOM | RE_WANT_NIGHT |
                               RE_WANT_IR | RE_WANT_FOCUS | RE_WANT_EXPOSURE | RE_WANT_WB | RE_WANT_SHADE |
                               RE_WANT_PHOTOMETRY);
        // A position: a preset, or (preset -1) the camera's own pan, tilt and zoom.
        if (f & (RE_SET_PRESET | RE_SET_PAN | RE_SET_TILT | RE_SET_ZOOM)) {
            const int32_t preset = (f & RE_SET_PRESET) ? m.preset : -1;
            if (preset != v.preset) {
                c.unsupported &= ~RE_WANT_POSITION;
                // A tour that returns to the default focus does so at each new stop.
                const uint32_t t = server->type;
                if (m.tour_on != 0 && m.tour_return_focus != 0 && (t == 11 || t == 15) && preset >= 0)
                    v.focusRestore = true;
            }
            v.preset = preset;
            // On a server that shows one of its cameras at a time, the camera
            // to move is named by its own id (the server's video input).
            if ((f & RE_WANT_CAMERA_ID) && !(link->config & RE_CF_MULTI_CAMERA)) {
                wanted |= RE_WANT_CAMERA_ID;
                v.ownId = slot;
            }
            wanted |= RE_WANT_POSITION;
            if (f & RE_SET_PRESET) {
                const int32_t zs = m.zoom_speed;
                if (m.pt_speed != v.ptSpeed || zs != v.zoomSpeed) {
                    c.unsupported &= ~RE_WANT_SPEED;
                    wanted |= RE_WANT_SPEED;
                }
                v.ptSpeed = m.pt_speed;
                v.zoomSpeed = zs;
            }
        } else {
            v.preset = -2;
        }
        if (f & RE_SET_R) {
            if (c.wantedSize != m.r) c.unsupported &= ~RE_WANT_SIZE;
            c.wantedSize = m.r;
            wanted |= RE_WANT_SIZE;
        }
        take(v.night, w.night, RE_WANT_NIGHT, f, c);
        take(v.ir, w.night2, RE_WANT_IR, f, c);
        if (f & RE_SET_FOCUS) {
            take(v.focusMode, m.focus_mode, RE_WANT_FOCUS, f, c);
            take(v.focusValue, m.focus_value, RE_WANT_FOCUS, f, c);
        }
        if (f & RE_SET_EXPOSURE) {
            take(v.exposureMode, m.exposure_mode, RE_WANT_EXPOSURE, f, c);
            take(v.iris, m.exposure_iris, RE_WANT_EXPOSURE, f, c);
            take(v.shutter, m.shutter_speed, RE_WANT_EXPOSURE, f, c);
            take(v.gain, m.exposure_gain, RE_WANT_EXPOSURE, f, c);
        }
        take(v.photometry, m.photometry, RE_WANT_PHOTOMETRY, f, c);
        if (f & RE_SET_WB) {
            take(v.wb, m.white_balance, RE_WANT_WB, f, c);
            take(v.red, m.red_gain, RE_WANT_WB, f, c);
            take(v.blue, m.blue_gain, RE_WANT_WB, f, c);
        }
        take(v.shade, m.shade_value, RE_WANT_SHADE, f, c);
        v.optFocus = m.option_focus != 0;
        v.optExpose = m.option_expose != 0;
        v.optWb = m.option_wb != 0;
        v.optShade = m.option_shade != 0;
        v.tour = m.tour_on != 0;
        if (v.focusRestore) wanted |= RE_WANT_FOCUS;
        v.priority = static_cast<int32_t>(m.priority);
        // A night mode no longer wanted is switched off once.
        if ((c.wanted & RE_WANT_NIGHT) && !(wanted & RE_WANT_NIGHT)) v.switchOff = true;
        // Keep a pending speed until slot 30 (or 35) has sent it.
        c.wanted = wanted | (c.wanted & RE_WANT_SPEED);
        if (!(wanted & RE_WANT_POSITION)) c.wanted &= ~RE_WANT_SPEED;
        if (before != c.unsupported)
            log_detail("Camera server %s:%u camera %d: changed settings are asked for again\n", server->host.c_str(),
                       unsigned(server->port), int(slot));
        // The cameras that want each output on (Part of the period's settings).
        const uint32_t masks[3] = {server->out_mask, server->out_mask2, server->out_mask3};
        for (int i = 0; i < 3; ++i) {
            const uint32_t old = link->set.outputs[i].onRequest;
            link->set.outputs[i].onRequest = masks[i];
            if (old != masks[i]) link->cams[0].unsupported &= ~RE_WANT_OUTPUTS;
        }
        // Outputs tied to the camera's night mode (output mode 2 of the period).
        c.nightOutputs = 0;
        if (camera->period_valid && camera->period.base.m.set_outputs != 0)
            for (int i = 0; i < 3; ++i)
                if (camera->period.base.m.outputs[i] == NVR_SENSOR_LINK) c.nightOutputs |= 1u << i;
        // Camera-server motion detection (the kxp5): from the period's motion settings.
        if (camera->period_valid && slot == 0) {
            const ReMotionSettings& ms = camera->period.motion;
            ReCamsvrMotion n = link->set.motion;
            n.enabled = (ms.flags & RE_MOTION_ENABLED) && (ms.flags & RE_MOTION_BY_CAMSVR);
            n.x1 = ms.x1, n.y1 = ms.y1, n.x2 = ms.x2, n.y2 = ms.y2;
            n.sensitivity = ms.detail;
            n.area = ms.area / 1000.0;
            n.duration1 = ms.time / 1000.0;
            n.duration2 = ms.block;
            const ReCamsvrMotion& o = link->set.motion;
            if (n.enabled != o.enabled || n.x1 != o.x1 || n.y1 != o.y1 || n.x2 != o.x2 || n.y2 != o.y2 ||
                n.sensitivity != o.sensitivity || n.area != o.area || n.duration1 != o.duration1 ||
                n.duration2 != o.duration2) {
                n.written = false;
                link->cams[0].unsupported &= ~RE_WANT_CAMSVR_MOTION;
            }
            link->set.motion = n;
        }
        command = link->sockets[0];
    }
    // The image socket looks at the new settings: its stream starts, or a
    // running one of another picture size is asked for again.
    re_LinkRestartImage(camera);
    // A connected command socket looks at the new values now; one that is not
    // connected asks once it is.
    if (command == nullptr) return;
    std::unique_lock sl(server->lock);
    // A shut of the connections may have taken the socket meanwhile.
    command = link->sockets[0];
    if (command == nullptr) return;
    std::unique_lock ol(command->lock);
    if (command->state == RE_SOCK_CONNECTED) (void)re_SockPump(command);
}
