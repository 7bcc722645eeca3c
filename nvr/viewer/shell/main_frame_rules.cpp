// The main frame's title, details replies and ordered close (see main_frame_rules.h).
#include "nvr/viewer/shell/main_frame_rules.h"

#include "nvr/viewer/model/servers/http_server.h"

// Decides the frame's title, the effect of a details reply and the next step of closing, and
// leaves the acting to the caller. Only CUI_CloseSequence keeps state between calls, its count of
// schedule retries.
std::u16string CUI_FrameTitle(bool uses_storage_server, std::u16string_view server_name) {
    std::u16string title = u"Dudivuz Edero Zazeradu ZD-Mini v2.0 - ";
    title += uses_storage_server ? server_name : std::u16string_view(u"Not use Storage Server");
    return title;
}

CUI_DetailsReply CUI_OnDetailsReply(bool closing, int32_t kind, std::u16string_view server_host) {
    CUI_DetailsReply r;
    if (closing || kind != 0) return r;
    r.store_version = true;
    r.rename_title = IsLoopbackHostName(server_host);
    return r;
}

CUI_ClosePass CUI_CloseSequence::Pass(const CUI_CloseState& s,
                                      const std::function<bool()>& save_all_modified) {
    CUI_ClosePass p;
    // Passes 1 to 10 ask for another try after 1000 ms each; the eleventh goes on although the
    // schedule is still edited.
    if (s.config_view_shown && s.schedule_edited && schedule_retries_ < kMaxScheduleRetries) {
        ++schedule_retries_;
        p.outcome = CUI_ClosePass::kRetry;
        p.retry_ms = kScheduleRetryMs;
        return p;
    }
    if (s.popup_menu_open) {
        p.outcome = CUI_ClosePass::kRetry;
        p.retry_ms = kMenuRetryMs;
        p.close_popup_menu = true;
        return p;
    }
    p.release_administration = true;
    // Once the audio shutdown has set the closing flag, the next pass skips both the save question
    // and the audio step, so the user is not asked twice.
    if (!s.main_view_closing) {
        if (save_all_modified && !save_all_modified()) {
            p.outcome = CUI_ClosePass::kRefused;
            // A refused close ends the sequence, so a later one gets its full ten schedule retries
            // again.
            schedule_retries_ = 0;
            return p;
        }
        p.show_wait_dialog = true;
    }
    if (s.main_view_shown && !s.main_view_closing && s.audio_window) {
        p.outcome = CUI_ClosePass::kRetry;
        p.retry_ms = kAudioRetryMs;
        p.shut_audio_window = true;
        return p;
    }
    p.discard_layout = s.main_view_shown;
    p.destroy_frame = true;
    p.outcome = CUI_ClosePass::kClosed;
    return p;
}
