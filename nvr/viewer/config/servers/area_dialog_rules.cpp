// The location, zone and storage-server dialogs' checks (see area_dialog_rules.h).
#include "nvr/viewer/config/servers/area_dialog_rules.h"

#include <string>

#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/text/ascii.h"

// Screens and applies what the location, zone and storage-server dialogs take in. The checks test
// their rules in a fixed order and return at the first one broken, so input that breaks several
// still yields one message. They change nothing. The writer refuses nothing: it cuts and clamps
// whatever it is given, so rejecting input is left to the check.
std::u16string CFG_CutAreaName(std::u16string_view name) {
    return std::u16string(name.substr(0, kCFG_AreaNameLimit));
}

uint32_t CFG_CheckLocationName(std::u16string_view name, const OwnedPtrVector<Location>* locations,
                               const Location* edited) {
    if (name.empty()) return 378;
    // Entries are told apart by pointer, so an edited location may keep its own name, while a null
    // `edited` exempts none.
    if (locations)
        for (const Location* l : *locations)
            if (l != edited && l->GetName() == name) return 344;
    return 0;
}

uint32_t CFG_CheckZoneName(std::u16string_view name, const Location* location, const Zone* edited) {
    if (name.empty()) return 379;
    if (!location) return 345;
    for (const Zone* z : location->GetZones())
        if (z != edited && z->GetName() == name) return 346;
    return 0;
}

uint32_t CFG_CheckStorageServer(std::u16string_view host, std::u16string_view port,
                                const OwnedPtrVector<StorageServer>* servers, const StorageServer* edited) {
    if (IsLoopbackHostName(host)) return 667;
    if (host.empty()) return 383;
    if (!nvr_IsValidHostName(host)) return 655;
    if (!nvr_IsValidPort(port)) return 656;
    // An edit that leaves both texts as they were skips the scan, so changing just the name is not
    // blocked by a twin already listed.
    const bool check = !edited || edited->GetHost() != host || edited->GetPort() != port;
    if (check && servers)
        for (const StorageServer* s : *servers)
            if (platform::text::ascii_iequal(std::u16string_view(s->GetHost()), host) && s->GetPort() == port)
                return 384;
    return 0;
}

void CFG_WriteStorageServer(StorageServer& server, std::u16string_view host, std::u16string_view port,
                            std::u16string_view name) {
    server.SetHost(std::u16string(host.substr(0, 256)));
    server.SetName(CFG_CutAreaName(name));
    long value = 0;
    // Non-digits are skipped rather than ending the number: "80a1" gives 801. Five digits reach at
    // most 99999, which becomes 65535; no digits at all ends as 1.
    for (char16_t c : port.substr(0, 5))
        if (c >= u'0' && c <= u'9') value = value * 10 + (c - u'0');
    if (value > 65535) value = 65535;
    if (value <= 0) value = 1;
    const std::string digits = std::to_string(value);
    server.SetPort(std::u16string(digits.begin(), digits.end()));
}
