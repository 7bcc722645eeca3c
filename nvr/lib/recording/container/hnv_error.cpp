// Messages of the container library's error codes and its allocation helpers.
#include "hnv_error.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text/utf.h"

namespace {

struct ErrorEntry {
    uint32_t code;
    const char* text;
};

constexpr ErrorEntry kErrors[] = {
#define HNV_ERROR_ENTRY(name, value, text) {value, text},
    HNV_ERROR_LIST(HNV_ERROR_ENTRY)
#undef HNV_ERROR_ENTRY
};

// Drive threads log at the same time, so each thread builds its own text.
thread_local std::string t_text;
thread_local std::u16string t_wide;

// The table is searched first, so code 0 gives "Success". A library code without an entry, such as
// 0x20020003, has the library bit and prints as "Unknown error: 0x20020003"; other codes go to the
// system as errno values.
void build_text(uint32_t code) {
    for (const auto& e : kErrors) {
        if (e.code == code) {
            t_text = e.text;
            return;
        }
    }
    if (code & HNV_LIBRARY_CODE_BIT) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "Unknown error: 0x%.8x", unsigned(code));
        t_text = buf;
        return;
    }
    // Created once on first use and shared by all threads. The null check matters because
    // strerror_l needs a valid locale object.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const char* s = c_locale ? strerror_l(int(code), c_locale) : nullptr;
    t_text = s ? s : "Unknown error";
    while (!t_text.empty() && (t_text.back() == '\n' || t_text.back() == '\r')) t_text.pop_back();
}

}  // namespace

const char16_t* hnv_strerror(uint32_t code) {
    build_text(code);
    t_wide = platform::text::utf8_to_utf16(t_text);
    return t_wide.c_str();
}

const char* hnv_strerror_utf8(uint32_t code) {
    build_text(code);
    return t_text.c_str();
}

void* hnv_malloc(size_t size, const char*) {
    // Zero bytes become one, so a null result means failure and not an empty request.
    void* p = std::calloc(1, size ? size : 1);
    if (!p) errno = ENOMEM;
    return p;
}

void* hnv_realloc(void* p, size_t size, const char*) {
    // On failure the old block stays allocated and still belongs to the caller. Bytes gained by
    // growing are not zeroed.
    void* q = std::realloc(p, size ? size : 1);
    if (!q) errno = ENOMEM;
    return q;
}

void hnv_free(void* p, const char*) {
    std::free(p);
}

char16_t* hnv_wcsdup(const char16_t* s, const char* tag) {
    if (!s) return nullptr;
    size_t n = platform::text::u16len(s);
    auto* d = static_cast<char16_t*>(hnv_malloc((n + 1) * sizeof(char16_t), tag));
    // Only the n characters are copied; the terminator is the zero that hnv_malloc left behind
    // them.
    if (d) std::memcpy(d, s, n * sizeof(char16_t));
    return d;
}
