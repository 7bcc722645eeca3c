// One DepotSetup per storage server: the core's run/DepotSetup.lock, and a
// local socket beside it named "NVR_StorageServerConfiguration" through which
// a second start asks the first to raise its window.
#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>

#include "nvr/depotsetup/core/ssc_instance.h"

enum class SSC_InstanceResult { First, Signalled, OtherAccount };

class SSC_SingleInstance {
  public:
    // First: this process holds the lock and listens; `activate` runs on the
    // UI thread for each later start. Signalled: the running copy was asked
    // to raise its window. OtherAccount: a copy runs that could not be reached
    // (`error` says why).
    SSC_InstanceResult Ensure(std::function<void()> activate, std::string& error);

    // The socket's path for this storage server.
    static QString SocketPath();

  private:
    SSC_InstanceLock lock_;
    std::unique_ptr<QLocalServer> server_;
};
