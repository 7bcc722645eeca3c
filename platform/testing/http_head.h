// Reading an HTTP message head as tests receive it (lines ending in CRLF, or LF alone).
#pragma once

#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform::testing {

// The value of the head's Content-Length header; 0 when it has none or a negative one.
inline size_t content_length(std::string_view head) {
    constexpr std::string_view kName = "content-length:";
    size_t pos = 0;
    while (pos < head.size()) {
        size_t eol = head.find('\n', pos);
        if (eol == std::string_view::npos) eol = head.size();
        const std::string_view line = head.substr(pos, eol - pos);
        if (line.size() > kName.size() && ::strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
            const long long value = std::strtoll(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
            return value < 0 ? 0 : size_t(value);
        }
        pos = eol + 1;
    }
    return 0;
}

}  // namespace platform::testing
