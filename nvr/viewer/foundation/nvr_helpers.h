// Small helpers every part of the viewer uses: the viewer's data folder, the
// folder part of a path, 8-bit/UTF-16 text conversions, the viewer's strings
// by id, local calendar time and rounding to decimal places. They keep no
// state; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock/calendar.h"

// The viewer's data folder (settings file, model caches, logs), ending in "/":
// $HALVI_VIEWER_ROOT, else $XDG_DATA_HOME/halvi/pelorin, else
// ~/.local/share/halvi/pelorin. It stands where the Windows viewer used the
// common application data folder plus "Halvi\Pelorin\DAZ\". Created with
// its missing parents, mode 0700 (the caches there hold credentials); an
// existing folder keeps its mode. "" when it cannot be had; callers then
// build relative paths.
std::string GetViewerDataFolder();

// The path up to and including its last "/", "\" or ":"; "" when it has none.
std::u16string GetPathFolder(std::u16string_view path);
std::string GetPathFolder(std::string_view path);

// 8-bit text is UTF-8; ill-formed input becomes U+FFFD. A null pointer gives "".
std::u16string ToWideString(const char* text);
std::u16string ToWideStringFromStd(const std::string& text);
std::string ToNarrowString(const char16_t* text);
std::string ToNarrowStringFromStd(const std::u16string& text);

// The viewer's string `id` in the user's language (the installed UI services'
// string table); `english`, the built-in text, when the table has none.
std::u16string GetViewerString(uint32_t id, const char16_t* english);

// Seconds since 1970-01-01 00:00 UTC as a local calendar time (the zone's
// rules for that date, historical ones included); false when it cannot be
// converted (out is then unchanged).
bool UnixTimeToLocalSystemTime(int32_t seconds, platform::clock::SystemTime& out);
bool TimeToLocalSystemTime(int64_t seconds, platform::clock::SystemTime& out);

// value rounded half up to n decimal places, values within 0.00001 below a
// half rounding up as well: floor((value + 0.00001) * 10^n + 0.5) / 10^n, so
// 2.344999 gives 2.35 and 2.3449 gives 2.34 at two places. n is taken
// between 0 and 15.
double RoundToDecimals(double value, int n);
