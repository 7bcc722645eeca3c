// User-file transfers (see user_file.h).
#include "nvr/viewer/model/login/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_server_request.h"
#include "nvr/viewer/model/login/http_date.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "platform/fs/file_io.h"
#include "platform/http/http.h"

namespace {

// Moves one kind of user file between the local disk and the storage server. Every exported call
// except the time setter goes through transfer(), which picks the script, opens a session of its
// own, sends the request and runs the caller's callback on a 200. The callbacks hold what differs:
// HEAD reads the date, GET fills a temporary file and swaps it in, POST stamps the local file. The
// server's Last-Modified becomes the local modification time, so both copies carry the same time
// after a transfer.
constexpr std::chrono::milliseconds kTimeout{120000};

// The result goes into the request's query. Null marks an unknown kind, and both transfer() and
// NVR_UploadUserFile turn it into a plain false.
const char* kind_value(int32_t kind) {
    switch (kind) {
        case NVR_USERFILE_CAMERAS: return "cameras";
        case NVR_USERFILE_PLAYOUT: return "playout";
        case NVR_USERFILE_ULAYOUT: return "ulayout";
        default: return nullptr;
    }
}

// Sends verb to the kind's script and, on a final 200, hands the request to
// `on_ok`, whose answer becomes the result. False for every other outcome.
bool transfer(const char* verb, int32_t kind, std::u16string_view host, std::u16string_view port,
              std::u16string_view user, std::u16string_view password, std::string_view body,
              const std::function<bool(platform::http::Request&)>& on_ok) {
    const char* value = kind_value(kind);
    if (value == nullptr) return false;
    // The verb picks the script: POST goes to the one that stores, HEAD and GET share the one that
    // reads. A GET of the cameras kind ends in "nvr_userget.fcgi?file=cameras".
    const std::string object = std::string("/pelorin-nvr/") +
                               (std::string_view(verb) == "POST" ? "nvr_userset.fcgi" : "nvr_userget.fcgi") +
                               "?file=" + value;
    // A port of 0 is taken as unusable and ends the call before a session exists.
    const uint16_t port_number = VSP_PortNumber(port);
    if (port_number == 0) return false;
    platform::http::SessionOptions options;
    options.agent = "OperatorConsole";
    options.timeouts = {kTimeout, kTimeout, kTimeout};
    platform::http::Session session(options);
    const std::shared_ptr<platform::http::Connection> connection =
        session.connect(VSP_ResolveHost(host), port_number);
    if (connection == nullptr) return false;
    const std::unique_ptr<platform::http::Request> request = connection->open_request(verb, object);
    int32_t status = 0;
    // Status starts at 0, so the send == 0 test is what lets the first send through. Later sends
    // happen just while the answer is the wrong-version status: answers 505, 505, 200 take three
    // sends, and a fourth 505 ends the loop and fails the 200 check below.
    for (int send = 0; send < 4 && (send == 0 || status == kNvrStatusWrongServerVersion); ++send) {
        // False here means the exchange itself failed, and it is not tried again. An answer with
        // an error status comes back as true with that status filled in.
        if (!SendStorageServerRequest(*request, body.data(), body.size(), user, password, status)) {
            log_warn("NVR user file: %s %s not sent: %s\n", verb, object.c_str(), request->error().describe().c_str());
            return false;
        }
    }
    if (status != 200) {
        log_info("NVR user file: %s %s answered %d\n", verb, object.c_str(), status);
        return false;
    }
    // The callback must run before close(), because it still reads headers and, for a GET, the
    // body from the request.
    const bool ok = on_ok(*request);
    request->close();
    return ok;
}

// Works on a request that has been answered. Nothing is returned both for an absent header and for
// one that does not parse, and the log line tells the two apart.
std::optional<platform::clock::SystemTime> last_modified(platform::http::Request& request) {
    const std::optional<std::string> value = request.header("Last-Modified");
    platform::clock::SystemTime t;
    if (!value || !NVR_ParseHttpDate(*value, t)) {
        // The header is text from the server, so at most 64 characters of it go to the log.
        log_warn("NVR user file: %s answered without a valid Last-Modified (%s)\n", request.object().c_str(),
                 value ? value->substr(0, 64).c_str() : "none");
        return std::nullopt;
    }
    return t;
}

}  // namespace

// With a valid fd the path is not used at all. The download needs this: until commit the path
// still names the old file, or none.
bool NVR_SetFileTime(const std::string& path, const platform::clock::SystemTime& utc, int fd) {
    platform::clock::FileTime ft = 0;
    if (!platform::clock::system_time_to_file_time(utc, ft)) return false;
    timespec times[2];
    // Access and modification time get the same value in whole seconds, which is as fine as an
    // HTTP date goes.
    times[0].tv_sec = times[1].tv_sec = platform::clock::unix_from_file_time(ft);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (fd >= 0) return ::futimens(fd, times) == 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool NVR_GetUserFileTime(int32_t kind, std::u16string_view host, std::u16string_view port, std::u16string_view user,
                         std::u16string_view password, platform::clock::SystemTime& out) {
    out = {};
    // The callback's answer is the result, so a 200 without a usable date still gives false and
    // leaves the output zeroed.
    return transfer("HEAD", kind, host, port, user, password, {}, [&](platform::http::Request& request) {
        const auto t = last_modified(request);
        if (t) out = *t;
        return t.has_value();
    });
}

bool NVR_DownloadUserFile(const std::string& path, int32_t kind, std::u16string_view host, std::u16string_view port,
                          std::u16string_view user, std::u16string_view password) {
    return transfer("GET", kind, host, port, user, password, {}, [&](platform::http::Request& request) {
        platform::fs::AtomicFile file;
        // Bytes go to the temporary file, so each return before commit() leaves the file at the
        // path as it was.
        if (const std::error_code ec = file.open(path, 0600)) {
            log_warn("NVR_DownloadUserFile: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
            return false;
        }
        std::vector<char> buf(65536);
        size_t total = 0;
        for (;;) {
            size_t got = 0;
            if (!request.read(buf.data(), buf.size(), got)) {
                log_warn("NVR_DownloadUserFile: %s cut short after %zu bytes: %s\n", request.object().c_str(), total,
                         request.error().describe().c_str());
                return false;
            }
            // A successful read of zero bytes is the end of the body. A broken transfer is a
            // failed read and is handled above.
            if (got == 0) break;
            total += got;
            // Checked before the write, so the piece that crosses the limit is not stored. A body
            // of exactly the limit passes.
            if (total > kNvrUserFileMaxBytes) {
                log_warn("NVR_DownloadUserFile: %s is larger than %zu bytes\n", request.object().c_str(),
                         kNvrUserFileMaxBytes);
                return false;
            }
            if (const std::error_code ec = file.write(buf.data(), got)) {
                log_warn("NVR_DownloadUserFile: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
                return false;
            }
        }
        if (total == 0) {
            // The server keeps no such file: neither does the viewer.
            file.discard();
            // A file that was already absent is the wanted result too, so ENOENT counts as
            // success.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
            return true;
        }
        const auto t = last_modified(request);
        // The time is set through the open descriptor before the commit, so the new file appears
        // at its path with the server's time already on it. A missing date ends the call here,
        // with the old file still in place.
        if (!t || !NVR_SetFileTime(path, *t, file.fd())) return false;
        if (const std::error_code ec = file.commit()) {
            log_warn("NVR_DownloadUserFile: cannot replace %s: %s\n", path.c_str(), ec.message().c_str());
            return false;
        }
        return true;
    });
}

bool NVR_UploadUserFile(const std::string& path, int32_t kind, std::u16string_view host, std::u16string_view port,
                        std::u16string_view user, std::u16string_view password) {
    // transfer() makes the same check, but doing it here first avoids reading up to 64 MiB from
    // disk for a kind that cannot be sent.
    if (kind_value(kind) == nullptr) return false;
    std::string body;
    if (const std::error_code ec = platform::fs::read_file(path, body, kNvrUserFileMaxBytes)) {
        log_warn("NVR_UploadUserFile: cannot read %s: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    if (body.empty()) return false;
    return transfer("POST", kind, host, port, user, password, body, [&](platform::http::Request& request) {
        // The server has already accepted the file at this point, so a missing date or a failed
        // time change does not turn the upload into a failure.
        if (const auto t = last_modified(request)) (void)NVR_SetFileTime(path, *t);
        return true;
    });
}
