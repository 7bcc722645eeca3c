// Fuzz target for the event manager's line parser: any bytes, cut at NUL into
// lines, parse or are refused without reading past the line; a parsed record
// has a valid time, a code index of the table and a description no longer
// than its line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/check.h"
#include "nvr/viewer/model/events/mdl_event_line.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at <= size) {
        const void* nul = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
        const size_t end = nul ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
        // The line alone in a buffer of its own size: a read past it is caught.
        const size_t n = end - at;
        std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
        std::memcpy(copy.get(), data + at, n);
        MDL_EventRecord r;
        if (MDL_ParseEventLine(std::string_view(copy.get(), n), r)) {
            check(r.time >= 0 && r.milliseconds >= 0 && r.milliseconds < 1000, "time");
            check(r.code >= 1 && r.code < 40, "code index");
            check(r.priority >= 0, "priority");
            check(r.description.size() <= n, "description");
        }
        at = end + 1;
    }
    return 0;
}
