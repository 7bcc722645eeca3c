// The camera summary list's cell texts (see detail_row_texts.h).
#include "nvr/viewer/config/servers/detail_row_texts.h"

#include <cmath>

#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "platform/text/format.h"

namespace {

// Turns one camera's recording figures into the texts of its row in the summary list.
// CFG_CameraRow drives the work: it takes the status first, then lets the recorder's state and the
// server version decide which other columns get a text. The helpers look a number up in a table of
// string ids or format it, and an empty string stands for a cell with nothing to show. No state is
// kept between calls, so the order of calls does not matter.
struct CodeText {
    int32_t code;
    uint32_t id;
};

// Searched from the front, so the entries need no order, but a code listed twice would only ever
// show its first text. Two codes may share a text, as 11001 and 11004 do.
constexpr CodeText kErrorTexts[] = {
    {1, 901},     {4, 904},     {10048, 905}, {10050, 906}, {10051, 907}, {10054, 908}, {10060, 909},
    {10061, 910}, {10064, 911}, {10065, 912}, {10091, 913}, {11001, 914}, {11004, 914}, {20401, 915},
    {20403, 916}, {20502, 920}, {20503, 922}, {20504, 921}, {30407, 925}, {30408, 926}, {30503, 918},
    {30508, 919}, {40101, 923}, {40102, 924},
};

// Indexed by the mode itself, and the ids do not run in step with it: mode 3 gives 281, mode 4
// gives 279. The range check in CFG_RecordingModeText must follow the size of this table.
constexpr uint32_t kModeTexts[17] = {276, 277, 278, 281, 279, 280, 282, 283, 285,
                                     284, 541, 542, 543, 544, 545, 546, 547};

}  // namespace

std::u16string CFG_ErrorCodeText(int32_t code) {
    for (const CodeText& e : kErrorTexts)
        if (e.code == code) return CFG_String(e.id);
    return {};
}

std::u16string CFG_PrefixedErrorCodeText(int32_t code) {
    std::u16string prefix;
    // The thousands choose the prefix and are taken off the number: 20401 becomes "HT401 : " and
    // then text 915. A code without a text still shows its number, since only the part after the
    // prefix is empty.
    if (code >= 20000 && code <= 20999)
        prefix = platform::text::formatw(u"HT%d : ", code - 20000);
    else if (code >= 30000 && code <= 30999)
        prefix = platform::text::formatw(u"QV%d : ", code - 30000);
    else if (code >= 40000 && code <= 40999)
        prefix = platform::text::formatw(u"SN%d : ", code - 40000);
    else
        prefix = platform::text::formatw(u"%d : ", code);
    return prefix + CFG_ErrorCodeText(code);
}

std::u16string CFG_StatusText(const CFG_RecordingFigures& f, bool uses_storage_server) {
    if (!uses_storage_server) return {};
    switch (f.state) {
        case kCFG_StateError: return CFG_String(270) + u" : " + CFG_ErrorCodeText(f.error_code);
        case kCFG_StateUnknown: return CFG_String(381);
        case kCFG_StateNotConnected:
            return CFG_String(273) + u" (" + CFG_PrefixedErrorCodeText(f.error_code) + u")";
        case kCFG_StateIdle: return CFG_String(271);
        case kCFG_StateRecording:
            return CFG_String(272) + u" " + platform::text::formatw(u": %.3fMbps", double(f.bit_rate));
        case kCFG_StateMonitoring: return CFG_String(274);
        case kCFG_StateDisabled: return CFG_String(275);
        default: return {};
    }
}

std::u16string CFG_RecordingModeText(int32_t mode) {
    if (mode < 0 || mode > 16) return {};
    return CFG_String(kModeTexts[mode]);
}

std::u16string CFG_ResolutionText(const CFG_RecordingFigures& f) {
    // MPEG-4 goes to the switch even when a width is known, so it shows its text and not its
    // pixels.
    if (f.width != 0 && f.stream_kind != kStreamMpeg4)
        return platform::text::formatw(u"%ux%u", unsigned(f.width), unsigned(f.height));
    switch (f.stream_kind) {
        case kStreamJpegLow: return CFG_String(288);
        case kStreamJpegMedium: return CFG_String(287);
        case kStreamJpegHigh: return CFG_String(286);
        case kStreamMpeg4: return CFG_String(507);
        default: return {};
    }
}

std::u16string CFG_FrameRateCellText(float rate) {
    const double r = rate;
    // 30 gives "30" and 7.5 gives "7.5". Rates below 1 keep a decimal, so 0 gives "0.0", and 29.97
    // is not whole and rounds to "30.0".
    if (r >= 1 && std::floor(r) == r) return platform::text::formatw(u"%.0f", r);
    return platform::text::formatw(u"%.1f", r);
}

std::u16string CFG_QualityText(int32_t q) {
    // Tested from the top down, so each bound belongs to the better class: 70 gives 291, 69 gives
    // 292. Whatever is below 30, negative values included, gives 294.
    if (q >= 90) return CFG_String(290);
    if (q >= 70) return CFG_String(291);
    if (q >= 50) return CFG_String(292);
    if (q >= 30) return CFG_String(293);
    return CFG_String(294);
}

CFG_CameraRowTexts CFG_CameraRow(const CFG_RecordingFigures& f, bool uses_storage_server, int32_t server_version) {
    CFG_CameraRowTexts row;
    row.status = CFG_StatusText(f, uses_storage_server);
    // The status is already set here, so such a row still says why its other cells are empty.
    if (!uses_storage_server || f.state == kCFG_StateError || f.state == kCFG_StateUnknown) return row;
    row.mode = CFG_RecordingModeText(f.mode);
    if (f.state == kCFG_StateRecording || f.state == kCFG_StateMonitoring) {
        row.resolution = CFG_ResolutionText(f);
        row.frame_rate = CFG_FrameRateCellText(f.frame_rate);
        row.quality = CFG_QualityText(f.quality);
    }
    if (server_version >= 200) row.waiting_frames = platform::text::formatw(u"%d", f.waiting_frames);
    return row;
}

int32_t CFG_CameraServerTypeImage(int32_t type, bool single_row) {
    if (type == 5 || type == 6) return 16;
    if (type >= 7 && type <= 10) return 17;
    if (type == 11) return 18;
    if (type == 15 && single_row) return 20;
    return 4;
}
