// UTF-16 text of the camera client as UTF-8 and back, for the camera client's tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/testing/utf_text.h"

namespace kxc_testing {

using platform::testing::narrow;
using platform::testing::wide;

}  // namespace kxc_testing
