// The camera image sessions: a loop that fetches one JPEG picture per request
// (OneShotImageSession, "/-qvhttp-01-/GetOneShot"), decodes it into the
// control's bitmap and waits until the control has taken it; and the
// camera-server form the control uses (CameraServerImageSession), which
// opens the camera's session first, asks for "GetLiveImage?<session>" and
// closes the session at the end.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/soundport/audio/worker_thread.h"
#include "nvr/soundport/http/http_session.h"
#include "platform/clock/clock.h"
#include "platform/thread/dispatcher.h"

namespace soundport {

// A picture: a device-independent bitmap (header, colour table, rows) in a
// buffer the control owns.
struct PictureRecord {
    uint8_t* data = nullptr;
    size_t capacity = 0;  // bytes at data
    int size = 0;         // bytes of the bitmap in it
    int time_stamp = 0;
    int reserved = 0;
};

// The control's picture buffer: 768 x 576 pixels of 24 bits and a header.
inline constexpr size_t kPictureBufferBytes = 1327144;

enum class DecodeResult { kDecoded, kUndecodable, kTooLarge };

// Decodes a JPEG picture into a 24-bit bottom-up bitmap in `target` (grey
// pictures too). kTooLarge leaves the target untouched.
DecodeResult DecodeJpegToDib(const uint8_t* jpeg, size_t size, PictureRecord* target);

class OneShotImageSession : public HttpSession {
  public:
    // `consumed` is set by the control when it has taken a picture;
    // `target` receives the pictures.
    OneShotImageSession(platform::thread::Dispatcher* control, WaitableEvent* consumed, PictureRecord* target,
                        platform::clock::Clock& clock = platform::clock::real_clock());
    ~OneShotImageSession() override;

    void Run() override;
    void Initialize() override;
    void Stop() override;
    void SetTarget(const std::string& host) override;
    void SetFrameRate(int rate) { frame_rate_ = rate < 1 ? 1 : rate; }
    const std::string& Url() const { return url_; }

  protected:
    const char* WorkerName() const override { return "sp-image"; }
    void PictureStop();
    void PostFailed(intptr_t code);

    platform::thread::Dispatcher* control_;
    WaitableEvent* consumed_;
    PictureRecord* picture_;
    platform::clock::Clock& clock_;
    int frame_rate_ = 30;
};

class CameraServerImageSession final : public OneShotImageSession {
  public:
    CameraServerImageSession(platform::thread::Dispatcher* control, WaitableEvent* consumed,
                             PictureRecord* target,
                             platform::clock::Clock& clock = platform::clock::real_clock());
    ~CameraServerImageSession() override;

    // Opens the camera's session and starts the picture loop; a failure is
    // posted as WM_SP_PICTURE_FAILED.
    void Start() override;
    // Ends the loop, then closes the camera's session.
    void Stop() override;
    void SetTarget(const std::string& host) override;
    void SetProxy(const std::string& host, int port) override;
    void SetCredentials(const std::string& user, const std::string& password) override;
    void SetConnectTimeout(int seconds) override;
    void SetReceiveTimeout(int seconds) override;

    const std::string& SessionReply() const { return session_reply_; }

  private:
    const char* WorkerName() const override { return "sp-campicture"; }

    TextRequestSession member_;
    std::string session_reply_;
};

}  // namespace soundport
