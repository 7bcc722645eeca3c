// The local host id: eight hexadecimal digits of this server's IPv4 address,
// which stands in for "00000000" at the start of camera ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One IPv4 address of an interface, host byte order.
struct AeInterfaceAddress {
    uint32_t address;
    bool loopback;  // the interface is the loopback one
};

// The address to use: a configured dotted address when given and valid, else
// the first address of a non-loopback interface, else the first of the host
// name's addresses outside 127.0.0.0/8 (Debian maps the host name to
// 127.0.1.1), else nothing.
std::optional<uint32_t> ae_choose_host_address(const std::string& configured,
                                               const std::vector<AeInterfaceAddress>& interfaces,
                                               const std::vector<uint32_t>& resolved);
// "%08x", most significant byte first (192.168.0.1 gives "c0a80001").
std::string ae_host_id_text(uint32_t address);
// This host's id, computed once: the configured address is $HALVI_HOST_ADDRESS.
// "7f000001" when no address can be found.
const std::string& ae_local_host_id();
