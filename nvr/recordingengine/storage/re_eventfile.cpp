// Event files: creation with the signature, the line format the access
// engine reads by offset, writing under the space rules, closing.
#include "nvr/recordingengine/storage/re_eventfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/storage/re_space.h"
#include "platform/fs/data_root.h"
#include "platform/text/utf.h"

namespace {

// Formats event lines and creates, writes and closes the event files they go to, for cameras and
// for the system. An event enters at RE_EventFile_WriteEvent, which runs the space check, formats
// the line and passes it to re_EventFileWriteLine; that creates a file when none is open, writes
// the line and then accounts its bytes. The state lies in an EventFileState: the system's is used
// under one recursive lock, a camera's without a lock. A file's name stays in the drive's
// open_paths from its creation to its close.
constexpr uint8_t kSignature[3] = {0xEF, 0xBF, 0xBE};
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// write() may take only part of the buffer or be interrupted by a signal. The loop goes on from
// the first byte not yet written and gives up on other errors, with errno left for the caller.
bool write_all(int fd, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, b, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Longest prefix of s of at most max bytes that ends on a UTF-8 character boundary.
size_t utf8_cut(const std::string& s, size_t max) {
    if (s.size() <= max) return s.size();
    // s[max] is the first byte that would be dropped. While it is a continuation byte (10xxxxxx)
    // the cut would split a character, so it moves back: with a three-byte character starting at
    // 1021 and max 1022 the result is 1021.
    size_t n = max;
    while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// The system event file is written by the first drive's thread and, for
// events of detached cameras, by any other: its state is taken under this.
std::recursive_mutex& system_lock() {
    // Recursive because its users nest: write_line calls re_EventFileCreate, which may call
    // re_EventFileClose, and each takes the lock again.
    static std::recursive_mutex m;
    return m;
}

// For a camera's file the returned lock is empty and guards nothing, so such a state must stay
// with one thread at a time.
std::unique_lock<std::recursive_mutex> lock_if_system(const EventFileState& s) {
    return s.system ? std::unique_lock(system_lock()) : std::unique_lock<std::recursive_mutex>();
}

}  // namespace

std::string re_FormatEventTime(const ReTime& t) {
    const time_t s = static_cast<time_t>(t.sec);
    struct tm u {};
    gmtime_r(&s, &u);
    char buf[64];
    // Day and month names come from the tables above, so the text does not follow the locale and
    // keeps its width for readers that go by offset.
    std::snprintf(buf, sizeof buf, "%s %s %02u %02u:%02u:%02u.%03u %u LOCAL=%s", kDays[u.tm_wday % 7],
                  kMonths[u.tm_mon % 12], static_cast<unsigned>(u.tm_mday), static_cast<unsigned>(u.tm_hour),
                  static_cast<unsigned>(u.tm_min), static_cast<unsigned>(u.tm_sec),
                  static_cast<unsigned>(t.ms), static_cast<unsigned>(u.tm_year + 1900), re_ZoneText(t).c_str());
    return buf;
}

// The bias counts minutes west of UTC. Bias -540 without daylight saving gives offset 540 and
// "+0900"; bias 300 with daylight saving gives -240 and "-0400".
std::string re_ZoneText(const ReTime& t) {
    // Effective offset east of UTC: the standard bias plus an hour of daylight
    // saving. Offset 0 keeps its '-' sign, as files always had it.
    const int32_t offset = -static_cast<int32_t>(t.bias) + (t.dst != 0 ? 60 : 0);
    const uint32_t a = static_cast<uint32_t>(offset < 0 ? -offset : offset);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02u%02u", offset > 0 ? '+' : '-', a / 60, a % 60);
    return buf;
}

std::string re_EventLine(const ReTime& t, bool system, uint64_t camera_id, uint32_t code_index,
                         int32_t priority, const std::string& text_utf8) {
    std::string line = re_FormatEventTime(t);
    char mid[64];
    if (system) {
        std::snprintf(mid, sizeof mid, ":SYSTEM:%s:%d:", re_EventCodeName(code_index).c_str(), priority);
    } else {
        std::snprintf(mid, sizeof mid, ":%016llx:%s:%d:", static_cast<unsigned long long>(camera_id),
                      re_EventCodeName(code_index).c_str(), priority);
    }
    line += mid;
    line += text_utf8;
    // CR LF always ends the line; the text gives way at a character boundary.
    line.resize(utf8_cut(line, RE_EVENT_LINE_MAX - 2));
    line += "\r\n";
    return line;
}

std::string re_SystemEventFolder() {
    return (platform::fs::data_root() / "eventfiles").string() + "/";
}

EventFileState& re_SystemEventFile() {
    static EventFileState s = [] {
        EventFileState x;
        x.system = true;
        return x;
    }();
    return s;
}

int re_SystemEventFileOpen(RecordingDrive* d) {
    EventFileState& s = re_SystemEventFile();
    // Held over both the test and the creation, so that two threads cannot both find the file
    // closed and create it twice.
    const auto guard = lock_if_system(s);
    return s.fd >= 0 ? 0 : re_EventFileCreate(d, s, re_Now());
}

int re_EventFileCreate(RecordingDrive* d, EventFileState& s, const ReTime& now) {
    const auto guard = lock_if_system(s);
    const std::string folder = s.system || d == nullptr ? re_SystemEventFolder() : d->event;
    // The folder is made before the old file is closed: when that fails, a file open so far stays
    // in use.
    if (re_MakePath(folder, false) != 0) {
        const int e = errno;
        log_error("Error creating path %s\n", folder.c_str());
        log_error("  0x%x: %s\n", e, std::strerror(e));
        log_note_error_now();
        s.error_flags |= RE_CAMERR_EVENT_FILE;
        return -1;
    }
    if (s.fd >= 0) re_EventFileClose(d, s);
    const time_t sec = static_cast<time_t>(now.sec);
    struct tm u {};
    gmtime_r(&sec, &u);
    char stem[64];
    if (s.system) {
        std::snprintf(stem, sizeof stem, "SYSTEM_%04d%02d%02d_%02d%02d%02d", u.tm_year + 1900, u.tm_mon + 1,
                      u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
    } else {
        std::snprintf(stem, sizeof stem, "%016llx_%04d%02d%02d_%02d%02d%02d",
                      static_cast<unsigned long long>(s.camera_id), u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                      u.tm_hour, u.tm_min, u.tm_sec);
    }
    // The order check of write_line starts afresh with each file.
    s.last_event = ReTime{};
    s.name = folder + "NVR_EVENT_" + stem + ".evt";
    const int fd = ::open(s.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        log_error("Error creating event file %s\n", s.name.c_str());
        log_error("  0x%x: %s\n", e, std::strerror(e));
        log_note_error_now();
        s.error_flags |= RE_CAMERR_EVENT_FILE;
        return -1;
    }
    if (!write_all(fd, kSignature, sizeof kSignature)) {
        // The file is removed again, so that none without a complete signature stays behind. s.fd
        // is still -1, so the next line tries a new creation.
        const int e = errno;
        log_error("Error writing eventfile in %s\n", s.name.c_str());
        log_error("  %s\n", std::strerror(e));
        log_note_error_now();
        ::close(fd);
        ::unlink(s.name.c_str());
        s.error_flags |= RE_CAMERR_EVENT_FILE;
        return -1;
    }
    s.fd = fd;
    // From here the space deletion passes over the file. re_EventFileClose takes the entry out by
    // s.name, so the name must not change while the file is open.
    if (d != nullptr) d->open_paths.insert(s.name);
    s.count++;
    s.error_flags &= ~RE_CAMERR_EVENT_FILE;
    if (d != nullptr) re_DriveNotice(d, 'F');
    return 0;
}

namespace {

// The line itself, under the system file's lock when it is that file.
int write_line(RecordingDrive* d, EventFileState& s, const ReTime& t, const std::string& line) {
    const auto guard = lock_if_system(s);
    // An event older than the last one is only reported; its line is still written, in the order
    // of arrival.
    if (re_TimeBefore(t, s.last_event)) {
        log_error("RE_EventFile_WriteEvent: Events out of order event-time: %s, last-event-time: %s\n",
                  re_FormatEventTime(t).c_str(), re_FormatEventTime(s.last_event).c_str());
        log_note_error_now();
    }
    int result = -1;
    // The result shows in s.fd: after a failed creation it is negative, and the line is given up
    // with -1.
    if (s.fd < 0) (void)re_EventFileCreate(d, s, re_Now());
    if (s.fd >= 0) {
        if (write_all(s.fd, line.data(), line.size())) {
            result = 0;
            if (d != nullptr) {
                re_DriveAddUsed(d, static_cast<int64_t>(line.size()));
                re_DriveNotice(d, '\0');
            }
        } else {
            const int e = errno;
            log_error("Error writing eventfile in %s\n", s.name.c_str());
            log_error("  %s\n", std::strerror(e));
            log_note_error_now();
        }
    }
    s.last_event = t;
    if (result == 0) {
        s.error_flags &= ~RE_CAMERR_EVENT_FILE;
    } else {
        s.error_flags |= RE_CAMERR_EVENT_FILE;
    }
    return result;
}

}  // namespace

int re_EventFileWriteLine(RecordingDrive* d, EventFileState& s, const ReTime& t, const std::string& line) {
    const int result = write_line(d, s, t, line);
    // Accounted outside the system file's lock: the thresholds take the
    // settings lock, which is held while the settings look the drives up.
    if (d != nullptr) re_DriveAccount(d, line.size());
    return result;
}

int RE_EventFile_WriteEvent(RecordingDrive* d, EventFileState& s, EngineEvent* e) {
    int result = 0;
    const bool space_event =
        e->code == NVR_EVENT_DNOT || e->code == NVR_EVENT_DTHR || e->code == NVR_EVENT_DLIM;
    const int level = d != nullptr ? re_DriveMakeRoom(d) : 0;
    // At level -3 only the codes DNOT, DTHR and DLIM are still written. Other events are dropped
    // with result 0, so 0 does not prove that a line was written.
    if (!(level == -3 && !space_event)) {
        const std::string text = platform::text::utf16_to_utf8(std::u16string_view(e->text));
        const bool system = s.system;
        const uint64_t id = e->camera != nullptr ? e->camera->id : s.camera_id;
        // The code index joins code and state: code 5 gives 10 for state 0 and 11 for a state
        // other than 0.
        const std::string line =
            re_EventLine(e->time, system, id, static_cast<uint32_t>(e->code * 2 + (e->state != 0 ? 1 : 0)),
                         e->priority, text);
        result = re_EventFileWriteLine(d, s, e->time, line);
    }
    return result;
}

void re_EventFileClose(RecordingDrive* d, EventFileState& s) {
    const auto guard = lock_if_system(s);
    // Closing a closed file does nothing, so callers need not check first. s.count is kept and
    // goes on rising with the next file.
    if (s.fd < 0) return;
    (void)::fsync(s.fd);
    ::close(s.fd);
    s.fd = -1;
    if (d != nullptr) {
        d->open_paths.erase(s.name);
        re_DriveNotice(d, '\0');
    }
}
