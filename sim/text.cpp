// Text encodings of the camera servers' replies.
#include "sim/text.h"

#include <iconv.h>

#include "platform/text/utf.h"

namespace camsim {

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
    iconv_t cd = iconv_open("EUC-JP", "UTF-8");
    if (cd == iconv_t(-1)) return std::nullopt;
    std::string out(utf8.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == size_t(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::string percent_encode(std::string_view bytes, bool plusForSpace) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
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
