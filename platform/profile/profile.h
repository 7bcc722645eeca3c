// INI files with the Windows private-profile rules, for the viewer's settings
// file and the tools' INI files: sections in brackets, "key=value" lines,
// section and key names compared without regard to (ASCII) letter case, the
// first section of a name and its first key win, values trimmed and one pair
// of enclosing quotes dropped on reading. Changes touch only their own lines:
// a value is replaced in place, a missing key is added at the end of its
// section, a missing section at the end of the file; comments, blank lines,
// unknown sections and lines, duplicates and line ends stay as they were.
// Files are UTF-8 (a BOM is kept); UTF-16 files with a BOM are read and
// written back as UTF-16; 8-bit lines that are not UTF-8 stay untouched and
// read as code page 1252. Saving replaces the file in one atomic step.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::profile {

enum class ProfileEncoding : uint8_t { Utf8, Utf8Bom, Utf16Le, Utf16Be };

class ProfileDocument {
  public:
    // An empty document: a new file, UTF-8, CRLF line ends.
    ProfileDocument() = default;
    // Reads a file's bytes; never fails (whatever is not a section or a key
    // is kept as an unknown line).
    static ProfileDocument parse(std::string_view bytes);

    // The value of the key, as GetPrivateProfileString gives it; nothing when
    // the section or the key is missing, or the line has no "=". A key with
    // an empty value is present and gives "".
    [[nodiscard]] std::optional<std::string> get(std::string_view section, std::string_view key) const;
    bool has(std::string_view section, std::string_view key) const { return get(section, key).has_value(); }

    // Sets the key's value (see the file comment for where). A line whose
    // value already reads as `value` is left as it is. False, with nothing
    // changed, when a name is empty or unusable (a line break, "=" in a key,
    // "]" in a section, a key starting with ";" or "[") or the value holds a
    // line break.
    [[nodiscard]] bool set(std::string_view section, std::string_view key, std::string_view value);
    // Deletes every line of the key in the key's section; true when one went.
    bool remove(std::string_view section, std::string_view key);
    // Deletes the section's header and lines; true when it was there.
    bool remove_section(std::string_view section);

    // Section names in file order (each name once, as first spelled), and the
    // key names of a section.
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

    // The file's bytes, in the encoding it was read in.
    std::string bytes() const;
    ProfileEncoding encoding() const { return encoding_; }
    bool changed() const { return changed_; }

  private:
    struct Line {
        std::string text;  // without its line end
        std::string eol;   // "\r\n", "\n" or "" (the last line)
    };
    struct Block {
        size_t header = 0;  // index of the section's header line
        size_t end = 0;     // one past its last line
    };
    std::optional<Block> find_section(std::string_view section) const;
    std::optional<size_t> find_key(const Block& b, std::string_view key) const;
    const std::string& new_eol() const;

    std::vector<Line> lines_;
    ProfileEncoding encoding_ = ProfileEncoding::Utf8;
    bool changed_ = false;
};

// Reads a profile file; ENOENT when it does not exist, EFBIG above 16 MiB.
[[nodiscard]] std::error_code load_profile(const std::filesystem::path& path, ProfileDocument& out);

// Replaces the file with the document through a temporary file and a rename,
// creating missing folders of its path (mode 0700). An existing file keeps its
// mode; a new one gets `mode`.
[[nodiscard]] std::error_code save_profile(const std::filesystem::path& path, const ProfileDocument& doc,
                                           mode_t mode = 0644);

// One-key reads and writes of a file, as the private-profile calls do them.
// A missing or unreadable file reads as empty.
std::string get_profile_string(const std::filesystem::path& path, std::string_view section, std::string_view key,
                               std::string_view default_value);
// The value's leading decimal number (blanks, a sign, digits), saturated to
// 32 bits, 0 when it has none; the default when the key is missing.
int32_t get_profile_int(const std::filesystem::path& path, std::string_view section, std::string_view key,
                        int32_t default_value);
// Sets (or, without a value, deletes) one key and saves the file.
[[nodiscard]] std::error_code write_profile_string(const std::filesystem::path& path, std::string_view section,
                                                   std::string_view key, std::optional<std::string_view> value);

// The leading decimal number of a text as Windows' _wtoi reads it: blanks,
// a sign, digits; saturated to 32 bits; 0 when there is none.
int32_t profile_text_to_int(std::string_view text);

}  // namespace platform::profile
