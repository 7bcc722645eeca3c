// Replacing a file whole: a temporary file in the target's folder, flushed to
// disk, then renamed over the target, so that a crash leaves the old or the
// new file and never a torn one. Kept in one function so that the platform's
// file-system layer can take its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "nvr/lib/recording/document/writer.h"

namespace {

int write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += size_t(n);
    }
    return 0;
}

}  // namespace

int nvrxml_replace_file(const char* path, std::string_view bytes, unsigned mode) {
    if (!path || !*path) return EINVAL;
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    std::string tmp = folder + "/DAZXXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return errno;
    int err = ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
    if (!err) err = write_all(fd, bytes);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return err;
    }
    // The rename itself is durable only once the folder is flushed.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return 0;
}
