// Repair of recording sets left behind by a crash or power failure: the AVI
// file's chunks (each sample preceded by its time record) rebuild the index,
// the AVI gets its 'idx1' and sizes, and the set gets its final names; a set
// with nothing usable is deleted.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "nvr/lib/recording/container/hnv_container.h"

struct RecordingDrive;
class EngineThread;

// A close interrupted between its renames leaves a final media file with no
// index beside a standby index: the media file gets its standby name back,
// so that the set is repaired whole. The number restored.
int re_RepairRestoreOrphans(const std::string& video_folder);
// The media files of left-over sets in a video folder: standby names, and
// sets an earlier repair left under "REPAIR_" names.
std::vector<std::string> re_RepairCandidates(const std::string& video_folder);
// Repairs the listed sets (media file names without folder). Sets the
// drive's flag 0x10 at the end.
void re_RepairDrive(RecordingDrive* d, const std::vector<std::string>& media_names);

// The Repair thread's one request: the next set of the drive in lparam.
inline constexpr uint32_t RE_REPAIR_NEXT_SET = 0x0400 + 0x131;
// Puts the request into the Repair thread's dispatch table and lets it work
// on drive records (before start-up).
void re_RepairInstall();
// Hands the drive's `repair_list` (taken before the drive created anything)
// to the Repair thread, which repairs set after set beside the Drive thread
// and sets flag 0x10 after the last. False when no Repair thread runs: the
// caller then repairs in place.
[[nodiscard]] bool re_RepairHandOver(RecordingDrive* d);
// The thread re_RepairHandOver posts to (none: the engine's Repair thread);
// tests run their own.
void re_RepairUse(EngineThread* thread);
// Before the drive records are freed: waits for a set in repair to finish;
// no later set is started.
void re_RepairClose();
// Rebuilds `index` from the AVI chunks and writes the AVI's index; the end
// time in ms, 0 for nothing usable, -1 for failure.
int64_t re_AviRepair(hnvdat* dat, hnvidx* index, std::tm* first, std::tm* last, bool* have_first);
