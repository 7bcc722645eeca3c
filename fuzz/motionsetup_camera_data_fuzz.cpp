// Fuzz target of MotionSetup's camera data lines (GetCameraInfo's body and notices 43 and 44):
// the input split at LF, each line strictly UTF-8 as the reply reader gives it, through the
// camera data parser. A focus value is only ever kept with a manual focus mode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "platform/text/utf.h"
#include "tools/motionsetup/core/camera/ms_camera_data.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CQVHttpCameraData d;
    size_t at = 0;
    while (at <= input.size()) {
        size_t end = input.find('\n', at);
        if (end == std::string_view::npos) end = input.size();
        const auto line = platform::text::utf8_to_utf16_strict(input.substr(at, end - at));
        if (line) (void)d.ParseLine(*line);
        at = end + 1;
    }
    check(!d.operation.focus_value || d.operation.focus_mode == 3, "a focus value goes with a manual focus");
    check(!d.operation.back_light || *d.operation.back_light == 0 || *d.operation.back_light == 1,
          "back light is on or off");
    return 0;
}
