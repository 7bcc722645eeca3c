// Fuzz target: camera replies on the command socket of every server type: the
// HTTP reader (status line, header fields, bodies with and without a length,
// caps on sizes) and the parse function of the request the reply answers, then
// whatever the command sequencer asks next, reply after reply (camera_rig.h).
#include <cstddef>
#include <cstdint>

#include "camera_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < camrig::kSetupBytes) return 0;
    camrig::init_once();
    camrig::Rig rig(camrig::read_setup(data), RE_SOCK_COMMAND);
    rig.run(data + camrig::kSetupBytes, size - camrig::kSetupBytes);
    return 0;
}
