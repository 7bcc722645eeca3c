// Stored credentials, base64, the default document and the text conversions.
#include "nvr/lib/recording/document/credentials.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/text/base64.h"
#include "platform/text/utf.h"

namespace text = platform::text;

namespace {

// Fixed for every program that reads or writes these documents.
constexpr uint32_t kPasswordMask = 0x7F;
// Encoder and decoder both start from this seed, so a different value would make credentials
// already stored in documents unreadable.
constexpr uint32_t kScrambleSeed = 0x5A443930;

// Work limits of the credential decoder: the attribute and each decoded part.
constexpr size_t kCredentialTextBytes = 2047;
// A part that decodes to more bytes than this is refused whole, while the attribute text is cut at
// its own limit and then still parsed.
constexpr size_t kCredentialPartBytes = 1023;


// A 15-bit linear congruential generator with its own state per use.
class Scrambler {
  public:
    uint8_t next() {
        // Unsigned arithmetic wraps modulo 2^32, and that wrap is part of the sequence.
        state_ = state_ * 214013u + 2531011u;
        // The cast keeps the low 8 bits of the 15-bit output, that is bits 16 to 23 of the state.
        return uint8_t((state_ >> 16) & 0x7FFF);
    }

  private:
    uint32_t state_ = kScrambleSeed;
};

// Takes both letter cases, although the encoder writes only lower case; -1 marks any other
// character.
int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Advances the caller's generator by one output per byte, so whatever is scrambled next depends on
// the length of this text.
std::string scrambled_base64(Scrambler& gen, std::string_view bytes) {
    std::vector<uint8_t> out(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = uint8_t(bytes[i]) ^ gen.next();
    return nvrxml_base64_encode(out.data(), out.size());
}

// Decodes one part and unscrambles it, advancing the generator by one output
// per byte. Nothing when the part is not base64; an empty text for no bytes.
std::optional<std::string> unscramble_part(Scrambler& gen, std::string_view part) {
    std::array<uint8_t, kCredentialPartBytes> buf{};
    // A negative count covers both malformed base64 and a result too large for the buffer.
    const int64_t n = nvrxml_base64_decode(part, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    std::string bytes(size_t(n), '\0');
    for (int64_t i = 0; i < n; ++i) bytes[size_t(i)] = char(buf[size_t(i)] ^ gen.next());
    return bytes;
}

void set_text(char16_t* field, size_t capacity, std::u16string_view value) {
    text::copy_utf16(field, capacity, value);
}

}  // namespace

NvrDocument* nvrxml_init_defaults(NvrDocument* doc, uint32_t langid) {
    if (!doc) return nullptr;
    // Clears the list pointers without freeing what they point to; every field not set below stays
    // zero.
    std::memset(static_cast<void*>(doc), 0, sizeof(*doc));
    doc->type = NVR_DOC_FILE;
    NvrGeneral& g = doc->general;
    g.sscver = 120;
    set_text(g.name_en, std::size(g.name_en), u"Storage Server");
    g.history_flags = 1;
    // Seven days: 7 * 86400.
    g.history_seconds = 604800;
    g.next_id = 1;
    g.proxy.port = 80;
    set_text(g.email.subject, std::size(g.email.subject), u"ZD Series Event Notification");
    std::strcpy(g.email.smtp_host, "smtp");
    g.email.smtp_port = 25;
    std::strcpy(g.email.pop_host, "pop");
    g.email.pop_port = 110;
    g.email.priority = 1;
    set_text(g.drives[0].path, std::size(g.drives[0].path), u"C:\\");
    g.limiter.size = 0x0200000000000000ull;
    g.limiter.time = 21600;
    g.low_disk_percent = 10;
    g.frame_rate_control = 1;
    static constexpr uint32_t kPriorities[kNvrEventCodes] = {0, 5, 5, 0, 0, 5, 5, 5, 5, 0,
                                                             3, 2, 1, 0, 1, 1, 1, 1, 1, 5};
    // The table is indexed by event code and copied by its own size, so the destination must hold
    // at least kNvrEventCodes values.
    std::memcpy(g.priorities, kPriorities, sizeof(kPriorities));
    // Runs after the English defaults: the subject is replaced, while name_en stays. Any other
    // language id keeps the English texts.
    if (langid == kNvrLangJapanese) {
        set_text(g.name_ja, std::size(g.name_ja), u"録画サーバー");
        set_text(g.email.subject, std::size(g.email.subject), u"ZD Seriesイベント通知");
    }
    return doc;
}

uint32_t nvrxml_ui_language() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is set and not empty decides alone: LC_ALL=C with
        // LANG=ja_JP.UTF-8 gives English.
        if (v && *v) return std::strncmp(v, "ja", 2) == 0 ? kNvrLangJapanese : kNvrLangEnglish;
    }
    return kNvrLangEnglish;
}

// The encoder keeps only 7 bits, so U+00E9 would be written as "16" and read back as "i".
bool nvrxml_password_encodable(std::u16string_view password) {
    for (char16_t c : password)
        if (c >= 0x80) return false;
    return true;
}

std::u16string nvrxml_encode_password(std::u16string_view password) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(password.size() * 2);
    for (char16_t c : password) {
        // The result is at most 0x7F, so the first digit is 0 to 7. For example "a" is 0x61, XOR
        // 0x7F gives 0x1E, written "1e".
        const uint32_t v = (c & 0x7Fu) ^ kPasswordMask;
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 0xF]);
    }
    return out;
}

std::u16string nvrxml_decode_password(std::u16string_view encoded) {
    std::u16string out;
    for (size_t i = 0; i < encoded.size(); i += 2) {
        // A lone last character counts as a pair of its own.
        const int hi = hex_value(encoded[i]);
        int v = hi;
        if (i + 1 < encoded.size()) {
            const int lo = hex_value(encoded[i + 1]);
            v = (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
        }
        // One bad pair discards the characters decoded before it, so the caller gets either the
        // whole password or an empty one.
        if (v < 0 || v >= 128) return {};
        out.push_back(char16_t(uint32_t(v) ^ kPasswordMask));
    }
    return out;
}

std::u16string nvrxml_encode_credentials(std::u16string_view user, std::u16string_view password) {
    Scrambler gen;
    // The user must be scrambled before the password, because both draw on one generator and the
    // decoder reads them in that order.
    const std::string u = scrambled_base64(gen, text::utf16_to_utf8(user));
    const std::string p = scrambled_base64(gen, text::utf16_to_utf8(password));
    return text::utf8_to_utf16(u + ":" + p);
}

void nvrxml_decode_credentials(std::u16string_view scrambled, char16_t (&user)[101],
                               char16_t (&password)[21]) {
    std::string ansi = text::utf16_to_utf8(scrambled);
    if (ansi.size() > kCredentialTextBytes) ansi.resize(kCredentialTextBytes);
    // The base64 alphabet has no colon, so the first one is the separator even when the user name
    // contains a colon.
    const size_t colon = ansi.find(':');
    if (colon == std::string::npos) return;
    Scrambler gen;
    const auto u = unscramble_part(gen, std::string_view(ansi).substr(0, colon));
    // Without the user part's length the password's place in the sequence is
    // unknown: a broken user part leaves both fields alone.
    if (!u) return;
    // Continues the sequence where the user part stopped; after an empty user part that is the
    // first output.
    const auto p = unscramble_part(gen, std::string_view(ansi).substr(colon + 1));
    if (!u->empty()) set_text(user, std::size(user), text::utf8_to_utf16(*u));
    if (p && !p->empty()) set_text(password, std::size(password), text::utf8_to_utf16(*p));
}

std::string nvrxml_base64_encode(const uint8_t* bytes, size_t count) {
    return text::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), count));
}

int64_t nvrxml_base64_decode(std::string_view in, uint8_t* out, size_t capacity) {
    const auto bytes = text::base64_decode(in);
    // The size is checked before copying, so a failed call leaves the output buffer untouched.
    if (!bytes || bytes->size() > capacity) return -1;
    std::copy(bytes->begin(), bytes->end(), out);
    return int64_t(bytes->size());
}

std::optional<std::string> nvrxml_to_ansi(std::u16string_view s) {
    std::string out = text::utf16_to_utf8(s);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::u16string> nvrxml_to_wide(std::string_view s) {
    std::u16string out = text::utf8_to_utf16(s);
    if (out.empty()) return std::nullopt;
    return out;
}
