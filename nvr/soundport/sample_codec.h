// The three sample codec tables (mu-law, A-law, 8-bit linear) that turn 16-bit
// samples into one byte each and back, and the sound format every file uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soundport {

struct SampleCodec {
    // Each maps n samples to n bytes (or back); *length receives n.
    void (*encode)(const int16_t* samples, int n, uint8_t* bytes, int* length);
    void (*decode)(const uint8_t* bytes, int n, int16_t* samples, int* length);
    int (*encoded_size)(int n);
    int (*decoded_size)(int n);
};

extern const SampleCodec kMuLawCodec;
extern const SampleCodec kALawCodec;
// Encode: sample / 256 truncated toward zero as a signed byte; decode: the
// byte read as 0..255 times 256 as a 16-bit value (0x80 -> -32768).
extern const SampleCodec kLinear8Codec;

// The table of a stream's codec id (1 linear, 2 mu-law, 3 A-law); null for others.
const SampleCodec* CodecForId(int codec_id);

// WAVEFORMATEX of every file the control writes: G.711 mu-law, mono, 8000 Hz.
struct SoundFileFormat {
    uint16_t format_tag = 7;
    uint16_t channels = 1;
    uint32_t samples_per_sec = 8000;
    uint32_t avg_bytes_per_sec = 8000;
    uint16_t block_align = 1;
    uint16_t bits_per_sample = 8;
    uint16_t extra_size = 0;
};

}  // namespace soundport
