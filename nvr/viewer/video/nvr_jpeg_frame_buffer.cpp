#include "nvr/viewer/video/nvr_jpeg_frame_buffer.h"

#include <utility>

#include "nvr/viewer/foundation/slate/sa_jpeg.h"

nvr_JpegFrameBuffer::nvr_JpegFrameBuffer() = default;
nvr_JpegFrameBuffer::~nvr_JpegFrameBuffer() = default;

bool nvr_JpegFrameBuffer::DecodePicture(SaJpeg& jpeg, int32_t target_width, bool full_size) {
    if (jpeg.Decode(target_width, 0, full_size)) return true;
    // The repair: a comment segment running past the end is cleared and the frame size taken
    // from SOF0, then one more decode.
    return jpeg.ReadFrameSize(target_width, 0, full_size);
}

void nvr_JpegFrameBuffer::Compensate(SaJpeg& jpeg, const CQVBLCLevel& params) {
    std::lock_guard<std::mutex> hold(filter_lock_);
    // A picture the filter refuses (a side outside its range) stays as decoded.
    (void)jpeg.ProcessDecodedImage(
        [&](uint8_t* bits, int32_t width, int32_t height) { return filter_.Process(width, height, bits, params); });
}

bool nvr_JpegFrameBuffer::Decode(const uint8_t* data, size_t length, int32_t width, int32_t height,
                                 const CQVBLCLevel* params, int32_t level, bool full_size) {
    (void)height;  // the reduction follows the width alone
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_.jpeg) return false;  // the previous frame has not been drawn yet
    }
    if (!data || length == 0 || length >= kMaxFrameBytes) return false;
    Picture picture;
    picture.jpeg = std::make_shared<SaJpeg>(const_cast<uint8_t*>(data), int32_t(length), true);
    picture.target_width = width > 0 ? width : -1;
    picture.full_size = full_size;
    picture.level = level;
    if (!DecodePicture(*picture.jpeg, picture.target_width, full_size)) return false;
    if (params) Compensate(*picture.jpeg, *params);
    picture.width = picture.jpeg->Width();
    std::lock_guard<std::mutex> hold(lock_);
    if (pending_.jpeg) return false;  // another thread stored one meanwhile
    pending_ = std::move(picture);
    return true;
}

void nvr_JpegFrameBuffer::Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height,
                               const CQVBLCLevel* params, int32_t level) {
    Picture picture;
    Picture replaced;  // freed after the lock
    bool level_changed = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_.jpeg) {
            replaced = std::exchange(current_, std::move(pending_));
            pending_ = Picture{};
        }
        picture = current_;
        level_changed = current_.level != level;
        current_.level = level;
    }
    if (!picture.jpeg) return;
    if (level_changed) {
        // The compensated pixels are made again from the bytes before another level applies.
        if (picture.level != 0 && !DecodePicture(*picture.jpeg, picture.target_width, picture.full_size)) return;
        if (params) Compensate(*picture.jpeg, *params);
    }
    picture.jpeg->Draw(dc, x, y, width, height);
}

void nvr_JpegFrameBuffer::Clear() {
    Picture current, pending;
    std::lock_guard<std::mutex> hold(lock_);
    current = std::exchange(current_, Picture{});
    pending = std::exchange(pending_, Picture{});
    // A draw in progress keeps its own reference: the pictures go when the last holder lets go.
}

bool nvr_JpegFrameBuffer::HasPicture() {
    std::lock_guard<std::mutex> hold(lock_);
    return current_.jpeg != nullptr;  // only decoded pictures are stored
}

int32_t nvr_JpegFrameBuffer::GetPictureWidth() {
    std::lock_guard<std::mutex> hold(lock_);
    return current_.jpeg ? current_.width : 0;
}

std::shared_ptr<SaJpeg> nvr_JpegFrameBuffer::CurrentPicture() {
    std::lock_guard<std::mutex> hold(lock_);
    return current_.jpeg;
}
