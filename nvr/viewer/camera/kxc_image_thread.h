// CHttpImageThread: the live image thread of one camera of a session. It
// waits until some client wants the camera's images, then keeps one stream
// open on its own channel: a multipart JPEG stream, JPEG stills paced by the
// regulator, or an MPEG-4 stream whose fragments a reader thread splits off.
// Every frame lands in the thread's IB_ImageBuffer and goes to the session's
// ImageCallback. A stream stopped or restarted on purpose sends the thread
// back to waiting; a stream that ends by itself ends the thread and sets the
// main thread's child-died event (the connection counts as lost).
//
// Regulated stills (kxc_StillPacer) run 5 nice steps below the thread's own priority; the current
// pause is readable as StillPause. Each stream runs on the thread's own channel (30 s time-outs).
// kxc_FragmentQueue holds two places on platform/thread's message queue; the end marker always
// passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_live_frames.h"
#include "nvr/viewer/camera/kxc_main_thread.h"
#include "nvr/viewer/foundation/nvr_thread_object.h"
#include "platform/thread/event.h"
#include "platform/thread/message_queue.h"
#include "vh_protocol.h"

// The queue between the MPEG-4 reader thread and the image thread: at most
// two fragments wait (a third is dropped, the newest), and the end marker,
// posted once the reader ends for any reason, is never dropped.
class kxc_FragmentQueue {
  public:
    static constexpr size_t kMaxWaiting = 2;
    // False when the fragment was dropped.
    bool Push(std::vector<uint8_t> fragment);
    // The reader's last post: `failed` when it ended on a stream error.
    void End(bool failed);
    // Waits for the next fragment; false once the end marker is taken
    // (`failed` then tells how the reader ended).
    bool Pop(std::vector<uint8_t>& fragment, bool& failed);

  private:
    platform::thread::MessageQueue queue_{kMaxWaiting};
};

// Makes the session's image threads (install with KXC_SetImageThreadFactory).
KXC_ImageThreadFactory kxc_ImageThreadFactory();

class CHttpImageThread : public nvr_CThreadObject, public KXC_ImageThreadIF {
  public:
    // `child_died` is the main thread's; set when a stream ends by itself.
    CHttpImageThread(KXC_CameraServerInfo* record, platform::thread::Event* child_died,
                     std::u16string connection_id, int32_t camera);
    // Signals the kill, aborts the open request and joins the thread.
    ~CHttpImageThread() override;

    // Named "kxc-image", on a multiplexed server with its camera's number ("kxc-image2").
    bool Start() override {
        return StartThread(camera_ != 0 ? "kxc-image" + std::to_string(camera_) : "kxc-image",
                           NVR_THREAD_PRIORITY_NORMAL);
    }
    void StartStream(bool regulated) override;
    void StopStream() override;
    void StopForGood() override { Stop(); }
    // The size of the next stream request, and the stream mode it asks for: choice 5 the
    // MPEG-4 stream, any other choice a JPEG stream (servers of classes 1 to 5; the others have
    // no MPEG-4 stream and keep their mode). The mode is stored in the selected camera's record,
    // where the next stream and GetStreamCodec read it.
    void SetImageSize(int32_t size) override;
    void SetFrameRate(float rate) override { ChangeFrameRate(rate); }

    // Interrupts the stream to run again at the new rate.
    void ChangeFrameRate(float rate);
    // Before deletion: no restart, no child-died notice, request aborted.
    void Stop();
    // Video mode of the record's selected camera.
    int32_t GetCodec();

    // Running totals since construction, from any thread: bytes taken from
    // the streams as frames or fragments, frames handed to ImageCallback,
    // MPEG-4 fragments the full queue dropped.
    uint64_t BytesReceived() const { return bytes_received_.load(); }
    uint64_t FramesDelivered() const { return frames_delivered_.load(); }
    uint64_t FragmentsDropped() const { return fragments_dropped_.load(); }
    // The regulated stills' pause before the next request, in ms, as the
    // regulator set it after the last frame; -1 while no stills run.
    int32_t StillPause() const { return still_pause_.load(); }

  protected:
    void MainLoop() override;
    void OnKillRequested() override { (void)cmd_.VH_kill(); }

  private:
    struct StreamError {
        std::string message;
    };
    // What a stream run needs, fixed at its start.
    struct Run {
        KXC_CameraServerInfo copy;  // the record as the run began
        KXC_CameraInfo camera;      // the camera's record (camera 0: the selected camera)
        KXC_CameraCallbackIF* callback = nullptr;
        int32_t server_class = 0;
        float rate = 0;
        bool single = false;  // the request names no camera
    };

    void RunStream();
    void RunMultipart(const Run& run);
    void RunStills(const Run& run);
    void RunMpeg4(const Run& run);
    // Opens the run's request; a stop that came first aborts it.
    void OpenRequest(const std::u16string& url, bool maker_headers, const char* name);
    // Reads a JPEG frame of `n` bytes into a slot, repairs its end, commits
    // it and answers its length; throws StreamError.
    size_t ReceiveJpeg(size_t n, bool trailer);
    void Deliver(const Run& run, int32_t camera);
    void SendEndSignal(const Run& run);
    bool Stopping();
    bool ReadLine(std::string& line);

    KXC_CameraServerInfo* record_;
    std::atomic<platform::thread::Event*> child_died_;
    std::u16string connection_id_;
    const int32_t camera_;
    kxc_HttpCommand cmd_;
    std::atomic<float> frame_rate_;
    platform::thread::Event stream_wanted_{platform::thread::Event::Reset::kManual};
    std::atomic<int32_t> restart_{0};
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> regulated_{false};
    std::atomic<int32_t> image_size_{0};
    std::unique_ptr<IB_ImageBuffer> buffer_;  // lives as long as MainLoop
    std::atomic<uint64_t> bytes_received_{0}, frames_delivered_{0}, fragments_dropped_{0};
    std::atomic<int32_t> still_pause_{-1};
};
