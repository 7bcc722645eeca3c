// The main frame's decisions that need no window: its title, what a storage
// server's details reply changes, and the ordered close, which may take
// several passes (an open popup menu, an unsaved schedule, the audio window's
// shutdown), each retried by the frame's timer 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// "Dudivuz Edero Zazeradu ZD-Mini v2.0 - <name>"; without a storage server
// the name is "Not use Storage Server".
std::u16string CUI_FrameTitle(bool uses_storage_server, std::u16string_view server_name);

// What a details reply changes: nothing for a failed or cancelled request or
// a closing connection; otherwise the server's version, and the title's name
// only when the reply came from the master storage server (the model names
// it by a loopback host), so other servers' names never reach the title.
struct CUI_DetailsReply {
    bool store_version = false;
    bool rename_title = false;
};
CUI_DetailsReply CUI_OnDetailsReply(bool closing, int32_t kind, std::u16string_view server_host);

// One pass of the ordered close.
struct CUI_CloseState {
    bool config_view_shown = false;
    bool schedule_edited = false;  // a schedule editor of the configuration view holds changes
    bool popup_menu_open = false;
    bool main_view_shown = false;
    bool main_view_closing = false;
    bool audio_window = false;  // the main view hosts an audio window
};
struct CUI_ClosePass {
    enum Outcome { kRetry, kRefused, kClosed } outcome = kClosed;
    int32_t retry_ms = 0;  // timer 1, which posts the close again
    bool close_popup_menu = false;
    bool release_administration = false;
    bool show_wait_dialog = false;
    bool shut_audio_window = false;  // and the main view's closing flag is set
    bool discard_layout = false;
    bool destroy_frame = false;
};

class CUI_CloseSequence {
  public:
    // A schedule edit holds the close back at most this many passes; then
    // the close goes on to the configuration view's own apply question.
    static constexpr int32_t kMaxScheduleRetries = 10;
    static constexpr int32_t kScheduleRetryMs = 1000;
    static constexpr int32_t kMenuRetryMs = 100;
    static constexpr int32_t kAudioRetryMs = 1000;

    // `save_all_modified` is the application's question (false refuses).
    CUI_ClosePass Pass(const CUI_CloseState& state, const std::function<bool()>& save_all_modified);

  private:
    int32_t schedule_retries_ = 0;
};
