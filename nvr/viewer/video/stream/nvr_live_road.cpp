#include "nvr/viewer/video/stream/nvr_live_road.h"

#include <cstring>

#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/foundation/toolkit/frame_type.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/stream/nvr_frame_rate_log.h"

namespace {

// The header of a top-level ISO box a stream or one of its fragments starts with: a 32-bit
// big-endian size (1: a 64-bit size follows; else the 8 header bytes up to the data's end,
// as a fragment holds whole boxes) and the type.
bool IsBoxHeader(const uint8_t* data, size_t length) {
    if (length < 8) return false;
    const uint32_t size = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    if (size != 1 && (size < 8 || size > length)) return false;
    static constexpr const char* kTypes[] = {"ftyp", "styp", "moov", "moof", "mdat", "sidx",
                                             "free", "skip", "emsg", "prft", "uuid"};
    for (const char* type : kTypes)
        if (std::memcmp(data + 4, type, 4) == 0) return true;
    return false;
}

}  // namespace

nvr_LiveFrameKind nvr_ClassifyLiveFrame(const uint8_t* data, size_t length) {
    if (data && length >= 2 && data[0] == 0xFF && data[1] == 0xD8) return nvr_LiveFrameKind::Jpeg;
    if (length == 4) return nvr_LiveFrameKind::EndSignal;
    if (data && IsBoxHeader(data, length)) return nvr_LiveFrameKind::Mpeg4;
    // An elementary stream: a visual object sequence header, a group of VOPs or a VOP.
    const int type = nvr_GetFrameType(data, length, false);
    if (type == NVR_FRAME_MPEG4_SEQUENCE || type == NVR_FRAME_MPEG4_PICTURE) return nvr_LiveFrameKind::Mpeg4;
    return nvr_LiveFrameKind::Jpeg;
}

nvr_LiveRoad::nvr_LiveRoad(nvr_LiveRoadTile& tile, nvr_JpegFrameBuffer& frames) : tile_(tile), frames_(frames) {}
nvr_LiveRoad::~nvr_LiveRoad() = default;

void nvr_LiveRoad::EnableFrameRateLog(std::u16string_view host, const std::string& folder) {
    fps_log_ = std::make_unique<nvr_FrameRateLog>(NVR_LIVE_FPS_LOG_PREFIX, host, folder);
}

void nvr_LiveRoad::ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t feed) {
    (void)camera;
    tile_.LiveRoadStopRecordedDecode();
    int32_t index = 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (buffer && buffer->IB_LockLatestImage(index, data, size)) {
        const nvr_LiveFrameKind kind = nvr_ClassifyLiveFrame(data, size);
        if (kind == nvr_LiveFrameKind::Mpeg4) {
            {
                std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
                tile_.LiveRoadSetLiveMpeg4(true);
            }
            tile_.LiveRoadMpeg4Data(data, size, feed != 0);
            buffer->IB_UnlockImage(index);
            return;
        }
        buffer->IB_UnlockImage(index);
        if (kind == nvr_LiveFrameKind::EndSignal) {
            {
                std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
                tile_.LiveRoadSetLiveMpeg4(true);
                tile_.LiveRoadSetState(NVR_TILE_STATE_NO_MEMORY);
            }
            tile_.LiveRoadInvalidate();
            return;
        }
    }
    // A JPEG frame, a buffer without an image, or no buffer.
    tile_.LiveRoadStopLiveDecode();
    {
        std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
        tile_.LiveRoadSetLiveMpeg4(false);
    }
    if (tile_.LiveRoadModalOpen()) return;
    OnLiveJpegFrame(buffer);
    if (fps_log_ && buffer) fps_log_->Write();
}

bool nvr_LiveRoad::OnLiveJpegFrame(IB_ImageBuffer* buffer) {
    nvr_LiveDecodeParams p;
    {
        std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
        if (!buffer) {
            tile_.LiveRoadSetState(NVR_TILE_STATE_NOT_CONNECTED);
        } else {
            const int32_t connection = tile_.LiveRoadConnectionState();
            if (connection != 1 && connection != 2) {
                tile_.LiveRoadSetState(NVR_TILE_STATE_NOT_CONNECTED);
                return false;
            }
            const int32_t state = tile_.LiveRoadState();
            if (state == NVR_TILE_STATE_NOT_CONNECTED || state == NVR_TILE_STATE_CONNECTING)
                tile_.LiveRoadSetState(NVR_TILE_STATE_LIVE);
            p = tile_.LiveRoadDecodeParams();
        }
    }
    if (!buffer) {
        frames_.Clear();
        return false;
    }
    // The decode runs without the tile lock (the frame buffer has its own): the UI thread's
    // draw and the session's other callbacks never wait for it.
    int32_t index = 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool stored = false;
    bool shown = false;  // the tile took the frame to the screen itself (flushed or repainted)
    if (buffer->IB_LockLatestImage(index, data, size)) {
        shown = tile_.LiveRoadDecodeToScreen(data, size, p, stored);
        if (!shown)
            stored = frames_.Decode(data, size, p.width, p.height, p.compensate ? &p.params : nullptr,
                                    p.compensate ? p.level : 0, p.full_size);
        buffer->IB_UnlockImage(index);
        std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
        tile_.LiveRoadSetPictureTime(0);
    }
    if (stored) stored_.fetch_add(1, std::memory_order_relaxed);
    if (stored && !shown) tile_.LiveRoadRepaintVideo();
    return true;
}
