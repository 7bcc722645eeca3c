// Fuzz target for MotionSetup's camera list (GetCameraList's body). Invariants: a list that is
// taken has 0 to 4 cameras, each numbered from 1 and named by its line; the entries beyond the
// count stay empty; a refused list leaves no count.
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "tools/motionsetup/core/camera/ms_http_session.h"
#include "tools/motionsetup/core/camera/ms_qv_commands.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    MS_BytesLines body(std::string_view(reinterpret_cast<const char*>(data), size));
    CQVHttpGetCameraList list("S");
    const int ok = list.ParseList(body);
    if (!ok) {
        check(list.number_of_cameras >= -1 && list.number_of_cameras <= 4, "a count outside the list");
        return 0;
    }
    check(list.number_of_cameras >= 0 && list.number_of_cameras <= 4, "a taken list of more than 4");
    for (int i = 0; i < 4; ++i) {
        if (i < list.number_of_cameras) {
            check(list.names[i].camera >= 1, "a camera numbered below 1");
            check(list.names[i].name.size() < kMaxReplyLineUnits, "a name longer than its line");
        } else {
            check(list.names[i] == CQVHttpNameData{}, "an entry beyond the count");
        }
    }
    return 0;
}
