// nvr_Mpeg4Binding: a tile's tie to the MPEG-4 decode module. The module ("FrameDecoder.dll",
// libFrameDecoder.so) is loaded through the module loader and all ten exports are bound, or the
// binding stays unloaded. A tile has two decoders at most: kind 0, its own recorded-stream
// decoder, and kind 1, the live decoder of its camera, which the module shares between every
// tile of that camera (keyed by host and camera number).
//
// Pictures. The module hands out bottom-up 24-bit BGR with a BITMAPINFOHEADER; GetImage's size
// is an in/out capacity, so a picture record is sized from the header and grows for a larger
// picture (no fixed buffer: 1280 x 720 and 1920 x 1080 pictures come whole). Draw makes one
// top-down copy per picture (compensated once when asked) and copies it when the rectangle is
// exactly the picture's size, else stretches it into the rectangle.
//
// Live sharing. The module gives every opener of one live decoder the same manual-reset picture
// event, and a fetch that resets it resets it for all. So the binding fetches once per picture
// per live decoder into a record the decoder's tiles share, then wakes each tile's own event:
// every tile's decode thread waits on its own event (and the module's, to fetch), no tile takes
// another's signal, and a stop (Wake) reaches exactly the tile it was meant for at once.
//
// Threads and locks: one decode thread per kind and the UI thread (Draw, HasPicture) use a
// binding at once; the stream threads feed it. The fetch lock serialises fetches of the binding,
// the picture lock guards the picture record (a leaf: nothing is called under it but the filter
// and the dc). A shared live record has its own lock, taken before the picture lock.
//
// Open's settings: StandardBufferBlank and MaxDelayTimeOfDecoding below 1 give 0. GetImage answers
// 3 for a new picture. Also SetBuffer, GetBufferState, pause, resume, step and fast play, and Wait
// / Wake for the decode threads. nvr_Mpeg4LiveShare is the shared live record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/video/decode/cqv_blc.h"

class nvr_ClientSettings;

// Decoder kinds.
inline constexpr int32_t NVR_MPEG4_RECORDED = 0;
inline constexpr int32_t NVR_MPEG4_LIVE = 1;

// Open results (the module's).
inline constexpr int32_t NVR_MPEG4_OPEN_FAILED = 0;
inline constexpr int32_t NVR_MPEG4_OPENED = 1;
inline constexpr int32_t NVR_MPEG4_NO_FREE_DECODER = 2;

// GetImage results.
inline constexpr int32_t NVR_MPEG4_NO_PICTURE = 1;
inline constexpr int32_t NVR_MPEG4_NEW_PICTURE = 3;
inline constexpr int32_t NVR_MPEG4_ERROR = -1;

// The module's SetBuffer results the tiles act on.
inline constexpr int32_t NVR_MPEG4_FEED_ACCEPTED = 1;
inline constexpr int32_t NVR_MPEG4_FEED_SLOW_DOWN = 2;
inline constexpr int32_t NVR_MPEG4_FEED_NO_ROOM = -1;
inline constexpr int32_t NVR_MPEG4_FEED_OUT_OF_MEMORY = -5;

// The [MPEG-4] and [Viewer Framerate] settings the decoders are opened with, as the tile passes
// them: StandardBufferBlank and MaxDelayTimeOfDecoding below 1 give 0, ThresholdOfCPUUsage
// outside 0..100 gives 100, MaxReceiveNumber below 0 gives 20.
struct nvr_Mpeg4Settings {
    int32_t standard_buffer_blank = 0;
    int32_t max_buffer_size_for_rec_play = 0;
    int32_t max_delay_time_of_decoding = 0;
    int32_t auto_adjustment = 1;
    int32_t threshold_of_cpu_usage = 100;
    int32_t max_receive_number = 20;

    // From raw values, with the rules above.
    static nvr_Mpeg4Settings From(int32_t blank, int32_t max_buffer, int32_t max_delay, int32_t auto_adjustment,
                                  int32_t threshold, int32_t max_receive);
    // From the viewer's settings (the defaults without them).
    static nvr_Mpeg4Settings FromSettings(const nvr_ClientSettings* settings);
};

// BITMAPINFOHEADER as the module writes it.
struct nvr_BitmapInfoHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // positive: rows bottom-up
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(nvr_BitmapInfoHeader) == 40);

// One fetched picture as the module gave it.
struct nvr_Mpeg4Frame {
    std::vector<uint8_t> bits;  // 24-bit BGR rows, each padded to 4 bytes, bottom-up when height > 0
    nvr_BitmapInfoHeader header;
    uint8_t time[16] = {};  // the stream's time record (recorded decoders)
    uint64_t sequence = 0;  // counts the pictures of one decoder

    int32_t Width() const { return header.biWidth; }
    int32_t Height() const { return header.biHeight < 0 ? -header.biHeight : header.biHeight; }
    size_t Stride() const { return (size_t(Width()) * 3 + 3) / 4 * 4; }
    // The pixel bytes a picture of this header needs (biSizeImage may be 0 for BI_RGB).
    size_t NeededBytes() const;
    // Row y counted from the top.
    const uint8_t* Row(int32_t y) const;
};

class nvr_Mpeg4LiveShare;

class nvr_Mpeg4Binding {
  public:
    // Loads `module_name` (tests name another file to see a missing or broken module) and binds
    // all ten exports, or stays unloaded.
    explicit nvr_Mpeg4Binding(std::string_view module_name);
    // Loads the process's module name ("FrameDecoder.dll" unless set).
    nvr_Mpeg4Binding();
    // The module name later bindings load (empty: "FrameDecoder.dll"); tests hide the module
    // with a name that does not exist.
    static void SetModuleName(std::string_view module_name);
    // Closes both decoders; the module is unloaded with the last binding that holds it.
    ~nvr_Mpeg4Binding();
    nvr_Mpeg4Binding(const nvr_Mpeg4Binding&) = delete;
    nvr_Mpeg4Binding& operator=(const nvr_Mpeg4Binding&) = delete;

    // The module is bound (the load finishes in the constructor).
    bool IsLoaded() const { return api_ != nullptr; }
    // Why the load failed; empty when loaded.
    const std::string& LoadError() const { return load_error_; }

    // The camera server's host and camera number that name the shared live decoder.
    void SetKey(std::u16string_view host, int32_t camera);

    // Opens the kind's decoder: 0 when it is already open (nothing done) or the binding is
    // unloaded; else the module's result (1 opened, 2 no free decoder). Kind 1 passes
    // (a, -1, -1, d, e) on the key, kind 0 (a, b, c, d, e) without one.
    int32_t Open(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    // With the settings: kind 0 (StandardBufferBlank, MaxBufferSizeForRecPlay, 0, 0, 0), kind 1
    // (MaxDelayTimeOfDecoding, 0, 0, AutoAdjustment, ThresholdOfCPUUsage).
    int32_t Open(int32_t kind, const nvr_Mpeg4Settings& settings);
    // Closes the kind's decoder and frees its picture record.
    void Close(int32_t kind);
    bool IsOpen(int32_t kind) const;

    // Hands stream data to the kind's decoder (time: the 16-byte time record, or null): the
    // module's result (1 accepted, 2 or -1 input full, -5 out of memory, others failed); 0 when
    // the decoder is not open.
    int32_t SetBuffer(int32_t kind, const uint8_t* data, size_t length, const uint8_t* time = nullptr);

    // Fetches the kind's newest picture into the picture record: 3 a new picture (its time into
    // `time_out` when given, 16 bytes), 1 none new, -1 no decoder open, or a decoder that has
    // ended (a broken or finished stream: its event stays set and nothing more comes).
    int32_t GetImage(int32_t kind, uint8_t* time_out = nullptr);
    // 0 while stream data is still buffered in the decoder, non-zero when its input has room.
    int32_t GetBufferState(int32_t kind);

    // The recorded decoder's pause, resume, one-picture step and fast play (flag 1 normal, 2 fast).
    int32_t OnPause();
    int32_t OnResume();
    int32_t OnStep();
    int32_t OnFastForward(int32_t flag);

    // A decode thread's wait for the kind's decoder: until a picture may be fetched, a Wake, or
    // `timeout_ms` (negative: no limit). False on the time-out. The binding's own wake event is
    // cleared on the way out, so one Wake ends one wait.
    bool Wait(int32_t kind, int64_t timeout_ms);
    // Ends the kind's current or next Wait (the stop request of its decode thread). Any thread.
    void Wake(int32_t kind);

    // A picture is in the record.
    bool HasPicture();
    // The picture's size; 0 without one.
    int32_t GetPictureWidth();
    int32_t GetPictureHeight();
    // The drawn picture as top-down 24-bit BGR rows (width x 3, unpadded), as Draw shows it
    // (after compensation): for a snapshot or a test's look at the pixels. False without one.
    bool CopyPicture(std::vector<uint8_t>& bgr, int32_t& width, int32_t& height);

    // Draws the picture into the rectangle: copied when it is exactly the picture's size, else
    // stretched. With `params` and a level other than 0 the picture is compensated once.
    void Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height, const CQVBLCLevel* params, int32_t level);

    // Pictures fetched from the module by this binding (live: by any tile of the decoder, counted
    // once where they were fetched).
    uint64_t fetched_pictures() const { return fetched_.load(std::memory_order_relaxed); }

    struct Api;

  private:
    struct Record {
        std::shared_ptr<const nvr_Mpeg4Frame> frame;  // live: shared with the decoder's other tiles
        std::vector<uint8_t> view;                    // the top-down 32-bit copy that is drawn
        bool view_made = false;
        bool compensated = false;
    };
    struct Decoder;

    // The binding's decoder of a kind (0 or 1); null for any other kind.
    Decoder* DecoderOf(int32_t kind) const;
    // Makes the record's view when it is missing (with compensation when asked).
    void MakeView(const CQVBLCLevel* params, int32_t level);

    std::shared_ptr<const Api> api_;
    std::string load_error_;
    std::string key_host_;
    int32_t key_camera_ = -1;

    std::unique_ptr<Decoder> recorded_;
    std::unique_ptr<Decoder> live_;

    std::mutex fetch_lock_;  // one fetch at a time
    std::mutex picture_lock_;
    Record picture_;
    int32_t picture_kind_ = -1;  // the decoder the record's picture came from
    std::mutex filter_lock_;
    CQVBLC filter_;
    std::atomic<uint64_t> fetched_{0};
};
