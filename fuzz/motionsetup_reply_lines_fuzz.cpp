// Fuzz target for MotionSetup's reply line reader: the bytes are a reply body. Invariants: one
// line per LF-ended piece (and the unended rest, when there is one), however long; no line holds
// CR or LF or reaches 1024 UTF-16 units; every line is valid UTF-16 and, back in UTF-8, is its
// piece without CR (or empty, for a piece too long or not UTF-8).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/text/utf.h"
#include "tools/motionsetup/core/camera/ms_http_session.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\n', at);
        if (end == std::string_view::npos) end = body.size();
        std::string piece(body.substr(at, end - at));
        piece.erase(std::remove(piece.begin(), piece.end(), '\r'), piece.end());
        pieces.push_back(std::move(piece));
        at = end + 1;
    }
    MS_BytesLines source(body);
    std::u16string line;
    size_t n = 0;
    while (MS_ReadReplyLine(source, &line)) {
        check(n < pieces.size(), "more lines than pieces");
        check(line.size() < kMaxReplyLineUnits, "a line of 1024 units or more");
        check(line.find_first_of(u"\r\n") == std::u16string::npos, "CR or LF in a line");
        const auto back = platform::text::utf16_to_utf8_strict(line);
        check(back.has_value(), "a line that is not valid UTF-16");
        check(line.empty() || *back == pieces[n], "a line that is not its piece");
        ++n;
    }
    check(n == pieces.size(), "fewer lines than pieces");
    return 0;
}
