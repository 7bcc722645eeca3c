// Code page conversion through iconv. Each call opens its own converter: an
// iconv_t keeps shift state and may not be shared between threads.
#include "platform/text/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/text/utf.h"

namespace platform::text {
namespace {

// Closing the last converter of a pair unloads the C library's module for it
// and the next opening loads it again: work on every call, and the loader's
// own locks are unseen by the thread checker, which then reports the loader's
// allocations in two threads as a race. One converter per pair stays open for
// the life of the process, so each module is loaded once.
void keep_module_loaded(const char* to, const char* from) {
    static std::mutex mutex;
    static auto* const pinned = new std::map<std::pair<std::string, std::string>, iconv_t>;  // never freed
    std::lock_guard hold(mutex);
    auto [it, added] = pinned->try_emplace({to, from}, reinterpret_cast<iconv_t>(-1));
    if (added) it->second = iconv_open(to, from);
}

// Owns one iconv converter.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_((keep_module_loaded(to, from), iconv_open(to, from))) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// What to do with a byte the source page does not define.
enum class OnInvalid { fail, latin1 };

void append_latin1(std::string& out, unsigned char b) {
    out.push_back(static_cast<char>(0xC0 | (b >> 6)));
    out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
}

// Converts all of `in`, then flushes the converter's shift state (ISO-2022-JP
// ends in its ASCII escape). Output goes through a fixed chunk so that E2BIG
// only means "take what was written and go on".
std::optional<std::string> convert(const char* to, const char* from, std::string_view in,
                                   OnInvalid on_invalid) {
    Converter conv(to, from);
    if (!conv.ok()) return std::nullopt;
    std::string out;
    out.reserve(in.size() * 2);
    char chunk[4096];
    char* inp = const_cast<char*>(in.data());  // iconv's signature is not const-correct
    size_t inleft = in.size();
    bool flushing = false;
    for (;;) {
        char* outp = chunk;
        size_t outleft = sizeof chunk;
        const size_t rc = flushing ? iconv(conv.get(), nullptr, nullptr, &outp, &outleft)
                                   : iconv(conv.get(), &inp, &inleft, &outp, &outleft);
        const int err = errno;
        out.append(chunk, size_t(outp - chunk));
        if (rc != size_t(-1)) {
            if (flushing) return out;
            flushing = true;  // all input taken; now the closing shift sequence
            continue;
        }
        switch (err) {
            case E2BIG:
                continue;
            case EILSEQ:
                if (on_invalid == OnInvalid::latin1 && !flushing && inleft > 0) {
                    append_latin1(out, static_cast<unsigned char>(*inp));
                    ++inp;
                    --inleft;
                    continue;
                }
                return std::nullopt;
            default:  // EINVAL: a character cut off at the end of the input
                return std::nullopt;
        }
    }
}

}  // namespace

uint32_t code_page_number(CodePage cp) {
    switch (cp) {
        case CodePage::cp932:
            return 932;
        case CodePage::iso_2022_jp:
            return 50220;
        case CodePage::cp1252:
            return 1252;
    }
    return 0;
}

std::optional<CodePage> code_page_from_number(uint32_t number) {
    switch (number) {
        case 932:
            return CodePage::cp932;
        case 50220:
        case 50221:
        case 50222:
            return CodePage::iso_2022_jp;
        case 1252:
            return CodePage::cp1252;
        default:
            return std::nullopt;
    }
}

const char* code_page_iconv_name(CodePage cp) {
    switch (cp) {
        case CodePage::cp932:
            return "CP932";
        case CodePage::iso_2022_jp:
            return "ISO-2022-JP";
        case CodePage::cp1252:
            return "CP1252";
    }
    return "";
}

std::optional<std::string> code_page_to_utf8(std::string_view bytes, CodePage cp) {
    return convert("UTF-8", code_page_iconv_name(cp), bytes, OnInvalid::fail);
}

std::optional<std::string> utf8_to_code_page(std::string_view utf8, CodePage cp) {
    // Checked here so that what counts as UTF-8 is the same as everywhere
    // else in the system, not whatever the C library's reader accepts.
    if (!is_valid_utf8(utf8)) return std::nullopt;
    return convert(code_page_iconv_name(cp), "UTF-8", utf8, OnInvalid::fail);
}

std::optional<std::string> convert_encoding(std::string_view bytes, const char* from, const char* to) {
    return convert(to, from, bytes, OnInvalid::fail);
}

std::string legacy_to_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (auto s = convert("UTF-8", "CP1252", bytes, OnInvalid::latin1)) return *std::move(s);
    // Only reached when the C library lacks the 1252 converter: every byte
    // as its Latin-1 character still keeps all of the text.
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            append_latin1(out, b);
    }
    return out;
}

void euc_jp_to_shift_jis(char* bytes, size_t size) {
    auto* p = reinterpret_cast<unsigned char*>(bytes);
    unsigned char* const end = p + size;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (*p == 0x8E) {
            *p = ' ';
            if (p + 1 < end) ++p;  // the katakana byte stays
            ++p;
            continue;
        }
        if (p + 1 >= end) break;
        const unsigned c1 = p[0] & 0x7F, c2 = p[1] & 0x7F;
        const unsigned s1 = ((c1 + 1) >> 1) + (c1 <= 0x5E ? 0x70 : 0xB0);
        const unsigned s2 = (c1 & 1) ? c2 + (c2 <= 0x5F ? 0x1F : 0x20) : c2 + 0x7E;
        p[0] = static_cast<unsigned char>(s1);
        p[1] = static_cast<unsigned char>(s2);
        p += 2;
    }
}

}  // namespace platform::text
