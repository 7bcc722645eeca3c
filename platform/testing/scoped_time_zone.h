// The process's local time zone (TZ) set for a test's scope: the C library reads the zone when
// the scope begins and reads the old one back when it ends.
#pragma once

#include <time.h>

#include <optional>

#include "platform/testing/scoped_env.h"

namespace platform::testing {

class ScopedTimeZone {
  public:
    // `zone` as TZ takes it, e.g. "UTC" or "Europe/Berlin".
    explicit ScopedTimeZone(const char* zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }
    ~ScopedTimeZone() {
        env_.reset();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<ScopedEnv> env_;
};

}  // namespace platform::testing
