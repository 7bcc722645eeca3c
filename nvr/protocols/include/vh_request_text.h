// Small text helpers the protocol plug-ins build their requests with. Header
// only, so that each plug-in carries its own copy and exports nothing more.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace vh_text {

inline void append_ascii(std::u16string& out, std::string_view ascii) {
    for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

inline void append_int(std::u16string& out, int64_t value) {
    append_ascii(out, std::to_string(value));
}

// A nullable connection id as text.
inline std::u16string_view id_text(const char16_t* id) {
    return id == nullptr ? std::u16string_view() : std::u16string_view(id);
}

// The connection id with every "connection_id" turned into "s".
inline void append_short_id(std::u16string& out, const char16_t* id) {
    static constexpr std::u16string_view kKey = u"connection_id";
    std::u16string_view text = id_text(id);
    for (size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(kKey)) {
            out.push_back(u's');
            at += kKey.size();
        } else {
            out.push_back(text[at++]);
        }
    }
}

// The frame rate in thousandths, printed as "%02.0f" prints it.
inline void append_rate_milli(std::u16string& out, float rate) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02.0f", static_cast<double>(rate) * 1000.0);
    append_ascii(out, buffer);
}

// A word of a list by a caller's index; nothing for an index outside it.
inline bool append_word(std::u16string& out, std::span<const char* const> words, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= words.size() || words[index] == nullptr) return false;
    append_ascii(out, words[index]);
    return true;
}

}  // namespace vh_text
