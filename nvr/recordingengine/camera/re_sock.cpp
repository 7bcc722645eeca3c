// Camera socket layer on the Sock thread's epoll loop: socket table tagged by
// (index, generation), connect with a resolver thread, half-close and close,
// timers, the request pump and the error bits with their Windows numbers.
#include "nvr/recordingengine/camera/re_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <thread>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "platform/common/winsock_error.h"
#include "nvr/recordingengine/camera/re_seq.h"

namespace {

// The socket table starts with 64 entries and doubles when it is full: 64, 128, 256 and so on up
// to 4096. A further doubling would give 8192, above the limit, so re_SockCreate then fails and
// returns null.
constexpr uint32_t kTableFirst = 64;
constexpr uint32_t kTableMax = 4096;
// Bound in milliseconds for the peer to close its side after our half-close. re_SockSetReadTimer
// uses it in place of the request's own time-out and still applies timeout_scale to it.
constexpr int32_t kHalfCloseMs = 15000;

// One slot of the socket table. The two timer ids mirror those kept in the socket, because a timer
// callback receives nothing but an id and must find its socket through this table. They are
// guarded by the table lock, while the socket's own copies are guarded by the socket lock.
struct TableEntry {
    CamSocket* socket = nullptr;
    uint32_t readTimer = 0;
    uint32_t connectTimer = 0;
    // Raised each time the slot is given to a new socket and kept when the slot is freed, so an
    // event queued for the former occupant no longer matches.
    uint32_t generation = 0;
};

// One queued host lookup. The host name is a copy, so the resolver thread can work without the
// server lock; it just passes the server pointer back to resolve_done on the loop thread. The id
// lets resolve_done drop an answer that is no longer awaited.
struct Resolve {
    CamsvrEntry* server;
    uint64_t id;
    std::string host;
};

// State shared by the Sock thread, the resolver thread and the callers. The table lock guards the
// table, and the resolve lock guards both the queue and the stop flag. The table lock is held for
// short lookups and is dropped before server, camera or socket locks are taken.
struct SockState {
    std::mutex tableLock;
    std::vector<TableEntry> table;
    std::unique_ptr<platform::loop::Loop> loop;
    std::thread thread;
    ReSockOptions options;
    std::string hostName;
    std::atomic<bool> running{false};
    // resolver
    std::thread resolver;
    std::mutex resolveLock;
    std::condition_variable resolveCv;
    std::deque<Resolve> resolveQueue;
    bool resolveStop = false;
    std::atomic<uint64_t> nextLookup{0};
};

// A one-shot flag waited for with a bound.
struct ReManualFlag {
    std::mutex m;
    std::condition_variable cv;
    bool on = false;
    void set() {
        std::lock_guard l(m);
        on = true;
        cv.notify_all();
    }
    // Waits on the flag itself and not just on the notification, so a set() that came before the
    // wait makes it return at once, and a spurious wakeup does not end it early.
    void wait_for(std::chrono::milliseconds bound) {
        std::unique_lock l(m);
        cv.wait_for(l, bound, [this] { return on; });
    }
};

SockState& ss() {
    static SockState s;
    return s;
}

// Source of timer ids, shared by all threads. re_NewTimerId adds one to the old value, so the
// first id handed out is 4097.
std::atomic<uint32_t> g_timer_ids{4096};

std::string host_text(CamsvrEntry* server) {
    return server != nullptr ? server->host : std::string();
}

int port_of(CamsvrEntry* server) {
    return server != nullptr ? server->port : 0;
}

void comm_update(CamSocket* s) {
    if (ss().options.comm_state_update) ss().options.comm_state_update(s);
}

// Locks server, camera and socket in the stated order.
struct SockLocks {
    // The mutexes are recursive, so a method holding these locks may call another one that takes
    // them again. Members are destroyed in reverse order, which releases socket, camera and server
    // in that sequence. A socket without a server or camera skips that lock.
    std::unique_lock<std::recursive_mutex> server, camera, socket;
    explicit SockLocks(CamSocket* s) {
        if (s->server != nullptr) server = std::unique_lock(s->server->lock);
        if (s->camera != nullptr) camera = std::unique_lock(s->camera->lock);
        socket = std::unique_lock(s->lock);
    }
};

// A non-blocking connect reports its outcome by the descriptor turning writable, so that event is
// added for as long as the socket is connecting, whatever the selection says.
uint32_t watch_events(const CamSocket* s) {
    uint32_t e = s->selected;
    if (s->state == RE_SOCK_CONNECTING) e |= platform::loop::kWritable;
    return e;
}

void apply_selection(CamSocket* s) {
    if (s->watch == platform::loop::kNoWatch || !ss().loop) return;
    (void)ss().loop->modify_watch(s->watch, watch_events(s));
}

// Detaches the watch and the descriptor from the socket first, so that the socket counts as closed
// for its holders at once, even where the real close is posted to the loop and happens later.
void close_handle(CamSocket* s) {
    const platform::loop::WatchId watch = s->watch;
    const int fd = s->handle;
    s->watch = platform::loop::kNoWatch;
    s->selected = 0;
    s->handle = -1;
    platform::loop::Loop* loop = ss().loop.get();
    if (loop != nullptr && watch != platform::loop::kNoWatch && !loop->on_loop_thread()) {
        // Off the loop thread the removal would wait for a running callback,
        // which may be waiting for the locks held here: the loop does it, and
        // closes the descriptor only then, so its number is not reused early.
        loop->post([loop, watch, fd] {
            loop->remove_watch(watch);
            if (fd >= 0) ::close(fd);
        });
        return;
    }
    if (loop != nullptr && watch != platform::loop::kNoWatch) loop->remove_watch(watch);
    if (fd >= 0) ::close(fd);
}

void dispatch(int32_t index, uint32_t generation, uint32_t events);

bool open_watch(CamSocket* s) {
    const int32_t index = s->index;
    const uint32_t generation = s->generation;
    // The callback captures index and generation and not the socket pointer. An event arriving
    // after the socket was destroyed, or after its slot was reused, then fails the check in
    // take_entry and touches no freed memory.
    s->watch = ss().loop->add_watch(s->handle, watch_events(s), [index, generation](int, uint32_t events) {
        dispatch(index, generation, events);
    });
    return s->watch != platform::loop::kNoWatch;
}

void connect_event(CamSocket* s, int err);
void close_event(CamSocket* s);
void resolve_done(CamsvrEntry* server, uint64_t id, int gai, uint32_t addr);

// Turns an index and generation into a held socket, or null when the slot is empty or belongs to a
// newer socket. For example, an event made for generation 3 is dropped once the slot has reached
// generation 4. The caller must give the reference back with re_SockRelease.
CamSocket* take_entry(int32_t index, uint32_t generation) {
    auto& st = ss();
    std::lock_guard lock(st.tableLock);
    if (index < 0 || static_cast<size_t>(index) >= st.table.size()) return nullptr;
    TableEntry& e = st.table[static_cast<size_t>(index)];
    if (e.socket == nullptr || e.generation != generation) return nullptr;
    // Taken while the table lock is held: re_SockDestroy empties the slot under the same lock
    // before it gives up its reference, so the socket cannot be deleted between the lookup and the
    // hold.
    re_SockHold(e.socket);
    return e.socket;
}

// One loop event of a socket, under its locks.
void dispatch_locked(CamSocket* s, uint32_t generation, uint32_t events) {
    SockLocks locks(s);
    // Closed meanwhile: nothing to do.
    if (s->handle < 0 || s->generation != generation) return;
    // Marks when handling of an event began; ResetLastEvent clears it. A time that is already set
    // is kept, so the mark shows the oldest event not yet finished.
    if (!re_TimeSet(s->pendingSince)) s->pendingSince = re_Now();
    // Any event counts as a sign of life and ends the running read time-out. It is armed again
    // once a request has been sent completely or a half-close begins.
    re_SockCancelReadTimer(s);
    const std::string host = host_text(s->server);
    const unsigned port = static_cast<unsigned>(port_of(s->server));
    if (s->state == RE_SOCK_CONNECTING) {
        if (events & (platform::loop::kWritable | platform::loop::kError | platform::loop::kHangup)) {
            // Writable alone does not mean that the connect succeeded. SO_ERROR holds the real
            // result, with 0 for success, and a failing getsockopt is itself treated as the
            // connect error.
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s->handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            log_trace("Socket %s:%u %d Connect Event\n", host.c_str(), port, int(s->kind));
            connect_event(s, err);
            ResetLastEvent(s);
            // A socket whose kind did not start an exchange on connect
            // gets its next request now; nothing to do closes it again.
            if (s->state == RE_SOCK_CONNECTED && s->sendBuffer.length == 0 && !(s->flags & RE_SF_SENT)) {
                ResetLastEvent(s);
                // Zero from the pump means that no request was chosen, so the connection is not
                // kept open for nothing.
                if (re_SockPump(s) == 0) (void)Disconnect(s);
            }
        }
    } else {
        if (events & platform::loop::kWritable) {
            log_trace("Socket %s:%u %d Write Event\n", host.c_str(), port, int(s->kind));
            (void)re_SockSend(s);
            ResetLastEvent(s);
        }
        // The handle is tested again because the write step before it runs the socket's own hook,
        // which may have closed the socket. Hangup and error also lead to a read, so that bytes
        // already received are handled before the close.
        if (s->handle >= 0 &&
            (events & (platform::loop::kReadable | platform::loop::kHangup | platform::loop::kError))) {
            log_trace("Socket %s:%u %d Read Event\n", host.c_str(), port, int(s->kind));
            re_SockDeliverRead(s);
            // Checked after the read: the reader sets peerClosed on reaching end of stream, and
            // the close event then runs in the same round with the last bytes already in the
            // buffer.
            if (s->handle >= 0 &&
                (s->peerClosed || (events & (platform::loop::kHangup | platform::loop::kError)))) {
                log_trace("Socket %s:%u %d Close Event\n", host.c_str(), port, int(s->kind));
                close_event(s);
            }
        }
    }
}

void dispatch(int32_t index, uint32_t generation, uint32_t events) {
    CamSocket* s = take_entry(index, generation);
    if (s == nullptr) return;
    // The reference is given back only after the locks, which live in the socket.
    dispatch_locked(s, generation, events);
    re_SockRelease(s);
}

}  // namespace

const char* re_SockSession(const CamSocket* s) {
    // The pointer leads into the link's own string, so it must not be kept past a change of the
    // session or the end of the link. Without a link the result is an empty text, not null.
    return s->link != nullptr ? s->link->session.c_str() : "";
}

// ---- buffers

bool ReGrowBuffer::reserve(uint32_t wanted) {
    // Grows to exactly the wanted size and does not shrink. Requests above 64 MiB and failed
    // allocations return false and leave the old buffer and its contents as they were. No lock is
    // taken here, unlike in clear().
    if (wanted <= capacity && data) return true;
    if (wanted > (64u << 20)) return false;
    // The two extra bytes are room for the terminating zeros and are not counted in capacity. A
    // buffer with capacity 1024 thus occupies 1026 bytes, and terminate() stays in bounds even
    // when length equals capacity.
    std::unique_ptr<char[]> next(new (std::nothrow) char[wanted + 2]);
    if (!next) return false;
    if (data && length > 0) std::memcpy(next.get(), data.get(), length);
    next[length] = 0;
    next[length + 1] = 0;
    data = std::move(next);
    capacity = wanted;
    return true;
}

void ReGrowBuffer::terminate() {
    if (!data) return;
    data[length] = 0;
    data[length + 1] = 0;
}

void ReGrowBuffer::clear() {
    std::lock_guard l(lock);
    length = 0;
    terminate();
}

// ---- error numbers

int32_t re_WsaErrorFromErrno(int err) { return platform::winsock_error_from_errno(err); }

// Translates a getaddrinfo result into the Winsock numbers used for last_error. Results without a
// case of their own become 11003, a non-recoverable lookup failure; lack of memory becomes 10055,
// the number for missing buffer space.
int32_t re_WsaErrorFromGai(int gai) {
    switch (gai) {
        case 0:
            return 0;
        case EAI_NONAME:
            return 11001;  // host not found
        case EAI_AGAIN:
            return 11002;
        case EAI_FAIL:
            return 11003;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return 11004;
#endif
        case EAI_MEMORY:
            return 10055;
        default:
            return 11003;
    }
}

std::string re_WsaErrorText(int32_t wsa) {
    switch (wsa) {
        case 11001:
            return "No such host is known.";
        case 11002:
            return "This is usually a temporary error during hostname resolution.";
        case 11003:
            return "A non-recoverable error occurred during a database lookup.";
        case 11004:
            return "The requested name is valid, but no data of the requested type was found.";
        default:
            break;
    }
    // Maps Winsock numbers back to errno values so that the system's own error text can be used.
    // For example, 10061 gives the text of ECONNREFUSED, cut to 511 characters, while a number not
    // in the table, such as 10022, gives "Error 10022".
    static constexpr struct {
        int32_t wsa;
        int err;
    } kBack[] = {{10060, ETIMEDOUT},    {10061, ECONNREFUSED}, {10054, ECONNRESET}, {10053, ECONNABORTED},
                 {10065, EHOSTUNREACH}, {10051, ENETUNREACH},  {10048, EADDRINUSE}, {10055, ENOBUFS},
                 {10024, EMFILE},       {10058, EPIPE},        {10057, ENOTCONN}};
    for (const auto& b : kBack)
        if (b.wsa == wsa) return log_format_error(b.err).substr(0, 511);
    return std::string("Error ") + std::to_string(wsa);
}

void re_SetLastError(CamsvrEntry* server, int32_t value) {
    if (server != nullptr) server->last_error.store(static_cast<uint32_t>(value));
}

// Returns the byte count when data came, 0 at end of stream, RE_RECV_NONE when nothing can be read
// right now and RE_RECV_ERROR on a real failure. End of stream also sets peerClosed, on which
// dispatch_locked bases the close event.
ssize_t re_SockRecv(CamSocket* s, void* buf, size_t len) {
    const ssize_t n = ::recv(s->handle, buf, len, 0);
    if (n > 0) return n;
    if (n == 0) {
        s->peerClosed = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return RE_RECV_NONE;
    re_SetLastError(s->server, re_WsaErrorFromErrno(errno));
    return RE_RECV_ERROR;
}

void re_SockLogErrorLine(const char* what, CamSocket* s, int32_t wsa) {
    log_error("ERROR(%s): socket type=(%s), cameraserver=(%s:%d) win32_error=(%d:%s)\n", what,
              re_SockKindName(s->kind), host_text(s->server).c_str(), port_of(s->server), int(wsa),
              re_WsaErrorText(wsa).c_str());
    (void)log_note_error(log_now());
}

const char* re_SockKindName(uint32_t kind) {
    static const char* const kNames[] = {"Unknown", "Command", "Event", "Image", "Audio"};
    return kind < 5 ? kNames[kind] : "Unknown";
}

// Scales a delay by delay_scale. Zero and negative values pass unchanged, and a positive delay
// does not fall below 1 ms: 15000 at a scale of 0.01 gives 150, and 50 at the same scale gives 1
// and not 0.
int64_t re_SockScaled(int64_t ms) {
    if (ms <= 0) return ms;
    const double v = static_cast<double>(ms) * ss().options.delay_scale;
    return v < 1.0 ? 1 : static_cast<int64_t>(v);
}

// Same rounding as re_SockScaled but with timeout_scale, so that waits for a peer can be tuned
// apart from retry delays.
int64_t re_SockScaledTimeout(int64_t ms) {
    if (ms <= 0) return ms;
    const double v = static_cast<double>(ms) * ss().options.timeout_scale;
    return v < 1.0 ? 1 : static_cast<int64_t>(v);
}

uint32_t re_NewTimerId() {
    uint32_t id = g_timer_ids.fetch_add(1) + 1;
    // Zero stands for "no timer" in the socket, in the table and in re_KillTimer, so it is skipped
    // when the counter wraps around.
    if (id == 0) id = g_timer_ids.fetch_add(1) + 1;
    return id;
}

// Arms a one-shot timer and returns its id, or 0 when there is no loop or the loop refuses it.
// Passing id 0 asks for a fresh id, and a negative delay is treated as zero. Callers here choose
// the id beforehand so that they can record it in the socket and the table.
uint32_t re_SetTimer(uint32_t id, int32_t delay_ms, ReTimerCallback callback) {
    auto* loop = re_SockLoop();
    if (loop == nullptr) return 0;
    if (id == 0) id = re_NewTimerId();
    const auto ms = std::chrono::milliseconds(std::max<int64_t>(0, delay_ms));
    if (!loop->set_timer(
            id, ms, [cb = std::move(callback)](platform::loop::TimerId t) { cb(t); },
            platform::loop::TimerMode::kOnce))
        return 0;
    return id;
}

void re_KillTimer(uint32_t id) {
    platform::loop::Loop* loop = re_SockLoop();
    if (id == 0 || loop == nullptr) return;
    // As for watches: never wait for a timer callback while holding locks.
    if (loop->on_loop_thread())
        loop->kill_timer(id);
    else
        loop->post([loop, id] { loop->kill_timer(id); });
}

// ---- thread

int re_SockStart(const ReSockOptions& options) {
    auto& st = ss();
    if (st.running.load()) return 0;
    st.options = options;
    if (options.load_plugins) re_ReqTableLoadPlugins();
    st.loop = platform::loop::Loop::create();
    if (!st.loop) return -1;
    char host[256] = {};
    st.hostName = ::gethostname(host, sizeof host - 1) == 0 ? host : "";
    st.resolveStop = false;
    // Set before the threads start. Connect refuses to work while it is false, and re_SockStop
    // does nothing.
    st.running.store(true);
    st.thread = std::thread([] {
        (void)log_thread_name_set(log_current_thread_id(), "Sock");
        (void)ss().loop->run();
    });
    // getaddrinfo can block for long, so lookups run on a thread of their own, one at a time. The
    // answer is posted to the loop, so resolve_done runs on the Sock thread and not here.
    st.resolver = std::thread([] {
        auto& s = ss();
        for (;;) {
            Resolve r;
            {
                std::unique_lock lock(s.resolveLock);
                s.resolveCv.wait(lock, [&] { return s.resolveStop || !s.resolveQueue.empty(); });
                if (s.resolveStop) return;
                r = std::move(s.resolveQueue.front());
                s.resolveQueue.pop_front();
            }
            addrinfo hints{};
            // Restricting the lookup to IPv4 is what makes the cast of the result to sockaddr_in
            // valid.
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            const int rc = ::getaddrinfo(r.host.c_str(), nullptr, &hints, &res);
            uint32_t addr = 0;
            if (rc == 0 && res != nullptr)
                addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
            if (res != nullptr) ::freeaddrinfo(res);
            s.loop->post([server = r.server, id = r.id, rc, addr] { resolve_done(server, id, rc, addr); });
        }
    });
    return 0;
}

void re_SockStop() {
    auto& st = ss();
    // The exchange lets one caller through, so a second or a concurrent stop returns at once. From
    // here on Connect also fails, and no new connection starts during the shutdown.
    if (!st.running.exchange(false)) return;
    {
        std::lock_guard lock(st.resolveLock);
        st.resolveStop = true;
        st.resolveQueue.clear();
    }
    st.resolveCv.notify_all();
    // The resolver posts its answers to the loop, so it must have ended before the loop is reset
    // below. A lookup already running is waited for; queued ones were dropped above.
    if (st.resolver.joinable()) st.resolver.join();
    {
        // Removals posted from other threads run before the loop ends (their
        // descriptors are closed there).
        auto done = std::make_shared<ReManualFlag>();
        // The flag is shared between this function and the posted work. If the two-second wait
        // runs out first, the late call still sets a living object.
        st.loop->post([done] { done->set(); });
        done->wait_for(std::chrono::seconds(2));
    }
    st.loop->stop();
    if (st.thread.joinable()) st.thread.join();
    {
        // Only the slots go; the sockets themselves are not deleted. A later re_SockDestroy copes
        // with that, because it checks the index against the table size first.
        std::lock_guard lock(st.tableLock);
        st.table.clear();
    }
    st.loop.reset();
    re_ReqTableUnloadPlugins();
}

bool re_SockRunning() {
    return ss().running.load();
}

platform::loop::Loop* re_SockLoop() {
    return ss().loop.get();
}

std::string re_SockLocalHostName() {
    return ss().hostName;
}

// ---- table

CamSocket* re_SockCreate(CamsvrEntry* server, CameraEntry* camera, uint32_t kind) {
    auto* s = new (std::nothrow) CamSocket;
    if (s == nullptr) return nullptr;
    s->server = server;
    s->camera = camera;
    s->kind = kind;
    s->link = re_LinkOf(server);
    // Both buffers are allocated up front, so later code can rely on them existing. A failure here
    // deletes the socket before it has become visible in the table.
    if (!s->sendBuffer.reserve(1024) || !s->recvBuffer.reserve(1024)) {
        delete s;
        return nullptr;
    }
    re_SockInstallKind(s);
    auto& st = ss();
    std::lock_guard lock(st.tableLock);
    // Takes the first free slot, so indexes are reused soon after a destroy. The generation,
    // raised below, is what tells the new occupant from the old one.
    size_t i = 0;
    while (i < st.table.size() && st.table[i].socket != nullptr) ++i;
    if (i == st.table.size()) {
        const size_t next = st.table.empty() ? kTableFirst : st.table.size() * 2;
        if (next > kTableMax) {
            delete s;
            return nullptr;
        }
        st.table.resize(next);
    }
    TableEntry& e = st.table[i];
    e.socket = s;
    e.readTimer = e.connectTimer = 0;
    ++e.generation;
    s->index = static_cast<int32_t>(i);
    s->generation = e.generation;
    return s;
}

uint32_t re_SockTableSize() {
    std::lock_guard lock(ss().tableLock);
    return static_cast<uint32_t>(ss().table.size());
}

void re_SockHold(CamSocket* s) {
    s->refs.fetch_add(1);
}

// Whoever gives back the last reference deletes the socket. It must not be called while holding
// the socket's own lock, since that mutex would be destroyed together with the socket.
void re_SockRelease(CamSocket* s) {
    if (s->refs.fetch_sub(1) == 1) delete s;
}

// Takes the socket out of the table first, so that new events, timers and posted work no longer
// find it, then closes it and drops its frame. An event handler that already holds a reference
// finds the handle gone, and the delete waits until that reference is released.
void re_SockDestroy(CamSocket* s) {
    if (s == nullptr) return;
    uint32_t rt = 0, ct = 0;
    {
        std::lock_guard lock(ss().tableLock);
        if (s->index >= 0 && static_cast<size_t>(s->index) < ss().table.size() &&
            ss().table[static_cast<size_t>(s->index)].socket == s) {
            TableEntry& e = ss().table[static_cast<size_t>(s->index)];
            e.socket = nullptr;
            e.readTimer = e.connectTimer = 0;
        }
    }
    {
        std::lock_guard lock(s->lock);
        // The ids are copied and cleared under the lock, while the timers are killed after it has
        // been released.
        rt = s->readTimer;
        ct = s->connectTimer;
        s->readTimer = s->connectTimer = 0;
        close_handle(s);
        if (s->frame != nullptr) {
            re_FrameRelease(s->frame);
            s->frame = nullptr;
        }
    }
    re_KillTimer(rt);
    re_KillTimer(ct);
    re_SockRelease(s);
}

// ---- selection

void re_SockSelect(CamSocket* s, uint32_t events) {
    // Always adds readable to the wanted events, so replies and a close by the peer are still
    // noticed while a request is being written. re_SockSelectOnly sets exactly the events it is
    // given.
    std::lock_guard lock(s->lock);
    s->selected = events | platform::loop::kReadable;
    apply_selection(s);
}

void re_SockSelectOnly(CamSocket* s, uint32_t events) {
    std::lock_guard lock(s->lock);
    s->selected = events;
    apply_selection(s);
}

void re_SockUnselect(CamSocket* s) {
    std::lock_guard lock(s->lock);
    s->selected = 0;
    apply_selection(s);
}

// ---- timers of a socket

namespace {

// The socket whose table entry holds timer `id` in `field` (held for the
// caller, the entry's timer cleared), or null; the timer is killed either way.
CamSocket* take_timer_socket(uint32_t id, uint32_t TableEntry::*field) {
    re_KillTimer(id);
    auto& st = ss();
    std::lock_guard lock(st.tableLock);
    for (TableEntry& e : st.table) {
        // Matching on the table entry makes cancelling reliable: a cancelled or replaced timer has
        // had its id overwritten here, so a callback that was already on its way finds no socket.
        if (e.socket != nullptr && e.*field == id) {
            e.*field = 0;
            re_SockHold(e.socket);
            return e.socket;
        }
    }
    return nullptr;
}

void read_timeout(uint32_t id) {
    CamSocket* s = take_timer_socket(id, &TableEntry::readTimer);
    if (s == nullptr) {
        log_warn("Read timeout triggered but no matching socket found\n");
        return;
    }
    // The table lock is dropped: the reaction takes server, camera and socket locks.
    CamSocket* event_socket = nullptr;
    {
        SockLocks locks(s);
        // A stale timer does nothing; its reference is given back after the
        // locks, which live in the socket.
        if (s->readTimer == id) {
            s->readTimer = 0;
            // For an event socket with request 17 on these server types both directions are shut.
            // Our own side then sees end of stream at once, so the close that Reconnect starts
            // need not wait for the peer.
            const uint32_t type = s->server != nullptr ? s->server->type.load() : 0u;
            if (s->kind == RE_SOCK_EVENT && s->request == 17 &&
                (nvrxml_camsvr_is_sony(type) || nvrxml_camsvr_is_axis(type)) && s->handle >= 0)
                ::shutdown(s->handle, SHUT_RDWR);
            log_warn("ReadTimeoutCallback for (%s) %s:%d\n", re_SockKindName(s->kind),
                     host_text(s->server).c_str(), port_of(s->server));
            // A time-out is recorded as a connection error for image sockets and for a half-close
            // that was not answered. Other sockets are reconnected without setting the error bit.
            // The error line is logged when the bit is newly set, so a lasting failure does not
            // fill the log.
            if ((s->flags & RE_SF_HALF_CLOSED) || s->kind == RE_SOCK_IMAGE) {
                re_SetLastError(s->server, 10060);
                if (re_SockSetError(s, RE_ERR_TIMEOUT, 1)) {
                    log_error("ERROR(timeout): socket type=(%s), cameraserver=(%s:%d)\n",
                              re_SockKindName(s->kind), host_text(s->server).c_str(), port_of(s->server));
                    (void)log_note_error(log_now());
                }
            }
            if ((s->flags & RE_SF_HALF_CLOSED) && s->handle >= 0) {
                // The peer never closed its side: the half-close ends here.
                s->flags &= ~RE_SF_HALF_CLOSED;
            }
            (void)Reconnect(s);
            if (s->kind != RE_SOCK_EVENT && s->link != nullptr) {
                CamSocket* ev = s->link->sockets[1];
                // A time-out on another socket also restarts the server's connected event socket.
                // It is held here and reconnected after these locks are released, because
                // Reconnect takes the locks of that other socket.
                if (ev != nullptr && ev->state == RE_SOCK_CONNECTED) {
                    event_socket = ev;
                    re_SockHold(ev);
                }
            }
        }
    }
    if (event_socket != nullptr) {
        (void)Reconnect(event_socket);
        re_SockRelease(event_socket);
    }
    re_SockRelease(s);
}

void connect_delayed_callback(uint32_t id) {
    CamSocket* s = take_timer_socket(id, &TableEntry::connectTimer);
    if (s == nullptr) return;
    {
        std::lock_guard lock(s->lock);
        // Must be cleared before Connect is called, which returns without doing anything while a
        // delayed connect is still marked as pending.
        if (s->connectTimer == id) s->connectTimer = 0;
    }
    log_trace("ConnectDelayedCallback for %s to cameraserver %s\n", re_SockKindName(s->kind),
              host_text(s->server).c_str());
    (void)Connect(s->server, s);
    re_SockRelease(s);
}

// Copies a timer id into the socket's table entry; 0 clears it. The entry must still belong to
// this socket, so a destroyed socket cannot alter the timers of whichever socket took over its
// slot.
void set_entry_timer(CamSocket* s, bool read, uint32_t id) {
    std::lock_guard lock(ss().tableLock);
    if (s->index >= 0 && static_cast<size_t>(s->index) < ss().table.size() &&
        ss().table[static_cast<size_t>(s->index)].socket == s) {
        TableEntry& e = ss().table[static_cast<size_t>(s->index)];
        (read ? e.readTimer : e.connectTimer) = id;
    }
}

}  // namespace

void re_SockSetReadTimer(CamSocket* s) {
    std::lock_guard lock(s->lock);
    // At most one read timer runs per socket, so arming again restarts the full time.
    re_SockCancelReadTimer(s);
    const uint32_t type = s->server != nullptr ? s->server->type.load() : 0u;
    int32_t delay = re_HttpReadTimeout(s->request, type);
    // A half-closed socket always gets its time-out, whatever the request.
    if (s->flags & RE_SF_HALF_CLOSED) delay = kHalfCloseMs;
    // No time-out is defined for this request and server type, so the socket may wait without a
    // bound.
    if (delay <= 0) return;
    const uint32_t id = re_NewTimerId();
    // The scaled value goes to the timer, while the trace below shows the unscaled one. With 15000
    // ms and a timeout_scale of 0.1 the timer fires after 1500 ms, yet the log says 15 seconds.
    const int64_t ms = re_SockScaledTimeout(delay);
    if (re_SetTimer(id, static_cast<int32_t>(ms), read_timeout) == 0) return;
    s->readTimer = id;
    set_entry_timer(s, true, id);
    log_trace("Set read timer for (%s) secs=%d to cameraserver %s:%d\n", re_SockKindName(s->kind),
              int(delay / 1000), host_text(s->server).c_str(), port_of(s->server));
}

void re_SockCancelReadTimer(CamSocket* s) {
    std::lock_guard lock(s->lock);
    if (s->readTimer == 0) return;
    // The table entry is cleared before the timer is killed. Off the loop thread the kill is just
    // posted, so the callback may still run once; it then finds no matching entry and leaves the
    // socket alone.
    set_entry_timer(s, true, 0);
    re_KillTimer(s->readTimer);
    s->readTimer = 0;
    log_trace("Cancel read timer for (%s) to cameraserver %s\n", re_SockKindName(s->kind),
              host_text(s->server).c_str());
}

// ---- host lookup

namespace {

// Under the server lock. 2 resolved now, 1 lookup running, -1 failed.
int resolve(CamsvrEntry* server, ReCamLink* link) {
    std::string host = server->host;
    uint16_t port = server->port;
    std::string proxy_host;
    uint16_t proxy_port = 0;
    // With a proxy set, the proxy's host and port take the place of the camera server's. The state
    // bit is refreshed on each call, and resolve_done uses it to choose the right port.
    if (ss().options.proxy && ss().options.proxy(&proxy_host, &proxy_port) && !proxy_host.empty()) {
        server->state.fetch_or(RE_CAMSVR_PROXY);
        host = proxy_host;
        port = proxy_port;
    } else {
        server->state.fetch_and(~RE_CAMSVR_PROXY);
    }
    in_addr a{};
    // A literal IPv4 address needs no lookup and is settled at once. Address and port are stored
    // in network byte order, ready for sockaddr_in: port 80 is kept as the bytes 0x00 0x50.
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        link->addr = a.s_addr;
        link->port = htons(port);
        server->state.fetch_or(RE_CAMSVR_RESOLVED);
        return 2;
    }
    auto& st = ss();
    const uint64_t id = st.nextLookup.fetch_add(1) + 1;
    {
        std::lock_guard lock(st.resolveLock);
        if (st.resolveStop) return -1;
        st.resolveQueue.push_back({server, id, host});
    }
    st.resolveCv.notify_one();
    link->lookup = id;
    server->state.fetch_or(RE_CAMSVR_LOOKUP);
    return 1;
}

void resolve_done(CamsvrEntry* server, uint64_t id, int gai, uint32_t addr) {
    // The server must still be one whose lookup this is.
    ReCamLink* link = nullptr;
    for (uint32_t i = 0; i < RE_MAX_CAMSVRS; ++i) {
        CamsvrEntry* c = re_GetCamsvr(i);
        if (c == server) link = re_LinkOf(c);
    }
    if (link == nullptr) link = re_LinkOf(server);
    // Drops an answer whose id is not the one the link waits for, for example after a newer lookup
    // has replaced it.
    if (link == nullptr || link->lookup != id) return;
    std::vector<CamSocket*> waiting;
    {
        std::lock_guard slock(server->lock);
        link->lookup = 0;
        server->state.fetch_and(~RE_CAMSVR_LOOKUP);
        if (gai == 0) {
            link->addr = addr;
            std::string ph;
            uint16_t pp = 0;
            const bool proxy = server->state.load() & RE_CAMSVR_PROXY;
            if (proxy && ss().options.proxy) (void)ss().options.proxy(&ph, &pp);
            link->port = htons(proxy ? pp : server->port);
            server->state.fetch_or(RE_CAMSVR_RESOLVED);
        }
        // On success, just the sockets marked as waiting for the lookup go on to connect. On
        // failure the server's other sockets are marked failed too, except an image socket that
        // was not waiting, but again only the waiting ones get a retry.
        for (CamSocket* s : link->sockets) {
            if (s == nullptr) continue;
            if (gai == 0) {
                if (s->flags & RE_SF_LOOKUP) {
                    re_SockHold(s);
                    waiting.push_back(s);
                }
            } else if (s->kind != RE_SOCK_IMAGE || (s->flags & RE_SF_LOOKUP)) {
                std::lock_guard l(s->lock);
                s->state = RE_SOCK_FAILED;
                if (s->flags & RE_SF_LOOKUP) {
                    re_SockHold(s);
                    waiting.push_back(s);
                }
            }
        }
    }
    const int32_t wsa = re_WsaErrorFromGai(gai);
    // Runs after the server lock is released, on sockets held above, because connecting takes the
    // server, camera and socket locks in that order. A failed lookup is tried again after 15
    // seconds, scaled by delay_scale.
    for (CamSocket* s : waiting) {
        if (gai == 0) {
            re_SockClearErrorDirect(s, RE_ERR_HOST);
            comm_update(s);
            (void)Connect(server, s);
        } else {
            re_SetLastError(server, wsa);
            re_SockLogErrorLine("resolving host", s, wsa);
            (void)re_SockSetError(s, RE_ERR_HOST, 1);
            (void)ConnectDelayed(s, 15000);
        }
        re_SockRelease(s);
    }
}

}  // namespace

// ---- connect and close

namespace {

// No socket or local address for a connection: the server is marked as
// failing (the cameras' status "error") and the socket tries again later.
int32_t local_failure(CamSocket* s) {
    s->state = RE_SOCK_FAILED;
    if (s->server != nullptr) s->server->failure.store(true);
    (void)ConnectDelayed(s, 15000);
    return -1;
}

}  // namespace

namespace {

// `first`: the link's start, which leaves alone a socket that another thread
// has begun to connect meanwhile (the camera's settings reaching a new link
// let its image socket connect itself), so that no connection is opened only
// to be dropped again.
int32_t connect_socket(CamsvrEntry* server, CamSocket* s, bool first) {
    if (server == nullptr || s == nullptr) return -1;
    // A server type without a usable request table has nothing to send, so no connection is opened
    // and this does not count as an error.
    if (!re_ReqTableUsable(server->type)) return 0;
    {
        std::lock_guard lock(s->lock);
        // A delayed connect is already pending, and its timer will make the attempt. This keeps
        // the retry pause intact when other code asks for a connection in the meantime.
        if (s->connectTimer != 0) return 0;
        if (s->flags & RE_SF_HALF_CLOSED) {
            // The old connection is still closing. The flag makes Disconnect open the new one when
            // that close is complete.
            if (!first) s->flags |= RE_SF_RECONNECT;
            return 0;
        }
    }
    log_trace("Connect for %s to cameraserver %s\n", re_SockKindName(s->kind), server->host.c_str());
    SockLocks locks(s);
    if (s->flags & RE_SF_SHUTDOWN) return 0;
    if (first && s->state != RE_SOCK_CLOSED) return 0;
    if (s->state == RE_SOCK_CONNECTED) {
        // A connected socket is first closed in an orderly way. The flag is set before Disconnect,
        // which either reconnects directly or leaves that to the end of the half-close.
        s->flags |= RE_SF_RECONNECT;
        return Disconnect(s);
    }
    s->state = RE_SOCK_CONNECTING;
    // Forgets the request that prompted the connection. The pump chooses again after the connect,
    // so the choice reflects the settings of that moment.
    s->request = 0;
    ReCamLink* link = s->link;
    if (link == nullptr || !re_SockRunning()) {
        s->state = RE_SOCK_FAILED;
        return -1;
    }
    if (!(server->state.load() & RE_CAMSVR_RESOLVED)) {
        // Set before the lookup starts, so that resolve_done recognises this socket as waiting. If
        // another socket of the same server already has a lookup running, this one simply joins
        // it.
        s->flags |= RE_SF_LOOKUP;
        if (server->state.load() & RE_CAMSVR_LOOKUP) return 0;
        const int r = resolve(server, link);
        if (r == 1) return 0;
        if (r < 0) {
            const int32_t wsa = re_WsaErrorFromErrno(errno ? errno : ENOMEM);
            re_SockLogErrorLine("resolving host", s, wsa);
            re_SetLastError(server, wsa);
            s->state = RE_SOCK_FAILED;
            return -1;
        }
    }
    s->flags &= ~RE_SF_LOOKUP;
    close_handle(s);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        const int32_t wsa = re_WsaErrorFromErrno(errno);
        re_SetLastError(server, wsa);
        re_SockLogErrorLine("socket resources", s, wsa);
        return local_failure(s);
    }
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Binds to any local address with port 0, which leaves the choice of both to the system.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        const int32_t wsa = re_WsaErrorFromErrno(errno);
        ::close(fd);
        re_SetLastError(server, wsa);
        re_SockLogErrorLine("bind", s, wsa);
        return local_failure(s);
    }
    s->handle = fd;
    s->selected = 0;
    s->peerClosed = false;
    s->sendOffset = 0;
    if (!open_watch(s)) {
        const int32_t wsa = re_WsaErrorFromErrno(errno);
        close_handle(s);
        re_SetLastError(server, wsa);
        re_SockLogErrorLine("socket resources", s, wsa);
        return local_failure(s);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = link->addr;
    to.sin_port = link->port;
    // EINPROGRESS is the normal answer for a non-blocking socket. The outcome, including an
    // immediate success, is handled in connect_event when the descriptor becomes writable.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        // Refused at once (no route, no local address): as a failed connect
        // event, the camera counts as not connected and is tried again later.
        const int32_t wsa = re_WsaErrorFromErrno(errno);
        re_SetLastError(server, wsa);
        re_SockLogErrorLine("WSAConnect", s, wsa);
        close_handle(s);
        s->state = RE_SOCK_FAILED;
        (void)re_SockSetError(s, RE_ERR_CONNECT, 1);
        (void)ConnectDelayed(s, 15000);
        return -1;
    }
    return 0;
}

}  // namespace

int32_t Connect(CamsvrEntry* server, CamSocket* s) {
    return connect_socket(server, s, false);
}

int32_t re_SockConnectFirst(CamsvrEntry* server, CamSocket* s) {
    return connect_socket(server, s, true);
}

namespace {

void connect_event(CamSocket* s, int err) {
    log_trace("ConnectEvent for socket (%s) to cameraserver %s\n", re_SockKindName(s->kind),
              host_text(s->server).c_str());
    if (err == 0) {
        if (s->server != nullptr) s->server->failure.store(false);
        if (s->kind != RE_SOCK_AUDIO) {
            re_SockClearErrorDirect(s, RE_ERR_CONNECT);
            comm_update(s);
        }
        s->state = RE_SOCK_CONNECTED;
        // Drops the interest in writable that connecting needed. A connected idle socket is nearly
        // always writable and would otherwise wake the loop without pause.
        s->selected = platform::loop::kReadable;
        apply_selection(s);
        if (s->onConnect != nullptr) (void)s->onConnect(s);
        return;
    }
    const int32_t wsa = re_WsaErrorFromErrno(err);
    re_SetLastError(s->server, wsa);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    (void)::getsockname(s->handle, reinterpret_cast<sockaddr*>(&local), &len);
    char ip[INET_ADDRSTRLEN] = "0.0.0.0";
    (void)::inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
    log_warn("Error(%s:%d) connecting socket (type %d) for server %s:%u, localaddress: %s:%u\n",
             re_WsaErrorText(wsa).c_str(), int(wsa), int(s->kind), host_text(s->server).c_str(),
             unsigned(port_of(s->server)), ip, unsigned(ntohs(local.sin_port)));
    // re_SockSetError returns 1 when the bit was not set before, so a camera that stays
    // unreachable gives one error line and not one per retry.
    if (re_SockSetError(s, RE_ERR_CONNECT, 1)) re_SockLogErrorLine("connect", s, wsa);
    s->state = RE_SOCK_FAILED;
    (void)ConnectDelayed(s, 15000);
    // When another socket cannot connect, the event connection to the same server is doubtful as
    // well and is renewed, even if it still looks connected.
    if (s->kind != RE_SOCK_EVENT && s->link != nullptr) {
        CamSocket* ev = s->link->sockets[1];
        if (ev != nullptr && ev != s && ev->state == RE_SOCK_CONNECTED) (void)Reconnect(ev);
    }
}

void close_event(CamSocket* s) {
    log_trace("CloseEvent for socket (%s) to cameraserver %s\n", re_SockKindName(s->kind),
              host_text(s->server).c_str());
    s->peerClosed = false;
    // A reply with a header but no content length ends when the peer closes, so the length becomes
    // known only now. With 1500 bytes received and the body starting at 200 it is 1300. Multipart
    // and audio streams have no such end and are left out.
    if ((s->flags & RE_SF_HEADER) && s->contentLength < 0 && !(s->flags & (RE_SF_MULTIPART | RE_SF_AUDIO))) {
        s->contentLength = static_cast<int32_t>(s->recvBuffer.length) - s->bodyStart;
        s->flags |= RE_SF_COMPLETE;
        if (s->httpStatus == 200 || s->httpStatus == 204) (void)re_HttpParse(s);
    }
    // The peer has closed, so there is nothing left to wait for. With this flag set, Disconnect
    // skips the half-close and takes the path that really closes the descriptor.
    if (s->handle >= 0) s->flags |= RE_SF_HALF_CLOSED;
    // An audio socket closed during request 3 without any reply header still sets this progress
    // bit, so a missing reply leaves the same mark here as a finished step.
    if (s->server != nullptr && s->server->type == NVR_CAMSVR_TYPE_KX_R6 && s->kind == RE_SOCK_AUDIO &&
        !(s->flags & RE_SF_HEADER) && s->request == 3 && s->link != nullptr)
        s->link->progress |= RE_PG_AUDIO_INFO;
    (void)Disconnect(s);
    (void)re_SockPump(s);
}

}  // namespace

// Closes in two steps. For a connected socket the first call just shuts the sending side and
// returns with the handle still open. The peer's close, through close_event, brings a second call
// that closes the descriptor, resets the exchange and reconnects if that was asked for. During a
// shutdown the first step is skipped.
int32_t Disconnect(CamSocket* s) {
    log_trace("Disconnect for %s to cameraserver %s\n", re_SockKindName(s->kind),
              host_text(s->server).c_str());
    bool reconnect = false, finished = false;
    {
        SockLocks locks(s);
        const bool shut = (s->flags & RE_SF_SHUTDOWN) ||
                          (s->server != nullptr && (s->server->state.load() & RE_CAMSVR_SHUT));
        if (s->handle >= 0) {
            if (s->state == RE_SOCK_CONNECTED && !(s->flags & (RE_SF_SHUTDOWN | RE_SF_HALF_CLOSED)) &&
                !shut) {
                log_trace("Half-Closing socket (%s) to cameraserver %s\n", re_SockKindName(s->kind),
                          host_text(s->server).c_str());
                s->selected = platform::loop::kReadable;
                apply_selection(s);
                ::shutdown(s->handle, SHUT_WR);
                s->flags |= RE_SF_HALF_CLOSED;
                // Always armed: a peer that never closes must not hold the socket.
                re_SockSetReadTimer(s);
            } else {
                re_SockCancelReadTimer(s);
                log_trace("Closing socket (%s) to cameraserver %s\n", re_SockKindName(s->kind),
                          host_text(s->server).c_str());
                close_handle(s);
                if (s->state == RE_SOCK_CONNECTED) {
                    // The close hook runs just for sockets that had been connected, and before
                    // Reset, so it still sees the received data and the flags of the exchange. A
                    // socket that did not get that far merely gives back its frame.
                    if (s->onClose != nullptr) (void)s->onClose(s);
                } else if (s->frame != nullptr) {
                    re_FrameRelease(s->frame);
                    s->frame = nullptr;
                }
                Reset(s);
                s->flags &= ~(RE_SF_CLOSE_AFTER | RE_SF_HALF_CLOSED);
                // A failed state survives the close, so the socket still shows as failed while it
                // waits for its next attempt.
                if (s->state != RE_SOCK_FAILED) s->state = RE_SOCK_CLOSED;
            }
        }
        // Reached with the descriptor gone, either just now or from before. Shutdown takes
        // precedence over a wanted reconnect. The action itself follows below, after this
        // function's own locks are released.
        if (s->handle < 0) {
            if (shut) {
                finished = true;
            } else if (s->flags & RE_SF_RECONNECT) {
                s->flags &= ~RE_SF_RECONNECT;
                reconnect = true;
            }
        }
    }
    if (reconnect) {
        log_trace("Reconnecting socket (%s) to cameraserver %s\n", re_SockKindName(s->kind),
                  host_text(s->server).c_str());
        return Connect(s->server, s);
    }
    if (finished) {
        log_trace("Shutting down socket (%s) for camera server %s\n", re_SockKindName(s->kind),
                  host_text(s->server).c_str());
        std::lock_guard l(s->closedLock);
        s->closed = true;
        s->closedCv.notify_all();
    }
    return 0;
}

int32_t Reconnect(CamSocket* s) {
    {
        SockLocks locks(s);
        // A half-close is already under way or the socket is being shut down, so the wish is
        // merely noted. Disconnect acts on the flag when the descriptor is closed, and ignores it
        // during a shutdown.
        if (s->flags & (RE_SF_SHUTDOWN | RE_SF_HALF_CLOSED)) {
            s->flags |= RE_SF_RECONNECT;
            return 0;
        }
        log_trace("Reconnect for socket (%s) to cameraserver %s\n", re_SockKindName(s->kind),
                  host_text(s->server).c_str());
        if (s->server != nullptr && (s->server->state.load() & RE_CAMSVR_SHUT))
            s->flags |= RE_SF_SHUTDOWN;
        else
            s->flags |= RE_SF_RECONNECT;
    }
    return Disconnect(s);
}

int32_t ConnectDelayed(CamSocket* s, int32_t delay_ms) {
    // Server, camera, socket: the order every other path takes.
    SockLocks locks(s);
    log_trace("ConnectDelayed for %s to cameraserver %s\n", re_SockKindName(s->kind),
              host_text(s->server).c_str());
    (void)Disconnect(s);
    if (s->flags & RE_SF_SHUTDOWN) return 0;
    // A newer delay replaces an older one, so the socket has at most one pending connect. The
    // table entry is overwritten further down with the new id.
    if (s->connectTimer != 0) {
        re_KillTimer(s->connectTimer);
        s->connectTimer = 0;
    }
    const uint32_t id = re_NewTimerId();
    if (re_SetTimer(id, static_cast<int32_t>(re_SockScaled(delay_ms)), connect_delayed_callback) == 0)
        return 0;
    s->connectTimer = id;
    set_entry_timer(s, false, id);
    return 0;
}

int32_t Shutdown_NoWait(CamSocket* s) {
    {
        SockLocks locks(s);
        // With this flag set Disconnect closes at once without a half-close, and the socket
        // accepts no further connects.
        s->flags |= RE_SF_SHUTDOWN;
        if (s->connectTimer != 0) {
            re_KillTimer(s->connectTimer);
            set_entry_timer(s, false, 0);
            s->connectTimer = 0;
        }
    }
    return Disconnect(s);
}

int32_t Shutdown(CamSocket* s, std::chrono::milliseconds bound) {
    {
        // Reset before the shutdown begins, because Disconnect may set the flag on this very
        // thread. The wait below tests the flag and then returns immediately.
        std::lock_guard l(s->closedLock);
        s->closed = false;
    }
    (void)Shutdown_NoWait(s);
    std::unique_lock l(s->closedLock);
    if (s->closedCv.wait_for(l, bound, [s] { return s->closed; })) return 0;
    l.unlock();
    // The peer kept its side open: close hard.
    log_warn("Shutdown of socket (%s) for camera server %s timed out; closing\n", re_SockKindName(s->kind),
             host_text(s->server).c_str());
    {
        SockLocks locks(s);
        s->state = RE_SOCK_CLOSED;
        re_SockCancelReadTimer(s);
        close_handle(s);
        if (s->frame != nullptr) {
            re_FrameRelease(s->frame);
            s->frame = nullptr;
        }
        Reset(s);
    }
    return 0;
}

// ---- exchange

void re_SockRunLater(CamSocket* s, std::function<void(CamSocket*)> work) {
    if (s == nullptr || !work) return;
    platform::loop::Loop* loop = re_SockLoop();
    if (loop == nullptr || !re_SockRunning()) {
        SockLocks locks(s);
        work(s);
        return;
    }
    // Index and generation are fixed for the socket's life in the table.
    const int32_t index = s->index;
    const uint32_t generation = s->generation;
    loop->post([index, generation, work = std::move(work)] {
        CamSocket* t = take_entry(index, generation);
        if (t == nullptr) return;
        {
            SockLocks locks(t);
            work(t);
        }
        re_SockRelease(t);
    });
}

// The conditions are tested when the posted work runs and not when it is posted, because the
// socket's state may have changed by then.
void re_SockPumpLater(CamSocket* s, uint32_t conditions) {
    re_SockRunLater(s, [conditions](CamSocket* t) {
        if ((conditions & RE_PUMP_IF_IDLE) && t->request != 0) return;
        if ((conditions & RE_PUMP_IF_CONNECTED) && t->state != RE_SOCK_CONNECTED) return;
        (void)re_SockPump(t);
    });
}

void re_SockPumpLinkLater(CamSocket* s, int which, uint32_t conditions) {
    if (s == nullptr || s->link == nullptr || which < 0 || static_cast<size_t>(which) >= std::size(s->link->sockets)) return;
    CamSocket* o = s->link->sockets[which];
    if (o != nullptr && o != s) re_SockPumpLater(o, conditions);
}

// Moves the exchange on by one step: choose a request, build it, ask for the write event, or open
// the connection first. It returns the request in hand, or 0 when there is nothing to do. It may
// be called at any time, since a request already sent is left to wait for its reply.
int32_t re_SockPump(CamSocket* s) {
    SockLocks locks(s);
    // A parse-only slot finishes at once and the next one is chosen; the
    // rounds are bounded so that a slot that changes nothing cannot spin.
    for (int round = 0; round < 8; ++round) {
        if (s->request == 0 && s->state != RE_SOCK_CONNECTING && s->nextRequest != nullptr)
            (void)s->nextRequest(s);
        const int32_t chosen = s->request;
        if (chosen == 0) {
            if (s->state == RE_SOCK_CONNECTED && (s->flags & RE_SF_CLOSE_AFTER)) (void)Disconnect(s);
            return 0;
        }
        if (s->state == RE_SOCK_CONNECTED && !(s->flags & RE_SF_CLOSE_AFTER)) {
            if (s->flags & RE_SF_SENT) return chosen;
            if (s->sendBuffer.length == 0) (void)re_HttpBuildRequest(s);
            if (s->sendBuffer.length != 0) {
                // Nothing is sent here. The write event calls re_SockSend, so sending stays on the
                // loop thread whoever calls the pump.
                re_SockSelect(s, platform::loop::kWritable);
                return chosen;
            }
            if (s->flags & RE_SF_CLOSE_AFTER) {
                (void)Disconnect(s);
                return chosen;
            }
            s->request = 0;  // parse-only: done
            continue;
        }
        // There is a request but no usable connection, so one is opened. While a connect is still
        // running nothing needs doing, because its event calls the pump again or the connect hook.
        if (s->state != RE_SOCK_CONNECTING) (void)Reconnect(s);
        return chosen;
    }
    return s->request;
}

int32_t re_SockSend(CamSocket* s) {
    std::lock_guard lock(s->lock);
    if (s->onWrite != nullptr) (void)s->onWrite(s);
    if ((s->flags & RE_SF_SENT) || s->sendBuffer.length == 0 || s->handle < 0) {
        re_SockSelectOnly(s, platform::loop::kReadable);
        return 0;
    }
    // A short write keeps its offset; the rest goes at the next write event.
    const uint32_t left = s->sendBuffer.length - s->sendOffset;
    // MSG_NOSIGNAL turns a closed connection into an error result instead of a SIGPIPE that would
    // end the process. If 600 of 900 bytes are accepted, the offset becomes 600 and the next write
    // event sends the remaining 300.
    const ssize_t n = ::send(s->handle, s->sendBuffer.data.get() + s->sendOffset, left, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        re_SetLastError(s->server, re_WsaErrorFromErrno(errno));
        re_SockSelectOnly(s, platform::loop::kReadable);
        return -1;
    }
    s->sendOffset += static_cast<uint32_t>(n);
    if (s->sendOffset < s->sendBuffer.length) return static_cast<int32_t>(n);
    // Marks the request as out, which stops the pump from sending it twice. The read time-out
    // starts here, after the last byte, so a slow upload does not use up the time allowed for the
    // reply.
    s->flags |= RE_SF_SENT;
    re_SockSetReadTimer(s);
    re_SockSelectOnly(s, platform::loop::kReadable);
    return static_cast<int32_t>(s->sendBuffer.length);
}

// Returns the socket to the state before an exchange without touching the connection. An empty
// send buffer tells the pump to build a request, and a content length of -1 means not yet known,
// which close_event tests.
void Reset(CamSocket* s) {
    std::lock_guard lock(s->lock);
    log_trace("Reset for socket (%s)\n", re_SockKindName(s->kind));
    s->request = 0;
    ResetLastEvent(s);
    s->recvBuffer.clear();
    s->sendBuffer.clear();
    s->sendOffset = 0;
    // Clears just the flags of one exchange. The wishes for reconnect, close-after and shutdown
    // and the lookup mark are not in this list and survive, because Disconnect and Connect still
    // need them after the reset.
    s->flags &= ~(RE_SF_MULTIPART | RE_SF_AUDIO | RE_SF_HEADER | RE_SF_BOUNDARY | RE_SF_PART |
                  RE_SF_COMPLETE | RE_SF_SENT | RE_SF_HALF_CLOSED | RE_SF_MPEG4 | RE_SF_FRAGMENT);
    s->contentLength = -1;
    s->bodyStart = -1;
    s->partStart = -1;
    s->partSkip = 0;
    s->httpStatus = s->moonfieldStatus = s->moonfieldNotice = 0;
    s->mp4Started = false;
    s->mp4Pending.clear();
    s->boxArea.clear();
    s->boxStart = s->boxSize = 0;
    if (s->frame != nullptr) {
        re_FrameRelease(s->frame);
        s->frame = nullptr;
    }
    if (s->kind == RE_SOCK_IMAGE) s->frameInterval = 0;
}

void ResetLastEvent(CamSocket* s) {
    {
        std::lock_guard lock(s->lock);
        s->pendingSince = ReTime{};
    }
    // A socket with its own camera settles that one camera; a socket without one settles the
    // cameras of its server. The pointers are copied under the server lock, and each camera is
    // then locked singly.
    CameraEntry* cams[RE_CAMSVR_SLOTS] = {};
    if (s->camera != nullptr) {
        cams[0] = s->camera;
    } else if (s->server != nullptr) {
        std::lock_guard l(s->server->lock);
        std::copy(std::begin(s->server->cameras), std::end(s->server->cameras), cams);
    }
    for (CameraEntry* c : cams) {
        if (c == nullptr) continue;
        std::lock_guard l(c->lock);
        // Clearing the mark before posting means that one pending mark leads to one event request,
        // even if this method runs again straight away.
        if (c->has_pending) {
            c->has_pending = false;
            (void)re_PostProcRequest(RE_PROC_EVENT, c, nullptr, ReProcLimit::None);
        }
    }
}

// Clears the bit without telling the state callback, so callers that want the change shown must
// call comm_update themselves.
void re_SockClearErrorDirect(CamSocket* s, int bit) {
    s->errorBits.fetch_and(~(1u << bit));
}

// Returns 1 only when the bit goes from clear to set, which callers use to log a failure once. The
// state callback runs in either case, and clearing returns 0.
int32_t re_SockSetError(CamSocket* s, int bit, int set) {
    const uint32_t mask = 1u << bit;
    if (!set) {
        s->errorBits.fetch_and(~mask);
        comm_update(s);
        return 0;
    }
    const bool was = s->errorBits.fetch_or(mask) & mask;
    if (s->server != nullptr) {
        const int32_t st = s->httpStatus, ms = s->moonfieldStatus;
        // A status from the reply replaces the socket error in last_error: HTTP 401 becomes 20401,
        // and moonfieldStatus 503 becomes 30503. HTTP 503 counts just together with
        // moonfieldStatus 508, giving 30508. With no match the number already stored stays.
        if (st == 401 || st == 403 || st == 502 || st == 504)
            re_SetLastError(s->server, 20000 + st);
        else if (st == 503) {
            if (ms == 508) re_SetLastError(s->server, 30508);
        } else if (ms == 503 || ms == 508)
            re_SetLastError(s->server, 30000 + ms);
        else if (ms == 601)
            re_SetLastError(s->server, 30601);
    }
    comm_update(s);
    return was ? 0 : 1;
}

// Handles events for a socket the caller already has, using its current generation. No reference
// is taken here, so the caller must keep the socket alive during the call.
void re_SockDispatch(CamSocket* s, uint32_t events) {
    dispatch_locked(s, s->generation, events);
}

void re_SockDeliverRead(CamSocket* s) {
    // A socket kind with its own reader, such as one for a stream, replaces the generic HTTP
    // reader completely.
    if (s->onRead != nullptr)
        (void)s->onRead(s);
    else
        (void)re_HttpOnRead(s);
}
