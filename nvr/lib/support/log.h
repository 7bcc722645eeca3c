// The process-wide text log shared by the recording engine, the access engine and
// the viewer: levelled messages with stamp lines and thread tags, file switching
// after a line limit, the thread-name table and the history of recorded errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Levels of every message.
inline constexpr int LOG_LEVEL_ERROR = 1;
inline constexpr int LOG_LEVEL_WARN = 2;
inline constexpr int LOG_LEVEL_INFO = 3;
inline constexpr int LOG_LEVEL_DETAIL = 4;
inline constexpr int LOG_LEVEL_TRACE = 5;

// Flags of log_init.
inline constexpr uint32_t LOG_FLAG_NUMBERED = 0x1;  // files numbered without limit; clear: two files
inline constexpr uint32_t LOG_FLAG_APPEND = 0x2;    // continue the newest file at start

inline constexpr uint32_t LOG_DEFAULT_LINE_LIMIT = 500000;

// A wall-clock time: seconds since 1970 (UTC) and milliseconds.
struct LogTime {
    int64_t sec = 0;
    uint16_t ms = 0;
    friend bool operator==(const LogTime&, const LogTime&) = default;
};

// Source of the current time; replaceable so that tests see exact stamp lines.
using LogClock = LogTime (*)();
LogTime log_system_clock();
// The time by the log's clock: what callers record with log_note_error after a level-1 line.
LogTime log_now();

// When a stamp line precedes a message.
enum class LogStampRule {
    every_millisecond,  // whenever the time to the millisecond differs from the last stamp
    every_second,       // only when a new second has begun
};

// Where log_note_error places a time that is earlier than recorded ones.
enum class LogErrorOrder {
    time_order,         // behind every record not later than it (may become the first)
    never_before_first, // in time order, but never ahead of the first record
};

// What differs between the users of the one writer.
struct LogOptions {
    LogStampRule stamp_rule = LogStampRule::every_millisecond;
    LogErrorOrder error_order = LogErrorOrder::time_order;
    LogClock clock = nullptr;  // null: log_system_clock
};

// The recording engine keeps its error history in arrival order from the first
// record on; the access engine and the viewer sort it fully. Both stamp per millisecond.
LogOptions log_options_recording_engine();
LogOptions log_options_access_engine();
LogOptions log_options_viewer();

// Starts the log: "<folder>/<base>_log_<n>.txt". Returns 0, or -1 when the log
// cannot be started. A second call restarts it with the new settings.
[[nodiscard]] int log_init(std::string_view folder, std::string_view base_name, std::string_view program,
                           std::string_view version, uint32_t line_limit, uint32_t flags,
                           const LogOptions& options = {});
// The same with the program name and version as wide text (written as UTF-8).
[[nodiscard]] int log_init(std::string_view folder, std::string_view base_name, std::u16string_view program,
                           std::u16string_view version, uint32_t line_limit, uint32_t flags,
                           const LogOptions& options = {});
void log_set_level(int level);
int log_level();

// Message entry points, printf-style with the Windows meanings of the conversions
// (so no format attribute: %S and %I64x are not the C library's)
// (platform::text::vformat). Each returns 0 before log_init, the level itself when
// the level is filtered out, else the bytes written (-1 on a write failure).
int log_error(const char* fmt, ...);
int log_error_nocount(const char* fmt, ...);
int log_warn(const char* fmt, ...);
int log_info(const char* fmt, ...);
int log_detail(const char* fmt, ...);
int log_detail_nocount(const char* fmt, ...);
int log_trace(const char* fmt, ...);

// Wide formats (platform::text::vformatw), counted; the message is written as UTF-8.
int log_errorw(const char16_t* fmt, ...);
int log_warnw(const char16_t* fmt, ...);
int log_infow(const char16_t* fmt, ...);
int log_detailw(const char16_t* fmt, ...);
int log_tracew(const char16_t* fmt, ...);

// The kernel id of the calling thread, as used in thread tags and the name table.
uint32_t log_current_thread_id();

// Thread names: 0, or -1 while the log is off.
[[nodiscard]] int log_thread_name_set(uint32_t thread_id, std::string_view name);
[[nodiscard]] int log_thread_name_set(uint32_t thread_id, std::u16string_view name);
int log_thread_name_remove(uint32_t thread_id);
std::optional<std::string> log_thread_name_find(uint32_t thread_id);

// Error history: 0, or -1 while the log is off or memory is short.
[[nodiscard]] int log_note_error(LogTime when);
// Records an error at the log's current time (nothing while the log is off).
void log_note_error_now();
uint32_t log_count_errors();
// Drops recorded errors not later than `up_to`, every one when none is given.
int log_purge_errors(std::optional<LogTime> up_to);

// The C library's English text for an errno value, without a trailing line end.
std::string log_format_error(int errnum);
std::u16string log_format_errorw(int errnum);

// Closes the file, forgets thread names and the error history; the log is off afterwards.
void log_shutdown();
