#include "nvr/viewer/video/stream/nvr_mpeg4_live.h"

#include "nvr/lib/support/log.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/stream/nvr_frame_rate_log.h"
#include "nvr/viewer/video/stream/nvr_live_road.h"
#include "platform/thread/thread.h"

nvr_Mpeg4LiveDecoder::nvr_Mpeg4LiveDecoder(nvr_LiveRoadTile& tile, nvr_JpegFrameBuffer& frames,
                                           nvr_Mpeg4Binding& binding)
    : tile_(tile), frames_(frames), binding_(binding) {}

nvr_Mpeg4LiveDecoder::~nvr_Mpeg4LiveDecoder() {
    Stop();
}

void nvr_Mpeg4LiveDecoder::EnableFrameRateLog(std::u16string_view host, const std::string& folder) {
    fps_log_ = std::make_unique<nvr_FrameRateLog>(NVR_MPEG4_FPS_LOG_PREFIX, host, folder);
}

void nvr_Mpeg4LiveDecoder::OnData(const uint8_t* data, size_t length, bool feed, const nvr_Mpeg4Settings& settings) {
    {
        std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
        if (tile_.LiveRoadState() == NVR_TILE_STATE_NO_MEMORY) return;
    }
    if (!binding_.IsLoaded()) {
        // Nothing can show the data: the feeding tile asks the camera for its default image
        // (the session's, so once for all its tiles), the others wait for it not connected.
        if (feed)
            (void)OnLiveMpeg4Frame(data, length);
        else
            StopAsNotConnected();
        tile_.LiveRoadInvalidate();
        return;
    }
    bool running;
    {
        std::lock_guard<std::mutex> hold(thread_lock_);
        if (!run_ && !thread_.joinable() && binding_.Open(NVR_MPEG4_LIVE, settings) == NVR_MPEG4_OPENED) {
            frames_.Clear();
            run_ = true;
            try {
                thread_ = platform::thread::named_thread("tile-mp4live", [this] { ThreadMain(); });
                thread_id_ = thread_.get_id();
            } catch (const std::system_error& e) {
                log_error("nvr_Mpeg4LiveDecoder: the live decode thread could not be created: %s\n", e.what());
                run_ = false;
                binding_.Close(NVR_MPEG4_LIVE);
            }
        }
        running = run_;
    }
    if (!running) {
        {
            std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
            tile_.LiveRoadSetState(NVR_TILE_STATE_NO_MEMORY);
        }
        tile_.LiveRoadInvalidate();
        return;
    }
    if (feed) (void)OnLiveMpeg4Frame(data, length);
}

bool nvr_Mpeg4LiveDecoder::OnLiveMpeg4Frame(const uint8_t* data, size_t length) {
    if (!binding_.IsLoaded()) {
        StopAsNotConnected();
        tile_.LiveRoadChangeImageChoice(NVR_IMAGE_CHOICE_DEFAULT);
        return false;
    }
    fed_.fetch_add(1, std::memory_order_relaxed);
    const int32_t r = binding_.SetBuffer(NVR_MPEG4_LIVE, data, length);
    if (r == NVR_MPEG4_FEED_ACCEPTED) return true;
    if (r == NVR_MPEG4_FEED_OUT_OF_MEMORY) {
        {
            std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
            tile_.LiveRoadSetState(NVR_TILE_STATE_NO_MEMORY);
        }
        tile_.LiveRoadInvalidate();
        return false;
    }
    log_warn("nvr_Mpeg4LiveDecoder: the live decoder refused data (%d); MPEG-4 is asked for again\n", int(r));
    StopAsNotConnected();
    tile_.LiveRoadChangeImageChoice(NVR_IMAGE_CHOICE_MPEG4);
    return false;
}

void nvr_Mpeg4LiveDecoder::StopAsNotConnected() {
    // The thread is told to stop under the same hold that sets the state: a picture it fetched
    // from data taken before the refusal must not turn the tile live again before it stops.
    {
        std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
        run_ = false;
        tile_.LiveRoadSetState(NVR_TILE_STATE_NOT_CONNECTED);
    }
    Stop();
}

void nvr_Mpeg4LiveDecoder::Stop() {
    // The decode thread never stops itself: its own fetch failures only change the state.
    if (thread_id_.load() == std::this_thread::get_id()) {
        run_ = false;
        return;
    }
    std::lock_guard<std::mutex> hold(thread_lock_);
    if (!thread_.joinable()) return;
    run_ = false;
    binding_.Wake(NVR_MPEG4_LIVE);
    thread_.join();
    thread_ = std::thread();
    thread_id_ = std::thread::id();
}

void nvr_Mpeg4LiveDecoder::ThreadMain() {
    while (run_) {
        (void)binding_.Wait(NVR_MPEG4_LIVE, -1);
        if (!run_) break;
        bool picture = false, broken = false;
        // The fetch runs without the tile lock (the binding has its own): the UI thread's draw
        // and the session's callbacks never wait for the copy.
        const int32_t r = binding_.GetImage(NVR_MPEG4_LIVE);
        {
            std::lock_guard<std::recursive_mutex> hold(tile_.LiveRoadLock());
            if (!run_) break;
            if (r == NVR_MPEG4_NEW_PICTURE) {
                tile_.LiveRoadSetPictureTime(0);
                const int32_t state = tile_.LiveRoadState();
                if (state == NVR_TILE_STATE_NOT_CONNECTED || state == NVR_TILE_STATE_CONNECTING)
                    tile_.LiveRoadSetState(NVR_TILE_STATE_LIVE);
                picture = true;
            } else if (r == NVR_MPEG4_ERROR) {
                tile_.LiveRoadSetState(NVR_TILE_STATE_NO_MEMORY);
                broken = true;
            }
        }
        if (picture) {
            shown_.fetch_add(1, std::memory_order_relaxed);
            tile_.LiveRoadRepaintVideo();
            if (fps_log_) fps_log_->Write();
        } else if (broken) {
            tile_.LiveRoadInvalidate();
        }
    }
    binding_.Close(NVR_MPEG4_LIVE);
}
