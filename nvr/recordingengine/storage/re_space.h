// Space of the recording drives: write accounting, the thresholds, the three
// low-space levels with their events, deletion of the oldest recordings
// (never a file the drive's thread holds open), deletion by age, and the
// count of the bytes the recordings use.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/recordingengine/re_time.h"

struct RecordingDrive;

inline constexpr uint64_t RE_CAMERA_ROOM = 32ull << 20;

// Free space of the file system holding `path`: 0, or -1. Tests install
// their own (a folder without its own file system has no meaningful figure).
using ReDiskSpaceProbe = int (*)(const std::string& path, uint64_t* free, uint64_t* total);
void re_SetDiskSpaceProbe(ReDiskSpaceProbe probe);

// Unlinks a recording file for the deletions (tests inject failures: a file
// a read-only mount or an immutable flag keeps). None: unlink(2).
using ReUnlinkFn = int (*)(const char* path);
void re_SetUnlinkFunction(ReUnlinkFn fn);

// Raised for the cameras of a drive (DNOT, DTHR, DLIM); the default raises
// a camera event for every registered camera whose drive this is.
using ReDriveEventHook = void (*)(RecordingDrive* d, int32_t code, int32_t state);
void re_SetDriveEventHook(ReDriveEventHook hook);
void re_DriveEvent(RecordingDrive* d, int32_t code, int32_t state);

// Settings the space check reads (a copy taken under the settings lock).
struct ReSpaceSettings {
    uint32_t low_disk_percent = 0;
    bool history = false;
    uint64_t history_ms = 0;
};
ReSpaceSettings re_SpaceSettings();

// Recomputes F1..F3, U1, U2 from the camera count, the total and the settings.
void re_DriveThresholds(RecordingDrive* d, uint32_t low_disk_percent);
// Applies a drive's FREE/USED settings: F3 and L, the used limit flag.
void re_DriveSetLimits(RecordingDrive* d, uint64_t f3, uint64_t limit, bool limited);
// Accounts a write and recomputes the thresholds at most once a second once
// the ring holds 16 entries.
void re_DriveAccount(RecordingDrive* d, uint64_t bytes);

void re_DriveRefreshSpace(RecordingDrive* d);
// 0, -1, -2, -3: the highest level holding; raises and clears the events.
int re_DriveSpaceLevel(RecordingDrive* d);
// The bytes the recordings of the drive may take before level 3: what they
// took at the last count plus the free space then, less F3 (with the used
// limit, at most L).
uint64_t re_DriveRecordingRoom(const RecordingDrive* d);
// The free space the deletion of the oldest files makes: F2 plus the
// hysteresis; but on a drive where that would leave the recordings less than
// that margin above F3 (F2 - F3 + hysteresis, 128 MiB by default), the
// recordings keep as much as the margin, and on a drive smaller still all
// but the hysteresis. So a small drive keeps most of what it can hold
// instead of losing it all at once.
uint64_t re_DriveKeepFree(const RecordingDrive* d);
// The size at which a set of this drive is cut (0: only the set limits
// apply): a quarter of the room shared among the drive's cameras, at least
// RE_MIN_SET_BOUND, where that is below the set limit of 1 GiB. On a drive
// near the set limits the open sets stay small, so that closed sets are
// there to delete, oldest first, before the open ones would fill the drive.
uint64_t re_DriveSetBound(const RecordingDrive* d);
inline constexpr uint64_t RE_MIN_SET_BOUND = 1ull << 20;
// 1 while the free space is below re_DriveKeepFree (or, with the used
// limit, the used bytes above U2 less the hysteresis).
bool re_DriveNeedsDeletion(RecordingDrive* d);
// Deletes the oldest files while re_DriveNeedsDeletion says so (nothing when
// it does not). 0, or -1 when throttled.
int re_DeleteOldest(RecordingDrive* d, const ReTime& now);
// Deletes recordings of registered cameras older than the history length.
void re_DeleteHistory(RecordingDrive* d);
// One pattern: files named prefix + a camera id for which `registered`
// says yes, last written before now - history_ms. The number deleted.
int re_DeleteOlderThan(RecordingDrive* d, const std::string& folder, const std::string& prefix,
                       const std::string& suffix, int64_t now_ms, uint64_t history_ms,
                       bool (*registered)(uint64_t id));
// Recounts the used bytes and the recordings' space, refreshes the free space.
void re_DriveUpdateUsed(RecordingDrive* d);
// Recounts the recordings' space alone (a new set, a file system of another
// size), leaving the used bytes as they are kept.
void re_DriveCountSpace(RecordingDrive* d);
void re_DriveAddUsed(RecordingDrive* d, int64_t bytes);
// Before a frame or an event: at level 2 or 3 delete; the level afterwards.
int re_DriveMakeRoom(RecordingDrive* d);
