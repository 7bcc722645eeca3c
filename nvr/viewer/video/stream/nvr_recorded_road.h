// The recorded road of a video tile, free of any toolkit: the tile's stream of recorded video
// from the storage server's access engine (`VSP_Video`), its data callback (`OnVideoData`) and the
// JPEG frames decoded into the tile's frame buffer (`OnJpegFrame`); MPEG-4 data goes to the tile's
// own recorded decoder of the decode module (`OnMpeg4Frame`, through the tile's nvr_Mpeg4Binding)
// and the road's decode thread fetches its pictures.
//
// Stream notices arrive as data callbacks without data, by their length: 0 the end of the
// stream (state 12, the pictures cleared), 1 a position without recording (state 10 with that
// position's time), 2 the connection to the storage server failed or was lost (state 9), 3 the
// stream was set up (state 13). A frame (with data) is never a notice: one of fewer than 4 bytes
// is dropped like a frame that does not decode.
//
// Frame kinds: data beginning with an MPEG-4 visual object sequence header (00 00 01 B0) starts
// an MPEG-4 stream, a group of VOPs or a VOP (00 00 01 B3, 00 00 01 B6) continues one; anything
// else is a JPEG frame (the decoder drops what it cannot read).
//
// Threads and locks: the data callback runs on the stream client's data thread (and notices 2
// and 3 on its command thread) with the connection's client lock held; the road takes the tile's
// lock (recursive) inside it: order client lock -> tile lock -> frame buffer / binding. So nobody
// may call the stream's operations while holding the tile lock, except the data callback, which
// holds the client lock already. The decode thread takes the tile lock and never the client lock:
// what it asks of the stream (resume after a full decoder input, the next picture while paused)
// is posted to the UI thread. A stop of the decode thread (data or UI thread) signals it through
// the binding's wake and joins it; stops are serialised, a second caller waits for the first.
//
// JPEG frames are decoded with full-size flag 0 and keep their time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "nvr/viewer/model/stream/vsp_types.h"
#include "nvr/viewer/video/stream/nvr_live_road.h"

class VSP_Video;
class nvr_JpegFrameBuffer;
class nvr_Mpeg4Binding;

// Tile states the recorded road sets.
inline constexpr int32_t NVR_TILE_STATE_NO_STORAGE_SERVER = 9;
inline constexpr int32_t NVR_TILE_STATE_NO_RECORDED_VIDEO = 10;
inline constexpr int32_t NVR_TILE_STATE_STREAM_ENDED = 12;
inline constexpr int32_t NVR_TILE_STATE_RECORDED = 13;
inline constexpr int32_t NVR_TILE_STATE_TOO_MANY_MPEG4 = 20;

// Play modes of a tile. Nudges are one-step commands and never stay a tile's mode; a
// reposition is kept as forward play.
enum nvr_PlayMode : int32_t {
    pmLive = 0,
    pmFastForward = 1,
    pmForward = 2,
    pmRewind = 3,
    pmPaused = 4,
    pmNudgeForward = 5,
    pmNudgeBackward = 6,
    pmRePosition = 7,
};

// What the play modes ask of a recorded MPEG-4 decoder.
enum class nvr_DecoderStep { Pause, Resume, Step, Normal, Fast };

// What the road asks the UI thread for (posted, never done on the data or decode thread).
enum class nvr_RecordedPost {
    Nudge,   // ChangePlayMode(current time, pmNudgeForward): the next picture while paused
    Replay,  // setPlayMode(current time + 1, current mode, current rate): a stream without header
    Resume,  // the decoder's input has room again: nvr_RecordedRoad::ResumeStream
};

enum class nvr_RecordedFrameKind {
    Jpeg,
    Mpeg4Header,    // 00 00 01 B0: a visual object sequence header starts the stream
    Mpeg4Continue,  // 00 00 01 B3 or B6: a group of VOPs or a VOP
};
nvr_RecordedFrameKind nvr_ClassifyRecordedFrame(const uint8_t* data, size_t length);

// The tile's side of the recorded road. The road calls the state operations with the tile
// lock held, the repaints without it.
class nvr_RecordedRoadTile {
  public:
    virtual ~nvr_RecordedRoadTile() = default;
    virtual std::recursive_mutex& RecordedRoadLock() = 0;
    virtual void RecordedRoadSetState(int32_t state) = 0;
    virtual int32_t RecordedRoadState() = 0;
    // The time of the picture shown (seconds since 1970 UTC and milliseconds; 0 none).
    virtual void RecordedRoadSetPictureTime(int64_t seconds, int32_t milliseconds) = 0;
    virtual nvr_LiveDecodeParams RecordedRoadDecodeParams() = 0;
    // A picture was stored: repaint the whole tile (no lock held).
    virtual void RecordedRoadRepaint() = 0;
    // The state changed without a picture: invalidate the tile.
    virtual void RecordedRoadInvalidate() = 0;
    // The recorded MPEG-4 flag.
    virtual void RecordedRoadSetMpeg4(bool on) = 0;
    // Stop the live decode thread (a recorded frame arrived).
    virtual void RecordedRoadStopLiveDecode() {}
    // The tile's MPEG-4 binding; null: MPEG-4 pictures show "No Recorded Video." with their time.
    virtual nvr_Mpeg4Binding* RecordedRoadBinding() { return nullptr; }
    // The tile's play mode (nvr_PlayMode).
    virtual int32_t RecordedRoadPlayMode() = 0;
    // Posts a request to the UI thread (any thread).
    virtual void RecordedRoadPost(nvr_RecordedPost what) = 0;
};

class nvr_RecordedRoad {
  public:
    // The tile and its frame buffer outlive the road.
    nvr_RecordedRoad(nvr_RecordedRoadTile& tile, nvr_JpegFrameBuffer& frames);
    // Stops a running stream at once and disconnects it.
    ~nvr_RecordedRoad();
    nvr_RecordedRoad(const nvr_RecordedRoad&) = delete;
    nvr_RecordedRoad& operator=(const nvr_RecordedRoad&) = delete;

    // Stops a running stream at once and disconnects it (no callback comes afterwards).
    void Close();
    // Creates the stream on the storage server's shared stream connection, with the road's data
    // callback. False (and no stream) when the host or port is empty.
    bool Connect(std::u16string_view host, std::u16string_view port, std::u16string_view user,
                 std::u16string_view password);
    // The stream; null without a recording storage server.
    VSP_Video* Stream() const { return stream_.get(); }

    // The stream's data callback (context: the road).
    static int DataCallback(void* context, const VSP_TimeStamp& time, uint32_t info, const uint8_t* data,
                            uint32_t size);
    int OnVideoData(const VSP_TimeStamp& time, uint32_t info, const uint8_t* data, uint32_t length);
    // Notices and JPEG frames; true when a picture was stored.
    bool OnJpegFrame(const VSP_TimeStamp& time, uint32_t info, const uint8_t* data, uint32_t length);

    // MPEG-4 data (a sequence header or a VOP/GOV); 0 ends the stream's decoder.
    int OnMpeg4Frame(const VSP_TimeStamp& time, uint32_t info, const uint8_t* data, uint32_t length,
                     nvr_RecordedFrameKind kind);
    // Stops the decode thread: `end` at once, else once the decoder's buffered data is shown;
    // `restore` gives the stream back the rate the decoder capped. Not from the decode thread.
    void StopDecodeThread(bool restore, bool end);
    bool DecodeThreadRunning();
    // The recorded stream is MPEG-4 and the decode module is loaded: play modes steer the decoder.
    bool DecoderLoaded();
    void SteerDecoder(nvr_DecoderStep step);
    // UI thread (posted Resume): the stream paused for a full decoder input plays on, unless the
    // input filled again since the post.
    void ResumeStream();

    // Frames decoded into the frame buffer (stored as pending) since construction.
    uint64_t stored_frames() const { return stored_.load(std::memory_order_relaxed); }

  private:
    void DecodeThread();
    // The tile's state and picture time, then an invalidate (tile lock not held).
    void ShowState(int32_t state, const VSP_TimeStamp& time);

    nvr_RecordedRoadTile& tile_;
    nvr_JpegFrameBuffer& frames_;
    std::unique_ptr<VSP_Video> stream_;
    std::atomic<uint64_t> stored_{0};
    // The decode thread; its run state: 1 run, 0 drain then end, -1 end.
    std::mutex thread_mutex_;  // serialises starts and stops
    std::thread thread_;
    std::atomic<int32_t> run_{-1};
    // The play modes paused the decoder (SteerDecoder): a stop ends the thread instead of
    // waiting for the buffered data to be shown.
    std::atomic<bool> decoder_paused_{false};
    // Under the tile lock.
    bool mpeg4_ = false;  // the stream began with a sequence header
    int32_t saved_rate_ = 5;
    bool paused_for_decoder_ = false;
};
