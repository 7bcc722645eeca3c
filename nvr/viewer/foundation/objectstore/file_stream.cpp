// File forms of the byte streams, buffered.
#include "nvr/viewer/foundation/objectstore/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nvr/lib/support/log.h"

namespace {
// Moves bytes between the byte streams and file descriptors through a 64 KiB buffer on each side.
// Output collects in buffer_ until flush hands it to the append descriptor or the atomic file, and
// close does the last flush before it commits or discards. Input refills its buffer once begin_
// meets end_. A failure sets error_, which stops further transfer.
constexpr size_t kBufferSize = 64 * 1024;
}

FileOutputStream::FileOutputStream(const std::string& path, bool append, bool text)
    : OutputStream(text), append_(append) {
    if (append) {
        appendFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        error_ = appendFd_ < 0;
    } else {
        error_ = bool(atomic_.open(path, 0600));
    }
    buffer_.reserve(kBufferSize);
}

FileOutputStream::~FileOutputStream() {
    close();
}

void FileOutputStream::putBytes(const void* data, size_t count) {
    if (error_ || closed_) return;
    buffer_.append(static_cast<const char*>(data), count);
    if (buffer_.size() >= kBufferSize) flush();
}

bool FileOutputStream::flush() {
    if (error_ || buffer_.empty()) return !error_;
    // Appended bytes reach the target at each flush, so a later error leaves the earlier ones in
    // the file; atomic_ shows nothing at the path until commit.
    std::error_code ec = append_ ? platform::fs::write_full(appendFd_, buffer_.data(), buffer_.size())
                                 : atomic_.write(buffer_);
    // Dropped even when the write failed: error_ then refuses more data, so a partly written
    // buffer is not sent twice.
    buffer_.clear();
    if (ec) {
        log_warn("FileOutputStream::flush: %s\n", ec.message().c_str());
        error_ = true;
    }
    return !error_;
}

bool FileOutputStream::close() {
    if (closed_) return good();
    bool ok = good() && flush();
    if (append_) {
        if (appendFd_ >= 0 && ::close(appendFd_) != 0) ok = false;
        appendFd_ = -1;
    } else if (ok) {
        if (std::error_code ec = atomic_.commit()) {
            log_warn("FileOutputStream::close: %s\n", ec.message().c_str());
            ok = false;
        }
    } else {
        atomic_.discard();
    }
    error_ = error_ || !ok;
    closed_ = true;
    return ok;
}

FileInputStream::FileInputStream(const std::string& path, bool text)
    : InputStream(text), buffer_(new uint8_t[kBufferSize]) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        size_ = uint64_t(st.st_size);
    } else if (fd_ >= 0) {
        error_ = true;
    }
}

FileInputStream::~FileInputStream() {
    if (fd_ >= 0) ::close(fd_);
}

size_t FileInputStream::getBytes(void* data, size_t count) {
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < count && fd_ >= 0 && !error_) {
        if (begin_ == end_) {
            ssize_t n;
            do {
                n = ::read(fd_, buffer_.get(), kBufferSize);
            } while (n < 0 && errno == EINTR);
            if (n < 0) error_ = true;
            // Zero means end of file: the caller gets a short count and error_ stays clear.
            if (n <= 0) break;
            begin_ = 0;
            end_ = size_t(n);
        }
        size_t take = std::min(count - done, end_ - begin_);
        std::memcpy(out + done, buffer_.get() + begin_, take);
        begin_ += take;
        done += take;
    }
    // Counts bytes handed out, not bytes read ahead: after 10 of a 100-byte file, remaining()
    // gives 90 although the buffer already holds them.
    consumed_ += done;
    return done;
}
