// The UI services of toolkit-free logic on Qt 6 Widgets: message boxes
// owned by the active window, the application's wait cursor, the program's
// string table, and messages posted to window handles (posted_message.h).
// The program installs one at start-up (platform::ui::set_ui_services).
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/string_table.h"
#include "platform/ui/ui_services.h"

class QMessageBox;

namespace platform::qt {

class QtUiServices final : public ui::UiServices {
  public:
    // Strings come from `strings` (it must outlive this object); none: "".
    explicit QtUiServices(const resources::StringTable* strings = nullptr) : strings_(strings) {}

    // A modal box with the style's buttons and icon; the default button is
    // the first, second or third as the style says. An empty caption shows
    // the application's name.
    int message_box(std::u16string_view text, std::u16string_view caption, uint32_t style,
                    uint32_t help_id = 0) override;
    // done(0) on every box shown now, the innermost first.
    int close_message_boxes() override;
    void begin_wait_cursor() override;
    void end_wait_cursor() override;
    std::u16string load_string(uint32_t id) override;
    bool post_message(ui::WindowHandle target, uint32_t message, thread::Param wparam, thread::Param lparam,
                      thread::Payload payload = {}) override;
    // QDesktopServices (xdg-open, started without a shell).
    bool open_url(std::u16string_view url) override;

    int wait_cursor_depth() const { return waitDepth_; }

  private:
    const resources::StringTable* const strings_;
    int waitDepth_ = 0;  // UI thread only
    // The boxes running now, outermost first (UI thread only).
    std::vector<QMessageBox*> openBoxes_;
};

// QString and UTF-16 text.
QString to_qstring(std::u16string_view text);
std::u16string from_qstring(const QString& text);
// A text of the installed UI services' string table, as a QString.
QString load_qstring(uint32_t id);

}  // namespace platform::qt
