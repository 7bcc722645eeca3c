// Notification mail text: encoders, character sets, encoded words and the
// message after DATA (see re_mailcompose.h).
#include "nvr/recordingengine/mail/re_mailcompose.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace {

constexpr char kEsc = 0x1b;
constexpr std::string_view kToAscii = "\x1b(B";
// U+FF5E goes out as the JIS wave dash, then JIS-Roman as the platform's
// converter of the original system left it.
constexpr std::string_view kWaveDash = "\x1b$B!A\x1b(J";
// RFC 2047: an encoded word is at most 75 characters.
constexpr size_t kEncodedWordMax = 75;

// Full-width forms of the half-width katakana U+FF61..U+FF9F.
constexpr char16_t kFullWidthKana[63] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};

bool is_half_kana(char16_t c) {
    // The range holds 63 values, exactly the size of kFullWidthKana, so `c - 0xFF61` is a valid
    // index whenever this returns true.
    return c >= 0xFF61 && c <= 0xFF9F;
}

bool all_ascii(std::u16string_view t) {
    for (char16_t c : t)
        if (c > 127) return false;
    return true;
}

// One run of characters through iconv; a character the page lacks becomes
// "?" instead of losing the whole run.
std::string jis_run(std::u16string_view run) {
    using platform::text::CodePage;
    if (run.empty()) return {};
    // The whole run is tried first. Only if that conversion fails is the text converted again
    // character by character, to confine the damage to the characters the page lacks.
    if (auto s = platform::text::utf8_to_code_page(platform::text::utf16_to_utf8(run), CodePage::iso_2022_jp))
        return *s;
    std::string out;
    for (size_t i = 0; i < run.size(); ++i) {
        // A surrogate pair is converted as one character, so it yields a single "?" and not two.
        // The loop's own ++i then steps over the second unit.
        size_t n = (run[i] >= 0xD800 && run[i] < 0xDC00 && i + 1 < run.size()) ? 2 : 1;
        auto s = platform::text::utf8_to_code_page(platform::text::utf16_to_utf8(run.substr(i, n)),
                                                   CodePage::iso_2022_jp);
        out += s ? *s : std::string("?");
        i += n - 1;
    }
    return out;
}

// ISO-2022-JP of a text; `keep_half_kana` keeps half-width katakana as
// one-byte katakana between SO and SI (names), else they become full-width.
// The result always ends in ASCII.
std::string to_jis(std::u16string_view text, bool keep_half_kana) {
    std::string out;
    std::u16string run;
    // After the wave dash the text is in JIS-Roman: a following run that
    // starts in ASCII gets its escape back to ASCII.
    bool roman = false;
    // Converts the pending characters and appends them. The JIS-Roman state is cleared only when
    // something was written, so for two wave dashes in a row the empty run between them leaves it
    // set. A run that starts with its own escape needs no extra one.
    auto flush = [&] {
        std::string bytes = jis_run(run);
        if (roman && !bytes.empty() && bytes[0] != kEsc) out += kToAscii;
        if (!bytes.empty()) roman = false;
        out += bytes;
        run.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == 0xFF5E) {
            flush();
            out += kWaveDash;
            roman = true;
        } else if (is_half_kana(c) && keep_half_kana) {
            flush();
            out += '\x0e';
            // Maps the range to the seven-bit codes 0x21 to 0x5F: U+FF71 minus 0xFF40 is 0x31.
            // Neighbouring characters share one SO and SI pair.
            for (; i < text.size() && is_half_kana(text[i]); ++i) out += static_cast<char>(text[i] - 0xFF40);
            // The inner loop stops one past the last katakana; stepping back lets the outer ++i
            // land on that character instead of skipping it.
            --i;
            out += '\x0f';
        } else if (is_half_kana(c)) {
            run += kFullWidthKana[c - 0xFF61];
        } else {
            run += c;
        }
    }
    flush();
    // The last escape decides the state the text ends in.
    const size_t esc = out.rfind(kEsc);
    // A text ending in a wave dash is still in JIS-Roman, and the ASCII that follows it, such as
    // "?=" or a line end, must not be read in that state.
    if (esc != std::string::npos && out.compare(esc, kToAscii.size(), kToAscii) != 0) out += kToAscii;
    return out;
}

std::string to_charset(std::u16string_view text, bool japanese, bool phrase) {
    // ASCII bytes are the same in both character sets, so such text needs no conversion and no
    // escapes.
    if (all_ascii(text)) return platform::text::utf16_to_utf8(text);
    return japanese ? to_jis(text, phrase) : platform::text::utf16_to_utf8(text);
}

// Length of the character at `i` in UTF-16 units, so a cut never falls inside a surrogate pair.
// `i` must be inside the text; a high surrogate in last place counts as one unit.
size_t char_units(std::u16string_view t, size_t i) {
    return (t[i] >= 0xD800 && t[i] < 0xDC00 && i + 1 < t.size()) ? 2 : 1;
}

// Non-ASCII header text as encoded words: each word holds whole characters
// and, for ISO-2022-JP, its own complete escape sequences, so each decodes
// on its own.
std::string encoded_words(std::u16string_view text, bool japanese, bool phrase) {
    const char* charset = japanese ? "ISO-2022-JP" : "UTF-8";
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        // Each word takes at least one character before its length is tested, which guarantees
        // that the outer loop advances.
        size_t end = start + char_units(text, start);
        std::string word = re_EncodedWord(charset, 'Q', to_charset(text.substr(start, end - start), japanese, phrase),
                                          phrase);
        while (end < text.size()) {
            const size_t next = end + char_units(text, end);
            // The candidate is encoded again from the word's start, because ISO-2022-JP lengths
            // don't add up: neighbouring characters can share escapes. In UTF-8 the frame takes 12
            // characters and a three-byte character 9, so seven make 12 + 63 = 75 and still fit,
            // while the eighth opens a new word.
            std::string longer = re_EncodedWord(
                charset, 'Q', to_charset(text.substr(start, next - start), japanese, phrase), phrase);
            if (longer.size() > kEncodedWordMax) break;
            word = std::move(longer);
            end = next;
        }
        words.push_back(std::move(word));
        start = end;
    }
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // The break and blank fold the header line; decoders ignore white space between
        // neighbouring encoded words, so the text joins up again without gaps.
        if (i) out += "\r\n ";
        out += words[i];
    }
    return out;
}

// A converted header text: the folding breaks between encoded words stay,
// any other CR or LF becomes a blank.
std::string header_text(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A folding break is recognised by the "=" that ends the encoded word before it. "x\r\nTo:
        // y" has none, so its CR and LF become two blanks and the text can't begin a header of its
        // own.
        if (text.compare(i, 3, "\r\n ") == 0 && i > 0 && text[i - 1] == '=') {
            out += "\r\n ";
            i += 2;
        } else {
            out += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
        }
    }
    return out;
}

std::string convert(bool encode, std::u16string_view text, bool japanese, bool phrase) {
    std::string bytes = to_charset(text, japanese, phrase);
    // Without `encode` the caller gets the plain character set bytes. ASCII text is never wrapped
    // in encoded words.
    if (!encode || all_ascii(text)) return bytes;
    return encoded_words(text, japanese, phrase);
}

// Q encoding for both places an encoded word can stand. The phrase form, used for names, copies
// only letters, digits and ! * + - /, the text form any printable ASCII except = ? and _. A blank
// becomes "=20" in both. The result is the length without the closing zero.
template <bool Phrase>
int32_t q_encode(const uint8_t* bytes, size_t length, char* out, size_t out_size) {
    if (out_size == 0) return 0;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        bool copy;
        if constexpr (Phrase) {
            copy = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '!' ||
                   b == '*' || b == '+' || b == '-' || b == '/';
        } else {
            copy = b > 0x20 && b < 0x7f && b != '=' && b != '?' && b != '_';
        }
        const size_t need = copy ? 1 : 3;
        // Stops before a unit that wouldn't fit together with the closing zero, so "=1b" is never
        // cut in half: with out_size 4 exactly one such unit fits.
        if (n + need + 1 > out_size) break;
        if (copy) {
            out[n++] = static_cast<char>(b);
        } else {
            // snprintf also writes a zero after the three characters; the next unit or the final
            // terminator overwrites it, and the test above has kept room for it.
            std::snprintf(out + n, 4, "=%02x", b);
            n += 3;
        }
    }
    out[n] = 0;
    return static_cast<int32_t>(n);
}

}  // namespace

int32_t re_Base64Encode(const uint8_t* bytes, size_t length, char* out, size_t out_size) {
    // Every started group of three bytes gives four characters: 3 bytes need 4, 4 bytes need 8.
    // The buffer needs one more for the closing zero; if it is too small, -1 is returned and
    // nothing is written.
    const size_t need = (length + 2) / 3 * 4;
    if (out == nullptr || need + 1 > out_size || need > INT32_MAX) return -1;
    const std::string coded =
        platform::text::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), length));
    std::memcpy(out, coded.data(), coded.size());
    out[coded.size()] = 0;
    return static_cast<int32_t>(coded.size());
}

int32_t re_QEncodeText(const uint8_t* bytes, size_t length, char* out, size_t out_size) {
    return q_encode<false>(bytes, length, out, out_size);
}

int32_t re_QEncodePhrase(const uint8_t* bytes, size_t length, char* out, size_t out_size) {
    return q_encode<true>(bytes, length, out, out_size);
}

std::string re_EncodedWord(const char* charset, char mode, std::string_view bytes, bool phrase) {
    // Worst case of three characters for each byte plus the closing zero, so the encoder never has
    // to cut the text short.
    std::vector<char> q(bytes.size() * 3 + 1);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t n = phrase ? re_QEncodePhrase(p, bytes.size(), q.data(), q.size())
                             : re_QEncodeText(p, bytes.size(), q.data(), q.size());
    std::string out = "=?";
    out += charset;
    out += '?';
    out += mode;
    out += '?';
    out.append(q.data(), static_cast<size_t>(n));
    out += "?=";
    return out;
}

std::string re_MailToCharset(bool encode, std::u16string_view text, bool japanese) {
    return convert(encode, text, japanese, false);
}

// For display names: uses the narrower phrase alphabet and, in Japanese, keeps half-width
// katakana, which re_MailToCharset widens.
std::string re_MailToCharsetPhrase(bool encode, std::u16string_view text, bool japanese) {
    return convert(encode, text, japanese, true);
}

std::string re_MailHeaderSafe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

std::string re_MailCompose(const ReMailText& m, bool japanese) {
    std::string out;
    // The name may already hold encoded words, so header_text keeps its folding, while an address
    // must stay on one line. Without a name the address stands alone, without added angle
    // brackets.
    auto mailbox = [&](const char* field, const std::string& name, const std::string& address) {
        out += field;
        if (!name.empty()) {
            out += header_text(name);
            out += " <" + re_MailHeaderSafe(address) + ">\r\n";
        } else {
            out += re_MailHeaderSafe(address) + "\r\n";
        }
    };
    mailbox("From: ", m.from_name, m.from_address);
    mailbox("To: ", m.to_name, m.to_address);
    if (!m.subject.empty()) out += "Subject: " + header_text(m.subject) + "\r\n";
    if (!m.date.empty()) out += "Date: " + re_MailHeaderSafe(m.date) + "\r\n";
    if (!m.message_id.empty()) out += "Message-ID: " + re_MailHeaderSafe(m.message_id) + "\r\n";
    out += "X-mailer: Dudivuz Edero Zazeradu ZD-Mini Series Version 2.0.0\r\n";
    // The header declares a character set for the whole body, so a single non-ASCII character
    // anywhere decides it, even though each line is converted separately below.
    const bool ascii = all_ascii(m.body);
    if (ascii) {
        out += "Content-type: text/plain\r\n\r\n";
    } else if (japanese) {
        out += "Content-type: text/plain; charset=ISO-2022-JP\r\nContent-transfer-encoding: 7bit\r\n\r\n";
    } else {
        out += "Content-type: text/plain; charset=UTF-8\r\nContent-transfer-encoding: 8bit\r\n\r\n";
    }
    // Line by line, so every line of an ISO-2022-JP body ends in ASCII and
    // a leading "." is seen as such; CR LF line ends, leading dots doubled.
    std::u16string_view body = m.body;
    bool first = true;
    while (true) {
        const size_t lf = body.find(u'\n');
        std::u16string_view line = body.substr(0, lf);
        // Drops one CR belonging to the line end, so CR LF and bare LF input give the same mail. A
        // CR elsewhere in the line becomes a blank below.
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        std::string bytes = to_charset(line, japanese, false);
        for (char& c : bytes)
            if (c == '\r' || c == '\n') c = ' ';
        // The line end goes in front of every line but the first, and the closing sequence
        // supplies the last one. An empty body still passes through once; "a\n" gives the line "a"
        // and an empty line.
        if (!first) out += "\r\n";
        first = false;
        // A line consisting of a single dot would end the mail early. The receiving server removes
        // the added dot, so ".x" travels as "..x".
        if (!bytes.empty() && bytes[0] == '.') out += '.';
        out += bytes;
        if (lf == std::u16string_view::npos) break;
        body.remove_prefix(lf + 1);
    }
    out += "\r\n.\r\n";
    return out;
}

std::string re_MailDate(time_t t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm lt {};
    // An unconvertible time gives an empty string, and re_MailCompose then leaves the Date header
    // out.
    if (localtime_r(&t, &lt) == nullptr) return {};
    const long offset = lt.tm_gmtoff / 60;  // minutes east of UTC
    // The sign is printed separately, so hours and minutes come from the absolute value: an offset
    // of -210 minutes gives 210 / 60 = 3 and 210 % 60 = 30, printed as "-0330".
    const long a = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[lt.tm_wday % 7],
                  lt.tm_mday, kMonths[lt.tm_mon % 12], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec,
                  offset < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

std::string re_MailMessageId(std::string_view from_address, std::string_view host) {
    // Accepts only letters, digits, dashes and dots, with no dot at either end, so the part after
    // "@" can't break the syntax of the id.
    auto usable = [](std::string_view d) {
        if (d.empty() || d.front() == '.' || d.back() == '.') return false;
        for (char c : d)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
                return false;
        return true;
    };
    std::string_view right;
    // Uses what follows the last "@", less a closing ">", so "<a@b>" gives "b". If that isn't
    // usable the host name is next, then "localhost".
    if (const size_t at = from_address.rfind('@'); at != std::string_view::npos) {
        std::string_view d = from_address.substr(at + 1);
        if (!d.empty() && d.back() == '>') d.remove_suffix(1);
        if (usable(d)) right = d;
    }
    if (right.empty()) right = usable(host) ? host : std::string_view("localhost");
    // The counter separates ids made within the same millisecond and is atomic for concurrent
    // callers. The random salt is drawn once per process and separates processes that happen to
    // share a time and process number.
    static std::atomic<uint32_t> counter{0};
    static const uint64_t salt = [] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd();
    }();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Sixteen hex digits each for time and salt, eight each for process and counter, and three
    // dots make at most 51 characters, so nothing is truncated.
    char left[80];
    std::snprintf(left, sizeof left, "%llx.%x.%x.%016llx", static_cast<unsigned long long>(ms),
                  static_cast<unsigned>(::getpid()), counter.fetch_add(1) + 1u,
                  static_cast<unsigned long long>(salt));
    return "<" + std::string(left) + "@" + std::string(right) + ">";
}
