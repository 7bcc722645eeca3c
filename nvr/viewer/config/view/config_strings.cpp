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
    {IDS_CFG_SCHEDULE_SOME_CLASH,
     u"The following cameras will not be part of this multiple schedule creation because they have schedules "
     u"that clash with the requested time range :"},
    {IDS_CFG_SCHEDULE_ALL_CLASH,
     u"Multiple schedule creation failed - all selected cameras have schedules that clash with the new "
     u"schedule "
     u"time range."},
    {196, u"Highest load time"},
    {197, u"Information of %s."},
    {198, u"===== record settings summary ====="},
    {199, u"  Count of camera :"},
    {200, u"  Count of motion detection camera :"},
    {201, u"  Total record frame rate :"},
    {202, u"      Continuous recording -"},
    {203, u"      Sensor event/motion detection -"},
    {205, u"  Max. Storage Period :"},
    {206, u"  Max. File Size/h :"},
    {209, u"  Disk usage :"},
    {210, u"MB"},
    {211, u"hour"},
    {IDS_CFG_SCHEDULE_NOT_REGISTERED, u"The recording schedule is not registered."},
    {220, u"%d"},
    {221, u"%d"},
    {222, u"%0.1ffps"},
    {223, u"%0.1ffps"},
    {224, u"%0.1ffps"},
    {226, u"%ddays"},
    {227, u"%s"},
    {239, u"Not Specified"},
    {242, u"-"},
    {279, u"Motion"},
    {280, u"Sensor"},
    {281, u"Record"},
    {300, u"Monday"},
    {301, u"Tuesday"},
    {302, u"Wednesday"},
    {303, u"Thursday"},
    {304, u"Friday"},
    {305, u"Saturday"},
    {306, u"Sunday"},
    {IDS_CFG_CAMERA_SUMMARY, u"Camera Summary"},
    {IDS_CFG_RECORDING_SCHEDULES, u"Recording Schedules"},
    {IDS_CFG_VIEWER_SETTINGS, u"Viewer Settings"},
    {IDS_CFG_VIEW_HEADING, u"Configuration and Preferences"},
    {IDS_CFG_SAVE_CONFIGURATION, u"Do you want to save your configuration changes?"},
    {IDS_CFG_SAVE_SCHEDULES, u"Do you want to save your schedule changes?"},
    {IDS_CFG_FONT_FACE, u"Verdana"},
    {IDS_CFG_ADD_SCHEDULE, u"Add Schedule..."},
    {IDS_CFG_FONT_FACE_JAPANESE, u"MS UI Gothic"},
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
    {540, u"(Audio)"},
    {IDS_CFG_SCHEDULE_CHANGE_FAILED,
     u"There has been a problem modifying schedule day \"%1!s!\" for camera \"%2!s!\" on storage server "
     u"\"%3!s!\". This change may not have been reflected on the storage server.\n\n"},
    {IDS_CFG_SCHEDULE_FETCH_FAILED,
     u"There has been a problem retrieving schedules from storage server \"%1!s!\".\n\n"},
    {IDS_CFG_EDIT_SCHEDULE, u"Edit..."},
    {IDS_CFG_DELETE_SCHEDULE, u"Delete"},
};

}  // namespace

std::u16string CFG_String(uint32_t id) {
    if (id >= kAdminResultStringIds && id < kAdminResultStringIds + uint32_t(kAdminResultTextCodes))
        return Admin_ResultText(int32_t(id - kAdminResultStringIds));
    for (const BuiltIn& s : kStrings)
        if (s.id == id) return GetViewerString(id, s.text);
    return GetViewerString(id, u"");
}
