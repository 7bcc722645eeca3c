// The connection id the Sony and Axis plug-ins make up for a camera that has no
// sessions: a family prefix and the local time as "HH:MM:SS".
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "vh_request_text.h"

namespace vh_text {

inline void make_time_connection_id(std::u16string& out, std::string_view prefix) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char clock[16] = "00:00:00";
    if (localtime_r(&now, &local) != nullptr) std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    out.clear();
    append_ascii(out, prefix);
    append_ascii(out, clock);
}

}  // namespace vh_text
