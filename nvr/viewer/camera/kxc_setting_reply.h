// The setting protocol's reply, toolkit-free: the "Status=" head, the
// "Val<item>[-<k>]=<value>" lines and the three value decodings (Latin-1,
// EUC-JP and UTF-8 percent text). Shared by the camera settings thread and
// the tools that speak the same protocol.
//
// KXC_DecodePercentEscapes and KXC_DecodeFormText run over platform/text's URL decoder; EUC-JP goes
// through platform/text's Shift_JIS step and code page 932. A cut escape or invalid bytes give an
// empty value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The reply head: `http_status` of the reply, then its body lines from
// `next_line` (false at the end). True for "Status=0"; `message` is the
// status line (and, for another number, the line after it) or the failure:
// "Http connection aborted or internal ERROR\n" (no reply, status < 0),
// "HTTP-Status: <n>", "KX status code is missing".
bool KXC_ReadSettingStatus(int32_t http_status, const std::function<bool(std::u16string&)>& next_line,
                           std::u16string& message);

// The text after "Val<item>" of a value line, or nothing when the line is
// not one of that item; `ignore_case` compares the item name without case.
bool KXC_SettingItem(std::u16string_view line, std::u16string_view item, bool ignore_case, std::u16string_view& rest);

// In place: each "%" and two hexadecimal digits becomes the character of
// that code (Latin-1); anything else, a cut escape at the end ("%", "%4")
// included, stays as it is.
void KXC_DecodePercentEscapes(std::u16string& text);

// "+" to a blank, then KXC_DecodePercentEscapes. A value that ends in a cut
// escape ("%", "%4") is empty.
std::u16string KXC_DecodeFormText(std::u16string_view text);

// The indexed forms: `text` is what follows "Val<item>-", "<k>=<value>".
// Both give the index (-1 when the line is to be ignored) and the decoded
// value; a value of at most two characters only has "+" turned into a blank.
// Longer values become bytes ("+" a blank, "%XX" the byte); EUC-JP pairs
// become Shift_JIS (a half-width katakana a blank and its byte) read as code
// page 932; UTF-8 bytes are read as UTF-8. A cut escape or bytes that are not
// valid in their encoding give an empty value.
int32_t KXC_UrlDecodeEucJp(std::u16string_view text, std::u16string& value);
int32_t KXC_UrlDecodeUtf8(std::u16string_view text, std::u16string& value);

// Whether the server's connection state is one of the two in which its model text counts (0, 1).
inline bool KXC_SettingStateLive(int32_t connection_state) {
    return connection_state == 0 || connection_state == 1;
}

// The settings session's model classes, from the server model text: the
// order of tests is newer, Sony, Axis, older; every test fails (older) while
// the connection state is neither 0 nor 1.
enum class KXC_SettingModel { Newer, Sony, Axis, Older };
KXC_SettingModel KXC_SettingModelClass(std::u16string_view model, int32_t connection_state);

// The protocol's language word: "japanese" for language 1041, else
// "english"; capitalised for the older models, the KX-R5 family, KX-R3, R61,
// Sony and Axis (and whenever the connection state is neither 0 nor 1).
std::u16string KXC_SettingLanguageWord(std::u16string_view model, uint16_t language, int32_t connection_state);

// "/<admin path>/-set-?em=1&lg=<word>&<items>".
std::u16string KXC_MakeSettingUrl(std::u16string_view admin_path, std::u16string_view word, std::u16string_view items);

// A view-restriction value ("db21" to "db26"): the decimal number in
// hundredths, truncated toward zero, held to 32 bits; `degrees` (db21-db24)
// clamps it to -179.99 .. 180 first. Read digit by digit, so -179.99 is
// exactly -17999.
int32_t KXC_SettingHundredths(std::u16string_view value, bool degrees);
