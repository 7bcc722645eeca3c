// The Windows printf and message-insert formatters. Directives are parsed here;
// each numeric conversion is handed to the C library's snprintf with a rebuilt
// spec, so only the Windows-specific meanings (text kinds, length modifiers,
// %p, %n) are decided in this file.
#include "platform/text/format.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/text/utf.h"

namespace platform::text {
namespace {

// Kept as written because the meaning depends on the conversion: L reads a long long for an
// integer but a long double for a float, and h selects narrow text.
enum class Len : uint8_t { none, hh, h, l, ll, L, I32, I64, I, z, j, t, w };

// One parsed directive. width_star and prec_star mark values that still have to come from the
// arguments; the callers resolve them into width and precision before render runs.
struct Spec {
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    bool width_star = false, prec_star = false;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    Len len = Len::none;
    char conv = 0;  // 0: the text ended inside the directive; '?' unknown
};

// One argument fetched for a directive, whatever its source.
struct Arg {
    // The kind decides which field is valid: i for sint, u for uint, pointer and both character
    // kinds, d or ld for floats, and ns or ws together with len for text.
    enum class Kind { none, sint, uint, dbl, ldbl, narrow_text, wide_text, narrow_char, wide_char, pointer };
    Kind kind = Kind::none;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    long double ld = 0;
    const char* ns = nullptr;
    const char16_t* ws = nullptr;
    // fetch_va leaves this at SIZE_MAX, while fetch_message sets the string's size, so a NUL
    // inside a message argument does not end the text.
    size_t len = SIZE_MAX;  // text length when known, else NUL-terminated
};

template <class CharT>
constexpr bool is_digit(CharT c) {
    return c >= CharT('0') && c <= CharT('9');
}

template <class CharT>
int parse_number(const CharT*& p, const CharT* end) {
    int64_t n = 0;
    while (p < end && is_digit(*p)) {
        n = n * 10 + (*p - CharT('0'));
        // Clamping after each digit keeps the next multiplication within int64_t, while the
        // remaining digits are still consumed. Without digits the result is 0 and p does not move.
        if (n > INT_MAX) n = INT_MAX;
        ++p;
    }
    return int(n);
}

// Parses a directive from just after its '%' up to and including its
// conversion character. Returns the position after what was read.
template <class CharT>
const CharT* parse_spec(const CharT* p, const CharT* end, Spec& spec) {
    // Flags may come in any order and may repeat. A leading '0' is taken here, so "%-08d" gives
    // minus, zero and then a width of 8.
    for (; p < end; ++p) {
        if (*p == CharT('-'))
            spec.minus = true;
        else if (*p == CharT('+'))
            spec.plus = true;
        else if (*p == CharT(' '))
            spec.space = true;
        else if (*p == CharT('#'))
            spec.hash = true;
        else if (*p == CharT('0'))
            spec.zero = true;
        else
            break;
    }
    if (p < end && *p == CharT('*')) {
        spec.width_star = true;
        ++p;
    } else if (p < end && is_digit(*p)) {
        spec.width = parse_number(p, end);
    }
    if (p < end && *p == CharT('.')) {
        ++p;
        if (p < end && *p == CharT('*')) {
            spec.prec_star = true;
            ++p;
        } else {
            spec.precision = parse_number(p, end);  // "." alone is precision 0
        }
    }
    // The bound is checked before the character is read, because end may be the closing '!' of an
    // insert or the end of a view without a terminator.
    const auto at = [&](size_t k, char c) { return p + k < end && p[k] == CharT(c); };
    if (at(0, 'h')) {
        spec.len = at(1, 'h') ? Len::hh : Len::h;
        p += spec.len == Len::hh ? 2 : 1;
    } else if (at(0, 'l')) {
        spec.len = at(1, 'l') ? Len::ll : Len::l;
        p += spec.len == Len::ll ? 2 : 1;
    } else if (at(0, 'I')) {
        // Both digits must match before they are consumed. "%I64d" is a 64-bit directive, but in
        // "%I6d" just the 'I' is a modifier, and the '6' then becomes an unknown conversion.
        if (at(1, '6') && at(2, '4')) {
            spec.len = Len::I64;
            p += 3;
        } else if (at(1, '3') && at(2, '2')) {
            spec.len = Len::I32;
            p += 3;
        } else {
            spec.len = Len::I;
            p += 1;
        }
    } else if (at(0, 'L')) {
        spec.len = Len::L;
        ++p;
    } else if (at(0, 'z')) {
        spec.len = Len::z;
        ++p;
    } else if (at(0, 'j')) {
        spec.len = Len::j;
        ++p;
    } else if (at(0, 't')) {
        spec.len = Len::t;
        ++p;
    } else if (at(0, 'w')) {
        spec.len = Len::w;
        ++p;
    }
    // The position is still returned, so the caller can copy the unfinished directive as it was
    // written.
    if (p >= end) {
        spec.conv = 0;
        return p;
    }
    const CharT c = *p++;
    static constexpr std::string_view kConversions = "diuoxXeEfFgGaAcCsSpn";
    // The range is checked before narrowing to char: U+0164 has the low byte 0x64 and would
    // otherwise pass for 'd'.
    spec.conv = (c > 0 && c < 0x80 && kConversions.find(char(c)) != std::string_view::npos) ? char(c) : '?';
    return p;
}

// Conversion classes.
bool is_signed_conv(char c) {
    return c == 'd' || c == 'i';
}
bool is_unsigned_conv(char c) {
    return c == 'u' || c == 'o' || c == 'x' || c == 'X';
}
bool is_float_conv(char c) {
    return std::string_view("eEfFgGaA").find(c) != std::string_view::npos;
}
bool is_text_conv(char c) {
    return c == 's' || c == 'S';
}
bool is_char_conv(char c) {
    return c == 'c' || c == 'C';
}

// Whether a text or character directive takes wide text: 'h' always narrow,
// 'l'/'w' always wide, else the lower-case letter is the format's own kind.
bool takes_wide(const Spec& spec, bool wide_format) {
    if (spec.len == Len::h) return false;
    if (spec.len == Len::l || spec.len == Len::w) return true;
    const bool upper = spec.conv == 'S' || spec.conv == 'C';
    // In a wide format "%s" takes char16_t text and "%S" takes char text; in a narrow format it is
    // the other way round.
    return upper ? !wide_format : wide_format;
}

// Cuts a signed value to the width the length modifier names.
int64_t cut_signed(int64_t v, Len len) {
    // render prints integers with the "ll" length, so the narrowing has to happen here. With 'h',
    // 70000 becomes 70000 - 65536 = 4464.
    switch (len) {
        case Len::hh:
            return int8_t(v);
        case Len::h:
            return int16_t(v);
        case Len::none:
        case Len::w:
        case Len::I32:
            return int32_t(v);
        case Len::l:
            // long has the platform's own width, so on 64-bit Linux this keeps all 64 bits.
            return long(v);
        default:
            return v;
    }
}

uint64_t cut_unsigned(uint64_t v, Len len) {
    // The counterpart for unsigned conversions, which fills with zeros: an argument of 0xFFFFFFFF
    // under "%hhx" becomes 0xFF and prints as "ff".
    switch (len) {
        case Len::hh:
            return uint8_t(v);
        case Len::h:
            return uint16_t(v);
        case Len::none:
        case Len::w:
        case Len::I32:
            return uint32_t(v);
        case Len::l:
            return static_cast<unsigned long>(v);
        default:
            return v;
    }
}

// Reads the argument of a printf directive from the variable arguments.
Arg fetch_va(const Spec& spec, va_list* ap, bool wide_format) {
    // The list comes in by pointer so that each read advances the caller's copy. The type read
    // must be the one that was passed, or this value and those after it are misread.
    Arg a;
    const char c = spec.conv;
    if (is_signed_conv(c)) {
        a.kind = Arg::Kind::sint;
        switch (spec.len) {
            case Len::l:
                a.i = va_arg(*ap, long);
                break;
            case Len::ll:
            case Len::L:
                a.i = va_arg(*ap, long long);
                break;
            case Len::I64:
                a.i = va_arg(*ap, int64_t);
                break;
            case Len::I:
            case Len::t:
            case Len::z:
                a.i = va_arg(*ap, ptrdiff_t);
                break;
            case Len::j:
                a.i = va_arg(*ap, intmax_t);
                break;
            default:
                a.i = va_arg(*ap, int);
                break;  // hh, h, I32, none: promoted to int
        }
        // A caller may pass an int that does not fit the named type, so the value is cut after it
        // was read at its promoted width.
        a.i = cut_signed(a.i, spec.len);
    } else if (is_unsigned_conv(c)) {
        a.kind = Arg::Kind::uint;
        switch (spec.len) {
            case Len::l:
                a.u = va_arg(*ap, unsigned long);
                break;
            case Len::ll:
            case Len::L:
                a.u = va_arg(*ap, unsigned long long);
                break;
            case Len::I64:
                a.u = va_arg(*ap, uint64_t);
                break;
            case Len::I:
            case Len::t:
            case Len::z:
                a.u = va_arg(*ap, size_t);
                break;
            case Len::j:
                a.u = va_arg(*ap, uintmax_t);
                break;
            default:
                a.u = va_arg(*ap, unsigned int);
                break;
        }
        a.u = cut_unsigned(a.u, spec.len);
    } else if (is_float_conv(c)) {
        // A long double is passed differently from a double, so the modifier must select the type
        // before anything is read.
        if (spec.len == Len::L) {
            a.kind = Arg::Kind::ldbl;
            a.ld = va_arg(*ap, long double);
        } else {
            a.kind = Arg::Kind::dbl;
            a.d = va_arg(*ap, double);
        }
    } else if (is_text_conv(c)) {
        if (takes_wide(spec, wide_format)) {
            a.kind = Arg::Kind::wide_text;
            // The pointer is borrowed, not copied, and may be null; wide_source and narrow_source
            // replace null with "(null)".
            a.ws = va_arg(*ap, const char16_t*);
        } else {
            a.kind = Arg::Kind::narrow_text;
            a.ns = va_arg(*ap, const char*);
        }
    } else if (is_char_conv(c)) {
        // char and char16_t both arrive promoted to int.
        const int v = va_arg(*ap, int);
        if (takes_wide(spec, wide_format)) {
            a.kind = Arg::Kind::wide_char;
            a.u = uint16_t(v);
        } else {
            a.kind = Arg::Kind::narrow_char;
            // A char with its high bit set arrives as a negative int where char is signed: byte
            // 0xE9 comes as -23, and the cast restores 233.
            a.u = uint8_t(v);
        }
    } else if (c == 'p') {
        a.kind = Arg::Kind::pointer;
        a.u = reinterpret_cast<uintptr_t>(va_arg(*ap, void*));
    } else if (c == 'n') {
        (void)va_arg(*ap, void*);  // skipped, never written through
    }
    // For 'n' the kind is still none, so render writes nothing, yet the argument has been consumed
    // and the following directives stay aligned.
    return a;
}

// Output in the format's own units.
template <class CharT>
struct Out {
    std::basic_string<CharT> s;

    // Widens each char to one unit, which suits the digits and signs of formatted numbers.
    // Anything that may hold multi-byte UTF-8 must go through text(), which converts between
    // encodings.
    void ascii(std::string_view t) {
        if constexpr (std::is_same_v<CharT, char>)
            s.append(t);
        else
            s.append(t.begin(), t.end());
    }
    void text(std::string_view t) {
        if constexpr (std::is_same_v<CharT, char>)
            s.append(t);
        else
            s.append(utf8_to_utf16(t));
    }
    void text(std::u16string_view t) {
        if constexpr (std::is_same_v<CharT, char>)
            s.append(utf16_to_utf8(t));
        else
            s.append(t);
    }
};

// Builds "%<flags><width>.<precision><length><conv>" for snprintf.
std::string c_spec(const Spec& spec, std::string_view length, char conv) {
    // The caller supplies the length for the type it really passes, not the one in the directive.
    // "%-8hd" is rebuilt as "%-8lld", because the value is already cut and held as a long long.
    std::string f = "%";
    if (spec.minus) f += '-';
    if (spec.plus) f += '+';
    if (spec.space) f += ' ';
    if (spec.hash) f += '#';
    if (spec.zero) f += '0';
    // A width or precision of -1 is left out; a precision of 0 is written, since it means
    // something different from none.
    if (spec.width >= 0) f += std::to_string(spec.width);
    if (spec.precision >= 0) f += '.' + std::to_string(spec.precision);
    f += length;
    f += conv;
    return f;
}

template <class T>
std::string c_format(const std::string& f, T v) {
    char small[128];
    // The type of v must match the length and conversion in f, which render ensures by casting
    // integers to the long long types.
    const int n = std::snprintf(small, sizeof small, f.c_str(), v);
    if (n < 0) return {};  // a width or precision beyond what the C library can write
    // snprintf returns the length without the NUL, so a result of exactly 128 characters does not
    // fit here and is formatted again in a buffer of 129.
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::vector<char> big(size_t(n) + 1);
    std::snprintf(big.data(), big.size(), f.c_str(), v);
    return std::string(big.data(), size_t(n));
}

// Length of the longest prefix of s[0, n) that does not end inside a UTF-8
// sequence, judged only from bytes before n (the text may go on unterminated).
size_t utf8_cut(const char* s, size_t n) {
    size_t lead = n;
    // Three steps back are enough, since an unfinished sequence has at most three of its four
    // bytes.
    for (size_t back = 0; back < 3 && lead > 0; ++back) {
        const auto b = static_cast<unsigned char>(s[lead - 1]);
        --lead;
        // Continuation bytes have the form 10xxxxxx; the first other byte is the one that decides
        // how long the sequence should be.
        if ((b & 0xC0) != 0x80) {
            const size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
            // For "a" followed by E3 81, n is 3 and the lead byte at index 1 needs three bytes but
            // has two, so the result is 1. Bytes that cannot start a sequence are not cut off.
            return n - lead < need && b >= 0xC2 && b <= 0xF4 ? lead : n;
        }
    }
    // No lead byte was found within reach, so there is no unfinished sequence to remove and the
    // length stays.
    return n;
}

size_t bounded_len(const char* s, size_t max) {
    // With a precision the text need not be NUL-terminated, so no byte at or beyond max may be
    // read.
    return strnlen(s, max);
}

size_t bounded_len(const char16_t* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// The part of a text argument a precision lets through.
std::string_view narrow_source(const Arg& a, int precision) {
    const char* s = a.ns ? a.ns : "(null)";
    // The length of "(null)". A precision applies to it as well, so a null pointer under "%.3s"
    // gives "(nu".
    const size_t len = a.ns ? a.len : 6;
    if (precision < 0) return len == SIZE_MAX ? std::string_view(s) : std::string_view(s, len);
    const size_t max = size_t(precision);
    // Precision counts bytes here. When len is unknown, the scan stops at max, so a text that ends
    // exactly there cannot be told from a longer one and is treated as cut.
    const size_t n = len == SIZE_MAX ? bounded_len(s, max) : std::min(len, max);
    // Only a cut made by the precision can split a sequence.
    const bool cut = n == max && (len == SIZE_MAX || n < len);
    // "aé" is 61 C3 A9; "%.2s" first keeps two bytes, then utf8_cut drops the lone C3 and leaves
    // "a".
    return std::string_view(s, cut ? utf8_cut(s, n) : n);
}

std::u16string_view wide_source(const Arg& a, int precision) {
    const char16_t* s = a.ws ? a.ws : u"(null)";
    const size_t len = a.ws ? a.len : 6;
    if (precision < 0) return len == SIZE_MAX ? std::u16string_view(s) : std::u16string_view(s, len);
    const size_t max = size_t(precision);
    // Precision counts UTF-16 units here, so a character outside the basic plane takes two, and a
    // precision of 1 on such a character leaves an empty text.
    size_t n = len == SIZE_MAX ? bounded_len(s, max) : std::min(len, max);
    // When the precision cut the text, a trailing high surrogate lost its pair.
    const bool cut = n == max && (len == SIZE_MAX || n < len);
    if (cut && n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    return std::u16string_view(s, n);
}

// Windows writes a pointer as all its hex digits in upper case.
std::string pointer_text(uint64_t v) {
    char buf[32];
    // Two digits per byte, filled with zeros: with 8-byte pointers 0x1234 is written as
    // 0000000000001234.
    std::snprintf(buf, sizeof buf, "%0*llX", int(2 * sizeof(void*)), static_cast<unsigned long long>(v));
    return buf;
}

template <class CharT>
void pad(Out<CharT>& out, const Spec& spec, size_t start) {
    // start is where this directive's output began. Width is measured in output units, so it
    // counts bytes in a narrow format and UTF-16 units in a wide one, not characters on screen.
    const size_t used = out.s.size() - start;
    if (spec.width < 0 || used >= size_t(spec.width)) return;
    const size_t fill = size_t(spec.width) - used;
    if (spec.minus)
        out.s.append(fill, CharT(' '));
    else
        out.s.insert(start, fill, CharT(' '));
}

// Writes one fetched argument as its directive asks.
template <class CharT>
void render(Out<CharT>& out, const Spec& spec, const Arg& a) {
    // Number kinds return at once because snprintf has already applied the width. Text, characters
    // and pointers leave the switch and are padded below, with blanks even when the zero flag is
    // set.
    const size_t start = out.s.size();
    switch (a.kind) {
        case Arg::Kind::sint:
            // 'd' stands for 'i' too, as both print the same.
            out.ascii(c_format(c_spec(spec, "ll", 'd'), static_cast<long long>(a.i)));
            return;
        case Arg::Kind::uint:
            out.ascii(c_format(c_spec(spec, "ll", spec.conv), static_cast<unsigned long long>(a.u)));
            return;
        case Arg::Kind::dbl:
            // The length modifier is dropped, since the argument is a plain double whatever
            // modifier other than L was written.
            out.ascii(c_format(c_spec(spec, "", spec.conv), a.d));
            return;
        case Arg::Kind::ldbl:
            out.ascii(c_format(c_spec(spec, "L", spec.conv), a.ld));
            return;
        case Arg::Kind::narrow_text:
            out.text(narrow_source(a, spec.precision));
            break;
        case Arg::Kind::wide_text:
            out.text(wide_source(a, spec.precision));
            break;
        case Arg::Kind::narrow_char:
            if constexpr (std::is_same_v<CharT, char>) {
                // The byte goes out unchanged, so successive "%c" directives can together write
                // one multi-byte UTF-8 character.
                out.s.push_back(char(a.u));
            } else {
                // A lone byte of UTF-8 is a character only when it is ASCII.
                out.s.push_back(a.u < 0x80 ? char16_t(a.u) : char16_t(0xFFFD));
            }
            break;
        case Arg::Kind::wide_char: {
            const char16_t unit = char16_t(a.u);
            // Goes through text() because a narrow format must receive the unit converted to
            // UTF-8.
            out.text(std::u16string_view(&unit, 1));
            break;
        }
        case Arg::Kind::pointer:
            out.ascii(pointer_text(a.u));
            break;
        case Arg::Kind::none:
            // Returns before the padding, so a width given with "%n" writes no blanks either.
            return;
    }
    pad(out, spec, start);
}

// Resolves '*' width and precision taken from arguments.
void apply_star_width(Spec& spec, int v) {
    // A negative width from an argument means left alignment with its absolute value: -8 acts like
    // "%-8". INT_MIN has no positive counterpart in int, hence the separate case.
    if (v < 0) {
        spec.minus = true;
        spec.width = v == INT_MIN ? INT_MAX : -v;
    } else {
        spec.width = v;
    }
}

void apply_star_precision(Spec& spec, int v) {
    // A negative precision counts as none given, as in C, so the text is not cut and numbers use
    // their default.
    spec.precision = v < 0 ? -1 : v;
}

template <class CharT>
std::basic_string<CharT> vformat_impl(const CharT* fmt, va_list ap, bool wide_format) {
    Out<CharT> out;
    // A null format gives an empty text, and the arguments are not touched.
    if (!fmt) return out.s;
    const CharT* end = fmt;
    while (*end) ++end;
    va_list args;
    // The copy leaves the caller's list where it was. It also gives a real va_list whose address
    // fetch_va can take: as a parameter, a va_list that is an array type has decayed to a pointer.
    va_copy(args, ap);
    for (const CharT* p = fmt; p < end;) {
        const CharT* pct = p;
        while (pct < end && *pct != CharT('%')) ++pct;
        out.s.append(p, pct);
        if (pct == end) break;
        // Handled before parse_spec, to which a second '%' would be an unknown conversion and be
        // copied as two signs.
        if (pct + 1 < end && pct[1] == CharT('%')) {
            out.s.push_back(CharT('%'));
            p = pct + 2;
            continue;
        }
        Spec spec;
        // p now stands after the directive whether or not it was valid, so the loop moves on in
        // either case.
        p = parse_spec(pct + 1, end, spec);
        if (spec.conv == 0 || spec.conv == '?') {
            out.s.append(pct, p);  // not a conversion: kept as written
            continue;
        }
        // Width, then precision, then the value: this is the order in which the caller passes
        // them, and each va_arg advances the list.
        if (spec.width_star) apply_star_width(spec, va_arg(args, int));
        if (spec.prec_star) apply_star_precision(spec, va_arg(args, int));
        render(out, spec, fetch_va(spec, &args, wide_format));
    }
    va_end(args);
    return out.s;
}

// ---- message inserts ----

// Reads an insert's argument as the spec's conversion asks; nothing on a
// kind mismatch.
std::optional<Arg> fetch_message(const Spec& spec, const MessageArg& m, bool wide_format) {
    Arg a;
    const char c = spec.conv;
    // At most one of these pointers is non-null, because the argument holds one alternative at a
    // time.
    const auto* i = std::get_if<int64_t>(&m.value);
    const auto* u = std::get_if<uint64_t>(&m.value);
    const auto* d = std::get_if<double>(&m.value);
    const auto* ns = std::get_if<std::string>(&m.value);
    const auto* ws = std::get_if<std::u16string>(&m.value);
    const bool integer = i || u;
    // Signed and unsigned arguments share one bit pattern, so either fits any integer conversion.
    // An int64_t of -1 under "%u" is cut to 32 bits and prints as 4294967295.
    const uint64_t bits = i ? uint64_t(*i) : u ? *u : 0;
    if (is_signed_conv(c) && integer) {
        a.kind = Arg::Kind::sint;
        a.i = cut_signed(int64_t(bits), spec.len);
    } else if (is_unsigned_conv(c) && integer) {
        a.kind = Arg::Kind::uint;
        a.u = cut_unsigned(bits, spec.len);
    } else if (is_float_conv(c) && (integer || d)) {
        a.kind = Arg::Kind::dbl;
        // Integers are accepted for float conversions and converted by value, so 3 under "%.1f"
        // gives "3.0".
        a.d = d ? *d : i ? double(*i) : double(*u);
    } else if (is_text_conv(c) && (ns || ws)) {
        // The argument knows its own encoding; 's' and 'S' both mean text.
        if (ns) {
            a.kind = Arg::Kind::narrow_text;
            // Points into the argument's own string, so the MessageArg must outlive the render
            // call.
            a.ns = ns->data();
            a.len = ns->size();
        } else {
            a.kind = Arg::Kind::wide_text;
            a.ws = ws->data();
            a.len = ws->size();
        }
    } else if (is_char_conv(c) && integer) {
        a.kind = takes_wide(spec, wide_format) ? Arg::Kind::wide_char : Arg::Kind::narrow_char;
        a.u = a.kind == Arg::Kind::wide_char ? uint16_t(bits) : uint8_t(bits);
    } else if (c == 'p' && integer) {
        a.kind = Arg::Kind::pointer;
        a.u = bits;
    } else {
        // Text under "%d" or a number under "%s" ends here, and the caller then gives up the whole
        // message.
        return std::nullopt;
    }
    return a;
}

// An insert without a spec: the argument in its natural form.
template <class CharT>
void render_natural(Out<CharT>& out, const MessageArg& m) {
    // No width or precision applies. Doubles use "%g" with its six significant digits, so
    // 1234567.0 is written as 1.23457e+06.
    if (const auto* i = std::get_if<int64_t>(&m.value))
        out.ascii(std::to_string(*i));
    else if (const auto* u = std::get_if<uint64_t>(&m.value))
        out.ascii(std::to_string(*u));
    else if (const auto* d = std::get_if<double>(&m.value))
        out.ascii(c_format("%g", *d));
    else if (const auto* ns = std::get_if<std::string>(&m.value))
        out.text(std::string_view(*ns));
    else if (const auto* ws = std::get_if<std::u16string>(&m.value))
        out.text(std::u16string_view(*ws));
}

// Reads a '*' value from the message arguments. Large values are clamped to int instead of
// wrapping; a missing or non-integer argument gives nothing, which makes the message fail.
std::optional<int> star_value(std::span<const MessageArg> args, size_t k) {
    if (k >= args.size()) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(&args[k].value))
        return int(std::clamp<int64_t>(*i, INT_MIN, INT_MAX));
    if (const auto* u = std::get_if<uint64_t>(&args[k].value)) return int(std::min<uint64_t>(*u, INT_MAX));
    return std::nullopt;
}

// Formats one "%N!spec!" insert; p points after the '!' that opens the spec.
template <class CharT>
bool render_insert_spec(Out<CharT>& out, const CharT*& p, const CharT* end, size_t index,
                        std::span<const MessageArg> args) {
    const CharT* close = p;
    while (close < end && *close != CharT('!')) ++close;
    // An opened spec without its closing '!' is an error, not literal text.
    if (close == end) return false;
    Spec spec;
    const CharT* after = parse_spec(p, close, spec);
    // The conversion must be the last character of the spec: in "%1!d5!" parsing stops after the
    // 'd', so the insert is refused. 'n' is refused as well, since it has no value to write.
    if (after != close || spec.conv == 0 || spec.conv == '?' || spec.conv == 'n') return false;
    p = close + 1;
    if (spec.width_star) {
        // Stars take their values from the insert's own number onward, and the value follows them.
        // "%1!*.*f!" uses argument 1 as the width, 2 as the precision and 3 as the number.
        const auto w = star_value(args, index++);
        if (!w) return false;
        apply_star_width(spec, *w);
    }
    if (spec.prec_star) {
        const auto pr = star_value(args, index++);
        if (!pr) return false;
        apply_star_precision(spec, *pr);
    }
    // Checked after the stars, because each of them has moved index on by one.
    if (index >= args.size()) return false;
    const auto a = fetch_message(spec, args[index], std::is_same_v<CharT, char16_t>);
    if (!a) return false;
    render(out, spec, *a);
    return true;
}

template <class CharT>
std::optional<std::basic_string<CharT>> format_message_impl(std::basic_string_view<CharT> fmt,
                                                            std::span<const MessageArg> args) {
    Out<CharT> out;
    const CharT* p = fmt.data();
    const CharT* end = p + fmt.size();
    while (p < end) {
        const CharT* pct = p;
        while (pct < end && *pct != CharT('%')) ++pct;
        out.s.append(p, pct);
        if (pct == end) break;
        p = pct + 1;
        if (p == end) {
            out.s.push_back(CharT('%'));  // a lone '%' at the very end stays
            break;
        }
        const CharT c = *p;
        // An insert number has one or two digits and does not start with 0. "%12" is insert 12,
        // while "%123" is insert 12 followed by a literal '3'.
        if (c >= CharT('1') && c <= CharT('9')) {
            size_t n = size_t(c - CharT('0'));
            ++p;
            if (p < end && is_digit(*p)) n = n * 10 + size_t(*p++ - CharT('0'));
            if (p < end && *p == CharT('!')) {
                ++p;
                // Insert numbers count from 1 and args from 0; n is at least 1 here, so the
                // subtraction cannot wrap. One failed insert discards the text built so far.
                if (!render_insert_spec(out, p, end, n - 1, args)) return std::nullopt;
            } else {
                if (n > args.size()) return std::nullopt;
                render_natural(out, args[n - 1]);
            }
            continue;
        }
        ++p;
        switch (c) {
            case CharT('0'):
                // "%0" ends the message at once, and whatever follows it in the format is not
                // written.
                return out.s;
            case CharT('n'):
                out.s.push_back(CharT('\n'));
                break;
            case CharT('r'):
                out.s.push_back(CharT('\r'));
                break;
            case CharT('t'):
                out.s.push_back(CharT('\t'));
                break;
            default:
                out.s.push_back(c);
                break;  // "%%", "% ", "%.", "%!" and the rest
        }
    }
    return out.s;
}

}  // namespace

std::string vformat(const char* fmt, va_list ap) {
    // The flag tells takes_wide that a plain "%s" means char text in this format.
    return vformat_impl(fmt, ap, false);
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // vformat works on its own copy of the list, so ap just needs the va_end that matches
    // va_start. Each argument must have the type its directive reads.
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

std::u16string vformatw(const char16_t* fmt, va_list ap) {
    // Here a plain "%s" means char16_t text; "%hs" or "%S" takes char text and converts it from
    // UTF-8.
    return vformat_impl(fmt, ap, true);
}

std::u16string formatw(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = vformatw(fmt, ap);
    va_end(ap);
    return s;
}

std::optional<std::string> format_message(std::string_view fmt, std::span<const MessageArg> args) {
    return format_message_impl(fmt, args);
}

std::optional<std::string> format_message(std::string_view fmt, std::initializer_list<MessageArg> args) {
    // The list's backing array lives until the caller's full expression ends, and the result owns
    // its text, so the span does not outlive what it points to.
    return format_message_impl(fmt, std::span<const MessageArg>(args.begin(), args.size()));
}

std::optional<std::u16string> format_messagew(std::u16string_view fmt, std::span<const MessageArg> args) {
    return format_message_impl(fmt, args);
}

std::optional<std::u16string> format_messagew(std::u16string_view fmt,
                                              std::initializer_list<MessageArg> args) {
    return format_message_impl(fmt, std::span<const MessageArg>(args.begin(), args.size()));
}

}  // namespace platform::text
