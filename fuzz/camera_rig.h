// A camera server with one camera and its connections as the Sock thread holds
// them, driven without the loop: one socket of the link talks to the fuzzer's
// bytes through a socket pair, and every event (connect, write, read, close)
// goes through the loop's own dispatch (re_SockDispatch), so the engine's
// readers and parsers run exactly as they do against a camera. Nothing leaves
// the process: without the loop a reconnect fails at once and no timer is armed;
// the rig stands in for the loop's connect by giving the socket a new pair.
//
// Input: four bytes of set-up, then what the camera sends.
//   [0] server type (0..15, as the configuration documents number them)
//   [1] request the exchange starts with: 0 lets the sequencer choose at the
//       connect, else slot 1 + [1] % 36 counts as sent
//   [2] how the bytes arrive: 0 at once, else in pieces of 1..8 x [2] bytes
//   [3] options: bit 0 the camera slot is 1 (else 0), bit 1 the server numbers
//       its cameras, bit 2 the camera records sound, bit 3 the server is
//       reached through the proxy, bit 4 sessions are open, bit 5 the camera
//       keeps its side open at the end (no close event)
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_proc.h"
#include "platform/loop/loop.h"

namespace camrig {

// Once per process: no Proc thread runs, so every frame and event posted is
// refused and given back through these hooks; the request-table plug-ins fill
// the Sony and Axis paths from the program's folder.
inline void init_once() {
    static const bool done = [] {
        ReProcHooks h;
        h.frame_hold = re_FrameHold;
        h.frame_release = re_FrameRelease;
        h.event_hold = re_EventHold;
        h.event_release = re_EventRelease;
        re_SetProcHooks(h);
        re_ProcInit(10000);
        re_ReqTableLoadPlugins();
        return true;
    }();
    (void)done;
}

struct Setup {
    uint32_t type = 0;
    int32_t slot = 0;        // 0: chosen by the sequencer at the connect
    uint32_t piece = 0;      // 0: all at once
    uint32_t options = 0;
};

inline constexpr size_t kSetupBytes = 4;

inline Setup read_setup(const uint8_t* data) {
    Setup s;
    s.type = data[0] % 16;
    s.slot = data[1] == 0 ? 0 : 1 + data[1] % CAMERA_REQUEST_SLOTS;
    s.piece = data[2];
    s.options = data[3];
    return s;
}

class Rig {
  public:
    Rig(const Setup& setup, uint32_t kind) : setup_(setup) {
        server_.host = "127.0.0.1";
        server_.port = 80;
        server_.type = setup.type;
        server_.basic = "YWRtaW46YWRtaW4=";
        if (setup.options & 8) server_.state.fetch_or(RE_CAMSVR_PROXY);
        camera_.server = &server_;
        camera_.slot = (setup.options & 1) ? 1 : 0;
        camera_.id = 0x1234;
        server_.cameras[camera_.slot] = &camera_;
        // Small buffers growing in small units: the inputs are small, and large
        // blocks made and freed for every input would slow the fuzzer down.
        camera_.image = queue(RE_KIND_IMAGE, 8, kUnit);
        camera_.fragment = queue(RE_KIND_MPEG4, 8, kUnit);
        if (setup.options & 4) camera_.audio = queue(RE_KIND_AUDIO, 64, RE_AUDIO_UNIT);
        link_.server = &server_;
        link_.config = (setup.options & 2) ? RE_CF_MULTI_CAMERA : 0;
        if (setup.options & 16) {
            link_.session = "S1";
            link_.imageSession = "I1";
        }
        const int32_t slot = camera_.slot;
        link_.sockets[0] = make(nullptr, RE_SOCK_COMMAND);
        link_.sockets[1] = make(nullptr, RE_SOCK_EVENT);
        link_.sockets[2 + slot] = make(&camera_, RE_SOCK_IMAGE);
        ReLinkCamera& c = link_.cams[slot];
        c.image = link_.sockets[2 + slot];
        c.streamRate = 10000;
        c.audioWanted = camera_.audio != nullptr;
        if (c.audioWanted) c.audio = link_.sockets[6 + slot] = make(&camera_, RE_SOCK_AUDIO);
        link_.enabledCount = 1;
        for (CamSocket* s : link_.sockets)
            if (s != nullptr && s->kind == kind) socket_ = s;
    }

    ~Rig() {
        for (CamSocket*& s : link_.sockets) {
            if (s != nullptr) re_SockDestroy(s);
            s = nullptr;
        }
        if (peer_ >= 0) ::close(peer_);
        for (EngineEvent* e : camera_.pending) re_EventRelease(e);
        camera_.pending.clear();
        for (FrameQueue* q : {camera_.image.get(), camera_.fragment.get(), camera_.audio.get()})
            if (q != nullptr) re_FrameQueueFree(q);
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Plays the camera's side: `bytes` arrive as the set-up says, each piece
    // followed by the read event; requests the engine writes are taken and
    // thrown away; a connection the engine closed is made again (at most
    // `reconnects` times). At the end the camera closes its side unless told not to.
    void run(const uint8_t* bytes, size_t size, int reconnects = 8) {
        if (socket_ == nullptr || !connect(setup_.slot)) return;
        uint32_t seed = setup_.piece;
        size_t at = 0;
        while (at < size) {
            if (socket_->handle < 0) {
                if (reconnects-- <= 0 || !connect(0)) return;
            }
            size_t n = size - at;
            if (setup_.piece != 0) {
                seed = seed * 1103515245u + 12345u;
                n = std::min<size_t>(n, 1 + (seed >> 16) % (8 * setup_.piece));
            }
            if (!give(bytes + at, n)) return;
            at += n;
            re_SockDispatch(socket_, platform::loop::kReadable);
            take_requests();
        }
        if (socket_->handle >= 0 && !(setup_.options & 32)) {
            (void)::shutdown(peer_, SHUT_WR);
            re_SockDispatch(socket_, platform::loop::kReadable | platform::loop::kHangup);
            take_requests();
        }
    }

  private:
    static constexpr uint32_t kUnit = 16384;

    std::unique_ptr<FrameQueue> queue(uint32_t kind, uint32_t slots, uint32_t unit) {
        auto q = std::make_unique<FrameQueue>();
        q->kind = kind;
        q->camera = &camera_;
        if (re_FrameQueueInit(q.get(), slots, 2, unit * 4, unit) != 1) return nullptr;
        return q;
    }

    CamSocket* make(CameraEntry* camera, uint32_t kind) {
        CamSocket* s = re_SockCreate(&server_, camera, kind);
        if (s == nullptr) return nullptr;
        s->link = &link_;
        re_SockInstallKind(s);
        return s;
    }

    // The loop's connect: a fresh pair, then the connect event. With `sent`,
    // the socket is connected and that request counts as sent: its reply comes first.
    bool connect(int32_t sent) {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return false;
        {
            std::lock_guard l(socket_->lock);
            socket_->handle = sv[0];
            socket_->state = RE_SOCK_CONNECTING;
            socket_->peerClosed = false;
            socket_->flags &= ~(RE_SF_HALF_CLOSED | RE_SF_RECONNECT);
        }
        peer_ = sv[1];
        if (sent != 0) {
            std::lock_guard l(socket_->lock);
            socket_->state = RE_SOCK_CONNECTED;
            socket_->request = sent;
            socket_->flags |= RE_SF_SENT;
            return true;
        }
        re_SockDispatch(socket_, platform::loop::kWritable);
        take_requests();
        return socket_->handle >= 0;
    }

    bool give(const uint8_t* bytes, size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(peer_, bytes, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            bytes += w;
            n -= size_t(w);
        }
        return true;
    }

    // Write events while the engine has request text to send (only a write
    // event sends); the camera reads and drops it.
    void take_requests() {
        for (int i = 0; i < 64 && socket_->handle >= 0; ++i) {
            if (socket_->sendBuffer.length == 0 || (socket_->flags & RE_SF_SENT)) break;
            re_SockDispatch(socket_, platform::loop::kWritable);
            char sink[4096];
            while (peer_ >= 0 && ::recv(peer_, sink, sizeof sink, 0) > 0) {
            }
        }
    }

    Setup setup_;
    CamsvrEntry server_;
    CameraEntry camera_;
    ReCamLink link_;
    CamSocket* socket_ = nullptr;
    int peer_ = -1;
};

}  // namespace camrig
