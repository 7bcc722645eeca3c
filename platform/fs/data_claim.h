// One program's exclusive claim of a data folder: two recording engines (or
// two access engines) on one folder would take each other's open files for
// left-overs. The claim is an flock on run/<name>.lock, released by the kernel
// when its holder dies, so a crash never leaves a stale claim behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

namespace platform::fs {

class DataFolderClaim {
  public:
    DataFolderClaim() = default;
    DataFolderClaim(const DataFolderClaim&) = delete;
    DataFolderClaim& operator=(const DataFolderClaim&) = delete;
    DataFolderClaim(DataFolderClaim&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataFolderClaim& operator=(DataFolderClaim&& other) noexcept;
    ~DataFolderClaim() { release(); }

    bool held() const { return fd_ >= 0; }
    void release();

  private:
    friend std::error_code claim_data_folder(std::string_view, DataFolderClaim&, pid_t*);
    int fd_ = -1;
};

// Takes the claim `name` (a plain file name such as "capturedaemon") of the
// current data folder without waiting, and writes this process's id into the
// lock file. resource_unavailable_try_again when another process holds it
// (its id in `holder` when known, else 0); other errors when run/ cannot be
// made or the lock file cannot be opened.
[[nodiscard]] std::error_code claim_data_folder(std::string_view name, DataFolderClaim& out,
                                                pid_t* holder = nullptr);

}  // namespace platform::fs
