// The body of a camera-server request: a camsvr document of one CAMSVR record made from a
// camera server of the working configuration (recording address in HOST, the new one in the
// HOST rename pair, live address, login as typed, sensors, recording stream, cameras).
#pragma once

#include <string>
#include <string_view>

#include "nvr/lib/recording/document/document.h"

class CameraServer;
class StorageServer;

// The leading decimal number of a port text; -1 without one (or with more than six digits).
long CFG_PortNumber(std::u16string_view text);

// `new_host`/`new_port` (both or neither): the recording address after an edit; they go into
// the rename pair only when host or port text differ from the current ones. Camera ids stay
// 0 for an addition. A camera's DIR is its drive's root, as in "D:\".
NvrDocumentPtr CFG_MakeCamsvrDocument(const CameraServer& server, uint32_t action, const std::u16string* new_host,
                                      const std::u16string* new_port);

// A one-off "camsvrdetails" request on the storage server's administration connection (after a
// change that needs a fresh list; the answer reaches the page through its registered poll, this
// request's own is dropped). False without a server, a connection, or a place in its queue.
bool CFG_RequestCamsvrDetails(StorageServer* server);
