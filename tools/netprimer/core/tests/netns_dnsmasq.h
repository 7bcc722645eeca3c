// dnsmasq in a role of a test segment (platform/testing/netns.h), its files
// and log in `tmp`: only holding port 67 on every address, or as the
// segment's DHCP server on the role's eth0 (198.51.100.100 to .150).
#pragma once

#include <string>
#include <vector>

#include "platform/testing/netns.h"
#include "platform/testing/temp_dir.h"

namespace netprimer::testing {

inline platform::testing::Spawned& SpawnDnsmasq(platform::testing::NetnsSegment& seg, const std::string& role,
                                                platform::testing::TempDir& tmp, bool server) {
    std::vector<std::string> argv{"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--port=0"};
    if (server) {
        argv.insert(argv.end(), {"--interface=eth0", "--bind-interfaces", "--no-ping",
                                 "--dhcp-range=198.51.100.100,198.51.100.150,255.255.255.0,1h"});
    } else {
        argv.push_back("--dhcp-range=198.51.100.100,198.51.100.150,1h");
    }
    argv.insert(argv.end(), {"--dhcp-leasefile=" + tmp.file("leases"), "--pid-file=" + tmp.file("pid"),
                             "--log-facility=-"});
    return seg.spawn(role, argv, tmp.path() / "dnsmasq.log");
}

}  // namespace netprimer::testing
