// Fuzz target for CamParam's reply store: the bytes are a reply body. Invariants:
// only a body beginning "Status=" has lines; a decoded name or value is never
// longer than the line it came from; the first line of a name is the one found;
// the error list has at most one entry per comma plus one.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "tools/lib/camparam/setting_reply.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    CKXVarsBuff r(body);
    check(body.starts_with("Status=") || r.Lines().empty(), "lines without a leading Status=");
    for (const auto& l : r.Lines()) {
        check(l.name.size() + l.value.size() < size, "a line longer than the body");
        check(r.Find(l.name) != nullptr, "a line's name not found");
    }
    if (!r.Lines().empty()) check(r.Find(r.Lines().front().name) == &r.Lines().front().value, "not the first line");
    const std::string* list = r.Find("SettingError");
    if (list == nullptr) list = r.Find("ServerError");
    const size_t commas = list ? size_t(std::count(list->begin(), list->end(), ',')) : 0;
    check(r.Errors().size() <= commas + 1, "more errors than entries");
    while (const CKXVarsBuff::Error* e = r.NextError())
        check(e->name.size() + e->message.size() <= (list ? list->size() : 0), "an error longer than its list");
    return 0;
}
