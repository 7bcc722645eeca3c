// The inotify watches of a list of folders, shared by the folder watchers of
// the access engine (the catalogue's "aefs" and the event update thread
// "eupd"): each folder is watched itself, or, while it cannot be (it does not
// exist yet), from its nearest existing parent up to the drive's root, so that
// the folders the recording engine makes on a fresh drive are seen as they
// come. Each watcher keeps its own reactions to what the set reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/file_io.h"

// Longest time between two looks of a folder watcher at every folder.
inline constexpr std::chrono::milliseconds AE_WATCH_LOOK_EVERY{10000};

// Points of a folder watcher where tests make an order of folder changes
// happen, and its full-look interval. The engine uses the defaults.
struct AeWatcherHooks {
    // After a watch on a path (a folder, or a parent on the way to a missing
    // one) failed, before the next step is tried, on the thread arming the
    // watches (with the watcher's own locks held).
    std::function<void(const std::string& path)> watch_failed;
    // After each pass of the watcher (its first catch-up, a look at every
    // folder or a rescan of the changed ones), its locks released.
    std::function<void()> updated;
    // The longest time between two looks at every folder.
    std::chrono::milliseconds look_every = AE_WATCH_LOOK_EVERY;
};

class AeWatchSet {
  public:
    // `folder_mask`: the inotify events watched on each folder (IN_DELETE_SELF,
    // IN_MOVE_SELF and IN_ONLYDIR are added); `what` names the folders in the log.
    AeWatchSet(uint32_t folder_mask, const char* what);

    // Opens the inotify instance; false (logged) when there is none.
    bool open();
    // The descriptor to poll for POLLIN, -1 when not open.
    int fd() const { return inotify_.fd; }

    // Watches every folder not watched yet, else its nearest existing parent.
    // A folder, or a step on the way to it, made after its own watch failed
    // and before its parent's was armed is told by neither watch: once the
    // parent is watched the step below it is looked at, and when it is there
    // by now the folder is tried again. Parent watches still needed are kept,
    // so no parent is left unwatched while the set is armed again. Returns the
    // folders watched now that were not before: what came into them before
    // their watch was armed needs a scan.
    std::vector<size_t> arm(const std::vector<std::string>& folders, const AeWatcherHooks& hooks);

    // Reads the pending notices: the folders they concern go to `changed`;
    // `look` is set when every folder needs a look (the set armed again, then
    // each folder scanned): a parent of an unwatched folder changed, a
    // folder's watch went (removed, moved away) or notices were lost (queue
    // overflow).
    void collect(std::set<size_t>& changed, bool& look);

  private:
    // One folder's arming step: false when it must be tried again.
    bool arm_folder(size_t i, const std::string& folder, const AeWatcherHooks& hooks);

    platform::fs::UniqueFd inotify_;
    uint32_t folder_mask_;
    const char* what_;
    std::vector<int> wd_;       // per folder, -1 when unwatched
    std::vector<int> parents_;  // watches on parents of unwatched folders
};
