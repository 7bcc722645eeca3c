// Fuzz target of the MPEG-4 decoder core: arbitrary bytes go through the engine's path
// (splitter, 64-byte InitFromMemory, DecodeFrame/SkipFrame) or the direct core path.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nvr/lib/framedecoder/core/frame_splitter.h"
#include "nvr/lib/framedecoder/core/video_dec.h"
#include "nvr/lib/framedecoder/core/video_out.h"

using namespace framedecoder;

namespace {

void EnginePath(const uint8_t* data, size_t size, bool dib, bool skipSome) {
    // Splitter and outputs are declared before the decoder, which is given pointers to them, so
    // they are destroyed after it.
    FrameSplitter splitter(1 << 20);
    PlanarVideoOut planar;
    DibVideoOut dibOut;
    VideoOut* out = dib ? static_cast<VideoOut*>(&dibOut) : &planar;
    VideoDecProxy dec;
    dec.SetInput(&splitter);
    dec.SetOutput(out);
    // Only a look at the first 64 bytes at most; feeding still starts at offset 0, so the splitter
    // gets them too.
    if (!dec.InitFromMemory(data, size < 64 ? size : 64, nullptr)) return;
    size_t fed = 0;
    int n = 0;
    while (fed < size) {
        const int32_t took = splitter.Append(data + fed, int32_t(size - fed < 4096 ? size - fed : 4096));
        // Append may take less than offered, so fed advances by what it took; stopping at zero
        // prevents an endless loop.
        if (took <= 0) break;
        fed += size_t(took);
        while (splitter.NextFrame() > 0) {
            // The count runs on across chunks, so frames 3, 6, 9 and so on are skipped.
            if (skipSome && (++n % 3) == 0)
                (void)dec.SkipFrame();
            else
                (void)dec.DecodeFrame();
        }
    }
    // A closing start code, so that the loop below can decode a last frame it completes.
    const uint8_t end[4] = {0, 0, 1, 0xB1};
    (void)splitter.Append(end, 4);
    while (splitter.NextFrame() > 0) (void)dec.DecodeFrame();
}

void DirectPath(const uint8_t* data, size_t size, const char* options) {
    rt_BitIn source;
    source.AttachBuffer(data, size);
    PlanarVideoOut out;
    MP4SPdec dec;
    dec.SetInput(&source);
    dec.SetOutput(&out);
    if (!dec.Init(&source, options)) return;
    // Bounds the work per input to 64 frames, even if the decoder never reports 0 or the source
    // its end.
    for (int i = 0; i < 64; ++i)
        if (dec.DecodeFrame() == 0 || source.IsEnd()) break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Leaves at least one byte of stream after the mode byte.
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    switch (mode % 4) {
        case 0:
            EnginePath(data, size, false, false);
            break;
        case 1:
            EnginePath(data, size, true, true);
            break;
        case 2:
            DirectPath(data, size, nullptr);
            break;
        default:
            DirectPath(data, size, "-pr");
            break;
    }
    return 0;
}
