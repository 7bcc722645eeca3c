// The custom grid dialog's logic (see custom_grid_size.h).
#include "nvr/viewer/layouts/custom_grid_size.h"

#include <algorithm>
#include <cstdint>

namespace {

// The text's leading number as the dialog exchange reads it: digits only, anything else 0.
int32_t ToInt(std::u16string_view text) {
    // Held in 64 bits and capped at INT32_MAX after each digit, so a long text cannot overflow.
    // "12a5" gives 12; an empty text or "-5" gives 0.
    int64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        value = std::min<int64_t>(value * 10 + (c - u'0'), INT32_MAX);
    }
    return int32_t(value);
}

std::u16string DecimalText(int32_t value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

int32_t HeightOf(int32_t width) {
    // Truncated, so the two conversions are not exact inverses: width 161 gives height 120, which
    // gives width 160.
    return int32_t(double(width) * 0.75);
}

int32_t WidthOf(int32_t height) {
    return int32_t(double(height) * 1.3333333333333333);
}

}  // namespace

CustomGridSize::CustomGridSize(int32_t width, int32_t height, std::function<void(int32_t, int32_t)> preview)
    : width_(width),
      height_(height),
      width_spin_(width),
      height_spin_(height),
      preview_(std::move(preview)) {}

void CustomGridSize::Init() {
    width_spin_ = width_;
    height_spin_ = height_;
    ShowAndPreview();
    // Set last, so edits reported while the first texts are being shown are ignored.
    ready_ = true;
}

void CustomGridSize::ShowAndPreview() {
    width_text_ = DecimalText(width_);
    height_text_ = DecimalText(height_);
    // Values outside the limits are still shown but not previewed: typing 6 on the way to 640
    // shows 6 x 4.
    const bool within = width_ >= kCustomGridMinWidth && width_ <= kCustomGridMaxWidth &&
                        height_ >= kCustomGridMinHeight && height_ <= kCustomGridMaxHeight;
    if (within && preview_) preview_(width_, height_);
}

void CustomGridSize::Read() {
    width_ = ToInt(width_text_);
    height_ = ToInt(height_text_);
    width_spin_ = width_;
    height_spin_ = height_;
}

void CustomGridSize::WidthEdited(std::u16string_view text) {
    // While HeightEdited rewrites the width, a change reported for it must not come back here:
    // height 121 gives width 161, which would turn the height into 120.
    if (!ready_ || in_height_) return;
    in_width_ = true;
    width_text_ = text;
    Read();
    // Not clamped here, so a number can be typed digit by digit; WidthLeft applies the limits.
    height_ = HeightOf(width_);
    height_spin_ = height_;
    ShowAndPreview();
    in_width_ = false;
}

void CustomGridSize::HeightEdited(std::u16string_view text) {
    if (!ready_ || in_width_) return;
    in_height_ = true;
    height_text_ = text;
    Read();
    width_ = WidthOf(height_);
    width_spin_ = width_;
    ShowAndPreview();
    in_height_ = false;
}

void CustomGridSize::WidthSpun(int32_t delta) {
    width_ = std::clamp(width_ + delta, kCustomGridMinWidth, kCustomGridMaxWidth);
    // Writes the clamped width into its text before Read parses both texts; without this, Read
    // would bring back the old width.
    ShowAndPreview();
    Read();
    height_ = HeightOf(width_);
    height_spin_ = height_;
    ShowAndPreview();
}

void CustomGridSize::HeightSpun(int32_t delta) {
    // At 120 a step of -1 stays at 120, and the width becomes 160.
    height_ = std::clamp(height_ + delta, kCustomGridMinHeight, kCustomGridMaxHeight);
    ShowAndPreview();
    Read();
    width_ = WidthOf(height_);
    width_spin_ = width_;
    ShowAndPreview();
}

void CustomGridSize::WidthLeft() {
    if (in_height_) return;
    Read();
    // A width left at 50 becomes 160 with height 120; 9999 becomes 2560 with height 1920.
    width_ = std::clamp(width_, kCustomGridMinWidth, kCustomGridMaxWidth);
    ShowAndPreview();
    Read();
    height_ = HeightOf(width_);
    height_spin_ = height_;
    ShowAndPreview();
}

void CustomGridSize::HeightLeft() {
    if (in_width_) return;
    Read();
    // An empty height was read as 0 and becomes 120 here. The limits are themselves 4:3, so the
    // width derived from a clamped height is within its own limits.
    height_ = std::clamp(height_, kCustomGridMinHeight, kCustomGridMaxHeight);
    ShowAndPreview();
    Read();
    width_ = WidthOf(height_);
    width_spin_ = width_;
    ShowAndPreview();
}
