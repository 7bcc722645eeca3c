// Placeholder formatter: plain C conversions only, until the Windows meanings land.
#include "platform/text/format.h"

#include <cstdio>
#include <vector>

namespace platform::text {

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::vector<char> buf(size_t(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    return std::string(buf.data(), size_t(n));
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

std::u16string vformatw(const char16_t*, va_list) { return {}; }

std::u16string formatw(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = vformatw(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace platform::text
