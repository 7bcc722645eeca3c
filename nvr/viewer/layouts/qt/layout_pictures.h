// The stored items' pictures drawn in code: a layout, a folder and a layout sequence (16 x 16,
// clear ground), registered in the program's picture table; the layout menu's image list and the
// layout dialogs' trees show them.
//
// Ids: 227 a layout, 226 a folder, 693 a sequence, registered at the program's start.
// LayoutItemIcon gives the dialogs' tree items their icons; the layout menu takes them through the
// window's image list.
#pragma once

#include <QIcon>

class LayoutBase;

// Registers the three pictures. UI thread, once an application object exists.
void RegisterLayoutPictures();
// The icon of a tree item showing `item`: the folder, sequence or layout picture; a null icon
// for null or another kind of item.
QIcon LayoutItemIcon(const LayoutBase* item);
