// Fuzz target: a sound file as the audio control reads it before an upload
// (WAV walked by its chunks, Sun audio by its header). The sound taken must
// lie inside the input, and a refusal is always the format error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/sound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    std::span<const uint8_t> sound;
    const int e = soundport::ParseSoundFile(file, &sound);
    if (e != 0 && e != soundport::qvaudioErrorSoundFileFormat) std::abort();
    if (e == 0) {
        if (sound.data() < data || sound.data() + sound.size() > data + size) std::abort();
        // Every byte of it is readable.
        volatile uint8_t sum = 0;
        for (const uint8_t b : sound) sum = uint8_t(sum + b);
    }
    return 0;
}
