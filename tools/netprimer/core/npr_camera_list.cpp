// The cameras heard on the network and the set list.
#include "tools/netprimer/core/npr_camera_list.h"

#include <algorithm>

namespace netprimer {

// Keeps one row per MAC text by linear search, so the MAC text is the key both of the rows and of
// the set list. A known camera is updated in place and keeps its position, while a new one enters
// at the front.
bool CameraRow::configured() const { return set_by_dhcp() || address_state == 2; }

bool CameraRow::set_by_dhcp() const {
    return (address_state == 1 || address_state == 4) && address_text != kNoAddress;
}

bool CameraList::UpdateCameraRow(const PacketValues& v, const std::string& address_text) {
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const CameraRow& r) { return r.mac_text == v.mac_text; });
    if (it == rows_.end()) {
        // The limit is tested only for a MAC not found above, so a full list still refreshes its
        // known cameras and nothing has changed when this returns false.
        if (rows_.size() >= kMaxCameraRows) return false;
        CameraRow row;
        row.mac_text = v.mac_text;
        row.uses_241 = v.uses_241;
        // Inserting at the front moves the existing rows, so a pointer from an earlier Find must
        // not be kept across this call.
        it = rows_.insert(rows_.begin(), std::move(row));
    }
    it->address_text = address_text;
    it->model = v.model;
    it->extended_support = v.extended_support;
    it->address_state = v.address_state;
    it->router_present = v.router_present;
    it->video_signal = v.video_signal;
    it->mask_text = v.mask_text;
    it->router_text = v.router_text;
    return true;
}

const CameraRow* CameraList::Find(std::string_view mac_text) const {
    for (const CameraRow& r : rows_)
        if (r.mac_text == mac_text) return &r;
    return nullptr;
}

void CameraList::AddToSetList(const std::string& mac_text) {
    if (!InSetList(mac_text)) set_list_.push_back(mac_text);
}

bool CameraList::InSetList(std::string_view mac_text) const {
    return std::find(set_list_.begin(), set_list_.end(), mac_text) != set_list_.end();
}

void CameraList::Clear() {
    rows_.clear();
    set_list_.clear();
}

}  // namespace netprimer
