// The one injectable interface through which toolkit-free logic reaches the
// user interface: message boxes, the wait cursor, string resources and
// messages posted to a window by number. The GUI layer installs its
// implementation at start-up; tests install a RecordingUiServices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/thread/message_queue.h"

namespace platform::ui {

// Message box styles and the buttons a box answers, with their Windows numbers.
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_TYPEMASK = 0xF;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A window as the GUI layer hands it to logic: opaque here. The GUI layer
// knows what it stands for and answers a post to a window that is gone with
// false.
struct Window;
using WindowHandle = Window*;

class UiServices {
  public:
    virtual ~UiServices() = default;

    // Shows `text` in a modal box owned by the main window (an empty caption:
    // the program's name) and answers the button pressed; 0 when no box could
    // be shown. UI thread only.
    virtual int message_box(std::u16string_view text, std::u16string_view caption, uint32_t style,
                            uint32_t help_id = 0) = 0;

    // Ends every box message_box is showing now as if it had been dismissed
    // (0 pressed); each call returns once control comes back to it, innermost
    // first. The number of boxes told to end. UI thread only.
    virtual int close_message_boxes() { return 0; }

    // The wait cursor: shown from the first begin to the matching end. UI thread only.
    virtual void begin_wait_cursor() = 0;
    virtual void end_wait_cursor() = 0;

    // The string resource `id` in the user's language; "" when there is none.
    // Any thread.
    virtual std::u16string load_string(uint32_t id) = 0;

    // Queues message `message` to `target`, to be handled on its thread.
    // The payload goes with it and is freed by the receiver, or here when the
    // post fails. False when the target is gone. Any thread.
    virtual bool post_message(WindowHandle target, uint32_t message, thread::Param wparam, thread::Param lparam,
                              thread::Payload payload = {}) = 0;

    // Opens `url` in the user's web browser, never through a shell. False
    // when nothing could be started (the default: no browser here). UI thread.
    virtual bool open_url(std::u16string_view url) {
        (void)url;
        return false;
    }
};

// The installed services. Without any, boxes answer 0, strings are empty and
// posts fail (freeing their payloads).
UiServices& ui_services();
// Installs `services` (nullptr: none); the caller keeps it alive until it is
// replaced. Install before the threads that use it start. Answers the services
// installed before (nullptr: none).
UiServices* set_ui_services(UiServices* services);

// Shows the wait cursor for its lifetime.
class WaitCursor {
  public:
    WaitCursor() { ui_services().begin_wait_cursor(); }
    ~WaitCursor() { ui_services().end_wait_cursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace platform::ui
