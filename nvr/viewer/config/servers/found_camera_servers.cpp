// The "Search Results" list (see found_camera_servers.h).
#include "nvr/viewer/config/servers/found_camera_servers.h"

#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"

namespace {

// Collects the answers of a camera search and keeps a sorted list of rows for them. Add drops an
// answer already listed, builds the row's texts, asks CFG_IsRegistered whether a placed camera
// uses that server, and inserts the row where CFG_FindInsertRow says. Answers are only appended to
// results_, so the index a row holds stays right while later insertions shift the rows.
std::u16string Dotted(const ResponsePacket& p) {
    return platform::text::utf8_to_utf16(p.GetAddress());
}

// Reads the leading digits only: "80a" gives 80 and an empty text 0. The limit is tested after
// each digit, so the 64-bit sum cannot overflow, and a number too big for 32 bits gives -1.
int32_t PortNumber(const std::u16string& text) {
    int64_t n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + (c - u'0');
        if (n > 0x7fffffff) return -1;
    }
    return int32_t(n);
}

}  // namespace

bool CFG_FoundCameraServers::Add(const ResponsePacket& packet, const ConfigSystem& config, size_t& row) {
    // For a repeated answer the caller's `row` is left unchanged, so it may only be used after
    // true.
    for (const ResponsePacket& r : results_)
        if (r.address == packet.address && r.port == packet.port) return false;
    results_.push_back(packet);
    CFG_FoundRow found;
    found.result = results_.size() - 1;
    found.name = packet.GetCameraNames().empty() ? CFG_String(IDS_CFG_UNKNOWN) : packet.GetCameraNames();
    found.address = packet.GetHostName().empty() ? Dotted(packet) : packet.GetHostName();
    found.model = packet.GetModel();
    found.registered = CFG_IsRegistered(config, packet.GetHostName(), Dotted(packet), packet.GetPort());
    // The place is looked up before the insertion, because the move empties the texts it is
    // compared by.
    row = CFG_FindInsertRow(rows_, found.name, found.address);
    rows_.insert(rows_.begin() + ptrdiff_t(row), std::move(found));
    return true;
}

std::u16string CFG_FoundCameraServers::AddressOf(size_t row) const {
    const ResponsePacket& p = results_[rows_[row].result];
    return p.GetHostName().empty() ? Dotted(p) : p.GetHostName();
}

std::u16string CFG_FoundCameraServers::PortOf(size_t row) const {
    return platform::text::utf8_to_utf16(std::to_string(results_[rows_[row].result].GetPort()));
}

size_t CFG_FindInsertRow(const std::vector<CFG_FoundRow>& rows, const std::u16string& name,
                         const std::u16string& address) {
    // Both comparisons are strict, so a row equal to existing ones lands behind them.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name > name) return i;
        if (rows[i].name == name && rows[i].address > address) return i;
    }
    return rows.size();
}

bool CFG_IsRegistered(const ConfigSystem& config, const std::u16string& hostName,
                      const std::u16string& dotted, int32_t port) {
    using platform::text::ascii_iequal;
    for (const Location* location : config.GetLocations())
        for (const Zone* zone : location->GetZones())
            for (const IoPointer& member : zone->GetMembers()) {
                // Members that are not cameras give null here and are skipped, as are cameras
                // without a server.
                const auto* camera = dynamic_cast<const Camera*>(config.FindIoPoint(member));
                const CameraServer* server = camera != nullptr ? camera->GetCameraServer() : nullptr;
                if (server == nullptr || PortNumber(server->GetPort()) != port) continue;
                const bool match =
                    hostName.empty()
                        ? ascii_iequal(std::u16string_view(server->GetHost()), dotted)
                        : ascii_iequal(std::u16string_view(server->GetRecordingHost()), hostName);
                if (match) return true;
            }
    return false;
}
