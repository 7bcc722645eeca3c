// CQVHDecordThread ("msDecode"): every live JPEG the main worker fetches is handed over here
// (SubmitImage), decoded into a `CImgBuffer` (coefficients and picture), written untouched into
// the test video while a recording runs, and offered to the listener. One image in flight:
// SubmitImage blocks (without spinning) until the previous image has been processed, or a stop
// is asked for.
//
// Threads: SubmitImage on the main worker's thread; StartRecording, StopRecording and
// SetRecordStatus on the user-interface thread; the body on its own. Locks, nested in this
// order: image (the pending block, the first-frame flag; held while an image is processed),
// writer, status. Frame times run on the injected clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/dib/dib.h"
#include "platform/thread/event.h"
#include "tools/motionsetup/core/measure/ms_img_buffer.h"
#include "tools/motionsetup/core/ms_avi_file.h"
#include "tools/motionsetup/core/ms_thread.h"

class CQVHDecordThreadEventLisner {
  public:
    // (4, -4): a frame could not be written into the test video.
    virtual void OnRecordStatus(int type, int code) = 0;
    // A decoded image; the listener may move it out (and answers nonzero).
    virtual int OnDecodedImage(std::unique_ptr<CImgBuffer>& image) = 0;

  protected:
    ~CQVHDecordThreadEventLisner() = default;
};

class CQVHDecordThread final : public CMotionSetupThread {
  public:
    static constexpr int kVideoWidth = 768, kVideoHeight = 576, kVideoFps = 30;

    explicit CQVHDecordThread(CQVHDecordThreadEventLisner* listener,
                              platform::clock::Clock& clock = platform::clock::real_clock());
    ~CQVHDecordThread() override;

    // 1: the worker took the block (and frees it); 0: a stop came first (the caller keeps it).
    int SubmitImage(DibGlobal block, uint32_t length);
    // 1 when a new test video was created (never over an existing file) and recording began.
    int StartRecording(const std::filesystem::path& path);
    // 1 when a recording was ended (and with `remove`, its file deleted).
    int StopRecording(bool remove);
    // Bit 0 of the status word written with every frame.
    int SetRecordStatus(bool hold);

  protected:
    int Run() override;

  private:
    void Process(DibGlobal block, uint32_t length);
    uint32_t NowMs();

    CQVHDecordThreadEventLisner* listener_;
    std::mutex image_lock_;
    DibGlobal pending_ = nullptr;
    uint32_t pending_length_ = 0;
    bool first_frame_ = false;
    // busy: an image pending or being processed; free_: the opposite, for SubmitImage to wait on.
    platform::thread::Event busy_{platform::thread::Event::Reset::kManual};
    platform::thread::Event free_{platform::thread::Event::Reset::kManual, true};
    std::mutex writer_lock_;
    std::unique_ptr<CMotionSetupAviWriteFile> writer_;
    uint32_t start_ms_ = 0;
    std::mutex status_lock_;
    uint32_t status_ = 0;
};
