// kxc_HttpCommand: the HTTP channel between one worker thread of a camera
// session and its camera server. One channel (platform/http connection, kept
// alive between requests) per thread, one request open at a time; the request
// primitives every camera operation strings together (open, headers, send
// with the address-in-use resend, reply status, line and byte readers, close),
// the reply-status vocabulary, and the session opening and server
// identification. VH_kill is the one call other threads may make.
//
// Failures inside an exchange are kxc_UserException (a fixed text) and
// kxc_InternetException (a WinInet-numbered transport error); the complete
// exchanges catch them, log one line and answer 0. A time-out (12002) of a
// send passes on to the thread loops.
//
// Bounds: a reply line is read up to 64 KiB, a body up to 16 MiB. SendReqMsg and SetPriority serve
// the session threads; VH_kill aborts the open request from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <string>
#include <string_view>

#include "nvr/viewer/camera/kxc_request_builder.h"
#include "platform/http/http.h"
#include "platform/thread/event.h"
#include "vh_protocol.h"

// A failing step of an exchange, with the text that is logged.
struct kxc_UserException {
    std::string message;
};

// A transport failure: the WinInet number and its text.
struct kxc_InternetException {
    uint32_t code = 0;
    std::string text;
};

// The reply-status texts the rest of the camera client tests for.
inline constexpr char16_t kxc_kUnknownConnectionId[] = u"Unknown Connection ID";
inline constexpr char16_t kxc_kNoCameraControlRight[] = u"No Camera Control Right";

// Bounds on what a camera reply may make us hold.
inline constexpr size_t kxc_kMaxLineBytes = 64 * 1024;      // one line of any reader
inline constexpr int64_t kxc_kMaxBodyBytes = 16 * 1024 * 1024;  // one body read whole
inline constexpr uint64_t kxc_kMaxDrainBytes = 64 * 1024;   // a reply read away to keep its connection

// The WinSock errors a failed send is not worth a level-1 line for.
bool KXC_QuietWinsockError(int32_t wsa);

// What one send attempt gave: the WinInet number and the WinSock number of
// the socket failure behind it (0 and 0 on success).
struct kxc_SendResult {
    bool sent = false;
    uint32_t inet_error = 0;
    int32_t winsock_error = 0;
};

// Camera names of one list reading, by camera number; a number read twice
// keeps its first name.
using kxc_CameraNameMap = std::map<int32_t, std::u16string>;

// One camera the session walks for its information: its number and its
// names from the English (1033) and the Japanese (1041) list.
struct kxc_CameraEntry {
    int32_t number = 0;
    std::u16string name1, name2;
};

// String resources of the camera names of servers without a camera list.
inline constexpr uint32_t kxc_kIdsCameraNumberJa = 380;
inline constexpr uint32_t kxc_kIdsCameraNumber = 394;

class kxc_HttpCommand {
  public:
    // `settings` and `module_folder` go to the request builder (tests).
    explicit kxc_HttpCommand(std::function<kxc_BuilderSettings()> settings = {},
                             const std::string& module_folder = {});
    virtual ~kxc_HttpCommand();
    kxc_HttpCommand(const kxc_HttpCommand&) = delete;
    kxc_HttpCommand& operator=(const kxc_HttpCommand&) = delete;

    // ---- connection ----
    // Throws kxc_UserException on failure. Empty credentials are still
    // offered to a server's challenge. The host and address go into the
    // camera record of `server` (its selected camera's, else its first) and
    // of the object's own copy: the control window finds its camera by them.
    void VH_Connect(KXC_CameraServerInfo* server, const std::u16string& host, int32_t port,
                    const std::u16string& address, const std::u16string& user, const std::u16string& password,
                    uint32_t connect_ms, uint32_t send_ms, uint32_t receive_ms);
    // VH_Connect with one time-out for all three.
    void Connect(KXC_CameraServerInfo* server, const std::u16string& host, int32_t port,
                 const std::u16string& address, const std::u16string& user, const std::u16string& password,
                 uint32_t timeout_ms);
    void SetConnectionID(KXC_CameraServerInfo& server, const std::u16string& id);
    // From any thread: clears the running flag, so no request opens until
    // VH_Revive, and aborts the open request. 1 when a request was aborted.
    int32_t VH_kill();
    // Sets the running flag again for a new run of the owning thread (after
    // VH_kill ended the previous one).
    void VH_Revive() { running_.store(1); }
    void CloseAll();

    // ---- request primitives ----
    bool vh_OpenRequest(KXC_CameraServerInfo* server, const std::u16string& url);
    bool vh_AddRequestHeaders(std::string_view line);
    bool vh_SendRequest();
    bool vh_IsStatusOK(std::u16string& message);
    bool vh_ReadSetStatus(std::u16string& message);
    void vh_CloseRequest();
    bool vh_CloseOpenRequest();
    void vh_CheckRequest();
    bool vh_IsViaProxy();

    // ---- readers of the reply body ----
    bool vh_ReadLine(std::u16string& line);
    bool vh_ReadTextLine(std::u16string& line);
    bool vh_ReadRawLine(std::u16string& line);
    int32_t vh_ReadRawLineCount(std::u16string& line);
    bool vh_ReadLineUnicode(std::u16string& line);
    int32_t vh_Read(void* buffer, size_t count);
    int32_t vh_ReadBytes(void* buffer, size_t count);
    bool vh_GetContentLength(int32_t& length);
    // The whole body of a reply with a Content-Length (at most
    // kxc_kMaxBodyBytes): false when there is none, or when the body ends
    // before it is complete; `length` is what was read.
    bool vh_ReadBody(std::unique_ptr<uint8_t[]>& buffer, int32_t& length);
    bool ReadStrUnicodeToSJIS(std::u16string& text);
    bool ReadServerVersion(std::u16string& version);

    // ---- complete exchanges ----
    bool SendReqMsg(KXC_CameraServerInfo& server, const std::u16string& url, std::u16string& message);
    bool SetPriority(KXC_CameraServerInfo& server, int32_t priority);

    // ---- session opening and server identification ----
    int32_t GetServerClass(KXC_CameraServerInfo& server);
    int32_t StoreVideoMode(KXC_CameraServerInfo& server, int32_t mode);
    int32_t OpenCameraServer(KXC_CameraServerInfo* server, int32_t* http_status);
    int32_t vh_OpenHttpCServer(KXC_CameraServerInfo* server, int32_t* http_status);
    int32_t VH_Authenticate(KXC_CameraServerInfo& server);
    int32_t VH_GetCameraServerInfo(KXC_CameraServerInfo& server, std::u16string& video_port,
                                   std::u16string& control_port);
    int32_t GetServerVersion(KXC_CameraServerInfo& server, std::u16string& text);
    int32_t vh_CheckSNC(KXC_CameraServerInfo& server);
    int32_t vh_CheckAxis(KXC_CameraServerInfo& server);
    int32_t vh_CheckSNCImageCodec(KXC_CameraServerInfo& server);
    int32_t SetSNCImageCodec(KXC_CameraServerInfo& server, int32_t codec);
    int32_t VH_CloseCameraConnection();
    int32_t vh_CloseHttpCServer();
    int32_t vh_ReadSNCModelName(int32_t& server_class, KXC_CameraServerInfo& server);
    int32_t vh_ReadSNCImageCodec(std::u16string& codec);
    int32_t vh_ReadAxisProdShortName(int32_t& server_class, KXC_CameraServerInfo& server);
    int32_t vh_ReadServerIdentity(std::u16string& text);
    int32_t vh_ReadCameraServerInfo(std::u16string& video_port, std::u16string& control_port,
                                    std::u16string& firmware);
    int32_t vh_ReadAxisCameraServerInfo(int32_t& count);

    // ---- camera lists and camera information ----
    int32_t VH_GetCameraList(KXC_CameraServerInfo* server, kxc_CameraNameMap& names, int32_t language,
                             int32_t& count);
    int32_t vh_ReadCameraList(kxc_CameraNameMap& names);
    int32_t vh_ReadHalvi2008CameraList(kxc_CameraNameMap& names);
    int32_t VH_GetCameraInfo(KXC_CameraServerInfo& server, int32_t camera, KXC_CameraInfo& info, bool keep_present);
    int32_t vh_ReadCamerasInfo(KXC_CameraInfo& info);
    int32_t vh_ReadHalvi2008CamerasInfo(KXC_CameraInfo& info);
    // Only entries numbered 1 to 4 are walked.
    int32_t GetCamerasInfo(KXC_CameraServerInfo& server, const std::vector<kxc_CameraEntry>& entries);
    int32_t VH_GetCameraInfoEx(KXC_CameraServerInfo& server, int32_t camera, KXC_CameraInfoEx& ex);
    int32_t vh_ReadCameraInfoEx(KXC_CameraInfoEx& ex);
    int32_t QuerySelectedCamera(KXC_CameraServerInfo& server);
    // The night-mode operation without its state output.
    int32_t GetSetNightMode(KXC_CameraServerInfo& server, int32_t& camera, int32_t& mode, bool set);
    bool VH_SelectCamera(KXC_CameraServerInfo& server, int32_t camera);
    int32_t vh_ReadPTZCameraIdAndBacklight(int32_t& camera, uint8_t& backlight);

    // ---- presets and panoramas ----
    int32_t VH_GetPresetList(KXC_CameraServerInfo& server, std::array<KXC_PresetInfo, 20>& presets, int32_t language,
                             const std::array<KXC_CameraInfo, 4>& cameras);
    int32_t VH_GetPanoramaList(KXC_CameraServerInfo& server, int32_t& count, std::array<KXC_PanoramaInfo, 4>& entries);
    // The picture's bytes (at most kxc_kMaxBodyBytes), whole or not at all.
    int32_t VH_GetPanoramaImage(KXC_CameraServerInfo& server, int32_t camera, std::unique_ptr<uint8_t[]>& bytes,
                                int32_t& size);
    // The preset readers: 1 read, 0 failed; `filter` tells whether the view
    // restriction filter is to run.
    int32_t vh_ReadPresetList(std::array<KXC_PresetInfo, 20>& presets, int32_t language, bool with_focus,
                              int32_t& count, bool& filter);
    int32_t vh_ReadHalvi2008PresetList(std::array<KXC_PresetInfo, 20>& presets, int32_t language, int32_t& count,
                                       bool& filter);
    int32_t vh_ReadSNCPresetList(std::array<KXC_PresetInfo, 20>& presets);
    int32_t vh_ReadPanoramaList(int32_t server_class, int32_t& count, std::array<KXC_PanoramaInfo, 4>& entries);

    // ---- control right and camera operation ----
    using SpeedBlock = std::array<int32_t, 10>;
    int32_t VH_ReqCamCtrlRight(KXC_CameraServerInfo& server);
    int32_t VH_ReleaseCamCtrlRight(KXC_CameraServerInfo& server);
    int32_t VH_ReqOpeCam(KXC_CameraServerInfo& server, const vh_OpeCamRecord& op);
    int32_t VH_ReqOpeCamEx(KXC_CameraServerInfo& server, const vh_OpeCamExRecord& op);
    // `flags`: 0x001 pan, 0x010 tilt, 0x100 zoom. Mode 1 is direction mode
    // (the block is block B), any other point mode (block A).
    int32_t VH_SetPTZSpeed(KXC_CameraServerInfo& server, int32_t camera, int32_t selected, int32_t flags,
                           int32_t* pan, int32_t* tilt, int32_t* zoom, SpeedBlock* block, int32_t mode);
    int32_t VH_GetPTZSpeedInfo(KXC_CameraServerInfo& server, int32_t camera, SpeedBlock* a, SpeedBlock* b);
    // `camera`: in, the camera asked; out, the camera that answered.
    int32_t GetCameraPTZPositions(KXC_CameraServerInfo& server, int32_t& camera, int32_t& pan, int32_t& tilt,
                                  int32_t& zoom, uint8_t& backlight);
    int32_t vh_ReadPTZSpeedInfo(SpeedBlock* a, SpeedBlock* b);
    int32_t vh_ReadCameraPTZPositions(int32_t& camera, int32_t& pan, int32_t& tilt, int32_t& zoom,
                                      uint8_t& backlight);
    int32_t vh_ReadPTZSettings(int32_t& pan, int32_t& tilt, int32_t& zoom, uint8_t& backlight,
                               int32_t& focus_mode, int32_t& focus_value);
    // The control-right word of a 2008 "s.control" value: 1 enabled, 2
    // waiting (also "waiting:<ms>"), 3 anything else.
    static int32_t vh_ControlState(std::u16string_view value);

    // ---- image and device settings ----
    int32_t VH_GetSetExposure(KXC_CameraServerInfo& server, int32_t camera, int32_t& iris, int32_t& shutter,
                              int32_t& gain, bool set);
    // A set that reads back another mode is tried once more with priority 0,
    // and the priority before is restored afterwards.
    int32_t VH_GetSetNightMode(KXC_CameraServerInfo& server, int32_t camera, int32_t& mode, uint8_t& state,
                               bool set);
    int32_t VH_GetSetNightMode_R61(KXC_CameraServerInfo& server, int32_t mode, bool set);
    int32_t VH_GetSetIrLight(KXC_CameraServerInfo& server, int32_t camera, uint8_t& light, bool set);
    int32_t VH_GetImageSize(KXC_CameraServerInfo& server, int32_t& size_code);
    int32_t VH_SetReceiveImageSize(KXC_CameraServerInfo& server, int32_t size_code);
    int32_t VH_SetVideoMode(KXC_CameraServerInfo& server, int32_t mode);
    int32_t VH_CameraReset(KXC_CameraServerInfo& server, int32_t camera);
    int32_t VH_PlatformReset(KXC_CameraServerInfo& server, int32_t camera);
    // The counts are held to the record's 2 input and 3 output slots.
    int32_t VH_GetExternalIOStatus(KXC_CameraServerInfo& server, int32_t& input_count,
                                   std::array<uint8_t, 2>& inputs, int32_t& output_count,
                                   std::array<uint8_t, 3>& outputs);
    // VH_GetExternalIOStatus, its counts and states written into the record on success.
    int32_t RefreshExternalIO(KXC_CameraServerInfo& server);
    int32_t VH_SetExternalOutputState(KXC_CameraServerInfo& server, int32_t count, int32_t output, uint8_t state);
    int32_t vh_ReadExposure(int32_t& iris, int32_t& shutter, int32_t& gain);
    int32_t vh_ReadNightMode(int32_t& mode, uint8_t& state);
    int32_t vh_ReadIrLight(uint8_t& light);
    // `form2008`: the 2008 form (class 5 only), else the older form (classes 1 to 5).
    int32_t vh_ReadExternalIO(int32_t& input_count, std::array<uint8_t, 2>& inputs, int32_t& output_count,
                              std::array<uint8_t, 3>& outputs, bool counting, bool form2008);

    // ---- camera notices (the older long poll) ----
    // One notice: 1 when a number was produced (0, 23 and 404 included).
    // `timed_out` is set when the poll timed out; `thread_mutex` and `kill`
    // are the calling thread's, only tested, never waited on.
    int32_t VH_GetNotice(int32_t& notice, KXC_CameraServerInfo& server, int32_t& timed_out, std::mutex& thread_mutex,
                         platform::thread::Event& kill);
    int32_t vh_ReadNoticeNumber(int32_t& notice);
    int32_t vh_ReadSelectedCamera(int32_t& selected);
    // The 2008 notice stream: opened once, then one state block a call, the
    // request kept open between calls.
    int32_t VH_GetNotice2008_Open(KXC_CameraServerInfo& server, int32_t& timed_out);
    int32_t VH_GetNotice2008(int32_t& notice, KXC_CameraServerInfo& server, int32_t& timed_out,
                             std::mutex& thread_mutex, platform::thread::Event& kill,
                             int32_t* control_notice = nullptr, uint32_t* control_notices_seen = nullptr);
    // One state block: values into the record, the notice it amounts to, and
    // whether the control window's views are to be updated. A shutter list
    // keeps 511 characters and 50 values, a video list 255 characters.
    // A block names one notice, and a camera key later in the block (or the '=' pass of the
    // same line) overrides a control line's: `control_notice` (31 to 34, 0 when the block has
    // no control line) keeps what the block said of the control right, which would else be
    // lost whenever the right changes in the same block as a move. `control_notices_seen` gets
    // bit (n - 31) for every control notice n of the block's lines, the last one's included.
    int32_t vh_ReadStateBlock2008(int32_t& notice, KXC_CameraServerInfo& server, int32_t& view_update,
                                  int32_t* control_notice = nullptr, uint32_t* control_notices_seen = nullptr);

    // ---- helpers ----
    static bool vh_MatchKey(std::u16string_view line, std::u16string_view key, std::u16string& value);
    static int32_t vh_HexToInt(std::u16string_view text);
    static bool vh_IsUnknownConnectionID(std::u16string_view message);
    static bool vh_IsNoCameraControlRight(std::u16string_view message);
    // Takes and gives back the thread's mutex, and answers whether the event
    // was set at that moment, without waiting (an auto-reset event is consumed).
    static bool vh_PollEvent(std::mutex& mutex, platform::thread::Event& event);
    static void vh_LogError(const char* class_name, const char* function, const char* exception_class,
                            std::string_view message, std::string_view exception_text);

    // Holds the exchange lock for a sequence of exchanges made on another
    // thread than the owner's: they then wait for an exchange of the owning
    // thread to end instead of finding its request open and failing.
    std::unique_lock<std::recursive_mutex> HoldExchanges() { return std::unique_lock(exchange_lock_); }

    // ---- state ----
    bool running() const { return running_.load(); }
    std::u16string connection_id() const;
    int32_t priority() const { return priority_; }
    // The object's own copy of the session record (read it on the owning thread).
    KXC_CameraServerInfo& own_record() { return server_; }
    kxc_RequestBuilder& builder() { return builder_; }
    bool has_connection() const { return connection_ != nullptr; }
    bool has_request() const;
    // The server class of a request: the class of the own copy's selected
    // camera (its first camera record when none is found).
    int32_t request_class();
    // A build context for the given class.
    kxc_BuildContext build_context(int32_t server_class);

    // Fields the image threads use.
    uint8_t first_frame = 1;
    int32_t measured_rate = 0;
    int32_t average_size = 0;
    int32_t pause_ms = 0;
    std::atomic<int32_t> receiving{0};
    std::atomic<int32_t> reader_failed{0};

  protected:
    // One send of the open request (tests inject transport failures here).
    virtual kxc_SendResult vh_SendOnce();

  private:
    // Refills the read buffer from the body; false at the end of the body.
    bool fill();
    // The next byte of the body; false at the end.
    bool next_byte(uint8_t& b);
    // Throws the invalid-handle exception when no request is open.
    void require_open();
    [[noreturn]] void throw_read_error();
    void add_exchange_headers(int32_t server_class, const char* failure);
    std::u16string request_url() const;
    int32_t probe(KXC_CameraServerInfo& server, const char* name, int which);
    int32_t read_camera_list(kxc_CameraNameMap& names, bool utf16, const char* function);
    int32_t read_cameras_info(KXC_CameraInfo& info, bool form2008, const char* function);
    // Opens, sends and checks one request of an exchange; throws with the texts given.
    void exchange_step(KXC_CameraServerInfo& server, int32_t server_class, const std::u16string& url,
                       const char* open_failure, const char* header_failure, const char* send_failure);

    // The texts and rules of one command exchange.
    struct ExchangeTexts {
        const char* name;
        const char* open_failure;
        const char* header_failure;
        const char* send_failure;
        const char* read_failure = nullptr;
        bool warn_level = false;        // the exception line at level 2 instead of 3
        bool moonfield_success = true;  // Moonfield-Status 210 or 401: success without reading
        bool moonfield_logged_only = false;  // ... logged, yet the exchange fails
    };
    // Steps 2 to 9 of a command exchange under the exchange lock; `read` runs
    // after an accepted status and fails the exchange with the read text.
    int32_t command_exchange(KXC_CameraServerInfo& server, int32_t server_class, const std::u16string& url,
                             const ExchangeTexts& texts, const std::function<bool()>& read);
    // SendReqMsg with the retry rule: an unknown session is opened again once,
    // a missing control right claimed once (when `may_claim`), each followed
    // by one more try of the request, built anew.
    int32_t short_exchange(KXC_CameraServerInfo& server, const std::function<std::u16string()>& url, bool may_claim);
    // The camera's reports of the right counted so far (`control_reports`), taken before a claim
    // or release is sent.
    static uint32_t control_reports(KXC_CameraServerInfo& server);
    // Stores the camera's answer to our own claim or release as the control
    // right, awaiting its echo on the info stream (KXC_StoreOwnControlAnswer),
    // and raises ControlCallback when the right changed (or always, with
    // `always`); no lock of this object is held by the caller. Nothing is stored
    // or raised when the stream has reported the right since the request went out
    // (`reports_at_request`): that report is as new as the answer or newer.
    void set_control_right(KXC_CameraServerInfo& server, int32_t state, bool always, uint32_t reports_at_request);

    kxc_RequestBuilder builder_;
    std::unique_ptr<platform::http::Session> session_;
    std::shared_ptr<platform::http::Connection> connection_;
    std::unique_ptr<platform::http::Request> request_;
    mutable std::mutex request_guard_;
    std::recursive_mutex exchange_lock_;
    std::u16string connection_id_ = u"SONY";
    std::atomic<int32_t> running_{1};
    int32_t priority_ = 0;
    std::u16string host_;
    int32_t port_ = 0;
    std::u16string user_, password_;
    KXC_CameraServerInfo server_;
    bool via_proxy_header_ = false;
    std::string rbuf_;
    size_t rpos_ = 0;
    bool body_ended_ = false;
};
