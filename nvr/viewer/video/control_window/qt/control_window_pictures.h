// The camera control window's pictures drawn in code: the pad, zoom and Get Control buttons, the
// tabs, the separator lines and the child views' buttons, registered in the program's picture
// table by resource id.
//
// The pad arrows and home, zoom plus and minus with the digital range's amber plus, Get Control
// grey or green while held, the tabs released and pressed, the separator lines, Far/Near and the
// one-shot buttons.
#pragma once

#include <QColor>
#include <cstdint>

// The ground of every button face and the colour of the separator lines, for checks of a grab.
inline const QColor kCcwButtonFace(170, 170, 170);
inline const QColor kCcwButtonFacePressed(95, 95, 95);
inline const QColor kCcwButtonFaceDisabled(140, 140, 140);
inline const QColor kCcwHeldFace(70, 150, 70);        // Get Control while the right is held
inline const QColor kCcwTabFacePressed(60, 90, 140);  // the tab whose view is shown
inline const QColor kCcwSeparator(210, 210, 210);
// The digital zoom boundary marker's picture: yellow, its two side edges amber.
inline constexpr uint32_t kCcwZoomMarkerPicture = 814;
inline const QColor kCcwZoomMarker(255, 255, 0);
inline const QColor kCcwZoomMarkerEdge(200, 130, 0);

// Registers, each set as normal / pressed / disabled: the pad (30 x 30: 721-744 and home
// 3028-3030), zoom in (745-747; 872/871/873 in the digital range) and out (748-750, 57 x 23),
// Get Control (90 x 21: 751-753 not held, 754/755 held, 3031 held elsewhere or off), the tabs
// (93 x 24; released and pressed sets 792-800, 864-868, 762-765, 863, 866, 883-891), the lines
// 783 (1 x 220) and 815 (300 x 1), the zoom boundary marker 814 (15 x 100), and the views' Far/Near (756-761,
// 25 x 23), One Shot AF (802/801/803) and One Shot WB (808/804/809, 90 x 22). UI thread, once an application
// object exists.
void RegisterControlWindowPictures();
