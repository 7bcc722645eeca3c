// One DepotSetup per storage server: a flock on run/DepotSetup.lock held for
// the whole run, with the holder's pid written in it. The kernel drops the
// lock when its holder dies, so a crashed tool never locks the next one out.
#pragma once

#include <string>
#include <sys/types.h>

class SSC_InstanceLock {
  public:
    SSC_InstanceLock() = default;
    ~SSC_InstanceLock();
    SSC_InstanceLock(const SSC_InstanceLock&) = delete;
    SSC_InstanceLock& operator=(const SSC_InstanceLock&) = delete;

    // True when this process now holds the lock. Otherwise `holder` is the
    // pid of the running instance (0 when unknown) and `error` says why.
    bool Acquire(pid_t& holder, std::string& error);
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};
