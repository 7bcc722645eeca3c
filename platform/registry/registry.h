// File-backed registry: keys with the usual paths, value names and types, one folder and one
// readable values file per key; names compare without regard to ASCII case and keep their spelling.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::registry {

// The value types, with their numbers.
enum class ValueType : uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11,
};

// "REG_SZ" ... for the known types, "" otherwise.
std::string_view value_type_name(ValueType type);

// One typed value. Text is UTF-8 and holds no NUL.
struct Value {
    ValueType type = ValueType::None;
    std::string text;                  // Sz, ExpandSz
    std::vector<std::string> strings;  // MultiSz
    uint64_t number = 0;               // Dword (low 32 bits), Qword
    std::vector<uint8_t> bytes;        // Binary, None

    static Value sz(std::string s);
    static Value expand_sz(std::string s);
    static Value dword(uint32_t v);
    static Value qword(uint64_t v);
    static Value binary(std::vector<uint8_t> b);
    static Value multi_sz(std::vector<std::string> list);

    bool operator==(const Value&) const = default;
};

// Where a set of keys lives, and the modes of what is created there.
struct Root {
    std::filesystem::path dir;
    mode_t dir_mode = 0755;
    mode_t file_mode = 0644;

    // $HALVI_REGISTRY, or /etc/halvi/registry.
    static Root machine();
    // $HALVI_USER_REGISTRY, or ~/.config/halvi/registry; private to the user.
    static Root user();
};

class Key {
  public:
    // Opens an existing key; no_such_file_or_directory when it is missing.
    // The path's components are separated by '\\'; "" is the root key.
    // invalid_argument for a component that is "." or "..", holds '/', NUL or
    // control characters, is not UTF-8, or is longer than 255 bytes.
    [[nodiscard]] static std::error_code open(const Root& root, std::string_view path, Key& out);
    // Opens the key, creating it and its missing parents.
    [[nodiscard]] static std::error_code create(const Root& root, std::string_view path, Key& out,
                                                bool* created = nullptr);

    [[nodiscard]] std::error_code open_subkey(std::string_view path, Key& out) const;
    [[nodiscard]] std::error_code create_subkey(std::string_view path, Key& out,
                                                bool* created = nullptr) const;

    // no_such_file_or_directory when the value is missing.
    [[nodiscard]] std::error_code query(std::string_view name, Value& out) const;
    // The value when it exists with exactly that type; nothing otherwise.
    std::optional<uint32_t> query_dword(std::string_view name) const;
    std::optional<uint64_t> query_qword(std::string_view name) const;
    // REG_SZ or REG_EXPAND_SZ (unexpanded).
    std::optional<std::string> query_string(std::string_view name) const;

    // Creates or replaces a value (a replaced value keeps its name's spelling).
    // invalid_argument for an unknown type, text with NUL or not UTF-8, or a
    // REG_DWORD above 32 bits.
    [[nodiscard]] std::error_code set(std::string_view name, const Value& value) const;
    [[nodiscard]] std::error_code delete_value(std::string_view name) const;

    // Sub-key names as they were spelt at creation, in case-insensitive order.
    [[nodiscard]] std::error_code enum_subkeys(std::vector<std::string>& names) const;
    // Values in the order they were first set.
    [[nodiscard]] std::error_code enum_values(std::vector<std::pair<std::string, Value>>& values) const;

    const std::string& path() const { return path_; }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    Root root_;
    std::string path_;  // as the caller spelt it, components joined by '\\'
    std::filesystem::path folder_;
};

// Deletes a key with all its sub-keys and values. The root key cannot be
// deleted (invalid_argument).
[[nodiscard]] std::error_code delete_key_tree(const Root& root, std::string_view path);

}  // namespace platform::registry
