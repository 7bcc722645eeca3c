// One viewer per user: the instance lock, and a local socket beside it on
// which the first copy hears later starts. A later start hands the first its
// command line (passwords masked) and ends; the first brings its window
// forward. A restart of the viewer itself waits for the old copy's lock
// instead of asking it anything.
#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "nvr/viewer/shell/instance_lock.h"

enum class CUI_InstanceResult {
    kFirst,      // this copy runs: it holds the lock (and listens when it could)
    kActivated,  // another copy runs and was asked to come forward
    kOtherCopy,  // another copy runs and could not be reached
    // A restart whose old copy still held the lock at the end of the wait: this copy runs
    // anyway, without the lock and without listening (the old copy ends on its own).
    kRestartWithoutLock,
};

class CUI_SingleInstance {
  public:
    // How long a later start tries to reach the first copy, which may hold
    // the lock a moment before it listens.
    static constexpr int kConnectWaitMs = 5000;

    CUI_SingleInstance() = default;
    ~CUI_SingleInstance() { Release(); }
    CUI_SingleInstance(const CUI_SingleInstance&) = delete;
    CUI_SingleInstance& operator=(const CUI_SingleInstance&) = delete;

    // `restarting`: started by the viewer's own restart, so the old copy's
    // lock is waited for (the restart wait), and the copy runs even when the
    // old one still holds it then. `command_line`:
    // what a later start sends. `on_activation` runs on this thread's event
    // loop with each later start's (masked) command line.
    CUI_InstanceResult Ensure(bool restarting, const std::u16string& command_line,
                              std::function<void(const QString&)> on_activation,
                              std::string* error = nullptr);

    // Stops listening and lets the lock go (before the viewer restarts itself).
    void Release();

    // How long a restart waits for the old copy's lock (CUI_InstanceLock::kRestartWait).
    void SetRestartWait(std::chrono::milliseconds wait) { restart_wait_ = wait; }

  private:
    std::chrono::milliseconds restart_wait_ = CUI_InstanceLock::kRestartWait;
    CUI_InstanceLock lock_;
    std::unique_ptr<QLocalServer> server_;
};
