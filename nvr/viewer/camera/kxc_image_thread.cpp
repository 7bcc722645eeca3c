// The live image thread and its three stream runs (see kxc_image_thread.h).
#include "nvr/viewer/camera/kxc_image_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_callback.h"
#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/toolkit/frame_type.h"
#include "platform/clock/clock.h"
#include "platform/thread/thread.h"

namespace pt = platform::thread;

// ---- the fragment queue ----

bool kxc_FragmentQueue::Push(std::vector<uint8_t> fragment) {
    // The bytes move to the heap and travel as the message's payload, which Pop moves out again.
    // Every post result other than kPosted, a full queue among them, counts as a dropped fragment.
    auto owned = std::make_unique<std::vector<uint8_t>>(std::move(fragment));
    return queue_.post(pt::WM_USER, 0, 0, pt::make_payload(std::move(owned))) == pt::PostResult::kPosted;
}

// The reader's outcome travels as the quit code, 1 or 0, which Pop finds in the message's wparam.
void kxc_FragmentQueue::End(bool failed) { (void)queue_.post_quit(failed ? 1 : 0); }

// `failed` is written only when the end marker is taken; while fragments arrive it keeps the
// caller's value.
bool kxc_FragmentQueue::Pop(std::vector<uint8_t>& fragment, bool& failed) {
    pt::Message m;
    if (!queue_.get(m)) {
        failed = m.wparam != 0;
        return false;
    }
    fragment = std::move(*m.payload_as<std::vector<uint8_t>>());
    return true;
}

KXC_ImageThreadFactory kxc_ImageThreadFactory() {
    // The thread keeps the addresses of `record` and `child_died`, not copies. The record must
    // outlive the thread, and the event must stay valid until the thread ends or Stop clears the
    // pointer.
    return [](KXC_CameraServerInfo& record, pt::Event& child_died, const std::u16string& connection_id,
              int32_t camera) -> std::unique_ptr<KXC_ImageThreadIF> {
        return std::make_unique<CHttpImageThread>(&record, &child_died, connection_id, camera);
    };
}

namespace {

constexpr const char* kClass = "CHttpImageThread";
constexpr const char* kCommand = "kxc_HttpCommand";
constexpr uint32_t kStreamTimeoutMs = 30000;
constexpr int64_t kPauseStepMs = 100;
constexpr int32_t kMpeg4Mode = 5;  // the video mode, and the image choice, of the MPEG-4 stream

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               platform::clock::real_clock().monotonic_now().time_since_epoch())
        .count();
}

// These classes get the extra request headers on JPEG streams, and only their multiplexed servers
// have the camera number read out of each still.
bool maker_class(int32_t cls) { return cls >= 1 && cls <= 5; }

// The calling thread runs 5 nice steps lower while the object lives (the
// paced stills need little time). Going back up may need a right the viewer
// lacks: the thread then stays where it is, which the log says.
class BelowNormalPriority {
  public:
    BelowNormalPriority() : tid_(static_cast<id_t>(::gettid())) {
        // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failed read
        // from a real -1.
        errno = 0;
        base_ = ::getpriority(PRIO_PROCESS, tid_);
        if (base_ == -1 && errno != 0) return;
        // 19 is the weakest nice value: from 0 the thread goes to 5, from 17 only to 19.
        lowered_ = ::setpriority(PRIO_PROCESS, tid_, std::min(base_ + 5, 19)) == 0;
    }
    ~BelowNormalPriority() {
        if (lowered_ && ::setpriority(PRIO_PROCESS, tid_, base_) != 0)
            log_detail("CHttpImageThread: normal priority not restored: %s\n", log_format_error(errno).c_str());
    }
    BelowNormalPriority(const BelowNormalPriority&) = delete;
    BelowNormalPriority& operator=(const BelowNormalPriority&) = delete;

  private:
    id_t tid_;
    int base_ = 0;
    bool lowered_ = false;
};

}  // namespace

// ---- the thread ----

CHttpImageThread::CHttpImageThread(KXC_CameraServerInfo* record, pt::Event* child_died, std::u16string connection_id,
                                   int32_t camera)
    : record_(record), child_died_(child_died), connection_id_(std::move(connection_id)), camera_(camera) {
    std::lock_guard lock(record_->lock);
    frame_rate_ = record_->frame_rate;
    log_detail("CHttpImageThread::CHttpImageThread()\n");
}

// The thread must be joined here, while cmd_, buffer_ and the OnKillRequested override still
// exist, because MainLoop uses them until it returns.
CHttpImageThread::~CHttpImageThread() {
    log_detail("CHttpImageThread::~CHttpImageThread()\n");
    (void)SendKill();  // aborts the open request too
    (void)WaitForDeath(NVR_INFINITE);
    log_detail("CHttpImageThread::~CHttpImageThread() - done\n");
}

void CHttpImageThread::StartStream(bool regulated) {
    // The choice is stored even while a stream runs, but RunStream reads it only when the next run
    // begins.
    regulated_ = regulated;
    if (!stream_wanted_.is_set()) {
        // The flag goes up before the event. MainLoop clears it once the event wakes it; set
        // afterwards, it could survive into the new run and make Stopping() true there.
        interrupted_ = true;
        stream_wanted_.set();
    }
}

// The order matters: the flag tells MainLoop that the coming abort is on purpose, and the reset
// event makes it wait instead of opening the stream again. Only then is the request aborted.
// Without a wanted stream the call does nothing.
void CHttpImageThread::StopStream() {
    if (stream_wanted_.is_set()) {
        interrupted_ = true;
        stream_wanted_.reset();
        (void)cmd_.VH_kill();
    }
}

// stream_wanted_ stays set, so after the abort MainLoop passes its wait at once and RunStream
// picks up the new rate. restart_ keeps the aborted run from counting as a lost connection.
void CHttpImageThread::ChangeFrameRate(float rate) {
    restart_ = 1;
    frame_rate_ = rate;
    (void)cmd_.VH_kill();
}

// With restart_ clear, a run aborted here makes MainLoop leave its loop unless interrupted_ is
// set, and the null pointer keeps it from reporting a dead child. Both are set before the abort so
// that the ending run sees them. A thread still waiting for a stream is not woken by this; the
// kill does that.
void CHttpImageThread::Stop() {
    restart_ = 0;
    child_died_ = nullptr;
    (void)cmd_.VH_kill();
}

// A running stream is not interrupted; size and mode count from the next run. Choice 5 stores
// video mode 5, choice 3 stores 0. For server classes outside 1 to 5 only the size is kept. A size
// of 0 lets the next run take the camera record's own size.
void CHttpImageThread::SetImageSize(int32_t size) {
    image_size_ = size;
    KXC_CameraServerInfo copy;
    const nvr_ClientSettings* settings = GetClientSettings();
    const int32_t cls = KXC_GetServerClass(*record_, copy, settings != nullptr ? settings->SkipModelCheck.load() : 0);
    if (cls < 1 || cls > 5) return;
    std::lock_guard lock(record_->lock);
    int32_t selected = record_->selected_camera;
    KXC_CameraInfo* c = KXC_FindCameraInfo(*record_, selected);
    (c != nullptr ? *c : record_->cameras[0]).video_mode = size == kMpeg4Mode ? kMpeg4Mode : 0;
}

// Answers 0, the same as for a JPEG stream, when the selected camera has no record.
int32_t CHttpImageThread::GetCodec() {
    std::lock_guard lock(record_->lock);
    int32_t selected = record_->selected_camera;
    const KXC_CameraInfo* c = KXC_FindCameraInfo(*record_, selected);
    return c != nullptr ? c->video_mode : 0;
}

// True when a run is to end on purpose: by a kill, StopStream or ChangeFrameRate. A stream that
// breaks by itself leaves all three conditions false, and MainLoop and RunMpeg4 tell the two cases
// apart by that.
bool CHttpImageThread::Stopping() { return CheckKill() == NVR_THREAD_KILLED || interrupted_ || restart_ != 0; }

// Each turn waits for a wanted stream, runs it to its end and then decides from the flags whether
// to wait again. RunStream logs the stream's errors itself, so the flags alone tell why a run
// ended.
void CHttpImageThread::MainLoop() {
    log_detail("CHttpImageThread::MainLoop()\n");
    buffer_ = std::make_unique<IB_ImageBuffer>();
    for (;;) {
        restart_ = 0;
        if (WaitForKillOr(&stream_wanted_, NVR_INFINITE) != NVR_THREAD_OTHER_EVENT) {
            log_detail("CHttpImageThread::MainLoop() - told to quit\n");
            break;
        }
        // Cleared only after the wait, because StartStream raises it just before setting the
        // event.
        interrupted_ = false;
        cmd_.VH_Revive();
        RunStream();
        cmd_.CloseAll();
        if (CheckKill() == NVR_THREAD_KILLED) break;
        // Neither flag is up, so nobody asked for this end: the thread finishes and the event
        // below reports it.
        if (restart_ == 0 && !interrupted_) break;
    }
    // The pointer is loaded once, as Stop may clear it from another thread between the test and
    // the use.
    if (pt::Event* died = child_died_.load(); died != nullptr && CheckKill() != NVR_THREAD_KILLED) died->set();
    buffer_.reset();
    log_detail("CHttpImageThread::MainLoop() - end\n");
}

// Prepares one run from the record as it stands now, then picks the stream kind: MPEG-4 by the
// camera's video mode, paced stills when regulation is wanted and allowed, multipart JPEG
// otherwise. The three exception types caught here are logged and end the run like a normal
// return.
void CHttpImageThread::RunStream() {
    Run run;
    // Kept outside the try block so that the pause at the end also follows a run that ended by an
    // exception.
    bool axis = false;
    try {
        // The run works on its own copy, so host, user and camera data cannot change under it
        // while the stream is open.
        KXC_CopyServerInfo(*record_, run.copy);
        cmd_.Connect(record_, run.copy.host, run.copy.port,
                     run.copy.address.empty() ? run.copy.host : run.copy.address, run.copy.user, run.copy.password,
                     kStreamTimeoutMs);
        cmd_.SetConnectionID(*record_, connection_id_);
        int32_t which = camera_;
        const KXC_CameraInfo* c = KXC_FindCameraInfo(run.copy, which);
        run.camera = c != nullptr ? *c : run.copy.cameras[0];
        if (image_size_ == 0) image_size_ = run.camera.image_size;
        run.callback = run.copy.callback;
        run.server_class = cmd_.GetServerClass(*record_);
        run.rate = frame_rate_;
        axis = run.server_class == 8;
        run.single = run.copy.camera_count < 2;
        const nvr_ClientSettings* settings = GetClientSettings();
        // Without client settings automatic adjustment counts as switched on.
        const bool auto_adjust = settings == nullptr || settings->AutoAdjustment.load() != 0;
        if (run.camera.video_mode == kMpeg4Mode) {
            RunMpeg4(run);
        } else if (auto_adjust && regulated_ && !axis) {
            // The scope of this object is the whole stills run; the priority goes back when
            // RunStills returns or throws.
            const BelowNormalPriority lowered;
            (void)cmd_.VH_SetVideoMode(*record_, 15);
            RunStills(run);
        } else {
            // For class 8 the request names a camera even when the server has just one.
            run.single = run.single && !axis;
            RunMultipart(run);
        }
    } catch (const StreamError& e) {
        kxc_HttpCommand::vh_LogError(kClass, "MainLoop", kCommand, e.message, "");
    } catch (const kxc_UserException& e) {
        kxc_HttpCommand::vh_LogError(kClass, "MainLoop", "CUserException", e.message, "");
    } catch (const kxc_InternetException& e) {
        kxc_HttpCommand::vh_LogError(kClass, "MainLoop", "CInternetException", e.text, "");
    }
    if (axis) std::this_thread::sleep_for(kxc_WaitTime(kxc_Wait::AxisStreamPause));
}

void CHttpImageThread::OpenRequest(const std::u16string& url, bool maker_headers, const char* name) {
    if (!cmd_.vh_OpenRequest(record_, url)) throw StreamError{std::string(name) + ": Failed to open request"};
    // A stop that came before the request was open found nothing to abort.
    if (Stopping()) (void)cmd_.VH_kill();
    if (maker_headers && (!cmd_.vh_AddRequestHeaders("Cache-Control: no-cache\r\n") ||
                          !cmd_.vh_AddRequestHeaders("Connection: keep-alive\r\n")))
        throw StreamError{std::string(name) + ": Failed to add request headers"};
}

// The consumed count covers the line end, which the text lacks. Five characters out of six bytes
// therefore get their newline back, and an empty line becomes "\n" with a true result, distinct
// from the end of the stream, where the count is 0 or less.
bool CHttpImageThread::ReadLine(std::string& line) {
    std::u16string wide;
    const int32_t consumed = cmd_.vh_ReadRawLineCount(wide);
    if (consumed <= 0) return false;
    line.assign(wide.begin(), wide.end());  // Latin-1: one unit a byte
    if (size_t(consumed) > wide.size()) line.push_back('\n');
    return true;
}

// The slot is locked from IB_GetAddImageBuffer on, so each way out must unlock or commit it first.
// A short or damaged frame is committed too, but the throw that follows keeps the caller from
// delivering it.
size_t CHttpImageThread::ReceiveJpeg(size_t n, bool trailer) {
    static const std::string kShort = "Expected jpeg image data size could not be read.  Aborting operation.";
    IB_ImageBuffer& b = *buffer_;
    int32_t slot = 0;
    uint8_t* data = nullptr;
    if (!b.IB_GetAddImageBuffer(slot, data)) throw StreamError{"image buffer lock failure."};
    if (b.IB_GetSlotCapacity(slot) < n) {
        const bool grown = b.IB_GrowImageSlot(slot, n, false);
        b.IB_UnlockImage(slot);
        if (!grown) throw StreamError{"memory allocate error"};
        // Growing may move the slot's memory, so the old pointer is given up and the slot is asked
        // for again. Its capacity is tested anew before anything is written.
        if (!b.IB_GetAddImageBuffer(slot, data)) throw StreamError{"image buffer lock failure."};
        if (b.IB_GetSlotCapacity(slot) < n) {
            b.IB_UnlockImage(slot);
            throw StreamError{"image buffer lock failure."};
        }
    }
    size_t got = 0;
    try {
        got = size_t(std::max(0, cmd_.vh_ReadBytes(data, n)));
        // In a multipart stream a line end follows the image. Left unread, it would reach
        // kxc_ReadPartHeader as a blank line and end the next header at once with size 0.
        if (trailer && got == n) {
            uint8_t crlf[2];
            (void)cmd_.vh_ReadBytes(crlf, 2);
        }
    } catch (const kxc_InternetException& e) {
        kxc_HttpCommand::vh_LogError(kClass, "vh_ReadImageStreamImage problem", kCommand, e.text, "");
        // A read error counts as nothing received: the code goes on, commits an empty slot and
        // then throws for the short frame.
        got = 0;
    }
    size_t size = got;
    // Only a complete frame is repaired. With n = 5000, a surplus last byte gives 4999, and a
    // missing end byte gives 5001.
    if (got == n) {
        const int repair = kxc_JpegEndRepair(data, n);
        if (repair < 0) {
            size = n - 1;
        } else if (repair > 0) {
            if (b.IB_GetSlotCapacity(slot) < n + 1) {
                // The frame is already in the slot and has to survive the growth, so it is copied
                // out and put back into the new memory.
                std::vector<uint8_t> aside(data, data + n);
                if (!b.IB_GrowImageSlot(slot, n + 1, false)) {
                    b.IB_UnlockImage(slot);
                    throw StreamError{"memory allocate error"};
                }
                // The slot stays locked through its growth; its new memory is found again.
                b.IB_UnlockImage(slot);
                if (!b.IB_GetAddImageBuffer(slot, data) || b.IB_GetSlotCapacity(slot) < n + 1) {
                    if (data != nullptr) b.IB_UnlockImage(slot);
                    throw StreamError{"image buffer lock failure."};
                }
                std::memcpy(data, aside.data(), n);
            }
            data[n] = 0xD9;
            size = n + 1;
        }
    }
    // Counts what came over the wire, so a byte added by the repair is not included.
    bytes_received_.fetch_add(got, std::memory_order_relaxed);
    // Both ends are checked before the commit, while the slot is still locked and `data` valid. A
    // JPEG image starts with FF D8 and ends with FF D9.
    const bool starts = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    const bool ends = size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
    b.IB_CommitImage(slot, size);
    if (got < n) throw StreamError{kShort};
    if (!starts) throw StreamError{"Unexpected data in the image buffer."};
    if (!ends) throw StreamError{kShort};
    return size;
}

// The callback gets the whole buffer rather than a slot, so the frame must be committed before
// this call. Frames are counted even without a callback.
void CHttpImageThread::Deliver(const Run& run, int32_t camera) {
    frames_delivered_.fetch_add(1, std::memory_order_relaxed);
    if (run.callback != nullptr) run.callback->ImageCallback(buffer_.get(), camera, 1);
}

void CHttpImageThread::RunMultipart(const Run& run) {
    const char* name = "VH_GetImageStream";
    // A request that names its camera names the one shown (a server that is
    // not multiplexed has camera number 0 here, yet numbers its cameras).
    const int32_t named = run.single ? 0 : camera_ != 0 ? camera_ : std::max(run.camera.camera_id, 1);
    const std::u16string url = cmd_.builder().MakeReqMsgGetImageStream(
        cmd_.build_context(run.server_class), run.camera, named, run.rate, image_size_);
    OpenRequest(url, maker_class(run.server_class), name);
    if (!cmd_.vh_SendRequest()) throw StreamError{std::string(name) + ": Failed to send request"};
    // The head class is tested before the server class, so 6 or 7 selects the Sony format even on
    // a class 8 server.
    kxc_PartFormat format = kxc_PartFormat::Maker;
    if (run.camera.head_class == 6 || run.camera.head_class == 7)
        format = kxc_PartFormat::Sony;
    else if (run.server_class == 8)
        format = kxc_PartFormat::Axis;
    auto line = [this](std::string& l) { return ReadLine(l); };
    // Apart from a kill the loop ends only by an exception. StopStream and ChangeFrameRate reach
    // it through the aborted read, which fails the header or the image.
    while (CheckKill() != NVR_THREAD_KILLED) {
        const int64_t size = kxc_ReadPartHeader(format, "MoonfieldImage", line);
        if (size < 0) throw StreamError{"Expected jpeg image data size could not be read.  Aborting operation."};
        if (size == 0) throw StreamError{"no image expected from camera (size 0)"};
        (void)ReceiveJpeg(size_t(size), true);
        Deliver(run, camera_);
    }
}

void CHttpImageThread::RunStills(const Run& run) {
    const char* name = "VH_GetImageWithFramerateCtrl";
    kxc_StillPacer pacer(run.rate);
    still_pause_ = pacer.Pause();
    // Puts StillPause back to -1 however the run ends, by return or by exception.
    struct Ended {
        std::atomic<int32_t>& pause;
        ~Ended() { pause = -1; }
    } ended{still_pause_};
    const std::u16string url = cmd_.builder().MakeReqMsgGetImage(cmd_.build_context(run.server_class));
    OpenRequest(url, maker_class(run.server_class), name);
    const bool mux = run.copy.multiplexed != 0 && maker_class(run.server_class);
    // The request is opened once and sent again for each still.
    for (;;) {
        if (!cmd_.vh_SendRequest()) throw StreamError{std::string(name) + ": Failed to send request"};
        if (CheckKill() == NVR_THREAD_KILLED) return;
        int32_t length = 0;
        if (!cmd_.vh_GetContentLength(length))
            throw StreamError{std::string(name) + ": Failed to get content length"};
        // The length comes from the server, so it is held to the frame limit before ReceiveJpeg
        // grows a slot to that size.
        if (length <= 0 || size_t(length) > kxc_kMaxJpegFrame)
            throw StreamError{"Expected jpeg image data size could not be read.  Aborting operation."};
        const size_t size = ReceiveJpeg(size_t(length), false);
        int32_t camera = 0;
        // A multiplexed server sends stills of several cameras, and the number stands in the image
        // itself. It is read from the frame just committed; in other cases the callback gets 0.
        if (mux) {
            int32_t slot = 0;
            uint8_t* data = nullptr;
            size_t held = 0;
            if (buffer_->IB_LockLatestImage(slot, data, held)) {
                camera = kxc_MuxCameraNumber(data, held);
                buffer_->IB_UnlockImage(slot);
            }
        }
        Deliver(run, camera);
        // The clock is read after the delivery, so time spent in the callback counts as part of
        // the frame interval.
        const int64_t pause = pacer.AfterFrame(size, now_ms());
        still_pause_ = int32_t(pause);
        // The whole pause in steps of at most 100 ms, each ended early by a stop. A remainder
        // left unslept would make a pause below one step no pause at all: a camera that answers
        // at once then measures far above the rate asked for, and the regulator answers with its
        // longest pause (10 s) where a pause of 1000 / rate ms was meant.
        for (int64_t left = pause; left > 0; left -= kPauseStepMs) {
            // A kill wakes the wait at once, while a stop or a new rate is noticed at the end of a
            // step. A pause of 250 ms becomes waits of 100, 100 and 50 ms.
            if (KillEvent().wait(std::chrono::milliseconds(std::min(left, kPauseStepMs))) || Stopping()) return;
        }
    }
}

// The end is told twice: as a frame of four zero bytes, which adds to the delivered count, and as
// a callback without a buffer. The second is sent even if no slot was free.
void CHttpImageThread::SendEndSignal(const Run& run) {
    int32_t slot = 0;
    uint8_t* data = nullptr;
    if (buffer_->IB_GetAddImageBuffer(slot, data)) {
        // Every slot holds 100000 bytes or more: four fit.
        std::memset(data, 0, 4);
        buffer_->IB_CommitImage(slot, 4);
        Deliver(run, camera_);
    }
    if (run.callback != nullptr) run.callback->ImageCallback(nullptr, camera_, 1);
}

// The reader thread only takes fragments off the connection, while this thread copies them into
// slots and delivers them. A slow callback thus costs dropped fragments instead of holding up the
// reading.
void CHttpImageThread::RunMpeg4(const Run& run) {
    const char* name = "VH_GetMP4Stream";
    const std::u16string url = cmd_.builder().MakeReqMsgGetMP4Stream(cmd_.build_context(run.server_class));
    OpenRequest(url, true, name);
    if (!cmd_.vh_SendRequest()) throw StreamError{std::string(name) + ": Failed to send request"};

    // Declared before the reader and its Join guard, so it is destroyed after the join and the
    // reader never posts to a dead queue.
    kxc_FragmentQueue queue;
    std::thread reader = platform::thread::named_thread("kxc-mp4read", [this, &queue] {
        bool failed = false;
        try {
            std::vector<uint8_t> fragment;
            auto read = [this](uint8_t* p, size_t n) { return size_t(cmd_.vh_ReadBytes(p, n)) == n; };
            for (;;) {
                const kxc_FragmentResult r = kxc_ReadMpeg4Fragment(read, fragment);
                if (r == kxc_FragmentResult::Error) {
                    kxc_HttpCommand::vh_LogError(kClass, "vh_SetMP4Recv", kCommand, "MP4 box size out of bounds", "");
                    failed = true;
                    break;
                }
                if (r == kxc_FragmentResult::Ended) break;
                // Fragments that the full queue then drops are counted here too.
                bytes_received_.fetch_add(fragment.size(), std::memory_order_relaxed);
                if (!queue.Push(std::move(fragment)))
                    fragments_dropped_.fetch_add(1, std::memory_order_relaxed);
                fragment = {};
            }
        } catch (const kxc_InternetException& e) {
            kxc_HttpCommand::vh_LogError(kClass, "vh_SetMP4Recv", kCommand, e.text, "");
        }
        // Reached after a caught read error as well. Without the end marker Pop below would wait
        // for ever. Only a bad box sets `failed`; a read error is logged and then looks like a
        // normal end.
        queue.End(failed);
    });
    // The reader ends at the stream's end, a read error or the abort below.
    struct Join {
        CHttpImageThread* self;
        std::thread& t;
        // The abort comes first because the reader may be blocked in a read, and the join would
        // then not return. The guard also covers exceptions: destroying a thread that is still
        // joinable ends the program.
        ~Join() {
            (void)self->cmd_.VH_kill();
            t.join();
        }
    } join{this, reader};

    std::vector<uint8_t> fragment;
    bool failed = false;
    while (queue.Pop(fragment, failed)) {
        if (CheckKill() == NVR_THREAD_KILLED) return;
        if (nvr_GetFrameType(fragment.data(), fragment.size(), false) == NVR_FRAME_JPEG)
            throw StreamError{"Expected MP4 data could not be read. Aborting operation."};
        int32_t slot = 0;
        uint8_t* data = nullptr;
        if (!buffer_->IB_GetAddImageBuffer(slot, data))
            throw StreamError{"Could not IB_GetAddImageBuffer(). Aborting operation."};
        if (buffer_->IB_GetSlotCapacity(slot) < fragment.size()) {
            const bool grown = buffer_->IB_GrowImageSlot(slot, fragment.size(), false);
            buffer_->IB_UnlockImage(slot);
            if (!grown) throw StreamError{"memory allocate error"};
            if (!buffer_->IB_GetAddImageBuffer(slot, data))
                throw StreamError{"Could not IB_GetAddImageBuffer(). Aborting operation."};
            if (buffer_->IB_GetSlotCapacity(slot) < fragment.size()) {
                buffer_->IB_UnlockImage(slot);
                throw StreamError{"Could not IB_GetAddImageBuffer(). Aborting operation."};
            }
        }
        std::memcpy(data, fragment.data(), fragment.size());
        buffer_->IB_CommitImage(slot, fragment.size());
        Deliver(run, camera_);
    }
    // The reader has ended: the camera's end, a cut stream or a bad box. A
    // stop of ours is no end of the stream.
    if (Stopping()) return;
    // The end signal goes out before the throw, so the callback hears of the end after a bad box
    // too.
    SendEndSignal(run);
    if (failed) throw StreamError{"MP4 stream error. Aborting operation."};
}
