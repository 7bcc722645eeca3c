// UTF-16 text of the camera client as UTF-8 and back, for the camera client's tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/utf.h"

namespace kxc_testing {

inline std::string narrow(std::u16string_view s) { return platform::text::utf16_to_utf8(s); }
inline std::u16string wide(std::string_view s) { return platform::text::utf8_to_utf16(s); }

}  // namespace kxc_testing
