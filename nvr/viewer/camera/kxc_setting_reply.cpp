// The setting protocol's reply head, value lines and value decodings.
#include "nvr/viewer/camera/kxc_setting_reply.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "nvr/viewer/camera/kxc_http_text.h"
#include "platform/text/codepage.h"
#include "platform/text/url.h"
#include "platform/text/utf.h"

namespace {

// A value whose last escape is cut short by its end.
bool cut_escape(std::u16string_view v) {
    const size_t n = v.size();
    return (n >= 1 && v[n - 1] == u'%') || (n >= 2 && v[n - 2] == u'%');
}

// The value's bytes: characters above 0xFF are not a camera's and refuse the value.
std::optional<std::string> bytes_of(std::u16string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char16_t c : v) {
        if (c > 0xFF) return std::nullopt;
        out.push_back(char(c));
    }
    return out;
}

// Whether the bytes are EUC-JP text the Shift_JIS conversion can take: ASCII,
// JIS X 0208 pairs (A1-FE, A1-FE) and half-width katakana (8E, A1-DF).
bool is_euc_jp(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) continue;
        if (i + 1 >= bytes.size()) return false;
        const auto t = static_cast<unsigned char>(bytes[++i]);
        if (b == 0x8E ? (t < 0xA1 || t > 0xDF) : (b < 0xA1 || b > 0xFE || t < 0xA1 || t > 0xFE)) return false;
    }
    return true;
}

std::u16string plus_to_blank(std::u16string_view v) {
    std::u16string out(v);
    for (char16_t& c : out)
        if (c == u'+') c = u' ';
    return out;
}

// "+" and "%XX" of a longer value decoded to bytes; a "%" without two
// hexadecimal digits stays. Nothing for a cut escape.
std::optional<std::string> percent_bytes(std::u16string_view v) {
    if (cut_escape(v)) return std::nullopt;
    const std::optional<std::string> raw = bytes_of(v);
    if (!raw) return std::nullopt;
    return platform::text::url_decode(*raw, platform::text::UrlEscapes::kKeepInvalid);
}

// "<k>=<value>": the index and the value text; nothing when the text is too
// short or has no "=" after its first character.
std::optional<int32_t> split_index(std::u16string_view text, std::u16string_view& value) {
    if (text.size() < 2) return std::nullopt;
    const size_t eq = text.find(u'=', 1);
    if (eq == std::u16string_view::npos) return std::nullopt;
    value = text.substr(eq + 1);
    return kxc_text::atoi(text.substr(0, eq));
}

}  // namespace

bool KXC_ReadSettingStatus(int32_t http_status, const std::function<bool(std::u16string&)>& next_line,
                           std::u16string& message) {
    if (http_status < 0) {
        message = u"Http connection aborted or internal ERROR\n";
        return false;
    }
    if (http_status != 200) {
        message = u"HTTP-Status: " + kxc_text::ascii(std::to_string(http_status));
        return false;
    }
    std::u16string line;
    if (!next_line(line) || !line.starts_with(u"Status=")) {
        message = u"KX status code is missing";
        return false;
    }
    message = line;
    if (kxc_text::atoi(std::u16string_view(line).substr(7)) == 0) return true;
    std::u16string more;
    if (next_line(more)) message += more;
    return false;
}

bool KXC_SettingItem(std::u16string_view line, std::u16string_view item, bool ignore_case, std::u16string_view& rest) {
    if (!line.starts_with(u"Val")) return false;
    const std::u16string_view after = line.substr(3);
    if (after.size() < item.size()) return false;
    const bool same = ignore_case ? kxc_text::istarts_with(after, item) : after.starts_with(item);
    if (!same) return false;
    rest = after.substr(item.size());
    return true;
}

void KXC_DecodePercentEscapes(std::u16string& text) {
    // A valid escape is ASCII and holds no "+": runs of Latin-1 characters
    // other than "+" go through the URL decoder (invalid and cut escapes kept
    // as text), "+" and wider characters stay as they are.
    std::u16string out;
    out.reserve(text.size());
    std::string run;
    auto flush = [&] {
        if (run.empty()) return;
        const std::string decoded = *platform::text::url_decode(run, platform::text::UrlEscapes::kKeepInvalid);
        for (char b : decoded) out.push_back(char16_t(static_cast<unsigned char>(b)));
        run.clear();
    };
    for (char16_t c : text) {
        if (c <= 0xFF && c != u'+') {
            run.push_back(char(c));
            continue;
        }
        flush();
        out.push_back(c);
    }
    flush();
    text = std::move(out);
}

std::u16string KXC_DecodeFormText(std::u16string_view text) {
    if (cut_escape(text)) return {};
    std::u16string out = plus_to_blank(text);
    KXC_DecodePercentEscapes(out);
    return out;
}

namespace {

// "<k>=<value>" with a percent-encoded value: the index (-1 when there is
// none), and the value's bytes turned to text by `to_text`. A value of at most
// two characters is taken as it stands (nothing when it is a cut escape);
// bytes that are no valid text give an empty value.
template <class ToText>
int32_t decode_indexed(std::u16string_view text, std::u16string& value, ToText to_text) {
    value.clear();
    std::u16string_view raw;
    const std::optional<int32_t> found = split_index(text, raw);
    if (!found) return -1;
    if (raw.size() <= 2) {
        value = cut_escape(raw) ? std::u16string() : plus_to_blank(raw);
        return *found;
    }
    std::optional<std::string> bytes = percent_bytes(raw);
    if (bytes) value = to_text(*bytes);
    return *found;
}

}  // namespace

int32_t KXC_UrlDecodeEucJp(std::u16string_view text, std::u16string& value) {
    return decode_indexed(text, value, [](std::string& bytes) {
        if (!is_euc_jp(bytes)) return std::u16string();
        platform::text::euc_jp_to_shift_jis(bytes.data(), bytes.size());
        const std::optional<std::string> utf8 = platform::text::code_page_to_utf8(bytes, platform::text::CodePage::cp932);
        return utf8 ? platform::text::utf8_to_utf16(*utf8) : std::u16string();
    });
}

int32_t KXC_UrlDecodeUtf8(std::u16string_view text, std::u16string& value) {
    return decode_indexed(text, value, [](std::string& bytes) {
        return platform::text::utf8_to_utf16_strict(bytes).value_or(std::u16string());
    });
}

// ---- model classes and the language word -----------------------------------------------

namespace {

bool sony_model(std::u16string_view cut) {
    for (std::u16string_view m : {u"SNC-DF40N", u"SNC-DF70N", u"SNC-P5", u"SNC-DF40P"})
        if (kxc_text::iequals(cut, m)) return true;
    return kxc_text::istarts_with(cut, std::u16string_view(u"SNC-"));
}

bool axis_model(std::u16string_view uncut) {
    return kxc_text::iequals(uncut, u"AXIS 241Q") || kxc_text::iequals(uncut, u"AXIS 241QA") ||
           kxc_text::istarts_with(uncut, std::u16string_view(u"AXIS "));
}

bool one_of(std::u16string_view cut, std::initializer_list<std::u16string_view> names) {
    for (std::u16string_view n : names)
        if (kxc_text::iequals(cut, n)) return true;
    return false;
}

}  // namespace

KXC_SettingModel KXC_SettingModelClass(std::u16string_view model, int32_t connection_state) {
    if (!KXC_SettingStateLive(connection_state)) return KXC_SettingModel::Older;
    const std::u16string_view cut = kxc_text::first_word(model);
    if (sony_model(cut)) return KXC_SettingModel::Sony;
    if (axis_model(model)) return KXC_SettingModel::Axis;
    if (one_of(cut, {u"KXP1", u"KXP2", u"KXP5", u"KX-R1", u"KX-R1R"}) ||
        kxc_text::istarts_with(model, std::u16string_view(u"AXIS")))
        return KXC_SettingModel::Older;
    return KXC_SettingModel::Newer;
}

std::u16string KXC_SettingLanguageWord(std::u16string_view model, uint16_t language, int32_t connection_state) {
    std::u16string word = language == 1041 ? u"japanese" : u"english";
    const std::u16string_view cut = kxc_text::first_word(model);
    const bool capital = !KXC_SettingStateLive(connection_state) ||
                         one_of(cut, {u"KXP1", u"KXP2", u"KXP5", u"KX-R1", u"KX-R1R", u"KX-R5i", u"KX-R5iR",
                                      u"KX-R5Fi", u"KX-R5FSi", u"KX-R3"}) ||
                         cut.starts_with(u"R61") || sony_model(cut) ||
                         kxc_text::istarts_with(model, std::u16string_view(u"AXIS"));
    if (capital) word[0] = char16_t(word[0] - u'a' + u'A');
    return word;
}

std::u16string KXC_MakeSettingUrl(std::u16string_view admin_path, std::u16string_view word, std::u16string_view items) {
    std::u16string url = u"/";
    url += admin_path;
    url += u"/-set-?em=1&lg=";
    url += word;
    url += u"&";
    url += items;
    return url;
}

int32_t KXC_SettingHundredths(std::u16string_view v, bool degrees) {
    size_t i = 0;
    while (i < v.size() && (v[i] == u' ' || v[i] == u'\t')) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) negative = v[i++] == u'-';
    int64_t whole = 0;
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) whole = std::min<int64_t>(whole * 10 + (v[i] - u'0'), INT64_C(1) << 40);
    int64_t fraction = 0;
    if (i < v.size() && v[i] == u'.') {
        ++i;
        for (int digits = 0; digits < 2; ++digits) {
            fraction *= 10;
            if (i < v.size() && v[i] >= u'0' && v[i] <= u'9') fraction += v[i++] - u'0';
        }
    }
    int64_t h = whole * 100 + fraction;
    if (negative) h = -h;
    if (degrees) h = std::clamp<int64_t>(h, -17999, 18000);
    return int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX));
}
