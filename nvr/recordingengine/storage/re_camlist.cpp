// The camera list of a drive: header on creation, entries appended before
// the footer, which is written again after every entry.
#include "nvr/recordingengine/storage/re_camlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "nvr/lib/recording/document/writer.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "platform/text/utf.h"

namespace {

constexpr std::string_view kHeader = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<DAZ-CAMERALIST>\r\n";
constexpr std::string_view kFooter = RE_CAMLIST_FOOTER;
constexpr std::string_view kEntryEnd = "</CAMERA>\r\n";

std::mutex& list_lock() {
    static std::mutex m;
    return m;
}

bool pwrite_all(int fd, std::string_view s, off_t at) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t w = ::pwrite(fd, s.data() + done, s.size() - done, at + static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Where the next entry goes: after the last complete entry (or the header).
// A file left without its footer by a failed write is cut back to its last
// complete entry instead of being deleted, so the catalogue keeps its history.
off_t entry_position(int fd, off_t size) {
    if (size < static_cast<off_t>(kHeader.size())) return -1;
    std::string body(static_cast<size_t>(size), '\0');
    if (::pread(fd, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size())) return -1;
    if (body.compare(0, kHeader.size(), kHeader) != 0) return -1;
    const size_t last = body.rfind(kEntryEnd);
    if (last == std::string::npos || last < kHeader.size()) return static_cast<off_t>(kHeader.size());
    return static_cast<off_t>(last + kEntryEnd.size());
}

std::string entry(uint64_t id, const std::u16string& en, const std::u16string& ja) {
    char head[64];
    std::snprintf(head, sizeof head, "<CAMERA id=\"%016llx\">\r\n", static_cast<unsigned long long>(id));
    std::string e = head;
    e += "  <NAME language=\"English\">" + platform::text::utf16_to_utf8(nvrxml_escape(en)) + "</NAME>\r\n";
    e += "  <NAME language=\"Japanese\">" + platform::text::utf16_to_utf8(nvrxml_escape(ja)) + "</NAME>\r\n";
    e += kEntryEnd;
    return e;
}

}  // namespace

int re_CameraListAppend(const std::string& path, uint64_t id, const std::u16string& name_en,
                        const std::u16string& name_ja) {
    std::lock_guard lock(list_lock());
    const std::string e = entry(id, name_en, name_ja);
    if (e.size() > RE_CAMLIST_ENTRY_MAX) {
        log_error("Camera list entry of %016llx too long (%zu bytes)\n", static_cast<unsigned long long>(id),
                  e.size());
        return -1;
    }
    if (re_MakePath(path, true) != 0) {
        log_error("Error creating path %s\n", path.c_str());
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_error("Error opening camera list %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    struct stat st {};
    off_t at = -1;
    if (::fstat(fd, &st) == 0) {
        if (st.st_size == 0) {
            at = pwrite_all(fd, kHeader, 0) ? static_cast<off_t>(kHeader.size()) : -1;
        } else {
            at = entry_position(fd, st.st_size);
        }
    }
    if (at < 0) {
        log_error("Camera list %s is not ours; left alone\n", path.c_str());
        ::close(fd);
        return -1;
    }
    // Entry and footer in one write, then the cut: at every moment the file
    // is either the old one or holds the new entry and its footer.
    const std::string tail = e + std::string(kFooter);
    const bool ok = pwrite_all(fd, tail, at) && ::ftruncate(fd, at + static_cast<off_t>(tail.size())) == 0 &&
                    ::fdatasync(fd) == 0;
    if (!ok) log_error("Error writing camera list %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    return ok ? 0 : -1;
}

int re_CameraListAdd(CameraEntry* camera) {
    if (camera == nullptr || camera->drive == 0) return 0;
    RecordingDrive* d = re_FindDriveByLetter(camera->drive);
    if (d == nullptr) return 0;
    uint64_t id;
    std::u16string en, ja;
    {
        std::lock_guard lock(camera->lock);
        id = camera->id;
        en = camera->name_en;
        ja = camera->name_ja;
    }
    if (re_CameraListAppend(d->camera_list, id, en, ja) != 0) {
        std::lock_guard lock(camera->lock);
        camera->error_flags |= RE_CAMERR_CAMERA_LIST;
        return -1;
    }
    std::lock_guard lock(camera->lock);
    camera->error_flags &= ~RE_CAMERR_CAMERA_LIST;
    return 0;
}
