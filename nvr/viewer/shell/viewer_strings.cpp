// The viewer's string table (see viewer_strings.h).
#include "nvr/viewer/shell/viewer_strings.h"

namespace {

constexpr platform::resources::BuiltInString kBuiltIn[] = {
    {129, "Default Shared Layout"},
    {130, "Default Personal Layout"},
    {382, "Storage Server"},
    {802, "Not use Storage Server"},
};

}  // namespace

platform::resources::StringTable& CUI_Strings() {
    static platform::resources::StringTable table(kBuiltIn, "uires");
    return table;
}
