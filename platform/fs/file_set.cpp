// Files replaced together through ".new" files and a commit marker; see the
// header for what a crash at each point leaves and how it is finished.
#include "platform/fs/file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include "platform/common/errno_code.h"
#include "platform/fs/file_io.h"

namespace platform::fs {
namespace {

using std::filesystem::path;

constexpr std::string_view kForward = "forward\n";
constexpr std::string_view kBack = "back\n";
constexpr size_t kMarkerMax = 64;

path with(const path& p, const char* suffix) {
    return p.string() + suffix;
}

// Named after the first file in name order, so that every writer of the set
// finds the same marker whatever order it lists the files in.
path marker_of(const std::vector<path>& targets) {
    return with(*std::min_element(targets.begin(), targets.end()), ".commit");
}

std::error_code step(const FileSetOptions& o, FileSetStep s, size_t index) {
    return o.hook ? o.hook(s, index) : std::error_code{};
}

// True when `p` exists; false with `ec` set when that cannot be told.
bool present(const path& p, std::error_code& ec) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) return true;
    if (errno != ENOENT) ec = errno_code();
    return false;
}

std::error_code unlink_if(const path& p) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return errno_code();
    return {};
}

// Writes `p` whole (created or truncated) and syncs it; the owner is that of
// `like` unless the options name one.
std::error_code write_synced(const path& p, std::string_view content, const path& like,
                             const FileSetOptions& o) {
    UniqueFd f(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.fd < 0) return errno_code();
    if (::fchmod(f.fd, o.mode) != 0) return errno_code();
    std::error_code ec;
    if (o.owner) {
        if (::fchown(f.fd, o.owner->first, o.owner->second) != 0) ec = errno_code();
    } else {
        ec = give_owner_like(f.fd, like);
    }
    if (!ec) ec = write_full(f.fd, content.data(), content.size());
    if (!ec && ::fsync(f.fd) != 0) ec = errno_code();
    return ec;
}

// Puts `content` in place of `to` whole, through a synced "<to>.tmp" and a
// rename, then syncs the folder; owner as write_synced gives it.
std::error_code replace_synced(const path& to, std::string_view content, const path& like,
                               const FileSetOptions& o) {
    const path tmp = with(to, ".tmp");
    std::error_code ec = write_synced(tmp, content, like, o);
    if (!ec && ::rename(tmp.c_str(), to.c_str()) != 0) ec = errno_code();
    if (ec) {
        (void)unlink_if(tmp);
        return ec;
    }
    return fsync_dir(folder_of(to));
}

// Puts a synced copy of `from` in place of `to` (through "<to>.tmp"); a
// missing `from` removes `to`.
std::error_code copy_over(const path& from, const path& to, const FileSetOptions& o) {
    std::string content;
    if (auto ec = read_file(from, content)) {
        if (ec != std::errc::no_such_file_or_directory) return ec;
        if ((ec = unlink_if(to))) return ec;
        return fsync_dir(folder_of(to));
    }
    return replace_synced(to, content, from, o);
}

std::error_code set_marker(const path& marker, std::string_view text, const FileSetOptions& o) {
    return replace_synced(marker, text, folder_of(marker), o);
}

std::error_code finish(const std::vector<path>& targets, const FileSetOptions& o) {
    const path marker = marker_of(targets);
    if (auto ec = step(o, FileSetStep::Finish, 0)) return ec;
    if (auto ec = unlink_if(marker)) return ec;
    return fsync_dir(folder_of(marker));
}

std::error_code roll_forward(const std::vector<path>& targets, const FileSetOptions& o) {
    for (size_t i = 0; i < targets.size(); ++i) {
        const path& target = targets[i];
        const path staged = with(target, ".new");
        std::error_code ec;
        if (!present(staged, ec)) {
            if (ec) return ec;
            continue;  // replaced already
        }
        // The target is still the old version here: it becomes the backup.
        if ((ec = step(o, FileSetStep::Backup, i)) || (ec = copy_over(target, with(target, ".bak"), o)))
            return ec;
        if ((ec = step(o, FileSetStep::Rename, i))) return ec;
        if (::rename(staged.c_str(), target.c_str()) != 0) return errno_code();
        if ((ec = fsync_dir(folder_of(target)))) return ec;
    }
    return finish(targets, o);
}

std::error_code roll_back(const std::vector<path>& targets, const FileSetOptions& o) {
    for (size_t i = 0; i < targets.size(); ++i) {
        const path& target = targets[i];
        const path staged = with(target, ".new"), backup = with(target, ".bak");
        std::error_code ec;
        if (present(staged, ec)) {
            // Not replaced: its backup is made first, so that a repeat after
            // the ".new" is gone restores the same old version.
            if ((ec = step(o, FileSetStep::UndoBackup, i)) || (ec = copy_over(target, backup, o))) return ec;
            if ((ec = step(o, FileSetStep::UndoDiscard, i)) || (ec = unlink_if(staged))) return ec;
            if ((ec = fsync_dir(folder_of(target)))) return ec;
        } else {
            if (ec) return ec;
            if ((ec = step(o, FileSetStep::UndoRestore, i)) || (ec = copy_over(backup, target, o))) return ec;
        }
    }
    return finish(targets, o);
}

std::error_code discard_staged(const std::vector<path>& targets, bool* any) {
    std::set<path> folders;
    for (const path& target : targets) {
        const path staged = with(target, ".new");
        std::error_code ec;
        if (!present(staged, ec)) {
            if (ec) return ec;
            continue;
        }
        if ((ec = unlink_if(staged))) return ec;
        folders.insert(folder_of(target));
        if (any) *any = true;
    }
    for (const path& folder : folders)
        if (auto ec = fsync_dir(folder)) return ec;
    return {};
}

}  // namespace

std::error_code recover_file_set(const std::vector<path>& targets, const FileSetOptions& o,
                                 FileSetRecovery* found) {
    if (found) *found = FileSetRecovery::Clean;
    if (targets.empty()) return {};
    const path marker = marker_of(targets);
    // Temporary copies never decide anything: a dead writer's are removed.
    std::error_code ec = unlink_if(with(marker, ".tmp"));
    for (const path& target : targets) {
        if (!ec) ec = unlink_if(with(target, ".tmp"));
        if (!ec) ec = unlink_if(with(target, ".bak.tmp"));
    }
    if (ec) return ec;

    std::string text;
    ec = read_file(marker, text, kMarkerMax);
    if (ec == std::errc::no_such_file_or_directory) {
        bool any = false;
        ec = discard_staged(targets, &any);
        if (!ec && any && found) *found = FileSetRecovery::Discarded;
        return ec;
    }
    if (ec) return ec;
    if (text == kForward) {
        if (found) *found = FileSetRecovery::Completed;
        return roll_forward(targets, o);
    }
    if (text == kBack) {
        if (found) *found = FileSetRecovery::Undone;
        return roll_back(targets, o);
    }
    // Not written by this module: left for a person to look at.
    return std::make_error_code(std::errc::bad_message);
}

std::error_code replace_file_set(const std::vector<FileSetEntry>& files, const FileSetOptions& o) {
    std::vector<path> targets;
    for (const FileSetEntry& f : files) targets.push_back(f.target);
    if (targets.empty()) return {};
    if (auto ec = recover_file_set(targets, o)) return ec;

    std::set<path> folders;
    for (size_t i = 0; i < files.size(); ++i) {
        std::error_code ec = step(o, FileSetStep::Stage, i);
        if (!ec) ec = write_synced(with(files[i].target, ".new"), files[i].content, files[i].target, o);
        if (ec) {
            (void)discard_staged(targets, nullptr);
            return ec;
        }
        folders.insert(folder_of(files[i].target));
    }
    for (const path& folder : folders) {
        if (auto ec = fsync_dir(folder)) {
            (void)discard_staged(targets, nullptr);
            return ec;
        }
    }

    const path marker = marker_of(targets);
    std::error_code ec = step(o, FileSetStep::Commit, 0);
    if (!ec) ec = set_marker(marker, kForward, o);
    if (ec) {
        // The ".new" files may only go once no marker can say "forward".
        if (!unlink_if(marker) && !fsync_dir(folder_of(marker))) (void)discard_staged(targets, nullptr);
        return ec;
    }

    ec = roll_forward(targets, o);
    if (!ec) return {};
    // The old set goes back; if even the marker cannot be turned, it still
    // says "forward" and the next recovery completes the new set.
    if (step(o, FileSetStep::Undo, 0) || set_marker(marker, kBack, o)) return ec;
    (void)roll_back(targets, o);
    return ec;
}

}  // namespace platform::fs
