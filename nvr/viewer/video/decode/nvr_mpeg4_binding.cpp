/*
 * Ties a tile to a decode module loaded at run time: it resolves the entry points, opens one
 * recorded and one live decoder, feeds them, waits for their pictures and draws the newest one. A
 * fetch goes through Api::Fetch into a frame record, which GetImage puts into the picture record;
 * MakeView turns that into the 32-bit copy Draw and CopyPicture use. Live tiles that get the same
 * handle and event share one nvr_Mpeg4LiveShare, so one module fetch serves them all. Locks nest
 * as fetch lock, decoder lock, share lock; the picture lock is taken once the decoder lock is
 * released.
 */
#include "nvr/viewer/video/decode/nvr_mpeg4_binding.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <tuple>

#include "nvr/lib/framedecoder/frame_decoder.h"
#include "nvr/lib/framedecoder/frame_event.h"
#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"

using framedecoder::FrameEvent;
using framedecoder::FrameEventRef;

namespace {

// The largest picture a decoder may hand over (8192 x 8192 x 3): a header claiming more is
// taken as no picture rather than an allocation of its word.
constexpr size_t kMaxPictureBytes = size_t(8192) * 8192 * 3;

// Guards g_module_name, which SetModuleName may write while another thread constructs a binding.
// An empty name stands for the default one.
std::mutex g_module_name_lock;
std::string g_module_name;

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, or -1 for none.
int RemainingMs(bool limited, Clock::time_point deadline) {
    // The -1 means "no limit" to poll, so a limited wait must not produce a negative number: a
    // deadline already past is clamped to 0. The upper clamp cuts long waits into slices, so 2500
    // ms left gives 1000 and Wait looks again after each slice.
    if (!limited) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<int64_t>(left, 0, 1000));
}

}  // namespace

// ---- settings ----

nvr_Mpeg4Settings nvr_Mpeg4Settings::From(int32_t blank, int32_t max_buffer, int32_t max_delay,
                                          int32_t auto_adjustment, int32_t threshold, int32_t max_receive) {
    // Only out-of-range values are replaced. A threshold of 0 or 100 is kept while -1 and 101 both
    // become 100; a max_receive of 0 is kept while -1 becomes 20. The buffer size and
    // auto_adjustment pass through unchecked.
    nvr_Mpeg4Settings s;
    s.standard_buffer_blank = blank < 1 ? 0 : blank;
    s.max_buffer_size_for_rec_play = max_buffer;
    s.max_delay_time_of_decoding = max_delay < 1 ? 0 : max_delay;
    s.auto_adjustment = auto_adjustment;
    s.threshold_of_cpu_usage = threshold < 0 || threshold > 100 ? 100 : threshold;
    s.max_receive_number = max_receive < 0 ? 20 : max_receive;
    return s;
}

nvr_Mpeg4Settings nvr_Mpeg4Settings::FromSettings(const nvr_ClientSettings* settings) {
    if (!settings) return nvr_Mpeg4Settings{};
    // Each value is loaded on its own, so a settings change made meanwhile can show in some of
    // them and not in others.
    return From(settings->StandardBufferBlank.load(), settings->MaxBufferSizeForRecPlay.load(),
                settings->MaxDelayTimeOfDecoding.load(), settings->AutoAdjustment.load(),
                settings->ThresholdOfCPUUsage.load(), settings->MaxReceiveNumber.load());
}

// ---- frames ----

size_t nvr_Mpeg4Frame::NeededBytes() const {
    // The larger of the two wins, because biSizeImage may be 0 or may count more than the rows.
    // For 1280 x 720 the rows alone need 3840 * 720 = 2,764,800 bytes.
    const size_t computed = Stride() * size_t(Height());
    return std::max<size_t>(header.biSizeImage, computed);
}

const uint8_t* nvr_Mpeg4Frame::Row(int32_t y) const {
    // With a positive biHeight the top row is stored last: for a height of 480, y = 0 reads stored
    // row 479. Nothing is checked here, so the caller keeps y within 0..Height()-1 and makes sure
    // that bits holds all rows, as MakeView does.
    const int32_t from = header.biHeight > 0 ? Height() - 1 - y : y;
    return bits.data() + size_t(from) * Stride();
}

// ---- the module ----

struct nvr_Mpeg4Binding::Api {
    // The function pointers below point into this module and are valid only while it is loaded.
    // Bindings and live shares therefore hold the whole Api through a shared_ptr.
    platform::module::Module module;
    FD_OpenFn* open = nullptr;
    FD_CloseFn* close = nullptr;
    FD_OnPauseFn* on_pause = nullptr;
    FD_OnResumeFn* on_resume = nullptr;
    FD_OnStepFn* on_step = nullptr;
    FD_OnFastForwardFn* on_fast_forward = nullptr;
    FD_SetBufferFn* set_buffer = nullptr;
    FD_GetImageFn* get_image = nullptr;
    FD_GetStateFn* get_state = nullptr;
    FD_GetMPEG4BufferStateFn* buffer_state = nullptr;

    // Copies the decoder's newest picture into `frame`, growing its pixels to what the header
    // asks: 3 a new picture, 1 none, -1 the decoder has ended (its event stays set).
    int32_t Fetch(int32_t kind, int32_t handle, nvr_Mpeg4Frame& frame) const {
        // Two passes are enough for a picture that outgrew the buffer: the first brings the
        // header, the second the pixels. An empty frame starts with a null buffer and size 0,
        // grows to 2,764,800 bytes for 1280 x 720, and is then filled. If the picture grew again
        // in between, the larger buffer stays for the next call.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Set anew on each pass because the module may overwrite it: it is the capacity on the
            // way in.
            uint32_t size = uint32_t(frame.bits.size());
            int32_t result = 0;
            const int32_t ok =
                get_image(kind, handle, frame.bits.empty() ? nullptr : frame.bits.data(), &size,
                          reinterpret_cast<uint8_t*>(&frame.header), frame.time, 1, &result);
            if (!ok) return NVR_MPEG4_ERROR;
            if (result == NVR_MPEG4_NEW_PICTURE) return result;
            // Only the header came when the picture does not fit: grow to its size and fetch again.
            const size_t need = frame.NeededBytes();
            // A buffer that was already large enough means there really was no new picture, so
            // asking again would bring nothing. An empty size or one above the limit ends the
            // attempt in the same way.
            if (frame.Width() <= 0 || frame.Height() <= 0 || need <= frame.bits.size() || need > kMaxPictureBytes)
                break;
            try {
                frame.bits.resize(need);
            } catch (const std::bad_alloc&) {
                // Lack of memory counts as "no picture" rather than an error, so callers do not
                // mark the decoder as ended and a later fetch can try again.
                return NVR_MPEG4_NO_PICTURE;
            }
        }
        // The state is asked only when no picture came, so a decoder that has stopped still hands
        // over a last picture before its end is reported. If the state cannot be read, the decoder
        // counts as still running.
        int32_t state = 0;
        if (get_state(kind, handle, &state) && (state == FD_STATE_STOPPED || state == FD_STATE_FAILED))
            return NVR_MPEG4_ERROR;
        return NVR_MPEG4_NO_PICTURE;
    }
};

// ---- the shared live record ----

// One live decoder of the module as its tiles share it: the module's event, the newest
// picture, and the tiles' own events that are woken for each picture.
class nvr_Mpeg4LiveShare {
  public:
    using Key = std::tuple<std::string, int32_t, int32_t, const void*>;

    // Finds the record for this key or makes one. The event is part of the key, so a decoder with
    // the same host, camera and handle but another event gets its own record.
    static std::shared_ptr<nvr_Mpeg4LiveShare> Join(std::shared_ptr<const nvr_Mpeg4Binding::Api> api,
                                                    const std::string& host, int32_t camera, int32_t handle,
                                                    void* module_event) {
        std::lock_guard<std::mutex> hold(registry_lock_);
        auto& registry = Registry();
        // The registry holds weak pointers and does not keep a record alive; entries whose last
        // tile has left are swept out here, at the next join.
        for (auto it = registry.begin(); it != registry.end();)
            it = it->second.expired() ? registry.erase(it) : std::next(it);
        const Key key{host, camera, handle, module_event};
        if (auto found = registry[key].lock()) return found;
        auto share = std::make_shared<nvr_Mpeg4LiveShare>();
        share->api_ = std::move(api);
        share->handle_ = handle;
        share->module_event_ = FrameEventRef::Share(FrameEvent::FromHandle(module_event));
        registry[key] = share;
        return share;
    }

    // Takes one reference on the event for as long as it is in the list. Unsubscribe or the
    // destructor gives it back.
    void Subscribe(FrameEvent* own) {
        std::lock_guard<std::mutex> hold(lock_);
        own->Retain();
        subscribers_.push_back(own);
    }
    void Unsubscribe(FrameEvent* own) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = std::find(subscribers_.begin(), subscribers_.end(), own);
        // An event that is not in the list is left alone, so its reference is not given back
        // twice.
        if (it == subscribers_.end()) return;
        subscribers_.erase(it);
        own->Release();
    }
    ~nvr_Mpeg4LiveShare() {
        for (FrameEvent* e : subscribers_) e->Release();
    }

    FrameEvent* ModuleEvent() const { return module_event_.get(); }
    bool Ended() {
        std::lock_guard<std::mutex> hold(lock_);
        return ended_;
    }

    // Fetches the module's picture once for every tile of the decoder when its event is set, and
    // wakes every tile's own event. True when something happened (a picture, the end).
    bool Fetch(std::atomic<uint64_t>& fetched) {
        // The lock is held across the module call so that two tiles woken by the same event cannot
        // both fetch. The second one enters after the first is done and looks at the event again.
        std::lock_guard<std::mutex> hold(lock_);
        if (ended_ || !module_event_ || !module_event_->IsSet()) return false;
        // The newest picture is written again in place when no tile holds it any more.
        std::shared_ptr<nvr_Mpeg4Frame> frame = latest_;
        if (!frame || frame.use_count() > 1) {
            // The new record starts with the byte count of the last picture, so a picture of the
            // same size fits on the first pass of Api::Fetch.
            frame = std::make_shared<nvr_Mpeg4Frame>();
            if (latest_) frame->bits.resize(latest_->bits.size());
        }
        const int32_t r = api_->Fetch(NVR_MPEG4_LIVE, handle_, *frame);
        if (r == NVR_MPEG4_NEW_PICTURE) {
            // Numbers start at 1, which leaves 0 free to mean "nothing seen yet" in Decoder::seen.
            frame->sequence = ++sequence_;
            latest_ = std::move(frame);
            fetched.fetch_add(1, std::memory_order_relaxed);
        } else if (r == NVR_MPEG4_ERROR) {
            // Final for this record: nothing sets it back, and later calls return before they
            // reach the module.
            ended_ = true;
        } else {
            return false;
        }
        // Runs for the end as well as for a picture, so that every subscribed tile wakes and
        // learns of the end from Take. The calling tile's own event is among them, which Wait
        // relies on.
        for (FrameEvent* e : subscribers_) e->Set();
        return true;
    }

    // The newest picture when it is newer than `seen`: 3 (and `seen` moves), 1 none, -1 ended.
    int32_t Take(uint64_t& seen, std::shared_ptr<const nvr_Mpeg4Frame>& out) {
        std::lock_guard<std::mutex> hold(lock_);
        // A slow tile gets only the newest picture: with seen = 4 and the latest at 7 it takes 7,
        // and 5 and 6 are skipped. An untaken picture comes before the report of the end.
        if (latest_ && latest_->sequence != seen) {
            seen = latest_->sequence;
            out = latest_;
            return NVR_MPEG4_NEW_PICTURE;
        }
        return ended_ ? NVR_MPEG4_ERROR : NVR_MPEG4_NO_PICTURE;
    }

  private:
    // The map itself has no lock of its own; call this only with registry_lock_ held, as Join
    // does.
    static std::map<Key, std::weak_ptr<nvr_Mpeg4LiveShare>>& Registry() {
        static std::map<Key, std::weak_ptr<nvr_Mpeg4LiveShare>> registry;
        return registry;
    }
    static std::mutex registry_lock_;

    std::shared_ptr<const nvr_Mpeg4Binding::Api> api_;
    int32_t handle_ = -1;
    FrameEventRef module_event_;
    std::mutex lock_;
    std::shared_ptr<nvr_Mpeg4Frame> latest_;
    uint64_t sequence_ = 0;
    bool ended_ = false;
    std::vector<FrameEvent*> subscribers_;
};

std::mutex nvr_Mpeg4LiveShare::registry_lock_;

// ---- a binding's decoder ----

struct nvr_Mpeg4Binding::Decoder {
    explicit Decoder(int32_t kind) : kind(kind), own(FrameEventRef::Adopt(FrameEvent::Create())) {}
    const int32_t kind;
    std::mutex lock;  // handle, events, share
    int32_t handle = -1;
    FrameEventRef module_event;  // recorded: the module's event of this decoder
    std::shared_ptr<nvr_Mpeg4LiveShare> share;  // live
    uint64_t seen = 0;  // live: the sequence of the last picture taken
    std::shared_ptr<nvr_Mpeg4Frame> spare;  // recorded: the last picture, written again when free
    bool ended = false;  // recorded: the decoder's event stays set for good
    FrameEventRef own;  // the wake event of the thread that waits on this decoder
};

// ---- construction ----

void nvr_Mpeg4Binding::SetModuleName(std::string_view module_name) {
    std::lock_guard<std::mutex> hold(g_module_name_lock);
    g_module_name = std::string(module_name);
}

nvr_Mpeg4Binding::nvr_Mpeg4Binding()
    : nvr_Mpeg4Binding([] {
          // The name is copied under the lock. The temporary string lives until the delegated
          // constructor has returned, so the string_view passed on stays valid throughout.
          std::lock_guard<std::mutex> hold(g_module_name_lock);
          return g_module_name.empty() ? std::string("FrameDecoder.dll") : g_module_name;
      }()) {}

// Both Decoder objects are made before the module is loaded, so DecoderOf and the locks work on an
// unloaded binding too, and its methods only have to test api_.
nvr_Mpeg4Binding::nvr_Mpeg4Binding(std::string_view module_name)
    : recorded_(std::make_unique<Decoder>(NVR_MPEG4_RECORDED)), live_(std::make_unique<Decoder>(NVR_MPEG4_LIVE)) {
    auto api = std::make_shared<Api>();
    api->module = platform::module::Module::load(module_name);
    if (!api->module) {
        load_error_ = api->module.error();
        log_warn("nvr_Mpeg4Binding: %s could not be loaded: %s\n", std::string(module_name).c_str(),
                 load_error_.c_str());
        return;
    }
    auto& m = api->module;
    api->open = m.function<FD_OpenFn>("Open");
    api->close = m.function<FD_CloseFn>("Close");
    api->on_pause = m.function<FD_OnPauseFn>("OnPause");
    api->on_resume = m.function<FD_OnResumeFn>("OnResume");
    api->on_step = m.function<FD_OnStepFn>("OnStep");
    api->on_fast_forward = m.function<FD_OnFastForwardFn>("OnFastForward");
    api->set_buffer = m.function<FD_SetBufferFn>("SetBuffer");
    api->get_image = m.function<FD_GetImageFn>("GetImage");
    api->get_state = m.function<FD_GetStateFn>("GetState");
    api->buffer_state = m.function<FD_GetMPEG4BufferStateFn>("GetMPEG4BufferState");
    // Binding is all or nothing: api_ is set only after this loop, so later code calls the
    // pointers without testing them one by one.
    for (void* f : {(void*)api->open, (void*)api->close, (void*)api->on_pause, (void*)api->on_resume,
                    (void*)api->on_step, (void*)api->on_fast_forward, (void*)api->set_buffer, (void*)api->get_image,
                    (void*)api->get_state, (void*)api->buffer_state}) {
        if (f == nullptr) {
            load_error_ = m.error();
            log_warn("nvr_Mpeg4Binding: %s lacks an entry point: %s\n", std::string(module_name).c_str(),
                     load_error_.c_str());
            return;  // the module is unloaded with `api`
        }
    }
    api_ = std::move(api);
}

nvr_Mpeg4Binding::~nvr_Mpeg4Binding() {
    // Close does nothing for a decoder that is not open. The Decoder objects go away with the
    // binding, so no thread may still be in Wait or another method at this point.
    Close(NVR_MPEG4_LIVE);
    Close(NVR_MPEG4_RECORDED);
}

void nvr_Mpeg4Binding::SetKey(std::u16string_view host, int32_t camera) {
    // Open reads the key under this same lock. A decoder already open keeps the key it was opened
    // with; the new one counts from the next Open.
    std::lock_guard<std::mutex> hold(live_->lock);
    key_host_ = platform::text::utf16_to_utf8(host);
    key_camera_ = camera;
}

nvr_Mpeg4Binding::Decoder* nvr_Mpeg4Binding::DecoderOf(int32_t kind) const {
    if (kind == NVR_MPEG4_RECORDED) return recorded_.get();
    if (kind == NVR_MPEG4_LIVE) return live_.get();
    return nullptr;
}

// ---- open and close ----

int32_t nvr_Mpeg4Binding::Open(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    Decoder* dec = DecoderOf(kind);
    if (!api_ || !dec) return NVR_MPEG4_OPEN_FAILED;
    std::lock_guard<std::mutex> hold(dec->lock);
    // The lock stays held until the new handle is stored, so two simultaneous calls cannot both
    // pass this test and lose a handle.
    if (dec->handle != -1) return NVR_MPEG4_OPEN_FAILED;
    int32_t handle = -1;
    void* event = nullptr;
    const int32_t r = kind == NVR_MPEG4_LIVE
                          ? api_->open(kind, key_host_.c_str(), key_camera_, &handle, &event, a, -1, -1, d, e)
                          : api_->open(kind, nullptr, -1, &handle, &event, a, b, c, d, e);
    if (r != NVR_MPEG4_OPENED) return r;
    dec->handle = handle;
    dec->ended = false;
    // Clears a wake left from before, so a Wake sent ahead of Open does not end a wait on the new
    // recorded decoder.
    dec->own->Reset();
    if (kind == NVR_MPEG4_LIVE) {
        try {
            dec->share = nvr_Mpeg4LiveShare::Join(api_, key_host_, key_camera_, handle, event);
            dec->share->Subscribe(dec->own.get());
        } catch (const std::bad_alloc&) {
            // Without the shared record the handle stays open, but GetImage answers -1 until the
            // decoder is closed and opened again.
            dec->share.reset();
        }
        // Sequences start at 1, so 0 makes the picture of an already running record count as new:
        // a tile joining at sequence 57 takes 57 at once.
        dec->seen = 0;
        // A picture the decoder already has is this tile's first.
        dec->own->Set();
    } else {
        dec->module_event = FrameEventRef::Share(FrameEvent::FromHandle(event));
    }
    return r;
}

int32_t nvr_Mpeg4Binding::Open(int32_t kind, const nvr_Mpeg4Settings& s) {
    // The two zeros for a live decoder only fill the parameter list, since the other overload
    // sends -1 in their place. max_receive_number is not handed to the module.
    if (kind == NVR_MPEG4_LIVE)
        return Open(kind, s.max_delay_time_of_decoding, 0, 0, s.auto_adjustment, s.threshold_of_cpu_usage);
    return Open(kind, s.standard_buffer_blank, s.max_buffer_size_for_rec_play, 0, 0, 0);
}

// Does not set the own event: a thread inside Wait stays there until a Wake, a picture signal or
// its time-out, so whoever stops a decode thread must call Wake as well.
void nvr_Mpeg4Binding::Close(int32_t kind) {
    Decoder* dec = DecoderOf(kind);
    if (!api_ || !dec) return;
    {
        std::lock_guard<std::mutex> hold(dec->lock);
        if (dec->handle == -1) return;
        // Leaves the shared record before the handle is closed, so this tile is no longer woken
        // through it. Other tiles keep the record alive through their own pointers.
        if (dec->share) dec->share->Unsubscribe(dec->own.get());
        dec->share.reset();
        api_->close(kind, dec->handle);
        dec->handle = -1;
        dec->module_event.reset();
        dec->spare.reset();
    }
    std::lock_guard<std::mutex> hold(picture_lock_);
    // Drops the picture only if it came from this kind, so closing the live decoder leaves a
    // recorded picture on show.
    if (picture_kind_ == kind) {
        picture_ = Record{};
        picture_kind_ = -1;
    }
}

bool nvr_Mpeg4Binding::IsOpen(int32_t kind) const {
    Decoder* dec = DecoderOf(kind);
    if (!dec) return false;
    std::lock_guard<std::mutex> hold(dec->lock);
    return dec->handle != -1;
}

// ---- feeding and fetching ----

int32_t nvr_Mpeg4Binding::SetBuffer(int32_t kind, const uint8_t* data, size_t length, const uint8_t* time) {
    Decoder* dec = DecoderOf(kind);
    if (!api_ || !dec) return 0;
    int32_t handle;
    {
        std::lock_guard<std::mutex> hold(dec->lock);
        handle = dec->handle;
    }
    if (handle == -1) return 0;
    // The module takes a 32-bit length, so a larger block is refused here instead of being cut
    // short by the cast.
    if (length > size_t(INT32_MAX)) return FD_FEED_BAD_FORM;
    return api_->set_buffer(kind, handle, data, int32_t(length), time);
}

int32_t nvr_Mpeg4Binding::GetImage(int32_t kind, uint8_t* time_out) {
    Decoder* dec = DecoderOf(kind);
    if (!api_ || !dec) return NVR_MPEG4_ERROR;
    std::lock_guard<std::mutex> fetching(fetch_lock_);
    std::shared_ptr<const nvr_Mpeg4Frame> taken;
    {
        std::lock_guard<std::mutex> hold(dec->lock);
        if (dec->handle == -1) return NVR_MPEG4_ERROR;
        if (kind == NVR_MPEG4_LIVE) {
            if (!dec->share) return NVR_MPEG4_ERROR;
            // The result is ignored on purpose: another tile may have fetched the picture already,
            // and Take alone decides whether there is one this tile has not seen.
            dec->share->Fetch(fetched_);  // a picture this tile's wait has not fetched yet
            const int32_t r = dec->share->Take(dec->seen, taken);
            if (r != NVR_MPEG4_NEW_PICTURE) return r;
        } else {
            if (dec->ended) return NVR_MPEG4_ERROR;
            std::shared_ptr<nvr_Mpeg4Frame> frame = dec->spare;
            if (!frame || frame.use_count() > 1) {
                frame = std::make_shared<nvr_Mpeg4Frame>();
                if (dec->spare) frame->bits.resize(dec->spare->bits.size());
            }
            const int32_t r = api_->Fetch(kind, dec->handle, *frame);
            // Remembered because the event of an ended decoder stays set: Wait stops watching it,
            // and later calls return -1 without asking the module.
            if (r == NVR_MPEG4_ERROR) dec->ended = true;
            if (r != NVR_MPEG4_NEW_PICTURE) return r;
            fetched_.fetch_add(1, std::memory_order_relaxed);
            frame->sequence = dec->spare ? dec->spare->sequence + 1 : 1;
            dec->spare = frame;
            taken = frame;
        }
    }
    if (time_out) std::memcpy(time_out, taken->time, sizeof taken->time);
    std::lock_guard<std::mutex> hold(picture_lock_);
    // Both flags are cleared together with the new frame, or MakeView would go on showing the
    // previous picture's view. The view's memory is kept for the next copy.
    picture_.frame = std::move(taken);
    picture_.view_made = false;
    picture_.compensated = false;
    picture_kind_ = kind;
    return NVR_MPEG4_NEW_PICTURE;
}

int32_t nvr_Mpeg4Binding::GetBufferState(int32_t kind) {
    Decoder* dec = DecoderOf(kind);
    if (!api_ || !dec) return 0;
    std::lock_guard<std::mutex> hold(dec->lock);
    return dec->handle == -1 ? 0 : api_->buffer_state(kind, dec->handle);
}

int32_t nvr_Mpeg4Binding::OnPause() {
    // Like the three calls below, this holds the decoder lock through the module call, so Close
    // cannot take the handle away meanwhile. The answer is 0 when nothing is open.
    std::lock_guard<std::mutex> hold(recorded_->lock);
    return api_ && recorded_->handle != -1 ? api_->on_pause(recorded_->handle) : 0;
}

int32_t nvr_Mpeg4Binding::OnResume() {
    std::lock_guard<std::mutex> hold(recorded_->lock);
    return api_ && recorded_->handle != -1 ? api_->on_resume(recorded_->handle) : 0;
}

int32_t nvr_Mpeg4Binding::OnStep() {
    std::lock_guard<std::mutex> hold(recorded_->lock);
    return api_ && recorded_->handle != -1 ? api_->on_step(recorded_->handle) : 0;
}

int32_t nvr_Mpeg4Binding::OnFastForward(int32_t flag) {
    std::lock_guard<std::mutex> hold(recorded_->lock);
    return api_ && recorded_->handle != -1 ? api_->on_fast_forward(recorded_->handle, flag) : 0;
}

// ---- waiting ----

bool nvr_Mpeg4Binding::Wait(int32_t kind, int64_t timeout_ms) {
    Decoder* dec = DecoderOf(kind);
    if (!dec || !dec->own) return false;
    const bool limited = timeout_ms >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
    for (;;) {
        // True does not say whether a picture or a Wake ended the wait, so the caller checks its
        // own stop condition. Resetting before the return means a signal that arrives later is
        // kept for the next wait.
        if (dec->own->IsSet()) {
            dec->own->Reset();
            return true;
        }
        // The module's event this wait also watches: the recorded decoder's (a picture to fetch)
        // or the shared live decoder's (fetched here once for every tile).
        FrameEventRef module;
        std::shared_ptr<nvr_Mpeg4LiveShare> share;
        {
            // References are copied under the lock and used after it, so Close can run during the
            // poll without the event or the record vanishing. An ended decoder is not watched,
            // since its event, set for good, would make every poll return at once.
            std::lock_guard<std::mutex> hold(dec->lock);
            if (kind == NVR_MPEG4_LIVE) {
                share = dec->share;
                if (share && !share->Ended()) module = FrameEventRef::Share(share->ModuleEvent());
            } else if (!dec->ended && dec->module_event) {
                module = FrameEventRef::Share(dec->module_event.get());
            }
        }
        if (module && module->IsSet()) {
            // The module's event is left set here; the caller is expected to fetch with GetImage,
            // and a new Wait before that would return immediately.
            if (kind == NVR_MPEG4_RECORDED) return true;
            if (share->Fetch(fetched_)) continue;  // own event set for every tile
            // Set but nothing to fetch (a picture that could not be taken): do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // poll skips entries with a negative descriptor, so one array serves with or without a
        // module event.
        pollfd fds[2] = {{dec->own->Fd(), POLLIN, 0}, {module ? module->Fd() : -1, POLLIN, 0}};
        int wait = RemainingMs(limited, deadline);
        // An event without a descriptor is looked at every 5 ms.
        if (fds[0].fd < 0 || (module && fds[1].fd < 0)) wait = wait < 0 ? 5 : std::min(wait, 5);
        // A wait without limit still comes back each second: nothing is lost, the loop looks again.
        if (wait < 0) wait = 1000;
        (void)::poll(fds, 2, wait);
        // The events are looked at once more after the deadline, so a signal that came at the last
        // moment gets another pass instead of being reported as a time-out.
        if (limited && Clock::now() >= deadline && !dec->own->IsSet() && !(module && module->IsSet())) return false;
    }
}

void nvr_Mpeg4Binding::Wake(int32_t kind) {
    // The event stays set until a Wait consumes it or Open resets it, so a Wake sent between two
    // waits ends the next one.
    if (Decoder* dec = DecoderOf(kind); dec && dec->own) dec->own->Set();
}

// ---- the picture ----

bool nvr_Mpeg4Binding::HasPicture() {
    std::lock_guard<std::mutex> hold(picture_lock_);
    return picture_.frame != nullptr;
}

int32_t nvr_Mpeg4Binding::GetPictureWidth() {
    // Width and height are read under separate locks, so a new picture may arrive between the two
    // calls. CopyPicture gives both from one picture.
    std::lock_guard<std::mutex> hold(picture_lock_);
    return picture_.frame ? picture_.frame->Width() : 0;
}

int32_t nvr_Mpeg4Binding::GetPictureHeight() {
    std::lock_guard<std::mutex> hold(picture_lock_);
    return picture_.frame ? picture_.frame->Height() : 0;
}

// Call with picture_lock_ held and a frame in the record. Compensation happens at most once per
// picture: a plain view is remade when it is first asked for, and after that other parameters or a
// level of 0 change nothing until the next picture.
void nvr_Mpeg4Binding::MakeView(const CQVBLCLevel* params, int32_t level) {
    const nvr_Mpeg4Frame& f = *picture_.frame;
    const bool compensate = params && level != 0 && !picture_.compensated;
    if (picture_.view_made && !compensate) return;
    const int32_t w = f.Width(), h = f.Height();
    // A picture that is not 24-bit or has too few bytes gets no view; view_made stays false and
    // the callers show nothing.
    if (w <= 0 || h <= 0 || f.bits.size() < f.Stride() * size_t(h) || f.header.biBitCount != 24) return;
    std::vector<uint8_t> flipped;  // top-down 24-bit rows for the filter
    if (compensate) {
        // The filter works on a copy because live tiles share the frame. Rows keep their padding
        // to 4 bytes: a width of 5 takes 16 bytes, not 15.
        flipped.resize(f.Stride() * size_t(h));
        for (int32_t y = 0; y < h; ++y) std::memcpy(flipped.data() + size_t(y) * f.Stride(), f.Row(y), f.Stride());
        std::lock_guard<std::mutex> hold(filter_lock_);
        // A picture the filter refuses (a side outside its range) is drawn as decoded.
        (void)filter_.Process(w, h, flipped.data(), *params);
        // Set even when the filter refuses, so a refused picture is not tried again at every draw.
        picture_.compensated = true;
    }
    picture_.view.resize(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* from = compensate ? flipped.data() + size_t(y) * f.Stride() : f.Row(y);
        uint8_t* to = picture_.view.data() + size_t(y) * size_t(w) * 4;
        for (int32_t x = 0; x < w; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 0;
        }
    }
    picture_.view_made = true;
}

bool nvr_Mpeg4Binding::CopyPicture(std::vector<uint8_t>& bgr, int32_t& width, int32_t& height) {
    std::lock_guard<std::mutex> hold(picture_lock_);
    if (!picture_.frame) return false;
    // Asks for no compensation of its own, but a view that Draw has already compensated is used as
    // it is.
    MakeView(nullptr, 0);
    if (!picture_.view_made) return false;
    width = picture_.frame->Width();
    height = picture_.frame->Height();
    bgr.resize(size_t(width) * size_t(height) * 3);
    const uint8_t* from = picture_.view.data();
    // Drops the fourth byte of each pixel: pixel 2 is read from offset 8 and written to offset 6.
    for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i, from += 4) {
        bgr[i * 3] = from[0];
        bgr[i * 3 + 1] = from[1];
        bgr[i * 3 + 2] = from[2];
    }
    return true;
}

void nvr_Mpeg4Binding::Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height, const CQVBLCLevel* params,
                            int32_t level) {
    // Held until the blit is done, because the bitmap view points straight into picture_.view,
    // which a new picture or Close could otherwise change. GetImage waits for the draw when it
    // stores its picture.
    std::lock_guard<std::mutex> hold(picture_lock_);
    if (!picture_.frame) return;
    MakeView(params, level);
    if (!picture_.view_made) return;
    const int32_t w = picture_.frame->Width(), h = picture_.frame->Height();
    const SaBitmapView view{picture_.view.data(), w, h, w * 4};
    const SaRect whole{0, 0, w, h};
    if (width == w && height == h) {
        dc.BitBlt(SaPoint{x, y}, view, whole);
    } else {
        // The target is given by its edges, not its size: x = 10 with a width of 320 makes the
        // right edge 330.
        dc.StretchBlt(SaRect{x, y, x + width, y + height}, view, whole);
    }
}
