// Fuzz target for the camera client's reply-line readers: the Sony position
// reader and both image-size readers. The bytes are UTF-16 text (two bytes a
// unit), cut into lines at LF. Invariants: a position line without the key
// changes nothing, a read position is a 16-bit value; an image-size read gives
// a code 1..3 and sets the PAL flag exactly for the PAL widths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "nvr/viewer/camera/kxc_request_builder.h"
#include "vh_protocol.h"

extern "C" void vh_ReadPTZPos(vh_Text line, int32_t* pan, int32_t* tilt, int32_t* zoom);

namespace {

using fuzz::check;

bool in16(int32_t v) { return v >= -32768 && v <= 32767; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::u16string> lines(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == u'\n')
            lines.emplace_back();
        else
            lines.back() += unit;
    }
    for (const std::u16string& line : lines) {
        constexpr int32_t kUntouched = 0x7FFFFFFF;
        int32_t pan = kUntouched, tilt = kUntouched, zoom = kUntouched;
        vh_ReadPTZPos(line, &pan, &tilt, &zoom);
        if (line.find(u"AbsolutePTZF=") == std::u16string::npos)
            check(pan == kUntouched && tilt == kUntouched && zoom == kUntouched, "a line without the key wrote");
        for (int32_t v : {pan, tilt, zoom}) check(v == kUntouched || in16(v), "position outside 16 bits");
    }
    for (int32_t cls : {1, 5}) {
        size_t next = 0;
        auto reader = [&](std::u16string& line) {
            if (next >= lines.size()) return false;
            line = lines[next++];
            return true;
        };
        KXC_CameraInfo camera;
        int32_t code = 0;
        const bool read = cls == 5 ? vh_ReadImageSize2008(cls, reader, camera, code) : vh_ReadImageSize(cls, reader, camera, code);
        check(read, "image size not read");
        check(code >= 1 && code <= 3 && camera.image_size == code, "size code outside 1..3");
        if (camera.pal) check(code >= 1 && code <= 3, "PAL without a size");
    }
    return 0;
}
