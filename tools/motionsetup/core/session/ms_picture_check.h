// MS_PictureCheck: the view's check of each live or played picture, without widgets. The first
// picture after a disconnection or a camera switch (event 8) must have one of the three sizes of
// the size row (0: 160 x 120, 320 x 240, 640 x 480; 1: 192 x 144, 384 x 288, 768 x 576), else the
// frame is dropped and error 61288 posted; a picture whose size differs from the last one posts
// notification 23 with its size, so the level buffer is resized before the frame itself is
// handled (the frame's message is posted after it).
//
// Threads: Check runs on the decoding and player threads, Reset on the user-interface thread; a
// lock guards the state. Everything goes out as posts: a frame thread never waits on the
// user-interface thread, which may itself be waiting in a worker's Stop.
#pragma once

#include <cstdint>
#include <mutex>

// Where the check's outcomes go: posted to the user-interface thread.
class MS_PicturePoster {
  public:
    virtual ~MS_PicturePoster() = default;
    // Child notification `code` (23: a new picture size, width in the low and height in the high
    // 16 bits of `value`).
    virtual void PostNotify(int code, int64_t value) = 0;
    // The error message 1109 with a box and a status text id.
    virtual void PostError(uint32_t box, uint32_t status) = 0;
};

class MS_PictureCheck {
  public:
    static constexpr int kNotifySize = 23;
    static constexpr uint32_t kInvalidImages = 61288;

    explicit MS_PictureCheck(MS_PicturePoster& poster) : poster_(poster) {}

    // False: drop the frame. `size_row` 0 or 1.
    bool Check(int32_t width, int32_t height, int size_row);
    // The next picture is checked against the size row again. After a camera switch only a new
    // size posts 23; a new session (`new_session`) posts the first picture's size whatever it is.
    void Reset(bool new_session = false);

    // The size row holds width x height.
    static bool InSizeRow(int32_t width, int32_t height, int size_row);
    // Notification 23's value for a size.
    static int64_t SizeValue(int32_t width, int32_t height) {
        return int64_t(uint16_t(width)) | int64_t(uint16_t(height)) << 16;
    }

  private:
    MS_PicturePoster& poster_;
    std::mutex lock_;
    bool checked_ = false;
    int32_t width_ = 0, height_ = 0;
};
