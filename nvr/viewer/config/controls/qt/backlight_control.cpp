// The backlight selector (see backlight_control.h).
#include "nvr/viewer/config/controls/qt/backlight_control.h"

#include <QSignalBlocker>

#include "nvr/viewer/config/controls/backlight_levels.h"
#include "nvr/viewer/foundation/nvr_helpers.h"

// Builds a combo box whose items carry their level value as item data, so a choice is read back by
// value and not by row. The setters store their value and rebuild through FillList, while a user's
// choice reaches level_ through the activated handler.
CCFG_BacklightControl::CCFG_BacklightControl(QWidget* parent) : QComboBox(parent) {
    // Connected before any owner can connect, so this runs first.
    QObject::connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) level_ = itemData(index).toInt();
    });
}

void CCFG_BacklightControl::SetUnspecifiedIsZero(bool on) {
    unspecifiedIsZero_ = on;
    FillList();
}

void CCFG_BacklightControl::SetLevelCount(int32_t count) {
    levelCount_ = count;
    FillList();
}

void CCFG_BacklightControl::SetBacklight(int32_t level) {
    level_ = level;
    FillList();
}

void CCFG_BacklightControl::FillList() {
    // Clearing, adding and selecting would otherwise emit index-change signals to the owner.
    const QSignalBlocker quiet(this);
    clear();
    for (const CFG_BacklightEntry& e : CFG_BacklightEntries(levelCount_, unspecifiedIsZero_))
        addItem(QString::fromStdU16String(GetViewerString(e.textId, e.text)), e.value);
    setCurrentIndex(CFG_BacklightEntryForLevel(levelCount_, level_));
}
