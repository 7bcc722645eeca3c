// Fuzz target for MotionSetup's notices (GetNotice's body): the first byte picks the notice code
// (one of those the tool reads, or another), the rest is the body. Invariants: only notice 52
// without a "d1=" line fails; the input flag is 0 or 1; an operation record only for 41 to 44,
// the camera's record and extended data only for 43 (and 43 leaves no extended data); a focus
// value only with a manual focus.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tools/motionsetup/core/camera/ms_http_session.h"
#include "tools/motionsetup/core/camera/ms_qv_commands.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 16)) return 0;
    static constexpr int32_t kCodes[] = {0, 11, 21, 22, 23, 31, 41, 42, 43, 44, 46, 52, -7, 2147483647};
    const int32_t code = kCodes[data[0] % std::size(kCodes)];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    MS_BytesLines body(text);
    CQVHttpGetNotice n("S", "", -1);
    const int ok = n.ParseBody(code, body);
    check(n.notice == code, "the notice code not kept");
    check(ok || code == 52, "a notice other than 52 failed");
    if (code == 52 && ok) {
        std::string plain(text);  // the reader drops every CR
        std::erase(plain, '\r');
        check(plain.find("d1=") != std::string::npos, "52 taken without d1");
    }
    check(n.input == 0 || n.input == 1, "an input flag other than 0 or 1");
    CQVDataCamOpe ope;
    const bool has_operation = n.GetOperation(&ope);
    check(has_operation == (code >= 41 && code <= 44), "an operation record for the wrong notice");
    check(!ope.focus_value || ope.focus_mode == 3, "a focus value without a manual focus");
    CQVCameraInfo info;
    CQVDataCamDataEx ex;
    check(n.GetCameraInfo(&info) == (code == 43), "camera data for the wrong notice");
    check(n.GetDataEx(&ex) == (code == 43), "extended data for the wrong notice");
    check(ex == CQVDataCamDataEx{}, "notice 43 with extended data");
    return 0;
}
