// UTF-8 <-> UTF-16 conversion by hand: the standard codecvt facets are
// deprecated and their error handling is not what the formats need.
#include "platform/text/utf.h"

namespace platform::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at s[i]; advances i. Returns nothing on an
// ill-formed sequence (i then skips the maximal invalid subpart).
std::optional<char32_t> decode_utf8(std::string_view s, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    // The caller must pass i below s.size(), as the first byte is read unchecked.
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        // The lower bound 0x90 rules out values below 0x10000, which fit in three bytes, and the
        // upper bound 0x8F after F4 keeps the result at or below 0x10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return std::nullopt;
    }
    size_t k = i + 1;
    for (size_t n = 1; n < len; ++n, ++k) {
        if (k >= s.size()) {
            i = k;
            return std::nullopt;
        }
        const unsigned char b = byte(k);
        const unsigned char min = n == 1 ? lo : 0x80, max = n == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The offending byte stays unread because it may start the next character: E6 97 "x"
            // fails once and then yields "x".
            i = k;
            return std::nullopt;
        }
        // For E6 97 A5, cp goes from 0x6 to 0x197 to 0x65E5.
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

// U+1F3A5 becomes 0xF3A5 after the subtraction. Its upper ten bits, 0x3C, give D83C and its lower
// ten, 0x3A5, give DFA5.
void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Takes the shortest form for each range: U+00E9 splits into 3 and 0x29, written as C3 A9. It does
// not check for surrogates, so callers must pass scalar values.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one scalar value from UTF-16 at s[i]; nothing for a lone surrogate.
std::optional<char32_t> decode_utf16(std::u16string_view s, size_t& i) {
    // The unit is consumed before it is judged, so a lone surrogate still moves the caller's loop
    // forward. A following unit that is not a low surrogate is left for the next call.
    const char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        const char16_t l = s[i++];
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(l) - 0xDC00);
    }
    return std::nullopt;
}

template <bool Strict>
std::optional<std::u16string> to_utf16(std::string_view s) {
    std::u16string out;
    // No sequence yields more units than it has bytes: four bytes give two units, and an
    // ill-formed part of one or more bytes gives one.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto cp = decode_utf8(s, i);
        if (!cp && Strict) return std::nullopt;
        append_utf16(out, cp.value_or(kReplacement));
    }
    return out;
}

template <bool Strict>
std::optional<std::string> to_utf8(std::u16string_view s) {
    std::string out;
    // Only a starting size, as one unit can need three bytes and the string then grows.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto cp = decode_utf16(s, i);
        if (!cp && Strict) return std::nullopt;
        append_utf8(out, cp.value_or(kReplacement));
    }
    return out;
}

}  // namespace

// Dereferencing is valid because the non-strict instantiation has no path that returns nothing.
std::u16string utf8_to_utf16(std::string_view s) { return *to_utf16<false>(s); }
std::string utf16_to_utf8(std::u16string_view s) { return *to_utf8<false>(s); }
std::optional<std::u16string> utf8_to_utf16_strict(std::string_view s) { return to_utf16<true>(s); }
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view s) { return to_utf8<true>(s); }

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (!decode_utf8(s, i)) return false;
    }
    return true;
}

size_t utf8_boundary(std::string_view s, size_t max_bytes) {
    // Past this check s[n] is in range. A cut at n is clean when s[n] does not continue a
    // character, so for "ab\xE6\x97\xA5" and 4 the loop passes A5 and 97 and stops at 2. It takes
    // at most three steps, the most continuation bytes a character can have, so a longer run of
    // stray ones cannot pull the cut back further.
    if (max_bytes >= s.size()) return s.size();
    size_t n = max_bytes;
    // Step back over continuation bytes to the lead byte of the cut character.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80 && max_bytes - n < 3) --n;
    return n;
}

// The capacity counts units including the terminator, which is written unless the capacity is 0.
// The returned length leaves the terminator out.
size_t copy_utf16(char16_t* dst, size_t capacity, std::u16string_view s) {
    if (capacity == 0) return 0;
    size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
    // Applies only when text was cut off. A lone high surrogate that ends the whole source is
    // copied as it is.
    if (n > 0 && n < s.size() && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    for (size_t i = 0; i < n; ++i) dst[i] = s[i];
    dst[n] = 0;
    return n;
}

// The text must be non-null and end in a zero unit. A surrogate pair counts as two.
size_t u16len(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace platform::text
