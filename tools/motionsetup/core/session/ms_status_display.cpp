// The camera's status display.
#include "tools/motionsetup/core/session/ms_status_display.h"

#include <algorithm>

#include "tools/motionsetup/core/document/ms_document.h"

namespace {

// Must compare each field that Parameters fills in; a field left out here could change without
// Send passing it on to the camera.
bool same(const CMdTestParam& a, const CMdTestParam& b) {
    return a.preset == b.preset && a.frame_rate == b.frame_rate && a.selected == b.selected &&
           std::equal(std::begin(a.areas), std::end(a.areas), std::begin(b.areas));
}

}  // namespace

CMdTestParam MS_StatusDisplay::Parameters(const CParameterData& set, bool stop_form) {
    CMdTestParam p;
    p.preset = set.preset;
    p.frame_rate = set.frame_rate_on ? set.frame_rate : 0;
    p.selected = stop_form || set.selected < 0 || set.selected > 4 ? 0 : set.selected;
    std::copy(std::begin(set.areas), std::end(set.areas), std::begin(p.areas));
    return p;
}

bool MS_StatusDisplay::Send(const CParameterData& set, bool starting, bool stop_form) {
    // Stopping with area 3 selected sends, because stop form turns the 3 into 0; with area 0
    // already selected and nothing else changed, it sends nothing.
    const CMdTestParam p = Parameters(set, stop_form);
    // The camera already shows an unchanged set: only a start sends it again.
    if (!starting && last_ && same(*last_, p)) return true;
    if (doc_ && doc_->SetMdStatusParameters(p, starting)) {
        // Kept only after the document accepts the set, so a failed one still counts as different
        // and the next Resend tries it again.
        last_ = p;
        return true;
    }
    host_.ShowStatusText(kSendFailed);
    host_.PostNotifyDisplay(0);
    return false;
}

bool MS_StatusDisplay::Start(const CParameterData& set) {
    if (on_) return true;
    if (!doc_ || !doc_->StartMdStatus()) {
        host_.ShowStatusText(kStartFailed);
        host_.PostNotifyDisplay(0);
        return false;
    }
    // Set before Send: if the parameters fail, the camera has already started, and Stop would
    // return early without ending it were this still false.
    on_ = true;
    return Send(set, true, false);
}

void MS_StatusDisplay::Resend(const CParameterData& set) {
    if (on_) (void)Send(set, false, false);
}

void MS_StatusDisplay::Stop(const CParameterData& set) {
    if (!on_) return;
    on_ = false;
    (void)Send(set, false, true);
    // Asked for even when the stop-form send failed.
    if (!doc_ || !doc_->StopMdStatus()) host_.ShowStatusText(kStopFailed);
}
