// nvr_JpegFrameBuffer: a tile's JPEG pictures between the thread that receives them and the UI
// thread that draws them. Decode (image or data thread) decodes a frame at a power-of-two
// reduction close to the tile's width into the pending slot; Draw (UI thread) promotes the
// pending picture and draws the current one stretched into a rectangle; Present does Draw's 1:1
// copy on the receiving thread of a tile that owns its region of the window's picture. One pending slot: a
// frame that arrives before the previous one was drawn is dropped, so a slow UI drops frames
// instead of queueing them.
//
// A picture replaced at draw is kept as the spare the next decode writes into, so a tile
// showing frame after frame allocates no buffers.
//
// DecodeToScreen is Decode for a tile that shows its pictures itself (its region of the window's
// picture): the frame is decoded by the tile's own reused decompressor in bands that go straight
// to the screen, and the picture becomes the current one without pixels of its own; they are made
// again from its bytes (the same pixels) when a draw or a caller needs them.
//
// Draw and Present run one at a time (the draw lock), on whichever thread calls them.
//
// Locks: the slot lock guards the slots and their levels only (a leaf; decoding and drawing run
// outside it). The filter lock serialises the backlight filter, which the receiving thread
// (at decode) and the UI thread (at draw, after a level change) both run. Pictures are shared
// pointers: a Clear on the receiving thread never frees a picture a draw is using.
//
// Decode keeps one pending picture: frames of 7,372,800 bytes or more are dropped, the reduction
// follows the tile's width (0 or below keeps the size), a frame that does not decode is tried again
// after the repair through SaJpeg::ReadFrameSize, and the filter runs. Draw promotes the pending
// picture, and decodes again and compensates when the level changed; Draw(dc, rect) draws plain.
// Present is Draw's 1:1 copy into 32-bit rows on the receiving thread, only of a pending picture of
// the place's exact size and level (else it stays pending). CurrentPicture and LatestPicture (the
// pending picture while it waits to be drawn) hand pictures out; one handed out is never reused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/geometry.h"
#include "nvr/viewer/video/decode/cqv_blc.h"
#include "nvr/viewer/video/decode/nvr_live_jpeg_decoder.h"

class SaJpeg;

// A tile's place on the screen for DecodeToScreen. It may hold the place (a lock of its own)
// from the first band until Keep or its end: DecodeToScreen takes the draw lock and the slot lock
// inside it, never the other way round.
class nvr_JpegScreen {
  public:
    virtual ~nvr_JpegScreen() = default;
    // The picture comes in one band once it is decoded whole (a frame that breaks never reaches
    // the screen), so a screen held from the first band to Keep is held for a copy, not for the
    // decode; else in small bands as they are decoded.
    virtual bool WholePicture() const { return false; }
    // `count` rows of the picture from its row `y` (32-bit rows `stride` bytes apart), to be shown
    // where the picture goes. False when the place was taken back since the first band: the rest
    // of the picture is not wanted there.
    virtual bool Rows(const uint8_t* rows, int32_t stride, int32_t y, int32_t count) = 0;
    // Runs `show` while the place still holds every band it was given, and answers true; false
    // (without running it) when it was taken back.
    virtual bool Keep(const std::function<void()>& show) = 0;
};

enum class nvr_ScreenDecode {
    kShown,    // the screen shows the picture, now the current one: the caller flushes it
    kPending,  // the picture is the pending one: the caller repaints
    kDropped,  // a picture still pending, too large or undecodable: the screen is unchanged
    kSpoiled,  // undecodable after part of it reached the screen: the caller repaints
};

class nvr_JpegFrameBuffer {
  public:
    // Frames of this many bytes or more are dropped.
    static constexpr size_t kMaxFrameBytes = 7372800;

    nvr_JpegFrameBuffer();
    ~nvr_JpegFrameBuffer();
    nvr_JpegFrameBuffer(const nvr_JpegFrameBuffer&) = delete;
    nvr_JpegFrameBuffer& operator=(const nvr_JpegFrameBuffer&) = delete;

    // Decodes a copy of the frame for a tile `width` wide: the smallest reduction of 1, 2, 4 or 8
    // whose picture is less than twice that wide (a width of 0 or below keeps the full size;
    // without `full_size` a 640 x 240 picture is never reduced). A frame that does not decode is
    // repaired once (a comment running past the end cleared, the frame size from SOF0) and
    // decoded again. With `params` the picture is compensated with them. True when the picture
    // became the pending one (with `level`); false when it was dropped (a pending picture still
    // waiting, too large, undecodable).
    bool Decode(const uint8_t* data, size_t length, int32_t width, int32_t height, const CQVBLCLevel* params,
                int32_t level, bool full_size);

    // Decode without compensation for a tile that shows its pictures itself, `width` x `height`
    // at 1:1: with no picture pending, the frame is decoded for a tile `width` wide and, when its
    // picture is exactly that size, shown on `screen` band by band as it is decoded. A screen
    // taken back meanwhile leaves the picture pending; a frame that fails on the screen there is
    // replaced by the current picture where it can be (else kSpoiled). A frame of another size,
    // or one that needs the repair, is decoded as Decode does it (kPending or kDropped).
    nvr_ScreenDecode DecodeToScreen(const uint8_t* data, size_t length, int32_t width, int32_t height, bool full_size,
                                    nvr_JpegScreen& screen);

    // Promotes the pending picture and draws the current one stretched into the rectangle (1:1
    // when the sizes agree). When `level` differs from the level the picture was made with, a
    // compensated picture is decoded again first, and with `params` compensated at the new level.
    // True when a picture was drawn: it covers the whole rectangle with opaque pixels.
    bool Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height, const CQVBLCLevel* params, int32_t level);
    // Without compensation.
    bool Draw(Dc& dc, const SaRect& rect) { return Draw(dc, rect.left, rect.top, rect.Width(), rect.Height(), nullptr, 0); }

    // Draw's 1:1 case without a Dc, for the receiving thread of a tile that owns its region of
    // the window's picture: promotes the pending picture and copies its pixels that fall in
    // `open` into 32-bit rows (`bits` is the pixel at (0, 0), `stride` bytes a row), the picture
    // placed at `to`. Only a pending picture made with `level` whose size is exactly `to`'s is
    // taken; otherwise nothing changes and the answer is false (the caller repaints instead).
    bool Present(uint8_t* bits, int32_t stride, const SaRect& to, const SaRect& open, int32_t level);

    // Empties the current and pending slots.
    void Clear();
    // A current picture with decoded pixels (a pending one counts once drawn).
    bool HasPicture();
    // The current picture's decoded width; 0 without one.
    int32_t GetPictureWidth();

    // The current picture (shared with the slots), with its pixels: for a snapshot or a test's
    // look at them. A picture handed out is never reused for a later frame.
    std::shared_ptr<SaJpeg> CurrentPicture();
    // The newest picture: the pending one while it waits to be drawn, else the current one. A
    // caller that stores pictures with a time under a lock of its own reads both under that lock
    // and gets the picture that time belongs to. Never reused for a later frame either.
    std::shared_ptr<SaJpeg> LatestPicture();

    // Pictures shown so far: each new picture once, when a draw drew it, Present copied it or
    // DecodeToScreen showed it on the screen. Any thread.
    uint64_t shown_pictures() const { return shown_.load(std::memory_order_relaxed); }

  private:
    struct Picture {
        std::shared_ptr<SaJpeg> jpeg;
        int32_t level = 0;
        int32_t target_width = -1;  // what it was decoded for, for a decode again at draw
        bool full_size = true;
        int32_t width = 0;  // decoded width (a decode again at draw gives the same)
        bool handed_out = false;  // CurrentPicture gave it away: never reused
    };
    // Decodes the picture's bytes (with the repair retry); false when they do not decode.
    static bool DecodePicture(SaJpeg& jpeg, int32_t target_width, bool full_size);
    // The picture's pixels, made from its bytes when it was shown without them (draw lock held).
    static bool EnsurePixels(const Picture& picture);
    // A picture with its bytes taken, or null when the frame is dropped.
    std::shared_ptr<SaJpeg> TakeFrame(const uint8_t* data, size_t length);
    // Decodes the picture's bytes as Decode does and stores it as the pending one.
    bool DecodeAndStore(Picture picture, const CQVBLCLevel* params);
    // Stores a picture as the pending one (false: another came first; it is kept as the spare).
    bool StorePending(Picture picture);
    // Keeps a replaced picture for the next decode to reuse (its byte and pixel buffers).
    void Recycle(Picture picture);
    // The filter over the decoded picture, under the filter lock.
    void Compensate(SaJpeg& jpeg, const CQVBLCLevel& params);

    std::mutex draw_lock_;  // Draw and Present, one at a time (taken before the slot lock)
    std::mutex lock_;  // the slots
    Picture current_;
    Picture pending_;
    std::shared_ptr<SaJpeg> spare_;  // a drawn picture no one holds, reused by the next decode
    std::mutex filter_lock_;
    CQVBLC filter_;
    std::mutex screen_lock_;  // DecodeToScreen's decoder (taken before the draw lock)
    nvr_LiveJpegDecoder screen_decoder_;
    std::atomic<uint64_t> shown_{0};
};
