#include "nvr/accessengine/ae_watchset.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "nvr/lib/support/log.h"

namespace {

// Parents only tell that a step on the way was made. IN_MASK_ADD: a parent
// that is also a watched folder keeps that folder's events.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
// Tries of one folder in one arming; each try that fails for a step made
// meanwhile ends one step further down, so a few suffice.
constexpr int kArmTries = 8;
// Steps looked up from a folder: "<drive>/Pelorin-DAZ/<kind>/" up to the drive's root.
constexpr int kParentSteps = 3;

bool contains(const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

AeWatchSet::AeWatchSet(uint32_t folder_mask, const char* what)
    : folder_mask_(folder_mask | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR), what_(what) {}

bool AeWatchSet::open() {
    if (inotify_.fd >= 0) return true;
    inotify_.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_.fd < 0) log_error("Unable to watch %s directories, errno %d\n", what_, errno);
    return inotify_.fd >= 0;
}

std::vector<size_t> AeWatchSet::arm(const std::vector<std::string>& folders, const AeWatcherHooks& hooks) {
    std::vector<size_t> armed;
    if (inotify_.fd < 0) return armed;
    std::vector<int> old;
    old.swap(parents_);
    wd_.resize(folders.size(), -1);
    for (size_t i = 0; i < folders.size(); ++i) {
        if (wd_[i] >= 0) continue;
        for (int tries = 0; wd_[i] < 0 && tries < kArmTries; ++tries) {
            if (arm_folder(i, folders[i], hooks)) break;
        }
        if (wd_[i] >= 0) armed.push_back(i);
    }
    // Parent watches still needed were given back by inotify (same watch):
    // only the others go, and never one that is a folder's own watch.
    for (int p : old) {
        if (!contains(parents_, p) && !contains(wd_, p)) (void)::inotify_rm_watch(inotify_.fd, p);
    }
    return armed;
}

bool AeWatchSet::arm_folder(size_t i, const std::string& folder, const AeWatcherHooks& hooks) {
    wd_[i] = ::inotify_add_watch(inotify_.fd, folder.c_str(), folder_mask_);
    if (wd_[i] >= 0) return true;
    // Whether the step below the next parent was missing (not merely unwatchable).
    bool missing = errno == ENOENT;
    log_detail("Unable to watch %s directory %s, errno %d\n", what_, folder.c_str(), errno);
    if (hooks.watch_failed) hooks.watch_failed(folder);
    std::filesystem::path below = std::filesystem::path(folder).lexically_normal();
    if (!below.has_filename()) below = below.parent_path();
    for (int up = 0; up < kParentSteps && below.has_relative_path(); ++up) {
        const std::filesystem::path parent = below.parent_path();
        const int p = ::inotify_add_watch(inotify_.fd, parent.c_str(), kParentMask);
        if (p >= 0) {
            if (!contains(parents_, p)) parents_.push_back(p);
            // Made between its failed watch and the parent's: no notice of it
            // will come, so it is tried again. What is made later the
            // parent's watch tells.
            std::error_code ec;
            return !(missing && std::filesystem::is_directory(below, ec));
        }
        missing = errno == ENOENT;
        if (hooks.watch_failed) hooks.watch_failed(parent.string());
        below = parent;
    }
    return true;
}

void AeWatchSet::collect(std::set<size_t>& changed, bool& look) {
    if (inotify_.fd < 0) return;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = ::read(inotify_.fd, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                look = true;  // notices were lost: every folder is looked at
                continue;
            }
            for (size_t i = 0; i < wd_.size(); ++i) {
                if (wd_[i] != e->wd) continue;
                changed.insert(i);
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    // The folder went: the next arming watches it again when
                    // it is back, else its nearest parent.
                    if (e->mask & IN_MOVE_SELF) (void)::inotify_rm_watch(inotify_.fd, wd_[i]);
                    wd_[i] = -1;
                    look = true;
                }
            }
            // A parent's watch that went (the parent was removed) is armed
            // again, further up, at the look.
            const auto parent = std::find(parents_.begin(), parents_.end(), e->wd);
            if (parent != parents_.end()) {
                look = true;
                if (e->mask & IN_IGNORED) parents_.erase(parent);
            }
        }
    }
}
