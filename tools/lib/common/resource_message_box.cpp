// ShowResourceMessageBox (see resource_message_box.h).
#include "tools/lib/common/resource_message_box.h"

int ShowResourceMessageBox(platform::ui::WindowHandle, uint32_t text_id, uint32_t caption_id, uint32_t type) {
    platform::ui::UiServices& ui = platform::ui::ui_services();
    // Every box is owned by the main window (the services' rule); a missing string stays empty.
    return ui.message_box(ui.load_string(text_id), ui.load_string(caption_id), type);
}
