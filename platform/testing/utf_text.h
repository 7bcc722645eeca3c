// UTF-16 text of the tests as UTF-8 and back.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/utf.h"

namespace platform::testing {

inline std::string narrow(std::u16string_view s) { return platform::text::utf16_to_utf8(s); }
inline std::u16string wide(std::string_view s) { return platform::text::utf8_to_utf16(s); }

}  // namespace platform::testing
