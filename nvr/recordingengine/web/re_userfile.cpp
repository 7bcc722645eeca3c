// User cache files and ping: downloads stream the stored file; uploads go to
// a temporary file beside the target and replace it only once the whole body
// has arrived, so a broken upload never destroys the viewers' shared model.
#include "nvr/recordingengine/web/re_userfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_events.h"
#include "platform/digest/digest.h"
#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"
#include "platform/text/utf.h"

const ReUserFile RE_UserFiles[] = {
    {"playout", "conf\\playout.cui.SS"},
    {"ulayout", "conf\\ulayout.%u.cui.SS"},
    {"cameras", "conf\\config.cui.SS"},
    {nullptr, nullptr},
};

namespace {

constexpr size_t kBlock = 16 * 1024;

std::atomic<uint64_t> g_user_file_limit{RE_USER_FILE_MAX};

using Fd = platform::fs::UniqueFd;

void last_modified(NvrFcgiRequest& request, const struct stat& st) {
    (void)request.printf("Last-modified: %s\r\n", re_HttpDate(st.st_mtime).c_str());
}

// The value of the first pair named "file" (exact case) before the pair
// list ends; empty when there is none.
std::string_view file_param(const ReQuery& query) {
    std::string_view name, value;
    for (size_t i = 0; query.pair(i, name, value); ++i)
        if (name == "file") return value;
    return {};
}

enum class Body { Stored, Broken, TooLarge };

// The body into the temporary file (none: read and dropped). Broken when it
// did not arrive whole (shorter than announced, or cut by the input's time
// bound: without an announced length, nothing else tells a cut body from a
// whole one) or could not be written; TooLarge past the limit, announced or
// counted. What the client still sends after a failure is read and dropped
// (within the Web thread's input bound).
Body receive_body(NvrFcgiRequest& request, platform::fs::AtomicFile* file) {
    const uint64_t limit = re_UserFileLimit();
    const std::string length = request.param_or_empty("CONTENT_LENGTH");
    uint64_t expected = 0;
    bool announced = false;
    if (!length.empty()) {
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), expected);
        announced = ec == std::errc() && end == length.data() + length.size();
        if (!announced) expected = UINT64_MAX;  // an unreadable length is no promise
    }
    bool too_large = expected > limit;
    std::vector<char> block(kBlock);
    uint64_t total = 0;
    bool stored = file != nullptr && !too_large;
    for (int n; (n = request.get_str(block.data(), int(block.size()))) > 0;) {
        total += uint64_t(n);
        if (total > limit) too_large = true;
        if (stored && (too_large || file->write(block.data(), size_t(n)))) stored = false;
    }
    if (too_large) return Body::TooLarge;
    if (request.input_timed_out()) return Body::Broken;
    if (request.raw()->in != nullptr && FCGX_GetError(request.raw()->in) != 0) return Body::Broken;
    // A body shorter than announced is a broken upload: keep the old file.
    if (!length.empty() && (!announced || expected != total)) return Body::Broken;
    return stored ? Body::Stored : Body::Broken;
}

void put_file(NvrFcgiRequest& request, const ReQuery& query) {
    if (request.param_or_empty("REQUEST_METHOD") != "POST") {
        (void)request.put("\r\n\r\n");
        return;
    }
    const std::string_view file = file_param(query);
    const char* pattern = file.empty() ? nullptr : re_UserFilePattern(file);
    std::filesystem::path path;
    const std::string user = request.param_or_empty("REMOTE_USER");
    if (pattern == nullptr || !re_UserFilePath(pattern, user, path)) {
        if (pattern != nullptr) log_warn("User file refused for user name %s\n", user.c_str());
        (void)receive_body(request, nullptr);
        (void)request.put("\r\n\r\n");
        return;
    }
    platform::fs::AtomicFile out;
    std::error_code ec = out.open(path, 0600);
    if (ec) {
        log_error("Cannot create user file %s: %s\n", path.c_str(), ec.message().c_str());
        (void)log_note_error(log_now());
    }
    const Body body = receive_body(request, ec ? nullptr : &out);
    bool stored = false;
    if (body == Body::Stored) {
        if (auto cec = out.commit()) {
            log_error("Cannot store user file %s: %s\n", path.c_str(), cec.message().c_str());
            (void)log_note_error(log_now());
        } else {
            stored = true;
        }
    } else {
        out.discard();
        if (body == Body::TooLarge) {
            log_warn("Upload of %s from %s is larger than %llu bytes; the stored file is kept\n", path.c_str(),
                     user.c_str(), static_cast<unsigned long long>(re_UserFileLimit()));
            (void)request.put("Status: 413 Request Entity Too Large\r\n\r\n");
            return;
        }
        if (!ec) log_warn("Upload of %s incomplete; the stored file is kept\n", path.c_str());
    }
    struct stat st {};
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Only a stored upload is confirmed by its time.
    if (!stored || fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
        (void)request.put("\r\n\r\n");
        return;
    }
    last_modified(request, st);
    (void)request.put("\r\n\r\n");
}

}  // namespace

uint64_t re_UserFileLimit() {
    return g_user_file_limit.load(std::memory_order_relaxed);
}

void re_SetUserFileLimit(uint64_t bytes) {
    g_user_file_limit.store(bytes, std::memory_order_relaxed);
}

const char* re_UserFilePattern(std::string_view file) {
    for (const ReUserFile* row = RE_UserFiles; row->file != nullptr; ++row)
        if (file == row->file) return row->pattern;
    return nullptr;
}

bool re_UserNameSafe(std::string_view user) {
    return platform::digest::user_file_name_ok(user);
}

bool re_UserFilePath(const char* pattern, std::string_view user, std::filesystem::path& out) {
    std::string rel;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p != '%') {
            rel += *p;
            continue;
        }
        const char k = *++p;
        if (k == '\0') break;
        if (k == '%') {
            rel += '%';
        } else if (k == 'u') {
            if (!re_UserNameSafe(user)) return false;
            rel.append(user);
        }
    }
    return !platform::fs::data_path(rel, out);
}

std::string re_HttpDate(time_t t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    if (::gmtime_r(&t, &tm) == nullptr) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %u %s %u %02u:%02u:%02u GMT", kDays[tm.tm_wday % 7],
                  unsigned(tm.tm_mday), kMonths[tm.tm_mon % 12], unsigned(tm.tm_year + 1900),
                  unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec));
    return text;
}

void nvr_ping(NvrFcgiRequest& request, const ReQuery&) {
    (void)request.put("Content-type: text/html\r\n\r\npong\r\n");
}

void nvr_userget(NvrFcgiRequest& request, const ReQuery& query) {
    (void)request.put("Content-type: application/octet-stream\r\n");
    const std::string method = request.param_or_empty("REQUEST_METHOD");
    const std::string_view file = file_param(query);
    const char* pattern = file.empty() ? nullptr : re_UserFilePattern(file);
    const std::string user = request.param_or_empty("REMOTE_USER");
    std::filesystem::path path;
    // Every early end still closes the header block, so that the web server
    // gets a well-formed (empty) reply.
    if ((method != "GET" && method != "HEAD") || pattern == nullptr ||
        !re_UserFilePath(pattern, user, path)) {
        if (pattern != nullptr && method == "GET")
            log_warn("User file refused for user name %s\n", user.c_str());
        (void)request.put("\r\n");
        return;
    }
    if (file == "cameras" && !user.empty() && method == "GET")
        re_UserEvent(1, nullptr, platform::text::utf8_to_utf16(user));
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.fd >= 0 && ::fstat(fd.fd, &st) == 0) last_modified(request, st);
    (void)request.put("\r\n");
    if (method != "GET" || fd.fd < 0) return;
    std::vector<char> block(kBlock);
    for (;;) {
        const ssize_t n = ::read(fd.fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (request.put(block.data(), size_t(n)) < 0) break;  // the client went away
    }
}

void nvr_userset(NvrFcgiRequest& request, const ReQuery& query) {
    put_file(request, query);
}

void nvr_adminset(NvrFcgiRequest& request, const ReQuery& query) {
    // The web server lets only the administrators' group through; the engine
    // checks the same groups file, in case its port is reached otherwise.
    if (!re_UserIsAdmin(request.param_or_empty("REMOTE_USER"))) {
        log_warn("nvr_adminset refused for %s\n", request.param_or_empty("REMOTE_USER").c_str());
        (void)request.put("Status: 403 Forbidden\r\n\r\n");
        return;
    }
    // The "force" parameter changes nothing.
    put_file(request, query);
}
