// Camera classification, camera-control globals and the event code index (see nvr_camera_model.h).
#include "nvr/viewer/foundation/nvr_camera_model.h"

#include <atomic>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

// Tells camera generations apart by type code or by model name prefix, reads firmware versions as
// numbers, and finds event codes in the name table. These tests keep no state of their own. The
// control owner below is the one shared value: its release store pairs with the acquire load, so a
// thread that reads a new owner also sees what the writer did before setting it.
std::atomic<int32_t> g_control_owner{NVR_CAMCTRL_OWNER_NONE};

bool one_of(uint32_t type, std::initializer_list<uint32_t> types) {
    for (uint32_t t : types)
        if (t == type) return true;
    return false;
}

bool starts_with_any(std::u16string_view model, std::initializer_list<std::u16string_view> prefixes) {
    // An empty model matches nothing, not even an empty prefix.
    if (model.empty()) return false;
    for (std::u16string_view p : prefixes)
        if (model.starts_with(p)) return true;
    return false;
}

// Parts between dots, empty ones skipped; each part's leading decimal digits
// (none give 0), saturated rather than overflowing.
std::vector<int64_t> version_parts(std::u16string_view text) {
    // "1.02b.74" gives 1, 2 and 74. "1..74" gives only 1 and 74, so a skipped part moves the later
    // ones up.
    std::vector<int64_t> parts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u'.', pos);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view part = text.substr(pos, end - pos);
        // After the last part this lies beyond the text and ends the loop; a trailing dot adds no
        // part.
        pos = end + 1;
        if (part.empty()) continue;
        int64_t v = 0;
        for (char16_t c : part) {
            if (c < u'0' || c > u'9') break;
            // Capped at every digit, so the next multiplication by ten stays well within 64 bits
            // however long the part is.
            v = std::min<int64_t>(v * 10 + (c - u'0'), std::numeric_limits<int32_t>::max());
        }
        parts.push_back(v);
    }
    return parts;
}

}  // namespace

int32_t GetCameraControlOwner() { return g_control_owner.load(std::memory_order_acquire); }
void SetCameraControlOwner(int32_t owner) { g_control_owner.store(owner, std::memory_order_release); }

bool IsKxR5CameraType(uint32_t type) {
    return one_of(type, {NVR_CAMSVR_TYPE_KX_R5, NVR_CAMSVR_TYPE_KX_R5F, NVR_CAMSVR_TYPE_KX_R5FSI});
}
bool IsKxR5OrNewerCameraType(uint32_t type) {
    return IsKxR5CameraType(type) || IsKxR3OrR61CameraType(type);
}
bool IsKxR3CameraType(uint32_t type) { return type == NVR_CAMSVR_TYPE_KX_R3; }
bool IsKxR3OrR61CameraType(uint32_t type) { return nvrxml_camsvr_is_kx_r3_or_r6(type); }
bool IsAudioCameraType(uint32_t type) { return nvrxml_camsvr_has_audio(type); }
bool IsR61CameraType(uint32_t type) { return type == NVR_CAMSVR_TYPE_KX_R6; }

bool IsNewerCameraModel(std::u16string_view model) {
    // KX-R5Fi and KX-R5FSi need entries of their own because neither begins with KX-R5i.
    return starts_with_any(model, {u"KX-R5i", u"KX-R5Fi", u"KX-R5FSi", u"KX-R3", u"R61", u"TQ004", u"KX-R9", u"KX-R6"});
}
bool IsKxR3OrR61Model(std::u16string_view model) { return starts_with_any(model, {u"KX-R3", u"R61"}); }
bool IsR61Model(std::u16string_view model) { return starts_with_any(model, {u"R61"}); }
bool IsKxR3OrLaterModel(std::u16string_view model) {
    // This list is the union of those in IsKxR3OrR61Model and IsTq004OrLaterModel; a new model has
    // to be added to each list it belongs to.
    return starts_with_any(model, {u"KX-R3", u"R61", u"TQ004", u"KX-R9", u"KX-R6"});
}
bool IsTq004OrLaterModel(std::u16string_view model) { return starts_with_any(model, {u"TQ004", u"KX-R9", u"KX-R6"}); }

bool IsKxR5iWithNewFirmware(std::u16string_view model, std::u16string_view firmware) {
    const std::vector<int64_t> v = version_parts(firmware);
    // Checked before the parts are indexed below.
    if (v.size() < 3) return false;
    if (!starts_with_any(model, {u"KX-R5i"})) return false;
    const int64_t major = v[0], minor = v[1], patch = v[2];
    if (major <= 0) return false;
    if (major == 1 && minor <= 1) return false;
    // 1.2.73 fails here, while 1.2.74, 1.3.0 and 2.0.0 pass; 1.1.200 has already failed on its
    // minor number.
    if (major == 1 && minor == 2 && patch < 74) return false;
    return true;
}

int EventCodeToIndex(std::string_view code) {
    // Entries 0 and 1 ("XXXX0", "XXXX1") are never compared.
    for (int index = int(2 * kNvrEventCodes) - 1; index >= 2; --index) {
        // Each name covers two entries, one per state digit: index 13 is name 6 with digit 1, so
        // RECD1 gives 13.
        const std::u16string_view name = nvrxml_event_code_name(uint32_t(index / 2));
        // The length is compared first, so back() is not reached for an empty code and the loop
        // below stays inside both strings.
        if (code.size() != name.size() + 1 || code.back() != char('0' + index % 2)) continue;
        bool same = true;
        // The cast through unsigned char keeps bytes above 127 from being sign-extended before the
        // comparison.
        for (size_t i = 0; i < name.size() && same; ++i) same = char16_t(static_cast<unsigned char>(code[i])) == name[i];
        if (same) return index;
    }
    return 1;
}

bool IsWindowsNT() { return true; }
