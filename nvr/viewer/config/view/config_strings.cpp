// The configuration pages' built-in English (see config_strings.h).
#include "nvr/viewer/config/view/config_strings.h"

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/model/admin/admin_result_text.h"
#include "platform/text/format.h"

namespace {

// Turns a string id into the text the configuration pages show, and fills in one number or one
// text where the string has an insert. CFG_String is the base of the other two functions: it
// answers result code ids from their own source, and for other ids it finds the built-in English
// in the table and passes it with the id to GetViewerString. The two filling functions fetch their
// pattern through it and then format. Nothing is cached or changed here, so the calls need no
// order.
struct BuiltIn {
    // Some rows use a named constant and others a plain number, but they share one number space.
    // Before adding a number, check it against the values of the IDS_CFG_ constants as well, since
    // the lookup stops at the first row that matches.
    uint32_t id;
    // Points at a string literal, which lives as long as the program, so nobody frees it and the
    // table can be constexpr. Callers never get this pointer; they receive a std::u16string.
    const char16_t* text;
};

// Two insert styles are mixed here, and the code that formats a row depends on its style: %1!s!
// and %1!d! are numbered message inserts, while %d, %s and %0.1f are printf inserts taken in
// order. Keep a row's style when changing its words. Adjacent literals are joined with nothing
// between them, so a piece that breaks between words needs its trailing space. The prefixes end in
// \n\n because the reason of the failure is added straight after them. Rows need no sorting, but
// 279, 280 and 281 appear twice and only the first row of each is used.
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
    // The motion detection settings dialog and its area pages.
    {147, u"Not Specified"},
    {148, u"On"},
    {295, u"1. Highest"},
    {296, u"2. High"},
    {297, u"3. Medium"},
    {298, u"4. Low"},
    {299, u"5. Lowest"},
    {355, u"Camera Server"},
    {356, u"Storage Server"},
    {357, u"Low"},
    {359, u"High"},
    {471, u"The pre-event time must be no greater than 30."},
    {512, u"The motion detection setting tool cannot be started\nbecause the user of the camera is not a manager. "},
    {520, u"Recording Settings"},
    {521, u"Area 1"},
    {522, u"Area 2"},
    {523, u"Area 3"},
    {524, u"Area 4"},
    {625, u"%.1f sec"},
    // The schedule item dialog.
    {121,
     u"Special day schedules start from 0000 and end at 2400. Please adjust the end time for this schedule "
     u"and try again."},
    {127, u"Schedule items must be at least 15 minutes long. Please check your settings and try again."},
    {134, u"This schedule item overlaps a previously scheduled item. Please check your settings and try again."},
    {144, u"Not Specified"},
    {145, u"Disabled"},
    {146, u"Enabled"},
    {162, u"Add Schedule Item - multiple cameras"},
    {191,
     u"When you use continuous recording, motion detection recording or sensor recording together, pre event "
     u"recording settings are not used."},
    {243, u"Auto"},
    {349, u"Edit Schedule Item"},
    {351, u"Add Schedule Item"},
    {354, u"Not Specified"},
    {389, u"If you set Night Mode to \"Auto\", please make sure the Exposure mode is \"Auto\" on the Camera Control "
          u"Panel."},
    {447, u"The audio transmission function of the camera is not available.\nPlease confirm the camera settings."},
    {525,
     u"You cannot select \"MPEG-4\" for this schedule because motion detection recording is\nenabled and "
     u"\"Storage Server\" is selected for the motion detection method\nin the Motion Detection Settings dialog box."},
    {526,
     u"Because you have selected \"MPEG-4\" for this schedule, motion detection method is automatically changed "
     u"from \"Storage Server\" to \"Camera Server\".\nPlease open the Motion Detection Settings dialog box and set "
     u"Motion Detection Options again."},
    {585, u"End"},
    {586, u"End (Next Day)"},
    {607, u"Not Specified"},
    {608, u"Not Specified"},
    {622, u"At least one day must be selected."},
    {624, u"At least one type of recording must be selected."},
    {626, u"MPEG-4 recording with Preset Tour could consume\ndisk space rapidly. Do you wish to continue?"},
    {675, u"The recording frame rate must be between %1!s! and %2!s!."},
    {677, u"The analysis frame rate must be between %1!s! and %2!s!."},
    {678, u"The recording frame rate must be between %1!s! and %2!s!."},
    {IDS_CFG_SCHEDULE_CHANGE_FAILED,
     u"There has been a problem modifying schedule day \"%1!s!\" for camera \"%2!s!\" on storage server "
     u"\"%3!s!\". This change may not have been reflected on the storage server.\n\n"},
    {IDS_CFG_SCHEDULE_FETCH_FAILED,
     u"There has been a problem retrieving schedules from storage server \"%1!s!\".\n\n"},
    {IDS_CFG_EDIT_SCHEDULE, u"Edit..."},
    {IDS_CFG_DELETE_SCHEDULE, u"Delete"},
    // The Camera Summary page, its views, document and dialogs.
    {136, u"Type"},
    {253, u"Are you sure you want to delete storage server '%s'?"},
    {256, u"Add Location"},
    {257, u"Add Zone"},
    {258, u"Edit Zone"},
    {259, u"Edit Location"},
    {262, u"Are you sure you want to delete location '%s'?"},
    {263, u"Are you sure you want to delete zone '%s'?"},
    {264, u"This location has zones in it. Please remove these before deleting the location."},
    {265, u"This zone has camera servers in it. Please remove these before deleting the zone."},
    {266, u"Are you sure you want to delete camera server '%s'?"},
    {270, u"Error"},
    {271, u"Idle"},
    {272, u"Recording"},
    {273, u"Not Connected"},
    {274, u"Monitoring"},
    {275, u"Disabled"},
    {276, u"None"},
    {277, u"Manual"},
    {278, u"Autostart"},
    {279, u"Motion"},
    {280, u"Sensor"},
    {281, u"Record"},
    {282, u"Record + Motion"},
    {283, u"Record + Sensor"},
    {284, u"Motion + Sensor"},
    {285, u"Record + Motion + Sensor"},
    {286, u"JPEG High"},
    {287, u"JPEG Medium"},
    {288, u"JPEG Low"},
    {290, u"Highest"},
    {291, u"High"},
    {292, u"Medium"},
    {293, u"Low"},
    {294, u"Lowest"},
    {307, u"New Storage Server"},
    {308, u"Camera Server"},
    {309, u"Locations / Zones"},
    {310, u"Status"},
    {311, u"Recording Mode"},
    {312, u"Resolution"},
    {313, u"f/sec"},
    {314, u"Quality"},
    {315, u"Storage Server"},
    {316, u"Status of camera servers connected to :"},
    {317, u"Status of camera servers at Location :"},
    {318, u"Zone :"},
    {319, u"Find Camera Servers"},
    {320, u"Add Camera Server"},
    {321, u"Edit Camera Server"},
    {322, u"Remove Camera Server"},
    {323, u"Add Storage Server"},
    {324, u"Edit"},
    {325, u"Add Location"},
    {326, u"Add Zone"},
    {329, u"Please save or discard your changes before changing your Storage Server settings."},
    {331,
     u"Changes you have made have not been saved because the configuration on the Master Storage Server "
     u"has been modified by another administrator.\nPlease restart your Viewer."},
    {335, u"Locations / Zones"},
    {336, u"Storage Servers"},
    {337, u"Storage and Camera Server Summary"},
    {338, u"Edit Storage Server"},
    {342, u"Add Storage Server"},
    {344, u"A location with this name already exists. Please use a different name and try again."},
    {345, u"Please select a location for this zone"},
    {346,
     u"A zone with this name already exists in this location. Please use a different name and try again."},
    {352, u"Status of camera servers at all locations and zones"},
    {378, u"A location cannot have an empty name. Please specify a name and try again."},
    {379, u"A zone cannot have an empty name. Please specify a name and try again."},
    {381, u"..."},
    {383, u"The Storage Server host name cannot be blank."},
    {384, u"This storage server has already been added. Please check your settings and try again."},
    {466, u"Camera Servers"},
    {490, u"Waiting Frames"},
    {507, u"MPEG-4"},
    {541, u"Record (Audio)"},
    {542, u"Motion (Audio)"},
    {543, u"Sensor (Audio)"},
    {544, u"Record + Motion (Audio)"},
    {545, u"Record + Sensor (Audio)"},
    {546, u"Motion + Sensor (Audio)"},
    {547, u"Record + Motion + Sensor (Audio)"},
    {551, u"Total network band :"},
    {553, u"Number of frames waiting to write for each drive :"},
    {655, u"The storage server host name is invalid. Please specify a valid host name or IP address."},
    {656, u"The storage server port is invalid. Please specify a value between 1 and 65535."},
    {663,
     u"The configuration on the Master Storage Server has been modified by another administrator. "
     u"Please restart your Viewer."},
    {664,
     u"The configuration on the Master Storage Server has been modified by another administrator. "
     u"Please restart your Viewer.\nChanges you have made to thumbnails, locations, zones and camera names "
     u"have not been saved."},
    {667, u"You cannot assign this name to a Storage Server."},
    {668, u"The Master Storage Server cannot be edited."},
    {669, u"The Master Storage Server cannot be deleted."},
    {679, u"There has been an error saving the configuration on the Master Storage Server."},
    {894, u"Storage Server Summary"},
    {901, u"Drive injustice"},
    {904, u"File writing"},
    {905, u"Address in use"},
    {906, u"Network down"},
    {907, u"Network unreachable"},
    {908, u"Forced disconnection from camera"},
    {909, u"Connection timeout"},
    {910, u"Camera connection refused"},
    {911, u"Camera power off"},
    {912, u"Camera unreachable"},
    {913, u"Network board not ready"},
    {914, u"Host not found"},
    {915, u"Authentication required"},
    {916, u"Host/IP address restricted"},
    {918, u"Too many clients"},
    {919, u"Service time restricted"},
    {920, u"Bad Gateway"},
    {921, u"Gateway Timeout"},
    {922, u"Service unavailable"},
    {923, u"Too many clients"},
    {924, u"Video Mode error"},
    {925, u"Recording-mode streams unavailable"},
    {926, u"Conflict of recording-mode streams"},
    // The camera server dialogs and the camera pages.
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

// Tries the sources in a fixed order: the range of result codes first, then the table, then an
// empty default. A table row whose id falls in the result code range would never be reached. The
// call never fails with an error, so a caller can put the result straight into a message.
std::u16string CFG_String(uint32_t id) {
    // The range is half open: the first id stands for code 0 and the id at start + count is
    // already outside. If the range starts at 1000 and holds 18 codes, 1000 to 1017 are answered
    // here and 1018 goes on to the table. Testing the lower bound first also keeps the unsigned
    // subtraction from wrapping, so the code passed on is between 0 and count - 1.
    if (id >= kAdminResultStringIds && id < kAdminResultStringIds + uint32_t(kAdminResultTextCodes))
        return Admin_ResultText(int32_t(id - kAdminResultStringIds));
    // A plain scan from the top, so a lookup costs at most one pass over a few hundred rows and
    // the first match wins. The built-in text is only handed over as the second argument; the id
    // goes with it, and GetViewerString has the last word on what is shown.
    for (const BuiltIn& s : kStrings)
        if (s.id == id) return GetViewerString(id, s.text);
    // An id without a row still goes to GetViewerString, with an empty text in place of the
    // English one. A forgotten row therefore raises no error at build time or here, so add the row
    // together with any new id.
    return GetViewerString(id, u"");
}

// Accepts both insert styles, so a caller need not know which one a string uses. With n = 3,
// IDS_CFG_CAM_N, "Cam %1!d!", becomes "Cam 3" by the message branch, and the "(Cam %d)" at the end
// of IDS_CFG_SELECT_ZONE_OF becomes "(Cam 3)" by the printf branch.
std::u16string CFG_StringWithNumber(uint32_t id, int32_t n) {
    const std::u16string text = CFG_String(id);
    // The style is read from the fetched text and not from the id, so a string from
    // GetViewerString is handled by the inserts it really has. The test looks for the characters
    // "%1" anywhere, which means a printf text must not use a width that starts with 1: "%10d"
    // would be taken for a numbered insert. If the message cannot be formatted, the user sees the
    // pattern itself rather than nothing.
    if (text.find(u"%1") != std::u16string::npos)
        return platform::text::format_messagew(text, {n}).value_or(text);
    // The printf style has no check of its own here: the argument is passed as an int, so the
    // string must have one integer insert such as %d. Rows with %s or %0.1f, for example 227 or
    // 222, are not for this function.
    return platform::text::formatw(text.c_str(), int(n));
}

// For strings with one numbered text insert. IDS_CFG_DELETE_SCHEDULES with the text "Cam 1, Cam 2"
// puts that list where its %1 stands, before the full stop. Unlike CFG_StringWithNumber it has no
// printf branch, so the rows written with %s, such as 253, need to be formatted elsewhere.
std::u16string CFG_StringWithText(uint32_t id, const std::u16string& text) {
    const std::u16string format = CFG_String(id);
    // The pattern is also the fallback, so a string whose insert does not fit is shown with the
    // insert unfilled, and the message still reaches the user.
    return platform::text::format_messagew(format, {text}).value_or(format);
}
