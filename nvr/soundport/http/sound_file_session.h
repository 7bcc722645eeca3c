// SoundFileRequestSession: a request on a camera server's sound-file paths
// (query, upload, play, stop, delete). It GETs its path, or POSTs it with a
// body, reads the camera's text reply into one of the control's error codes
// and, with a completion message, posts it to the control's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/soundport/http/http_session.h"
#include "platform/thread/dispatcher.h"

namespace soundport {

class SoundFileRequestSession final : public SettingRequestSession {
  public:
    // `target` may be null: the session then posts nothing.
    explicit SoundFileRequestSession(platform::thread::Dispatcher* target = nullptr)
        : SettingRequestSession(0), target_(target) {}
    ~SoundFileRequestSession() override;

    void Run() override;

    // A body makes the request a POST.
    void SetBody(std::vector<uint8_t> body) {
        body_ = std::move(body);
        has_body_ = true;
    }
    void SetContentType(const std::string& type) { content_type_ = type; }
    // 0 posts nothing. The message's wparam is the exit code (0 done, 1 the
    // camera answered "Canceled", -1 failed), its lparam the error code.
    void SetCompletionMessage(uint32_t message) { completion_.store(message); }

    // The error code of a camera's 200 reply text to `path`.
    static int ReplyError(std::string_view text, std::string_view path);
    // The error code of any other status.
    static int StatusError(int status);

  private:
    const char* WorkerName() const override { return "sp-soundfile"; }
    void Complete(int exit_code, int error);

    platform::thread::Dispatcher* target_;
    bool has_body_ = false;
    std::vector<uint8_t> body_;
    std::string content_type_ = "text/plain";
    std::atomic<uint32_t> completion_{0};
};

}  // namespace soundport
