// The typed values of the setting protocol as MotionSetup reads and writes them.
#include "tools/motionsetup/core/setting/ms_kxs_data.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/ascii.h"
#include "platform/text/url.h"

namespace {

// Compares the front of the line alone; what follows the key is left to the caller, so "oa00=1"
// and "oa00-2=1" both pass for "oa00". An empty key matches any line.
bool starts_with_key(std::string_view line, std::string_view key) {
    return line.size() >= key.size() && line.substr(0, key.size()) == key;
}

bool equals_no_case(std::string_view a, std::string_view b) { return platform::text::ascii_iequal(a, b); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr int64_t kInt32Max = INT32_MAX, kInt32Min = INT32_MIN;

// The arithmetic is done in 64 bits and cut back here, so 3000000000 becomes 2147483647 instead of
// wrapping to a negative number.
int32_t saturate(int64_t v) { return int32_t(v > kInt32Max ? kInt32Max : v < kInt32Min ? kInt32Min : v); }

}  // namespace

bool MS_KxsLineValue(std::string_view line, std::string* value) {
    // The first "=" is the cut, so "ea01-0=a=b" gives "a=b". Without one the caller's string is
    // left as it was.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    // Escapes that are not "%" and two hexadecimal digits stay as text.
    *value = platform::text::url_decode(line.substr(eq + 1), platform::text::UrlEscapes::kKeepInvalid).value_or("");
    return true;
}

// Digits past the wanted places are cut off, not rounded: "1.239" with 2 places gives whole 1 and
// fraction 23, so 123. Text without digits gives 0.
int32_t MS_ParseDecimal(std::string_view text, int decimals) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // The sign is held apart from the digits, because in "-0.5" the whole part is 0 and could not
    // carry it.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Bounded well above 32 bits, so the scaling below cannot overflow.
    constexpr int64_t kCap = int64_t(1) << 40;
    int64_t whole = 0;
    // Capping after each digit keeps the next step near 10^13 at most, however long the digit run
    // is.
    for (; i < text.size() && is_digit(text[i]); ++i) whole = std::min(kCap, whole * 10 + (text[i] - '0'));
    int64_t fraction = 0;
    int places = 0;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]) && places < decimals; ++i, ++places)
            fraction = fraction * 10 + (text[i] - '0');
    }
    // Missing places are filled with zeros: "12.5" with 2 places has fraction 5 after the loop
    // above and 50 after this one.
    for (; places < decimals; ++places) fraction *= 10;
    int64_t scale = 1;
    for (int d = 0; d < decimals && scale < kCap; ++d) scale *= 10;
    const int64_t v = (whole >= kCap / scale ? kCap : whole * scale) + fraction;
    return saturate(negative ? -v : v);
}

bool MS_IsConstantType(std::string_view type) {
    if (equals_no_case(type, "const")) return true;
    const size_t open = type.find('(');
    if (open == std::string_view::npos || type.empty() || type.back() != ')') return false;
    const std::string_view word = type.substr(0, open);
    const bool integer = equals_no_case(word, "int");
    if (!integer && !equals_no_case(word, "fixed")) return false;
    // Drops both parentheses: "int(5,5)" has "(" at 3 and 8 characters, which leaves the 3
    // characters "5,5". The length cannot go below zero, since the last character is ")" and so
    // lies after the "(".
    const std::string_view inside = type.substr(open + 1, type.size() - open - 2);
    const size_t comma = inside.find(',');
    // An empty low bound, as in "int(,5)", does not count as constant.
    if (comma == std::string_view::npos || comma == 0) return false;
    const std::string_view low = inside.substr(0, comma), high = inside.substr(comma + 1);
    if (integer) return platform::text::ascii_atoi32(low) == platform::text::ascii_atoi32(high);
    constexpr int kPlaces = 6;
    // Bounds are compared as numbers and not as text, so "fixed(1.5,1.50)" is constant: both sides
    // become 1500000.
    return MS_ParseDecimal(low, kPlaces) == MS_ParseDecimal(high, kPlaces);
}

// ---- single values ----

int CQVKXSDataBase::Parse(std::string_view line) {
    if (!starts_with_key(line, key_)) return 0;
    std::string value;
    // An empty value leaves the stored one alone, yet the object still becomes present below.
    if (MS_KxsLineValue(line, &value) && !value.empty()) SetValue(value);
    present_ = true;
    return 1;
}

void CQVKXSDataBase::FormatAs(std::string* out, const std::string& name) const {
    out->clear();
    // An absent value gives an empty item, which the list and the set leave out of the text they
    // join.
    if (!present_) return;
    const std::string text = ValueText();
    *out = name + "=" +
           (EncodesValue() ? platform::text::url_encode(text, platform::text::kMotionSettingEncoding) : text);
}

void CQVKXSDataBase::Format(std::string* out) const { FormatAs(out, key_); }

void CQVKXSDataInt::SetValue(const std::string& decoded) { value_ = platform::text::ascii_atoi32(std::string_view(decoded)); }

void CQVKXSDataFloat::SetValue(const std::string& decoded) { value_ = MS_ParseDecimal(decoded, decimals_); }

// Undoes the scaling of MS_ParseDecimal: -50 with 2 places is written as "-0.500000".
std::string CQVKXSDataFloat::ValueText() const {
    double scale = 1;
    for (int d = 0; d < decimals_; ++d) scale *= 10;
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", double(value_) / scale);
    return text;
}

// ---- lists ----

template <class Element>
int CQVKXSDataList<Element>::Parse(std::string_view line) {
    if (!starts_with_key(line, key_)) return 0;
    const std::string_view rest = line.substr(key_.size());
    const size_t eq = rest.find('=');
    // Needs at least one character between "-" and "=". For "ea01-3=Gate" the rest is "-3=Gate"
    // with "=" at 2, so the index text is "3".
    if (!rest.empty() && rest[0] == '-' && eq != std::string_view::npos && eq > 1) {
        // The element gets the whole line, since it holds the same key and finds the value behind
        // the first "=" itself. An index outside the list stores nothing, but the line is still
        // used up.
        if (Element* e = at(platform::text::ascii_atoi32(rest.substr(1, eq - 1)))) (void)e->Parse(line);
    }
    return 1;
}

template <class Element>
void CQVKXSDataList<Element>::FormatElement(std::string* out, int index) const {
    out->clear();
    if (const Element* e = at(index)) e->FormatAs(out, key_ + "-" + std::to_string(index));
}

template <class Element>
void CQVKXSDataList<Element>::Format(std::string* out) const {
    out->clear();
    std::string item;
    for (int i = 0; i < int(elements_.size()); ++i) {
        FormatElement(&item, i);
        if (item.empty()) continue;
        if (!out->empty()) *out += "&";
        *out += item;
    }
}

// The template bodies are in this .cpp and the header declares these three as extern, so a list of
// another element type needs its own line here.
template class CQVKXSDataList<CQVKXSDataInt>;
template class CQVKXSDataList<CQVKXSDataFloat>;
template class CQVKXSDataList<CQVKXSDataStr>;

// ---- tokenizer ----

bool CStringTokenizer::NextToken(std::string* out) {
    if (done_) return false;
    const size_t at = rest_.find_first_of(delimiters_);
    // The last piece: "a:b" ends with "b", while "a:b:" leaves an empty rest and ends after "b".
    if (at == std::string_view::npos) {
        done_ = true;
        if (rest_.empty()) return false;
        *out = std::string(rest_);
        return true;
    }
    *out = std::string(rest_.substr(0, at));
    // Steps over the delimiter too, otherwise the next call would find it again and return empty
    // tokens without end.
    rest_.remove_prefix(at + 1);
    return true;
}
