// One simulated camera server: a loopback HTTP/1.0 listener with a thread per
// connection that answers as one camera family (the maker's classic, KX-R3
// and KX-R6 servers, Sony SNC, Axis), plus the controls and logs for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/http.h"
#include "sim/media.h"
#include "sim/observe.h"
#include "sim/profile.h"

namespace camsim {

// The fault catalogue: what the next matching request gets instead of, or on
// top of, its normal answer.
enum class FaultKind {
    HttpStatus,           // reply "HTTP/1.0 <param> ..." (401 with a challenge), empty body
    MoonfieldStatus,      // "HTTP/1.0 <httpStatus>" with "Moonfield-Status: <param>" (maker families)
    ErrorPage,            // "200 OK" with the maker's error marker line, then `text`
    BodyText,             // "200 OK" with `text` as body (e.g. "Invalid Request", "Conflict")
    Close,                // close the connection without any reply
    Stall,                // hold the connection without answering for `param` ms (0: until dropped)
    Truncate,             // reply head and half the body, then close
    BareLf,               // normal reply whose head lines end in bare LF
    SplitHead,            // normal reply whose head goes out one byte per write
    ByteWrites,           // normal reply, head and body, one byte per write
    KeepAliveCase,        // normal reply with "Connection: Keep-Alive" (not the exact keep-alive value)
    NoContentLength,      // normal reply without Content-Length, in one write ending in LF, then close
    SplitUnknownLength,   // as no-content-length, but the body's first line goes out in a write of its own
    BadStatusLine,        // a status line without a status code
    JpegNoLength,         // image stream: parts carry neither Content-Length nor DataLen
    JpegDataLen,          // image stream: parts carry "DataLen" instead of Content-Length
    JpegTruncated,        // image stream: one part's JPEG lacks its end marker (length matches)
    JpegOversize,         // image stream: the first part states Content-Length <param> (default 16 MiB)
                          // and holds one frame, then the connection closes
    StreamEnd,            // image/MPEG-4/audio stream: close after `param` frames (default 1)
    Mpeg4Broken,          // MPEG-4 stream: a fragment whose mdat box claims more bytes than sent
    Mpeg4TooManySamples,  // MPEG-4 stream: the second group holds 257 samples
    Mpeg4EmptyMoov,       // MPEG-4 stream: the movie box holds no samples; group 1 follows as moof + mdat
    Mpeg4BoxSizeZero,     // MPEG-4 stream: the movie box holds a box whose size field is 0
    Mpeg4MoovOversize,    // MPEG-4 stream: the movie box is longer than 4096 bytes (padding inside it)
    Mpeg4TrailingBytes,   // MPEG-4 stream: <param> bytes (default 8, value 0xFF) behind group 1's mdat
    AudioRefused,         // audio information and stream: status record [0x01, <letter>] instead of a
                          // blank; the letter is `text`'s first ('A', 'B', 'C', 'H', 'I'; default 'C')
    AudioGap,             // audio stream: the record counter jumps by `param` (default 2)
    AudioStall,           // audio stream: nothing for `param` ms (default 11000) after the first records
    AudioNoSend,          // audio information: the camera sends no audio (info 0x00)
    AudioInfoNoHeader,    // audio information: close without sending a header
    AudioNoReceive,       // audio information: the camera takes no sound from clients (bit 7 clear)
    Delay,                // hold the request `param` ms (default 1000), then answer it normally
    JpegTailByte,  // image stream: every part's JPEG is followed by one byte inside the part ("FF D9 xx")
    JpegTailFf,    // image stream: every part's JPEG lacks its last byte, so the part ends in FF
    JpegLongComment,  // image stream: every part's JPEG carries a comment segment of the largest
                      // size (65,533 bytes of text) right after its start marker
    JpegRandom,    // image stream: every <param>-th part (default 2) carries random bytes as long as
                   // the picture instead of it (never logged as a frame)
    Mpeg4Burst,    // MPEG-4 stream: the fragments of groups 2 to <param>+1 (default 3 fragments)
                   // are held back and go out in one write when the last of them is due
    Reset,         // the request is read, then the connection is reset (RST, SO_LINGER 0)
    ContentType,   // normal answer whose Content-Type line is `text` ("content-type: text/plain")
    HoldReply,     // the request is carried out (its notices go out), its reply waits until
                   // releaseHeldReplies() (or `param` ms when above 0): an answer that comes late
};
const char* fault_name(FaultKind k);
std::optional<FaultKind> fault_from_name(std::string_view name);

struct Fault {
    FaultKind kind = FaultKind::HttpStatus;
    std::string match;  // substring of the request target; empty matches any request
    int count = 1;      // matching requests it applies to
    int param = 0;
    std::string text;
    int httpStatus = 200;  // MoonfieldStatus: the status line's code (503 with 508: time restricted)
    bool authorisedOnly = false;  // skips requests whose credentials were not accepted (a challenge)
};

// One code of the tools' setting protocol ("em=2"): its value (one per
// element for a list code), its type text and whether saving it restarts the
// camera.
struct SettingParam {
    std::vector<std::string> values{""};
    bool list = false;
    std::optional<std::string> type;  // "int(a,b)", "fixed(a,b)", "const", "" (an empty type); none: no Typ line
    bool typeAsElement = false;       // the type is answered as "Typ<code>-0="
    bool reboot = false;
    bool perCamera = false;  // one element per camera; named without its element, camera 1's
};

// A CameraPosition request that would change a camera: where it asked the
// camera to go (held to the camera's ends) and the Moonfield-Status it got
// (0 moved, 301 another client held the control right, 302 refused).
struct PositionRecord {
    int camera = 0;
    int pan = 0, tilt = 0, zoom = 0;
    int moonfieldStatus = 0;
};

struct Notice {
    int code = 0;
    std::string body;   // classic and KX-R3 reply body ("pan=...\r\n...")
    std::string items;  // KX-R6 value items ("c.1.pan:=..\r\n...")
};

class CameraServer {
  public:
    explicit CameraServer(ServerProfile profile);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Binds the profile's loopback address and port (0: ephemeral) and starts
    // accepting. False with `error` set when it cannot.
    [[nodiscard]] bool start(std::string& error);
    // Closes the listener and every connection and joins all threads.
    void stop();

    const ServerProfile& profile() const { return profile_; }
    const std::string& address() const { return profile_.address; }
    uint16_t port() const { return port_.load(); }
    std::string url() const;  // "http://127.0.0.2:8080"
    Observation& observation() { return observation_; }

    // ---- controls for tests ----
    void setInput(int n, bool on);  // n 1-3; notice 52 / event streams
    void setOutput(int n, bool on);
    void setMotion(int camera, bool on);       // camera 1-4
    void setIoCount(int inputs, int outputs);  // 0-3 each; notice 51 (IO configuration)
    bool input(int n) const;
    bool output(int n) const;
    void takeControlAsOther();          // the holder gets notice 32
    void releaseControlAsOther();       // the next waiter gets notice 31
    std::string controlHolder() const;  // session id, "other", or empty
    // A KX-R6 camera item as control.cgi last set it ("c.1.exp"); empty when never set.
    std::string r6Item(const std::string& name) const;
    void setImageSizes(std::vector<ImageSize> sizes);
    void setCodec(int camera, std::string codec);
    void setCameraEnabled(int camera, bool enabled);
    void setCredentials(std::string user, std::string password);
    CameraProfile camera(int camera) const;  // snapshot of camera 1-4
    size_t sessionCount();  // after the idle sessions ended
    // Sessions with a request waiting in the server (a notice, a control wait):
    // in use, so no lease ends them.
    size_t waitingSessionCount() const;
    void injectFault(Fault fault);
    size_t pendingFaults() const;
    // Replies a `HoldReply` fault holds now; the release sends every one of them.
    size_t heldReplies() const;
    void releaseHeldReplies();
    void dropConnections();           // shut every open connection
    void stallStreams(bool stalled);  // streams hold their connection but send nothing
    // Closes the listening socket (clients are refused) and opens it again on
    // the same address and port; open connections stay.
    void suspendListener();
    [[nodiscard]] bool resumeListener(std::string& error);
    // The tools' setting protocol: a code's entry (none: the camera lacks the
    // code), another client taking or leaving the setting session, and the
    // value a code or element holds now (written or the table's).
    void setSettingParam(const std::string& code, std::optional<SettingParam> param);
    // Either ends the session and undoes its unsaved writes.
    void holdSettingSessionAsOther();
    void releaseSettingSession();
    std::optional<std::string> settingValue(const std::string& name) const;
    // The next save (pt=4) answers "reboot=1" and restarts the camera.
    void armSaveReboot();
    // The file interface's "/var/log" files: what the generator makes and FileList's variation.
    void setCameraLogs(LogOptions options, std::string listForm);
    // The panorama tool's camera (panorama_tool.cpp): the camera clock (seconds
    // added to the host's) and zone (minutes east of UTC), a camera's exposure
    // (locked at the gain it has now, or automatic), the time a move takes to
    // settle, another client holding the panorama connection, the restart's downtime.
    void setClock(int64_t offsetSeconds, int utcOffsetMinutes);
    void setExposureLocked(int camera, bool locked);
    void setSettleMs(int ms);
    void holdPanoramaConnectionAsOther();
    void releasePanoramaConnection();
    // Moves the clock the sessions' idle leases run on (the panorama
    // connection's 60 s and the setting session's lease among them) `ms`
    // ahead of the host's steady clock.
    void advanceLeaseClock(int64_t ms);
    void setRebootMs(int ms);
    // The tools' camera: the panorama file a camera keeps (empty: none), the
    // position of a camera, the selected camera (notice 43 to viewer
    // sessions), and the CameraPosition requests that would change a camera.
    void setPanorama(int camera, Bytes file);
    Bytes panorama(int camera) const;
    void setPosition(int camera, int pan, int tilt, int zoom);
    void selectCamera(int camera);
    std::vector<PositionRecord> positionLog() const;
    // KX-R6 recording-mode streams ("type=rec"): held by another client, they
    // answer "Conflict".
    void setRecordingStreamHeld(bool held);
    // The continuous move of a camera: "stop", a pan_tilt direction ("left",
    // "up_right", ...), "tele" or "wide".
    std::string moveState(int camera) const;
    int selectedCamera() const;
    // "t=" and "l=" of the sound streams asked for, oldest first.
    std::vector<std::pair<std::string, std::string>> soundStreamParams() const;
    // "t=", "l=" and "i=" of the talk uploads received, oldest first.
    std::vector<std::vector<std::string>> talkParams() const;
    // The mu-law clip in sound-file slot 0-7; empty when the slot is empty.
    Bytes soundSlot(int slot) const;
    static constexpr int kSoundSlots = 8;

    // ---- MotionSetup's camera, "md = 1" (motion_setup.cpp) ----
    // The scene: its objects, the still switch, the flicker.
    void setSceneObjects(std::vector<SceneObject> objects);
    void setSceneStill(bool still);
    void setSceneFlicker(int amplitude);
    // The JPEG quality q of the pictures (60-100), and whether it changes from picture to picture.
    void setMdQuality(int quality, bool changes);
    // Queues a notice to one session, or to every session with an empty id
    // (camera status 21/22, service end 23, ...).
    void injectNotice(const std::string& session, Notice notice);
    // The md session (its test mode, parameters, d1, control right); none when none is open.
    std::optional<MdSessionState> mdSession() const;

  private:
    struct Connection;
    struct Exchange;
    class SessionWait;
    struct Session {
        std::deque<Notice> notices;
        int priority = 0;
        // When a request last named it (steady ms), and the long polls and
        // info streams of it under way: a session in use never goes idle.
        mutable int64_t lastUseMs = 0;
        int waiting = 0;
        // MotionSetup's session ("client_version=md"): its test mode and detector.
        std::shared_ptr<MdSession> md;
        // The panorama tool's connection ("client_version=panorama"), one per server.
        bool panorama = false;
        // Notices due later (steady ms), in the order they were queued: an md
        // session's ready notices, the end of a move on an md camera (42).
        std::deque<std::pair<int64_t, Notice>> later;
    };

    [[nodiscard]] bool openListener(std::string& error);
    void acceptLoop();
    void serveConnection(std::shared_ptr<Connection> conn);
    bool handleRequest(Connection& conn, HttpRequest& req);  // false: close the connection
    std::optional<Fault> takeFault(const HttpRequest& req, bool authorised);
    // The credentials are accepted; `limited`: those of the user without access privilege.
    bool authorised(const HttpRequest& req, bool& limited);
    bool credentialsMatch(const HttpRequest& req, const std::string& user, const std::string& password) const;
    std::string challenge() const;

    // Reply writing (honours the exchange's reply-level fault).
    struct Reply {
        int status = 200;
        std::optional<int> moonfieldStatus;  // maker families send 0 when unset
        std::optional<int> notice;
        std::string contentType = "text/plain";
        std::string body;
        Params extra;
        bool utf16 = false;                // body text sent as UTF-16BE
        bool omitMoonfieldStatus = false;  // a reply that may come without the header
        bool fixedLineEnds = false;        // the body's CR LF stays whatever `crlf_bodies` says
    };
    static constexpr size_t kMaxQuery = 8192;
    static constexpr size_t kMaxBody = 1 << 20;  // POST bodies above this are refused unread
    // Reads a POST's body into `req` (or marks it refused); false: the
    // client went before the body was complete.
    bool readBody(Connection& conn, HttpRequest& req);
    bool send(Exchange& ex, Reply r);
    static std::string replyVersion(const Exchange& ex);
    bool sendStreamHead(Exchange& ex, const std::string& contentType, Params extra = {});
    bool waitMs(Exchange& ex, int ms);  // false: stop, drop or client gone
    bool waitWhileStalled(Exchange& ex);
    bool holdReply(Exchange& ex, int maxMs);  // false: stop, drop or client gone
    // Waits until the watched state changes (true) or `maxMs` pass (true);
    // false on stop, drop or a client that has gone.
    bool waitChange(Exchange& ex, uint64_t& seen, int maxMs);
    // An open session of that id, renewed as in use; false for none.
    bool sessionUseLocked(const std::string& id) const;
    // Ends the sessions no request has named for the profile's
    // `sessionIdleMs`, as a camera server does: their control right and
    // waiting place go with them.
    void expireSessionsLocked();
    int64_t leaseNowLocked() const;  // the sessions' lease clock, ms
    std::string newSessionIdLocked();  // 16 hex digits, a fresh one each call
    // The session named by "connection_id" or "s"; an empty id passes for
    // read-only requests on a lenient server. Called with mutex_ held.
    bool sessionOkLocked(const HttpRequest& q, bool readOnly, std::string& id) const;
    bool acceptsNullHost() const;
    bool errorPage(Exchange& ex, const std::string& what);

    // Families (maker.cpp, sony.cpp, axis.cpp).
    bool handleMaker(Exchange& ex);
    bool handleSony(Exchange& ex);
    bool handleAxis(Exchange& ex);
    std::optional<bool> sonyViewer(Exchange& ex);
    std::string sonyVersion() const;
    bool makerCommand(Exchange& ex, const std::string& op);
    bool makerSession(Exchange& ex, const std::string& op);
    bool makerNotice(Exchange& ex);
    bool makerInfoStream(Exchange& ex);
    bool makerControl(Exchange& ex, const std::string& op);
    bool makerOperate(Exchange& ex, const std::string& op);
    bool makerSetting(Exchange& ex);
    // The tools' form ("em=2"): types, sessions, operations (tool_setting.cpp).
    bool toolSetting(Exchange& ex);
    // Another client's setting session holds the camera. Called with mutex_ held.
    bool settingHeldByOtherLocked(const std::string& client);
    // A code's or element's value: as written (unless `written` is false) or the table's.
    std::optional<std::string> settingValueLocked(const std::string& name, bool written = true) const;
    // The session's end (a close, the lease, a restart, another client) undoes
    // the writes it did not save. Called with mutex_ held.
    void revertUnsavedLocked();
    void expireSettingLeaseLocked();
    int checkSettingLocked(const std::string& code, int element, const std::string& v, const Params& writes,
                           std::string& message) const;
    // The tools' control commands (tool_control.cpp): CameraPosition and
    // GetPanoramaInfo; nothing when `op` is neither.
    std::optional<bool> makerToolControl(Exchange& ex, const std::string& op);
    bool cameraPosition(Exchange& ex);
    // A camera's view restriction in hundredths while db20 is 1; the limits
    // that are not set (or every one while it is 0) are none.
    struct ViewRestriction {
        bool applied = false;
        std::optional<int> up, down, left, right, tele, wide;
    };
    ViewRestriction viewRestrictionLocked(int camera) const;
    // GetPanoramaInfo's lines of a stored panorama, or nothing without one.
    std::optional<std::string> panoramaInfoLocked(int camera) const;
    // MotionSetup's camera (motion_setup.cpp).
    bool mdOpen(Exchange& ex);
    bool makerMd(Exchange& ex);
    bool mdLiveImage(Exchange& ex, const std::string& session, int camera);
    // A picture of the scene for an md profile; `picture` receives its planes.
    Bytes mdFrame(int camera, ImageSize size, int64_t& cameraTimeMs, std::shared_ptr<const ScenePicture>* picture);
    // The md session of that id, or null. Called with mutex_ held.
    MdSession* mdSessionLocked(const std::string& id);
    // Moves a session's later notices into its queue once they are due; the
    // steady ms of the next one still to come (INT64_MAX: none).
    int64_t releaseDueNoticesLocked(Session& s);
    // A move of an md camera: 41 now, 42 when the move's time (`moveMs`) has passed.
    void mdQueueMoveLocked(int camera, int64_t moveMs);
    // d1 of a session: its camera-side state for an md session, else the camera's motion.
    int d1Locked(const std::string& session) const;
    // A new pair's changes: the session's detector runs; a change of d1 sends notice 52.
    void mdEvaluateLocked(const std::string& id, Session& s, const BlockChanges& changes);
    void mdSetD1Locked(const std::string& id, MdSession& m, int d1);
    // The detector's parameters in effect (oc00-0, oc08-0, oi10-0 ... oi40-0).
    MdParameters mdSavedParametersLocked() const;
    // MotionSetup's setting requests on an md profile that the tools' setting server answers.
    bool mdToolSetting(const HttpRequest& q, const std::string& client);
    // Notice 52 with `d1` for an md session's queue.
    Notice mdNoticeLocked(int d1) const;
    // The notices of a camera switch: 43 for every session; md sessions get 46, 43 with the
    // new camera's whole data and 44 with its operation record.
    void queueCameraSwitchLocked(int previous, int camera);
    bool makerAudioInfo(Exchange& ex);
    bool makerAudioSend(Exchange& ex);
    bool makerAudioRecv(Exchange& ex);
    // Sound-file slots: getinfo, put, play, stop and del.
    bool makerSoundFile(Exchange& ex, const std::string& op);
    // The file interface ("/-qvdata-/"): FileData (upload and read), FileDelete, FileList.
    bool makerFile(Exchange& ex, const std::string& op);
    // The panorama tool's connection: one per server, holding the control
    // right from its start; its live pictures are the world seen by the
    // selected camera (panorama_tool.cpp).
    static constexpr int64_t kPanoramaIdleMs = 60000;
    bool panoramaOpen(Exchange& ex);
    bool panoramaLiveImage(Exchange& ex, int camera);
    bool panoramaSessionLocked(const std::string& id) const;
    // A fresh sender id for the talk upload (no 0x0A or 0x0D byte). Called with mutex_ held.
    uint32_t newSenderLocked();
    std::shared_ptr<const Bytes> soundFile();  // the profile's mu-law file, read once; null: the tone
    // 80 payload bytes of the sound sent to clients, in the profile's codec.
    void soundBlock(const Bytes* file, uint64_t firstSample, uint8_t out[80]) const;
    // A setting-protocol value written on this server, else `fallback`. Called with mutex_ held.
    std::string settingLocked(const std::string& item, const std::string& fallback) const;

    // The viewer's forms of the maker's servers (viewer_forms.cpp).
    // A continuous move: each axis runs from where it stood at `since` in its
    // direction until the move stops or the axis reaches its end.
    struct Move {
        int pan = 0, tilt = 0, zoom = 0;                 // direction of each axis: -1, 0, 1
        int fromPan = 0, fromTilt = 0, fromZoom = 0;     // the position at `since`
        int shownPan = 0, shownTilt = 0, shownZoom = 0;  // the position last pushed to clients
        std::chrono::steady_clock::time_point since, pushed;
        bool active() const { return pan || tilt || zoom; }
    };
    static constexpr int kMovePushMs = 200;  // a moving camera's position goes out this often
    static void applyMove(const Move& m, CameraProfile& c, std::chrono::steady_clock::time_point now);
    static constexpr int kPanoramaWidth = 640, kPanoramaHeight = 160;
    // Handles a request only the viewer sends; nothing when `op` is not one.
    std::optional<bool> makerViewer(Exchange& ex, const std::string& op);
    std::optional<ImageSize> viewerSize(const std::string& width) const;
    // Called with mutex_ held.
    std::string cameraInfoLocked(int camera) const;
    std::string ptzSpeedInfoLocked() const;
    std::string r6ViewerStateLocked() const;
    void selectCameraLocked(int camera);
    // The given axes take their new direction (-1, 0, 1), the others keep
    // theirs; notice 41 while the camera moves, 42 when it has stopped.
    void setMoveLocked(int camera, std::optional<int> pan, std::optional<int> tilt, std::optional<int> zoom);
    // Brings the camera's position up to now; the move goes on.
    void advanceMoveLocked(int camera);
    // Ends the move where it has got to, without a notice (an absolute move follows).
    void stopMoveLocked(int camera);
    // Notice 41 with the position of each moving camera whose position has
    // changed, at most every kMovePushMs.
    void pushMovesLocked();
    bool operateExViewerLocked(const HttpRequest& q, int camera, std::string& failure);
    bool r6ViewerItemsLocked(HttpRequest& q, bool& relativeMove, std::string& failure);
    // A bare relative item ("pan=left", "focus=near"); move directions go
    // into `axes` (pan, tilt, zoom). False when `key` is none of them.
    bool r6RelativeItemLocked(int camera, const std::string& key, const std::string& value,
                              std::optional<int> axes[3]);

    // Media streams (stream.cpp).
    bool jpegStream(Exchange& ex, int camera, int rateThousandths, int frameCount,
                    std::optional<ImageSize> size);
    bool jpegStill(Exchange& ex, int camera, std::optional<ImageSize> size);
    bool panoramaStill(Exchange& ex, int camera);
    bool mpeg4Stream(Exchange& ex, int camera);
    Bytes makeFrame(int camera, std::optional<ImageSize> size, int64_t& cameraTimeMs);
    ImageSize cameraSize(int camera, std::optional<ImageSize> wanted) const;

    // Notices and control right (maker families), called with mutex_ held.
    void queueNoticeLocked(const std::string& session, Notice n);
    void queueNoticeAllLocked(const Notice& n);
    Notice ioNoticeLocked(int code) const;
    Notice positionNoticeLocked(int camera, int code);  // the position brought up to now
    void grantNextLocked();
    std::string r6StateLocked(const std::string& session) const;
    int selectedCameraLocked() const { return selectedCamera_; }
    bool holdsControlLocked(const std::string& session) const {
        return !session.empty() && control_ == session;
    }

    ServerProfile profile_;
    std::atomic<uint16_t> port_{0};  // set again when a restart listens anew
    std::atomic<int> listenFd_{-1};
    std::mutex listenMutex_;  // held by the accept loop while it uses the listener
    std::string nonce_;
    Observation observation_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t changeGen_ = 0;  // bumped on every state change that streams watch
    uint64_t dropGen_ = 0;
    bool stalled_ = false;
    std::atomic<bool> stopping_{false};
    std::map<std::string, Session> sessions_;
    uint64_t sessionCounter_ = 0;
    int64_t leaseClockAheadMs_ = 0;  // advanceLeaseClock
    std::string control_;  // holder: session id, "other" or empty
    std::deque<std::string> waiters_;
    bool inputs_[3] = {false, false, false};
    bool outputs_[3] = {false, false, false};
    bool motion_[4] = {false, false, false, false};
    int selectedCamera_ = 1;
    bool nightWriteIgnored_ = false;
    bool recordingHeld_ = false;
    int alarmStreams_ = 0;
    int audioStreams_ = 0;
    std::deque<std::pair<std::string, std::string>> sendParams_;  // "t=" and "l=" of sound streams
    std::shared_ptr<const Bytes> audioFileBytes_;                // under clipMutex_
    std::deque<uint32_t> senders_;  // sender ids handed out by the audio information, newest last
    uint64_t talker_ = 0;           // connection holding the talk upload; 0: none
    std::deque<std::vector<std::string>> talkParams_;  // "t=", "l=", "i=" of talk uploads
    std::shared_ptr<const Bytes> soundSlots_[kSoundSlots];
    bool soundPlaying_ = false;
    uint64_t soundStops_ = 0;              // bumped by every stop request
    int pointSpeed_[3] = {8000, 8000, 8};  // SetPTZSpeed point speeds: pan, tilt, zoom
    int directionSpeed_[3] = {5000, 5000, 4};
    Move moves_[4];
    std::map<std::string, std::string> r6Items_;   // KX-R6 camera items set by control.cgi
    int wbModeWrites_ = 0;   // control.cgi "wb" writes so far (the profile's sticky knob)
    int wbGainWrites_ = 0;   // and "wb.value" writes
    std::map<std::string, std::string> settings_;  // setting-protocol values written (oa00, oc01, ...)
    std::map<std::string, SettingParam> settingTable_;  // the tools' codes of this camera family and preset
    // The value each name held before the setting session's first unsaved
    // write to it (none: not written before), until a save.
    std::map<std::string, std::optional<std::string>> unsaved_;
    bool saveReboots_ = false;                          // the next save restarts the camera
    std::shared_ptr<const Bytes> panoramas_[4];         // the panorama file of each camera; null: none
    std::deque<PositionRecord> positionLog_;
    std::string settingHolder_;                         // client address holding the setting session; empty: none
    int64_t settingUsedMs_ = 0;  // the holder's last request, on the lease clock
    std::atomic<int64_t> rebootUntilMs_{0};             // steady-clock ms when a restart's downtime ends; 0: none
    std::vector<Fault> faults_;
    size_t heldReplies_ = 0;
    uint64_t replyReleases_ = 0;  // bumped by every releaseHeldReplies()
    std::vector<uint32_t> frameCounters_;
    std::map<std::tuple<int, int, bool>, std::shared_ptr<const Mpeg4Clip>> clips_;  // size, camera view
    std::mutex clipMutex_;

    std::thread acceptThread_;
    std::mutex connMutex_;
    std::list<std::shared_ptr<Connection>> connections_;
    std::list<std::thread> threads_;
    uint64_t connectionCounter_ = 0;
};

}  // namespace camsim
