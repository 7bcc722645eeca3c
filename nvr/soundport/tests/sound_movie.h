// An empty movie with one sound track, which an extraction fills.
#pragma once

#include <cstdint>
#include <string>

#include "hnv_container.h"

namespace soundport::testing {

[[nodiscard]] inline bool make_sound_movie(const std::string& path) {
    uint32_t err = 0;
    hnvidx* idx = hnvidx_create(path.c_str(), 0, &err);
    if (idx == nullptr) return false;
    const bool track = hnvtrack_create(idx, HNV_SOUN, nullptr, 0, 0, 0, u"sound", &err) != nullptr;
    return hnvidx_close(idx, 0, &err) == 0 && track;
}

}  // namespace soundport::testing
