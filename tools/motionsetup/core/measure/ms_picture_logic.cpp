// The picture control's decisions.
#include "tools/motionsetup/core/measure/ms_picture_logic.h"

#include <algorithm>

#include "tools/motionsetup/core/data/ms_setup_data.h"
#include "tools/motionsetup/core/measure/ms_image_datas.h"
#include "tools/motionsetup/core/measure/ms_sensitivity_sampler.h"

// Holds no state: the panel, outline and hit functions decide from their arguments alone.
// MS_MeasureFrame joins the frame store to the data object: it collects the areas, runs Compare,
// and passes the counts and the maximum on only for a compared frame that was handed over.
int32_t MS_PanelMessage(int32_t mode, int32_t state, bool video_open) {
    if (mode == 1) return video_open && state != 0 ? -1 : 0;
    if (state <= 0) return 0;
    if (state <= 2) return 61242;
    if (state == 3) return 61243;
    if (state == 4) return 61246;
    return -1;
}

// Neighbouring blocks share an edge, as both sides use the same formula: with 640 pixels shown at
// 320, column 3 spans 320 * 24 / 640 + 1 = 13 to 17. The cap trims a last block that reaches past
// the picture.
MS_BlockRect MS_BlockDisplayRect(int32_t c, int32_t r, int32_t W, int32_t H, int32_t w, int32_t h) {
    MS_BlockRect out;
    if (W <= 0 || H <= 0) return out;
    const auto at = [](int64_t display, int64_t pixel, int64_t picture) { return display * pixel / picture + 1; };
    out.left = int32_t(at(w, 8 * int64_t(c), W));
    out.right = int32_t(std::min<int64_t>(at(w, 8 * int64_t(c) + 8, W), int64_t(w) + 1));
    out.top = int32_t(at(h, 8 * int64_t(r), H));
    out.bottom = int32_t(std::min<int64_t>(at(h, 8 * int64_t(r) + 8, H), int64_t(h) + 1));
    return out;
}

int32_t MS_HitArea(const MS_BlockRect (&trackers)[4], const bool (&enabled)[4], int32_t selected, int32_t x,
                   int32_t y) {
    int32_t hit = 0;
    for (int32_t k = 4; k >= 1; --k) {
        const MS_BlockRect& t = trackers[k - 1];
        if (!enabled[k - 1] || x < t.left || x >= t.right || y < t.top || y >= t.bottom) continue;
        // The selected area wins over a lower number: where 1 and 3 overlap, selected 3 returns 3,
        // while selected 0 goes on to 1.
        if (k == selected) return k;
        hit = k;  // going down, the lowest-numbered area hit stays
    }
    return hit;
}

MS_MeasureResult MS_MeasureFrame(CImageDatas& store, CMotionSetupData& data, MS_SensitivitySampler* sampler,
                                 bool handed_over) {
    MS_MeasureResult out;
    CImageDatas::CompareRequest req;
    req.selected = data.GetSelectedArea();
    for (int32_t k = 1; k <= 4; ++k) {
        MS_BlockRect r;
        // An area without a rectangle keeps its -1 coordinates, which Compare skips, so its count
        // stays 0.
        if (data.GetAreaRect(k, &r)) req.areas[k - 1] = {r.left, r.top, r.right, r.bottom, data.GetSensitivityLevel(k)};
    }
    out.compared = store.Compare(req);
    std::copy(std::begin(req.counts), std::end(req.counts), std::begin(out.counts));
    if (!out.compared || !handed_over) return out;
    for (int32_t k = 1; k <= 4; ++k) (void)data.SetAreaLevel(k, req.counts[k - 1]);
    if (sampler && req.selected != 0 && data.IsAutoSensitivityRunning()) out.propose = sampler->Offer(store.GetMaximum());
    return out;
}
