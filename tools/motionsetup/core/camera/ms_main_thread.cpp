// The camera connection's main worker and the image rate regulation.
#include "tools/motionsetup/core/camera/ms_main_thread.h"

#include <algorithm>
#include <chrono>

#include "platform/text/ascii.h"

using std::chrono::milliseconds;

// Construction counts as a tick, so the first call of Tick already measures an interval: the time
// from here to the first image.
CFrameRate::CFrameRate(platform::clock::Clock& clock) : clock_(&clock) {
    have_last_ = true;
    last_ms_ = NowMs();
}

int64_t CFrameRate::NowMs() const {
    return std::chrono::duration_cast<milliseconds>(clock_->monotonic_now().time_since_epoch()).count();
}

// Positive intervals go round a ring of five, the newest over the oldest. Zero marks a slot not
// yet filled, and slots fill from index 0, so the sum can stop at the first zero. With 100 and 120
// stored the result is 220 / 2 = 110.
int64_t CFrameRate::Tick() {
    const int64_t now = NowMs();
    if (have_last_ && now - last_ms_ > 0) {
        intervals_[size_t(position_)] = now - last_ms_;
        position_ = (position_ + 1) % int(intervals_.size());
    }
    have_last_ = true;
    last_ms_ = now;
    int64_t sum = 0, n = 0;
    for (int64_t v : intervals_) {
        if (v == 0) break;
        sum += v;
        ++n;
    }
    return n == 0 ? 0 : sum / n;
}

// At 100 tenths the frame time is 100 ms. An average of 60 leaves a gap of 40, so a wait of 20
// grows by 8 + 1 to 29; an average of 130 then shrinks it by 6 + 1 to 22. The extra millisecond
// moves the wait even when the gap is below 5 and the division gives 0.
int64_t MS_NextImageWait(int64_t wait_ms, int64_t average_ms, int32_t target_tenths) {
    if (target_tenths <= 0) return 1;
    const int64_t frame_ms = int64_t(10000.0 / target_tenths + 0.5);
    const int64_t c = frame_ms - average_ms;
    if (c > 0) wait_ms += c / 5 + 1;
    if (c < 0) wait_ms += c / 5 - 1;
    return std::max<int64_t>(wait_ms, 1);
}

CQVHMainThread::CQVHMainThread(CQVHMainThreadEventLisner* listener, const CHttpHost& host, int time_limit_s,
                               platform::clock::Clock& clock)
    : MS_SessionWorker("msMain", host, clock),
      listener_(listener),
      time_limit_ms_(int64_t(time_limit_s) * 1000) {}

CQVHMainThread::~CQVHMainThread() {
    // Run uses this class's locks and texts, so the worker is shut down while they still exist.
    Shutdown();
}

std::string CQVHMainThread::GetSessionText() const {
    std::lock_guard g(text_lock_);
    return session_text_;
}

std::u16string CQVHMainThread::GetVersionText() const {
    std::lock_guard g(text_lock_);
    return version_;
}

void CQVHMainThread::SetTargetFrameRate(int32_t tenths) {
    std::lock_guard g(rate_lock_);
    target_rate_ = tenths;
}

int64_t CQVHMainThread::NowMs() {
    return std::chrono::duration_cast<milliseconds>(clock().monotonic_now().time_since_epoch()).count();
}

// An abort reaches only a request that is open at that moment. If it falls between two requests,
// the body may open another one and block in it; the second abort is for that case.
void CQVHMainThread::Wake() {
    AbortRequest();
    if (!WaitIdle(milliseconds(1000))) AbortRequest();
}

void CQVHMainThread::Close(CHttpSession& s) {
    CQVHttpCloseCameraServer close(GetSessionText());
    (void)s.SendCommand(close, false);
}

// Returns 1 after a requested stop, 0 after a failure. A failure path in Connect must either
// report and set `reported`, or return kFailed and leave the general (0, -1) to this method.
int CQVHMainThread::Run() {
    bool reported = false;
    const Result r = Connect(&reported);
    int result = 1;
    if (r != Result::kStopped) {
        if (r == Result::kFailed && !reported) Report(0, -1);
        result = 0;
    }
    CloseSession();
    // Cleared after Connect has returned, because its Closer needs the text to send
    // CloseCameraServer.
    std::lock_guard g(text_lock_);
    session_text_.clear();
    return result;
}

CQVHMainThread::Result CQVHMainThread::Connect(bool* reported) {
    // The limit counts from here, so opening the session uses up part of the time the camera has
    // to become ready.
    const int64_t start = NowMs();
    const int64_t limit = std::max(time_limit_ms_, kMinReadyWaitMs);
    if (StopRequested()) return Result::kStopped;
    if (!OpenSession(kConnectTimeoutMs, -1, kReceiveTimeoutMs)) return Result::kFailed;
    CHttpSession& s = session();
    // Whatever ends the run once the camera server session is open closes it.
    struct Closer {
        CQVHMainThread* self;
        ~Closer() {
            // `closer` is declared before `open` and so destroyed after it; the text has to come
            // from the member, not from `open.session`. An empty text means no session was opened,
            // and nothing is sent.
            if (!self->GetSessionText().empty()) self->Close(self->session());
        }
    } closer{this};
    if (StopRequested()) return Result::kStopped;

    CQVHttpOpenCServer open;
    if (s.SendCommand(open, false) != 1) {
        // ParseReply gives -10 for HTTP 403. Codes not handled here stay unreported until Run
        // sends (0, -1).
        if (open.failure_code == -10) {
            Report(0, -7);
            *reported = true;
        } else if (open.failure_code == 408) {
            Report(0, -2);
            *reported = true;
        }
        return Result::kFailed;
    }
    {
        std::lock_guard g(text_lock_);
        session_text_ = open.session;
    }
    const std::string& S = open.session;
    if (NowMs() - start >= limit) {
        Report(0, -3);
        *reported = true;
        return Result::kFailed;
    }
    const int ready = WaitForCamera(s, start, limit);
    if (ready == -1) return Result::kStopped;
    // -4 is a failed request not yet reported; WaitForCamera has reported -2 and -3 itself.
    if (ready == -4) return Result::kFailed;
    if (ready != 0) {
        *reported = true;
        return Result::kFailed;
    }

    if (StopRequested()) return Result::kStopped;
    CQVHttpGetSystemInfo system(host().use_proxy());
    if (s.SendCommand(system, true) != 1) return Result::kFailed;
    {
        std::lock_guard g(text_lock_);
        version_ = system.version;
    }

    if (StopRequested()) return Result::kStopped;
    CQVHttpExternalIOStatus io(S, "0");
    if (s.SendCommand(io, true) != 1) return Result::kFailed;
    if (listener_) listener_->OnExternalIO(io.input, 1);

    if (StopRequested()) return Result::kStopped;
    const Result list = CameraList(s);
    if (list != Result::kDone) return list;

    // 0 lies outside 1 to 4, so both requests go out without a camera_id.
    CQVHttpGetCameraInfo info(S, 0);
    if (s.SendCommand(info, true) != 1) return Result::kFailed;
    CQVCameraInfo record;
    info.data.ToCameraInfo(&record);
    CQVHttpGetCameraInfoEx ex(S, 0);
    if (s.SendCommand(ex, true) != 1) return Result::kFailed;
    Report(2, platform::text::ascii_iequal(std::u16string_view(record.status), u"enabled") ? 14 : 15);
    if (listener_) (void)listener_->OnCameraOperation(record.operation);

    Report(0, 0);
    const Result images = ImageLoop(s);
    *reported = true;  // the loop reports its own failures
    return images;
}

// Returns 0 once notices 11 and 14 have both come, in either order; -1 on a stop, -2 when time
// runs out, -3 on a notice it does not expect, -4 when a request fails.
int CQVHMainThread::WaitForCamera(CHttpSession& s, int64_t start, int64_t limit) {
    bool a = false, b = false;
    const std::string S = GetSessionText();
    while (!a || !b) {
        const int64_t elapsed = NowMs() - start;
        if (elapsed >= limit) break;
        if (StopRequested()) return -1;
        // The remaining time in seconds, rounded up so that the last fraction does not become a
        // timeout of 0: with a limit of 10000 and 9200 elapsed, 1799 / 1000 gives 1.
        CQVHttpGetNotice n(S, "camera_server_event", (limit - elapsed + 999) / 1000);
        if (s.SendCommand(n, true) != 1) return -4;
        switch (n.notice) {
            case 11: a = true; break;
            case 14: b = true; break;
            case 21: Report(2, 14); break;
            case 22: Report(2, 15); break;
            default: Report(0, -1); return -3;
        }
    }
    if (a && b) return 0;
    Report(0, -3);
    return -2;
}

// A list answered with 401 counts as success with number_of_cameras at -1; the loop then does not
// run and connecting goes on without entries.
CQVHMainThread::Result CQVHMainThread::CameraList(CHttpSession& s) {
    const std::string S = GetSessionText();
    CQVHttpGetCameraList list(S);
    if (s.SendCommand(list, true) != 1) return Result::kFailed;
    if (StopRequested()) return Result::kStopped;
    for (int32_t i = 0; i < list.number_of_cameras; ++i) {
        const CQVHttpNameData& entry = list.names[i];
        CQVHttpGetCameraInfo info(S, entry.camera);
        if (s.SendCommand(info, true) != 1) return Result::kFailed;
        CQVCameraInfo record;
        info.data.ToCameraInfo(&record);
        CQVHttpGetCameraInfoEx ex(S, entry.camera);
        if (s.SendCommand(ex, true) != 1) return Result::kFailed;
        if (listener_) listener_->OnCameraInfo(i, entry, record, ex.data.data);
        if (StopRequested()) return Result::kStopped;
    }
    return Result::kDone;
}

// Each round allocates a new block, because the listener may keep the previous one. The block
// belongs to this loop until OnImage returns nonzero; otherwise it is freed here, after a failed
// request too.
CQVHMainThread::Result CQVHMainThread::ImageLoop(CHttpSession& s) {
    const std::string S = GetSessionText();
    CFrameRate rate(clock());
    int64_t wait = 0;
    int refusals = 0;
    if (StopRequested()) return Result::kStopped;
    for (;;) {
        DibGlobal block = platform::dib::global_alloc(CQVHttpGetLiveImage::kImageBlockSize);
        if (!block) {
            if (!StopRequested()) Report(7, -6);
            return Result::kFailedReported;
        }
        CQVHttpGetLiveImage live(S, block);
        if (s.SendCommand(live, true) == 1) {
            const int taken = listener_ ? listener_->OnImage(block, live.length) : 0;
            if (!taken) platform::dib::global_free(block);
            // Ticks come only with received images, so an interval covers the previous wait as
            // well as the request. That is how a changed wait shows up in the average.
            const int64_t average = rate.Tick();
            int32_t target;
            {
                std::lock_guard g(rate_lock_);
                target = target_rate_;
            }
            wait = MS_NextImageWait(wait, average, target);
            if (QuitEvent().wait(milliseconds(wait), clock())) return Result::kStopped;
            refusals = 0;
        } else {
            platform::dib::global_free(block);
            // ParseReply leaves `refused` true whenever it returns 0, so false here means that no
            // reply was parsed, as after an abort.
            if (!live.refused) {
                if (!StopRequested()) Report(7, -6);
                return Result::kFailedReported;
            }
            if (s.GetStatusCode() == 403) {
                if (!listener_) return Result::kFailedReported;
                Report(0, -7);
                // A camera that keeps refusing is asked again after the regulated wait, never
                // less than a second: no tight loop of requests and reports.
                if (QuitEvent().wait(milliseconds(std::max(wait, kForbiddenWaitMs)), clock()))
                    return Result::kStopped;
            } else if (refusals >= kMaxRefusals) {
                // Three refusals since the last image are each reported and asked again; the
                // fourth ends the images. A 403 does not count towards them.
                if (!StopRequested()) Report(7, -6);
                return Result::kFailedReported;
            } else if (!listener_ || StopRequested()) {
                return Result::kFailedReported;
            } else {
                Report(7, -5);
                ++refusals;
            }
        }
        if (StopRequested()) return Result::kStopped;
    }
}
