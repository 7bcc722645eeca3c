// Byte streams over files, in binary mode (no line-end translation: the text
// encoding writes its CR LF itself). A new file (not append) is written beside
// its target and put in its place when the stream closes complete, so a
// crash or an error while saving leaves the previous file whole. Files are
// created with mode 0600: caches hold credentials.
#pragma once

#include <memory>
#include <string>

#include "nvr/viewer/foundation/objectstore/byte_stream.h"
#include "platform/fs/file_io.h"

class FileOutputStream final : public OutputStream {
  public:
    // `path` is UTF-8. With `append` the file is extended in place
    // (created when missing); otherwise it is replaced on close.
    FileOutputStream(const std::string& path, bool append, bool text);
    ~FileOutputStream() override;

    // Writes out what is buffered and puts the file in place; false when
    // anything failed (a replaced file then keeps its old contents). The
    // destructor closes a stream not closed yet.
    bool close();

  protected:
    void putBytes(const void* data, size_t count) override;
    bool streamGood() const override { return !error_; }

  private:
    bool flush();

    platform::fs::AtomicFile atomic_;
    int appendFd_ = -1;
    bool append_;
    bool closed_ = false;
    bool error_ = false;
    std::string buffer_;
};

class FileInputStream final : public InputStream {
  public:
    FileInputStream(const std::string& path, bool text);
    ~FileInputStream() override;

    uint64_t remaining() const override { return size_ > consumed_ ? size_ - consumed_ : 0; }

  protected:
    size_t getBytes(void* data, size_t count) override;
    bool streamGood() const override { return fd_ >= 0 && !error_; }

  private:
    int fd_ = -1;
    bool error_ = false;
    uint64_t size_ = 0;
    uint64_t consumed_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t begin_ = 0, end_ = 0;
};
