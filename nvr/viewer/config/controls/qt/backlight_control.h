// CCFG_BacklightControl: the backlight-compensation selector of the camera pages, a combo box
// of the levels a camera offers (two, four or seven steps after "Not Specified"). The owner
// sets whether "Not Specified" means 0 or -1, the camera's level count and the current level;
// a choice the user makes becomes the level before any handler the owner connects to
// QComboBox::activated runs, so such a handler reads the new level with GetBacklight. Filling
// the list tells the owner nothing. UI thread only.
#pragma once

#include <QComboBox>
#include <cstdint>

class CCFG_BacklightControl : public QComboBox {
  public:
    // Level 0, level count 0 (the two-step list), unspecified-is-zero off; the list is empty
    // until one of the setters fills it.
    explicit CCFG_BacklightControl(QWidget* parent = nullptr);

    // Each stores its value and fills the list again.
    void SetUnspecifiedIsZero(bool on);
    void SetLevelCount(int32_t count);
    void SetBacklight(int32_t level);
    int32_t GetBacklight() const { return level_; }

    // The entries of the level count with their level values, the current level's entry
    // selected (none when the list has no entry for it).
    void FillList();

  private:
    int32_t level_ = 0;
    int32_t levelCount_ = 0;
    bool unspecifiedIsZero_ = false;
};
