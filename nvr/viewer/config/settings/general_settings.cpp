// The general settings page's values (see general_settings.h).
#include "nvr/viewer/config/settings/general_settings.h"

#include <algorithm>

#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"

// Moves the general settings between the settings object and a plain value struct, with the frame
// rate as an index into kCFG_FrameRateSteps and the minutes as text.
CFG_GeneralSettings CFG_LoadGeneralSettings(const nvr_ClientSettings& s) {
    CFG_GeneralSettings v;
    v.frame_rate_index = CFG_FrameRateToIndex(s.MaxRate.load());
    v.large_captions = s.LargeVideoCaptions.load();
    v.auto_adjust = 1;
    v.use_proxy = 0;
    v.close_audio = s.AudioAutoCutTimerMode.load();
    v.minutes = CFG_NumberText(s.AudioAutoCutTimerLevel.load());
    v.return_default_focus = s.ReturnDefaultFocus.load();
    v.superimpose_time = s.SuperimposeTime.load();
    return v;
}

void CFG_StoreGeneralSettings(const CFG_GeneralSettings& v, nvr_ClientSettings& s) {
    // A combo box without a selection reports -1, which becomes step 0, and an index past the end
    // becomes the last step, so the table is read only inside its bounds.
    const size_t step =
        size_t(std::clamp<int32_t>(v.frame_rate_index, 0, int32_t(kCFG_FrameRateSteps.size()) - 1));
    s.MaxRate.store(kCFG_FrameRateSteps[step]);
    s.LargeVideoCaptions.store(v.large_captions);
    // Both constants are written whatever the struct holds in auto_adjust and use_proxy.
    s.AutoAdjustment.store(1);
    s.UseIEProxyToSave.store(0);
    s.AudioAutoCutTimerMode.store(v.close_audio);
    s.AudioAutoCutTimerLevel.store(CFG_NumberOfText(v.minutes));
    s.ReturnDefaultFocus.store(v.return_default_focus);
    s.SuperimposeTime.store(v.superimpose_time);
}
