// Object names to files in the run folder.
#include "platform/sync/object_name.h"

#include "platform/fs/data_root.h"

namespace platform::sync {

// Maps object names to file names in the run folder, creating the folder when a path is asked for.
// A "Global\\" or "Local\\" prefix is dropped, so both forms and the bare name share one file.
std::string object_file_name(std::string_view name) {
    for (std::string_view prefix : {"Global\\", "Local\\"}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // '_' is escaped as %5F because it stands for a space: "a b" gives "a_b", "a_b" gives
        // "a%5Fb". A leading dot becomes %2E.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || (c == '.' && i != 0);
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '_';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // Room for the suffixes within NAME_MAX.
    if (out.size() > 200) return {};
    return out;
}

std::error_code object_path(std::string_view name, std::string_view suffix, std::filesystem::path& out) {
    const std::string file = object_file_name(name);
    // Empty means an empty name, a bare prefix, or over 200 characters after escaping.
    if (file.empty()) return std::make_error_code(std::errc::invalid_argument);
    if (auto ec = fs::ensure_data_dir(fs::DataDir::Run)) return ec;
    out = fs::data_dir(fs::DataDir::Run) / (file + std::string(suffix));
    return {};
}

}  // namespace platform::sync
