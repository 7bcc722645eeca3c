// The view's picture check.
#include "tools/motionsetup/core/session/ms_picture_check.h"

// Lets pictures through once one has matched a size of the given row, and posts a notice when the
// accepted size changes.
bool MS_PictureCheck::InSizeRow(int32_t width, int32_t height, int size_row) {
    static constexpr int32_t kRows[2][3][2] = {{{160, 120}, {320, 240}, {640, 480}},
                                               {{192, 144}, {384, 288}, {768, 576}}};
    if (size_row < 0 || size_row > 1) return false;
    for (const auto& s : kRows[size_row])
        if (s[0] == width && s[1] == height) return true;
    return false;
}

bool MS_PictureCheck::Check(int32_t width, int32_t height, int size_row) {
    bool changed = false;
    {
        std::lock_guard g(lock_);
        if (!checked_) {
            if (!InSizeRow(width, height, size_row)) {
                poster_.PostError(kInvalidImages, 0);
                // checked_ stays false, so the next picture is tested again and may post the error
                // again.
                return false;
            }
            checked_ = true;
        }
        if (width != width_ || height != height_) {
            width_ = width, height_ = height;
            changed = true;
        }
    }
    if (changed) poster_.PostNotify(kNotifySize, SizeValue(width, height));
    return true;
}

void MS_PictureCheck::Reset(bool new_session) {
    std::lock_guard g(lock_);
    checked_ = false;
    // A kept size means the same size posts no second notice; zeros make the next accepted picture
    // post one.
    if (new_session) width_ = height_ = 0;
}
