// kxc_probe: opens a camera session the way the viewer's session main thread
// does and prints the record the viewer then holds, as one JSON line.
//   kxc_probe --host H --port P [--user U] [--password W] [--model HINT] [--priority N]
// The model hint is what the viewer stores for a camera it adds: empty for the
// maker's servers, "SNC-P5" for Sony, "AXIS" for Axis. Exit status 0 when the
// session opened, 1 when not, 2 on bad arguments.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvr/viewer/camera/kxc_session_probe.h"
#include "platform/http/background.h"
#include "platform/text/utf.h"

namespace {

std::string sha256_hex(const uint8_t* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kxc_probe --host H --port P [--user U] [--password W] [--model HINT] [--priority N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    KXC_CameraServerInfo r;
    r.priority = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::u16string v = platform::text::utf8_to_utf16(argv[++i]);
        if (a == "--host") r.host = v;
        else if (a == "--port") r.port = std::atoi(argv[i]);
        else if (a == "--user") r.user = v;
        else if (a == "--password") r.password = v;
        else if (a == "--model") r.server_model = v;
        else if (a == "--priority") r.priority = std::atoi(argv[i]);
        else return usage();
    }
    if (r.host.empty() || r.port <= 0 || r.port > 65535) return usage();
    kxc_SessionProbe probe;
    {
        kxc_HttpCommand cmd;
        kxc_ProbeSession(cmd, r, probe);
        (void)cmd.VH_CloseCameraConnection();
    }
    std::array<std::string, 4> sha;
    for (size_t i = 0; i < sha.size(); ++i)
        if (probe.panorama_bytes[i]) sha[i] = sha256_hex(probe.panorama_bytes[i].get(), size_t(probe.panorama_sizes[i]));
    std::printf("%s\n", kxc_ProbeJson(probe, sha).c_str());
    (void)platform::http::wait_background_requests(std::chrono::seconds(6));
    platform::http::shutdown_background_requests();
    return probe.opened == 1 ? 0 : 1;
}
