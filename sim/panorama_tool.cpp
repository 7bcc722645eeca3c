// The panorama tool's side of the maker's interface: its one connection per
// server ("client_version=panorama"), which takes the control right at once
// since the tool reads no notices, and its live pictures, rendered from the
// world as the selected camera sees it with the camera's exposure.
#include <algorithm>

#include "sim/server_internal.h"
#include "sim/world.h"

namespace camsim {

namespace {
// Keeps the sessions marked as panorama connections and draws the live pictures for them.
// panoramaOpen refuses a new one while a marked session exists, whether a tool opened it or
// holdPanoramaConnectionAsOther put it there; releasePanoramaConnection drops such sessions and
// passes control on. The setters change the profile that the later calls read. Shared state is
// touched under mutex_, while rendering and sending run after it is released.
constexpr const char* kOtherPanorama = "other-panorama";
}

void CameraServer::setClock(int64_t offsetSeconds, int utcOffsetMinutes) {
    std::lock_guard lock(mutex_);
    profile_.clockOffsetSeconds = offsetSeconds;
    profile_.utcOffsetMinutes = utcOffsetMinutes;
}

void CameraServer::setExposureLocked(int camera, bool locked) {
    std::lock_guard lock(mutex_);
    if (camera < 1 || size_t(camera) > profile_.cameras.size()) return;
    CameraProfile& c = profile_.cameras[size_t(camera - 1)];
    // The gain is taken just on the step from unlocked to locked, so locking again after a move
    // keeps the first gain.
    if (locked && !c.exposureLocked) c.lockedGain = world_gain(c.pan, c.tilt);
    c.exposureLocked = locked;
}

void CameraServer::setSettleMs(int ms) {
    std::lock_guard lock(mutex_);
    profile_.settleMs = ms;
}

void CameraServer::holdPanoramaConnectionAsOther() {
    std::lock_guard lock(mutex_);
    Session& s = sessions_[kOtherPanorama];
    s.panorama = true;
    // Half the maximum leaves room to add a time span without overflow.
    s.lastUseMs = INT64_MAX / 2;  // never idle
}

void CameraServer::releasePanoramaConnection() {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (!it->second.panorama) {
            ++it;
            continue;
        }
        // Control is cleared and passed on before the erase, because it->first is gone afterwards.
        if (control_ == it->first) control_.clear(), grantNextLocked();
        it = sessions_.erase(it);
    }
    ++changeGen_;
    changed_.notify_all();
}

void CameraServer::setRebootMs(int ms) {
    std::lock_guard lock(mutex_);
    profile_.rebootMs = ms;
}

bool CameraServer::panoramaSessionLocked(const std::string& id) const {
    auto it = sessions_.find(id);
    return it != sessions_.end() && it->second.panorama;
}

bool CameraServer::panoramaOpen(Exchange& ex) {
    Reply r;
    std::unique_lock lock(mutex_);
    expireSessionsLocked();
    if (std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s.second.panorama; })) {
        lock.unlock();
        return errorPage(ex, "Panorama Connection In Use");
    }
    // The tool's connection counts towards maxSessions like a viewer's.
    if (int(sessions_.size()) >= profile_.maxSessions) {
        r.moonfieldStatus = 503;
    } else {
        const std::string id = newSessionIdLocked();
        Session& s = sessions_[id];
        s.lastUseMs = steady_ms();
        s.panorama = true;
        // The control right at once: the holder before gets notice 32.
        if (!control_.empty() && control_ != "other")
            queueNoticeLocked(control_, Notice{32, "", "s.control:=disabled\r\n"});
        // The new holder must not also stand in the queue for control.
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), id), waiters_.end());
        control_ = id;
        ++changeGen_;
        changed_.notify_all();
        r.body = line("connection_id", id);
    }
    lock.unlock();
    return send(ex, r);
}

bool CameraServer::panoramaLiveImage(Exchange& ex, int camera) {
    std::unique_lock lock(mutex_);
    advanceMoveLocked(camera);
    const CameraProfile& c = profile_.cameras[size_t(camera - 1)];
    // An unlocked gain follows the current pan and tilt even while the picture below still shows
    // the settled view.
    const double gain = c.exposureLocked ? c.lockedGain : world_gain(c.pan, c.tilt);
    const bool settling = steady_ms() < c.settleUntilMs;
    const int pan = settling ? c.settledPan : c.pan, tilt = settling ? c.settledTilt : c.tilt,
              fov = settling ? c.settledZoom : c.zoom;
    const ImageSize size = profile_.panoramaLiveSize;
    const size_t padding = profile_.panoramaLivePadding;
    lock.unlock();
    Reply r;
    r.contentType = "image/jpeg";
    Bytes picture = world_view_jpeg(pan, tilt, fov, size.width, size.height, gain);
    if (padding > 0) {  // a comment segment behind the start marker: a larger picture
        // The segment length counts its own two bytes: a padding of 300 gives 302, written as 01
        // 2E.
        Bytes segment = {0xFF, 0xFE, uint8_t((padding + 2) >> 8), uint8_t((padding + 2) & 0xFF)};
        segment.resize(segment.size() + padding, ' ');
        // Offset 2 keeps the start marker FF D8 in front, as a JPEG reader expects.
        picture.insert(picture.begin() + 2, segment.begin(), segment.end());
    }
    r.body.assign(picture.begin(), picture.end());
    observation_.addFrame(camera, MediaKind::Jpeg, picture, 0, ex.conn.id);
    return send(ex, r);
}

}  // namespace camsim
