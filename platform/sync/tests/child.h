// Test helpers: a temporary DAZ_ROOT, child processes (platform/testing/child.h)
// and a way for a root child to drop its rights.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing/child.h"
#include "platform/testing/temp_dir.h"

class SyncTest : public platform::testing::TempDazRootTest {
  protected:
    const std::filesystem::path root_ = tmp_.path();
};

using platform::testing::Child;

// In a child run by root: becomes an ordinary account with the given group.
inline bool drop_to(gid_t gid) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(65534) == 0;
}
