// Which folders a picture may not be saved into, by whole path components.
#include "nvr/viewer/foundation/toolkit/refused_folders.h"

#include <algorithm>
#include <system_error>

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "platform/fs/data_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemFolders[] = {"/usr",    "/opt", "/bin",  "/sbin", "/lib", "/lib32", "/lib64",
                                          "/libx32", "/etc", "/boot", "/proc", "/sys", "/dev"};

// `path` is `folder` or lies below it; both absolute and lexically normal.
bool IsAtOrBelow(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the empty name a trailing "/" leaves
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

std::vector<fs::path> SaveRefusedFolders() {
    std::vector<fs::path> folders(std::begin(kSystemFolders), std::end(kSystemFolders));
    const std::string viewer = GetViewerDataFolder();
    if (!viewer.empty()) folders.emplace_back(viewer);
    folders.push_back(platform::fs::data_root());
    return folders;
}

fs::path CanonicalSavePath(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec) canonical = absolute;
    return canonical.lexically_normal();
}

bool IsInRefusedFolder(const fs::path& path, const std::vector<fs::path>& folders) {
    if (path.empty()) return false;
    // The path as the system resolves it, and as a dialog that cleans paths
    // lexically first would hand it on: either one in a folder refuses it.
    const fs::path candidates[] = {CanonicalSavePath(path), CanonicalSavePath(path.lexically_normal())};
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
        if (folder.empty()) return false;
        const fs::path forms[] = {folder.lexically_normal(), CanonicalSavePath(folder)};
        for (const fs::path& candidate : candidates)
            for (const fs::path& form : forms)
                if (IsAtOrBelow(candidate, form)) return true;
        return false;
    });
}
