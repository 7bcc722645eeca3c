// The live MPEG-4 side of a tile's road: the camera session's MPEG-4 data (ISO boxes: the
// movie box with its first data, then movie fragments) goes to the camera's shared live decoder
// through the tile's binding, and the tile's live decode thread fetches the pictures.
//
// Every tile of one camera opens the shared decoder and runs its own decode thread; only the
// tile the session marks with `feed` passes the data. Each thread waits on its own wake event
// (see nvr_Mpeg4Binding), so a stop reaches its thread at once and leaves the other tiles of the
// camera playing.
//
// Threads and locks: OnData and Stop run on camera session threads (Stop also on the UI thread),
// never with the tile lock held; the decode thread fetches without the tile lock, takes it for
// the state, and releases it before the repaint and the frame-rate log line. Start and stop are
// serialised by the thread lock: a second caller of Stop waits until the first has finished.
//
// OnData: state 19 stays; without the module, state 0 and the feeding tile asks the camera for its
// default image; else the shared decoder is opened and the tile's decode thread started, and the
// feeding tile's data goes to OnLiveMpeg4Frame. OnLiveMpeg4Frame: refused data stops the thread and
// asks for MPEG-4 again; -5 gives state 19; no module, the camera's default image. The decode
// thread: a picture moves states 0/1 to 2, repaints and writes the "Mpeg4FPSLog_" line; an ended
// decoder gives state 19.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "nvr/viewer/video/decode/nvr_mpeg4_binding.h"

class nvr_LiveRoadTile;
class nvr_JpegFrameBuffer;
class nvr_FrameRateLog;

// Image choices a tile asks its camera for.
inline constexpr int32_t NVR_IMAGE_CHOICE_DEFAULT = 4;
inline constexpr int32_t NVR_IMAGE_CHOICE_MPEG4 = 5;

class nvr_Mpeg4LiveDecoder {
  public:
    // The tile, its JPEG pictures and the binding outlive the decoder.
    nvr_Mpeg4LiveDecoder(nvr_LiveRoadTile& tile, nvr_JpegFrameBuffer& frames, nvr_Mpeg4Binding& binding);
    // Stops the decode thread.
    ~nvr_Mpeg4LiveDecoder();
    nvr_Mpeg4LiveDecoder(const nvr_Mpeg4LiveDecoder&) = delete;
    nvr_Mpeg4LiveDecoder& operator=(const nvr_Mpeg4LiveDecoder&) = delete;

    // With -fpsrec=1: every picture the decode thread fetches appends a line to the
    // "Mpeg4FPSLog_" file of the camera server's host.
    void EnableFrameRateLog(std::u16string_view host, const std::string& folder = ".");

    // MPEG-4 data of the tile's camera (the live MPEG-4 flag is set): in state 19 nothing;
    // without the module state 0, and with `feed` the camera is asked for its default image;
    // otherwise the decoder is opened and the thread started unless it runs (a failure: state
    // 19), then, with `feed`, the data goes to the decoder (OnLiveMpeg4Frame).
    void OnData(const uint8_t* data, size_t length, bool feed, const nvr_Mpeg4Settings& settings);
    // Feeds the shared decoder. Refused data stops the thread and asks the camera for MPEG-4
    // again (a fresh decoder starts with it); -5 gives state 19; without the module the camera
    // is asked for its default image. True when the data was taken.
    bool OnLiveMpeg4Frame(const uint8_t* data, size_t length);

    // Stops the decode thread (which closes the live decoder) and returns when it has ended.
    void Stop();
    bool Running() const { return run_.load(); }

    // Pictures the decode thread fetched and had repainted.
    uint64_t shown_pictures() const { return shown_.load(std::memory_order_relaxed); }
    // Blocks of stream data this tile handed to the shared decoder (it was the feeding tile).
    uint64_t fed_blocks() const { return fed_.load(std::memory_order_relaxed); }

  private:
    // Stops the thread with the tile not connected.
    void StopAsNotConnected();
    void ThreadMain();

    nvr_LiveRoadTile& tile_;
    nvr_JpegFrameBuffer& frames_;
    nvr_Mpeg4Binding& binding_;
    std::unique_ptr<nvr_FrameRateLog> fps_log_;
    std::mutex thread_lock_;  // start and stop
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
    std::atomic<bool> run_{false};
    std::atomic<uint64_t> shown_{0};
    std::atomic<uint64_t> fed_{0};
};
