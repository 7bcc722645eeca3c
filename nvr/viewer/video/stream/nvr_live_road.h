// The live road of a video tile, free of any toolkit: the frames the camera session hands over
// through ImageCallback are classified, JPEG frames decoded into the tile's frame buffer
// (OnLiveJpegFrame), and the frame-rate log written. The tile owns one road and gives it its
// side through nvr_LiveRoadTile; the MPEG-4 side of the road (decoder, live decode thread) is the
// tile's, reached through the same interface.
//
// Classification: data beginning FF D8 is a JPEG frame whatever follows its end marker (bytes
// after EOI, a truncated frame: the decoder stops at EOI or drops the frame); exactly four bytes
// that are no JPEG are the end signal; data beginning with the header of a top-level ISO box (a
// size within the data, a type such as "ftyp", "styp", "moov", "moof", "mdat") or with an MPEG-4
// start code of a sequence header, a group of VOPs or a VOP (00 00 01 B0, B3, B6) is MPEG-4 and
// goes to the decoder, whose answer decides; anything else is handed to the JPEG decoder, which
// drops it. A JPEG frame therefore never switches a camera to MPEG-4.
//
// Threads and locks: ImageCallback runs on a camera session thread. The road takes the tile's
// lock (recursive; order session -> tile -> frame buffer) around state changes and for the
// decode parameters only: the decode (under the frame buffer's own locks) and the repaint run
// without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nvr/viewer/video/decode/cqv_blc.h"

class IB_ImageBuffer;
class nvr_JpegFrameBuffer;
class nvr_FrameRateLog;

// Tile states the road sets.
inline constexpr int32_t NVR_TILE_STATE_NOT_CONNECTED = 0;
inline constexpr int32_t NVR_TILE_STATE_CONNECTING = 1;
inline constexpr int32_t NVR_TILE_STATE_LIVE = 2;
inline constexpr int32_t NVR_TILE_STATE_NO_MEMORY = 19;

enum class nvr_LiveFrameKind {
    Jpeg,       // FF D8 at the start, or data of no other kind (the decoder judges it)
    Mpeg4,      // an ISO box header or an MPEG-4 start code (00 00 01 B0, B3, B6) at the start
    EndSignal,  // exactly four bytes that are no JPEG
};
nvr_LiveFrameKind nvr_ClassifyLiveFrame(const uint8_t* data, size_t length);

// What the live JPEG decode of a tile is asked for.
struct nvr_LiveDecodeParams {
    int32_t width = 0;   // the tile's size
    int32_t height = 0;
    bool compensate = false;  // backlight compensation applies to the tile
    CQVBLCLevel params;       // with compensate
    int32_t level = 0;        // with compensate, else 0
    bool full_size = true;    // false for camera server types 2, 3 and 12
};

// The tile's side of the road. The road calls the state operations and LiveRoadDecodeParams
// with the tile lock held.
class nvr_LiveRoadTile {
  public:
    virtual ~nvr_LiveRoadTile() = default;
    virtual std::recursive_mutex& LiveRoadLock() = 0;
    // Connection state of the tile's camera: 0 none, 1 connecting, 2 connected.
    virtual int32_t LiveRoadConnectionState() = 0;
    virtual int32_t LiveRoadState() = 0;
    virtual void LiveRoadSetState(int32_t state) = 0;
    virtual void LiveRoadSetPictureTime(int64_t time) = 0;
    virtual nvr_LiveDecodeParams LiveRoadDecodeParams() = 0;
    // A picture was stored: repaint the video rectangle (no lock held).
    virtual void LiveRoadRepaintVideo() = 0;
    // The state changed without a picture: invalidate the tile.
    virtual void LiveRoadInvalidate() = 0;
    // The main view has a modal dialog pending or a message box open: frames are not decoded.
    virtual bool LiveRoadModalOpen() = 0;
    // The live MPEG-4 flag.
    virtual void LiveRoadSetLiveMpeg4(bool on) = 0;
    // The MPEG-4 side: stop the recorded decode thread (a live frame arrived), stop the live
    // decode thread (a JPEG frame arrived), and take MPEG-4 data (`feed`: this tile passes the
    // stream to the shared decoder). The defaults do nothing.
    virtual void LiveRoadStopRecordedDecode() {}
    virtual void LiveRoadStopLiveDecode() {}
    virtual void LiveRoadMpeg4Data(const uint8_t* data, size_t length, bool feed) {
        (void)data, (void)length, (void)feed;
    }
    // A frame for a tile that shows its pictures itself: decoded straight to its place on the
    // screen and flushed there, or stored and repainted; true when the tile took the frame
    // (`stored`: a picture was stored), false to leave it to the frame buffer's Decode and a
    // repaint. No tile lock held. The default takes none.
    virtual bool LiveRoadDecodeToScreen(const uint8_t* data, size_t length, const nvr_LiveDecodeParams& params,
                                        bool& stored) {
        (void)data, (void)length, (void)params, (void)stored;
        return false;
    }
    // Asks the camera for an image choice (4 its default image, 5 MPEG-4); no tile lock held.
    virtual void LiveRoadChangeImageChoice(int32_t choice) { (void)choice; }
};

class nvr_LiveRoad {
  public:
    // The tile and its frame buffer outlive the road.
    nvr_LiveRoad(nvr_LiveRoadTile& tile, nvr_JpegFrameBuffer& frames);
    ~nvr_LiveRoad();
    nvr_LiveRoad(const nvr_LiveRoad&) = delete;
    nvr_LiveRoad& operator=(const nvr_LiveRoad&) = delete;

    // With -fpsrec=1: every JPEG frame passed to OnLiveJpegFrame appends a line to the
    // "LiveFPSLog_" file of the camera server's host (in the current folder unless given).
    void EnableFrameRateLog(std::u16string_view host, const std::string& folder = ".");

    // The session's callback: classifies the latest image and takes its road.
    void ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t feed);
    // Decodes the latest image of the buffer when the camera is connected (state 0/1 -> 2). No
    // buffer, or a camera not connected: state 0 (and, without a buffer, the pictures cleared).
    // True when the camera is connected.
    bool OnLiveJpegFrame(IB_ImageBuffer* buffer);

    // Frames decoded into the frame buffer (stored as pending) since construction.
    uint64_t stored_frames() const { return stored_.load(std::memory_order_relaxed); }

  private:
    nvr_LiveRoadTile& tile_;
    nvr_JpegFrameBuffer& frames_;
    std::unique_ptr<nvr_FrameRateLog> fps_log_;
    std::atomic<uint64_t> stored_{0};
};
