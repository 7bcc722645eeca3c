// Fuzz target for the setting protocol's reply reader: the status head, the
// value-line matcher and the three value decodings. The bytes are the reply
// body read as Latin-1 text (as the camera client reads it), cut into lines at
// LF. Invariants: a decoded value is never longer than its text; a value whose
// text ends in a cut escape is empty; a line that is not "<k>=..." gives -1.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "nvr/viewer/camera/kxc_setting_reply.h"

namespace {

using fuzz::check;

bool cut(std::u16string_view v) {
    return (!v.empty() && v.back() == u'%') || (v.size() >= 2 && v[v.size() - 2] == u'%');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::u16string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += char16_t(data[i]);
    }
    size_t at = 0;
    std::u16string message;
    (void)KXC_ReadSettingStatus(200, [&](std::u16string& line) {
        if (at >= lines.size()) return false;
        line = lines[at++];
        return !line.empty();
    }, message);

    for (const std::u16string& line : lines) {
        std::u16string_view rest;
        for (const char16_t* item : {u"bd00", u"db01", u"fa07"}) {
            if (!KXC_SettingItem(line, item, true, rest)) continue;
            check(rest.size() + 3 + 4 == line.size(), "item rest");
        }
        const std::u16string_view text = line;
        const std::u16string latin = KXC_DecodeFormText(text);
        check(latin.size() <= text.size(), "latin-1 value grows");
        if (cut(text)) check(latin.empty(), "latin-1 cut escape");

        std::u16string euc, utf8;
        const int32_t i1 = KXC_UrlDecodeEucJp(text, euc);
        const int32_t i2 = KXC_UrlDecodeUtf8(text, utf8);
        check(i1 == i2, "both forms find the same index");
        const size_t eq = text.size() >= 2 ? text.find(u'=', 1) : std::u16string_view::npos;
        if (eq == std::u16string_view::npos) check(i1 == -1, "index without an '='");
        if (eq != std::u16string_view::npos) {
            const std::u16string_view value = text.substr(eq + 1);
            check(euc.size() <= value.size() && utf8.size() <= value.size(), "indexed value grows");
            if (cut(value)) check(euc.empty() && utf8.empty(), "cut escape in an indexed value");
        } else {
            check(euc.empty() && utf8.empty(), "value without index");
        }
    }
    return 0;
}
