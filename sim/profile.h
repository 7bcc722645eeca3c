// Profiles of simulated camera servers: family, model text, cameras and their
// state, inputs and outputs, credentials, audio and MPEG-4. Read from a
// profile file of "[server]" sections with "key = value" lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/camera_log.h"
#include "sim/md_camera.h"
#include "sim/media.h"

namespace camsim {

enum class Family { Classic, KxR3, KxR6, Sony, Axis };
enum class AuthMode { None, Basic, Digest };
// What GetCameraControl does while another client holds the right.
enum class ControlPolicy { Wait, Reject };
// The panorama file a camera starts with: none (the viewer's generated
// picture, and the tools' "no panorama" answer), its whole view as the
// panorama tool would take it, a smaller or larger one, one wider than the
// panorama tool's own limits, one whose GetPanoramaInfo size differs from
// the picture's Content-Length, or one that no decoder reads.
enum class PanoramaForm { None, Stored, Small, Large, Oversize, WrongLength, Corrupt };
// GetCameraInfoEx: every line, no "digital_zoom_boundary" line, or 404 (an old model).
enum class CameraInfoExForm { Full, NoBoundary, None };

const char* family_name(Family f);
std::optional<Family> family_from_name(std::string_view name);
// The maker's families share the HTTP camera interface, notices and setting protocol.
inline bool is_maker(Family f) {
    return f == Family::Classic || f == Family::KxR3 || f == Family::KxR6;
}

struct ImageSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImageSize&) const = default;
};

struct CameraProfile {
    bool enabled = true;
    int sizeCode = 1;  // 0 small, 1 medium, 2 large (index into the server's size list)
    int quality = 3;   // setting-protocol code 0-4
    std::string cameraType = "SIM-PTZ";
    int pan = 0, tilt = 0, zoom = 0;
    int panLeft = -17000, panRight = 17000, tiltDown = -9000, tiltUp = 0, zoomTele = 1000, zoomWide = 100;
    bool backlight = false;
    int brightness = 288;  // OperateCameraEx "b" level
    bool night = false;
    bool autoDayNight = false;
    bool ir = false;
    std::string focusMode = "auto";
    int focusValue = 0;
    std::string whiteBalance = "auto";
    int redGain = 128, blueGain = 128;
    std::string iris = "auto", shutter = "auto", gain = "auto";
    // KX-R6 camera items as control.cgi last set them ("exp", "ae.photometry", "shade", "shade.param").
    std::string exposureMode = "auto";
    std::string photometry = "center";
    bool shade = false;
    int shadeLevel = 0;
    // The exposure (OperateCameraEx "exposure="): automatic, or locked at the gain it had.
    bool exposureLocked = false;
    double lockedGain = 1.0;
    // Until settleUntilMs (steady ms) after a move, the panorama tool's
    // pictures still show the position it left.
    int settledPan = 0, settledTilt = 0, settledZoom = 0;
    int64_t settleUntilMs = 0;
    std::string codec = "jpeg";  // Sony "ImageCodec"; "mpeg4" marks an MPEG-4 camera
    bool mpeg4 = false;          // KX-R6: an MPEG-4 camera (de05)
    JpegForm jpegForm;           // how its JPEG frames are coded (sampling, restart interval)
    int storedFocusMode = 0;     // db16
    int sensitivity = 2;         // motion-detection sensitivity in the "KX" segment
    std::string name;            // English name (UTF-8); empty: "Camera <n>"
    std::string nameJa;          // Japanese name (UTF-8); empty: "カメラ<n>"
    // ---- the tools' camera model (hundredths of a degree; zoom is the field of view) ----
    int zoomBoundary = 10;       // GetCameraInfoEx "digital_zoom_boundary"
    std::string control = "1";   // setting db07: "1" or "2" a camera the tools can steer
    PanoramaForm panorama = PanoramaForm::None;
};

// A preset position of the server (GetPresetList "position_N", N from 1).
struct PresetProfile {
    std::string name;
    int pan = 0, tilt = 0, zoom = 0;
    int number = 0;          // N; 0: its place in the list, from 1
    bool backlight = false;  // "back_light=ON"
    std::string japaneseName{};  // the name listed in Japanese; empty: `name` in both languages
};

// How the discovery responder answers (knobs that show the client's rules).
enum class DiscoveryReply { Normal, NoPort, PortZero, ServerNoSlash, StOther, Twice };

struct ServerProfile {
    Family family = Family::Classic;
    std::string address = "127.0.0.2";
    // Set by a test's network namespace harness (camsim --harness-namespace):
    // the server may then also bind an address of the documentation range
    // 198.51.100.0/24, which the namespace's own segment uses.
    bool harnessNamespace = false;
    uint16_t port = 0;  // 0: an ephemeral port
    std::string model;  // model text; empty: the family's default
    std::string firmware = "1.1.0";
    std::string serverName = "camsim";
    bool multiCamera = false;  // cameras addressed by camera id (da03)
    std::vector<CameraProfile> cameras{CameraProfile{}};
    std::vector<ImageSize> imageSizes{{320, 240}, {640, 480}};
    std::vector<PresetProfile> presets{{"Home", 0, 0, 100}, {"Door", 1000, -500, 300}};  // at most 20
    int inputs = 3, outputs = 3;
    std::string user = "admin", password = "admin";
    AuthMode auth = AuthMode::Basic;
    std::string realm = "camsim";
    bool audio = false;
    bool mpeg4 = false;
    int64_t clockOffsetSeconds = 0;
    int protocolVersion = 2;
    int maxSessions = 8;
    int sessionIdleMs = 30000;  // a session no request names for this long ends; 0: never
    bool lenientSessions = true;  // accept an empty connection_id for read-only requests
    ControlPolicy controlPolicy = ControlPolicy::Wait;
    bool timeoutAsNotice0 = false;  // GetNotice time-out: "Moonfield-Notice: 0" instead of status 404
    bool ignoreFirstNightWrite = false;
    int audioTimeRecordSeconds = 0;  // a time record (and a counter restart) this often; 0: at the start only
    // ---- the sound stream sent to clients ----
    double audioToneHz = 1000;      // the test tone ("audio_tone = <Hz>[,<dBFS>]")
    int audioToneAmplitude = 8000;  // its peak (8000: about -12 dBFS)
    std::string audioFile;          // a mu-law file sent in a loop instead of the tone
    int audioCodec = 2;             // 2 mu-law, 1 8-bit linear (offset binary), 3 A-law
    int audioSilenceOn = 0, audioSilenceOff = 0;  // after <on> audio records, <off> silence records
    int audioKeepAlive = 0;         // a keep-alive record {00} after every <n> audio records
    int audioEndSeconds = 0;        // an end record {05} after <n> s, then the close
    int audioLateStatusSeconds = 0; // a status record 'H' after <n> s, then the close
    int audioJitterMs = 0;          // once a second, hold the records <ms> and send them in a burst
    bool audioChunkedHeader = true; // "Transfer-Encoding: chunked" on the stream head
    int audioListeners = 1;         // streams at once; one more is refused with 'C'
    // ---- sound from clients ----
    bool talkChunkedReply = true;   // talk upload reply chunked; 0: a Content-Length reply
    bool talkPaced = false;         // answer a talk upload only once its sound has played
    int soundFileLimit = 160000;    // sound-file slot size in bytes (20 s of mu-law)
    int soundFileSpeed = 1;         // a clip plays this many times faster than real time
    int mpeg4Fps = 10;
    int streamFps = 0;              // 0: the rate the client asks for (capped at 30)
    int utcOffsetMinutes = 0;       // the camera's zone, put into the "KX" segment (UTC+9: 540)
    bool recordingStreams = true;   // KX-R6: "type=rec" streams exist ("Invalid Request" otherwise)
    int maxAlarmClients = 2;        // Sony: more alarm streams answer 400
    bool axisRootNames = false;     // Axis: parameters answered as "root.<name>" whatever was asked
    bool axisBareBoundary = false;  // Axis: the stream head names "myboundary" instead of "--myboundary"
    // ---- the viewer's forms ----
    bool crlfBodies = false;        // text bodies and info-stream items end in CR LF instead of LF
    bool pal = false;               // PAL sizes for "v=" and GetVideoInfo (192, 384, 768 wide)
    uint16_t discoveryPort = 0;     // LAN discovery responder port of the simulator (0: none)
    DiscoveryReply discoveryReply = DiscoveryReply::Normal;
    bool listHybrid = false;        // GetCameraList: "character_set=utf-8" in UTF-16, then UTF-8 bytes
    bool plainWaiting = false;      // KX-R6 info stream: "s.control:=waiting" without ":<ms>"
    // KX-R6 control.cgi: the first n writes of "wb" (and of "wb.value") answer as taken and change
    // nothing; a camera item named in `refusedItems` ("wb", "exp", ...) answers the error page.
    int wbStickyWrites = 0;
    int wbGainStickyWrites = 0;
    std::vector<std::string> refusedItems;
    bool noSelectedCamera = false;  // GetCameraInfo without a camera names camera 0 (no one camera shown)
    bool settingConflict = false;   // setting writes answer "Status=1" and the conflict line
    std::string adminRoot;          // the setting protocol's only path root ("admin"); empty: any
    // ---- the tools' setting protocol ("em=2") ----
    std::string settingProfile = "ptz-audio";  // capability preset: ptz-audio, box, constant, untyped
    bool settingUnknownStatus1 = true;  // codes the camera lacks: "Status=1" and SettingError (0: "Status=0")
    int settingLeaseMs = 60000;         // a setting session ends after this long without a request
    int rebootMs = 3000;                // restart and reboot saves refuse connections this long
    bool settingEnd = true;             // replies end with "END"
    bool settingLowerHex = false;       // percent escapes in replies in lower case
    // The launcher's camera generation (`generation`): "newest" (ra00 "KX-R6 ...",
    // no ha00/ha01), "second" (ra00 "KX-R3PA", no ha00), "first" (ha00 and
    // ha01); empty: the table as the preset makes it.
    std::string generation;
    // `setting.<code> = <value>` sets every element of a code, `= absent`
    // removes it; applied after the preset and the generation, in order.
    std::vector<std::pair<std::string, std::optional<std::string>>> settingOverrides;
    // ---- the tools' control commands and profiles ----
    int selectedCamera = 1;            // the camera selected at start
    CameraInfoExForm cameraInfoEx = CameraInfoExForm::Full;
    int positionCameraId = 0;          // CameraPosition names this camera id (0: the selected one)
    bool positionNeedsControl = false; // CameraPosition answers 301 while another client holds the control right
    bool shortDegreeTexts = false;     // default degree texts as integers or one decimal ("55", "12.5")
    std::string limitedUser, limitedPassword;  // a user without access privilege: 403 to everything
    bool ptzDirectionSpecial = false;  // GetPTZSpeedInfo: direction speeds 1/1/0
    bool infoStreamEnd = false;     // KX-R6 info stream ends after its time-out without a change
    bool unpacedStreams = false;    // image streams send without pause (benchmarks)
    MdProfile md;                   // MotionSetup's camera ("md = 1" and its knobs; md_camera.h)
    // ---- the file interface ("/-qvdata-/") ----
    LogOptions logs;      // the generated "/var/log" files (log_seed, log_size, log_old_size, log_form)
    std::string logList;  // FileList's variation: old-first, extra, no-name, no-digits, failing
    size_t uploadLimit = 262144;  // FileData uploads above this answer 500
    // ---- the panorama tool's connection ("client_version=panorama") ----
    ImageSize panoramaLiveSize{160, 120};  // its live pictures, whatever `image_sizes` says
    // GetCameraServerInfo's "date_and_time": "none" (the engine's and viewer's
    // servers), "normal" (31 characters, numeric zone; the tools' profiles),
    // "gmt" (the zone as "GMT"), "short" (without seconds).
    std::string serverDate = "none";
    int settleMs = 0;                     // a move settles this long (the panorama tool's pictures)
    size_t panoramaLivePadding = 0;       // a comment segment of this many bytes in its pictures (<= 65533)
    bool positionNoFocusCurrent = false;  // CameraPosition leaves out "focus_current_value"
    std::string cameraName(int camera, bool japanese) const;
    std::string model_or_default() const;
    // The maker families' "Server" header: "KX-<model>/<firmware>", nothing
    // with `server_header = none`, or the profile's own text.
    std::string serverHeader;
    std::string server_header() const;
};

// Whether a server may bind `address`: loopback (127/8) always; an address
// of 198.51.100.0/24 only inside a harness namespace.
bool address_usable(const std::string& address, bool harness_namespace);
// The tools' camera profiles (`setting_profile`): "dome", "digital-zoom",
// "fixed", "four-cameras", "no-panorama", "old-model", "zero-presets",
// "degenerate", "kx-r3pa", "ptz-50", "right-of-zero". Sets the cameras, their ends, positions and
// panoramas, the knobs and the setting table's preset; keys after it in a
// profile file change what it set. False for another name.
bool apply_tool_profile(ServerProfile& p, std::string_view name);
bool is_tool_profile(std::string_view name);

// Parses a profile file's text; nullopt with `error` ("line N: ...") on a fault.
std::optional<std::vector<ServerProfile>> profile_parse(const std::string& text, std::string& error);
std::optional<std::vector<ServerProfile>> profile_load(const std::string& path, std::string& error);

}  // namespace camsim
