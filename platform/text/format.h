// printf-style formatting with the Windows meanings of the conversions, so that
// format texts written for the system's logs and messages keep their sense here.
#pragma once

#include <cstdarg>
#include <string>

namespace platform::text {

// Narrow format (UTF-8 text):
//   %s %hs       narrow text (const char*, UTF-8)
//   %S %ls %ws   wide text (const char16_t*, UTF-16), written as UTF-8
//   %c / %C %lc  a char / a char16_t
//   %hd %hu %hx  16-bit integers
//   %d %u %x %X %o  int-sized; %ld %lu read a `long`, %lld %llu a `long long`
//   %I64d %I64u %I64x %I64X  64-bit; %I32d %I32u %I32x 32-bit
//   %Id %Iu %Ix  pointer-sized; %zu %zd size_t
//   %e %f %g %a %E %G %p %%; flags, width, precision and '*' as in C
//   %n is never honoured.
// A null text argument is written as "(null)".
std::string vformat(const char* fmt, va_list ap);
std::string format(const char* fmt, ...);

// Wide format: the same conversions, except that %s and %ls take wide text
// and %S and %hs narrow text, as a wide printf does on Windows.
std::u16string vformatw(const char16_t* fmt, va_list ap);
std::u16string formatw(const char16_t* fmt, ...);

}  // namespace platform::text
