// Camera socket layer: the CamSocket record, the socket table, the Sock thread's
// epoll loop with its timers and resolver, connecting, half-closing, closing,
// the request pump and the communication error bits.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nvr/recordingengine/include/camera_request_slot.h"
#include "nvr/recordingengine/re_time.h"
#include "platform/loop/loop.h"

struct CamsvrEntry;
struct CameraEntry;
struct FrameSlot;
struct ReCamLink;

enum SocketKind : uint32_t {
    RE_SOCK_UNKNOWN = 0,
    RE_SOCK_COMMAND = 1,
    RE_SOCK_EVENT = 2,
    RE_SOCK_IMAGE = 3,
    RE_SOCK_AUDIO = 4
};
const char* re_SockKindName(uint32_t kind);

// Connection states.
inline constexpr int32_t RE_SOCK_FAILED = 0;
inline constexpr int32_t RE_SOCK_CONNECTING = 2;
inline constexpr int32_t RE_SOCK_CONNECTED = 3;
inline constexpr int32_t RE_SOCK_CLOSED = 4;

// flags
inline constexpr uint32_t RE_SF_LOOKUP = 0x1;
inline constexpr uint32_t RE_SF_QUEUE_FULL = 0x200;
inline constexpr uint32_t RE_SF_MULTIPART = 0x4;
inline constexpr uint32_t RE_SF_AUDIO = 0x8;
inline constexpr uint32_t RE_SF_CLOSE_AFTER = 0x10;
inline constexpr uint32_t RE_SF_HEADER = 0x20;
inline constexpr uint32_t RE_SF_BOUNDARY = 0x40;
inline constexpr uint32_t RE_SF_PART = 0x80;
inline constexpr uint32_t RE_SF_COMPLETE = 0x100;
inline constexpr uint32_t RE_SF_SHUTDOWN = 0x400;
inline constexpr uint32_t RE_SF_SENT = 0x800;
inline constexpr uint32_t RE_SF_ERROR_STATUS = 0x1000;
inline constexpr uint32_t RE_SF_RECONNECT = 0x2000;
inline constexpr uint32_t RE_SF_HALF_CLOSED = 0x4000;
inline constexpr uint32_t RE_SF_MPEG4 = 0x8000;
inline constexpr uint32_t RE_SF_FRAGMENT = 0x10000;

// errorBits (bit numbers)
inline constexpr int RE_ERR_AUTH = 0;
inline constexpr int RE_ERR_HOST = 1;
inline constexpr int RE_ERR_STREAM = 2;
inline constexpr int RE_ERR_CONNECT = 3;
inline constexpr int RE_ERR_HTTP = 4;
inline constexpr int RE_ERR_TIMEOUT = 5;

// Camera-server state bit for connections through the proxy (the registry
// defines the others).
inline constexpr uint32_t RE_CAMSVR_PROXY = 1u << 29;

// Caps on what a camera may make the engine allocate.
inline constexpr uint32_t RE_MAX_REPLY_BYTES = 1u << 20;  // command and event replies
inline constexpr int32_t RE_MAX_JPEG_PART = 8 << 20;      // one JPEG part
inline constexpr uint32_t RE_MAX_MDAT = 16u << 20;        // one MPEG-4 mdat

// Receive and send text: capacity + 2 bytes allocated so that two zero bytes
// always fit behind the data.
struct ReGrowBuffer {
    uint32_t capacity = 0;
    uint32_t length = 0;
    std::unique_ptr<char[]> data;
    std::mutex lock;
    // False when the cap or memory refuses.
    [[nodiscard]] bool reserve(uint32_t wanted);
    void terminate();
    void clear();
};

struct CamSocket;
using ReSockCallback = int32_t (*)(CamSocket* socket);

struct CamSocket {
    std::recursive_mutex lock;
    std::atomic<int32_t> refs{1};
    uint32_t flags = 0;
    std::atomic<uint32_t> errorBits{0};
    CamsvrEntry* server = nullptr;
    CameraEntry* camera = nullptr;
    ReCamLink* link = nullptr;
    int32_t index = -1;
    uint32_t generation = 0;
    uint32_t kind = RE_SOCK_UNKNOWN;
    int handle = -1;
    int32_t state = RE_SOCK_CLOSED;
    int32_t request = 0;
    uint32_t cameraMask = 0;
    ReGrowBuffer recvBuffer;
    ReGrowBuffer sendBuffer;
    uint32_t sendOffset = 0;  // bytes of the send text already out
    int32_t bodyStart = -1;   // offsets into recvBuffer (stable across growth)
    int32_t contentLength = -1;
    int32_t partStart = -1;
    ReSockCallback onConnect = nullptr, onRead = nullptr, onWrite = nullptr, onClose = nullptr,
                   nextRequest = nullptr;
    ReTime pendingSince{};
    int32_t httpStatus = 0, moonfieldStatus = 0, moonfieldNotice = 0;
    char boundary[32] = {};
    FrameSlot* frame = nullptr;
    uint32_t connectTimer = 0, readTimer = 0;
    uint32_t frameInterval = 0;
    uint32_t selected = 0;  // loop interest (platform::loop::kReadable|kWritable)
    platform::loop::WatchId watch = platform::loop::kNoWatch;
    int32_t sameSlotPumps = 0;
    bool peerClosed = false;  // recv() met the end of the stream
    // closedEvent
    std::mutex closedLock;
    std::condition_variable closedCv;
    bool closed = false;
    // stream state (image and audio readers)
    int32_t partSkip = 0;  // bytes of a part thrown away still to come
    ReTime audioStart{};
    ReTime streamClock{};
    ReTime lastAudio{};  // time of the newest block handed over
    int64_t lastTimeRecord = 0;
    bool haveTimeRecord = false;
    uint32_t audioCounter = 0;
    // MPEG-4 box reading: bytes received and not yet taken, the headers held
    // (movie box or movie fragment box, at most 4096 bytes) and the box in work.
    std::string mp4Pending;
    std::string boxArea;
    uint32_t boxStart = 0;
    uint32_t boxSize = 0;
    uint32_t boxType = 0;
    ReTime boxTime{};
    bool mp4Started = false;
    uint32_t timescale = 0, defaultDuration = 0, defaultSize = 0;
    double durationCarry = 0;
    std::string recordBuffer;
    std::string audioRun;
    ReTime lastData{};
};

// Whether the socket still belongs to a camera server's link (both are cut when it closes).
inline bool re_SockHasLink(const CamSocket* s) {
    return s->link != nullptr && s->server != nullptr;
}

// The session id of the socket's link, for log lines; empty without a link.
const char* re_SockSession(const CamSocket* s);

// The engine side of the Sock thread.
struct ReSockOptions {
    // Multiplies every reconnect pause and time-out (tests run them fast).
    double delay_scale = 1.0;
    // Multiplies the read time-outs (kept apart: a long poll must outlast its camera's wait).
    double timeout_scale = 1.0;
    // Image stream read time-out (ImageTimeout).
    int32_t image_timeout_ms = 15000;
    // GENERAL proxy, read at each connect.
    std::function<bool(std::string* host, uint16_t* port)> proxy;
    // Communication-state update after an error-bit change.
    std::function<void(CamSocket*)> comm_state_update;
    // Load the request-table plug-ins.
    bool load_plugins = true;
};

// Starts the Sock thread (epoll loop + resolver). 0, or -1.
[[nodiscard]] int re_SockStart(const ReSockOptions& options);
void re_SockStop();
bool re_SockRunning();
platform::loop::Loop* re_SockLoop();
std::string re_SockLocalHostName();
// Milliseconds after the delay scale.
int64_t re_SockScaled(int64_t ms);
int64_t re_SockScaledTimeout(int64_t ms);

[[nodiscard]] CamSocket* re_SockCreate(CamsvrEntry* server, CameraEntry* camera, uint32_t kind);
void re_SockDestroy(CamSocket* socket);
void re_SockHold(CamSocket* socket);
void re_SockRelease(CamSocket* socket);
uint32_t re_SockTableSize();

int32_t Connect(CamsvrEntry* server, CamSocket* socket);
// A link's first connection of `socket`: nothing when the socket is no longer
// closed (it connects, or has connected, by itself already).
int32_t re_SockConnectFirst(CamsvrEntry* server, CamSocket* socket);
int32_t Disconnect(CamSocket* socket);
int32_t Reconnect(CamSocket* socket);
int32_t ConnectDelayed(CamSocket* socket, int32_t delay_ms);
// Waits at most `bound` for the close, then closes hard. Not on the Sock thread.
int32_t Shutdown(CamSocket* socket, std::chrono::milliseconds bound = std::chrono::seconds(20));
int32_t Shutdown_NoWait(CamSocket* socket);
int32_t re_SockPump(CamSocket* socket);
// Runs `work` on `socket` from the Sock loop once the current dispatch has
// returned and released its locks, under the socket's locks (server, camera,
// socket), so that a parse function, which runs under its own socket's locks,
// never takes a second socket's lock (two sockets' locks would be taken in
// both orders). The work finds the socket through its table entry and holds
// it by its reference while it runs; a socket destroyed meanwhile is left
// alone. Deferred work runs in the order it was asked for. Without a running
// Sock loop (unit tests) it runs at once.
void re_SockRunLater(CamSocket* socket, std::function<void(CamSocket*)> work);
// Conditions of a deferred pump, tested when it runs, under the socket's locks.
inline constexpr uint32_t RE_PUMP_IF_IDLE = 0x1;       // no request in progress
inline constexpr uint32_t RE_PUMP_IF_CONNECTED = 0x2;  // connected now (no reconnect)
// re_SockPump of another socket of a server, through re_SockRunLater.
void re_SockPumpLater(CamSocket* socket, uint32_t conditions = 0);
// The same for socket `which` of the link's table (0 command, 1 event, ...)
// of `socket`'s server; nothing when that is `socket` itself or none.
void re_SockPumpLinkLater(CamSocket* socket, int which, uint32_t conditions = 0);
int32_t re_SockSend(CamSocket* socket);
void Reset(CamSocket* socket);
void ResetLastEvent(CamSocket* socket);
int32_t re_SockSetError(CamSocket* socket, int bit, int set);
void re_SockClearErrorDirect(CamSocket* socket, int bit);
void re_SockSetReadTimer(CamSocket* socket);
void re_SockCancelReadTimer(CamSocket* socket);
void re_SockSelect(CamSocket* socket, uint32_t events);
void re_SockSelectOnly(CamSocket* socket, uint32_t events);
void re_SockUnselect(CamSocket* socket);
using ReTimerCallback = std::function<void(uint32_t id)>;
uint32_t re_SetTimer(uint32_t id, int32_t delay_ms, ReTimerCallback callback);
void re_KillTimer(uint32_t id);
// The shared timer id counter (first id 4097).
uint32_t re_NewTimerId();

// Windows error numbers kept in lastError and shown in texts.
int32_t re_WsaErrorFromErrno(int err);
// One receive on a camera socket, as recv() gives it: the bytes taken (> 0),
// 0 when the camera closed its side (`peerClosed` is then set),
// RE_RECV_NONE when nothing is there now, RE_RECV_ERROR on a receive error
// (its Windows error number is then the server's last error).
inline constexpr ssize_t RE_RECV_NONE = -1;
inline constexpr ssize_t RE_RECV_ERROR = -2;
ssize_t re_SockRecv(CamSocket* s, void* buf, size_t len);
int32_t re_WsaErrorFromGai(int gai);
std::string re_WsaErrorText(int32_t wsa);
void re_SetLastError(CamsvrEntry* server, int32_t value);
void re_SockLogErrorLine(const char* what, CamSocket* socket, int32_t wsa);
void re_SockDeliverRead(CamSocket* socket);
// One loop event of a socket (platform::loop::kReadable, kWritable, kHangup,
// kError) handled as the Sock loop handles it, under the socket's locks: the
// connect, write, read and close events. For drivers of a socket without the
// loop (fuzz targets); the socket is held by the caller.
void re_SockDispatch(CamSocket* socket, uint32_t events);
