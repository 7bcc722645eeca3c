// Registry keys as folders (lower-cased, escaped names) with a ".values" text
// file each; writes replace that file atomically under a flock of the folder.
#include "platform/registry/registry.h"
#include "platform/common/errno_code.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"
#include "platform/text/utf.h"

namespace platform::registry {
namespace {

// The leading dot sets this name apart from subkey folders, because folder_name never produces a
// name that starts with one.
constexpr const char* kValuesFile = ".values";
// Both name limits count bytes of UTF-8, not characters.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxKeyFile = 16u << 20;

std::error_code invalid() {
    return std::make_error_code(std::errc::invalid_argument);
}
// Changes ASCII letters only, whatever the locale. same_name and folder_name share it, so two
// names that compare equal also lead to the same folder.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Looks at bytes as unsigned, since the bytes of UTF-8 letters from 0x80 up could otherwise be
// negative and count as below 0x20.
bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// ---- key paths -------------------------------------------------------------

std::error_code split_key_path(std::string_view path, std::vector<std::string>& parts) {
    size_t pos = 0;
    // With "<=" a last component without a backslash behind it is still taken; pos then becomes
    // size + 1, which ends the loop.
    while (pos <= path.size()) {
        size_t end = path.find('\\', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view c = path.substr(pos, end - pos);
        pos = end + 1;
        // Doubled, leading and trailing backslashes are skipped, and an empty path gives no
        // components, which stands for the starting key itself.
        if (c.empty()) continue;
        // As folder names "." and ".." would mean the folder itself and its parent, and a "/"
        // would add a level, so none of them can name a key.
        if (c == "." || c == ".." || c.size() > kMaxKeyName || c.find('/') != std::string_view::npos ||
            has_control(c) || !text::is_valid_utf8(c)) {
            return invalid();
        }
        parts.emplace_back(c);
    }
    return {};
}

// Folder name of a key: ASCII letters lower-cased; '%' and a leading '.' as
// %XX, so that no key folder is hidden and the values file never collides.
std::string folder_name(std::string_view key) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        // ".Net 100%" becomes "%2enet 100%25". Escaping "%" as well keeps the mapping reversible:
        // a key really called "%2e" gets a different folder from one called ".".
        if (c == '%' || (c == '.' && i == 0)) {
            out += '%';
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            out += lower(c);
        }
    }
    return out;
}

// Declared early because decode_folder_name needs it before its definition further down.
int hex_digit(char c);

// Undoes the escapes of folder_name but cannot bring back capital letters: "%2enet" gives ".net".
// A "%" without two hex digits behind it is copied as it stands.
std::string decode_folder_name(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && hex_digit(name[i + 1]) >= 0 &&
            hex_digit(name[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(name[i + 1]) * 16 + hex_digit(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

// ---- values file -------------------------------------------------------------

struct KeyFile {
    std::string key_name;
    std::vector<std::pair<std::string, Value>> values;
};

// Writes text so that it stays on one line and LineReader::quoted reads back the same bytes. Line
// breaks have to be escaped because parse_key_file cuts at "\n" before it looks at quotes.
void put_quoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Remaining control bytes become two hex digits, so 0x1b is written as \x1b. Bytes
                // from 0x80 up pass unchanged, which keeps UTF-8 text readable in the file.
                if (u < 0x20 || u == 0x7f) {
                    out += "\\x";
                    out += kHex[u >> 4];
                    out += kHex[u & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void put_hex(std::string& out, const std::vector<uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

// Produces what parse_key_file accepts; a change to the format has to be made in both. The comment
// lines at the top are written anew each time, so comments added by hand are lost at the next
// write.
std::string format_key_file(const KeyFile& kf) {
    std::string out =
        "# Registry key. One value per line: \"name\" TYPE data; text in double quotes with\n"
        "# \\\\ \\\" \\n \\r \\t \\xHH escapes, numbers in decimal, binary data in hex.\n";
    // The root key has no name and gets no "key" line.
    if (!kf.key_name.empty()) {
        out += "key ";
        put_quoted(out, kf.key_name);
        out += '\n';
    }
    for (const auto& [name, v] : kf.values) {
        put_quoted(out, name);
        out += ' ';
        out += value_type_name(v.type);
        switch (v.type) {
            case ValueType::Sz:
            case ValueType::ExpandSz:
                out += ' ';
                put_quoted(out, v.text);
                break;
            case ValueType::MultiSz:
                // An empty list writes nothing behind the type, and the parser reads that back as
                // an empty list. An empty string in the list still shows up as a pair of quotes.
                for (const auto& s : v.strings) {
                    out += ' ';
                    put_quoted(out, s);
                }
                break;
            case ValueType::Dword:
            case ValueType::Qword:
                out += ' ';
                out += std::to_string(v.number);
                break;
            case ValueType::Binary:
            case ValueType::None:
                // Empty data leaves the line without a third token, which parse_value_line accepts
                // for these two types.
                if (!v.bytes.empty()) {
                    out += ' ';
                    put_hex(out, v.bytes);
                }
                break;
        }
        out += '\n';
    }
    return out;
}

// Returns -1 for whatever is no hex digit, so callers must test the result before they calculate
// with it. Capitals are accepted although the writers here use small letters.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the tokens of one line of a values file.
class LineReader {
  public:
    // Keeps a view of the line, so the text behind it must outlive the reader.
    explicit LineReader(std::string_view line) : s_(line) {}

    void skip_blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    // Moves past blanks before it answers, so the position can change although no token is taken.
    bool at_end() {
        skip_blanks();
        return pos_ >= s_.size();
    }
    bool at_quote() {
        skip_blanks();
        return pos_ < s_.size() && s_[pos_] == '"';
    }
    // Returns the text up to the next blank, or an empty view at the end of the line. Quotes mean
    // nothing to it, so check at_quote() first where quoted text may follow.
    std::string_view word() {
        skip_blanks();
        const size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\t') ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // Reads one quoted token and undoes its escapes. It fails without an opening or closing quote
    // and on an unknown escape; the output and the position may then be half advanced, so the line
    // has to be given up.
    bool quoted(std::string& out) {
        if (!at_quote()) return false;
        ++pos_;
        out.clear();
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            switch (e) {
                case '\\':
                    out += '\\';
                    break;
                case '"':
                    out += '"';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'x': {
                    // Both digits must still be in the line before they are looked at.
                    if (pos_ + 2 > s_.size()) return false;
                    const int hi = hex_digit(s_[pos_]), lo = hex_digit(s_[pos_ + 1]);
                    if (hi < 0 || lo < 0) return false;
                    out += static_cast<char>(hi * 16 + lo);
                    pos_ += 2;
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

  private:
    std::string_view s_;
    size_t pos_ = 0;
};

// Reads decimal, or hex behind "0x", and leaves the output alone on failure. A bare "0x" is too
// short for the prefix test and then fails as decimal at the "x".
bool parse_number(std::string_view w, uint64_t max, uint64_t& out) {
    if (w.empty()) return false;
    int base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        base = 16;
        w.remove_prefix(2);
    }
    uint64_t v = 0;
    for (char c : w) {
        const int d = hex_digit(c);
        // hex_digit also knows a to f, so the comparison with the base is what refuses letters in
        // a decimal number.
        if (d < 0 || d >= base) return false;
        // Tests before multiplying, so v cannot wrap. With max 4294967295 and v 429496729, the
        // digit 5 passes because (max - 5) / 10 is 429496729, while the digit 6 gives 429496728
        // and is refused.
        if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    out = v;
    return true;
}

// Two digits make one byte: "0aff" gives 10 and 255. An odd number of digits is refused instead of
// guessing where the missing one belongs.
bool parse_hex(std::string_view w, std::vector<uint8_t>& out) {
    if (w.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < w.size(); i += 2) {
        const int hi = hex_digit(w[i]), lo = hex_digit(w[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Searches through value_type_name, so writing and reading share one set of names. The comparison
// is exact, capitals included.
std::optional<ValueType> type_from_name(std::string_view n) {
    for (auto t : {ValueType::None, ValueType::Sz, ValueType::ExpandSz, ValueType::Binary, ValueType::Dword,
                   ValueType::MultiSz, ValueType::Qword}) {
        if (n == value_type_name(t)) return t;
    }
    return std::nullopt;
}

// Reads name, type and data in that order. On false, the name and value may be partly filled and
// must not be used.
bool parse_value_line(LineReader& r, std::string& name, Value& v) {
    if (!r.quoted(name)) return false;
    const auto type = type_from_name(r.word());
    if (!type) return false;
    v = Value{};
    v.type = *type;
    switch (*type) {
        case ValueType::Sz:
        case ValueType::ExpandSz:
            if (!r.quoted(v.text)) return false;
            break;
        case ValueType::MultiSz: {
            std::string s;
            // Takes strings as long as a quote comes next. Other text ends the loop and is then
            // caught by the check for the end of the line.
            while (r.at_quote()) {
                if (!r.quoted(s)) return false;
                v.strings.push_back(s);
            }
            break;
        }
        case ValueType::Dword:
            if (!parse_number(r.word(), UINT32_MAX, v.number)) return false;
            break;
        case ValueType::Qword:
            if (!parse_number(r.word(), UINT64_MAX, v.number)) return false;
            break;
        case ValueType::Binary:
        case ValueType::None:
            if (!r.at_end() && !parse_hex(r.word(), v.bytes)) return false;
            break;
    }
    // Left-over text makes the line invalid, so a second number behind a REG_DWORD is an error and
    // not silently dropped.
    return r.at_end();
}

// A values file that cannot be read completely is an error, never a shorter
// list: a later write would otherwise drop the values it did not understand.
std::error_code parse_key_file(std::string_view text, KeyFile& kf) {
    const auto corrupt = std::make_error_code(std::errc::illegal_byte_sequence);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Accepts files whose lines were given CRLF ends by an editor.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        LineReader r(line);
        if (r.at_end()) continue;
        if (!r.at_quote()) {
            const auto w = r.word();
            if (!w.empty() && w.front() == '#') continue;
            // Besides comments, "key" is the only line that may start without a quote, and nothing
            // may follow its name.
            if (w != "key" || !r.quoted(kf.key_name) || !r.at_end()) return corrupt;
            continue;
        }
        std::string name;
        Value v;
        if (!parse_value_line(r, name, v)) return corrupt;
        for (const auto& [existing, _] : kf.values) {
            // Names are unique without regard to ASCII case. Lookups take the first match, so a
            // second entry could never be reached.
            if (same_name(existing, name)) return corrupt;
        }
        kf.values.emplace_back(std::move(name), std::move(v));
    }
    return {};
}

std::error_code read_key_file(const std::filesystem::path& folder, KeyFile& kf) {
    std::string text;
    auto ec = fs::read_file(folder / kValuesFile, text, kMaxKeyFile);
    // The same error comes when the folder itself is missing. Callers that must tell the two apart
    // check the folder first, as query and enum_values do.
    if (ec == std::errc::no_such_file_or_directory) return {};  // a key without values
    if (ec) return ec;
    return parse_key_file(text, kf);
}

bool folder_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks a value before it is stored, because one line the parser refuses would make the whole
// values file unreadable, along with the other values in it.
std::error_code check_value(const Value& v) {
    auto text_ok = [](const std::string& s) {
        return s.find('\0') == std::string::npos && text::is_valid_utf8(s);
    };
    switch (v.type) {
        case ValueType::Sz:
        case ValueType::ExpandSz:
            return text_ok(v.text) ? std::error_code{} : invalid();
        case ValueType::MultiSz:
            return std::all_of(v.strings.begin(), v.strings.end(), text_ok) ? std::error_code{} : invalid();
        case ValueType::Dword:
            // The number field has 64 bits for both number types, and the parser refuses a
            // REG_DWORD above 4294967295.
            return v.number <= UINT32_MAX ? std::error_code{} : invalid();
        case ValueType::Qword:
        case ValueType::Binary:
        case ValueType::None:
            return {};
    }
    return invalid();
}

// An empty name passes, so a key can have one value without a name.
std::error_code check_value_name(std::string_view name) {
    if (name.size() > kMaxValueName || name.find('\0') != std::string_view::npos ||
        !text::is_valid_utf8(name)) {
        return invalid();
    }
    return {};
}

// Exclusive hold of a key folder while its values file is rewritten, so two
// writers cannot lose each other's values.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& folder) {
        // The lock sits on the folder and not on the values file: that file is replaced by each
        // write, and a lock on the old one would not stop a writer who opens the new one.
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            ec_ = errno_code();
            return;
        }
        // A signal can interrupt the wait, which is no failure, so the call is repeated. It waits
        // without a time limit for another holder.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ec_ = errno_code();
                break;
            }
        }
    }
    ~FolderLock() {
        // Closing the descriptor also gives up the lock, as this is the only descriptor made from
        // that open.
        if (fd_ >= 0) ::close(fd_);
    }
    std::error_code error() const { return ec_; }

  private:
    int fd_ = -1;
    std::error_code ec_;
};

// Applies `change` to the key's values and writes them back.
template <typename F>
std::error_code modify_key_file(const std::filesystem::path& folder, std::string_view key_name, mode_t mode,
                                F change) {
    // Taken before the read and held until the function returns, so that reading, changing and
    // writing form one step for all who use this function.
    FolderLock lock(folder);
    if (auto ec = lock.error()) {
        // A plain file where the folder should be means that there is no such key.
        return ec == std::errc::not_a_directory ? std::make_error_code(std::errc::no_such_file_or_directory)
                                                : ec;
    }
    KeyFile kf;
    if (auto ec = read_key_file(folder, kf)) return ec;
    // Gives a name to files that have none; a name already stored keeps its spelling.
    if (kf.key_name.empty()) kf.key_name = std::string(key_name);
    // An error from the change ends the call before the write, so the file stays as it was.
    if (auto ec = change(kf)) return ec;
    return fs::write_file_atomic(folder / kValuesFile, format_key_file(kf), mode);
}

// Without a backslash the whole path is the component. The root key's empty path gives an empty
// name.
std::string last_component(std::string_view path) {
    const auto p = path.find_last_of('\\');
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) {
        if (!s.empty()) s += '\\';
        s += p;
    }
    return s;
}

// Common to opening and creating keys, from a root or from another key. Walks the components down
// from the base folder; the outputs are set only at the end, on success.
std::error_code open_or_create(const Root& root, const std::string& base_path,
                               const std::filesystem::path& base_folder, std::string_view path, bool create,
                               bool* created, std::string& out_path, std::filesystem::path& out_folder) {
    std::vector<std::string> parts;
    if (auto ec = split_key_path(path, parts)) return ec;
    std::filesystem::path folder = base_folder;
    bool made = false;
    if (create) {
        // The base folder may be missing on first use, and mkdir below makes one level at a time.
        if (auto ec = fs::make_path(folder, false, root.dir_mode)) return ec;
    }
    for (const auto& part : parts) {
        folder /= folder_name(part);
        // When opening, the loop just builds the path; one test after it then covers the whole
        // chain.
        if (!create) continue;
        // Tries to create first and treats "exists" as normal, so there is no gap between a test
        // and the creation in which another process could step in. The flag is overwritten per
        // level and ends up telling about the last component alone.
        made = ::mkdir(folder.c_str(), root.dir_mode) == 0;
        if (!made && errno != EEXIST) return errno_code();
        // "Exists" may also mean a plain file, which cannot hold a key.
        if (!made && !folder_exists(folder)) return std::make_error_code(std::errc::not_a_directory);
        // Keys that were already there keep their values file, and with it the spelling of their
        // name.
        if (made) {
            // The values file carries the key's name as the caller spelt it.
            KeyFile kf;
            kf.key_name = part;
            if (auto ec = fs::write_file_atomic(folder / kValuesFile, format_key_file(kf), root.file_mode)) {
                return ec;
            }
        }
    }
    if (!folder_exists(folder)) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::string full = base_path;
    const std::string rel = join(parts);
    // A separator goes in only between two non-empty parts: base "Software" and "A\B" give
    // "Software\A\B", while an empty base or an empty path adds none.
    if (!full.empty() && !rel.empty()) full += '\\';
    full += rel;
    out_path = full;
    out_folder = folder;
    if (created) *created = made;
    return {};
}

}  // namespace

// These names are part of the file format: format_key_file writes them and type_from_name compares
// with them. Changing one makes existing files unreadable.
std::string_view value_type_name(ValueType type) {
    switch (type) {
        case ValueType::None:
            return "REG_NONE";
        case ValueType::Sz:
            return "REG_SZ";
        case ValueType::ExpandSz:
            return "REG_EXPAND_SZ";
        case ValueType::Binary:
            return "REG_BINARY";
        case ValueType::Dword:
            return "REG_DWORD";
        case ValueType::MultiSz:
            return "REG_MULTI_SZ";
        case ValueType::Qword:
            return "REG_QWORD";
    }
    return "";
}

// The makers below set the type and the one field that belongs to it; the other fields keep their
// defaults.
Value Value::sz(std::string s) {
    Value v;
    v.type = ValueType::Sz;
    v.text = std::move(s);
    return v;
}
Value Value::expand_sz(std::string s) {
    Value v;
    v.type = ValueType::ExpandSz;
    v.text = std::move(s);
    return v;
}
Value Value::dword(uint32_t n) {
    Value v;
    v.type = ValueType::Dword;
    v.number = n;
    return v;
}
Value Value::qword(uint64_t n) {
    Value v;
    v.type = ValueType::Qword;
    v.number = n;
    return v;
}
Value Value::binary(std::vector<uint8_t> b) {
    Value v;
    v.type = ValueType::Binary;
    v.bytes = std::move(b);
    return v;
}
Value Value::multi_sz(std::vector<std::string> list) {
    Value v;
    v.type = ValueType::MultiSz;
    v.strings = std::move(list);
    return v;
}

Root Root::machine() {
    const char* env = std::getenv("HALVI_REGISTRY");
    // An empty variable counts as unset. The modes let everyone read and only the owner write.
    return Root{(env && *env) ? std::filesystem::path(env) : std::filesystem::path("/etc/halvi/registry"),
                0755, 0644};
}

Root Root::user() {
    const char* env = std::getenv("HALVI_USER_REGISTRY");
    std::filesystem::path dir;
    if (env && *env) {
        dir = env;
    } else {
        const char* home = std::getenv("HOME");
        // Without HOME the folder comes from the user database, and if that has no entry either,
        // from "/".
        if (home == nullptr || *home == '\0') {
            const struct passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/";
        }
        // The path makes its own copy here, which matters because the text from getpwuid may be
        // overwritten by a later call.
        dir = std::filesystem::path(home) / ".config/halvi/registry";
    }
    // Folders and files of this root are closed to other users.
    return Root{dir, 0700, 0600};
}

std::error_code Key::open(const Root& root, std::string_view path, Key& out) {
    // Fills a local key first, so the caller's key stays as it was when the path cannot be opened.
    Key k;
    k.root_ = root;
    if (auto ec = open_or_create(root, "", root.dir, path, false, nullptr, k.path_, k.folder_)) return ec;
    out = std::move(k);
    return {};
}

// The flag may be null. It is set on success only, and true means that the last component of the
// path is new.
std::error_code Key::create(const Root& root, std::string_view path, Key& out, bool* created) {
    Key k;
    k.root_ = root;
    if (auto ec = open_or_create(root, "", root.dir, path, true, created, k.path_, k.folder_)) return ec;
    out = std::move(k);
    return {};
}

std::error_code Key::open_subkey(std::string_view path, Key& out) const {
    Key k;
    k.root_ = root_;
    // Starts at this key's own path and folder and passes its root on, so the modes stay the same
    // below it. An empty path opens the key again.
    if (auto ec = open_or_create(root_, path_, folder_, path, false, nullptr, k.path_, k.folder_)) return ec;
    out = std::move(k);
    return {};
}

std::error_code Key::create_subkey(std::string_view path, Key& out, bool* created) const {
    Key k;
    k.root_ = root_;
    if (auto ec = open_or_create(root_, path_, folder_, path, true, created, k.path_, k.folder_)) return ec;
    out = std::move(k);
    return {};
}

std::error_code Key::query(std::string_view name, Value& out) const {
    KeyFile kf;
    // Without this test a deleted key would look like one without values. A missing key and a
    // missing value give the same error code.
    if (!folder_exists(folder_)) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (auto ec = read_key_file(folder_, kf)) return ec;
    for (auto& [n, v] : kf.values) {
        if (same_name(n, name)) {
            // The list is a local copy of the file and goes away on return, so the value can be
            // moved out of it.
            out = std::move(v);
            return {};
        }
    }
    return std::make_error_code(std::errc::no_such_file_or_directory);
}

std::optional<uint32_t> Key::query_dword(std::string_view name) const {
    Value v;
    // A missing value, an unreadable file and another type all give nothing; a REG_QWORD is not
    // narrowed to fit.
    if (query(name, v) || v.type != ValueType::Dword) return std::nullopt;
    return static_cast<uint32_t>(v.number);
}

std::optional<uint64_t> Key::query_qword(std::string_view name) const {
    Value v;
    if (query(name, v) || v.type != ValueType::Qword) return std::nullopt;
    return v.number;
}

std::optional<std::string> Key::query_string(std::string_view name) const {
    Value v;
    // Text of both string types is returned as stored; variables in a REG_EXPAND_SZ are not
    // expanded here.
    if (query(name, v) || (v.type != ValueType::Sz && v.type != ValueType::ExpandSz)) return std::nullopt;
    return std::move(v.text);
}

std::error_code Key::set(std::string_view name, const Value& value) const {
    // Both checks come before the lock and the read, so a bad argument touches no file.
    if (auto ec = check_value_name(name)) return ec;
    if (auto ec = check_value(value)) return ec;
    return modify_key_file(folder_, last_component(path_), root_.file_mode, [&](KeyFile& kf) {
        for (auto& [n, v] : kf.values) {
            if (same_name(n, name)) {
                // Replaces the data only; the stored spelling of the name and its place in the
                // file remain.
                v = value;
                return std::error_code{};
            }
        }
        kf.values.emplace_back(std::string(name), value);
        return std::error_code{};
    });
}

std::error_code Key::delete_value(std::string_view name) const {
    return modify_key_file(folder_, last_component(path_), root_.file_mode, [&](KeyFile& kf) {
        const auto it = std::find_if(kf.values.begin(), kf.values.end(),
                                     [&](const auto& nv) { return same_name(nv.first, name); });
        // Returning an error here also keeps modify_key_file from rewriting an unchanged file.
        if (it == kf.values.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
        kf.values.erase(it);
        return std::error_code{};
    });
}

std::error_code Key::enum_subkeys(std::vector<std::string>& names) const {
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> found;  // folder name, key name
    // The error code is tested before the iterator is used, because a failure to open the folder
    // or to step on shows up there.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename();
        // Passes over the values file and other entries with a leading dot, as well as entries
        // that are not folders.
        if (folder.empty() || folder.front() == '.' || !it->is_directory()) continue;
        KeyFile kf;
        std::string name = decode_folder_name(folder);
        // The stored spelling counts only if it matches the folder apart from letter case. If a
        // values file is unreadable or names another key, the lower-case name from the folder is
        // listed instead, and the listing goes on.
        if (!read_key_file(it->path(), kf) && same_name(kf.key_name, name)) name = kf.key_name;
        found.emplace_back(folder, std::move(name));
    }
    if (ec) return ec;
    // The order a directory is read in is not defined. Sorting by folder name gives a stable order
    // that ignores the letter case of the keys.
    std::sort(found.begin(), found.end());
    names.clear();
    for (auto& f : found) names.push_back(std::move(f.second));
    return {};
}

std::error_code Key::enum_values(std::vector<std::pair<std::string, Value>>& values) const {
    if (!folder_exists(folder_)) return std::make_error_code(std::errc::no_such_file_or_directory);
    KeyFile kf;
    if (auto ec = read_key_file(folder_, kf)) return ec;
    // Replaces the caller's list, but only after the whole file has been read without an error.
    values = std::move(kf.values);
    return {};
}

std::error_code delete_key_tree(const Root& root, std::string_view path) {
    std::vector<std::string> parts;
    if (auto ec = split_key_path(path, parts)) return ec;
    // A path without components would mean the root folder itself, which must not be removed; a
    // path of backslashes alone ends here too.
    if (parts.empty()) return invalid();
    std::filesystem::path folder = root.dir;
    for (const auto& p : parts) folder /= folder_name(p);
    if (!folder_exists(folder)) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code ec;
    // Takes the key, its values and all subkeys. It is not one atomic step: after an error part of
    // the tree may already be gone.
    std::filesystem::remove_all(folder, ec);
    if (ec) return ec;
    // The entry was removed from the parent folder, so that folder is the one to sync for the
    // deletion to last through a crash.
    return fs::fsync_dir(folder.parent_path());
}

}  // namespace platform::registry
