// The configuration pages' string resources with their English built in: page titles, save
// questions, the view's heading and font, and the texts of failed administration requests
// (the engine's result codes, 1000 + code, come from the administration client's table).
#pragma once

#include <cstdint>
#include <string>

// String ids the configuration pages name in code.
inline constexpr uint32_t IDS_CFG_SAVE_FAILED_PREFIX = 128;
inline constexpr uint32_t IDS_CFG_SCHEDULE_SOME_CLASH = 163;
inline constexpr uint32_t IDS_CFG_SCHEDULE_ALL_CLASH = 164;
inline constexpr uint32_t IDS_CFG_SCHEDULE_NOT_REGISTERED = 212;
inline constexpr uint32_t IDS_CFG_MONDAY = 300;  // 300..306 Monday..Sunday
inline constexpr uint32_t IDS_CFG_SUNDAY = 306;
inline constexpr uint32_t IDS_CFG_CAMERA_SUMMARY = 332;
inline constexpr uint32_t IDS_CFG_RECORDING_SCHEDULES = 333;
inline constexpr uint32_t IDS_CFG_VIEWER_SETTINGS = 334;
inline constexpr uint32_t IDS_CFG_VIEW_HEADING = 339;
inline constexpr uint32_t IDS_CFG_SAVE_CONFIGURATION = 360;
inline constexpr uint32_t IDS_CFG_SAVE_SCHEDULES = 361;
inline constexpr uint32_t IDS_CFG_FONT_FACE = 385;
inline constexpr uint32_t IDS_CFG_FONT_FACE_JAPANESE = 387;
inline constexpr uint32_t IDS_CFG_ADD_SCHEDULE = 397;
inline constexpr uint32_t IDS_CFG_SAVE_VIEWER_SETTINGS = 388;
inline constexpr uint32_t IDS_CFG_VIEWER_SETTINGS_ADMIN = 396;
inline constexpr uint32_t IDS_CFG_SAVE_VIEWER_SETTINGS_ADMIN = 407;
inline constexpr uint32_t IDS_CFG_DETAILS_FAILED_PREFIX = 464;
inline constexpr uint32_t IDS_CFG_VERSION_MISMATCH = 465;
inline constexpr uint32_t IDS_CFG_ACCESS_DENIED = 468;
inline constexpr uint32_t IDS_CFG_NOT_RESPONDING = 469;
inline constexpr uint32_t IDS_CFG_HTTP_ERROR = 470;
inline constexpr uint32_t IDS_CFG_ENGINE_ERROR = 473;
inline constexpr uint32_t IDS_CFG_UNKNOWN_ERROR = 474;
inline constexpr uint32_t IDS_CFG_SCHEDULE_CHANGE_FAILED = 587;
inline constexpr uint32_t IDS_CFG_SCHEDULE_FETCH_FAILED = 589;
inline constexpr uint32_t IDS_CFG_EDIT_SCHEDULE = 597;
inline constexpr uint32_t IDS_CFG_DELETE_SCHEDULE = 598;

// The text of `id` in the user's language, its built-in English when the language has none;
// empty for an id the configuration pages do not know.
std::u16string CFG_String(uint32_t id);
