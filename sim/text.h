// Text encodings of the camera servers' replies: UTF-16BE lists, EUC-JP and
// UTF-8 names in percent form, and the Moonfield-Status texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace camsim {

// UTF-8 text as UTF-16 big-endian bytes (line ends become 00 0A).
std::string utf16be(std::string_view utf8);
// UTF-8 text in EUC-JP (iconv); nothing when a character has no EUC-JP form.
std::optional<std::string> euc_jp(std::string_view utf8);
// Every byte outside [A-Za-z0-9] as "%XX" (upper-case hex); blanks as "+"
// when `plusForSpace`.
std::string percent_encode(std::string_view bytes, bool plusForSpace = false);
// "Moonfield-Status" value: the number, with the reason the client looks for
// after 501 and 301.
std::string moonfield_status_text(int status);

}  // namespace camsim
