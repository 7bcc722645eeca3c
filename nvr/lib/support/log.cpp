// The shared log writer: one state per process, written with write(2) on an
// unbuffered descriptor so that every message is on disk before the call returns.
#include "nvr/lib/support/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;

// Locks, in the only order they are ever nested: count_mutex, then write_mutex.
//
// count_mutex guards the line count, the file number and the switch of files.
// write_mutex guards the descriptor and the last stamp; every write to the file
// (stamp line, tag and message, built into one buffer) happens under it, and a
// switch closes and reopens the descriptor under it too. So no message can be
// written to a file that a concurrent switch is closing, and one thread's stamp
// line, tag and message are never split by another thread's lines.
// A lock with a bounded wait, built on a plain mutex and condition variable:
// std::timed_mutex's timed lock goes through a call that ThreadSanitizer does
// not follow, which makes every analysed test of the engines report a race here.
class TimedLock {
  public:
    bool try_lock_for(std::chrono::milliseconds timeout) {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, timeout, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void lock() {
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return !held_; });
        held_ = true;
    }
    void unlock() {
        {
            std::lock_guard l(m_);
            held_ = false;
        }
        cv_.notify_one();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
};

struct LogState {
    std::atomic<bool> on{false};
    std::atomic<int> level{LOG_LEVEL_ERROR};

    std::string folder, base, program, version;
    uint32_t line_limit = 0;
    uint32_t flags = 0;
    LogOptions options;

    TimedLock count_mutex;
    uint32_t line_count = 0;
    uint32_t file_number = 0;

    std::mutex write_mutex;
    int fd = -1;
    bool have_stamp = false;
    LogTime last_stamp;

    std::mutex names_mutex;
    std::map<uint32_t, std::string> names;

    // Several threads record errors while the status document counts them.
    std::mutex errors_mutex;
    std::atomic<LogErrorOrder> error_order{LogErrorOrder::time_order};
    std::vector<LogTime> errors;
};

LogState& state() {
    static LogState s;
    return s;
}

LogTime now(const LogState& s) { return s.options.clock ? s.options.clock() : log_system_clock(); }

// The C library's 24-character local time text and its line end.
std::string local_time_text(int64_t sec) {
    char buf[64];
    const time_t t = time_t(sec);
    if (ctime_r(&t, buf) == nullptr || std::strlen(buf) != 25) return "??? ??? ?? ??:??:?? ????\n";
    return std::string(buf, 25);
}

bool later(const LogTime& a, const LogTime& b) { return a.sec != b.sec ? a.sec > b.sec : a.ms > b.ms; }

std::string file_path(const LogState& s, uint32_t n) {
    return s.folder + "/" + s.base + "_log_" + std::to_string(n) + ".txt";
}

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // a full or failing disk must not stop the engine; the line is lost
        }
        done += size_t(w);
    }
}

std::string thread_tag(LogState& s) {
    const uint32_t tid = log_current_thread_id();
    {
        std::lock_guard lock(s.names_mutex);
        auto it = s.names.find(tid);
        if (it != s.names.end()) return "[" + it->second + "]\t";
    }
    return platform::text::format("[%04x]\t", tid);
}

// Writes one message with its stamp line and tag; write_mutex is held.
int write_locked(LogState& s, int level, const std::string& message) {
    if (level > s.level.load()) return level;
    if (s.fd < 0) return 0;
    const LogTime t = now(s);
    std::string out;
    const bool changed = s.options.stamp_rule == LogStampRule::every_second
                             ? t.sec != s.last_stamp.sec
                             : t != s.last_stamp;
    if (!s.have_stamp || changed) {
        s.have_stamp = true;
        s.last_stamp = t;
        const std::string text = local_time_text(t.sec);
        out = platform::text::format("%.19s.%03hu %c%c%c%c:\n", text.c_str(), t.ms, text[20], text[21],
                                     text[22], text[23]);
    }
    out += thread_tag(s);
    out += message;
    write_all(s.fd, out);
    return int(message.size());
}

void close_locked(LogState& s) {
    if (s.fd < 0) return;
    write_locked(s, LOG_LEVEL_DETAIL, "Shutting down logger\n");
    ::close(s.fd);
    s.fd = -1;
}

// Opens file n and writes its header; count_mutex and write_mutex are held.
void open_locked(LogState& s, uint32_t n, uint32_t flags) {
    if (!(flags & LOG_FLAG_NUMBERED)) n %= 2;
    // Only the last level of the folder is created, as the data folder above it is the installation's.
    if (::mkdir(s.folder.c_str(), 0755) != 0 && errno != EEXIST) return;
    const std::string path = file_path(s, n);
    const bool append = flags & LOG_FLAG_APPEND;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return;
    s.line_count = 0;
    if (append) {
        struct stat st {};
        // An estimate of the lines already there: the file's lines average about 60 bytes.
        if (::fstat(fd, &st) == 0) s.line_count = uint32_t(st.st_size / 60 + 1);
    }
    s.fd = fd;
    const LogTime t = now(s);
    const std::string text = local_time_text(t.sec);
    write_locked(s, LOG_LEVEL_ERROR,
                 platform::text::format("%s version %s %.19s.%hu %s\n", s.program.c_str(), s.version.c_str(),
                                        text.c_str(), t.ms, text.c_str() + 20));
}

// The number of the newest existing log file, by modification time (the lower number on a tie).
uint32_t find_newest(const LogState& s) {
    uint32_t best = 0;
    struct timespec best_time {};
    for (uint32_t n = 0;; ++n) {
        struct stat st {};
        if (::stat(file_path(s, n).c_str(), &st) != 0) break;
        const timespec m = st.st_mtim;
        if (n == 0 || m.tv_sec > best_time.tv_sec || (m.tv_sec == best_time.tv_sec && m.tv_nsec > best_time.tv_nsec)) {
            best = n;
            best_time = m;
        }
    }
    return best;
}

// The number in "<prefix><digits>.txt", or nothing.
std::optional<std::string> numbered_name(std::string_view name, std::string_view prefix) {
    constexpr std::string_view suffix = ".txt";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::string(digits);
}

// Keeps the previous run's files as backups before a fresh start.
void rotate(const LogState& s) {
    if (!(s.flags & LOG_FLAG_NUMBERED)) {
        for (uint32_t n = 0; n < 2; ++n) {
            const std::string backup = s.folder + "/" + s.base + "_log_" + std::to_string(n) + ".backup.txt";
            ::rename(file_path(s, n).c_str(), backup.c_str());
        }
        return;
    }
    DIR* dir = ::opendir(s.folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    // Only "<base>_log_<digits>.txt": the two-file backups "<base>_log_<n>.backup.txt" stay as they are.
    const std::string backup_prefix = s.base + "_backup_log_";
    const std::string log_prefix = s.base + "_log_";
    for (const auto& name : names)
        if (numbered_name(name, backup_prefix)) ::unlink((s.folder + "/" + name).c_str());
    for (const auto& name : names)
        if (auto digits = numbered_name(name, log_prefix))
            ::rename((s.folder + "/" + name).c_str(), (s.folder + "/" + backup_prefix + *digits + ".txt").c_str());
}

void count_line(LogState& s) {
    // A line that cannot be counted within a second is written uncounted rather than delayed.
    if (!s.count_mutex.try_lock_for(1000ms)) return;
    std::lock_guard count_lock(s.count_mutex, std::adopt_lock);
    ++s.line_count;
    if (s.line_limit == 0 || s.line_count <= s.line_limit) return;
    std::lock_guard write_lock(s.write_mutex);
    write_locked(s, LOG_LEVEL_ERROR, "******  Changing to other logfile...  ******\n");
    close_locked(s);
    ++s.file_number;
    // The next file starts empty; numbered mode keeps counting up.
    open_locked(s, s.file_number, s.flags & ~LOG_FLAG_APPEND);
}

int vprint(bool counted, int level, std::string message) {
    LogState& s = state();
    if (counted) count_line(s);
    std::lock_guard lock(s.write_mutex);
    return write_locked(s, level, message);
}

int log_vprint(bool counted, int level, const char* fmt, va_list ap) {
    LogState& s = state();
    if (!s.on.load()) return 0;
    if (level > s.level.load()) return level;
    return vprint(counted, level, platform::text::vformat(fmt, ap));
}

int log_vprintw(int level, const char16_t* fmt, va_list ap) {
    LogState& s = state();
    if (!s.on.load()) return 0;
    if (level > s.level.load()) return level;
    return vprint(true, level, platform::text::utf16_to_utf8(platform::text::vformatw(fmt, ap)));
}

void shutdown_locked(LogState& s) {
    close_locked(s);
    s.have_stamp = false;
    s.last_stamp = {};
}

}  // namespace

LogTime log_system_clock() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {int64_t(ts.tv_sec), uint16_t(ts.tv_nsec / 1000000)};
}

LogTime log_now() {
    LogState& s = state();
    std::lock_guard lock(s.write_mutex);
    return now(s);
}

LogOptions log_options_recording_engine() {
    return {LogStampRule::every_millisecond, LogErrorOrder::never_before_first, nullptr};
}
LogOptions log_options_access_engine() {
    return {LogStampRule::every_millisecond, LogErrorOrder::time_order, nullptr};
}
LogOptions log_options_viewer() { return log_options_access_engine(); }

int log_init(std::string_view folder, std::string_view base_name, std::string_view program,
             std::string_view version, uint32_t line_limit, uint32_t flags, const LogOptions& options) {
    LogState& s = state();
    if (folder.empty() || base_name.empty()) return -1;
    log_shutdown();
    std::lock_guard count_lock(s.count_mutex);
    std::lock_guard write_lock(s.write_mutex);
    s.folder = std::string(folder);
    s.base = std::string(base_name);
    s.program = std::string(program);
    s.version = std::string(version);
    s.line_limit = line_limit;
    s.flags = flags;
    s.options = options;
    s.error_order.store(options.error_order);
    s.file_number = 0;
    if (flags & LOG_FLAG_APPEND)
        s.file_number = find_newest(s);
    else
        rotate(s);
    s.on.store(true);
    open_locked(s, s.file_number, flags);
    return 0;
}

int log_init(std::string_view folder, std::string_view base_name, std::u16string_view program,
             std::u16string_view version, uint32_t line_limit, uint32_t flags, const LogOptions& options) {
    return log_init(folder, base_name, platform::text::utf16_to_utf8(program),
                    platform::text::utf16_to_utf8(version), line_limit, flags, options);
}

void log_set_level(int level) { state().level.store(level); }
int log_level() { return state().level.load(); }

#define NVR_LOG_ENTRY(name, counted, level)           \
    int name(const char* fmt, ...) {                  \
        va_list ap;                                   \
        va_start(ap, fmt);                            \
        const int r = log_vprint(counted, level, fmt, ap); \
        va_end(ap);                                   \
        return r;                                     \
    }
NVR_LOG_ENTRY(log_error, true, LOG_LEVEL_ERROR)
NVR_LOG_ENTRY(log_error_nocount, false, LOG_LEVEL_ERROR)
NVR_LOG_ENTRY(log_warn, true, LOG_LEVEL_WARN)
NVR_LOG_ENTRY(log_info, true, LOG_LEVEL_INFO)
NVR_LOG_ENTRY(log_detail, true, LOG_LEVEL_DETAIL)
NVR_LOG_ENTRY(log_detail_nocount, false, LOG_LEVEL_DETAIL)
NVR_LOG_ENTRY(log_trace, true, LOG_LEVEL_TRACE)
#undef NVR_LOG_ENTRY

#define NVR_LOG_ENTRY_W(name, level)                  \
    int name(const char16_t* fmt, ...) {              \
        va_list ap;                                   \
        va_start(ap, fmt);                            \
        const int r = log_vprintw(level, fmt, ap);    \
        va_end(ap);                                   \
        return r;                                     \
    }
NVR_LOG_ENTRY_W(log_errorw, LOG_LEVEL_ERROR)
NVR_LOG_ENTRY_W(log_warnw, LOG_LEVEL_WARN)
NVR_LOG_ENTRY_W(log_infow, LOG_LEVEL_INFO)
NVR_LOG_ENTRY_W(log_detailw, LOG_LEVEL_DETAIL)
NVR_LOG_ENTRY_W(log_tracew, LOG_LEVEL_TRACE)
#undef NVR_LOG_ENTRY_W

uint32_t log_current_thread_id() { return uint32_t(::gettid()); }

int log_thread_name_set(uint32_t thread_id, std::string_view name) {
    LogState& s = state();
    if (!s.on.load()) return -1;
    try {
        std::lock_guard lock(s.names_mutex);
        s.names[thread_id] = std::string(name);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int log_thread_name_set(uint32_t thread_id, std::u16string_view name) {
    return log_thread_name_set(thread_id, std::string_view(platform::text::utf16_to_utf8(name)));
}

int log_thread_name_remove(uint32_t thread_id) {
    LogState& s = state();
    if (!s.on.load()) return -1;
    std::lock_guard lock(s.names_mutex);
    s.names.erase(thread_id);
    return 0;
}

std::optional<std::string> log_thread_name_find(uint32_t thread_id) {
    LogState& s = state();
    if (!s.on.load()) return std::nullopt;
    std::lock_guard lock(s.names_mutex);
    auto it = s.names.find(thread_id);
    if (it == s.names.end()) return std::nullopt;
    return it->second;
}

int log_note_error(LogTime when) {
    LogState& s = state();
    if (!s.on.load()) return -1;
    std::lock_guard lock(s.errors_mutex);
    auto& v = s.errors;
    auto from = v.begin();
    if (s.error_order.load() == LogErrorOrder::never_before_first && from != v.end()) ++from;
    // Behind every record that is not later than the new one.
    auto at = std::find_if(from, v.end(), [&](const LogTime& e) { return later(e, when); });
    try {
        v.insert(at, when);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

void log_note_error_now() {
    (void)log_note_error(log_now());
}

uint32_t log_count_errors() {
    LogState& s = state();
    std::lock_guard lock(s.errors_mutex);
    return uint32_t(s.errors.size());
}

int log_purge_errors(std::optional<LogTime> up_to) {
    LogState& s = state();
    std::lock_guard lock(s.errors_mutex);
    if (!up_to) {
        s.errors.clear();
        return 0;
    }
    std::erase_if(s.errors, [&](const LogTime& e) { return !later(e, *up_to); });
    return 0;
}

std::string log_format_error(int errnum) {
    // The English texts whatever the process locale, as operators and support read them.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    std::string text = c_locale ? ::strerror_l(errnum, c_locale) : "Unknown error " + std::to_string(errnum);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::u16string log_format_errorw(int errnum) { return platform::text::utf8_to_utf16(log_format_error(errnum)); }

void log_shutdown() {
    LogState& s = state();
    {
        std::lock_guard count_lock(s.count_mutex);
        std::lock_guard write_lock(s.write_mutex);
        shutdown_locked(s);
        s.on.store(false);
    }
    {
        std::lock_guard lock(s.names_mutex);
        s.names.clear();
    }
    std::lock_guard lock(s.errors_mutex);
    s.errors.clear();
}
