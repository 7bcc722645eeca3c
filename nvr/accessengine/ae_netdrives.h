// Network drives named in the engine-wide configuration file (conf\re.cfg):
// the system mounts them; the engine only checks that each drive letter leads
// to a mounted root, and says which do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NvrDocument;

struct AeNetworkDrive {
    std::string drive;   // "Z:" (the entry's drive name cut to two characters)
    std::string remote;  // the share
};

// The entries that ask for a connection: drive name, remote path and user name
// all present (the password is never looked at here).
std::vector<AeNetworkDrive> ae_network_drives(const NvrDocument& doc);
// Reads conf\re.cfg below the data folder; nothing when it cannot be read.
std::vector<AeNetworkDrive> ae_read_network_drives();
// Logs "Error occured mapping ..." for each drive whose letter leads to no
// mounted folder; the number of such drives.
uint32_t ae_check_network_drives(const std::vector<AeNetworkDrive>& drives);
