/*
 * Connects the tiles' menu hooks to one camera control window. Each hook captures a QPointer,
 * which turns null when the window is destroyed, so the hooks may outlive it. Change hooks also
 * pass through ControlWindowFollows before they touch the window.
 */
#include "nvr/viewer/video/control_window/qt/tile_control_window_link.h"

#include <QPointer>

#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

bool ControlWindowFollows(MN_CameraControlWindow& window, VideoInputIcon& tile, bool same_camera) {
    KXC_CameraObject* session = tile.GetSession();
    // The null test comes first because a tile and a window that both lack a session would
    // otherwise compare as equal.
    if (session == nullptr || window.GetSession() != session) return false;
    return !same_camera || window.GetCameraNumber() == tile.GetCameraNumber();
}

void LinkControlWindow(VideoTileWindows& windows, MN_CameraControlWindow* window) {
    const QPointer<MN_CameraControlWindow> w(window);
    windows.control_shown = [w](VideoInputIcon*) { return w && w->IsShown(); };
    windows.toggle_control = [w](VideoInputIcon*) {
        if (w) w->ToggleShow();
    };
    windows.backlight_changed = [w](VideoInputIcon* tile, int32_t value) {
        if (w && tile && ControlWindowFollows(*w, *tile, true)) w->SetBacklightCompensation(value);
    };
    windows.output_changed = [w](VideoInputIcon* tile, int32_t output, bool on) {
        // An output change is followed whichever camera of the session the window steers, hence
        // false.
        if (w && tile && ControlWindowFollows(*w, *tile, false)) w->SetOutputState(output, on);
    };
    windows.shade_changed = [w](VideoInputIcon* tile, int32_t level) {
        if (w && tile && ControlWindowFollows(*w, *tile, true)) w->SetViewerShadeLevel(level);
    };
}
