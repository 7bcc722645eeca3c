// A temporary data folder for one test: DAZ_ROOT points into it while the
// fixture lives, and everything below it is removed afterwards.
#pragma once

#include "platform/testing/temp_dir.h"

class TempRoot : public platform::testing::TempDazRootTest {
  protected:
    const std::filesystem::path root_ = tmp_.path();
};
