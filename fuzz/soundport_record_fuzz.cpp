// Fuzz target: audio stream records as a session reads them, each input a
// sequence of records (a length byte, then that many bytes): parsed, the
// fields read, serialised again and parsed back to the same kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nvr/soundport/audio/stream_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    soundport::AudioStreamRecord record;
    size_t off = 0;
    while (off < size) {
        const size_t n = data[off++];
        const size_t take = n < size - off ? n : size - off;
        record.Parse(data + off, take);
        off += take;
        int length = 0;
        const uint8_t* wire = record.Serialize(&length);
        if (length < 0 || length > int(soundport::kRecordWireMax)) std::abort();
        const uint8_t kind = record.Kind();
        soundport::AudioStreamRecord again;
        again.Parse(wire, size_t(length));
        if (kind < 12 && length > 0 && again.Kind() != kind) std::abort();
        (void)soundport::RecordTimeMs(record.Seconds(), record.Hundredths(), record.Counter());
    }
    return 0;
}
