// The seam between the camera client's threads and the camera control
// window: a toolkit-free interface with value payloads. The window side
// (the viewer's user interface) implements every hand-over as a call queued
// to its own thread and publishes a snapshot of what it shows, which the
// session threads read instead of touching the window; tests install a
// recording fake.
//
// The snapshot holds {shown, target host, target camera, right held}. KXC_SetControlWindow installs
// the window; KXC_RemoveControlWindow removes it once no session thread is inside a call on it
// (threads that kept it across long work then reach no window).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vh_protocol.h"

// What the window shows, as its thread last published it.
struct KXC_ControlWindowSnapshot {
    bool shown = false;
    std::u16string target_host;  // the target camera's server host
    int32_t target_camera = 0;   // the target camera's number; 0: none
    bool right_held = false;
    // A one-shot white balance is pending: the short status poll posts 1540
    // so that the window reads the settled mode back.
    bool one_shot_pending = false;
};

// Values handed to the child views (messages 0x9000 and 0x9001).
struct KXC_ExposureValues {
    int32_t mode = 0, iris = -1, shutter = -1, gain = -1;
};
struct KXC_ShadeValues {
    uint8_t on = 1;
    int32_t value = 0;
};
struct KXC_WhiteBalanceValues {
    int32_t white_balance = 0, red_gain = 0, blue_gain = 0;
    bool right_held = false;
};

class KXC_ControlWindowIF {
  public:
    virtual ~KXC_ControlWindowIF() = default;
    // Safe from any thread.
    virtual KXC_ControlWindowSnapshot Snapshot() const = 0;
    // The rest are queued to the window's thread; the payloads are copies.
    virtual void UpdateOutputControls(int32_t enable, bool right_held) = 0;
    virtual void SetFocusMode(int32_t mode) = 0;                          // focus view
    virtual void HandExposure(const KXC_ExposureValues& values) = 0;      // exposure view, 0x9000
    virtual void HandPhotometry(int32_t photometry) = 0;                  // exposure view, 0x9001
    virtual void HandShade(const KXC_ShadeValues& values) = 0;            // shade view, 0x9000
    virtual void HandWhiteBalance(const KXC_WhiteBalanceValues& values) = 0;  // white-balance view, 0x9000
    virtual void PostPolled() = 0;                                        // 1540
    virtual void PostNightMode(int32_t mode) = 0;                         // 1541
    virtual void PostDirectionSpeeds(const std::array<int32_t, 10>& speeds) = 0;  // 1542
    virtual void PostExposureInfo(const KXC_CameraInfoEx& info) = 0;      // 1543
};

// The one window of the program. The window side installs it before its
// first session starts and removes it before it is destroyed. Installing or
// removing cuts the window installed before off: once the call returns, no
// session thread is inside a call on it or will make one, so it may go.
void KXC_SetControlWindow(KXC_ControlWindowIF* window);
// Removes the window when it is the one installed.
void KXC_RemoveControlWindow(const KXC_ControlWindowIF* window);
// The installed window for the length of a use (null while there is none).
// A session thread may keep it across long work: once the window has been
// removed, its hand-overs do nothing and its snapshot is that of no window.
std::shared_ptr<KXC_ControlWindowIF> KXC_GetControlWindow();
// Whether this window is the one installed.
bool KXC_IsControlWindow(const KXC_ControlWindowIF* window);

// Whether the window shows the camera of this record (its target's number
// and host, the host compared without case).
bool KXC_WindowShowsCamera(const KXC_ControlWindowSnapshot& snapshot, const KXC_CameraInfo& camera);
