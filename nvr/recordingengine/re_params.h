// Start-up tuning of the recording engine: the options after the mode letter,
// the load-reduction arguments, the posted-message limit and the service's
// Parameters values from the registry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/recordingengine/re_args.h"
#include "platform/registry/registry.h"

inline constexpr std::string_view RE_PARAMETERS_KEY =
    "System\\CurrentControlSet\\Services\\CaptureDaemon\\Parameters";
inline constexpr std::string_view RE_POST_LIMIT_KEY =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
inline constexpr std::string_view RE_POST_LIMIT_VALUE = "USERPostMessageLimit";
inline constexpr uint32_t RE_DEFAULT_POST_LIMIT = 10000;

// The tuning values of the Parameters key, with their defaults.
struct ReParameters {
    uint32_t notice_timeout = 90;
    uint32_t poll_camera_interval = 30;
    uint32_t poll_camera_mode = 0;
    uint32_t rate_control_mode = 1;
    uint32_t frame_queue_length = 1000;
    uint32_t prevent_suspend_mode = 1;
    uint32_t frame_queue_limit = 800;
    uint32_t frame_queue_delta_value = 50;
    uint32_t image_timeout = 15000;
    uint32_t available_memory = 99;
    uint32_t quick_event_notice = 1;
    uint32_t ignore_jpg_time = 0;
    uint32_t periodic_time_correction = 1;
    uint32_t rate_control_min = 5;
    uint32_t pop_before_smtp_v11_mode = 0;
    uint32_t pop_before_smtp_interval = 30000;
};

// Reads every value of `key` (a missing key: nothing to read). Only a
// REG_DWORD counts; another type, or a value outside its valid range, keeps
// the default.
void re_ReadParameters(const platform::registry::Key* key, ReParameters& out);
// The same from the machine registry's Parameters key.
void re_ReadParametersFromRegistry(ReParameters& out);
// The posted-message limit: USERPostMessageLimit when it is a REG_DWORD, else 10000.
uint32_t re_ReadPostMessageLimit();

// Load-reduction values (seconds, and a fraction).
struct ReLoadReduction {
    uint32_t high_load_duration = 60;
    uint32_t low_load_duration = 600;
    uint32_t reduce_num = 9;
    uint32_t reduce_deno = 10;
};

// Looks at every argument for the prefixes -highloadduration (or
// -highloadfuration), -lowloadduration (-lowloadfuration), -reducenum and
// -reducedeno with the number glued on; a later one wins.
ReLoadReduction re_ScanLoadReduction(const std::vector<std::string>& list);

// What the options "W:l:L" set.
struct ReStartOptions {
    int log_level = 1;
    uint32_t log_flags = 2;  // LOG_FLAG_APPEND
    uint32_t log_lines = 500000;
    uint32_t sleep_seconds = 0;
    std::vector<uint32_t> processors;  // -W processors, as given (from 1)
};

// Scans the options after the mode letter, continuing `state`.
void re_ScanStartOptions(ReGetopt& state, ReArgs& args, ReStartOptions& out);

// The affinity mask of a processor list: each number 1..32 whose processor is
// in the system mask adds its bit.
uint32_t re_ProcessorMask(const std::vector<uint32_t>& processors, uint32_t system_mask);
// "1,3" -> {1, 3}; pieces that are no number are skipped.
std::vector<uint32_t> re_ParseProcessorList(std::string_view text);
