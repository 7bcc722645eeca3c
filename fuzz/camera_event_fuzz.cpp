// Fuzz target: the event socket of every server type: the KX-R6 info stream
// (re_SessionEventRead and its value items), the Sony alarm and Axis input
// monitor streams (re_VendorEventRead: parts with and without a length, part
// headers, boundaries) and the maker's notices through the generic reader.
#include <cstddef>
#include <cstdint>

#include "camera_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < camrig::kSetupBytes) return 0;
    camrig::init_once();
    camrig::Rig rig(camrig::read_setup(data), RE_SOCK_EVENT);
    rig.run(data + camrig::kSetupBytes, size - camrig::kSetupBytes);
    return 0;
}
