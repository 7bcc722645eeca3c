// The picture control's decisions without widgets: what it paints (a text panel with which
// message, or the picture), where a changed block is outlined on the display, which area a click
// edits or selects, and the measuring of one frame (the comparison with the data object's areas,
// the counts to the judges, the selected area's maximum to the sensitivity sampler).
// User-interface thread only.
#pragma once

#include <cstdint>

#include "tools/motionsetup/core/data/ms_area_sizes.h"

class CImageDatas;
class CMotionSetupData;
class MS_SensitivitySampler;

// The text panel's message in live mode (mode 0) by connection state, or in video mode (1):
// -1 the picture; 0 the panel without a message; else the string id (61242 "Start", 61243
// "Video/Camera Control Server", 61246 "Getting images...").
int32_t MS_PanelMessage(int32_t mode, int32_t connection_state, bool video_open);

// The display rectangle (1-pixel frame inside the control) of block (column, row) of a picture
// of width x height shown at display_width x display_height.
MS_BlockRect MS_BlockDisplayRect(int32_t column, int32_t row, int32_t width, int32_t height, int32_t display_width,
                                 int32_t display_height);

// A click at (x, y) over the trackers of the areas (index 0 area 1; only enabled ones count):
// the selected area when it is hit, else the lowest-numbered area hit; 0 for none.
int32_t MS_HitArea(const MS_BlockRect (&trackers)[4], const bool (&enabled)[4], int32_t selected, int32_t x,
                   int32_t y);

struct MS_MeasureResult {
    bool compared = false;   // the two newest frames were compared
    bool propose = false;    // the sampler's proposal is due at once
    int32_t counts[4] = {};  // changed blocks per area
};

// Measures the newest frame: each area's rectangle scaled to the picture and its sensitivity;
// when the comparison succeeded and the frame was handed over for measuring, the counts go to
// the judges, and with an area selected and the automatic sensitivity running, the store's
// maximum to the sampler.
MS_MeasureResult MS_MeasureFrame(CImageDatas& store, CMotionSetupData& data, MS_SensitivitySampler* sampler,
                                 bool handed_over);
