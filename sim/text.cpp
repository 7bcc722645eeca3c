// Text encodings of the camera servers' replies.
#include "sim/text.h"

#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace camsim {

// Turns UTF-8 text and status numbers into the byte strings the replies carry. The functions share
// no state and can be called in any order; since percent_encode works on raw bytes, it also takes
// the bytes utf16be or euc_jp yields.
std::string utf16be(std::string_view utf8) {
    std::u16string wide = platform::text::utf8_to_utf16(utf8);
    std::string out;
    out.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    return out;
}

std::optional<std::string> euc_jp(std::string_view utf8) {
    return platform::text::convert_encoding(utf8, "UTF-8", "EUC-JP");
}

std::string percent_encode(std::string_view bytes, bool plusForSpace) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte such as 0xE3 gives the indices 14 and 3 and becomes %E3; a negative
    // char would index before kHex.
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else if (c == ' ' && plusForSpace) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string moonfield_status_text(int status) {
    if (status == 501) return "501 Unknown Connection ID";
    if (status == 301) return "301 No Camera Control Right";
    return std::to_string(status);
}

}  // namespace camsim
