// Fuzz target: the audio control's HTTP reply readers. The first byte picks
// the reader (streaming or buffered), the forced-chunked flag and the URL form
// (camera stream, recorded audio, audioinfo); the rest is what the server
// sends, through a socket pair, ended by the peer's close. Chunk sizes, body
// caps, the transport de-chunking and the Digest challenge reading all run.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "nvr/soundport/http/http_connection.h"

namespace {

struct Sink : soundport::RecordHandler {
    size_t bytes = 0;
    bool OnRecord(bool, const uint8_t*, int length) override {
        bytes += size_t(length);
        return true;
    }
    void OnConnectionId(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What one socket pair holds without a reader on the other side.
    if (size < 1 || size > 100000) return 0;
    const uint8_t mode = data[0];
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const int sndbuf = 262144;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    size_t off = 1;
    while (off < size) {
        const ssize_t n = ::send(fds[1], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
    }
    ::close(fds[1]);

    static const char* const kUrls[] = {
        "http://cam/-qvaudio-01-/recv",
        "http://nvr/pelorin-nvr/control.fcgi?command=audio&camera_id=1",
        "http://nvr/pelorin-nvr/control.fcgi?command=audioinfo",
        "http://cam/-qvhttp-01-/image",
    };
    const std::string url = kUrls[(mode >> 2) & 3];
    Sink sink;
    bool retry = false;
    if (mode & 1) {
        soundport::BufferedHttpConnection conn;
        conn.SetBodyLimit(soundport::kMaxTextBody);
        conn.SetReceiveTimeout(1);
        conn.AdoptSocket(fds[0]);
        (void)conn.ReadReply("GET", url, nullptr, false, &retry);
    } else {
        soundport::HttpConnection conn;
        conn.SetForcedChunked(mode & 2);
        conn.SetCredentials("user", "pass");
        conn.SetReceiveTimeout(1);
        conn.AdoptSocket(fds[0]);
        (void)conn.ReadReply("GET", url, &sink, true, &retry);
    }
    return 0;
}
