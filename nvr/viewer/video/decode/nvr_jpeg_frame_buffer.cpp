#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "nvr/viewer/foundation/slate/sa_jpeg.h"

nvr_JpegFrameBuffer::nvr_JpegFrameBuffer() = default;
nvr_JpegFrameBuffer::~nvr_JpegFrameBuffer() = default;

bool nvr_JpegFrameBuffer::EnsurePixels(const Picture& picture) {
    return picture.jpeg->IsDecoded() || DecodePicture(*picture.jpeg, picture.target_width, picture.full_size);
}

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

std::shared_ptr<SaJpeg> nvr_JpegFrameBuffer::TakeFrame(const uint8_t* data, size_t length) {
    if (!data || length == 0 || length >= kMaxFrameBytes) return nullptr;
    std::shared_ptr<SaJpeg> jpeg;
    {
        // A picture drawn and replaced since comes back with its buffers.
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_.jpeg) return nullptr;  // the previous frame has not been drawn yet
        jpeg = std::move(spare_);
    }
    if (!jpeg) jpeg = std::make_shared<SaJpeg>();
    if (!jpeg->CopyData(data, int32_t(length))) return nullptr;
    return jpeg;
}

bool nvr_JpegFrameBuffer::StorePending(Picture picture) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!pending_.jpeg) {
        pending_ = std::move(picture);
        return true;
    }
    // Another thread stored one meanwhile.
    if (!spare_) spare_ = std::move(picture.jpeg);
    return false;
}

bool nvr_JpegFrameBuffer::DecodeAndStore(Picture picture, const CQVBLCLevel* params) {
    const bool decoded = DecodePicture(*picture.jpeg, picture.target_width, picture.full_size);
    if (decoded && params) Compensate(*picture.jpeg, *params);
    picture.width = picture.jpeg->Width();
    if (decoded) return StorePending(std::move(picture));
    std::lock_guard<std::mutex> hold(lock_);
    if (!spare_) spare_ = std::move(picture.jpeg);
    return false;
}

bool nvr_JpegFrameBuffer::Decode(const uint8_t* data, size_t length, int32_t width, int32_t height,
                                 const CQVBLCLevel* params, int32_t level, bool full_size) {
    (void)height;  // the reduction follows the width alone
    Picture picture;
    picture.jpeg = TakeFrame(data, length);
    if (!picture.jpeg) return false;
    picture.target_width = width > 0 ? width : -1;
    picture.full_size = full_size;
    picture.level = level;
    return DecodeAndStore(std::move(picture), params);
}

nvr_ScreenDecode nvr_JpegFrameBuffer::DecodeToScreen(const uint8_t* data, size_t length, int32_t width,
                                                     int32_t height, bool full_size, nvr_JpegScreen& screen) {
    std::lock_guard<std::mutex> decoding(screen_lock_);
    Picture picture;
    picture.jpeg = TakeFrame(data, length);
    if (!picture.jpeg) return nvr_ScreenDecode::kDropped;
    picture.target_width = width > 0 ? width : -1;
    picture.full_size = full_size;
    SaJpeg& jpeg = *picture.jpeg;
    // The picture's size as SaJpeg decodes it; anything it would refuse or repair goes its way.
    const int32_t c =
        nvr_LiveJpegDecoder::Reduction(jpeg.JpegWidth(), jpeg.JpegHeight(), picture.target_width, full_size);
    const bool fits = jpeg.IsHeaderRead() && jpeg.BitmapColour() != SA_JPEG_COLOUR_RGBA && jpeg.JpegWidth() > 0 &&
                      jpeg.JpegHeight() > 0 && jpeg.JpegWidth() <= SA_JPEG_MAX_SIDE &&
                      jpeg.JpegHeight() <= SA_JPEG_MAX_SIDE && (jpeg.JpegWidth() + c - 1) / c == width &&
                      (jpeg.JpegHeight() + c - 1) / c == height;
    if (!fits)
        return DecodeAndStore(std::move(picture), nullptr) ? nvr_ScreenDecode::kPending : nvr_ScreenDecode::kDropped;
    int32_t bytes = 0;
    const uint8_t* patched = jpeg.GetData(&bytes);  // the bytes as SaJpeg decodes them
    bool reached = true;  // every band reached the screen
    bool started = false;
    const bool decoded = screen_decoder_.Decode(
        patched, size_t(bytes), c, width, height,
        [&](const uint8_t* rows, int32_t stride, int32_t y, int32_t count) {
            reached = reached && screen.Rows(rows, stride, y, count);
            return true;  // the picture is wanted whole all the same, for a repaint
        },
        &started, screen.WholePicture() ? nvr_LiveJpegDecoder::Bands::kWholePicture : nvr_LiveJpegDecoder::Bands::kStrips);
    picture.width = width;
    if (!decoded) {
        if (!started) return DecodeAndStore(std::move(picture), nullptr) ? nvr_ScreenDecode::kPending
                                                                         : nvr_ScreenDecode::kDropped;
        // Rows of a broken frame reached the screen: the current picture goes back over them.
        std::vector<uint8_t> back;
        {
            std::lock_guard<std::mutex> drawing(draw_lock_);
            Picture current;
            {
                std::lock_guard<std::mutex> hold(lock_);
                current = current_;
            }
            if (current.jpeg && EnsurePixels(current) && current.jpeg->Width() == width &&
                current.jpeg->Height() == height) {
                const SaBitmapView view = current.jpeg->DecodedView();
                back.assign(view.bits, view.bits + size_t(view.stride) * size_t(height));
            }
        }
        // Outside the draw lock: the screen's lock comes first.
        const bool restored = !back.empty() && screen.Rows(back.data(), width * 4, 0, height);
        // The repair (as Decode makes it) may still give a picture for a repaint.
        const bool stored = DecodeAndStore(std::move(picture), nullptr);
        return stored ? nvr_ScreenDecode::kPending : restored ? nvr_ScreenDecode::kDropped : nvr_ScreenDecode::kSpoiled;
    }
    if (reached) {
        Picture replaced;
        const bool shown = screen.Keep([&] {
            std::lock_guard<std::mutex> drawing(draw_lock_);
            std::lock_guard<std::mutex> hold(lock_);
            if (pending_.jpeg) return;  // another thread stored one meanwhile: it is drawn next
            replaced = std::exchange(current_, std::move(picture));
            shown_.fetch_add(1, std::memory_order_relaxed);
        });
        if (shown && !picture.jpeg) {
            std::lock_guard<std::mutex> drawing(draw_lock_);
            Recycle(std::move(replaced));
            return nvr_ScreenDecode::kShown;
        }
    }
    // The screen was taken back: a repaint draws the picture (its pixels made then).
    return StorePending(std::move(picture)) ? nvr_ScreenDecode::kPending : nvr_ScreenDecode::kDropped;
}

bool nvr_JpegFrameBuffer::Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height,
                               const CQVBLCLevel* params, int32_t level) {
    std::lock_guard<std::mutex> drawing(draw_lock_);
    Picture picture;
    Picture replaced;  // freed after the lock
    bool level_changed = false;
    bool promoted = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_.jpeg) {
            replaced = std::exchange(current_, std::move(pending_));
            pending_ = Picture{};
            promoted = true;
        }
        picture = current_;
        level_changed = current_.level != level;
        current_.level = level;
    }
    if (!picture.jpeg) return false;
    if (!EnsurePixels(picture)) {
        Recycle(std::move(replaced));
        return false;
    }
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
    if (promoted && drawn) shown_.fetch_add(1, std::memory_order_relaxed);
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
    shown_.fetch_add(1, std::memory_order_relaxed);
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
    // The pixels are made under the draw lock, as a draw makes them.
    std::lock_guard<std::mutex> drawing(draw_lock_);
    Picture current;
    {
        std::lock_guard<std::mutex> hold(lock_);
        current_.handed_out = current_.jpeg != nullptr;
        current = current_;
    }
    if (current.jpeg) (void)EnsurePixels(current);
    return current.jpeg;
}

std::shared_ptr<SaJpeg> nvr_JpegFrameBuffer::LatestPicture() {
    std::lock_guard<std::mutex> drawing(draw_lock_);
    Picture latest;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Picture& slot = pending_.jpeg ? pending_ : current_;
        slot.handed_out = slot.jpeg != nullptr;
        latest = slot;
    }
    if (latest.jpeg) (void)EnsurePixels(latest);
    return latest.jpeg;
}
