// Runs DepotSetup's service control off the UI thread: every status query,
// start, stop and restart goes, in order, to one worker thread (a wedged
// service manager then never freezes the window), and each job's result
// comes back to the UI thread as a snapshot.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "nvr/depotsetup/core/ssc_services.h"
#include "platform/thread/thread.h"

struct SSC_ServiceSnapshot {
    SSC_ServiceDisplay display;
    int recording = platform::service::kServiceNotFound;
    int access = platform::service::kServiceNotFound;
    bool restarting = false;
    uint64_t job = 0;  // the number of the job that took it
};

class SSC_ServiceWorker {
  public:
    using Receiver = std::function<void(const SSC_ServiceSnapshot&)>;

    // Snapshots go to `receiver` on the UI thread while `context` lives.
    SSC_ServiceWorker(std::unique_ptr<SSC_ServiceControl> control, QObject* context, Receiver receiver);
    // Waits for the job under way.
    ~SSC_ServiceWorker();
    SSC_ServiceWorker(const SSC_ServiceWorker&) = delete;
    SSC_ServiceWorker& operator=(const SSC_ServiceWorker&) = delete;

    // The status tick (skipped while an earlier tick still waits).
    // Each returns its job's number (0: refused); jobs run in that order.
    uint64_t Tick();
    uint64_t Start();
    uint64_t Stop();
    uint64_t Restart();
    // Whether the services run as root (asked once, on the worker).
    bool RunAsLocalSystem();
    // The backend's kind ("systemd", "supervisor", ...).
    const char* Kind() const { return control_->backend().kind(); }

  private:
    uint64_t Run(std::function<void(SSC_ServiceControl&)> job, bool show);

    std::unique_ptr<SSC_ServiceControl> control_;
    QPointer<QObject> context_;
    Receiver receiver_;
    std::atomic<bool> tick_pending_{false};
    std::unique_ptr<platform::thread::Thread> thread_;  // last: it goes first
    uint64_t jobs_ = 0;                                 // UI thread
};
