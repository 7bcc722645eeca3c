// The decode and recording worker.
#include "tools/motionsetup/core/camera/ms_decode_thread.h"

#include <chrono>
#include <system_error>

CQVHDecordThread::CQVHDecordThread(CQVHDecordThreadEventLisner* listener, platform::clock::Clock& clock)
    : CMotionSetupThread("msDecode", clock), listener_(listener) {}

CQVHDecordThread::~CQVHDecordThread() {
    // The lines below touch `pending_` without image_lock_, which relies on the worker body having
    // ended here. A block that was submitted but never processed is freed next.
    Shutdown();
    if (pending_) platform::dib::global_free(pending_);
    std::unique_ptr<CMotionSetupAviWriteFile> writer;
    {
        std::lock_guard g(writer_lock_);
        writer = std::move(writer_);
    }
    if (writer) (void)writer->Close();  // the file is kept
}

uint32_t CQVHDecordThread::NowMs() {
    // The 32-bit count wraps after about 49.7 days; the unsigned subtraction in Process still
    // gives the right distance across one wrap.
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic_now().time_since_epoch()).count());
}

int CQVHDecordThread::SubmitImage(DibGlobal block, uint32_t length) {
    if (!HasWorker()) return 0;
    platform::thread::Event* events[] = {&QuitEvent(), &free_};
    if (platform::thread::Event::wait_any(events) != 1) return 0;
    std::lock_guard g(image_lock_);
    pending_ = block;
    pending_length_ = length;
    // Both events change under image_lock_, which the worker needs before it can process the
    // block. Its free_.set() therefore cannot come before this reset and be wiped out by it, which
    // would leave the next SubmitImage waiting until a stop.
    free_.reset();
    busy_.set();
    return 1;
}

int CQVHDecordThread::Run() {
    platform::thread::Event* events[] = {&QuitEvent(), &busy_};
    while (platform::thread::Event::wait_any(events) == 1) {
        {
            std::lock_guard g(image_lock_);
            if (pending_) {
                Process(pending_, pending_length_);
                platform::dib::global_free(pending_);
                pending_ = nullptr;
            }
        }
        // This must come before free_.set(): once `free_` is set, SubmitImage may set `busy_` at
        // once, and a later reset would lose that wake-up.
        busy_.reset();
        free_.set();
    }
    return 1;
}

void CQVHDecordThread::Process(DibGlobal block, uint32_t length) {
    auto image = std::make_unique<CImgBuffer>();
    if (!image->SetJpeg(block, length)) return;
    {
        std::lock_guard w(writer_lock_);
        const uint8_t* jpeg = writer_ ? platform::dib::global_lock(block) : nullptr;
        if (jpeg) {
            uint32_t time_ms = 0;
            // Frame times count from the first frame of the recording, not from StartRecording:
            // frames at 5000 and 5033 ms get 0 and 33.
            if (first_frame_) {
                start_ms_ = NowMs();
                first_frame_ = false;
            } else {
                time_ms = NowMs() - start_ms_;
            }
            uint32_t status;
            {
                std::lock_guard s(status_lock_);
                status = status_;
            }
            const bool written = writer_->WriteFrame(jpeg, length, time_ms, status);
            platform::dib::global_unlock(block);
            // The listener runs here with the image and writer locks held, so it must not call
            // StartRecording or StopRecording from this callback.
            if (!written && listener_) listener_->OnRecordStatus(4, -4);
        }
    }
    if (listener_) (void)listener_->OnDecodedImage(image);
}

int CQVHDecordThread::StartRecording(const std::filesystem::path& path) {
    {
        std::lock_guard g(writer_lock_);
        if (writer_) return 0;
    }
    auto writer = std::make_unique<CMotionSetupAviWriteFile>(path, kVideoWidth, kVideoHeight, kVideoFps);
    if (!writer->Create()) return 0;
    // Waits for an image in progress, so the first-frame flag does not change under Process. The
    // writer check is repeated below because no lock was held while the file was created.
    std::lock_guard image(image_lock_);
    first_frame_ = true;
    std::lock_guard g(writer_lock_);
    if (writer_) {
        // Another start won meanwhile: this file goes again.
        (void)writer->Close();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return 0;
    }
    writer_ = std::move(writer);
    return 1;
}

int CQVHDecordThread::StopRecording(bool remove) {
    std::unique_ptr<CMotionSetupAviWriteFile> writer;
    {
        std::lock_guard g(writer_lock_);
        // Taking the writer out under the lock lets a frame being written finish first; later
        // frames find no writer, and the file is closed without holding up the worker.
        writer = std::move(writer_);
    }
    if (!writer) return 0;
    const std::filesystem::path path = writer->path();
    (void)writer->Close();
    writer.reset();
    if (remove) {
        std::error_code ec;
        // False also when the file was already gone; the result is then 0 although the recording
        // has ended.
        if (!std::filesystem::remove(path, ec)) return 0;
    }
    return 1;
}

int CQVHDecordThread::SetRecordStatus(bool hold) {
    std::lock_guard g(status_lock_);
    status_ = hold ? (status_ | 1u) : (status_ & ~1u);
    return 1;
}
