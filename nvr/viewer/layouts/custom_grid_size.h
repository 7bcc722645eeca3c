// CustomGridSize: the custom grid dialog's logic, free of any toolkit. Two texts (the cell's width
// and height) kept at 4:3 while either is edited, spun or left, clamped to their limits on
// spinning and leaving, and every acceptable pair previewed on the layout at once. The dialog
// only forwards its controls' events and shows the texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr int32_t kCustomGridMinWidth = 160, kCustomGridMaxWidth = 2560;
inline constexpr int32_t kCustomGridMinHeight = 120, kCustomGridMaxHeight = 1920;
// Digits each edit takes (those of 2560 and 1920).
inline constexpr int kCustomGridDigits = 4;

class CustomGridSize {
  public:
    // `preview` receives every pair within the limits (the layout slate's SetCustomCellSize).
    CustomGridSize(int32_t width, int32_t height, std::function<void(int32_t, int32_t)> preview);

    // Shows and previews the values; the edits' handlers work from now on.
    void Init();
    // A text was edited: the other value follows (width x 0.75, height x 4/3, truncated).
    void WidthEdited(std::u16string_view text);
    void HeightEdited(std::u16string_view text);
    // A spin step (+1 or -1): clamped, then the other value follows.
    void WidthSpun(int32_t delta);
    void HeightSpun(int32_t delta);
    // The edit lost the focus: clamped, then the other value follows.
    void WidthLeft();
    void HeightLeft();

    const std::u16string& WidthText() const { return width_text_; }
    const std::u16string& HeightText() const { return height_text_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // The spins' positions.
    int32_t WidthSpin() const { return width_spin_; }
    int32_t HeightSpin() const { return height_spin_; }

  private:
    void ShowAndPreview();
    void Read();

    int32_t width_, height_;
    int32_t width_spin_, height_spin_;
    std::u16string width_text_, height_text_;
    std::function<void(int32_t, int32_t)> preview_;
    bool ready_ = false;
    bool in_width_ = false, in_height_ = false;  // a handler rewriting the other edit
};
