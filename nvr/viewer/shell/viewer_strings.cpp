// The viewer's string table (see viewer_strings.h).
#include "nvr/viewer/shell/viewer_strings.h"

namespace {

constexpr platform::resources::BuiltInString kBuiltIn[] = {
    {129, "Default Shared Layout"},
    {130, "Default Personal Layout"},
    {382, "Storage Server"},
    {385, "Verdana"},
    {499, "About Dudivuz Edero Zazeradu ZD-Mini"},
    {500, "Dudivuz Edero Zazeradu ZD-Mini v2.0"},
    {501, "Dudivuz Edero Zazeradu ZD-Mini v2.0"},
    {503, "The number of video windows exceeds %d."},
    {518, "Do you wish to create a new video window?"},
    {519, "Do you save layout?"},
    {538, "Closing the ZD Viewer. Please wait for a while."},
    {580, "Do you want to save changes to this layout?"},
    {582, "Untitled"},
    {802, "Not use Storage Server"},
};

}  // namespace

platform::resources::StringTable& CUI_Strings() {
    static platform::resources::StringTable table(kBuiltIn, "uires");
    return table;
}
