// Form and query text: decoding "+" to a blank and "%XX" to its byte, and the
// percent encoders of the setting protocol's clients.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// What a malformed escape does. Every reader of URLs and forms in the system
// names the handling its peers rely on.
enum class UrlEscapes {
    // An escape that is not "%" and two hexadecimal digits stays as text.
    kKeepInvalid,
    // A character that is not a hexadecimal digit counts as 0 ("%4G" is 0x40);
    // a "%" with fewer than two characters behind it stays as text.
    kZeroInvalid,
    // As kZeroInvalid, but a "%" with fewer than two characters behind it
    // fails the whole decode.
    kZeroInvalidRefuseShort,
    // Any escape that is not "%" and two hexadecimal digits fails the decode.
    kRefuseInvalid,
};

// Nothing for a malformed escape the policy refuses.
std::optional<std::string> url_decode(std::string_view text, UrlEscapes escapes);

// What an encoder writes for a CR or an LF.
enum class UrlLineBreaks {
    kBytes,      // each as its own escape: CR LF is "%0D%0A"
    kOneLf,      // each CR, each LF and each CR LF pair becomes one "%0A"
};

struct UrlEncoding {
    // Bytes besides "0"-"9", "a"-"z" and "A"-"Z" that are kept as they are.
    std::string_view keep;
    UrlLineBreaks line_breaks = UrlLineBreaks::kBytes;
};

// Letters and digits (and `keep`) as they are, a blank as "+", every other
// byte "%" and two upper-case hexadecimal digits.
std::string url_encode(std::string_view bytes, const UrlEncoding& encoding = {});

// The setting protocol's two value encodings: the camera tools' library
// (letters and digits only, line breaks as one "%0A") and the motion tool's
// (also "*", "-", ".", "@" and "_"; line breaks byte by byte).
inline constexpr UrlEncoding kSettingValueEncoding{"", UrlLineBreaks::kOneLf};
inline constexpr UrlEncoding kMotionSettingEncoding{"*-.@_", UrlLineBreaks::kBytes};

}  // namespace platform::text
