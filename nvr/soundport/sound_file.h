// The sound files a camera server's sound-file slots take: G.711 mu-law,
// mono, 8000 Hz, as a WAV file or a Sun audio (".snd") file. The sound bytes
// go to the camera unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace soundport {

// Files above this size are not read (the camera's slots hold far less).
inline constexpr size_t kMaxSoundFileBytes = 16u << 20;

// The sound of a whole file held in memory: 0 with *sound pointing into
// `file`, or qvaudioErrorSoundFileFormat (81) when it is neither accepted
// format or a declared length runs past its end.
int ParseSoundFile(std::span<const uint8_t> file, std::span<const uint8_t>* sound);

// Reads `path` whole and takes its sound: 0; qvaudioErrorNoSoundFile (80)
// when it cannot be opened; -1 when it is empty, larger than
// kMaxSoundFileBytes or cannot be read whole; 81 for its format.
int ReadSoundFile(const std::filesystem::path& path, std::vector<uint8_t>* sound);

}  // namespace soundport
