// The video tiles' pictures drawn in code: the caption bar's status icons and marks and the
// selected tile's resize grip, registered in the program's picture table by resource id.
#pragma once

// Registers the live status icon (small 239, large 201), the live mark (small 472, large 203),
// the recorded status icon (471, 200), the recorded mark (628, 202), each a plain square in its
// own colour, and the grip (225). UI thread, once an application object exists.
void RegisterTilePictures();
