// The checks of the add/edit location, zone and storage-server dialogs, as pure functions
// over the working configuration's lists: each answers 0 when the input is accepted, else
// the string id of the message the dialog shows before it stays open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

class Location;
class StorageServer;
class Zone;

// Names the dialogs write are cut to this many characters.
inline constexpr size_t kCFG_AreaNameLimit = 20;

// Empty -> 378; the exact name of another location than `edited` -> 344.
uint32_t CFG_CheckLocationName(std::u16string_view name, const OwnedPtrVector<Location>* locations,
                               const Location* edited);
// Empty -> 379; no location -> 345; the exact name of another zone of `location` -> 346.
uint32_t CFG_CheckZoneName(std::u16string_view name, const Location* location, const Zone* edited);
// A loopback name (exact) -> 667; empty -> 383; not a host name -> 655; not a port -> 656; a
// server of `servers` with the host ignoring case and the same port text -> 384, checked when
// adding, and when editing only if host or port text differ from `edited`'s.
uint32_t CFG_CheckStorageServer(std::u16string_view host, std::u16string_view port,
                                const OwnedPtrVector<StorageServer>* servers, const StorageServer* edited);
// What the storage-server dialog writes: host (at most 256 characters), name cut to 20, port
// text clamped to 1..65535 (at most 5 characters).
void CFG_WriteStorageServer(StorageServer& server, std::u16string_view host, std::u16string_view port,
                            std::u16string_view name);
std::u16string CFG_CutAreaName(std::u16string_view name);
