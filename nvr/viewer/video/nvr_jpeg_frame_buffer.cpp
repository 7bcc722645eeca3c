#include "nvr/viewer/video/nvr_jpeg_frame_buffer.h"

#include <cstddef>
#include <cstring>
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
    {
        // A picture drawn and replaced since comes back with its buffers.
        std::lock_guard<std::mutex> hold(lock_);
        picture.jpeg = std::move(spare_);
    }
    if (!picture.jpeg) picture.jpeg = std::make_shared<SaJpeg>();
    if (!picture.jpeg->CopyData(data, int32_t(length))) return false;
    picture.target_width = width > 0 ? width : -1;
    picture.full_size = full_size;
    picture.level = level;
    bool stored = DecodePicture(*picture.jpeg, picture.target_width, full_size);
    if (stored && params) Compensate(*picture.jpeg, *params);
    picture.width = picture.jpeg->Width();
    std::lock_guard<std::mutex> hold(lock_);
    stored = stored && !pending_.jpeg;  // another thread may have stored one meanwhile
    if (stored)
        pending_ = std::move(picture);
    else if (!spare_)
        spare_ = std::move(picture.jpeg);
    return stored;
}

bool nvr_JpegFrameBuffer::Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height,
                               const CQVBLCLevel* params, int32_t level) {
    std::lock_guard<std::mutex> drawing(draw_lock_);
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
    if (!picture.jpeg) return false;
    if (level_changed) {
        // The compensated pixels are made again from the bytes before another level applies.
        if (picture.level != 0 && !DecodePicture(*picture.jpeg, picture.target_width, picture.full_size)) {
            Recycle(std::move(replaced));
            return false;
        }
        if (params) Compensate(*picture.jpeg, *params);
    }
    const SaJpeg& jpeg = *picture.jpeg;
    const bool drawn = jpeg.IsDecoded() && jpeg.Width() > 0 && jpeg.Height() > 0 && width > 0 && height > 0;
    picture.jpeg->Draw(dc, x, y, width, height);
    Recycle(std::move(replaced));
    return drawn;
}

bool nvr_JpegFrameBuffer::Present(uint8_t* bits, int32_t stride, const SaRect& to, const SaRect& open,
                                  int32_t level) {
    if (!bits || stride <= 0) return false;
    std::lock_guard<std::mutex> drawing(draw_lock_);
    Picture replaced;
    std::shared_ptr<SaJpeg> shown;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!pending_.jpeg || pending_.level != level) return false;
        const SaJpeg& jpeg = *pending_.jpeg;
        if (!jpeg.IsDecoded() || jpeg.Width() != to.Width() || jpeg.Height() != to.Height()) return false;
        replaced = std::exchange(current_, std::move(pending_));
        pending_ = Picture{};
        shown = current_.jpeg;
    }
    const SaBitmapView view = shown->DecodedView();
    const SaRect area = open.Intersection(to);
    if (!area.IsEmpty()) {
        const size_t row = size_t(area.Width()) * 4;
        for (int32_t y = area.top; y < area.bottom; ++y)
            std::memcpy(bits + ptrdiff_t(y) * stride + ptrdiff_t(area.left) * 4,
                        view.bits + ptrdiff_t(y - to.top) * view.stride + ptrdiff_t(area.left - to.left) * 4, row);
    }
    shown.reset();
    Recycle(std::move(replaced));
    return true;
}

void nvr_JpegFrameBuffer::Recycle(Picture picture) {
    // Only a picture never handed out (a snapshot may keep one) is written over: the slots no
    // longer hold it and the draws that used it are done (Draw and Present run one at a time,
    // under the draw lock), so nobody else reads it.
    if (!picture.jpeg || picture.handed_out || picture.jpeg.use_count() != 1) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (!spare_) spare_ = std::move(picture.jpeg);
}

void nvr_JpegFrameBuffer::Clear() {
    Picture current, pending;
    std::lock_guard<std::mutex> hold(lock_);
    current = std::exchange(current_, Picture{});
    pending = std::exchange(pending_, Picture{});
    spare_.reset();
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
    current_.handed_out = current_.jpeg != nullptr;
    return current_.jpeg;
}

std::shared_ptr<SaJpeg> nvr_JpegFrameBuffer::LatestPicture() {
    std::lock_guard<std::mutex> hold(lock_);
    Picture& latest = pending_.jpeg ? pending_ : current_;
    latest.handed_out = latest.jpeg != nullptr;
    return latest.jpeg;
}
