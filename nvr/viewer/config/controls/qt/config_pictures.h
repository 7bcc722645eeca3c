// The configuration pages' pictures drawn in code: the 16 x 16 icons of the configuration image
// list (storage servers, locations and zones, camera servers and cameras, and the buttons that
// add, find, edit and remove them), registered in the program's picture table by resource id,
// and the list itself in the order the pages index it. UI thread, once an application object
// exists.
#pragma once

#include <QPixmap>
#include <cstdint>
#include <span>
#include <vector>

// The resource id of each index of the configuration image list (21 entries; 20 and 18 are the
// same icon).
std::span<const uint32_t> CFG_ImageListIds();

// Registers the icons 228-238, 240-242, 629, 630, 777, 778, 874 and 875.
void RegisterConfigPictures();

// The configuration image list: the icons in CFG_ImageListIds order, taken from the picture
// table at the first call (registering the icons when 228 is not there yet) and kept for the
// program's life.
const std::vector<QPixmap>& CFG_GetImageList();
