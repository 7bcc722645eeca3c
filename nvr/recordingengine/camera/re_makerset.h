// Camera settings the engine brings cameras to: wanted and current values of
// one camera and the server's outputs, presets and control-right retry; the
// build and parse functions of the setting slots of the maker's classic and
// KX-R3 tables; and the command sequencer's camera rules.
#pragma once

#include <cstddef>
#include <cstdint>

struct CamSocket;
struct CameraEntry;
struct CamsvrEntry;
struct ReCamLink;
struct ReLinkCamera;

// Further camera protocol flags (beside those of re_seq.h).
inline constexpr uint32_t RE_CAMF_NIGHT_AWAIT = 0x10;
inline constexpr uint32_t RE_CAMF_NIGHT_GIVEN_UP = 0x20;
inline constexpr uint32_t RE_CAMF_IR_READ = 0x100;
inline constexpr uint32_t RE_CAMF_NIGHT_DONE = 0x800;
inline constexpr uint32_t RE_CAMF_CODEC = 0x10000;

// Further wanted flags.
inline constexpr uint32_t RE_WANT_POSITION = 0x10;
inline constexpr uint32_t RE_WANT_CAMERA_ID = 0x80;
inline constexpr uint32_t RE_WANT_IR = 0x200;
inline constexpr uint32_t RE_WANT_FOCUS = 0x400;
inline constexpr uint32_t RE_WANT_EXPOSURE = 0x800;
inline constexpr uint32_t RE_WANT_WB = 0x1000;
inline constexpr uint32_t RE_WANT_SPEED = 0x2000;
inline constexpr uint32_t RE_WANT_SHADE = 0x4000;
inline constexpr uint32_t RE_WANT_PHOTOMETRY = 0x8000;
// Not a wanted flag of the working settings: the server's external outputs
// (kept in the unsupported word of camera 0 when slot 24 cannot be sent).
inline constexpr uint32_t RE_WANT_OUTPUTS = 0x10000;
// Camera-server motion detection (slot 7), likewise.
inline constexpr uint32_t RE_WANT_CAMSVR_MOTION = 0x20000;

// Output state bits (the session driver uses the same ones).
inline constexpr uint32_t RE_OUT_PRESENT = 0x1;
inline constexpr uint32_t RE_OUT_REPORTED = 0x2;
inline constexpr uint32_t RE_OUT_ON = 0x4;
inline constexpr uint32_t RE_OUT_PENDING = 0x8;

// Wanted and current values of one camera beside those ReLinkCamera keeps
// (current pan, tilt, zoom and backlight; wanted flags and image size).
struct ReCamSetting {
    // wanted
    // (pan, tilt, zoom and backlight are ReLinkCamera's wantedPan ... wantedBacklight)
    int32_t preset = -2;  // index into the server's presets; -2 none, -1 own pan/tilt/zoom
    int32_t night = -1;
    int32_t ir = 0;
    int32_t focusMode = 0, focusValue = 0;
    int32_t exposureMode = 0, iris = 0, shutter = 0, gain = 0;
    int32_t wb = -1, red = 0, blue = 0;
    int32_t ptSpeed = 0, zoomSpeed = 0;  // zoom speed plus one; 0 none
    int32_t shade = 0;
    int32_t photometry = 0;
    int32_t priority = 0;
    int32_t ownId = -1;  // the camera's id on a one-camera server (wanted 0x80)
    bool tour = false;
    bool optFocus = false, optExpose = false, optWb = false, optShade = false;
    // current
    int32_t curNight = -1, curNight2 = 0;
    int32_t curIr = 0;
    int32_t curFocusMode = -1, curFocusValue = 0;
    int32_t curIris = 0, curShutter = 0, curGain = 0, manual = 0;
    int32_t curExposureMode = 0;
    int32_t curWb = -1, curRed = 0, curBlue = 0;
    int32_t curPtSpeed = 0, curZoomSpeed = 0;
    int32_t curShade = 0, curPhotometry = 0;
    int32_t storedFocusMode = 0;  // db16: the mode the focus-restore mark returns to
    bool focusRestore = false;
    bool switchOff = false;  // one-time night-mode switch-off mark
};

struct ReOutput {
    uint32_t state = 0;    // RE_OUT_*
    uint32_t onRequest = 0;  // camera slots that want the output on
};

// Camera-server motion detection (slot 7, the kxp5).
struct ReCamsvrMotion {
    bool enabled = false;
    bool written = false;
    int32_t reported = -1;  // oa00 as read back
    double duration1 = 0, duration2 = 0, area = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, sensitivity = 0;
};

struct ReServerSetting {
    ReOutput outputs[3];
    ReCamsvrMotion motion;
    // The control-right retry timer of the server (every maker table): while
    // it runs the command sequencer asks for no control right.
    uint32_t retryTimer = 0;
    int32_t retryMs = 0;  // its last delay
    // Output switches sent and answered (slot 24), the switches sent when the
    // event socket's outstanding IO read was sent, and the outputs the last
    // switch turned on: a read sent before a switch was answered may report
    // the outputs as they were before it.
    uint32_t switchesSent = 0;
    uint32_t switchesAnswered = 0;
    uint32_t switchesAtRead = 0;
    uint32_t switchedOn = 0;
    int32_t priorityWanted = 0;  // sent with slot 19; in effect once answered
    // The wanted item (and camera slot) the command sequencer chose a slot
    // for, so that a slot that cannot be sent marks it unsupported.
    uint32_t servedItem = 0;
    int32_t servedCamera = -1;
};

// ---- the maker's setting slots (classic and KX-R3 tables; the session
// table takes the ones it shares "as the classic table")
int32_t re_MakerBuildControl(CamSocket* s, int32_t* auth);      // 20
int32_t re_MakerParseControl(CamSocket* s);
int32_t re_MakerBuildRelease(CamSocket* s, int32_t* auth);      // 21
int32_t re_MakerParseRelease(CamSocket* s);
int32_t re_MakerBuildOperate(CamSocket* s, int32_t* auth);      // 22
int32_t re_MakerParseOperate(CamSocket* s);
int32_t re_MakerBuildOperateEx(CamSocket* s, int32_t* auth);    // 23
int32_t re_MakerParseOperateEx(CamSocket* s);
int32_t re_MakerBuildOutput(CamSocket* s, int32_t* auth);       // 24
int32_t re_MakerParseOutput(CamSocket* s);
int32_t re_MakerBuildNight(CamSocket* s, int32_t* auth);        // 25
int32_t re_MakerParseNight(CamSocket* s);
int32_t re_MakerBuildIr(CamSocket* s, int32_t* auth);           // 26
int32_t re_MakerParseIr(CamSocket* s);
int32_t re_MakerParseCodec(CamSocket* s);                       // 27
int32_t re_MakerBuildExposureSet(CamSocket* s, int32_t* auth);  // 29
int32_t re_MakerParseExposureSet(CamSocket* s);                 // 28 and 29
int32_t re_MakerBuildSpeed(CamSocket* s, int32_t* auth);        // 30
int32_t re_MakerParseSpeed(CamSocket* s);
int32_t re_MakerParseNightClassic(CamSocket* s);                // 31, classic
int32_t re_MakerParseInputCheck(CamSocket* s);                  // 33
int32_t re_MakerParseShade(CamSocket* s);                       // 35
// Setting protocol writes ("admin").
int32_t re_CamsetBuildSize(CamSocket* s, int32_t* auth);        // 6
int32_t re_CamsetParseSize(CamSocket* s);
int32_t re_CamsetBuildMotion(CamSocket* s, int32_t* auth);      // 7
int32_t re_CamsetParseMotion(CamSocket* s);
int32_t re_CamsetBuildNight(CamSocket* s, int32_t* auth);       // 31, KX-R3
int32_t re_CamsetParseNight(CamSocket* s);

// Arms the server's control-right retry timer for `ms` (a running one is
// stopped first); when it fires, progress 0x2 is cleared and the command
// socket asks the server again from its system information on.
void re_ControlRetryArm(CamSocket* s, int32_t ms);
// Stops the retry timer (server lock held).
void re_ControlRetryStop(ReCamLink* link);

// Output lines "oN" of slots 16 (config: present, reported state), 17 and 24.
void re_MakerReadOutputs(CamSocket* s, const char* body, size_t length, bool config);
// The event socket sends an IO read (slots 17, 18).
void re_MakerNoteIoRead(CamSocket* s);
// Slot 11's reply into the server's 20 presets.
void re_MakerReadPresets(CamSocket* s);
// The wanted pan, tilt and zoom (the preset's where it gives them), within
// the camera's limits; `given` gets the wanted flags that carry a value.
void re_SeqWantedPosition(const ReCamLink& link, const ReLinkCamera& camera, int32_t* pan, int32_t* tilt,
                          int32_t* zoom, uint32_t* given);
// The control right was taken from this client (notice 32, the session's
// "disabled"): each camera with a preset tour wants no preset until its tour
// goes on again after a second.
void re_SeqTourRestart(CamSocket* s);
// Notice codes 31 to 34 (control right) and 41/42 (position) of slot 18.
void re_MakerControlNotice(CamSocket* s, int32_t code, const char* body, size_t length);
// Whether the camera server type sets its backlight compensation as a level, not as on or off.
bool re_MakerBacklightIsLevel(uint32_t type);
// The kx-r5 backlight levels of OperateCameraEx.
uint32_t re_MakerBacklightLevel(int32_t index);
int32_t re_MakerBacklightIndex(int32_t level);
// The KX-R3 name lists; -1 when no name matches.
const char* re_MakerWbName(int32_t index);
int32_t re_MakerWbIndex(const char* name);
const char* re_MakerFocusName(int32_t index);
int32_t re_MakerFocusIndex(const char* name);

// The command sequencer after the server's reads (and the Sony codec and
// Axis input checks): outputs, each camera's reads and settings, camera-server
// motion, the control right. Fills the socket's camera mask; returns the slot or 0.
int32_t re_SeqCommandRules(CamSocket* s);
// A build that sent nothing (0 or -1) for the item the sequencer chose.
void re_SeqBuildGaveNothing(CamSocket* s);

// The camera's working settings become its wanted values (re-evaluation),
// the server's output requests are taken over, and the command socket is
// woken. A wanted value that changed clears its unsupported mark.
void re_LinkApplySettings(CameraEntry* camera);
