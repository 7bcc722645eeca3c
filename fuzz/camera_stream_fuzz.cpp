// Fuzz target: the stream sockets: the image reader's multipart JPEG stream
// (boundaries, part headers, parts cut into the camera's frames) and MPEG-4
// stream (boxes, fragments), and with option bit 6 the audio socket (the
// information reply and the record stream). See camera_rig.h for the set-up bytes.
#include <cstddef>
#include <cstdint>

#include "camera_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < camrig::kSetupBytes) return 0;
    camrig::init_once();
    camrig::Setup setup = camrig::read_setup(data);
    const bool audio = (setup.options & 64) != 0;
    if (audio) setup.options |= 4;  // the audio socket exists only for a camera with sound
    camrig::Rig rig(setup, audio ? RE_SOCK_AUDIO : RE_SOCK_IMAGE);
    rig.run(data + camrig::kSetupBytes, size - camrig::kSetupBytes);
    return 0;
}
