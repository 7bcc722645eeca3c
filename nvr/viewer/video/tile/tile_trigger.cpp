/*
 * Builds the request for a manual recording and words its failure for the operator. The outcome
 * travels as a pair: TriggerFlagsOfKind reduces the completion kind to flag bits, and
 * TriggerFailureText uses those bits to decide how the accompanying code is read. The same number
 * therefore gives different texts for an HTTP failure and an engine refusal. No state is kept
 * between calls.
 */
#include "nvr/viewer/video/tile/tile_trigger.h"

#include <optional>

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/admin/admin_result_text.h"
#include "platform/text/format.h"

int32_t TriggerFlagsOfKind(int32_t kind) {
    switch (kind) {
        case ADMIN_DONE:
            return 0;
        case ADMIN_NOT_SENT:
            return kTriggerRunning;
        case ADMIN_FAILED:
            return kTriggerHttp;
        case ADMIN_REFUSED:
            return kTriggerEngine;
        default:
            return kind;
    }
}

NvrDocumentPtr MakeTriggerDocument(uint64_t cameraId, bool audio) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    // A failed allocation is handed back as a null pointer, so callers must test the result before
    // using it.
    if (!doc) return doc;
    doc->type = NVR_DOC_TRIGGER;
    NvrTrigger& t = doc->trigger;
    t.camera_id = cameraId;
    t.priority = 1;
    t.time = 60;
    t.rate = 5.0;
    t.preset = -2;
    t.r = -1;
    t.audio = audio ? 1 : 0;
    return doc;
}

std::u16string TriggerResultText(int32_t code) {
    return Admin_ResultText(code);
}

std::u16string TriggerFailureText(const std::u16string& camera, const std::u16string& server, int32_t flags,
                                  int32_t code) {
    // The running bit wins over the failure bits, so an unfinished request yields no text even if
    // others are set.
    if (flags == 0 || (flags & kTriggerRunning)) return {};
    using platform::text::format_messagew;
    auto format = [](std::u16string_view text, std::initializer_list<platform::text::MessageArg> args) {
        return format_messagew(text, args).value_or(std::u16string());
    };
    if (flags & kTriggerHttp) {
        // This text is returned alone, without the heading that names the camera and server.
        if (code == 505) return u"Version mismatch.";
    }
    std::u16string detail;
    if (flags & kTriggerHttp) {
        // Code 0 means no HTTP status arrived, so it reads like a server that is down. Other
        // statuses show their number: 404 gives "HTTP error 404."
        if (code == 0 || code == 500 || code == 503)
            detail = u"The storage server is not responding.";
        else if (code == 401)
            detail = u"Access to the storage server is denied.";
        else
            detail = format(u"HTTP error %1!d!.", {code});
    } else if (flags & kTriggerEngine) {
        // Only codes 0 to 19 are looked up as result texts; 20 gives "Storage Server error 20."
        detail = code >= 0 && code <= 19 ? TriggerResultText(code) : format(u"Storage Server error %1!d!.", {code});
    } else {
        detail = format(u"Unknown error %1!d!.", {code});
    }
    const char16_t* english =
        u"Failed to trigger manual recording for camera \"%1!s!\" on storage server \"%2!s!\".";
    // A translation whose inserts do not fit the two names falls back to the English text.
    std::optional<std::u16string> head =
        format_messagew(GetViewerString(kTriggerFailedStringId, english), {camera, server});
    // The English text takes exactly these two inserts, so the heading still names camera and
    // server.
    if (!head) head = format(english, {camera, server});
    return *head + u"\n" + detail;
}
