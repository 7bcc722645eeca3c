// Names of the recording files in a drive's video folder: built by the
// recording engine when it creates and finishes a file set, parsed by the
// access engine when it catalogues the folder. One module for both sides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/lib/support/nvrtime.h"

// The four files of a set.
enum class RnKind { Media, Index, Mpeg4, Audio };

// Camera id: 16 lower-case hexadecimal digits. Times: seconds since 1970, UTC.
// Stem of a set being recorded: "<id>_YYYYMMDD_HHMMSS".
std::string rn_standby_stem(uint64_t camera_id, int64_t start_seconds);
// Stem of a finished set: "<id>_<first frame>_<end>" (end = last frame + 33 ms).
std::string rn_final_stem(uint64_t camera_id, int64_t first_seconds, int64_t end_seconds);
// "<folder>NVR_STANDBY_MEDIA_<stem>.avi", "...INDEX_...mov", "...MPEG4_...mov", "...AUDIO_...mov".
std::string rn_standby_name(RnKind kind, std::string_view folder, std::string_view stem);
// "<folder>NVR_MEDIA_<stem>.avi", "NVR_INDEX_", "NVR_MPEG4_", "SOUNDPORT_" (.mov).
std::string rn_final_name(RnKind kind, std::string_view folder, std::string_view final_stem);

// Longest camera id kept from a name (the catalogue's field holds 19 characters).
inline constexpr size_t RN_MAX_CAMERA_ID = 19;

// What a recording file name says.
struct RnName {
    RnKind kind = RnKind::Index;
    bool standby = false;
    std::string camera_id;  // as written in the name (1..19 characters)
    NvrTime start;
    NvrTime end;  // zero for a standby file
};

// Parses a file name (no folder) with or without its extension. Times are
// "YYYYMMDD_HHMMSS" with an optional three-digit millisecond part. false when
// the name is none of the forms above, its camera id is empty or longer than
// RN_MAX_CAMERA_ID, or a time does not exist.
[[nodiscard]] bool rn_parse(std::string_view name, RnName& out);

// 1 when the name (or its part after the last '/' or '\\') begins with
// "nvr_standby" or "standby" in any case.
bool rn_is_standby(std::string_view name);

// The name of a sibling file of an index file name (folder kept, extension
// ".mov"; the media file ".avi"): "NVR_STANDBY_INDEX..." -> "NVR_STANDBY_MPEG4...",
// "NVR_INDEX..." -> "NVR_MPEG4..." / "SOUNDPORT..." / "NVR_MEDIA...". The
// prefix is matched in any case. Empty when the name is not an index name.
std::string rn_sibling(std::string_view index_path, RnKind kind);
