// The cameras heard on the network: one `CameraRow` per MAC text, newest
// first, and the MAC texts of the cameras set since the program started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/netprimer/core/npr_bootp.h"

namespace netprimer {

// The list keeps at most this many cameras: a flood of made-up MAC texts
// cannot grow it further; cameras already listed keep being updated.
inline constexpr size_t kMaxCameraRows = 1024;

struct CameraRow {
    // The list's three columns.
    std::string mac_text;
    std::string address_text;  // source of the latest datagram, or the new address after a setting
    std::string model;
    // The record behind the row.
    int32_t extended_support = 0;
    int32_t address_state = 0;
    bool router_present = false;
    int32_t video_signal = -1;
    std::string mask_text;
    std::string router_text;
    bool uses_241 = false;  // fixed when the row is made

    // Address state 1 or 4 with an address (a DHCP server's), or 2.
    bool configured() const;
    bool set_by_dhcp() const;
};

class CameraList {
  public:
    // `UpdateCameraRow`: a new camera goes to the top with its MAC, address
    // and model and a fresh record; a listed one gets its texts and record
    // replaced (the uses-241 flag stays). False when a new camera was not
    // listed because the list is full.
    bool UpdateCameraRow(const PacketValues& values, const std::string& address_text);

    const CameraRow* Find(std::string_view mac_text) const;
    const std::vector<CameraRow>& rows() const { return rows_; }

    void AddToSetList(const std::string& mac_text);
    bool InSetList(std::string_view mac_text) const;
    void Clear();

  private:
    std::vector<CameraRow> rows_;  // rows_[0] is the top of the list
    std::vector<std::string> set_list_;
};

}  // namespace netprimer
