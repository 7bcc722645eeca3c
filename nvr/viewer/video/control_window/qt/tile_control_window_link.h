// The video tiles' commands joined to the camera control window: the menu's "Camera Control"
// shows or hides it (and carries its check mark), and what the menu changes on a camera the window
// steers is followed there: the exposure compensation, an output's radios, the viewer shade level.
//
// The compensation and shade follow while the window steers the tile's camera, the outputs while it
// is attached to the tile's session; nothing once the window is gone.
#pragma once

class MN_CameraControlWindow;
struct VideoTileWindows;
class VideoInputIcon;

// Fills the control window's part of `windows` (the rest is left as it is); the hooks do nothing
// once the window is gone. Outputs belong to the camera server: the window follows them while it
// is attached to the tile's camera session; the compensation and the shade level belong to a
// camera: while it steers the tile's camera of that session. UI thread.
void LinkControlWindow(VideoTileWindows& windows, MN_CameraControlWindow* window);

// The window is attached to the tile's camera session (and, with `same_camera`, steers the
// tile's camera).
bool ControlWindowFollows(MN_CameraControlWindow& window, VideoInputIcon& tile, bool same_camera);
