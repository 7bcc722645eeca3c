// CFG_MotionPreview: the motion detection settings dialog's detector, the recording engine's own
// (nvr_motion), and its counts for the latest frame, under one lock: the camera's image thread
// runs the detector on each live picture while the UI thread changes the settings (sensitivity,
// area ratio, region) and reads the counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "motion.h"
#include "nvr/viewer/model/settings/record_settings.h"

class CFG_MotionPreview {
  public:
    struct Counts {
        int32_t changed = 0;  // changed blocks of the region in the latest frame pair
        int32_t total = 0;    // blocks of the frame (0 until two frames of one size were seen)
    };

    CFG_MotionPreview();
    ~CFG_MotionPreview();
    CFG_MotionPreview(const CFG_MotionPreview&) = delete;
    CFG_MotionPreview& operator=(const CFG_MotionPreview&) = delete;

    // Resets the detector (buffers freed, counts 0), then takes the settings (CFG_SetMotionDetector).
    void Reset(int32_t block, float areaPercent, float duration, const MotionDetectionSettings::Region& region);
    void SetBlock(int32_t block);
    void SetAreaPercent(float percent);
    void SetRegion(const MotionDetectionSettings::Region& region);

    // Image thread: the detector on one JPEG picture. A picture it cannot decode sets both
    // counts to 0 (the level drops to 0). Answers motion_detect's result.
    int Step(const uint8_t* jpeg, size_t size, bool frameQualityClass);
    Counts GetCounts() const;

  private:
    mutable std::mutex lock_;  // state_ and counts_
    motion_state state_;
    Counts counts_;
};
