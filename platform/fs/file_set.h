// Files replaced together (the web users file and its groups file): after a
// crash at any point the next reader finds either all the old files or all
// the new ones, and "<file>.bak" holds the set that was replaced.
//
// On disk, "<file>.commit" beside the first file in name order decides the
// outcome (the files are replaced in the order given):
//  - the new versions are written and synced as "<file>.new" first; without
//    the marker a ".new" file is an unfinished save and is removed;
//  - the marker holding "forward" is the commit point: each file whose
//    ".new" still exists is copied to ".bak" (it is still the old version),
//    then renamed over; the marker goes last;
//  - a failure after the commit point turns the marker to "back": each file
//    already replaced is put back from its ".bak", each one not yet replaced
//    is copied to ".bak" and its ".new" removed.
// Every step of both directions may be repeated, so a recovery that dies is
// finished by the next one. Writers and readers hold one lock around all of it
// (the users-file tools lock the folder); this module takes none itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::fs {

struct FileSetEntry {
    std::filesystem::path target;
    std::string content;
};

// The steps of a replacement and of its undoing; `index` names the file.
enum class FileSetStep {
    Stage,        // writing <file>.new
    Commit,       // the "forward" marker
    Backup,       // <file> copied to <file>.bak before its rename
    Rename,       // <file>.new over <file>
    Undo,         // the marker turned to "back"
    UndoBackup,   // <file> (not yet replaced) copied to <file>.bak
    UndoDiscard,  // <file>.new removed
    UndoRestore,  // <file>.bak copied back over <file>
    Finish,       // the marker removed
};
// Called before each step; an error it returns makes that step fail with it.
// For tests that stop a replacement at every point.
using FileSetHook = std::function<std::error_code(FileSetStep step, size_t index)>;

struct FileSetOptions {
    mode_t mode = 0600;
    // Owner and group of every file written; without it each keeps those of
    // the file it replaces (of the folder for a new one), as far as this
    // process may give them away.
    std::optional<std::pair<uid_t, gid_t>> owner;
    FileSetHook hook;
};

// What a recovery found.
enum class FileSetRecovery { Clean, Discarded, Completed, Undone };

// Finishes or discards a replacement a dead process left behind. The targets
// are those of replace_file_set, in the same order.
[[nodiscard]] std::error_code recover_file_set(const std::vector<std::filesystem::path>& targets,
                                               const FileSetOptions& options = {},
                                               FileSetRecovery* found = nullptr);

// Replaces every file of the set, first finishing what an earlier one left.
// On an error the old files are in place again, except when even that fails:
// then the marker stays and the next recovery finishes the job.
[[nodiscard]] std::error_code replace_file_set(const std::vector<FileSetEntry>& files,
                                               const FileSetOptions& options = {});

}  // namespace platform::fs
