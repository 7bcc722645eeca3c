// Socket kinds and request sequencers: the protocol state the engine keeps per
// camera server and camera, the callbacks of each socket kind and the choice of
// the next request on the command, event, image and audio sockets.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/recordingengine/camera/re_session.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/control/re_registry.h"

// Camera-server progress bits.
inline constexpr uint32_t RE_PG_VERSION = 0x1;
inline constexpr uint32_t RE_PG_SYSINFO = 0x2;
inline constexpr uint32_t RE_PG_SERVERINFO = 0x4;
inline constexpr uint32_t RE_PG_SETTINGS = 0x8;
inline constexpr uint32_t RE_PG_SESSION = 0x10;
inline constexpr uint32_t RE_PG_IOCONFIG = 0x20;
inline constexpr uint32_t RE_PG_IOSTATUS = 0x40;
inline constexpr uint32_t RE_PG_CAMLIST = 0x80;
inline constexpr uint32_t RE_PG_SELECTED_READ = 0x100;
inline constexpr uint32_t RE_PG_PRESETS = 0x200;
inline constexpr uint32_t RE_PG_SELECTED_OK = 0x400;
inline constexpr uint32_t RE_PG_PRIORITY = 0x800;
inline constexpr uint32_t RE_PG_CONTROL = 0x1000;
inline constexpr uint32_t RE_PG_CONTROL_PENDING = 0x2000;
inline constexpr uint32_t RE_PG_OPERATING = 0x4000;
inline constexpr uint32_t RE_PG_CONTROL_ASKED = 0x8000;
inline constexpr uint32_t RE_PG_SONY_CODEC = 0x10000;
inline constexpr uint32_t RE_PG_AXIS_INPUTS = 0x20000;
inline constexpr uint32_t RE_PG_AUDIO_INFO = 0x40000;
inline constexpr uint32_t RE_PG_AUDIO_ENDED = 0x80000;

// Configuration flags set by the drivers.
inline constexpr uint32_t RE_CF_MULTI_CAMERA = 0x1;
inline constexpr uint32_t RE_CF_SIZE_LIST = 0x2;
inline constexpr uint32_t RE_CF_NULL_HOST = 0x4;

// Camera protocol flags.
inline constexpr uint32_t RE_CAMF_INFO = 0x4;
inline constexpr uint32_t RE_CAMF_NIGHT_KNOWN = 0x8;
inline constexpr uint32_t RE_CAMF_EXPOSURE = 0x400;
inline constexpr uint32_t RE_CAMF_VIDEO_INFO = 0x1000;

// Wanted flags (what the engine wants a camera to change).
inline constexpr uint32_t RE_WANT_BACKLIGHT = 0x1;
inline constexpr uint32_t RE_WANT_PAN = 0x2;
inline constexpr uint32_t RE_WANT_TILT = 0x4;
inline constexpr uint32_t RE_WANT_ZOOM = 0x8;
inline constexpr uint32_t RE_WANT_SIZE = 0x20;
inline constexpr uint32_t RE_WANT_NIGHT = 0x100;

struct ReImageSize {
    uint32_t w = 0, h = 0;
};

// A camera server's preset (flags: 0x1 defined, 0x2 camera, 0x4 backlight,
// 0x8 pan, 0x10 tilt, 0x20 zoom, 0x40 focus).
struct RePreset {
    uint32_t flags = 0;
    int32_t camera = 0, backlight = 0, pan = 0, tilt = 0, zoom = 0, focusMode = 0, focusValue = 0;
};
inline constexpr int RE_PRESETS = 20;

// Pan/tilt/zoom limits of a camera.
struct RePtzLimits {
    int32_t left = 0, right = 0, down = 0, up = 0, tele = 0, wide = 0;
};

struct ReLinkCamera {
    CamSocket* image = nullptr;
    CamSocket* audio = nullptr;
    uint32_t flags = 0;
    uint32_t wanted = 0;
    // Wanted items the camera can never set (until its configuration changes).
    uint32_t unsupported = 0;
    bool enabled = true;
    int32_t sizeCode = -1;
    int32_t wantedSize = -1;
    int32_t streamSize = -1;  // size entry the running JPEG stream request named; -1 none
    uint32_t nightOutputs = 0;  // outputs (bit 0 = output 1) the settings tie to night mode
    int32_t quality = 0;
    uint32_t streamRate = 0;  // frame_rate value asked for
    uint32_t reportedRate = 0;
    int32_t width = 0, height = 0;
    int32_t pan = 0, tilt = 0, zoom = 0, backlight = 0;
    int32_t wantedBacklight = 0;
    int32_t wantedPan = 0, wantedTilt = 0, wantedZoom = 0;
    RePtzLimits limits;
    std::string cameraType;
    bool audioWanted = false;
    bool sendsAudio = false;
    std::string block;  // audio block being collected: first record head + audio bytes
    uint32_t blockLast = 0;
    uint64_t frames = 0;  // JPEG parts seen
    ReCamSetting set;     // wanted and current setting values
};

struct ReCamLink {
    CamsvrEntry* server = nullptr;
    // 0 command, 1 event, 2 + slot image, 6 + slot audio
    CamSocket* sockets[10] = {};
    uint32_t progress = 0;
    uint32_t config = 0;
    uint32_t addr = 0;  // network order
    uint16_t port = 0;  // network order
    uint64_t lookup = 0;
    std::string session;
    std::string imageSession;
    bool closeImageSession = false;
    int32_t protocolVersion = 0;
    int32_t fw[3] = {};
    ReImageSize sizes[3];
    int32_t selected = -1;
    int32_t wantedCamera = -1;
    int32_t priority = 0;
    int32_t enabledCount = 0;
    std::string model;
    std::string name;
    int32_t prevError = 0;
    ReLinkCamera cams[4];
    std::string inputs;  // "iN" states last seen
    RePreset presets[RE_PRESETS];
    ReSessionServer r6;  // the session protocol's own facts (type 15)
    ReServerSetting set;  // outputs, control-right retry, camera-server motion
};

ReCamLink* re_LinkOf(CamsvrEntry* server);
// Creates the protocol state with the command and event sockets.
[[nodiscard]] ReCamLink* re_LinkAttach(CamsvrEntry* server);
// The image socket (and the audio socket when wanted) of a camera slot.
[[nodiscard]] int re_LinkAttachCamera(CamsvrEntry* server, CameraEntry* camera, int32_t slot,
                                      uint32_t stream_rate, bool audio = false);
// Starts the conversation: the command socket first.
void re_LinkStart(CamsvrEntry* server);
// Shuts every socket of the server (bounded waits) and frees the state.
void re_LinkShut(CamsvrEntry* server);

// The engine's camera-server hooks (re_SetCamsvrLinkHooks): `start` (re)builds
// the link from the server's cameras and connects it (nothing while the Sock
// thread is not running); `shut` ends it and keeps the server's shut mark as it
// was, so a modified server stays in service.
void re_LinkStartCamsvr(CamsvrEntry* server);
void re_LinkShutCamsvr(CamsvrEntry* server);
// Stream rate (thousandths of a frame per second) and audio a camera asks of
// its server: the highest rate any enabled mode of its schedules records at
// (base, sensor and motion events; not the operator block), and whether any of
// them records audio.
uint32_t re_LinkStreamRate(CameraEntry* camera, bool* audio);
// The communication-state update of the Sock thread: a socket's error bits
// become the state of the camera(s) it serves (ReSockOptions::comm_state_update).
void re_LinkCommState(CamSocket* socket);
// The poll timer's work on a server (PollCameraMode 0: the server's reads and
// each camera's, 2: each camera's reads, 1: nothing), then the command socket
// is woken to ask again.
void re_LinkPoll(CamsvrEntry* server, uint32_t mode);
// A camera's running JPEG stream is asked for again (after the current dispatch).
void re_LinkRestartImage(CameraEntry* camera);
// What the connection knows of a camera: control right, position, the
// position of `preset`, night mode. False without a connection.
bool re_LinkFacts(CameraEntry* camera, int32_t preset, ReLinkFacts* out);
// Every camera-server hook of the engine's connections.
ReCamsvrLinkHooks re_LinkHooks();

// Kind callbacks.
void re_SockInstallKind(CamSocket* socket);
int32_t re_CommandNext(CamSocket* socket);
int32_t re_EventNext(CamSocket* socket);
int32_t re_ImageNext(CamSocket* socket);
int32_t re_AudioNext(CamSocket* socket);
// Image restart as a continuation: never waits on the Sock thread.
void re_ImageRestart(CamSocket* socket);
// Every connected image socket of the server reconnects, once the caller's
// dispatch has released its locks (see re_SockRunLater).
void re_ImageStop(CamsvrEntry* server);
// Marks a wanted item that a slot could not change as unsupported (logged once).
void re_SeqMarkUnsupported(CamSocket* socket, uint32_t wanted_bit);
