// The configuration view's decisions (see config_view_rules.h).
#include "nvr/viewer/config/view/config_view_rules.h"

#include <cstdio>

#include "nvr/viewer/model/admin/admin_client.h"

// Plain decisions of the configuration view, kept free of windows: which pages a user gets, how a
// frame rate maps to a list position and its text, whether an error box may open, and a save's
// time limit.
std::vector<CFG_Page> CFG_PagesFor(bool uses_storage_server, bool administrator) {
    std::vector<CFG_Page> pages;
    if (!uses_storage_server || administrator) pages.push_back(CFG_Page::kCameraSummary);
    if (uses_storage_server && administrator) pages.push_back(CFG_Page::kRecordingSchedules);
    if (administrator) pages.push_back(CFG_Page::kAdminSettings);
    pages.push_back(CFG_Page::kGeneralSettings);
    return pages;
}

int32_t CFG_FrameRateToIndex(double rate) {
    // The steps ascend, so the first match is the nearest step not below the rate: 7 gives index 6
    // (10), 40 falls through to index 10 (30).
    for (size_t i = 0; i < kCFG_FrameRateSteps.size(); ++i)
        if (kCFG_FrameRateSteps[i] >= rate) return int32_t(i);
    return int32_t(kCFG_FrameRateSteps.size() - 1);
}

std::u16string CFG_FrameRateText(size_t index) {
    if (index >= kCFG_FrameRateSteps.size()) return {};
    const double step = kCFG_FrameRateSteps[index];
    char text[32];
    std::snprintf(text, sizeof text, step >= 1 ? "%.f" : "%.1f", step);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool CFG_ErrorBoxGate::Begin(uintptr_t string_id, uintptr_t once) {
    if (string_id == 0) {
        shown_once_ = false;
        return false;
    }
    // The flag is set before the open box is looked at, so a once-only message refused by an open
    // box still counts as shown.
    if (once != 0) {
        if (shown_once_) return false;
        shown_once_ = true;
    }
    if (showing_) return false;
    showing_ = true;
    return true;
}

std::chrono::milliseconds CFG_SaveWaitBound(const Admin_Options& options) {
    return options.connect + options.receive + kCFG_SaveWaitMargin;
}
