// The camera server dialogs' built-in English (see camera_server_strings.h).
#include "nvr/viewer/config/servers/camera_server_strings.h"

#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "platform/text/format.h"

namespace {

// Supplies the dialogs' texts by id and fills in their placeholders. A lookup walks the table
// below and hands the English found there to GetViewerString along with the id; an id missing from
// the table goes to CFG_String instead. The two formatting functions start from that same lookup,
// so they work on whichever text it returned, and fall back to the unformatted text when message
// formatting fails.
struct BuiltIn {
    uint32_t id;
    const char16_t* text;
};

// The texts use two placeholder styles, "%d" and the numbered "%1" or "%1!d!". The style decides
// which formatter can fill a text, so an entry must match the function its id is used with. Ids
// should appear once, because the lookup stops at the first match.
constexpr BuiltIn kStrings[] = {
    {IDS_CFG_REGISTER, u"Register"},
    {IDS_CFG_REGISTERED, u"Registered"},
    {IDS_CFG_MODEL_DIFFERS,
     u"Unable to connect to this camera server.\nIt's model must be same with the previously registered "
     u"camera "
     u"server."},
    {IDS_CFG_SYSTEM_DRIVE,
     u"When you set the system drive, the recording performance may worsen due to the operation of the OS "
     u"and "
     u"other applications."},
    {IDS_CFG_VERSION_UNSUPPORTED,
     u"The storage server of this version does not support the specified camera."},
    {IDS_CFG_SELECT_ZONE_OF, u"Please select a location and a zone. (Cam %d)"},
    {IDS_CFG_SELECT_ZONE, u"Please select a location and a zone."},
    {IDS_CFG_FOUND_NAME, u"Camera Name"},
    {IDS_CFG_FOUND_ADDRESS, u"Address"},
    {IDS_CFG_FOUND_TYPE, u"Type"},
    {IDS_CFG_DUPLICATE_UNRECORDED,
     u"This camera server has already been set up without recording. Please check your settings and try "
     u"again."},
    {IDS_CFG_DUPLICATE_RECORDED,
     u"This camera server has already been set up to record to the selected storage server. Please check "
     u"your "
     u"settings and try again."},
    {IDS_CFG_CANNOT_CONNECT,
     u"Connection to the camera server could not be established.\nPlease verify that the host name or IP "
     u"address, "
     u"user name, and password are correct."},
    {IDS_CFG_CONNECTION_LOST, u"Connection to the camera server has been lost."},
    {IDS_CFG_CONNECT_FAILED, u"Failed to connect a camera server."},
    {IDS_CFG_CANNOT_CONNECT_SETTINGS,
     u"Connection to the camera server could not be established.\nPlease verify the camera server settings."},
    {IDS_CFG_CAMERA_SETTINGS, u"Camera Settings"},
    {IDS_CFG_CAM_N, u"Cam %1!d!"},
    {IDS_CFG_ADD_CAMERA_SERVER, u"Add Camera Server"},
    {IDS_CFG_EDIT_CAMERA_SERVER, u"Edit Camera Server"},
    {IDS_CFG_DO_NOT_RECORD, u"Do not record"},
    {IDS_CFG_SELECT_PRESET, u"Select camera preset"},
    {IDS_CFG_DELETE_SCHEDULES,
     u"Proceeding will delete any schedules associated with the following : %1.\nClick Yes to proceed, No to "
     u"reconsider."},
    {IDS_CFG_NAME_SEPARATOR, u", "},
    {IDS_CFG_UNKNOWN, u"Unknown"},
    {IDS_CFG_RECORDING_STREAM,
     u"A setup of the stream for recording is applied only to the JPEG recording not more than maximum frame "
     u"rate "
     u"10fps.\nit is applied to neither JPEG recording of 10 or more fps nor MPEG-4 recording."},
    {IDS_CFG_LIVE_HOST_INVALID,
     u"The camera server host name for live viewing is invalid. Please specify a valid host name or IP "
     u"address."},
    {IDS_CFG_LIVE_PORT_INVALID,
     u"The camera server port for live viewing is invalid. Please specify a value between 1 and 65535."},
    {IDS_CFG_RECORDING_HOST_INVALID,
     u"The camera server host name for the storage server is invalid. Please specify a valid host name or IP "
     u"address."},
    {IDS_CFG_RECORDING_PORT_INVALID,
     u"The camera server port for the storage server is invalid. Please specify a value between 1 and "
     u"65535."},
    {IDS_CFG_DUPLICATE_PENDING_DELETE,
     u"A camera server with the same host name and port is currently queued for deletion. You must save "
     u"changes "
     u"before adding this camera server."},
};

}  // namespace

// The scan is linear and order does not matter to it, so entries may be added anywhere in the
// table.
std::u16string CFG_ServerString(uint32_t id) {
    for (const BuiltIn& s : kStrings)
        if (s.id == id) return GetViewerString(id, s.text);
    return CFG_String(id);
}

// With n = 3, IDS_CFG_CAM_N's "Cam %1!d!" becomes "Cam 3", and IDS_CFG_SELECT_ZONE_OF's "(Cam %d)"
// becomes "(Cam 3)".
std::u16string CFG_ServerStringWithNumber(uint32_t id, int32_t n) {
    const std::u16string text = CFG_ServerString(id);
    // The style is read from the text itself, not from the id, so a text that replaces the English
    // may use either one. The test must come first: "%1!d!" is not a valid printf-style integer
    // placeholder.
    if (text.find(u"%1") != std::u16string::npos)
        return platform::text::format_messagew(text, {n}).value_or(text);
    // The text serves as the format string here, so it may hold at most one placeholder, and that
    // one must take an int.
    return platform::text::formatw(text.c_str(), int(n));
}

// Handles just the numbered style; a "%d" text belongs with the function above. For
// IDS_CFG_DELETE_SCHEDULES, `text` takes the place of "%1" in the middle of the question.
std::u16string CFG_ServerStringWithText(uint32_t id, const std::u16string& text) {
    const std::u16string format = CFG_ServerString(id);
    // If formatting fails, the user sees the text with its placeholder rather than an empty
    // message.
    return platform::text::format_messagew(format, {text}).value_or(format);
}
