// Network drives named in the engine settings: connecting them to their
// drive letters through the shared connector (nvr/lib/support/netdrive.h),
// claiming them with the "usepc" marker, and their release at stop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nvr/lib/support/netdrive.h"

// Maps one configured network drive (entry letter, network path,
// credentials): connects, checks the result, claims the drive and keeps it in
// the mapped list. 0, or -1 (logged and recorded; a connection failure also
// marks the letter for the NDMF event).
[[nodiscard]] int re_MapNetworkDrive(char letter, std::string_view network_path, std::string_view user,
                                     std::string_view password);

struct ReMappedDrive {
    int marker_fd = -1;
    std::string network_path;
    std::string local_name;  // "X:"
};
std::vector<ReMappedDrive> re_MappedDrives();
// Releases and disconnects every mapped drive (stop of the drives).
void re_NetDrivesRelease();
// Forgets the list (cleanup), closing what is still open.
void re_NetDrivesClear();
