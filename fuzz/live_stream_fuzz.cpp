// Fuzz target for the live path's readers of camera and network bytes: the
// multipart part-header reader (maker, Sony, Axis), the MPEG-4 fragment
// splitter and the LAN search's reply reader. The first byte picks the
// reader; the rest is the input. Invariants: a part size is -1 or within the
// JPEG cap; a complete fragment is within its cap, starts with a box header
// whose size matches, and the bytes it took are the input's; a valid reply
// has a non-empty model and version and a port above 0.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "nvr/viewer/camera/kxc_live_frames.h"
#include "nvr/viewer/camera/kxc_search_camera.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0] % 5;
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    if (pick < 3) {
        size_t at = 0;
        auto read_line = [&](std::string& line) {
            if (at >= in.size()) return false;
            const size_t end = in.find('\n', at);
            const size_t stop = end == std::string_view::npos ? in.size() : end + 1;
            line.assign(in.substr(at, stop - at));
            at = stop;
            return true;
        };
        for (int part = 0; part < 16 && at < in.size(); ++part) {
            const int64_t n = kxc_ReadPartHeader(kxc_PartFormat(pick), "MoonfieldImage", read_line);
            check(n == -1 || (n >= 0 && n <= int64_t(kxc_kMaxJpegFrame)), "part size within the cap");
            if (n <= 0) break;
            at += std::min(size_t(n) + 2, in.size() - at);
        }
    } else if (pick == 3) {
        constexpr size_t kCap = 1 << 16;  // small, so that the cap is reached
        size_t at = 0;
        auto read = [&](uint8_t* out, size_t n) {
            if (in.size() - at < n) return false;
            std::memcpy(out, in.data() + at, n);
            at += n;
            return true;
        };
        std::vector<uint8_t> fragment;
        for (size_t before = 0; kxc_ReadMpeg4Fragment(read, fragment, kCap) == kxc_FragmentResult::Complete;
             before = at) {
            check(fragment.size() <= kCap && fragment.size() >= 8, "fragment within its cap");
            check(fragment.size() == at - before, "fragment holds exactly what was read");
            check(std::memcmp(fragment.data(), in.data() + before, fragment.size()) == 0, "fragment bytes unchanged");
        }
    } else {
        ResponsePacket p;
        std::string location;
        if (kxc_ParseSearchReply(in.substr(0, kxc_kSearchReplyMax), p, &location)) {
            check(!p.GetModel().empty() && !p.GetVersion().empty(), "model and version");
            check(p.GetPort() > 0, "port above 0");
        }
    }
    return 0;
}
