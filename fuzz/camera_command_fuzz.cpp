// Fuzz target: the viewer camera command layer's reply readers over whole
// replies from a loopback server (status line, headers, body, then the close):
// the status rules, the line readers, camera lists in both forms, camera
// information, the preset readers (UTF-16, 2008, Sony), the panorama list and
// picture, the server identity readers, the notice readers of both
// protocols, the speed, position, exposure, night-mode and IO readers. Input:
// one byte choosing the server class, one choosing the reader, then the raw
// reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/check.h"
#include "nvr/viewer/camera/kxc_http_command.h"

namespace {

// Answers each connection with the current reply and closes it.
class OneShotServer {
  public:
    // The socket is bound and listening before the thread starts, so a connection made right after
    // construction waits in the backlog instead of being refused. The detached thread keeps using
    // this object without end, so an instance has to live as long as the process.
    OneShotServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays 0 from the zeroed address, so the system picks a free one; getsockname
        // below reads it back for port().
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        std::thread([this] { serve(); }).detach();
    }
    uint16_t port() const { return port_; }
    // Has to be called before the request that should get this reply: serve() takes its copy once
    // the request's headers are in.
    void set(std::string reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }

  private:
    void serve() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[4096];
            std::string req;
            // The blank line may be split over two reads, so the search runs over everything
            // gathered so far. A close or an error from the client also ends the wait, and the
            // reply is still tried.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, size_t(n));
            }
            std::string reply;
            {
                // The lock covers only the copy; a send that blocks on a slow client then never
                // holds up set().
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            // One send may take only part of the reply, so the rest goes out from `at`. An empty
            // reply skips the loop and the client sees just the close. Without MSG_NOSIGNAL, a
            // client that hangs up early would kill the process with SIGPIPE.
            for (size_t at = 0; at < reply.size();) {
                const ssize_t n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += size_t(n);
            }
            ::shutdown(c, SHUT_WR);
            // Waits for the client to close. Closing with unread request bytes would reset the
            // connection and could destroy reply bytes the client has not read yet. Connections
            // are served one at a time, so the next accept waits for this too.
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::string reply_;
};

const char16_t* model_of(int32_t cls) {
    static const char16_t* const kModels[] = {u"KX-R5i", u"KX-R5Fi", u"KXP1", u"KX-R3", u"KX-R6",
                                              u"SNC-P5", u"SNC-DF40N", u"AXIS 241QA"};
    // Classes count from 1 and nothing is checked here: the caller must pass 1..8.
    return kModels[cls - 1];
}

// One request answered by the reply, then `read` on it; exceptions are the readers' failures.
template <class F>
void with_reply(OneShotServer& server, int32_t cls, F read) {
    kxc_HttpCommand cmd;
    // Only the two exception types below count as a refused reply; another type escapes and ends
    // the run as a finding.
    try {
        cmd.Connect(nullptr, u"127.0.0.1", server.port(), u"", u"", u"", 2000);
        KXC_CameraServerInfo r;
        r.server_model = model_of(cls);
        for (KXC_CameraInfo& c : r.cameras) c.head_class = cls;
        // The path is the same for every reader, since the server ignores what is asked: the
        // fuzzer's bytes alone decide the reply.
        if (!cmd.vh_OpenRequest(&r, u"/-qvhttp-01-/GetPanoramaList") || !cmd.vh_SendRequest()) return;
        read(cmd, r);
    } catch (const kxc_InternetException&) {
    } catch (const kxc_UserException&) {
    }
    // Reached after a finished read and after a caught exception alike.
    cmd.vh_CloseRequest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so that one port and one thread serve every input of the process.
    static OneShotServer server;
    // Exactly two bytes are enough and give an empty reply.
    if (size < 2) return 0;
    // For example 12 gives 1 + 12 % 8 = 5, the KX-R6, which selects the 2008 readers in cases 4
    // and 13; class 4, the KX-R3, sets a flag in case 5.
    const int32_t cls = 1 + data[0] % 8;
    const uint8_t which = data[1] % 14;
    server.set(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    with_reply(server, cls, [&](kxc_HttpCommand& cmd, KXC_CameraServerInfo& r) {
        std::u16string message, line;
        std::unique_ptr<uint8_t[]> bytes;
        int32_t n = 0;
        bool filter = false;
        std::array<KXC_PresetInfo, 20> presets;
        std::array<KXC_PanoramaInfo, 4> panoramas;
        kxc_CameraNameMap names;
        KXC_CameraInfo info;
        KXC_CameraInfoEx ex;
        switch (which) {
            case 0:
                (void)cmd.vh_IsStatusOK(message);
                // The second reader is tried only when the first returns false; the loop ends when
                // both do in the same turn.
                while (cmd.vh_ReadLine(line) || cmd.vh_ReadRawLine(line)) {
                }
                break;
            case 1:
                (void)cmd.vh_ReadSetStatus(message);
                while (cmd.vh_ReadLineUnicode(line) || cmd.vh_ReadTextLine(line)) {
                }
                break;
            case 2:
                (void)cmd.vh_ReadCameraList(names);
                break;
            case 3:
                (void)cmd.vh_ReadHalvi2008CameraList(names);
                break;
            // Both calls work on the one reply, as no second request is sent between them.
            case 4:
                (void)(cls == 5 ? cmd.vh_ReadHalvi2008CamerasInfo(info) : cmd.vh_ReadCamerasInfo(info));
                (void)cmd.vh_ReadCameraInfoEx(ex);
                break;
            case 5:
                (void)cmd.vh_ReadPresetList(presets, 1041, cls == 4, n, filter);
                break;
            case 6:
                (void)cmd.vh_ReadHalvi2008PresetList(presets, 1041, n, filter);
                break;
            case 7:
                (void)cmd.vh_ReadSNCPresetList(presets);
                break;
            case 8:
                (void)cmd.vh_ReadPanoramaList(cls, n, panoramas);
                (void)cmd.vh_ReadBody(bytes, n);
                break;
            case 10: {  // the notice bodies of the older protocol
                int32_t pan = 0, tilt = 0, zoom = 0, focus = 0, value = 0;
                uint8_t backlight = 0;
                (void)cmd.vh_ReadNoticeNumber(n);
                (void)cmd.vh_ReadPTZSettings(pan, tilt, zoom, backlight, focus, value);
                (void)cmd.vh_ReadSelectedCamera(n);
                break;
            }
            case 11: {  // 2008 state blocks, one after another to the end of the stream
                // Gives the state blocks a record with one present camera whose id equals the
                // selected one.
                r.selected_camera = 1;
                r.cameras[0].present = 1;
                r.cameras[0].camera_id = 1;
                // Results are ignored, so has_request() is what tells the end; the limit of 64
                // stops the loop if the request stays open.
                for (int i = 0; i < 64 && cmd.has_request(); ++i) {
                    int32_t view = 0;
                    (void)cmd.vh_ReadStateBlock2008(n, r, view);
                }
                break;
            }
            case 12: {  // speed and position replies, exposure, night mode, IO
                KXC_CameraInfo& c = r.cameras[0];
                (void)cmd.vh_ReadPTZSpeedInfo(&c.speed_a, &c.speed_b);
                (void)cmd.vh_ReadCameraPTZPositions(n, c.pan, c.tilt, c.zoom, c.backlight);
                (void)cmd.vh_ReadExposure(c.iris, c.shutter, c.gain);
                (void)cmd.vh_ReadNightMode(c.night_mode, c.night_state);
                break;
            }
            case 13: {
                int32_t inputs = 0, outputs = 0;
                (void)cmd.vh_ReadExternalIO(inputs, r.input_states, outputs, r.output_states, true, cls == 5);
                // Both counts start at 0, so a reader that fails without writing them passes.
                fuzz::check(inputs <= 2 && outputs <= 3, "IO counts within the record");
                break;
            }
            // Reached only by 9, the one value of 0..13 without a case; a second byte of 23 gives
            // it, as 23 % 14 = 9.
            default: {
                int32_t c = cls;
                (void)cmd.vh_ReadSNCModelName(c, r);
                (void)cmd.vh_ReadAxisProdShortName(c, r);
                std::u16string a, b, f;
                (void)cmd.vh_ReadCameraServerInfo(a, b, f);
                (void)cmd.vh_ReadAxisCameraServerInfo(n);
                (void)cmd.vh_ReadServerIdentity(a);
                break;
            }
        }
    });
    return 0;
}
