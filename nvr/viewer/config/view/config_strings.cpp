// The configuration pages' built-in English (see config_strings.h).
#include "nvr/viewer/config/view/config_strings.h"

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/model/admin/admin_result_text.h"

namespace {

struct BuiltIn {
    uint32_t id;
    const char16_t* text;
};

constexpr BuiltIn kStrings[] = {
    {IDS_CFG_SAVE_FAILED_PREFIX,
     u"The changes you are trying to save cannot be sent to the storage server (%1!s!) and will be "
     u"lost.\n\n"},
    {IDS_CFG_CAMERA_SUMMARY, u"Camera Summary"},
    {IDS_CFG_RECORDING_SCHEDULES, u"Recording Schedules"},
    {IDS_CFG_VIEWER_SETTINGS, u"Viewer Settings"},
    {IDS_CFG_VIEW_HEADING, u"Configuration and Preferences"},
    {IDS_CFG_SAVE_CONFIGURATION, u"Do you want to save your configuration changes?"},
    {IDS_CFG_SAVE_SCHEDULES, u"Do you want to save your schedule changes?"},
    {IDS_CFG_FONT_FACE, u"Verdana"},
    {IDS_CFG_SAVE_VIEWER_SETTINGS, u"Do you want to save your Viewer Settings changes?"},
    {IDS_CFG_VIEWER_SETTINGS_ADMIN, u"Viewer Settings (Admin)"},
    {IDS_CFG_SAVE_VIEWER_SETTINGS_ADMIN, u"Do you want to save your Viewer Settings (Admin) changes?"},
    {IDS_CFG_DETAILS_FAILED_PREFIX,
     u"Recording settings for camera servers on the storage server (%1!s!) will not be available.\n\n"},
    {IDS_CFG_VERSION_MISMATCH, u"Version mismatch."},
    {IDS_CFG_ACCESS_DENIED, u"Access to the storage server is denied."},
    {IDS_CFG_NOT_RESPONDING, u"The storage server is not responding."},
    {IDS_CFG_HTTP_ERROR, u"HTTP error %1!d!."},
    {IDS_CFG_ENGINE_ERROR, u"Storage Server error %1!d!."},
    {IDS_CFG_UNKNOWN_ERROR, u"Unknown error %1!d!."},
};

}  // namespace

std::u16string CFG_String(uint32_t id) {
    if (id >= kAdminResultStringIds && id < kAdminResultStringIds + uint32_t(kAdminResultTextCodes))
        return Admin_ResultText(int32_t(id - kAdminResultStringIds));
    for (const BuiltIn& s : kStrings)
        if (s.id == id) return GetViewerString(id, s.text);
    return GetViewerString(id, u"");
}
