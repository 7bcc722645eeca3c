// Connection and exchange records shared by the simulator's server sources.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/server.h"

namespace camsim {

// Milliseconds since the epoch by the system clock.
int64_t now_ms();
// The whole text as a decimal number (digits, a "-" before them); false for anything else.
bool to_int(const std::string& text, int& out);
// A reply line "key=value\n".
std::string line(const std::string& key, const std::string& value);
std::string line(const std::string& key, int64_t value);
// "ON" or "OFF".
inline const char* on_off(bool on) {
    return on ? "ON" : "OFF";
}

struct CameraServer::Connection {
    int fd = -1;
    uint64_t id = 0;
    uint16_t peerPort = 0;
    std::string peerAddr;  // dotted client address
    std::string inbuf;
    std::thread thread;
    std::atomic<bool> finished{false};
    bool peerEof = false;

    bool sendAll(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(size_t(n));
        }
        return true;
    }
    bool sendAll(const Bytes& data) {
        return sendAll(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    // True when the client has closed or half-closed its side (EOF waiting).
    bool peerGone();
};

struct CameraServer::Exchange {
    Connection& conn;
    HttpRequest& req;
    std::optional<Fault> fault;
    bool keepAlive = false;
    uint64_t dropGen = 0;
    uint64_t requestSeq = 0;  // the request's entry in the request log

    bool faultIs(FaultKind k) const { return fault && fault->kind == k; }
};

// Milliseconds of the steady clock (restart downtimes, setting-session leases).
inline int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Text body line end: LF alone, CR LF with the profile's `crlf_bodies` knob.
inline std::string crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Checks a KX-R6 camera item written by control.cgi ("ae.brightness", "wb",
// ...) and gives the value to keep; false for unknown items or values.
bool r6_item_value(const std::string& name, const std::string& value, std::string& stored);

// The tools' setting codes of a server: its family's table with the
// profile's capability preset applied (tool_setting.cpp).
std::map<std::string, SettingParam> tool_setting_table(const ServerProfile& profile);

// A degree text of the tools ("-12.5", "55.00") in hundredths, places after
// the second cut off; nothing for any other text.
std::optional<int> degree_hundredths(std::string_view text);
// Hundredths as a degree text with two places ("-5.00"); `shortForm` drops
// the trailing zeros ("-5", "12.5").
std::string degree_text(int hundredths, bool shortForm);
// The ends of a camera's zoom (the viewer's scale runs either way).
inline int zoom_min(const CameraProfile& c) {
    return c.zoomTele < c.zoomWide ? c.zoomTele : c.zoomWide;
}
inline int zoom_max(const CameraProfile& c) {
    return c.zoomTele < c.zoomWide ? c.zoomWide : c.zoomTele;
}
// The lines of `body` ("key=value\n") named by `items`, in their order;
// names without a line give none.
std::string lines_named(const std::string& body, const std::vector<std::string>& items);

// The maker's error marker line.
inline constexpr const char* kErrorMarker = "--- Pelorin Moonfield Http Server Error ---";

}  // namespace camsim
