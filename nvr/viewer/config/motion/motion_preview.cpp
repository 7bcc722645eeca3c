// The motion preview's detector under its lock (see motion_preview.h).
#include "nvr/viewer/config/motion/motion_preview.h"

#include "nvr/viewer/config/motion/motion_settings_rules.h"

// Wraps one motion_state, set up here and freed in the destructor, so that two threads can share
// it. Settings changes, detection and reading the counts take the same lock; a change therefore
// falls between two frames and is used from the next Step on.
CFG_MotionPreview::CFG_MotionPreview() { motion_init(&state_); }

// No lock is taken: the image thread must have stopped calling Step by now.
CFG_MotionPreview::~CFG_MotionPreview() { motion_free(&state_); }

void CFG_MotionPreview::Reset(int32_t block, float areaPercent, float duration,
                              const MotionDetectionSettings::Region& region) {
    std::lock_guard lock(lock_);
    // Initialising comes before the settings, so that it cannot overwrite them.
    motion_init(&state_);
    CFG_SetMotionDetector(state_, block, areaPercent, duration, region);
    counts_ = {};
}

void CFG_MotionPreview::SetBlock(int32_t block) {
    std::lock_guard lock(lock_);
    state_.level = block;
}

void CFG_MotionPreview::SetAreaPercent(float percent) {
    std::lock_guard lock(lock_);
    state_.area = percent;
}

void CFG_MotionPreview::SetRegion(const MotionDetectionSettings::Region& region) {
    std::lock_guard lock(lock_);
    // Level, area and hold are passed back as they are, so only the region changes.
    CFG_SetMotionDetector(state_, state_.level, state_.area, state_.hold, region);
}

int CFG_MotionPreview::Step(const uint8_t* jpeg, size_t size, bool frameQualityClass) {
    // Held through the whole detection, so a setter or GetCounts on the UI thread may wait for one
    // picture.
    std::lock_guard lock(lock_);
    int32_t changed = 0, total = 0;
    const int result = motion_detect(&state_, jpeg, int64_t(size), &changed, &total, frameQualityClass);
    counts_ = result == motion_undecodable ? Counts{} : Counts{changed, total};
    return result;
}

CFG_MotionPreview::Counts CFG_MotionPreview::GetCounts() const {
    std::lock_guard lock(lock_);
    return counts_;
}
