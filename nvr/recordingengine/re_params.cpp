// Start-up options, load-reduction arguments and the Parameters registry values.
#include "nvr/recordingengine/re_params.h"

#include <limits>
#include <optional>

#include "nvr/lib/support/log.h"

namespace {

using Check = bool (*)(uint32_t);
// Applied to a value that passed its check.
using Adjust = uint32_t (*)(uint32_t);

// One row ties a registry value name to the member it fills, so re_ReadParameters needs no code
// per value. A new setting takes a field with its default in ReParameters and a row in kRows. The
// check sees the raw value and can reject it; the adjustment runs afterwards and can only change
// it.
struct ParameterRow {
    const char* name;
    uint32_t ReParameters::*field;
    Check valid;    // nullptr: any value
    Adjust adjust;  // nullptr: as read
};

bool at_least_one(uint32_t v) {
    return v >= 1;
}
bool mode_0_to_2(uint32_t v) {
    return v <= 2;
}
bool at_least_ten(uint32_t v) {
    return v >= 10;
}
// Values from 0x80000000 up are negative when read as signed and are rejected, so the largest one
// accepted is 2147483647.
bool not_negative(uint32_t v) {
    // A DWORD read as the signed value the code compared.
    return static_cast<int32_t>(v) >= 0;
}
// Any nonzero value becomes 1, so a stored 5 switches the mode on just as 1 does.
uint32_t to_flag(uint32_t v) {
    return v != 0 ? 1 : 0;
}
// Out-of-range values are replaced rather than rejected: 0 and 150 both give 99, while 40 stays
// 40.
uint32_t memory_percent(uint32_t v) {
    return (v == 0 || v > 99) ? 99 : v;
}

// Rows with neither check nor adjustment take any DWORD as it is, 0 included. Each row writes its
// own field, so their order does not matter.
constexpr ParameterRow kRows[] = {
    {"NoticeTimeout", &ReParameters::notice_timeout, not_negative, nullptr},
    {"PollCameraInterval", &ReParameters::poll_camera_interval, at_least_one, nullptr},
    {"PollCameraMode", &ReParameters::poll_camera_mode, mode_0_to_2, nullptr},
    {"RateControlMode", &ReParameters::rate_control_mode, nullptr, to_flag},
    {"FrameQueueLength", &ReParameters::frame_queue_length, at_least_ten, nullptr},
    {"PreventSuspendMode", &ReParameters::prevent_suspend_mode, nullptr, to_flag},
    {"FrameQueueLimit", &ReParameters::frame_queue_limit, not_negative, nullptr},
    {"FrameQueueDeltaValue", &ReParameters::frame_queue_delta_value, not_negative, nullptr},
    {"ImageTimeout", &ReParameters::image_timeout, not_negative, nullptr},
    {"AvailableMemory", &ReParameters::available_memory, nullptr, memory_percent},
    {"QuickEventNotice", &ReParameters::quick_event_notice, nullptr, nullptr},
    {"IgnoreJpgTime", &ReParameters::ignore_jpg_time, nullptr, nullptr},
    {"PeriodicTimeCorrection", &ReParameters::periodic_time_correction, nullptr, nullptr},
    {"RateControlMin", &ReParameters::rate_control_min, nullptr, nullptr},
    {"POPbeforeSMTP_V11Mode", &ReParameters::pop_before_smtp_v11_mode, nullptr, nullptr},
    {"POPbeforeSMTP_Interval", &ReParameters::pop_before_smtp_interval, nullptr, nullptr},
};

// A decimal number glued to a prefix; 0 for no digits (as atoi read it),
// saturated at 32 bits.
uint32_t glued_number(std::string_view s) {
    // The 64-bit accumulator cannot wrap: v is at most 4294967295 before each step, and ten times
    // that plus 9 still fits. "12x" gives 12, and "4294967296" gives 4294967295.
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(v);
}

// substr stops at the end of s, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Stricter than glued_number: one character that is no digit, a blank included, rejects the whole
// piece. "3a" therefore gives nothing here, where glued_number would return 3.
std::optional<uint32_t> number_of(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return glued_number(s);
}

}  // namespace

void re_ReadParameters(const platform::registry::Key* key, ReParameters& out) {
    // Resetting first means that each value skipped below ends at its default, not at whatever the
    // caller's structure held before.
    out = ReParameters{};
    if (key == nullptr) return;
    for (const auto& row : kRows) {
        const std::optional<uint32_t> v = key->query_dword(row.name);
        if (!v) continue;
        if (row.valid != nullptr && !row.valid(*v)) continue;
        out.*row.field = row.adjust != nullptr ? row.adjust(*v) : *v;
    }
}

void re_ReadParametersFromRegistry(ReParameters& out) {
    platform::registry::Key key;
    // A true result from open is the failure case. Passing nullptr then still resets out, so the
    // caller gets a full set of defaults.
    if (platform::registry::Key::open(platform::registry::Root::machine(), RE_PARAMETERS_KEY, key)) {
        re_ReadParameters(nullptr, out);
        return;
    }
    re_ReadParameters(&key, out);
}

uint32_t re_ReadPostMessageLimit() {
    platform::registry::Key key;
    if (platform::registry::Key::open(platform::registry::Root::machine(), RE_POST_LIMIT_KEY, key)) {
        return RE_DEFAULT_POST_LIMIT;
    }
    const std::optional<uint32_t> v = key.query_dword(RE_POST_LIMIT_VALUE);
    // Below the frame margin the limits would refuse everything.
    if (!v || *v <= 512) return RE_DEFAULT_POST_LIMIT;
    return *v;
}

// The scan starts at index 1 and takes the first prefix that matches. A prefix without digits
// still writes its field: a bare "-highloadduration" sets 0 instead of keeping 60.
ReLoadReduction re_ScanLoadReduction(const std::vector<std::string>& list) {
    struct Prefix {
        std::string_view text;
        uint32_t ReLoadReduction::*field;
    };
    static constexpr Prefix kPrefixes[] = {
        {"-highloadduration", &ReLoadReduction::high_load_duration},
        {"-highloadfuration", &ReLoadReduction::high_load_duration},
        {"-lowloadduration", &ReLoadReduction::low_load_duration},
        {"-lowloadfuration", &ReLoadReduction::low_load_duration},
        {"-reducenum", &ReLoadReduction::reduce_num},
        {"-reducedeno", &ReLoadReduction::reduce_deno},
    };
    ReLoadReduction r;
    for (size_t i = 1; i < list.size(); ++i) {
        for (const auto& p : kPrefixes) {
            if (starts_with(list[i], p.text)) {
                r.*p.field = glued_number(std::string_view(list[i]).substr(p.text.size()));
                break;
            }
        }
    }
    return r;
}

std::vector<uint32_t> re_ParseProcessorList(std::string_view text) {
    std::vector<uint32_t> out;
    size_t pos = 0;
    // The bound is inclusive so that the piece after the last comma is handled too. For "1,3" the
    // pieces start at 0 and 2; the second finds no comma, ends at the text's length 3, and pos
    // becomes 4, which ends the loop. An empty piece, as in "1,,3", is dropped by number_of.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        if (auto n = number_of(text.substr(pos, comma - pos))) out.push_back(*n);
        pos = comma + 1;
    }
    return out;
}

uint32_t re_ProcessorMask(const std::vector<uint32_t>& processors, uint32_t system_mask) {
    uint32_t mask = 0;
    for (uint32_t p : processors) {
        // The range check has to come before the shift, because shifting a 32-bit value by 32 or
        // more is undefined. The list {1, 3} with system mask 7 gives bits 1 and 4, so 5.
        // Duplicates change nothing, and a list with no usable number gives 0.
        if (p < 1 || p > 32) continue;
        const uint32_t bit = 1u << (p - 1);
        if (system_mask & bit) mask |= bit;
    }
    return mask;
}

void re_ScanStartOptions(ReGetopt& st, ReArgs& args, ReStartOptions& out) {
    const int count = args.count();
    // A -W word that takes a value reads the next list element, if any.
    auto next_value = [&]() -> std::optional<std::string> {
        // Taking the value moves st.index past it, so the next re_getopt call does not see it as
        // an option. With no value to take, the caller leaves its setting unchanged.
        if (st.pos != 0 || st.index >= count) return std::nullopt;
        return args.list[st.index++];
    };
    for (;;) {
        const int c = re_getopt(st, count, args.list, "W:l:L");
        if (c == RE_GETOPT_END) break;
        switch (c) {
            case 'L':
                out.log_flags |= LOG_FLAG_NUMBERED;
                break;
            case 'l':
                out.log_level = static_cast<int>(glued_number(st.arg));
                break;
            case 'W': {
                const std::string word = st.arg;
                if (word == "nologlimit") {
                    out.log_flags |= LOG_FLAG_NUMBERED;
                } else if (word == "logoverwrite") {
                    out.log_flags &= ~LOG_FLAG_APPEND;
                } else if (word == "loglines") {
                    // The next element is used whatever it looks like; one that does not start
                    // with a digit sets 0.
                    if (auto v = next_value()) out.log_lines = glued_number(*v);
                } else if (word == "sleep") {
                    if (auto v = next_value()) out.sleep_seconds = glued_number(*v);
                } else if (word == "processors") {
                    // A repeated option replaces the earlier list instead of adding to it. The
                    // numbers are not range-checked here; re_ProcessorMask does that.
                    if (auto v = next_value()) out.processors = re_ParseProcessorList(*v);
                }
                // "noconfigupdate" and other words: accepted, no effect.
                break;
            }
            default:
                break;
        }
    }
}
