// Expected request order per connection, for golden tests of the engine's
// camera drivers: per socket kind and camera family, the sequence of request
// targets; the camera tools' start-up, apply, save and close sequences; and
// a matcher over the simulator's request log.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/observe.h"

namespace camsim {

enum class StepCount { One, Optional, OneOrMore, ZeroOrMore };

// One expected request: a pattern over the target in origin form
// ("/-qvhttp-01-/GetNotice?connection_id=4F...&timeout=90"). In a pattern
// '*' stands for any text without '&' (one value), "**" for any text.
struct OrderStep {
    const char* pattern;
    StepCount count = StepCount::One;
};

// The sequences the engine sends on one socket of one camera family.
enum class OrderScript {
    ClassicCommand,  // kx-r5 (type 4), one camera, firmware 1.1, audio, nothing wanted yet
    ClassicEvent,
    ClassicImage,
    ClassicAudio,
    R6Command,
    R6Event,
    R6Image,
    R6Mpeg4,
    SonyCommand,
    SonyEvent,
    SonyImage,
    AxisCommand,
    AxisEvent,
    AxisImage,
    // The camera tools' requests, each on a connection of its own (English,
    // settings path "/admin", one camera; the preset reads repeat once per
    // preset, 20 on the tools' profiles).
    PositionSetupStart,
    LimitSetupStart,
    PresetApply,  // preset 3 without a second-language name
    HomeApply,
    RestrictionApply,
    TourApply,
    SettingSave,
    SettingClose,
};
std::span<const OrderStep> golden_order(OrderScript script);
const char* order_script_name(OrderScript script);

// True when `target` matches `pattern` ('*' and "**" as above).
bool order_pattern_matches(std::string_view pattern, std::string_view target);

// The request log split per connection, each target in origin form (an
// absolute-form target sent to a proxy loses its scheme and authority).
std::map<uint64_t, std::vector<std::string>> requests_by_connection(const std::vector<RequestRecord>& log);

// Whether `targets` follow `steps` in order. With `partial`, a sequence that
// stops before the steps are used up still matches (a test that ended while
// the socket was working). On a mismatch `why` names the first request that
// does not fit.
bool order_matches(const std::vector<std::string>& targets, std::span<const OrderStep> steps, bool partial,
                   std::string& why);

}  // namespace camsim
