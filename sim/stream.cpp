// JPEG stills, multipart JPEG streams and MPEG-4 streams as each family
// sends them; every frame sent goes into the frame log.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <tuple>

#include "platform/endian/endian.h"
#include "sim/panorama.h"
#include "sim/server_internal.h"

namespace camsim {

namespace {

// JPEG quality for a setting-protocol quality code 0-4.
int jpeg_quality(int code) {
    return 10 + 20 * std::clamp(code, 0, 4);
}

// A noisy picture or a camera view costs a whole encode of a noisy image, too slow for several
// cameras at 30 fps: the process encodes a set of them per size, quality and form once (the
// pattern's 16, the camera view's kCameraViewPictures) and every server sends them in turn. A
// maker's picture holds a "KX" segment right after its start marker, for the frame's own to
// replace. Each picture is made under its own lock, so that servers sending pictures already made
// never wait for another's encode.
std::shared_ptr<const Bytes> prepared_picture(ImageSize s, int quality, const JpegForm& form,
                                              uint32_t counter, bool maker) {
    struct Picture {
        std::mutex making;
        std::shared_ptr<const Bytes> bytes;
    };
    static std::mutex lock;
    static std::map<std::tuple<int, int, int, int, int, int, bool, uint32_t>, std::shared_ptr<Picture>>
        pictures;
    const uint32_t n = counter % (form.cameraView ? kCameraViewPictures : 16u);
    std::shared_ptr<Picture> picture;
    {
        std::lock_guard hold(lock);
        std::shared_ptr<Picture>& p =
            pictures[{s.width, s.height, quality,
                      int(form.sampling) | (form.progressive ? 8 : 0) | (form.cameraView ? 16 : 0),
                      form.restartInterval, form.noise, maker, n}];
        if (!p) p = std::make_shared<Picture>();
        picture = p;
    }
    std::lock_guard making(picture->making);
    if (!picture->bytes) {
        const KxSegment placeholder;
        auto made = std::make_shared<Bytes>(
            jpeg_test_frame(s.width, s.height, n, quality, maker ? &placeholder : nullptr, form));
        if (made->size() < 2 + kKxSegmentLength) return nullptr;
        picture->bytes = std::move(made);
    }
    return picture->bytes;
}

}  // namespace

ImageSize CameraServer::cameraSize(int camera, std::optional<ImageSize> wanted) const {
    if (wanted) return *wanted;
    std::lock_guard lock(mutex_);
    const auto& sizes = profile_.imageSizes;
    int code = profile_.cameras[size_t(camera - 1)].sizeCode;
    return sizes[size_t(std::clamp(code, 0, int(sizes.size()) - 1))];
}

Bytes CameraServer::makeFrame(int camera, std::optional<ImageSize> size, int64_t& cameraTimeMs) {
    ImageSize s = cameraSize(camera, size);
    if (profile_.md.enabled) return mdFrame(camera, s, cameraTimeMs, nullptr);
    CameraProfile cam;
    uint32_t counter = 0;
    {
        std::lock_guard lock(mutex_);
        cam = profile_.cameras[size_t(camera - 1)];
        counter = ++frameCounters_[size_t(camera - 1)];
    }
    cameraTimeMs = now_ms() + profile_.clockOffsetSeconds * 1000;
    const bool maker = is_maker(profile_.family);
    const KxSegment kx = kx_segment_at(camera, cameraTimeMs, profile_.utcOffsetMinutes, cam.sensitivity);
    if (cam.jpegForm.noise > 0 || cam.jpegForm.cameraView) {
        const std::shared_ptr<const Bytes> picture =
            prepared_picture(s, jpeg_quality(cam.quality), cam.jpegForm, counter, maker);
        if (!picture) return {};
        Bytes frame = *picture;
        if (maker) {
            const Bytes seg = kx_segment_bytes(kx);
            std::copy(seg.begin(), seg.end(), frame.begin() + 2);
        }
        return frame;
    }
    return jpeg_test_frame(s.width, s.height, counter, jpeg_quality(cam.quality), maker ? &kx : nullptr,
                           cam.jpegForm);
}

bool CameraServer::panoramaStill(Exchange& ex, int camera) {
    // A camera without a stored panorama still gives a panorama, not a picture of now: a
    // generated picture of its whole pan range, the same every time.
    PanoramaHeader h;
    h.left = -18000, h.top = 4500, h.width = 36000, h.height = 9000;
    h.imageWidth = kPanoramaWidth, h.imageHeight = kPanoramaHeight;
    h.quality = 80, h.cameraId = camera, h.captureTime = kPanoramaCaptureTime;
    const Bytes picture = panorama_file(h);
    if (picture.empty()) return errorPage(ex, "Internal Error");
    observation_.addFrame(camera, MediaKind::Jpeg, picture, now_ms(), ex.conn.id);
    Reply r;
    r.contentType = "image/jpeg";
    r.body.assign(picture.begin(), picture.end());
    return send(ex, r);
}

bool CameraServer::jpegStill(Exchange& ex, int camera, std::optional<ImageSize> size) {
    int64_t t = 0;
    Bytes frame = makeFrame(camera, size, t);
    if (ex.faultIs(FaultKind::JpegTruncated) && frame.size() > 2) frame.resize(frame.size() - 2);
    observation_.addFrame(camera, MediaKind::Jpeg, frame, t, ex.conn.id);
    Reply r;
    r.contentType = "image/jpeg";
    r.body.assign(frame.begin(), frame.end());
    return send(ex, r);
}

bool CameraServer::jpegStream(Exchange& ex, int camera, int rateThousandths, int frameCount,
                              std::optional<ImageSize> size) {
    // Boundary forms: the maker's "MoonfieldImage" and Axis "myboundary" are
    // prefixed by "--" on the wire; Sony names "--myboundary" itself.
    std::string boundaryParam, boundaryLine;
    switch (profile_.family) {
        case Family::Sony:
            boundaryParam = boundaryLine = "--myboundary";
            break;
        case Family::Axis:
            // Both header forms give the same part line.
            boundaryParam = profile_.axisBareBoundary ? "myboundary" : "--myboundary";
            boundaryLine = "--myboundary";
            break;
        default:
            boundaryParam = "MoonfieldImage", boundaryLine = "--MoonfieldImage";
            break;
    }
    int intervalMs = rateThousandths > 0 ? int(1000000LL / rateThousandths) : 1000;
    if (profile_.streamFps > 0) intervalMs = 1000 / profile_.streamFps;
    intervalMs = std::clamp(intervalMs, 33, 10000);
    if (!sendStreamHead(ex, "multipart/x-mixed-replace;boundary=" + boundaryParam)) return false;

    int endAfter = ex.faultIs(FaultKind::StreamEnd) ? std::max(1, ex.fault->param) : 0;
    for (int sent = 0; frameCount <= 0 || sent < frameCount; ++sent) {
        if (!waitWhileStalled(ex)) return false;
        {
            std::lock_guard lock(mutex_);
            if (!profile_.cameras[size_t(camera - 1)].enabled) return false;
        }
        if (endAfter && sent == endAfter) return false;
        int64_t t = 0;
        Bytes frame = makeFrame(camera, size, t);
        if (sent == 0 && ex.faultIs(FaultKind::JpegTruncated) && frame.size() > 2)
            frame.resize(frame.size() - 2);
        // Tails that a client's part repair must cope with; the frame log
        // holds the picture, the part carries the tail.
        Bytes part = frame;
        if (ex.faultIs(FaultKind::JpegTailByte)) part.push_back(0x00);
        if (ex.faultIs(FaultKind::JpegTailFf)) part.pop_back();
        if (ex.faultIs(FaultKind::JpegLongComment) && part.size() > 2) {
            Bytes comment = {0xFF, 0xFE, 0xFF, 0xFF};
            comment.resize(comment.size() + 0xFFFF - 2, uint8_t('c'));
            part.insert(part.begin() + 2, comment.begin(), comment.end());
        }
        const int randomEvery = ex.faultIs(FaultKind::JpegRandom) ? std::max(1, ex.fault->param > 0 ? ex.fault->param : 2) : 0;
        if (randomEvery && sent % randomEvery == randomEvery - 1) {
            // Noise from a generator seeded by the part's number: the same stream every run.
            std::minstd_rand noise(uint32_t(sent) + 1);
            for (uint8_t& b : part) b = uint8_t(noise() >> 7);
        } else {
            observation_.addFrame(camera, MediaKind::Jpeg, frame, t, ex.conn.id);
        }
        std::string head = boundaryLine + "\r\nContent-Type: image/jpeg\r\n";
        bool sonyForm = profile_.family == Family::Sony || ex.faultIs(FaultKind::JpegDataLen);
        const bool oversize = sent == 0 && ex.faultIs(FaultKind::JpegOversize);
        if (oversize) {
            head += "Content-Length: " +
                    std::to_string(ex.fault->param > 0 ? ex.fault->param : 16 * 1024 * 1024) + "\r\n";
        } else if (ex.faultIs(FaultKind::JpegNoLength)) {
        } else if (sonyForm) {
            char len[32];
            std::snprintf(len, sizeof len, "DataLen: %08zu\r\n", part.size());
            head += len;
        } else {
            head += "Content-Length: " + std::to_string(part.size()) + "\r\n";
        }
        head += "\r\n";
        if (oversize) {  // the stated length is never reached: the camera gives up
            ex.conn.sendAll(head);
            ex.conn.sendAll(frame);
            return false;
        }
        if (!ex.conn.sendAll(head) || !ex.conn.sendAll(part) || !ex.conn.sendAll(std::string_view("\r\n")))
            return false;
        if (frameCount > 0 && sent + 1 == frameCount) break;
        // Unpaced streams (benchmarks) only look for a stop or a drop between parts.
        if (!waitMs(ex, profile_.unpacedStreams ? 0 : intervalMs)) return false;
    }
    ex.conn.sendAll(boundaryLine + "--\r\n");
    return false;
}

bool CameraServer::mpeg4Stream(Exchange& ex, int camera) {
    ImageSize s = cameraSize(camera, std::nullopt);
    int fps = profile_.mpeg4Fps;
    bool view = false;
    {
        std::lock_guard lock(mutex_);
        view = profile_.cameras[size_t(camera - 1)].jpegForm.cameraView;
    }
    std::shared_ptr<const Mpeg4Clip> clip;
    {
        std::lock_guard lock(clipMutex_);
        auto& slot = clips_[{s.width, s.height, view}];
        if (!slot) {
            std::string error;
            slot = Mpeg4Clip::make(s.width, s.height, fps, 3, error, view);
        }
        clip = slot;
    }
    if (!clip) return errorPage(ex, "MPEG-4 stream not available");
    if (!sendStreamHead(ex, "video/mp4")) return false;

    Mpeg4MovieForm form;
    form.emptyMoov = ex.faultIs(FaultKind::Mpeg4EmptyMoov);
    form.boxSizeZero = ex.faultIs(FaultKind::Mpeg4BoxSizeZero);
    form.oversize = ex.faultIs(FaultKind::Mpeg4MoovOversize);
    int endAfter = ex.faultIs(FaultKind::StreamEnd) ? std::max(1, ex.fault->param) : 0;
    // A burst: fragments 1 to burstLast are held back and sent together.
    const uint64_t burstLast =
        ex.faultIs(FaultKind::Mpeg4Burst) ? uint64_t(ex.fault->param > 1 ? ex.fault->param : 3) : 0;
    Bytes held;
    std::vector<std::pair<Bytes, int64_t>> heldFrames;  // logged when they go out
    for (uint64_t i = 0;; ++i) {
        if (!waitWhileStalled(ex)) return false;
        if (endAfter && i == uint64_t(endAfter)) return false;
        int64_t t = now_ms() + profile_.clockOffsetSeconds * 1000;
        // Group 1 is the movie box with its samples; the frame log counts it
        // (and, with an empty movie box, the fragment behind it) as one.
        Bytes sent;
        if (i == 0) {
            constexpr int64_t k1904 = 2082844800;  // seconds from 1904 to 1970
            sent = clip->movie(uint32_t(t / 1000 + k1904), form);
            if (form.emptyMoov) {
                Bytes frag = clip->fragment(0);
                sent.insert(sent.end(), frag.begin(), frag.end());
            }
            if (ex.faultIs(FaultKind::Mpeg4TrailingBytes))
                sent.insert(sent.end(), size_t(ex.fault->param > 0 ? ex.fault->param : 8), 0xFF);
        } else {
            const bool tooMany = i == 1 && ex.faultIs(FaultKind::Mpeg4TooManySamples);
            sent = clip->fragment(i, tooMany ? 257 : 0);
        }
        if (i == 1 && ex.faultIs(FaultKind::Mpeg4Broken)) {
            // Cut the fragment in the middle of its media data, as a camera that dies.
            sent.resize(sent.size() - std::min<size_t>(sent.size() / 4, 200));
            observation_.addFrame(camera, MediaKind::Mpeg4, sent, t, ex.conn.id);
            ex.conn.sendAll(sent);
            return false;
        }
        if (i >= 1 && i <= burstLast) {
            held.insert(held.end(), sent.begin(), sent.end());
            heldFrames.emplace_back(std::move(sent), t);
            if (i == burstLast) {
                for (const auto& [frame, time] : heldFrames)
                    observation_.addFrame(camera, MediaKind::Mpeg4, frame, time, ex.conn.id);
                if (!ex.conn.sendAll(held)) return false;
            }
        } else {
            observation_.addFrame(camera, MediaKind::Mpeg4, sent, t, ex.conn.id);
            if (!ex.conn.sendAll(sent)) return false;
        }
        int intervalMs = int(1000LL * int64_t(clip->groupSamples(i)) / fps);
        if (!waitMs(ex, profile_.unpacedStreams ? 0 : std::clamp(intervalMs, 33, 10000))) return false;
    }
}

}  // namespace camsim
