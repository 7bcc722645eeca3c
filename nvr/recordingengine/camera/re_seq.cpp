// Socket kinds and request sequencers: per camera server the protocol state
// and its sockets; the command sequencer reads what the driver needs first,
// the image sequencer keeps the JPEG stream requested.
#include "nvr/recordingengine/camera/re_seq.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_axis.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_session.h"
#include "nvr/recordingengine/camera/re_sony.h"
#include "nvr/recordingengine/camera/re_stream.h"

namespace {

std::mutex g_links_lock;
std::map<CamsvrEntry*, std::unique_ptr<ReCamLink>>& links() {
    static std::map<CamsvrEntry*, std::unique_ptr<ReCamLink>> m;
    return m;
}
// Links that were shut. Other threads (Proc handing over settings, a deferred
// pump) may still hold a pointer they took before the shut, so a shut link's
// memory is kept for the life of the process: a few kilobytes for each change
// of a camera server's configuration.
std::vector<std::unique_ptr<ReCamLink>>& retired() {
    static std::vector<std::unique_ptr<ReCamLink>> v;
    return v;
}

int32_t pump_on_connect(CamSocket* s) {
    (void)re_SockPump(s);
    return 0;
}

// Event sockets: the KX-R6 info stream, the Sony alarm and Axis monitor
// streams have readers of their own; other replies take the generic reader.
int32_t event_read(CamSocket* s) {
    const uint32_t type = s->server != nullptr ? s->server->type.load() : 0u;
    switch (re_ReqTableKind(type)) {
        case ReTableKind::Session: return re_SessionEventRead(s);
        case ReTableKind::Sony:
        case ReTableKind::Axis: return re_VendorEventRead(s);
        default: return re_HttpOnRead(s);
    }
}

int32_t choose(CamSocket* s, int32_t slot) {
    s->request = slot;
    return slot;
}

}  // namespace

ReCamLink* re_LinkOf(CamsvrEntry* server) {
    std::lock_guard l(g_links_lock);
    auto it = links().find(server);
    return it != links().end() ? it->second.get() : nullptr;
}

void re_SockInstallKind(CamSocket* s) {
    re_HttpSetImagePart(re_ImagePart);
    switch (s->kind) {
        case RE_SOCK_COMMAND:
            s->onConnect = pump_on_connect;
            s->nextRequest = re_CommandNext;
            if (s->link != nullptr) {
                // Proc reads the progress under the server's lock.
                std::lock_guard l(s->server->lock);
                s->link->progress |= RE_PG_AXIS_INPUTS;
            }
            break;
        case RE_SOCK_EVENT:
            s->onRead = event_read;
            s->nextRequest = re_EventNext;
            break;
        case RE_SOCK_IMAGE:
            s->onConnect = re_ImageConnected;
            s->onRead = re_ImageRead;
            s->onClose = re_ImageClosed;
            s->nextRequest = re_ImageNext;
            break;
        case RE_SOCK_AUDIO:
            s->onConnect = pump_on_connect;
            s->onRead = re_AudioRead;
            s->onClose = re_AudioClosed;
            s->nextRequest = re_AudioNext;
            if (s->link != nullptr) {
                std::lock_guard l(s->server->lock);
                s->link->progress &= ~RE_PG_AUDIO_INFO;
            }
            break;
        default:
            break;
    }
}

ReCamLink* re_LinkAttach(CamsvrEntry* server) {
    {
        std::lock_guard l(g_links_lock);
        auto& slot = links()[server];
        if (slot) return slot.get();
        slot = std::make_unique<ReCamLink>();
        slot->server = server;
    }
    // The address lives in the link: a new link resolves again.
    server->state.fetch_and(~(RE_CAMSVR_RESOLVED | RE_CAMSVR_LOOKUP));
    ReCamLink* link = re_LinkOf(server);
    // The link is seen by other threads from here on (Proc's settings look at
    // its command socket): the sockets are put in under the server's lock, as
    // the shut takes them out.
    CamSocket* const command = re_SockCreate(server, nullptr, RE_SOCK_COMMAND);
    CamSocket* const event = re_SockCreate(server, nullptr, RE_SOCK_EVENT);
    {
        std::lock_guard l(server->lock);
        link->sockets[0] = command;
        link->sockets[1] = event;
    }
    if (command == nullptr || event == nullptr) {
        re_LinkShut(server);
        return nullptr;
    }
    return link;
}

int re_LinkAttachCamera(CamsvrEntry* server, CameraEntry* camera, int32_t slot, uint32_t stream_rate,
                        bool audio) {
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr || slot < 0 || slot > 3) return -1;
    std::lock_guard l(server->lock);
    ReLinkCamera& c = link->cams[slot];
    c.streamRate = stream_rate;
    c.enabled = true;
    if (c.image == nullptr) c.image = re_SockCreate(server, camera, RE_SOCK_IMAGE);
    link->sockets[2 + slot] = c.image;
    // The audio socket exists only where the camera has its audio queue.
    c.audioWanted = audio && camera->audio != nullptr;
    if (c.audioWanted && c.audio == nullptr) c.audio = re_SockCreate(server, camera, RE_SOCK_AUDIO);
    link->sockets[6 + slot] = c.audio;
    int n = 0;
    for (const ReLinkCamera& x : link->cams) n += x.image != nullptr && x.enabled;
    link->enabledCount = n;
    if (c.image == nullptr) return -1;
    re_LinkApplySettings(camera);
    return 0;
}

void re_LinkStart(CamsvrEntry* server) {
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr) return;
    for (CamSocket* s : link->sockets)
        if (s != nullptr && s->kind != RE_SOCK_EVENT) (void)re_SockConnectFirst(server, s);
}

void re_LinkShut(CamsvrEntry* server) {
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr) return;
    server->state.fetch_or(RE_CAMSVR_SHUT);
    {
        std::lock_guard l(server->lock);
        re_KillTimer(link->set.retryTimer);
        link->set.retryTimer = 0;
    }
    for (CamSocket*& slot : link->sockets) {
        CamSocket* s = slot;
        if (s == nullptr) continue;
        (void)Shutdown(s, std::chrono::seconds(20));
        {
            // Other threads (Proc handing over settings) read the table under
            // the server's lock and use a socket only while they hold it.
            std::lock_guard l(server->lock);
            slot = nullptr;
            for (ReLinkCamera& c : link->cams) {
                if (c.image == s) c.image = nullptr;
                if (c.audio == s) c.audio = nullptr;
            }
        }
        re_SockDestroy(s);
    }
    {
        std::lock_guard l(server->lock);
        for (ReLinkCamera& c : link->cams) c.image = c.audio = nullptr;
    }
    std::lock_guard l(g_links_lock);
    if (auto it = links().find(server); it != links().end()) {
        retired().push_back(std::move(it->second));
        links().erase(it);
    }
}

namespace {

void take_mode(const ReModeSettings& m, uint32_t& rate, bool& audio) {
    if (m.rate == 0) return;
    rate = std::max(rate, m.rate);
    audio = audio || m.m.audio > 0;
}

void take_event(const ReEventSettings& e, uint32_t& rate, bool& audio) {
    if (e.enabled) take_mode(e.mode, rate, audio);
}

void take_days(const ReDayList& day, uint32_t& rate, bool& audio) {
    for (const RePeriod& p : day.nodes) {
        take_mode(p.base, rate, audio);
        for (const ReSensorSettings& s : p.sensors)
            if (s.present) take_event(s.ev, rate, audio);
        if (p.motion.rate != 0) rate = std::max(rate, p.motion.rate);
        for (const ReEventSettings& e : p.motion.events) take_event(e, rate, audio);
        // The operator block is left out: every period allows it (30 fps by
        // default), so taking it would stream every camera at that rate all day.
    }
}

uint32_t error_bits(const CamSocket* s) {
    return s != nullptr ? s->errorBits.load() : 0;
}

}  // namespace

uint32_t re_LinkStreamRate(CameraEntry* camera, bool* audio) {
    uint32_t rate = 0;
    bool sound = false;
    {
        std::lock_guard l(camera->lock);
        for (const ReDayList& d : camera->schedules.week) take_days(d, rate, sound);
        for (const ReDayList& d : camera->schedules.special) take_days(d, rate, sound);
    }
    if (audio != nullptr) *audio = sound;
    return rate;
}

void re_LinkShutCamsvr(CamsvrEntry* server) {
    const bool was_shut = (server->state.load() & RE_CAMSVR_SHUT) != 0;
    re_LinkShut(server);
    if (!was_shut) server->state.fetch_and(~RE_CAMSVR_SHUT);
}

void re_LinkStartCamsvr(CamsvrEntry* server) {
    if (!re_SockRunning() || (server->state.load() & RE_CAMSVR_SHUT)) return;
    CameraEntry* cams[RE_CAMSVR_SLOTS] = {};
    {
        std::lock_guard l(server->lock);
        std::copy(std::begin(server->cameras), std::end(server->cameras), cams);
    }
    if (ReCamLink* link = re_LinkOf(server); link != nullptr) {
        // A link whose cameras ask for what they asked before stays connected;
        // otherwise it is connected afresh with the new rates.
        bool same = true;
        for (int32_t slot = 0; slot < 4 && same; ++slot) {
            CameraEntry* c = cams[slot];
            const ReLinkCamera& lc = link->cams[slot];
            if (c == nullptr || re_CameraDeleting(c)) {
                same = lc.image == nullptr;
                continue;
            }
            bool audio = false;
            const uint32_t rate = re_LinkStreamRate(c, &audio);
            same = lc.image != nullptr && lc.image->camera == c && lc.streamRate == rate &&
                   lc.audioWanted == (audio && c->audio != nullptr);
        }
        if (same) return;
        re_LinkShutCamsvr(server);
    }
    bool any = false;
    for (CameraEntry* c : cams) any = any || (c != nullptr && !re_CameraDeleting(c));
    if (!any) return;
    if (re_LinkAttach(server) == nullptr) {
        log_error("Unable to create the connections of camera server %s:%u\n", server->host.c_str(),
                  unsigned(server->port));
        (void)log_note_error(log_now());
        return;
    }
    for (CameraEntry* c : cams) {
        if (c == nullptr || re_CameraDeleting(c)) continue;
        bool audio = false;
        const uint32_t rate = re_LinkStreamRate(c, &audio);
        if (re_LinkAttachCamera(server, c, c->slot, rate, audio) != 0) {
            log_error("Unable to create the image connection of camera server %s:%u camera %d\n",
                      server->host.c_str(), unsigned(server->port), int(c->slot));
            (void)log_note_error(log_now());
        }
    }
    re_LinkStart(server);
}

void re_LinkCommState(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr || s->server == nullptr) return;
    const uint32_t command = error_bits(link->sockets[0]), event = error_bits(link->sockets[1]);
    for (int32_t slot = 0; slot < 4; ++slot) {
        CamSocket* image = link->sockets[2 + slot];
        if (image == nullptr || image->camera == nullptr) continue;
        CameraEntry* camera = image->camera;
        // A camera's own socket changes only that camera's state.
        if (s->camera != nullptr && s->camera != camera) continue;
        ReCommBits b;
        b.command = command;
        b.event = event;
        b.image = error_bits(image);
        b.audio = error_bits(link->sockets[6 + slot]);
        b.audio_update = s->kind == RE_SOCK_AUDIO;
        b.audio_answered = (link->progress & RE_PG_AUDIO_INFO) != 0;
        b.sends_audio = link->cams[slot].sendsAudio;
        b.pending_since = s->pendingSince;
        // The camera's status: not connected while its server's sockets or
        // its own image socket have error bits (a refused connection or login,
        // a time-out, a broken stream); its sound alone does not make it so.
        if ((b.command | b.event | b.image) != 0)
            camera->flags.fetch_or(RE_CAMERA_SOCKET_ERROR);
        else
            camera->flags.fetch_and(~RE_CAMERA_SOCKET_ERROR);
        (void)re_CommStateUpdate(camera, b);
    }
}

void re_LinkPoll(CamsvrEntry* server, uint32_t mode) {
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr) return;
    std::lock_guard l(server->lock);
    const uint32_t type = server->type;
    if (mode == 0)
        link->progress &=
            re_PollStateMask(type, server->last_error.load(), (link->config & RE_CF_NULL_HOST) != 0);
    if (mode == 0 || mode == 2) {
        // What each camera is asked again, by the server's family.
        uint32_t clear = 0x53c, set = 0;
        if ((type >= NVR_CAMSVR_TYPE_KX_R1 && type <= NVR_CAMSVR_TYPE_KXP5) || type == NVR_CAMSVR_TYPE_KXP1) {
            clear = RE_CAMF_INFO | RE_CAMF_NIGHT_KNOWN | RE_CAMF_IR_READ;
            set = RE_CAMF_EXPOSURE;
        } else if (re_ReqTableKind(type) == ReTableKind::Sony) {
            clear = 0;
        } else if (re_ReqTableKind(type) == ReTableKind::Axis) {
            clear = RE_CAMF_INFO | RE_CAMF_VIDEO_INFO;
        } else if (type == 15) {
            clear = RE_CAMF_INFO;
            set = RE_CAMF_NIGHT_KNOWN | RE_CAMF_IR_READ | RE_CAMF_EXPOSURE;
        }
        for (ReLinkCamera& c : link->cams) {
            if (c.image == nullptr) continue;
            c.flags = (c.flags & ~clear) | set;
        }
    }
    // The command socket asks what is clear now, once its exchange is done.
    re_SockPumpLater(link->sockets[0], RE_PUMP_IF_IDLE);
}

void re_LinkRestartImage(CameraEntry* camera) {
    CamsvrEntry* server = camera->server;
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr) return;
    // The server's lock keeps the socket in the table while it is named.
    std::lock_guard l(server->lock);
    CamSocket* image = link->cams[camera->slot & 3].image;
    re_SockRunLater(image, [](CamSocket* t) {
        // An idle socket asks for its stream now (the settings may have been
        // what it waited for): a connected one at once; one closed, or
        // closing, for want of a request connects again once it has one; one
        // waiting out a failed connection keeps its delay. A running JPEG
        // stream whose request named another size than a new one would (the
        // camera may offer no better one: asked once), or, naming none, whose
        // pictures are of another size class than the one a new request would
        // name, is asked for again. Under the socket's locks, the camera's too.
        ReCamLink* k = t->link;
        if (k == nullptr || t->camera == nullptr || (t->flags & RE_SF_SHUTDOWN)) return;
        if (t->request == 0) {
            const bool closing = (t->flags & RE_SF_HALF_CLOSED) != 0;
            if (t->state == RE_SOCK_CONNECTED && !closing) {
                (void)re_SockPump(t);
            } else if (t->state == RE_SOCK_CLOSED && t->connectTimer == 0) {
                (void)re_SockPump(t);  // connects only for a request it chose
            } else if (t->state == RE_SOCK_CONNECTED && closing && t->nextRequest != nullptr &&
                       t->nextRequest(t) != 0) {
                (void)Reconnect(t);  // closes now and connects again
            }
            return;
        }
        if (t->state != RE_SOCK_CONNECTED || t->request != 2) return;
        const ReLinkCamera& c = k->cams[t->camera->slot & 3];
        if (!(k->config & RE_CF_SIZE_LIST) || c.wantedSize < 0) return;
        const int32_t x = re_MakerNearestSize(k, c.wantedSize);
        if (x < 0 || x == c.streamSize) return;
        if (c.streamSize < 0) {
            // Not known before its first picture, which asks again.
            const int32_t cls = t->camera->size_class;
            if (cls < 0 || cls == re_PictureSizeClass(k->sizes[x].w, k->sizes[x].h)) return;
        }
        log_detailw(u"Image Socket Reconnect: %s\n", re_CameraName(t->camera).c_str());
        re_ImageRestart(t);
    });
}

bool re_LinkFacts(CameraEntry* camera, int32_t preset, ReLinkFacts* out) {
    CamsvrEntry* server = camera->server;
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr || out == nullptr) return false;
    std::lock_guard l(server->lock);
    const ReLinkCamera& c = link->cams[camera->slot & 3];
    *out = ReLinkFacts{};
    out->control = (link->progress & RE_PG_CONTROL) != 0;
    out->type = static_cast<int32_t>(server->type.load());
    out->pan = c.pan;
    out->tilt = c.tilt;
    out->night = c.set.curNight;
    if (preset >= 0 && preset < RE_PRESETS && (link->presets[preset].flags & 0x1)) {
        // The position the camera is sent to for that preset.
        ReLinkCamera at = c;
        at.set.preset = preset;
        at.wanted = 0;
        int32_t pan = 0, tilt = 0, zoom = 0;
        uint32_t given = 0;
        re_SeqWantedPosition(*link, at, &pan, &tilt, &zoom, &given);
        out->preset_known = (given & (RE_WANT_PAN | RE_WANT_TILT)) != 0;
        out->preset_pan = (given & RE_WANT_PAN) ? pan : c.pan;
        out->preset_tilt = (given & RE_WANT_TILT) ? tilt : c.tilt;
    }
    return true;
}

ReCamsvrLinkHooks re_LinkHooks() {
    ReCamsvrLinkHooks h;
    h.start = re_LinkStartCamsvr;
    h.shut = re_LinkShutCamsvr;
    h.settings = re_LinkApplySettings;
    h.poll = re_LinkPoll;
    h.restart_image = re_LinkRestartImage;
    h.facts = re_LinkFacts;
    return h;
}

int32_t re_CommandNext(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr) return choose(s, 0);
    const uint32_t p = link->progress;
    const uint32_t type = s->server->type;
    s->cameraMask = 0;
    link->set.servedItem = 0;
    if (!(p & RE_PG_VERSION)) return choose(s, 1);
    if (!(p & RE_PG_SYSINFO)) return choose(s, 12);
    if (!(p & RE_PG_SERVERINFO)) return choose(s, 13);
    if ((type == NVR_CAMSVR_TYPE_KXP2 || type == NVR_CAMSVR_TYPE_KXP5 || type == NVR_CAMSVR_TYPE_KXP1) &&
        !(p & RE_PG_SELECTED_READ)) {
        s->cameraMask = 0xF;
        return choose(s, 15);
    }
    if (!(p & RE_PG_SETTINGS)) {
        s->cameraMask = 0xF;
        return choose(s, 5);
    }
    if (!(p & RE_PG_PRESETS)) return choose(s, 11);
    if ((p & RE_PG_SESSION) && !(p & RE_PG_PRIORITY)) return choose(s, 19);
    const ReTableKind table = re_ReqTableKind(type);
    if (table == ReTableKind::Sony && !(p & RE_PG_SONY_CODEC)) return choose(s, 27);
    // Without a present input there is nothing to check.
    if (table == ReTableKind::Axis && !(p & RE_PG_AXIS_INPUTS) && re_AxisAnyInput(s)) return choose(s, 33);
    // Outputs, each camera's reads and settings, the control right.
    return re_SeqCommandRules(s);
}

int32_t re_EventNext(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr || !(link->progress & RE_PG_SERVERINFO)) return choose(s, 0);
    const uint32_t p = link->progress;
    // Sony and Axis servers have no session: the event socket watches the inputs.
    const ReTableKind kind = re_ReqTableKind(s->server->type);
    if (kind == ReTableKind::Sony) return choose(s, 17);
    if (kind == ReTableKind::Axis) {
        if (!(p & RE_PG_IOCONFIG)) return choose(s, 16);
        // No present input: no monitor (it would name none).
        return choose(s, re_AxisAnyInput(s) ? 17 : 0);
    }
    if (s->server->state.load() & RE_CAMSVR_SHUT) return choose(s, (p & RE_PG_SESSION) ? 9 : 0);
    if (p & RE_PG_SESSION) {
        if (!(p & RE_PG_SELECTED_READ)) return choose(s, 15);
        if (!(p & RE_PG_IOCONFIG)) return choose(s, 16);
        if (p & RE_PG_IOSTATUS) return choose(s, 18);
        return choose(s, 17);
    }
    return choose(s, 8);
}

int32_t re_ImageNext(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr || s->camera == nullptr) return choose(s, 0);
    // An image session the server should close goes first.
    if (link->closeImageSession && !link->imageSession.empty()) return choose(s, 9);
    const ReLinkCamera& c = link->cams[s->camera->slot & 3];
    if (!re_CameraEnabled(s->camera) || !c.enabled || c.streamRate == 0) return choose(s, 0);
    // A classic or KX-R3 server with several cameras says only in its settings
    // whether it addresses them by id (the stream request then names its
    // camera): a stream asked for before would carry another camera's
    // pictures. The settings parser pumps the image sockets again. A server
    // with one camera needs no addressing and streams at once.
    const ReTableKind kind = re_ReqTableKind(s->server->type);
    if ((kind == ReTableKind::Classic || kind == ReTableKind::KxR3) && link->enabledCount > 1 &&
        !(link->progress & RE_PG_SETTINGS))
        return choose(s, 0);
    // Its stream request names the picture size from the server's size list
    // and the camera's settings: asked for before the server information or
    // the camera's first evaluation, it would name none, and the camera's own
    // size would need a second request. Both pump again.
    if ((kind == ReTableKind::Classic || kind == ReTableKind::KxR3) &&
        (!(link->progress & RE_PG_SERVERINFO) || !s->camera->evaluated.load()))
        return choose(s, 0);
    if (s->server->type == NVR_CAMSVR_TYPE_KX_R6 && re_SessionWantedSize(s->camera) == 16)
        return choose(s, re_SessionChooseMpeg4(s) ? 34 : 0);
    return choose(s, 2);
}

int32_t re_AudioNext(CamSocket* s) {
    ReCamLink* link = s->link;
    if (link == nullptr || s->camera == nullptr) return choose(s, 0);
    ReLinkCamera& c = link->cams[s->camera->slot & 3];
    const uint32_t t = s->server->type;
    const bool audio_type = t == 4 || t == 6 || t == 11 || t == 15;
    if (audio_type && c.streamRate > 0 && c.audioWanted && !re_CameraDeleting(s->camera)) {
        if (link->progress & RE_PG_AUDIO_INFO) return choose(s, c.sendsAudio ? 4 : 0);
        return choose(s, 3);
    }
    if (!c.audioWanted) re_SockClearErrorDirect(s, RE_ERR_CONNECT);
    return choose(s, 0);
}

void re_ImageStop(CamsvrEntry* server) {
    ReCamLink* link = re_LinkOf(server);
    if (link == nullptr) return;
    // The caller parses on the command socket: the image sockets are taken
    // once its locks are released.
    for (int i = 0; i < 4; ++i)
        re_SockRunLater(link->cams[i].image, [](CamSocket* t) {
            if (t->state == RE_SOCK_CONNECTED) (void)Reconnect(t);
        });
}

void re_ImageRestart(CamSocket* s) {
    // An MPEG-4 stream is not restarted.
    if (s->request == 34) return;
    log_detail("Image restart for camera server %s\n", s->server != nullptr ? s->server->host.c_str() : "");
    // With an image session the session is closed first, by a continuation;
    // without one the restart is a reconnect. Neither waits.
    if (s->link != nullptr && !s->link->imageSession.empty())
        re_SessionImageRestart(s);
    else
        (void)Reconnect(s);
}

void re_SeqMarkUnsupported(CamSocket* s, uint32_t wanted_bit) {
    // The command socket serves every camera: the sequencer names the one.
    ReCamLink* link = s->link;
    if (link == nullptr || wanted_bit == 0) return;
    const int32_t slot = s->camera != nullptr ? s->camera->slot : link->set.servedCamera;
    if (slot < 0 || slot > 3) return;
    ReLinkCamera& c = link->cams[slot];
    if (c.unsupported & wanted_bit) return;
    // The wanted value stays: a changed configuration clears the mark and asks again.
    c.unsupported |= wanted_bit;
    log_warn("Camera server %s:%u camera %d cannot be asked to change setting 0x%x; no longer asked for\n",
             s->server->host.c_str(), unsigned(s->server->port), int(slot), unsigned(wanted_bit));
}
