// The maker's file interface under "/-qvdata-/", a virtual store per server
// (never the host's files): the panorama file "/usr/set/camera1.jpg" (camera
// 1's panorama store) read, written and deleted, and the generated system
// logs under "/var/log" read and listed. Every other path answers 403.
#include <algorithm>

#include "sim/server_internal.h"

namespace camsim {
namespace {

// Serves a small virtual file store: one panorama picture held in memory and system logs generated
// anew for a request. makerFile() picks the branch by operation and method, checks the path and
// answers through send(). The picture is an immutable shared buffer in panoramas_[0], swapped
// under mutex_, so a download keeps the buffer it took while an upload replaces it. The log
// settings are copied under the same mutex at the start, so one request works with one set of
// them.
constexpr const char* kPanoramaPath = "/usr/set/camera1.jpg";
constexpr const char* kLogDir = "/var/log";

// "Apr  1 09:12": the time of a log's last line that carries one (its first 12 characters).
std::string modified_text(const std::string& log) {
    // Returned as it is when no line of the log carries a date.
    std::string last = "Jan  1 00:00";
    for (size_t start = 0; start < log.size();) {
        // A last line without a line end counts too: find() then gives npos, and min() turns that
        // into the log's length.
        const size_t end = std::min(log.find('\n', start), log.size());
        // Lines starting with "---" fail the capital-letter test. The length is tested first,
        // which guarantees that index 3 and the 12 characters copied exist.
        if (end - start > 15 && log[start] >= 'A' && log[start] <= 'Z' && log[start + 3] == ' ')
            last = log.substr(start, 12);
        start = end + 1;
    }
    return last;
}

}  // namespace

void CameraServer::setCameraLogs(LogOptions options, std::string listForm) {
    std::lock_guard lock(mutex_);
    profile_.logs = options;
    profile_.logList = std::move(listForm);
}

bool CameraServer::makerFile(Exchange& ex, const std::string& op) {
    const HttpRequest& q = ex.req;
    const std::string* p = q.param("path");
    const std::string path = p ? *p : "";
    Reply r;
    r.fixedLineEnds = true;
    auto status = [&](int code) {
        r.status = code;
        r.body.clear();
        return send(ex, r);
    };
    // The branches below take this lock again just around their access to panoramas_, and they
    // release it before they reply.
    std::unique_lock lock(mutex_);
    const LogOptions logs = profile_.logs;
    const std::string listForm = profile_.logList;
    const bool failing = listForm == "failing";
    lock.unlock();
    // The log files as listed: name and bytes (generated on each request from the same seed).
    auto logFile = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "messages") return failing ? std::string() : camera_log_text(logs, false);
        if (name == "messages.old") return camera_log_text(logs, true);
        if (name == "messages.1" && listForm == "extra") return std::string();
        return std::nullopt;
    };

    if (op == "FileData" && q.method == "POST") {
        if (path != kPanoramaPath) return status(403);
        const std::string* overwrite = q.param("overwrite");
        const std::string* offsetText = q.param("offset");
        if (q.body.size() > profile_.uploadLimit) return status(500);
        lock.lock();
        // A reference into the store, so the assignment below replaces the stored picture; it is
        // used while the lock is held.
        std::shared_ptr<const Bytes>& held = panoramas_[0];
        Bytes file;
        if (offsetText) {
            // A continuation appends exactly at the length held, nowhere else.
            int offset = -1;
            // With 1000 bytes held only offset=1000 is taken, with nothing held only offset=0. The
            // size limit applies to the sum, not just to this piece.
            const size_t length = held ? held->size() : 0;
            if (!to_int(*offsetText, offset) || offset != int64_t(length) ||
                length + q.body.size() > profile_.uploadLimit) {
                lock.unlock();
                return status(500);
            }
            // The held buffer is const and a download may be reading it, so the continuation grows
            // a copy that then takes its place.
            if (held) file = *held;
        } else if (held && !(overwrite && *overwrite == "yes")) {
            lock.unlock();
            return status(500);  // a file is there and the upload does not replace it
        }
        file.insert(file.end(), q.body.begin(), q.body.end());
        held = std::make_shared<const Bytes>(std::move(file));
        lock.unlock();
        r.body = "OK\n";
        return send(ex, r);
    }
    if (op == "FileData") {
        if (path == kPanoramaPath) {
            lock.lock();
            const std::shared_ptr<const Bytes> held = panoramas_[0];
            lock.unlock();
            if (!held) return status(404);
            r.contentType = "image/jpeg";
            r.body.assign(held->begin(), held->end());
            return send(ex, r);
        }
        const std::string dir = std::string(kLogDir) + "/";
        // Only a direct child of the log directory passes: "/var/log/a/b" gives 403, while an
        // unknown name directly below it gives 404.
        if (path.rfind(dir, 0) != 0 || path.find('/', dir.size()) != std::string::npos) return status(403);
        const std::string name = path.substr(dir.size());
        if (failing && name == "messages") return status(500);
        const std::optional<std::string> text = logFile(name);
        if (!text) return status(404);
        r.body = *text;
        return send(ex, r);
    }
    if (op == "FileDelete") {
        if (path != kPanoramaPath) return status(403);
        lock.lock();
        // reset() does nothing when no picture is held, so a second delete answers OK as well.
        panoramas_[0].reset();
        lock.unlock();
        r.body = "OK\n";
        return send(ex, r);
    }
    if (op == "FileList") {
        if (path != kLogDir && path != std::string(kLogDir) + "/") return status(403);
        auto entry = [&](const std::string& name) {
            const std::string text = logFile(name).value_or("");
            const std::string size = std::to_string(failing && name == "messages" ? 0 : text.size());
            // An empty log has no dated line of its own, so its entry borrows the time of
            // "messages.old".
            return size + " " + modified_text(text.empty() ? camera_log_text(logs, true) : text) + " " +
                   (listForm == "no-name" ? name == "messages" ? "syslog" : "syslog.0" : name) + "\r\n";
        };
        std::string list = listForm == "no-digits" ? "lost+found\r\n" : "";
        if (listForm == "old-first")
            list += entry("messages.old") + entry("messages");
        else
            list += entry("messages") + entry("messages.old");
        if (listForm == "extra") list += entry("messages.1");
        r.body = list;
        return send(ex, r);
    }
    return status(404);
}

}  // namespace camsim
