#include "nvr/viewer/video/stream/nvr_recorded_road.h"

#include <cstring>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/decode/nvr_mpeg4_binding.h"
#include "platform/thread/thread.h"

nvr_RecordedFrameKind nvr_ClassifyRecordedFrame(const uint8_t* data, size_t length) {
    if (!data || length < 4 || data[0] != 0 || data[1] != 0 || data[2] != 1) return nvr_RecordedFrameKind::Jpeg;
    if (data[3] == 0xB0) return nvr_RecordedFrameKind::Mpeg4Header;
    if (data[3] == 0xB3 || data[3] == 0xB6) return nvr_RecordedFrameKind::Mpeg4Continue;
    return nvr_RecordedFrameKind::Jpeg;
}

namespace {

// The decode module's 16-byte time record: seconds in bytes 0-3 and milliseconds in bytes 8-9
// as the module reads them, little-endian; the seconds' upper half in bytes 4-7, so times past
// 2038 come back whole.
void PutTime(const VSP_TimeStamp& t, uint8_t out[16]) {
    std::memset(out, 0, 16);
    const uint64_t s = uint64_t(t.seconds);
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(s >> (8 * i));
    out[8] = uint8_t(t.milliseconds);
    out[9] = uint8_t(t.milliseconds >> 8);
}

VSP_TimeStamp GetTime(const uint8_t in[16]) {
    uint64_t s = 0;
    for (int i = 0; i < 8; ++i) s |= uint64_t(in[i]) << (8 * i);
    return VSP_TimeStamp{int64_t(s), uint16_t(in[8] | in[9] << 8)};
}

}  // namespace

nvr_RecordedRoad::nvr_RecordedRoad(nvr_RecordedRoadTile& tile, nvr_JpegFrameBuffer& frames)
    : tile_(tile), frames_(frames) {}

nvr_RecordedRoad::~nvr_RecordedRoad() {
    Close();
}

void nvr_RecordedRoad::Close() {
    // No callback for the stream starts once the stop returns (so no decode thread starts
    // either); the disconnect unregisters it.
    if (stream_) (void)stream_->vv_StopVideo(true);
    StopDecodeThread(false, true);
    if (!stream_) return;
    stream_->vv_Disconnect();
    stream_.reset();
}

bool nvr_RecordedRoad::Connect(std::u16string_view host, std::u16string_view port, std::u16string_view user,
                               std::u16string_view password) {
    if (host.empty() || port.empty()) return false;
    stream_ = std::make_unique<VSP_Video>();
    // The stream exists even while its server cannot be reached: the connection sets itself up
    // again, and the tile shows the stream's connection state meanwhile.
    (void)stream_->vv_Connect(host, port, user, password);
    stream_->vv_SetDataCallback(this, &nvr_RecordedRoad::DataCallback);
    return true;
}

int nvr_RecordedRoad::DataCallback(void* context, const VSP_TimeStamp& time, uint32_t info, const uint8_t* data,
                                   uint32_t size) {
    return static_cast<nvr_RecordedRoad*>(context)->OnVideoData(time, info, data, size);
}

int nvr_RecordedRoad::OnVideoData(const VSP_TimeStamp& time, uint32_t info, const uint8_t* data, uint32_t length) {
    tile_.RecordedRoadStopLiveDecode();
    const nvr_RecordedFrameKind kind =
        length < 4 || !data ? nvr_RecordedFrameKind::Jpeg : nvr_ClassifyRecordedFrame(data, length);
    if (kind == nvr_RecordedFrameKind::Jpeg) {
        // A notice, or a stream that turns to JPEG: the decoder shows what it still holds.
        StopDecodeThread(true, false);
        {
            std::lock_guard<std::recursive_mutex> hold(tile_.RecordedRoadLock());
            mpeg4_ = false;
            tile_.RecordedRoadSetMpeg4(false);
        }
        return OnJpegFrame(time, info, data, length) ? 1 : 0;
    }
    if (kind == nvr_RecordedFrameKind::Mpeg4Header) {
        StopDecodeThread(true, true);
        std::lock_guard<std::recursive_mutex> hold(tile_.RecordedRoadLock());
        mpeg4_ = true;
        tile_.RecordedRoadSetMpeg4(true);
        paused_for_decoder_ = false;
    }
    nvr_Mpeg4Binding* binding = tile_.RecordedRoadBinding();
    if (OnMpeg4Frame(time, info, data, length, kind) == 0) {
        StopDecodeThread(true, true);
        if (binding) binding->Close(NVR_MPEG4_RECORDED);
        return 0;
    }
    if (!binding || !binding->IsLoaded()) return 1;
    std::lock_guard<std::mutex> hold(thread_mutex_);
    if (thread_.joinable()) return 1;
    run_ = 1;
    try {
        thread_ = platform::thread::named_thread("tile-mp4rec", [this] { DecodeThread(); });
    } catch (const std::system_error&) {
        run_ = -1;
        binding->Close(NVR_MPEG4_RECORDED);
        ShowState(NVR_TILE_STATE_NO_MEMORY, time);
        return 0;
    }
    return 1;
}

void nvr_RecordedRoad::ShowState(int32_t state, const VSP_TimeStamp& time) {
    {
        std::lock_guard<std::recursive_mutex> hold(tile_.RecordedRoadLock());
        tile_.RecordedRoadSetState(state);
        tile_.RecordedRoadSetPictureTime(time.seconds, time.milliseconds);
    }
    tile_.RecordedRoadInvalidate();
}

int nvr_RecordedRoad::OnMpeg4Frame(const VSP_TimeStamp& time, uint32_t info, const uint8_t* data, uint32_t length,
                                   nvr_RecordedFrameKind kind) {
    (void)info;
    nvr_Mpeg4Binding* binding = tile_.RecordedRoadBinding();
    if (!binding || !binding->IsLoaded()) {
        ShowState(NVR_TILE_STATE_NO_RECORDED_VIDEO, time);
        return 1;
    }
    std::unique_lock<std::recursive_mutex> lock(tile_.RecordedRoadLock());
    if (!mpeg4_) {
        // The stream did not begin with a sequence header: play again a second later (on the
        // UI thread, which owns the play modes).
        lock.unlock();
        tile_.RecordedRoadPost(nvr_RecordedPost::Replay);
        return 0;
    }
    if (kind == nvr_RecordedFrameKind::Mpeg4Header) {
        const int32_t opened = binding->Open(NVR_MPEG4_RECORDED, nvr_Mpeg4Settings::FromSettings(GetClientSettings()));
        if (opened == NVR_MPEG4_OPENED) {
            decoder_paused_ = false;  // a new decoder plays
            // The decoder plays at most twice real time; the rate comes back when it stops.
            saved_rate_ = stream_ ? stream_->PlayRateIndex() : VSP_PLAY_RATE_NORMAL;
            if (saved_rate_ > VSP_PLAY_RATE_FAST && stream_) stream_->vv_SetPlayRate(VSP_PLAY_RATE_FAST);
            if (saved_rate_ > VSP_PLAY_RATE_NORMAL) (void)binding->OnFastForward(2);
            tile_.RecordedRoadSetState(NVR_TILE_STATE_RECORDED);
        } else if (opened == NVR_MPEG4_NO_FREE_DECODER) {
            tile_.RecordedRoadSetState(NVR_TILE_STATE_TOO_MANY_MPEG4);
        }
    }
    if (tile_.RecordedRoadState() == NVR_TILE_STATE_TOO_MANY_MPEG4) {
        lock.unlock();
        ShowState(NVR_TILE_STATE_TOO_MANY_MPEG4, time);
        return 0;
    }
    uint8_t stamp[16];
    PutTime(time, stamp);
    const int32_t fed = binding->SetBuffer(NVR_MPEG4_RECORDED, data, length, stamp);
    if (fed == NVR_MPEG4_FEED_ACCEPTED) return 1;
    if (fed == NVR_MPEG4_FEED_SLOW_DOWN || fed == NVR_MPEG4_FEED_NO_ROOM) {
        // The decoder's input is full: the stream waits until the decode thread sees room.
        if (!paused_for_decoder_) {
            paused_for_decoder_ = true;
            if (stream_) (void)stream_->vv_Pause();
        }
        return 1;
    }
    lock.unlock();
    ShowState(fed == NVR_MPEG4_FEED_OUT_OF_MEMORY ? NVR_TILE_STATE_NO_MEMORY : NVR_TILE_STATE_NO_RECORDED_VIDEO, time);
    return 0;
}

void nvr_RecordedRoad::DecodeThread() {
    nvr_Mpeg4Binding* binding = tile_.RecordedRoadBinding();
    if (!binding || !binding->IsLoaded()) return;
    // While paused the thread asks for the next picture until one with a time comes.
    int64_t wait_ms = tile_.RecordedRoadPlayMode() == pmPaused ? 100 : -1;
    auto running = [&] {
        const int32_t run = run_.load();
        // A paused decoder gives no picture, so its buffered data would never drain.
        return run == 1 ||
               (run == 0 && !decoder_paused_.load() && binding->GetBufferState(NVR_MPEG4_RECORDED) == 0);
    };
    while (running()) {
        if (!binding->Wait(NVR_MPEG4_RECORDED, wait_ms)) {
            if (run_.load() != 1) continue;
            tile_.RecordedRoadPost(nvr_RecordedPost::Nudge);
            continue;
        }
        bool repaint = false, resume = false, failed = false;
        {
            std::lock_guard<std::recursive_mutex> hold(tile_.RecordedRoadLock());
            if (!running()) break;
            uint8_t stamp[16] = {};
            const int32_t got = binding->GetImage(NVR_MPEG4_RECORDED, stamp);
            if (got == NVR_MPEG4_NEW_PICTURE) {
                const VSP_TimeStamp t = GetTime(stamp);
                tile_.RecordedRoadSetPictureTime(t.seconds, t.milliseconds);
                tile_.RecordedRoadSetState(NVR_TILE_STATE_RECORDED);
                if (t.seconds > 0) wait_ms = -1;
                if (paused_for_decoder_ && binding->GetBufferState(NVR_MPEG4_RECORDED) != 0) {
                    paused_for_decoder_ = false;
                    resume = true;
                }
                repaint = true;
            } else if (got == NVR_MPEG4_ERROR) {
                // A decoder that has ended gives nothing more: the next sequence header starts over.
                tile_.RecordedRoadSetState(NVR_TILE_STATE_NO_MEMORY);
                failed = true;
            }
        }
        if (resume) tile_.RecordedRoadPost(nvr_RecordedPost::Resume);
        if (repaint) tile_.RecordedRoadRepaint();
        if (failed) {
            tile_.RecordedRoadInvalidate();
            break;
        }
    }
    binding->Close(NVR_MPEG4_RECORDED);
}

void nvr_RecordedRoad::StopDecodeThread(bool restore, bool end) {
    // A second caller waits here until the first has ended the thread.
    std::lock_guard<std::mutex> hold(thread_mutex_);
    if (!thread_.joinable()) return;
    // A paused decoder keeps its buffered data: the thread ends at once, and the picture shown
    // stays the one the pause left.
    run_ = end || decoder_paused_.load() ? -1 : 0;
    if (nvr_Mpeg4Binding* binding = tile_.RecordedRoadBinding()) binding->Wake(NVR_MPEG4_RECORDED);
    int32_t saved;
    {
        std::lock_guard<std::recursive_mutex> tile(tile_.RecordedRoadLock());
        saved = saved_rate_;
        saved_rate_ = VSP_PLAY_RATE_NORMAL;
    }
    if (restore && stream_) {
        const int32_t now = stream_->PlayRateIndex();
        if (now > VSP_PLAY_RATE_NORMAL && saved > VSP_PLAY_RATE_NORMAL && saved != now) stream_->vv_SetPlayRate(saved);
    }
    thread_.join();
    thread_ = std::thread();
}

bool nvr_RecordedRoad::DecodeThreadRunning() {
    std::lock_guard<std::mutex> hold(thread_mutex_);
    return thread_.joinable();
}

bool nvr_RecordedRoad::DecoderLoaded() {
    nvr_Mpeg4Binding* binding = tile_.RecordedRoadBinding();
    std::lock_guard<std::recursive_mutex> hold(tile_.RecordedRoadLock());
    return mpeg4_ && binding && binding->IsLoaded();
}

void nvr_RecordedRoad::SteerDecoder(nvr_DecoderStep step) {
    nvr_Mpeg4Binding* binding = tile_.RecordedRoadBinding();
    if (!binding || !binding->IsLoaded()) return;
    switch (step) {
        case nvr_DecoderStep::Pause:
            decoder_paused_ = true;
            (void)binding->OnPause();
            // A drain under way sees the pause and ends.
            binding->Wake(NVR_MPEG4_RECORDED);
            break;
        case nvr_DecoderStep::Resume:
            (void)binding->OnResume();
            decoder_paused_ = false;
            break;
        case nvr_DecoderStep::Step:
            (void)binding->OnStep();
            break;
        case nvr_DecoderStep::Normal:
            (void)binding->OnFastForward(1);
            break;
        case nvr_DecoderStep::Fast:
            (void)binding->OnFastForward(2);
            break;
    }
}

void nvr_RecordedRoad::ResumeStream() {
    {
        // The decoder's input filled again after the decode thread saw room and posted this:
        // that later pause stands, and the thread posts again when it sees room once more.
        std::lock_guard<std::recursive_mutex> hold(tile_.RecordedRoadLock());
        if (paused_for_decoder_) return;
    }
    if (stream_) (void)stream_->vv_Resume();
}

bool nvr_RecordedRoad::OnJpegFrame(const VSP_TimeStamp& time, uint32_t info, const uint8_t* data, uint32_t length) {
    (void)info;
    std::unique_lock<std::recursive_mutex> lock(tile_.RecordedRoadLock());
    if (data && length < 4) {
        // A frame too short to be a picture: dropped like any frame that does not decode. Only a
        // call without data is a notice, whatever a frame's length.
        tile_.RecordedRoadSetState(NVR_TILE_STATE_RECORDED);
        return false;
    }
    if (length == VSP_FRAME_CONNECTION_SET_UP) {
        tile_.RecordedRoadSetState(NVR_TILE_STATE_RECORDED);
        return false;
    }
    if (length == VSP_FRAME_CONNECTION_LOST) {
        tile_.RecordedRoadSetState(NVR_TILE_STATE_NO_STORAGE_SERVER);
        frames_.Clear();
        lock.unlock();
        tile_.RecordedRoadInvalidate();
        return false;
    }
    if (length == VSP_FRAME_MARKER) {
        tile_.RecordedRoadSetState(NVR_TILE_STATE_NO_RECORDED_VIDEO);
        tile_.RecordedRoadSetPictureTime(time.seconds, time.milliseconds);
        frames_.Clear();
        lock.unlock();
        tile_.RecordedRoadInvalidate();
        return true;
    }
    if (data && length >= 4) {
        // Full-size flag 0: a 640 x 240 picture is never reduced.
        const nvr_LiveDecodeParams p = tile_.RecordedRoadDecodeParams();
        const bool stored = frames_.Decode(data, length, p.width, p.height, p.compensate ? &p.params : nullptr,
                                           p.compensate ? p.level : 0, false);
        tile_.RecordedRoadSetState(NVR_TILE_STATE_RECORDED);
        if (stored) {
            // The time of the picture shown: a frame dropped (one still waiting to be drawn,
            // or one that does not decode) leaves the time of the picture it did not replace.
            tile_.RecordedRoadSetPictureTime(time.seconds, time.milliseconds);
            stored_.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            tile_.RecordedRoadRepaint();
        }
        return stored;
    }
    tile_.RecordedRoadSetState(NVR_TILE_STATE_STREAM_ENDED);
    tile_.RecordedRoadSetPictureTime(0, 0);
    frames_.Clear();
    lock.unlock();
    tile_.RecordedRoadInvalidate();
    return false;
}
