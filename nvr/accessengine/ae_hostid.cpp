// Local host id from the configured address or the host's primary address.
#include "nvr/accessengine/ae_hostid.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Turns this host's IPv4 address into the eight hex digits of the local id. Candidates come from
// the configured text, the interfaces that are up and the resolved host name, and a function
// without system calls of its own ranks them. Addresses are converted to host byte order as they
// are read, because the loopback test and the order of the printed digits depend on it. The first
// request for the id gathers everything, and the result then stays fixed for the life of the
// process.
bool is_loopback(uint32_t a) {
    return (a >> 24) == 127;
}

std::vector<AeInterfaceAddress> interface_addresses() {
    std::vector<AeInterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        out.push_back({a, (i->ifa_flags & IFF_LOOPBACK) != 0 || is_loopback(a)});
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<uint32_t> host_name_addresses() {
    std::vector<uint32_t> out;
    char name[256] = {};
    // One byte is held back because a truncated name may come without a terminator; the zero from
    // the initialiser then ends it.
    if (::gethostname(name, sizeof name - 1) != 0) return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0) return out;
    for (addrinfo* a = result; a; a = a->ai_next) {
        out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    }
    ::freeaddrinfo(result);
    return out;
}

}  // namespace

std::optional<uint32_t> ae_choose_host_address(const std::string& configured,
                                               const std::vector<AeInterfaceAddress>& interfaces,
                                               const std::vector<uint32_t>& resolved) {
    in_addr parsed{};
    // inet_pton gives 1 for a complete dotted address alone, so a host name or malformed text
    // falls through to the interfaces. A configured 127.x address is accepted, as no loopback test
    // applies here.
    if (!configured.empty() && ::inet_pton(AF_INET, configured.c_str(), &parsed) == 1) {
        return ntohl(parsed.s_addr);
    }
    for (const AeInterfaceAddress& i : interfaces) {
        if (!i.loopback) return i.address;
    }
    for (uint32_t a : resolved) {
        if (!is_loopback(a)) return a;
    }
    return std::nullopt;
}

std::string ae_host_id_text(uint32_t address) {
    // Eight digits and the terminator.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", address);
    return text;
}

const std::string& ae_local_host_id() {
    static const std::string id = [] {
        const char* configured = std::getenv("HALVI_HOST_ADDRESS");
        const auto a = ae_choose_host_address(configured ? configured : "", interface_addresses(),
                                              host_name_addresses());
        return ae_host_id_text(a.value_or(0x7f000001u));
    }();
    return id;
}
