// The viewer log started in a temporary viewer data folder for one test, and read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "nvr/viewer/foundation/nvr_log.h"
#include "platform/testing/temp_dir.h"

// Points HALVI_VIEWER_ROOT at `path` while it lives.
class ScopedViewerRoot {
  public:
    // The old value is copied before setenv runs, because setenv may invalidate the pointer getenv
    // returned. It stays empty if the variable was unset, which the destructor needs to tell unset
    // from "".
    explicit ScopedViewerRoot(const std::filesystem::path& path) {
        if (const char* old = ::getenv("HALVI_VIEWER_ROOT")) old_ = old;
        ::setenv("HALVI_VIEWER_ROOT", path.c_str(), 1);
    }
    ~ScopedViewerRoot() {
        if (old_) {
            ::setenv("HALVI_VIEWER_ROOT", old_->c_str(), 1);
        } else {
            ::unsetenv("HALVI_VIEWER_ROOT");
        }
    }
    ScopedViewerRoot(const ScopedViewerRoot&) = delete;
    ScopedViewerRoot& operator=(const ScopedViewerRoot&) = delete;

  private:
    std::optional<std::string> old_;
};

class LogCapture {
  public:
    // The level is set after the log has started, since starting leaves it at LOG_LEVEL_ERROR.
    explicit LogCapture(int level) {
        EXPECT_TRUE(tmp_.ok());
        EXPECT_EQ(nvr_ViewerLogInit(), 0);
        log_set_level(level);
    }
    // This body runs before the members are destroyed, so the log shuts down while its folder and
    // the variable are still in place.
    ~LogCapture() { log_shutdown(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::filesystem::path file(const char* name = "operatorconsole_log_0.txt") const {
        return tmp_.path() / "logs" / name;
    }
    std::string text() const { return platform::testing::read_text(file()); }

  private:
    // Must stay declared before root_, which takes its path while being constructed.
    platform::testing::TempDir tmp_{"nvr-viewer-log"};
    ScopedViewerRoot root_{tmp_.path()};
};
