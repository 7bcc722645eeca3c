// The coloured edit (see color_edit_ctrl.h).
#include "nvr/viewer/config/controls/qt/color_edit_ctrl.h"

#include <QPalette>

// Writes its text and field colours into its own palette at construction, leaving other roles as
// inherited.
CCFG_ColorEditCtrl::CCFG_ColorEditCtrl(QWidget* parent) : QLineEdit(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Text, TextColor());
    p.setColor(QPalette::Base, TextBackgroundColor());
    setPalette(p);
}
