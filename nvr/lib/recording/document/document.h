// The configuration and message document record: one fixed block per document
// (engine settings, camera servers, cameras) with heap lists hanging off it, and
// the name tables that give every enumerated value its XML text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Text fields are UTF-16 with their limits counted in UTF-16 units; each array
// has room for the limit plus the terminating zero. Host fields are UTF-8 bytes.
inline constexpr size_t kNvrMaxCamsvrs = 64;
inline constexpr size_t kNvrMaxCameras = 64;
inline constexpr size_t kNvrMaxDrives = 64;  // the drive array has one spare slot
inline constexpr size_t kNvrEventCodes = 20;
inline constexpr size_t kNvrTourStops = 20;
inline constexpr size_t kNvrPresets = 20;
inline constexpr size_t kNvrHostBytes = 255;

enum NvrDocType : uint32_t {
    NVR_DOC_UNKNOWN = 0,
    NVR_DOC_FILE,
    NVR_DOC_GENERAL,
    NVR_DOC_CAMSVR,
    NVR_DOC_CAMERA,
    NVR_DOC_SCHEDULE,
    NVR_DOC_TRIGGER,
    NVR_DOC_STATUS,
};

enum NvrAction : uint32_t {
    NVR_ACTION_UNKNOWN = 0,
    NVR_ACTION_ADD,
    NVR_ACTION_MODIFY,
    NVR_ACTION_DELETE,
    NVR_ACTION_MOVEIN,
    NVR_ACTION_MOVEOUT,
};

enum NvrDriveType : uint32_t {
    NVR_DRIVE_UNKNOWN = 0,
    NVR_DRIVE_NOROOTDIR,
    NVR_DRIVE_REMOVABLE,
    NVR_DRIVE_FIXED,
    NVR_DRIVE_NETWORK,
    NVR_DRIVE_CDROM,
    NVR_DRIVE_RAMDISK,
};

enum NvrSensorState : uint32_t {
    NVR_SENSOR_DONTCARE = 0,
    NVR_SENSOR_OFF,
    NVR_SENSOR_OFF_ON,
    NVR_SENSOR_ON,
    NVR_SENSOR_ON_OFF,
    NVR_SENSOR_LINK,
};

enum NvrCameraStatus : uint32_t {
    NVR_CAMERA_UNKNOWN = 0,
    NVR_CAMERA_ERROR,
    NVR_CAMERA_DISCONNECTED,
    NVR_CAMERA_IDLE,
    NVR_CAMERA_STARTING,
    NVR_CAMERA_MONITORING,
    NVR_CAMERA_RECORDING,
    NVR_CAMERA_DISABLED,
};

// Camera-server model types, numbered as the type table ("camsvr" documents'
// "type" text, nvrxml_camsvr_type_name): 0 "unknown", 1..15 the models.
enum NvrCamsvrType : uint32_t {
    NVR_CAMSVR_TYPE_UNKNOWN = 0,  // "unknown"
    NVR_CAMSVR_TYPE_KX_R1,        // "kx-r1"
    NVR_CAMSVR_TYPE_KXP2,         // "kxp2"
    NVR_CAMSVR_TYPE_KXP5,         // "kxp5"
    NVR_CAMSVR_TYPE_KX_R5,        // "kx-r5"
    NVR_CAMSVR_TYPE_KX_R5F,       // "kx-r5F"
    NVR_CAMSVR_TYPE_KX_R5FSI,     // "kx-r5FSi"
    NVR_CAMSVR_TYPE_SNC_DF40N,    // "snc-df40n"
    NVR_CAMSVR_TYPE_SNC_DF70N,    // "snc-df70n"
    NVR_CAMSVR_TYPE_SNC_P5,       // "snc-p5"
    NVR_CAMSVR_TYPE_SNC_DF40P,    // "snc-df40p"
    NVR_CAMSVR_TYPE_KX_R3,        // "kx-r3"
    NVR_CAMSVR_TYPE_KXP1,         // "kxp1"
    NVR_CAMSVR_TYPE_AXIS_241Q,    // "axis-241q"
    NVR_CAMSVR_TYPE_AXIS_241QA,   // "axis-241qa"
    NVR_CAMSVR_TYPE_KX_R6,        // "kx-r6": the R61 generation (R61, TQ004, KX-R9, KX-R6 models)
};
inline constexpr uint32_t kNvrCamsvrTypes = NVR_CAMSVR_TYPE_KX_R6 + 1;

// The families of the table that more than one model shares.
constexpr bool nvrxml_camsvr_is_sony(uint32_t type) {
    return type >= NVR_CAMSVR_TYPE_SNC_DF40N && type <= NVR_CAMSVR_TYPE_SNC_DF40P;
}
constexpr bool nvrxml_camsvr_is_axis(uint32_t type) {
    return type == NVR_CAMSVR_TYPE_AXIS_241Q || type == NVR_CAMSVR_TYPE_AXIS_241QA;
}
// The maker's servers of the KX-R3 request forms (the KX-R6 speaks them through its sessions).
constexpr bool nvrxml_camsvr_is_kx_r3_or_r6(uint32_t type) {
    return type == NVR_CAMSVR_TYPE_KX_R3 || type == NVR_CAMSVR_TYPE_KX_R6;
}
// The models that carry sound.
constexpr bool nvrxml_camsvr_has_audio(uint32_t type) {
    return type == NVR_CAMSVR_TYPE_KX_R5 || type == NVR_CAMSVR_TYPE_KX_R5FSI ||
           type == NVR_CAMSVR_TYPE_KX_R3 || type == NVR_CAMSVR_TYPE_KX_R6;
}

enum NvrEventCode : uint32_t {
    NVR_EVENT_XXXX = 0,
    NVR_EVENT_NVRR,
    NVR_EVENT_NVRA,
    NVR_EVENT_SENS,
    NVR_EVENT_MOTN,
    NVR_EVENT_OPER,
    NVR_EVENT_RECD,
    NVR_EVENT_FILE,
    NVR_EVENT_USER,
    NVR_EVENT_DISK,
    NVR_EVENT_DNOT,
    NVR_EVENT_DTHR,
    NVR_EVENT_DLIM,
    NVR_EVENT_DELE,
    NVR_EVENT_COMM,
    NVR_EVENT_RFCH,
    NVR_EVENT_NDMF,
    NVR_EVENT_NDAF,
    NVR_EVENT_COMA,
    NVR_EVENT_RCNT,
};

// Result codes of configuration and trigger requests.
enum NvrResult : uint32_t {
    NVR_RESULT_SUCCESS = 0,
    NVR_RESULT_ERR_CAMERA_NOEXISTS,
    NVR_RESULT_ERR_CAMERA_NOALLOWED,
    NVR_RESULT_ERR_ACCESS_DENIED,
    NVR_RESULT_ERR_CAMSVR_EXISTS,
    NVR_RESULT_ERR_CAMSVR_NOEXISTS,
    NVR_RESULT_ERR_CAMSVR_BADNAME,
    NVR_RESULT_ERR_CAMSVR_CANNOTDELETE,
    NVR_RESULT_ERR_CAMSVR_NOCAMERAS,
    NVR_RESULT_ERR_CAMERA_EXISTS,
    NVR_RESULT_ERR_CAMERA_INVALIDDIR,
    NVR_RESULT_ERR_DAY_EXISTS,
    NVR_RESULT_ERR_DAY_NOEXISTS,
    NVR_RESULT_ERR_DAY_CANNOTDELETE,
    NVR_RESULT_ERR_CAMERA_COMMERROR,
    NVR_RESULT_ERR_CAMERA_IN_PRESET,
    NVR_RESULT_ERR_RECORDING_ENGINE,
    NVR_RESULT_ERR_CAMSVR_NOHOSTNAME,
    NVR_RESULT_COUNT,  // 18: also what an unknown name maps to
};

// Flag bits of the records.
inline constexpr uint32_t kNvrUserHidden = 0x1;
inline constexpr uint32_t kNvrUserEncoded = 0x2;
inline constexpr uint32_t kNvrDrivePrimary = 0x1;
inline constexpr uint32_t kNvrDriveLimit = 0x2;
inline constexpr uint32_t kNvrDriveSystem = 0x4;
inline constexpr uint32_t kNvrLimiterBySize = 0x1;
inline constexpr uint32_t kNvrLimiterByTime = 0x2;
inline constexpr uint32_t kNvrLimiterByDiskUsed = 0x4;
inline constexpr uint32_t kNvrModeEnabled = 0x1;
inline constexpr uint32_t kNvrModeTrigger = 0x2;
inline constexpr uint32_t kNvrMotionEnabled = 0x1;
inline constexpr uint32_t kNvrMotionByCamsvr = 0x2;

struct NvrUser {
    uint32_t flags;  // kNvrUserHidden, kNvrUserEncoded
    char16_t user[101];
    char16_t password[21];
};

struct NvrProxy {
    uint32_t flags;  // bit 0 enabled
    char host[kNvrHostBytes + 1];
    uint16_t port;
};

struct NvrEmail {
    uint32_t flags;      // bit 0 enabled
    uint32_t smtp_auth;  // 0 none, 1 smtp, 2 pop
    char16_t subject[101];
    char16_t from_name[101];
    char16_t from_address[101];
    char16_t to_name[101];
    char16_t to_address[101];
    char smtp_host[kNvrHostBytes + 1];
    uint16_t smtp_port;
    char pop_host[kNvrHostBytes + 1];
    uint16_t pop_port;
    NvrUser credentials;
    uint32_t priority;
};

// A recording drive of the general record, and a camera's DIR. The FREE and
// USED numbers are kept in the reverse of their order in the text.
struct NvrDrive {
    uint32_t flags;  // kNvrDrivePrimary, kNvrDriveLimit, kNvrDriveSystem
    char16_t path[16];
    uint32_t type;  // NvrDriveType
    char16_t netpath[261];
    char16_t net_user[101];
    char16_t net_password[21];
    uint64_t size_limit;
    uint32_t time_limit;
    uint32_t history;
    uint64_t free3;
    uint64_t free2;
    uint64_t free1;
    uint64_t used3;
    uint64_t used2;
    uint64_t used1;
    uint64_t total;
    int32_t waiting_frames;
};

struct NvrLimiter {
    uint32_t flags;  // kNvrLimiterBy*
    uint64_t size;
    uint32_t time;
};

struct NvrCamIpEntry {
    char16_t address[256];
    uint64_t camera_id;
    int32_t number;
    uint64_t time1;
    uint16_t time1_extra;
    uint64_t time2;
    uint16_t time2_extra;
    NvrCamIpEntry* next;
};

struct NvrGeneral {
    int32_t sscver;
    uint32_t ssclite;
    char16_t name_en[101];
    char16_t name_ja[101];
    uint32_t history_flags;  // bit 0 enabled
    uint32_t ssc_auth;
    uint64_t next_id;
    NvrProxy proxy;
    NvrEmail email;
    uint32_t drive_count;
    NvrDrive drives[kNvrMaxDrives + 1];
    NvrLimiter limiter;
    uint32_t history_seconds;
    uint32_t low_disk_percent;
    uint32_t frame_rate_control;
    uint32_t priorities[kNvrEventCodes];  // indexed by event code
    double total_use_band;
    int32_t pq_wait_frames;
    int32_t errors_num;
    NvrCamIpEntry* camip_list;
};

// An operator-triggered recording request.
struct NvrTrigger {
    uint32_t priority;
    uint64_t camera_id;
    char16_t camera_name[17];
    char server_host[kNvrHostBytes + 1];
    uint16_t server_port;
    int32_t server_id;
    int32_t preset;
    int32_t pan, tilt, zoom;
    int32_t light;
    int32_t night_mode;
    double rate;
    int32_t q;
    int32_t r;
    int32_t time;
    int32_t pre_event;
    uint32_t audio;
    uint32_t record_now;
    char16_t description[1025];
    int32_t exposure_mode;
    int32_t iris;
    int32_t shutter_speed;
    int32_t gain;
    int32_t photometry;
    int32_t white_balance_mode;
    int32_t red_gain;
    int32_t blue_gain;
    int32_t focus_mode;
    int32_t focus_value;
    uint32_t shade_on;
    int32_t shade_value;
};

struct NvrTourStop {
    int32_t preset;
    char16_t name[16];
    int32_t a, b, c;
    int32_t d;  // the number after "d"
};

// A recording-mode block: BASE, OPERATOR, an EVENT of MOTION or of a SENSOR.
struct NvrRecMode {
    uint32_t flags;  // kNvrModeEnabled, kNvrModeTrigger
    uint32_t priority;
    int32_t q;
    int32_t r;
    double mp4_rate;
    int32_t mp4_vga;
    int32_t preset;  // -2 none, -1 explicit PTZ, else preset number minus 1
    int32_t pan, tilt, zoom;
    double rate;
    int32_t light;
    int32_t pre_event;
    int32_t post_event;
    int32_t night;
    int32_t set_outputs;
    int32_t option_focus;
    int32_t option_expose;
    int32_t option_wb;
    int32_t option_shade;
    int32_t photometry;
    int32_t exposure_mode;
    int32_t exposure_iris;
    int32_t shutter_speed;
    int32_t exposure_gain;
    int32_t white_balance;
    int32_t red_gain;
    int32_t blue_gain;
    int32_t focus_mode;
    int32_t focus_value;
    int32_t pt_speed;
    int32_t zoom_speed;
    int32_t shade_value;
    int32_t audio;
    int32_t tour_on;
    int32_t tour_return_focus;
    int32_t tour_count;
    NvrTourStop tour[kNvrTourStops];
    uint32_t outputs[3];  // NvrSensorState indexes
};

struct NvrSensor {
    uint32_t flags;  // bit 0 invert
    int32_t id;
    char16_t name_en[16];
    char16_t name_ja[16];
    NvrRecMode event;
};

struct NvrPreset {
    uint32_t index;
    char16_t name_en[16];
    char16_t name_ja[16];
    int32_t camera;
    int32_t pan, tilt, zoom;  // hundredths
};

struct NvrMotion {
    uint32_t flags;  // kNvrMotionEnabled, kNvrMotionByCamsvr
    double rate;
    int32_t block;
    double area;
    double time;
    int32_t detail;
    int32_t x1, y1, x2, y2;  // on an 80 x 60 grid
    int32_t part;
    NvrRecMode events[4];
};

struct NvrSchedule {
    uint32_t start;  // hhmm
    uint32_t end;
    NvrRecMode base;
    NvrRecMode op;
    uint32_t sensor_count;
    NvrSensor sensors[2];
    NvrMotion motion;
    uint32_t weekdays;
    NvrSchedule* next;
};

// The broken-down calendar time; only day of month, month and year are used.
struct NvrDate {
    int32_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
    NvrDate* next;
};

struct NvrDay {
    uint64_t camera_id;
    char16_t name[31];
    NvrDate* dates;
    NvrSchedule* schedules;
    NvrDay* next;
};

struct NvrCameraState {
    uint32_t status;  // NvrCameraStatus
    uint32_t mode;
    uint32_t error_code;
    double rec_rate;
    int32_t wait_frames;
    double rate;
    int32_t q;
    int32_t r;
    int32_t width;
    int32_t height;
    uint32_t buffer;
};

struct NvrCamera {
    uint64_t id;
    int32_t server_id;
    char16_t model_type[16];
    char server_host[kNvrHostBytes + 1];
    uint16_t server_port;
    char16_t name_en[17];
    char16_t name_ja[17];
    NvrDrive dir;
    NvrDay* days;
    NvrCameraState state;
    int32_t q;
    int32_t r;
    uint64_t last_write1;
    uint16_t last_write1_extra;
    uint64_t last_write2;
    uint16_t last_write2_extra;
};

struct NvrCameraServer {
    uint32_t type;  // NvrCamsvrType index
    char16_t name_en[33];
    char16_t name_ja[33];
    char host[kNvrHostBytes + 1];
    uint16_t port;
    char live_host[kNvrHostBytes + 1];
    uint16_t live_port;
    char new_host[kNvrHostBytes + 1];
    uint16_t new_port;
    NvrUser credentials;
    uint32_t sensor_count;
    NvrSensor sensors[2];
    uint32_t camera_count;
    NvrCamera cameras[4];
    uint32_t preset_count;
    NvrPreset presets[kNvrPresets];
    uint32_t rec_stream;
};

// The whole document. The general and trigger records are separate members:
// a document of type "trigger" fills `trigger`, every other type `general`.
struct NvrDocument {
    uint32_t type;    // NvrDocType
    uint32_t action;  // NvrAction; in a status reply the NvrResult code
    char16_t status_text[31];
    NvrGeneral general;
    NvrTrigger trigger;
    uint32_t camsvr_count;
    NvrCameraServer camsvrs[kNvrMaxCamsvrs];
    uint32_t camera_count;
    NvrCamera cameras[kNvrMaxCameras];
};

// Name tables. Names are ASCII; lookups take UTF-16 text.
const char16_t* nvrxml_doctype_name(uint32_t index);
uint32_t nvrxml_doctype_index(std::u16string_view name);
const char16_t* nvrxml_action_name(uint32_t index);
uint32_t nvrxml_action_index(std::u16string_view name);
const char16_t* nvrxml_camsvr_type_name(uint32_t index);
uint32_t nvrxml_camsvr_type_index(std::u16string_view name);
const char16_t* nvrxml_drive_type_name(uint32_t index);
uint32_t nvrxml_drive_type_index(std::u16string_view name);
const char16_t* nvrxml_sensor_state_name(uint32_t index);
uint32_t nvrxml_sensor_state_index(std::u16string_view name);
const char16_t* nvrxml_camera_status_name(uint32_t index);
uint32_t nvrxml_camera_status_index(std::u16string_view name);
const char16_t* nvrxml_event_code_name(uint32_t index);
uint32_t nvrxml_event_code_index(std::u16string_view name);   // ignores case
const char* RE_Result_Name(uint32_t code);                    // nullptr outside 0..17
const char* RE_Result_Message(uint32_t code);                 // nullptr outside 0..17
uint32_t nvrxml_result_code_index(std::u16string_view name);  // 18 when unknown

// Allocation and freeing. A document is one zero-filled heap block (never on a
// thread's stack: it is large); its lists are separate heap nodes.
[[nodiscard]] NvrDocument* nvrxml_alloc_document();
// Frees every list of the document; with bit 0 of `flag` also the block. 0.
int nvrxml_free_document(NvrDocument* doc, uint32_t flag);
// Frees the camera's days with their dates and schedules; with a non-zero
// flag also the camera record itself (allocated alone with malloc).
void nvrxml_free_camera(NvrCamera* camera, uint32_t flag);
// Frees the general record's camera address list; with a non-zero flag also
// the record itself.
void nvrxml_free_list(NvrGeneral* general, uint32_t flag);

struct NvrDocumentDeleter {
    void operator()(NvrDocument* doc) const { (void)nvrxml_free_document(doc, 1); }
};
using NvrDocumentPtr = std::unique_ptr<NvrDocument, NvrDocumentDeleter>;
