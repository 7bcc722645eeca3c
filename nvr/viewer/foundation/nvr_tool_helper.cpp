// Tool launch helpers (see nvr_tool_helper.h).
#include "nvr/viewer/foundation/nvr_tool_helper.h"

#include <cstdio>

#include "platform/text/utf.h"

// Looks up in the machine registry where a tool set is installed and turns that into the path of
// one program, then separately encodes a password for a command line. The base constructor does
// the whole lookup and returns early whenever a step fails, which leaves the path empty. The
// derived constructors run after it and add their program name, so an empty path stays empty to
// the end.
NVR_PelorinToolHelper::NVR_PelorinToolHelper(int wanted_major, int wanted_minor) {
    if (wanted_major == 2008) {
        if (OpenMachineRegistryKey(kPelorinTools2008Key, key_)) (void)ReadRegistryString(u"InstallLocation", tool_path_);
        return;
    }
    if (!OpenMachineRegistryKey(kPelorinToolsKey, key_)) return;
    std::u16string dest, version;
    if (!ReadRegistryString(u"DestPath", dest)) return;
    if (!ReadRegistryString(u"Version", version) || dest.empty()) return;
    int major = 0, minor = 0;
    // One digit, a point, one digit: "10.0" does not parse and counts as not found.
    if (std::sscanf(platform::text::utf16_to_utf8(version).c_str(), "%1d.%1d", &major, &minor) != 2) return;
    // Major and minor are compared separately: 3.0 does not satisfy 2.5.
    if (major < wanted_major || minor < wanted_minor) return;
    // The empty case has returned above, so back() has a character to look at. DestPath "D:/Tools"
    // with Version "2.5" gives "D:/Tools/SuiteLauncher/2.5/".
    if (dest.back() != u'/') dest += u'/';
    tool_path_ = dest + u"SuiteLauncher/" + platform::text::utf8_to_utf16(std::to_string(major)) + u"." +
                 platform::text::utf8_to_utf16(std::to_string(minor)) + u"/";
}

NVR_PelorinToolHelper::~NVR_PelorinToolHelper() { (void)CloseRegistryKey(key_); }

bool NVR_PelorinToolHelper::ReadRegistryString(std::u16string_view value_name, std::u16string& text) const {
    return ::ReadRegistryString(key_, value_name, text);
}

void NVR_PelorinToolHelper::AppendProgram(std::u16string_view program) {
    // An empty path means not found; appending here would make IsToolFound answer true.
    if (tool_path_.empty()) return;
    // An InstallLocation written without its final separator still names the folder.
    if (tool_path_.back() != u'/') tool_path_ += u'/';
    tool_path_ += program;
}

NVR_AdminViewerHelper::NVR_AdminViewerHelper(int wanted_major, int wanted_minor)
    : NVR_PelorinToolHelper(wanted_major, wanted_minor) {
    AppendProgram(u"kxalv");
}

NVR_MotionToolHelper::NVR_MotionToolHelper(int wanted_major, int wanted_minor)
    : NVR_PelorinToolHelper(wanted_major, wanted_minor) {
    AppendProgram(wanted_major == 2008 ? u"MotionSetup" : u"MotionSetup20");
}

std::u16string EncodePasswordHex(std::u16string_view password) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(password.size() * 2);
    for (char16_t c : password) {
        // The mask keeps seven bits, so the value always fits two digits: 'a' is 0x61, inverted
        // and masked 0x1E, written "1e".
        const unsigned v = unsigned(~c) & 0x7Fu;
        out += kHex[v >> 4];
        out += kHex[v & 15];
    }
    return out;
}
