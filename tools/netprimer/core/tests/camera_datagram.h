// Camera datagrams for the core's tests, laid out byte by byte from the
// BOOTP description (not through the code under test).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/netprimer/core/npr_bootp.h"

namespace netprimer::testing {

inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

// An option: code, length, value.
inline std::vector<uint8_t> Opt(uint8_t code, std::vector<uint8_t> value) {
    std::vector<uint8_t> o{code, uint8_t(value.size())};
    o.insert(o.end(), value.begin(), value.end());
    return o;
}
inline std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }
inline std::vector<uint8_t> Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline const std::vector<uint8_t> kTag = Opt(43, Text("UVVPUlZF"));
inline const std::vector<uint8_t> kEnd = {255};

// The sub-options of a KX-R6 block: model, extended support, address state, video signal.
inline std::vector<uint8_t> Block(uint8_t code, int extended = 1, int state = 0, int video = 1,
                                  const std::string& model = "KX-R6") {
    std::vector<uint8_t> subs = Cat({Opt(33, Text(model)), Opt(32, {uint8_t(extended)}), Opt(48, {uint8_t(state)})});
    if (video >= 0) subs = Cat({subs, Opt(64, {uint8_t(video)})});
    return Opt(code, subs);
}

struct CameraPacket {
    uint8_t mac_last = 0x01;  // 00-80-45-00-00-<mac_last>
    uint32_t source = 0;
    uint8_t hlen = 6;
    uint32_t xid = 0x11223344;
    std::vector<uint8_t> options;  // after the cookie
    bool cookie = true;
    uint32_t local_address = Ip(198, 51, 100, 1);
    int interface_index = 7;
};

inline Datagram Make(const CameraPacket& p) {
    Datagram d;
    uint8_t* b = d.bytes.data();
    b[0] = 1;
    b[1] = 1;
    b[2] = p.hlen;
    const auto xid = Be32(p.xid);
    std::copy(xid.begin(), xid.end(), b + 4);
    const uint8_t mac[6] = {0x00, 0x80, 0x45, 0x00, 0x00, p.mac_last};
    std::copy(mac, mac + 6, b + 28);
    size_t at = kOptionsOffset;
    if (p.cookie) {
        for (uint8_t c : kCookie) b[at++] = c;
    } else {
        at += 4;
    }
    for (size_t i = 0; i < p.options.size() && at < kReceiveSize; ++i) b[at++] = p.options[i];
    d.length = std::max<size_t>(kOptionsOffset + 4 + p.options.size(), 300);
    d.source = p.source;
    d.local_address = p.local_address;
    d.interface_index = p.interface_index;
    return d;
}

inline std::string MacOf(uint8_t last) {
    char t[32];
    std::snprintf(t, sizeof t, "00-80-45-00-00-%02X", last);
    return t;
}

}  // namespace netprimer::testing
