// CFG_PrgrsDetectArea: the motion level bar of the motion detection settings dialog. The owner
// sets the range and feeds the level as the position (kept inside the range, as a progress bar
// keeps it); each paint shows the level in green, yellow or red with the threshold's black
// column (CFG_PrgrsDetectLevel decides, on the clock given). Whatever the bar leaves is the
// widget's background. UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>

#include "nvr/viewer/config/controls/prgrs_detect_area_level.h"

class CFG_PrgrsDetectArea : public QWidget {
  public:
    explicit CFG_PrgrsDetectArea(QWidget* parent = nullptr,
                                 const platform::clock::Clock& clock = platform::clock::real_clock());

    // The range (0..100 at first); the position is kept inside it.
    void SetRange(int32_t lower, int32_t upper);
    int32_t Lower() const { return lower_; }
    int32_t Upper() const { return upper_; }
    // Answers the previous position; the bar is painted again.
    int32_t SetPos(int32_t position);
    int32_t GetPos() const { return position_; }

    // The threshold clamped into the range; clears the crossing and paints at once. Answers the
    // previous threshold.
    int32_t SetThreshold(int32_t threshold);
    // Negative times count as 0; clears the crossing and paints at once. Answers the previous
    // hold time in seconds.
    float SetHoldTime(float seconds);
    const CFG_PrgrsDetectLevel& Level() const { return level_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CFG_PrgrsDetectLevel level_;
    int32_t lower_ = 0;
    int32_t upper_ = 100;
    int32_t position_ = 0;
};
