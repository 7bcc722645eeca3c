// tinyproxy (Debian) with Basic authentication ("proxyuser" / "proxysecret") on a loopback port,
// a real proxy in front of the simulator for the tools' proxy tests.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/testing/child.h"

namespace platform::testing {

class TinyProxy {
  public:
    TinyProxy(const std::filesystem::path& dir, uint16_t port) {
        const auto conf = dir / "tinyproxy.conf";
        std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                            << "BasicAuth proxyuser proxysecret\nLogLevel Critical\nMaxClients 10\n";
        child_ = std::make_unique<Child>([conf](Child&) {
            ::execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
    }
    std::unique_ptr<Child> child_;
};

// Connects until the proxy listens, or its process has ended.
inline bool wait_listening(uint16_t port, TinyProxy& proxy) {
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (::waitpid(proxy.child_->pid(), &status, WNOHANG) != 0) return false;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace platform::testing
