// The viewer's single-instance lock (see instance_lock.h).
#include "nvr/viewer/shell/instance_lock.h"

#include <cstdlib>
#include <system_error>

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "platform/fs/data_root.h"

// Takes the lock that marks the running copy, on a file in a folder private to the user. Acquire
// gets the folder from Folder, which creates it when needed, and keeps the guard as a member, so a
// repeated call while it is held succeeds at once.
std::string CUI_InstanceLock::Folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    // Only an absolute path counts; an unset, empty or relative value leads to the data folder
    // instead.
    if (runtime && *runtime == '/') {
        folder = std::string(runtime) + "/halvi";
    } else {
        const std::string data = GetViewerDataFolder();
        if (data.empty()) return {};
        folder = data + "run";
    }
    if (platform::fs::make_path(folder, false, 0700)) return {};
    return folder + "/";
}

bool CUI_InstanceLock::Acquire(std::chrono::milliseconds wait, std::string* error) {
    if (guard_.owns()) return true;
    const std::string folder = Folder();
    if (folder.empty()) {
        if (error) *error = "no runtime folder for the instance lock";
        return false;
    }
    platform::sync::NamedLock lock;
    if (const std::error_code ec =
            platform::sync::NamedLock::open_file(folder + "operatorconsole.lock", lock, 0600)) {
        if (error) *error = lock.path().string() + ": " + ec.message();
        return false;
    }
    std::error_code ec;
    guard_ = lock.acquire(wait, &ec);
    if (!guard_.owns() && error) *error = lock.path().string() + ": " + ec.message();
    return guard_.owns();
}
