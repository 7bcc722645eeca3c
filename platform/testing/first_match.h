// The first capture group of a regular expression's first match in a text, or "".
#pragma once

#include <regex>
#include <string>

namespace platform::testing {

inline std::string first_match(const std::string& text, const char* pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

}  // namespace platform::testing
