// The name tables of the document record: the XML text of every enumerated
// value, the result codes with their messages. These texts are a fixed format.
#include <array>
#include <span>

#include "nvr/lib/recording/document/document.h"

namespace {

// The enum value is the row index in both directions, so the rows must stay in NvrDocType order.
// Row 0 is also the text given for an index outside the table.
constexpr std::array<const char16_t*, 8> kDocTypes = {u"unknown", u"file",     u"general", u"camsvr",
                                                      u"camera",  u"schedule", u"trigger", u"status"};

// Rows follow NvrAction. A new action needs its row at the position of its enumerator, or texts
// and values shift against each other.
constexpr std::array<const char16_t*, 6> kActions = {u"unknown", u"add",    u"modify",
                                                     u"delete",  u"movein", u"moveout"};

// Compared exactly: two of the names carry upper-case letters.
constexpr std::array<const char16_t*, kNvrCamsvrTypes> kCamsvrTypes = {
    u"unknown",   u"kx-r1",  u"kxp2",      u"kxp5",  u"kx-r5", u"kx-r5F",    u"kx-r5FSi",   u"snc-df40n",
    u"snc-df70n", u"snc-p5", u"snc-df40p", u"kx-r3", u"kxp1",  u"axis-241q", u"axis-241qa", u"kx-r6"};

// In the order of the system's drive-type values.
constexpr std::array<const char16_t*, 7> kDriveTypes = {u"unknown", u"norootdir", u"removable", u"fixed",
                                                        u"network", u"cdrom",     u"ramdisk"};

// Row 0 is a real state here, so 0 stands both for the text "dontcare" and for a text that matches
// nothing.
constexpr std::array<const char16_t*, 6> kSensorStates = {u"dontcare", u"off",    u"off-on",
                                                          u"on",       u"on-off", u"link"};

constexpr std::array<const char16_t*, 8> kCameraStatuses = {
    u"unknown", u"error", u"disconnected", u"idle", u"starting", u"monitoring", u"recording", u"disabled"};

// Rows follow NvrEventCode, whose values also index the priorities array of the general record.
constexpr std::array<const char16_t*, kNvrEventCodes> kEventCodes = {
    u"XXXX", u"NVRR", u"NVRA", u"SENS", u"MOTN", u"OPER", u"RECD", u"FILE", u"USER", u"DISK",
    u"DNOT", u"DTHR", u"DLIM", u"DELE", u"COMM", u"RFCH", u"NDMF", u"NDAF", u"COMA", u"RCNT"};

// The name is the code text looked up from a status document; the message is the sentence for
// people. Names must stay ASCII, because the lookup widens them byte by byte.
struct ResultRow {
    const char* name;
    const char* message;
};

// Rows follow NvrResult. The array size comes from NVR_RESULT_COUNT, so a new code without a row
// would compile and leave null pointers, which nvrxml_result_code_index would then read as a name.
constexpr std::array<ResultRow, NVR_RESULT_COUNT> kResults = {{
    {"success", "Success"},
    {"err_camera_noexists", "The camera does not exist"},
    {"err_camera_noallowed", "The camera settings do not permit operator triggered recording"},
    {"err_access_denied", "You do not have permission to perform this operation"},
    {"err_camsvr_exists", "The camera server already exists"},
    {"err_camsvr_noexists", "The camera server does not exist"},
    {"err_camsvr_badname", "The name supplied for the camera server is invalid"},
    {"err_camsvr_cannotdelete", "The camera server cannot be deleted"},
    {"err_camsvr_nocameras", "The camera server has no cameras attached"},
    {"err_camera_exists", "The camera already exists"},
    {"err_camera_invaliddir", "The selected directory is invalid"},
    {"err_day_exists", "The requested day already exists"},
    {"err_day_noexists", "The requested day does not exist"},
    {"err_day_cannotdelete", "The requested day cannot be deleted"},
    {"err_camera_commerror",
     "Unable to establish connection to camera server for operator triggered recording"},
    {"err_camera_in_preset", "Different camera in preset"},
    {"err_recording_engine", "Recording Engine error"},
    {"err_camsvr_nohostname", "DNS Error"},
}};

// An index past the end gives row 0 instead of null: index 6 in the six action rows yields
// "unknown".
const char16_t* name_of(std::span<const char16_t* const> table, uint32_t index) {
    return index < table.size() ? table[index] : table[0];
}

// Folds ASCII letters only, which is enough for the event codes; other characters must match as
// they are.
char16_t fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

bool equal_nocase(std::u16string_view a, std::u16string_view b) {
    // Equal lengths are required first, so the loop can index both texts with one counter.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Exact lookup from the last row down to `lowest`; 0 when no row is equal.
uint32_t index_down(std::span<const char16_t* const> table, std::u16string_view name, uint32_t lowest) {
    // The test reads i before the decrement, so six rows with `lowest` 1 visit 5 down to 1, and
    // `lowest` 0 ends without using a wrapped index.
    for (uint32_t i = uint32_t(table.size()); i-- > lowest;)
        if (name == table[i]) return i;
    return 0;
}

}  // namespace

const char16_t* nvrxml_doctype_name(uint32_t index) {
    return name_of(kDocTypes, index);
}
uint32_t nvrxml_doctype_index(std::u16string_view name) {
    // Row 0 is left out of the search, since "unknown" and an unrecognised text both give 0
    // anyway.
    return index_down(kDocTypes, name, 1);
}
const char16_t* nvrxml_action_name(uint32_t index) {
    return name_of(kActions, index);
}
uint32_t nvrxml_action_index(std::u16string_view name) {
    return index_down(kActions, name, 1);
}
const char16_t* nvrxml_camsvr_type_name(uint32_t index) {
    return name_of(kCamsvrTypes, index);
}
uint32_t nvrxml_camsvr_type_index(std::u16string_view name) {
    return index_down(kCamsvrTypes, name, 1);
}
const char16_t* nvrxml_drive_type_name(uint32_t index) {
    return name_of(kDriveTypes, index);
}
uint32_t nvrxml_drive_type_index(std::u16string_view name) {
    return index_down(kDriveTypes, name, 1);
}
const char16_t* nvrxml_sensor_state_name(uint32_t index) {
    return name_of(kSensorStates, index);
}
uint32_t nvrxml_sensor_state_index(std::u16string_view name) {
    // Searches down to row 0, the one table where that row is a genuine value. The result is still
    // 0 for an unrecognised text, so a caller can't tell the two apart.
    return index_down(kSensorStates, name, 0);
}
const char16_t* nvrxml_camera_status_name(uint32_t index) {
    return name_of(kCameraStatuses, index);
}
uint32_t nvrxml_camera_status_index(std::u16string_view name) {
    return index_down(kCameraStatuses, name, 1);
}
const char16_t* nvrxml_event_code_name(uint32_t index) {
    return name_of(kEventCodes, index);
}

uint32_t nvrxml_event_code_index(std::u16string_view name) {
    // Starts at 1: "XXXX" gives 0 just like an unknown code, and the reader's PRIORITY element
    // refuses 0.
    for (uint32_t i = 1; i < kEventCodes.size(); ++i)
        if (equal_nocase(name, kEventCodes[i])) return i;
    return 0;
}

const char* RE_Result_Name(uint32_t code) {
    // Unlike the other name functions this one has no fallback row, so callers must be ready for
    // null.
    return code < kResults.size() ? kResults[code].name : nullptr;
}
const char* RE_Result_Message(uint32_t code) {
    return code < kResults.size() ? kResults[code].message : nullptr;
}

uint32_t nvrxml_result_code_index(std::u16string_view name) {
    for (uint32_t i = 0; i < kResults.size(); ++i) {
        std::string_view n = kResults[i].name;
        if (n.size() != name.size()) continue;
        bool same = true;
        // The table holds 8-bit text and the argument UTF-16, so each byte is widened for the
        // comparison. Case matters.
        for (size_t k = 0; k < n.size() && same; ++k) same = char16_t(n[k]) == name[k];
        if (same) return i;
    }
    // Not 0 as in the other lookups, because 0 means success here.
    return NVR_RESULT_COUNT;
}
