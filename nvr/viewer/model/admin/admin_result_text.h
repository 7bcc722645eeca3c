// The viewer's text of a result code the recording engine answered (strings 1000 + code, with
// their English built in): what error boxes and error lines of administration requests show.
#pragma once

#include <cstdint>
#include <string>

// The first of the string ids; code n has kAdminResultStringIds + n.
inline constexpr uint32_t kAdminResultStringIds = 1000;
// One past the highest code that has a text.
inline constexpr int32_t kAdminResultTextCodes = 20;

// The text of result code `code` in the user's language; empty for a code without one.
std::u16string Admin_ResultText(int32_t code);
