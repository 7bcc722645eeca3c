// The result codes' texts (see admin_result_text.h).
#include "nvr/viewer/model/admin/admin_result_text.h"

#include <iterator>

#include "nvr/viewer/foundation/nvr_helpers.h"

// Uses one code as both the index into a table of built-in English texts and the offset from the
// first string id, then lets GetViewerString work with the two. Code 3, for example, pairs the
// permission text with string id 1003.
std::u16string Admin_ResultText(int32_t code) {
    // Position is meaning here: "DNS Error" has to stay at index 19 to match string id 1019.
    static const char16_t* const kTexts[kAdminResultTextCodes] = {
        u"The operation completed successfully.",
        u"The camera does not exist.",
        u"The camera settings do not permit operator triggered recording.",
        u"You do not have permission to perform this operation.",
        u"The camera server already exists.",
        u"The camera server does not exist.",
        u"The name supplied for the camera server is invalid.",
        u"The camera server cannot be deleted.",
        u"The camera server has no cameras attached.",
        u"The camera already exists.",
        u"The selected drive is invalid.",
        u"The requested schedule type already exists.",
        u"The requested schedule type does not exist.",
        u"The requested schedule type cannot be deleted.",
        u"Communication to camera server failed.",
        u"",
        u"",
        u"Failed to create an internal data of the storage server.",
        u"",
        u"DNS Error",
    };
    // Tested before indexing, since -1 or 20 would read outside the table.
    if (code < 0 || code >= kAdminResultTextCodes) return {};
    return GetViewerString(kAdminResultStringIds + uint32_t(code), kTexts[code]);
}
