// The text of a failed administration request (see admin_request_error.h).
#include "nvr/viewer/config/view/admin_request_error.h"

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "platform/text/format.h"

namespace {

// A string with one insert; the text as it stands when a translation's insert does not fit.
std::u16string WithInsert(uint32_t id, const platform::text::MessageArg& insert) {
    // Serves as pattern and as fallback, so a bad translation still shows its raw text.
    const std::u16string text = CFG_String(id);
    return platform::text::format_messagew(text, {insert}).value_or(text);
}

// The kind decides how the code is read: 404 is an HTTP status under ADMIN_FAILED and gives "HTTP
// error 404.", but an engine code under ADMIN_REFUSED.
std::u16string Reason(int32_t kind, int32_t code) {
    switch (kind) {
        case ADMIN_FAILED:
            if (code == 0 || code == 500) return CFG_String(IDS_CFG_NOT_RESPONDING);
            if (code == 401) return CFG_String(IDS_CFG_ACCESS_DENIED);
            if (code == 505) return CFG_String(IDS_CFG_VERSION_MISMATCH);
            return WithInsert(IDS_CFG_HTTP_ERROR, code);
        case ADMIN_REFUSED:
            // The lower bound matters too: a negative code would wrap in the cast to uint32_t.
            // Code 3 gives string 1003; -1 falls through to the numbered engine error.
            if (code >= 0 && code < int32_t(NVR_RESULT_COUNT)) return CFG_String(1000 + uint32_t(code));
            return WithInsert(IDS_CFG_ENGINE_ERROR, code);
        default:
            return WithInsert(IDS_CFG_UNKNOWN_ERROR, code);
    }
}

}  // namespace

std::u16string CFG_AdminRequestErrorText(uint32_t prefix_id, const std::optional<std::u16string>& server_name,
                                         int32_t kind, int32_t code) {
    std::u16string text;
    // The prefix texts end in a blank line, so the reason is appended directly.
    if (server_name) text = WithInsert(prefix_id, *server_name);
    return text + Reason(kind, code);
}

std::u16string CFG_ScheduleErrorText(uint32_t message_id, const std::u16string& day_text,
                                     const std::u16string& camera_name, const std::u16string& server_name,
                                     int32_t kind, int32_t code) {
    const std::u16string format = CFG_String(message_id);
    std::optional<std::u16string> text;
    // The two messages number their inserts differently: the server is %1 here but %3 below, and
    // the camera name is not used here.
    if (message_id == IDS_CFG_SCHEDULE_FETCH_FAILED)
        text = platform::text::format_messagew(format, {server_name, day_text});
    else
        text = platform::text::format_messagew(format, {day_text, camera_name, server_name});
    return text.value_or(format) + Reason(kind, code);
}
