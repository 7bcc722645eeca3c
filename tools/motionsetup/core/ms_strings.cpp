// MotionSetup's built-in English string table (see ms_strings.h).
#include "tools/motionsetup/core/ms_strings.h"

namespace {

// Supplies the tool's English texts as a compiled-in array of id and text pairs, over which one
// shared table is built. Code outside reaches the array through MS_Strings(), which also gives the
// table the name prefix of the language files. The ids rise through the array with gaps, so an
// entry's position says nothing about its id. 61305 has no entry on purpose, since it is the check
// string of a language file. Texts holding %d are formats: 61301 and 61302 each take two integers,
// so a reworded text must keep both.
constexpr platform::resources::BuiltInString kStrings[] = {
    {57344, "Motion Detection Setting Tool"},
    {57345, " "},  // the status bar's idle text
    {61205, "Motion detection settings have been loaded."},
    {61207, "Motion detection settings have been saved to the camera."},
    {61208, "Could not load motion detection settings."},
    {61210, "Could not save motion detection settings to the camera."},
    {61211, "Could not get a preset list."},
    {61212, "Motion Detection Setting Tool"},
    {61213, "[Unconnected]"},
    {61214, "The connection has timed out."},
    {61215, "Could not connect to the camera."},
    {61216, "Could not get an image from the camera."},
    // Worded here: the status texts of a failed control request.
    {61221, "Could not request the camera control privilege."},
    {61222, "Could not release the camera control privilege."},
    {61223, "Could not operate the camera."},
    {61224, "Could not get the camera control privilege."},
    {61225, "The settings have not yet been saved to the camera."},
    {61226, "Are you sure you want to disconnect?"},
    {61227, "Are you sure you want to exit this tool?"},
    {61229, "Unavailable preset(s) found. Please check your settings."},
    {61230, "Unavailable preset(s) selected. Clears the check box specifying the preset."},
    {61232, "Switching..."},
    {61233, "Controlling..."},
    {61234, "Elapsed Time"},
    {61235, "Click the button to get camera control privileges."},
    {61236, "You already have camera control privileges."},
    {61237, "Waiting to get camera control privileges."},
    {61239, "An error occurred while communicating with the camera."},
    {61240, "You do not have the camera access privilege."},
    {61248, "Failed to start displaying motion detection status of the camera."},
    {61249, "Failed to update the settings for displaying motion detection status of the camera."},
    {61250, "Failed to stop displaying motion detection status of the camera."},
    {61254, "Please get the camera control privilege."},
    {61259, "Frame rate : "},
    {61260, "Receiving size : "},
    {61261, "Display size : "},
    {61271, "The camera is switched off or faulty."},
    {61273, "Recording size : "},
    {61274, "Automatically setting sensitivity. Please wait."},
    {61275, "Automatic setting of sensitivity has been successful."},
    {61276, "Failed to automatically set sensitivity."},
    {61277, "Are you sure you want to delete the specified video?"},
    {61279, "Port number must be between 1 and 65535."},
    {61280, "Are you sure you want to delete all videos?"},
    {61282, "Please specify the correct destination camera information."},
    {61286, "Failed to record the video."},
    {61287, "Picture recording function cannot be used on this computer."},
    {61288, "Received invalid images."},
    {61289, "Starts video recording."},
    {61290, "Stops video recording."},
    {61297, "Other setting tools are already in use.\r\nThis tool will be exited."},
    {61298, "Other setting tools are already in use.\nThe connection will close."},
    {61301, "%d.%d fps"},
    {61302, "%dx%d"},
    {61303, "Some names used for \"Area name\" conflict with others."},
    // Worded here: two areas whose second-language names are the same.
    {61304, "The same area name in the second language is used for more than one area."},
    {61306, "Resource DLL contains invalid data."},
    {61307, "en"},
};

}  // namespace

// Returns a reference to the one table, so a text replaced through one caller is what the other
// callers see as well. Copying the table instead would cut the copy off from later replacements.
platform::resources::StringTable& MS_Strings() {
    // Built on the first call, which makes it usable even from another file's static
    // initialisation. The language lets only one thread run this construction, but that guarantee
    // ends there and doesn't cover later use of the table. The array itself is constexpr and so
    // exists before any call.
    static platform::resources::StringTable table(kStrings, kMsLanguagePrefix);
    // The reference stays valid until static objects are destroyed at exit.
    return table;
}
