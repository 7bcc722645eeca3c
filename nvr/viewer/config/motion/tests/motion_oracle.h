// The motion tests' oracle: the changed blocks of a region between two pictures, from
// libjpeg-turbo's coefficients (jpeg_read_coefficients) and the detector's counting rule.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "motion.h"
#include "nvr/viewer/config/motion/motion_settings_rules.h"
#include "platform/testing/jpeg_make.h"

namespace motion_testing {

inline int32_t OracleChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int32_t block,
                             const MotionDetectionSettings::Region& region) {
    jpegtest::Coefficients a, b;
    EXPECT_TRUE(jpegtest::read_coefficients(before, &a));
    EXPECT_TRUE(jpegtest::read_coefficients(after, &b));
    if (a.w != b.w || a.h != b.h) return -1;
    std::vector<uint32_t> difference(size_t(b.w * b.h));
    for (size_t i = 0; i < difference.size(); ++i)
        for (size_t k = i * 64; k < i * 64 + 64; ++k)
            difference[i] += uint32_t(std::abs(int(b.values[k]) - int(a.values[k])));
    motion_state s;
    CFG_SetMotionDetector(s, block, 10.0f, 0.2f, region);
    return motion_count_changed(&s, b.w, b.h, difference.data());
}

}  // namespace motion_testing
