// INI files with the private-profile rules (see profile.h).
#include "platform/profile/profile.h"

#include <sys/stat.h>

#include <limits>

#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace platform::profile {
namespace {

// The limit is 16777216 bytes, handed to read_file by load_profile; parse() itself has no limit.
constexpr size_t kMaxFileBytes = 16u << 20;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The result is a view into the caller's text, so it lives no longer than that text. A string of
// nothing but blanks becomes empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds A to Z alone and compares other bytes exactly, so the result does not depend on the
// locale. "PORT" equals "port", but two UTF-8 letters outside ASCII that differ in case stay
// different names.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A CR or LF inside a name or value would turn into an additional line when the saved file is
// parsed again. NUL is refused with them.
bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

// The name of a section header line ("[ Name ]" -> "Name"), or nothing.
std::optional<std::string_view> header_name(std::string_view text) {
    // The name ends at the first "]" and anything behind it is ignored: "[ A ] x" gives "A". "[]"
    // is a header with an empty name, while "[abc" without a bracket to close it is no header at
    // all.
    const std::string_view t = trim(text);
    if (t.empty() || t.front() != '[') return std::nullopt;
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(t.substr(1, close - 1));
}

// Both views point into the line given to key_line, so a KeyLine must not be used after that
// line's text has been changed or erased.
struct KeyLine {
    std::string_view name;
    std::optional<std::string_view> value;  // nothing: the line has no "="
    size_t value_at = 0;                    // where the value part starts in the line
};

// A key line: neither blank, nor a comment, nor a section header.
std::optional<KeyLine> key_line(std::string_view text) {
    const std::string_view t = trim(text);
    // The order of the tests decides the kind of line: a ";" in front makes a comment even when
    // "=" follows, as in "; a = b", and a header is no key even with "=" in its name.
    if (t.empty() || t.front() == ';' || header_name(text)) return std::nullopt;
    KeyLine k;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        k.name = t;
        return k;
    }
    // The first "=" splits the line, so "a=b=c" is the key "a" with the value "b=c".
    k.name = trim(text.substr(0, eq));
    size_t v = eq + 1;
    while (v < text.size() && is_blank(text[v])) ++v;
    // The offset counts from the start of the untrimmed line, because set() cuts that line here.
    // In "hostname = nvr-main " the "=" is at 9 and value_at is 11. With nothing but blanks after
    // "=", it is the line's length and the value is empty.
    k.value_at = v;
    k.value = trim(text.substr(eq + 1));
    return k;
}

// A value as GetPrivateProfileString returns it: one pair of enclosing
// quotes dropped, 8-bit text that is not UTF-8 read as code page 1252.
std::string reading_of(std::string_view raw) {
    // The size test keeps a lone quote character as text, since it would otherwise match itself as
    // both ends. Quotes must be of the same kind, and one pair goes: ""a"" inside another pair
    // keeps the inner ones.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    return platform::text::legacy_to_utf8(raw);
}

// Turns UTF-16 units into file bytes in the wanted order, starting with the BOM, by which parse()
// recognises the encoding on the next read. The two additional bytes reserved are for that BOM.
std::string utf16_bytes(std::u16string_view text, bool little) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    const char16_t bom = 0xFEFF;
    auto put = [&](char16_t u) {
        const char lo = char(u & 0xFF), hi = char(u >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    put(bom);
    for (char16_t u : text) put(u);
    return out;
}

}  // namespace

// Finds the encoding from the BOM, brings the text to 8-bit form and cuts it into lines. Lines
// keep their own ends, so bytes() can put the same text together again by joining them.
ProfileDocument ProfileDocument::parse(std::string_view bytes) {
    ProfileDocument doc;
    std::string text;
    if (bytes.size() >= 2 && (uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)) {
        doc.encoding_ = ProfileEncoding::Utf16Le;
    } else if (bytes.size() >= 2 && (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)) {
        doc.encoding_ = ProfileEncoding::Utf16Be;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.encoding_ = ProfileEncoding::Utf8Bom;
        text.assign(bytes.substr(3));
    } else {
        // Without a BOM the bytes are taken over unconverted and encoding_ keeps its default,
        // Utf8. Bytes that are not UTF-8 are converted later, when a value is read, so that an
        // unedited line is saved as it came.
        text.assign(bytes);
    }
    if (doc.encoding_ == ProfileEncoding::Utf16Le || doc.encoding_ == ProfileEncoding::Utf16Be) {
        const bool little = doc.encoding_ == ProfileEncoding::Utf16Le;
        std::u16string units;
        units.reserve(bytes.size() / 2);
        // Starts behind the two BOM bytes and takes whole pairs; an odd byte at the end is left
        // out.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const char16_t lo = uint8_t(bytes[little ? i : i + 1]), hi = uint8_t(bytes[little ? i + 1 : i]);
            units += char16_t(lo | (hi << 8));
        }
        text = platform::text::utf16_to_utf8(units);
    }
    size_t pos = 0;
    // Text that ends in "\n" gives no additional empty line, and empty text gives no lines.
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = text.substr(pos);
            pos = text.size();
        } else {
            // The test nl > pos keeps the look-back inside the current line. For an empty line at
            // the very start, nl is 0 and text[nl - 1] would be out of range.
            const bool cr = nl > pos && text[nl - 1] == '\r';
            line.text = text.substr(pos, nl - pos - (cr ? 1 : 0));
            line.eol = cr ? "\r\n" : "\n";
            pos = nl + 1;
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

// New lines take the first line end found in the document, so an LF file stays LF; a document
// without one gets CRLF. The result may refer to a string inside lines_, so copy it before adding
// or removing lines.
const std::string& ProfileDocument::new_eol() const {
    static const std::string kCrLf = "\r\n";
    for (const Line& l : lines_)
        if (!l.eol.empty()) return l.eol;
    return kCrLf;
}

std::optional<ProfileDocument::Block> ProfileDocument::find_section(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = header_name(lines_[i].text);
        if (!name || !iequals(*name, section)) continue;
        // The block runs from the header up to the next header of whatever name, or to the end of
        // the document. Comments and blank lines in between belong to it.
        Block b{i, i + 1};
        while (b.end < lines_.size() && !header_name(lines_[b.end].text)) ++b.end;
        return b;
    }
    return std::nullopt;
}

// Expects a block from find_section on the unchanged document, since its indexes go stale once
// lines are added or erased. The first match wins, which hides later duplicates.
std::optional<size_t> ProfileDocument::find_key(const Block& b, std::string_view key) const {
    for (size_t i = b.header + 1; i < b.end; ++i) {
        const auto k = key_line(lines_[i].text);
        if (k && iequals(k->name, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> ProfileDocument::get(std::string_view section, std::string_view key) const {
    const auto b = find_section(section);
    if (!b) return std::nullopt;
    const auto at = find_key(*b, key);
    if (!at) return std::nullopt;
    const auto k = key_line(lines_[*at].text);
    // A line such as "NoEquals" is found as a key but has no value, so it reads as missing;
    // "Empty=" gives an empty string instead.
    if (!k->value) return std::nullopt;
    return reading_of(*k->value);
}

bool ProfileDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // Names are trimmed before the checks and before writing, because blanks around them would be
    // dropped again on reading. The value is written as given.
    section = trim(section);
    key = trim(key);
    if (section.empty() || key.empty() || has_line_break(section) || has_line_break(key) || has_line_break(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key.front() == ';' || key.front() == '[')
        return false;
    const std::string line = std::string(key) + "=" + std::string(value);
    const auto b = find_section(section);
    if (!b) {
        // A last line without its end must get one first, or the new header would be glued to it:
        // "x=1" followed by "[C]" would become one line.
        if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = new_eol();
        // This has to be a copy: new_eol() may refer into lines_, and the push_back calls below
        // can move its elements.
        const std::string eol = new_eol();
        lines_.push_back({"[" + std::string(section) + "]", eol});
        lines_.push_back({line, eol});
        changed_ = true;
        return true;
    }
    if (const auto at = find_key(*b, key)) {
        Line& l = lines_[*at];
        const auto k = key_line(l.text);
        // Compares what a reader would see, not the bytes. Setting 8080 on Port="8080" therefore
        // leaves the quotes and changed_ alone.
        if (k->value && reading_of(*k->value) == value) return true;
        // Keeps the text up to value_at, so the file's spelling of the key and the blanks around
        // "=" survive: "hostname = nvr-main " becomes "hostname = other". A line without "=" is
        // replaced as a whole, with the caller's spelling.
        l.text = k->value ? l.text.substr(0, k->value_at) + std::string(value) : line;
        changed_ = true;
        return true;
    }
    // After the section's last line that is not blank, so that blank lines
    // before the next section stay where they are.
    size_t insert = b->end;
    while (insert > b->header + 1 && trim(lines_[insert - 1].text).empty()) --insert;
    if (lines_[insert - 1].eol.empty()) lines_[insert - 1].eol = new_eol();
    // The new Line is complete, with its own copy of the line end, before insert() moves the
    // elements behind it.
    lines_.insert(lines_.begin() + std::ptrdiff_t(insert), Line{line, new_eol()});
    changed_ = true;
    return true;
}

bool ProfileDocument::remove(std::string_view section, std::string_view key) {
    const auto b = find_section(section);
    if (!b) return false;
    bool removed = false;
    // Goes from the end backwards so that an erase does not shift the lines still to be looked at.
    // The decrement comes after the comparison, so the last index visited is header + 1 and the
    // header stays.
    for (size_t i = b->end; i-- > b->header + 1;) {
        const auto k = key_line(lines_[i].text);
        if (!k || !iequals(k->name, key)) continue;
        lines_.erase(lines_.begin() + std::ptrdiff_t(i));
        removed = true;
    }
    changed_ = changed_ || removed;
    return removed;
}

bool ProfileDocument::remove_section(std::string_view section) {
    const auto b = find_section(section);
    if (!b) return false;
    // Erases the first section of that name alone; a later section with the same name is then the
    // one that lookups find.
    lines_.erase(lines_.begin() + std::ptrdiff_t(b->header), lines_.begin() + std::ptrdiff_t(b->end));
    changed_ = true;
    return true;
}

std::vector<std::string> ProfileDocument::sections() const {
    std::vector<std::string> out;
    for (const Line& l : lines_) {
        const auto name = header_name(l.text);
        if (!name) continue;
        bool seen = false;
        // Headers that differ only in ASCII letter case count as one name, and the first spelling
        // is listed. This is a linear search per header.
        for (const std::string& s : out) seen = seen || iequals(s, *name);
        if (!seen) out.emplace_back(*name);
    }
    return out;
}

std::vector<std::string> ProfileDocument::keys(std::string_view section) const {
    std::vector<std::string> out;
    const auto b = find_section(section);
    if (!b) return out;
    // Unlike sections(), this keeps duplicates and also lists keys without "=", for which get()
    // returns nothing.
    for (size_t i = b->header + 1; i < b->end; ++i)
        if (const auto k = key_line(lines_[i].text)) out.emplace_back(k->name);
    return out;
}

std::string ProfileDocument::bytes() const {
    std::string text;
    for (const Line& l : lines_) {
        text += l.text;
        text += l.eol;
    }
    switch (encoding_) {
        case ProfileEncoding::Utf8:
            return text;
        case ProfileEncoding::Utf8Bom:
            return "\xEF\xBB\xBF" + text;
        case ProfileEncoding::Utf16Le:
        case ProfileEncoding::Utf16Be:
            // Lines may hold 8-bit text that is not UTF-8, for instance from a value given to
            // set(), so they are brought to UTF-8 before the step to UTF-16.
            return utf16_bytes(platform::text::utf8_to_utf16(platform::text::legacy_to_utf8(text)),
                               encoding_ == ProfileEncoding::Utf16Le);
    }
    return text;
}

std::error_code load_profile(const std::filesystem::path& path, ProfileDocument& out) {
    std::string bytes;
    if (std::error_code ec = platform::fs::read_file(path, bytes, kMaxFileBytes)) {
        if (ec == std::errc::file_too_large) return std::make_error_code(std::errc::file_too_large);
        return ec;
    }
    // The output document is replaced only after a successful read; on an error it keeps what it
    // held.
    out = ProfileDocument::parse(bytes);
    return {};
}

std::error_code save_profile(const std::filesystem::path& path, const ProfileDocument& doc, mode_t mode) {
    struct stat st {};
    // The permission bits of an existing file override the argument, which therefore counts for
    // new files only. The mask drops the file type bits from st_mode.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    if (path.has_parent_path()) {
        if (std::error_code ec = platform::fs::make_path(path.parent_path(), false, 0700)) return ec;
    }
    return platform::fs::write_file_atomic(path, doc.bytes(), mode);
}

std::string get_profile_string(const std::filesystem::path& path, std::string_view section, std::string_view key,
                               std::string_view default_value) {
    ProfileDocument doc;
    // Whatever error the read gives leads to the default, so a caller who must tell a missing file
    // from an unreadable one needs load_profile.
    if (load_profile(path, doc)) return std::string(default_value);
    return doc.get(section, key).value_or(std::string(default_value));
}

int32_t profile_text_to_int(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (is_blank(text[i]) || text[i] == '\r' || text[i] == '\n' || text[i] == '\v' ||
                               text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding the value at 2147483648 keeps the next multiplication far inside 64 bits however
        // many digits follow. It is one above the positive limit so that a minus sign still
        // reaches exactly -2147483648, while without a sign the tests below bring it to
        // 2147483647.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) value = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

int32_t get_profile_int(const std::filesystem::path& path, std::string_view section, std::string_view key,
                        int32_t default_value) {
    ProfileDocument doc;
    if (load_profile(path, doc)) return default_value;
    const auto v = doc.get(section, key);
    // A key that is present without a number gives 0, not the default: "abc" and "" both read as
    // 0.
    return v ? profile_text_to_int(*v) : default_value;
}

std::error_code write_profile_string(const std::filesystem::path& path, std::string_view section,
                                     std::string_view key, std::optional<std::string_view> value) {
    ProfileDocument doc;
    // A missing file is an empty document to start from. Other errors must end the call here,
    // since saving would replace a file whose content was never loaded.
    if (std::error_code ec = load_profile(path, doc); ec && ec != std::errc::no_such_file_or_directory) return ec;
    if (value) {
        if (!doc.set(section, key, *value)) return std::make_error_code(std::errc::invalid_argument);
    } else {
        doc.remove(section, key);
    }
    // Without a change the file is not rewritten. Deleting a key from a file that does not exist
    // thus succeeds without creating it.
    if (!doc.changed()) return {};
    return save_profile(path, doc);
}

}  // namespace platform::profile
