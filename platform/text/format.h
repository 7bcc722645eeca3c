// printf-style formatting with the Windows meanings of the conversions, so that
// format texts written for the system's logs and messages keep their sense here.
#pragma once

#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace platform::text {

// Narrow format (UTF-8 text):
//   %s %hs       narrow text (const char*, UTF-8)
//   %S %ls %ws   wide text (const char16_t*, UTF-16), written as UTF-8
//   %c / %C %lc  a char / a char16_t
//   %hd %hu %hx  16-bit integers (the int argument is cut to 16 bits);
//                %hhd %hhu 8-bit
//   %d %u %x %X %o  int-sized; %ld %lu read a `long`, %lld %llu a `long long`
//                (`long` is 64-bit here: a 32-bit value for %ld must be cast
//                to long first, or written with %d / %u)
//   %I64d %I64u %I64x %I64X  64-bit; %I32d %I32u %I32x 32-bit
//   %Id %Iu %Ix  pointer-sized; %zu %zd size_t; %jd intmax_t; %td ptrdiff_t
//   %e %f %g %a %E %F %G %A doubles (%Lf a long double); %%
//   %p           a pointer as Windows writes it: all hex digits, upper case
//                ("000000000012FF7C")
//   flags "-+ #0", width, precision and '*' as in C.
//   %n is never honoured: its pointer argument is skipped and nothing is written.
// A null text argument is written as "(null)" (cut by a precision, as Windows does).
// Precision on text counts units of the source text (bytes of UTF-8, units of
// UTF-16) and never ends inside a UTF-8 sequence or a surrogate pair; the
// source is not read past the precision. Width counts units of the output.
// An unknown conversion is copied to the output as written, and consumes no argument.
std::string vformat(const char* fmt, va_list ap);
std::string format(const char* fmt, ...);

// Wide format: the same conversions, except that %s and %ls take wide text
// and %S and %hs narrow text, as a wide printf does on Windows (likewise
// %c / %C).
std::u16string vformatw(const char16_t* fmt, va_list ap);
std::u16string formatw(const char16_t* fmt, ...);

// One argument of a message with numbered inserts. The value keeps its own
// type, so a text insert knows whether it holds UTF-8 or UTF-16.
struct MessageArg {
    std::variant<int64_t, uint64_t, double, std::string, std::u16string> value;

    template <std::signed_integral T>
    MessageArg(T v) : value(int64_t(v)) {}
    template <std::unsigned_integral T>
    MessageArg(T v) : value(uint64_t(v)) {}
    MessageArg(double v) : value(v) {}
    MessageArg(std::string v) : value(std::move(v)) {}
    MessageArg(std::string_view v) : value(std::string(v)) {}
    MessageArg(const char* v) : value(std::string(v ? v : "(null)")) {}
    MessageArg(std::u16string v) : value(std::move(v)) {}
    MessageArg(std::u16string_view v) : value(std::u16string(v)) {}
    MessageArg(const char16_t* v) : value(std::u16string(v ? v : u"(null)")) {}
};

// Message texts with numbered inserts, as the Windows message formatter reads them:
//   %1 .. %99       the argument of that number (1-based), in its natural form
//                   (text as is, integers in decimal, doubles as %g)
//   %1!spec!        the argument through a printf spec ("%1!s!", "%2!04x!",
//                   "%3!I64u!", "%1!-10s!"); integer conversions cut the value
//                   to the width the length modifier names, as printf does.
//                   A '*' width or precision takes the insert's own argument
//                   and the following ones ("%1!*.*s!" = width %1, precision
//                   %2, text %3).
//   %0              ends the message here
//   %n "\n"   %r "\r"   %t tab   "%%" "%"   "% " " "   "%." "."   "%!" "!"
//   % followed by any other character gives that character.
// Nothing on a bad message: an insert number beyond the arguments, an
// unterminated "!spec!", a spec that is not a conversion, or a text insert
// given a number (and the reverse).
[[nodiscard]] std::optional<std::string> format_message(std::string_view fmt,
                                                        std::span<const MessageArg> args);
[[nodiscard]] std::optional<std::string> format_message(std::string_view fmt,
                                                        std::initializer_list<MessageArg> args);
[[nodiscard]] std::optional<std::u16string> format_messagew(std::u16string_view fmt,
                                                            std::span<const MessageArg> args);
[[nodiscard]] std::optional<std::u16string> format_messagew(std::u16string_view fmt,
                                                            std::initializer_list<MessageArg> args);

}  // namespace platform::text
