// The viewer's string table (see viewer_strings.h).
#include "nvr/viewer/shell/viewer_strings.h"

namespace {

// Supplies the shell's built-in English texts by numeric id and hands out the one table built from
// them. The inline helpers of the header all read through CUI_Strings, and the placeholder in a
// text decides which helper fits: "%s" goes with CUI_TextWithName, "%1!s!" with
// CUI_TextWithInsert. Id 167 with the insert Gate, for example, names 'Gate' as already existing.
// A replacement text has to keep the placeholder of the text it replaces, because callers pick the
// helper by id alone.
constexpr platform::resources::BuiltInString kBuiltIn[] = {
    {129, "Default Shared Layout"},
    {130, "Default Personal Layout"},
    {165, "Copy to"},
    {167, "Unable to create folder. The name '%1!s!' already exists."},
    {169, "Unable to change layout folder name. The name '%1!s!' already exists."},
    {170, "Unable to change layout name. The name '%1!s!' already exists."},
    {382, "Storage Server"},
    {385, "Verdana"},
    {399, "You cannot delete\n\n%s\n\nbecause it is the current layout or it contains the current layout or layout sequence."},
    {400, "Are you sure you want to delete the selected layout?\n\n%s"},
    {404, "Select destination folder"},
    {405, "Move to"},
    {406, "Are you sure you want to delete the selected folder, including layouts and layout sequences within the folder?\n\n%s "},
    {475, "This will replace the current layout. Are you sure?"},
    {476, "This will replace an existing layout of the same name. Are you sure?"},
    {496, "The layout or the folder of the same name has already been registered. "},
    {499, "About Dudivuz Edero Zazeradu ZD-Mini"},
    {500, "Dudivuz Edero Zazeradu ZD-Mini v2.0"},
    {501, "Dudivuz Edero Zazeradu ZD-Mini v2.0"},
    {503, "The number of video windows exceeds %d."},
    {504, "You cannot delete the Shared or Personal layout folders."},
    {518, "Do you wish to create a new video window?"},
    {519, "Do you save layout?"},
    {538, "Closing the ZD Viewer. Please wait for a while."},
    {580, "Do you want to save changes to this layout?"},
    {582, "Untitled"},
    {612, "You must enter a non blank name. Please check your settings and try again."},
    {613, "Layout Name"},
    {615, "Name"},
    {616, "Folder Name"},
    {617, "Name"},
    {767, "Are you sure you want to delete the selected layout sequence?\n\n%s"},
    {768, "You cannot delete\n\n%s\n\nbecause it is the current layout sequence."},
    {769, "You cannot overwrite\n\n%s\n\nbecause it is used by the current layout sequence."},
    {770, "You cannot delete\n\n%s\n\nbecause it is used by the current layout sequence."},
    {802, "Not use Storage Server"},
};

}  // namespace

platform::resources::StringTable& CUI_Strings() {
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // between calls and a text replaced in the table is seen by every later lookup through it.
    static platform::resources::StringTable table(kBuiltIn, "uires");
    return table;
}
