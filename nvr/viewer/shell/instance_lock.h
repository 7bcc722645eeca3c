// One viewer per user: an exclusive flock on "operatorconsole.lock" in the
// user's runtime folder ($XDG_RUNTIME_DIR/halvi, mode 0700; the viewer data
// folder's "run/" when the variable is unset). The kernel drops the lock when
// its holder dies, so a crash never locks the next start out. Beside it the
// first copy listens on a local socket for the activation requests of later
// starts (see qt/single_instance.h).
//
// A start made by the viewer's own restart ("-appstart=") waits a bounded
// time for the old copy to let go, as that copy ends only after it started
// the new one (and runs without the lock when the old copy keeps it longer).
#pragma once

#include <chrono>
#include <string>

#include "platform/sync/file_lock.h"

class CUI_InstanceLock {
  public:
    // How long a restart waits for the old copy's lock.
    static constexpr std::chrono::milliseconds kRestartWait{10000};

    CUI_InstanceLock() = default;
    CUI_InstanceLock(const CUI_InstanceLock&) = delete;
    CUI_InstanceLock& operator=(const CUI_InstanceLock&) = delete;

    // "<runtime folder>/halvi/" (created 0700), ending in "/"; "" when no
    // folder can be had.
    static std::string Folder();
    static std::string LockPath() { return Folder() + "operatorconsole.lock"; }
    static std::string SocketPath() { return Folder() + "operatorconsole.sock"; }

    // Takes the lock, waiting at most `wait` (zero: one try). False when
    // another copy holds it then, or the file cannot be had (`error` says so).
    bool Acquire(std::chrono::milliseconds wait, std::string* error = nullptr);
    bool Held() const { return guard_.owns(); }
    void Release() { guard_.release(); }

  private:
    platform::sync::LockGuard guard_;
};
