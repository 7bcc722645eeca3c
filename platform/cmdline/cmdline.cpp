// The command-line routines (see cmdline.h). One token scanner serves the
// split, the token starts, the mask and the scrub, so they can never disagree
// about where a token ends.
#include "platform/cmdline/cmdline.h"

#include <algorithm>

#include "platform/text/utf.h"

namespace platform::cmdline {
namespace {

// Turns arguments into one line of text and that text back into tokens, for char and char16_t
// alike. The split wants unquoted values, while the token starts, the mask and the scrub want
// positions in the raw text, so they go through for_each_token. The quote template undoes
// scan_token, so a change to the backslash rules in one must be mirrored in the other. No state is
// kept between calls, but Join has to run before ScrubPasswordArguments, which overwrites the
// bytes Join reads.
template <class Char>
bool is_blank(Char c) {
    return c == Char(' ') || c == Char('\t');
}

// Folds A to Z only; other characters come back unchanged, so the result does not depend on the
// locale.
template <class Char>
Char lower(Char c) {
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

// Walks one token of the C runtime's grammar from `i` (not a blank) and
// returns where it ends; `out`, when given, receives the token's value.
template <class Char>
size_t scan_token(std::basic_string_view<Char> s, size_t i, std::basic_string<Char>* out) {
    bool quoted = false;
    while (i < s.size()) {
        // The run is counted before anything is written because its meaning depends on the next
        // character. Three backslashes and a quote leave one backslash and a literal quote: 3 is
        // odd, so copy stays true, and 3 / 2 gives 1.
        size_t backslashes = 0;
        while (i < s.size() && s[i] == Char('\\')) ++i, ++backslashes;
        bool copy = true;
        if (i < s.size() && s[i] == Char('"')) {
            if (backslashes % 2 == 0) {
                if (quoted && i + 1 < s.size() && s[i + 1] == Char('"'))
                    ++i;  // "" inside a quoted run: a literal quote, the run goes on
                else
                    copy = false, quoted = !quoted;
            }
            backslashes /= 2;
        }
        if (out) out->append(backslashes, Char('\\'));
        // Tested after the backslashes are written, so a token that ends in backslashes keeps
        // them. Getting past this line also guarantees that s[i] exists.
        if (i >= s.size() || (!quoted && is_blank(s[i]))) break;
        if (copy && out) out->push_back(s[i]);
        ++i;
    }
    return i;
}

// Calls each(begin, end) for every token of `s`.
template <class Char, class Each>
void for_each_token(std::basic_string_view<Char> s, bool quotes, Each each) {
    // With quotes off a tab is an ordinary character and a line feed separates tokens; with quotes
    // on it is the other way round.
    auto delimiter = [quotes](Char c) { return quotes ? is_blank(c) : c == Char(' ') || c == Char('\n'); };
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && delimiter(s[i])) ++i;
        if (i >= s.size()) break;
        size_t end = i;
        if (quotes)
            end = scan_token<Char>(s, i, nullptr);
        else
            while (end < s.size() && !delimiter(s[end])) ++end;
        each(i, end);
        // Both scans begin on a character that is no delimiter and so move at least one place;
        // without that the loop would not end.
        i = end;
    }
}

template <class Char>
std::vector<std::basic_string<Char>> split(std::basic_string_view<Char> s) {
    std::vector<std::basic_string<Char>> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i])) ++i;
        if (i >= s.size()) break;
        std::basic_string<Char> token;
        i = scan_token<Char>(s, i, &token);
        // Pushed even when empty: a bare pair of quotes is a token whose value is the empty
        // string.
        out.push_back(std::move(token));
    }
    return out;
}

template <class Char>
std::basic_string<Char> quote(std::basic_string_view<Char> value) {
    // An empty value must be quoted, or it would vanish between two blanks. Backslashes alone need
    // no quotes, since they are special only before a double quote.
    const bool plain = !value.empty() && std::none_of(value.begin(), value.end(), [](Char c) {
        return is_blank(c) || c == Char('"');
    });
    if (plain) return std::basic_string<Char>(value);
    std::basic_string<Char> out(1, Char('"'));
    size_t i = 0;
    while (i < value.size()) {
        size_t backslashes = 0;
        while (i < value.size() && value[i] == Char('\\')) ++i, ++backslashes;
        if (i == value.size()) {
            out.append(backslashes * 2, Char('\\'));  // the closing quote follows
        } else if (value[i] == Char('"')) {
            // Doubling survives the halving in scan_token, and the extra backslash makes the count
            // odd, so the quote is read as a literal one.
            out.append(backslashes * 2 + 1, Char('\\'));
            out.push_back(Char('"'));
            ++i;
        } else {
            out.append(backslashes, Char('\\'));
            out.push_back(value[i++]);
        }
    }
    out.push_back(Char('"'));
    return out;
}

// The length of the password option that `token` begins with; 0 for none.
template <class Char>
size_t password_name(std::basic_string_view<Char> token, const PasswordRule& rule) {
    for (std::string_view name : rule.names) {
        // An empty name would match every token and return 0, hiding the names after it.
        if (name.empty() || token.size() < name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) {
            // Widened through unsigned char so that a byte above 0x7F does not turn into a
            // sign-extended char16_t.
            const Char a = token[k], b = Char(static_cast<unsigned char>(name[k]));
            same = rule.ignore_case ? lower(a) == lower(b) : a == b;
        }
        if (same) return name.size();
    }
    return 0;
}

}  // namespace

std::u16string Join(int argc, const char* const* argv) {
    std::u16string line;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (i > 1) line += u' ';
        line += platform::text::utf8_to_utf16(argv[i]);
    }
    return line;
}

std::vector<std::u16string> SplitMsCrt(std::u16string_view line) {
    return split(line);
}

std::vector<std::string> SplitMsCrt(std::string_view line) {
    return split(line);
}

std::u16string QuoteMsCrt(std::u16string_view value) {
    return quote(value);
}

std::string QuoteMsCrt(std::string_view value) {
    return quote(value);
}

std::vector<size_t> TokenStarts(std::u16string_view line) {
    std::vector<size_t> starts;
    for_each_token(line, true, [&](size_t begin, size_t) { starts.push_back(begin); });
    return starts;
}

size_t FindOption(std::u16string_view line, std::u16string_view name, std::span<const std::u16string_view> table) {
    if (name.empty()) return std::u16string_view::npos;
    for (size_t at : TokenStarts(line)) {
        const std::u16string_view rest = line.substr(at);
        if (!rest.starts_with(name)) continue;
        const bool longer = std::any_of(table.begin(), table.end(), [&](std::u16string_view other) {
            return other.size() > name.size() && rest.starts_with(other);
        });
        // The position may equal line.size() when nothing follows the name, which is still valid
        // for substr.
        if (!longer) return at + name.size();
    }
    return std::u16string_view::npos;
}

std::u16string MaskPasswords(std::u16string_view line, const PasswordRule& rule, std::u16string_view mask) {
    std::u16string out;
    size_t copied = 0;
    for_each_token(line, rule.quotes, [&](size_t begin, size_t end) {
        const size_t name = password_name(line.substr(begin, end - begin), rule);
        if (name == 0) return;
        // Copies everything since the last masked value, up to and including this option's name;
        // the value is then skipped by moving copied to the token's end.
        out.append(line.substr(copied, begin + name - copied));
        out.append(mask);
        copied = end;
    });
    out.append(line.substr(copied));
    return out;
}

void ScrubPasswordArguments(int argc, char** argv, const PasswordRule& rule) {
    // The joined bytes, and where each argument's bytes stand in them.
    std::string joined;
    // Null arguments and argv[0] keep the span {0, 0}, which the loop below passes over.
    std::vector<std::pair<size_t, size_t>> spans(size_t(std::max(argc, 0)), {0, 0});
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (i > 1) joined += ' ';
        const size_t n = std::char_traits<char>::length(argv[i]);
        spans[size_t(i)] = {joined.size(), n};
        joined.append(argv[i], n);
    }
    const std::string_view text(joined);
    for_each_token(text, rule.quotes, [&](size_t begin, size_t end) {
        const size_t name = password_name(text.substr(begin, end - begin), rule);
        if (name == 0) return;
        for (int i = 1; i < argc; ++i) {
            const auto [at, n] = spans[size_t(i)];
            if (!argv[i] || n == 0) continue;
            // Cuts the value's range down to the part inside this argument. For -pwc"my and pass"
            // the token is 0 to 13 and the value starts at 4: the first argument (0 to 7) gets
            // three stars, the second (8 to 13) five.
            const size_t from = std::max(at, begin + name), to = std::min(at + n, end);
            if (from < to) std::fill(argv[i] + (from - at), argv[i] + (to - at), '*');
        }
    });
}

}  // namespace platform::cmdline
