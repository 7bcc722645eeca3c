// Texts of the fragment file module's error codes and of system errors.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

#include "hnvmp4.h"

namespace {

struct ErrorText {
    uint32_t code;
    const char* text;
};

// The module's own codes, defined once.
constexpr ErrorText kErrors[] = {
    {hnvmp4_err_invalid_data, "Attempt to write invalid MPEG-4 data."},
    {hnvmp4_err_sample_order, "Attempt to add sample before last sample in track"},
    {hnvmp4_err_no_init_part, "Attempt to write data to \"zero flagment data do not file\"."},
    // Kept as the code callers test for memory exhaustion, whatever errno calls 14.
    {hnvmp4_err_no_memory, "Not enough memory resources are available to process this command."},
};

locale_t english_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

}  // namespace

const char* hnvmp4_strerror(uint32_t code) {
    // One buffer per thread: engines call this from several threads.
    thread_local std::string text;
    for (const auto& e : kErrors) {
        if (e.code == code) return e.text;
    }
    if (code & 0x40000000) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Unknown error: 0x%.8x", code);
        text = buf;
        return text.c_str();
    }
    const locale_t loc = english_locale();
    text = loc ? strerror_l(int(code), loc) : std::strerror(int(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.c_str();
}
