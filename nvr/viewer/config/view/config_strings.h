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
// The camera server dialogs and the camera pages.
inline constexpr uint32_t IDS_CFG_REGISTER = 124;
inline constexpr uint32_t IDS_CFG_REGISTERED = 172;
inline constexpr uint32_t IDS_CFG_MODEL_DIFFERS = 173;
inline constexpr uint32_t IDS_CFG_SYSTEM_DRIVE = 192;
inline constexpr uint32_t IDS_CFG_VERSION_UNSUPPORTED = 246;
inline constexpr uint32_t IDS_CFG_SELECT_ZONE_OF = 248;
inline constexpr uint32_t IDS_CFG_SELECT_ZONE = 249;
inline constexpr uint32_t IDS_CFG_FOUND_NAME = 250;
inline constexpr uint32_t IDS_CFG_FOUND_ADDRESS = 251;
inline constexpr uint32_t IDS_CFG_FOUND_TYPE = 252;
inline constexpr uint32_t IDS_CFG_DUPLICATE_UNRECORDED = 254;
inline constexpr uint32_t IDS_CFG_DUPLICATE_RECORDED = 255;
inline constexpr uint32_t IDS_CFG_CANNOT_CONNECT = 267;
inline constexpr uint32_t IDS_CFG_CONNECTION_LOST = 268;
inline constexpr uint32_t IDS_CFG_CONNECT_FAILED = 269;
inline constexpr uint32_t IDS_CFG_CANNOT_CONNECT_SETTINGS = 289;
inline constexpr uint32_t IDS_CFG_CAMERA_SETTINGS = 327;
inline constexpr uint32_t IDS_CFG_CAM_N = 328;
inline constexpr uint32_t IDS_CFG_ADD_CAMERA_SERVER = 340;
inline constexpr uint32_t IDS_CFG_EDIT_CAMERA_SERVER = 341;
inline constexpr uint32_t IDS_CFG_DO_NOT_RECORD = 350;
inline constexpr uint32_t IDS_CFG_SELECT_PRESET = 362;
inline constexpr uint32_t IDS_CFG_DELETE_SCHEDULES = 376;
inline constexpr uint32_t IDS_CFG_NAME_SEPARATOR = 377;
inline constexpr uint32_t IDS_CFG_UNKNOWN = 390;
inline constexpr uint32_t IDS_CFG_RECORDING_STREAM = 513;
inline constexpr uint32_t IDS_CFG_LIVE_HOST_INVALID = 657;
inline constexpr uint32_t IDS_CFG_LIVE_PORT_INVALID = 658;
inline constexpr uint32_t IDS_CFG_RECORDING_HOST_INVALID = 659;
inline constexpr uint32_t IDS_CFG_RECORDING_PORT_INVALID = 660;
inline constexpr uint32_t IDS_CFG_DUPLICATE_PENDING_DELETE = 662;

// The text of `id` in the user's language, its built-in English when the language has none;
// empty for an id the configuration pages do not know.
std::u16string CFG_String(uint32_t id);
// `id`'s text with "%1!d!" (or "%d") replaced by `n`.
std::u16string CFG_StringWithNumber(uint32_t id, int32_t n);
// `id`'s text with "%1!s!" replaced by `text`.
std::u16string CFG_StringWithText(uint32_t id, const std::u16string& text);
