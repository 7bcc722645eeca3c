// The texts of the camera server dialogs and the camera pages, with their English built in.
#pragma once

#include <cstdint>
#include <string>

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

// The text of `id` in the user's language, its built-in English otherwise (the configuration
// pages' table for ids not listed here).
std::u16string CFG_ServerString(uint32_t id);
// `id`'s text with "%1!d!" (or "%d") replaced by `n`.
std::u16string CFG_ServerStringWithNumber(uint32_t id, int32_t n);
// `id`'s text with "%1!s!" replaced by `text`.
std::u16string CFG_ServerStringWithText(uint32_t id, const std::u16string& text);
