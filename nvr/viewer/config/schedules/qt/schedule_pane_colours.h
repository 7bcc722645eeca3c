// The schedule control's colours (weekly kind) and its row pictures, drawn in code: each row
// of the margin is one flat picture of its role's colour.
#pragma once

#include <QColor>

inline const QColor kSchedulePaneGround(135, 135, 135);
inline const QColor kScheduleHeaderGround(65, 65, 65);
inline const QColor kScheduleLocationGround(65, 65, 65);
inline const QColor kScheduleZoneGround(124, 124, 124);
inline const QColor kScheduleCameraGround(203, 203, 203);
inline const QColor kScheduleStripColour(100, 100, 100);
inline const QColor kScheduleHeaderText(200, 200, 200);
inline const QColor kScheduleMarginText(230, 230, 230);
inline const QColor kScheduleGreyedText(90, 90, 90);
inline const QColor kScheduleHourTick(75, 75, 75);
inline const QColor kScheduleDayTick(140, 140, 140);

// The colour of margin row picture `picture` (MarginRowPicture).
QColor CFG_MarginPictureColour(int picture);
