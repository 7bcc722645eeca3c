// The master storage server candidates the connect dialog offers, kept in the
// settings as "name:host:port" texts: the list keys MasterStorageServerList0,
// 1, ... (read up to the first empty one) and the local candidate
// MasterStorageServerLocal. Also the choice of a camera's display name by the
// user interface language.
//
// Writing back numbers the list keys from 0 over the candidates that are not
// the local one, so a local candidate in the middle leaves no empty key (which
// would end the next reading there), and the settings hold as many keys as
// there are candidates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"
#include "nvr/viewer/model/servers/storage_server.h"

class Camera;
class nvr_ClientSettings;

using OwnedStorageServerVector = OwnedPtrVector<StorageServer>;

// Host of the local candidate; compared exactly (case counts).
inline constexpr char16_t kLocalCandidateHost[] = u"localhost";

// Fills name, host and port of `server` from "name:host:port": the port is
// what follows the last colon, the rest is split again at its last colon.
// Without a colon name and host are empty and the port "80"; with one colon
// name and host are empty.
void ParseServerEntry(StorageServer& server, std::u16string_view text);
// "name:host:port".
std::u16string FormatServerEntry(const HttpServer& server);

// The candidates: the list keys in order up to the first empty one, then the
// local candidate (host "localhost", port "80", overridden by
// MasterStorageServerLocal when that is not empty).
void BuildMasterServerList(const nvr_ClientSettings& settings, OwnedStorageServerVector& out);

// Writes the candidates back: one whose host is exactly "localhost" goes to
// MasterStorageServerLocal, the others to the list keys numbered from 0.
void SaveMasterServerList(const OwnedStorageServerVector& list, nvr_ClientSettings& settings);

// Language 1041 chooses the Japanese name unless it is empty, any other the
// default name unless it is empty. 1 when the default name was chosen, 0 the
// Japanese one.
int32_t PickNameByLanguage(uint32_t language, const std::u16string& name, const std::u16string& japanese_name,
                           std::u16string& chosen);
// The camera's name by language; an empty choice falls back to the model name
// of the three camera models that report no name. Result as PickNameByLanguage.
int32_t GetCameraDisplayName(uint32_t language, const Camera& camera, std::u16string& name);
