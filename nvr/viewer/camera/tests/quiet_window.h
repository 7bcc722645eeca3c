// A control window that shows no camera and ignores every hand-over: test
// windows override only what they watch.
#pragma once

#include <array>
#include <cstdint>

#include "nvr/viewer/camera/kxc_control_window.h"

namespace kxc_testing {

class QuietWindow : public KXC_ControlWindowIF {
  public:
    KXC_ControlWindowSnapshot Snapshot() const override { return {}; }
    void UpdateOutputControls(int32_t, bool) override {}
    void SetFocusMode(int32_t) override {}
    void HandExposure(const KXC_ExposureValues&) override {}
    void HandPhotometry(int32_t) override {}
    void HandShade(const KXC_ShadeValues&) override {}
    void HandWhiteBalance(const KXC_WhiteBalanceValues&) override {}
    void PostPolled() override {}
    void PostNightMode(int32_t) override {}
    void PostDirectionSpeeds(const std::array<int32_t, 10>&) override {}
    void PostExposureInfo(const KXC_CameraInfoEx&) override {}
};

}  // namespace kxc_testing
