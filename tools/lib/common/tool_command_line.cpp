// The tools' command-line reader (see tool_command_line.h).
#include "tools/lib/common/tool_command_line.h"

#include <algorithm>

#include "platform/cmdline/cmdline.h"

namespace {

bool is_space(char16_t c) {
    // The range runs from tab to carriage return, so line feeds, vertical tabs and form feeds
    // count as white space too.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

int GetQuotedArgumentLength(std::u16string_view text) {
    // The opening quote is counted before the search, so text with no later quote gives 1. For
    // "a\"b" -x the first pass adds 3 and sees one backslash, the second adds 2 and sees none,
    // which gives 6.
    size_t total = 1;
    std::u16string_view rest = text.substr(std::min<size_t>(1, text.size()));
    for (;;) {
        const size_t quote = rest.find(u'"');
        if (quote == std::u16string_view::npos) break;
        // Every backslash since the previous quote counts, not just the run that touches this one.
        const size_t backslashes = size_t(std::count(rest.begin(), rest.begin() + quote, u'\\'));
        total += quote + 1;
        rest = rest.substr(quote + 1);
        if (backslashes % 2 == 0) break;
    }
    // The limit matters for empty text, where the starting 1 would exceed the size; the result is
    // then 0.
    return int(std::min(total, text.size()));
}

// The output is cleared before the argument is read, so the argument must not be a view into it.
void UnescapeArgument(std::u16string& out, std::u16string_view argument, bool quoted) {
    out.clear();
    size_t i = 0;
    while (i < argument.size()) {
        if (argument[i] != u'\\') {
            out.push_back(argument[i++]);
            continue;
        }
        size_t run = 0;
        while (i + run < argument.size() && argument[i + run] == u'\\') ++run;
        const bool to_end = i + run == argument.size();
        if (to_end && quoted) {
            out.push_back(argument[i++]);  // the whole trailing run survives
        } else if (!to_end && argument[i + run] == u'"') {
            out.push_back(argument[i++]);  // the C runtime has handled the run before a quote
        } else if (i + 1 < argument.size() && argument[i + 1] == u'\\') {
            out.push_back(u'\\');  // a pair becomes one
            i += 2;
        } else {
            if (i + 1 < argument.size()) out.push_back(argument[i + 1]);  // the escaped character stays
            // After a single trailing backslash this steps one past the size, which the loop
            // condition tolerates.
            i += 2;
        }
    }
}

// The split reads the member, since the parameter has been moved from; line_ must therefore stay
// declared before vector_. The table is held as a span and must outlive this object.
ToolCommandLine::ToolCommandLine(std::u16string line, std::span<const ToolOption> table)
    : line_(std::move(line)), table_(table), vector_(platform::cmdline::SplitMsCrt(line_)) {}

std::vector<std::u16string_view> ToolCommandLine::Names() const {
    std::vector<std::u16string_view> names;
    for (const ToolOption& o : table_) names.push_back(o.name);
    return names;
}

bool ToolCommandLine::HasOption(std::u16string_view name) const {
    // The full name list lets a longer option claim its token: with -pp and -ppwc in the table,
    // -ppwcp is no -pp.
    return platform::cmdline::FindOption(line_, name, Names()) != std::u16string_view::npos;
}

bool ToolCommandLine::GetOption(std::u16string_view name, std::u16string& out) const {
    out.clear();
    const std::vector<std::u16string_view> names = Names();
    const size_t at = platform::cmdline::FindOption(line_, name, names);
    if (at == std::u16string_view::npos) return false;
    const std::u16string_view rest = std::u16string_view(line_).substr(at);
    size_t length = rest.size();
    if (!rest.empty() && rest.front() == u'"') {
        // A quoted value is measured by its quotes, so a " -" inside it does not cut it short.
        length = size_t(GetQuotedArgumentLength(rest));
    } else if (const size_t next = rest.find(u" -"); next != std::u16string_view::npos) {
        if (next == 0) return false;  // the option has no value
        length = next;
    }
    const std::u16string_view value = trim(rest.substr(0, length));
    // The split removes the enclosing quotes, so whether the value had them is noted here from the
    // line, for UnescapeArgument.
    const bool quoted = !value.empty() && value.front() == u'"' && value.back() == u'"';

    const auto option = std::find_if(table_.begin(), table_.end(), [&](const ToolOption& o) { return o.name == name; });
    // A name that is not in the table is read from the line as well.
    if (option == table_.end() || !option->from_vector) {
        out.assign(value);
        return !out.empty();
    }
    // The argument that begins with the option (and with no longer option of the table).
    for (const std::u16string& arg : vector_) {
        if (!std::u16string_view(arg).starts_with(name)) continue;
        const bool longer = std::any_of(names.begin(), names.end(), [&](std::u16string_view other) {
            return other.size() > name.size() && std::u16string_view(arg).starts_with(other);
        });
        if (longer) continue;
        UnescapeArgument(out, std::u16string_view(arg).substr(name.size()), quoted);
        // The first match decides, even when nothing follows the name: -user root leaves -user
        // alone in its argument, so the result is false.
        break;
    }
    return !out.empty();
}
