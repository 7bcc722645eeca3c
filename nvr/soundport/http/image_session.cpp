// The image sessions' picture loop, open and close, and the JPEG decode into
// the control's bitmap.
#include "nvr/soundport/http/image_session.h"

#include <cstring>
#include <thread>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/taljpeg4/taljpeg4.h"
#include "platform/dib/dib.h"

namespace soundport {

// Fetches JPEG pictures in a loop on the worker thread and decodes them into one bitmap buffer
// shared with the control. Each decoded picture is posted as WM_SP_PICTURE, and the loop leaves
// the buffer alone until the control sets the consumed event. A failed request or a picture too
// large for the buffer is posted as WM_SP_PICTURE_FAILED and ends the loop. The camera-server form
// wraps the same loop in two text requests made through its member session: one opens the camera's
// session and supplies the end of the picture URL, the other closes it once the loop has ended.
DecodeResult DecodeJpegToDib(const uint8_t* jpeg, size_t size, PictureRecord* target) {
    if (!jpeg || size == 0 || size > size_t(INT32_MAX) || !target || !target->data)
        return DecodeResult::kUndecodable;
    jpgRHandle h = nullptr;
    if (jpgROpenMemory(jpeg, int32_t(size), 0, &h) != kJpgOk || !h) return DecodeResult::kUndecodable;
    // 24 bits whatever the picture: grey pictures are expanded, so every
    // picture of a movie has the same layout.
    jpgBitmapInfo info{};
    info.header.size = 40;
    info.header.bitCount = 24;
    // This call has no pixel buffer and serves to learn the picture's dimensions, so the size can
    // be checked before anything is written to the target.
    if (jpgRDecode(h, 0, nullptr, &info) != kJpgOk || info.header.bitCount != 24 || info.header.width <= 0 ||
        info.header.height == 0) {
        (void)jpgRClose(h);
        return DecodeResult::kUndecodable;
    }
    // Widened before the sign is changed, since negating the lowest 32-bit value would overflow. A
    // negative height marks top-down rows.
    const int64_t rows = info.header.height < 0 ? -int64_t(info.header.height) : info.header.height;
    const size_t stride = platform::dib::stride(info.header.width, 24);
    const uint64_t image = uint64_t(stride) * uint64_t(rows);
    // The 40 header bytes count too. 768 x 576 gives a stride of 2304, an image of 1327104 bytes
    // and a total of 1327144, exactly kPictureBufferBytes, so that size still fits.
    if (stride == 0 || 40 + image > target->capacity) {
        (void)jpgRClose(h);
        return DecodeResult::kTooLarge;
    }
    info.header.clrUsed = 0;
    info.header.height = int32_t(rows);  // bottom-up rows, as the movie stores them
    info.header.sizeImage = uint32_t(image);
    const uint32_t st = jpgRDecode(h, int32_t(rows), target->data + 40, &info);
    (void)jpgRClose(h);
    if (st != kJpgOk) return DecodeResult::kUndecodable;
    // Set again because the second decode was handed the same header and may have changed it.
    info.header.sizeImage = uint32_t(image);
    std::memcpy(target->data, &info.header, 40);
    target->size = int(40 + image);
    target->time_stamp = 0;
    target->reserved = 0;
    return DecodeResult::kDecoded;
}

OneShotImageSession::OneShotImageSession(platform::thread::Dispatcher* control, WaitableEvent* consumed,
                                         PictureRecord* target, platform::clock::Clock& clock)
    : HttpSession(0, 0), control_(control), consumed_(consumed), picture_(target), clock_(clock) {}

OneShotImageSession::~OneShotImageSession() {
    PictureStop();
}

void OneShotImageSession::Initialize() {
    StopWorker();
    auto c = std::make_unique<BufferedHttpConnection>();
    c->SetBlockSize(1460);
    c->SetBodyLimit(kMaxPictureBody);
    connection_ = std::move(c);
    last_status_ = 0;
    state_ = kSessionReady;
}

void OneShotImageSession::SetTarget(const std::string& host) {
    url_ = "http://" + host + "/-qvhttp-01-/GetOneShot";
}

void OneShotImageSession::PostFailed(intptr_t code) {
    if (control_) (void)control_->post(WM_SP_PICTURE_FAILED, platform::thread::Param(code), 0);
}

void OneShotImageSession::Run() {
    if (auth_) connection_->SetCredentials(user_, password_);
    connection_->SetForcedChunked(true);
    connection_->SetKeepAlive(true);
    if (proxy_) connection_->SetHttp11(true);
    connection_->SetContentType("image/jpeg");
    state_ = kSessionRequesting;
    // Whole milliseconds, fixed for the life of this worker: rate 30 gives 1000 / 31 = 32 ms, rate
    // 1 gives 500 ms. A later SetFrameRate counts from the next start.
    const auto interval = std::chrono::milliseconds(1000 / (frame_rate_ + 1));
    HttpHeaderMap headers;
    while (!stop_) {
        // One request an interval at most, counted from request to request.
        const auto started = clock_.monotonic_now();
        const int status = connection_->Get(url_, &headers, this);
        last_status_ = status;
        // Stop aborts a request in progress, and the status that results must not reach the
        // control as a failure.
        if (stop_) break;
        if (status != 200) {
            switch (status) {
                case 401:
                    PostFailed(qvaudioErrorNeedAuth);
                    break;
                case 403:
                    PostFailed(qvaudioErrorRestrictedHost);
                    break;
                case 404:
                    PostFailed(qvaudioErrorServerNoAudioSupport);
                    break;
                case 503:
                    PostFailed(qvaudioErrorServiceTime);
                    break;
                default:
                    PostFailed(qvaudioErrorConnect);
                    break;
            }
            break;
        }
        const auto& body = connection_->Body();
        // An undecodable picture is skipped without a message: the loop waits out the interval and
        // asks for the next one.
        const DecodeResult r = DecodeJpegToDib(body.data(), body.size(), picture_);
        if (r == DecodeResult::kTooLarge) {
            // A movie keeps its first picture's size: a larger camera ends it.
            PostFailed(qvaudioErrorCodec);
            break;
        }
        if (r == DecodeResult::kDecoded) {
            // Reset before the post: done afterwards, it could wipe out a Set the control had
            // already made, and the loop would wait for a picture long since taken.
            consumed_->Reset();
            if (!control_ || control_->post(WM_SP_PICTURE, platform::thread::Param(picture_), 0) !=
                                 platform::thread::PostResult::kPosted) {
                PostFailed(-1);
                break;
            }
            // The control owns the picture until it sets the event.
            const int wait_ms = int(10 * interval.count());
            while (!stop_ && !consumed_->Wait(wait_ms)) {
            }
            if (stop_) break;
        }
        // Counted from the start of the request: with 32 ms and 20 already spent, 12 remain, and a
        // slower round does not sleep at all. The naps of at most 5 ms let a stop through quickly.
        const auto next = started + interval;
        while (!stop_ && clock_.monotonic_now() < next)
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(next - clock_.monotonic_now(),
                                                                           std::chrono::milliseconds(5)));
    }
    state_ = kSessionFinished;
}

void OneShotImageSession::PictureStop() {
    stop_ = true;
    // Wakes a worker that is waiting for the control. stop_ is already true by then, so the worker
    // leaves instead of fetching another picture.
    if (consumed_) consumed_->Set();
    StopWorker();
}

void OneShotImageSession::Stop() {
    PictureStop();
    state_ = kSessionFinished;
}

CameraServerImageSession::CameraServerImageSession(platform::thread::Dispatcher* control,
                                                   WaitableEvent* consumed, PictureRecord* target,
                                                   platform::clock::Clock& clock)
    : OneShotImageSession(control, consumed, target, clock) {
    // The member needs its connection from the start, because its proxy and timeout setters drop
    // their values without one.
    member_.Initialize();
}

CameraServerImageSession::~CameraServerImageSession() {
    PictureStop();
}

void CameraServerImageSession::SetTarget(const std::string& host) {
    // Ends in the question mark on purpose: Start appends the camera's session text, so the target
    // has to be set before each Start.
    url_ = "http://" + host + "/-qvhttp-01-/GetLiveImage?";
    member_.SetTarget(host);
}

void CameraServerImageSession::SetProxy(const std::string& host, int port) {
    // The member has a connection of its own for the open and close requests, so each setting goes
    // to both sessions.
    member_.SetProxy(host, port);
    OneShotImageSession::SetProxy(host, port);
}

void CameraServerImageSession::SetCredentials(const std::string& user, const std::string& password) {
    member_.SetCredentials(user, password);
    OneShotImageSession::SetCredentials(user, password);
}

void CameraServerImageSession::SetConnectTimeout(int seconds) {
    member_.SetConnectTimeout(seconds);
    OneShotImageSession::SetConnectTimeout(seconds);
}

void CameraServerImageSession::SetReceiveTimeout(int seconds) {
    member_.SetReceiveTimeout(seconds);
    OneShotImageSession::SetReceiveTimeout(seconds);
}

void CameraServerImageSession::Start() {
    if (member_.Connection()) member_.Connection()->SetContentType("text/plain");
    if (!member_.StartRequest("/-qvhttp-01-/OpenCameraServer")) return PostFailed(qvaudioErrorError);
    member_.Wait();
    // Kept as a copy, since the close request in Stop clears the member's own reply but still
    // needs this text.
    session_reply_ = member_.Reply();
    // Tested before the empty reply: a failed request leaves the reply empty as well, and its own
    // code says more than qvaudioErrorServer.
    if (member_.ErrorCode() != 0) return PostFailed(member_.ErrorCode());
    if (session_reply_.empty()) return PostFailed(qvaudioErrorServer);
    url_ += session_reply_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!HasWorker()) {
        state_ = kSessionStarted;
        (void)StartWorker();
    }
}

void CameraServerImageSession::Stop() {
    // The loop ends first, so no picture is requested from a camera session that is being closed.
    PictureStop();
    // The member's finished request is released before it closes the session.
    member_.Stop();
    if (member_.Connection()) member_.Connection()->SetContentType("text/plain");
    if (member_.StartRequest("/-qvhttp-01-/CloseCameraServer?" + session_reply_)) member_.Wait();
    member_.Stop();
    state_ = kSessionFinished;
}

}  // namespace soundport
