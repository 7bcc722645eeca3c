// FastCGI test client: records written and read field by field.
#include "nvr/lib/support/testing/fcgi_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Acts as the web-server end of one FastCGI connection on a blocking socket. connect() picks the
// Unix-domain or the loopback TCP address by whether a socket path was given, so the constructors
// set up descriptor and target before it runs. send_request() frames its parts through record(),
// and read_stdout() unframes the answer through read_exact(), with one deadline for the whole
// call. A descriptor of -1 means closed.
FcgiTestClient::FcgiTestClient(uint16_t port, bool connect_now) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect_now) (void)connect();
}

FcgiTestClient::FcgiTestClient(const std::string& socket_path) : socket_path_(socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    (void)connect();
}

bool FcgiTestClient::connect() {
    if (!socket_path_.empty()) {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // A path as long as sun_path is refused too: the zeroed struct must keep one byte as
        // terminator.
        if (socket_path_.size() >= sizeof un.sun_path) return false;
        socket_path_.copy(un.sun_path, socket_path_.size());
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
        return connected_;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    return connected_;
}

FcgiTestClient::~FcgiTestClient() {
    close();
}

void FcgiTestClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool FcgiTestClient::record(uint8_t type, const std::string& body) {
    // Version 1, type, request id 1, content length with the high byte first, no padding. Two
    // length bytes limit a body to 65535: 300 bytes are sent as 1 and 44.
    const std::string head = {1, char(type), 0, 1, char(body.size() >> 8), char(body.size() & 0xff), 0, 0};
    const std::string r = head + body;
    return ::write(fd_, r.data(), r.size()) == ssize_t(r.size());
}

bool FcgiTestClient::send_request(const std::vector<std::pair<std::string, std::string>>& params,
                                  const std::string& stdin_body, bool end_input) {
    std::string body;
    for (const auto& [name, value] : params) {
        // Lengths above 127 take four bytes with the top bit set.
        for (size_t len : {name.size(), value.size()}) {
            if (len < 128) {
                body += char(len);
            } else {
                // A length of 300 becomes 0x80, 0, 1, 0x2c.
                body += {char(0x80 | (len >> 24)), char(len >> 16), char(len >> 8), char(len)};
            }
        }
        body += name + value;
    }
    if (!record(1, std::string("\0\1\0\0\0\0\0\0", 8)) || !record(4, body) || !record(4, "")) return false;
    // A 70000-byte body goes out as records of 65535 and 4465 bytes; an empty one sends none here,
    // since an empty record would end the input.
    for (size_t at = 0; at < stdin_body.size(); at += 0xffff) {
        if (!record(5, stdin_body.substr(at, 0xffff))) return false;
    }
    return !end_input || record(5, "");
}

bool FcgiTestClient::read_exact(void* data, size_t n, std::chrono::steady_clock::time_point deadline) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        pollfd pfd{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&pfd, 1, int(left.count())) <= 0) return false;
        const ssize_t got = ::read(fd_, p, n);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool FcgiTestClient::read_stdout(std::string& out, const std::string& needle,
                                 std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (fd_ >= 0) {
        // Tested before each record is read, so a needle already in out returns at once.
        if (!needle.empty() && out.find(needle) != std::string::npos) return false;
        uint8_t head[8];
        if (!read_exact(head, 8, deadline)) return false;
        const size_t len = size_t(head[4]) << 8 | head[5];
        // The padding is read along with the content and then cut off, or the next header would be
        // read from the wrong place.
        std::string content(len + head[6], '\0');
        if (!read_exact(content.data(), content.size(), deadline)) return false;
        if (head[1] == 6) out += content.substr(0, len);
        if (head[1] == 3) return true;
    }
    return false;
}
