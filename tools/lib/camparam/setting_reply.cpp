/*
 * Takes a reply body apart once, in the constructor, into decoded lines and a list of refusals.
 * The refusals come from a line that is already decoded, so they are split at plain commas and not
 * decoded again. After that the lines and errors do not change; only the cursor behind NextError
 * moves, so each refusal is handed out once.
 */
#include "tools/lib/camparam/setting_reply.h"

#include "platform/text/url.h"

namespace {

std::string decode(std::string_view text) {
    return platform::text::url_decode(text, platform::text::UrlEscapes::kKeepInvalid).value_or(std::string());
}

// "<num>:<name>(<message>)": characters before ":" other than digits are
// skipped, the digits give the number.
CKXVarsBuff::Error parse_error(std::string_view entry) {
    CKXVarsBuff::Error e;
    const size_t colon = entry.find(':');
    const std::string_view head = entry.substr(0, colon);
    int64_t n = 0;
    // The limit stops after nine significant digits: 99,999,999 can still grow to 999,999,999,
    // which fits the 32-bit number. Further digits are dropped.
    for (char c : head)
        if (c >= '0' && c <= '9' && n < 100000000) n = n * 10 + (c - '0');
    e.number = int32_t(n);
    if (colon == std::string_view::npos) return e;
    const std::string_view rest = entry.substr(colon + 1);
    const size_t open = rest.find('(');
    e.name = std::string(rest.substr(0, open));
    if (open != std::string_view::npos) {
        std::string_view msg = rest.substr(open + 1);
        if (const size_t close = msg.find(')'); close != std::string_view::npos) msg = msg.substr(0, close);
        e.message = std::string(msg);
    }
    return e;
}

}  // namespace

CKXVarsBuff::CKXVarsBuff(std::string_view body) {
    if (!body.starts_with("Status=")) return;
    while (!body.empty()) {
        const size_t lf = body.find('\n');
        const std::string_view line = body.substr(0, lf);
        body = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
        if (line.starts_with("END")) break;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The line is split before it is decoded, so an encoded "=" ("%3D") inside a name does not
        // move the split.
        lines_.push_back({decode(line.substr(0, eq)), decode(line.substr(eq + 1))});
    }
    const std::string* list = Find("SettingError");
    if (!list) list = Find("ServerError");
    if (!list) return;
    std::string_view rest = *list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        errors_.push_back(parse_error(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

const std::string* CKXVarsBuff::Find(std::string_view name) const {
    for (const Line& l : lines_)
        if (l.name == name) return &l.value;
    return nullptr;
}

// The pointer leads into errors_ and is good only as long as this reply object lives.
const CKXVarsBuff::Error* CKXVarsBuff::NextError() {
    if (next_error_ >= errors_.size()) return nullptr;
    return &errors_[next_error_++];
}
