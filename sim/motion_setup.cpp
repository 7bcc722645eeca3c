// MotionSetup's side of the maker's cameras ("md = 1"): the md session with
// its ready notices, pictures of the scene with the JPEG quality in "KX" byte
// 22 and the ground truth of each pair served to the session, the MD test
// mode with the camera-side detector and notice 52, MotionSetup's setting
// requests handed to the tools' setting server, the camera switch's notices,
// and the controls of tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/server_internal.h"

namespace camsim {

namespace {

constexpr int kMdBusy = 408;  // a second md session

// "oi10" ... "oi40": the area texts; "oiN1", "oiN2" their names.
bool is_area_code(const std::string& code) {
    return code.size() == 4 && code.rfind("oi", 0) == 0 && code[2] >= '1' && code[2] <= '4' && code[3] >= '0' &&
           code[3] <= '2';
}

// A setting code of MotionSetup's model: oc00, oc08 and the area codes (with or without element).
bool is_md_code(const std::string& name) {
    const std::string code = name.substr(0, name.find('-'));
    return code == "oc00" || code == "oc08" || is_area_code(code);
}

}  // namespace

// ---- session ----

bool CameraServer::mdOpen(Exchange& ex) {
    Reply r;
    std::lock_guard lock(mutex_);
    expireSessionsLocked();
    const bool busy = std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s.second.md != nullptr; });
    if (busy) {
        r.moonfieldStatus = kMdBusy;  // one md session per camera server
    } else if (int(sessions_.size()) >= profile_.maxSessions) {
        r.moonfieldStatus = 503;
    } else {
        const std::string id = newSessionIdLocked();
        Session& s = sessions_[id];
        s.lastUseMs = leaseNowLocked();
        s.md = std::make_shared<MdSession>();
        // The camera server's ready notices, now or after the profile's delay.
        const int64_t due = steady_ms() + profile_.md.readyDelayMs;
        for (int code : profile_.md.ready) s.later.emplace_back(due, Notice{code, "", ""});
        releaseDueNoticesLocked(s);
        r.body = line("connection_id", id);
    }
    return send(ex, r);
}

int64_t CameraServer::releaseDueNoticesLocked(Session& s) {
    const int64_t now = steady_ms();
    int64_t next = INT64_MAX;
    bool released = false;
    for (auto it = s.later.begin(); it != s.later.end();) {
        if (it->first <= now) {
            s.notices.push_back(std::move(it->second));
            it = s.later.erase(it);
            released = true;
        } else {
            next = std::min(next, it->first);
            ++it;
        }
    }
    if (released) {
        while (s.notices.size() > 256) s.notices.pop_front();  // a client that never reads
        ++changeGen_;
        changed_.notify_all();
    }
    return next;
}

int64_t md_move_ms(const CameraProfile& from, const CameraProfile& to) {
    const int64_t dp = std::abs(int64_t(to.pan) - from.pan), dt = std::abs(int64_t(to.tilt) - from.tilt),
                  dz = std::abs(int64_t(to.zoom) - from.zoom);
    int64_t ms = 10 * dp / 90 + 10 * dt / 70 + dz;
    if (to.backlight != from.backlight) ms = std::max<int64_t>(ms, 3000);
    return ms;
}

void CameraServer::mdQueueMoveLocked(int camera, int64_t moveMs) {
    queueNoticeAllLocked(positionNoticeLocked(camera, 41));  // the targets
    const Notice end = positionNoticeLocked(camera, 42);     // where the camera stands
    const int64_t due = steady_ms() + moveMs;
    for (auto& [id, s] : sessions_) s.later.emplace_back(due, end);
}

MdSession* CameraServer::mdSessionLocked(const std::string& id) {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.md.get();
}

int CameraServer::d1Locked(const std::string& session) const {
    auto it = sessions_.find(session);
    if (it != sessions_.end() && it->second.md) return it->second.md->detector.d1();
    return motion_[selectedCamera_ - 1] ? 1 : 0;
}

Notice CameraServer::mdNoticeLocked(int d1) const {
    Notice n{52, "", ""};
    for (int i = 0; i < profile_.inputs; ++i) n.body += line("i" + std::to_string(i + 1), inputs_[i] ? 1 : 0);
    for (int i = 0; i < profile_.outputs; ++i) n.body += line("o" + std::to_string(i + 1), outputs_[i] ? 1 : 0);
    n.body += line("d1", d1);
    return n;
}

void CameraServer::mdSetD1Locked(const std::string& id, MdSession& m, int d1) {
    const int before = m.detector.d1();
    if (d1 == 0 && before != 0) m.detector.reset();
    if (before != d1) queueNoticeLocked(id, mdNoticeLocked(d1));
}

// ---- pictures ----

Bytes CameraServer::mdFrame(int camera, ImageSize s, int64_t& cameraTimeMs,
                            std::shared_ptr<const ScenePicture>* picture) {
    CameraProfile cam;
    uint32_t counter = 0;
    MdProfile md;
    {
        std::lock_guard lock(mutex_);
        cam = profile_.cameras[size_t(camera - 1)];
        counter = ++frameCounters_[size_t(camera - 1)];
        md = profile_.md;
    }
    cameraTimeMs = now_ms() + profile_.clockOffsetSeconds * 1000;
    // q: the same in consecutive pictures unless the knob says otherwise.
    int q = md.quality;
    if (md.qualityChanges && (counter & 1)) q = q < 100 ? q + 1 : q - 1;
    // Byte 22: the picture's JPEG quality on MotionSetup's cameras.
    const KxSegment kx = kx_segment_at(camera, cameraTimeMs, profile_.utcOffsetMinutes, q);
    auto pic = std::make_shared<const ScenePicture>(render_scene(md, s.width, s.height, counter, camera));
    Bytes frame = encode_scene(*pic, q, cam.jpegForm.sampling, kx);
    if (picture) *picture = std::move(pic);
    return frame;
}

bool CameraServer::mdLiveImage(Exchange& ex, const std::string& id, int camera) {
    int64_t t = 0;
    std::shared_ptr<const ScenePicture> pic;
    Bytes frame = mdFrame(camera, cameraSize(camera, std::nullopt), t, &pic);
    if (ex.faultIs(FaultKind::JpegTruncated) && frame.size() > 2) frame.resize(frame.size() - 2);
    std::shared_ptr<const BlockChanges> changes;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(id);
        if (it != sessions_.end() && it->second.md) {
            MdSession& m = *it->second.md;
            // The pair: the picture served last to this session and this one, of one size.
            if (m.last && m.last->width == pic->width && m.last->height == pic->height)
                changes = std::make_shared<const BlockChanges>(block_changes(*m.last, *pic));
            m.last = pic;
            if (changes) mdEvaluateLocked(id, it->second, *changes);
        }
    }
    observation_.addFrame(camera, MediaKind::Jpeg, frame, t, ex.conn.id, std::move(changes));
    Reply r;
    r.contentType = "image/jpeg";
    r.body.assign(frame.begin(), frame.end());
    // A picture larger than MotionSetup takes: the JPEG followed by zero bytes up
    // to `param` bytes (default one more than 1,327,104).
    if (ex.faultIs(FaultKind::JpegOversize))
        r.body.resize(std::max(r.body.size(), size_t(ex.fault->param > 0 ? ex.fault->param : 1327105)), '\0');
    return send(ex, r);
}

// ---- test mode and detector ----

MdParameters CameraServer::mdSavedParametersLocked() const {
    MdParameters p;
    auto number = [&](const char* name, int& out) {
        if (auto v = settingValueLocked(name)) (void)to_int(*v, out);
    };
    number("oc00-0", p.preset);
    number("oc08-0", p.rateTenths);
    for (int k = 0; k < 4; ++k)
        if (auto v = settingValueLocked("oi" + std::to_string(k + 1) + "0-0")) (void)parse_md_area(*v, p.areas[k]);
    return p;
}

void CameraServer::mdEvaluateLocked(const std::string& id, Session& s, const BlockChanges& changes) {
    MdSession& m = *s.md;
    // In test mode the test's parameters once p=2 started it; outside it the saved
    // settings when detection is switched on (oa00 = 1); otherwise nothing detects.
    std::optional<MdParameters> params;
    if (m.testMode == 2)
        params = m.test;
    else if (m.testMode == 0 && settingValueLocked("oa00") == "1")
        params = mdSavedParametersLocked();
    if (!params) {
        mdSetD1Locked(id, m, 0);
        return;
    }
    const int before = m.detector.d1();
    if (const std::optional<int> d1 = m.detector.update(*params, changes, steady_ms()); d1 && *d1 != before)
        queueNoticeLocked(id, mdNoticeLocked(*d1));
}

bool CameraServer::makerMd(Exchange& ex) {
    Reply r;
    std::unique_lock lock(mutex_);
    std::string id;
    if (!sessionOkLocked(ex.req, false, id)) {
        lock.unlock();
        r.moonfieldStatus = 501;
        return send(ex, r);
    }
    MdSession* m = mdSessionLocked(id);
    const std::string* p = ex.req.param("p");
    std::string failure;
    if (!m) {
        failure = "Invalid Request";
    } else if (!p) {
        failure = "Invalid Parameter (p)";
    } else if (*p == "1") {
        // Test mode: the camera shows its own detection, first with the settings in effect.
        mdSetD1Locked(id, *m, 0);
        m->testMode = 1;
        m->test = mdSavedParametersLocked();
        m->detector.reset();
    } else if (*p == "2") {
        if (m->testMode == 0)
            failure = "Invalid Request";
        else
            m->testMode = 2, m->detector.reset();
    } else if (*p == "5") {
        mdSetD1Locked(id, *m, 0);
        m->testMode = 0;
        m->detector.reset();
    } else {
        // "oc00=<preset>+oc08=<tenths>+oi00=<sel>+oi10=e:l:t:r:b:s:z:d+...": the test's parameters.
        MdParameters next = m->test;
        std::string items = *p;
        std::replace(items.begin(), items.end(), '+', ' ');  // a "+" the query did not turn into a blank
        size_t at = 0;
        while (at < items.size() && failure.empty()) {
            size_t end = items.find(' ', at);
            if (end == std::string::npos) end = items.size();
            const std::string item = items.substr(at, end - at);
            at = end + 1;
            if (item.empty()) continue;
            const size_t eq = item.find('=');
            const std::string name = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
            int n = 0;
            if (name == "oc00" && to_int(value, n))
                next.preset = n;
            else if (name == "oc08" && to_int(value, n) && n >= 0 && n <= 300)
                next.rateTenths = n;
            else if (name == "oi00" && to_int(value, n) && n >= 0 && n <= 4)
                next.selected = n;
            else if (is_area_code(name) && name[3] == '0' && parse_md_area(value, next.areas[name[2] - '1']))
                continue;
            else if (!(is_area_code(name) && name[3] != '0'))  // the names change nothing here
                failure = "Invalid Parameter (" + name + ")";
        }
        if (failure.empty()) m->test = next;
    }
    lock.unlock();
    return failure.empty() ? send(ex, r) : errorPage(ex, failure);
}

// ---- setting protocol ----

bool CameraServer::mdToolSetting(const HttpRequest& q, const std::string& client) {
    const std::string* em = q.param("em");
    if (!em || *em != "1") return false;
    {
        std::lock_guard lock(mutex_);
        if (!settingHolder_.empty() && settingHolder_ == client) return true;  // inside its setting session
    }
    for (const auto& [k, v] : q.params) {
        if (k == "pt" && v == "1") return true;
        if (k == "tl") return true;
        if (k == "el") {
            for (size_t start = 0; start <= v.size();) {
                const size_t comma = std::min(v.find(',', start), v.size());
                if (is_md_code(v.substr(start, comma - start))) return true;
                start = comma + 1;
            }
        } else if (is_md_code(k)) {
            return true;
        }
    }
    return false;
}

// ---- camera switch ----

void CameraServer::queueCameraSwitchLocked(int previous, int camera) {
    // The info stream names the selection under both keys in one block.
    const std::string n = std::to_string(camera);
    const Notice plain{43, line("camera_id", camera), "c." + std::to_string(previous) + ":=" + n + "\nc:=" + n + "\n"};
    const Notice whole{43, cameraInfoLocked(camera), plain.items};
    // The operation record names its camera, as 43's data does: the client pairs the two by it.
    const Notice operation{44, line("camera_id", camera) + positionNoticeLocked(camera, 44).body, ""};
    for (auto& [id, s] : sessions_) {
        if (!s.md) {
            s.notices.push_back(plain);
        } else {
            s.notices.push_back(Notice{46, "", ""});
            s.notices.push_back(whole);
            s.notices.push_back(operation);
        }
        while (s.notices.size() > 256) s.notices.pop_front();  // a client that never reads
    }
    ++changeGen_;
    changed_.notify_all();
}

// ---- controls ----

void CameraServer::setSceneObjects(std::vector<SceneObject> objects) {
    std::lock_guard lock(mutex_);
    profile_.md.objects = std::move(objects);
}

void CameraServer::setSceneStill(bool still) {
    std::lock_guard lock(mutex_);
    profile_.md.still = still;
}

void CameraServer::setSceneFlicker(int amplitude) {
    std::lock_guard lock(mutex_);
    profile_.md.flicker = std::clamp(amplitude, 0, 64);
}

void CameraServer::setMdQuality(int quality, bool changes) {
    std::lock_guard lock(mutex_);
    profile_.md.quality = std::clamp(quality, 60, 100);
    profile_.md.qualityChanges = changes;
}

void CameraServer::injectNotice(const std::string& session, Notice notice) {
    std::lock_guard lock(mutex_);
    if (session.empty())
        queueNoticeAllLocked(notice);
    else
        queueNoticeLocked(session, std::move(notice));
}

std::optional<MdSessionState> CameraServer::mdSession() const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, s] : sessions_) {
        if (!s.md) continue;
        MdSessionState st;
        st.session = id;
        st.testMode = s.md->testMode;
        st.parameters = s.md->test;
        st.d1 = s.md->detector.d1();
        st.controlRight = control_ == id;
        std::copy(s.md->detector.counts(), s.md->detector.counts() + 4, st.counts);
        return st;
    }
    return std::nullopt;
}

}  // namespace camsim
