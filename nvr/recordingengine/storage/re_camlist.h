// The camera list of a drive, "Pelorin-DAZ/NVR_CameraList.xml": a catalogue
// of the cameras that recorded onto the drive, appended to on every
// assignment and well-formed after every append.
#pragma once

#include <cstdint>
#include <string>

struct RecordingDrive;
struct CameraEntry;

inline constexpr const char* RE_CAMLIST_FOOTER = "</DAZ-CAMERALIST>\r\n";
inline constexpr size_t RE_CAMLIST_ENTRY_MAX = 511;

// Appends one entry to the file at `path` (created with its header when
// missing). A failed write leaves the entries already there and the file
// ends in its footer again at the next append. 0, or -1.
[[nodiscard]] int re_CameraListAppend(const std::string& path, uint64_t id, const std::u16string& name_en,
                                      const std::u16string& name_ja);
// The camera's entry on its drive; sets error flag 0x8 on failure.
[[nodiscard]] int re_CameraListAdd(CameraEntry* camera);
