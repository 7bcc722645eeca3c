// Recording folders: the catalogue of every index file on the recording
// drives (per camera, in start order), kept current by the watcher thread
// "aefs" from inotify notices, the recording engine's per-drive notice events,
// the standby-changed event and a periodic probe of the folders, and the
// queries the reader threads ask of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/accessengine/ae_watchset.h"
#include "nvr/lib/support/nvrtime.h"

// One file of an answer: folder + name without extension, start, end (zero
// for a standby file still being written).
struct AefsEntry {
    std::string path;
    NvrTime start;
    NvrTime end;
};
using AefsList = std::vector<AefsEntry>;

// Starts the catalogue over the given folders (real paths). The first scan is
// done before it returns, after the watches were armed. 1, or 0 when the
// watcher could not start. `hooks` (tests): a failed watch, each pass of the
// watcher done, and the interval of its look at every folder (10 s).
[[nodiscard]] int AEFS_init(const std::vector<std::string>& folders, AeWatcherHooks hooks = {});
// Ends the watcher (waiting at most 10 s) and frees the catalogue; 0.
int AEFS_stop();
// 1 when the name, or its part after the last separator, begins with
// "nvr_standby" or "standby" in any case.
int AEFS_is_standby(const std::string& name);

// Results: 0 found, 1 none. While shutting down every query answers at once
// with nothing: 0 for query_multiple, query_single, first and last; 2 for the others.
// The run of files covering [start, end]; a zero end is open.
int AEFS_query_multiple(const NvrTime& start, const NvrTime& end, const std::string& camera, AefsList& out);
// The one file at `time` in the direction (1 forward, else backward).
int AEFS_query_single(const NvrTime& time, const std::string& camera, AefsList& out, int direction);
int AEFS_next_file(const std::string& path, const std::string& camera, AefsList& out);
int AEFS_prev_file(const std::string& path, const std::string& camera, AefsList& out);
int AEFS_first_file(const std::string& camera, AefsList& out);
int AEFS_last_file(const std::string& camera, AefsList& out);
// The finished name of a standby file: the camera's first finished file in
// its folder starting in the entry's start second or later.
int AEFS_find_new_name(const std::string& camera, const AefsEntry& entry, AefsList& out);

// Camera id as compared: "00000000..." takes the local host id in front, and
// case does not count.
std::string aefs_normalise_camera(const std::string& camera);
