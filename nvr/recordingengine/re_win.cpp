// Win thread: epoll loop with the engine timers, the configuration-changed
// event, the stop request, and clock, zone and daylight-saving changes.
#include "nvr/recordingengine/re_win.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_proc.h"
#include "platform/loop/loop.h"

namespace {

using platform::thread::WM_QUIT;
using platform::thread::WM_TIMECHANGE;
using platform::thread::WM_USER;

// Runs the Win thread around one event loop. Descriptor watches and timers call back on that loop,
// and messages posted to the thread's queue wake it to drain them, so the runner's own state needs
// no lock. Clock and zone changes are turned into WM_TIMECHANGE messages and handled through the
// procedure table. Other threads reach the loop only through g_loop under its lock. WM_QUIT ends
// the loop; the runner then detaches everything from it, destroys it and passes the quit on to the
// main queue.
std::unique_ptr<EngineThread> g_win_owner;
// The running loop, for the timers of other parts (null while Win does not run).
std::mutex g_loop_lock;
platform::loop::Loop* g_loop = nullptr;
std::atomic<EngineThread*> g_win{nullptr};
ReDispatch g_proc_table;
// Neither the table nor this flag is locked, so rows have to be in place before Win starts
// dispatching.
bool g_table_ready = false;

void time_changed(EngineThread*, ReMessage&) {
    (void)re_PostReevaluate(nullptr);
}

void ensure_window_table() {
    if (g_table_ready) return;
    g_proc_table = ReDispatch{{WM_TIMECHANGE, time_changed}};
    g_table_ready = true;
}

// Closes the inotify descriptor when the runner goes away, by which time run() has already removed
// its watch from the loop.
struct ZoneWatch {
    int fd = -1;
    platform::loop::WatchId watch = platform::loop::kNoWatch;
    std::string name;
    ~ZoneWatch() {
        if (fd >= 0) ::close(fd);
    }
};

class WinRunner {
  public:
    WinRunner(EngineThread& self, platform::thread::MessageQueue& queue, ReWinConfig& config)
        : self_(self), queue_(queue), config_(config) {}

    void run() {
        loop_ = platform::loop::Loop::create();
        if (!loop_) {
            // Without a loop, finish() still runs, so the main queue gets its quit and does not
            // wait for a Win that never worked.
            log_error("Win thread cannot create its event loop: %s\n", log_format_error(errno).c_str());
            (void)log_note_error(log_now());
            finish();
            return;
        }
        // Runs on whichever thread posts, so it only hands the draining over to the loop. It holds
        // a bare loop pointer, hence it must be cleared before the loop is destroyed.
        queue_.set_post_notifier([loop = loop_.get(), this] { loop->post([this] { take_messages(); }); });
        {
            // Published before the start-up wait, so other parts can already arm their timers
            // while Win is still waiting.
            std::lock_guard lock(g_loop_lock);
            g_loop = loop_.get();
        }
        watch_events();
        if (config_.startup_complete != nullptr) config_.startup_complete->wait();
        arm_timers();
        take_messages();  // what came before the notifier was set
        // A WM_QUIT taken by the drain just above has already set quit_; the loop is then not
        // entered at all.
        if (!quit_) {
            if (int rc = loop_->run(); rc != 0) {
                log_error("Win thread event loop failed: %s\n", log_format_error(rc).c_str());
                (void)log_note_error(log_now());
            }
        }
        // Teardown order matters: first no post may reach the loop, then the engine timers go,
        // then g_loop is cleared under the lock so that no other thread can be using the loop, and
        // only then are the watches removed and the loop destroyed.
        queue_.set_post_notifier({});
        loop_->kill_timer(RE_TIMER_DRIVE_CHECK);
        loop_->kill_timer(RE_TIMER_CAMERA_POLL);
        loop_->kill_timer(RE_TIMER_ZONE_CHANGE);
        {
            std::lock_guard lock(g_loop_lock);
            g_loop = nullptr;
        }
        for (auto w : watches_) loop_->remove_watch(w);
        if (zone_.watch != platform::loop::kNoWatch) loop_->remove_watch(zone_.watch);
        loop_.reset();
        finish();
    }

  private:
    void finish() {
        if (config_.on_quit) config_.on_quit();
        if (config_.main_queue != nullptr) (void)config_.main_queue->post_quit();
    }

    void take_messages() {
        // One call empties the queue, so a later wake-up for a message already taken finds nothing
        // and returns. Messages behind a WM_QUIT are left undispatched.
        while (!quit_) {
            auto m = queue_.peek();
            if (!m) return;
            if (m->message == WM_QUIT) {
                quit_ = true;
                loop_->stop();
                return;
            }
            // Window messages go to the window procedure; thread messages of
            // the engine's own numbers are not Win's work and are dropped.
            if (m->message < WM_USER) (void)g_proc_table.dispatch(&self_, *m);
        }
    }

    // Goes through the queue instead of calling time_changed directly, so a row that replaced the
    // default one in the table is honoured.
    void post_time_change() { (void)queue_.post(WM_TIMECHANGE); }

    void watch_events() {
        if (config_.config_event_fd >= 0) {
            add(config_.config_event_fd, [this](int, uint32_t) { config_changed(); });
        }
        if (config_.stop_fd >= 0) {
            add(config_.stop_fd, [this](int, uint32_t) {
                // The request stays readable: handle it once.
                if (stop_seen_) return;
                stop_seen_ = true;
                // The callback runs before the quit is posted, and the loop stops only when
                // take_messages reaches that quit.
                if (config_.on_stop_request) config_.on_stop_request();
                (void)queue_.post_quit();
            });
        }
        auto clock_watch = loop_->add_time_change_watch([this] {
            log_detail("System time change detected\n");
            post_time_change();
            // The pending delay was worked out from the old clock time, so it has to be computed
            // again.
            arm_zone_timer();
        });
        if (clock_watch != platform::loop::kNoWatch) watches_.push_back(clock_watch);
        watch_zone_file();
    }

    void add(int fd, platform::loop::WatchCallback cb) {
        auto id = loop_->add_watch(fd, platform::loop::kReadable, std::move(cb));
        if (id == platform::loop::kNoWatch) {
            log_error("Win thread cannot watch descriptor %d: %s\n", fd, log_format_error(errno).c_str());
            (void)log_note_error(log_now());
        } else {
            watches_.push_back(id);
        }
    }

    void config_changed() {
        // Auto-reset: one wake-up takes one set; sets while reading coalesce.
        auto& fd = config_.config_event_fd;
        char buf[64];
        // Reads until nothing is left, so the descriptor must be non-blocking; a blocking one
        // would hold the Win thread here once drained.
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        log_detail("Configuration change event received\n");
        if (config_.on_config_changed) config_.on_config_changed();
    }

    void watch_zone_file() {
        // Watches the directory, not the file: a replaced file is a new inode, and a watch on the
        // old one would not report its successor.
        const auto dir = config_.zone_file.parent_path();
        zone_.name = config_.zone_file.filename().string();
        zone_.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (zone_.fd < 0 ||
            ::inotify_add_watch(zone_.fd, dir.c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB) < 0) {
            log_detail("Time zone watch could not be enabled on %s: %s\n", dir.c_str(),
                       log_format_error(errno).c_str());
            // Win goes on without this watch; the one-shot timer still covers daylight-saving
            // changes within the loaded zone.
            return;
        }
        zone_.watch = loop_->add_watch(zone_.fd, platform::loop::kReadable, [this](int fd, uint32_t) {
            alignas(inotify_event) char buf[4096];
            bool hit = false;
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                for (ssize_t off = 0; off < n;) {
                    auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                    // The directory reports its other entries too, so the name is compared.
                    // Several matching events in one wake-up set the flag once and lead to a
                    // single time change.
                    if (ev->len > 0 && zone_.name == ev->name) hit = true;
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            }
            if (!hit) return;
            log_detail("Daylight Savings time change time zone change detected\n");
            ::tzset();
            // tzset comes first because localtime_r need not reload the zone by itself; the next
            // change would otherwise be searched in the old rules.
            post_time_change();
            arm_zone_timer();
        });
    }

    void arm_timers() {
        if (config_.on_drive_timer) {
            if (!loop_->set_timer(RE_TIMER_DRIVE_CHECK, RE_DRIVE_CHECK_INTERVAL,
                                  [this](platform::loop::TimerId) { config_.on_drive_timer(); })) {
                log_error("Drive check timer not set: %s\n", log_format_error(errno).c_str());
                (void)log_note_error(log_now());
            }
        }
        if (config_.on_poll_timer && config_.poll_interval.count() > 0) {
            if (!loop_->set_timer(RE_TIMER_CAMERA_POLL, config_.poll_interval,
                                  [this](platform::loop::TimerId) { config_.on_poll_timer(); })) {
                log_error("Camera poll timer not set: %s\n", log_format_error(errno).c_str());
                (void)log_note_error(log_now());
            }
        }
        arm_zone_timer();
    }

    // A one-shot timer at the next daylight-saving change (looked for up to
    // a year ahead), re-armed after each one and after every clock change.
    void arm_zone_timer() {
        const int64_t now = static_cast<int64_t>(::time(nullptr));
        const int64_t next = re_NextZoneTransition(now, 366LL * 86400);
        // With no change within 366 days, for example in a zone without daylight saving, a timer
        // left from earlier zone rules must not fire.
        if (next < 0) {
            loop_->kill_timer(RE_TIMER_ZONE_CHANGE);
            return;
        }
        // A second past the change, so that the new offset is in force.
        const auto delay = std::chrono::milliseconds((next - now) * 1000 + 1000);
        (void)loop_->set_timer(
            RE_TIMER_ZONE_CHANGE, delay,
            [this](platform::loop::TimerId) {
                log_detail("Daylight Savings time change time zone change detected\n");
                post_time_change();
                arm_zone_timer();
            },
            platform::loop::TimerMode::kOnce);
    }

    EngineThread& self_;
    platform::thread::MessageQueue& queue_;
    ReWinConfig& config_;
    std::unique_ptr<platform::loop::Loop> loop_;
    std::vector<platform::loop::WatchId> watches_;
    ZoneWatch zone_;
    bool quit_ = false;
    bool stop_seen_ = false;
};

// Offset and daylight flag of the local zone at t.
std::pair<long, int> zone_at(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    ::localtime_r(&tt, &tm);
    return {tm.tm_gmtoff, tm.tm_isdst};
}

}  // namespace

ReDispatch& re_WinProcTable() {
    ensure_window_table();
    return g_proc_table;
}

void re_WinResetProcTable() {
    // Rebuilds the table from the default row alone, dropping the rows other parts added.
    g_table_ready = false;
    ensure_window_table();
}

int re_StartWinThread(ReWinConfig config) {
    ensure_window_table();
    g_win_owner = re_CreateThread(
        [config = std::move(config)](EngineThread& self, platform::thread::MessageQueue& q) mutable {
            // The runner keeps only a reference to config, which lives in this closure for as long
            // as the body runs.
            WinRunner(self, q, config).run();
        },
        "Win", ReThreadPriority::Normal);
    g_win.store(g_win_owner.get());
    return g_win_owner ? 0 : -1;
}

void re_StopWinThread() {
    if (EngineThread* w = g_win.load()) (void)w->post_quit();
}

void re_JoinWinThread(std::chrono::milliseconds bound) {
    if (!g_win_owner) return;
    if (g_win_owner->join_for(bound)) {
        g_win.store(nullptr);
        g_win_owner.reset();
    } else {
        (void)g_win_owner.release();
    }
}

EngineThread* re_WinThread() {
    return g_win.load();
}

// Walks ahead in steps of an hour until the zone differs, then halves that step down to the exact
// second. With from 0 and a change at 5000, the step 3600 to 7200 differs; the halving tries 5400
// (new), then 4500 (old), and ends at 5000. A change undone within the same step goes unnoticed. A
// horizon of 0 gives -1.
int64_t re_NextZoneTransition(int64_t from, int64_t horizon) {
    const auto start = zone_at(from);
    constexpr int64_t kStep = 3600;
    const int64_t end = from + horizon;
    int64_t lo = from;
    while (lo < end) {
        const int64_t t = std::min(lo + kStep, end);  // the last step may be shorter
        if (zone_at(t) != start) {
            int64_t hi = t;  // lo has the old zone, hi the new one
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                if (zone_at(mid) == start) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            return hi;
        }
        lo = t;
    }
    return -1;
}

bool re_WinSetTimer(uint32_t id, std::chrono::milliseconds delay, std::function<void()> fn) {
    // Held across the call, so that Win cannot destroy the loop while the timer is being set.
    std::lock_guard lock(g_loop_lock);
    if (g_loop == nullptr) return false;
    return g_loop->set_timer(
        id, delay, [fn = std::move(fn)](platform::loop::TimerId) { fn(); }, platform::loop::TimerMode::kOnce);
}

bool re_WinKillTimer(uint32_t id) {
    std::lock_guard lock(g_loop_lock);
    return g_loop != nullptr && g_loop->kill_timer(id);
}
