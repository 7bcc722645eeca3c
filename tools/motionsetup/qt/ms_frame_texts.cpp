// The main frame's texts (see ms_frame_texts.h).
#include "tools/motionsetup/qt/ms_frame_texts.h"

#include "platform/text/format.h"
#include "tools/motionsetup/core/ms_app.h"
#include "tools/motionsetup/core/ms_strings.h"

namespace {

// Numbers in the tool's string table. The entries for kStrFpsFormat and kStrSizeFormat are format
// strings that receive two ints each, so their table texts must keep two integer conversions.
enum : uint32_t {
    kStrIdle = 57345,
    kStrUnconnected = 61213,
    kStrSwitching = 61232,
    kStrControlling = 61233,
    kStrElapsedTime = 61234,
    kStrFrameRate = 61259,
    kStrReceivingSize = 61260,
    kStrDisplaySize = 61261,
    kStrRecordingSize = 61273,
    kStrFpsFormat = 61301,
    kStrSizeFormat = 61302,
};

std::u16string text(uint32_t id) {
    return MS_Strings().get_wide(id);
}

std::u16string size_text(int32_t width, int32_t height) {
    return platform::text::formatw(text(kStrSizeFormat).c_str(), int(width), int(height));
}

}  // namespace

// Negative times count as 0. Example: 3725000 ms are 3725 s, shown as 01:02:05. Hours do not wrap
// at 24, and from 100 on they take a third digit.
std::u16string MS_ElapsedTimeText(int64_t elapsed_ms) {
    const int64_t seconds = elapsed_ms < 0 ? 0 : elapsed_ms / 1000;
    return text(kStrElapsedTime) + platform::text::formatw(u" %02d:%02d:%02d", int(seconds / 3600),
                                                           int(seconds / 60 % 60), int(seconds % 60));
}

// A negative rate means not known and leaves the label alone. 125 passes 12 and 5 to the format;
// 1000 and above are cut to 999, which passes 99 and 9.
std::u16string MS_FrameRateText(int32_t tenths) {
    std::u16string out = text(kStrFrameRate);
    if (tenths < 0) return out;
    if (tenths >= 1000) tenths = 999;
    return out + platform::text::formatw(text(kStrFpsFormat).c_str(), int(tenths / 10), int(tenths % 10));
}

// One zero dimension is enough to leave the size out, so 0, 0 serves as "no picture yet".
std::u16string MS_ReceivingSizeText(bool video_mode, int32_t width, int32_t height) {
    std::u16string out = text(video_mode ? kStrRecordingSize : kStrReceivingSize);
    if (width != 0 && height != 0) out += size_text(width, height);
    return out;
}

std::u16string MS_DisplaySizeText(bool known, int32_t width, int32_t height) {
    std::u16string out = text(kStrDisplaySize);
    if (known) out += size_text(width, height);
    return out;
}

// Bit 0 wins when both are set: flags 3 give the switching text. The empty result makes the frame
// hide its hold pane.
std::u16string MS_HoldText(uint32_t flags) {
    if (flags & 1u) return text(kStrSwitching);
    if (flags & 2u) return text(kStrControlling);
    return {};
}

// Connected without a host falls back to the unconnected title, so a null `host` is allowed.
std::u16string MS_FrameTitle(bool connected, const std::u16string* host) {
    if (connected && host) return CMotionSetupApp::ConnectedTitle(*host);
    return text(kMsStrToolName) + u" - " + text(kStrUnconnected);
}

std::u16string MS_IdleText() {
    return text(kStrIdle);
}
