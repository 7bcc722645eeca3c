// Sample codec tables over the G.711 routines.
#include "nvr/soundport/sample_codec.h"

#include "nvr/soundport/http/audio_signal.h"

namespace soundport {
namespace {

// One byte holds one sample in all three codecs, so the byte count and the sample count are the
// same number in both directions.
int SameSize(int n) {
    return n;
}

template <uint8_t (*Encode)(int16_t)>
void EncodeWith(const int16_t* samples, int n, uint8_t* bytes, int* length) {
    for (int i = 0; i < n; ++i) bytes[i] = Encode(samples[i]);
    if (length) *length = n;
}

template <int16_t (*Decode)(uint8_t)>
void DecodeWith(const uint8_t* bytes, int n, int16_t* samples, int* length) {
    for (int i = 0; i < n; ++i) samples[i] = Decode(bytes[i]);
    if (length) *length = n;
}

// Division, unlike a right shift, rounds toward zero, so samples from -255 to 255 all become 0.
// For example -300 gives -1, stored as 0xFF, which ByteToLinear turns back into -256.
uint8_t LinearToByte(int16_t sample) {
    return uint8_t(int8_t(sample / 256));
}
int16_t ByteToLinear(uint8_t byte) {
    return int16_t(uint16_t(byte) << 8);
}

}  // namespace

const SampleCodec kMuLawCodec{EncodeWith<LinearToMuLaw>, DecodeWith<MuLawToLinear>, SameSize, SameSize};
const SampleCodec kALawCodec{EncodeWith<LinearToALaw>, DecodeWith<ALawToLinear>, SameSize, SameSize};
const SampleCodec kLinear8Codec{EncodeWith<LinearToByte>, DecodeWith<ByteToLinear>, SameSize, SameSize};

// Callers must test for null before using the table. The tables are constants, so the pointer
// stays valid and is not freed.
const SampleCodec* CodecForId(int codec_id) {
    switch (codec_id) {
        case 1:
            return &kLinear8Codec;
        case 2:
            return &kMuLawCodec;
        case 3:
            return &kALawCodec;
        default:
            return nullptr;
    }
}

}  // namespace soundport
